/*
 * Holds an INI file as an ordered list of lines and edits it there, so that comments, blank lines
 * and unrecognised text survive a load and save. SetText parses the text into FLines, and reads
 * and edits find their place through FindSection, SectionEnd and FindKey. GetText writes each
 * line's Raw text back, or builds it from Key and Value once an edit has emptied Raw. Changes to a
 * TMemIniFile reach the disk when UpdateFile is called; TIniFile calls it after each of the edits
 * it overrides.
 */
#include "platform/IniFiles.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/CodePages.h"

namespace {

// Removes one pair of matching quotes. A lone quote or an unmatched pair stays as it is.
std::string Unquote(const std::string& v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

TMemIniFile::TMemIniFile(std::string fileName) : FFileName(std::move(fileName)) {
    // A file that cannot be opened is no error: the list stays empty and reads give their
    // defaults.
    std::ifstream f(FFileName, std::ios::binary);
    if (f) {
        std::stringstream ss;
        ss << f.rdbuf();
        SetText(ss.str());
    }
}

void TMemIniFile::SetText(const std::string& text) {
    FLines.clear();
    std::string current;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string raw = text.substr(pos, nl - pos);
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        pos = nl + 1;
        // Text ending in a line break leaves an empty piece after it. Keeping that piece would add
        // a blank line at every load and save.
        if (nl == text.size() && raw.empty()) break;
        Line line;
        // Kept untrimmed, so an unedited line is written back with its own spacing and quotes.
        line.Raw = raw;
        const std::string t = Trim(raw);
        if (!t.empty() && t.front() == '[') {
            const size_t close = t.find(']');
            line.IsSection = true;
            // Without a "]" the rest of the line is the name. Text after the "]" is ignored here
            // but survives in Raw.
            line.Section = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            current = line.Section;
        } else if (!t.empty() && t.front() != ';') {
            // The first "=" divides the line, so a value may contain more of them. A line without
            // one, or starting with one, gets no key and is only carried along.
            const size_t eq = t.find('=');
            if (eq != std::string::npos && eq > 0) {
                line.Key = Trim(t.substr(0, eq));
                line.Value = Unquote(Trim(t.substr(eq + 1)));
            }
        }
        line.Section = line.IsSection ? line.Section : current;
        FLines.push_back(std::move(line));
    }
}

std::string TMemIniFile::GetText() const {
    std::string out;
    for (const Line& l : FLines) {
        // A key with an empty Raw marks a line set by WriteString; a parsed key line always has
        // Raw text. Every line ends in CR LF, whatever ending was read.
        if (!l.Key.empty() && l.Raw.empty()) out += l.Key + "=" + l.Value;
        else out += l.Raw;
        out += "\r\n";
    }
    return out;
}

// The first header with the name wins, so reads and key writes do not reach a later section of the
// same name.
int TMemIniFile::FindSection(const std::string& section) const {
    for (size_t i = 0; i < FLines.size(); ++i)
        if (FLines[i].IsSection && SameText(FLines[i].Section, section)) return static_cast<int>(i);
    return -1;
}

// The index just past the section's last line: the next header, or the list's size for the last
// section.
int TMemIniFile::SectionEnd(int header) const {
    size_t i = static_cast<size_t>(header) + 1;
    while (i < FLines.size() && !FLines[i].IsSection) ++i;
    return static_cast<int>(i);
}

// Lines with an empty Key are comments, blanks or plain text and never match, even for an empty
// ident.
int TMemIniFile::FindKey(const std::string& section, const std::string& ident) const {
    const int h = FindSection(section);
    if (h < 0) return -1;
    const int end = SectionEnd(h);
    for (int i = h + 1; i < end; ++i)
        if (!FLines[i].Key.empty() && SameText(FLines[i].Key, ident)) return i;
    return -1;
}

bool TMemIniFile::SectionExists(const std::string& section) const { return FindSection(section) >= 0; }

bool TMemIniFile::ValueExists(const std::string& section, const std::string& ident) const {
    return FindKey(section, ident) >= 0;
}

std::string TMemIniFile::ReadString(const std::string& section, const std::string& ident,
                                    const std::string& def) const {
    const int k = FindKey(section, ident);
    // The default is for a missing key only; a key with nothing after its "=" gives the empty
    // text.
    return k < 0 ? def : FLines[k].Value;
}

int32_t TMemIniFile::ReadInteger(const std::string& section, const std::string& ident, int32_t def) const {
    const std::string s = ReadString(section, ident, "");
    if (s.empty()) return def;
    try {
        size_t used = 0;
        long long v;
        // stoll counts only the characters it was given, so the prefix length is added back before
        // the whole-text test: "$1F" gives 2 + 1, "0x1F" gives 2 + 2.
        if (s.size() > 1 && (s[0] == '$')) v = std::stoll(s.substr(1), &used, 16), ++used;
        else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) v = std::stoll(s.substr(2), &used, 16), used += 2;
        else v = std::stoll(s, &used, 10);
        // Trailing text such as "12px" leaves used short of the size and gives the default, as
        // does a number outside 32 bits. Text with no digits, or too large for stoll, throws and
        // ends the same way.
        if (used != s.size() || v < INT32_MIN || v > INT32_MAX) return def;
        return static_cast<int32_t>(v);
    } catch (...) {
        return def;
    }
}

// Any number but 0 is true. A word such as "yes" is not a number and gives the default.
bool TMemIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) const {
    return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

std::vector<std::string> TMemIniFile::ReadSection(const std::string& section) const {
    std::vector<std::string> keys;
    const int h = FindSection(section);
    if (h < 0) return keys;
    const int end = SectionEnd(h);
    for (int i = h + 1; i < end; ++i)
        if (!FLines[i].Key.empty()) keys.push_back(FLines[i].Key);
    return keys;
}

std::vector<std::string> TMemIniFile::ReadSections() const {
    std::vector<std::string> names;
    for (const Line& l : FLines)
        if (l.IsSection) names.push_back(l.Section);
    return names;
}

void TMemIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
    const int k = FindKey(section, ident);
    if (k >= 0) {
        FLines[k].Value = value;
        // Emptying Raw makes GetText use the new value; otherwise the old line would be written
        // again.
        FLines[k].Raw.clear();
        return;
    }
    int h = FindSection(section);
    // A new section goes at the end of the list, with a Raw header since GetText does not build
    // one.
    if (h < 0) {
        Line header;
        header.IsSection = true;
        header.Section = section;
        header.Raw = "[" + section + "]";
        FLines.push_back(header);
        h = static_cast<int>(FLines.size()) - 1;
    }
    // Insert after the last key of the section, before trailing blank lines.
    int at = SectionEnd(h);
    while (at - 1 > h && FLines[at - 1].Key.empty() && Trim(FLines[at - 1].Raw).empty()) --at;
    Line line;
    line.Key = ident;
    line.Value = value;
    line.Section = FLines[h].Section;
    FLines.insert(FLines.begin() + at, line);
}

void TMemIniFile::WriteInteger(const std::string& section, const std::string& ident, int32_t value) {
    WriteString(section, ident, std::to_string(value));
}

void TMemIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
    WriteString(section, ident, value ? "1" : "0");
}

void TMemIniFile::DeleteKey(const std::string& section, const std::string& ident) {
    const int k = FindKey(section, ident);
    if (k >= 0) FLines.erase(FLines.begin() + k);
}

// Removes every section of that name, header and lines together. Each round searches again because
// erasing shifts the indexes.
void TMemIniFile::EraseSection(const std::string& section) {
    int h;
    while ((h = FindSection(section)) >= 0) FLines.erase(FLines.begin() + h, FLines.begin() + SectionEnd(h));
}

bool TMemIniFile::UpdateFile() {
    // Write a sibling file and rename it over the old one, so that a failed
    // write never leaves half a settings file behind.
    const std::string tmp = FFileName + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        const std::string text = GetText();
        f.write(text.data(), static_cast<std::streamsize>(text.size()));
        f.flush();
        // Flushing first brings out errors of buffered writes, so a short file is dropped here and
        // never renamed. The block then closes the stream before the rename.
        if (!f) {
            f.close();
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), FFileName.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
    // The qualified call edits the list in memory; unqualified, it would call this method again
    // without end. Each edit rewrites the whole file, so many edits cost less on a TMemIniFile
    // with one UpdateFile at the end.
    TMemIniFile::WriteString(section, ident, value);
    UpdateFile();
}

void TIniFile::DeleteKey(const std::string& section, const std::string& ident) {
    TMemIniFile::DeleteKey(section, ident);
    UpdateFile();
}

void TIniFile::EraseSection(const std::string& section) {
    TMemIniFile::EraseSection(section);
    UpdateFile();
}
