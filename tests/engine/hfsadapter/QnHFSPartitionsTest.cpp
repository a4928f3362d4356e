// The HFS partitions adapter over crafted scan results: each evidence source
// alone and together, the merge, wrappers and partition records, weights and
// sizes as formula rows, lying evidence, cancel and progress; the partition
// node's stored form, sizing and cluster-count changes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

#include "engine/hfsadapter/QnHFSPartitions.h"
#include "engine/partitions/PartitionsTestSupport.h"
#include "engine/scan/ScanTestSupport.h"
#include "support/TestSupport.h"

using prttest::Bytes;
using prttest::Cat;
using prttest::LE;

namespace {

// Sectors on the default disk. Several expected values follow from it: with block 0 at sector 1006
// and 4 sectors a block, (200000 - 1006) / 4 = 49748 whole blocks fit, so changing it means
// recomputing those rows.
constexpr uint32_t kDisk = 200000;

// Evidence is put into R through Root, MDBs and VHs first, then Search runs a new adapter over it.
// P must have taken over the identity of R before that, because the adapter is built on P and not
// on R; the constructor does this with a first search, while R holds no HFS evidence yet.
struct THFSFixture {
    std::unique_ptr<TScanResult> R;
    std::unique_ptr<TPartitions> P = NewStatic<TPartitions>();
    int FSeeds = 0;
    THFSFixture(uint32_t Disk = kDisk, uint32_t B = 512) {
        prttest::RegisterClasses();
        RegisterHFSScanResultClasses();
        RegisterHFSPartitionsClasses();
        prttest::TScanIdentity id;
        id.DiskSectors = Disk;
        id.LastSector = Disk - 1;
        id.BytesPerSector = B;
        R = prttest::MakeScanResult(id);
        // Copies the identity (disk size) and leaves the options at their defaults.
        P->SearchPartitions(R.get(), false, true, false, true, true, false, true, true, false, false, false, false,
                            nullptr, nullptr, {});
    }
    // Finds the evidence root of this type or creates it under R, so a test can ask for the same
    // root again without making a second one beside it.
    template <class TRoot>
    TRoot* Root() {
        if (auto* r = R->FindDirectChild<TRoot>()) return r;
        return NewStaticChild<TRoot>(*R);
    }
    void MDBs(const std::vector<THFSMDBRecord>& M) { prttest::Fill<TSL_HFSMDBsArray>(Root<TSR_HFSMDBs>(), M); }
    void VHs(const std::vector<THFSPlusVHRecord>& V) { prttest::Fill<TSL_HFSPlusVHsArray>(Root<TSR_HFSPlusVHs>(), V); }
    // Runs the adapter once over what R holds now. Steps collects the progress step numbers and
    // CancelAt names the step at which to cancel, with 0 meaning no cancel. With neither given,
    // the adapter gets an empty progress callback, so that path is run as well.
    std::unique_ptr<THFSPartitionsAdapter> Search(std::vector<int32_t>* Steps = nullptr, int32_t CancelAt = 0) {
        auto a = std::make_unique<THFSPartitionsAdapter>(P.get());
        bool cancel = false;
        TEngineProgress progress;
        if (Steps != nullptr || CancelAt != 0)
            progress = [&](int32_t Step, int64_t Max, int64_t Pos, const std::string&, bool& Cancel) {
                EXPECT_LE(Pos, Max);
                // A step reports progress many times, so repeats in a row are folded into one
                // entry. The list therefore shows the order of the steps, not how often each one
                // reported.
                if (Steps != nullptr && (Steps->empty() || Steps->back() != Step)) Steps->push_back(Step);
                // The request goes through the callback's own reference; the local flag handed to
                // SearchPartitions is never set here directly.
                if (Step == CancelAt) Cancel = true;
            };
        a->SearchPartitions(*R, cancel, progress);
        // With QN_HFS_PARTITIONS_SEEDS set to a folder, the crafted scan
        // result becomes a seed of the HFS partitions fuzz target.
        if (const char* dir = std::getenv("QN_HFS_PARTITIONS_SEEDS"); dir != nullptr && CancelAt == 0) {
            const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
            qntest::WriteFileBytes(std::string(dir) + "/crafted-" + t->name() + "-" + std::to_string(++FSeeds),
                                   scantest::WriteTree(*R));
        }
        return a;
    }
};

// Sector is where the MDB itself lies, two sectors after the volume start, and Zero counts sectors
// from the volume start to block 0. MDB(1002, 77, 4, 5000, 6) thus describes a volume at 1000
// whose block 0 is at 1006 and whose blocks end at 1006 + 20000 = 21006.
THFSMDBRecord MDB(uint32_t Sector, uint32_t Date, uint32_t SPC, uint32_t Total, uint16_t Zero) {
    THFSMDBRecord m;
    m.Sector = Sector;
    m.CreationDate = Date;
    m.SectPerCluster = SPC;
    m.TotalClusters = Total;
    m.ZeroCluster = Zero;
    return m;
}

// The same record serves as first or alternate header; the adapter has to tell from Sector and the
// sizes which one it is. CatStart and ExtStart are allocation blocks, not sectors, and 0 leaves
// the extent empty, so that no B-tree header node can be tied to it.
THFSPlusVHRecord VH(uint32_t Sector, uint32_t Date, uint8_t SPC, uint32_t Total, uint32_t CatStart = 0,
                    uint32_t ExtStart = 0) {
    THFSPlusVHRecord v;
    v.Sector = Sector;
    v.CreationDate = Date;
    v.SectPerCluster = SPC;
    v.TotalClusters = Total;
    // The first character is in the low byte, which gives 0x2B48: the two bytes "H+" as they lie
    // on disk, read as a little-endian word.
    v.Signature = 'H' | ('+' << 8);
    if (CatStart != 0) v.CatalogFile.extents[0] = {CatStart, 16};
    if (ExtStart != 0) v.ExtentsFile.extents[0] = {ExtStart, 4};
    return v;
}

// One line per candidate, so that a whole result compares as text. The kind prints as a number, 0
// for HFS and 1 for HFS+. Only the nine evidence bits of the flags are shown; higher bits such as
// the selection would otherwise change the expected strings.
std::string Describe(const THFSTempPartition& P) {
    return std::to_string(P.fsType) + " start " + std::to_string(P.startSector) + " zero " +
           std::to_string(P.zeroLCN) + " spc " + std::to_string(P.SPC) + " total " +
           std::to_string(P.totalClusters) + " flags " + std::to_string(P.flags & 0x1FF);
}

// Keeps the adapter's own order. Tests that don't care about the order must sort the lines or put
// them in a multiset.
std::vector<std::string> All(const THFSPartitionsAdapter& A) {
    std::vector<std::string> out;
    for (const auto& p : A.Partitions()) out.push_back(Describe(*p));
    return out;
}

// ---- sources ----

TEST(HFSPartitionsSearch, NothingWithoutHFSEvidence) {
    THFSFixture f;
    auto ap = f.Search();
    auto& a = *ap;
    EXPECT_EQ(a.GetPartitionsCount(), 0);
    EXPECT_EQ(a.GetMaxDWeight(), 0.0);
    EXPECT_EQ(a.AdapterId(), 0x2CA858CBu);
}

TEST(HFSPartitionsSearch, MDBWithItsAlternateAndAWrapperLeftOut) {
    THFSFixture f;
    // Volume at 1000: block 0 at sector 1000 + 6, 4 sectors a block, 5000
    // blocks; the alternate MDB lies 20 sectors after the blocks end.
    THFSMDBRecord wrapper = MDB(50002, 7, 4, 100, 6);
    wrapper.EmbedSigWord = 'H' | ('+' << 8);
    // The volume spans 20006 sectors, so its alternate is looked for from 1002 + 20006 = 21008 on.
    // The MDB at 21028 is 20 sectors further and is taken; the one at 21048 is 40 further, past
    // the reach of 32. The MDB at sector 1 would put the volume start at -1.
    f.MDBs({MDB(1002, 77, 4, 5000, 6), MDB(1002 + 20006 + 20, 77, 4, 5000, 6), MDB(1002 + 20006 + 40, 77, 4, 5000, 6),
            wrapper, MDB(1, 5, 1, 10, 0)});
    auto ap = f.Search();
    auto& a = *ap;
    // Each MDB of the HFS kind starts a volume of its own; the wrapper and
    // the MDB before the disk start give none.
    ASSERT_EQ(a.GetPartitionsCount(), 3) << ::testing::PrintToString(All(a));
    const THFSTempPartition& p = *a.Partitions()[0];
    EXPECT_EQ(Describe(p), "0 start 1000 zero 1006 spc 4 total 5000 flags 3");
    EXPECT_EQ(p.LastMDB()->Sector, 1002u + 20006 + 20);
    // The first of them at most 32 sectors on is the alternate.
    EXPECT_EQ(a.Partitions()[1]->startSector, 1000u + 20026);
    EXPECT_EQ(p.VolumeSize_Boot, 5000u * 4 + 6);
    // The base of 1 plus 12 and 24 for the two MDB flags; no factor applies, as there are no
    // files, journals or header nodes.
    EXPECT_DOUBLE_EQ(p.DWeight, 1 + 12 + 24);
}

TEST(HFSPartitionsSearch, VolumeHeadersFirstAlternateAndBoth) {
    struct TRow {
        const char* Name;
        std::vector<THFSPlusVHRecord> Vhs;
        std::vector<std::string> Want;
    };
    // Each volume here spans 8 × 1000 = 8000 sectors. Read as a first header, a VH at S starts the
    // volume at S - 2; read as the alternate, it ends the volume at S + 2. So 30002 gives 30000
    // and 30004 - 8000 = 22004, while 2 gives just 0, since 4 - 8000 lies before the disk. Flag 4
    // marks the first header, 8 the alternate and 12 the pair.
    const std::vector<TRow> rows = {
        // VH at 2 of a volume that does not fit before it: first reading only.
        {"first only", {VH(2, 9, 8, 1000)}, {"1 start 0 zero 0 spc 8 total 1000 flags 4"}},
        // Alternate at 8000 - 2 alone: the volume starts at 0.
        {"alternate only", {VH(7998, 9, 8, 1000)}, {"1 start 7996 zero 7996 spc 8 total 1000 flags 4",
                                                     "1 start 0 zero 0 spc 8 total 1000 flags 8"}},
        // Both found: one candidate with both flags; the other readings of the
        // same date go.
        {"both", {VH(2, 9, 8, 1000), VH(7998, 9, 8, 1000), VH(30002, 10, 8, 1000)},
         {"1 start 0 zero 0 spc 8 total 1000 flags 12", "1 start 30000 zero 30000 spc 8 total 1000 flags 4",
          "1 start 22004 zero 22004 spc 8 total 1000 flags 8"}},
    };
    for (const TRow& row : rows) {
        THFSFixture f;
        f.VHs(row.Vhs);
        auto ap = f.Search();
    auto& a = *ap;
        // A multiset, because the order of the candidates is not what this test checks, while a
        // candidate that appears twice must still fail it.
        std::multiset<std::string> got, want(row.Want.begin(), row.Want.end());
        for (const auto& s : All(a)) got.insert(s);
        EXPECT_EQ(got, want) << row.Name;
    }
}

TEST(HFSPartitionsSearch, LyingEvidenceGivesNoCandidate) {
    struct TRow {
        const char* Name;
        std::vector<THFSMDBRecord> Mdbs;
        std::vector<THFSPlusVHRecord> Vhs;
    };
    // The huge MDB row multiplies to about 1.3e19, more than a signed 64-bit number can hold, so a
    // product kept in 32 bits or in a signed type would be wrong and might slip past the disk
    // check. The block size of 3 is refused for a volume header, whose blocks are a power of two;
    // plain HFS does allow 1536-byte blocks.
    const std::vector<TRow> rows = {
        {"MDB block size 0", {MDB(1002, 1, 0, 100, 6)}, {}},
        {"MDB past the disk", {MDB(1002, 1, 4, kDisk, 6)}, {}},
        {"MDB before the disk start", {MDB(1, 1, 4, 100, 6)}, {}},
        {"MDB counts whose product needs 64 bits", {MDB(1002, 1, 3604403926u, 3604403926u, 6)}, {}},
        {"VH block size 0", {}, {VH(2, 1, 0, 100)}},
        {"VH block size 3", {}, {VH(2, 1, 3, 100)}},
        {"VH total blocks past the disk", {}, {VH(kDisk - 10, 1, 8, 0xFFFFFFFF)}},
        {"VH no blocks", {}, {VH(2, 1, 8, 0)}},
    };
    for (const TRow& row : rows) {
        THFSFixture f;
        if (!row.Mdbs.empty()) f.MDBs(row.Mdbs);
        if (!row.Vhs.empty()) f.VHs(row.Vhs);
        auto ap = f.Search();
    auto& a = *ap;
        EXPECT_EQ(a.GetPartitionsCount(), 0) << row.Name << ::testing::PrintToString(All(a));
    }
    // A journal placed before the disk start and a cluster size of 0.
    THFSFixture f;
    // The header is at sector 100, yet the first record says the journal begins at block 20 of 8
    // sectors, which puts block 0 at 100 - 160 = -60. The second record has a cluster size of 0,
    // which can place nothing.
    prttest::FillSectors(f.Root<TSR_HFSPlusJournalHeaders>(), {100});
    prttest::Fill<TSL_RAWFilesHFSFilesArray>(f.Root<TSR_HFSPlusJournalClusters>(),
                                             std::vector<TRAWFileHFSFileRecord>{{5000, 8, 20, 30}, {5000, 0, 1, 2}});
    EXPECT_EQ(f.Search()->GetPartitionsCount(), 0);
}

TEST(HFSPartitionsSearch, JournalAndBTreeHeadersMergeWithTheVolumeHeader) {
    THFSFixture f;
    // Volume at 4000, 8 sectors a block: journal at block 100, catalog at
    // block 300 (a 4096-byte header node), extents at block 200.
    f.VHs({VH(4002, 33, 8, 2000, 300, 200)});
    prttest::FillSectors(f.Root<TSR_HFSPlusJournalHeaders>(), {4000 + 800});
    prttest::Fill<TSL_RAWFilesHFSFilesArray>(f.Root<TSR_HFSPlusJournalClusters>(),
                                             std::vector<TRAWFileHFSFileRecord>{{9000, 8, 100, 120}});
    prttest::Fill<TSL_HFSBTreeNodesArray>(f.Root<TSR_HFSBTHeaderNodes>(),
                                          std::vector<THFSBTreeNodeRecord>{{4000 + 1600, 1, 0, 0}, {4000 + 2400, 8, 0, 0}});
    std::vector<int32_t> steps;
    auto ap = f.Search(&steps);
    auto& a = *ap;
    ASSERT_EQ(a.GetPartitionsCount(), 1) << ::testing::PrintToString(All(a));
    const THFSTempPartition& p = *a.Partitions()[0];
    // Flags 52 is 4 for the first volume header plus 16 and 32 for the journal and the B-tree
    // header nodes.
    EXPECT_EQ(Describe(p), "1 start 4000 zero 4000 spc 8 total 2000 flags 52");
    EXPECT_EQ(p.journalCount, 1);
    EXPECT_EQ(p.btreeCount, 2);
    // One journal multiplies by 1.2 and two header nodes by 2. The sum holds the base 1, 12 for
    // the volume header, 12 for the journal and 24 for the header nodes, so the weight is 1.2 × 49
    // × 2 = 117.6.
    EXPECT_DOUBLE_EQ(p.DWeight, (1.2) * (1 + 12 + 12 + 24) * 2.0);
    EXPECT_EQ(steps, (std::vector<int32_t>{53, 54}));
}

TEST(HFSPartitionsSearch, WrapperMovesTheStartAndPartitionRecordAttaches) {
    THFSFixture f;
    // Wrapper at 2048 (MDB 2050): blocks of 2 sectors from sector 2048 + 10;
    // the embedded volume starts at block 50 = sector 2048 + 110.
    THFSMDBRecord w = MDB(2050, 3, 2, 4000, 10);
    w.EmbedSigWord = 'H' | ('+' << 8);
    w.EmbedExtent = {50, 3900};
    f.MDBs({w});
    f.VHs({VH(2048 + 110 + 2, 4, 4, 1900)});
    TApplePartitionSRRecord e;
    // The map entry starts at 2048, the start of the wrapper and not of the embedded volume at
    // 2158. It therefore fits the candidate once the wrapper has moved its start, which is why
    // step 57 has to come before step 58.
    e.PrtStart = 2048;
    e.PrtSectorsCnt = 8000;
    prttest::Fill<TSL_ApplePartitionsArray>(f.Root<TSR_ApplePartitions>(), std::vector<TApplePartitionSRRecord>{e});
    std::vector<int32_t> steps;
    auto ap = f.Search(&steps);
    auto& a = *ap;
    ASSERT_EQ(a.GetPartitionsCount(), 1) << ::testing::PrintToString(All(a));
    const THFSTempPartition& p = *a.Partitions()[0];
    EXPECT_EQ(Describe(p), "1 start 2048 zero 2158 spc 4 total 1900 flags 388");
    EXPECT_EQ(p.VolumeSize_WrapperMDB, 3900u * 2);
    // The table size is cut to whole blocks counted from block 0: 8000 - 110 = 7890 sectors hold
    // 1972 blocks of 4, so the size is 7888 + 110 = 7998. The 110 sectors of wrapper before block
    // 0 count as part of the volume.
    EXPECT_EQ(p.VolumeSize_PrtTab, (8000u - 110) / 4 * 4 + 110);
    EXPECT_EQ(p.VolumeSize_Boot, 1900u * 4 + 110);
    EXPECT_EQ(steps, (std::vector<int32_t>{57, 58}));
}

// Catalog records of files whose signature hits lie at zero + FirstLCN × SPC.
void AddFiles(THFSFixture& F, uint32_t Zero, uint32_t SPC, int Count, bool HFSLeaves) {
    std::vector<uint32_t> hits;
    std::vector<TRAWFileHFSFileRecord> files;
    for (int i = 0; i < Count; ++i) {
        // Steps of 7 blocks keep the files off a regular power-of-two grid, which would let other
        // cluster sizes or shifted origins match as well. With 30 files the first blocks run from
        // 40 to 243, and the last file ends at block 246.
        const uint32_t lcn = 40 + uint32_t(i) * 7;
        hits.push_back(Zero + lcn * SPC);
        files.push_back({Zero + 100000, uint16_t(SPC), lcn, lcn + 3});
    }
    auto* type = prttest::AddRawType(*F.R->RawFiles(), hits, {});
    prttest::Fill<TSL_RAWFilesHFSFilesArray>(NewStaticChild<TSR_RawFileHFSFiles>(*type), files);
    // The leaf node is put at the very sector the file records name as their source. That link is
    // what makes the matched records HFS ones; without the node the same records count as HFS+.
    if (HFSLeaves)
        prttest::Fill<TSL_HFSBTreeNodesArray>(F.Root<TSR_HFSBTCatalogNodes>(),
                                              std::vector<THFSBTreeNodeRecord>{{Zero + 100000, 1, 0, 0}});
}

TEST(HFSPartitionsSearch, RawFilesPlaceTheVolumeOfTheirKind) {
    for (bool hfs : {false, true}) {
        THFSFixture f;
        AddFiles(f, 6000, 4, 30, hfs);
        std::vector<int32_t> steps;
        auto ap = f.Search(&steps);
    auto& a = *ap;
        ASSERT_GE(a.GetPartitionsCount(), 1);
        EXPECT_LE(a.GetPartitionsCount(), 12);
        const THFSTempPartition* best = nullptr;
        for (const auto& p : a.Partitions())
            if (best == nullptr || p->DWeight > best->DWeight) best = p.get();
        EXPECT_EQ(best->zeroLCN, 6000u);
        EXPECT_EQ(best->SPC, 4u);
        EXPECT_EQ(best->fsType, hfs ? ptHFS : ptHFSPlus) << "the kind comes from the matched records";
        EXPECT_EQ(best->filesMatch, 30u);
        EXPECT_EQ(best->maxFileLCN, 40u + 29 * 7 + 3);
        // Blocks are counted from 0, so a file ending in block 246 needs 247 blocks: 247 × 4 = 988
        // sectors.
        EXPECT_EQ(best->minVolumeSize, (40u + 29 * 7 + 4) * 4);
        EXPECT_EQ(steps, (std::vector<int32_t>{55, 56}));
    }
}

TEST(HFSPartitionsSearch, RawFilesFoldIntoTheMDBVolumeWhichKeepsItsStart) {
    // Block 0 six sectors after the volume start; the files' reading has no
    // block count and sorts first, yet only the MDB knows the start.
    THFSFixture f;
    f.MDBs({MDB(1002, 77, 4, 5000, 6)});
    AddFiles(f, 1006, 4, 30, true);
    auto a = f.Search();
    ASSERT_EQ(a->GetPartitionsCount(), 1) << ::testing::PrintToString(All(*a));
    // Flags 65 is 1 for the MDB plus 64 for the raw files: the files' candidate was merged and not
    // listed beside the other.
    EXPECT_EQ(Describe(*a->Partitions()[0]), "0 start 1000 zero 1006 spc 4 total 5000 flags 65");
    EXPECT_EQ(a->Partitions()[0]->filesMatch, 30u);
}

TEST(HFSPartitionsSearch, CancelLeavesNoCandidates) {
    // The fixture holds a plain MDB, a wrapper and raw files, so that these steps have something
    // to work on. Candidates found before the cancel must go too: after a cancel at 57 the MDB
    // volume already exists, yet the result has to be empty.
    for (int32_t at : {52, 55, 56, 57}) {
        THFSFixture f;
        THFSMDBRecord w = MDB(90002, 3, 2, 40, 10);
        w.EmbedSigWord = 'H' | ('+' << 8);
        f.MDBs({MDB(1002, 77, 4, 5000, 6), w});
        AddFiles(f, 6000, 4, 10, false);
        EXPECT_EQ(f.Search(nullptr, at)->GetPartitionsCount(), 0) << at;
    }
}

TEST(HFSPartitionsMatch, PollKeepsTwelveAndSuppressesAliases) {
    TMatch_Context c;
    Match_Initialize(c);
    std::vector<uint32_t> hits;
    // There are 400 hits but just 100 files, so a wrong origin can match as well as the true one:
    // from 1008, block i falls on 1008 + 8i, which is also a hit for each of the 100 files. These
    // shifted origins are the aliases that must be suppressed.
    for (uint32_t i = 0; i < 400; ++i) hits.push_back(1000 + i * 8);
    // Files at blocks 0, 8, 16 ... of a volume at 1000 with 8 sectors a block.
    for (uint32_t i = 0; i < 100; ++i) Match_ProcessFile(900000, i, 8, true, c, hits);
    EXPECT_LE(c.Partitions.size(), size_t(c.MaxRows));
    const TMatchPartitions r = Match_Finalize(c);
    ASSERT_FALSE(r.empty());
    EXPECT_LE(r.size(), 12u);
    EXPECT_EQ(r[0].ZeroLCN, 1000u);
    EXPECT_EQ(r[0].SectPerClust, 8);
    // Every other position is the same files a whole number of blocks off.
    for (size_t i = 1; i < r.size(); ++i) EXPECT_NE((int64_t(r[i].ZeroLCN) - 1000) % 8, 0) << r[i].ZeroLCN;
}

// ---- weights and sizes ----

TEST(HFSPartitionsWeights, DetectionWeightRows) {
    struct TRow {
        uint32_t Flags, F;
        int32_t J, B;
        double Want;
    };
    // The rows fix the formula: 1 plus a sum over the flags, multiplied by 1 + J / 5 for journals
    // and 1 + B / 2 for header nodes. Three files multiply by 2 and 4, eight by 3 and 9, the
    // square root of F + 1 and F + 1 itself. With all flags set the sum is 171.
    const TRow rows[] = {
        {0, 0, 0, 0, 1},
        {HFS_PRT_FROM_MDB | HFS_PRT_HAS_TWO_MDB, 0, 0, 0, 37},
        {HFS_PRT_FROM_FIRST_VH | HFS_PRT_FROM_SECOND_VH, 0, 0, 0, 45},
        {HFS_PRT_FROM_JOURNAL, 0, 5, 0, 13 * 2.0},
        {HFS_PRT_FROM_HEADERS, 0, 0, 2, 25 * 2.0},
        {HFS_PRT_FROM_RAW_FILES, 3, 0, 0, 2 * 21 * 4.0},
        {HFS_PRT_HAS_HFS_WRAPPER | HFS_PRT_HAS_PARTITION_RECORD, 0, 0, 0, 35},
        {0x1FF, 8, 1, 4, 3 * 1.2 * 171 * 3 * 9},
    };
    for (const TRow& r : rows)
        EXPECT_DOUBLE_EQ(HFSDetectionWeight(r.Flags, r.F, r.J, r.B), r.Want) << r.Flags;
}

TEST(HFSPartitionsWeights, CalcCriterionRows) {
    struct TRow {
        const char* Name;
        THFSPartitionType Type;
        uint32_t Start, Zero, SPC, Boot, PrtTab, Wrapper, Min;
        int64_t Limit;
        int64_t Want;     // answer
        double WantA;     // |Limit - start - size|
    };
    // The size comes from the first non-zero value of boot, table and wrapper, in that order; with
    // none, from what fits up to the limit. The boot row gives 4000 - 100 - 3000 = 900. The capped
    // HFS row can use 65535 blocks plus the 6 sectors before block 0, which leaves 34359 sectors
    // unused.
    const TRow rows[] = {
        {"limit too small", ptHFSPlus, 0, 0, 8, 0, 0, 0, 0, 500, -1, 0},
        {"zero far past the limit", ptHFSPlus, 0, 5000, 8, 0, 0, 0, 0, 3000, -1, 0},
        {"boot size past the limit", ptHFSPlus, 100, 100, 8, 4000, 0, 0, 0, 4000, -1, 0},
        {"table size past the limit", ptHFSPlus, 100, 100, 8, 0, 4000, 0, 0, 4000, -1, 0},
        {"wrapper past the limit", ptHFSPlus, 100, 100, 8, 0, 0, 4000, 0, 4000, -1, 0},
        {"files past the limit", ptHFSPlus, 100, 100, 8, 0, 0, 0, 4000, 4000, -1, 0},
        {"boot size", ptHFSPlus, 100, 100, 8, 3000, 2000, 1000, 0, 4000, 100, 900},
        {"table size", ptHFSPlus, 100, 100, 8, 0, 2000, 1000, 0, 4000, 100, 1900},
        {"wrapper size", ptHFSPlus, 100, 110, 8, 0, 0, 1000, 0, 4000, 100, 2900},
        {"what fits, HFS+", ptHFSPlus, 100, 100, 1, 0, 0, 0, 0, 100000, 100, 0},
        {"what fits, HFS capped", ptHFS, 100, 106, 1, 0, 0, 0, 0, 100000, 100, 100000 - 100 - (65535 + 6)},
    };
    for (const TRow& r : rows) {
        THFSFixture f;
        THFSPartitionsAdapter a(f.P.get());
        auto p = std::make_unique<THFSTempPartition>();
        p->fsType = r.Type;
        p->startSector = r.Start;
        p->zeroLCN = r.Zero;
        p->SPC = r.SPC;
        p->VolumeSize_Boot = r.Boot;
        p->VolumeSize_PrtTab = r.PrtTab;
        p->VolumeSize_WrapperMDB = r.Wrapper;
        p->minVolumeSize = r.Min;
        p->filesMatch = 4;
        p->DWeight = 2.5;
        // The candidate is put straight into the adapter's list, without a search, so each row
        // controls its fields exactly and CalcCriterion finds it at index 0.
        a.Partitions().push_back(std::move(p));
        TCriterionsRecord cr;
        EXPECT_EQ(a.CalcCriterion(cr, 0, r.Limit, 3), r.Want) << r.Name;
        if (r.Want < 0) {
            // A refused candidate must leave the record as it was, so a caller can't pick up
            // half-filled criteria along with the -1.
            EXPECT_EQ(cr, TCriterionsRecord{}) << r.Name;
            continue;
        }
        EXPECT_DOUBLE_EQ(cr.A, r.WantA) << r.Name;
        EXPECT_EQ(cr.B, 2.0);
        EXPECT_EQ(cr.C, 2.5);
        EXPECT_EQ(cr.D, 3.0);
        EXPECT_EQ(cr.E, 1.0);
        EXPECT_EQ(cr.F, 0.5);
        EXPECT_EQ(cr.J, 4.0);
    }
}

TEST(HFSPartitionsWeights, PartitionTableSizeCappedForHFS) {
    for (THFSPartitionType t : {ptHFS, ptHFSPlus}) {
        TApplePartitionSRRecord e;
        e.PrtSectorsCnt = 150000;
        THFSTempPartition p;
        p.fsType = t;
        p.zeroLCN = 6;
        p.SPC = 1;
        p.PartitionRecord = &e;
        HFSCalcSizesAndWeight(p, true, kDisk);
        // HFS counts its blocks in 16 bits, so with one sector a block it can't use a table entry
        // of 150000 sectors: 65535 blocks plus the 6 sectors before block 0 make 65541. HFS+ has
        // 32-bit counts and keeps the whole entry.
        EXPECT_EQ(p.VolumeSize_PrtTab, t == ptHFS ? 65535u + 6 : 150000u) << int(t);
    }
}

// ---- the partition node ----

struct TNodeFixture : THFSFixture {
    TSR_HFSPartition* Node = nullptr;
    explicit TNodeFixture(THFSPartitionType Type) {
        auto* list = NewStaticChild<TSR_PartitionsList>(*P);
        THFSTempPartition t;
        t.fsType = Type;
        t.startSector = 1000;
        t.zeroLCN = 1006;
        t.SPC = 4;
        t.totalClusters = 5000;
        t.flags = HFS_PRT_FROM_MDB;
        Node = NewStaticChild<TSR_HFSPartition>(*list);
        // No sizes are set in the candidate, so the node starts with 5000 × 4 = 20000 sectors. The
        // 6 sectors between the volume start and block 0 are not in that number, but
        // SetTotalClusters adds them when it accepts a new count.
        Node->InitializeFromTempPrt(t, 1);
    }
};

TEST(HFSPartitionNode, SetTotalClustersRows) {
    struct TRow {
        const char* Name;
        THFSPartitionType Type;
        uint32_t Value, WantClusters, WantSize;
    };
    // A volume needs more than 100 blocks: 100 puts the old count back, 101 gives 101 × 4 + 6 =
    // 410 sectors. Past the disk the count stops at 49748 and the size runs to the disk end,
    // 199000 sectors, which includes the 2 left over after the last whole block. In the HFS rows
    // the disk end comes before the 65,535 cap.
    const TRow rows[] = {
        {"0 changes nothing", ptHFSPlus, 0, 5000, 20000},
        {"1 changes nothing", ptHFSPlus, 1, 5000, 20000},
        {"2 changes nothing", ptHFSPlus, 2, 5000, 20000},
        {"100 leaves too few: restored", ptHFSPlus, 100, 5000, 20000},
        {"101 is a volume", ptHFSPlus, 101, 101, 101 * 4 + 6},
        {"past the disk: up to the disk end", ptHFSPlus, 900000, (kDisk - 1006) / 4, kDisk - 1000},
        {"HFS capped at 65,535", ptHFS, 60000, 49748, kDisk - 1000},
        {"HFS cap", ptHFS, 0xFFFFFFFF, 49748, kDisk - 1000},
    };
    for (const TRow& r : rows) {
        TNodeFixture f(r.Type);
        const Bytes before = prttest::Stored(*f.Node);
        f.Node->SetParamsLocked(true);
        f.Node->SetTotalClusters(r.Value);
        EXPECT_EQ(f.Node->TotalClusters(), r.WantClusters) << r.Name;
        EXPECT_EQ(f.Node->VolumeSize(), r.WantSize) << r.Name;
        EXPECT_TRUE(f.Node->GetParamsLocked()) << r.Name;
        if (r.WantClusters == 5000) {
            // The form to compare with was stored before the lock was set, so the lock is taken
            // off again; otherwise the stored flags would differ even though the refused count
            // changed nothing.
            f.Node->SetParamsLocked(false);
            EXPECT_EQ(prttest::Stored(*f.Node), before) << r.Name;
        }
    }
    // The disk holds more than 65,535 one-sector blocks after block 0:
    // the HFS count stops at the cap.
    TNodeFixture g(ptHFS);
    // With one sector a block, 198994 blocks fit after block 0. The disk no longer limits the
    // count of 90000, so the cap alone must bring it down to 65535.
    g.Node->FSPC = 1;
    g.Node->SetTotalClusters(90000);
    EXPECT_EQ(g.Node->TotalClusters(), 65535u);
}

TEST(HFSPartitionNode, CalcParametersSizes) {
    TNodeFixture f(ptHFSPlus);
    // The limit is both input and output: the caller passes the sector where the space ends, and a
    // successful call replaces it with the volume's start, 1000. That is why it is set again
    // before the later calls.
    int64_t limit = 5000;
    EXPECT_FALSE(f.Node->CalcParameters(f.P.get(), limit, false)) << "not selected";
    EXPECT_FALSE(f.Node->CalcParameters(nullptr, limit, true));
    limit = 1006;
    EXPECT_FALSE(f.Node->CalcParameters(f.P.get(), limit, true)) << "limit at the data start";
    limit = 1006 + 100 * 4;
    EXPECT_FALSE(f.Node->CalcParameters(f.P.get(), limit, true)) << "100 blocks";
    limit = 1006 + 101 * 4;
    EXPECT_TRUE(f.Node->CalcParameters(f.P.get(), limit, true));
    EXPECT_EQ(limit, 1000);
    // Both sizes are set, and the boot size wins: (8006 - 6) / 4 = 2000 blocks. Once it is 0, the
    // wrapper's 300 sectors decide and give (300 - 6) / 4 = 73 blocks, too few for a volume.
    f.Node->FVolumeSize_Boot = 8006;
    f.Node->FVolumeSize_WrapperMDB = 300;
    limit = 100000;
    EXPECT_TRUE(f.Node->CalcParameters(f.P.get(), limit, true));
    EXPECT_EQ(f.Node->VolumeSize(), 8006u);
    EXPECT_EQ(f.Node->TotalClusters(), 2000u);
    f.Node->FVolumeSize_Boot = 0;
    limit = 100000;
    EXPECT_FALSE(f.Node->CalcParameters(f.P.get(), limit, true)) << "300 sectors by the wrapper: 73 blocks";
    // Without boot records the wrapper's size is ignored as well, and the volume takes what is
    // left up to the limit: 100000 - 1000 = 99000 sectors.
    f.P->SetUseBootRecords(false);
    limit = 100000;
    EXPECT_TRUE(f.Node->CalcParameters(f.P.get(), limit, true));
    EXPECT_EQ(f.Node->VolumeSize(), 99000u);
}

TEST(HFSPartitionNode, InitializedFromCandidateAndStoredForm) {
    THFSMDBRecord wrapper = MDB(2050, 3, 2, 4000, 10);
    wrapper.VolumeLabel = "W";
    THFSPlusVHRecord first = VH(2162, 4, 4, 1900, 30, 20), last = VH(9760, 4, 4, 1900);
    TApplePartitionSRRecord entry;
    entry.PrtStart = 2048;
    entry.PrtSectorsCnt = 8000;
    entry.PrtName = "disk image";
    entry.PrtType = "Apple_HFS";
    THFSTempPartition t;
    t.flags = HFS_PRT_FROM_FIRST_VH | HFS_PRT_FROM_SECOND_VH | HFS_PRT_HAS_HFS_WRAPPER | HFS_PRT_HAS_PARTITION_RECORD |
              PRT_SELECTED;
    t.fsType = ptHFSPlus;
    t.creationDate = 0x11223344;
    t.startSector = 2048;
    t.zeroLCN = 2160;
    t.SPC = 4;
    t.totalClusters = 1900;
    t.journalCount = 2;
    t.btreeCount = 3;
    t.maxFileLCN = 1500;
    t.filesMatch = 9;
    t.wrapperMDB = &wrapper;
    t.PartitionRecord = &entry;
    t.minVolumeSize = 6116;
    t.VolumeSize_Boot = 7712;
    t.VolumeSize_PrtTab = 7996;
    t.VolumeSize_WrapperMDB = 7800;
    t.VWeight = 77;
    t.BitmapIndex = 5;
    t.firstHdr = &first;
    t.lastHdr = &last;
    THFSFixture f;
    auto* list = NewStaticChild<TSR_PartitionsList>(*f.P);
    auto* n = NewStaticChild<TSR_HFSPartition>(*list);
    n->InitializeFromTempPrt(t, 2);
    EXPECT_TRUE(n->GetFilesFromBTreeOnly()) << "on for every new partition";
    EXPECT_EQ(n->GetFSTypeStr(), "HFS+");
    EXPECT_EQ(n->GetValidItems(), (1 << viWrapperMDB) | (1 << viPrtRecord) | (1 << viFirstVH) | (1 << viLastVH));
    // The node's size comes from the block count, not from VolumeSize_Boot, which is kept as a
    // separate field and matters again in CalcParameters.
    EXPECT_EQ(n->VolumeSize(), 1900u * 4);
    EXPECT_EQ(n->VolumeStart(), 2048u);
    EXPECT_EQ(n->DataAreaStartSector(), 2160u);
    EXPECT_EQ(n->FFirstMDB, THFSMDBRecord{}) << "HFS+ keeps no MDB but the wrapper";
    EXPECT_EQ(n->GetClassDescription(), "HFS(+) Partition");
    EXPECT_EQ(TSR_HFSPartition::StaticClass().GetClassCode(), 110);

    auto basePtr = NewStatic<TSR_Partition>();
    TSR_Partition& base = *basePtr;
    // The base part must hold what initializing adds by itself: the B-tree-only flag on top of the
    // candidate's flags, and the size 1900 × 4 = 7600.
    base.InitValues(2, t.flags | HFS_PRT_FILES_FROM_BTREE_ONLY, TPartitionTable{}, 2048, 7600, 77, 5);
    TMemoryStream64 records;
    StreamWrite_ApplePartition(records, entry);
    StreamWrite_MDB(records, wrapper);
    StreamWrite_MDB(records, THFSMDBRecord{});
    StreamWrite_MDB(records, THFSMDBRecord{});
    StreamWrite_VH(records, first);
    StreamWrite_VH(records, last);
    // The stored layout is the base part, one byte for the kind, twelve 32-bit values, then the
    // six records. Empty MDB records are written in their places too, so the order stays fixed;
    // moving a field breaks the reading of results already stored.
    const Bytes golden = Cat({prttest::Stored(base), {1},
                              LE({0x11223344, 2160, 4, 1900, 2, 3, 1500, 9, 6116, 7712, 7996, 7800}), records.Bytes()});
    const Bytes stored = prttest::Stored(*n);
    EXPECT_EQ(stored, golden);
    // The fixed part as literal bytes: kind, then date and block-0 sector.
    const size_t at = prttest::Stored(base).size();
    // Block 0 at sector 2160 is 0x0870, so its low byte 0x70 comes first, then 8.
    EXPECT_EQ(Bytes(stored.begin() + at, stored.begin() + at + 9), (Bytes{1, 0x44, 0x33, 0x22, 0x11, 0x70, 8, 0, 0}));

    auto* back = NewStaticChild<TSR_HFSPartition>(*list);
    TMemoryStream64 s(stored);
    back->LoadFromStream(s, [](const TStaticClass&) { return uint16_t(0); });
    EXPECT_EQ(s.GetPosition(), s.GetSize());
    EXPECT_EQ(prttest::Stored(*back), stored);
    EXPECT_EQ(back->FFirstVH, first);
    EXPECT_EQ(back->FPartitionRecord, entry);
    // A cut stored form raises rather than reading past its end.
    for (size_t cut : {stored.size() - 1, at + 3}) {
        TMemoryStream64 c(Bytes(stored.begin(), stored.begin() + cut));
        auto* part = NewStaticChild<TSR_HFSPartition>(*list);
        EXPECT_ANY_THROW(part->LoadFromStream(c, [](const TStaticClass&) { return uint16_t(0); })) << cut;
    }
}

TEST(HFSPartitionsSearch, QuickScanGivesOneLockedPartition) {
    THFSFixture f;
    auto* list = NewStaticChild<TSR_PartitionsList>(*f.P);
    THFSPartitionsAdapter a(f.P.get());
    // Without quick scan information in the scan result there is nothing to build from, and the
    // call must say so by returning false.
    EXPECT_FALSE(a.InitializePrtFromQuickScan(*list, *f.R));
    auto* qs = NewStaticChild<TSL_HFSQuickScanInfo>(*f.R);
    qs->HFSPlus = true;
    qs->HasWrapper = true;
    qs->ZeroLCN = 110;
    qs->SectorsPerCluster = 8;
    qs->TotalClusters = 3000;
    qs->WrapperMDB = MDB(2, 1, 2, 100, 10);
    qs->FirstVH = VH(112, 1, 8, 3000);
    ASSERT_TRUE(a.InitializePrtFromQuickScan(*list, *f.R));
    auto* n = dynamic_cast<TSR_HFSPartition*>(list->GetPartitions(0));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->PartitionNumber(), 1);
    // With a wrapper the volume starts two sectors before the wrapper's MDB, at sector 0, while
    // the data area begins at the embedded volume, sector 110.
    EXPECT_EQ(n->VolumeStart(), 0u);
    EXPECT_EQ(n->DataAreaStartSector(), 110u);
    EXPECT_TRUE(n->GetParamsLocked());
    EXPECT_TRUE(n->GetSelected());
    EXPECT_EQ(n->VisibleWeight(), MAX_VISIBLE_WEIGHT);
    EXPECT_EQ(n->GetValidItems(), (1 << viWrapperMDB) | (1 << viFirstVH));
    EXPECT_EQ(n->FWrapperMDB.Sector, 2u);
}

// The partition search with this adapter registered: after a quick scan of
// a live HFS+ volume it ends with the one locked partition, which stores and
// reads back with the search.
class THFSOnlyPartitions : public TPartitions {
    QN_STATIC_CLASS(THFSOnlyPartitions, TPartitions, 0, 0, "Partitions")
protected:
    // Replaces the adapter list with the HFS one alone, so no other file system's adapter can add
    // a partition or claim the quick scan.
    void GetAdapterClasses(TPartitionsAdapterClasses& Classes) override { Classes = {&THFSPartitionsAdapter::Make}; }
};

TEST(HFSPartitionsSearch, PartitionSearchAfterAQuickScanKeepsTheLiveVolume) {
    prttest::RegisterClasses();
    RegisterHFSScanResultClasses();
    RegisterHFSPartitionsClasses();
    prttest::TScanIdentity id;
    // The identity must say both that a quick scan was done and that an adapter's file system was
    // found; the details are then read from the child node added below.
    id.DoneQuickScan = true;
    id.QuickScanInfo.FileSystem = qsfsAdapter;
    auto r = prttest::MakeScanResult(id);
    auto* qs = NewStaticChild<TSL_HFSQuickScanInfo>(*r);
    qs->HFSPlus = true;
    qs->ZeroLCN = 0;
    qs->SectorsPerCluster = 8;
    qs->TotalClusters = 12000;
    qs->FirstVH = VH(2, 1, 8, 12000);
    auto p = NewStatic<THFSOnlyPartitions>();
    p->SearchPartitions(r.get(), false, true, false, true, true, false, true, true, false, false, false, false,
                        nullptr, nullptr, {});
    ASSERT_NE(p->PartitionsList(), nullptr);
    ASSERT_EQ(p->PartitionsList()->PartitionsCount(), 1);
    auto* n = dynamic_cast<TSR_HFSPartition*>(p->PartitionsList()->GetPartitions(0));
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->GetParamsLocked());
    EXPECT_EQ(n->VolumeSize(), 96000u);
    EXPECT_EQ(n->TotalClusters(), 12000u);
    EXPECT_EQ(n->FFirstVH.Sector, 2u);

    // Reading the tree back creates the node from its registered class, so this also depends on
    // the registration calls at the top of the test.
    std::unique_ptr<TStaticTree> back = scantest::ReadTree(scantest::WriteTree(*n));
    auto* b = dynamic_cast<TSR_HFSPartition*>(back.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(prttest::Stored(*b), prttest::Stored(*n));
}

}  // namespace
