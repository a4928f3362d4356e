// The NTFS stages of the partition search over hand-made scan roots: boot
// pairs, $MFT pairs and mirrors, index blocks placed through folders, log
// files, file signatures, the merge, and the lying evidence each must refuse
// without a wrapped start.
#include <gtest/gtest.h>

#include "PartitionsTestSupport.h"
#include "engine/partitions/QnPartitionsNTFS.h"
#include "engine/scan/QnScanResultFind.h"

using namespace prttest;

namespace {

// Only the disk size is set, in sectors; the rest of the context keeps its defaults. The size is
// the bound that the refusal rows in the tests below lean on.
TPartitionsStageContext Context(uint32_t DiskSectors) {
    TPartitionsStageContext c;
    c.DiskSectors = DiskSectors;
    return c;
}

// Sector is where the record was found, which for a backup is not the volume's start. Total leaves
// the backup sector out, so a volume at 1000 with Total 5000 has its backup at 6000. Total is
// signed so that a row can pass a negative count.
TNTFSBootRecord_ NTFSBoot(uint32_t Sector, int64_t Total, int64_t Serial, uint8_t SPC = 8) {
    TNTFSBootRecord_ b;
    b.Sector = Sector;
    b.SectPerCluster = SPC;
    b.TotalSectors = Total;
    b.MFT_LCN = 4;
    b.MFTMirr_LCN = 100;
    b.SerialNumber = Serial;
    return b;
}

// Runs are (first cluster, cluster count) pairs and RealSize is in bytes. LastVCN is the last
// cluster counted across the runs: {{100, 10}, {300, 2}} hold 12 clusters, so it is 11. Without
// runs it is set to 0, as 0 - 1 would wrap to a huge number.
TNTFSReaderDataStream Stream(const TRunList& Runs, int64_t RealSize = 0, const WideString& Name = {}) {
    TNTFSReaderDataStream d;
    d.Name = Name;
    d.RunList = Runs;
    uint64_t n = 0;
    for (const auto& r : Runs) n += r.Size;
    d.LastVCN = uint32_t(n == 0 ? 0 : n - 1);
    d.SetRealSize(RealSize);
    return d;
}

// A file record takes 2 sectors, so with $MFT at 2080 the next records lie at 2082 and 2084.
// ClustSize is in sectors, and 0 makes a record that gives no way to turn clusters into sectors.
TNTFSSysFile SysFile(uint32_t Sector, const std::string& Name, std::vector<TNTFSReaderDataStream> Streams,
                     uint32_t ClustSize = 8) {
    TNTFSSysFile f;
    f.Sector = Sector;
    f.FileName = Name;
    f.SectPerFile = 2;
    f.ClustSize = ClustSize;
    f.DataStreams = std::move(Streams);
    return f;
}

// Text for failed assertions: a wrong candidate count then names the candidates. Flags are printed
// in decimal.
std::string Describe(const TNTFSPossiblePartitions& L) {
    std::string s;
    for (const auto& p : L)
        s += "(ZC " + std::to_string(p->ZC) + " SPC " + std::to_string(p->SPC) + " flags " + std::to_string(p->Flags) +
             ") ";
    return s;
}

// The classes are registered once, before gtest builds the first fixture object, so they are known
// when the member below makes its scan result.
class NTFSStagesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterClasses(); }
    // gtest builds a new fixture for each test, so lists filled here do not reach the next one.
    // The tests that loop over rows make a local scan per row for the same reason.
    std::unique_ptr<TScanResult> Scan = MakeScanResult();
};

// ---- boot records ----

TEST_F(NTFSStagesTest, BootRecordsPairUpByTheirSerialAtTheVolumeEnd) {
    struct TRow {
        const char* Name;
        std::vector<TNTFSBootRecord_> Records;
        uint32_t Disk;
        std::vector<std::pair<uint32_t, uint32_t>> Want;  // (ZC, flags) in candidate order
    };
    const uint32_t first = NTFS_PRT_FROM_FIRST_BOOT, last = NTFS_PRT_FROM_LAST_BOOT;
    // A record at S with total T can be the first (volume S to S + T) or the last (volume from S -
    // T). On 9000 sectors the record at 1000 can only be a first, as 1000 - 5000 is below zero,
    // and the one at 6000 only a last, as 11000 is past the disk. In the pair row the disk has
    // room for a volume from 6000 to 11000 as well, yet the matched pair must give one candidate.
    // With total -2000 the sum 3000 + 2000 would look like a valid start, so the sign itself has
    // to be refused.
    const TRow rows[] = {
        {"pair", {NTFSBoot(1000, 5000, 7), NTFSBoot(6000, 5000, 7)}, 20000, {{1000, first | last}}},
        // Different serials on a disk shorter than S + 2T: a first and a last reading at S.
        {"other serial", {NTFSBoot(1000, 5000, 7), NTFSBoot(6000, 5000, 8)}, 9000, {{1000, first}, {1000, last}}},
        {"lone primary", {NTFSBoot(1000, 5000, 7)}, 9000, {{1000, first}}},
        {"lone backup", {NTFSBoot(6000, 5000, 7)}, 9000, {{1000, last}}},
        {"total past the disk", {NTFSBoot(0, 50000, 7), NTFSBoot(60000, 70000, 7)}, 40000, {}},
        {"negative total", {NTFSBoot(3000, -2000, 7)}, 9000, {}},
        {"no cluster size", {NTFSBoot(1000, 5000, 7, 0)}, 9000, {}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        auto scan = MakeScanResult();
        Fill<TSL_NTFSBootRecordsArray>(scan->NTFSBootRecords(), row.Records);
        TNTFSPossiblePartitions out;
        GetFromNTFSBootRecords(scan->NTFSBootRecords(), Context(row.Disk), out);
        ASSERT_EQ(out.size(), row.Want.size()) << Describe(out);
        // Order counts: where one start has two readings, the first-boot reading is expected
        // before the last-boot one.
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i]->ZC, row.Want[i].first);
            EXPECT_EQ(out[i]->Flags, row.Want[i].second);
            EXPECT_EQ(out[i]->SPC, 8u);
        }
    }
}

TEST_F(NTFSStagesTest, TheMergeJoinsAFirstAndALastBootReadingKeepingTheLowerRecord) {
    // The serials differ, so the boot stage leaves two candidates with the same start and cluster
    // size, 1000 and 8, one from each record. That is the case the merge has to fold.
    Fill<TSL_NTFSBootRecordsArray>(Scan->NTFSBootRecords(),
                                   std::vector{NTFSBoot(1000, 5000, 7), NTFSBoot(6000, 5000, 8)});
    TNTFSPossiblePartitions boot, none1, none2, none3, none4, merged;
    GetFromNTFSBootRecords(Scan->NTFSBootRecords(), Context(9000), boot);
    // The four other lists are empty, so the result shows the folding of the boot candidates
    // alone.
    MergeNTFSPartitions(boot, none1, none2, none3, none4, TNTFSMergeInputs{true}, Context(9000), merged);
    ASSERT_EQ(merged.size(), 1u) << Describe(merged);
    EXPECT_EQ(merged[0]->Flags, NTFS_PRT_FROM_FIRST_BOOT | NTFS_PRT_FROM_LAST_BOOT);
    EXPECT_EQ(merged[0]->Boot.Sector, 1000u);
    // The merge takes the candidates out of its input list, so a caller must not expect to read
    // them there afterwards.
    EXPECT_TRUE(boot.empty());
}

// ---- $MFT ----

TEST_F(NTFSStagesTest, MFTRecordsGivePairsMirrorsAndSingles) {
    struct TRow {
        const char* Name;
        std::vector<TNTFSSysFile> Files;
        std::vector<std::pair<uint32_t, uint32_t>> Want;
    };
    // The start is the record's sector minus its first cluster times 8: 2080 - 4 * 8 = 2048. It is
    // a pair when a copy of $MFT lies where $MFTMirr points, 2048 + 4095 * 8 = 34808, and that
    // copy gives no candidate of its own. Without a copy the record may itself be the mirror's,
    // hence a second start at 50000 - 100 * 8 = 49200. Cluster 400 would put the start at 2080 -
    // 3200, below zero. The mixed spellings show that names match whatever their case.
    const TRow rows[] = {
        {"pair: the mirror's copy of $MFT at its place",
         {SysFile(2080, "$MFT", {Stream({{4, 100}})}), SysFile(2082, "$MFTMirr", {Stream({{4095, 1}})}),
          SysFile(2048 + 4095 * 8, "$MFT", {Stream({{4, 100}})})},
         {{2048, NTFS_PRT_FROM_MFT_PAIR}}},
        {"no copy: a mirror and a single reading",
         {SysFile(50000, "$MFT", {Stream({{4, 100}})}), SysFile(50002, "$MFTMIRR", {Stream({{100, 1}})})},
         {{50000 - 800, NTFS_PRT_FROM_MFT_MIRR}, {50000 - 32, NTFS_PRT_FROM_MFT_SINGLE}}},
        {"no mirror record", {SysFile(50000, "$mft", {Stream({{4, 100}})})}, {{50000 - 32, NTFS_PRT_FROM_MFT_SINGLE}}},
        {"first LCN 0", {SysFile(2080, "$MFT", {Stream({{0, 100}})})}, {}},
        {"first LCN past the record", {SysFile(2080, "$MFT", {Stream({{400, 100}})})}, {}},
        {"no cluster size", {SysFile(2080, "$MFT", {Stream({{4, 100}})}, 0)}, {}},
        {"resident stream only", {SysFile(2080, "$MFT", {[] {
                                               auto d = Stream({{4, 100}});
                                               // The run list is the same as in the rows that
                                               // succeed, so the resident flag alone must cause the
                                               // refusal.
                                               d.Flags = NTFS_DATA_STREAM_RESIDENT;
                                               return d;
                                           }()})},
         {}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        auto scan = MakeScanResult();
        Fill<TSL_NTFSSysFilesArray>(scan->NTFSSysFiles(), row.Files);
        TNTFSPossiblePartitions out;
        GetFromMFT(scan->NTFSSysFiles(), Context(100000), out);
        ASSERT_EQ(out.size(), row.Want.size()) << Describe(out);
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i]->ZC, row.Want[i].first);
            EXPECT_EQ(out[i]->Flags, row.Want[i].second);
            ASSERT_NE(out[i]->MFT, nullptr);
            // Also for the mirror reading, the candidate refers to the $MFT record and not to the
            // $MFTMirr record that gave the cluster.
            EXPECT_EQ(out[i]->MFT->Sector, row.Files[0].Sector);
        }
    }
}

// ---- index blocks ----

TNTFSFolder Folder(uint32_t Sector, uint32_t Self, const TRunList& Runs) {
    // Blocks name their folder by Self_number. A block's VCN counts clusters across the runs in
    // order: with {100, 10} and {300, 2}, VCN 1 is cluster 101, VCN 10 is cluster 300 and VCN 12
    // is past the end.
    TNTFSFolder f;
    f.Sector = Sector;
    f.ClustSize = 8;
    f.Self_number = Self;
    f.INDX_buffers = Runs;
    return f;
}

TEST_F(NTFSStagesTest, IndexBlocksVoteThroughTheirFoldersRuns) {
    struct TRow {
        const char* Name;
        // Each block is its sector, its size in bytes, the number of its folder and its VCN, where
        // 0xFFFFFFFF means unknown. In the first row, clusters 100, 101 and 300 lie 800, 808 and
        // 2400 sectors into the volume, so three blocks vote for 2048. In the second, the unknown
        // block at 4456 fits cluster 301 (4456 - 2408 = 2048); its other tries, such as cluster
        // 100 giving 3656, get one vote and must not come out. A block at 9900 would start the
        // volume at 9100, above its own folder at 9000.
        std::vector<TINDXPointer> Blocks;
        std::vector<std::pair<uint32_t, uint32_t>> Want;  // (ZC, weight)
    };
    // Folder 40 at sector 9000 with index clusters 100..109 and 300..301.
    const TRow rows[] = {
        {"known VCNs", {{2048 + 800, 4096, 40, 0}, {2048 + 808, 4096, 40, 1}, {2048 + 2400, 4096, 40, 10}}, {{2048, 3}}},
        // An unknown VCN is tried at every block: one of them agrees with the known block.
        {"unknown VCN", {{2048 + 824, 4096, 40, 3}, {2048 + 2408, 4096, 40, 0xFFFFFFFF}}, {{2048, 2}}},
        {"prior naming no folder", {{2048 + 800, 4096, 77, 0}}, {}},
        {"VCN past the runs", {{2048 + 800, 4096, 40, 12}}, {}},
        {"volume start above the folder", {{9900, 4096, 40, 0}}, {}},
        {"no size or prior", {{2048 + 800, 0, 40, 0}, {2048 + 800, 4096, 0, 0}}, {}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        auto scan = MakeScanResult();
        Fill<TSL_NTFSFoldersArray>(scan->NTFSFolders(), std::vector{Folder(9000, 40, {{100, 10}, {300, 2}})});
        Fill<TSL_INDXArray>(scan->INDXRecords(), row.Blocks);
        TNTFSPossiblePartitions out;
        GetFromFoldersIndexes(scan->NTFSFolders(), scan->INDXRecords(), Context(100000), out);
        ASSERT_EQ(out.size(), row.Want.size()) << Describe(out);
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i]->ZC, row.Want[i].first);
            EXPECT_EQ(out[i]->IndexWeight, row.Want[i].second);
            EXPECT_EQ(out[i]->Flags, NTFS_PRT_FROM_INDX);
        }
    }
}

TEST_F(NTFSStagesTest, IndexRunsPastTheDiskCastNoVote) {
    // A lying run list reaching far past the disk, and a run of 2^32 - 1
    // clusters under a block of unknown VCN: nothing wraps, the walk ends.
    Fill<TSL_NTFSFoldersArray>(Scan->NTFSFolders(),
                               std::vector{Folder(90000, 40, {{0x10000000, 4}}), Folder(99000, 41, {{1, 0xFFFFFFFF}})});
    // Cluster 0x10000000 is 2^31 sectors into a volume, so subtracting it from sector 5000 would
    // wrap in 32 bits. Both the known and the unknown VCN take that path.
    Fill<TSL_INDXArray>(Scan->INDXRecords(),
                        std::vector<TINDXPointer>{{5000, 4096, 40, 0}, {5000, 4096, 40, 0xFFFFFFFF}, {80000, 4096, 41, 0xFFFFFFFF}});
    TNTFSPossiblePartitions out;
    GetFromFoldersIndexes(Scan->NTFSFolders(), Scan->INDXRecords(), Context(100000), out);
    // Folder 41 places its block at every cluster up to the block: the 12
    // winners lie below the block, none wraps.
    for (const auto& p : out) {
        // A start that had wrapped would be a number near the top of the 32-bit range, far above
        // the block.
        EXPECT_LT(p->ZC, 80000u);
        EXPECT_EQ(p->SPC, 8u);
    }
    // Clusters 1 to 10000 each put a start at or below 79992 with a single vote, so without a
    // limit the list would hold thousands of equal candidates.
    EXPECT_LE(out.size(), 12u);
}

// ---- log files ----

TEST_F(NTFSStagesTest, IdenticalLogFileRunsCountOnce) {
    // The second record has the same runs under another spelling, at 34812, where the mirror's
    // copy of record 2 would lie for a volume at 2048. The third has other runs and so is a log
    // file of its own.
    Fill<TSL_NTFSSysFilesArray>(Scan->NTFSSysFiles(),
                                std::vector{SysFile(2084, "$LogFile", {Stream({{4096, 512}})}),
                                            SysFile(34812, "$LOGFILE", {Stream({{4096, 512}})}),
                                            SysFile(60000, "$LogFile", {Stream({{7000, 512}})})});
    const TTempLogRecords logs = GetLogFilesArray(Scan->NTFSSysFiles());
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].LogFileRec->Sector, 2084u);
    // AllocatedSize is in sectors: 512 clusters of 8.
    EXPECT_EQ(logs[0].AllocatedSize, 4096);
    EXPECT_EQ(logs[1].LogFileRec->Sector, 60000u);
}

TEST_F(NTFSStagesTest, RestartPagesPlaceTheLogFile) {
    struct TRow {
        const char* Name;
        TRunList Runs;                  // of the $LogFile, 8 sectors a cluster
        std::vector<uint32_t> Restart;  // RSTR sectors
        std::vector<std::pair<uint32_t, uint32_t>> Want;
        // Covered sectors count one each and a second restart page adds one: 4 pages of 8 sectors
        // give 32, or 33 with both pages. Zero means that no candidate is wanted.
        uint32_t Weight;
    };
    const uint32_t first = NTFS_PRT_FROM_FIRST_RSTR, second = NTFS_PRT_FROM_SECOND_RSTR;
    // The log file at cluster 100 of a volume at 2048: sector 2848; 4 log
    // records of 8 sectors from sector 16 of the file.
    const TRow rows[] = {
        {"both restart pages", {{100, 8}}, {2848, 2856}, {{2048, first | second}}, 33},
        // One restart page: read as the first and as the second.
        {"one restart page", {{100, 8}}, {2848}, {{2040, second}, {2048, first}}, 32},
        // A log file of one cluster has no sector 8: no second reading.
        {"a log file of 8 sectors", {{100, 1}}, {2848}, {{2048, first}}, 0},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        auto scan = MakeScanResult();
        Fill<TSL_NTFSSysFilesArray>(scan->NTFSSysFiles(), std::vector{SysFile(2084, "$LogFile", {Stream(row.Runs)})});
        // The restart pages carry the log file's size in sectors, made here to agree with the
        // runs: 8 clusters give 64.
        uint32_t alloc = 0;
        for (const auto& r : row.Runs) alloc += r.Size * 8;
        std::vector<TLogFileSector> rstr;
        for (uint32_t s : row.Restart) rstr.push_back({s, 8, alloc});
        Fill<TSL_LogRecordsArray>(scan->RSTRRecords(), rstr);
        Fill<TSL_LogRecordsArray>(scan->RCRDRecords(),
                                  std::vector<TLogFileSector>{{2864, 8, 0}, {2872, 8, 0}, {2880, 8, 0}, {2888, 8, 0}});
        TNTFSPossiblePartitions out;
        GetFromLogFile(scan->NTFSSysFiles(), scan->RCRDRecords(), scan->RSTRRecords(), Context(100000), out);
        if (row.Weight == 0) {
            // Nothing covered and no second page: no score, no candidate.
            EXPECT_TRUE(out.empty()) << Describe(out);
            continue;
        }
        ASSERT_EQ(out.size(), row.Want.size()) << Describe(out);
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i]->ZC, row.Want[i].first);
            EXPECT_EQ(out[i]->Flags, row.Want[i].second);
            EXPECT_EQ(out[i]->LogWeight, row.Weight);
            ASSERT_NE(out[i]->LogFile, nullptr);
            EXPECT_EQ(out[i]->LogFile->Sector, 2084u);
        }
    }
}

TEST_F(NTFSStagesTest, ALogFileOfFewerThanNineSectorsGivesNoSecondReading) {
    // One cluster of 8 sectors covered by a log record: the first reading
    // scores, the second has no sector 8 to stand on.
    Fill<TSL_NTFSSysFilesArray>(Scan->NTFSSysFiles(), std::vector{SysFile(2084, "$LogFile", {Stream({{100, 1}})})});
    Fill<TSL_LogRecordsArray>(Scan->RSTRRecords(), std::vector<TLogFileSector>{{2848, 8, 8}});
    // This record lies inside the one-cluster file, sectors 2848 to 2855, so the first reading has
    // a score to be kept for.
    Fill<TSL_LogRecordsArray>(Scan->RCRDRecords(), std::vector<TLogFileSector>{{2848, 8, 0}});
    TNTFSPossiblePartitions out;
    GetFromLogFile(Scan->NTFSSysFiles(), Scan->RCRDRecords(), Scan->RSTRRecords(), Context(100000), out);
    ASSERT_EQ(out.size(), 1u) << Describe(out);
    EXPECT_EQ(out[0]->ZC, 2048u);
    EXPECT_EQ(out[0]->Flags, NTFS_PRT_FROM_FIRST_RSTR);
}

TEST_F(NTFSStagesTest, ARestartPageBelowTheLogFilesFirstRunGivesNoWrappedStart) {
    // Runs in file order 500, 100: the page at 900 lies above the lowest
    // run's start but below the first run's.
    Fill<TSL_NTFSSysFilesArray>(Scan->NTFSSysFiles(),
                                std::vector{SysFile(9000, "$LogFile", {Stream({{500, 4}, {100, 4}})})});
    // The file's first page lies in cluster 500, 4000 sectors into the volume, so a page at 900
    // would need a start of 900 - 4000. Comparing with the lowest run, 100 * 8 = 800, would let it
    // through; the check has to use the run that holds the page.
    Fill<TSL_LogRecordsArray>(Scan->RSTRRecords(), std::vector<TLogFileSector>{{900, 8, 64}});
    Fill<TSL_LogRecordsArray>(Scan->RCRDRecords(), std::vector<TLogFileSector>{{900, 8, 0}});
    TNTFSPossiblePartitions out;
    GetFromLogFile(Scan->NTFSSysFiles(), Scan->RCRDRecords(), Scan->RSTRRecords(), Context(100000), out);
    EXPECT_TRUE(out.empty()) << Describe(out);
}

// ---- files ----

TEST_F(NTFSStagesTest, FileSignaturesVoteForTheClusterOfTheirFileRecords) {
    auto* t = AddRawType(*Scan->RawFiles(), {}, {});
    std::vector<TRAWFileNTFSFileRecord> files;
    auto* list = t->SignaturesList();
    // A signature paired with its own record gives 2048, ten times over. A wrong pair, such as the
    // signature of 317 with the record of 300, gives 2048 + 17 * 8 = 2184. The uneven gaps spread
    // such wrong starts out, so they cannot match the ten votes.
    const uint32_t lcns[] = {300, 317, 402, 455, 601, 777, 803, 1200, 1333, 1500};
    for (uint32_t lcn : lcns) {
        const uint32_t s = 2048 + lcn * 8;
        TRawItem item{rikBeginningOnly, s, 0, 0, nullptr};
        list->Add(s, 512, &item);
        files.push_back({20000 + lcn, 8, lcn});
    }
    files.push_back({20000, 8, 0xFFFFFFFF});  // no data run: no vote
    files.push_back({20001, 0, 50});          // no cluster size: no vote
    Fill<TSL_RAWFilesNTFSFilesArray>(NewStaticChild<TSR_RawFileNTFSFiles>(*t), files);
    TNTFSPossiblePartitions out;
    NTFSGetFromFiles(Scan->RawFiles(), Context(100000), out);
    // The strongest candidate is searched for because the test does not rely on the order of the
    // list.
    const TNTFSPossiblePartition* best = nullptr;
    for (const auto& p : out)
        if (best == nullptr || p->FilesWeight > best->FilesWeight) best = p.get();
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->ZC, 2048u);
    EXPECT_EQ(best->SPC, 8u);
    EXPECT_EQ(best->FilesWeight, 10u);
    EXPECT_EQ(best->Flags, NTFS_PRT_FROM_FILES);
    EXPECT_LE(out.size(), 12u);

    // The merge's recount over a list from the fast stages finds the same files.
    TNTFSPossiblePartitions list2;
    list2.push_back(std::make_unique<TNTFSPossiblePartition>());
    list2[0]->ZC = 2048, list2[0]->SPC = 8;
    // The recount writes into the candidates it is given, which need just a start and a cluster
    // size.
    DoProcessNTFSFiles(list2, Scan->RawFiles(), Context(100000));
    EXPECT_EQ(list2[0]->FilesWeight, 10u);
}

// ---- the merge ----

TEST_F(NTFSStagesTest, TheMergeTakesTablesSystemFilesAndTheVolumeSize) {
    // A volume at 2048 of 8 sectors a cluster: $MFT at cluster 4, $Bitmap of
    // 32768 bytes (2,097,152 sectors), $BadClus of 2,000,000 sectors.
    const uint32_t zc = 2048;
    // $MFTMirr points to cluster 4095 but the scan holds no copy of $MFT there, so the candidate
    // is a single and not a pair. The bitmap's 32768 bytes have 262144 bits, one per cluster of 8
    // sectors, which makes 2097152 sectors.
    Fill<TSL_NTFSSysFilesArray>(
        Scan->NTFSSysFiles(),
        std::vector{SysFile(2080, "$MFT", {Stream({{4, 100}})}), SysFile(2082, "$MFTMirr", {Stream({{4095, 1}})}),
                    SysFile(2084, "$AttrDef", {Stream({{1030, 1}})}), SysFile(2086, "$Bitmap", {Stream({{1031, 8}}, 32768)}),
                    SysFile(2088, "$BadClus", {Stream({{0, 250000}}, 2000000LL * 512, u"$Bad")}),
                    SysFile(2090, "$UpCase", {Stream({{1097, 32}})})});
    // Two sectors lie in the $AttrDef cluster and 70000 lies outside it, so the weight expected
    // below is 2.
    FillSectors(Scan->AttrDefParts(), {zc + 1030 * 8, zc + 1030 * 8 + 1, 70000});
    Fill<TSL_UpCaseTablesArray>(Scan->UpCaseTables(),
                                std::vector<TUpCaseSector>{{zc + 1097 * 8, 0}, {zc + 1097 * 8 + 1, 1}, {zc + 1097 * 8 + 2, 2}});
    // Each table is its own sector followed by four (start, size) entries. Both have an entry at
    // 2048, in different slots, so the test shows which table wins.
    Fill<TSL_PartitionTablesArray>(Scan->PartitionTables(),
                                   std::vector<TPartitionTable>{{0, 63, 1000, zc, 3000000, 0, 0, 0, 0},
                                                                {5000, zc, 9000, 0, 0, 0, 0, 0, 0}});
    struct TRow {
        uint32_t Disk;
        uint32_t Size;
    };
    // On the first disk both sizes fit, the bitmap's up to the very end, and $BadClus gives the
    // answer. On the second the bitmap's size is too large and $BadClus just fits. On the third
    // $BadClus is one sector too long as well, so the size stays 0.
    for (const TRow row : {TRow{zc + 2097152, 2000000}, TRow{zc + 2000000, 2000000}, TRow{zc + 1999999, 0}}) {
        SCOPED_TRACE(row.Disk);
        const auto ctx = Context(row.Disk);
        TNTFSPossiblePartitions boot, mft, a, b, c, merged;
        GetFromMFT(Scan->NTFSSysFiles(), ctx, mft);
        TNTFSMergeInputs in;
        in.SlowStagesRan = true;
        in.SysFiles = Scan->NTFSSysFiles();
        in.AttrDefParts = Scan->AttrDefParts();
        in.UpCaseTables = Scan->UpCaseTables();
        in.PartitionTables = Scan->PartitionTables();
        MergeNTFSPartitions(boot, mft, a, b, c, in, ctx, merged);
        TNTFSPossiblePartition* p = nullptr;
        for (auto& m : merged)
            if (m->ZC == zc) p = m.get();
        ASSERT_NE(p, nullptr) << Describe(merged);
        EXPECT_EQ(p->Flags & NTFS_PRT_FROM_MFT_PAIR, 0u);
        EXPECT_NE(p->Flags & PRT_HAVE_PART_TAB, 0u);
        EXPECT_EQ(p->PartTab.Sector, 0u);  // the first table with an entry at ZC
        EXPECT_EQ(p->AttrDefWeight, 2u);
        ASSERT_NE(p->AttrDef, nullptr);
        EXPECT_EQ(p->AttrDef->Sector, 2084u);
        EXPECT_EQ(p->UpCaseWeight, 3u);
        EXPECT_EQ(p->VolumeSizeFromFiles, row.Size);
    }
}

TEST_F(NTFSStagesTest, ABitmapImplyingAVolumeBeyondTheDiskGivesNoSize) {
    // 2^40 bytes of bitmap: 2^46 sectors, past any disk of 32-bit sectors.
    Fill<TSL_NTFSSysFilesArray>(Scan->NTFSSysFiles(),
                                std::vector{SysFile(2080, "$MFT", {Stream({{4, 100}})}),
                                            SysFile(2082, "$Bitmap", {Stream({{1031, 8}}, int64_t(1) << 40)})});
    TScanResultFindItem w;
    // $MFT was put in first, so the first item is its record. The cast is unchecked and relies on
    // the list holding system files.
    const auto* mft = static_cast<TNTFSSysFile*>(ScanResultFindFirstItem(Scan->NTFSSysFiles(), w));
    EXPECT_EQ(NTFSVolumeSizeFromFiles(*mft, 2048, 8, Scan->NTFSSysFiles(), Context(0xFFFFFFFF)), 0u);
    EXPECT_EQ(GetStreamSize(*mft, ""), 0);  // the stream was given no size
}

TEST_F(NTFSStagesTest, StageFoldsKeepTheStrongerRecords) {
    // The candidates below hold plain pointers to these records, so the records are declared
    // before the lists and outlive them.
    TNTFSSysFile m1 = SysFile(2080, "$MFT", {}), m2 = SysFile(9000, "$MFT", {}), l1 = SysFile(2084, "$LogFile", {});
    TNTFSPossiblePartitions mft, log, merged, e1, e2, e3;
    // W goes into both the log and the index weight, so one merge shows that each is summed: 0 + 5
    // + 7 = 12.
    const auto make = [](uint32_t Flags, const TNTFSSysFile* M, const TNTFSSysFile* L, uint32_t W) {
        auto p = std::make_unique<TNTFSPossiblePartition>();
        p->Flags = Flags, p->ZC = 2048, p->SPC = 8, p->MFT = M, p->LogFile = L, p->LogWeight = W, p->IndexWeight = W;
        return p;
    };
    mft.push_back(make(NTFS_PRT_FROM_MFT_PAIR, &m1, nullptr, 0));
    log.push_back(make(NTFS_PRT_FROM_MFT_SINGLE | NTFS_PRT_FROM_FIRST_RSTR, &m2, &l1, 5));
    log.push_back(make(NTFS_PRT_FROM_SECOND_RSTR, nullptr, &m2, 7));
    MergeNTFSPartitions(e1, mft, e2, log, e3, TNTFSMergeInputs{true}, Context(100000), merged);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0]->MFT, &m1);      // a pair is not replaced
    EXPECT_EQ(merged[0]->LogFile, &l1);  // the first restart page's log file stays
    EXPECT_EQ(merged[0]->LogWeight, 12u);
    EXPECT_EQ(merged[0]->IndexWeight, 12u);
    // Flags are joined even when the record behind them is not taken: the single flag came with
    // m2, which lost to the pair's m1.
    EXPECT_EQ(merged[0]->Flags, NTFS_PRT_FROM_MFT_PAIR | NTFS_PRT_FROM_MFT_SINGLE | NTFS_PRT_FROM_FIRST_RSTR |
                                    NTFS_PRT_FROM_SECOND_RSTR);
}

TEST_F(NTFSStagesTest, ACancelledStageAnswersWhatItHasAndStops) {
    // The same record on the same disk size gives one candidate in the lone primary row, so an
    // empty result here comes from the cancel flag, which is already set when the stage starts.
    Fill<TSL_NTFSBootRecordsArray>(Scan->NTFSBootRecords(), std::vector{NTFSBoot(1000, 5000, 7)});
    bool cancel = true;
    TPartitionsStageContext c = Context(9000);
    c.Cancel = &cancel;
    TNTFSPossiblePartitions out;
    GetFromNTFSBootRecords(Scan->NTFSBootRecords(), c, out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
