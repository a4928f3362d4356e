/*
 * Checks the on-disk format of disk images: the slice header byte by byte, the block indexes of
 * compressed slices in both layouts, and the text file that lists the slices. Encode and Decode
 * wrap the header codec in byte vectors, and CompressedSlice builds whole slices from them. A
 * slice is then decoded, has its header checked against the file size, and only after that has its
 * groups read, since the group reader works from the header's counts and offsets. The refusal
 * tests take a valid slice, change a few bytes and expect one exact error message.
 */
#include "engine/images/QnDiskImagesFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/Exceptions.h"
#include "support/TestSupport.h"

namespace {

std::vector<uint8_t> Encode(const TFileHeader& h) {
    uint8_t b[FILE_HEADER_SIZE];
    EncodeFileHeader(h, b);
    return std::vector<uint8_t>(b, b + FILE_HEADER_SIZE);
}

// Needs at least FILE_HEADER_SIZE bytes; anything behind them is ignored, so a whole slice can be
// passed.
TFileHeader Decode(const std::vector<uint8_t>& bytes) {
    uint8_t b[FILE_HEADER_SIZE];
    std::memcpy(b, bytes.data(), FILE_HEADER_SIZE);
    return DecodeFileHeader(b);
}

TEST(DiskImageHeader, BytesAsLaidOut) {
    TFileHeader h = NewFileHeader();
    h.Multivolume = 1;
    h.VolumeNumber = 0x0102;
    h.VolumesCount = 3;
    h.Dirty = 1;
    SetFriendlyName(h, "AB");
    h.DiskSectorsCount = 0x0000000123456789;
    h.DiskHeads = 255;
    h.DiskSectorsPerTrack = 63;
    // The top bit is set to catch a trip through a signed 32-bit type, which would fill the upper
    // four bytes with 0xFF instead of the zeros expected at offset 97.
    h.StartSector = 0x80000000;
    h.SectorsCount = 0x10001;
    h.CompressionLevel = 1;
    h.LastChunkSectorsCount = 1;
    for (int i = 0; i < 16; ++i) h.DiskImageGUID[i] = static_cast<uint8_t>(0xF0 + i);
    h.StreamedCompression = 1;
    h.LastIndexOffset = 0x0A0B0C0D0E;
    h.BytesPerSector = 4096;

    std::vector<uint8_t> expected(FILE_HEADER_SIZE, 0);
    // Pairs of a byte offset and the bytes expected there, lowest byte first: 0x0102 is stored as
    // 02 01. Bytes not listed must be zero, among them the rest of the name field, which runs from
    // 17 to 80.
    const std::vector<std::pair<size_t, std::vector<uint8_t>>> fields = {
        {0, {'Q', 'n', 'D', 's', 'k', 'I', 'm', 'g'}},
        {8, {3, 0}},
        {10, {8}},
        {11, {1}},
        {12, {0x02, 0x01}},
        {14, {3, 0}},
        {16, {1}},
        {17, {'A', 'B'}},
        {81, {0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0}},
        {89, {255, 0, 0, 0}},
        {93, {63, 0, 0, 0}},
        {97, {0, 0, 0, 0x80, 0, 0, 0, 0}},
        {105, {0x01, 0x00, 0x01, 0, 0, 0, 0, 0}},
        {113, {1}},
        {114, {1, 0, 0, 0}},
        {118, {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF}},
        {134, {1}},
        {135, {0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0, 0, 0}},
        {143, {0x00, 0x10, 0, 0}},
    };
    for (const auto& [at, bytes] : fields) std::copy(bytes.begin(), bytes.end(), expected.begin() + at);
    EXPECT_EQ(Encode(h), expected);

    // Every byte read back, the padding included.
    expected[300] = 0x5A;
    // Byte 300 lies behind the last field, which ends at 146, so it survives only if decoding
    // keeps the padding too.
    EXPECT_EQ(Encode(Decode(expected)), expected);
    const TFileHeader back = Decode(expected);
    EXPECT_EQ(back.StartSector, 0x80000000);
    EXPECT_EQ(back.LastIndexOffset, 0x0A0B0C0D0E);
    EXPECT_EQ(GetFriendlyName(back), "AB");
    EXPECT_EQ(GetBytesPerSector(back), 4096u);
}

TEST(DiskImageHeader, NamesAndOlderVersions) {
    TFileHeader h = NewFileHeader();
    const std::string name64(64, 'n');
    // The name field holds 64 bytes. A name that fills it has no terminator, so reading must stop
    // at the end of the field, and "cut" is dropped.
    SetFriendlyName(h, name64 + "cut");
    EXPECT_EQ(GetFriendlyName(Decode(Encode(h))), name64);

    h.BytesPerSector = 4096;
    // The stored 4,096 is ignored for these versions, whose sectors have 512 bytes.
    for (uint16_t v : {1, 2}) {
        h.Version = v;
        EXPECT_EQ(GetBytesPerSector(h), 512u) << v;
    }
    h.Version = 1;
    h.StreamedCompression = 1;
    EXPECT_FALSE(IsStreamedLayout(h));  // version 1 has only the indexed layout
    // Version 2 lies in between: it knows the streamed layout but not the sector size field.
    h.Version = 2;
    EXPECT_TRUE(IsStreamedLayout(h));

    h.Version = 4;
    try {
        CheckFileHeaderSign(h, "x.qnv");
        // Reached only when nothing was thrown.
        FAIL();
    } catch (const EParserError& e) {
        EXPECT_STREQ(e.what(), "Version of file \"x.qnv\" is not supported");
    }
    // The version is made valid again so that the signature alone is at fault. It differs only in
    // the case of its last letter.
    h.Version = 3;
    h.Signature[7] = 'G';
    EXPECT_THROW(CheckFileHeaderSign(h, "x.qnv"), EParserError);
}

// ---- slices ----

// A compressed slice of `sectors` sectors from sector `start`, every block
// stored in blockBytes(b) bytes of filler, in the indexed or streamed layout.
std::vector<uint8_t> CompressedSlice(uint32_t start, uint32_t sectors, bool streamed,
                                     const std::function<uint32_t(int64_t)>& blockBytes) {
    // Needs at least one sector, as the counts below are worked out from sectors - 1. A group
    // covers 65,536 sectors in 256 blocks of 256 sectors, and both the last group and its last
    // block may be shorter.
    TFileHeader h = NewFileHeader();
    h.StartSector = start;
    h.SectorsCount = sectors;
    h.CompressionLevel = 1;
    h.BytesPerSector = 512;
    h.StreamedCompression = streamed;
    // Gives 1 to 256 and never 0: 65,537 sectors leave 1 in the last block, 300 leave 44, and 256
    // leave a full 256.
    h.LastChunkSectorsCount = (sectors - 1) % 256 + 1;
    // Room for the header, which is filled in at the end because LastIndexOffset is known only
    // after the last group.
    std::vector<uint8_t> file(FILE_HEADER_SIZE);
    const int64_t groups = (int64_t{sectors} + 65535) / 65536;
    // block counts through the whole slice while b starts again in each group. lastTrailer is
    // where the previous group's trailer begins, and stays 0 in the indexed layout.
    int64_t block = 0, lastTrailer = 0;
    for (int64_t g = 0; g < groups; ++g) {
        const int64_t groupSectors = std::min<int64_t>(65536, sectors - g * 65536);
        const int64_t blocks = (groupSectors + 255) / 256;
        TChunksIndex index;
        std::vector<uint8_t> data;
        for (int64_t b = 0; b < blocks; ++b, ++block) {
            data.resize(data.size() + blockBytes(block), static_cast<uint8_t>(block));
            // An entry holds the end of its block, measured from the group's first block, so
            // blocks of 10 and 11 bytes give 10 and 21. The start of block 0 is implied.
            index.OffsetToNextBlock[b] = static_cast<uint32_t>(data.size());
        }
        uint8_t ib[CHUNKS_INDEX_SIZE];
        EncodeChunksIndex(index, ib);
        if (!streamed) {
            // The indexed layout puts the index in front of its blocks, so a reader goes forward
            // from group to group.
            file.insert(file.end(), ib, ib + CHUNKS_INDEX_SIZE);
            file.insert(file.end(), data.begin(), data.end());
        } else {
            file.insert(file.end(), data.begin(), data.end());
            // Offsets of trailers count from the end of the file header, not from the start of the
            // file.
            const int64_t trailer = static_cast<int64_t>(file.size()) - FILE_HEADER_SIZE;
            // The trailer starts with the offset of the trailer before it, 0 for the first group,
            // followed by the index. With LastIndexOffset a reader can go back from the last group
            // to the first.
            for (int i = 0; i < 8; ++i) file.push_back(static_cast<uint8_t>(lastTrailer >> (8 * i)));
            file.insert(file.end(), ib, ib + CHUNKS_INDEX_SIZE);
            // Updated only after the old value has been written; otherwise a trailer would point
            // to itself.
            lastTrailer = trailer;
        }
    }
    h.LastIndexOffset = lastTrailer;
    const std::vector<uint8_t> hb = Encode(h);
    std::copy(hb.begin(), hb.end(), file.begin());
    return file;
}

// Takes the file by value because it is moved into the stream, so the header and the size must be
// read before that.
std::vector<TChunksGroup> Groups(std::vector<uint8_t> file, const std::string& name = "s.qnv") {
    TFileHeader h = Decode(file);
    const int64_t size = static_cast<int64_t>(file.size());
    CheckSliceHeader(h, size, name);
    TMemoryStream64 s(std::move(file));
    return ReadChunksGroups(s, h, size, name);
}

TEST(DiskImageSlice, GroupsOfBothLayouts) {
    // 65,537 sectors: one full group and a second one of one block of one sector.
    auto bytes = [](int64_t b) { return static_cast<uint32_t>(10 + b % 7); };
    for (bool streamed : {false, true}) {
        const std::vector<uint8_t> file = CompressedSlice(1000, 65537, streamed, bytes);
        const std::vector<TChunksGroup> g = Groups(file);
        ASSERT_EQ(g.size(), 2u);
        // The 256 blocks have 10 to 16 bytes each and add up to 3,322. In the indexed layout the
        // second index is therefore at 4,858. In the streamed one the first index is at 3,842, the
        // second group's blocks are at 4,866 and its index, after 14 bytes of data and an 8-byte
        // back-offset, at 4,888.
        int64_t group0 = 0;
        for (int b = 0; b < 256; ++b) group0 += bytes(b);
        EXPECT_EQ(g[0].StartSector, 1000u);
        EXPECT_EQ(g[0].SectorsCount, 65536u);
        EXPECT_EQ(g[1].StartSector, 1000u + 65536);
        EXPECT_EQ(g[1].SectorsCount, 1u);
        if (!streamed) {
            EXPECT_EQ(g[0].IndexOffset, 512);
            EXPECT_EQ(g[0].BlocksOffset, 1536);
            EXPECT_EQ(g[1].IndexOffset, 1536 + group0);
            EXPECT_EQ(g[1].BlocksOffset, 2560 + group0);
        } else {
            EXPECT_EQ(g[0].BlocksOffset, 512);
            EXPECT_EQ(g[0].IndexOffset, 512 + group0 + 8);
            EXPECT_EQ(g[1].BlocksOffset, 512 + group0 + 8 + 1024);
            EXPECT_EQ(g[1].IndexOffset, g[1].BlocksOffset + bytes(256) + 8);
        }
        TFileHeader h = Decode(file);
        // Only the last block of the last group takes its size from LastChunkSectorsCount; other
        // blocks have 256 sectors.
        EXPECT_EQ(BlockSectorsCount(h, g[1], true, 0), 1u);
        EXPECT_EQ(BlockSectorsCount(h, g[0], false, 255), 256u);
        TChunksIndex index;
        // Block 1 starts where block 0 ends, at 10, and is 21 - 10 = 11 bytes long.
        index.OffsetToNextBlock[0] = 10;
        index.OffsetToNextBlock[1] = 21;
        int64_t offset = 0;
        uint32_t length = 0;
        GetBlockPlacement(index, g[0], 1, offset, length);
        EXPECT_EQ(offset, g[0].BlocksOffset + 10);
        EXPECT_EQ(length, 11u);
    }
    // A block stored raw (as long as its sectors) is valid.
    EXPECT_EQ(Groups(CompressedSlice(0, 300, false, [](int64_t b) { return b == 0 ? 256u * 512 : 44u; })).size(),
              1u);
}

void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(std::vector<uint8_t>& f, size_t at, int64_t v) {
    // The cast to unsigned makes the shifts of a negative value plain bit moves: -1 becomes eight
    // bytes of 0xFF.
    for (int i = 0; i < 8; ++i) f[at + i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
}

// Headers and indexes that lie about counts, offsets or lengths are refused
// with the format error, without reading outside the file.
TEST(DiskImageSlice, LyingSlicesAreRefused) {
    auto ten = [](int64_t) { return 10u; };
    const std::vector<uint8_t> indexed = CompressedSlice(0, 65537, false, ten);
    const std::vector<uint8_t> streamed = CompressedSlice(0, 65537, true, ten);
    TFileHeader plainHeader = NewFileHeader();
    plainHeader.BytesPerSector = 512;
    plainHeader.SectorsCount = 4;
    std::vector<uint8_t> plain = Encode(plainHeader);
    plain.resize(512 + 4 * 512);
    // The unspoiled slices must pass, or a refusal below would prove nothing about the change that
    // was made.
    ASSERT_NO_THROW(Groups(indexed));
    ASSERT_NO_THROW(Groups(streamed));
    ASSERT_NO_THROW(CheckSliceHeader(plainHeader, static_cast<int64_t>(plain.size()), "s.qnv"));

    // A position in the file. Stored trailer offsets count from the end of the header, so the
    // cases subtract 512 to point at this trailer.
    const size_t lastTrailer = streamed.size() - STREAMED_TRAILER_SIZE;
    struct Case {
        const char* What;
        const std::vector<uint8_t>* Base;
        std::function<void(std::vector<uint8_t>&)> Spoil;
    };
    // The offsets written to are those of the header table above: 97 start, 105 count, 114 last
    // block, 135 last trailer, 143 sector size. In the indexed slice the first index begins at
    // 512, and its last entry, at 512 + 1020, decides where the next index is looked for. A start
    // of 0xFFFFFFFE with 4 sectors ends past 2^32. In the streamed slice the index follows the
    // 8-byte back-offset, and an end of 11 for a 10-byte block reaches one byte into the trailer.
    const std::vector<Case> cases = {
        {"plain sectors past the end", &plain, [](auto& f) { f.pop_back(); }},
        {"plain count far past the end", &plain, [](auto& f) { Put64(f, 105, int64_t{1} << 40); }},
        {"negative count", &plain, [](auto& f) { Put64(f, 105, -1); }},
        {"run past 2^32", &plain, [](auto& f) { Put64(f, 97, 0xFFFFFFFE); }},
        {"zero bytes per sector", &plain, [](auto& f) { Put32(f, 143, 0); }},
        {"huge blocks", &indexed, [](auto& f) { f[10] = 30; }},
        {"last block count that does not fit", &indexed, [](auto& f) { Put32(f, 114, 256); }},
        {"compressed slice without sectors", &indexed, [](auto& f) { Put64(f, 105, 0); }},
        {"index entries that wrap", &indexed,
         [](auto& f) {
             // In 32-bit arithmetic the next block would be 25 - 0xFFFFFFF0 = 41 bytes long, which
             // looks valid. The entries have to be refused for not rising.
             Put32(f, 512 + 4, 0xFFFFFFF0);
             Put32(f, 512 + 8, 25);
         }},
        {"block longer than raw", &indexed, [](auto& f) { Put32(f, 512, 256 * 512 + 1); }},
        {"empty block", &indexed, [](auto& f) { Put32(f, 512, 0); }},
        {"next index past the end", &indexed, [](auto& f) { Put32(f, 512 + 1020, 0x7FFFFFF0); }},
        {"last blocks past the end", &indexed, [](auto& f) { f.pop_back(); }},
        {"more groups than the file holds", &indexed, [](auto& f) { Put64(f, 105, int64_t{65536} * 40); }},
        {"last trailer past the end", &streamed, [](auto& f) { Put64(f, 135, static_cast<int64_t>(f.size())); }},
        {"negative trailer", &streamed, [](auto& f) { Put64(f, 135, -600); }},
        {"last trailer at the start of the data", &streamed, [](auto& f) { Put64(f, 135, 0); }},
        {"back-offset to itself", &streamed,
         [&](auto& f) { Put64(f, lastTrailer, static_cast<int64_t>(lastTrailer) - 512); }},
        {"back-offset forward", &streamed, [&](auto& f) { Put64(f, lastTrailer, 0x7FFFFFFF); }},
        {"blocks overlapping the trailer", &streamed,
         [&](auto& f) { Put32(f, lastTrailer + 8, 11); }},
        {"back-offset into the first group's blocks", &streamed,
         [&](auto& f) { Put64(f, lastTrailer, 512 * 1 + 8); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f = *c.Base;
        c.Spoil(f);
        try {
            TFileHeader h = Decode(f);
            CheckSliceHeader(h, static_cast<int64_t>(f.size()), "s.qnv");
            // A plain slice has no index, so the header check alone must refuse it.
            if (IsCompressed(h)) {
                TMemoryStream64 s(f);
                ReadChunksGroups(s, h, static_cast<int64_t>(f.size()), "s.qnv");
            }
            // Reached only when nothing was thrown. It records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << c.What << " was accepted";
        } catch (const EParserError& e) {
            EXPECT_STREQ(e.what(), "File \"s.qnv\" has invalid file format") << c.What;
        }
    }
}

// ---- main file ----

TEST(DiskImageMainFile, NamesAndList) {
    EXPECT_EQ(DefaultSliceFileName("/img/disk.qni", 2), "/img/disk.part2.qnv");
    // The dot belongs to the folder name and must not be taken for the start of an extension.
    EXPECT_EQ(DefaultSliceFileName("/img.d/disk", 1), "/img.d/disk.part1.qnv");
    EXPECT_EQ(MainFileEntryValue("/img/disk.qni", "/img/disk.part1.qnv"), "disk.part1.qnv");
    // A slice in another folder keeps its full path, while one beside the main file is listed by
    // its bare name and is found again relative to it. Folders are compared with case, so /IMG is
    // not /img.
    EXPECT_EQ(MainFileEntryValue("/img/disk.qni", "/more/disk.part2.qnv"), "/more/disk.part2.qnv");
    EXPECT_EQ(MainFileEntryValue("/img/disk.qni", "/IMG/disk.part2.qnv"), "/IMG/disk.part2.qnv");
    EXPECT_EQ(ResolveMainFileEntry("/img/disk.qni", "disk.part1.qnv"), "/img/disk.part1.qnv");
    // A path with a drive letter counts as complete and is not joined to the main file's folder.
    EXPECT_EQ(ResolveMainFileEntry("/img/disk.qni", "E:\\more\\disk.part2.qnv"), "E:\\more\\disk.part2.qnv");

    qntest::TempDir dir;
    const std::string main = dir.File("disk.qni");
    auto write = [&](const std::string& text) { std::ofstream(main, std::ios::trunc) << text; };
    // Filled beforehand to show that a failed read empties the list instead of leaving old entries
    // in it. The main file does not exist yet.
    std::vector<std::string> list{"stale"};
    EXPECT_FALSE(ReadMainFileList(main, list));
    EXPECT_TRUE(list.empty());

    write(std::string("[SIGNATURE]\r\nSIGNATURE=") + MainFileSign +
          "\r\n[FILESLIST]\r\nCOUNT=4\r\nFILE2=/more/disk.part2.qnv\r\nFILE1=disk.part1.qnv\r\nFILE3=\r\n"
          "FILE4=disk.part4.qnv\r\nFILE9=beyond.qnv\r\n");
    ASSERT_TRUE(ReadMainFileList(main, list));
    // Entries come in the order of their numbers, not of their lines. The empty FILE3 is skipped
    // without ending the list, and FILE9 is left out because COUNT is 4.
    EXPECT_EQ(list, (std::vector<std::string>{dir.File("disk.part1.qnv"), "/more/disk.part2.qnv",
                                              dir.File("disk.part4.qnv")}));

    write(std::string("[SIGNATURE]\r\nSIGNATURE=") + "{985ded36-057f-4203-bab2-61bcceBB6D4F}" +
          "\r\n[FILESLIST]\r\nCOUNT=1\r\nFILE1=a.qnv\r\n");
    EXPECT_FALSE(ReadMainFileList(main, list));
    // A folder instead of a file must give a plain false as well.
    EXPECT_FALSE(ReadMainFileList(dir.Path(), list));

    // A valid list at the start of a file far larger than any list (a
    // sector dump) is not read into memory.
    write(std::string("[SIGNATURE]\r\nSIGNATURE=") + MainFileSign + "\r\n[FILESLIST]\r\nCOUNT=1\r\nFILE1=a.qnv\r\n");
    // The list is accepted at its normal size first, so the refusal that follows comes from the
    // length alone, one byte over the limit.
    ASSERT_TRUE(ReadMainFileList(main, list));
    std::filesystem::resize_file(main, MaxMainFileSize + 1);
    EXPECT_FALSE(ReadMainFileList(main, list));
    EXPECT_TRUE(list.empty());
}

}  // namespace
