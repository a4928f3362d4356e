/*
 * Scrambles setting values into hexadecimal and back, and stores them through an ini class that
 * keeps the file private to its owner. Writer and reader run the same key sequence, each step
 * depending on the plain bytes before it, so a value must be decoded from its start. The FTP and
 * log routines sit on top of this pair; the random source is the state the scrambler shares
 * between calls, guarded by RandomLock.
 */
#include "modulecommon/QnModulesCommon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <random>

#include "platform/Exceptions.h"

namespace QnModulesCommon {

namespace {

// The scrambler's own constants. They only have to agree between the writer
// and the reader; settings written with other values cannot be read back.
constexpr uint8_t InitialKey = 0xA7;
constexpr uint8_t Multiplier = 0x35;  // odd, so that every byte has one preimage
constexpr uint8_t Addend = 0x5B;

// Searches odd numbers, as an even one has no inverse modulo 256. For 0x35 (53) it finds 29: 53 *
// 29 = 1537 = 6 * 256 + 1. A result of 0 for an even multiplier fails the static_assert below.
constexpr uint8_t InverseOf(uint8_t m) {
    for (unsigned i = 1; i < 256; i += 2)
        if (static_cast<uint8_t>(i * m) == 1) return static_cast<uint8_t>(i);
    return 0;
}
constexpr uint8_t MultiplierInverse = InverseOf(Multiplier);
static_assert(static_cast<uint8_t>(Multiplier * MultiplierInverse) == 1);

std::mutex RandomLock;
TScrambleRandom CustomRandom;

// The custom source runs with RandomLock held, so it must not call SetScrambleRandom or
// ScrambleValue itself.
uint32_t NextRandom() {
    std::lock_guard<std::mutex> lock(RandomLock);
    if (CustomRandom) return CustomRandom();
    static std::mt19937 generator{std::random_device{}()};
    return generator();
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

void SetScrambleRandom(TScrambleRandom Random) {
    std::lock_guard<std::mutex> lock(RandomLock);
    CustomRandom = std::move(Random);
}

std::string ScrambleValue(const std::string& Value) {
    // Zero-filled, so whatever the value does not cover is already padding: a 3-byte value takes
    // 104 bytes and gives 208 digits.
    std::string plain(4 + std::max(Value.size(), ScrambleMinLength), '\0');
    const uint32_t prefix = NextRandom();
    for (int i = 0; i < 4; ++i) plain[i] = static_cast<char>(prefix >> (8 * i));
    Value.copy(plain.data() + 4, Value.size());

    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(plain.size() * 2);
    uint8_t key = InitialKey;
    for (char ch : plain) {
        const uint8_t c = static_cast<uint8_t>(ch);
        // All arithmetic wraps at 256. With key 0xA7 (167) and c = 1, v is 220, written "DC", and
        // the next key is 167 + 1 + 91 = 259, which wraps to 3.
        const uint8_t v = static_cast<uint8_t>(key + c * Multiplier);
        out += digits[v >> 4];
        out += digits[v & 15];
        key = static_cast<uint8_t>(key + c + Addend);
    }
    return out;
}

std::string UnscrambleValue(const std::string& Scrambled) {
    // An odd last digit is ignored by the division.
    std::string plain(Scrambled.size() / 2, '\0');
    uint8_t key = InitialKey;
    for (size_t i = 0; i < plain.size(); ++i) {
        const int hi = HexDigit(Scrambled[2 * i]);
        const int lo = HexDigit(Scrambled[2 * i + 1]);
        if (hi < 0 || lo < 0)
            throw EConvertError("'$" + Scrambled.substr(2 * i, 2) + "' is not a valid integer value");
        const uint8_t v = static_cast<uint8_t>(hi * 16 + lo);
        // Undoes the writer's step: (220 - 167) * 29 = 1537, which wraps to 1. The key then
        // advances by the recovered byte, not the stored one, to stay in step with the writer.
        const uint8_t c = static_cast<uint8_t>((v - key) * MultiplierInverse);
        plain[i] = static_cast<char>(c);
        key = static_cast<uint8_t>(key + c + Addend);
    }
    const size_t end = plain.find_last_not_of('\0');
    const size_t length = end == std::string::npos ? 0 : end + 1;
    // Four bytes or fewer are prefix alone, so the value was empty. For "ab" the last non-zero
    // byte is at index 5, length is 6 and two bytes are returned.
    if (length < 5) return std::string();
    return plain.substr(4, length - 4);
}

}  // namespace QnModulesCommon

using QnModulesCommon::ScrambleValue;
using QnModulesCommon::UnscrambleValue;

void TSettingsIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
    // The write-through class writes a sibling file and renames it over the
    // settings, so the sibling is made first with the mode the settings must
    // keep; the write truncates it without changing that mode. What is
    // written may be a password: a file others could read is narrowed to
    // its owner first.
    struct stat st;
    // Drops group and other bits: 0644 becomes 0600.
    const mode_t mode = ::stat(FileName().c_str(), &st) == 0 ? (st.st_mode & 07700) : mode_t(0600);
    if (::stat(FileName().c_str(), &st) == 0 && (st.st_mode & 077)) ::chmod(FileName().c_str(), mode);
    const std::string sibling = FileName() + ".tmp";
    // The umask can reduce the mode given here, and a leftover sibling keeps its old one, hence
    // the fchmod. If the open fails, the write still goes ahead and the last chmod sets the mode.
    const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
        ::fchmod(fd, mode);
        ::close(fd);
    }
    TIniFile::WriteString(section, ident, value);
    ::chmod(FileName().c_str(), mode);
}

void StoreFtpSettings(const std::string& IniFileName, const std::string& Section, const std::string& Address,
                      const std::string& UserName, const std::string& Password, bool Passive) {
    TSettingsIniFile ini(IniFileName);
    ini.WriteString(Section, "1", ScrambleValue(Address));
    ini.WriteString(Section, "2", ScrambleValue(UserName));
    ini.WriteString(Section, "3", ScrambleValue(Password));
    ini.WriteString(Section, "4", ScrambleValue(Passive ? "yes" : "no"));
}

void RetrieveFtpSettings(const std::string& IniFileName, const std::string& Section, std::string& Address,
                         std::string& UserName, std::string& Password, bool& Passive) {
    TIniFile ini(IniFileName);
    // A missing key falls back to a scrambled empty text, so it decodes to "". The outputs are
    // assigned in turn; if a later value raises, the earlier ones have already changed.
    const std::string empty = ScrambleValue("");
    Address = UnscrambleValue(ini.ReadString(Section, "1", empty));
    UserName = UnscrambleValue(ini.ReadString(Section, "2", empty));
    Password = UnscrambleValue(ini.ReadString(Section, "3", empty));
    Passive = UnscrambleValue(ini.ReadString(Section, "4", ScrambleValue("no"))) == "yes";
}

void StoreConnectionLog(const std::string& IniFileName, const std::string& Section, const std::string& Log) {
    constexpr size_t PieceLength = 200;
    TSettingsIniFile ini(IniFileName);
    const std::string text = ScrambleValue(Log);
    int key = 1;
    for (size_t at = 0; at < text.size(); at += PieceLength, ++key)
        ini.WriteString(Section, std::to_string(key), text.substr(at, PieceLength));
    // Ends the log for a reader, since a longer log stored before leaves its higher keys in place.
    // An empty log gives 208 digits: keys "1" and "2", then an empty "3".
    ini.WriteString(Section, std::to_string(key), "");
}

std::string URLEncode(const std::string& S) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : S) {
        // Unsigned, so that bytes from 0x80 up give a digit index of 0 to 15 and not a negative
        // one. A space becomes "%20".
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}
