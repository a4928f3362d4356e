// The device index over the drive tree: building it, the per-item
// properties and texts, the path-overlap test and the housekeeping that
// keeps positions valid.
#include <algorithm>
#include <cctype>

#include "engine/drives/QnDrivesInterface.h"
#include "platform/CodePages.h"
#include "platform/Volumes.h"

namespace {

// Every part, an empty one too, with "; " between.
std::string Join(const std::vector<std::string>& Parts) {
    std::string s;
    for (size_t i = 0; i < Parts.size(); ++i) {
        // The separator goes in front of each part but the first, so {"A", "", "C"} gives "A; ; C"
        // and an empty list gives an empty text.
        if (i > 0) s += "; ";
        s += Parts[i];
    }
    return s;
}

// Takes off one final backslash at most, and leaves an empty text as it is. Both sides of a
// volume-name comparison go through here, because stored names end in a backslash and the drive
// part of a path does not.
std::string WithoutTrailingBackslash(std::string S) {
    if (!S.empty() && S.back() == '\\') S.pop_back();
    return S;
}

// Fills the eight places from the right, one hex digit per four bits, so leading zeros stay:
// 0x1A2B gives "00001A2B".
std::string Hex8(uint32_t V) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s(8, '0');
    for (int i = 7; i >= 0; --i, V >>= 4) s[static_cast<size_t>(i)] = digits[V & 0xF];
    return s;
}

// The drive part of a path: "D:" of "D:\dir", "\\server\share" of a UNC path
// and "\\?\Volume{...}" of a volume path; empty for a path without one.
// Extents, when given, receives where the volume of a path of this system
// lies on the physical drives.
std::string ExtractFileDrive(const std::string& Path, std::vector<TVolumeDiskExtent>* Extents = nullptr) {
    // The letter form is tested first and needs only two characters, so "D:" alone and "D:dir"
    // both give "D:".
    if (Path.size() >= 2 && Path[1] == ':') return Path.substr(0, 2);
    if (Path.size() >= 2 && Path[0] == '\\' && Path[1] == '\\') {
        // The search starts behind the two leading backslashes and looks for the second separator
        // after them. In "\\srv\pub\a" the separators are at 5 and 9, so the first 9 characters,
        // "\\srv\pub", are the answer. "\\?\Volume{...}\dir" is cut by the same steps, since its
        // "?" takes the place of the server. A path with fewer separators is returned whole.
        size_t p = Path.find('\\', 2);
        if (p == std::string::npos) return Path;
        p = Path.find('\\', p + 1);
        return p == std::string::npos ? Path : Path.substr(0, p);
    }
    // A path of this system names no drive itself: its volume does, by
    // letter or by volume name.
    TPathVolume volume;
    // Extents is filled on this branch alone. For a path with a letter or a leading "\\" the
    // caller's list stays as it was.
    if (!Path.empty() && Path[0] == '/' && GetVolumeOfPath(Path, volume)) {
        if (Extents != nullptr) *Extents = volume.Extents;
        if (volume.Letter != 0) return std::string(1, volume.Letter) + ":";
        return WithoutTrailingBackslash(volume.GUIDName);
    }
    return std::string();
}

// A path to show for a mounted volume: "D:\", its volume name, or "Not mounted".
std::string MountPathOf(const std::string& LogicalName, const std::string& GUIDName) {
    // The logical name is expected without a backslash ("D:"), so one is added here. A volume name
    // is stored with its own and is returned unchanged.
    if (!LogicalName.empty()) return LogicalName + "\\";
    if (!GUIDName.empty()) return GUIDName;
    return "Not mounted";
}

// Every partition of every component of an LDM or user volume.
template <class F>
void ForEachPartition(const TST_LDMVolume& Volume, F Visit) {
    // Walks components in order and the partitions inside each, so Visit sees them in tree order.
    // Null partitions are skipped, and Visit gets a reference it need not test. A volume without
    // components leads to no call.
    for (int32_t c = 0; c < Volume.GetComponentsCount(); ++c) {
        const TST_LDMComponent* component = Volume.GetComponents(c);
        for (int32_t p = 0; p < component->GetPartitionsCount(); ++p) {
            if (const TSL_LDMPartition* partition = component->GetPartitions(p)) Visit(*partition);
        }
    }
}

// The same walk for an NT 4.0 set, which has its members as direct children with no component
// level between. A child that GetMembers answers with null is passed over.
template <class F>
void ForEachMember(const TST_NT4FTVolume& Volume, F Visit) {
    for (int32_t i = 0; i < Volume.GetMembersCount(); ++i) {
        if (const TSL_NT4FTMember* member = Volume.GetMembers(i)) Visit(*member);
    }
}

// Names the four node classes that make up a user group's own structure: group, volume, component
// and partition. Whatever else hangs below a user group counts as a result of enumeration and is
// dropped by KeepOnlyUserGroupNodes.
bool IsUserGroupNode(const TStaticLeaf& Node) {
    return dynamic_cast<const TST_LDMGroup*>(&Node) != nullptr || dynamic_cast<const TST_LDMVolume*>(&Node) != nullptr ||
           dynamic_cast<const TST_LDMComponent*>(&Node) != nullptr ||
           dynamic_cast<const TSL_LDMPartition*>(&Node) != nullptr;
}

// Frees every node below Tree that is not one of the dynamic-disk nodes.
void KeepOnlyUserGroupNodes(TStaticTree& Tree) {
    // Runs from the last child to the first, because detaching one shortens the list: going
    // upwards, the child after a detached one would move into its place and be missed.
    for (int32_t i = Tree.GetChildrensCount() - 1; i >= 0; --i) {
        TStaticLeaf* child = Tree.GetChildren(i);
        if (child == nullptr) continue;
        if (!IsUserGroupNode(*child)) {
            // The whole subtree goes with the node, so there is no descent into it. Only kept
            // nodes that can have children are searched further.
            DetachStaticLeaf(*child);
        } else if (auto* tree = dynamic_cast<TStaticTree*>(child)) {
            KeepOnlyUserGroupNodes(*tree);
        }
    }
}

// Climbs the owner links from Node, starting with Node itself, so a node counts as lying below
// itself. DeleteIndexEntriesOf relies on that to take out the entry of the removed node too. A
// null Node answers false.
bool LiesBelow(const TStaticLeaf* Node, const TStaticLeaf& Ancestor) {
    for (const TStaticLeaf* n = Node; n != nullptr; n = n->GetOwner()) {
        if (n == &Ancestor) return true;
    }
    return false;
}

}  // namespace

// ---- entries ----

const TDriveIndexEntry* TDrives::Entry(int32_t Index) const {
    // The single range check behind GetItem and GetItemType. The pointer goes into the index
    // vector, so it must not be kept across an Append or a rebuild.
    if (Index < 0 || Index >= GetCount()) return nullptr;
    return &FIndex[static_cast<size_t>(Index)];
}

// Answers null both for a position out of range and for a deleted entry, so the property methods
// need just one null test before they cast the node by its kind.
TStaticLeaf* TDrives::GetItem(int32_t Index) const {
    const TDriveIndexEntry* e = Entry(Index);
    return e != nullptr && e->DiskType != INDEX_DELETED ? e->DiskClass : nullptr;
}

// Tells the two empty cases apart: -1 for a position out of range, INDEX_DELETED (0) for an entry
// whose node has gone.
int32_t TDrives::GetItemType(int32_t Index) const {
    const TDriveIndexEntry* e = Entry(Index);
    return e != nullptr ? e->DiskType : -1;
}

bool TDrives::GetIsThisVolume(int32_t Index) const {
    const int32_t kind = GetItemType(Index);
    return kind != -1 && kind != INDEX_PHYSICAL && kind != INDEX_DISK_IMAGE && kind != INDEX_DISK_COPY;
}

// Only an ordinary volume has a parent here; a lost volume answers -1 although it also records a
// disk. DiskIndex has a meaning only while DiskAssigned is set, so the flag is tested first.
int32_t TDrives::GetItemParent(int32_t Index) const {
    if (GetItemType(Index) != INDEX_SIMPLE || GetItem(Index) == nullptr) return -1;
    const auto* v = static_cast<const TSL_SimpleVolume*>(GetItem(Index));
    return v->DiskAssigned ? v->DiskIndex : -1;
}

// Adds the entry and writes its position back into the node, so that index and tree agree. Kind
// must match the node's real class, since the casts below are unchecked. Lost volumes share a
// class with ordinary volumes, and user volumes with LDM volumes, so Kind is what separates them
// afterwards.
void TDrives::Append(int32_t Kind, TStaticLeaf* Node) {
    // Taken before the push, so it is the position the new entry will have: with three entries
    // present the new one gets 3.
    const int32_t position = GetCount();
    FIndex.push_back(TDriveIndexEntry{Kind, Node});
    switch (Kind) {
        case INDEX_PHYSICAL: static_cast<TST_PhysicalDrive*>(Node)->InternalIndex = position; break;
        case INDEX_SIMPLE:
        case INDEX_LOST_VOLUME: static_cast<TSL_SimpleVolume*>(Node)->InternalIndex = position; break;
        case INDEX_LDM:
        case INDEX_USER: static_cast<TST_LDMVolume*>(Node)->InternalIndex = position; break;
        case INDEX_FTNT4: static_cast<TST_NT4FTVolume*>(Node)->InternalIndex = position; break;
        case INDEX_DISK_IMAGE: static_cast<TST_DiskImage*>(Node)->FInternalIndex = position; break;
        case INDEX_DISK_COPY: static_cast<TAbstractDiskCopy*>(Node)->SetInternalIndex(position); break;
        default: break;
    }
}

// ---- sizes and geometry ----

int32_t TDrives::GetSectorSize(int32_t Index) const {
    const TStaticLeaf* n = GetItem(Index);
    if (n == nullptr) return 0;
    switch (GetItemType(Index)) {
        case INDEX_PHYSICAL: return static_cast<const TST_PhysicalDrive*>(n)->SectorSize;
        case INDEX_SIMPLE:
        case INDEX_LOST_VOLUME: return static_cast<const TSL_SimpleVolume*>(n)->SectorSize;
        case INDEX_LDM:
        case INDEX_USER: return static_cast<const TST_LDMVolume*>(n)->SectorSize;
        // These two kinds have no sector-size field to ask: an NT 4.0 set stores its size in
        // bytes, a disk copy counts in 512-byte sectors.
        case INDEX_FTNT4:
        case INDEX_DISK_COPY: return 512;
        case INDEX_DISK_IMAGE: return static_cast<int32_t>(static_cast<const TST_DiskImage*>(n)->FSectorSize);
        default: return 0;
    }
}

// The sector size in which the device itself is addressed. It may differ from GetSectorSize, and
// GetSectorsCount uses the ratio of the two to convert stored counts.
int32_t TDrives::GetDeviceSectorSize(int32_t Index) const {
    const TStaticLeaf* n = GetItem(Index);
    if (n == nullptr) return 0;
    switch (GetItemType(Index)) {
        case INDEX_PHYSICAL: return static_cast<const TST_PhysicalDrive*>(n)->DeviceSectorSize;
        case INDEX_SIMPLE:
        case INDEX_LOST_VOLUME: return static_cast<const TSL_SimpleVolume*>(n)->DeviceSectorSize;
        case INDEX_LDM:
        case INDEX_USER: return static_cast<const TST_LDMVolume*>(n)->DeviceSectorSize;
        case INDEX_FTNT4:
        case INDEX_DISK_COPY: return 512;
        case INDEX_DISK_IMAGE: return static_cast<int32_t>(static_cast<const TST_DiskImage*>(n)->FDiskBytesPerSector);
        default: return 0;
    }
}

// Fetches the count stored for the item's kind, then expresses it in the sectors of GetSectorSize.
// A caller that multiplies the two gets the item's size in bytes.
int64_t TDrives::GetSectorsCount(int32_t Index) const {
    const TStaticLeaf* n = GetItem(Index);
    if (n == nullptr) return 0;
    int64_t count = 0;
    switch (GetItemType(Index)) {
        case INDEX_PHYSICAL: count = static_cast<const TST_PhysicalDrive*>(n)->SectCnt; break;
        case INDEX_SIMPLE:
        case INDEX_LOST_VOLUME: count = static_cast<const TSL_SimpleVolume*>(n)->VolumeSize; break;
        case INDEX_LDM:
        case INDEX_USER: count = static_cast<const TST_LDMVolume*>(n)->Data.Size; break;
        // The size of a set is in bytes; dividing brings it to the 512-byte sectors that both size
        // methods give for this kind, so no further conversion follows.
        case INDEX_FTNT4: count = static_cast<const TST_NT4FTVolume*>(n)->Size / 512; break;
        case INDEX_DISK_IMAGE: count = static_cast<const TST_DiskImage*>(n)->FDiskSectorsCount; break;
        case INDEX_DISK_COPY: count = static_cast<const TAbstractDiskCopy*>(n)->GetSectorsCount(); break;
        default: return 0;
    }
    const int32_t sectorSize = GetSectorSize(Index);
    const int32_t deviceSectorSize = GetDeviceSectorSize(Index);
    // Equal sizes skip the conversion, so two equal sizes of 0 also end here with the stored count
    // and never reach the division.
    if (sectorSize == deviceSectorSize) return count;
    // The stored count is in device sectors. Sizes from a damaged tree must
    // neither divide by zero nor overflow: such an item has no known size.
    if (sectorSize <= 0 || deviceSectorSize <= 0) return 0;
    // The product is formed in 128 bits because a 64-bit count times a sector size may not fit in
    // 64. 1000 device sectors of 4096 bytes become 8000 sectors of 512. The other way round the
    // result is cut: 1001 sectors of 512 bytes give 125 of 4096.
    const __int128 converted = static_cast<__int128>(count) * deviceSectorSize / sectorSize;
    if (converted > INT64_MAX || converted < INT64_MIN) return 0;
    return static_cast<int64_t>(converted);
}

uint32_t TDrives::GetHeads(int32_t Index) const { return HeadsOf(Index, 0); }

// A simple volume has no geometry of its own and takes that of the disk it lies on, which may
// again be a volume on a disk. Depth bounds this walk: it starts at 0 and stops at
// MAX_DISK_NESTING, so a stored chain that leads back to its start ends after nine levels with the
// default.
uint32_t TDrives::HeadsOf(int32_t Index, int32_t Depth) const {
    const TStaticLeaf* n = GetItem(Index);
    if (n != nullptr) {
        switch (GetItemType(Index)) {
            case INDEX_PHYSICAL: return static_cast<const TST_PhysicalDrive*>(n)->H;
            case INDEX_SIMPLE: {
                const auto* v = static_cast<const TSL_SimpleVolume*>(n);
                if (v->DiskAssigned && Depth < MAX_DISK_NESTING) return HeadsOf(v->DiskIndex, Depth + 1);
                break;
            }
            case INDEX_DISK_IMAGE: return static_cast<const TST_DiskImage*>(n)->FDiskHeads;
            case INDEX_DISK_COPY: return static_cast<const TAbstractDiskCopy*>(n)->GetH();
            default: break;
        }
    }
    // The default for an invalid position, a volume without an assigned disk, a chain cut off by
    // Depth, and the kinds without a case above. It pairs with the 63 of SectorsPerTrackOf.
    return 255;
}

uint32_t TDrives::GetSectorsPerTrack(int32_t Index) const { return SectorsPerTrackOf(Index, 0); }

// Follows the same chain as HeadsOf under the same limit. The two must stay alike, or a volume
// could take its heads from one disk and its sectors per track from another.
uint32_t TDrives::SectorsPerTrackOf(int32_t Index, int32_t Depth) const {
    const TStaticLeaf* n = GetItem(Index);
    if (n != nullptr) {
        switch (GetItemType(Index)) {
            case INDEX_PHYSICAL: return static_cast<const TST_PhysicalDrive*>(n)->S;
            case INDEX_SIMPLE: {
                const auto* v = static_cast<const TSL_SimpleVolume*>(n);
                if (v->DiskAssigned && Depth < MAX_DISK_NESTING) return SectorsPerTrackOf(v->DiskIndex, Depth + 1);
                break;
            }
            case INDEX_DISK_IMAGE: return static_cast<const TST_DiskImage*>(n)->FDiskSectorsPerTrack;
            case INDEX_DISK_COPY: return static_cast<const TAbstractDiskCopy*>(n)->GetS();
            default: break;
        }
    }
    return 63;
}

// The sector count alone picks the byte, by exact match: 2880 sectors give 0xF0. Any count not
// listed, and the 0 of an invalid position or an unknown size, gives 0xF8, the value for fixed
// disks.
uint8_t TDrives::GetMediaDescriptor(int32_t Index) const {
    switch (GetSectorsCount(Index)) {
        case 320:
        case 720: return 0xFD;
        case 360: return 0xFC;
        case 640: return 0xFF;
        case 1440:
        case 2400: return 0xF9;
        case 2880:
        case 5760: return 0xF0;
        default: return 0xF8;
    }
}

// ---- texts ----

std::string TDrives::GetFriendlyName(int32_t Index) const {
    const TStaticLeaf* n = GetItem(Index);
    if (n == nullptr) return std::string();
    switch (GetItemType(Index)) {
        case INDEX_PHYSICAL: return static_cast<const TST_PhysicalDrive*>(n)->Name;
        case INDEX_SIMPLE: {
            const auto* v = static_cast<const TSL_SimpleVolume*>(n);
            const std::string path = MountPathOf(v->LogicalName, v->GUIDName);
            if (!v->Name.empty()) return v->Name + " (" + path + ", " + v->Sys + ")";
            return path + " (" + v->Sys + ")";
        }
        case INDEX_LDM: {
            const auto* v = static_cast<const TST_LDMVolume*>(n);
            const std::string path = MountPathOf(v->LogicalName, v->GUIDName);
            // The file-system label comes first, then the name from the LDM database, then a fixed
            // text, so the part before the bracket is not left empty.
            const std::string name = !v->VolLabel.empty() ? v->VolLabel : !v->Data.Name.empty() ? v->Data.Name : "NO NAME";
            return name + " (" + path + ", " + v->Sys + ")";
        }
        case INDEX_FTNT4: {
            const auto* v = static_cast<const TST_NT4FTVolume*>(n);
            // LetterAssigned decides before LogicalName is looked at, which keeps a set without a
            // letter apart from one that has a letter but no logical name. The name is shown as
            // stored, with no backslash added.
            const std::string path = !v->LetterAssigned        ? std::string("Letter not assigned")
                                     : !v->LogicalName.empty() ? v->LogicalName
                                                               : std::string("Not mounted");
            if (!v->Name.empty()) return path + ", (" + v->Name + "), " + v->Sys;
            return path + ", " + v->Sys;
        }
        case INDEX_USER: return static_cast<const TST_LDMVolume*>(n)->Data.Name;
        case INDEX_LOST_VOLUME: {
            const auto* v = static_cast<const TSL_SimpleVolume*>(n);
            if (!v->Name.empty()) return v->Name + " (Lost, " + v->Sys + ")";
            return "Lost (" + v->Sys + ")";
        }
        case INDEX_DISK_IMAGE: return "Image, " + static_cast<const TST_DiskImage*>(n)->FDiskFriendlyName;
        case INDEX_DISK_COPY: return "Disk Copy (" + static_cast<const TAbstractDiskCopy*>(n)->GetFriendlyName() + ")";
        default: return std::string();
    }
}

// Says where an item lies. Volumes, sets and copies name their disks through stored positions,
// which hold only for the present index; partitions and members without an assigned disk are left
// out. A disk image lists its files instead, and a physical drive gives an empty text.
std::string TDrives::GetLocationStr(int32_t Index) const {
    const TStaticLeaf* n = GetItem(Index);
    if (n == nullptr) return std::string();
    std::vector<std::string> names;
    switch (GetItemType(Index)) {
        case INDEX_SIMPLE:
        case INDEX_LOST_VOLUME: {
            const auto* v = static_cast<const TSL_SimpleVolume*>(n);
            return v->DiskAssigned ? GetFriendlyName(v->DiskIndex) : std::string();
        }
        case INDEX_LDM:
        case INDEX_USER:
            ForEachPartition(*static_cast<const TST_LDMVolume*>(n), [&](const TSL_LDMPartition& p) {
                if (p.DiskAssigned) names.push_back(GetFriendlyName(p.DiskNo));
            });
            return Join(names);
        case INDEX_FTNT4:
            ForEachMember(*static_cast<const TST_NT4FTVolume*>(n), [&](const TSL_NT4FTMember& m) {
                if (m.Partition.DiskAssigned) names.push_back(GetFriendlyName(m.Partition.DiskNo));
            });
            return Join(names);
        case INDEX_DISK_IMAGE: return Join(static_cast<const TST_DiskImage*>(n)->FFilesList);
        case INDEX_DISK_COPY: {
            const auto* copy = static_cast<const TAbstractDiskCopy*>(n);
            return copy->GetParentDiskAssigned() ? GetFriendlyName(copy->GetParentDiskIndex()) : std::string();
        }
        default: return std::string();
    }
}

// The reverse of GetLocationStr: with no list of volumes kept per disk, it goes through the whole
// index and picks the items whose stored disk position equals Index. Only drives, images and
// copies are asked about. Lost volumes are not listed.
std::string TDrives::GetVolumesStr(int32_t Index) const {
    const int32_t kind = GetItemType(Index);
    if (GetItem(Index) == nullptr || (kind != INDEX_PHYSICAL && kind != INDEX_DISK_IMAGE && kind != INDEX_DISK_COPY)) {
        return std::string();
    }
    std::vector<std::string> names;
    for (int32_t i = 0; i < GetCount(); ++i) {
        const TStaticLeaf* n = GetItem(i);
        if (i == Index || n == nullptr) continue;
        switch (GetItemType(i)) {
            case INDEX_SIMPLE: {
                const auto* v = static_cast<const TSL_SimpleVolume*>(n);
                if (v->DiskAssigned && v->DiskIndex == Index) names.push_back(GetFriendlyName(i));
                break;
            }
            case INDEX_LDM:
            case INDEX_USER:
                ForEachPartition(*static_cast<const TST_LDMVolume*>(n), [&](const TSL_LDMPartition& p) {
                    // The assigned flag goes before the number, since an unassigned partition
                    // still carries a DiskNo (0 by default) and would otherwise show up under the
                    // item at that position.
                    if (p.DiskAssigned && p.DiskNo == Index) names.push_back(GetFriendlyName(i));
                });
                break;
            case INDEX_FTNT4:
                ForEachMember(*static_cast<const TST_NT4FTVolume*>(n), [&](const TSL_NT4FTMember& m) {
                    if (m.Partition.DiskAssigned && m.Partition.DiskNo == Index) names.push_back(GetFriendlyName(i));
                });
                break;
            default: break;
        }
    }
    return Join(names);
}

// The form depends on the kind: a drive gives its own text, a volume its 32-bit file-system serial
// as eight hex digits without a dash, and LDM volumes, images and copies their GUID. An NT 4.0 set
// has none and gives an empty text.
std::string TDrives::GetSerialNumber(int32_t Index) const {
    const TStaticLeaf* n = GetItem(Index);
    if (n == nullptr) return std::string();
    switch (GetItemType(Index)) {
        case INDEX_PHYSICAL: return static_cast<const TST_PhysicalDrive*>(n)->SerialNumber;
        case INDEX_SIMPLE:
        case INDEX_LOST_VOLUME: return Hex8(static_cast<const TSL_SimpleVolume*>(n)->SerialNumber);
        case INDEX_LDM:
        case INDEX_USER: return GUIDToString(static_cast<const TST_LDMVolume*>(n)->Data.VolumeGUID);
        case INDEX_DISK_IMAGE: return GUIDToString(static_cast<const TST_DiskImage*>(n)->FImageGUID);
        case INDEX_DISK_COPY: return GUIDToString(static_cast<const TAbstractDiskCopy*>(n)->GetDiskCopyGUID());
        default: return std::string();
    }
}

bool TDrives::GetIsRemovable(int32_t Index) const {
    const TStaticLeaf* n = GetItem(Index);
    if (n == nullptr) return false;
    constexpr uint8_t BusTypeUsb = 7;
    switch (GetItemType(Index)) {
        case INDEX_PHYSICAL: {
            const auto* d = static_cast<const TST_PhysicalDrive*>(n);
            // Fixed media on a USB bus count as removable too. The bus type is read only when the
            // adapter query succeeded, because otherwise the field may merely hold its default.
            return d->ntDevice_RemovableMedia || (d->ntAdapter_InfoOk && d->ntAdapter_BusType == BusTypeUsb);
        }
        case INDEX_SIMPLE: {
            const auto* v = static_cast<const TSL_SimpleVolume*>(n);
            return v->ntDevice_RemovableMedia || (v->ntAdapter_InfoOk && v->ntAdapter_BusType == BusTypeUsb);
        }
        default: return false;
    }
}

bool TDrives::GetHaveUserItems() const {
    // Removed items do not count: DeleteIndexEntriesOf changes their type to INDEX_DELETED.
    return std::any_of(FIndex.begin(), FIndex.end(), [](const TDriveIndexEntry& e) { return e.DiskType == INDEX_USER; });
}

// ---- path overlap ----

void TDrives::AddParts(int32_t Index, TPartsArray& Parts, int32_t Depth) const {
    const TStaticLeaf* n = GetItem(Index);
    if (n == nullptr) return;
    switch (GetItemType(Index)) {
        case INDEX_PHYSICAL:
            // Both ends of a part are inclusive, so a drive of 1000 sectors covers 0 to 999.
            Parts.push_back({Index, 0, static_cast<const TST_PhysicalDrive*>(n)->SectCnt - 1});
            break;
        case INDEX_SIMPLE: {
            const auto* v = static_cast<const TSL_SimpleVolume*>(n);
            // The part is placed on the volume's disk, not on the volume's own position, so that
            // it can be compared with parts of other items there. A volume that starts at 63 with
            // 100 sectors covers 63 to 162.
            if (v->DiskAssigned) Parts.push_back({v->DiskIndex, v->VolumeStart, v->VolumeStart + v->VolumeSize - 1});
            break;
        }
        case INDEX_LDM:
        case INDEX_USER:
            ForEachPartition(*static_cast<const TST_LDMVolume*>(n), [&](const TSL_LDMPartition& p) {
                if (p.DiskAssigned) Parts.push_back({p.DiskNo, p.Data.Start, p.Data.Start + p.Data.Size - 1});
            });
            break;
        case INDEX_FTNT4:
            ForEachMember(*static_cast<const TST_NT4FTVolume*>(n), [&](const TSL_NT4FTMember& m) {
                if (m.Partition.DiskAssigned) {
                    // Members are kept in bytes and are brought to 512-byte sectors. Start 32256
                    // and size 1048576 give the first sector 63 and the last 1080832 / 512 - 1 =
                    // 2110.
                    Parts.push_back({m.Partition.DiskNo, m.Partition.Start / 512,
                                     (m.Partition.Start + m.Partition.Size) / 512 - 1});
                }
            });
            break;
        case INDEX_LOST_VOLUME: {
            const auto* v = static_cast<const TSL_SimpleVolume*>(n);
            // A lost volume is represented by the parts of the disk it was found on, not by its
            // own sectors, so a path that writes elsewhere on that disk still counts as an
            // overlap. Depth stops a chain of lost volumes that leads back to itself.
            if (v->DiskAssigned && Depth < MAX_DISK_NESTING) AddParts(v->DiskIndex, Parts, Depth + 1);
            break;
        }
        default: break;
    }
}

// Works in two stages: first it looks for the index item the path belongs to, by letter or volume
// name, then it compares the disk sectors under that item with those under Index. The extents of a
// system path are added to the first side, so such a path can be judged even when no item matches
// its name.
int32_t TDrives::ComparePathWithDrive(const std::string& Path, int32_t Index) const {
    std::vector<TVolumeDiskExtent> extents;
    std::string drive = ExtractFileDrive(Path, &extents);
    // A letter is reduced to its single character, "d:" to "d" and then "D", so that the loop
    // below can compare one character and tell this form from names that begin with a backslash.
    if (drive.size() == 2 && drive[1] == ':') drive.resize(1);
    drive = UpperCase(drive);
    if ((drive.empty() && extents.empty()) || Index < 0 || Index >= GetCount()) return DRCMP_UNKNOWN;

    int32_t found = -1;
    for (int32_t i = 0; i < GetCount() && found < 0 && !drive.empty(); ++i) {
        const TStaticLeaf* n = GetItem(i);
        if (n == nullptr) continue;
        const int32_t kind = GetItemType(i);
        // A network share also takes this branch. It equals no volume name, so nothing is found,
        // and with no extents the answer becomes DRCMP_DIFFERENT.
        if (drive[0] == '\\') {
            // Volume names are kept with their final backslash, the drive
            // part of a path has none.
            std::string name;
            if (kind == INDEX_SIMPLE) name = static_cast<const TSL_SimpleVolume*>(n)->GUIDName;
            if (kind == INDEX_LDM) name = static_cast<const TST_LDMVolume*>(n)->GUIDName;
            if (!name.empty() && WithoutTrailingBackslash(UpperCase(name)) == WithoutTrailingBackslash(drive)) found = i;
        } else {
            std::string letter;
            if (kind == INDEX_SIMPLE) letter = static_cast<const TSL_SimpleVolume*>(n)->LogicalName;
            if (kind == INDEX_LDM) letter = static_cast<const TST_LDMVolume*>(n)->LogicalName;
            if (kind == INDEX_FTNT4) letter = static_cast<const TST_NT4FTVolume*>(n)->LogicalName;
            // The cast to unsigned char is needed because toupper is undefined for the negative
            // values a plain char can have.
            if (!letter.empty() && std::toupper(static_cast<unsigned char>(letter[0])) == drive[0]) found = i;
        }
    }
    // Must come before the sector test, where an item with parts would overlap itself and answer
    // DRCMP_INTERSECTION. A failed search cannot match by chance: found is then -1, and Index was
    // checked to be 0 or more.
    if (found == Index) return DRCMP_SAME;

    TPartsArray mine, theirs;
    if (found >= 0) AddParts(found, mine, 0);
    // A device-mapper, RAID or overlay volume lies on no one disk of the
    // index: the parts of the physical drives the system puts under it count.
    for (const TVolumeDiskExtent& e : extents) {
        for (int32_t i = 0; i < GetCount(); ++i) {
            // The type is tested first, which keeps deleted entries away from the cast: an entry
            // still marked as physical has its node.
            if (GetItemType(i) != INDEX_PHYSICAL || static_cast<const TST_PhysicalDrive*>(GetItem(i))->DriveId != e.DiskNumber)
                continue;
            const int32_t ss = GetSectorSize(i);
            if (ss <= 0 || e.StartingOffset < 0 || e.ExtentLength <= 0) continue;
            // Byte extents become inclusive sector ranges of the drive. With 512-byte sectors, an
            // extent of 1048576 bytes at offset 1048576 covers sectors 2048 to 4095. The 1 is
            // taken off before the division, so a partly used last sector is included.
            mine.push_back({i, e.StartingOffset / ss, (e.StartingOffset + e.ExtentLength - 1) / ss});
        }
    }
    if (mine.empty()) return DRCMP_DIFFERENT;
    AddParts(Index, theirs, 0);
    for (const TPartsArrayEntry& a : mine) {
        for (const TPartsArrayEntry& b : theirs) {
            if (a.Disk != b.Disk) continue;
            // Two inclusive ranges on one disk overlap when either begins inside the other: 63 to
            // 162 meets 100 to 200, but not 163 to 300.
            if ((a.FirstSector >= b.FirstSector && a.FirstSector <= b.LastSector) ||
                (b.FirstSector >= a.FirstSector && b.FirstSector <= a.LastSector)) {
                return DRCMP_INTERSECTION;
            }
        }
    }
    return DRCMP_DIFFERENT;
}

// ---- building and keeping the index ----

void TDrives::IndexVolumesBelow(TStaticTree& Tree) {
    for (int32_t i = 0; i < Tree.GetChildrensCount(); ++i) {
        TStaticLeaf* child = Tree.GetChildren(i);
        if (child == nullptr) continue;
        if (dynamic_cast<TST_LDMVolume*>(child) != nullptr) {
            Append(INDEX_LDM, child);
        } else if (dynamic_cast<TST_NT4FTVolume*>(child) != nullptr) {
            Append(INDEX_FTNT4, child);
        } else if (dynamic_cast<TSL_SimpleVolume*>(child) != nullptr) {
            Append(INDEX_SIMPLE, child);
        } else if (auto* tree = dynamic_cast<TStaticTree*>(child)) {
            if (dynamic_cast<TST_LostVolumes*>(tree) == nullptr && dynamic_cast<TST_UserGroups*>(tree) == nullptr) {
                IndexVolumesBelow(*tree);
            }
        }
    }
}

void TDrives::CreateIndex(bool AdmitSavedOpenImages) {
    // Open handles are remembered by index position. After the rebuild the same position may
    // belong to another device, so they are closed before the index is emptied.
    CloseCachedDevice();
    FIndex.clear();

    if (auto* drives = FindDirectChild<TST_PhysicalDrives>()) {
        for (int32_t i = 0; i < drives->GetDrivesCount(); ++i) {
            if (TST_PhysicalDrive* d = drives->GetDrives(i)) Append(INDEX_PHYSICAL, d);
        }
    }
    for (int32_t i = 0; i < GetChildrensCount(); ++i) {
        auto* image = dynamic_cast<TST_DiskImage*>(GetChildren(i));
        if (image != nullptr && (image->FOpened || (AdmitSavedOpenImages && image->FOpenedAtSaveTime))) {
            Append(INDEX_DISK_IMAGE, image);
        }
    }
    // Fixed before the copies are added, so the loop covers drives and images only and does not
    // search the copies it appends. With two drives and one image, disks is 3 and the first copy
    // gets position 3.
    const int32_t disks = GetCount();
    for (int32_t i = 0; i < disks; ++i) {
        // The node pointer is taken out of the entry before the inner loop, because Append may
        // move the vector's storage. The cast holds because drives and images, the two kinds
        // listed so far, are both trees.
        auto* disk = static_cast<TStaticTree*>(FIndex[static_cast<size_t>(i)].DiskClass);
        for (int32_t c = 0; c < disk->GetChildrensCount(); ++c) {
            if (auto* copy = dynamic_cast<TAbstractDiskCopy*>(disk->GetChildren(c))) Append(INDEX_DISK_COPY, copy);
        }
    }
    auto* userGroups = FindDirectChild<TST_UserGroups>();
    if (userGroups != nullptr) {
        for (int32_t g = 0; g < userGroups->GetGroupsCount(); ++g) {
            const TST_LDMGroup* group = userGroups->GetGroups(g);
            for (int32_t v = 0; group != nullptr && v < group->GetVolumesCount(); ++v) {
                if (TST_LDMVolume* volume = group->GetVolume(v)) Append(INDEX_USER, volume);
            }
        }
    }
    IndexVolumesBelow(*this);
    // A second pass for volumes that lie on user volumes. The general walk above leaves the user
    // groups out, so these are reached only here and get their positions after the other volumes.
    if (userGroups != nullptr) {
        for (int32_t g = 0; g < userGroups->GetGroupsCount(); ++g) {
            const TST_LDMGroup* group = userGroups->GetGroups(g);
            for (int32_t v = 0; group != nullptr && v < group->GetVolumesCount(); ++v) {
                if (TST_LDMVolume* volume = group->GetVolume(v)) IndexVolumesBelow(*volume);
            }
        }
    }
    if (auto* lost = FindDirectChild<TST_LostVolumes>()) {
        for (int32_t i = 0; i < lost->GetVolumesCount(); ++i) {
            if (TSL_SimpleVolume* v = lost->GetVolumes(i)) Append(INDEX_LOST_VOLUME, v);
        }
    }
}

void TDrives::ClearNonUserItems() {
    TStaticRootChanging changing(*this);
    CloseCachedDevice();
    // Emptied before any node is freed, so no entry is left pointing at one. The index stays empty
    // until CreateIndex runs again.
    FIndex.clear();
    // Backwards, because detaching a child shifts those behind it.
    for (int32_t i = GetChildrensCount() - 1; i >= 0; --i) {
        TStaticLeaf* child = GetChildren(i);
        if (child == nullptr) continue;
        if (dynamic_cast<TST_LostVolumes*>(child) != nullptr || dynamic_cast<TAbstractRAIDReconstruction*>(child) != nullptr) {
            continue;
        }
        if (auto* groups = dynamic_cast<TST_UserGroups*>(child)) {
            KeepOnlyUserGroupNodes(*groups);
        } else if (auto* image = dynamic_cast<TST_DiskImage*>(child)) {
            image->Clear();
        } else {
            DetachStaticLeaf(*child);
        }
    }
}

// Looks each partition's disk up by its stored identifier, which outlives a session, and writes
// down the position it has now. The lookup reads the present index, so the disks must have been
// indexed before this is called.
void TDrives::UpdateUserItems() {
    TStaticRootChanging changing(*this);
    auto* userGroups = FindDirectChild<TST_UserGroups>();
    if (userGroups == nullptr) return;
    for (int32_t g = 0; g < userGroups->GetGroupsCount(); ++g) {
        const TST_LDMGroup* group = userGroups->GetGroups(g);
        for (int32_t v = 0; group != nullptr && v < group->GetVolumesCount(); ++v) {
            const TST_LDMVolume* volume = group->GetVolume(v);
            if (volume == nullptr) continue;
            for (int32_t c = 0; c < volume->GetComponentsCount(); ++c) {
                const TST_LDMComponent* component = volume->GetComponents(c);
                for (int32_t p = 0; p < component->GetPartitionsCount(); ++p) {
                    TSL_LDMPartition* partition = component->GetPartitions(p);
                    if (partition == nullptr) continue;
                    const int32_t position = GetItemIndexById(partition->DiskItemId);
                    partition->DiskAssigned = position >= 0;
                    // When the disk is not found, DiskNo keeps its old and now meaningless value.
                    // Code that uses DiskNo has to test DiskAssigned first, as the methods above
                    // do.
                    if (position >= 0) partition->DiskNo = position;
                }
            }
        }
    }
}

// Entries are marked and not erased, so the positions stored in other nodes stay right: with five
// entries, deleting position 2 leaves GetCount at 5 and the last item at 4. The nodes must still
// be linked to their owners, because LiesBelow climbs those links.
void TDrives::DeleteIndexEntriesOf(const TStaticLeaf& Node) {
    for (TDriveIndexEntry& e : FIndex) {
        if (e.DiskClass != nullptr && LiesBelow(e.DiskClass, Node)) {
            e.DiskType = INDEX_DELETED;
            e.DiskClass = nullptr;
        }
    }
}

void TDrives::RemoveDiskImage(TST_DiskImage*& Image) {
    // Nothing is touched before the ownership test. A second call with the same variable does
    // nothing, since the first one set it to null.
    if (Image == nullptr || Image->GetOwner() != this) return;
    TStaticRootChanging changing(*this);
    // Everything below the image leaves the index with it: its volumes, its
    // disk copies and whatever lies on those.
    DeleteIndexEntriesOf(*Image);
    // Depends on the entries having been marked just before: GetItem answers null for the last
    // read position if that item went with the image, and its cached handle must not outlive it.
    if (FLastFloppyIndex >= 0 && GetItem(FLastFloppyIndex) == nullptr) CloseCachedDevice();
    // Last of the steps that use the node, as both the marking and the owner test need it alive.
    DetachStaticLeaf(*Image);
    Image = nullptr;
}
