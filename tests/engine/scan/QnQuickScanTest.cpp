// The quick scan: the used-space collector, the adapter interface it asks,
// and the walks of live NTFS and FAT volumes with the free-space pass.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/QnStreams64.h"
#include "engine/scan/QnScanResult.h"
#include "engine/scan/QnScanSpace.h"
#include "support/TestSupport.h"

namespace {

// An adapter with one counter whose value is given by its id.
template <uint32_t Id>
class TCountingAdapter : public TCustomScanAdapter {
public:
    using TCustomScanAdapter::TCustomScanAdapter;
    uint32_t AdapterId() const override { return Id; }
    int32_t GetCountersCount() const override { return 2; }
    int32_t GetCounterValue(int32_t Index) const override { return int32_t(Id * 10 + uint32_t(Index)); }
    bool RecognizeSector(uint32_t, uint32_t, TRecognitionContextData&) override { return false; }
};
template <uint32_t Id>
std::unique_ptr<TCustomScanAdapter> MakeCounting(TScanResult* R) {
    return std::make_unique<TCountingAdapter<Id>>(*R);
}

}  // namespace

TEST(SpaceCollector, AnswersTheSortedUnionOfWhatWasAdded) {
    struct TRow {
        const char* Name;
        std::vector<TRunList> Added;
        TRunList Want;
    };
    const TRow rows[] = {
        {"nothing", {}, {}},
        {"one run", {{{7, 3}}}, {{7, 3}}},
        {"touching runs join", {{{10, 5}}, {{15, 3}}}, {{10, 8}}},
        {"a gap keeps them apart", {{{10, 5}}, {{16, 3}}}, {{10, 5}, {16, 3}}},
        {"unsorted, in one list", {{{40, 2}, {10, 5}, {20, 1}}}, {{10, 5}, {20, 1}, {40, 2}}},
        {"overlap extends to the later end", {{{10, 10}}, {{12, 3}, {18, 7}}}, {{10, 15}}},
        {"a run inside another", {{{100, 50}, {110, 5}}}, {{100, 50}}},
        {"empty runs add nothing", {{{5, 0}, {9, 1}, {30, 0}}}, {{9, 1}}},
        {"an end past 32 bits is cut", {{{0xFFFFFFF0u, 0x100}}, {{0xFFFFFF00u, 0x10}}},
         {{0xFFFFFF00u, 0x10}, {0xFFFFFFF0u, 0xF}}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TSpaceCollector c;
        for (const TRunList& rl : row.Added) c.AddRunList(rl);
        TRunList got = {{1, 1}};
        c.GetSpace(got);
        EXPECT_EQ(got, row.Want);
        // The collector starts over empty.
        c.GetSpace(got);
        EXPECT_TRUE(got.empty());
    }
}

TEST(SpaceCollector, ManyChunksKeepEveryRun) {
    // Three chunks and a bit: every other sector, added backwards.
    const uint32_t n = uint32_t(TSpaceCollector::CHUNK_SIZE) * 3 + 5;
    TSpaceCollector c;
    for (uint32_t i = n; i-- > 0;) c.AddRunList({{i * 2, 1}});
    c.AddRunList({{1, 2 * n}});  // fills every gap
    TRunList got;
    c.GetSpace(got);
    EXPECT_EQ(got, (TRunList{{0, 2 * n + 1}}));
}

TEST(ScanAdapters, CounterAdapterAsksTheFirstAdapterOfThatId) {
    auto r = NewStatic<TScanResult>();
    EXPECT_EQ(r->CounterAdapter(7, 0), 0);  // outside a scan
    r->InitFSAdapters({&MakeCounting<7>, &MakeCounting<3>, nullptr});
    EXPECT_EQ(r->CounterAdapter(7, 1), 71);
    EXPECT_EQ(r->CounterAdapter(3, 0), 30);
    EXPECT_EQ(r->CounterAdapter(5, 0), 0);  // unknown id
    r->FreeFSAdapters();
    EXPECT_EQ(r->CounterAdapter(7, 1), 0);
}

TEST(ScanAdapters, FindRawFileTypesByTheNamesExtension) {
    auto r = NewStatic<TScanResult>();
    TCountingAdapter<1> a(*r);
    TFileTypeCheckers types;
    EXPECT_FALSE(a.FindRawFileTypes(u"photo.jpg", types));  // no roots yet
    r->CreateRoots(nullptr);
    EXPECT_TRUE(a.FindRawFileTypes(u"photo.JPG", types));
    ASSERT_FALSE(types.empty());
    EXPECT_FALSE(a.FindRawFileTypes(u"photo", types));
    EXPECT_TRUE(types.empty());
    EXPECT_FALSE(a.FindRawFileTypes(u"photo.nosuchext", types));
}

TEST(ScanAdapters, AdapterQuickScanInfoDefaults) {
    auto info = NewStatic<TSL_AdapterQuickScanInfo>();
    EXPECT_EQ(info->ZeroLCN(), 0u);
    EXPECT_EQ(info->SectorsPerCluster(), 1u);
    EXPECT_EQ(TSL_AdapterQuickScanInfo::StaticClass().GetClassCode(), 114);
}
