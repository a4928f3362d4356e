// The image writer never writes onto what it copies: not onto a member disk,
// image or volume device of the item, and not onto a file of the image it is
// writing when the user names one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ImagesTestSupport.h"
#include "engine/images/QnDiskImages.h"
#include "support/TestSupport.h"

using namespace imagestest;

namespace {

// Size and first bytes: enough to see a file replaced by an image's INI.
struct TFileState {
    explicit TFileState(const std::string& Path) {
        Size = std::filesystem::file_size(Path);
        std::ifstream in(Path, std::ios::binary);
        Head.resize(4096);
        in.read(reinterpret_cast<char*>(Head.data()), std::streamsize(Head.size()));
    }
    bool operator==(const TFileState&) const = default;
    uintmax_t Size = 0;
    std::vector<uint8_t> Head;
};

// The writer whose create-error handler answers Answer once, then gives up.
void AnswerOnce(TDiskImageWriter& W, const std::string& Answer, std::vector<std::string>& Asked) {
    W.OnFileCreateError = [&W, Answer, &Asked](std::string& FileName, TDiskCopyErrorAction& Action) {
        Asked.push_back(FileName);
        if (Asked.size() > 1) return;
        FileName = Answer;
        Action = dceaRetry;
    };
}

// A dynamic-disk RAID 5 volume over three member images: a copy named after
// a member, or a slice the user names after one, leaves the member alone.
TEST(CopyDiskGuard, MemberDisksOfADynamicVolumeAreNeverWritten) {
    qntest::TempDir dir;
    qntest::RunOrFail("python3 " + qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/drives/make_ldm_disks.py") +
                      " " + qntest::ShellQuote(dir.Path()));
    DeviceMap map(dir, "drive 0 disk1.img\ndrive 1 disk2.img\ndrive 2 disk3.img\n");
    auto drives = NewStatic<TDrives>();
    drives->EnumDrives();
    int32_t raid = -1;
    for (int32_t i = 0; i < drives->GetCount(); ++i)
        if (drives->GetItemType(i) == INDEX_LDM &&
            static_cast<TST_LDMVolume*>(drives->GetItem(i))->Data.Name == "RAID5")
            raid = i;
    ASSERT_GE(raid, 0);
    const TItemID id = drives->GetItemIdByIndex(raid);
    const TFileState before1(dir.File("disk1.img")), before2(dir.File("disk2.img"));

    TDiskImageWriter w;
    std::string onMember = dir.File("disk1.img");
    EXPECT_NE(w.CopyDisk(onMember, false, *drives, id, 0, 16, 0), cdrOk);

    // The second slice's default name is taken by a folder; the user then
    // names a member disk for it.
    std::filesystem::create_directory(dir.File("r.part2.qnv"));
    std::vector<std::string> asked;
    AnswerOnce(w, dir.File("disk2.img"), asked);
    std::string main = dir.File("r.qni");
    EXPECT_NE(w.CopyDisk(main, false, *drives, id, 0, 1024, 512 + 512 * 512), cdrOk);
    EXPECT_EQ(asked, (std::vector<std::string>{dir.File("r.part2.qnv"), dir.File("disk2.img")}));

    EXPECT_TRUE(TFileState(dir.File("disk1.img")) == before1);
    EXPECT_TRUE(TFileState(dir.File("disk2.img")) == before2);
}

// Every kind of item that reads through other drives refuses their files.
TEST(CopyDiskGuard, EveryKindRefusesTheFilesItReadsFrom) {
    qntest::TempDir dir;
    for (const char* name : {"a.img", "b.img"}) qntest::WriteFileBytes(dir.File(name), qntest::RandomBytes(256 * 512, 4));
    DeviceMap map(dir, "drive 0 a.img\ndrive 1 b.img\n");
    auto drives = NewStatic<TDrives>();
    auto* physical = NewStaticChild<TST_PhysicalDrives>(*drives);
    for (uint32_t n = 0; n < 2; ++n) {
        auto* d = NewStaticChild<TST_PhysicalDrive>(*physical);
        d->DriveId = n;
        d->NTInterface = "\\\\.\\PhysicalDrive" + std::to_string(n);
        d->SectCnt = 256;
        d->SectorSize = 512;
        d->DeviceSectorSize = 512;
    }
    auto* nt4s = NewStaticChild<TST_NT4RegistryVolumes>(*drives);
    auto* nt4 = NewStaticChild<TST_NT4FTVolume>(*nt4s);
    nt4->VolumeType = 0;
    nt4->Size = 64 * 512;
    for (int32_t disk : {0, 1}) {
        auto* m = NewStaticChild<TSL_NT4FTMember>(*nt4);
        m->Partition.Start = 8 * 512;
        m->Partition.Size = 64 * 512;
        m->Partition.DiskNo = disk;
        m->Partition.DiskAssigned = true;
    }
    auto* userGroups = NewStaticChild<TST_UserGroups>(*drives);
    auto* group = NewStaticChild<TST_LDMGroup>(*userGroups);
    auto* user = NewStaticChild<TST_LDMVolume>(*group);
    user->Data.Size = 64;
    const uint8_t guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    user->Data.VolumeGUID = GUIDFromBytes(guid);
    user->SectorSize = 512;
    user->DeviceSectorSize = 512;
    auto* comp = NewStaticChild<TST_LDMComponent>(*user);
    comp->Data.ComponentType = 2;
    for (int32_t disk : {0, 1}) {
        auto* p = NewStaticChild<TSL_LDMPartition>(*comp);
        p->Data.Start = 100;
        p->Data.Size = 32;
        p->DiskNo = disk;
        p->DiskAssigned = true;
    }
    auto* lostVolumes = NewStaticChild<TST_LostVolumes>(*drives);
    auto* lost = NewStaticChild<TSL_SimpleVolume>(*lostVolumes);
    lost->VolumeStart = 16;
    lost->VolumeSize = 64;
    lost->DiskIndex = 1;
    lost->DiskAssigned = true;
    lost->GUIDName = "{00000000-0000-0000-0000-000000000042}";
    drives->CreateIndex(false);

    const TFileState before(dir.File("b.img"));
    for (const int32_t kind : {INDEX_FTNT4, INDEX_USER, INDEX_LOST_VOLUME}) {
        SCOPED_TRACE(kind);
        int32_t item = -1;
        for (int32_t i = 0; i < drives->GetCount(); ++i)
            if (drives->GetItemType(i) == kind) item = i;
        ASSERT_GE(item, 0);
        TDiskImageWriter w;
        std::string main = dir.File("b.img");
        EXPECT_EQ(w.CopyDisk(main, false, *drives, drives->GetItemIdByIndex(item), 0, 8, 0), cdrCanceled);
        // A slice the user names after the member.
        std::vector<std::string> asked;
        AnswerOnce(w, dir.File("b.img"), asked);
        std::filesystem::create_directory(dir.File("k.part1.qnv"));
        main = dir.File("k.qni");
        EXPECT_EQ(w.CopyDisk(main, false, *drives, drives->GetItemIdByIndex(item), 0, 8, 0), cdrCanceled);
        EXPECT_EQ(asked.size(), 2u);
        EXPECT_TRUE(TFileState(dir.File("b.img")) == before);
    }
}

// A handler that answers with the main file or an earlier slice of the image
// being written is refused like a file that cannot be created.
TEST(CopyDiskGuard, FilesOfTheImageBeingWrittenAreRefused) {
    const std::vector<uint8_t> disk = qntest::RandomBytes(1200 * 512, 31);
    for (const char* own : {"a.qni", "a.part1.qnv"}) {
        SCOPED_TRACE(own);
        qntest::TempDir dir;
        std::filesystem::create_directory(dir.File("a.part2.qnv"));
        TDiskImageWriter w;
        std::vector<std::string> asked;
        AnswerOnce(w, dir.File(own), asked);
        std::string main = dir.File("a.qni");
        EXPECT_EQ(w.CopySectors(main, false, MemorySource(disk), 0, 1200, 512 + 512 * 512), cdrCanceled);
        EXPECT_EQ(asked, (std::vector<std::string>{dir.File("a.part2.qnv"), dir.File(own)}));
        // The slice written before still holds its sectors, under its own number.
        const TFileHeader h = ReadSliceHeader(dir.File("a.part1.qnv"));
        EXPECT_EQ(h.VolumeNumber, 0);
        EXPECT_EQ(h.SectorsCount, 512);
        std::vector<std::string> files;
        ASSERT_TRUE(TDiskImageReader::ReadFilesList(main, files));
        EXPECT_EQ(files, std::vector<std::string>{dir.File("a.part1.qnv")});
    }
}

}  // namespace
