// The volumes the system has mounted, linked to those found in the
// partition maps and dynamic-disk groups; file-system names and labels.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/SysStructs.h"
#include "engine/drives/QnDrivesEnum.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/drives/QnDrivesLost.h"
#include "engine/fat/QnFATfsChecks.h"
#include "engine/hfs/QnHFS.h"
#include "engine/ntfs/QnNTfsChecks.h"
#include "platform/CodePages.h"
#include "platform/Volumes.h"
#include "engine/base/QnByteOrder.h"

namespace {

// A mounted volume as gathered before linking. LogicalName is a letter and colon such as "C:", or
// empty for a volume found only by its GUID path. GUIDName is kept without the trailing backslash,
// so that it can be compared and opened as a device.
struct TGUIDVolumeInfo {
    std::string LogicalName;
    std::string GUIDName;
    uint32_t SectorSize = 512;
};


// Used to strip the trailing backslash from a volume path: with it the path names the root
// directory, without it the volume device. An empty string is returned as it is, because size() -
// 1 would wrap around.
std::string WithoutLast(const std::string& s) { return s.empty() ? s : s.substr(0, s.size() - 1); }

bool FixedOrRemovable(const std::string& Root) {
    const uint32_t t = GetDriveTypeA(Root);
    return t == DRIVE_REMOVABLE || t == DRIVE_FIXED;
}

// A partition of zero length counts as a failure too, so callers that get true have a real extent
// to work with. Info is cleared first so that nothing from an earlier volume stays in it.
bool PartitionInfo(THandle H, PARTITION_INFORMATION& Info) {
    Info = PARTITION_INFORMATION{};
    return DeviceIoControl(H, IOCTL_DISK_GET_PARTITION_INFO, nullptr, 0, &Info, sizeof Info, nullptr) &&
           Info.PartitionLength > 0;
}



}  // namespace

void TDrives::WinLogicalEnum(TST_PhysicalDrives* /*Drives*/, TST_SimpleVolumes& Volumes, TST_LDMGroups& Groups) {
    // This platform presents itself as Windows NT 5 or later.
    Win2kXPLogicalEnum(Volumes, Groups);
}

// Runs two property queries through one buffer, first for the adapter and then for the device. A
// failed adapter query leaves the other ntAdapter fields as they were, so ntAdapter_InfoOk must be
// tested before they are used. A failed device query reports the medium as not removable.
void TDrives::W2kXPGetStorageInfo(THandle Device, TSL_SimpleVolume& Volume) {
    std::vector<uint8_t> out(8192, 0);
    STORAGE_PROPERTY_QUERY query{StorageAdapterProperty, PropertyStandardQuery, {0}};
    Volume.ntAdapter_InfoOk = DeviceIoControl(Device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, out.data(),
                                              static_cast<uint32_t>(out.size()), nullptr);
    if (Volume.ntAdapter_InfoOk) {
        STORAGE_ADAPTER_DESCRIPTOR a{};
        std::memcpy(&a, out.data(), sizeof a);
        Volume.ntAdapter_MaximumTransferLength = a.MaximumTransferLength;
        Volume.ntAdapter_AlignmentMask = a.AlignmentMask;
        Volume.ntAdapter_AdapterUsesPio = a.AdapterUsesPio != 0;
        Volume.ntAdapter_BusType = a.BusType;
    }
    // The adapter's answer is wiped before the second query, or a short reply could leave its
    // bytes where the RemovableMedia flag is read.
    std::fill(out.begin(), out.end(), 0);
    query.PropertyId = StorageDeviceProperty;
    Volume.ntDevice_RemovableMedia =
        DeviceIoControl(Device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, out.data(),
                        static_cast<uint32_t>(out.size()), nullptr) &&
        out[offsetof(STORAGE_DEVICE_DESCRIPTOR, RemovableMedia)] != 0;
}

// Works in passes: drive letters C to Z go into a list, then volumes that have only a GUID path,
// and then each entry is linked to a dynamic volume in Groups, to a partition in Volumes, or added
// to Volumes as a new one. Drives A and B are handled last and on their own. Groups and Volumes
// must already hold what was found on the disks, otherwise there is nothing to link to and mounted
// partitions are added as new volumes.
void TDrives::Win2kXPLogicalEnum(TST_SimpleVolumes& Volumes, TST_LDMGroups& Groups) {
    std::vector<TGUIDVolumeInfo> list;
    const uint32_t letters = GetLogicalDrives();
    // Callers skip the volume when this returns false, because the linking pass divides byte
    // offsets by the size obtained here.
    auto bytesPerSector = [this](const std::string& Root, uint32_t& Bps) {
        uint32_t spc = 0, fc = 0, tc = 0;
        Bps = 0;
        if (!GetDiskFreeSpaceA(Root, &spc, &Bps, &fc, &tc) || !IsUsableSectorSize(Bps)) return false;
        EnumLogWriteLn("bytes per sector: " + IntToStr(Bps));
        return true;
    };

    for (char l = 'C'; l <= 'Z'; ++l) {
        // Bit 0 of the mask stands for A, so C tests bit 2, which is the value 4.
        if (!(letters & (1u << (l - 'A')))) continue;
        const std::string root = std::string(1, l) + ":\\";
        EnumLogWriteLn("Device: " + root);
        if (!FixedOrRemovable(root)) continue;
        EnumLogWriteLn("Drive type is fixed or removable");
        // All outputs are null: the call only tests whether a file system can be read, which drops
        // drives without a medium.
        if (!GetVolumeInformationA(root, nullptr, nullptr, nullptr, nullptr, nullptr)) continue;
        EnumLogWriteLn("Got volume information");
        uint32_t bps = 0;
        if (!bytesPerSector(root, bps)) continue;
        const THandle h = DeviceOpen("\\\\.\\" + std::string(1, l) + ":", GENERIC_READ);
        if (h == INVALID_HANDLE_VALUE) continue;
        EnumLogWriteLn("Got device handle");
        PARTITION_INFORMATION pi;
        if (PartitionInfo(h, pi)) {
            EnumLogWriteLn("Got volume information");
            TGUIDVolumeInfo e;
            e.LogicalName = std::string(1, l) + ":";
            e.SectorSize = bps;
            std::string name;
            if (GetVolumeNameForVolumeMountPointA(root, name)) {
                EnumLogWriteLn("Got volume mount point: " + name);
                e.GUIDName = WithoutLast(name);
            }
            list.push_back(e);
        }
        DeviceClose(h);
    }

    EnumLogWriteLn("Enum using FindVolume");
    std::string name;
    const THandle find = FindFirstVolumeA(name);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            EnumLogWriteLn("Device: " + name);
            // In a do-while loop, continue jumps to the condition, so a skipped volume still moves
            // the search on through FindNextVolumeA.
            if (!FixedOrRemovable(name)) continue;
            EnumLogWriteLn("Device is fixed or removable");
            const std::string path = WithoutLast(name);
            if (!GetVolumeInformationA(path + "\\", nullptr, nullptr, nullptr, nullptr, nullptr)) continue;
            EnumLogWriteLn("Got volume information");
            const THandle h = DeviceOpen(path, GENERIC_READ);
            if (h == INVALID_HANDLE_VALUE) continue;
            EnumLogWriteLn("Got device handle");
            uint32_t bps = 0;
            PARTITION_INFORMATION pi;
            if (bytesPerSector(name, bps) && PartitionInfo(h, pi)) {
                EnumLogWriteLn("Got partition info");
                // A volume with a drive letter is met again here under its GUID path. Comparing
                // the stripped paths keeps it from being listed twice, and the entry with the
                // letter wins.
                const bool known = std::any_of(list.begin(), list.end(),
                                               [&](const TGUIDVolumeInfo& e) { return e.GUIDName == path; });
                if (known) {
                    EnumLogWriteLn("Found GUID volume");
                } else {
                    EnumLogWriteLn("GUID volume not found, adding");
                    list.push_back(TGUIDVolumeInfo{"", path, bps});
                }
            }
            DeviceClose(h);
        } while (FindNextVolumeA(find, name));
        FindVolumeClose(find);
    }

    EnumLogWriteLn("Linking volumes");
    for (const TGUIDVolumeInfo& e : list) {
        // Both forms lack the trailing backslash and so open the volume itself; volumeInfo adds
        // one back to address its root directory.
        const std::string device = e.LogicalName.empty() ? e.GUIDName : "\\\\.\\" + e.LogicalName;
        EnumLogWriteLn("Volume: " + device);
        const THandle h = DeviceOpen(device, GENERIC_READ);
        if (h == INVALID_HANDLE_VALUE) continue;
        EnumLogWriteLn("Got handle");
        PARTITION_INFORMATION pi;
        if (!PartitionInfo(h, pi)) {
            DeviceClose(h);
            continue;
        }
        EnumLogWriteLn("Got partition info");
        std::string label;
        uint32_t serial = 0;
        // On failure both values are reset, so a volume without readable information gets an empty
        // label and serial number 0.
        auto volumeInfo = [&]() {
            if (!GetVolumeInformationA(device + "\\", &label, &serial, nullptr, nullptr, nullptr)) {
                label.clear();
                serial = 0;
            }
        };
        // The reply is an 8-byte head followed by extents of 24 bytes, so 1024 bytes have room for
        // 42 of them. If the call fails, the volume is treated below as having no known place on a
        // disk.
        std::vector<uint8_t> ext(1024, 0);
        const bool haveExtents = DeviceIoControl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, ext.data(),
                                                 static_cast<uint32_t>(ext.size()), nullptr) &&
                                 LE32(ext.data()) > 0;
        TSL_SimpleVolume* volume = nullptr;
        if (haveExtents) {
            const uint32_t count = LE32(ext.data());
            DISK_EXTENT x0{};
            // The 32-bit count is followed by four bytes of padding, since the extents hold 64-bit
            // fields, so the first extent starts at offset 8. It is the only one used for
            // matching.
            std::memcpy(&x0, ext.data() + 8, sizeof x0);
            EnumLogWriteLn("Got disk extents:");
            EnumLogWriteLn("Count: " + IntToStr(count));
            EnumLogWriteLn("0 Disk No: " + IntToStr(x0.DiskNumber));
            EnumLogWriteLn("0 Offset: " + IntToStr(x0.StartingOffset));
            EnumLogWriteLn("0 Length: " + IntToStr(x0.ExtentLength));
            volumeInfo();

            // Turns a position in this drive tree into a physical drive, or null for another kind
            // of item. Tree positions differ from the system's disk numbers, so an extent's
            // DiskNumber is compared with DriveId and not with the index.
            auto driveOf = [this](int32_t Index) -> TST_PhysicalDrive* {
                return GetItemType(Index) == INDEX_PHYSICAL ? static_cast<TST_PhysicalDrive*>(GetItem(Index)) : nullptr;
            };
            bool linked = false;
            // Each of the four nested loops tests linked, so the first partition that matches ends
            // the whole search.
            for (int32_t g = 0; g < Groups.GetGroupsCount() && !linked; ++g) {
                TST_LDMGroup* group = Groups.GetGroups(g);
                for (int32_t v = 0; group && v < group->GetVolumesCount() && !linked; ++v) {
                    TST_LDMVolume* lv = group->GetVolume(v);
                    for (int32_t c = 0; lv && c < lv->GetComponentsCount() && !linked; ++c) {
                        TST_LDMComponent* comp = lv->GetComponents(c);
                        for (int32_t p = 0; p < comp->GetPartitionsCount() && !linked; ++p) {
                            TSL_LDMPartition* part = comp->GetPartitions(p);
                            if (part == nullptr || !part->DiskAssigned) continue;
                            TST_PhysicalDrive* d = driveOf(part->DiskNo);
                            if (d == nullptr || d->DriveId != x0.DiskNumber || d->DeviceSectorSize <= 0) continue;
                            // The extent is in bytes and the partition in sectors, counted from
                            // the start of the disk's dynamic data area. With 512-byte sectors,
                            // LogicalStart 63 and Start 2048, the extent must begin at sector
                            // 2111, which is byte 1080832. The size must agree as well.
                            if (d->DynInfo.LogicalStart + part->Data.Start != x0.StartingOffset / d->DeviceSectorSize ||
                                part->Data.Size != x0.ExtentLength / d->DeviceSectorSize) {
                                continue;
                            }
                            // The dynamic volume takes over the mounted names, label and sector
                            // size. It stays in its group: the continue below means that it gets
                            // no entry in Volumes and no storage information.
                            lv->LogicalName = e.LogicalName;
                            lv->LogicalFound = true;
                            lv->SectorSize = lv->DeviceSectorSize = static_cast<int32_t>(e.SectorSize);
                            lv->GUIDName = e.GUIDName;
                            lv->VolLabel = label;
                            linked = true;
                        }
                    }
                }
            }
            if (linked) {
                DeviceClose(h);
                continue;
            }
            // A volume spread over several extents cannot be one partition from a partition map,
            // so the search is made only for a single extent.
            if (count == 1) {
                // The lambda is called on the spot and returns a vector by value, which the
                // range-for keeps alive until the loop ends.
                for (TStaticLeaf* leaf : [&] {
                         std::vector<TStaticLeaf*> all;
                         for (int32_t k = 0; k < Volumes.GetVolumesCount(); ++k) all.push_back(Volumes.GetVolumes(k));
                         return all;
                     }()) {
                    auto* sv = static_cast<TSL_SimpleVolume*>(leaf);
                    if (sv == nullptr || !sv->DiskAssigned) continue;
                    TST_PhysicalDrive* d = driveOf(sv->DiskIndex);
                    if (d == nullptr || d->DriveId != x0.DiskNumber || d->DeviceSectorSize <= 0) continue;
                    // Only the start is compared here, in the drive's own sectors: a
                    // StartingOffset of 1048576 with 512-byte sectors matches VolumeStart 2048.
                    if (sv->VolumeStart != x0.StartingOffset / d->DeviceSectorSize) continue;
                    volume = sv;
                    volume->SectorSize = static_cast<int32_t>(e.SectorSize);
                    break;
                }
            }
            // No partition matched, so a new volume is built from the system's own figures,
            // converted from bytes to sectors. A PartitionLength of 104857600 with 512-byte
            // sectors gives a VolumeSize of 204800.
            if (volume == nullptr) {
                volume = NewStaticChild<TSL_SimpleVolume>(Volumes);
                volume->VolumeStart = pi.StartingOffset / e.SectorSize;
                volume->VolumeSize = pi.PartitionLength / e.SectorSize;
                volume->SerialNumber = serial;
                volume->SectorSize = volume->DeviceSectorSize = static_cast<int32_t>(e.SectorSize);
                // The disk itself may be in the tree although none of its partitions matched. The
                // new volume is then tied to it by position, so that its sectors can be related to
                // that drive.
                if (count == 1) {
                    for (int32_t k = 0; k < GetCount(); ++k) {
                        TST_PhysicalDrive* d = driveOf(k);
                        if (d == nullptr || d->DriveId != x0.DiskNumber) continue;
                        volume->DiskIndex = k;
                        volume->DiskAssigned = true;
                        volume->DeviceSectorSize = d->DeviceSectorSize;
                        break;
                    }
                }
            }
            volume->LogicalName = e.LogicalName;
            volume->GUIDName = e.GUIDName;
            // A name already read from the disk is kept; the system's label only fills an empty
            // one.
            if (volume->Name.empty()) volume->Name = label;
            volume->NTLogical = true;
            volume->NotMounted = false;
        } else {
            // Without extents there is no disk number to match, so the volume goes in as a new
            // entry that belongs to no drive.
            volumeInfo();
            volume = NewStaticChild<TSL_SimpleVolume>(Volumes);
            volume->LogicalName = e.LogicalName;
            volume->GUIDName = e.GUIDName;
            volume->Name = label;
            volume->SerialNumber = serial;
            volume->Sys.clear();
            volume->VolumeStart = pi.StartingOffset / e.SectorSize;
            volume->VolumeSize = pi.PartitionLength / e.SectorSize;
            volume->SectorSize = volume->DeviceSectorSize = static_cast<int32_t>(e.SectorSize);
            // Index 0 is only a filler here. DiskAssigned is false, and code that follows
            // DiskIndex must test that first, as the matching loop above does.
            volume->DiskIndex = 0;
            volume->DiskAssigned = false;
            volume->NTLogical = true;
        }
        // Needs the volume's handle, so it has to run before DeviceClose.
        W2kXPGetStorageInfo(h, *volume);
        DeviceClose(h);
    }

    EnumLogWriteLn("Disk A: and B:");
    // These drives are measured by their geometry instead of by partition information, and no link
    // to a physical drive is tried.
    for (char l = 'A'; l <= 'B'; ++l) {
        if (!(letters & (1u << (l - 'A')))) continue;
        const std::string root = std::string(1, l) + ":\\";
        if (!GetVolumeInformationA(root, nullptr, nullptr, nullptr, nullptr, nullptr)) continue;
        const THandle h = DeviceOpen("\\\\.\\" + std::string(1, l) + ":", GENERIC_READ);
        if (h == INVALID_HANDLE_VALUE) continue;
        DISK_GEOMETRY g{};
        // Each factor of the size is checked to be above zero, so a drive that reports an empty
        // geometry is not added.
        if (DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, nullptr) &&
            IsUsableSectorSize(g.BytesPerSector) && g.Cylinders > 0 && g.TracksPerCylinder && g.SectorsPerTrack &&
            FixedOrRemovable(root)) {
            std::string label, guid;
            uint32_t serial = 0;
            if (!GetVolumeInformationA(root, &label, &serial, nullptr, nullptr, nullptr)) {
                label.clear();
                serial = 0;
            }
            TSL_SimpleVolume* v = NewStaticChild<TSL_SimpleVolume>(Volumes);
            v->LogicalName = std::string(1, l) + ":";
            v->Name = label;
            v->SerialNumber = serial;
            if (GetVolumeNameForVolumeMountPointA(root, guid)) v->GUIDName = WithoutLast(guid);
            v->VolumeStart = 0;
            // For example, 80 cylinders with 2 heads and 18 sectors per track give 2880 sectors.
            v->VolumeSize = g.Cylinders * g.TracksPerCylinder * g.SectorsPerTrack;
            v->SectorSize = v->DeviceSectorSize = static_cast<int32_t>(g.BytesPerSector);
            v->DiskIndex = 0;
            v->DiskAssigned = false;
            v->NTLogical = true;
            v->NotMounted = false;
            W2kXPGetStorageInfo(h, *v);
            // Must come after W2kXPGetStorageInfo, which sets this field from the device query;
            // here the medium counts as removable whatever the device reports.
            v->ntDevice_RemovableMedia = true;
        }
        DeviceClose(h);
    }
}

// Tests the sector at Start for NTFS, then FAT32, then FAT16 and FAT12, and after that looks for
// an HFS or HFS+ header. Start is counted from the beginning of item Index. FSName stays "Unknown"
// if nothing fits, and Label may be empty even when the file system is known.
void TDrives::TryExtractVolumeLabel(int32_t Index, uint32_t Start, std::string& FSName, std::string& Label) {
    FSName = "Unknown";
    Label.clear();
    if (Index < 0 || Index >= GetCount()) return;
    const int32_t ss = GetSectorSize(Index);
    // The boot record fields are read at fixed offsets, the last one ending at byte 82, so a
    // sector of at least 512 bytes keeps them all inside the buffer.
    if (ss < 512) return;
    const int64_t count = GetSectorsCount(Index);
    std::vector<uint8_t> b(static_cast<size_t>(ss), 0);
    if (ReadSectors(Index, Start, 1, b.data())) {
        uint32_t root = 0, rootCount = 0;
        std::string bootLabel;
        bool fat = false;
        if (IsNTFSBootRecordValid(b.data(), ss, count)) {
            FSName = "NTFS";
            lostvolumes::ReadLabelNTFSFromBoot(*this, Index, Start, b.data(), Label, nullptr);
        } else if (IsFAT32BootRecordValid(b.data(), static_cast<uint32_t>(ss), count)) {
            FSName = "FAT32";
            // The root directory lies behind the reserved sectors and the FAT copies, at its own
            // cluster, and clusters are numbered from 2. With Start 2048, 32 reserved sectors, 2
            // FATs of 1000 sectors and root cluster 2, this gives 2048 + 32 + 2000 + 0 = 4080.
            const uint64_t r = uint64_t{Start} + LE16(&b[14]) + uint64_t{b[16]} * LE32(&b[36]) +
                               (uint64_t{LE32(&b[44])} - 2) * b[13];
            // The sum is made in 64 bits so that a root beyond the 32-bit sector range shows up
            // here. The file system is still named then, but neither the directory nor the boot
            // record supplies a label.
            fat = r <= UINT32_MAX;
            root = static_cast<uint32_t>(r);
            // Only the first cluster of the root directory is covered, since this is the number of
            // sectors per cluster.
            rootCount = b[13];
            bootLabel = Trim(std::string(reinterpret_cast<const char*>(&b[71]), 11));
        } else if (IsFAT16BootRecordValid(b.data(), static_cast<uint32_t>(ss), count) ||
                   IsFAT12BootRecordValid(b.data(), static_cast<uint32_t>(ss), count)) {
            FSName = IsFAT16BootRecordValid(b.data(), static_cast<uint32_t>(ss), count) ? "FAT16" : "FAT12";
            // On FAT12 and FAT16 the root directory has a fixed place right after the FAT copies,
            // so no cluster number is involved.
            const uint64_t r = uint64_t{Start} + LE16(&b[14]) + uint64_t{b[16]} * LE16(&b[22]);
            fat = r <= UINT32_MAX;
            root = static_cast<uint32_t>(r);
            // A directory entry takes 32 bytes, so a 512-byte sector holds 16 and the shift turns
            // entries into sectors: 512 entries give 32.
            rootCount = LE16(&b[17]) >> 4;
            // The label field sits at offset 43 here and at 71 on FAT32, whose longer parameter
            // block pushes it back.
            bootLabel = Trim(std::string(reinterpret_cast<const char*>(&b[43]), 11));
        }
        if (FSName != "Unknown") {
            if (fat) {
                TryExtractVolumeLabelFAT(Index, root, Label, rootCount);
                // The label in the root directory takes precedence; the copy in the boot record is
                // used only when the directory gives none.
                if (Label.empty()) Label = bootLabel;
            }
            // A recognised boot record ends the search, even without a label, so the HFS tests
            // cannot replace the name already found.
            return;
        }
    }
    // HFS and HFS+ keep their header 1024 bytes into the volume.
    const int64_t hfsSector = 1024 / ss;
    // With 512-byte sectors the header is at sector 2, offset 0; with 4096-byte sectors it is at
    // sector 0, offset 1024.
    const size_t hfsOffset = static_cast<size_t>(1024 % ss);
    int64_t S = Start;
    // This reuses b, so the boot sector is gone from here on. The step is also reached when
    // reading that sector failed.
    if (S + hfsSector > int64_t{UINT32_MAX} || !ReadSectors(Index, static_cast<uint32_t>(S + hfsSector), 1, b.data())) return;
    // Points into b, so the second read below also changes what h shows. The vector must not be
    // resized while h is in use.
    const uint8_t* h = b.data() + hfsOffset;
    if (IsHFSMDBValid(h, static_cast<uint32_t>(ss), count)) {
        THFSMasterDirectoryBlock mdb;
        std::memcpy(&mdb, h, sizeof mdb);
        // HFS stores its numbers big-endian, so the fields of the copy can be used only after this
        // swap.
        ToIntelByteOrder(mdb);
        const uint16_t embed = mdb.drExFields.Embedded.drEmbedSigWord;
        // Either signature marks an HFS wrapper around an HFS+ volume. Without one this is plain
        // HFS, and the label comes from the block just read.
        if (embed != 0x482B && embed != 0x4858) {
            FSName = "HFS";
            TryExtractVolumeLabelHFS(Index, false, Label, &mdb, S);
            return;
        }
        // Moves S from the wrapper to the volume inside it: the first allocation block plus the
        // start of the embedded extent, in sectors. With 512-byte sectors, 4096-byte blocks,
        // drAlBlSt 16 and start block 10, S grows by 16 + 8 * 10 = 96.
        S += mdb.drAlBlSt + int64_t{mdb.drAlBlkSiz / static_cast<uint32_t>(ss)} * mdb.drExFields.Embedded.drEmbedExtent.xdrStABN;
        if (S + hfsSector >= count || S + hfsSector > int64_t{UINT32_MAX} ||
            !ReadSectors(Index, static_cast<uint32_t>(S + hfsSector), 1, b.data())) {
            return;
        }
    }
    // Tests the header of a bare HFS+ volume, or the one just read from inside a wrapper. In the
    // second case S already points to the inner volume, which is what the label reader must be
    // given.
    if (IsHFSPlusVolumeHeaderValid(h, static_cast<uint32_t>(ss), count)) {
        THFSPlusVolumeHeader vh;
        std::memcpy(&vh, h, sizeof vh);
        ToIntelByteOrder(vh);
        FSName = "HFS+";
        TryExtractVolumeLabelHFS(Index, true, Label, &vh, S);
    }
}

// RootSector counts from the start of the item, not of the volume, and Count is the number of
// directory sectors to search. With sectors under 512 bytes, Label is left as it was.
bool TDrives::TryExtractVolumeLabelFAT(int32_t Index, uint32_t RootSector, std::string& Label, uint32_t Count) {
    // One reading for the device list and the lost-volume search.
    if (GetSectorSize(Index) < 512) return false;
    return lostvolumes::ReadLabelFAT(*this, Index, RootSector, Count, Label, nullptr);
}

// Header must match IsHFSPlus, a THFSPlusVolumeHeader for true and a THFSMasterDirectoryBlock for
// false, and must already be in Intel byte order. It is passed as a void pointer, so the compiler
// cannot notice a mix-up.
bool TDrives::TryExtractVolumeLabelHFS(int32_t Index, bool IsHFSPlus, std::string& Label, const void* Header,
                                       int64_t VolumeStart) {
    // One reading for the device list and the lost-volume search: the HFS+
    // name is the catalog's root folder record, the HFS name the master
    // directory block's, in the Mac character set.
    Label.clear();
    return lostvolumes::ReadLabelHFS(*this, Index, IsHFSPlus, Header, VolumeStart, Label, nullptr);
}
