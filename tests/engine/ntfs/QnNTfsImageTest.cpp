// The checks, run lists and LZNT1 decompression on a real volume made by
// mkntfs and filled through ntfs-3g, compared with sleuthkit's istat and icat.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "NtfsTestSupport.h"
#include "engine/ntfs/QnNTfs.h"
#include "support/TestSupport.h"

using namespace ntfstest;

namespace {

const TNtfsImage& Image() { return SharedImage(); }

// GTEST_FAIL returns from the enclosing function, so this works only in a TEST body or another
// function returning void. The tools are checked before the image is first used.
#define REQUIRE_IMAGE()                                                          \
    do {                                                                         \
        QN_REQUIRE_TOOL("mkntfs");                                               \
        QN_REQUIRE_TOOL("istat");                                                \
        if (!Image().Available()) GTEST_FAIL() << "the NTFS image was not made"; \
    } while (0)

// REQUIRE_IMAGE comes first because Full() is only worth asking once an image exists. A volume
// without the FUSE content skips the test instead of failing it.
#define REQUIRE_FULL_IMAGE()                                                              \
    do {                                                                                  \
        REQUIRE_IMAGE();                                                                  \
        if (!Image().Full()) GTEST_SKIP() << "no FUSE mount: no compressed or deleted files"; \
    } while (0)

// The clusters istat lists for the unnamed $DATA attribute (0 for sparse ones).
std::vector<uint32_t> IstatDataClusters(uint32_t No) {
    std::istringstream out(qntest::RunOrFail("istat " + qntest::ShellQuote(Image().Path()) + " " +
                                             std::to_string(No)));
    std::vector<uint32_t> clusters;
    bool inData = false;
    for (std::string line; std::getline(out, line);) {
        // Each "Type: " line opens a new attribute and switches collecting on or off. Requiring
        // the name N/A leaves out named streams, and requiring Non-Resident means that resident
        // data yields an empty list.
        if (line.rfind("Type: ", 0) == 0) {
            inData = line.rfind("Type: $DATA (128-", 0) == 0 && line.find("Name: N/A") != std::string::npos &&
                     line.find("Non-Resident") != std::string::npos;
            continue;
        }
        if (!inData) continue;
        std::istringstream numbers(line);
        // Extraction stops at the first word that isn't a number, so "120 121 0" adds three
        // clusters while a line of text adds none.
        for (uint32_t c; numbers >> c;) clusters.push_back(c);
    }
    return clusters;
}

Bytes Icat(uint32_t No) {
    // Messages on stderr are dropped so that they can't mix with the file bytes being compared.
    const qntest::CommandResult r =
        qntest::Run("icat " + qntest::ShellQuote(Image().Path()) + " " + std::to_string(No) + " 2>/dev/null");
    // An ASSERT can't be used here, because it returns without a value and this function returns
    // Bytes.
    EXPECT_EQ(r.ExitCode, 0);
    return Bytes(r.Output.begin(), r.Output.end());
}

std::vector<std::string> PlainFiles() { return {"small.txt", "plain.bin"}; }
std::vector<std::string> FullFiles() {
    return {"frag.bin", "sparse.bin", "comp/text.txt", "comp/rand.bin", "comp/mixed.bin", "deleted.bin"};
}

}  // namespace

TEST(NtfsImage, BootSectorsAccepted) {
    REQUIRE_IMAGE();
    const Bytes& img = Image().Image();
    const int64_t sectors = Image().Sectors();
    EXPECT_TRUE(IsNTFSBootRecordValid(img.data(), 512, sectors));
    // mkntfs keeps a copy of the boot sector in the volume's last sector.
    EXPECT_TRUE(IsNTFSBootRecordValid(img.data() + img.size() - 512, 512, sectors));
    // The same bytes must be refused when the caller's sector size differs from the one the volume
    // was made with.
    EXPECT_FALSE(IsNTFSBootRecordValid(img.data(), 4096, sectors));
    const int64_t total = int64_t(TNTFSBootRecord::Read(img.data()).TotalSectors);
    EXPECT_TRUE(IsNTFSBootRecordValid(img.data(), 512, total));
    // The last argument acts as an upper limit on the recorded total: an equal count passes, one
    // sector fewer fails.
    EXPECT_FALSE(IsNTFSBootRecordValid(img.data(), 512, total - 1));
}

TEST(NtfsImage, EveryFileRecordPassesBothChecks) {
    REQUIRE_IMAGE();
    uint32_t records = 0;
    for (uint32_t no = 0; no < Image().RecordCount(); ++no) {
        const Bytes raw = Image().RawRecord(no);
        ASSERT_EQ(raw.size(), Image().RecordSize());
        // Slots without the FILE signature are skipped, and only the others are counted.
        if (std::equal(raw.begin(), raw.begin() + 4, "FILE") == false) continue;
        ++records;
        EXPECT_TRUE(IsNTFILERecordHeaderValid(raw.data(), Image().Sectors())) << "record " << no;
        // The full check restores the sector ends in place, so it gets a copy and raw keeps the
        // on-disk words for the comparison below.
        Bytes fixed = raw;
        ASSERT_TRUE(IsNTFILERecordValid(fixed.data(), Image().Sectors(), uint32_t(fixed.size())))
            << "record " << no;
        // Each sector's last word is back from the update sequence.
        const uint16_t usa = LE16(&raw[4]);
        // The first word of the update sequence is the number stamped on the sectors, so the saved
        // word of sector s is entry s. In a 1024-byte record, the word at 510 must equal the one
        // at usa + 2, and the word at 1022 the one at usa + 4.
        for (uint32_t s = 1; s <= raw.size() / 512; ++s)
            EXPECT_EQ(LE16(&fixed[512 * s - 2]), LE16(&raw[usa + 2 * s])) << no;
    }
    // Without a minimum count, the loop would also pass on an image where no record carried the
    // signature.
    EXPECT_GT(records, 70u);
}

TEST(NtfsImage, DeletedRecordStillPassesAndKeepsItsData) {
    REQUIRE_FULL_IMAGE();
    const uint32_t no = Image().RecordOf("deleted.bin");
    const Bytes rec = Image().Record(no);
    // The word at 22 holds the record flags. Deletion clears the in-use bit but leaves the record
    // and its run list readable.
    EXPECT_EQ(LE16(&rec[22]) & TNTFSFileRecord::FLAG_IN_USE, 0);
    EXPECT_EQ(Image().ReadData(no), Icat(no));
}

TEST(NtfsImage, SystemFileRecordsAndNumbers) {
    REQUIRE_IMAGE();
    for (const auto& [path, no] : Image().Records()) {
        // Only entries of the root directory and of $Extend are looked at.
        if (path.find('/') != std::string::npos && path.rfind("$Extend/", 0) != 0) continue;
        const std::string name = path.substr(path.rfind('/') + 1);
        // A colon marks a named stream rather than a file, and $OrphanFiles is a directory that
        // sleuthkit makes up, with no record on the volume.
        if (name.find(':') != std::string::npos || name.rfind("$OrphanFiles", 0) == 0) continue;
        const Bytes rec = Image().Record(no);
        const bool system = name[0] == '$';
        EXPECT_EQ(IsNTFSSystemFileRecord(rec.data(), int32_t(rec.size())), system) << path;
        // Only the first twelve records have fixed numbers that can be looked up by name.
        if (system && no < 12) {
            EXPECT_EQ(GetNTFSSystemFileIndex(WideString(name.begin(), name.end())), no) << path;
        }
    }
    // The root directory is named "." and so fails the '$' rule above, yet it must count as a
    // system record.
    const Bytes root = Image().Record(5);
    EXPECT_TRUE(IsNTFSSystemFileRecord(root.data(), int32_t(root.size())));
}

TEST(NtfsImage, DataRunListsMatchIstat) {
    REQUIRE_IMAGE();
    std::vector<std::string> paths = PlainFiles();
    if (Image().Full()) {
        const std::vector<std::string> more = FullFiles();
        paths.insert(paths.end(), more.begin(), more.end());
    }
    for (const char* system : {"$MFT", "$LogFile", "$UpCase", "$Bitmap", "$AttrDef"}) paths.push_back(system);

    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const uint32_t no = Image().RecordOf(path);
        const Bytes rec = Image().Record(no);
        const std::optional<TAttrRef> data = FindAttribute(rec, NTFS_ATTR_DATA);
        ASSERT_TRUE(data);
        // Resident data lies inside the record and has no run list to compare.
        if (!data->NonResident) continue;
        bool sparse = false;
        const TRunList runs = AttributeRuns(rec, *data, sparse);
        const TMFTNonResidentAttribute h = TMFTNonResidentAttribute::Read(&rec[data->Pos]);

        std::vector<uint32_t> clusters;
        // In a sparse list, LCN 0 marks a hole, which istat prints as 0 for each cluster. A run of
        // 3 at LCN 100 gives 100, 101, 102, and a hole of 2 gives 0, 0.
        for (const TRunListRecord& r : runs)
            for (uint32_t i = 0; i < r.Size; ++i) clusters.push_back(sparse && r.LCN == 0 ? 0 : r.LCN + i);
        EXPECT_EQ(clusters.size(), uint64_t(h.SegLast - h.SegFirst + 1));
        // The data size is rounded up to whole clusters: with 4096-byte clusters, 4097 bytes keep
        // two entries.
        clusters.resize(size_t((h.Size + Image().ClusterSize() - 1) / Image().ClusterSize()));
        // istat may go on over allocated clusters beyond the data size.
        std::vector<uint32_t> theirs = IstatDataClusters(no);
        // Checked before the resize, which would otherwise pad a short list with zeros that look
        // like holes.
        ASSERT_GE(theirs.size(), clusters.size());
        theirs.resize(clusters.size());
        EXPECT_EQ(clusters, theirs);
        EXPECT_EQ(sparse, (h.Compressed & 1) != 0 || (h.OtherFlags & 0x80) != 0);

        // The encoder writes the same mapping pairs as the volume holds.
        TEncodedRunList encoded;
        NTFS_EncodeRunList(runs, sparse, encoded);
        const size_t mp = data->Pos + h.Offset_res;
        // std::equal reads encoded.size() bytes from the record, so the bound has to hold first.
        ASSERT_LE(mp + encoded.size(), rec.size());
        EXPECT_TRUE(std::equal(encoded.begin(), encoded.end(), rec.begin() + long(mp)));
    }
}

TEST(NtfsImage, FileContentThroughRunListsMatchesIcat) {
    REQUIRE_IMAGE();
    std::vector<std::string> paths = PlainFiles();
    if (Image().Full()) {
        const std::vector<std::string> more = FullFiles();
        paths.insert(paths.end(), more.begin(), more.end());
    }
    for (const std::string& path : paths) {
        const uint32_t no = Image().RecordOf(path);
        const Bytes ours = Image().ReadData(no);
        const Bytes theirs = Icat(no);
        EXPECT_EQ(ours.size(), theirs.size()) << path;
        // Comparing to a bool keeps a mismatch from printing both files in full.
        EXPECT_TRUE(ours == theirs) << path;
    }
}

TEST(NtfsImage, CompressedFilesReallyAreCompressed) {
    REQUIRE_FULL_IMAGE();
    for (const char* path : {"comp/text.txt", "comp/mixed.bin"}) {
        const Bytes rec = Image().Record(Image().RecordOf(path));
        const std::optional<TAttrRef> data = FindAttribute(rec, NTFS_ATTR_DATA);
        ASSERT_TRUE(data && data->NonResident);
        const TMFTNonResidentAttribute h = TMFTNonResidentAttribute::Read(&rec[data->Pos]);
        EXPECT_EQ(h.Compressed & 1, 1) << path;
        // The word at 56 is the initialised size; compressed and sparse
        // attributes keep the size of their stored clusters at 64.
        ASSERT_GE(h.Offset_res, 72);
        // The header length checked above ensures that bytes 64 to 71 are this field and not
        // mapping pairs. A file of 1 MiB would have to occupy less than 512 KiB.
        EXPECT_LT(LEInt64(&rec[data->Pos + 64]), h.Size / 2) << path;
    }
}

TEST(NtfsImage, IndexBuffersAcceptedAndFixedUp) {
    REQUIRE_FULL_IMAGE();
    const uint32_t no = Image().RecordOf("many");
    const Bytes rec = Image().Record(no);
    const std::optional<TAttrRef> root = FindAttribute(rec, NTFS_ATTR_INDEX_ROOT, u"$I30");
    const std::optional<TAttrRef> alloc = FindAttribute(rec, NTFS_ATTR_INDEX_ALLOCATION, u"$I30");
    ASSERT_TRUE(root && alloc);
    const TMFTResidentAttribute rootHeader = TMFTResidentAttribute::Read(&rec[root->Pos]);
    const size_t rootValue = root->Pos + rootHeader.Offset_res;
    const TIndexRootAttr index = TIndexRootAttr::Read(&rec[rootValue]);
    ASSERT_EQ(index.SizeOfIndexBuf, 4096u);

    std::set<std::u16string> names;
    // Entry offsets count from the node header, 16 bytes into the root value, and the total size
    // includes the first offset. With a first offset of 16 and a total of 96, 80 bytes are read
    // from rootValue + 32.
    for (const std::u16string& n : IndexEntryNames(rec, rootValue + 16 + index.OffsetToFirstIndxEntry,
                                                   index.TotalSizeOfIndexEntries - index.OffsetToFirstIndxEntry))
        names.insert(n);
    bool sparse = false;
    const Bytes buffers = Image().ReadRuns(AttributeRuns(rec, *alloc, sparse), sparse);
    ASSERT_GE(buffers.size(), 2 * 4096u);
    for (size_t at = 0; at + 4096 <= buffers.size(); at += 4096) {
        Bytes b(buffers.begin() + long(at), buffers.begin() + long(at + 4096));
        // This must run before the names are read: until the sector ends are restored, a name
        // crossing one would contain the sequence number. In these buffers the node header starts
        // at 24.
        ASSERT_TRUE(IsNTINDXBufferValid(b.data(), Image().Sectors(), uint32_t(b.size()))) << at;
        const TINDXbuffer h = TINDXbuffer::Read(b.data());
        for (const std::u16string& n : IndexEntryNames(b, 24 + h.IndxEntriesOffs, h.IndxEntrEndOffs - h.IndxEntriesOffs))
            names.insert(n);
    }
    // A name may sit in the root or in any buffer, so the lookup waits until all have been
    // gathered.
    for (int i = 0; i < 60; ++i) {
        char name[64];
        snprintf(name, sizeof name, "file_with_a_long_name_%03d.txt", i);
        EXPECT_EQ(names.count(std::u16string(name, name + strlen(name))), 1u) << name;
    }
}

TEST(NtfsImage, UpCaseAndAttrDefPiecesRecognised) {
    REQUIRE_IMAGE();
    const Bytes upcase = Image().ReadData(10);
    // 65536 characters of two bytes each make 256 sectors of 256 entries.
    ASSERT_EQ(upcase.size(), 131072u);
    const std::set<uint16_t> referencePieces = {0, 2, 3, 4, 5, 30, 31, 33, 36, 255};
    for (uint16_t k = 0; k < 256; ++k) {
        const uint8_t* sector = &upcase[512 * size_t(k)];
        bool identity = true;
        // Piece k covers the characters from 256 * k, so an identity piece 1 holds 258 at j = 2.
        for (uint32_t j = 0; j < 256; ++j) identity &= LE16(sector + 2 * j) == 256 * k + j;
        uint16_t piece = 0xFFFF;
        const bool recognised = IsUpCaseTablePart(sector, piece);
        // Pieces whose upper cases leave the piece (1, 0x1D, 0x2C, 0x2D) or
        // that only later tables change (0xA6, 0xA7) are not among the references.
        EXPECT_EQ(recognised, identity || referencePieces.count(k) == 1) << k;
        if (recognised) {
            EXPECT_EQ(piece, k);
        }
        EXPECT_FALSE(IsAttrDefTablePart(sector)) << k;
    }

    const Bytes attrdef = Image().ReadData(4);
    // Whole sectors only, so the last step of the loop can't read past the end.
    ASSERT_EQ(attrdef.size() % 512, 0u);
    for (size_t s = 0; s < attrdef.size(); s += 512) {
        EXPECT_TRUE(IsAttrDefTablePart(&attrdef[s])) << s;
        uint16_t piece = 0;
        // Neither check may claim the other table's sectors, since each sector is judged by its
        // content alone.
        EXPECT_FALSE(IsUpCaseTablePart(&attrdef[s], piece)) << s;
    }
}
