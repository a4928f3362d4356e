// Wide-character path and file routines, and the wide-named file stream.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "engine/base/QnUtils.h"
#include "platform/CodePages.h"
#include "platform/Files.h"

namespace {

// Splits and patches UTF-16 path text, and passes names to the system as UTF-8. The text routines
// rest on one backward scan for a delimiter, whose 1-based answer leaves 0 free to mean none. The
// size and existence queries all run through GetFileSizeAndTimeW, which opens a TFileStreamW, so a
// file counts as existing only when it can be opened for reading. The folder routines ask the
// system by name instead and open nothing.
const WideString PathDelimiters(1, WideChar(QnPathSeparator));

std::string ToPath(const WideString& S) { return Utf16ToUtf8(S); }

// A name with a NUL would reach the file the part before it names.
bool HasNul(const WideString& S) { return S.find(u'\0') != WideString::npos; }

// The 1-based position of the dot that starts the extension, 0 if none.
int32_t ExtensionDot(const WideString& S) {
    // Scanning for "/" and "." together lets a later "/" hide a dot in a folder name: "a.b/c"
    // stops at 4, a "/", and gives 0, while "a/b.c" gives 4.
    const int32_t i = LastDelimiterW(PathDelimiters + u".", S);
    return (i > 0 && S[size_t(i - 1)] == u'.') ? i : 0;
}

uint64_t UnixToFileTimeTicks(const struct timespec& t) {
    constexpr int64_t EpochSeconds = 11644473600;  // 1601-01-01 to 1970-01-01
    const int64_t seconds = int64_t(t.tv_sec) + EpochSeconds;
    if (seconds < 0) return 0;
    // The limit keeps one second in reserve, so adding the fraction below cannot pass the signed
    // 64-bit maximum.
    if (seconds > std::numeric_limits<int64_t>::max() / 10000000 - 1) return uint64_t(std::numeric_limits<int64_t>::max());
    return uint64_t(seconds) * 10000000 + uint64_t(t.tv_nsec) / 100;
}

bool AsciiSameText(const WideString& A, const char* B) {
    size_t i = 0;
    for (; i < A.size() && B[i] != 0; ++i) {
        WideChar a = A[i];
        char b = B[i];
        if (a >= u'a' && a <= u'z') a = WideChar(a - 32);
        if (b >= 'a' && b <= 'z') b = char(b - 32);
        // The cast through unsigned char keeps a byte above 127 from being sign-extended.
        if (a != WideChar(static_cast<unsigned char>(b))) return false;
    }
    // Both texts must end together, so neither "COM" nor "COM10" equals "COM1".
    return i == A.size() && B[i] == 0;
}

}  // namespace

const WideChar* StrScanW(const WideChar* Str, WideChar C) {
    if (Str == nullptr) return nullptr;
    for (;; ++Str) {
        // Testing for C before the end is what lets a search for 0 find the terminator.
        if (*Str == C) return Str;
        if (*Str == 0) return nullptr;
    }
}

int32_t LastDelimiterW(const WideString& Delimiters, const WideString& S) {
    for (size_t i = S.size(); i > 0; --i) {
        const WideChar c = S[i - 1];
        if (c != 0 && Delimiters.find(c) != WideString::npos) return int32_t(i);
    }
    return 0;
}

WideString ChangeFileExtW(const WideString& S, const WideString& Ext) {
    const int32_t dot = ExtensionDot(S);
    // Ext is appended as given and must bring its own dot: "a/b.txt" with ".bak" keeps three
    // characters and gives "a/b.bak"; an empty Ext strips the extension.
    return (dot > 0 ? S.substr(0, size_t(dot - 1)) : S) + Ext;
}

WideString ExtractFileExtW(const WideString& S) {
    const int32_t dot = ExtensionDot(S);
    return dot > 0 ? S.substr(size_t(dot - 1)) : WideString();
}

WideString ExtractFilePathW(const WideString& S) { return S.substr(0, size_t(LastDelimiterW(PathDelimiters, S))); }

WideString IncludeTrailingBackslashW(const WideString& S) {
    // An empty path stays empty, since adding "/" would turn it into the root.
    if (S.empty() || S.back() == WideChar(QnPathSeparator)) return S;
    return S + WideChar(QnPathSeparator);
}

WideString ExcludeTrailingBackslashW(const WideString& S) {
    if (S.size() > 1 && S.back() == WideChar(QnPathSeparator)) {
        const WideChar before = S[S.size() - 2];
        if (before != u'.' && before != u':') return S.substr(0, S.size() - 1);
    }
    return S;
}

bool DirectoryExistsW(const WideString& S) {
    struct stat st {};
    return !HasNul(S) && ::stat(ToPath(S).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates one level only: a missing parent or an existing folder gives false.
bool CreateDirW(const WideString& S) { return !HasNul(S) && ::mkdir(ToPath(S).c_str(), 0777) == 0; }

// The current folder belongs to the whole process, so relative paths in every thread change with
// it.
bool SetCurrentDirW(const WideString& S) { return !HasNul(S) && ::chdir(ToPath(S).c_str()) == 0; }

bool GetFileSizeAndTimeW(const WideString& S, int64_t& Size, FILETIME& LastWrite) {
    try {
        TFileStreamW file(S, fmOpenRead | fmShareDenyNone);
        struct stat st {};
        // Asking the open handle, not the name, ties size and time to one file even if the name is
        // replaced meanwhile.
        if (::fstat(file.GetHandle(), &st) == 0) {
            Size = st.st_size;
            LastWrite = UInt64ToFileTime(UnixToFileTimeTicks(st.st_mtim));
        } else {
            const int64_t end = FileSeek(file.GetHandle(), 0, soFromEnd);
            Size = end < 0 ? 0 : end;
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool GetFileSizeW(const WideString& S, int64_t& Size) {
    FILETIME unused;
    return GetFileSizeAndTimeW(S, Size, unused);
}

bool FileExistsW(const WideString& S) {
    int64_t unused;
    return GetFileSizeW(S, unused);
}

int64_t GetDiskFreeBytes(const std::string& Path) {
    std::string dir = Path;
    if (dir.empty() || dir.back() != QnPathSeparator) dir += QnPathSeparator;
    struct statvfs vfs {};
    if (::statvfs(dir.c_str(), &vfs) != 0) return -1;
    // The product is formed in 128 bits because blocks times block size could overflow 64.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(vfs.f_bavail) * vfs.f_frsize;
    return bytes > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(bytes);
}

void ValidateFileNameW(WideString& S) {
    // NUL would cut the name short on its way to the file system.
    static const WideString invalid(u"\"*/<>?\\|\0", 9);
    for (auto& c : S)
        if (invalid.find(c) != WideString::npos) c = u'_';
    // Must precede the device name test: "CON." becomes "CON_", which is no longer reserved.
    if (!S.empty() && (S.back() == u' ' || S.back() == u'.')) S.back() = u'_';
    const int32_t dot = ExtensionDot(S);
    const size_t baseLen = dot > 0 ? size_t(dot - 1) : S.size();
    const WideString base = S.substr(0, baseLen);
    for (const char* reserved : ReservedNames) {
        if (AsciiSameText(base, reserved)) {
            // For "com1.log" baseLen is 4, giving "com1_.log".
            S.insert(baseLen, 1, u'_');
            break;
        }
    }
}

void CollapseDoublesW(const WideString& Pair, WideString& S) {
    if (Pair.empty()) return;
    size_t from = 0;
    for (;;) {
        const size_t p = S.find(Pair, from);
        if (p == WideString::npos) return;
        // Deleting one character per pass shrinks a run to a single one: "a***b" becomes "a**b",
        // then "a*b".
        S.erase(p, 1);
        // Nothing before p changed, so an earlier occurrence can only start
        // where the pair overlaps the deleted character.
        from = p >= Pair.size() - 1 ? p - (Pair.size() - 1) : 0;
    }
}

THandle FileOpenW(const WideString& FileName, uint8_t Mode) { return FileOpen(ToPath(FileName), Mode); }

TFileStreamW::TFileStreamW(const WideString& FileName, uint16_t Mode) : THandleStream(INVALID_HANDLE_VALUE) {
    // Compared at full width, before the other branch narrows Mode to 8 bits.
    if (Mode == fmCreate) {
        FHandle = FileCreate(ToPath(FileName));
        if (FHandle < 0) throw EFCreateError("Cannot create file " + ToPath(FileName));
    } else {
        FHandle = FileOpenW(FileName, static_cast<uint8_t>(Mode));
        // The destructor does not run after a throw here, but no handle was opened, so nothing
        // leaks.
        if (FHandle < 0) throw EFOpenError("Cannot open file " + ToPath(FileName));
    }
}

TFileStreamW::~TFileStreamW() {
    if (FHandle >= 0) FileClose(FHandle);
}
