/*
 * Helpers without a common object: checksums, Base64, integer arithmetic, text formatting, time
 * conversion, versions, GUIDs and a test for zero sectors. Time conversions go through SYSTEMTIME
 * calendar fields, and when a step fails they clamp, hand back the input or answer zero, depending
 * on the function. The state kept between calls is the pair of CRC tables and this module's
 * version numbers, which SetAppVersion stores and GetAppVersion prefers over the note in the
 * module's file.
 */
#include "engine/base/QnUtils.h"

#include <array>
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/base/QnByteOrder.h"
#include "platform/CodePages.h"
#include "platform/VersionNotes.h"

// ---- checksums and encodings ----

namespace {

// Table of a non-reflected CRC of Width bits: the register value after
// shifting each possible top byte out through the polynomial.
template <typename T, int Width>
std::array<T, 256> MakeCrcTable(T Poly) {
    std::array<T, 256> table{};
    const T top = T(1) << (Width - 1);
    for (unsigned b = 0; b < 256; ++b) {
        T r = static_cast<T>(T(b) << (Width - 8));
        // The inner casts drop bits shifted past the register's width. For the 16-bit table, entry
        // 1 starts as 0x0100, reaches 0x8000 after seven shifts, and the eighth pushes the top bit
        // out and leaves the polynomial 0x8005.
        for (int k = 0; k < 8; ++k) r = static_cast<T>((r & top) ? T(r << 1) ^ Poly : T(r << 1));
        table[b] = r;
    }
    return table;
}

// The register starts at 0 and the message counts as followed by Width/8
// zero bytes, which is the same as the direct table algorithm below.
template <typename T, int Width>
T Crc(const std::array<T, 256>& Table, const void* Buffer, int32_t Len) {
    if (Buffer == nullptr || Len <= 0) return 0;
    const auto* p = static_cast<const uint8_t*>(Buffer);
    T crc = 0;
    // The register's top byte combined with the next message byte picks the table entry. Because
    // the register starts at 0, leading zero bytes do not change the result: 01 and 00 01 both
    // give 0x8005 in the 16-bit form.
    for (int32_t i = 0; i < Len; ++i)
        crc = static_cast<T>(T(crc << 8) ^ Table[uint8_t(crc >> (Width - 8)) ^ p[i]]);
    return crc;
}

// The tables are filled by ordinary start-up code, so another unit's initialisers must not rely on
// CRC16 or CRC32, as they may run earlier.
const std::array<uint16_t, 256> Crc16Table = MakeCrcTable<uint16_t, 16>(0x8005);
const std::array<uint32_t, 256> Crc32Table = MakeCrcTable<uint32_t, 32>(0x04C11DB7);

}  // namespace

uint16_t CRC16(const void* Buffer, int32_t Len) { return Crc<uint16_t, 16>(Crc16Table, Buffer, Len); }

// Not the CRC-32 of zip files, which reflects the bits and inverts the register at start and end;
// the two give different values.
uint32_t CRC32(const void* Buffer, int32_t Len) { return Crc<uint32_t, 32>(Crc32Table, Buffer, Len); }

void BASE64EncodeData(const void* Buffer, int32_t BytesCount, int32_t MaxLineLen, std::string& S) {
    // S is emptied before Buffer is read, so Buffer must not point into S.
    S.clear();
    if (BytesCount <= 0 || Buffer == nullptr) return;
    const auto* p = static_cast<const uint8_t*>(Buffer);
    std::string text;
    text.reserve((size_t(BytesCount) + 2) / 3 * 4);
    int32_t i = 0;
    for (; i + 3 <= BytesCount; i += 3) {
        // Three bytes form one 24-bit number that is cut into four 6-bit indices: 4D 61 6E gives
        // 19, 22, 5 and 46.
        const uint32_t v = BE24(p + i);
        text += BASE64Alphabet[(v >> 18) & 63];
        text += BASE64Alphabet[(v >> 12) & 63];
        text += BASE64Alphabet[(v >> 6) & 63];
        text += BASE64Alphabet[v & 63];
    }
    const int32_t rest = BytesCount - i;
    if (rest > 0) {
        // One leftover byte yields two characters and two padding signs, two bytes yield three and
        // one. The second byte is read only when it exists.
        const uint32_t v = (uint32_t(p[i]) << 16) | (rest == 2 ? uint32_t(p[i + 1]) << 8 : 0);
        text += BASE64Alphabet[(v >> 18) & 63];
        text += BASE64Alphabet[(v >> 12) & 63];
        text += rest == 2 ? BASE64Alphabet[(v >> 6) & 63] : '=';
        text += '=';
    }
    if (MaxLineLen <= 0) {
        S = std::move(text);
        return;
    }
    // The break goes between lines and not after the last: 100 characters at a line length of 76
    // become 76, CR LF and 24.
    for (size_t pos = 0; pos < text.size(); pos += size_t(MaxLineLen)) {
        if (pos > 0) S += "\r\n";
        S.append(text, pos, size_t(MaxLineLen));
    }
}

// ---- integers ----

uint32_t DivMod(uint32_t A, uint32_t B, uint32_t& R) {
    if (B == 0) throw EDivByZero("Division by zero");
    R = A % B;
    return A / B;
}

int32_t DivMod(int32_t A, int32_t B, int32_t& R) {
    if (B == 0) throw EDivByZero("Division by zero");
    if (A == std::numeric_limits<int32_t>::min() && B == -1) {
        // The one quotient that does not fit wraps, as the processor's would.
        R = 0;
        return A;
    }
    // Division truncates toward zero and the remainder takes the sign of A: -7 by 2 gives -3 and
    // remainder -1.
    R = A % B;
    return A / B;
}

// Rounds down, so 8 and 9 both give 3. Zero has no logarithm and answers 0, as 1 does.
uint32_t Log2Int(uint32_t V) {
    uint32_t r = 0;
    while (V > 1) {
        V >>= 1;
        ++r;
    }
    return r;
}

uint32_t CeilLog2(uint32_t V) {
    if (V <= 1) return 0;
    // Subtracting 1 first keeps exact powers from rounding up: 8 gives 3 and 9 gives 4. The test
    // above also stops 0 from wrapping around.
    return Log2Int(V - 1) + 1;
}

uint32_t SwapBytes(uint32_t V) { return __builtin_bswap32(V); }

int32_t SwapBytes(int32_t V) { return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(V))); }

uint16_t SwapBytes(uint16_t V) { return __builtin_bswap16(V); }

int64_t SwapBytes(int64_t V) { return static_cast<int64_t>(__builtin_bswap64(static_cast<uint64_t>(V))); }

std::string IntToBin(uint32_t Value, int32_t Bits) {
    if (Bits < 1) return std::string();
    std::string s(size_t(Bits), '0');
    // Stops at 32 because a wider shift is undefined; further places on the left stay 0. Too few
    // Bits drop the high ones: 5 in 2 bits is 01.
    for (int32_t i = 0; i < Bits && i < 32; ++i)
        if (Value & (uint32_t(1) << i)) s[size_t(Bits - 1 - i)] = '1';
    return s;
}

int32_t HeapSortStepsCount(int32_t N) {
    if (N <= 1) return 0;
    // N / 2 sifts to build the heap plus N - 1 extractions, 14 for N = 10. The sum is formed in 64
    // bits because it can pass the 32-bit limit, where it is capped.
    const int64_t steps = int64_t(N) + N / 2 - 1;
    return steps > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                       : static_cast<int32_t>(steps);
}

// ---- strings ----

std::string BoolToStr(bool B) { return B ? "true" : "false"; }

std::string FormatByteSize(int64_t Size) {
    // The "######0.##" pattern: at most two decimals, rounded half away from
    // zero, trailing zeros dropped. Done in integers, which are exact here.
    int64_t unit;
    const char* suffix;
    // Units are powers of 1000, chosen before rounding, so 999999 shows as 1000 Kb. Every negative
    // size falls into the Kb branch.
    if (Size >= 1000000000) {
        unit = 1000000000;
        suffix = " Gb";
    } else if (Size < 1000000) {
        unit = 1000;
        suffix = " Kb";
    } else {
        unit = 1000000;
        suffix = " Mb";
    }
    const int64_t step = unit / 100;
    // Negates in unsigned arithmetic because the smallest int64_t has no positive counterpart.
    const uint64_t magnitude = Size < 0 ? uint64_t(0) - uint64_t(Size) : uint64_t(Size);
    // Counts hundredths of the unit: 1234567 has a step of 10000, giving 123 and a remainder of
    // 4567, below half a step, so it shows as 1.23 Mb.
    const uint64_t hundredths = magnitude / uint64_t(step) + (magnitude % uint64_t(step) >= uint64_t(step / 2));
    // The sign is dropped when the value rounds to nothing, so -4 shows as 0 Kb, while -5 shows as
    // -0.01 Kb.
    std::string s = (Size < 0 && hundredths > 0) ? "-" : "";
    s += std::to_string(hundredths / 100);
    const unsigned frac = unsigned(hundredths % 100);
    if (frac != 0) {
        s += '.';
        s += char('0' + frac / 10);
        if (frac % 10 != 0) s += char('0' + frac % 10);
    }
    return s + suffix;
}

WideString TrimW(const WideString& S) {
    size_t first = 0, last = S.size();
    while (first < last && S[first] < 33) ++first;
    while (last > first && S[last - 1] < 33) --last;
    // Strips codes 0 to 32, that is spaces and control characters; other blanks such as the
    // no-break space stay. A string of nothing else becomes empty.
    return S.substr(first, last - first);
}

void CopyStrToCharArray(void* Dest, int32_t Count, const std::string& S) {
    if (Dest == nullptr || Count <= 0) return;
    std::memset(Dest, 0, size_t(Count));
    // A string of Count bytes or more fills the field and leaves no terminating zero, so readers
    // must go by the field's length.
    std::memcpy(Dest, S.data(), std::min(size_t(Count), S.size()));
}

// Despite the name, the result is UTF-8.
std::string OemStrToAnsi(const std::string& S) { return Utf16ToUtf8(OemToWide(S)); }

uint8_t WideCharToOemUpper(WideChar C) {
    // UTF-8 holds every character, so only the OEM step can fail.
    return WideCharToOemChar(WideCharUpper(C));
}

// ---- times ----

void ClampSystemTime(SYSTEMTIME& ST) {
    // Brings each field into range on its own, without carrying into the next: second 75 becomes
    // 59 and the minute stays. The day of the week is not adjusted.
    if (ST.wYear < 1) ST.wYear = 1;
    if (ST.wYear > 9999) ST.wYear = 9999;
    if (ST.wMonth < 1) ST.wMonth = 1;
    if (ST.wMonth > 12) ST.wMonth = 12;
    // The month's length comes from the clamped year: a 29 February of a
    // year past 9999 must not survive into 9999, which is not a leap year.
    const int days = DaysInMonth(ST.wYear, ST.wMonth);
    if (ST.wDay < 1) ST.wDay = 1;
    if (ST.wDay > days) ST.wDay = static_cast<uint16_t>(days);
    if (ST.wHour > 23) ST.wHour = 23;
    if (ST.wMinute > 59) ST.wMinute = 59;
    if (ST.wSecond > 59) ST.wSecond = 59;
    if (ST.wMilliseconds > 999) ST.wMilliseconds = 999;
}

namespace {

// Calendar fields of a FILETIME, clamped; a FILETIME beyond what the
// calendar conversion takes reads as all-zero fields, clamped to 0001-01-01.
TDateTime ClampedDateTime(const FILETIME& FT) {
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(FT, st)) st = SYSTEMTIME{};
    ClampSystemTime(st);
    TDateTime dt = 0;
    // The answer needs no test, since the clamped fields form a valid date.
    TrySystemTimeToDateTime(st, dt);
    return dt;
}

bool DateTimeToFileTime(TDateTime DT, FILETIME& FT) {
    SYSTEMTIME st;
    return DateTimeToSystemTime(DT, st) && SystemTimeToFileTime(st, FT);
}

bool FileTimeToDateTime(const FILETIME& FT, TDateTime& DT) {
    SYSTEMTIME st;
    return FileTimeToSystemTime(FT, st) && TrySystemTimeToDateTime(st, DT);
}

}  // namespace

TDateTime GetTimeFromFileTime(const FILETIME& FT) { return ClampedDateTime(FT); }

TDateTime GetLocalTimeFromUTCTime(const FILETIME& FT) {
    FILETIME local;
    // A time so close to either end of the range that the zone offset would
    // leave it is shown as it is.
    if (!FileTimeToLocalFileTime(FT, local)) local = FT;
    return ClampedDateTime(local);
}

TDateTime GetLocalTimeFromUTCTimeZeroAware(const FILETIME& FT) {
    // A zero FILETIME stands for no time recorded and stays 0 instead of showing as a date in
    // 1601.
    if (FileTimeToUInt64(FT) == 0) return 0;
    return GetLocalTimeFromUTCTime(FT);
}

TDateTime LocalTimeFromUTCTime(TDateTime DT) {
    if (DT == 0) return 0;
    FILETIME utc, local;
    TDateTime result;
    // Any failing step returns DT unconverted. Passing through SYSTEMTIME limits the result to
    // whole milliseconds.
    if (!DateTimeToFileTime(DT, utc) || !FileTimeToLocalFileTime(utc, local) || !FileTimeToDateTime(local, result))
        return DT;
    return result;
}

TDateTime UTCTimeFromLocalTime(TDateTime DT) {
    // Zero means no time here too, and must not be shifted by the zone offset.
    if (DT == 0) return 0;
    FILETIME local, utc;
    TDateTime result;
    if (!DateTimeToFileTime(DT, local) || !LocalFileTimeToFileTime(local, utc) || !FileTimeToDateTime(utc, result))
        return DT;
    return result;
}

FILETIME UTCFileTimeFromLocalTime(TDateTime DT) {
    FILETIME local, utc;
    // Failure answers a zero FILETIME, which GetLocalTimeFromUTCTimeZeroAware reads back as no
    // time. Unlike the functions above, a DT of 0 is converted like any other.
    if (!DateTimeToFileTime(DT, local) || !LocalFileTimeToFileTime(local, utc)) return FILETIME{};
    return utc;
}

// ---- versions ----

namespace {

// Internal linkage keeps one version per module even when several modules
// carry a copy of this code.
uint16_t GVersion[4] = {0, 0, 0, 0};

// Only its address matters: it lies inside the module that holds this code, which lets
// GetThisModuleFileName find that module even when it is a library and not the main program.
void ModuleAnchor() {}

bool ParseVersionPart(const std::string& Text, int32_t& Value) {
    size_t first = 0, last = Text.size();
    while (first < last && static_cast<unsigned char>(Text[first]) < 33) ++first;
    while (last > first && static_cast<unsigned char>(Text[last - 1]) < 33) --last;
    const std::string s = Text.substr(first, last - first);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
        // Checked after each digit, so v cannot overflow however long the text is. One more than
        // the positive limit is let through for -2147483648; the test after the loop rejects it
        // without the minus sign.
        if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1) return false;
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) return false;
    Value = static_cast<int32_t>(v);
    return true;
}

}  // namespace

// Four zeros count as not set, and GetAppVersion then reads the file's note. The values are stored
// without a lock, so set them before other threads ask.
void SetAppVersion(uint16_t Major, uint16_t Minor, uint16_t Release, uint16_t Build) {
    GVersion[0] = Major;
    GVersion[1] = Minor;
    GVersion[2] = Release;
    GVersion[3] = Build;
}

std::string GetAppVersion(const std::string& AppFile) {
    const std::string own = GetThisModuleFileName();
    const std::string file = AppFile.empty() ? own : AppFile;
    TFileVersion v;
    // Paths are compared as text, so another spelling of this module's path reads the note from
    // the file instead.
    if (file == own && (GVersion[0] || GVersion[1] || GVersion[2] || GVersion[3]))
        v = {GVersion[0], GVersion[1], GVersion[2], GVersion[3]};
    else
        ReadFileVersionNote(file, v);
    return std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Release) + "." +
           std::to_string(v.Build);
}

bool StrToVersion(const std::string& S, int32_t& VerMaj, int32_t& VerMin, int32_t& Build, int32_t& Release) {
    VerMaj = VerMin = Build = Release = 0;
    // Only the first line counts; without a carriage return the whole text is taken.
    std::string s = S.substr(0, S.find('\r'));
    const size_t dot1 = s.find('.');
    if (dot1 == std::string::npos) return false;
    const size_t dot2 = s.find('.', dot1 + 1);
    if (dot2 == std::string::npos) return false;
    const size_t dot3 = s.find('.', dot2 + 1);
    if (!ParseVersionPart(s.substr(0, dot1), VerMaj) ||
        !ParseVersionPart(s.substr(dot1 + 1, dot2 - dot1 - 1), VerMin))
        return false;
    if (dot3 == std::string::npos) return ParseVersionPart(s.substr(dot2 + 1), Build);
    return ParseVersionPart(s.substr(dot2 + 1, dot3 - dot2 - 1), Build) &&
           ParseVersionPart(s.substr(dot3 + 1), Release);
}

std::string GetThisModuleFileName() { return GetModuleFileName(reinterpret_cast<const void*>(&ModuleAnchor)); }

// ---- GUIDs ----

bool IsSameGUID(const TGUID& A, const TGUID& B) {
    return A.D1 == B.D1 && A.D2 == B.D2 && A.D3 == B.D3 && std::memcmp(A.D4, B.D4, sizeof A.D4) == 0;
}

void XorGUID(const TGUID& A, const TGUID& B, TGUID& R) {
    // Each field is read before it is written, so R may be the same object as A or B. Applying B a
    // second time restores A.
    R.D1 = A.D1 ^ B.D1;
    R.D2 = static_cast<uint16_t>(A.D2 ^ B.D2);
    R.D3 = static_cast<uint16_t>(A.D3 ^ B.D3);
    for (size_t i = 0; i < sizeof R.D4; ++i) R.D4[i] = static_cast<uint8_t>(A.D4[i] ^ B.D4[i]);
}

void FixFonts9x(TControl*) {}

namespace {
constexpr size_t kZeroTestSector = 512;
}  // namespace

bool IsZeroSectors(const uint8_t* Buffer, size_t Sectors) {
    // Buffer must hold Sectors times 512 bytes. No sectors at all count as zero, and the search
    // ends at the first sector with a bit set.
    for (size_t s = 0; s < Sectors; ++s) {
        // Whole words, no early exit inside a sector: the loop vectorises.
        uint64_t any = 0;
        for (size_t i = 0; i < kZeroTestSector; i += sizeof(uint64_t)) {
            uint64_t w;
            // Copied instead of read through a cast pointer, because Buffer need not be aligned to
            // 8 bytes.
            std::memcpy(&w, Buffer + s * kZeroTestSector + i, sizeof w);
            any |= w;
        }
        if (any != 0) return false;
    }
    return true;
}
