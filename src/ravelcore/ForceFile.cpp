/*
 * Reads the forcing text file line by line into one tag_fsforce record. ReadForceFile opens it and
 * hands the stream to ReadForceStream, which resets the record and passes each line from
 * ReadForceLine to ParseForceLine. Parsing keeps no state besides the record: RAID and FS lines
 * append to its lists in file order, while a later usable TYPE or STRIPE line replaces the earlier
 * value. A line that cannot be used does not stop the reading.
 */
#include "ravelcore/ForceFile.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "ravelcore/Logger.h"

namespace ravelcore {

namespace {

// A decimal number at the start of the token, the rest ignored; values past
// the 64-bit range end at its limits.
bool ReadNumber(const std::string& token, int64_t& value) {
    const char* begin = token.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(begin, &end, 10);
    // strtoll leaves end at the start when it finds no digits, so "abc" is refused while "12x"
    // gives 12.
    if (end == begin) return false;
    value = v;
    return true;
}

bool SameWord(const std::string& token, const char* word) { return strcasecmp(token.c_str(), word) == 0; }

// Splits at runs of blanks and tabs; false when the line holds more than
// the tokens a line may have.
bool SplitTokens(const std::string& line, std::vector<std::string>& tokens) {
    tokens.clear();
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at == line.size()) break;
        size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        // Tested before the token is added: a line of exactly 16 tokens passes, the 17th refuses
        // it.
        if (tokens.size() == FORCE_LINE_TOKENS) return false;
        tokens.emplace_back(line, at, end - at);
        at = end;
    }
    return true;
}

}  // namespace

bool ReadForceLine(std::FILE* file, std::string& line) {
    line.clear();
    for (;;) {
        const int c = std::getc(file);
        if (c == EOF) return false;
        if (c == '\n') return true;
        if (c != '\r') line.push_back(static_cast<char>(c));
    }
}

void ParseForceLine(int32_t depth, const std::string& line, tag_fsforce& force) {
    if (line.empty() || line[0] == ';') return;
    std::vector<std::string> tokens;
    if (!SplitTokens(line, tokens)) {
        OutLogMsg(depth, "FsForce.txt: line of more than %zu tokens ignored: %s \r\n", FORCE_LINE_TOKENS,
                  line.c_str());
        return;
    }
    if (tokens.empty()) return;
    const std::string& keyword = tokens[0];
    if (SameWord(keyword, "RAID")) {
        int64_t position = 0, drive = 0;
        if (tokens.size() < 3 || !ReadNumber(tokens[1], position) || !ReadNumber(tokens[2], drive)) return;
        // Both numbers must lie in 0 to 31, or the line adds no member. A position named twice is
        // kept twice.
        if (position < 0 || position > 31 || drive < 0 || drive > 31) return;
        force.raid.push_back({static_cast<int32_t>(position), static_cast<int32_t>(drive)});
    } else if (SameWord(keyword, "TYPE")) {
        // Cleared first, so a TYPE line with a missing or unknown name undoes an earlier one. The
        // code is the RAID level plus one, LEVEL_5 giving 6, which keeps 0 free for "not set".
        force.level = 0;
        if (tokens.size() < 2) return;
        const std::string& name = tokens[1];
        if (SameWord(name, "LEVEL_0")) force.level = 1;
        else if (SameWord(name, "LEVEL_1")) force.level = 2;
        else if (SameWord(name, "LEVEL_5")) force.level = 6;
        else if (SameWord(name, "LEVEL_LINE"))
            OutLogMsg(depth, "FsForce.txt: level LEVEL_LINE is not supported \r\n");
    } else if (SameWord(keyword, "STRIPE")) {
        int64_t size = 0;
        if (tokens.size() >= 2 && ReadNumber(tokens[1], size)) force.stripSize = size;
    } else if (SameWord(keyword, "FS")) {
        if (tokens.size() < 5) return;
        tag_fsforce_fs entry;
        // Unlike the keywords, these names must match in case.
        if (tokens[1] == "NTFS") entry.type = 5;
        else if (tokens[1] == "HFSP") entry.type = 8;
        else return;
        // The entry joins the list only after all three numbers were read.
        if (!ReadNumber(tokens[2], entry.start) || !ReadNumber(tokens[3], entry.length) ||
            !ReadNumber(tokens[4], entry.extra))
            return;
        force.fs.push_back(entry);
    }
}

void ReadForceStream(int32_t depth, std::FILE* file, tag_fsforce& force) {
    force = tag_fsforce{};
    std::string line;
    while (ReadForceLine(file, line)) ParseForceLine(depth, line, force);
}

bool ReadForceFile(tag_fsforce* force, int32_t depth) {
    // Binary mode leaves carriage returns to ReadForceLine; the deleter closes an opened file on
    // return.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(FORCE_FILE_NAME, "rb"), &std::fclose);
    if (!file) return false;
    if (force) ReadForceStream(depth, file.get(), *force);
    return true;
}

}  // namespace ravelcore
