// The adapter's older item store: the search positions, the NTFS boot test
// on a real mkntfs boot sector, ids of several file systems, placeholders,
// parents found, lost and postponed, the date text, items built from the
// records of an mkntfs and ntfs-3g volume against istat, the copy for the
// caller and the filter thread's pause and restart.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

#include "NtfsTestSupport.h"
#include "platform/CodePages.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/DebugAssert.h"
#include "ravelcore/ItemSets.h"
#include "ravelcore/NtfsFile.h"

using namespace ravelcore;
using namespace ravelcoretest;

namespace {

class ItemSets : public NtfsVolumeTest {
protected:
    // Hands out a reference into the adapter's own state, so what a test writes here is what the
    // library functions read on their next call.
    tag_itemsets& Sets() { return AdapterState().itemSets; }
    // Ids are given raw, without the file system's part. AddFsItemRegular puts that part in
    // itself: with file system 2, id 30 is stored as (2 << 32) + 30.
    std::shared_ptr<CFileInfoEx> Item(int64_t id, int64_t parent, bool folder = false, int64_t size = 0) {
        auto item = std::make_shared<CFileInfoEx>();
        item->m_iId = id;
        item->m_iParentId = parent;
        item->m_bIsFolder = folder;
        item->m_iSize = size;
        return item;
    }
    // The volume's placeholders entered as the older engine enters them.
    void Placeholders() {
        // The order of entry fixes the store indexes: the root must get index 1 and the lost
        // folder index 2, which later checks compare with as numbers.
        GenerateDummyItem(0, *Sets().volumeItem, ITEM_SET_VOLUME, "Volume %d");
        GenerateDummyItem(0, *Sets().rootItem, ITEM_SET_ROOT, "Root");
        GenerateDummyItem(0, *Sets().lostItem, ITEM_SET_LOST, "Lost Items");
        // A failed ASSERT leaves only this helper; the calling test is marked failed but runs on.
        ASSERT_TRUE(AddFsItemRegular(0, Sets().volumeItem, false));
        ASSERT_TRUE(AddFsItemRegular(0, Sets().rootItem, false));
        ASSERT_TRUE(AddFsItemRegular(0, Sets().lostItem, false));
    }
    std::vector<std::string> asserts;
    void SetUp() override {
        NtfsVolumeTest::SetUp();
        // The hook holds this fixture's pointer, so TearDown has to remove it before the fixture
        // is destroyed.
        SetAssertHook([this](const std::string& text) { asserts.push_back(text); });
    }
    void TearDown() override {
        SetAssertHook(nullptr);
        NtfsVolumeTest::TearDown();
    }
};

}  // namespace

// The first twelve positions are the sums of 0 or 1605, of 0, 63 or 126, and of 0 or 6, for
// example 1605 + 63 + 6 = 1674. The thirteenth is 2048.
TEST_F(ItemSets, SearchPositionsAscendOnceEach) {
    std::vector<uint64_t> positions;
    uint64_t p = 0;
    for (int i = 0; i < 13; ++i) {
        ASSERT_TRUE(GetNextSearchLocation(0, p, UINT64_MAX));
        positions.push_back(p);
    }
    EXPECT_EQ(positions, (std::vector<uint64_t>{0, 6, 63, 69, 126, 132, 1605, 1611, 1668, 1674, 1731, 1737, 2048}));
    // The next after 2048 and 3210 (both 1605 and 2048 steps) come once.
    ASSERT_TRUE(GetNextSearchLocation(0, p, UINT64_MAX));
    EXPECT_EQ(p, 3210u);

    // Emptying the list starts the search over. Of the positions listed above four lie below the
    // bound of 100, namely 0, 6, 63 and 69; the fifth, 126, is past it, so that call has to fail
    // and leave the caller's variable as it was.
    Sets().searchList.clear();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(GetNextSearchLocation(0, p, 100));
    p = 12345;
    EXPECT_FALSE(GetNextSearchLocation(0, p, 100));
    EXPECT_EQ(p, 12345u);
}

TEST_F(ItemSets, NtfsBootSectorOfTheExpectedForm) {
    if (!qntest::HaveTool("mkntfs")) GTEST_SKIP() << "needs mkntfs";
    const std::string image = m_dir.File("boot.img");
    qntest::RunOrFail("truncate -s 16M " + qntest::ShellQuote(image) + " && mkntfs -F -Q -f -q -s 512 -p 0 -H 255 -S 63 " +
                      qntest::ShellQuote(image) + " >/dev/null 2>&1");
    const TBytes disk = qntest::ReadFileBytes(image);
    // IsBootFound takes no buffer: it reads the sector kept in the store, so the test edits that
    // one in place.
    uint8_t* b = Sets().bootSector;
    const auto reset = [&] { std::memcpy(b, disk.data(), ITEM_SET_BOOT_SECTOR); };
    reset();
    // mkntfs writes the geometry asked for; the test is of that form.
    ASSERT_EQ(LE16(b + 24), 63);
    // Both fields are checked first, since a tool that ignored the options would otherwise make
    // the acceptance below fail for an unrelated reason.
    ASSERT_EQ(LE16(b + 26), 255);
    EXPECT_TRUE(IsBootFound(0));
    const struct {
        // Byte offset in the boot sector. One changed byte has to be enough for a refusal: 'M' at
        // 3 spoils the "NTFS" name, and 64 at 24 asks for 64 sectors per track where 63 is
        // expected.
        int at;
        uint8_t value;
    } changes[] = {{0, 0xE9}, {1, 0x53}, {2, 0x91}, {3, 'M'}, {6, 'T'}, {11, 0x01}, {12, 0x04}, {16, 2},
                   {17, 1},   {18, 1},   {19, 1},   {20, 1}, {22, 1}, {23, 1},    {24, 64},   {26, 254},
                   {32, 1},   {35, 1},   {36, 0x81}, {38, 0x81}};
    for (const auto& c : changes) {
        SCOPED_TRACE(c.at);
        // Starting again from the good sector keeps the cases apart; without it the second case
        // would be refused because of the first one's byte.
        reset();
        b[c.at] = c.value;
        EXPECT_FALSE(IsBootFound(0));
    }
}

TEST_F(ItemSets, IdsPlaceholdersAndParents) {
    Sets().fileSystem = 2;
    int64_t id = 16;
    ModifyFsId(0, id);
    // The file system's number goes into the upper 32 bits: 2 * 4294967296 + 16 = 8589934608.
    EXPECT_EQ(id, (int64_t(2) << 32) + 16);
    // A placeholder's id has the file system's number in the low bits and one high bit for its
    // kind: 48 for the volume, 49 for the root, 50 for the lost folder. The high bits keep it
    // apart from ids made of a file system and a record number.
    EXPECT_EQ(GenerateId(0, ITEM_SET_VOLUME), 2 | (int64_t(1) << 48));
    EXPECT_EQ(GenerateId(0, ITEM_SET_ROOT), 2 | (int64_t(1) << 49));
    EXPECT_EQ(GenerateId(0, ITEM_SET_LOST), 2 | (int64_t(1) << 50));
    // A kind outside these three gives id 0 and leaves one text in the assert hook.
    EXPECT_EQ(GenerateId(0, 4), 0);
    EXPECT_EQ(asserts.size(), 1u);
    // Cleared so that the count further down covers just what comes after this point.
    asserts.clear();

    // The bound for the running total of file sizes. It is small here so that a single large file
    // can pass it.
    Sets().limit = 1000;
    Placeholders();
    EXPECT_EQ(Utf16ToUtf8(Sets().volumeItem->m_oName), "Volume 2");
    EXPECT_EQ(Sets().volumeItem->m_iHandle, ITEM_SET_NO_HANDLE);
    EXPECT_EQ(Sets().rootItem->m_iIndex, 1);
    // The id from GenerateId goes through the same change as a file's when the item is added, so
    // the file system's number appears twice, in the low bits and from bit 32 up.
    EXPECT_EQ(Sets().rootItem->m_iId, (int64_t(2) << 32) | 2 | (int64_t(1) << 49));

    // A root child lands under "Root" though no folder 5 is known.
    auto rootChild = Item(30, 5, false, 10);
    rootChild->m_bIsRootChild = 1;
    ASSERT_TRUE(AddFsItemRegular(0, rootChild, false));
    EXPECT_EQ(rootChild->m_iParentId, Sets().rootItem->m_iId);
    EXPECT_EQ(rootChild->m_iParentIndex, 1);
    EXPECT_EQ(rootChild->m_iId, (int64_t(2) << 32) + 30);
    // An unknown parent: none, or "Lost Items" with the flag.
    auto orphan = Item(31, 77);
    // The last argument decides what an unknown parent leads to: false leaves id and index at -1,
    // true hangs the item under the lost placeholder.
    ASSERT_TRUE(AddFsItemRegular(0, orphan, false));
    EXPECT_EQ(orphan->m_iParentId, -1);
    EXPECT_EQ(orphan->m_iParentIndex, -1);
    auto lost = Item(32, 77);
    ASSERT_TRUE(AddFsItemRegular(0, lost, true));
    EXPECT_EQ(lost->m_iParentId, Sets().lostItem->m_iId);
    EXPECT_EQ(lost->m_iParentIndex, 2);

    // Children postponed before their folder move under it when it comes.
    for (int64_t n : {40, 41, 42}) AddFsItemPostpone(0, Item(n, 60, false, 100));
    // This one waits for folder 61, which never arrives, so it must still be postponed after
    // folder 60 has collected its three children.
    AddFsItemPostpone(0, Item(43, 61));
    EXPECT_EQ(Sets().postponed.size(), 4u);
    EXPECT_FALSE(IsFolderIdInMainFs(0, 60));
    // The folder's own parent 77 is unknown too, so it goes under the lost placeholder; its
    // children find it all the same.
    auto folder = Item(60, 77, true);
    ASSERT_TRUE(AddFsItemRegular(0, folder, true));
    EXPECT_TRUE(IsFolderIdInMainFs(0, 60));
    EXPECT_FALSE(IsFolderIdInMainFs(0, 0));
    // Item 30 is in the store but is a file, so its id does not count as a folder.
    EXPECT_FALSE(IsFolderIdInMainFs(0, 30));
    UpdateRealFsFromTempFs(0, 60);
    EXPECT_EQ(Sets().postponed.size(), 1u);
    std::vector<int64_t> under;
    // Children are found by their parent's index. The mask drops the file system's part, so (2 <<
    // 32) + 40 is compared as 40.
    for (const auto& item : Sets().items)
        if (item->m_iParentIndex == folder->m_iIndex) under.push_back(item->m_iId & 0xFFFFFFFF);
    std::sort(under.begin(), under.end());
    EXPECT_EQ(under, (std::vector<int64_t>{40, 41, 42}));
    // The files' sizes add up; past the limit the total stops at it.
    EXPECT_EQ(Sets().total, 310u);
    // 310 + 5000 would be 5310, so the total stops at 1000. The item is still accepted.
    ASSERT_TRUE(AddFsItemRegular(0, Item(44, 60, false, 5000), false));
    EXPECT_EQ(Sets().total, 1000u);
    EXPECT_EQ(asserts.size(), 1u);
    ClearPostponeFs(0);
    EXPECT_TRUE(Sets().postponed.empty());

    // The copy for the caller: view ids, the real id's low bits, bounded texts.
    TFsInfo info;
    // The filler shows which fields the copy writes: the date must still hold it afterwards.
    std::memset(&info, 0x5A, sizeof info);
    rootChild->m_iViewId = 7;
    rootChild->m_iViewParentId = 3;
    // Longer than the record's name field: 511 characters are kept and the zero stands at index
    // 511.
    rootChild->m_oName = WideString(600, u'n');
    rootChild->m_oDateText = u"5 Jul 11 14:03:09";
    rootChild->m_iHandle = 99;
    CopyFsInfoToUserBuffer(0, rootChild.get(), &info);
    EXPECT_EQ(info.iFileId, 7u);
    EXPECT_EQ(info.iParentId, 3u);
    // The stored id is (2 << 32) + 30 by now; the record gets its lower 32 bits.
    EXPECT_EQ(info.iRealId, 30u);
    // The record is packed: its 64-bit fields are read out by value.
    const int64_t size = info.iFileSize, handle = info.iHandle, date = info.iDate;
    EXPECT_EQ(size, 10);
    EXPECT_EQ(handle, 99);
    EXPECT_EQ(info.oFileName[510], u'n');
    EXPECT_EQ(info.oFileName[511], 0);
    // The date text has 17 characters, so its closing zero is at index 17, where the filler stood
    // before.
    EXPECT_EQ(info.oFileDate[17], 0);
    EXPECT_EQ(date, int64_t(0x5A5A5A5A5A5A5A5A));
    // With either pointer null the call only has to return.
    CopyFsInfoToUserBuffer(0, nullptr, &info);
    CopyFsInfoToUserBuffer(0, rootChild.get(), nullptr);
}

TEST_F(ItemSets, DateTexts) {
    struct {
        uint32_t y, mo, d, h, mi, s;
        const char* text;
    } rows[] = {
        {2011, 7, 5, 14, 3, 9, "5 Jul 11 14:03:09"}, {1999, 12, 31, 23, 59, 59, "31 Dec 99 23:59:59"},
        {2107, 1, 1, 0, 0, 0, "1 Jan 07 00:00:00"},  {2005, 13, 1, 0, 0, 0, " ??? "},
        {2005, 0, 1, 0, 0, 0, " ??? "},              {2005, 1, 0, 0, 0, 0, " ??? "},
        {2005, 1, 32, 0, 0, 0, " ??? "},             {2005, 1, 1, 24, 0, 0, " ??? "},
        {2005, 1, 1, 0, 60, 0, " ??? "},             {2005, 1, 1, 0, 0, 60, " ??? "},
    };
    for (const auto& r : rows) EXPECT_EQ(Utf16ToUtf8(ItemDateText(r.y, r.mo, r.d, r.h, r.mi, r.s)), r.text);
}

TEST_F(ItemSets, ItemsOfAnNtfsVolumeAgreeWithIstat) {
    for (const char* tool : {"mkntfs", "python3", "fls", "istat"})
        if (!qntest::HaveTool(tool)) GTEST_SKIP() << "needs mkntfs, python3 and sleuthkit";
    const std::string image = m_dir.File("ntfs.img");
    // The script's output says whether it could build the full volume; the number of items
    // demanded at the end depends on it.
    const bool full = qntest::RunOrFail("python3 " +
                                        qntest::ShellQuote(std::string(QN_SOURCE_DIR) +
                                                           "/tests/fixtures/ntfs/make_ntfs_image.py") +
                                        " " + qntest::ShellQuote(image))
                          .find("full") != std::string::npos;
    CNtfsFileSystem volume;
    UseImage(volume, image);
    // The placeholders have to be in the store first, because a root child takes the root
    // placeholder's id as its parent.
    Placeholders();
    size_t built = 0, refused = 0;
    // The lazy match stops at the first "File Modified" after the $STANDARD_INFORMATION heading,
    // as istat prints the times of $FILE_NAME as well. [\s\S] is used because a dot does not match
    // line ends.
    const std::regex modified(R"(\$STANDARD_INFORMATION[\s\S]*?File Modified:\s+(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d))");
    for (const TListed& row : FlsListing(image)) {
        // Names with a colon are alternate data streams, and "OrphanFile-" names are made up by
        // sleuthkit; neither is the name of a file record.
        if (row.name.find(':') != std::string::npos || row.name.rfind("OrphanFile-", 0) == 0) continue;
        SCOPED_TRACE(row.name);
        CNtfsFile file;
        ASSERT_TRUE(file.Init(&volume, row.record));
        CFileInfoEx item;
        // A marker value: BuildFsInfo overwrites it for a live root child and must leave it alone
        // for items deeper down. Deleted items at the top level get no parent check.
        int64_t parent = 1234;
        if (row.name[0] == '$') {
            // Names that begin with a dollar sign, such as the volume's own metadata files, are
            // refused.
            EXPECT_FALSE(BuildFsInfo(0, file, parent, item));
            ++refused;
            continue;
        }
        ASSERT_TRUE(BuildFsInfo(0, file, parent, item));
        ++built;
        EXPECT_EQ(item.m_iId, int64_t(row.record));
        EXPECT_EQ(item.m_bIsFolder, row.kind == 'd');
        EXPECT_EQ(item.m_bIsDeleted, row.deleted);
        if (row.kind == 'r') EXPECT_EQ(item.m_iSize, int64_t(row.size));
        if (row.top && !row.deleted) {
            EXPECT_EQ(item.m_bIsRootChild, 1);
            EXPECT_EQ(item.m_iParentId, Sets().rootItem->m_iId);
            EXPECT_EQ(parent, Sets().rootItem->m_iId);
        } else if (!row.top) {
            EXPECT_EQ(item.m_bIsRootChild, 0);
            EXPECT_EQ(parent, 1234);
        }
        const std::string stat =
            qntest::RunOrFail("istat -z UTC " + qntest::ShellQuote(image) + " " + std::to_string(row.record));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(stat, m, modified));
        static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        // stoi drops the leading zero of the day, so "05" becomes "5", and substr(2) turns "2011"
        // into "11".
        const std::string expected = std::to_string(std::stoi(m[3])) + " " + months[std::stoi(m[2]) - 1] + " " +
                                     m[1].str().substr(2) + " " + m[4].str() + ":" + m[5].str() + ":" + m[6].str();
        EXPECT_EQ(Utf16ToUtf8(item.m_oDateText), expected);
    }
    // Lower bounds, so that a listing that came out empty or was skipped over cannot pass
    // unnoticed.
    EXPECT_GE(refused, 10u);
    EXPECT_GE(built, full ? 20u : 2u);
}

TEST_F(ItemSets, FilterThreadPauseAndRestartWaitForItsAnswer) {
    tag_itemsets& sets = Sets();
    // A thread that answers 120 ms late, as the filter thread polls its flag.
    sets.filterActive = 1;
    // The delay makes the waiting visible: a pause or restart that returned at once would find
    // filterActive still at its old value in the checks below.
    std::thread filter([&] {
        while (!sets.filterPause) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        sets.filterActive = 0;
        while (sets.filterPause) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        sets.filterActive = 1;
    });
    EXPECT_TRUE(FilterThreadPause(0));
    EXPECT_EQ(sets.filterActive, 0);
    EXPECT_TRUE(FilterThreadRestart(0));
    EXPECT_EQ(sets.filterActive, 1);
    // The thread writes filterActive, so it must have ended before the test sets that flag by
    // hand.
    filter.join();
    // A thread that never answers: both give up after their ten steps, at once
    // when the library shuts down.
    sets.filterActive = 1;
    const auto start = std::chrono::steady_clock::now();
    // True comes back although nobody answered, so the result alone does not tell that the filter
    // thread has stopped.
    EXPECT_TRUE(FilterThreadPause(0));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
    // With filterActive at 0 the restart would wait for a 1 that never comes; the shutdown flag
    // has to cut that short.
    AdapterState().shutdown = 1;
    sets.filterActive = 0;
    const auto again = std::chrono::steady_clock::now();
    EXPECT_TRUE(FilterThreadRestart(0));
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(450));
    // Put back, since the flag lives in the adapter's state and not in this test.
    AdapterState().shutdown = 0;
}
