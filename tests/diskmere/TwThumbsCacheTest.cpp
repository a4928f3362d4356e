// The thumbnail cache: copies kept per item, the least recent entry evicted
// first, a lookup counting as a use, capacity changes, and full-width keys.
#include <gtest/gtest.h>

#include <vector>

#include "diskmere/TwThumbsCache.h"
#include "ui/Graphics.h"

namespace {

std::unique_ptr<TBitmap> Solid(TColor Color, int32_t W = 4, int32_t H = 3) {
    auto b = std::make_unique<TBitmap>(W, H);
    b->GetCanvas()->Brush.Color = Color;
    b->GetCanvas()->FillRect({0, 0, W, H});
    return b;
}

// Item addresses: distinct, never dereferenced.
const void* ItemAt(uintptr_t N) { return reinterpret_cast<const void*>(0x1000 + N * 16); }

// Get counts as a use, so a hit here also makes the item the most recent one. Calls to this helper
// before an Add therefore change what is evicted.
bool Has(TThumbnailsCache& Cache, const void* Item) {
    TBitmap* b = nullptr;
    return Cache.Get(Item, b);
}

TEST(TwThumbsCache, KeepsOwnCopiesAndTheNewerBitmapOfAnItem) {
    TThumbnailsCache cache;
    EXPECT_EQ(cache.GetCapacity(), 100);
    auto red = Solid(clRed);
    cache.Add(ItemAt(1), red.get());
    red->GetCanvas()->Brush.Color = clBlue;  // the cache holds a copy, not this bitmap
    red->GetCanvas()->FillRect({0, 0, 4, 3});
    TBitmap* got = nullptr;
    ASSERT_TRUE(cache.Get(ItemAt(1), got));
    ASSERT_NE(got, red.get());
    EXPECT_EQ(static_cast<uint32_t>(got->GetCanvas()->GetPixel(2, 1)), ColorToRGB(clRed));

    // Both size and colour differ from the first bitmap; column 4, read below, does not exist in a
    // bitmap 4 pixels wide.
    auto green = Solid(clGreen, 5, 2);
    cache.Add(ItemAt(1), green.get());
    EXPECT_EQ(cache.GetCount(), 1);
    ASSERT_TRUE(cache.Get(ItemAt(1), got));
    EXPECT_EQ(got->GetWidth(), 5);
    EXPECT_EQ(static_cast<uint32_t>(got->GetCanvas()->GetPixel(4, 1)), ColorToRGB(clGreen));

    // got still points to the green bitmap at this point, so the null check shows that a miss
    // resets the output argument.
    EXPECT_FALSE(cache.Get(ItemAt(2), got));
    EXPECT_EQ(got, nullptr);
    cache.Clear();
    EXPECT_EQ(cache.GetCount(), 0);
    EXPECT_FALSE(Has(cache, ItemAt(1)));
    cache.Add(ItemAt(3), nullptr);  // usable again after Clear; null stores an empty bitmap
    ASSERT_TRUE(cache.Get(ItemAt(3), got));
    EXPECT_TRUE(got->Empty());
}

TEST(TwThumbsCache, TheLeastRecentlyUsedEntryGoesFirst) {
    auto pic = Solid(clRed);
    for (bool touchFirst : {false, true}) {
        SCOPED_TRACE(touchFirst ? "item 0 looked up before the 101st" : "no lookup");
        TThumbnailsCache cache;
        // Fills the cache to its default capacity exactly, leaving item 0 the oldest and item 1
        // next. The Add of item 100 then evicts item 0, or item 1 if item 0 was looked up in
        // between.
        for (uintptr_t i = 0; i < 100; ++i) cache.Add(ItemAt(i), pic.get());
        if (touchFirst) EXPECT_TRUE(Has(cache, ItemAt(0)));
        cache.Add(ItemAt(100), pic.get());
        EXPECT_EQ(cache.GetCount(), 100);
        EXPECT_EQ(Has(cache, ItemAt(0)), touchFirst);
        EXPECT_EQ(Has(cache, ItemAt(1)), !touchFirst);
        EXPECT_TRUE(Has(cache, ItemAt(100)));
    }
    // Adding an item again also counts as a use.
    TThumbnailsCache cache;
    cache.SetCapacity(2);
    cache.Add(ItemAt(0), pic.get());
    cache.Add(ItemAt(1), pic.get());
    // The order from oldest is now 1, 0, so item 2 pushes out item 1. If a repeated Add did not
    // count as a use, item 0 would go instead.
    cache.Add(ItemAt(0), pic.get());
    cache.Add(ItemAt(2), pic.get());
    EXPECT_TRUE(Has(cache, ItemAt(0)));
    EXPECT_FALSE(Has(cache, ItemAt(1)));
}

TEST(TwThumbsCache, LoweringTheCapacityEvictsExactlyTheSurplus) {
    auto pic = Solid(clRed);
    TThumbnailsCache cache;
    for (uintptr_t i = 0; i < 100; ++i) cache.Add(ItemAt(i), pic.get());
    // 100 - 60 = 40 entries must go, and they are the oldest: items 0 to 39.
    cache.SetCapacity(60);
    EXPECT_EQ(cache.GetCount(), 60);
    std::vector<uintptr_t> missing;
    // The lookups reorder the entries but evict none, so one pass sees the state SetCapacity left.
    // Missing items are collected in ascending order, which lets the two vectors be compared
    // directly.
    for (uintptr_t i = 0; i < 100; ++i)
        if (!Has(cache, ItemAt(i))) missing.push_back(i);
    std::vector<uintptr_t> oldest;
    for (uintptr_t i = 0; i < 40; ++i) oldest.push_back(i);
    EXPECT_EQ(missing, oldest);

    TThumbnailsCache small;
    for (uintptr_t i = 0; i < 10; ++i) small.Add(ItemAt(i), pic.get());
    // The capacity drops from 100 to 60 but stays above the 10 entries held, so nothing is
    // evicted.
    small.SetCapacity(60);
    EXPECT_EQ(small.GetCount(), 10);
    TThumbnailsCache empty;
    // Even the lowest capacity must work when there is no entry to evict.
    empty.SetCapacity(0);
    EXPECT_EQ(empty.GetCount(), 0);
}

TEST(TwThumbsCache, ItemsDifferingAboveBit31AreTwoEntries) {
    if (sizeof(void*) < 8) GTEST_SKIP() << "pointers of 32 bits";
    const uintptr_t low = 0x5000;
    const void* a = reinterpret_cast<const void*>(low);
    // This gives 0x1000005000 against 0x5000, equal in their low 32 bits. A key cut to 32 bits
    // would merge them into one entry, with blue in place of red. The addresses serve as keys only
    // and point to no object.
    const void* b = reinterpret_cast<const void*>((uintptr_t{1} << 36) | low);
    TThumbnailsCache cache;
    auto red = Solid(clRed), blue = Solid(clBlue);
    cache.Add(a, red.get());
    cache.Add(b, blue.get());
    EXPECT_EQ(cache.GetCount(), 2);
    TBitmap* got = nullptr;
    ASSERT_TRUE(cache.Get(a, got));
    EXPECT_EQ(static_cast<uint32_t>(got->GetCanvas()->GetPixel(0, 0)), ColorToRGB(clRed));
    ASSERT_TRUE(cache.Get(b, got));
    EXPECT_EQ(static_cast<uint32_t>(got->GetCanvas()->GetPixel(0, 0)), ColorToRGB(clBlue));
}

}  // namespace
