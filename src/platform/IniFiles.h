// Ini files with the Windows profile semantics: section and key names match
// without regard to ASCII case, values lose surrounding blanks and one pair
// of matching quotes, lines starting with ';' are comments, the first of
// duplicate keys wins, and writing keeps the file's other lines as they were.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TMemIniFile {
public:
    // Loads the file when it exists; a missing file is an empty document.
    explicit TMemIniFile(std::string fileName);
    virtual ~TMemIniFile() = default;

    const std::string& FileName() const { return FFileName; }

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& ident) const;
    std::string ReadString(const std::string& section, const std::string& ident, const std::string& def) const;
    int32_t ReadInteger(const std::string& section, const std::string& ident, int32_t def) const;
    bool ReadBool(const std::string& section, const std::string& ident, bool def) const;
    // The key names of a section, in file order.
    std::vector<std::string> ReadSection(const std::string& section) const;
    std::vector<std::string> ReadSections() const;

    virtual void WriteString(const std::string& section, const std::string& ident, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& ident, int32_t value);
    void WriteBool(const std::string& section, const std::string& ident, bool value);
    virtual void DeleteKey(const std::string& section, const std::string& ident);
    virtual void EraseSection(const std::string& section);

    // Writes the document back; false (with the file as it was) when it cannot be written.
    bool UpdateFile();
    // Parses text in place of the file's contents (tests, documents from the network).
    void SetText(const std::string& text);
    std::string GetText() const;

private:
    struct Line {
        std::string Raw;       // the line as read, for lines that are not key=value
        std::string Key;       // empty for section headers, comments and blank lines
        std::string Value;
        bool IsSection = false;
        std::string Section;   // header name when IsSection
    };
    std::string FFileName;
    std::vector<Line> FLines;

    int FindSection(const std::string& section) const;
    int SectionEnd(int header) const;
    int FindKey(const std::string& section, const std::string& ident) const;
};

// The same document written back to its file after every change.
class TIniFile : public TMemIniFile {
public:
    using TMemIniFile::TMemIniFile;
    void WriteString(const std::string& section, const std::string& ident, const std::string& value) override;
    void DeleteKey(const std::string& section, const std::string& ident) override;
    void EraseSection(const std::string& section) override;
};
