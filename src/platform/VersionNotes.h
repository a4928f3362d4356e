// File versions of programs and libraries. They are stamped at build time
// (cmake/QnVersion.cmake) into an ELF note: owner "Quillonade", type 1, the
// four numbers as 32-bit little-endian values. Reading one never loads or
// runs the file, and every offset and size in it is checked against the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct TFileVersion {
    uint16_t Major = 0;
    uint16_t Minor = 0;
    uint16_t Release = 0;
    uint16_t Build = 0;
};

// Reads Count bytes at Offset; false when they are not all there.
using TReadAt = std::function<bool(uint64_t Offset, void* Buffer, size_t Count)>;

// The version note of a 64-bit little-endian ELF file of FileSize bytes, read
// through ReadAt. False, with Version left alone, when the file is no such
// ELF file, has no note, or its note is malformed.
bool ReadVersionNote(const TReadAt& ReadAt, uint64_t FileSize, TFileVersion& Version);
// The same for a file on disk.
bool ReadFileVersionNote(const std::string& FileName, TFileVersion& Version);
