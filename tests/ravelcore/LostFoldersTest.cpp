// The end of loading a file system: lost folders for the parents that never
// came, folders a cycle leaves parked, and the file system's count.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ItemStoreTestSupport.h"
#include "platform/Time.h"

using namespace ravelcore;
using namespace ravelcoretest;

namespace {

// Has to be the text of the moment CallTime returns; change the two together.
constexpr const char* kDate = "05 Mar 2024 14:03:09";

TDateTime CallTime() {
    TDateTime t = 0;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(TryEncodeDateTime(2024, 3, 5, 14, 3, 9, 0, t));
    return t;
}

// Every item as "fs:path", a lost folder with "#" and its object id; a lost
// folder is checked to be a deleted folder of kind 1 dated with the call.
std::set<std::string> Tree(CUniversalFileSystem& s) {
    std::set<std::string> out;
    // Paths by store position. An item's parent must stand before it in the store; otherwise at()
    // throws and the test fails.
    std::vector<std::string> paths;
    for (uint32_t i = 0;; ++i) {
        CFileObject o;
        if (!s.GetItem(i, &o)) break;
        const auto& info = o.m_oFileInfo.oFileInfo;
        std::string path = Narrow(info.oName);
        // Values from POS_FIRST_RESERVED up are no positions in the store, so such an item starts
        // a path of its own.
        if (o.m_iStoreParentId < POS_FIRST_RESERVED) path = paths.at(o.m_iStoreParentId) + "/" + path;
        paths.push_back(path);
        if (info.oName.rfind(u"Lost Folder", 0) == 0) {
            EXPECT_TRUE(info.bIsFolder && info.bIsDeleted) << path;
            EXPECT_EQ(info.oFileType, 1u) << path;
            EXPECT_EQ(Narrow(info.oDateTime), kDate) << path;
            EXPECT_EQ(info.iParentId, POS_LOST_OBJECTS) << path;
            // Added after the path was stored for the children, so theirs show the plain folder
            // name without the id.
            path += "#" + std::to_string(info.iObjectId);
        } else {
            EXPECT_FALSE(info.bIsDeleted) << path;
        }
        // A set ignores the store's order, but it would also merge two items of equal path; the
        // item count compared in the test reveals that.
        out.insert(std::to_string(info.iFileSystemId) + ":" + path);
    }
    return out;
}

// Adds what is there before a case puts anything in: the drive, listed under file system 0, and
// four folders for each file system.
std::set<std::string> WithFolders(std::set<std::string> items, const std::vector<int32_t>& fsIds = {10}) {
    items.insert("0:Drive");
    for (int32_t fs : fsIds)
        for (const char* p : {"Drive/Volume", "Drive/Volume/Root", "Drive/Volume/Lost Objects", "Drive/Volume/Raw Files"})
            items.insert(std::to_string(fs) + ":" + p);
    return items;
}

void Complete(CUniversalFileSystem& s, int32_t fs) {
    int64_t count = 0, length = 0;
    s.CompleteFileSystem(fs, count, length);
}

TEST(LostFolders, Cases) {
    const std::string lost = "10:Drive/Volume/Lost Objects/";
    struct Case {
        const char* what;
        std::function<void(CUniversalFileSystem&)> fill;
        bool complete;  // CompleteFileSystem, else MakeLostFolders alone
        std::set<std::string> tree;
        // The count starts at 5 for a file system without items, which matches the drive and the
        // four folders. Made lost folders count as well; items still parked add neither to the
        // count nor to the length.
        int64_t count, length;  // of file system 10
    } cases[] = {
        {"nothing parked",
         [](CUniversalFileSystem& s) {
             s.AddFileObject(Item(10, 100, POS_ROOT, u"a", true));
             s.AddFileObject(Item(10, 101, 100, u"x", false, 5));
             s.AddFileObject(Item(10, 102, POS_ROOT, u"top", false, 7));
         },
         true, WithFolders({"10:Drive/Volume/Root/a", "10:Drive/Volume/Root/a/x", "10:Drive/Volume/Root/top"}), 8, 12},
        {"two missing parents, numbered by id",
         [](CUniversalFileSystem& s) {
             // Parent 900 is met first, yet 800 gets number 1, since numbers follow the ids. The
             // lengths are powers of two, so the sum 31 proves that all five files were counted. 5
             // + 5 files + 2 lost folders = 12.
             s.AddFileObject(Item(10, 201, 900, u"b1", false, 1));
             s.AddFileObject(Item(10, 202, 800, u"a1", false, 2));
             s.AddFileObject(Item(10, 203, 900, u"b2", false, 4));
             s.AddFileObject(Item(10, 204, 800, u"a2", false, 8));
             s.AddFileObject(Item(10, 205, 800, u"a3", false, 16));
         },
         false,
         WithFolders({lost + "Lost Folder 0001#800", lost + "Lost Folder 0001/a1", lost + "Lost Folder 0001/a2",
                      lost + "Lost Folder 0001/a3", lost + "Lost Folder 0002#900", lost + "Lost Folder 0002/b1",
                      lost + "Lost Folder 0002/b2"}),
         12, 31},
        {"a parked folder brings its content under the lost folder of its parent",
         [](CUniversalFileSystem& s) {
             // Only 700 is truly missing: 300 and 303 are parked folders themselves, so they get
             // no lost folder. Once 700 has one, A is placed under it and pulls in its own content
             // down to "deep". 5 + 5 items + 1 lost folder = 11.
             s.AddFileObject(Item(10, 301, 300, u"in1", false, 1));
             s.AddFileObject(Item(10, 300, 700, u"A", true));
             s.AddFileObject(Item(10, 302, 300, u"in2", false, 1));
             s.AddFileObject(Item(10, 303, 300, u"sub", true));
             s.AddFileObject(Item(10, 304, 303, u"deep", false, 1));
         },
         true,
         WithFolders({lost + "Lost Folder 0001#700", lost + "Lost Folder 0001/A", lost + "Lost Folder 0001/A/in1",
                      lost + "Lost Folder 0001/A/in2", lost + "Lost Folder 0001/A/sub",
                      lost + "Lost Folder 0001/A/sub/deep"}),
         11, 3},
        {"a cycle makes no lost folder",
         [](CUniversalFileSystem& s) {
             // 400 and 401 are each other's parent and both are parked, so no parent counts as
             // missing. All three items stay out, and the length remains 0 in spite of the file of
             // 3.
             s.AddFileObject(Item(10, 401, 400, u"B", true));
             s.AddFileObject(Item(10, 400, 401, u"A", true));
             s.AddFileObject(Item(10, 402, 401, u"inB", false, 3));
         },
         false, WithFolders({}), 5, 0},
        {"a cycle is placed under Lost Objects from its lowest id",
         [](CUniversalFileSystem& s) {
             // 399 is the lowest id and goes under Lost Objects with inC. The next lowest still
             // parked is 400, which brings 401 and with it inB. 401 therefore ends up below A, and
             // C is not found under B although 401 is its parent.
             s.AddFileObject(Item(10, 401, 400, u"B", true));
             s.AddFileObject(Item(10, 400, 401, u"A", true));
             s.AddFileObject(Item(10, 402, 401, u"inB", false, 3));
             // A folder with the lowest id hanging on the cycle goes first, on its own.
             s.AddFileObject(Item(10, 399, 401, u"C", true));
             s.AddFileObject(Item(10, 403, 399, u"inC", false, 4));
         },
         true,
         WithFolders({"10:Drive/Volume/Lost Objects/C", "10:Drive/Volume/Lost Objects/C/inC",
                      "10:Drive/Volume/Lost Objects/A", "10:Drive/Volume/Lost Objects/A/B",
                      "10:Drive/Volume/Lost Objects/A/B/inB"}),
         10, 7},
        {"a second file system numbers from 1 again",
         [](CUniversalFileSystem& s) {
             // Completing file system 10 must leave the item parked in 11 alone. Parent 640
             // arrives in 11 after 650 but is numbered first, again by id. Count and length are
             // those of file system 10 only: 5 + 2 = 7, and 1.
             s.AddFileObject(Item(10, 500, 600, u"one", false, 1));
             s.AddFileSystemFolders(11);
             s.AddFileObject(Item(11, 500, 650, u"other", false, 2));  // not file system 10's to complete
             Complete(s, 10);
             s.AddFileObject(Item(11, 501, 640, u"two", false, 2));
             Complete(s, 11);
         },
         true,
         WithFolders({lost + "Lost Folder 0001#600", lost + "Lost Folder 0001/one",
                      "11:Drive/Volume/Lost Objects/Lost Folder 0001#640",
                      "11:Drive/Volume/Lost Objects/Lost Folder 0001/two",
                      "11:Drive/Volume/Lost Objects/Lost Folder 0002#650",
                      "11:Drive/Volume/Lost Objects/Lost Folder 0002/other"},
                     {10, 11}),
         7, 1},
        {"what carries no parent stays parked",
         [](CUniversalFileSystem& s) { s.AddFileObject(Item(10, 510, POS_NO_PARENT, u"nowhere", false, 1)); }, true,
         WithFolders({}), 5, 0},
    };
    for (const Case& c : cases) {
        CStoreFixture f;
        CUniversalFileSystem& s = *f.store;
        // The clock must be set before the lost folders are made, since they are dated with the
        // moment of the call.
        s.SetClock(CallTime);
        s.AddVolume(u"Drive");
        s.AddFileSystemFolders(10);
        c.fill(s);
        // Values no count can have, so outputs left unwritten are noticed.
        int64_t count = -1, length = -1;
        if (c.complete) {
            s.CompleteFileSystem(10, count, length);
        } else {
            // This step alone makes the lost folders and leaves cycles parked; CompleteFileSystem
            // places those too. That is why the same cycle is tested both ways.
            s.MakeLostFolders(10);
            EXPECT_TRUE(s.CountFileSystemItems(10, count, length));
        }
        EXPECT_EQ(Tree(s), c.tree) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
        EXPECT_EQ(length, c.length) << c.what;
        if (c.complete) {  // done once: a second completion finds nothing more to make
            Complete(s, 10);
            EXPECT_EQ(Tree(s), c.tree) << c.what;
        }
    }
}

TEST(LostFolders, NamesAndDates) {
    EXPECT_EQ(Narrow(LostFolderName(1)), "Lost Folder 0001");
    // Four digits are the least, not the most: a larger number is written out in full.
    EXPECT_EQ(Narrow(LostFolderName(12345)), "Lost Folder 12345");
    TDateTime t = 0;
    ASSERT_TRUE(TryEncodeDateTime(987, 12, 31, 23, 59, 58, 999, t));
    // The year is padded to four digits, and the 999 milliseconds are dropped, not rounded up to
    // second 59.
    EXPECT_EQ(Narrow(LostFolderDateText(t)), "31 Dec 0987 23:59:58");
    // A value too far back to be a date gives an empty text.
    EXPECT_EQ(Narrow(LostFolderDateText(-1e9)), "");
}

}  // namespace
