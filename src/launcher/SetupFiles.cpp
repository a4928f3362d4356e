/*
 * Carries a set-up program from address check to clean-up, as a file in a folder of its own.
 * CreateSetupFile builds on MakePrivateSetupFolder, and RemoveSetupFile recognises that folder by
 * its name, so the name pattern in one and the search text in the other must change together. The
 * address check and the two makers explain a failure in ErrorText, while the digest check answers
 * only true or false. The one piece of shared state is the loopback switch.
 */
#include "launcher/SetupFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <vector>

#include "platform/CodePages.h"
#include "platform/Environment.h"
#include "platform/Processes.h"
#include "ui/Forms.h"

namespace kestrune {

bool AllowLoopbackHttpSetups = false;

namespace {

// Without the trailing slash: "/tmp/a/setup.bin" gives "/tmp/a", and a bare name gives an empty
// string.
std::string FolderOf(const std::string& Path) {
    const size_t slash = Path.rfind('/');
    return slash == std::string::npos ? std::string() : Path.substr(0, slash);
}

}  // namespace

std::string FolderWithSlash(const std::string& File) {
    const size_t slash = File.rfind('/');
    return slash == std::string::npos ? std::string() : File.substr(0, slash + 1);
}

bool SetupAddressAllowed(const std::string& Url, std::string& ErrorText) {
    const std::string lower = AnsiLowerCase(Url);
    if (lower.rfind("https://", 0) == 0 && lower.size() > 8) return true;
    if (AllowLoopbackHttpSetups && lower.rfind("http://127.0.0.1:", 0) == 0) return true;
    ErrorText = "Setup files are downloaded over HTTPS only; refused address: " + Url;
    return false;
}

std::string UniqueAddress(const std::string& Url) {
    std::random_device seed;
    std::mt19937 generator(seed());
    std::uniform_int_distribution<uint32_t> pick(0, 2147483646u);
    // Eight digits and the closing zero; %08X pads small numbers, so 255 becomes "000000FF".
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", pick(generator));
    return Url + "?unique=" + digits;
}

std::string MakePrivateSetupFolder(std::string& ErrorText) {
    const std::string temp = GetTempPath();
    if (temp.empty()) {
        ErrorText = "Cannot find the folder for temporary files.";
        return std::string();
    }
    // mkdtemp makes the folder exclusively, readable by its owner only.
    std::vector<char> name(temp.begin(), temp.end());
    const char pattern[] = "kestrune-setup-XXXXXX";
    // sizeof counts the closing zero, which mkdtemp needs; it then replaces the six X in this
    // buffer, so the buffer holds the real name afterwards.
    name.insert(name.end(), pattern, pattern + sizeof pattern);
    if (!::mkdtemp(name.data())) {
        ErrorText = "Cannot create a folder in " + temp + ": " + std::strerror(errno);
        return std::string();
    }
    return std::string(name.data()) + "/";
}

std::string CreateSetupFile(const std::string& Name, std::string& ErrorText) {
    const std::string folder = MakePrivateSetupFolder(ErrorText);
    if (folder.empty()) return std::string();
    const std::string path = folder + Name;
    // O_EXCL makes an existing name an error instead of reusing it. The descriptor is closed again
    // below, so the caller gets an empty file and opens it by path.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        // The text is built before rmdir, which could overwrite errno.
        ErrorText = "Cannot create file " + path + ": " + std::strerror(errno);
        ::rmdir(folder.c_str());
        return std::string();
    }
    ::close(fd);
    return path;
}

void RemoveSetupFile(std::string& SetupFile) {
    if (SetupFile.empty()) return;
    ::unlink(SetupFile.c_str());
    // The file has to be unlinked first, because rmdir refuses a folder that still holds
    // something.
    const std::string folder = FolderOf(SetupFile);
    // Only the private folder made for it goes, and only when empty.
    if (folder.find("/kestrune-setup-") != std::string::npos) ::rmdir(folder.c_str());
    SetupFile.clear();
}

int64_t RemainingMinutes(int64_t ElapsedMs, int64_t Received, int64_t Total) {
    // Nothing received gives no rate to estimate from and would divide by zero below. For example,
    // 25 of 100 bytes in 30000 ms gives 75 x 30000 / (25 x 60000) = 1.5, answered as 1.
    if (Received <= 0) return 0;
    // In long double: a size near 2^31 times hours of milliseconds would
    // overflow 64 bits only for absurd elapsed times, but costs nothing.
    const long double minutes =
        static_cast<long double>(Total - Received) * ElapsedMs / (static_cast<long double>(Received) * 60000.0L);
    // Just below the largest 64-bit value, since converting a larger floating-point number to
    // int64_t is undefined.
    if (minutes >= 9.2e18L) return INT64_MAX;
    return static_cast<int64_t>(minutes);
}

std::string RemainingText(int64_t Minutes, const std::string& LessThanAMinute) {
    if (Minutes <= 0) return LessThanAMinute;
    return std::to_string(Minutes) + " min. remaining...";
}

const char* const SetupDigestMismatchText = "The downloaded setup file does not match the update list.";

bool SetupDigestMatches(const std::string& FileName, const std::string& HexDigest) {
    // Blanks are dropped wherever they stand, and letters are raised because HexEncoder writes
    // upper case by default.
    std::string wanted;
    for (char c : HexDigest)
        if (!std::isspace(static_cast<unsigned char>(c))) wanted += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (wanted.empty()) return true;
    try {
        std::string actual;
        CryptoPP::SHA256 hash;
        // The true argument pumps the whole file through during construction, so actual is
        // complete on the next line. The source owns the chained filters, but hash and actual are
        // only referenced and must outlive it.
        CryptoPP::FileSource source(FileName.c_str(), true,
                                    new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(actual))));
        return actual == wanted;
    } catch (const CryptoPP::Exception&) {
        // A file that cannot be opened or read counts as a mismatch.
        return false;
    }
}

int32_t RunSetupAndWait(const std::string& CommandLine) {
    TApplication* app = Application();
    return RunAndWait(CommandLine, std::function<void()>([app] { app->ProcessMessagesWithoutInput(); }));
}

}  // namespace kestrune
