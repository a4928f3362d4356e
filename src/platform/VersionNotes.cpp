#include "platform/VersionNotes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/Files.h"

namespace {

constexpr char kNoteOwner[] = "Quillonade";  // with its terminating zero, as stored
constexpr uint32_t kNoteFileVersion = 1;
constexpr uint32_t kSectionNote = 7;  // SHT_NOTE

constexpr size_t kElfHeaderSize = 64;
constexpr size_t kSectionHeaderSize = 64;
// Far above what a linker writes; they keep a hostile file's cost small.
constexpr uint64_t kMaxSections = 65536;
constexpr uint64_t kMaxSectionTable = 4 << 20;
constexpr uint64_t kMaxNoteSection = 1 << 20;

// Whether [Offset, Offset + Size) lies inside a file of FileSize bytes.
bool Inside(uint64_t Offset, uint64_t Size, uint64_t FileSize) { return Offset <= FileSize && Size <= FileSize - Offset; }

uint64_t AlignUp(uint64_t Value, uint64_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

// Walks the entries of one note section.
bool FindVersionNote(const std::vector<uint8_t>& Notes, uint64_t Alignment, TFileVersion& Version) {
    const uint64_t size = Notes.size();
    uint64_t pos = 0;
    while (size - pos >= 12) {
        const uint8_t* entry = Notes.data() + pos;
        const uint64_t nameSize = LE32(entry), descSize = LE32(entry + 4);
        const uint32_t type = LE32(entry + 8);
        const uint64_t name = pos + 12;
        const uint64_t desc = name + AlignUp(nameSize, Alignment);
        if (desc > size || AlignUp(descSize, Alignment) > size - desc) return false;
        if (nameSize == sizeof kNoteOwner && std::memcmp(Notes.data() + name, kNoteOwner, sizeof kNoteOwner) == 0 &&
            type == kNoteFileVersion) {
            if (descSize != 16) return false;
            uint32_t numbers[4];
            for (int i = 0; i < 4; ++i) {
                numbers[i] = LE32(Notes.data() + desc + 4 * i);
                if (numbers[i] > 0xFFFF) return false;
            }
            Version = {static_cast<uint16_t>(numbers[0]), static_cast<uint16_t>(numbers[1]),
                       static_cast<uint16_t>(numbers[2]), static_cast<uint16_t>(numbers[3])};
            return true;
        }
        pos = desc + AlignUp(descSize, Alignment);
    }
    return false;
}

}  // namespace

bool ReadVersionNote(const TReadAt& ReadAt, uint64_t FileSize, TFileVersion& Version) {
    uint8_t header[kElfHeaderSize];
    if (FileSize < kElfHeaderSize || !ReadAt(0, header, sizeof header)) return false;
    // 64-bit, little-endian, version 1.
    if (std::memcmp(header, "\x7f" "ELF", 4) != 0 || header[4] != 2 || header[5] != 1 || header[6] != 1) return false;
    const uint64_t tableOffset = LE64(header + 0x28);
    const uint64_t entrySize = LE16(header + 0x3A);
    uint64_t count = LE16(header + 0x3C);
    if (tableOffset == 0 || entrySize < kSectionHeaderSize) return false;
    uint8_t first[kSectionHeaderSize];
    if (count == 0) {
        // Past 65279 sections the count moves into the first entry's size.
        if (!Inside(tableOffset, kSectionHeaderSize, FileSize) || !ReadAt(tableOffset, first, sizeof first)) return false;
        count = LE64(first + 0x20);
    }
    if (count == 0 || count > kMaxSections || count * entrySize > kMaxSectionTable ||
        !Inside(tableOffset, count * entrySize, FileSize)) return false;
    std::vector<uint8_t> table(count * entrySize);
    if (!ReadAt(tableOffset, table.data(), table.size())) return false;
    // Sections may overlap, so the note bytes read in all are held to the
    // file's size (at least one section's worth): a crafted table of many
    // sections naming the same notes costs no more than reading the file.
    uint64_t budget = std::max<uint64_t>(FileSize, kMaxNoteSection);
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* section = table.data() + i * entrySize;
        if (LE32(section + 4) != kSectionNote) continue;
        const uint64_t offset = LE64(section + 0x18), size = LE64(section + 0x20);
        if (size > kMaxNoteSection || !Inside(offset, size, FileSize)) continue;
        if (size > budget) break;
        budget -= size;
        // Notes are 4-aligned; a section aligned to 8 pads its entries to 8.
        const uint64_t alignment = LE64(section + 0x30) == 8 ? 8 : 4;
        std::vector<uint8_t> notes(size);
        if (size && !ReadAt(offset, notes.data(), notes.size())) continue;
        if (FindVersionNote(notes, alignment, Version)) return true;
    }
    return false;
}

bool ReadFileVersionNote(const std::string& FileName, TFileVersion& Version) {
    const THandle file = FileOpen(FileName, fmOpenRead | fmShareDenyNone);
    if (file == INVALID_HANDLE_VALUE) return false;
    const int64_t size = FileSeek(file, 0, soFromEnd);
    bool found = false;
    if (size > 0) {
        found = ReadVersionNote(
            [file](uint64_t Offset, void* Buffer, size_t Count) {
                return FileReadAt(file, Buffer, static_cast<int64_t>(Count), static_cast<int64_t>(Offset)) ==
                       static_cast<int64_t>(Count);
            },
            static_cast<uint64_t>(size), Version);
    }
    FileClose(file);
    return found;
}
