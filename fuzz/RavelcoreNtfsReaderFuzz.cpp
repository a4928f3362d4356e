// The NTFS reader over hostile volumes: the input is the start of a volume
// (its boot sector and MFT; everything past the input reads as zeros), the
// one drive of a RAID 0. The load walks no more records than the volume
// holds and adds items to the store; reads and saves of what it found, the
// detection test and its check of the far structures stay inside their
// buffers.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "platform/CodePages.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/DriveList.h"
#include "ravelcore/NtfsFileSystem.h"
#include "ravelcore/RavelcoreLoad.h"
#include "ravelcore/UniversalFileSystem.h"

namespace {

constexpr size_t kLargestInput = 128 * 1024;
// The drive: the input, then zeros to 2 MiB.
constexpr off_t kDriveSize = 2 << 20;
// Items whose data is read and saved, and the most of it.
constexpr size_t kSavedItems = 6;
constexpr int64_t kLargestSaved = 1 << 20;

std::string g_folder;
int g_drive = -1;

void Setup() {
    if (g_drive >= 0) return;
    char folder[] = "/tmp/qnntfsfuzz.XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    g_folder = folder;
    g_drive = ::open((g_folder + "/volume.img").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (g_drive < 0 || ::ftruncate(g_drive, kDriveSize) != 0) std::abort();
    if (::mkdir((g_folder + "/out").c_str(), 0700) != 0) std::abort();
    std::ofstream(g_folder + "/devices.map") << "drive 0 " << g_folder << "/volume.img\n";
    ::setenv("QN_DEVICE_MAP", (g_folder + "/devices.map").c_str(), 1);
    // The library's log opens in the current folder at load; it is unlinked at once.
    char previous[4096];
    if (!::getcwd(previous, sizeof previous) || ::chdir(folder) != 0) std::abort();
    ravelcore::RavelcoreLoad();
    ::unlink((g_folder + "/Log.txt").c_str());
    if (::chdir(previous) != 0) std::abort();
    ravelcore::InitDrivesList(1, ravelcore::AdapterState().driveSlots);
    ravelcore::FillInDrivesInfo(1, ravelcore::AdapterState().driveSlots);
}

// Removes what the saves wrote.
void EmptyOutFolder() {
    const std::string out = g_folder + "/out";
    DIR* dir = ::opendir(out.c_str());
    if (!dir) std::abort();
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ::unlink((out + "/" + entry->d_name).c_str());
    ::closedir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ravelcore;
    Setup();
    if (size > kLargestInput) return 0;
    // The input replaces the drive's bytes; the cache goes with the new configuration.
    if (::ftruncate(g_drive, 0) != 0 || ::pwrite(g_drive, data, size, 0) != ssize_t(size) ||
        ::ftruncate(g_drive, kDriveSize) != 0)
        std::abort();
    tag_raidconfig config;
    config.level = 0;
    config.type = 2;
    config.memberCount = 1;
    config.members[0].driveId = 1;
    config.members[0].state = 1;
    if (!AdapterState().volume.InitRaidWithConfig(1, config)) return 0;

    std::vector<uint8_t> boot(2048, 0);
    std::copy(data, data + std::min<size_t>(size, boot.size()), boot.begin());
    CUniversalFileSystem& store = UniversalFileSystem();
    store.AddVolume(u"Drive");
    CNtfsFileSystem fs;
    fs.SetId(10);
    uint64_t position = 0;
    if (fs.LoadFileSystem(&position, boot.data(), uint32_t(boot.size()), 512)) {
        const uint32_t recordSize = fs.m_oMftFile.GetRecordSize();
        FUZZ_CHECK(recordSize == 0 || uint64_t(fs.m_iMftRecordCount) * recordSize <= uint64_t(kDriveSize));
    }

    size_t saved = 0;
    for (size_t i = 0; i < store.GetItemCount() && saved < kSavedItems; ++i) {
        CFileObject item;
        if (!store.GetItem(tag_fsitemid(i), &item)) continue;
        const auto& info = item.m_oFileInfo.oFileInfo;
        if (info.iFileSystemId != 10 || info.bIsFolder || info.iLength < 0 || info.iLength > kLargestSaved) continue;
        ++saved;
        std::vector<uint8_t> bytes(size_t(info.iLength) + 1);
        const int32_t read = fs.ReadFileData(i, info.iObjectId, 0, uint64_t(info.iLength), bytes.data());
        FUZZ_CHECK(read == 0 || read == 1);
        const std::string target = g_folder + "/out/saved";
        int32_t status = 0;
        const int32_t done = fs.SaveFile(item, Utf8ToUtf16(target), &status);
        FUZZ_CHECK((done == 1 && status == NTFS_SAVE_WRITTEN) ||
                   (done == 0 && (status == NTFS_SAVE_NO_MFT || status == NTFS_SAVE_INCOMPLETE)));
        EmptyOutFolder();
    }

    char good[255], bad[255];
    int32_t goodCount = -1, badCount = -1;
    CNtfsFileSystem test;
    FUZZ_CHECK(test.Test(1, 0, boot.data(), good, &goodCount, bad, &badCount));
    FUZZ_CHECK(goodCount >= 0 && badCount >= 0);
    CNtfsFileSystem check;
    FUZZ_CHECK(check.CheckStructures(1, 0, boot.data()) >= 0);
    store.Clear();
    return 0;
}
