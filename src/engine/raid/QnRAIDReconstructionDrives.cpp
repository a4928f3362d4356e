// The drive tree's RAID reconstruction: the tree keeps at most one, made on
// first use.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/drives/QnDrivesInterface.h"
#include "engine/raid/QnRAIDReconstruction.h"
#include "platform/Exceptions.h"

namespace {

// ReadArraySectors sizes its buffers with this and turns down a present member whose sectors have
// another size.
constexpr uint32_t ARRAY_SECTOR = 512;

}  // namespace

TAbstractRAIDReconstruction* TDrives::GetRAIDReconstruction() {
    for (int32_t i = 0; i < GetChildrensCount(); ++i) {
        if (auto* r = dynamic_cast<TRAIDReconstruction*>(GetChildren(i))) return r;
    }
    // The guard stays in scope until the new child has been created and returned.
    TStaticRootChanging changing(*this);
    return NewStaticChild<TRAIDReconstruction>(*this);
}

// Returns false only on cancel. A sector that cannot be read is zero-filled and the result is
// still true, so callers cannot tell it from a sector of real zeros.
bool TRAIDReconstruction::ReadSectors(TDrives& Drives, int32_t DiskIndex, uint32_t Sector, uint32_t Count,
                                      void* Buffer) {
    const uint32_t bps = uint32_t(std::max(Drives.GetSectorSize(DiskIndex), 1));
    auto* out = static_cast<uint8_t*>(Buffer);
    while (Count > 0) {
        if (FCanceled) return false;
        const uint32_t n = std::min<uint32_t>(Count, MAX_BLOCK_READ_SECTORS);
        if (!Drives.ReadSectors(DiskIndex, Sector, n, out, &FCanceled)) {
            // A failed block is read again sector by sector, so one bad sector loses only its own
            // bytes.
            for (uint32_t i = 0; i < n; ++i) {
                if (FCanceled) return false;
                if (!Drives.ReadSectors(DiskIndex, Sector + i, 1, out + size_t(i) * bps, &FCanceled))
                    std::memset(out + size_t(i) * bps, 0, bps);
                DoOnProgress();
            }
        }
        DoOnProgress();
        // A cancel during the last block must be caught here: Count then drops to 0 and the check
        // at the top of the loop is not reached again.
        if (FCanceled) return false;
        out += size_t(n) * bps;
        Sector += n;
        Count -= n;
    }
    return true;
}

bool TRAIDReconstruction::ReadArraySectors(TDrives& Drives, const TRAIDConfiguration& Config, int64_t Sector,
                                           uint32_t Count, void* Buffer) {
    if (Sector < 0 || Config.SectorsPerStripe == 0 || Config.Disks.empty() || Sector + Count > Config.RAIDSize)
        return false;
    // The drive-tree position of every member, -1 for one that is missing.
    std::vector<int32_t> drive(Config.Disks.size(), -1);
    int32_t missing = 0;
    for (size_t m = 0; m < Config.Disks.size(); ++m) {
        const int32_t d = Config.Disks[m].DiskIndex;
        // DiskIndex counts in FDrives, not in the drive tree, so the stored id is looked up to get
        // the current position.
        if (d >= 0 && d < GetDrivesCount()) drive[m] = Drives.GetItemIndexById(FDrives[size_t(d)].id);
        if (drive[m] >= 0 && Drives.GetSectorSize(drive[m]) != int32_t(ARRAY_SECTOR)) return false;
        missing += drive[m] < 0 ? 1 : 0;
    }
    auto* out = static_cast<uint8_t*>(Buffer);
    std::vector<uint8_t> other;
    try {
        while (Count > 0) {
            const TRAIDSectorPlace place = Config.MapSector(Sector);
            // Each pass stops at a stripe boundary, since the next stripe maps to another place.
            // With 128 sectors per stripe, Sector 300 and Count 200 give 84 sectors (300 % 128 =
            // 44), then 116.
            const uint32_t n = static_cast<uint32_t>(
                std::min<int64_t>(Count, Config.SectorsPerStripe - Sector % Config.SectorsPerStripe));
            const size_t bytes = size_t(n) * ARRAY_SECTOR;
            const auto memberSector = [&](size_t m) {
                // Members may start at different offsets: place 1000 on a member with offset 63 is
                // 937 on one with offset 0.
                return place.MemberSector - Config.Disks[size_t(place.Member)].Offset + Config.Disks[m].Offset;
            };
            // Drive sectors are passed on as 32-bit numbers, so a larger one would wrap in the
            // cast.
            if (place.MemberSector < 0 || place.MemberSector + n > 0x100000000LL) return false;
            if (drive[size_t(place.Member)] >= 0) {
                if (!ReadSectors(Drives, drive[size_t(place.Member)], uint32_t(place.MemberSector), n, out)) return false;
            } else {
                // The stripe is the XOR of the same place on every other
                // member, parity included: possible with one member missing.
                if (place.ParityMember < 0 || missing > 1) return false;
                std::memset(out, 0, bytes);
                other.resize(bytes);
                for (size_t m = 0; m < Config.Disks.size(); ++m) {
                    if (int32_t(m) == place.Member) continue;
                    const int64_t at = memberSector(m);
                    if (at < 0 || at + n > 0x100000000LL) return false;
                    // drive[m] is valid here: at most one member is missing, and that is
                    // place.Member, skipped above.
                    if (!ReadSectors(Drives, drive[m], uint32_t(at), n, other.data())) return false;
                    for (size_t b = 0; b < bytes; ++b) out[b] ^= other[b];
                }
            }
            out += bytes;
            Sector += n;
            Count -= n;
        }
    } catch (const ERangeError&) {
        // Buffer may already hold earlier stripes, so its contents count only when the result is
        // true.
        return false;
    }
    return true;
}
