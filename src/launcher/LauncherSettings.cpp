/*
 * Stores connection settings in an ini file under numbered keys and reads them back. Most values
 * are scrambled on the way out and unscrambled through TSettingsReader; the host, the port and the
 * branch id stay plain text. A scrambled marker under key "0" tells a section that was written
 * here from an empty one. The writer and the reader must agree on each key number and on its text
 * form, since nothing else describes the layout.
 */
#include "launcher/LauncherSettings.h"

#include <charconv>

#include "platform/Exceptions.h"

using QnModulesCommon::ScrambleValue;
using QnModulesCommon::UnscrambleValue;

namespace {

const char* const StoredMarker = "stored";

// The branch id has a section of its own: "USER" gives "USERBRANCH".
std::string BranchSection(const std::string& Section) { return Section + "BRANCH"; }

// Settings are edited by hand: a value that is not a decimal number reads as
// the key's default instead of stopping the launcher at start.
int32_t DecimalOr(const std::string& Text, int32_t Default) {
    int32_t v = 0;
    const char* end = Text.data() + Text.size();
    const auto [ptr, ec] = std::from_chars(Text.data(), end, v);
    // The number must use up the whole text: "443" gives 443, but "443x", an empty text and a
    // value too large for 32 bits give the default.
    return ec == std::errc() && ptr == end && !Text.empty() ? v : Default;
}

// Holds references to the ini file and the section name, so both must outlive the reader.
class TSettingsReader {
public:
    TSettingsReader(const TMemIniFile& Ini, const std::string& Section) : FIni(Ini), FSection(Section) {}

    // A missing key, or one that does not unscramble, reads as the default.
    std::string Scrambled(const char* Key, const std::string& Default) const {
        // This tells a missing key from one stored with an empty value; the latter still goes
        // through UnscrambleValue.
        if (!FIni.ValueExists(FSection, Key)) return Default;
        try {
            return UnscrambleValue(FIni.ReadString(FSection, Key, ""));
        } catch (const EConvertError&) {
            return Default;
        }
    }
    // The comparison is exact, so with Set "yes" a stored "Yes" reads as false, while a missing or
    // damaged value takes the default.
    bool Flag(const char* Key, const char* Default, const char* Set) const { return Scrambled(Key, Default) == Set; }
    int32_t Number(const char* Key, int32_t Default) const {
        return DecimalOr(Scrambled(Key, std::to_string(Default)), Default);
    }

private:
    const TMemIniFile& FIni;
    const std::string& FSection;
};

}  // namespace

void WriteConnectionPropertiesIni(const std::string& Section, const TConnectionProperties& P,
                                  const std::string& IniPath) {
    TSettingsIniFile ini(IniPath);
    auto scrambled = [&](const char* key, const std::string& value) {
        ini.WriteString(Section, key, ScrambleValue(value));
    };
    auto bit = [](bool b) { return std::string(b ? "1" : "0"); };
    auto yesNo = [](bool b) { return std::string(b ? "yes" : "no"); };

    scrambled("0", StoredMarker);
    scrambled("1", P.UserName);
    // An empty text is written rather than the key left out, so a password saved earlier is
    // overwritten once SavePassword is off.
    scrambled("2", P.SavePassword ? P.UserPassword : std::string());
    scrambled("3", P.UserEmail);
    ini.WriteString(BranchSection(Section), "Id", std::to_string(P.BranchId));
    ini.WriteString(Section, "4", P.Host);
    scrambled("5", P.ProxyHost);
    scrambled("6", P.ProxyUserName);
    scrambled("7", P.ProxyUserPassword);
    ini.WriteString(Section, "9", std::to_string(P.Port));
    scrambled("10", bit(P.UseProxy));
    scrambled("11", std::to_string(P.ProxyPort));
    scrambled("12", bit(P.UseProxyToResolveHost));
    scrambled("13", bit(P.UseCompression));
    scrambled("14", std::to_string(static_cast<int32_t>(P.PROXYVersion)));
    scrambled("15", yesNo(P.SavePassword));
    scrambled("17", yesNo(P.AutoProxy));
    scrambled("18", yesNo(P.AutoProxyRemember));
    scrambled("19", P.AutoProxyRemember ? P.AutoProxyUser : std::string());
    scrambled("20", P.AutoProxyRemember ? P.AutoProxyPwd : std::string());
}

bool ReadConnectionPropertiesIni(const std::string& Section, TConnectionProperties& Properties,
                                 const std::string& IniPath) {
    const TMemIniFile ini(IniPath);
    const TSettingsReader r(ini, Section);
    // Checked before the first assignment, which is what leaves Properties untouched on a false
    // return.
    if (r.Scrambled("0", "") != StoredMarker) return false;

    TConnectionProperties& P = Properties;
    P.UserName = r.Scrambled("1", "");
    P.UserPassword = r.Scrambled("2", "");
    P.UserEmail = r.Scrambled("3", "");
    P.BranchId = ini.ReadInteger(BranchSection(Section), "Id", 1);
    // A missing host falls back to the launcher links as they are at this moment, so they have to
    // be loaded before this call.
    P.Host = ini.ReadString(Section, "4", LauncherLinks().ServerHost);
    P.ProxyHost = r.Scrambled("5", "");
    P.ProxyUserName = r.Scrambled("6", "");
    P.ProxyUserPassword = r.Scrambled("7", "");
    P.Port = DecimalOr(ini.ReadString(Section, "9", "443"), 443);
    P.UseProxy = r.Flag("10", "0", "1");
    P.ProxyPort = r.Number("11", 80);
    P.UseProxyToResolveHost = r.Flag("12", "0", "1");
    P.UseCompression = r.Flag("13", "1", "1");
    const int32_t version = r.Number("14", HTTP_PROXY);
    // A number outside the enumeration's range is dropped and the caller's PROXYVersion stays, so
    // no invalid value is cast.
    if (version >= SOCKS_4 && version <= HTTP_PROXY) P.PROXYVersion = static_cast<TPROXYVersion>(version);
    P.SavePassword = r.Flag("15", "yes", "yes");
    P.AutoProxy = r.Flag("17", "yes", "yes");
    P.AutoProxyRemember = r.Flag("18", "yes", "yes");
    P.AutoProxyUser = r.Scrambled("19", "");
    P.AutoProxyPwd = r.Scrambled("20", "");
    return true;
}

std::string ReadSplitIniValue(const std::string& IniPath, const std::string& Section) {
    const TMemIniFile ini(IniPath);
    std::string joined;
    // Numbering must have no gaps: with keys "1", "2" and "4" present, only the first two are
    // joined.
    for (int key = 1;; ++key) {
        const std::string piece = ini.ReadString(Section, std::to_string(key), "");
        if (piece.empty()) break;
        joined += piece;
    }
    if (joined.empty()) return std::string();
    try {
        return UnscrambleValue(joined);
    } catch (const EConvertError&) {
        return std::string();
    }
}
