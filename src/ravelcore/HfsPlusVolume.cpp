// The HFS+ volume header, the walk over the volume's blocks and the load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/Time.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/HfsPlus.h"
#include "ravelcore/StatusInfo.h"
#include "ravelcore/StringTools.h"
#include "ravelcore/UniversalFileSystem.h"
#include "ravelcore/VolumeManager.h"

namespace ravelcore {

namespace {

constexpr uint16_t kSignatureHfsPlus = 0x482B;  // "H+"
constexpr uint16_t kSignatureHfsx = 0x4858;     // "HX"
constexpr uint64_t kSmallestVolume = 1 << 20;
constexpr uint32_t kSmallestBlock = 512;
constexpr uint32_t kLargestBlock = 65536;

// Volume header fields.
constexpr size_t kCreateDate = 16;
constexpr size_t kModifyDate = 20;
constexpr size_t kCheckedDate = 28;
constexpr size_t kFileCount = 32;
constexpr size_t kFolderCount = 36;
constexpr size_t kBlockSize = 40;
constexpr size_t kTotalBlocks = 44;
constexpr size_t kFreeBlocks = 48;
constexpr size_t kAllocationFork = 112;
constexpr size_t kExtentsFork = 192;
constexpr size_t kCatalogFork = 272;
constexpr size_t kAttributesFork = 352;
constexpr size_t kStartupFork = 432;
// In a fork: logicalSize (64-bit), clumpSize, totalBlocks, then eight extents.
constexpr size_t kForkTotalBlocks = 12;
constexpr size_t kForkExtents = 16;
constexpr size_t kExtentCount = 8;

// A power of two shares no bit with its predecessor: 4096 & 4095 is 0, while 6144 & 6143 is not.
// Zero would pass that test too, but the lower limit has already refused it.
bool IsBlockSizeSound(uint32_t size) {
    return size >= kSmallestBlock && size <= kLargestBlock && (size & (size - 1)) == 0;
}

// Rounds up without adding to the byte count first, so a size near the 64-bit limit cannot wrap.
// 4097 bytes in 4096-byte blocks make 1 + 1 = 2.
uint64_t BlocksOf(uint64_t bytes, uint64_t blockSize) { return bytes / blockSize + (bytes % blockSize != 0); }

// Asked before each chunk of the walk, so a cancel, a shutdown or a restart takes effect between
// two chunks, not inside one.
bool Stopping() {
    return AdapterState().cancel.load() != 0 || AdapterState().shutdown.load() != 0 ||
           UniversalFileSystem().IsRestarting();
}

}  // namespace

bool IsHfsPlusVolume(const uint8_t* buffer, uint32_t size, uint32_t sectorSize) {
    if (buffer == nullptr || size <= 1535) return false;
    return IsHfsPlusVolumeHeader(buffer + HFS_HEADER_OFFSET, HFS_HEADER_SIZE, sectorSize);
}

// Accepts a header only when its fields agree with each other, since two signature bytes alone
// turn up by chance in ordinary data. The startup fork is not looked at.
bool IsHfsPlusVolumeHeader(const uint8_t* h, uint32_t size, uint32_t sectorSize) {
    if (h == nullptr || size < HFS_HEADER_SIZE || sectorSize == 0) return false;
    const uint16_t signature = ReadBigEndianU16(h);
    if (signature != kSignatureHfsPlus && signature != kSignatureHfsx) return false;
    const uint32_t created = ReadBigEndianU32(h + kCreateDate);
    const uint32_t modified = ReadBigEndianU32(h + kModifyDate);
    if (created == 0 || modified == 0) return false;
    // Because the creation date is not zero here, a checked date of zero fails this test as well.
    if (created > modified || created > ReadBigEndianU32(h + kCheckedDate)) return false;
    const uint32_t blockSize = ReadBigEndianU32(h + kBlockSize);
    const uint32_t totalBlocks = ReadBigEndianU32(h + kTotalBlocks);
    if (!IsBlockSizeSound(blockSize)) return false;
    // The product is formed in 64 bits. 2047 blocks of 512 bytes fall just short of 1 MiB and are
    // refused; 2048 pass.
    if (uint64_t(totalBlocks) * blockSize < kSmallestVolume) return false;
    if (ReadBigEndianU32(h + kFreeBlocks) >= totalBlocks) return false;
    // Widened before adding, so two large counts cannot wrap to a small sum. A volume without a
    // single file or folder is refused.
    const uint64_t items = uint64_t(ReadBigEndianU32(h + kFileCount)) + ReadBigEndianU32(h + kFolderCount);
    if (items == 0 || items >= totalBlocks) return false;
    for (const size_t fork : {kAllocationFork, kCatalogFork, kExtentsFork, kAttributesFork}) {
        const uint64_t logical = ReadBigEndianU64(h + fork);
        // The fork's block count must be exactly its logical size rounded up to blocks: 10000
        // bytes in 4096-byte blocks need 3.
        if (ReadBigEndianU32(h + fork + kForkTotalBlocks) != BlocksOf(logical, blockSize)) return false;
        // Only the first of the eight extents is checked. Both values are held in 64 bits, so
        // start + count below cannot wrap, and an empty fork with 0 and 0 passes.
        const uint64_t start = ReadBigEndianU32(h + fork + kForkExtents);
        const uint64_t count = ReadBigEndianU32(h + fork + kForkExtents + 4);
        if (start == 0 && count == 0) continue;
        // An extent that ends on the last block is refused as well.
        if (count > (logical + 4095) / sectorSize || start >= totalBlocks || start + count >= totalBlocks)
            return false;
    }
    return true;
}

// HFS+ dates count seconds from 1 January 1904, a Friday. That moment is kept as a file time, to
// which such dates can be added; the member is set only when the conversion works.
CHfsPlusFileSystem::CHfsPlusFileSystem(int32_t initialId) {
    m_iFsId = initialId;
    SYSTEMTIME base{};
    base.wYear = 1904;
    base.wMonth = 1;
    base.wDayOfWeek = 5;
    base.wDay = 1;
    FILETIME time{};
    if (SystemTimeToFileTime(base, time)) m_iAppleTimeBase = FileTimeToUInt64(time);
}

CHfsPlusFileSystem::~CHfsPlusFileSystem() = default;

// The length is in sectors. Until a sector size is set there is nothing to divide by, and the
// answer is false with both outputs untouched.
bool CHfsPlusFileSystem::GetExtent(uint64_t& firstSector, uint64_t& length) {
    if (m_iSectorSize == 0) return false;
    firstSector = m_iStartSector;
    length = uint64_t(m_iTotalBlocks) * m_iBlockSize / m_iSectorSize;
    return true;
}

bool CHfsPlusFileSystem::Test(int32_t, uint64_t, const uint8_t*, char*, int32_t*, char*, int32_t*) { return false; }

// Sets up the walk: the block size and total, the blocks still to visit, and the queue of fork
// extents. The start sector and sector size must be set before the call, because the readable
// range is worked out from them.
void CHfsPlusFileSystem::ParseVolumeHeader(const uint8_t* h) {
    m_oPendingAreas.clear();
    m_oUnvisitedBlocks.Clear();
    const uint32_t blockSize = ReadBigEndianU32(h + kBlockSize);
    const uint32_t totalBlocks = ReadBigEndianU32(h + kTotalBlocks);
    m_iProgressMax = uint64_t(blockSize) * totalBlocks;
    const uint16_t signature = ReadBigEndianU16(h);
    // A forced volume's header may hold anything: a block size that is no
    // power of two from 512 to 64 KiB leaves the defaults.
    if ((signature == kSignatureHfsPlus || signature == kSignatureHfsx) && IsBlockSizeSound(blockSize)) {
        m_iBlockSize = blockSize;
        m_iTotalBlocks = totalBlocks;
    }
    // Blocks past the end of the assembled volume cannot be read: extents
    // are cut there, so that a hostile count costs no reads.
    uint64_t available = UINT64_MAX;
    // Without a known array size the limit stays at its maximum and nothing is cut.
    const int64_t arrayBytes = AdapterState().volume.GetArraySize();
    if (arrayBytes > 0) {
        const uint64_t start = m_iStartSector * uint64_t(m_iSectorSize);
        // A volume that starts at or behind the end of the array has no readable blocks, and the
        // comparison keeps the subtraction from wrapping.
        available = uint64_t(arrayBytes) > start ? (uint64_t(arrayBytes) - start) / m_iBlockSize : 0;
    }
    // The blocks left to walk for lost nodes, and those the catalog's own
    // overflow may queue, are the readable ones only.
    const uint64_t walked = std::min<uint64_t>(totalBlocks, available);
    if (walked != 0) m_oUnvisitedBlocks.Reset(walked);
    // The order here is the order of the walk, since GetNextChunk takes from the front: the
    // extents file is gone through before the catalog.
    const std::pair<size_t, uint32_t> forks[] = {{kStartupFork, HFS_AREA_STARTUP},
                                                 {kAllocationFork, HFS_AREA_ALLOCATION},
                                                 {kAttributesFork, HFS_AREA_ATTRIBUTES},
                                                 {kExtentsFork, HFS_AREA_EXTENTS},
                                                 {kCatalogFork, HFS_AREA_CATALOG}};
    for (const auto& [fork, kind] : forks)
        for (size_t i = 0; i < kExtentCount; ++i) {
            const uint8_t* extent = h + fork + kForkExtents + 8 * i;
            const uint32_t first = ReadBigEndianU32(extent);
            uint32_t count = ReadBigEndianU32(extent + 4);
            if (count == 0 || first >= available) continue;
            // With 1000 blocks available, an extent of 50 that starts at 990 is cut to 10. The
            // test above ensures that the subtraction stays positive.
            count = uint32_t(std::min<uint64_t>(count, available - first));
            m_oPendingAreas.push_back({first, count, kind});
        }
}

// Serves the queued areas first and the unvisited blocks after them. Extents and catalog areas
// come out one node at a time, other areas whole. A queued area is used up here, but an unvisited
// run is only reported: the caller must pass it to MarkVisited, or the same run comes back for
// ever.
bool CHfsPlusFileSystem::GetNextChunk(uint32_t& first, uint32_t& count, uint32_t& kind) {
    if (!m_oPendingAreas.empty()) {
        tag_hfsarea& area = m_oPendingAreas.front();
        uint32_t chunk = area.count;
        // A node of 8192 bytes on 4096-byte blocks gives chunks of 2. A node smaller than a block
        // gives 0, which is raised to 1 below so that the area still shrinks.
        if (area.kind == HFS_AREA_EXTENTS) chunk = m_iExtentsNodeSize / m_iBlockSize;
        if (area.kind == HFS_AREA_CATALOG) chunk = m_iCatalogNodeSize / m_iBlockSize;
        if (chunk == 0) chunk = 1;
        first = area.first;
        count = chunk;
        kind = area.kind;
        // The area is a reference into the queue, shortened in place. Its values were copied out
        // above because pop_front ends its life.
        if (area.count > chunk) {
            area.first += chunk;
            area.count -= chunk;
        } else {
            m_oPendingAreas.pop_front();
        }
        return true;
    }
    // What is left is only marked visited: a whole run at a time.
    uint64_t position = 0;
    if (!m_oUnvisitedBlocks.GetFirstPosition(position)) return false;
    // One block is the fallback when no part holds the position, so the walk still moves on. The
    // end of a part is exclusive.
    uint64_t end = position + 1;
    for (const tag_runlistpart& part : m_oUnvisitedBlocks.Parts())
        if (part.iStartPos <= position && position < part.iEndPos) {
            end = part.iEndPos;
            break;
        }
    first = uint32_t(position);
    // A run too long for 32 bits is cut, and its rest comes with a later call.
    count = uint32_t(std::min<uint64_t>(end - position, UINT32_MAX));
    kind = HFS_AREA_BLOCK;
    return true;
}

// The sector is counted from the start of the volume, which goes along as a separate argument:
// block 10 of 4096 bytes is sector 80 at 512 bytes per sector. The buffer must hold count whole
// blocks.
bool CHfsPlusFileSystem::ReadBlocks(uint32_t first, uint32_t count, uint8_t* buffer) {
    const uint64_t sector = uint64_t(first) * m_iBlockSize / m_iSectorSize;
    const uint64_t sectors = uint64_t(count) * m_iBlockSize / m_iSectorSize;
    return AdapterState().volume.ReadSectors(m_iStartSector, sector, sectors, buffer, uint64_t(count) * m_iBlockSize);
}

// Takes the blocks off the list that feeds the walk and reports them to the volume manager in
// sectors, this time with the volume's start added.
void CHfsPlusFileSystem::MarkVisited(uint64_t first, uint64_t count) {
    if (count == 0) return;
    m_oUnvisitedBlocks.RemoveRange(first, count);
    const uint64_t perBlock = m_iBlockSize / m_iSectorSize;
    VolumeManager().ExcludeArea(m_iStartSector + first * perBlock, count * perBlock);
}

// Puts what follows a header node at the front of the queue, so it is served before any other
// area. For 100 blocks and an 8192-byte node on 4096-byte blocks, 98 blocks from first + 2 remain.
// An area no longer than the node queues nothing, which also keeps the subtraction from wrapping.
void CHfsPlusFileSystem::RequeueBehindHeader(uint32_t first, uint32_t count, uint32_t kind, uint32_t nodeSize) {
    const uint32_t nodeBlocks = nodeSize / m_iBlockSize;
    if (nodeBlocks == 0 || nodeBlocks >= count) return;
    m_oPendingAreas.push_front({first + nodeBlocks, count - nodeBlocks, kind});
}

// Returns false only before the store is touched. A walk that is stopped early still hands over
// what it found and returns true.
bool CHfsPlusFileSystem::LoadFileSystem(uint64_t* position, const uint8_t* bootSector, uint32_t bufferSize,
                                        uint32_t sectorSize) {
    // Addresses are computed in 512-byte sectors whatever sectorSize says; that argument serves
    // only the header test.
    m_iSectorSize = 512;
    m_oPendingAreas.clear();
    if (position == nullptr) return false;
    // A forced volume goes on even when the header test fails, so the code below must cope with
    // any header content.
    if (!IsHfsPlusVolume(bootSector, bufferSize, sectorSize) && !m_bForced) return false;
    CUniversalFileSystem& store = UniversalFileSystem();
    CStatusInfo& status = StatusInfo();
    store.AddFileSystemFolders(m_iFsId);
    m_iStartSector = *position;
    // If a forced volume comes with too short a boot sector, the header stays all zeros: no
    // signature matches, no area is queued and the walk ends at once.
    uint8_t header[HFS_HEADER_SIZE] = {};
    if (bootSector && bufferSize >= HFS_HEADER_OFFSET + HFS_HEADER_SIZE)
        std::memcpy(header, bootSector + HFS_HEADER_OFFSET, HFS_HEADER_SIZE);
    ParseVolumeHeader(header);
    MarkVisited(0, 1);

    using TClock = std::chrono::steady_clock;
    TClock::time_point lastLine{};
    bool lineShown = false;
    // No percentage can equal this value, so the first chunk always sets the status.
    uint64_t lastPercent = UINT64_MAX;
    uint32_t first = 0, count = 0, kind = 0;
    while (!Stopping() && GetNextChunk(first, count, kind)) {
        const uint64_t left = m_oUnvisitedBlocks.GetCount();
        const TClock::time_point now = TClock::now();
        if (!lineShown || now - lastLine >= std::chrono::seconds(1)) {
            std::fprintf(stderr, "Load File System: %lld    \r", static_cast<long long>(left));
            lastLine = now;
            lineShown = true;
        }
        // Run after run of plain blocks: the status once per percent.
        const uint64_t percent = m_iTotalBlocks ? (uint64_t(m_iTotalBlocks) - std::min<uint64_t>(left, m_iTotalBlocks)) * 100 / m_iTotalBlocks : 0;
        if (kind != HFS_AREA_BLOCK || percent != lastPercent) {
            lastPercent = percent;
            char text[160];
            std::snprintf(text, sizeof text, "Left: %lld Blocks; Found %d Files and %d Folders",
                          static_cast<long long>(left), m_iFileCount, m_iFolderCount);
            const WideString wide = OemToWide(text);
            status.SetProgress(uint64_t(std::max<int64_t>(m_iProgressPos, 0)), m_iProgressMax, wide);
            status.SetStatusText(wide);
        }
        if (kind != HFS_AREA_EXTENTS && kind != HFS_AREA_CATALOG) {
            MarkVisited(first, count);
            continue;
        }
        const size_t bytes = size_t(count) * m_iBlockSize;
        // The buffer only grows and is shared by all nodes of the walk. After a failed allocation
        // the capacity is 0, so this node is skipped and the next one tries again.
        if (bytes > m_iNodeCapacity) {
            m_pNode.reset(new (std::nothrow) uint8_t[bytes]);
            m_iNodeCapacity = m_pNode ? bytes : 0;
        }
        if (m_iNodeCapacity == 0) {
            MarkVisited(first, count);
            continue;
        }
        // Also wipes the node read before, which would otherwise be processed a second time under
        // this position if the read fails.
        std::memset(m_pNode.get(), 0xCC, bytes);
        ReadBlocks(first, count, m_pNode.get());  // what does not read stays 0xCC and fails the checks
        if (kind == HFS_AREA_EXTENTS)
            ProcessExtentsNode(first, count, m_pNode.get(), bytes);
        else
            ProcessCatalogNode(first, count, m_pNode.get(), bytes);
    }
    if (lineShown) std::fprintf(stderr, "\n");
    // The pending files go into the store first, so that the lost folders are made when the store
    // holds them too.
    HandOverPendingFiles();
    store.MakeLostFolders(m_iFsId);
    m_pNode.reset();
    m_iNodeCapacity = 0;
    return true;
}

// Ties the kind to a factory for new instances and to the header test that recognizes it; the
// member Test plays no part here and answers false.
void RegisterHfsPlusFileSystem(CFileSystemKinds& kinds) {
    kinds.Register(
        {FS_TYPE_HFSPLUS, [](int32_t id) { return std::make_unique<CHfsPlusFileSystem>(id); }, IsHfsPlusVolume});
}

}  // namespace ravelcore
