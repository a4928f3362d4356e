/*
 * SplitLines cuts the text into non-empty lines, and ReadListValue scans these from the top for
 * each lookup, keeping no state between calls.
 */
#include "launcher/UrlModifier.h"

#include "platform/CodePages.h"

namespace UrlModifier {

std::vector<std::string> SplitLines(const std::string& Text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    // Runs one past the last character so the end of the text closes a line too. In "a\r\nb" the
    // LF finds i equal to begin and adds nothing.
    for (size_t i = 0; i <= Text.size(); ++i) {
        if (i < Text.size() && Text[i] != '\r' && Text[i] != '\n') continue;
        if (i > begin) lines.push_back(Text.substr(begin, i - begin));
        begin = i + 1;
    }
    return lines;
}

bool ReadListValue(const std::vector<std::string>& Lines, const std::string& Section, const std::string& Key,
                   std::string& Value) {
    const std::string header = "[" + Section + "]";
    const std::string prefix = Key + "=";
    bool inside = false;
    for (const std::string& line : Lines) {
        if (!inside) {
            inside = line == header;
            continue;
        }
        if (line.size() >= prefix.size() && SameText(line.substr(0, prefix.size()), prefix)) {
            Value = line.substr(prefix.size());
            return true;
        }
        // Any header leaves the section; a later identical one enters it again.
        if (!line.empty() && line[0] == '[') inside = false;
    }
    // Value is untouched here, so callers preset it.
    return false;
}

}  // namespace UrlModifier
