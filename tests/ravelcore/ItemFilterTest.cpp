// The filter thread and the filtered index: the filter's rules as a table,
// the order of the index, renumbering, and readers running beside a reader
// that adds many items.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ItemStoreTestSupport.h"

using namespace ravelcore;
using namespace ravelcoretest;

namespace {

std::vector<uint8_t> Block(const tag_fsfilter& f) {
    std::vector<uint8_t> b(FS_FILTER_SIZE);
    WriteFsFilter(f, b.data());
    return b;
}

// The filtered tree as names, each checked to follow its listed parent.
std::vector<std::string> Listed(CUniversalFileSystem& s) {
    int32_t count = 0;
    EXPECT_TRUE(s.GetFilteredCount(&count));
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i) {
        CFileObject o;
        EXPECT_TRUE(s.GetFilteredItem(static_cast<uint32_t>(i), &o));
        EXPECT_EQ(o.m_iItemId, static_cast<uint32_t>(i));
        if (o.m_iParentItemId != POS_NO_PARENT) EXPECT_LT(o.m_iParentItemId, static_cast<uint32_t>(i));
        names.push_back(Narrow(o.m_oFileInfo.oFileInfo.oName));
    }
    return names;
}

// Drive, one file system, a folder "docs" with two files, a deleted file at
// the root and a folder without passing content.
void Fill(CUniversalFileSystem& s) {
    s.AddVolume(u"Drive");
    s.AddFileSystemFolders(10);
    s.AddFileObject(Item(10, 100, POS_ROOT, u"docs", true));
    s.AddFileObject(Item(10, 101, 100, u"A.TXT", false, 100));
    s.AddFileObject(Item(10, 102, 100, u"b.txt", false, 200));
    s.AddFileObject(Item(10, 103, POS_ROOT, u"gone.bin", false, 300, true));
    s.AddFileObject(Item(10, 104, POS_ROOT, u"empty", true));
}

TEST(ItemFilter, Rules) {
    auto with = [](auto change) {
        tag_fsfilter f;
        f.bIsGlobalActive = true;
        change(f);
        return f;
    };
    auto templ = [](tag_fsfilter& f, const char16_t* t) {
        f.bIsTemplateActive = true;
        std::memcpy(f.oTemplate, t, 2 * std::char_traits<char16_t>::length(t));
    };
    struct Case {
        const char* what;
        tag_fsfilter filter;
        std::vector<std::string> listed;
    } cases[] = {
        {"off", tag_fsfilter{},
         {"Drive", "Volume", "Root", "Lost Objects", "Raw Files", "docs", "A.TXT", "b.txt", "gone.bin", "empty"}},
        {"on, everything wanted", with([](tag_fsfilter&) {}),
         {"Drive", "Volume", "Root", "docs", "A.TXT", "b.txt", "gone.bin"}},
        {"nothing wanted", with([](tag_fsfilter& f) { f.bIsRegularRequired = f.bIsDeletedRequired = false; }),
         {"Drive", "Volume"}},
        {"deleted only", with([](tag_fsfilter& f) { f.bIsRegularRequired = false; }),
         {"Drive", "Volume", "Root", "gone.bin"}},
        {"minimum equal is out", with([](tag_fsfilter& f) { f.bIsMinimalSizeActive = true, f.iMinimalSize = 100; }),
         {"Drive", "Volume", "Root", "docs", "b.txt", "gone.bin"}},
        {"maximum equal is out", with([](tag_fsfilter& f) { f.bIsMaximalSizeActive = true, f.iMaximalSize = 300; }),
         {"Drive", "Volume", "Root", "docs", "A.TXT", "b.txt"}},
        {"template lowers the name", with([&](tag_fsfilter& f) { templ(f, u"*.txt"); }),
         {"Drive", "Volume", "Root", "docs", "A.TXT", "b.txt"}},
        {"template one character", with([&](tag_fsfilter& f) { templ(f, u"?.txt"); }),
         {"Drive", "Volume", "Root", "docs", "A.TXT", "b.txt"}},
        {"nothing passing", with([&](tag_fsfilter& f) { templ(f, u"*.doc"); }), {"Drive", "Volume"}},
    };
    CStoreFixture store;
    CUniversalFileSystem& s = *store.store;
    Fill(s);
    for (const Case& c : cases) {
        const auto block = Block(c.filter);
        s.SetFilter(block.data());
        ASSERT_TRUE(s.WaitForFilter()) << c.what;
        EXPECT_EQ(Listed(s), c.listed) << c.what;
    }
    // Filter off: the filtered id is the item index.
    s.SetFilter(Block(tag_fsfilter{}).data());
    ASSERT_TRUE(s.WaitForFilter());
    for (uint32_t i = 0; i < s.GetItemCount(); ++i) {
        CFileObject o;
        ASSERT_TRUE(s.GetItem(i, &o));
        EXPECT_EQ(o.m_iItemId, i);
    }
    // A new volume brings the defaults back: everything is listed.
    s.SetFilter(Block(with([](tag_fsfilter& f) { f.bIsRegularRequired = f.bIsDeletedRequired = false; })).data());
    Fill(s);
    ASSERT_TRUE(s.WaitForFilter());
    EXPECT_EQ(Listed(s).size(), 10u);
}

TEST(ItemFilter, TheBlockIsReadFieldByField) {
    tag_fsfilter f;
    f.bIsGlobalActive = true;
    f.oTemplate[0] = u'a';
    f.bIsTemplateActive = true;
    f.iMinimalSize = 0x0102030405060708;
    f.bIsMinimalSizeActive = true;
    f.iMaximalSize = 0x1112131415161718;
    f.bIsRegularRequired = false;
    const auto b = Block(f);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 'a');
    EXPECT_EQ(b[513], 1);
    EXPECT_EQ(b[514], 0x08);
    EXPECT_EQ(b[521], 0x01);
    EXPECT_EQ(b[522], 1);
    EXPECT_EQ(b[523], 0x18);
    EXPECT_EQ(b[531], 0);
    EXPECT_EQ(b[532], 0);
    EXPECT_EQ(b[533], 1);
    tag_fsfilter back;
    ReadFsFilter(b.data(), back);
    EXPECT_EQ(back.iMaximalSize, f.iMaximalSize);
    EXPECT_FALSE(back.bIsRegularRequired);
    // A template without its end is cut at the block's end.
    std::vector<uint8_t> full(FS_FILTER_SIZE, 'x');
    ReadFsFilter(full.data(), back);
    EXPECT_EQ(back.oTemplate[FS_FILTER_TEMPLATE_CHARS - 1], 0);
}

TEST(ItemFilter, AChangedFilterRenumbers) {
    CStoreFixture store;
    CUniversalFileSystem& s = *store.store;
    Fill(s);
    ASSERT_TRUE(s.WaitForFilter());
    CFileObject before;
    ASSERT_TRUE(s.GetFilteredItem(7, &before));
    EXPECT_EQ(before.m_oFileInfo.oFileInfo.oName, u"b.txt");
    tag_fsfilter f;
    f.bIsGlobalActive = true;
    f.bIsRegularRequired = false;
    s.SetFilter(Block(f).data());
    ASSERT_TRUE(s.WaitForFilter());
    CFileObject after;
    ASSERT_TRUE(s.GetFilteredItem(3, &after));
    EXPECT_EQ(after.m_oFileInfo.oFileInfo.oName, u"gone.bin");
    EXPECT_FALSE(s.GetFilteredItem(4, &after));
    // The items no longer listed carry no filtered ids.
    CFileObject docs;
    ASSERT_TRUE(s.GetItem(5, &docs));
    EXPECT_EQ(docs.m_iItemId, POS_INVALID_ITEM);
    EXPECT_EQ(docs.m_iParentItemId, POS_NO_PARENT);
}

TEST(ItemFilter, ViewStateIsKeptWithTheItem) {
    CStoreFixture store;
    CUniversalFileSystem& s = *store.store;
    Fill(s);
    ASSERT_TRUE(s.WaitForFilter());
    TFsInfo info{};
    info.iHandle = 0x1234;
    info.bIsUnrolled = 1;
    info.iSelection = 7;
    info.iFileSize = 999;  // not read
    ASSERT_TRUE(s.UpdateItemInfo(6, &info));
    EXPECT_FALSE(s.UpdateItemInfo(100, &info));
    EXPECT_FALSE(s.UpdateItemInfo(6, nullptr));
    CFileObject o;
    ASSERT_TRUE(s.GetFilteredItem(6, &o));
    EXPECT_EQ(o.iHandle, 0x1234);
    EXPECT_EQ(o.bIsUnrolled, 1u);
    EXPECT_EQ(o.iSelection, 7);
    EXPECT_EQ(o.m_oFileInfo.oFileInfo.iLength, 100);
    int32_t fs = 0, index = 0, object = 0;
    ASSERT_TRUE(s.GetItemSource(6, &fs, &index, &object));
    EXPECT_EQ(fs, 10);
    EXPECT_EQ(index, 6);
    EXPECT_EQ(object, 101);
    EXPECT_FALSE(s.GetItemSource(10, &fs, &index, &object));
}

// While a reader adds many items, two threads read the filtered list: every
// item handed out follows its listed parent; a reset while they read leaves
// an empty, consistent store.
TEST(ItemFilter, ReadersBesideALoadingReader) {
    CStoreFixture store;
    CUniversalFileSystem& s = *store.store;
    s.AddVolume(u"Drive");
    s.AddFileSystemFolders(10);
    tag_fsfilter f;
    f.bIsGlobalActive = true;
    s.SetFilter(Block(f).data());
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    auto reader = [&] {
        while (!done) {
            int32_t count = 0;
            s.GetFilteredCount(&count);
            for (int32_t i = count > 50 ? count - 50 : 0; i < count; ++i) {
                CFileObject o;
                if (!s.GetFilteredItem(static_cast<uint32_t>(i), &o)) continue;
                if (o.m_iParentItemId != POS_NO_PARENT && o.m_iParentItemId >= static_cast<uint32_t>(i)) ++faults;
                if (o.m_iItemId != static_cast<uint32_t>(i) && o.m_iItemId != POS_INVALID_ITEM) ++faults;
            }
        }
    };
    std::thread r1(reader), r2(reader);
    constexpr uint32_t ITEMS = 100000;
    for (uint32_t i = 0; i < ITEMS; ++i) {
        const uint32_t folder = 1000 + i / 100;
        if (i % 100 == 0) s.AddFileObject(Item(10, folder, POS_ROOT, u"d", true));
        s.AddFileObject(Item(10, 200000 + i, folder, u"f", false, 1));
    }
    ASSERT_TRUE(s.WaitForFilter());
    int32_t count = 0;
    s.GetFilteredCount(&count);
    EXPECT_EQ(count, static_cast<int32_t>(3 + ITEMS + ITEMS / 100));  // drive, volume, root, folders, files
    s.ResetStore();
    done = true;
    r1.join();
    r2.join();
    EXPECT_EQ(faults, 0);
    EXPECT_TRUE(s.GetFilteredCount(&count));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(s.GetItemCount(), 0u);
    CFileObject o;
    EXPECT_FALSE(s.GetItem(0, &o));
}

// The engine raises its shutdown flag while it replaces its work thread:
// pauses and resumes do not wait meanwhile, and once the flag is down again
// the items of the next scan are listed.
TEST(ItemFilter, TheFilterIdlesWhileTheEngineShutsDown) {
    CStoreFixture store;
    CUniversalFileSystem& s = *store.store;
    store.shutdown = 1;
    EXPECT_FALSE(s.WaitForFilter(500));
    s.PauseFilter();
    s.ResumeFilter();
    Fill(s);  // a reset on the way
    store.shutdown = 0;
    ASSERT_TRUE(s.WaitForFilter());
    EXPECT_EQ(Listed(s).size(), 10u);
}

}  // namespace
