// NT 4.0 volumes and fault-tolerant sets from the registry value
// HKEY_LOCAL_MACHINE\SYSTEM\Disk "Information" (little-endian throughout).
#include <algorithm>
#include <memory>
#include <vector>

#include "engine/base/QnByteOrder.h"
#include "engine/drives/QnDrivesInterface.h"
#include "platform/Registry.h"

namespace {

// The four header fields read from the value end at byte 28, so a value of at least this size
// covers them all.
constexpr size_t DISK_CONFIG_HEADER_SIZE = 44;
constexpr size_t DISK_PARTITION_INFO_SIZE = 52;
constexpr size_t FT_MEMBER_SIZE = 16;

// These codes are stored in VolumeType as they come from the value, and FinishVolume picks its
// member and size rules by them.
constexpr uint32_t FT_MIRROR = 0;
constexpr uint32_t FT_STRIPE = 1;
constexpr uint32_t FT_PARITY = 2;
constexpr uint32_t FT_VOLUME_SET = 3;
constexpr uint32_t FT_NOT_A_MEMBER = 4;
constexpr uint32_t FT_WHOLE_DISK = 5;

// Whether Size bytes at Pos lie wholly inside the value.
bool Inside(const std::vector<uint8_t>& V, uint64_t Pos, uint64_t Size) {
    // Subtracting instead of adding Pos and Size keeps the test from wrapping on huge inputs. In a
    // value of 100 bytes, 4 bytes at 96 pass and 4 at 97 fail; zero bytes at 100 pass.
    return Pos <= V.size() && Size <= V.size() - Pos;
}

// One 52-byte partition record in host order. Bytes 24 to 39, 42 to 45 and 48 to 51 are not read.
struct TPartitionInfo {
    uint32_t FtType = 0;
    uint32_t FtState = 0;
    int64_t StartingOffset = 0;
    int64_t Length = 0;
    uint8_t DriveLetter = 0;
    uint8_t AssignDriveLetter = 0;
    uint16_t FtMember = 0;
};

// Does no bounds check of its own: the caller must first have passed DISK_PARTITION_INFO_SIZE
// bytes at Pos through Inside.
TPartitionInfo PartitionAt(const std::vector<uint8_t>& V, size_t Pos) {
    TPartitionInfo p;
    p.FtType = static_cast<uint32_t>(LE32(V.data() + Pos));
    p.FtState = static_cast<uint32_t>(LE32(V.data() + Pos + 4));
    p.StartingOffset = static_cast<int64_t>(LE64(V.data() + Pos + 8));
    p.Length = static_cast<int64_t>(LE64(V.data() + Pos + 16));
    p.DriveLetter = V[Pos + 40];
    p.AssignDriveLetter = V[Pos + 41];
    p.FtMember = static_cast<uint16_t>(LE16(V.data() + Pos + 46));
    return p;
}

// A zero letter gives "C:".
std::string LetterName(uint8_t DriveLetter) {
    return std::string(1, DriveLetter ? static_cast<char>(DriveLetter) : 'C') + ":";
}

// Ties the member to a physical drive by disk signature; the first drive that matches wins. With
// no match DiskAssigned stays false, and FinishVolume then cannot mark the volume Good.
void AddMember(TST_NT4FTVolume& Volume, TST_PhysicalDrives& Drives, uint32_t State, uint32_t MemberIndex,
               const TPartitionInfo& P, uint32_t DiskSign) {
    TSL_NT4FTMember* m = NewStaticChild<TSL_NT4FTMember>(Volume);
    m->State = State;
    m->MemberIndex = MemberIndex;
    m->Partition.Start = P.StartingOffset;
    m->Partition.Size = P.Length;
    m->Partition.DiskSign = DiskSign;
    m->Partition.DiskNo = 0;
    m->Partition.DiskAssigned = false;
    m->Partition.UserLink = false;
    for (int32_t i = 0; i < Drives.GetDrivesCount(); ++i) {
        if (Drives.GetDrives(i)->Signature == DiskSign) {
            m->Partition.DiskNo = i;
            m->Partition.DiskAssigned = true;
            break;
        }
    }
}

// Step 2: every partition that is not a set member becomes a volume of its own.
void ReadDiskInformation(const std::vector<uint8_t>& V, uint64_t Offset, uint64_t Size,
                         TST_NT4RegistryVolumes& Volumes, TST_PhysicalDrives& Drives) {
    // The second Inside covers the 4 bytes read next, even when Size is smaller than that.
    if (Size == 0 || !Inside(V, Offset, Size) || !Inside(V, Offset, 4)) return;
    const uint32_t disks = static_cast<uint32_t>(LE16(V.data() + Offset));
    size_t pos = static_cast<size_t>(Offset) + 4;
    for (uint32_t d = 0; d < disks; ++d) {
        // A truncated value ends the walk here, and the volumes already added stay.
        if (!Inside(V, pos, 8)) return;
        const uint32_t partitions = static_cast<uint32_t>(LE16(V.data() + pos));
        const uint32_t signature = static_cast<uint32_t>(LE32(V.data() + pos + 4));
        pos += 8;
        for (uint32_t p = 0; p < partitions; ++p) {
            if (!Inside(V, pos, DISK_PARTITION_INFO_SIZE)) return;
            const TPartitionInfo info = PartitionAt(V, pos);
            // Advance before the type test, so that a skipped set member still moves the walk to
            // the next record.
            pos += DISK_PARTITION_INFO_SIZE;
            if (info.FtType != FT_NOT_A_MEMBER) continue;
            TST_NT4FTVolume* vol = NewStaticChild<TST_NT4FTVolume>(Volumes);
            vol->LetterAssigned = info.AssignDriveLetter != 0;
            if (vol->LetterAssigned) vol->LogicalName = LetterName(info.DriveLetter);
            vol->VolumeType = FT_NOT_A_MEMBER;
            vol->VolumeState = info.FtState;
            // The only member of its volume, hence index 0; FinishVolume expects exactly one for
            // this type.
            AddMember(*vol, Drives, info.FtState, 0, info, signature);
        }
    }
}

// Step 3: the sets.
void ReadFtInformation(const std::vector<uint8_t>& V, uint64_t Offset, uint64_t Size,
                       TST_NT4RegistryVolumes& Volumes, TST_PhysicalDrives& Drives) {
    if (Size == 0 || !Inside(V, Offset, Size) || !Inside(V, Offset, 4)) return;
    const uint32_t sets = static_cast<uint32_t>(LE16(V.data() + Offset));
    size_t pos = static_cast<size_t>(Offset) + 4;
    for (uint32_t s = 0; s < sets; ++s) {
        if (!Inside(V, pos, 12)) return;
        const uint32_t members = static_cast<uint32_t>(LE16(V.data() + pos));
        const uint32_t type = static_cast<uint32_t>(LE16(V.data() + pos + 2));
        const uint32_t state = static_cast<uint32_t>(LE32(V.data() + pos + 8));
        pos += 12;
        // The whole member table is checked at once, so the loop below reads its fields unchecked.
        // Three members need 48 bytes.
        if (!Inside(V, pos, uint64_t(members) * FT_MEMBER_SIZE)) return;
        TST_NT4FTVolume* vol = NewStaticChild<TST_NT4FTVolume>(Volumes);
        vol->LetterAssigned = false;
        vol->VolumeType = type;
        vol->VolumeState = state;
        // Only striped types get a stripe size, 64 KB; FinishVolume rounds their members down to
        // it.
        vol->StripeSz = (type == FT_STRIPE || type == FT_PARITY) ? 65536 : 0;
        for (uint32_t m = 0; m < members; ++m, pos += FT_MEMBER_SIZE) {
            const uint32_t mstate = static_cast<uint32_t>(LE16(V.data() + pos));
            const uint32_t signature = static_cast<uint32_t>(LE32(V.data() + pos + 4));
            // This offset counts from the start of the value, not from the set, and leads to a
            // partition record of the same layout as in ReadDiskInformation.
            const uint64_t infoPos = LE32(V.data() + pos + 8);
            // The loop header advances pos, so skipping a member does not disturb the ones after
            // it.
            if (!Inside(V, infoPos, DISK_PARTITION_INFO_SIZE)) continue;
            const TPartitionInfo info = PartitionAt(V, static_cast<size_t>(infoPos));
            // The first member that carries an assigned letter names the whole set.
            if (!vol->LetterAssigned && info.AssignDriveLetter != 0) {
                vol->LetterAssigned = true;
                vol->LogicalName = LetterName(info.DriveLetter);
            }
            AddMember(*vol, Drives, mstate, info.FtMember, info, signature);
        }
    }
}

// Step 5: member order, soundness and size.
void FinishVolume(TST_NT4FTVolume& Vol) {
    // The vector owns the members between detaching and attaching. Index 0 is taken each time
    // because the list shrinks with every detach.
    std::vector<std::unique_ptr<TSL_NT4FTMember>> members;
    while (Vol.GetChildrensCount() > 0) members.push_back(DetachStatic(*Vol.GetMembers(0)));
    // Members with equal indexes keep the order in which they were read.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a->MemberIndex < b->MemberIndex; });
    for (auto& m : members) AttachStatic(std::move(m), Vol);

    const int32_t n = Vol.GetMembersCount();
    bool assigned = true;
    int64_t smallest = 0;
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        const TNT4Partition& p = Vol.GetMembers(i)->Partition;
        assigned = assigned && p.DiskAssigned;
        // Seeded from the first member, since a minimum started at 0 would stay 0.
        smallest = i == 0 ? p.Size : std::min(smallest, p.Size);
        sum += p.Size;
    }
    // Every member needs a known disk, and each type its own member count: two for a mirror,
    // volume set or stripe, three for parity, exactly one for a single partition.
    switch (Vol.VolumeType) {
        case FT_MIRROR:
        case FT_VOLUME_SET: Vol.Good = assigned && n >= 2; break;
        case FT_STRIPE: Vol.Good = assigned && n >= 2 && Vol.StripeSz != 0; break;
        case FT_PARITY: Vol.Good = assigned && n >= 3 && Vol.StripeSz != 0; break;
        case FT_NOT_A_MEMBER:
        case FT_WHOLE_DISK: Vol.Good = assigned && n == 1; break;
        default: Vol.Good = false; break;
    }
    Vol.Size = 0;
    if (n > 0) {
        const int64_t stripe = Vol.StripeSz;
        switch (Vol.VolumeType) {
            case FT_MIRROR: Vol.Size = Vol.GetMembers(0)->Partition.Size; break;
            // Each member counts only in whole stripes of the smallest one. Members of 1,000,000
            // and 1,100,000 bytes give 15 stripes each, so 2 x 983,040 = 1,966,080.
            case FT_STRIPE: Vol.Size = stripe ? (smallest / stripe) * stripe * n : 0; break;
            // One member's worth of space goes to parity: three such members also give 1,966,080.
            case FT_PARITY: Vol.Size = stripe ? (smallest / stripe) * stripe * (n - 1) : 0; break;
            default: Vol.Size = sum; break;
        }
    }
    Vol.LogicalFound = false;
}

}  // namespace

// Copies the registry value, adds the single partitions and then the sets, and finishes the
// volumes last, when their members are complete. A missing key or a value shorter than the header
// adds nothing.
void TDrives::CreateNT4FaultTolerantVolumes(TST_NT4RegistryVolumes& Volumes, TST_PhysicalDrives& Drives) {
    std::vector<uint8_t> value;
    {
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        if (!reg.OpenKeyReadOnly("\\SYSTEM\\Disk")) return;
        const int32_t size = reg.GetDataSize("Information");
        if (size >= 1) {
            value.resize(static_cast<size_t>(size));
            // Trims the buffer to the bytes actually read, so the later bounds checks work on real
            // data.
            value.resize(static_cast<size_t>(reg.ReadBinaryData("Information", value.data(), size)));
        }
        reg.CloseKey();
    }
    if (value.size() < DISK_CONFIG_HEADER_SIZE) return;
    // The header holds an offset and size pair for each section: at 12 and 16 for the disks, at 20
    // and 24 for the sets.
    ReadDiskInformation(value, LE32(value.data() + 12), LE32(value.data() + 16), Volumes, Drives);
    ReadFtInformation(value, LE32(value.data() + 20), LE32(value.data() + 24), Volumes, Drives);
    for (int32_t i = 0; i < Volumes.GetVolumesCount(); ++i) FinishVolume(*Volumes.GetVolumes(i));
}
