// Reading the update list as the maker publishes it: plain lines in ini
// form, looked up line by line rather than through an ini parser, so that a
// value keeps its blanks and a section is matched by its header exactly.
#pragma once

#include <string>
#include <vector>

namespace UrlModifier {

// The lines of Text: every CR or LF ends a line, empty lines are dropped,
// and a rest after the last line break is a line.
std::vector<std::string> SplitLines(const std::string& Text);

// The value of Key in Section: the rest of the first line of the section
// that begins with Key + "=" (the key without regard to case), untrimmed.
// A line equal to "[" + Section + "]" (exactly) enters the section; a line
// beginning with "[" inside it leaves it, and a later equal header enters it
// again. False when no line matches.
bool ReadListValue(const std::vector<std::string>& Lines, const std::string& Section, const std::string& Key,
                   std::string& Value);

}  // namespace UrlModifier
