// Sector reading of sets: NT 4.0 mirrors, stripe sets, stripe sets with
// parity and volume sets; dynamic-disk striped, spanned and parity
// components, with a missing member rebuilt from the others.
//
// Set members are read without the caller's cancel flag on NT 4.0 sets (a
// member's own read error is asked about, the set's read goes on); the
// dynamic-disk components pass it on.
#include <algorithm>
#include <cstring>

#include "engine/drives/QnDrives9x.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/drives/QnDrivesReadInternal.h"

using namespace qndrivesread;

namespace {

// Sectors of NT 4.0 sets are counted in this unit throughout, even on disks whose own sectors are
// larger, so stripe buffers are indexed and copied in steps of 512 bytes.
constexpr uint32_t NT4_SECTOR = 512;
// The stripe sizes NT 4.0 writes are 64 KiB; anything far larger comes from a
// damaged registry and must not size the row buffers.
constexpr uint32_t MAX_NT4_STRIPE = 16u * 1024 * 1024;

// Adds one block into a running XOR. The target has to start as zeros; after that the members can
// be added in any order.
void XorInto(uint8_t* Target, const uint8_t* Source, size_t Bytes) {
    for (size_t i = 0; i < Bytes; ++i) Target[i] ^= Source[i];
}

// A stored tree may hold children of another class under a set.
bool MembersOfClass(const TST_NT4FTVolume& Volume) {
    // A set with no members passes this test, so code that goes straight to member 0 has to check
    // the count itself.
    for (int32_t i = 0; i < Volume.GetMembersCount(); ++i)
        if (Volume.GetMembers(i) == nullptr) return false;
    return true;
}

int64_t MemberSectors(const TSL_NT4FTMember& Member) {
    // A negative size counts as zero and a trailing partial sector is dropped: 1300 bytes give 2
    // sectors.
    return std::max<int64_t>(Member.Partition.Size, 0) / NT4_SECTOR;
}

}  // namespace

// ---- NT 4.0 sets ----

bool TDrives::ReadNT4Member(const TSL_NT4FTMember& Member, int64_t Offset, uint32_t Count, void* Buffer) {
    // The member's start is in bytes; the disk below may have larger sectors.
    const int64_t sector = Member.Partition.Start / NT4_SECTOR + Offset;
    // The start is tested by itself because division rounds toward zero: a start of -100 bytes
    // would become sector 0 and pass the range check.
    if (Member.Partition.Start < 0 || Offset < 0 || !Fits32(sector, Count)) {
        SetReadError(SOutOfRange, uint32_t(std::max<int64_t>(Offset, 0)));
        return false;
    }
    // The position goes down as bytes, so the 512-byte unit holds whatever the disk below uses.
    // The last argument is the sector within the member, not on the disk.
    return ReadLowerSectors(Member.Partition.DiskNo, uint64_t(sector) * NT4_SECTOR, Count, NT4_SECTOR, Buffer, nullptr,
                            uint32_t(Offset));
}

// Loads one whole row, a stripe from every member with the parity stripe included, so Bank[i]
// belongs to member i. A failed member does not stop the row: it is only marked through OK, and
// the caller decides whether that stripe is needed and can be rebuilt. The bank is reused from row
// to row, so Data means nothing while OK is false.
void TDrives::ReadStripeBank(TST_NT4FTVolume& Volume, int64_t Row, uint32_t VolumeFirstSector,
                             std::vector<TStripeBank>& Bank) {
    const uint32_t z = Volume.StripeSz / NT4_SECTOR;
    Bank.resize(size_t(Volume.GetMembersCount()));
    for (int32_t i = 0; i < Volume.GetMembersCount(); ++i) {
        const TSL_NT4FTMember& m = *Volume.GetMembers(i);
        TStripeBank& b = Bank[size_t(i)];
        b.Data.resize(Volume.StripeSz);
        if (!m.Partition.DiskAssigned) {
            b.OK = false;
            SetReadError(SSourceNotFound, VolumeFirstSector);
            continue;
        }
        // Row r starts at the same sector on every member: with 64 KiB stripes z is 128, and row 3
        // begins at member sector 384.
        b.OK = ReadNT4Member(m, Row * z, z, b.Data.data());
    }
}

// Restores Count sectors, starting at Offset within the stripe, into the target's own bank buffer.
// It works one sector at a time, so two members with bad sectors in different places can both be
// recovered. OK stays false afterwards, since only the requested sectors are filled. Offset +
// Count must not go beyond the stripe.
bool TDrives::RebuildNT4Sectors(TST_NT4FTVolume& Volume, std::vector<TStripeBank>& Bank, int32_t Target,
                                int64_t Row, uint32_t Offset, uint32_t Count, uint32_t VolumeFirstSector) {
    const int64_t rowStart = Row * (Volume.StripeSz / NT4_SECTOR);
    const TSL_NT4FTMember& target = *Volume.GetMembers(Target);
    std::vector<uint8_t> other(NT4_SECTOR);
    for (uint32_t s = Offset; s < Offset + Count; ++s) {
        uint8_t* sector = Bank[size_t(Target)].Data.data() + size_t(s) * NT4_SECTOR;
        // The member may only have failed elsewhere in its stripe.
        if (target.Partition.DiskAssigned) {
            if (ReadNT4Member(target, rowStart + s, 1, sector)) continue;
        } else {
            SetReadError(SSourceNotFound, VolumeFirstSector);
        }
        // The buffer may hold leftovers of a failed read, and the XOR below needs zeros to start
        // from.
        std::memset(sector, 0, NT4_SECTOR);
        for (int32_t i = 0; i < Volume.GetMembersCount(); ++i) {
            if (i == Target) continue;
            const TSL_NT4FTMember& m = *Volume.GetMembers(i);
            const uint8_t* source = Bank[size_t(i)].Data.data() + size_t(s) * NT4_SECTOR;
            // This member's stripe failed as a whole, but the one sector needed may still be
            // readable. It goes to a separate buffer, leaving the bank as it was. If it fails too,
            // two stripes of the row are lost at this sector and parity cannot help.
            if (!Bank[size_t(i)].OK) {
                if (!m.Partition.DiskAssigned) {
                    SetReadError(SNotEnoughDisks, VolumeFirstSector);
                    return false;
                }
                if (!ReadNT4Member(m, rowStart + s, 1, other.data())) return false;
                source = other.data();
            }
            XorInto(sector, source, NT4_SECTOR);
        }
    }
    return true;
}

bool TDrives::ReadSectors_NT4Volume(TST_NT4FTVolume& Volume, uint32_t FirstSector, uint32_t Count, void* Buffer) {
    // When Windows itself offers the set as a logical volume, the read goes there and the member
    // layout below is not used.
    if (IsWindowsNT() && Volume.LogicalFound) {
        return ReadSectors_Logical(Volume.InternalIndex, Volume.LogicalName, Volume.Size / NT4_SECTOR, FirstSector,
                                   Count, Buffer);
    }
    // This has to come before the switch, whose cases dereference the members without testing
    // them.
    if (!MembersOfClass(Volume)) {
        SetReadError(SInvalidFTVolume, FirstSector);
        return false;
    }
    auto* out = static_cast<uint8_t*>(Buffer);
    const int32_t members = Volume.GetMembersCount();
    switch (Volume.VolumeType) {
        case 0: {  // mirror
            bool any = false;
            for (int32_t i = 0; i < members; ++i) {
                const TSL_NT4FTMember& m = *Volume.GetMembers(i);
                if (!m.Partition.DiskAssigned) continue;
                any = true;
                // Each member holds the full data, so the first good read is enough. The next one
                // starts again at the beginning of the buffer and overwrites whatever a failed try
                // left.
                if (ReadNT4Member(m, FirstSector, Count, out)) return true;
            }
            // Only set when no member has a disk; otherwise the error from the last failed read
            // stands.
            if (!any) SetReadError(SSourceNotFound, FirstSector);
            return false;
        }

        case 1:    // stripe set
        case 2: {  // stripe set with parity
            const bool parity = Volume.VolumeType == 2;
            if (members < (parity ? 3 : 2)) return false;
            // A stripe below one sector would make z zero and the divisions below invalid; the
            // upper limit bounds the memory taken per row and member.
            if (Volume.StripeSz < NT4_SECTOR || Volume.StripeSz % NT4_SECTOR != 0 || Volume.StripeSz > MAX_NT4_STRIPE) {
                SetReadError(SInvalidFTVolume, FirstSector);
                return false;
            }
            const uint32_t z = Volume.StripeSz / NT4_SECTOR;
            // Counts data sectors only, so parity takes one member off. With 4 members, parity and
            // z = 128, a row holds 384: sector 1000 is row 2, offset 232. Member 0 uses up 128 of
            // that, and reading starts at sector 104 of member 1's stripe with at most 24 sectors.
            // Member 2 holds parity and is skipped, so member 3 follows.
            const int64_t perRow = int64_t(z) * (parity ? members - 1 : members);
            int64_t row = FirstSector / perRow;
            int64_t offset = FirstSector - row * perRow;
            std::vector<TStripeBank> bank;
            ReadStripeBank(Volume, row, FirstSector, bank);
            int32_t member = 0;
            uint32_t left = Count;
            while (left > 0) {
                // The starting offset is below perRow, so it is used up within the first row and
                // is zero by the time another row is loaded.
                if (member == members) {
                    ++row;
                    ReadStripeBank(Volume, row, FirstSector, bank);
                    member = 0;
                }
                // The parity stripe moves one member on with every row.
                if (parity && member == int32_t(row % members)) {
                    ++member;
                    continue;
                }
                if (offset >= z) {
                    offset -= z;
                    ++member;
                    continue;
                }
                const uint32_t n = std::min(uint32_t(z - offset), left);
                // A failed member matters only once the request reaches it. Without parity there
                // is nothing to rebuild from, so the read ends here.
                if (!bank[size_t(member)].OK &&
                    (!parity || !RebuildNT4Sectors(Volume, bank, member, row, uint32_t(offset), n, FirstSector))) {
                    return false;
                }
                // Rebuilt sectors were written into the same bank buffer, so good and restored
                // stripes are copied alike.
                std::memcpy(out, bank[size_t(member)].Data.data() + size_t(offset) * NT4_SECTOR,
                            size_t(n) * NT4_SECTOR);
                out += size_t(n) * NT4_SECTOR;
                left -= n;
                offset = 0;
                ++member;
            }
            return true;
        }

        case 3: {  // volume set: the members one after the other
            int64_t memberStart = 0;
            int64_t sector = FirstSector;
            uint32_t left = Count;
            for (int32_t i = 0; i < members && left > 0; ++i) {
                const TSL_NT4FTMember& m = *Volume.GetMembers(i);
                const int64_t size = MemberSectors(m);
                // Empty members are passed over here too. With members of 100 and 200 sectors, a
                // read of 30 from sector 90 takes 10 at sector 90 of the first, then 20 from the
                // start of the second.
                if (sector >= memberStart + size) {
                    memberStart += size;
                    continue;
                }
                const int64_t inMember = sector - memberStart;
                const uint32_t n = uint32_t(std::min<int64_t>(size - inMember, left));
                if (!m.Partition.DiskAssigned) {
                    SetReadError(SSourceNotFound, uint32_t(sector));
                    return false;
                }
                if (!ReadNT4Member(m, inMember, n, out)) return false;
                out += size_t(n) * NT4_SECTOR;
                sector += n;
                left -= n;
                memberStart += size;
            }
            // The request runs past the last member. The call fails even though the earlier part
            // is already in the buffer.
            if (left > 0) {
                SetReadError(SOutOfRange, uint32_t(sector));
                return false;
            }
            return true;
        }

        case 4:
        case 5: {
            // Both types read member 0 alone, sector for sector, so at least one member must
            // exist.
            if (members == 0) {
                SetReadError(SInvalidFTVolume, FirstSector);
                return false;
            }
            const TSL_NT4FTMember& m = *Volume.GetMembers(0);
            if (!m.Partition.DiskAssigned) {
                SetReadError(SSourceNotFound, FirstSector);
                return false;
            }
            return ReadNT4Member(m, FirstSector, Count, out);
        }

        default: return false;
    }
}

// ---- dynamic-disk components ----

bool TDrives::ReadLDMPart(const TSL_LDMPartition& Part, int64_t Offset, uint32_t Count, uint32_t BPS, void* Buffer,
                          bool* Cancel) {
    // All three terms are in sectors of BPS bytes, unlike the NT 4.0 members, whose start is in
    // bytes.
    const int64_t sector = Part.Data.Start + Offset + Part.DiskLogicalStart;
    if (Part.Data.Start < 0 || Part.DiskLogicalStart < 0 || !Fits32(sector, Count)) {
        SetReadError(SOutOfRange, uint32_t(std::max<int64_t>(Offset, 0)));
        return false;
    }
    return ReadLowerSectors(Part.DiskNo, uint64_t(sector) * BPS, Count, BPS, Buffer, Cancel, uint32_t(Offset));
}

// Each turn of the loop maps FirstSector to one member and reads a piece that stays within one
// stripe or partition, then moves on. Type 1 is striped, type 2 joins the partitions end to end,
// and 3 and 20 to 24 are parity layouts that differ in where parity lies. Only a partition without
// a disk is rebuilt or asked about; a failed read on a present one ends the call.
bool TDrives::ReadSectors_LDMComponent(TST_LDMComponent& Comp, uint32_t FirstSector, uint32_t Count, uint32_t BPS,
                                       void* Buffer, bool* Cancel) {
    if (Count == 0) return true;
    // A request may end exactly at 2^32. FirstSector then wraps to zero on the last step, which is
    // harmless because Count is zero by then.
    if (!Fits32(FirstSector, Count)) {
        SetReadError(SOutOfRange, FirstSector);
        return false;
    }
    const int32_t n = Comp.GetPartitionsCount();
    const int64_t s = Comp.Data.StripeSize;
    const uint8_t type = Comp.Data.ComponentType;
    const bool parity = type == 3 || (type >= 20 && type <= 24);
    if (type != 1 && type != 2 && !parity) return false;
    // These minimums also keep the divisors s, n and n - 1 used below above zero.
    if ((type == 1 && (n < 2 || s <= 0)) || (parity && (n < 3 || s <= 0)) || (type == 2 && n < 1)) return false;
    for (int32_t i = 0; i < n; ++i) {
        if (Comp.GetPartitions(i) == nullptr) {
            SetReadError(SInvalidFTVolume, FirstSector);
            return false;
        }
    }
    // Type 23 divides the row by this value.
    if (type == 23 && Comp.ParityDelay == 0) {
        SetReadError(SInvalidFTVolume, FirstSector);
        return false;
    }
    auto* volume = dynamic_cast<TST_LDMVolume*>(Comp.GetOwner());
    auto* out = static_cast<uint8_t*>(Buffer);
    std::vector<uint8_t> scratch;

    // A part that cannot be had from the members: the user may abort;
    // otherwise it reads as zeros and the read goes on.
    auto raiseError = [&](const char* Message, uint32_t Part) {
        // The lambda sees FirstSector and out by reference, so it has to be called before the loop
        // advances them past the current piece.
        SetReadError(Message, FirstSector);
        const TOnReadSectorErrorAction action =
            AskReadError(volume != nullptr ? volume->InternalIndex : -1, volume, Cancel);
        Request().WasErrorReport = true;
        if (action == rseaAbort && Cancel != nullptr) {
            *Cancel = true;
            return false;
        }
        std::memset(out, 0, size_t(Part) * BPS);
        return true;
    };

    while (Count > 0) {
        uint32_t part = 0;
        if (type == 1) {
            // With 3 partitions and s = 128, sector 1000 is stripe 7, sector 104 within it. That
            // is partition 7 % 3 = 1 at offset 2 * 128 + 104 = 360, with at most 24 sectors before
            // the stripe ends.
            const int64_t inStripe = FirstSector % s;
            const int64_t stripe = FirstSector / s;
            const TSL_LDMPartition& p = *Comp.GetPartitions(int32_t(stripe % n));
            const int64_t offset = (stripe / n) * s + inStripe;
            part = uint32_t(std::min<int64_t>(Count, s - inStripe));
            if (!p.DiskAssigned) {
                if (!raiseError(SSourceNotFound, part)) return false;
            } else if (!ReadLDMPart(p, offset, part, BPS, out, Cancel)) {
                return false;
            }
        } else if (type == 2) {
            int64_t offset = FirstSector;
            int32_t i = 0;
            // The walk restarts at partition 0 for every piece and leaves offset relative to the
            // partition found. Those of zero or negative size are stepped over.
            while (i < n && offset >= std::max<int64_t>(Comp.GetPartitions(i)->Data.Size, 0)) {
                offset -= std::max<int64_t>(Comp.GetPartitions(i)->Data.Size, 0);
                ++i;
            }
            if (i == n) {
                SetReadError(SOutOfRange, FirstSector);
                return false;
            }
            const TSL_LDMPartition& p = *Comp.GetPartitions(i);
            part = uint32_t(std::min<int64_t>(Count, p.Data.Size - offset));
            if (!p.DiskAssigned) {
                if (!raiseError(SSourceNotFound, part)) return false;
            } else if (!ReadLDMPart(p, offset, part, BPS, out, Cancel)) {
                return false;
            }
        } else {
            // Stripes are numbered over data only, n - 1 to a row; the switch then places the
            // column around the parity member.
            const int64_t inStripe = FirstSector % s;
            const int64_t stripe = FirstSector / s;
            const int64_t column = stripe % (n - 1);
            const int64_t row = stripe / (n - 1);
            int64_t member = column;
            switch (type) {
                // Adding n keeps the left operand of % from going negative. With n = 4 in row 1,
                // columns 0, 1, 2 fall on members 3, 0, 1 and parity is on 2.
                case 3: member = (column + n - row % n) % n; break;
                // Parity moves up one member per row and data keeps its order around it: n = 4,
                // row 1 gives members 0, 2, 3.
                case 20: member = column + (column >= row % n ? 1 : 0); break;
                // Parity starts on the last member and moves down: n = 4, row 1 gives members 0,
                // 1, 3.
                case 21: member = column + (column >= n - 1 - row % n ? 1 : 0); break;
                // Parity lies as in type 20, but data starts just after it and wraps: n = 4, row 1
                // gives members 2, 3, 0.
                case 22: member = (column + row % n + 1) % n; break;
                // As type 21, but parity stays put for ParityDelay rows: with n = 4 and a delay of
                // 8, rows 0 to 7 have it on member 3 and rows 8 to 15 on member 2.
                case 23: member = column + (column >= n - 1 - (row / Comp.ParityDelay) % n ? 1 : 0); break;
                // Parity stays on one fixed member in every row.
                case 24: member = column + (column >= Comp.Raid4ParityPartition ? 1 : 0); break;
                default: break;
            }
            // A row lies at the same offset on every member, which is why the rebuild below can
            // reuse this value unchanged.
            const int64_t offset = row * s + inStripe;
            part = uint32_t(std::min<int64_t>(Count, s - inStripe));
            const TSL_LDMPartition& p = *Comp.GetPartitions(int32_t(member));
            if (p.DiskAssigned) {
                if (!ReadLDMPart(p, offset, part, BPS, out, Cancel)) return false;
            } else {
                int32_t missing = 0;
                for (int32_t i = 0; i < n; ++i) missing += Comp.GetPartitions(i)->DiskAssigned ? 0 : 1;
                // XOR can restore one absent member. The wanted one is already counted, so a total
                // of 1 means all the others are there.
                if (missing > 1) {
                    if (!raiseError(SNotEnoughDisks, part)) return false;
                } else {
                    // The data is the XOR of the same place on every other member.
                    const size_t bytes = size_t(part) * BPS;
                    std::memset(out, 0, bytes);
                    scratch.resize(bytes);
                    for (int32_t i = 0; i < n; ++i) {
                        const TSL_LDMPartition& q = *Comp.GetPartitions(i);
                        // Skips the wanted member itself, the only one without a disk at this
                        // point.
                        if (!q.DiskAssigned) continue;
                        if (!ReadLDMPart(q, offset, part, BPS, scratch.data(), Cancel)) return false;
                        XorInto(out, scratch.data(), bytes);
                    }
                }
            }
        }
        // Each piece is at least one sector, because the position is always inside its stripe or
        // partition, so the loop comes to an end.
        FirstSector += part;
        out += size_t(part) * BPS;
        Count -= part;
    }
    return true;
}
