/*
 * Turns sector reads of a volume, which may be one drive, a mirror, a striped set or a set with
 * rotating parity, into reads of its member drives. A configuration is applied first; it drops the
 * former one's buffers, tags and handles, and if it is refused, later reads give zeros and false.
 * ReadSectors checks the range, then loops over the reader chosen by level: the reader fills the
 * front of what is left, returns how many bytes it covered and clears a shared flag when some did
 * not arrive. Striped pieces pass through the block cache, parity pieces through one strip buffer
 * per member. Drive handles live in the adapter state and are opened on first use.
 */
#include "ravelcore/LowLevelIo.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "engine/base/SysStructs.h"
#include "platform/CodePages.h"
#include "platform/Devices.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/ExceptionBoundary.h"
#include "ravelcore/Logger.h"
#include "ravelcore/RavelcoreApi.h"

namespace ravelcore {

namespace {

constexpr int64_t kSector = 512;
constexpr uint32_t kMaxParityStrip = 16u << 20;

// True means overflow; the sum is then wrapped and must not be used.
bool AddOverflows(int64_t a, int64_t b, int64_t& sum) { return __builtin_add_overflow(a, b, &sum); }

// For sizes, where a product too large for 64 bits is better capped at the maximum than wrapped to
// a negative number.
int64_t SaturatingMultiply(int64_t a, int64_t b) {
    int64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<int64_t>::max() : product;
}

}  // namespace

// ---------------------------------------------------------------------------
// The block cache

CSectorCache::TEntry* CSectorCache::EntryOf(uint32_t driveId) {
    // A drive has at most one valid entry, because Claim reuses the one it finds here before it
    // takes another.
    for (TEntry& e : m_entries)
        if (e.valid && e.driveId == driveId) return &e;
    return nullptr;
}

// The age counts lookups since the entry's last hit, which is what Claim goes by when it must
// evict. A hit needs the piece to start inside the block and to end strictly before the block's
// end; a piece that reaches exactly to the end is a miss.
bool CSectorCache::Lookup(uint32_t driveId, int64_t p, int64_t n) {
    for (TEntry& e : m_entries) ++e.age;
    TEntry* e = EntryOf(driveId);
    if (!e || e->start > p || p + n >= e->end) return false;
    e->age = 0;
    return true;
}

// Hands out a buffer for the block that starts at p: the drive's own entry first, then an unused
// one, then the one with the highest age. The entry is already marked as holding the new range
// when this returns, so the caller must fill the buffer or call Forget; otherwise the next Copy
// would serve the old bytes. Null means that n does not fit a block or that no buffer could be
// had.
uint8_t* CSectorCache::Claim(uint32_t driveId, int64_t p, int64_t n) {
    if (n > BLOCK_SIZE || n < 0) return nullptr;
    const auto target = [&](TEntry& e) {
        e.start = p;
        e.end = p + BLOCK_SIZE;
        // The block counts as fully delivered until SetDataEnd says otherwise.
        e.dataEnd = e.end;
        return e.buffer.get();
    };
    if (TEntry* e = EntryOf(driveId)) return target(*e);
    for (TEntry& e : m_entries) {
        if (e.valid) continue;
        // Buffers are allocated on first use. When memory is short the entry stays invalid and the
        // search goes on, in the end to eviction of an entry that has a buffer.
        if (!e.buffer) e.buffer.reset(new (std::nothrow) uint8_t[BLOCK_SIZE]);
        if (!e.buffer) continue;
        e.valid = true;
        e.driveId = driveId;
        e.age = 0;
        return target(e);
    }
    TEntry* oldest = nullptr;
    for (TEntry& e : m_entries)
        if (e.valid && e.buffer && (!oldest || e.age > oldest->age)) oldest = &e;
    if (!oldest) return nullptr;
    oldest->driveId = driveId;
    return target(*oldest);
}

// The return value says whether the cache held the piece, the flag whether the drive really
// delivered it. With data ending at 1500, a piece of 200 bytes at 1400 is copied but reported as
// not delivered, since 1600 lies past 1500.
bool CSectorCache::Copy(uint32_t driveId, int64_t p, int64_t n, uint8_t* destination, bool* delivered) {
    if (!Lookup(driveId, p, n)) return false;
    const TEntry& e = *EntryOf(driveId);
    std::memcpy(destination, e.buffer.get() + (p - e.start), static_cast<size_t>(n));
    if (delivered) *delivered = p + n <= e.dataEnd;
    return true;
}

void CSectorCache::SetDataEnd(uint32_t driveId, int64_t dataEnd) {
    if (TEntry* e = EntryOf(driveId)) e->dataEnd = dataEnd;
}

void CSectorCache::Forget(uint32_t driveId) {
    // The buffer stays allocated for the next Claim; only Reset frees it.
    if (TEntry* e = EntryOf(driveId)) e->valid = false;
}

void CSectorCache::Reset() {
    for (TEntry& e : m_entries) {
        e.valid = false;
        e.age = 0;
        e.buffer.reset();
    }
}

// ---------------------------------------------------------------------------
// Drives

bool OpenDriveHandle(uint32_t driveId, THandle& handle) {
    // Drive ids start at 1, so id 1 uses slot 0, and 0 means no drive. The slot keeps the opened
    // handle, which the caller must not close. A failed open is not remembered, so the next call
    // tries again.
    if (driveId == 0 || driveId > DRIVE_SLOTS) return false;
    tag_driveslot& slot = AdapterState().driveSlots[driveId - 1];
    if (slot.handle == INVALID_HANDLE_VALUE) {
        if (slot.deviceName.empty()) return false;
        const THandle opened = DeviceOpen("\\\\.\\" + Utf16ToUtf8(slot.deviceName), GENERIC_READ);
        if (opened == INVALID_HANDLE_VALUE) return false;
        slot.handle = opened;
    }
    handle = slot.handle;
    return true;
}

bool CLowLevelIo::OpenMember(uint32_t driveId, THandle& handle) {
    // Has to be asked before OpenDriveHandle, which fills the slot and would hide that the handle
    // is new.
    const bool wasOpen = driveId >= 1 && driveId <= DRIVE_SLOTS &&
                         AdapterState().driveSlots[driveId - 1].handle != INVALID_HANDLE_VALUE;
    if (!OpenDriveHandle(driveId, handle)) return false;
    // A handle opened afresh may carry the number of one closed meanwhile.
    if (!wasOpen) m_sectorSizes[std::min<uint32_t>(driveId, RAID_MEMBERS)] = TSectorSize();
    return true;
}

uint32_t CLowLevelIo::SectorSizeOf(uint32_t driveId, THandle handle) {
    // Ids from RAID_MEMBERS upwards share the last entry. The handle stored with the size tells
    // them apart, so drives that alternate there cost a new query but never get each other's size.
    TSectorSize& known = m_sectorSizes[std::min<uint32_t>(driveId, RAID_MEMBERS)];
    if (known.handle != handle) {
        DISK_GEOMETRY geometry{};
        uint32_t returned = 0;
        known.size = 512;
        // The answer is used only when it is a power of two from 512 to 65536; otherwise 512
        // stands. The handle is recorded either way, so a drive that fails the query is asked once
        // per handle.
        if (DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry,
                            &returned) &&
            returned >= sizeof geometry && geometry.BytesPerSector >= 512 && geometry.BytesPerSector <= 65536 &&
            (geometry.BytesPerSector & (geometry.BytesPerSector - 1)) == 0)
            known.size = geometry.BytesPerSector;
        known.handle = handle;
    }
    return known.size;
}

// Returns the number of bytes placed at the destination, or a negative value on failure. Only
// reads aligned to the drive's own sector size go straight to the destination; the others pass
// through the bounce buffer.
int64_t CLowLevelIo::ReadAt(uint32_t driveId, THandle handle, int64_t position, int64_t n, uint8_t* destination) {
    const int64_t sector = SectorSizeOf(driveId, handle);
    int64_t result;
    if (position % sector == 0 && n % sector == 0) {
        result = DeviceReadAt(handle, destination, n, position);
    } else {
        // The range widened to the drive's sectors; its middle is the piece.
        const int64_t first = position - position % sector;
        int64_t last = 0;
        if (AddOverflows(position, n, last)) return -1;
        // Rounds the end up to a whole sector. With 4096-byte sectors, 512 bytes at 4608 become
        // the range 4096 to 8192, and the piece lies 512 bytes into the buffer.
        last = (last + sector - 1) / sector * sector;
        m_bounce.resize(static_cast<size_t>(last - first));
        result = DeviceReadAt(handle, m_bounce.data(), last - first, first);
        if (result >= 0) {
            // The bytes before the piece do not count. In that example a short read of 700 bytes
            // leaves 188 for the caller, and one of 300 leaves 0.
            result = std::clamp<int64_t>(result - (position - first), 0, n);
            std::memcpy(destination, m_bounce.data() + (position - first), static_cast<size_t>(result));
        }
    }
    // The observer is told the range that was asked for, not the widened one, and hears of failed
    // reads as well.
    if (m_observer) m_observer(driveId, position, n, result);
    return result;
}

// Tries the block in one read and, if that falls short, goes through it in 512-byte steps to save
// what is readable. False means that some sectors could not be read; these are zeroed and listed
// in m_failedRanges. A drive that ends inside the block is no failure here: the result stays true
// and only dataEnd moves down.
bool CLowLevelIo::ReadMemberBlock(uint32_t driveId, THandle handle, int64_t p, int64_t k, uint8_t* destination,
                                  int64_t* dataEnd) {
    std::memset(destination, 0, static_cast<size_t>(k));
    if (dataEnd) *dataEnd = p + k;
    if (ReadAt(driveId, handle, p, k, destination) == k) return true;
    bool whole = true;
    // Cleared only on this path, so the list belongs to the current block only when the function
    // returns false.
    m_failedRanges.clear();
    for (int64_t at = p; at < p + k;) {
        // The next 512-byte boundary of the drive, so that a block starting at 700 has a first
        // step of 324 bytes, up to 1024, and whole sectors after that.
        const int64_t next = std::min(p + k, (at / kSector + 1) * kSector);
        const int64_t r = ReadAt(driveId, handle, at, next - at, destination + (at - p));
        if (r < 0) {
            std::memset(destination + (at - p), 0, static_cast<size_t>(next - at));
            // Adjacent bad sectors are joined into one half-open range.
            if (!m_failedRanges.empty() && m_failedRanges.back().second == at) m_failedRanges.back().second = next;
            else m_failedRanges.push_back({at, next});
            whole = false;
        } else if (r < next - at) {
            if (dataEnd) *dataEnd = at + r;  // the drive ends here
            break;
        }
        at = next;
    }
    return whole;
}

// ---------------------------------------------------------------------------
// The volume

bool CLowLevelIo::InitRaidWithConfig(int32_t depth, const tag_raidconfig& config) {
    CLogger l_oLogger("CLowLevelIo::InitRaidWithConfig", depth, true);
    return RC_GUARDED("CLowLevelIo::InitRaidWithConfig", false, [&](CCheckpoint& cp) {
        // Cached blocks are tagged by drive id alone, so blocks read under the former
        // configuration have to go.
        m_cache.Reset();
        m_refused = false;
        m_config.level = config.level;
        m_config.type = config.type;
        m_config.memberCount = config.memberCount;
        m_config.stripSize = config.stripSize;
        m_config.raid5Layout = config.raid5Layout;
        m_config.raid5Delay = config.raid5Delay;
        OutLogMsg(depth, "Raid Level : %d \r\n", m_config.level);
        OutLogMsg(depth, "Raid Type  : %d \r\n", m_config.type);
        OutLogMsg(depth, "Drives Cnt : %d \r\n", m_config.memberCount);
        OutLogMsg(depth, "Stripe     : %d \r\n", m_config.stripSize);
        OutLogMsg(depth, "Mode       : %d \r\n", m_config.raid5Layout);
        OutLogMsg(depth, "Delay      : %d \r\n", m_config.raid5Delay);
        RC_CHECKPOINT(cp);
        for (uint32_t i = 0; i < RAID_MEMBERS; ++i) {
            tag_raidmember& m = m_config.members[i];
            const tag_raidmember& from = config.members[i];
            m.stripBuffer.clear();
            m.stripBuffer.shrink_to_fit();
            m.stripBufferSize = 0;
            m.driveId = from.driveId;
            m.state = from.state;
            m.failed = from.failed;
            m.startOffset = from.startOffset;
            m.length = from.length;
            m.dataIndex = from.dataIndex;
            m.rowPosition = from.rowPosition;
            m.rowSize = from.rowSize;
            // Row positions are never negative, so -1 matches no row and the first access reads
            // the strip.
            m.cachedPosition = -1;
            m.cachedSize = -1;
            if (m.driveId != 0)
                OutLogMsg(depth, "Drive : %.2d; SystemId : %.2d; State : %.2d; Offset : %.8lld; Length : %.8lld; \r\n",
                          static_cast<int>(i), m.driveId, m.state, static_cast<long long>(m.startOffset),
                          static_cast<long long>(m.length));
        }
        RC_CHECKPOINT(cp);
        // The drives are opened again, by the slot's current name, when a read first needs them.
        for (tag_driveslot& slot : AdapterState().driveSlots) {
            if (slot.handle != INVALID_HANDLE_VALUE) DeviceClose(slot.handle);
            slot.handle = INVALID_HANDLE_VALUE;
        }
        for (TSectorSize& s : m_sectorSizes) s = TSectorSize();
        for (TStripTag& t : m_shortStrips) t = TStripTag();
        m_rebuiltMember = -1;
        // The parity reader needs at least two data strips and a parity strip per row, and fewer
        // members than the table has places.
        if (m_config.level == 6 && (m_config.memberCount < 3 || m_config.memberCount >= RAID_MEMBERS)) {
            OutLogMsg(depth, "Wrong number of Drives for RAID Level 5 \r\n");
            // The refusal outlasts this call: ReadSectors then returns zeros and false, and
            // GetArraySize returns 0, until another configuration is accepted.
            m_refused = true;
            return false;
        }
        // RAID 5 keeps a strip per member in memory: strips beyond 16 MiB
        // are no array's.
        if ((m_config.level == 1 || m_config.level == 6) &&
            (m_config.stripSize == 0 || m_config.stripSize % kSector != 0 ||
             (m_config.level == 6 && m_config.stripSize > kMaxParityStrip))) {
            OutLogMsg(depth, "Wrong Stripe Size for RAID Level %d \r\n", m_config.level == 1 ? 0 : 5);
            m_refused = true;
            return false;
        }
        return true;
    });
}

// Base, sector and count are in units of 512 bytes, whatever the drives' own sector size. A bad
// range or a buffer that is too small returns false with the destination untouched. Past these
// checks all count x 512 bytes are written, with zeros where data is missing, and true means that
// everything was delivered.
bool CLowLevelIo::ReadSectors(uint64_t base, uint64_t sector, uint64_t count, void* destination, uint64_t size) {
    constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / kSector;
    // The base is compared first so that kLimit - base cannot wrap; the bounds also keep the
    // multiplications by 512 within 64 bits.
    if (count > kLimit || base > kLimit || sector > kLimit - base) return false;
    const uint64_t bytes = count * kSector;
    if (size < bytes || (bytes > 0 && !destination)) return false;
    int64_t position = static_cast<int64_t>((base + sector) * kSector);
    int64_t end = 0;
    if (AddOverflows(position, static_cast<int64_t>(bytes), end)) return false;
    if (m_refused) {
        if (bytes) std::memset(destination, 0, bytes);
        return false;
    }
    auto* out = static_cast<uint8_t*>(destination);
    bool ok = true;
    while (position < end) {
        int64_t piece = 0;
        switch (m_config.level) {
            case 0: piece = ReadSingleDrive(position, end, out, ok); break;
            case 1: piece = ReadStriped(position, end, out, ok); break;
            case 2: piece = ReadMirrored(position, end, out, ok); break;
            case 6: piece = ReadParity(position, end, out, ok); break;
            // A level without a reader leaves the piece at 0, which ends the loop below with zeros
            // and false.
            default: break;
        }
        if (piece <= 0) {
            std::memset(out, 0, static_cast<size_t>(end - position));
            return false;
        }
        // A reader that cleared the flag still returns its length, so one bad piece does not keep
        // the later ones from being read.
        position += piece;
        out += piece;
    }
    return ok;
}

// Reads the whole rest in one go and, after the first failure, continues in steps of 512 bytes.
// For 2048 bytes with a bad second sector, the large read fails, then the sectors at 0, 1024 and
// 1536 are delivered and the one at 512 is zeroed.
int64_t CLowLevelIo::ReadSingleDrive(int64_t position, int64_t end, uint8_t* destination, bool& ok) {
    const int64_t rest = end - position;
    std::memset(destination, 0, static_cast<size_t>(rest));
    const tag_raidmember& m = m_config.members[0];
    THandle handle = INVALID_HANDLE_VALUE;
    int64_t at = 0;
    if (m_config.memberCount != 1 || m.driveId > DRIVE_SLOTS || m.startOffset < 0 ||
        AddOverflows(position, m.startOffset, at) || !OpenMember(m.driveId, handle)) {
        ok = false;
        return rest;
    }
    bool failedOnce = false;
    for (int64_t done = 0; done < rest;) {
        const int64_t chunk = failedOnce ? std::min<int64_t>(rest - done, kSector) : rest - done;
        const int64_t r = ReadAt(m.driveId, handle, at + done, chunk, destination + done);
        if (r == chunk) {
            done += chunk;
        } else if (!failedOnce) {
            // The position does not advance here: the same place is tried again with a small step,
            // and the small step stays for the rest of the call.
            failedOnce = true;
        } else {
            std::memset(destination + done, 0, static_cast<size_t>(chunk));
            ok = false;
            done += chunk;
        }
    }
    return rest;
}

// The first usable member that delivers the entire range wins. Parts from different members are
// not combined: if each of them fails somewhere in the range, the whole range is returned as zeros
// and the flag is cleared.
int64_t CLowLevelIo::ReadMirrored(int64_t position, int64_t end, uint8_t* destination, bool& ok) {
    const int64_t rest = end - position;
    std::memset(destination, 0, static_cast<size_t>(rest));
    if (m_config.memberCount == 0 || m_config.memberCount > RAID_MEMBERS) {
        ok = false;
        return rest;
    }
    for (uint32_t i = 0; i < m_config.memberCount; ++i) {
        const tag_raidmember& m = m_config.members[i];
        if (m.state == 0 || m.state == 2 || m.state == 4 || m.driveId > DRIVE_SLOTS || m.startOffset < 0) continue;
        THandle handle = INVALID_HANDLE_VALUE;
        int64_t at = 0;
        if (AddOverflows(position, m.startOffset, at) || !OpenMember(m.driveId, handle)) continue;
        if (ReadAt(m.driveId, handle, at, rest, destination) == rest) return rest;
        // Wipes what a failed or short read may have left, so that it does not mix with the next
        // member's data or reach the caller.
        std::memset(destination, 0, static_cast<size_t>(rest));
    }
    ok = false;
    return rest;
}

int64_t CLowLevelIo::ReadStriped(int64_t position, int64_t end, uint8_t* destination, bool& ok) {
    const int64_t rest = end - position;
    const int64_t members = m_config.memberCount;
    const int64_t S = m_config.stripSize;
    if (members < 1 || members > RAID_MEMBERS || S == 0) {
        std::memset(destination, 0, static_cast<size_t>(rest));
        ok = false;
        return rest;
    }
    // With 3 members and strips of 65536, position 300000 is in strip 4 at offset 37856. That is
    // row 1 on member 1, at 65536 + 37856 = 103392 past the member's start offset.
    const int64_t q = position / S, off = position % S;
    const int64_t row = q / members;
    const tag_raidmember& m = m_config.members[q % members];
    if (m.driveId > DRIVE_SLOTS) {
        std::memset(destination, 0, static_cast<size_t>(rest));
        ok = false;
        return rest;
    }
    int64_t n = std::min(rest, S);
    // Keeps the piece inside its strip, since the next strip is on another member. In the example
    // above at most 65536 - 37856 = 27680 bytes are taken.
    if (off > 0 && off + n > S) n = S - off;
    // A strip larger than a cache block is served a block at a time.
    n = std::min<int64_t>(n, CSectorCache::BLOCK_SIZE);
    int64_t p = 0;
    // Room for a whole block is required behind p, because Claim and the block read both compute p
    // + BLOCK_SIZE.
    if (m.startOffset < 0 || AddOverflows(row * S + off, m.startOffset, p) ||
        p > std::numeric_limits<int64_t>::max() - CSectorCache::BLOCK_SIZE) {
        std::memset(destination, 0, static_cast<size_t>(n));
        ok = false;
        return n;
    }
    bool delivered = true;
    // Zeros from beyond the member's end are served from the cache too, but they still clear the
    // flag, just as on the first read.
    if (m_cache.Copy(m.driveId, p, n, destination, &delivered)) {
        if (!delivered) ok = false;
        return n;
    }
    uint8_t* block = m_cache.Claim(m.driveId, p, n);
    THandle handle = INVALID_HANDLE_VALUE;
    if (!block || !OpenMember(m.driveId, handle)) {
        // Nothing of this block is kept: a later piece tries the drive again.
        if (block) m_cache.Forget(m.driveId);
        std::memset(destination, 0, static_cast<size_t>(n));
        ok = false;
        return n;
    }
    int64_t dataEnd = 0;
    // Reads a full block from p on, not just the piece. A member's strips of successive rows lie
    // next to each other on it, so the surplus serves the coming rows.
    const bool whole = ReadMemberBlock(m.driveId, handle, p, CSectorCache::BLOCK_SIZE, block, &dataEnd);
    std::memcpy(destination, block, static_cast<size_t>(n));
    m_cache.SetDataEnd(m.driveId, dataEnd);
    if (p + n > dataEnd) ok = false;  // the member ends before the piece does
    if (!whole) {
        // Unread sectors in the block: it is not kept, and the piece fails
        // when it holds one of them.
        m_cache.Forget(m.driveId);
        // Both ranges are half-open: a bad range from 1024 to 1536 does not touch a piece that
        // ends at 1024.
        for (const auto& [from, to] : m_failedRanges)
            if (from < p + n && to > p) ok = false;
    }
    return n;
}

// Works out which member holds the parity of the row containing this position, which members hold
// its data strips and in what order, and where the row starts on each member. ReadParityRow and
// ReadParity rely on these results, so this has to run first for every piece.
bool CLowLevelIo::MapParityRow(int64_t position) {
    const int64_t N = m_config.memberCount;
    const int64_t S = m_config.stripSize;
    const int64_t D = m_config.raid5Delay;
    const uint32_t layout = m_config.raid5Layout;
    if (N < 3 || N > RAID_MEMBERS - 1 || S == 0 || layout < 1 || layout > 6) return false;
    // These two layouts divide by the delay below.
    if ((layout == 3 || layout == 6) && D == 0) return false;
    const int64_t q = position / S;
    // A row has N - 1 data strips: with 4 members, strip 5 is in row 1, whose first strip is 3.
    const int64_t r = q / (N - 1);
    int64_t p = 0;
    // Layouts 1 to 3 start with the parity on the last member and move it down, 4 to 6 start on
    // the first and move it up. Layouts 3 and 6 keep it in place for D rows: with N = 4 and D = 2,
    // layout 3 has it on member 3 for rows 0 and 1 and on member 2 for rows 2 and 3.
    switch (layout) {
        case 1:
        case 2: p = (N - 1) - r % N; break;
        case 3: p = (N - 1) - (r / D) % N; break;
        case 4:
        case 5: p = r % N; break;
        case 6: p = (r / D) % N; break;
    }
    // The members holding the row's strips, in strip order.
    const bool fromParity = layout == 2 || layout == 5;
    // Layouts 2 and 5 start the data right after the parity member and wrap around; the others go
    // in member order and skip it. With N = 4 and the parity on member 2, the order is 3, 0, 1 for
    // the former and 0, 1, 3 for the latter.
    for (int64_t k = 0; k < N - 1; ++k) m_rowMembers[k] = fromParity ? (p + 1 + k) % N : (k < p ? k : k + 1);
    m_rowFirstStrip = r * (N - 1);
    for (int64_t i = 0; i < N; ++i) {
        tag_raidmember& m = m_config.members[i];
        // Stays -1 for the parity member, which gets no data index below.
        m.dataIndex = -1;
        int64_t rowPosition = 0;
        if (m.startOffset < 0 || AddOverflows(r * S, m.startOffset, rowPosition)) return false;
        m.rowPosition = rowPosition;
        m.rowSize = S;
    }
    // The data index is the member's logical strip, cut to 32 bits; the
    // reader looks the piece's member up by its place in the row.
    for (int64_t k = 0; k < N - 1; ++k)
        m_config.members[m_rowMembers[k]].dataIndex = static_cast<int32_t>(m_rowFirstStrip + k);
    return true;
}

// Brings the mapped row's strips, parity included, into the members' buffers and rebuilds one if
// exactly one is missing. False means that two or more are missing; the strips that did arrive
// remain usable.
bool CLowLevelIo::ReadParityRow() {
    const uint32_t N = m_config.memberCount;
    const int64_t S = m_config.stripSize;
    uint32_t failedCount = 0, failedMember = 0;
    bool anyRead = false;
    for (uint32_t i = 0; i < N; ++i) {
        tag_raidmember& m = m_config.members[i];
        m.failed = 0;
        if (m.stripBufferSize != S || m.stripBuffer.size() != size_t(S)) {
            m.stripBuffer.assign(static_cast<size_t>(S), 0);
            m.stripBufferSize = static_cast<uint32_t>(S);
            m.cachedPosition = -1;
            m.cachedSize = -1;
        }
        // Counts as missing until its strip is known to be in the buffer, so that an unusable
        // drive, a bad state and a failed read all end the same way.
        m.failed = 1;
        THandle handle = INVALID_HANDLE_VALUE;
        if (m.driveId <= DRIVE_SLOTS && m.state != 4 && m.state != 2 && OpenMember(m.driveId, handle)) {
            TStripTag& shortRead = m_shortStrips[i];
            if (m.cachedPosition == m.rowPosition && m.cachedSize == S) {
                m.failed = 0;
            } else if (shortRead.position == m.rowPosition && shortRead.size == S) {
                // This strip came back short or failed for this row already:
                // it stays missing (rebuilt or zero) without another read, so
                // that pieces of the row cost no drive access each.
            } else {
                anyRead = true;
                // The filler does not reach the caller: a strip that does not arrive whole is
                // zeroed or rebuilt below.
                std::memset(m.stripBuffer.data(), 0xCC, static_cast<size_t>(S));
                // The tag goes before the buffer is overwritten, so a partly read strip cannot
                // pass for a cached one.
                m.cachedPosition = -1;
                m.cachedSize = -1;
                // Tagged only when the whole strip arrived.
                if (ReadAt(m.driveId, handle, m.rowPosition, S, m.stripBuffer.data()) == S) {
                    m.cachedPosition = m.rowPosition;
                    m.cachedSize = S;
                    m.failed = 0;
                    shortRead = TStripTag();
                } else {
                    shortRead = {m.rowPosition, S};
                }
            }
        }
        if (m.failed) {
            ++failedCount;
            // Used only when a single member failed; with more it merely names the last one.
            failedMember = i;
        }
    }
    m_rowFailedCount = failedCount;
    if (failedCount == 0) return true;
    if (failedCount > 1) {
        // Nothing to rebuild from: the missing strips read as zeros.
        for (uint32_t i = 0; i < N; ++i) {
            tag_raidmember& m = m_config.members[i];
            if (m.failed) std::memset(m.stripBuffer.data(), 0, static_cast<size_t>(S));
        }
        // The zeros have overwritten any strip rebuilt earlier, so its tag must go too.
        m_rebuiltMember = -1;
        return false;
    }
    tag_raidmember& f = m_config.members[failedMember];
    // The same row rebuilt from the same strips a moment ago is still there.
    if (!anyRead && m_rebuiltMember == int32_t(failedMember) && m_rebuiltPosition == f.rowPosition) return true;
    uint8_t* out = f.stripBuffer.data();
    // The missing strip is the XOR of all the others, starting from zero, whether it held data or
    // parity. For data bytes 0x0F and 0x35 the parity is 0x3A; if 0x35 is lost, 0x0F ^ 0x3A gives
    // it back.
    std::memset(out, 0, static_cast<size_t>(S));
    for (uint32_t i = 0; i < N; ++i) {
        if (i == failedMember) continue;
        const uint8_t* in = m_config.members[i].stripBuffer.data();
        // Steps of 8 leave no tail, because accepted strip sizes are multiples of 512.
        for (int64_t k = 0; k + 8 <= S; k += 8) {
            uint64_t a, b;
            std::memcpy(&a, out + k, 8);
            std::memcpy(&b, in + k, 8);
            a ^= b;
            std::memcpy(out + k, &a, 8);
        }
    }
    m_rebuiltMember = int32_t(failedMember);
    m_rebuiltPosition = f.rowPosition;
    return true;
}

int64_t CLowLevelIo::ReadParity(int64_t position, int64_t end, uint8_t* destination, bool& ok) {
    // A return of 0 makes ReadSectors zero everything that is left and stop.
    if (m_config.memberCount < 3 || m_config.memberCount > RAID_MEMBERS || !MapParityRow(position)) return 0;
    // The result is not needed: even when several strips are missing, the one wanted here may have
    // arrived, so the piece is judged by its own member below.
    ReadParityRow();
    const int64_t S = m_config.stripSize;
    const int64_t q = position / S, off = position % S;
    const int64_t n = std::min(end - position, S - off);
    const tag_raidmember& m = m_config.members[m_rowMembers[q - m_rowFirstStrip]];
    std::memcpy(destination, m.stripBuffer.data() + off, static_cast<size_t>(n));
    // A missing strip is good only when it was the row's one missing strip.
    if (m.failed && m_rowFailedCount != 1) ok = false;
    return n;
}

// The smallest member sets the size, multiplied by the number of members that hold data. For three
// members of 1000 sectors with type 1 and level 6 this gives 512000 x 2 = 1024000 bytes.
int64_t CLowLevelIo::GetArraySize() const {
    const uint32_t count = m_config.memberCount;
    // A refused configuration reads nothing: it has no size to scan.
    if (count == 0 || m_refused) return 0;
    int64_t smallest = -1;
    for (uint32_t i = 0; i < std::min(count, RAID_MEMBERS); ++i) {
        const tag_raidmember& m = m_config.members[i];
        int64_t size;
        if (m_config.type == 1) {
            size = SaturatingMultiply(std::max<int64_t>(m.length, 0), kSector);
        } else {
            // A member without a valid drive id is left out of the minimum, yet it still counts in
            // the member count used below.
            if (m.driveId == 0 || m.driveId > DRIVE_SLOTS) continue;
            size = AdapterState().driveSlots[m.driveId - 1].size;
        }
        if (smallest < 0 || size < smallest) smallest = size;
    }
    if (smallest < 0) smallest = 0;
    switch (m_config.level) {
        case 0:
        case 2:
        case 3: return smallest;
        case 1: return SaturatingMultiply(smallest, count);
        case 4:
        case 5:
        case 6: return SaturatingMultiply(smallest, count - 1);
        case 7: return count < 2 ? 0 : SaturatingMultiply(smallest, count - 2);
        default: return 0;
    }
}

// Copies the caller's structure into the target and starts the volume from it. A null
// configuration changes nothing; one that is refused has already overwritten the target.
bool ApplyRaidConfig(int32_t depth, const TRaidConfig* config, tag_raidconfig& target) {
    if (!config) return false;
    target.level = config->iRaidLevel;
    target.type = config->iRaidType;
    target.memberCount = config->iRaidDrivesCnt;
    target.stripSize = config->iStripeSize;
    target.raid5Layout = config->iRaid5Type;
    target.raid5Delay = config->iRaid5Delay;
    // Every place in the table is copied, not just the first memberCount, so no member of an
    // earlier configuration stays behind.
    for (uint32_t i = 0; i < RAID_MEMBERS; ++i) {
        const TSysDriveInfo& from = config->oDrivesList[i];
        target.members[i].driveId = from.iSystemId;
        target.members[i].state = from.iDriveState;
        target.members[i].startOffset = from.iStartPos;
        target.members[i].length = from.iLength;
    }
    return AdapterState().volume.InitRaidWithConfig(depth, target);
}

}  // namespace ravelcore
