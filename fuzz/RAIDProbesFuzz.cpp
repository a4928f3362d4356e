// The member probes of the RAID layout detection on a mapped drive whose
// sectors hold the input from the first probe's sector on: the probe pass
// with its run scans over 8 MiB windows (FILE records and their runs, HFS+
// catalog nodes, cut nodes and index keys), then the configuration search
// over what was found. Everything found lies on the drive, runs are ordered,
// the search ends and lists configurations of this one drive.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/raid/QnRAIDReconstruction.h"
#include "FuzzCheck.h"

namespace {

// One run-scan window behind the second probe fits on the drive.
constexpr int64_t kDiskSectors = 34000;
constexpr int64_t kInputSector = SYS_STRUCTS_PROBE_STEP;
constexpr size_t kMaxInput = 4 << 20;

struct TMemberDisk {
    std::string Dir;
    std::string Image;
    int Fd = -1;
    size_t Written = 0;
    std::unique_ptr<TDrives> Drives;
    int32_t Disk = -1;

    TMemberDisk() {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/qn-raid-fuzz-XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) std::abort();
        Dir = dir;
        Image = dir + "/member.img";
        Fd = open(Image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (Fd < 0 || ftruncate(Fd, kDiskSectors * 512) != 0) std::abort();
        const std::string map = dir + "/devices.map";
        FILE* f = std::fopen(map.c_str(), "w");
        if (f == nullptr) std::abort();
        std::fprintf(f, "drive 0 member.img model=RAIDMember\n");
        std::fclose(f);
        setenv("QN_DEVICE_MAP", map.c_str(), 1);
        Drives = NewStatic<TDrives>();
        Drives->EnumDrives();
        for (int32_t i = 0; i < Drives->GetCount(); ++i)
            if (Drives->GetItemType(i) == INDEX_PHYSICAL) Disk = i;
        if (Disk < 0 || Drives->GetSectorsCount(Disk) != kDiskSectors) std::abort();
    }

    ~TMemberDisk() {
        Drives.reset();
        close(Fd);
        unlink(Image.c_str());
        unlink((Dir + "/devices.map").c_str());
        rmdir(Dir.c_str());
    }

    // The drive holds Data from the first probe's sector on, zeros elsewhere.
    void Put(const uint8_t* Data, size_t Size) {
        const off_t at = off_t(kInputSector) * 512;
        if (pwrite(Fd, Data, Size, at) != static_cast<ssize_t>(Size)) std::abort();
        if (Written > Size) {
            const std::vector<uint8_t> zeros(Written - Size);
            if (pwrite(Fd, zeros.data(), zeros.size(), at + off_t(Size)) != static_cast<ssize_t>(zeros.size()))
                std::abort();
        }
        Written = Size;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > kMaxInput) return 0;
    static TMemberDisk disk;
    disk.Put(Data, Size);
    TDrives& drives = *disk.Drives;

    // The state ScanDrives sets up for one drive, without the first pass.
    auto raid = NewStatic<TRAIDReconstruction>();
    raid->FMaxDrivesCnt = 2;
    raid->FDrives.push_back({drives.GetItemIdByIndex(disk.Disk), kDiskSectors});
    raid->FMinSectorsCnt = kDiskSectors;
    raid->FMFTFileRecords.resize(1);
    raid->FMFTBlocks.resize(1);
    raid->FHFSFileRecords.resize(1);
    raid->FHFSIndexRecords.resize(1);
    raid->FHFSBlocks.resize(1);
    raid->FDeltas.resize(1);
    raid->ProbeSysStructs(drives, {disk.Disk});
    FUZZ_CHECK(!raid->FCanceled);

    for (const TMFTFileRecord& r : raid->FMFTFileRecords[0]) FUZZ_CHECK(r.Sector < kDiskSectors);
    for (const TMFTBlock& b : raid->FMFTBlocks[0]) {
        FUZZ_CHECK(b.FirstSector <= b.LastSector && b.LastSector < kDiskSectors);
        FUZZ_CHECK(b.FirstNo < b.LastNo);
        FUZZ_CHECK(b.RecordSize >= 1 && b.LastFixups <= b.RecordSize);
        FUZZ_CHECK(uint64_t(b.LastNo - b.FirstNo) * b.RecordSize == uint64_t(b.LastSector - b.FirstSector));
    }
    for (const THFSFileRecord& r : raid->FHFSFileRecords[0]) {
        FUZZ_CHECK(r.Sector < kDiskSectors);
        FUZZ_CHECK(r.RecSize >= 1 && r.RecSize <= 64);
        FUZZ_CHECK(r.Name.size() < 256);
    }
    for (const THFSIndexRecord& r : raid->FHFSIndexRecords[0]) {
        FUZZ_CHECK(r.Sector < kDiskSectors && r.TreeBlock <= HFS_MAX_CATALOG_NODES);
        FUZZ_CHECK(r.NextInChain == nullptr || r.NextInChain->PrevInChain == &r);
    }

    FUZZ_CHECK(raid->FindConfigurations(nullptr));
    for (const THFSCatBlock& b : raid->FHFSBlocks[0]) {
        FUZZ_CHECK(b.FirstBlock->Sector <= b.LastBlock->Sector);
        FUZZ_CHECK(b.LastBlock->TreeBlock - b.FirstBlock->TreeBlock <= b.LastBlock->Sector - b.FirstBlock->Sector);
    }
    for (const TRAIDCfgNode* n : raid->FCfgsTree->Nodes()) {
        FUZZ_CHECK(n->DisksCount >= 2 && n->DisksCount <= MAX_DISK_IN_RAID);
        FUZZ_CHECK(n->DeltasWeight > 0);
    }
    // One drive: every configuration holds it once.
    for (int32_t i = 0; i < raid->ConfigsCount(); ++i) {
        const TRAIDConfiguration& c = *raid->Config(i);
        FUZZ_CHECK(c.RaidType == TRAIDType::rtRAID0 || c.DisksCount() >= 3);
        int32_t present = 0;
        for (const TRAIDDisk& d : c.Disks) {
            FUZZ_CHECK(d.DiskIndex == -1 || d.DiskIndex == 0);
            FUZZ_CHECK(d.Offset >= 0);
            present += d.DiskIndex == 0;
        }
        FUZZ_CHECK(present == 1);
    }
    return 0;
}
