// Reading the LDM database of each device into disk groups, and linking the
// groups' partitions to the devices that hold them.
#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "engine/base/QnByteOrder.h"
#include "engine/base/QnStreams64.h"
#include "engine/drives/QnDrivesLDM.h"

namespace {

// Finds the Logical Disk Manager database on each large enough device, rebuilds its volumes,
// components and partitions as a tree, and matches the partitions to the devices that hold them.
// ReadLDMGroups drives it: for one device after another the private header leads to the
// configuration area, whose VBLK blocks are collected, checked for gaps, joined and parsed into
// records, and the resulting group is merged into the container. Linking must come last, because
// it compares disk GUIDs with the dynamic information that the reading stage left in the index
// entries.
constexpr uint32_t MAX_CHUNK_SECTORS = 128;
// A real database is about 1 MiB; the blocks kept of one device are held in
// memory, so a corrupt header cannot make them grow without end.
constexpr size_t MAX_DATABASE_BYTES = 64u << 20;

void LogLine(const TLDMLog& Log, const std::string& Line) {
    // The log is optional, and calling an empty std::function throws std::bad_function_call, so
    // the test must stay.
    if (Log) Log(Line);
}

// Reads Count sectors; when that fails, sector by sector, zeroing every
// sector that does not read.
void ReadWithZeroFill(const TLDMSectorReader& Read, uint32_t First, uint32_t Count, int32_t SectorSize,
                      uint8_t* Buffer) {
    // The shared helper passes sector numbers in 64 bits while Read takes 32, hence the narrowing
    // adapter. ReadLDMDiskDatabase has already refused devices whose last sector number needs
    // more.
    ReadSectorsWithZeroFill([&](uint64_t F, uint32_t N, void* Out) { return Read(uint32_t(F), N, Out); }, First,
                            Count, uint32_t(SectorSize), Buffer);
}

// Bytes 0 to 3 hold the signature, which CollectVBLKs compares itself before it makes use of the
// fields decoded here.
TVBLKHeader HeaderOf(const uint8_t* p) {
    TVBLKHeader h;
    h.SequenceNumber = BE32(p + 4);
    h.GroupNumber = BE32(p + 8);
    h.RecordNumber = BE16(p + 12);
    h.NumberOfRecords = BE16(p + 14);
    return h;
}

// Collects the VBLK blocks of the configuration area. False when the
// database is larger than it can be.
bool CollectVBLKs(const TLDMSectorReader& Read, int64_t SectorsCount, int32_t SectorSize, int64_t ConfigStart,
                  int64_t ConfigSize, std::vector<TDiskVBLK>& Blocks) {
    std::vector<uint8_t> chunk(size_t(MAX_CHUNK_SECTORS) * SectorSize);
    // pos and left count sectors while offset counts bytes. Each round reads from pos, and what
    // offset holds below one whole sector is carried into the next round.
    int64_t pos = ConfigStart;
    int64_t left = ConfigSize;
    size_t offset = 0;  // bytes into the chunk read next
    bool vmdbFound = false;
    uint32_t blockSize = 0;
    size_t held = 0;
    while (left > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(left, MAX_CHUNK_SECTORS));
        const size_t chunkBytes = size_t(n) * SectorSize;
        // A sector that does not read arrives as zeros, so blocks in it fail the "VBLK" comparison
        // and are passed over instead of ending the collection.
        ReadWithZeroFill(Read, static_cast<uint32_t>(pos), n, SectorSize, chunk.data());
        if (!vmdbFound) {
            for (uint32_t i = static_cast<uint32_t>(offset / SectorSize); i < n && !vmdbFound; ++i) {
                TVMDBStructure vmdb;
                if (IsVMDBValid(&chunk[size_t(i) * SectorSize], SectorSize, SectorsCount, vmdb)) {
                    vmdbFound = true;
                    blockSize = vmdb.VBLKSize;
                    // FirstVBLKOffset counts from the VMDB itself. With 512-byte sectors, a VMDB
                    // in sector 17 of the chunk and an offset of 512, the first block lies at 17 *
                    // 512 + 512 = 9216. The sum may point past this chunk; no block is taken then,
                    // and the sector arithmetic at the end of the round skips ahead.
                    offset = size_t(i) * SectorSize + vmdb.FirstVBLKOffset;
                }
            }
            if (!vmdbFound) offset = chunkBytes;
        }
        if (vmdbFound) {
            while (offset + blockSize <= chunkBytes) {
                const uint8_t* b = &chunk[offset];
                const TVBLKHeader h = HeaderOf(b);
                // Because a record count of zero is filtered out here, CheckVBLKFragments gets no
                // group that claims to have no records.
                if (std::memcmp(b, "VBLK", 4) == 0 && h.SequenceNumber != 0 && h.GroupNumber != 0 &&
                    h.NumberOfRecords != 0) {
                    held += blockSize;
                    // held counts whole blocks with their headers, and exactly 64 MiB still
                    // passes. For 128-byte blocks that is 524288 blocks.
                    if (held > MAX_DATABASE_BYTES) return false;
                    Blocks.push_back({h, std::vector<uint8_t>(b + LDM_VBLK_HEADER_SIZE, b + blockSize)});
                }
                offset += blockSize;
            }
        }
        // Only whole sectors are consumed, so a block cut by the chunk's end is read again. With
        // 512-byte sectors and 768-byte blocks from offset 0, 85 blocks take 65280 of 65536 bytes:
        // 127 sectors are consumed and the next chunk starts at offset 256, the first byte of the
        // cut block.
        const int64_t consumed = static_cast<int64_t>(offset / SectorSize);
        // No whole sector of progress means that the sectors left hold no further complete block.
        // Without this exit the same sectors would be read for ever.
        if (consumed == 0) break;
        offset %= SectorSize;
        pos += consumed;
        left -= consumed;
    }
    // Also true when no VMDB turned up. Blocks is then empty, which passes the later checks and
    // ends in a group without volumes.
    return true;
}

// The first record of each ObjectId; a later record with the same id is a
// damaged or hostile copy and is dropped, so that no record is attached twice.
template <class TRecord>
std::vector<const TRecord*> FirstOfEachId(const std::vector<TRecord>& Records) {
    // The result points into Records, which must neither grow nor go away while the pointers are
    // in use.
    std::unordered_set<int64_t> seen;
    std::vector<const TRecord*> kept;
    kept.reserve(Records.size());
    for (const TRecord& r : Records) {
        if (seen.insert(r.ObjectId).second) kept.push_back(&r);
    }
    return kept;
}

// The records of Records by ParentId, each in the order of the database.
template <class TRecord>
std::unordered_map<int64_t, std::vector<const TRecord*>> ByParent(const std::vector<const TRecord*>& Records) {
    std::unordered_map<int64_t, std::vector<const TRecord*>> children;
    for (const TRecord* r : Records) children[r->ParentId].push_back(r);
    return children;
}

// Builds the group's volumes from the records, when all four kinds exist.
// Every record is attached at most once (ObjectIds are unique within a
// database; duplicates are dropped), so the group holds no more nodes than
// the database holds records, and building it is linear in their number.
void BuildGroup(const TLDMRecords& R, const TGUID& GroupId, const std::string& GroupName, int32_t SectorSize,
                TST_LDMGroup& Group) {
    // When a kind is missing, Group is left untouched. A group that came in empty then still has
    // no volumes, which is how ReadLDMGroups knows that there is nothing to add.
    if (R.Volumes.empty() || R.Components.empty() || R.Partitions.empty() || R.Disks.empty()) return;
    Group.GroupId = GroupId;
    Group.GroupName = GroupName;
    const auto components = ByParent(FirstOfEachId(R.Components));
    const auto partitions = ByParent(FirstOfEachId(R.Partitions));
    std::unordered_map<int64_t, const TVBLKDisk*> disks;
    for (const TVBLKDisk* d : FirstOfEachId(R.Disks)) disks.emplace(d->ObjectId, d);
    for (const TVBLKVolume* v : FirstOfEachId(R.Volumes)) {
        TST_LDMVolume* vol = NewStaticChild<TST_LDMVolume>(Group);
        vol->Data = *v;
        vol->LogicalFound = false;
        vol->Good = false;
        vol->SectorSize = SectorSize;
        vol->DeviceSectorSize = SectorSize;
        const auto comps = components.find(v->ObjectId);
        // A volume without components stays in the tree. LinkLDMGroups later compares its
        // component count with the ChildrenCount of its record.
        if (comps == components.end()) continue;
        for (const TVBLKComponent* c : comps->second) {
            TST_LDMComponent* comp = NewStaticChild<TST_LDMComponent>(*vol);
            comp->Data = *c;
            comp->Good = false;
            const auto parts = partitions.find(c->ObjectId);
            if (parts == partitions.end()) continue;
            for (const TVBLKPartition* p : parts->second) {
                TSL_LDMPartition* part = NewStaticChild<TSL_LDMPartition>(*comp);
                part->Data = *p;
                part->Good = false;
                part->DiskAssigned = false;
                part->UserLink = false;
                part->DiskLogicalStart = 0;
                // Good means no more at this point than that the disk record named by DiskId
                // exists. LinkLDMGroups looks for a device only for such partitions; the others
                // keep DiskAssigned false.
                const auto disk = disks.find(p->DiskId);
                if (disk != disks.end()) {
                    part->Disk = *disk->second;
                    part->Good = true;
                }
            }
        }
    }
}

// The GUIDs may differ in field order, and either side may be the one to swap. Both directions are
// tried because the swap is not its own inverse: it moves byte 0 to position 12, and a second swap
// moves it on to position 4.
bool SameDisk(const TGUID& DiskId, const TGUID& RecordGUID) {
    return DiskId == RecordGUID || DiskId == LDMSwapGUIDFields(RecordGUID) || RecordGUID == LDMSwapGUIDFields(DiskId);
}

// Reorders a component's partitions by volume offset, then component index.
void SortPartitions(TST_LDMComponent& Comp) {
    std::vector<std::unique_ptr<TSL_LDMPartition>> parts;
    std::vector<std::unique_ptr<TStaticLeaf>> others;
    // Taken from the end, where each detach is immediate, then put back in order.
    while (Comp.GetChildrensCount() > 0) {
        TStaticLeaf* child = Comp.GetChildren(Comp.GetChildrensCount() - 1);
        // Children of another class are set aside and attached again behind the sorted partitions,
        // so that none is lost.
        if (child->InheritsFrom(TSL_LDMPartition::StaticClass()))
            parts.push_back(DetachStatic(static_cast<TSL_LDMPartition&>(*child)));
        else
            others.push_back(DetachStaticLeaf(*child));
    }
    // Restores the order in which the children stood. The stable sort keeps that order for
    // partitions that are equal in both keys.
    std::reverse(parts.begin(), parts.end());
    std::reverse(others.begin(), others.end());
    // Parts at volume offsets 0 and 2048 sort by offset. Parts that all have offset 0 fall back to
    // ComponentIndex 0, 1, 2.
    std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) {
        if (a->Data.VolumeOffset != b->Data.VolumeOffset) return a->Data.VolumeOffset < b->Data.VolumeOffset;
        return a->Data.ComponentIndex < b->Data.ComponentIndex;
    });
    for (auto& p : parts) AttachStatic(std::move(p), Comp);
    for (auto& o : others) AttachStatic(std::move(o), Comp);
}

}  // namespace

// After sorting, each group must run 0, 1, 2 and so on up to the count named by its first block.
// For a count of 3, records 0, 1, 1 fail at r = 2 and records 0, 2 fail at r = 1. Blocks stays
// sorted for the caller, which joins the data parts in that order. An empty list passes.
bool CheckVBLKFragments(std::vector<TDiskVBLK>& Blocks) {
    std::stable_sort(Blocks.begin(), Blocks.end(), [](const TDiskVBLK& a, const TDiskVBLK& b) {
        if (a.Header.GroupNumber != b.Header.GroupNumber) return a.Header.GroupNumber < b.Header.GroupNumber;
        return a.Header.RecordNumber < b.Header.RecordNumber;
    });
    size_t i = 0;
    while (i < Blocks.size()) {
        const uint32_t group = Blocks[i].Header.GroupNumber;
        if (Blocks[i].Header.RecordNumber != 0) return false;
        const uint32_t count = Blocks[i].Header.NumberOfRecords;
        for (uint32_t r = 0; r < count; ++r, ++i) {
            if (i >= Blocks.size() || Blocks[i].Header.GroupNumber != group || Blocks[i].Header.RecordNumber != r)
                return false;
        }
        // Refuses blocks beyond the count, such as a fourth record in a group of three. It also
        // ends the loop for a count of 0, where i would not move.
        if (i < Blocks.size() && Blocks[i].Header.GroupNumber == group) return false;
    }
    return true;
}

bool ReadLDMDiskDatabase(const TLDMSectorReader& Read, int64_t SectorsCount, int32_t SectorSize,
                         TDynamicInfo& Info, TST_LDMGroup& Group, const TLDMLog& Log) {
    // IsPrivHeadValid is handed a single sector, so the whole 391-byte header must fit in one. The
    // upper limit keeps each chunk buffer at 128 * 65536 bytes, 8 MiB, or less.
    if (SectorSize < int32_t(LDM_PRIVHEAD_SIZE) || SectorSize > 65536 || SectorsCount < 2) return false;
    const int64_t lastSector = SectorsCount - 1;
    if (lastSector > int64_t(std::numeric_limits<uint32_t>::max())) {
        LogLine(Log, "LDM: device too large for 32-bit sector numbers, database not read");
        return false;
    }

    // 1, 2: the private header near the start, then its copy in the last sector.
    std::vector<uint8_t> buffer(size_t(MAX_CHUNK_SECTORS) * SectorSize);
    const uint32_t head = static_cast<uint32_t>(std::min<int64_t>(64, SectorsCount));
    ReadWithZeroFill(Read, 0, head, SectorSize, buffer.data());
    bool found = false;
    TPrivHeadStructure ph;
    TGUID groupId;
    std::string groupName;
    int64_t configStart = 0;
    int64_t configSize = 0;
    // Sector 0 is not tried, and the first valid header ends the loop. The test against head
    // matters on a device of fewer than 63 sectors, where the rest of the buffer was never read
    // into.
    for (uint32_t s = 1; s <= 62 && s < head && !found; ++s) {
        if (IsPrivHeadValid(&buffer[size_t(s) * SectorSize], SectorSize, SectorsCount, ph)) {
            found = true;
            DynInfoFromPrivHead(ph, groupId, groupName, Info);
            configStart = ph.ConfigurationStart;
            configSize = ph.ConfigurationSize;
        }
    }
    // The copy is read even when a header was found above, and a valid one overrides the earlier
    // values. Read is called directly, without zero filling, since a failure just leaves the
    // earlier result in force.
    if (Read(static_cast<uint32_t>(lastSector), 1, buffer.data()) &&
        IsPrivHeadValid(buffer.data(), SectorSize, SectorsCount, ph)) {
        found = true;
        DynInfoFromPrivHead(ph, groupId, groupName, Info);
        configStart = ph.ConfigurationStart;
        configSize = ph.ConfigurationSize;
    }
    if (!found) return false;

    // 3: the VBLK blocks of the configuration area.
    std::vector<TDiskVBLK> blocks;
    // From here on the answer is true even if the database is unusable: Info is filled, so
    // LinkLDMGroups can still match this device as a member disk of a group read from another one.
    if (!CollectVBLKs(Read, SectorsCount, SectorSize, configStart, configSize, blocks)) {
        LogLine(Log, "LDM: database of group " + groupName + " is larger than any real one, skipped");
        return true;
    }
    // 4, 5: every record whole.
    if (!CheckVBLKFragments(blocks)) {
        LogLine(Log, "LDM: incomplete VBLK chain in the database of group " + groupName + ", no volumes built");
        return true;
    }
    // 6: the records from the joined data parts.
    std::vector<uint8_t> data;
    std::vector<size_t> starts;
    for (const TDiskVBLK& b : blocks) {
        // The start is noted before the data is appended. With 112-byte data parts, a one-block
        // record followed by a two-block record and another gives the starts 0, 112 and 336.
        if (b.Header.RecordNumber == 0) starts.push_back(data.size());
        data.insert(data.end(), b.Data.begin(), b.Data.end());
    }
    TLDMRecords records;
    for (size_t start : starts)
        if (IsVBLKRecordValid(data, start)) ParseVBLKRecord(data, start, records);
    // 7
    BuildGroup(records, groupId, groupName, SectorSize, Group);
    if (Group.GetVolumesCount() == 0)
        LogLine(Log, "LDM: the database of group " + groupName + " describes no complete volume");
    return true;
}

// A mirror of two components with one partition each counts 1 + (1 + 1) + (1 + 1) = 5. AddLDMGroup
// uses the number to tell which copy of a database is more complete.
int32_t LDMGroupSize(const TST_LDMGroup& Group) {
    int32_t n = 0;
    for (int32_t v = 0; v < Group.GetVolumesCount(); ++v) {
        const TST_LDMVolume* vol = Group.GetVolume(v);
        if (!vol) continue;
        ++n;
        for (int32_t c = 0; c < vol->GetComponentsCount(); ++c) n += 1 + vol->GetComponents(c)->GetPartitionsCount();
    }
    return n;
}

void AddLDMGroup(TST_LDMGroups& Groups, std::unique_ptr<TST_LDMGroup> Group, const TLDMLog& Log) {
    for (int32_t i = 0; i < Groups.GetGroupsCount(); ++i) {
        TST_LDMGroup* old = Groups.GetGroups(i);
        if (!old || !(old->GroupId == Group->GroupId)) continue;
        // On a tie the group read first stays, and the new one is freed when its unique_ptr goes
        // out of scope.
        if (LDMGroupSize(*Group) > LDMGroupSize(*old)) {
            LogLine(Log, "LDM: a larger database of group " + Group->GroupName + " replaces the one read before");
            // The detached owner is not kept, so old is destroyed by this statement and must not
            // be used after it. The function returns without walking the changed list any further.
            DetachStatic(*old);
            AttachStatic(std::move(Group), Groups);
        }
        return;
    }
    AttachStatic(std::move(Group), Groups);
}

// The casts rely on DiskType naming the class behind DiskClass. The pointer returned refers into
// that object and lives no longer than it does.
TDynamicInfo* DynamicInfoOfEntry(const TDriveIndexEntry& Entry) {
    if (!Entry.DiskClass) return nullptr;
    switch (Entry.DiskType) {
        case INDEX_PHYSICAL:
            return &static_cast<TST_PhysicalDrive*>(Entry.DiskClass)->DynInfo;
        case INDEX_USER:
            return &static_cast<TST_LDMVolume*>(Entry.DiskClass)->ldmDynInfo;
        case INDEX_DISK_IMAGE:
            return &static_cast<TST_DiskImage*>(Entry.DiskClass)->FDynInfo;
        default:
            // A disk copy keeps no dynamic information of its own.
            return nullptr;
    }
}

void LinkLDMGroups(const TDrives& Drives, TST_LDMGroups& Groups, const TLDMLog& Log) {
    const std::vector<TDriveIndexEntry>& index = Drives.GetIndex();
    // Sorting has a pass of its own because it detaches and attaches the children that the linking
    // pass walks by position.
    for (int32_t g = 0; g < Groups.GetGroupsCount(); ++g) {
        TST_LDMGroup* group = Groups.GetGroups(g);
        for (int32_t v = 0; group && v < group->GetVolumesCount(); ++v) {
            TST_LDMVolume* vol = group->GetVolume(v);
            for (int32_t c = 0; c < vol->GetComponentsCount(); ++c) SortPartitions(*vol->GetComponents(c));
        }
    }
    for (int32_t g = 0; g < Groups.GetGroupsCount(); ++g) {
        TST_LDMGroup* group = Groups.GetGroups(g);
        for (int32_t v = 0; group && v < group->GetVolumesCount(); ++v) {
            TST_LDMVolume* vol = group->GetVolume(v);
            for (int32_t c = 0; c < vol->GetComponentsCount(); ++c) {
                TST_LDMComponent* comp = vol->GetComponents(c);
                for (int32_t p = 0; p < comp->GetPartitionsCount(); ++p) {
                    TSL_LDMPartition* part = comp->GetPartitions(p);
                    if (!part->Good) continue;
                    for (size_t i = 0; i < index.size(); ++i) {
                        const TDynamicInfo* info = DynamicInfoOfEntry(index[i]);
                        if (!info || !info->GotDynamicInfo || !SameDisk(info->DiskId, part->Disk.DiskGUID)) continue;
                        // DiskNo is a position in the index. The first device with a matching GUID
                        // wins; a later one with the same GUID is not considered.
                        part->DiskNo = static_cast<int32_t>(i);
                        part->DiskAssigned = true;
                        part->DiskLogicalStart = info->LogicalStart;
                        break;
                    }
                }
            }
            vol->AllDisksFound = true;
            // Good asks whether the records are complete, AllDisksFound whether the devices are
            // present. A volume whose record announces 2 components but which got only 1 is not
            // Good, even if every disk of that one is found.
            vol->Good = vol->GetComponentsCount() == vol->Data.ChildrenCount;
            bool allComponentsGood = true;
            for (int32_t c = 0; c < vol->GetComponentsCount(); ++c) {
                TST_LDMComponent* comp = vol->GetComponents(c);
                comp->Good = comp->GetPartitionsCount() == comp->Data.ChildrenCount;
                for (int32_t p = 0; p < comp->GetPartitionsCount(); ++p) {
                    TSL_LDMPartition* part = comp->GetPartitions(p);
                    comp->Good = comp->Good && part->Good;
                    vol->AllDisksFound = vol->AllDisksFound && part->DiskAssigned;
                }
                allComponentsGood = allComponentsGood && comp->Good;
            }
            vol->Good = vol->Good && allComponentsGood;
            if (!vol->AllDisksFound)
                LogLine(Log, "LDM: volume " + vol->Data.Name + " of group " + group->GroupName +
                                 " is incomplete, a member disk is missing");
        }
    }
}

// ---- the drive tree's LDM stage ----

bool TDrives::GetLDMInfoForPhysicalDiskOrDiskImage(int32_t Index, TST_LDMGroup& Group) {
    const int32_t kind = GetItemType(Index);
    if (kind != INDEX_PHYSICAL && kind != INDEX_USER && kind != INDEX_DISK_IMAGE && kind != INDEX_DISK_COPY)
        return false;
    TDynamicInfo scratch;
    // A disk copy has no place for the dynamic information, so it goes into scratch and is dropped
    // on return.
    TDynamicInfo* info = DynamicInfoOfEntry(FIndex[static_cast<size_t>(Index)]);
    TLDMSectorReader read = [this, Index](uint32_t First, uint32_t Count, void* Buffer) {
        return ReadSectors(Index, First, Count, Buffer);
    };
    TLDMLog log = [this](const std::string& Line) { EnumLogWriteLn(Line); };
    return ReadLDMDiskDatabase(read, GetSectorsCount(Index), GetSectorSize(Index), info ? *info : scratch, Group,
                               log);
}

void TDrives::ReadLDMGroups(TST_LDMGroups& Groups, TST_PhysicalDrives& Drives) {
    (void)Drives;  // the devices come from the index, which lists the physical drives too
    TLDMLog log = [this](const std::string& Line) { EnumLogWriteLn(Line); };
    for (int32_t i = 0; i < GetCount(); ++i) {
        // A device of exactly 250000 sectors is skipped too.
        if (GetSectorsCount(i) <= LDM_MIN_DEVICE_SECTORS) continue;
        std::unique_ptr<TST_LDMGroup> group = NewStatic<TST_LDMGroup>();
        // A std::exception raised by one device is logged and costs only that device; its
        // half-built group is freed as the round ends.
        try {
            if (!GetLDMInfoForPhysicalDiskOrDiskImage(i, *group)) continue;
        } catch (const std::exception& e) {
            log("LDM: device " + std::to_string(i) + " skipped: " + e.what());
            continue;
        }
        // A database that describes no volume adds no group.
        if (group->GetVolumesCount() > 0) AddLDMGroup(Groups, std::move(group), log);
    }
    LinkLDMGroups(*this, Groups, log);
}
