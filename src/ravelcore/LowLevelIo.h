// The engine's virtual volume: the current RAID configuration (a single
// drive, RAID 0, RAID 1 or RAID 5 over up to 32 member drives of the drive
// list) read as one run of 512-byte sectors. Every read is split into
// pieces that each lie in one strip of one member; RAID 0 pieces go through
// a cache of 2 MiB blocks, RAID 5 rows through one strip buffer per member
// (one missing member rebuilt by XOR), single-drive and RAID 1 pieces
// straight to the drive. Members are opened read-only through the drive
// slots' cached handles.
//
// No lock: reads from several threads at once are not supported, and a
// configuration must not be installed while a read runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Types.h"
#include "ravelcore/RaidConfig.h"

struct TRaidConfig;

namespace ravelcore {

// The RAID 0 block cache: one 2 MiB read-ahead window per member drive, for
// up to 8 drives; at most one valid entry per drive.
class CSectorCache {
public:
    static constexpr uint32_t ENTRIES = 8;
    static constexpr uint32_t BLOCK_SIZE = 2097152;

    struct TEntry {
        bool valid = false;
        uint32_t driveId = 0;
        int64_t start = 0;
        int64_t end = 0;  // start + block size
        uint32_t age = 0;
        std::unique_ptr<uint8_t[]> buffer;
        uint32_t blockSize = BLOCK_SIZE;
        int64_t dataEnd = 0;  // where the drive's data ended inside the block (its end when it did not)
    };

    // Every entry ages; a hit (start <= p and p + n < end) resets the age of
    // the drive's entry.
    bool Lookup(uint32_t driveId, int64_t p, int64_t n);
    // The drive's entry re-targeted at p, else the first free entry, else
    // the oldest (lowest index among equals); null for n above a block or
    // when no buffer can be had.
    uint8_t* Claim(uint32_t driveId, int64_t p, int64_t n);
    // A lookup that on a hit copies n bytes from the block at p - start.
    // True on a hit whose bytes the drive delivered; delivered says whether
    // the range lay inside the drive's data.
    bool Copy(uint32_t driveId, int64_t p, int64_t n, uint8_t* destination, bool* delivered = nullptr);
    // Where the drive's data ended inside the drive's block.
    void SetDataEnd(uint32_t driveId, int64_t dataEnd);
    // The drive's entry is no longer valid (its block was not read whole).
    void Forget(uint32_t driveId);
    void Reset();

    const TEntry& Entry(uint32_t i) const { return m_entries[i]; }

private:
    TEntry* EntryOf(uint32_t driveId);
    TEntry m_entries[ENTRIES];
};

// Every member read, for tests and benchmarks: the drive id, the byte
// position and count asked for, and the bytes read (-1 a failed read).
using TReadObserver = std::function<void(uint32_t driveId, int64_t position, int64_t count, int64_t result)>;

class CLowLevelIo {
public:
    // Installs the configuration (also when it answers false): the block
    // cache, the strip buffers and every open drive are let go. False for
    // RAID 5 below 3 or at 32 members, for a strip size of 0 or not a
    // multiple of 512 with RAID 0 and RAID 5 (or above 16 MiB with RAID 5), and when an exception ends it.
    bool InitRaidWithConfig(int32_t depth, const tag_raidconfig& config);
    // Reads count sectors from sector base + sector of the assembled volume.
    // Unreadable parts come back as zeros; false when any part could not be
    // read, when the destination is smaller than count x 512 bytes, or when
    // the configuration has no reader or was refused.
    bool ReadSectors(uint64_t base, uint64_t sector, uint64_t count, void* destination, uint64_t size);
    // Bytes of the assembled volume; 0 for a refused configuration.
    int64_t GetArraySize() const;

    const tag_raidconfig& Config() const { return m_config; }
    CSectorCache& Cache() { return m_cache; }
    void SetReadObserver(TReadObserver observer) { m_observer = std::move(observer); }

    // Reads k bytes at p into destination (zeroed first). A read that fails
    // or comes back short is done again piece by piece, each piece ending
    // at the next 512-byte boundary; sectors that cannot be read stay zero.
    // True when every sector up to the drive's end was read; dataEnd (may
    // be null) is where the drive's data ended, p + k when they did not.
    bool ReadMemberBlock(uint32_t driveId, THandle handle, int64_t p, int64_t k, uint8_t* destination,
                         int64_t* dataEnd = nullptr);

private:
    // Each reader serves the first piece of [position, end) into destination
    // and answers its length (0: no piece); ok is cleared when the piece
    // could not be read from the members.
    int64_t ReadSingleDrive(int64_t position, int64_t end, uint8_t* destination, bool& ok);
    int64_t ReadStriped(int64_t position, int64_t end, uint8_t* destination, bool& ok);
    int64_t ReadMirrored(int64_t position, int64_t end, uint8_t* destination, bool& ok);
    int64_t ReadParity(int64_t position, int64_t end, uint8_t* destination, bool& ok);
    // The RAID 5 row of the strip holding position mapped onto the members
    // (data index, row position, row size); false when nothing was mapped.
    bool MapParityRow(int64_t position);
    // Reads the mapped row's strip of every member and rebuilds a single
    // missing one; false when two or more members of the row failed.
    bool ReadParityRow();

    // One read of n bytes at position, through an aligned bounce buffer
    // when the drive's sectors are larger than the request's alignment.
    // Answers the bytes delivered, or -1.
    int64_t ReadAt(uint32_t driveId, THandle handle, int64_t position, int64_t n, uint8_t* destination);
    uint32_t SectorSizeOf(uint32_t driveId, THandle handle);
    // OpenDriveHandle, forgetting what was known of a drive opened afresh.
    bool OpenMember(uint32_t driveId, THandle& handle);

    tag_raidconfig m_config;
    bool m_refused = false;
    CSectorCache m_cache;
    TReadObserver m_observer;
    struct TSectorSize {
        THandle handle = INVALID_HANDLE_VALUE;
        uint32_t size = 512;
    };
    TSectorSize m_sectorSizes[RAID_MEMBERS + 1];
    // The row last mapped: the member of each of its strips, its first
    // logical strip; how many members failed in its read; the row last
    // rebuilt (member -1: none).
    uint32_t m_rowMembers[RAID_MEMBERS] = {};
    int64_t m_rowFirstStrip = 0;
    uint32_t m_rowFailedCount = 0;
    int32_t m_rebuiltMember = -1;
    // Per member, the strip (drive position, size) whose last read came back
    // short or failed; -1 none. Cleared by every new configuration.
    struct TStripTag {
        int64_t position = -1;
        int64_t size = -1;
    };
    TStripTag m_shortStrips[RAID_MEMBERS];
    int64_t m_rebuiltPosition = -1;
    std::vector<uint8_t> m_bounce;
    std::vector<std::pair<int64_t, int64_t>> m_failedRanges;  // of the last ReadMemberBlock that retried
};

// The slot's cached read handle of drive id (slot id - 1), opened through
// "\\.\" + the slot's device name when it has none; false for id 0, an id
// beyond the slots, or a drive that cannot be opened (nothing cached).
bool OpenDriveHandle(uint32_t driveId, THandle& handle);

// The caller's configuration copied into target (the header words, and per
// member drive id, state, start offset and length) and installed in the
// volume; answers InitRaidWithConfig.
bool ApplyRaidConfig(int32_t depth, const TRaidConfig* config, tag_raidconfig& target);

}  // namespace ravelcore
