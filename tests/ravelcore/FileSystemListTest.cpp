// The list of file systems: ids, unknown types, lookups and removal, the
// base reader's answers, and the kinds registered at load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RavelcoreTestSupport.h"
#include "ravelcore/DebugAssert.h"
#include "ravelcore/FatFileSystem.h"
#include "ravelcore/FileSystemObject.h"

using namespace ravelcore;

namespace {

// Stands in for a reader that registers itself later; it notes the id its
// constructor was given.
class CStandInReader : public CFileSystemObject {
public:
    explicit CStandInReader(int32_t initialId) : initial(initialId) { m_iFsId = initialId; }
    int32_t initial;
};

CFileSystemKinds KindsWithStandIns() {
    CFileSystemKinds kinds;
    RegisterFatFileSystem(kinds);
    for (int32_t type : {FS_TYPE_NTFS, FS_TYPE_HFSPLUS})
        kinds.Register({type, [](int32_t id) { return std::make_unique<CStandInReader>(id); }, nullptr});
    return kinds;
}

// Loaded, so that the log the reports open is closed with the library.
class FileSystemList : public ravelcoretest::RavelcoreFolderTest {
protected:
    void SetUp() override {
        RavelcoreFolderTest::SetUp();
        RavelcoreLoad();
    }
};

TEST_F(FileSystemList, IdsTypesLookupsAndRemoval) {
    const CFileSystemKinds kinds = KindsWithStandIns();
    CFileSystemList list(kinds);
    CFileSystemObject* fs = reinterpret_cast<CFileSystemObject*>(1);
    int32_t id = 77;
    // An unknown type changes nothing.
    EXPECT_FALSE(list.CreateFileSystem(3, id, fs));
    EXPECT_EQ(fs, nullptr);
    EXPECT_EQ(id, 77);
    EXPECT_EQ(list.GetCount(), 0u);

    std::vector<int32_t> ids;
    for (int32_t type : {FS_TYPE_FAT, FS_TYPE_NTFS, FS_TYPE_NTFS, FS_TYPE_HFSPLUS}) {
        id = 33;
        ASSERT_TRUE(list.CreateFileSystem(type, id, fs));
        EXPECT_EQ(fs->GetType(), type);
        EXPECT_EQ(fs->GetId(), id);
        if (type != FS_TYPE_FAT) EXPECT_EQ(static_cast<CStandInReader*>(fs)->initial, 33);
        ids.push_back(id);
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{10, 11, 12, 13}));
    for (int32_t want : ids) {
        ASSERT_TRUE(list.FindFileSystem(want, fs));
        EXPECT_EQ(fs->GetId(), want);
    }
    EXPECT_FALSE(list.FindFileSystem(9, fs));
    EXPECT_EQ(fs, nullptr);

    // The first NTFS goes, the second stays; ids are never handed out again.
    list.RemoveFileSystem(FS_TYPE_NTFS);
    EXPECT_FALSE(list.FindFileSystem(11, fs));
    EXPECT_TRUE(list.FindFileSystem(12, fs));
    EXPECT_TRUE(list.FindFileSystem(10, fs));
    ASSERT_TRUE(list.CreateFileSystem(FS_TYPE_NTFS, id, fs));
    EXPECT_EQ(id, 14);
    list.RemoveFileSystem(1);
    EXPECT_EQ(list.GetCount(), 4u);
}

TEST_F(FileSystemList, TypesWithoutAReaderYetAreRefused) {
    RavelcoreLoad();
    CFileSystemList list(FileSystemKinds());
    CFileSystemObject* fs = nullptr;
    int32_t id = 0;
    EXPECT_FALSE(list.CreateFileSystem(3, id, fs));
    ASSERT_TRUE(list.CreateFileSystem(FS_TYPE_FAT, id, fs));
    EXPECT_EQ(id, 10);
    ASSERT_TRUE(list.CreateFileSystem(FS_TYPE_NTFS, id, fs));
    EXPECT_EQ(id, 11);
    EXPECT_EQ(fs->GetType(), FS_TYPE_NTFS);
    // The search probes FAT first, then HFS+, then NTFS.
    std::vector<int32_t> types;
    for (const tag_fskind& kind : FileSystemKinds().Kinds()) types.push_back(kind.iFsType);
    EXPECT_EQ(types, (std::vector<int32_t>{FS_TYPE_FAT, FS_TYPE_HFSPLUS, FS_TYPE_NTFS}));
}

TEST_F(FileSystemList, TheBaseReaderDoesNoWork) {
    std::vector<std::string> reports;
    SetAssertHook([&](const std::string& t) { reports.push_back(t); });
    CFileSystemObject base;
    uint64_t a = 5, b = 6, position = 0;
    uint8_t boot[2048] = {};
    EXPECT_FALSE(base.GetExtent(a, b));
    EXPECT_FALSE(base.LoadFileSystem(&position, boot, sizeof boot, 512));
    EXPECT_EQ(base.ReadFileData(0, 0, 0, 0, nullptr), 0);
    int32_t status = 0;
    EXPECT_EQ(base.SaveFile(CFileObject(), u"/t", &status), 0);
    EXPECT_FALSE(base.Test(1, 0, boot, nullptr, nullptr, nullptr, nullptr));
    SetAssertHook(nullptr);
    EXPECT_EQ(reports, std::vector<std::string>(5, "false"));

    base.SetType(8);
    base.ChangeType(5);
    EXPECT_EQ(base.GetType(), 5);
    base.SetForced();
    EXPECT_TRUE(base.IsForced());
    base.ClearForced();
    EXPECT_FALSE(base.IsForced());

    // FAT only reports its extent: its load answers false.
    CFatFileSystem fat;
    EXPECT_FALSE(fat.LoadFileSystem(&position, boot, sizeof boot, 512));
}

}  // namespace
