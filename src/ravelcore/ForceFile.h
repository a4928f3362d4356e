// The forcing file "FsForce.txt" in the current folder: a hand-written
// description that fixes the RAID layout (its level, strip size and member
// order) and the positions of file systems on the assembled volume, so that
// detection and the file-system search are bypassed.
//
// A line holds blank- or tab-separated tokens; the first is the keyword:
//   RAID position drive       a member position and a zero-based drive slot
//   TYPE LEVEL_0|LEVEL_1|LEVEL_5
//   STRIPE size               the strip size in bytes
//   FS NTFS|HFSP start count x   a file system's first sector and length
// Lines starting with ";" are comments; any other keyword ignores the line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ravelcore {

inline constexpr const char* FORCE_FILE_NAME = "FsForce.txt";
// Tokens a line may hold; a longer line is ignored as a whole.
inline constexpr size_t FORCE_LINE_TOKENS = 16;

struct tag_fsforce_raid {
    int32_t position = 0;  // 0..31
    int32_t drive = 0;     // zero-based drive slot, 0..31
};

struct tag_fsforce_fs {
    int64_t type = 0;    // 5 NTFS, 8 HFS+
    int64_t start = 0;   // first sector
    int64_t length = 0;  // sectors
    int64_t extra = 0;   // read and kept; nothing uses it
};

struct tag_fsforce {
    int32_t level = 0;        // level code of the volume; 0 when no TYPE line set it
    int32_t raid5Layout = 0;  // no keyword sets it
    int32_t raid5Delay = 0;   // no keyword sets it
    int64_t stripSize = 0;
    std::vector<tag_fsforce_raid> raid;
    std::vector<tag_fsforce_fs> fs;
};

// The next line of the file without its line feed, carriage returns dropped
// anywhere in it; false at the end, where a last line without a line feed
// is not read.
bool ReadForceLine(std::FILE* file, std::string& line);
// Adds what one line says to the record; log lines at depth (at least 1).
void ParseForceLine(int32_t depth, const std::string& line, tag_fsforce& force);
// Resets the record and parses every line of the open file into it.
void ReadForceStream(int32_t depth, std::FILE* file, tag_fsforce& force);
// False when "FsForce.txt" cannot be opened. Without a record it only tells
// whether the file is there; with one, the record is reset and filled.
bool ReadForceFile(tag_fsforce* force, int32_t depth = 1);

}  // namespace ravelcore
