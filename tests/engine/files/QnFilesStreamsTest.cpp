// The file-content streams over an NTFS image made by mkntfs and filled
// through ntfs-3g, compared with sleuthkit's icat, and over small disks in
// memory for the placement rules, damaged data and the EFS raw format.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "engine/files/QnFilesStreams.h"
#include "engine/ntfs/QnNTfs.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "support/AllocatedBytes.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes only the n bytes each read reports, so short reads are joined correctly, and stops at the
// first answer of zero or less. The piece size decides where reads break: 1 << 20 is a multiple of
// the sector size, while 1000, 333 or 7 make them begin and end inside sectors.
Bytes ReadAll(TStream64& s, int64_t piece) {
    Bytes out;
    s.Seek64(0, soFromBeginning);
    Bytes buf(static_cast<size_t>(piece));
    for (int64_t n; (n = s.Read64(buf.data(), piece)) > 0;) out.insert(out.end(), buf.begin(), buf.begin() + n);
    return out;
}

// The image, its records found through the $MFT's own run list, and a
// stream over a file's unnamed $DATA of the kind its attribute asks for.
class TImage {
public:
    // The order of steps matters: the boot record gives the cluster and record sizes, these allow
    // record 0 to be read, and record 0's own $DATA gives the runs through which every later
    // record is found. The directory listing comes last and only fills the map from path to record
    // number.
    explicit TImage(const std::string& Dir) : FPath(Dir + "/ntfs.img") {
        const std::string script = std::string(QN_SOURCE_DIR) + "/tests/fixtures/ntfs/make_ntfs_image.py";
        const qntest::CommandResult made =
            qntest::Run("python3 " + qntest::ShellQuote(script) + " " + qntest::ShellQuote(FPath));
        // Leaves FBytes empty, which is what Available() reports and REQUIRE_TOOLS asserts on.
        if (made.ExitCode != 0) return;
        FFull = made.Output.find("full") != std::string::npos;
        FBytes = qntest::ReadFileBytes(FPath);
        const TNTFSBootRecord boot = TNTFSBootRecord::Read(FBytes.data());
        FSectorsPerCluster = boot.SectorsPerCluster;
        // The low byte is signed. A negative value is a power of two in bytes, so -10 gives 1 <<
        // 10 = 1024; a positive one counts clusters.
        const int8_t perRecord = int8_t(boot.ClustPerFileRec & 0xFF);
        FRecordSize = perRecord < 0 ? 1u << -perRecord : uint32_t(perRecord) * FSectorsPerCluster * 512;
        // A provisional run of one cluster, enough to locate record 0 at its start. The line after
        // next replaces it with the full list, without which records outside that first cluster
        // would resolve to offset 0.
        FMftRuns = {{uint32_t(boot.MFT_LCN), 1}};
        Bytes record0 = Record(0);
        FMftRuns = Runs(record0, FindData(record0));
        std::istringstream fls(qntest::RunOrFail("fls -r -p " + qntest::ShellQuote(FPath)));
        for (std::string line; std::getline(fls, line);) {
            // A line such as "r/r 64-128-2:", a tab and a name has its first space at 3 and its
            // dash at 6, so the two characters between them, 64, are the record number. Lines
            // lacking any of the three marks are skipped.
            const size_t tab = line.find(":\t"), dash = line.find('-');
            size_t at = line.find(' ');
            if (tab == std::string::npos || at == std::string::npos || dash == std::string::npos) continue;
            // Deleted entries have a star between type and number; moving on by two puts the
            // position on the space after the star, so the number is cut out the same way.
            if (line.compare(at, 3, " * ") == 0) at += 2;
            FRecords[line.substr(tab + 2)] = uint32_t(std::stoul(line.substr(at + 1, dash - at - 1)));
        }
    }
    bool Available() const { return !FBytes.empty(); }
    bool Full() const { return FFull; }
    const std::string& Path() const { return FPath; }
    // Throws std::out_of_range for a path the listing did not contain.
    uint32_t RecordOf(const std::string& Path) const { return FRecords.at(Path); }

    // The byte offset of record No in the image.
    uint64_t RecordOffset(uint32_t No) const {
        // Spends the record's offset within the $MFT run by run. With 4096-byte clusters,
        // 1024-byte records and a first run of one cluster, record 5 is at 5120, which leaves 1024
        // bytes into the second run. A record past all runs yields 0, the start of the image.
        uint64_t offset = uint64_t(No) * FRecordSize;
        const uint64_t cluster = FSectorsPerCluster * 512ull;
        for (const TRunListRecord& r : FMftRuns) {
            if (offset < r.Size * cluster) return r.LCN * cluster + offset;
            offset -= r.Size * cluster;
        }
        return 0;
    }
    Bytes Record(uint32_t No) const {
        // Copies FRecordSize bytes in one piece, so a record is taken to lie contiguously from its
        // first byte. The check below works on this copy, and FBytes stays as it was.
        const uint64_t at = RecordOffset(No);
        Bytes r(FBytes.begin() + long(at), FBytes.begin() + long(at + FRecordSize));
        EXPECT_TRUE(IsNTFILERecordValid(r.data(), int64_t(FBytes.size() / 512), FRecordSize));
        return r;
    }
    // Walks the attributes from the offset stored at byte 20. A name length of 0 at byte 9 picks
    // the unnamed stream over named ones, and the test for a zero length keeps the walk from
    // standing still. If nothing is found the test is marked failed, and the returned 0 is no
    // attribute position.
    static uint32_t FindData(const Bytes& Rec) {
        for (uint32_t pos = LE16(&Rec[20]); pos + 16 <= Rec.size();) {
            const uint32_t type = LE32(&Rec[pos]), length = LE16(&Rec[pos + 4]);
            if (type == NTFS_ATTR_END || length == 0) break;
            if (type == NTFS_ATTR_DATA && Rec[pos + 9] == 0) return pos;
            pos += length;
        }
        ADD_FAILURE() << "no $DATA";
        return 0;
    }
    static TRunList Runs(const Bytes& Rec, uint32_t Pos, bool* Sparse = nullptr) {
        // Only a non-resident attribute has its run list's offset at byte 32. The decoder gets
        // just the bytes left in the attribute, so it is not handed those of the next one.
        const uint32_t mp = LE16(&Rec[Pos + 32]);
        TRunList runs;
        bool sparse = false;
        NTFS_DecodeRunList(&Rec[Pos + mp], int32_t(LE16(&Rec[Pos + 4]) - mp), runs, sparse);
        if (Sparse) *Sparse = sparse;
        return runs;
    }
    // The stream the file's $DATA attribute calls for; Kind tells which.
    std::unique_ptr<TQnFileStream> Open(uint32_t No, std::string& Kind) const {
        const Bytes rec = Record(No);
        const uint32_t pos = FindData(rec);
        // The stream reads the image file and not FBytes, so a change to the image must have been
        // written to disk to be seen.
        auto* disk = new TFileStream64(FPath, fmOpenRead);
        // Bit 0 of byte 8 marks a non-resident attribute. A resident value is addressed by the
        // record's sector and the value's offset from the start of the record, hence pos plus the
        // value offset kept inside the attribute.
        if ((rec[pos + 8] & 1) == 0) {
            Kind = "resident";
            return std::make_unique<TQnResidentFileStream>(u"", 0, 0, 0, disk, true, uint32_t(RecordOffset(No) / 512),
                                                           pos + LE16(&rec[pos + 20]),
                                                           LE16(&rec[pos + 16]), 512);
        }
        const TMFTNonResidentAttribute h = TMFTNonResidentAttribute::Read(&rec[pos]);
        bool sparse = false;
        const TRunList runs = Runs(rec, pos, &sparse);
        // Must be asked before sparse: compressed units are filled up with holes, so a compressed
        // file's run list is normally sparse as well and would otherwise get the wrong stream.
        if (h.Compressed & 1) {
            Kind = "compressed";
            return std::make_unique<TQnCompressedFileStream>(u"", 0, 0, 0, disk, true, 0, FSectorsPerCluster, runs,
                                                             h.CompEngine, h.Size, 512);
        }
        Kind = sparse ? "sparse" : "runs";
        return std::make_unique<TQnRunListFileStream>(u"", 0, 0, 0, disk, true, 0, FSectorsPerCluster, runs, sparse,
                                                      h.Size, 512);
    }
    Bytes Icat(uint32_t No) const {
        const std::string out = qntest::RunOrFail("icat " + qntest::ShellQuote(FPath) + " " + std::to_string(No));
        return Bytes(out.begin(), out.end());
    }
    // Overwrites bytes of the image file at Offset.
    void Patch(uint64_t Offset, const Bytes& With) {
        // Memory and file are changed together, so that Record() and streams opened afterwards
        // agree. The patched range must lie within the image, since nothing checks it here.
        std::copy(With.begin(), With.end(), FBytes.begin() + long(Offset));
        qntest::WriteFileBytes(FPath, FBytes);
    }
    uint32_t ClusterBytes() const { return FSectorsPerCluster * 512; }

private:
    std::string FPath;
    bool FFull = false;
    Bytes FBytes;
    uint32_t FSectorsPerCluster = 0;
    uint32_t FRecordSize = 0;
    TRunList FMftRuns;
    std::map<std::string, uint32_t> FRecords;
};

// A macro and not a function, because the failing assertion and the skip have to return from the
// test body itself, and because dir and image must live in the test's scope. dir is declared first
// and so is destroyed after image.
#define REQUIRE_TOOLS()                \
    QN_REQUIRE_TOOL("mkntfs");         \
    QN_REQUIRE_TOOL("icat");           \
    QN_REQUIRE_TOOL("python3");        \
    qntest::TempDir dir;               \
    TImage image(dir.Path());          \
    ASSERT_TRUE(image.Available());    \
    if (!image.Full()) GTEST_SKIP() << "no FUSE mount: no compressed or sparse files"

// A disk in memory of Sectors 512-byte sectors, sector i filled with i's
// low byte plus the byte's position within the sector.
TMemoryStream64* MemoryDisk(uint32_t Sectors) {
    Bytes b(size_t(Sectors) * 512);
    // Sector 12 begins 12, 13, 14 and sector 13 begins 13, 14, 15. Two sectors differ at every
    // byte unless their numbers are equal modulo 256, so on a disk of up to 256 sectors a read
    // from the wrong one shows.
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i / 512 + i % 512);
    return new TMemoryStream64(std::move(b));
}

// Uses the same formula as MemoryDisk; the two must change together or the expected bytes no
// longer describe the disk.
Bytes DiskBytes(uint32_t Sector, uint32_t Count) {
    Bytes b;
    for (size_t i = size_t(Sector) * 512; i < size_t(Sector + Count) * 512; ++i) b.push_back(uint8_t(i / 512 + i % 512));
    return b;
}

}  // namespace

TEST(FileStreams, ImageFilesReadAsIcatReadsThem) {
    REQUIRE_TOOLS();
    const struct {
        const char* path;
        const char* kind;
    } files[] = {{"small.txt", "resident"},     {"plain.bin", "runs"},           {"frag.bin", "runs"},
                 {"sparse.bin", "sparse"},      {"comp/text.txt", "compressed"}, {"comp/rand.bin", "compressed"},
                 {"comp/mixed.bin", "compressed"}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        const uint32_t no = image.RecordOf(f.path);
        std::string kind;
        std::unique_ptr<TQnFileStream> s = image.Open(no, kind);
        // Makes sure the file really exercises the intended stream class. Without it an image laid
        // out differently could pass while leaving one class untested.
        EXPECT_EQ(kind, f.kind);
        const Bytes theirs = image.Icat(no);
        // Stops the test on a mismatch, since the lines below count back from this size. They also
        // need each file to hold at least 100 bytes.
        ASSERT_EQ(s->GetSize(), int64_t(theirs.size()));
        // Whole, and in pieces that cross sectors, runs and units unaligned.
        EXPECT_TRUE(ReadAll(*s, 1 << 20) == theirs);
        EXPECT_TRUE(ReadAll(*s, 1000) == theirs);
        // Past the end the answer is short, then nothing.
        Bytes buf(300);
        const int64_t from = int64_t(theirs.size()) - 100;
        EXPECT_EQ(s->Seek64(from, soFromBeginning), from);
        EXPECT_EQ(s->Read64(buf.data(), 300), 100);
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 100, theirs.end() - 100));
        EXPECT_EQ(s->Read64(buf.data(), 300), 0);
        // These streams accept a negative position, report it back and then read nothing. The
        // encrypted stream in the last test moves such a seek to 0 instead.
        EXPECT_EQ(s->Seek64(-5, soFromBeginning), -5);
        EXPECT_EQ(s->Read64(buf.data(), 300), 0);
        EXPECT_EQ(s->Write64(buf.data(), 10), 0);
    }
}

TEST(FileStreams, DamagedCompressionUnitsReadAsZeros) {
    REQUIRE_TOOLS();
    const uint32_t no = image.RecordOf("comp/text.txt");
    const Bytes good = image.Icat(no);
    const Bytes rec = image.Record(no);
    const TRunList runs = TImage::Runs(rec, TImage::FindData(rec));
    // text.txt compresses each 16-cluster unit into a few clusters: runs
    // 0, 2, 4 hold units 0, 1, 2.
    ASSERT_GE(runs.size(), 5u);
    // LCN 0 would be a hole, with no stored bytes to damage. Runs 1 and 3 are the holes that fill
    // units 0 and 1 up to 16 clusters.
    ASSERT_NE(runs[2].LCN, 0u);
    const uint64_t unit1 = uint64_t(runs[2].LCN) * image.ClusterBytes();
    const uint64_t unit2 = uint64_t(runs[4].LCN) * image.ClusterBytes();
    // The unpatched bytes are needed to find the second chunk: the low 12 bits of a chunk's header
    // hold its whole length less 3. A value of 5 there would put the next chunk 8 bytes on.
    const Bytes image1 = qntest::ReadFileBytes(image.Path());
    // Unit 1 breaks in its second chunk, unit 2 at its first token.
    const uint64_t secondChunk = unit1 + (LE16(&image1[unit1]) & 0xFFF) + 3;
    // Both patches must be on disk before Open() below, and they write the same five bytes that
    // serve as the damaged chunk in the small in-memory test further down.
    image.Patch(secondChunk, {0x02, 0xB0, 0x01, 0x03, 0x20});
    image.Patch(unit2, {0x02, 0xB0, 0x01, 0x03, 0x20});

    std::string kind;
    std::unique_ptr<TQnFileStream> s = image.Open(no, kind);
    const Bytes got = ReadAll(*s, 1 << 20);
    // Damage must not shorten the stream; the lost part is replaced, not left out.
    ASSERT_EQ(got.size(), good.size());
    const size_t unitBytes = 16 * image.ClusterBytes();
    Bytes expected = good;
    // Unit 1 keeps its first chunk, which unpacks to 4096 bytes, and everything from there on is
    // zero, including all of unit 2. With 4096-byte clusters the zeros start at 65536 + 65536 / 16
    // = 69632.
    std::fill(expected.begin() + long(unitBytes + 4096), expected.end(), 0);
    EXPECT_TRUE(got == expected);
}

TEST(FileStreams, RunListPlacement) {
    // Clusters of 2 sectors from sector 10 of the disk.
    const struct {
        const char* what;
        TRunList runs;
        bool sparse;
        int64_t size;
        Bytes expected;
    } cases[] = {
        {"three clusters for five", {{1, 3}}, false, 5 * 1024, [] {
             // Cluster 1 starts at sector 10 + 1 * 2 = 12. The three clusters supply 3072 bytes,
             // and the remaining 2048 of the stated size have no run behind them.
             Bytes b = DiskBytes(12, 6);
             b.resize(5 * 1024, 0);
             return b;
         }()},
        {"sparse run between stored ones", {{1, 1}, {0, 2}, {5, 1}}, true, 4 * 1024 - 100, [] {
             Bytes b = DiskBytes(12, 2);
             // The two-cluster hole covers bytes 1024 to 3071. Cluster 5 then starts at sector 10
             // + 5 * 2 = 20, and its last 100 bytes fall beyond the stated size.
             b.resize(3 * 1024, 0);
             const Bytes last = DiskBytes(20, 2);
             b.insert(b.end(), last.begin(), last.end() - 100);
             return b;
         }()},
        // Not sparse: cluster 0 is a real cluster, even with a tail of zeros.
        {"cluster 0 not sparse", {{0, 1}}, false, 2048, [] {
             Bytes b = DiskBytes(10, 2);
             b.resize(2048, 0);
             return b;
         }()},
        // A run beyond the disk's end reads as zeros.
        {"run beyond the disk", {{1, 1}, {100, 1}}, false, 2048, [] {
             // Cluster 100 would be at sector 210 of a 64-sector disk.
             Bytes b = DiskBytes(12, 2);
             b.resize(2048, 0);
             return b;
         }()},
        {"empty", {}, false, 0, {}},
    };
    for (const auto& c : cases) {
        TQnRunListFileStream s(u"name", 1, 2, 3, MemoryDisk(64), true, 10, 2, c.runs, c.sparse, c.size, 512);
        EXPECT_EQ(s.GetSize(), c.size) << c.what;
        EXPECT_EQ(s.GetStreamName(), u"name");
        EXPECT_TRUE(ReadAll(s, 1 << 20) == c.expected) << c.what;
        EXPECT_TRUE(ReadAll(s, 333) == c.expected) << c.what;
    }
    TQnRunListFileStream s(u"", 0, 0, 0, MemoryDisk(64), true, 10, 2, {{1, 1}, {0, 2}, {5, 1}}, true, 4096, 512);
    // Offset 3672 is 600 bytes into cluster 5, so it lies in sector 20 + 1 = 21. Offsets outside
    // the content are held to its ends: -1 gives the first sector, and 4096, the size itself,
    // gives the last.
    EXPECT_EQ(s.OffsetToSector(0), 12u);
    EXPECT_EQ(s.OffsetToSector(513), 13u);
    EXPECT_EQ(s.OffsetToSector(3 * 1024 + 600), 21u);
    EXPECT_EQ(s.OffsetToSector(-1), 12u);
    EXPECT_EQ(s.OffsetToSector(4096), 21u);
    // Runs beyond 32-bit sector numbers are refused, not wrapped.
    EXPECT_THROW(TQnRunListFileStream(u"", 0, 0, 0, MemoryDisk(1), true, 10, 8, {{0x20000000, 1}}, false, 4096, 512),
                 ERangeError);
}

TEST(FileStreams, CompressedChunksAndDamage) {
    // Clusters of 1 sector, units of 16.
    const struct {
        const char* what;
        TRunList runs;
        std::vector<std::pair<TChunkKind, uint32_t>> chunks;
        // Content length, shorter only in the last case. There 20 sectors reach into a second
        // unit, so the huge hole is cut to the 16 sectors that complete it.
        int64_t sectors = 100;
    } cases[] = {
        {"9 stored, 7 sparse", {{20, 9}, {0, 7}}, {{ckCompressed, 16}}},
        {"16 stored", {{20, 10}, {40, 6}}, {{ckNotCompressed, 16}}},
        {"16 sparse", {{0, 16}}, {{ckSparse, 16}}},
        {"units in a row", {{20, 32}, {0, 16}, {60, 2}, {0, 14}, {70, 3}},
         {{ckNotCompressed, 16}, {ckNotCompressed, 16}, {ckSparse, 16}, {ckCompressed, 16}, {ckNotCompressed, 3}}},
        {"runs beyond the content are left out", {{20, 16}, {0, 0xFFFFFFF0}}, {{ckNotCompressed, 16}, {ckSparse, 16}}, 20},
    };
    // A unit's kind follows from what its 16 clusters hold: all stored is uncompressed, none
    // stored is sparse, and a mixture is compressed. Runs do not matter by themselves: 10 + 6
    // stored clusters form one chunk, a run of 32 forms two, and 3 stored clusters at the end form
    // a short uncompressed one.
    for (const auto& c : cases) {
        TQnCompressedFileStream s(u"", 0, 0, 0, MemoryDisk(128), true, 0, 1, c.runs, 4, c.sectors * 512, 512);
        std::vector<std::pair<TChunkKind, uint32_t>> chunks;
        for (const TStreamIndex& chunk : s.GetStreamIndex()) chunks.emplace_back(chunk.Kind, chunk.Size);
        EXPECT_EQ(chunks, c.chunks) << c.what;
    }

    // A unit of 2 stored sectors: "abc" repeated, then damage in the
    // second chunk; everything it does not produce reads as zeros.
    Bytes disk(64 * 512, 0xEE);
    const Bytes unit = {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x03, 0x20, 0x02, 0xB0, 0x01, 0x03, 0x20};
    // The rest of the unit's two stored sectors keeps the 0xEE filling, so stored bytes passed
    // through by mistake would not look like the expected zeros.
    std::copy(unit.begin(), unit.end(), disk.begin() + 10 * 512);
    for (int i = 0; i < 512; ++i) disk[30 * 512 + i] = uint8_t(i);
    TQnCompressedFileStream s(u"", 0, 0, 0, new TMemoryStream64(disk), true, 0, 1, {{10, 2}, {0, 14}, {30, 16}}, 4,
                              32 * 512, 512);
    const Bytes got = ReadAll(s, 1 << 20);
    ASSERT_EQ(got.size(), 32u * 512);
    EXPECT_EQ(std::string(got.begin(), got.begin() + 9), "abcabcabc");
    EXPECT_TRUE(std::all_of(got.begin() + 9, got.begin() + 16 * 512, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(got[16 * 512 + 300], uint8_t(300));
    // Read from inside the damaged unit after a read of the good one.
    Bytes buf(20, 0xAA);
    // The preceding reads ended in the second unit, so this one has to go back to the first. From
    // offset 5 of "abcabcabc" four characters remain, and zeros follow.
    s.Seek64(5, soFromBeginning);
    EXPECT_EQ(s.Read64(buf.data(), 20), 20);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "cabc");
    EXPECT_EQ(buf[4], 0);
    // An exponent of 12 asks for units of 4096 clusters, here 2^19 sectors or 256 MiB each, and
    // the constructor refuses it.
    EXPECT_THROW(TQnCompressedFileStream(u"", 0, 0, 0, MemoryDisk(1), true, 0, 128, {}, 12, 0, 512), ERangeError);
}

// A compressed sparse file on a large volume: one hole of 2^26 clusters of
// 8 sectors, units of 16 clusters. Opening it costs what its runs hold.
TEST(FileStreams, CompressedHoleCostsOneChunk) {
    // The hole is 2^38 bytes, or 2^22 units. The limit of 64 MiB below leaves less than 16 bytes
    // per unit, so an index with an entry of that size or more for every unit would fail the test.
    constexpr uint32_t clusters = 1u << 26;
    constexpr int64_t size = int64_t(clusters) * 8 * 512;
    const size_t before = qntest::AllocatedBytes();
    TQnCompressedFileStream s(u"", 0, 0, 0, MemoryDisk(256), true, 0, 8, {{2, 16}, {0, clusters}}, 4,
                              size + 16 * 4096, 512);
    const size_t added = qntest::AllocatedBytes() - before;
    EXPECT_LT(added, size_t(64) << 20);
    std::vector<std::pair<TChunkKind, uint32_t>> chunks;
    for (const TStreamIndex& chunk : s.GetStreamIndex()) chunks.emplace_back(chunk.Kind, chunk.Size);
    // Chunk sizes are in sectors: 16 clusters of 8 make 128, and the whole hole is a single chunk
    // of 2^29.
    EXPECT_EQ(chunks, (std::vector<std::pair<TChunkKind, uint32_t>>{{ckNotCompressed, 128}, {ckSparse, clusters * 8}}));
    // Reads across the stored unit into the hole, and deep in the hole.
    Bytes buf(70000, 0xAA);
    // The first 1000 bytes come from the stored unit and are not compared; the other 69000 must
    // come from the hole.
    s.Seek64(16 * 4096 - 1000, soFromBeginning);
    ASSERT_EQ(s.Read64(buf.data(), int64_t(buf.size())), int64_t(buf.size()));
    EXPECT_TRUE(std::all_of(buf.begin() + 1000, buf.end(), [](uint8_t b) { return b == 0; }));
    s.Seek64(size - 10, soFromBeginning);
    // The content is size + 65536 bytes long, so 65546 remain from here and the request for 70000
    // is answered short.
    EXPECT_EQ(s.Read64(buf.data(), int64_t(buf.size())), 16 * 4096 + 10);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 16 * 4096 + 10, [](uint8_t b) { return b == 0; }));
}

TEST(FileStreams, ResidentValueWithFixups) {
    // A 1024-byte record at sector 3 whose value covers the first sector's
    // end: the update sequence must be undone in what is read.
    Bytes disk(16 * 512, 0);
    Bytes rec(1024, 0);
    std::copy_n("FILE", 4, rec.begin());
    auto put = [&](size_t at, uint16_t v) { rec[at] = uint8_t(v), rec[at + 1] = uint8_t(v >> 8); };
    put(4, 48), put(6, 3), put(20, 56), put(24, 0), put(28, 1024);
    // The value occupies bytes 80 to 679 of the record and so covers 510 and 511, the word that
    // the protection replaces.
    const size_t attr = 56, value = attr + 24;
    put(attr, 0x80), put(attr + 4, 24 + 600), put(attr + 16, 600), put(attr + 20, 24);
    for (size_t i = 0; i < 600; ++i) rec[value + i] = uint8_t(i * 3);
    put(attr + 624, 0xFFFF), put(attr + 626, 0xFFFF);
    put(24, uint16_t(attr + 632));
    // Protect: save the last word of each sector and put the sequence number there.
    put(48, 0x0707);
    // Runs after all fields and the value are in place, because it saves the words at 510 and 1022
    // as they finally stand, into bytes 50 to 53. Writing to those words afterwards would lose the
    // change when the protection is undone.
    for (int s = 1; s <= 2; ++s) {
        rec[48 + 2 * s] = rec[512 * s - 2], rec[49 + 2 * s] = rec[512 * s - 1];
        put(512 * s - 2, 0x0707);
    }
    std::copy(rec.begin(), rec.end(), disk.begin() + 3 * 512);
    TQnResidentFileStream s(u"x", 1, 2, 3, new TMemoryStream64(disk), true, 3, uint32_t(value), 600, 512);
    // The replaced word is at 430 and 431 of the value, in the middle of a 7-byte piece.
    const Bytes got = ReadAll(s, 7);
    ASSERT_EQ(got.size(), 600u);
    for (size_t i = 0; i < 600; ++i) ASSERT_EQ(got[i], uint8_t(i * 3)) << i;
    EXPECT_EQ(s.GetStreamCTime(), 1);
    // A value placed past the record keeps only what lies inside its 1024
    // allocated bytes, never the records after it.
    TQnResidentFileStream past(u"", 0, 0, 0, new TMemoryStream64(disk), true, 3, 65536 - 10, 600, 512);
    EXPECT_EQ(past.GetSize(), 0);
    TQnResidentFileStream tail(u"", 0, 0, 0, new TMemoryStream64(disk), true, 3, 1024 - 10, 600, 512);
    // Only 10 bytes lie between the value's start at 1014 and the record's end at 1024.
    EXPECT_EQ(tail.GetSize(), 10);
    TQnResidentFileStream none(u"", 0, 0, 0, new TMemoryStream64(disk), true, 3, value, 0, 512);
    EXPECT_EQ(none.GetSize(), 0);
}

TEST(FileStreams, EncryptedRawFormat) {
    // After 66 bytes and the EFS data, each stream takes blocks of up to 65536 data bytes with 512
    // in front, the data rounded up to whole sectors. So 70000 gives 66048 for the full block,
    // then 4464 rounded to 4608 plus 512. An exact multiple of 65536 adds no further block, while
    // an empty stream, or none at all, still takes 1024.
    EXPECT_EQ(TQnEncryptedFileStream::CalcStreamSize({100}, 512), 66 + 512 + 512 + 512);
    EXPECT_EQ(TQnEncryptedFileStream::CalcStreamSize({70000}, 0), 66 + 66048 + 4608 + 512);
    EXPECT_EQ(TQnEncryptedFileStream::CalcStreamSize({0}, 0), 66 + 1024);
    EXPECT_EQ(TQnEncryptedFileStream::CalcStreamSize({}, 16), 66 + 16 + 1024);
    EXPECT_EQ(TQnEncryptedFileStream::CalcStreamSize({65536, 131072}, 0), 66 + 66048 + 2 * 66048);
    // Stored sizes no volume holds: a size in range, no overflow.
    const int64_t huge = TQnEncryptedFileStream::CalcStreamSize(TQnStreamsSizes(300, INT64_MAX), INT64_MAX);
    // Adding up 300 such sizes would overflow, so only a large positive result is asked for, not
    // an exact one.
    EXPECT_GT(huge, int64_t(1) << 56);

    Bytes efs(512);
    for (size_t i = 0; i < efs.size(); ++i) efs[i] = uint8_t(i ^ 0x5A);
    // Resident streams stand in for the stored bytes.
    Bytes disk(2 * 512 + 140 * 512, 0);
    std::copy(efs.begin(), efs.end(), disk.begin());
    for (size_t i = 1024; i < disk.size(); ++i) disk[i] = uint8_t(i * 7);
    auto* efsStream = new TQnRunListFileStream(u"", 0, 0, 0, new TMemoryStream64(disk), true, 0, 1, {{0, 1}}, false,
                                               512, 512);
    auto* data = new TQnRunListFileStream(u"alt", 0, 0, 0, new TMemoryStream64(disk), true, 0, 1, {{2, 140}}, false,
                                          140 * 512, 512);
    // The data stream holds 71680 bytes, more than the 70000 given as its size. The blocks follow
    // the given size, and the padding of the last one up to 70144 is taken from the stored bytes.
    TQnEncryptedFileStream s(u"", 0, 0, 0, efsStream, {data}, {70000}, nullptr, false);
    ASSERT_EQ(s.GetSize(), 66 + 512 + 66048 + 4608 + 512);
    const Bytes got = ReadAll(s, 1 << 20);
    ASSERT_EQ(int64_t(got.size()), s.GetSize());
    EXPECT_TRUE(ReadAll(s, 1000) == got);
    auto dword = [&](size_t at) { return LE32(&got[at]); };
    EXPECT_EQ(dword(0), 256u);
    EXPECT_EQ(got[4], 'R');
    EXPECT_EQ(dword(20), 30u);
    EXPECT_EQ(LE16(&got[48]), 0x1910);
    EXPECT_EQ(dword(50), 512u + 16);
    EXPECT_TRUE(std::equal(efs.begin(), efs.end(), got.begin() + 66));

    // First block: stream header with ":alt:$DATA", then GURE and the descriptor.
    const size_t b0 = 66 + 512;
    const std::u16string name = u":alt:$DATA";
    EXPECT_EQ(dword(b0), 28 + 2 * name.size());
    EXPECT_EQ(dword(b0 + 24), 2 * name.size());
    for (size_t i = 0; i < name.size(); ++i) EXPECT_EQ(LE16(&got[b0 + 28 + 2 * i]), name[i]);
    // The ten-character name takes 20 bytes, which puts g 48 bytes into the block. The length at g
    // therefore covers the remaining 464 header bytes and 65536 of data, and the field at g + 24
    // is the distance from g + 16 to the data, 448.
    const size_t g = b0 + 28 + 2 * name.size();
    EXPECT_EQ(dword(g), 512 - (g - b0) + 65536);
    EXPECT_EQ(got[g + 4], 'G');
    EXPECT_EQ(LE64(&got[g + 16]), 0u);
    EXPECT_EQ(dword(g + 24), 512 - (g + 16 - b0));
    EXPECT_EQ(dword(g + 28), 65536u);
    EXPECT_EQ(dword(g + 32), 65536u);
    EXPECT_EQ(dword(g + 36), 0x10100000u);
    EXPECT_EQ(dword(g + 40), 0x1010Cu);
    EXPECT_EQ(dword(g + 44), 65536u);
    EXPECT_TRUE(std::equal(got.begin() + long(b0 + 512), got.begin() + long(b0 + 66048), disk.begin() + 1024));
    // Second block: no stream header.
    const size_t b1 = b0 + 66048;
    EXPECT_EQ(dword(b1), 512 + 4608u);
    EXPECT_EQ(LE64(&got[b1 + 16]), 65536u);
    // The real length, 70000 - 65536, stands beside the padded 4608 checked on the next line; a
    // reader needs both to drop the padding.
    EXPECT_EQ(dword(b1 + 28), 4464u);
    EXPECT_EQ(dword(b1 + 44), 4608u);
    EXPECT_TRUE(std::equal(got.begin() + long(b1 + 512), got.end(), disk.begin() + 1024 + 65536));

    // Seeks are held to the content here: before the start becomes 0 and past the end becomes the
    // size, from where the read below gets nothing.
    EXPECT_EQ(s.Seek64(-5, soFromBeginning), 0);
    EXPECT_EQ(s.Seek64(10, soFromEnd), s.GetSize());
    Bytes buf(10);
    EXPECT_EQ(s.Read64(buf.data(), 10), 0);

    // No data stream: one block of an empty unnamed stream.
    TQnEncryptedFileStream empty(u"", 0, 0, 0, nullptr, {}, {}, nullptr, false);
    const Bytes e = ReadAll(empty, 4096);
    ASSERT_EQ(e.size(), 66u + 1024);
    EXPECT_EQ(LE32(&e[66 + 24]), 2 * 7u);  // "::$DATA"
    EXPECT_TRUE(std::all_of(e.begin() + 66 + 512, e.end(), [](uint8_t b) { return b == 0; }));
}
