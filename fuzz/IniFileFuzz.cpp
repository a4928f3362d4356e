// Parses arbitrary text as an ini document, reads every key of every section
// as text, number and truth value, and checks that the text the document
// gives back parses to a document that gives back the same text; then a
// key written to the first section reads back as written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/IniFiles.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    // Lookups walk the lines, so reading every key is quadratic in the
    // number of lines: keep documents to the size of real settings files.
    if (Size > 8192) return 0;
    TMemIniFile ini("");
    ini.SetText(std::string(reinterpret_cast<const char*>(Data), Size));
    const std::vector<std::string> sections = ini.ReadSections();
    for (const std::string& section : sections) {
        FUZZ_CHECK(ini.SectionExists(section));
        for (const std::string& key : ini.ReadSection(section)) {
            FUZZ_CHECK(ini.ValueExists(section, key));
            (void)ini.ReadString(section, key, "");
            (void)ini.ReadInteger(section, key, 0);
            (void)ini.ReadBool(section, key, false);
        }
    }
    const std::string text = ini.GetText();
    TMemIniFile again("");
    again.SetText(text);
    FUZZ_CHECK(again.GetText() == text);

    if (!sections.empty()) {
        const std::string& section = sections.front();
        ini.WriteString(section, "FuzzKey", "value");
        FUZZ_CHECK(ini.ReadString(section, "FuzzKey", "") == "value");
        ini.DeleteKey(section, "FuzzKey");
    }
    return 0;
}
