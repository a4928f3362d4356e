#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "engine/files/FileNodesFixture.h"
#include "engine/files/QnFilesPools.h"

namespace {

// Pooled variants as the file-system nodes declare them; the file keeps its
// name in the shared name store.
class TPooledFile : public TTestFile {
    QN_STATIC_CLASS(TPooledFile, TTestFile, 253, 0, "Pooled File")
    QN_POOLED_CLASS(TPooledFile)
    ~TPooledFile() override { FileNamesStorage().MTFreeWideString(PoolName); }
    void SetPoolName(const WideString& S) {
        FileNamesStorage().MTFreeWideString(PoolName);
        PoolName = nullptr;
        PoolName = FileNamesStorage().MTNewWideString(S);
    }
    WideChar* PoolName = nullptr;
};

class TPooledFolder : public TTestFolder {
    QN_STATIC_CLASS(TPooledFolder, TTestFolder, 254, 0, "Pooled Folder")
    QN_POOLED_CLASS(TPooledFolder)
};

// Larger than its pooled base: must take the general heap.
class TBiggerFile : public TPooledFile {
    QN_STATIC_CLASS(TBiggerFile, TPooledFile, 255, 0, "Bigger File")
    char Extra[40] = {};
};

std::unique_ptr<TTestVolume> BuildTree(std::mt19937& Rng, int Files) {
    auto volume = NewStatic<TTestVolume>();
    auto* root = NewStaticChild<TPooledFolder>(*volume);
    TPooledFolder* folder = root;
    for (int i = 0; i < Files; ++i) {
        if (Rng() % 8 == 0) folder = NewStaticChild<TPooledFolder>(*root);
        auto* file = NewStaticChild<TPooledFile>(*folder);
        file->Size = Rng() % 1000;
        file->SetPoolName(u"file" + WideString(Rng() % 20, u'x'));
    }
    CountBottomUp(*root);
    return volume;
}

TEST(FilePools, RecordsComeFromTheClassPoolAndGoBack) {
    TClassStorage& files = ClassStorageOf<TPooledFile>();
    EXPECT_EQ(files.GetRecordSize(), static_cast<int32_t>(sizeof(TPooledFile)));
    EXPECT_EQ(files.GetRecordsPerHeap(), POOL_BLOCK_SIZE / static_cast<int32_t>(sizeof(TPooledFile)));
    const int32_t before = files.GetAllocatedCount();
    {
        auto file = NewStatic<TPooledFile>();
        EXPECT_EQ(files.GetAllocatedCount(), before + 1);
        auto bigger = NewStatic<TBiggerFile>();
        EXPECT_EQ(files.GetAllocatedCount(), before + 1);
        // Created through the class registry's factory as well.
        std::unique_ptr<TStaticLeaf> made = TPooledFile::StaticClass().NewInstance();
        EXPECT_EQ(files.GetAllocatedCount(), before + 2);
    }
    EXPECT_EQ(files.GetAllocatedCount(), before);

    TMTWideStringStorage& names = FileNamesStorage();
    EXPECT_EQ(names.GetHeapSize(), static_cast<uint32_t>(POOL_BLOCK_SIZE));
    EXPECT_EQ(names.MTNewWideString(u""), nullptr);
    WideChar* p = names.MTNewWideString(u"name.txt");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(WideString(p), u"name.txt");
    names.MTFreeWideString(p);
    names.MTFreeWideString(nullptr);
}

// One thread builds trees and hands them over; the other frees them while
// the first builds the next, both taking nodes and names from the same pools.
TEST(FilePools, TwoThreadsBuildingAndFreeingTreesShareThePools) {
    const int32_t filesBefore = ClassStorageOf<TPooledFile>().GetAllocatedCount();
    const int32_t foldersBefore = ClassStorageOf<TPooledFolder>().GetAllocatedCount();
    std::mutex lock;
    std::deque<std::unique_ptr<TTestVolume>> handed;
    std::atomic<bool> done{false};
    std::atomic<int> freed{0};

    std::thread clearer([&] {
        for (;;) {
            std::unique_ptr<TTestVolume> tree;
            bool finished = false;
            {
                // The end is read under the lock: a tree handed over after an
                // empty look but before the end was set is not left behind.
                std::lock_guard<std::mutex> g(lock);
                if (!handed.empty()) {
                    tree = std::move(handed.front());
                    handed.pop_front();
                } else {
                    finished = done;
                }
            }
            if (tree) {
                tree.reset();
                ++freed;
            } else if (finished) {
                return;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::mt19937 rng(7);
    constexpr int kTrees = 40;
    for (int t = 0; t < kTrees; ++t) {
        auto tree = BuildTree(rng, 500);
        // A tree the builder frees itself, interleaved with the clearer's.
        if (t % 5 == 0) BuildTree(rng, 50).reset();
        std::lock_guard<std::mutex> g(lock);
        handed.push_back(std::move(tree));
    }
    done = true;
    clearer.join();
    EXPECT_EQ(freed, kTrees);
    EXPECT_EQ(ClassStorageOf<TPooledFile>().GetAllocatedCount(), filesBefore);
    EXPECT_EQ(ClassStorageOf<TPooledFolder>().GetAllocatedCount(), foldersBefore);
}

// A tree built on this thread and freed on a background thread after the
// builder has finished with the pools still returns its memory to them.
TEST(FilePools, TreeFreedOnABackgroundThreadReturnsItsRecords) {
    const int32_t before = ClassStorageOf<TPooledFile>().GetAllocatedCount();
    std::mt19937 rng(11);
    auto tree = BuildTree(rng, 2000);
    EXPECT_EQ(ClassStorageOf<TPooledFile>().GetAllocatedCount(), before + 2000);
    std::thread([t = std::move(tree)]() mutable { t.reset(); }).join();
    EXPECT_EQ(ClassStorageOf<TPooledFile>().GetAllocatedCount(), before);
}

}  // namespace
