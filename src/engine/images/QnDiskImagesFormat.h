// The disk-image file format: the main file (an INI text naming the
// slices), the 512-byte slice header, the block index of compressed slices,
// and the checks that every slice passes before its contents are read.
//
// A slice holds a contiguous run of source sectors behind its header, plain
// or in blocks of 2^SectorsPerBlockLog2 sectors; 256 blocks form a group with
// one block index. Everything on disk is little-endian and read and written
// field by field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/QnStreams64.h"

// ---- constants ----

constexpr char FileSign[] = "QnDskImg";  // 8 bytes at offset 0 of every slice
constexpr uint16_t FileVersion = 3;
constexpr int32_t SECTORS_PER_COMPRESSION_BLOCK_LOG2 = 8;
constexpr int32_t INDEX_ITEMS_COUNT_LOG2 = 8;
constexpr int32_t INDEX_ITEMS_COUNT = 1 << INDEX_ITEMS_COUNT_LOG2;
constexpr char MainFileSign[] = "{985DED36-057F-4203-BAB2-61BCCEBB6D4F}";
constexpr char DiskImageFileExtension[] = ".qni";
constexpr char DiskImageVolumeFileExtension[] = ".qnv";
constexpr char VirtualDiskImagesPrefix[] = "virtual.disk.images.";

constexpr int32_t FILE_HEADER_SIZE = 512;
constexpr int32_t CHUNKS_INDEX_SIZE = INDEX_ITEMS_COUNT * 4;
// A streamed group's trailer: the back-offset and the index.
constexpr int32_t STREAMED_TRAILER_SIZE = 8 + CHUNKS_INDEX_SIZE;
constexpr int32_t FRIENDLY_NAME_SIZE = 64;
// The largest block a slice may declare (sectors per block x bytes per
// sector); a reader keeps one block in memory.
constexpr int64_t MAX_COMPRESSION_BLOCK_BYTES = 16 * 1024 * 1024;

// ---- slice header ----

struct TFileHeader {
    char Signature[8] = {};
    uint16_t Version = 0;
    uint8_t SectorsPerBlockLog2 = 0;
    uint8_t Multivolume = 0;  // Boolean
    uint16_t VolumeNumber = 0;
    uint16_t VolumesCount = 0;
    uint8_t Dirty = 0;  // Boolean
    char FriendlyName[FRIENDLY_NAME_SIZE] = {};
    int64_t DiskSectorsCount = 0;
    uint32_t DiskHeads = 0;
    uint32_t DiskSectorsPerTrack = 0;
    int64_t StartSector = 0;
    int64_t SectorsCount = 0;
    uint8_t CompressionLevel = 0;
    uint32_t LastChunkSectorsCount = 0;
    uint8_t DiskImageGUID[16] = {};
    uint8_t StreamedCompression = 0;  // Boolean
    int64_t LastIndexOffset = 0;
    uint32_t BytesPerSector = 0;
    uint8_t PaddingTo512Bytes[365] = {};
};

// A header as written by a new slice: signature, version 3, 256 sectors per
// block, everything else zero.
TFileHeader NewFileHeader();

void EncodeFileHeader(const TFileHeader& Header, uint8_t (&Bytes)[FILE_HEADER_SIZE]);
TFileHeader DecodeFileHeader(const uint8_t (&Bytes)[FILE_HEADER_SIZE]);

// The name up to its first zero byte (all 64 bytes when there is none).
std::string GetFriendlyName(const TFileHeader& Header);
// Zero-filled, cut at 64 bytes.
void SetFriendlyName(TFileHeader& Header, const std::string& Name);

bool HasFileSign(const TFileHeader& Header);
// 512 for versions before 3, else the stored field.
uint32_t GetBytesPerSector(const TFileHeader& Header);
bool IsCompressed(const TFileHeader& Header);
// The streamed layout (from version 2); otherwise the indexed layout.
bool IsStreamedLayout(const TFileHeader& Header);

// Signature and version only. Raises EParserError
// "File "<name>" has invalid file format" or "Version of file "<name>" is not supported".
void CheckFileHeaderSign(const TFileHeader& Header, const std::string& FileName);

// Everything the header says about the slice's extent, against the size of
// the file that holds it: the signature and version, a sector run inside
// 0 .. 2^32, for a plain slice all its sectors inside the file, for a
// compressed one a block size a reader can hold and a last-block count that
// fits the run. Raises EParserError "File "<name>" has invalid file format"
// (or the version error).
void CheckSliceHeader(const TFileHeader& Header, int64_t FileSize, const std::string& FileName);

// ---- block index ----

struct TChunksIndex {
    // Entry i: stored bytes of blocks 0 .. i of the group.
    uint32_t OffsetToNextBlock[INDEX_ITEMS_COUNT] = {};
};

void EncodeChunksIndex(const TChunksIndex& Index, uint8_t (&Bytes)[CHUNKS_INDEX_SIZE]);
TChunksIndex DecodeChunksIndex(const uint8_t (&Bytes)[CHUNKS_INDEX_SIZE]);

// One group of a compressed slice: where its index and its blocks lie and
// which source sectors it holds.
struct TChunksGroup {
    int64_t IndexOffset = 0;
    int64_t BlocksOffset = 0;
    uint32_t StartSector = 0;
    uint32_t SectorsCount = 0;
};

// Sectors per block and per group of a slice.
uint32_t BlockSectors(const TFileHeader& Header);
uint32_t GroupSectors(const TFileHeader& Header);
// Blocks a group of SectorsCount sectors has.
int32_t GroupBlocksCount(const TFileHeader& Header, uint32_t SectorsCount);

// Walks the groups of a compressed slice (indexed or streamed layout) and
// checks each group's index with CheckChunksIndex. The header must have
// passed CheckSliceHeader. Raises EParserError "File "<name>" has invalid
// file format" for a slice without groups, an index or trailer outside the
// file or behind the data it should follow, or a bad index.
std::vector<TChunksGroup> ReadChunksGroups(TStream64& Stream, const TFileHeader& Header, int64_t FileSize,
                                           const std::string& FileName);

// The checks on one group's index: every block of the group has a stored
// length from 1 byte up to its raw size (entries never fall back, so they
// cannot wrap), and the group's blocks end at or before BlocksEnd. Raises
// EParserError "File "<name>" has invalid file format".
void CheckChunksIndex(const TChunksIndex& Index, const TFileHeader& Header, const TChunksGroup& Group,
                      bool LastGroup, int64_t BlocksEnd, const std::string& FileName);

// Sectors held by block Block of a group (the last block of the slice holds
// LastChunkSectorsCount).
uint32_t BlockSectorsCount(const TFileHeader& Header, const TChunksGroup& Group, bool LastGroup, int32_t Block);

// File offset and stored length of a block of a checked index.
void GetBlockPlacement(const TChunksIndex& Index, const TChunksGroup& Group, int32_t Block, int64_t& Offset,
                       uint32_t& Length);

// ---- main file ----

// Whether two names are one existing file (the same device and inode).
bool IsSameFile(const std::string& A, const std::string& B);

// Slice k (from 1) by default: the main file with its extension replaced by
// ".part", k and ".qnv".
std::string DefaultSliceFileName(const std::string& MainFile, int32_t k);
// A FILE value as a path: taken as it stands when it holds "\" or "/", else
// a file in the main file's folder.
std::string ResolveMainFileEntry(const std::string& MainFile, const std::string& Value);
// The FILE value for a slice: its bare name when it lies in the main file's
// folder, else its full path.
std::string MainFileEntryValue(const std::string& MainFile, const std::string& SliceFile);

// The largest main file read: a list of a million slices of long paths.
constexpr uint64_t MaxMainFileSize = 64 * 1024 * 1024;
// True when MainFile exists and its signature key holds MainFileSign; List
// then holds the resolved slice paths in the order of their numbers, empty
// values skipped. List is cleared first.
bool ReadMainFileList(const std::string& MainFile, std::vector<std::string>& List);
