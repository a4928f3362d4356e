// Apple partition maps and the Apple RAID sets assembled from their members.
#include "engine/drives/QnDrivesApple.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/drives/QnDrivesPartitions.h"
#include "platform/CodePages.h"

namespace {
}  // namespace

// Walks every disk of the list and hands each partition record found to CreateVolumeFromPartition,
// which also receives Members, so that the RAID sets can be put together once all disks have been
// seen.
void TDrives::GetApplePartitionMapVolumes(TST_SimpleVolumes& Volumes, TAppleRAIDMembersList& Members) {
    EnumLogWriteLn("Apple Partition Map enum");
    for (int32_t i = 0; i < GetCount(); ++i) {
        if (GetSectorSize(i) < 512) continue;
        TPartitionDisk disk;
        disk.Index = i;
        disk.SectorSize = static_cast<uint32_t>(GetSectorSize(i));
        disk.SectorsCount = GetSectorsCount(i);
        // ReadSectors takes a 32-bit sector number, so anything outside 0 to 0xFFFFFFFF fails
        // here; without the test the cast would turn sector 0x100000000 into a read of sector 0.
        disk.Read = [this, i](int64_t Sector, void* Buffer) {
            return Sector >= 0 && Sector <= int64_t{UINT32_MAX} &&
                   ReadSectors(i, static_cast<uint32_t>(Sector), 1, Buffer);
        };
        disk.Log = [this](const std::string& Line) { EnumLogWriteLn(Line); };
        // The walker counts records from 0 and PartitionIndex from 1. The callback's result tells
        // the walker whether a volume was made of the record.
        WalkApplePartitionMap(disk, [&](const TPartitionRecord& p) {
            TSL_SimpleVolume* v = CreateVolumeFromPartition(i, Volumes, Members, p.Start, p.Count, psApplePM);
            if (v != nullptr) v->PartitionIndex = p.RecordNo + 1;
            return v != nullptr;
        });
    }
}

// Tries both header versions on one partition: version 1 in the sector the caller has already
// read, version 2 in a block found from the partition's length and read here. FirstSector must
// hold at least one sector, or 4096 bytes where sectors are larger. A version 1 hit does not end
// the check.
void TDrives::CheckPartitionForAppleRAID(int32_t Index, const void* FirstSector, TAppleRAIDMembersList& Members,
                                         int64_t Start, int64_t Count) {
    const int32_t ss = GetSectorSize(Index);
    if (ss < 512) return;
    // The version 1 header takes 4096 bytes from the partition start; with
    // smaller sectors the first sector holds only its fixed fields, which
    // are all the checks read.
    std::vector<uint8_t> header(APPLE_RAID_HEADER_SIZE, 0);
    std::memcpy(header.data(), FirstSector, std::min<size_t>(static_cast<size_t>(ss), header.size()));
    if (IsAppleRAIDHeaderV1(header.data(), Count)) {
        auto m = std::make_unique<TAppleRAIDMember>();
        if (m->Init(header.data(), Index, Count, Start)) Members.Add(std::move(m));
    }

    const int64_t block = AppleRAIDV2BlockStart(Count, static_cast<uint32_t>(ss));
    if (block < 0) {
        EnumLogWriteLn("Apple RAID header not looked for: sector size " + IntToStr(ss) + " is above 4096");
        return;
    }
    // Rounded up to whole sectors: 8 of 512 bytes, or 1 of 4096.
    const uint32_t sectors = (APPLE_RAID_HEADER_SIZE + static_cast<uint32_t>(ss) - 1) / static_cast<uint32_t>(ss);
    const int64_t at = Start + block;
    // The sum may equal 2^32, since the last sector read is then 0xFFFFFFFF, which still fits the
    // 32-bit number passed on.
    if (at < 0 || at + sectors > int64_t{UINT32_MAX} + 1) return;
    std::vector<uint8_t> buffer(size_t{sectors} * static_cast<size_t>(ss), 0);
    if (!ReadSectors(Index, static_cast<uint32_t>(at), sectors, buffer.data())) return;
    if (!IsAppleRAIDHeaderV2(buffer.data())) return;
    auto m = std::make_unique<TAppleRAIDMember>();
    if (m->Init(buffer.data(), Index, Count, Start) && m->FRAIDVersion == arV2 && !m->FSpare) Members.Add(std::move(m));
}

// Splits the sorted members into sets in a single pass and builds one volume for each. This relies
// on Sort placing the members of a set side by side with rising indexes. An empty list returns
// first, so that no group without volumes appears.
void TDrives::ProcessAppleRAIDMembers(TAppleRAIDMembersList& Members, TST_SimpleVolumes& Volumes,
                                      TST_LDMGroups& Groups) {
    if (Members.Count() == 0) return;
    TST_LDMGroup* group = NewStaticChild<TST_LDMGroup>(Groups);
    group->GroupId = AppleRAIDGroupId();
    group->GroupName = "Apple RAID";
    Members.Sort();

    const TAppleRAIDMember& f = Members.Member(0);
    TRaidVersion version = f.FRAIDVersion;
    TRaidLever level = f.FRAIDLevel;
    TGUID arrayId = f.FArrayID;
    int64_t sequence = f.FMemberSequenceNumber, count = f.FMemberCount, lastIndex = f.FMemberIndex;
    std::vector<int32_t> set{0};
    for (int32_t m = 1; m < Members.Count(); ++m) {
        const TAppleRAIDMember& x = Members.Member(m);
        if (x.FRAIDVersion == version && x.FRAIDLevel == level && x.FArrayID == arrayId &&
            x.FMemberSequenceNumber == sequence && x.FMemberCount == count) {
            // Only a rising index joins the set, so a second copy of a member is dropped: indexes
            // 0, 1, 1, 2 give a set of three.
            if (x.FMemberIndex > lastIndex) {
                set.push_back(m);
                lastIndex = x.FMemberIndex;
            }
            continue;
        }
        // A member that differs closes the current set. With sequence numbers 5, 5, 4, 4 in one
        // array, the first 4 builds the set of the 5s; arrayId stays, so both 4s are skipped, and
        // the empty set keeps the volume from being built twice.
        if (!set.empty()) CreateLDMVolumeForAppleRAIDMembers(Members, *group, set, Volumes);
        set.clear();
        if (x.FArrayID == arrayId) continue;  // an older or reshaped copy of the set just built
        version = x.FRAIDVersion;
        level = x.FRAIDLevel;
        arrayId = x.FArrayID;
        sequence = x.FMemberSequenceNumber;
        count = x.FMemberCount;
        lastIndex = x.FMemberIndex;
        set.push_back(m);
    }
    // The last set has no differing member after it to close it.
    if (!set.empty()) CreateLDMVolumeForAppleRAIDMembers(Members, *group, set, Volumes);
}

// Builds the tree volume, component, partition for one set. Set holds positions in Members,
// ordered by member index; its first member supplies the name, identity and level. A mirror gets
// one component per member, a concatenation one component with its partitions end to end, and any
// other level a striped component with one column per expected member.
void TDrives::CreateLDMVolumeForAppleRAIDMembers(TAppleRAIDMembersList& Members, TST_LDMGroup& Group,
                                                 const std::vector<int32_t>& Set, TST_SimpleVolumes& Volumes) {
    if (Set.empty()) return;
    const TAppleRAIDMember& f = Members.Member(Set[0]);
    TST_LDMVolume* volume = NewStaticChild<TST_LDMVolume>(Group);
    volume->Data.Name = Utf16ToUtf8(f.FArrayName);
    volume->Data.VolumeType = "gen";
    volume->Data.VolumeState = "ACTIVE";
    volume->Data.VolumeTypeByte = 3;
    volume->Data.ChildrenCount = static_cast<int32_t>(Set.size());
    volume->Data.VolumeGUID = f.FArrayID;
    volume->Good = true;
    volume->AllDisksFound = true;
    // 512 stands until fill meets a disk with a known sector size; the last such disk decides.
    volume->SectorSize = volume->DeviceSectorSize = 512;

    // Ties a partition to the disk its member lies on. Names and sizes are left to the branches,
    // as they differ by level.
    auto fill = [&](TSL_LDMPartition& p, const TAppleRAIDMember& m) {
        p.Data.Start = m.GetDataStartSector();
        p.Good = true;
        p.DiskNo = m.FDiskIndex;
        p.DiskAssigned = true;
        p.DiskItemId = GetItemIdByIndex(p.DiskNo);
        if (GetSectorSize(p.DiskNo) > 0) {
            volume->SectorSize = GetSectorSize(p.DiskNo);
            volume->DeviceSectorSize = GetDeviceSectorSize(p.DiskNo);
        }
    };

    if (f.FRAIDLevel == rlMirror) {
        // Each member holds the whole data, so the size is that of one member, not a sum.
        volume->Data.Size = f.GetDataSectorsCount();
        for (size_t k = 0; k < Set.size(); ++k) {
            const TAppleRAIDMember& m = Members.Member(Set[k]);
            TST_LDMComponent* c = NewStaticChild<TST_LDMComponent>(*volume);
            c->Data.Name = "Mirror-0" + IntToStr(static_cast<int64_t>(k));
            c->Data.VolumeState = "ACTIVE";
            c->Data.ComponentType = 2;
            c->Data.ChildrenCount = 1;
            c->Good = true;
            TSL_LDMPartition* p = NewStaticChild<TSL_LDMPartition>(*c);
            p->Data.Name = "Disk1-01";
            p->Disk.Name = "Disk1";
            p->Data.Size = m.GetDataSectorsCount();
            fill(*p, m);
            // The mirror shows the member's data once: its plain volume goes.
            for (int32_t v = Volumes.GetVolumesCount() - 1; v >= 0; --v) {
                TSL_SimpleVolume* sv = Volumes.GetVolumes(v);
                // Disk and start sector together identify the member's plain volume. Counting down
                // keeps the indexes still to be visited valid when one is detached.
                if (sv != nullptr && sv->DiskAssigned && sv->DiskIndex == m.FDiskIndex &&
                    sv->VolumeStart == m.FPrtStartSector) {
                    DetachStaticLeaf(*sv);
                }
            }
        }
    } else if (f.FRAIDLevel == rlConcat) {
        TST_LDMComponent* c = NewStaticChild<TST_LDMComponent>(*volume);
        c->Data.Name = "Spanned1-01";
        c->Data.VolumeState = "ACTIVE";
        c->Data.ComponentType = 2;
        c->Data.ChildrenCount = static_cast<int32_t>(Set.size());
        // Complete only when every member was found: two out of three leave it false.
        c->Good = f.FMemberCount == static_cast<int64_t>(Set.size());
        int64_t offset = 0;
        for (size_t v = 0; v < Set.size(); ++v) {
            const TAppleRAIDMember& m = Members.Member(Set[v]);
            TSL_LDMPartition* p = NewStaticChild<TSL_LDMPartition>(*c);
            const std::string n = IntToStr(static_cast<int64_t>(v + 1));
            p->Data.Name = "Disk" + n + "-0" + n;
            p->Disk.Name = "Disk" + n;
            // Each partition begins where the previous one ended: sizes 1000 and 500 give offsets
            // 0 and 1000, and a volume of 1500.
            p->Data.VolumeOffset = offset;
            p->Data.Size = m.GetDataSectorsCount();
            p->Data.ComponentIndex = static_cast<int64_t>(v);
            fill(*p, m);
            offset += p->Data.Size;
        }
        volume->Data.Size = offset;
    } else {
        // Uses the expected member count, so a missing member does not shrink the volume: 1000
        // chunks of 128 on 3 members make 384000.
        volume->Data.Size = f.FChunkCount * f.FChunkSize * f.FMemberCount;
        TST_LDMComponent* c = NewStaticChild<TST_LDMComponent>(*volume);
        c->Data.Name = "Stripe-01";
        c->Data.VolumeState = "ACTIVE";
        c->Data.ComponentType = 1;
        c->Data.ChildrenCount = static_cast<int32_t>(f.FMemberCount);
        c->Data.StripeSize = f.FChunkSize;
        c->Data.NumberOfColumns = c->Data.ChildrenCount;
        c->Good = true;
        // Steps through Set alongside the column numbers, which works because its indexes rise
        // without repeats. With members 0 and 2 of 3, column 0 takes the first, column 1 finds no
        // match and next stays put, then column 2 takes the second.
        size_t next = 0;
        for (int64_t i = 0; i < f.FMemberCount; ++i) {
            TSL_LDMPartition* p = NewStaticChild<TSL_LDMPartition>(*c);
            const std::string n = IntToStr(i + 1);
            p->Data.Name = "Disk" + n + "-0" + n;
            p->Disk.Name = "Disk" + n;
            // Taken from the first member, because a missing column has no header of its own to
            // ask.
            p->Data.Size = f.GetDataSectorsCount();
            p->Data.ComponentIndex = i;
            if (next < Set.size() && Members.Member(Set[next]).FMemberIndex == i) {
                fill(*p, Members.Member(Set[next]));
                ++next;
            } else {
                // The unmatched partition stays in the tree without a disk, so the later columns
                // keep their places.
                c->Good = false;
                volume->Good = false;
                volume->AllDisksFound = false;
            }
        }
    }
}
