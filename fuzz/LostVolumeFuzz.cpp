// Checks the start of a disk for a lost volume the way the search does, on a
// mapped drive whose image holds the input: the NTFS, FAT and HFS candidate
// checks of the boot sector or volume header, then the metadata reads that
// confirm the volume and give its label, all through the drive's sector
// reads. A confirmed volume starts on the disk.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/drives/QnDrivesInterface.h"
#include "FuzzCheck.h"

namespace {

constexpr int64_t kDiskBytes = 8 << 20;

struct TLostDisk {
    std::string Dir;
    std::string Image;
    int Fd = -1;
    size_t Written = 0;
    std::unique_ptr<TDrives> Drives;
    int32_t Disk = -1;

    TLostDisk() {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/qn-lost-fuzz-XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) std::abort();
        Dir = dir;
        Image = dir + "/disk.img";
        Fd = open(Image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (Fd < 0 || ftruncate(Fd, kDiskBytes) != 0) std::abort();
        const std::string map = dir + "/devices.map";
        FILE* f = std::fopen(map.c_str(), "w");
        if (f == nullptr) std::abort();
        std::fprintf(f, "drive 0 disk.img model=LostDisk\n");
        std::fclose(f);
        setenv("QN_DEVICE_MAP", map.c_str(), 1);
        Drives = NewStatic<TDrives>();
        Drives->EnumDrives();
        for (int32_t i = 0; i < Drives->GetCount(); ++i)
            if (Drives->GetItemType(i) == INDEX_PHYSICAL && Drives->CanScanForLostVolumes(i)) Disk = i;
        if (Disk < 0) std::abort();
    }

    ~TLostDisk() {
        Drives.reset();
        close(Fd);
        unlink(Image.c_str());
        unlink((Dir + "/devices.map").c_str());
        rmdir(Dir.c_str());
    }

    // The image holds Data from its start and zeros after it.
    void Put(const uint8_t* Data, size_t Size) {
        if (pwrite(Fd, Data, Size, 0) != static_cast<ssize_t>(Size)) std::abort();
        if (Written > Size) {
            const std::vector<uint8_t> zeros(Written - Size);
            if (pwrite(Fd, zeros.data(), zeros.size(), static_cast<off_t>(Size)) != static_cast<ssize_t>(zeros.size()))
                std::abort();
        }
        Written = Size;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > static_cast<size_t>(kDiskBytes)) return 0;
    static TLostDisk disk;
    disk.Put(Data, Size);
    TDrives& drives = *disk.Drives;
    bool cancel = false;
    const int64_t sectors = drives.GetSectorsCount(disk.Disk);
    drives.AddLostVolume(disk.Disk, 0, &cancel, [&](TLostVolumeInfo& Info, bool& Accept, bool& Continue) {
        FUZZ_CHECK(Info.Sector >= 0 && Info.Sector < sectors);
        Accept = true;
        Continue = true;
    });
    if (drives.GetLostVolumesCount() > 0) drives.ClearLostVolumes();
    return 0;
}
