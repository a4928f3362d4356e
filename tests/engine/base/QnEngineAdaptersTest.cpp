/*
 * Checks that the file system adapter registry hands out adapter classes in the order of
 * registration, and that the engine's progress step codes keep their numbers. Two small adapters
 * answer different class references, so the order and the repeats can be seen in the collected
 * lists. The registry is one global list, which the fixture empties around each test.
 */
#include "engine/base/QnEngineAdapters.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/base/QnEngineProgress.h"

namespace {

// Stand-ins for the adapter classes of two file systems. The registry only
// hands their references on, so they are never called.
std::unique_ptr<TCustomScanAdapter> ScanA(TScanResult*) { std::abort(); }
// The A and B functions exist to be told apart by comparison; abort makes an accidental call stop
// the run at once.
std::unique_ptr<TCustomPartitionsAdapter> PartitionsA(TPartitions*) { std::abort(); }
std::unique_ptr<TCustomPartitionsAdapter> PartitionsB(TPartitions*) { std::abort(); }
std::unique_ptr<TCustomFilesProcessingAdapter> FilesA(TFiles*) { std::abort(); }
std::unique_ptr<TCustomFilesProcessingAdapter> FilesB(TFiles*) { std::abort(); }

class TAdapterA : public TCustomFSAdapter {
public:
    uint32_t AdapterId() const override { return 1; }
    std::string FileSystem() const override { return "A"; }
    TScanAdapterClass ScanAdapterClass() const override { return ScanA; }
    TPartitionsAdapterClass PartitionsAdapterClass() const override { return PartitionsA; }
    TFilesProcessingAdapterClass FilesProcessingAdapterClass() const override { return FilesA; }
};

// Inherits the file system name and the scan class from TAdapterA, and differs in its id,
// partitions class and files class.
class TAdapterB : public TAdapterA {
public:
    uint32_t AdapterId() const override { return 2; }
    TPartitionsAdapterClass PartitionsAdapterClass() const override { return PartitionsB; }
    TFilesProcessingAdapterClass FilesProcessingAdapterClass() const override { return FilesB; }
};

class FSAdapterRegistry : public testing::Test {
protected:
    // Drops whatever was registered before, so the exact list comparisons see only what the test
    // adds. The earlier entries are not put back afterwards.
    void SetUp() override { FSAdapters.clear(); }
    void TearDown() override { FSAdapters.clear(); }
};

TEST_F(FSAdapterRegistry, AnswersEveryRegistrationInOrderWithoutDuplicateTest) {
    TPartitionsAdapterClasses partitions{PartitionsB};  // stale content is replaced
    TFilesProcessingAdapterClasses files{FilesB};
    GetPartitionsAdapterClasses(partitions);
    GetFilesProcessingAdapterClasses(files);
    EXPECT_TRUE(partitions.empty());
    EXPECT_TRUE(files.empty());

    const TCustomFSAdapterClass a = FSAdapterClassOf<TAdapterA>();
    const TCustomFSAdapterClass b = FSAdapterClassOf<TAdapterB>();
    EXPECT_EQ(FSAdapterClassOf<TAdapterA>(), a);  // one class reference per class
    RegisterFSAdapterClass(b);
    RegisterFSAdapterClass(a);
    RegisterFSAdapterClass(b);
    // A null class is ignored, while the repeated b is kept: four calls leave the three entries b,
    // a, b.
    RegisterFSAdapterClass(nullptr);
    EXPECT_EQ(FSAdapters, (TFSAdaptersList{b, a, b}));

    GetPartitionsAdapterClasses(partitions);
    GetFilesProcessingAdapterClasses(files);
    EXPECT_EQ(partitions, (TPartitionsAdapterClasses{PartitionsB, PartitionsA, PartitionsB}));
    EXPECT_EQ(files, (TFilesProcessingAdapterClasses{FilesB, FilesA, FilesB}));
}

TEST(EngineProgress, StepCodesKeepTheirNumbers) {
    // Samples the numbering at points from 1 to 73, so a step inserted or removed between two of
    // them shifts a later code and fails here.
    const std::pair<int32_t, int32_t> codes[] = {
        {EP_PRT_FROM_FAT_FOLDERS, 1},
        {EP_PRT_SEARCHING_COMBINATION, 11},
        {EP_FILES_NTFS_READING_FILES, 12},
        {EP_FILES_FAT_SORTING_FILES, 20},
        {EP_DISK_SCAN, 28},
        {EP_LOADING_STATE, 30},
        {EP_FILES_CHECKING_MAX_PATH, 35},
        {EP_QN_CREATE_FOLDER, 40},
        {EP_QN_TOTAL_SAVING_PROGREESS, 41},
        {EP_DISK_SCAN_DATA_SORT, 45},
        {EP_QUICK_SCAN_FREE_SPACE, 48},
        {EP_SCAN_LOST_VOLUMES, 50},
        {EP_PRT_HFS_FROM_RAW_FILES, 55},
        {EP_FILES_HFS_CLEANUP_EXT_RECORDS, 60},
        {EP_FILES_HFS_CHECKING_RUNLISTS, 65},
        {EP_QUICK_SCAN_HFS_FILES, 70},
        {EP_RAID_SEARCHING_CONFIGURATIONS, 73},
    };
    for (const auto& [code, number] : codes) EXPECT_EQ(code, number);
}

}  // namespace
