// The disk-image records: header and index bytes, slice checks, group walk
// and main-file names.
#include "engine/images/QnDiskImagesFormat.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "engine/base/QnByteOrder.h"
#include "platform/CodePages.h"
#include "platform/Exceptions.h"
#include "platform/IniFiles.h"

namespace {

constexpr int64_t SECTOR_LIMIT = int64_t{1} << 32;  // slices hold sectors below 2^32

[[noreturn]] void InvalidFormat(const std::string& FileName) {
    throw EParserError("File \"" + FileName + "\" has invalid file format");
}

// Field offsets of the header.
enum : size_t {
    // The fields lie packed, so many are unaligned: DiskSectorsCount starts at 81 and StartSector
    // at 97. That is why the header is encoded field by field at these offsets and not copied as a
    // whole struct.
    ofsSignature = 0,
    ofsVersion = 8,
    ofsSectorsPerBlockLog2 = 10,
    ofsMultivolume = 11,
    ofsVolumeNumber = 12,
    ofsVolumesCount = 14,
    ofsDirty = 16,
    ofsFriendlyName = 17,
    ofsDiskSectorsCount = 81,
    ofsDiskHeads = 89,
    ofsDiskSectorsPerTrack = 93,
    ofsStartSector = 97,
    ofsSectorsCount = 105,
    ofsCompressionLevel = 113,
    ofsLastChunkSectorsCount = 114,
    ofsDiskImageGUID = 118,
    ofsStreamedCompression = 134,
    ofsLastIndexOffset = 135,
    ofsBytesPerSector = 143,
    ofsPadding = 147,
};
// This ties only the last offset to the header size. A field inserted or widened in the middle
// means moving each later offset by hand, and files already written would then decode differently.
static_assert(ofsPadding + sizeof(TFileHeader::PaddingTo512Bytes) == FILE_HEADER_SIZE);

// A failed seek and a short read both raise the format error, so callers see a truncated file as
// an invalid one and never use a partly filled buffer.
void ReadAt(TStream64& Stream, int64_t Offset, void* Buffer, int64_t Count, const std::string& FileName) {
    if (Stream.Seek64(Offset, soFromBeginning) != Offset || Stream.Read64(Buffer, Count) != Count)
        InvalidFormat(FileName);
}

TChunksIndex ReadIndexAt(TStream64& Stream, int64_t Offset, const std::string& FileName) {
    uint8_t bytes[CHUNKS_INDEX_SIZE];
    ReadAt(Stream, Offset, bytes, sizeof bytes, FileName);
    return DecodeChunksIndex(bytes);
}

// The trailing slash stays, so folder and name can simply be joined: "/a/b" gives "/a/". A bare
// name gives an empty string.
std::string FolderOf(const std::string& Path) {
    const size_t slash = Path.find_last_of('/');
    return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

}  // namespace

// ---- header ----

TFileHeader NewFileHeader() {
    TFileHeader h;
    std::memcpy(h.Signature, FileSign, sizeof h.Signature);
    h.Version = FileVersion;
    h.SectorsPerBlockLog2 = SECTORS_PER_COMPRESSION_BLOCK_LOG2;
    return h;
}

void EncodeFileHeader(const TFileHeader& H, uint8_t (&B)[FILE_HEADER_SIZE]) {
    std::memcpy(B + ofsSignature, H.Signature, 8);
    PutLEAs(B + ofsVersion, H.Version);
    B[ofsSectorsPerBlockLog2] = H.SectorsPerBlockLog2;
    B[ofsMultivolume] = H.Multivolume;
    PutLEAs(B + ofsVolumeNumber, H.VolumeNumber);
    PutLEAs(B + ofsVolumesCount, H.VolumesCount);
    B[ofsDirty] = H.Dirty;
    std::memcpy(B + ofsFriendlyName, H.FriendlyName, FRIENDLY_NAME_SIZE);
    PutLEAs(B + ofsDiskSectorsCount, H.DiskSectorsCount);
    PutLEAs(B + ofsDiskHeads, H.DiskHeads);
    PutLEAs(B + ofsDiskSectorsPerTrack, H.DiskSectorsPerTrack);
    PutLEAs(B + ofsStartSector, H.StartSector);
    PutLEAs(B + ofsSectorsCount, H.SectorsCount);
    B[ofsCompressionLevel] = H.CompressionLevel;
    PutLEAs(B + ofsLastChunkSectorsCount, H.LastChunkSectorsCount);
    std::memcpy(B + ofsDiskImageGUID, H.DiskImageGUID, 16);
    B[ofsStreamedCompression] = H.StreamedCompression;
    PutLEAs(B + ofsLastIndexOffset, H.LastIndexOffset);
    PutLEAs(B + ofsBytesPerSector, H.BytesPerSector);
    // The padding is carried through both ways, so a header that is decoded and written again
    // keeps bytes this code gives no meaning to.
    std::memcpy(B + ofsPadding, H.PaddingTo512Bytes, sizeof H.PaddingTo512Bytes);
}

TFileHeader DecodeFileHeader(const uint8_t (&B)[FILE_HEADER_SIZE]) {
    TFileHeader H;
    std::memcpy(H.Signature, B + ofsSignature, 8);
    // The widths named here must match the gaps between the offsets. VolumeNumber at 12 and
    // VolumesCount at 14 have two bytes each, so neither can exceed 65535 on disk.
    H.Version = LEAs<uint16_t>(B + ofsVersion);
    H.SectorsPerBlockLog2 = B[ofsSectorsPerBlockLog2];
    H.Multivolume = B[ofsMultivolume];
    H.VolumeNumber = LEAs<uint16_t>(B + ofsVolumeNumber);
    H.VolumesCount = LEAs<uint16_t>(B + ofsVolumesCount);
    H.Dirty = B[ofsDirty];
    std::memcpy(H.FriendlyName, B + ofsFriendlyName, FRIENDLY_NAME_SIZE);
    H.DiskSectorsCount = LEAs<int64_t>(B + ofsDiskSectorsCount);
    H.DiskHeads = LEAs<uint32_t>(B + ofsDiskHeads);
    H.DiskSectorsPerTrack = LEAs<uint32_t>(B + ofsDiskSectorsPerTrack);
    H.StartSector = LEAs<int64_t>(B + ofsStartSector);
    H.SectorsCount = LEAs<int64_t>(B + ofsSectorsCount);
    H.CompressionLevel = B[ofsCompressionLevel];
    H.LastChunkSectorsCount = LEAs<uint32_t>(B + ofsLastChunkSectorsCount);
    std::memcpy(H.DiskImageGUID, B + ofsDiskImageGUID, 16);
    H.StreamedCompression = B[ofsStreamedCompression];
    H.LastIndexOffset = LEAs<int64_t>(B + ofsLastIndexOffset);
    H.BytesPerSector = LEAs<uint32_t>(B + ofsBytesPerSector);
    std::memcpy(H.PaddingTo512Bytes, B + ofsPadding, sizeof H.PaddingTo512Bytes);
    return H;
}

std::string GetFriendlyName(const TFileHeader& H) {
    // A name that fills the whole field has no terminator, so the search is bounded by the field
    // size and not left to a C string function.
    const char* end = std::find(H.FriendlyName, H.FriendlyName + FRIENDLY_NAME_SIZE, '\0');
    return std::string(H.FriendlyName, end);
}

void SetFriendlyName(TFileHeader& H, const std::string& Name) {
    // Clearing first keeps the tail of a longer earlier name from showing behind a shorter one. A
    // name longer than the field is cut by bytes and then has no terminator.
    std::memset(H.FriendlyName, 0, FRIENDLY_NAME_SIZE);
    std::memcpy(H.FriendlyName, Name.data(), std::min<size_t>(Name.size(), FRIENDLY_NAME_SIZE));
}

bool HasFileSign(const TFileHeader& H) { return std::memcmp(H.Signature, FileSign, 8) == 0; }

// Before version 3 the field is ignored and sectors count as 512 bytes, so size arithmetic has to
// go through this function and not read BytesPerSector itself.
uint32_t GetBytesPerSector(const TFileHeader& H) { return H.Version < 3 ? 512 : H.BytesPerSector; }

bool IsCompressed(const TFileHeader& H) { return H.CompressionLevel != 0; }

// In a version 1 header the flag byte is ignored, and the slice is walked forward from its first
// index.
bool IsStreamedLayout(const TFileHeader& H) { return H.Version >= 2 && H.StreamedCompression != 0; }

void CheckFileHeaderSign(const TFileHeader& H, const std::string& FileName) {
    // The signature is tested first, so a foreign file is reported as having a bad format and not
    // an unsupported version. Older versions pass.
    if (!HasFileSign(H)) InvalidFormat(FileName);
    if (H.Version > FileVersion) throw EParserError("Version of file \"" + FileName + "\" is not supported");
}

// The shift needs a log2 below 32. CheckSliceHeader limits it to 16, but only for compressed
// slices, so the block functions are meant for those alone.
uint32_t BlockSectors(const TFileHeader& H) { return uint32_t{1} << H.SectorsPerBlockLog2; }

uint32_t GroupSectors(const TFileHeader& H) { return BlockSectors(H) << INDEX_ITEMS_COUNT_LOG2; }

// Rounds up, so a partial block counts: with blocks of 8 sectors, 17 sectors give (17 + 7) >> 3 =
// 3. The sum is 64-bit because a count near 2^32 would wrap.
int32_t GroupBlocksCount(const TFileHeader& H, uint32_t SectorsCount) {
    return static_cast<int32_t>((int64_t{SectorsCount} + BlockSectors(H) - 1) >> H.SectorsPerBlockLog2);
}

void CheckSliceHeader(const TFileHeader& H, int64_t FileSize, const std::string& FileName) {
    CheckFileHeaderSign(H, FileName);
    const int64_t bps = GetBytesPerSector(H);
    if (bps == 0 || bps > 65536) InvalidFormat(FileName);
    // The start is bounded before it is subtracted, and start and count are never added, so huge
    // header values cannot overflow. A start of 2^32 - 8 leaves room for 8 sectors at most.
    if (H.StartSector < 0 || H.SectorsCount < 0 || H.StartSector > SECTOR_LIMIT ||
        H.SectorsCount > SECTOR_LIMIT - H.StartSector)
        InvalidFormat(FileName);
    if (FileSize < FILE_HEADER_SIZE) InvalidFormat(FileName);
    if (!IsCompressed(H)) {
        // Dividing the file's data bytes avoids overflow from multiplying the header's count. With
        // 512-byte sectors, 1000 bytes behind the header hold one whole sector. A file longer than
        // needed is accepted.
        if (H.SectorsCount > (FileSize - FILE_HEADER_SIZE) / bps) InvalidFormat(FileName);
        return;
    }
    // Groups of 256 blocks must stay below 2^32 sectors, and a block must
    // fit the buffer a reader keeps.
    if (H.SectorsPerBlockLog2 > 16 || (bps << H.SectorsPerBlockLog2) > MAX_COMPRESSION_BLOCK_BYTES)
        InvalidFormat(FileName);
    // A slice the writer opened and was cancelled at before its first block
    // holds nothing; the reader leaves it out.
    if (H.SectorsCount == 0) return;
    // Subtracting and adding one makes a full last block come out as its full size and not 0. With
    // blocks of 8 sectors, 17 sectors give 16 % 8 + 1 = 1, and 16 sectors give 15 % 8 + 1 = 8.
    const int64_t lastBlock = (H.SectorsCount - 1) % BlockSectors(H) + 1;
    if (H.LastChunkSectorsCount != lastBlock) InvalidFormat(FileName);
}

// ---- block index ----

void EncodeChunksIndex(const TChunksIndex& Index, uint8_t (&Bytes)[CHUNKS_INDEX_SIZE]) {
    for (int32_t i = 0; i < INDEX_ITEMS_COUNT; ++i) PutLEAs(Bytes + 4 * i, Index.OffsetToNextBlock[i]);
}

TChunksIndex DecodeChunksIndex(const uint8_t (&Bytes)[CHUNKS_INDEX_SIZE]) {
    TChunksIndex index;
    for (int32_t i = 0; i < INDEX_ITEMS_COUNT; ++i) index.OffsetToNextBlock[i] = LEAs<uint32_t>(Bytes + 4 * i);
    return index;
}

uint32_t BlockSectorsCount(const TFileHeader& H, const TChunksGroup& Group, bool LastGroup, int32_t Block) {
    // Only the last block of the slice's last group may be short. The last block of an earlier
    // group is full, which is why the caller must say which group it has.
    if (LastGroup && Block == GroupBlocksCount(H, Group.SectorsCount) - 1) return H.LastChunkSectorsCount;
    return BlockSectors(H);
}

void CheckChunksIndex(const TChunksIndex& Index, const TFileHeader& H, const TChunksGroup& Group, bool LastGroup,
                      int64_t BlocksEnd, const std::string& FileName) {
    const int32_t blocks = GroupBlocksCount(H, Group.SectorsCount);
    // The bound comes before the loop because the block number indexes the fixed-size offset
    // table.
    if (blocks < 1 || blocks > INDEX_ITEMS_COUNT) InvalidFormat(FileName);
    const int64_t bps = GetBytesPerSector(H);
    int64_t previous = 0;
    for (int32_t b = 0; b < blocks; ++b) {
        // An entry is the end of its block, counted from the group's first block. Ends of 300 and
        // 500 mean lengths of 300 and 200. Each end must exceed the one before, and no block may
        // be stored longer than its uncompressed size. Entries behind the last block are not
        // looked at.
        const int64_t end = Index.OffsetToNextBlock[b];
        const int64_t length = end - previous;
        if (length < 1 || length > int64_t{BlockSectorsCount(H, Group, LastGroup, b)} * bps) InvalidFormat(FileName);
        previous = end;
    }
    // The ends only grow, so testing the last one covers every block of the group.
    if (Group.BlocksOffset + previous > BlocksEnd) InvalidFormat(FileName);
}

void GetBlockPlacement(const TChunksIndex& Index, const TChunksGroup& Group, int32_t Block, int64_t& Offset,
                       uint32_t& Length) {
    // The index must have passed CheckChunksIndex, or the unsigned subtraction below could wrap.
    // With ends 300 and 500 and BlocksOffset 1536, block 1 lies at 1836 and is 200 bytes long.
    const uint32_t start = Block == 0 ? 0 : Index.OffsetToNextBlock[Block - 1];
    Offset = Group.BlocksOffset + start;
    Length = Index.OffsetToNextBlock[Block] - start;
}

// Builds the group list in sector order and checks each group's index against the file on the way.
// The header must have passed CheckSliceHeader first. An empty slice passes that check but raises
// here, so callers have to leave it out beforehand.
std::vector<TChunksGroup> ReadChunksGroups(TStream64& Stream, const TFileHeader& H, int64_t FileSize,
                                           const std::string& FileName) {
    const int64_t g = GroupSectors(H);
    const int64_t count = (H.SectorsCount + g - 1) / g;
    if (count < 1) InvalidFormat(FileName);
    // Every group needs its index inside the file: more groups than that
    // cannot be real, and the list is not sized beyond it.
    if (count > (FileSize - FILE_HEADER_SIZE) / CHUNKS_INDEX_SIZE) InvalidFormat(FileName);
    // All groups but the last are full. With groups of 16384 sectors, a slice of 40000 has 3
    // groups, and the last holds 40000 - 32768 = 7232.
    const uint32_t lastSectors = static_cast<uint32_t>(H.SectorsCount - (count - 1) * g);
    // The cast loses nothing: the slice ends at or below 2^32 and holds at least one sector, so
    // its start is below 2^32.
    const uint32_t start = static_cast<uint32_t>(H.StartSector);

    std::vector<TChunksGroup> groups(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        groups[i].StartSector = static_cast<uint32_t>(start + i * g);
        groups[i].SectorsCount = i + 1 == count ? lastSectors : static_cast<uint32_t>(g);
    }

    // The indexes are kept until the end because in the streamed layout a group can be checked
    // only once the position of the group before it is known.
    std::vector<TChunksIndex> indexes(static_cast<size_t>(count));
    if (!IsStreamedLayout(H)) {
        // In this layout each index stands before its blocks, so the place of the next index is
        // known only after this one has been read and checked.
        int64_t pos = FILE_HEADER_SIZE;
        for (int64_t i = 0; i < count; ++i) {
            if (pos > FileSize - CHUNKS_INDEX_SIZE) InvalidFormat(FileName);
            groups[i].IndexOffset = pos;
            groups[i].BlocksOffset = pos + CHUNKS_INDEX_SIZE;
            indexes[i] = ReadIndexAt(Stream, pos, FileName);
            const bool last = i + 1 == count;
            CheckChunksIndex(indexes[i], H, groups[i], last, FileSize, FileName);
            // A group that is not the last uses every entry, so the final entry is the total
            // length of its blocks.
            if (!last) pos += CHUNKS_INDEX_SIZE + int64_t{indexes[i].OffsetToNextBlock[INDEX_ITEMS_COUNT - 1]};
        }
        return groups;
    }

    // Streamed: from the last trailer back; each trailer lies before the one
    // that points at it, so the walk cannot loop.
    if (H.LastIndexOffset < 0 || H.LastIndexOffset > FileSize) InvalidFormat(FileName);
    // Trailer offsets are stored relative to the end of the header. The range test above also
    // keeps this addition from overflowing.
    int64_t trailer = H.LastIndexOffset + FILE_HEADER_SIZE;
    for (int64_t i = count - 1; i >= 0; --i) {
        if (trailer < FILE_HEADER_SIZE || trailer > FileSize - STREAMED_TRAILER_SIZE) InvalidFormat(FileName);
        uint8_t back[8];
        ReadAt(Stream, trailer, back, sizeof back, FileName);
        // A trailer is the 8-byte offset of the previous trailer followed by the group's index.
        groups[i].IndexOffset = trailer + 8;
        indexes[i] = ReadIndexAt(Stream, trailer + 8, FileName);
        // The first group has no predecessor, so its back offset is not examined.
        if (i > 0) {
            const int64_t previous = LEAs<int64_t>(back);
            if (previous < 0 || previous > FileSize) InvalidFormat(FileName);
            const int64_t next = previous + FILE_HEADER_SIZE;
            if (next > trailer - STREAMED_TRAILER_SIZE) InvalidFormat(FileName);
            trailer = next;
        }
    }
    for (int64_t i = 0; i < count; ++i) {
        // The first group's blocks follow the header, and the others follow the previous group's
        // trailer. This needs all index offsets, hence the second pass.
        groups[i].BlocksOffset = i == 0 ? FILE_HEADER_SIZE : groups[i - 1].IndexOffset + CHUNKS_INDEX_SIZE;
        // The blocks end before the group's own trailer.
        CheckChunksIndex(indexes[i], H, groups[i], i + 1 == count, groups[i].IndexOffset - 8, FileName);
    }
    return groups;
}

// ---- main file ----

std::string DefaultSliceFileName(const std::string& MainFile, int32_t k) {
    const size_t slash = MainFile.find_last_of('/');
    const size_t dot = MainFile.find_last_of('.');
    // A dot counts as the start of an extension only behind the last slash. For slice 2,
    // "/img/disk.x" becomes "/img/disk.part2" plus the slice extension, while "/img.d/disk" keeps
    // its whole path.
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExt ? MainFile.substr(0, dot) : MainFile) + ".part" + std::to_string(k) +
           DiskImageVolumeFileExtension;
}

std::string ResolveMainFileEntry(const std::string& MainFile, const std::string& Value) {
    // A value with either kind of slash is a path and is returned as it stands. A bare name is
    // looked up beside the main file.
    if (Value.find_first_of("\\/") != std::string::npos) return Value;
    return FolderOf(MainFile) + Value;
}

std::string MainFileEntryValue(const std::string& MainFile, const std::string& SliceFile) {
    // Folders compare exactly: names differing in case are different
    // folders on this platform's file systems.
    const std::string folder = FolderOf(SliceFile);
    // Slices beside the main file are listed by bare name, which ResolveMainFileEntry turns back
    // into a path, so the folder can be moved as a whole.
    if (folder == FolderOf(MainFile)) return SliceFile.substr(folder.size());
    return SliceFile;
}

// True means only that the signature matched: the list can still be empty when no entry is usable.
// On false the list is empty.
bool ReadMainFileList(const std::string& MainFile, std::vector<std::string>& List) {
    List.clear();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(MainFile, ec)) return false;
    // The list is read whole into memory: a file far larger than any list
    // (a sector dump chosen as an image) is no main file.
    const auto size = std::filesystem::file_size(MainFile, ec);
    if (ec || size > MaxMainFileSize) return false;
    try {
        TMemIniFile ini(MainFile);
        if (ini.ReadString("SIGNATURE", "SIGNATURE", "") != MainFileSign) return false;
        const int32_t count = ini.ReadInteger("FILESLIST", "COUNT", 0);
        // Only the keys the section holds are looked at, so a huge COUNT
        // costs nothing.
        std::map<int32_t, std::string> byNumber;
        for (const std::string& key : ini.ReadSection("FILESLIST")) {
            // The length limits leave 1 to 10 digits after "FILE", so digits[0] exists and
            // std::stoll cannot overflow.
            if (key.size() < 5 || key.size() > 14) continue;
            if (!SameText(key.substr(0, 4), "FILE")) continue;
            const std::string digits = key.substr(4);
            // A leading zero is refused, so "FILE01" cannot stand for the same number as "FILE1".
            if (digits.find_first_not_of("0123456789") != std::string::npos || digits[0] == '0') continue;
            const int64_t n = std::stoll(digits);
            if (n < 1 || n > count) continue;
            const std::string value = ini.ReadString("FILESLIST", key, "");
            // The first value for a number wins. The map orders by number and not by text, so
            // FILE10 comes after FILE2, and gaps in the numbering simply close up.
            if (!value.empty()) byNumber.emplace(static_cast<int32_t>(n), value);
        }
        for (const auto& [n, value] : byNumber) List.push_back(ResolveMainFileEntry(MainFile, value));
    } catch (const Exception&) {
        List.clear();
        return false;
    }
    return true;
}

// Comparing device and inode makes links and differently spelled paths to one file match. A path
// that cannot be examined, such as a file not yet created, matches nothing.
bool IsSameFile(const std::string& A, const std::string& B) {
    struct stat a {}, b {};
    return ::stat(A.c_str(), &a) == 0 && ::stat(B.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
