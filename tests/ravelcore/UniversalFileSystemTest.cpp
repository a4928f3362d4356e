// The item store: the tree it builds from items reported in any order,
// parked items, reading by index, and the destination paths of saving.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ItemStoreTestSupport.h"
#include "RavelcoreTestSupport.h"
#include "ravelcore/FileSystemObject.h"
#include "ravelcore/StringTools.h"

using namespace ravelcore;
using namespace ravelcoretest;

namespace {

// Every item as "fs:path" with the path of names from the top, checking on
// the way that each parent has a lower index than its child.
std::multiset<std::string> Tree(CUniversalFileSystem& store) {
    std::multiset<std::string> out;
    std::vector<std::string> paths;
    // Has no upper bound of its own; the first index that GetItem refuses ends the walk.
    for (uint32_t i = 0;; ++i) {
        CFileObject o;
        if (!store.GetItem(i, &o)) break;
        EXPECT_EQ(o.m_iStoreItemId, i);
        std::string path = Narrow(o.m_oFileInfo.oFileInfo.oName);
        // Parent values from POS_FIRST_RESERVED up are marks and not indexes, so such an item
        // starts a path of its own.
        if (o.m_iStoreParentId < POS_FIRST_RESERVED) {
            EXPECT_LT(o.m_iStoreParentId, i);
            // The parent's path is already there because parents come first; if that order were
            // broken, at() would throw instead of reading past the end.
            path = paths.at(o.m_iStoreParentId) + "/" + path;
        }
        // Pushed for each item without exception, so that a position in paths equals the store
        // index.
        paths.push_back(path);
        out.insert(std::to_string(o.m_oFileInfo.oFileInfo.iFileSystemId) + ":" + path);
    }
    return out;
}

// Follows a chain that arrives backwards: f.txt waits for "c", "c" and g.txt wait for "b", and "b"
// waits for "a". Adding "a" brings the whole chain into the tree. AddFileObject also returns true
// for a parked item, so the item count is what tells parked from placed.
TEST(ItemStore, TreeFromItemsInAnyOrder) {
    CStoreFixture f;
    CUniversalFileSystem& s = *f.store;
    s.AddVolume(u"Drive");
    for (int32_t fs : {10, 11}) {
        ASSERT_TRUE(s.AddFileSystemFolders(fs));
        // Children before their folders, three levels deep; both file systems
        // use the same object ids.
        ASSERT_TRUE(s.AddFileObject(Item(fs, 300, 102, u"f.txt", false, 5)));
        ASSERT_TRUE(s.AddFileObject(Item(fs, 102, 101, u"c", true)));
        ASSERT_TRUE(s.AddFileObject(Item(fs, 301, 101, u"g.txt", false, 6)));
        const size_t before = s.GetItemCount();
        ASSERT_TRUE(s.AddFileObject(Item(fs, 101, 100, u"b", true)));
        EXPECT_EQ(s.GetItemCount(), before);  // still waiting for "a"
        ASSERT_TRUE(s.AddFileObject(Item(fs, 100, POS_ROOT, u"a", true)));
        ASSERT_TRUE(s.AddFileObject(Item(fs, 302, POS_ROOT, u"top.txt", false, 7)));
    }
    // An item whose parent object id is 0 stands at the top.
    ASSERT_TRUE(s.AddFileObject(Item(10, 400, 0, u"beside", false, 1)));
    // One whose parent is "none" is parked for good.
    ASSERT_TRUE(s.AddFileObject(Item(10, 401, POS_NO_PARENT, u"lost", false, 1)));
    // File system 0 is the drive's: nothing is added.
    EXPECT_FALSE(s.AddFileObject(Item(0, 402, POS_ROOT, u"no", false, 1)));
    EXPECT_FALSE(s.IsObjectPresent(Item(10, 300, 102, u"f.txt", false, 5)));

    // The drive and the item beside it, plus ten paths for each of the two file systems, make 22
    // items. The parked "lost" must not appear, and "beside" has no "Drive/" in front.
    std::multiset<std::string> expected{"0:Drive", "10:beside"};
    for (const char* fs : {"10", "11"}) {
        for (const char* p : {"Drive/Volume", "Drive/Volume/Root", "Drive/Volume/Lost Objects",
                              "Drive/Volume/Raw Files", "Drive/Volume/Root/a", "Drive/Volume/Root/a/b",
                              "Drive/Volume/Root/a/b/c", "Drive/Volume/Root/a/b/c/f.txt", "Drive/Volume/Root/a/b/g.txt",
                              "Drive/Volume/Root/top.txt"})
            expected.insert(std::string(fs) + ":" + p);
    }
    EXPECT_EQ(Tree(s), expected);
    const size_t count = s.GetItemCount();
    ASSERT_EQ(count, expected.size());

    CFileObject o;
    ASSERT_TRUE(s.GetItem(static_cast<uint32_t>(count - 1), &o));
    EXPECT_FALSE(s.GetItem(static_cast<uint32_t>(count), &o));
    // The item beside the drive has the top's parent index.
    bool sawBeside = false;
    for (uint32_t i = 0; s.GetItem(i, &o); ++i)
        if (o.m_oFileInfo.oFileInfo.oName == u"beside") {
            sawBeside = true;
            EXPECT_EQ(o.m_iStoreParentId, POS_DRIVE);
        }
    EXPECT_TRUE(sawBeside);
    EXPECT_FALSE(s.GetFilteredCount(nullptr));

    // A new volume empties the store first.
    s.AddVolume(nullptr);
    // A null name gives the drive the name "HardDrive".
    EXPECT_EQ(Tree(s), (std::multiset<std::string>{"0:HardDrive"}));
}

// Each folder names the one before it as its parent and they arrive deepest first, so 100000 of
// them are parked when folder 1000 comes in. A method calling itself once for each level could run
// out of stack here.
TEST(ItemStore, ADeepParkedChainIsAdoptedWithoutRecursion) {
    CStoreFixture f;
    CUniversalFileSystem& s = *f.store;
    s.AddVolume(u"Drive");
    ASSERT_TRUE(s.AddFileSystemFolders(10));
    constexpr uint32_t DEPTH = 100000;
    for (uint32_t i = DEPTH; i > 0; --i) ASSERT_TRUE(s.AddFileObject(Item(10, 1000 + i, 1000 + i - 1, u"d", true)));
    ASSERT_TRUE(s.AddFileObject(Item(10, 1000, POS_ROOT, u"d", true)));
    // The drive and its four file system folders make 5, then come the chain and its top: 100006
    // items.
    EXPECT_EQ(s.GetItemCount(), 5u + DEPTH + 1);
    CFileObject o;
    ASSERT_TRUE(s.GetItem(static_cast<uint32_t>(s.GetItemCount() - 1), &o));
    // The deepest folder, object 101000, has the last index, because a parent is entered before
    // its child.
    EXPECT_EQ(o.m_oFileInfo.oFileInfo.iObjectId, 1000u + DEPTH);
}

class ItemStorePaths : public RavelcoreFolderTest {};

// Resolves links and ".." through the file system, so the path must exist; otherwise the result is
// empty.
std::string Real(const std::string& p) {
    char buffer[PATH_MAX];
    return realpath(p.c_str(), buffer) ? buffer : "";
}

TEST_F(ItemStorePaths, FoldersAreMadeOnTheWayAndNamesStayBelowTheTarget) {
    CStoreFixture f;
    CUniversalFileSystem& s = *f.store;
    s.AddVolume(u"Drive");
    ASSERT_TRUE(s.AddFileSystemFolders(10));
    s.AddFileObject(Item(10, 100, POS_ROOT, u"a", true));
    s.AddFileObject(Item(10, 101, 100, u"b", true));
    s.AddFileObject(Item(10, 102, 101, u"c", true));
    s.AddFileObject(Item(10, 103, 102, u"name.txt", false, 3));
    // The folders are in place when the file arrives, so it is entered at once and holds the last
    // index.
    const uint32_t file = static_cast<uint32_t>(s.GetItemCount() - 1);
    const std::string target = m_dir.Path() + "/out/";
    ASSERT_TRUE(std::filesystem::create_directory(target));
    const WideString wideTarget(target.begin(), target.end());
    for (int round = 0; round < 2; ++round) {  // the second finds the folders made
        WideString path;
        int32_t status = 0;
        ASSERT_TRUE(s.GetRecoveryPath(wideTarget, file, &path, &status)) << status;
        EXPECT_EQ(Narrow(path), target + "Drive/Volume/Root/a/b/c/name.txt");
        EXPECT_TRUE(std::filesystem::is_directory(target + "Drive/Volume/Root/a/b/c"));
    }
    WideString path;
    int32_t status = 0;
    // The item count is one past the last valid index.
    EXPECT_FALSE(s.GetRecoveryPath(wideTarget, s.GetItemCount(), &path, &status));
    EXPECT_EQ(status, 6);
    status = 0;
    // The low 32 bits of this index are 0, so cutting it to 32 bits before the range check would
    // give the drive, item 0.
    EXPECT_FALSE(s.GetRecoveryPath(wideTarget, int64_t(1) << 32, &path, &status));
    EXPECT_EQ(status, 6);

    // Names from a hostile reader.
    const std::u16string hostile[] = {u"", u".", u"..", u"a/b", u"a\\b", std::u16string(u"x\0y", 3),
                                      std::u16string(300, u'n') + u".txt", u"../../escape", u"\U0001F600" + std::u16string(200, u'e')};
    uint32_t id = 500;
    for (const std::u16string& name : hostile) {
        s.AddFileObject(Item(10, id, POS_ROOT, name, true));
        // The same name is used for a folder and for a file in it, so it is tried both in the
        // middle of a path and at its end.
        s.AddFileObject(Item(10, id + 1, id, name, false, 1));
        const uint32_t index = static_cast<uint32_t>(s.GetItemCount() - 1);
        id += 2;
        WideString built;
        int32_t st = 0;
        ASSERT_TRUE(s.GetRecoveryPath(wideTarget, index, &built, &st)) << Narrow(name);
        std::string narrow;
        // A NUL inside the path would end it early for system calls that take C strings.
        for (char16_t c : built) ASSERT_NE(c, 0);
        narrow = CStringConverter(built).GetNarrow();
        // The file has to exist before Real can resolve it, and creating it also shows that the
        // path can be used.
        std::ofstream(narrow) << "x";
        const std::string real = Real(narrow);
        ASSERT_FALSE(real.empty()) << narrow;
        // Compares resolved paths, because a ".." left in the built text would still begin with
        // the target.
        EXPECT_EQ(real.rfind(Real(target) + "/Drive/Volume/Root/", 0), 0u) << real;
        const std::string leaf = std::filesystem::path(real).filename().string();
        EXPECT_LE(leaf.size(), 255u);
        EXPECT_NE(leaf, ".");
        EXPECT_NE(leaf, "..");
    }
    // The name has 304 characters. It is cut in front of its extension to 255, so ".txt" starts at
    // 251.
    EXPECT_EQ(MakeValidItemName(std::u16string(300, u'n') + u".txt").substr(251), u".txt");

    // A file stands where a folder is wanted: a clear failure, the file kept.
    s.AddFileObject(Item(10, 900, POS_ROOT, u"taken", true));
    s.AddFileObject(Item(10, 901, 900, u"inner.txt", false, 1));
    std::ofstream(target + "Drive/Volume/Root/taken") << "keep";
    // Cleared so that the 6 from the earlier calls cannot be mistaken for this answer.
    status = 0;
    EXPECT_FALSE(s.GetRecoveryPath(wideTarget, s.GetItemCount() - 1, &path, &status));
    EXPECT_EQ(status, 3);
    std::ifstream kept(target + "Drive/Volume/Root/taken");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
}

// ItemExists answers false until the library is loaded, then looks in the library's own store. It
// uses the low 32 bits of the index, so 0x500000000 asks for item 0, where GetRecoveryPath refuses
// an index that large.
TEST_F(ItemStorePaths, ItemExistsAsksTheLoadedStore) {
    CFileSystemKinds kinds;
    CFileSystemList list(kinds);
    EXPECT_FALSE(list.ItemExists(0));  // not loaded
    RavelcoreLoad();
    UniversalFileSystem().AddVolume(u"Drive");
    EXPECT_TRUE(list.ItemExists(0));
    EXPECT_TRUE(list.ItemExists(int64_t(0x500000000)));  // the low 32 bits
    EXPECT_FALSE(list.ItemExists(1));
}

}  // namespace
