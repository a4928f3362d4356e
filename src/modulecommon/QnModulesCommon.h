// What the launcher and the recovery modules share of their settings: the
// connection-settings record the launcher hands to every module, the value
// scrambler of the ini files, and the ini routines built on it.
//
// The scrambler only keeps a value from being read at a glance in a settings
// file; anyone with the file and this code can undo it. It is not encryption.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Exceptions.h"
#include "platform/IniFiles.h"
#include "rdr/QnCommonClientConnection.h"
#include "rdr/QnSockets.h"

// A failure of a file's format that is no fault of the program: the
// launcher and the viewer show it as a plain message, not as a report.
QN_DECLARE_EXCEPTION(EFormatNonHardException, Exception);

// Text of at most 255 bytes, cut on every assignment, as the fields of the
// record that the modules copy whole into fixed-size strings.
class TShortText {
public:
    static constexpr size_t MaxLength = 255;
    TShortText() = default;
    TShortText(std::string s) : FValue(std::move(s)) { Cut(); }
    TShortText(const char* s) : TShortText(std::string(s)) {}
    TShortText& operator=(std::string s) {
        FValue = std::move(s);
        Cut();
        return *this;
    }
    TShortText& operator=(const char* s) { return *this = std::string(s); }
    const std::string& str() const { return FValue; }
    operator const std::string&() const { return FValue; }
    bool operator==(const TShortText&) const = default;

private:
    std::string FValue;
    void Cut() {
        if (FValue.size() > MaxLength) FValue.resize(MaxLength);
    }
};

// Passed by reference between the launcher and the modules and copied whole.
// On this platform (64-bit, libstdc++) the record is 328 bytes; it holds
// native strings, so both sides must be built against the same library.
struct TConnectionProperties {
    std::string Host;
    int32_t Port = 0;
    bool UseProxy = false;
    TShortText ProxyHost;
    int32_t ProxyPort = 0;
    TShortText ProxyUserName;
    TShortText ProxyUserPassword;
    bool UseProxyToResolveHost = false;
    bool UseCompression = false;
    TPROXYVersion PROXYVersion = SOCKS_4;
    std::string UserEmail;
    std::string UserName;
    std::string UserPassword;
    int32_t BranchId = 0;
    bool SavePassword = false;
    bool AutoProxy = false;
    std::string AutoProxyUser;
    std::string AutoProxyPwd;
    bool AutoProxyRemember = false;

    bool operator==(const TConnectionProperties&) const = default;
};

namespace QnModulesCommon {

// Values shorter than this are padded with zero bytes, so that the stored
// text does not give away the length of a short password.
constexpr size_t ScrambleMinLength = 100;

// The source of the 4-byte prefix that makes two scrambles of one value
// differ. nullptr restores the default (seeded from the system); tests set a
// seeded generator.
using TScrambleRandom = std::function<uint32_t()>;
void SetScrambleRandom(TScrambleRandom Random);

// Upper-case hexadecimal, 2 x (4 + max(length, ScrambleMinLength)) digits.
std::string ScrambleValue(const std::string& Value);
// The inverse; trailing zero bytes of the value are lost. A text that is not
// hexadecimal raises EConvertError.
std::string UnscrambleValue(const std::string& Scrambled);

}  // namespace QnModulesCommon

// An ini file written through to disk on every change, whose file keeps its
// access mode: one that does not exist yet is created readable and writable
// by its owner only, since it holds scrambled credentials.
class TSettingsIniFile : public TIniFile {
public:
    using TIniFile::TIniFile;
    void WriteString(const std::string& section, const std::string& ident, const std::string& value) override;
};

void StoreFtpSettings(const std::string& IniFileName, const std::string& Section, const std::string& Address,
                      const std::string& UserName, const std::string& Password, bool Passive);
// A value that is not hexadecimal raises EConvertError.
void RetrieveFtpSettings(const std::string& IniFileName, const std::string& Section, std::string& Address,
                         std::string& UserName, std::string& Password, bool& Passive);
// The scrambled log as keys "1", "2", ... of at most 200 characters, then one
// key with an empty value that ends it.
void StoreConnectionLog(const std::string& IniFileName, const std::string& Section, const std::string& Log);

// ASCII letters and digits as they are, every other byte as "%XX".
std::string URLEncode(const std::string& S);
