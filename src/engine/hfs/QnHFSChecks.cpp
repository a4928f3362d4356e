/*
 * Judges whether raw disk bytes can be an Apple partition map, HFS or HFS+ structure, reading
 * big-endian fields by offset and leaving the input unchanged. The map and volume tests hold
 * counts and positions against the sector size and device length. The catalog node test picks the
 * index or leaf record check from the node descriptor and runs it on at most two records, the size
 * reported for the first placing the second. Those record checks start with a key check, whose
 * padded key size locates the data. Sizes passed back by reference are set on success.
 */
#include <cstring>

#include "engine/base/QnByteOrder.h"
#include "engine/base/QnUtils.h"
#include "engine/hfs/QnHFS.h"

namespace {

inline bool Sig(const uint8_t* p, char a, char b) { return p[0] == uint8_t(a) && p[1] == uint8_t(b); }

// Offsets inside the records.
namespace DDM {
constexpr size_t sbBlkSize = 2, sbBlkCount = 4, sbDrvrCount = 16, ddDrivers = 18;
}
namespace PM {
constexpr size_t pmMapBlkCnt = 4, pmPyPartStart = 8, pmPartBlkCnt = 12, pmLgDataStart = 80, pmDataCnt = 84;
}
namespace MDBO {
constexpr size_t drCrDate = 2, drVBMSt = 14, drNmAlBlks = 18, drAlBlkSiz = 20, drAlBlSt = 28, drFreeBks = 34,
                 drEmbedSigWord = 124, drEmbedStart = 126, drEmbedCount = 128;
}
namespace VHO {
constexpr size_t vhVersion = 2, vhDateCreated = 16, vhBlockSize = 40, vhTotalBlocks = 44, vhFreeBlocks = 48,
                 vhExtentsFile = 192, vhCatalogFile = 272, vhAttributesFile = 352;
// Inside a fork.
constexpr size_t logicalSize = 0, totalBlocks = 12, extents = 16;
}  // namespace VHO

}  // namespace

bool IsAppleDriversDescriptorValid(const void* Descriptor, uint32_t BytesPerSector, int64_t SectorsCount) {
    const auto* p = static_cast<const uint8_t*>(Descriptor);
    if (!Sig(p, 'E', 'R') || BytesPerSector == 0) return false;
    // The map counts in blocks of its own size, so the total is converted to sectors: 1000 blocks
    // of 2048 bytes are 4000 sectors of 512.
    const uint32_t blkSize = BE16(p + DDM::sbBlkSize);
    if (!IsPowerOfTwo(blkSize) || blkSize < 512) return false;
    const uint32_t blkCount = BE32(p + DDM::sbBlkCount);
    if (blkCount == 0) return false;
    // The slack of 256 sectors lets a map that claims slightly more than the device pass. Driver
    // positions use the same limit.
    const int64_t limit = SectorsCount + 256;
    if (int64_t(uint64_t(blkCount) * blkSize / BytesPerSector) > limit) return false;
    const uint32_t drivers = BE16(p + DDM::sbDrvrCount);
    // The cap keeps the loop inside the 512-byte block: the 61st entry starts at 18 + 8 * 60 = 498
    // and ends at 506.
    if (drivers > APPLE_MAX_DRIVERS) return false;
    for (uint32_t i = 0; i < drivers; ++i) {
        const size_t o = DDM::ddDrivers + 8 * i;
        if (BE32(p + o) >= limit || BE16(p + o + 4) >= limit) return false;
    }
    return true;
}

bool IsApplePartitionValid(const void* Entry, int64_t SectorsCount) {
    const auto* p = static_cast<const uint8_t*>(Entry);
    if (!Sig(p, 'P', 'M')) return false;
    const int64_t mapCount = BE32(p + PM::pmMapBlkCnt), start = BE32(p + PM::pmPyPartStart),
                  count = BE32(p + PM::pmPartBlkCnt);
    if (mapCount == 0 || start == 0 || count == 0) return false;
    if (mapCount >= SectorsCount || start >= SectorsCount || count >= SectorsCount) return false;
    // The sums are taken in 64 bits so that no entry reaches past the device
    // by wrapping.
    if (start + count > SectorsCount || mapCount + count >= SectorsCount) return false;
    // The data area is relative to the partition, so it is held against count, not the device.
    // With count 100, data starting at 10 may have 90 blocks but not 91.
    const int64_t dataStart = BE32(p + PM::pmLgDataStart), dataCount = BE32(p + PM::pmDataCnt);
    return dataStart < count && dataStart + dataCount <= count;
}

bool IsHFSMDBValid(const void* MDB, uint32_t BytesPerSector, int64_t SectorsCount) {
    const auto* p = static_cast<const uint8_t*>(MDB);
    if (!Sig(p, 'B', 'D') || BE32(p + MDBO::drCrDate) == 0 || BytesPerSector == 0) return false;
    const uint32_t n = BE16(p + MDBO::drNmAlBlks), a = BE32(p + MDBO::drAlBlkSiz);
    // As the sector size is not 0 here, this also refuses an allocation block size of 0.
    if (BytesPerSector > a) return false;
    const uint64_t volumeSectors = uint64_t(n) * a / BytesPerSector;
    if (int64_t(volumeSectors) > SectorsCount) return false;
    // An n of 0 fails here too, since no unsigned value is below 0. A volume whose blocks are all
    // free is refused as well.
    if (BE16(p + MDBO::drVBMSt) >= n || BE16(p + MDBO::drAlBlSt) >= volumeSectors || BE16(p + MDBO::drFreeBks) >= n)
        return false;
    const uint8_t* embed = p + MDBO::drEmbedSigWord;
    if (Sig(embed, 'H', '+') || Sig(embed, 'H', 'X')) {
        // The extent is in allocation blocks of the wrapper. Widening both 16-bit values keeps
        // their sum from wrapping, and an extent that ends exactly at n passes.
        const uint32_t start = BE16(p + MDBO::drEmbedStart), count = BE16(p + MDBO::drEmbedCount);
        if (start >= n || count > n || start + count > n) return false;
    }
    return true;
}

bool IsHFSPlusVolumeHeaderValid(const void* VH, uint32_t BytesPerSector, int64_t SectorsCount) {
    const auto* p = static_cast<const uint8_t*>(VH);
    if (!(Sig(p, 'H', '+') || Sig(p, 'H', 'X')) || BytesPerSector == 0) return false;
    if (BE16(p + VHO::vhVersion) >= 10 || BE32(p + VHO::vhDateCreated) == 0) return false;
    const uint32_t k = BE32(p + VHO::vhBlockSize), t = BE32(p + VHO::vhTotalBlocks);
    if (k == 0 || t == 0) return false;
    // With 512-byte sectors this admits block sizes from 512 to 65536.
    if (!IsPowerOfTwo(k) || k < BytesPerSector || uint64_t(k) > uint64_t(BytesPerSector) * 128) return false;
    if (BE32(p + VHO::vhFreeBlocks) >= t) return false;
    // The block size is at least one sector by now, so the quotient is 1 to 128 and the product
    // stays below 2^39.
    if (int64_t(uint64_t(t) * (k / BytesPerSector)) > SectorsCount) return false;
    for (size_t fork : {VHO::vhExtentsFile, VHO::vhCatalogFile, VHO::vhAttributesFile}) {
        if (int64_t(BE64(p + fork + VHO::logicalSize) / BytesPerSector) >= SectorsCount) return false;
        if (BE32(p + fork + VHO::totalBlocks) >= t) return false;
    }
    // An empty extents or attributes file passes the loop, but the catalog must own blocks, and
    // its first extent must be non-empty and start inside the volume.
    const size_t cat = VHO::vhCatalogFile;
    if (BE32(p + cat + VHO::totalBlocks) == 0) return false;
    const uint32_t firstStart = BE32(p + cat + VHO::extents), firstCount = BE32(p + cat + VHO::extents + 4);
    return firstStart < t && firstCount != 0 && firstCount < t;
}

// Node needs 1038 readable bytes: the 14-byte descriptor and the 1024 bytes that the record checks
// may look at, whatever the node size of the tree is.
bool IsHFSPlusCatalogNodeValid(const void* Node, uint32_t MaxNodeNumber, int64_t SectorsCount) {
    const auto* p = static_cast<const uint8_t*>(Node);
    if (BE32(p) >= SectorsCount || BE32(p + 4) >= SectorsCount) return false;
    const uint32_t records = BE16(p + 10);
    if (records == 0 || records >= 2339 || BE16(p + 12) != 0) return false;
    const uint8_t type = p[8], height = p[9];
    // Leaves stand at height 1 and index nodes above them, so other pairs of type and height are
    // refused. The shared signature lets one pointer serve both kinds.
    bool (*check)(const void*, int32_t, int32_t&, int64_t, uint32_t);
    if (type == 0 && height > 1)
        check = HFSPlusCatIndexRecordIsValid;
    else if (type == 0xFF && height == 1)
        check = HFSPlusCatLeafRecordIsValid;
    else
        return false;
    const uint8_t* rec = p + HFS_NODE_DESCRIPTOR_SIZE;
    int32_t size = 0;
    if (!check(rec, 1024, size, SectorsCount, MaxNodeNumber)) return false;
    if (records != 1) {
        // The second record starts where the first ended and gets what is left of the 1024 bytes.
        // An index record with a 10-character name takes 28 + 4 = 32 bytes, which leaves 992.
        int32_t second = 0;
        if (!check(rec + size, 1024 - size, second, SectorsCount, MaxNodeNumber)) return false;
    }
    return true;
}

bool HFSPlusIsNameValid(int32_t Length, const void* Name) {
    const auto* p = static_cast<const uint8_t*>(Name);
    // The loop below refuses NUL, yet this folder name begins with four, so it is compared as a
    // whole first. On a mismatch the loop stops at the leading NUL and the name fails.
    if (Length == HFSPLUS_PRIVATE_DATA_NAME_LEN && BE16(p) == 0) {
        bool same = true;
        for (int i = 0; i < Length && same; ++i) same = BE16(p + 2 * size_t(i)) == HFSPLUS_PRIVATE_DATA_NAME[i];
        if (same) return true;
    }
    int32_t i = 0;
    for (; i < Length; ++i) {
        const uint16_t c = BE16(p + 2 * size_t(i));
        if (c == 0) break;
        if (c == 0xFFFF || c == 0xFFFE) return false;
    }
    return i == Length;
}

bool HFSPlusIsCatKeyValid(const void* Key, int32_t Length, int32_t& KeySize) {
    const auto* p = static_cast<const uint8_t*>(Key);
    if (Length < 12) return false;
    if (p[6] != 0) return false;  // at most 255 characters
    const int32_t nameLen = p[7];
    const int32_t keyLen = BE16(p);
    // The stored length leaves out its own two bytes: 5 characters give 2 * 5 + 6 = 16 and a key
    // of 18 bytes. Length must then be at least 21, so three or more bytes follow the key.
    if (keyLen != 2 * nameLen + 6 || keyLen + 4 >= Length) return false;
    if (BE32(p + 2) == 0) return false;
    if (nameLen != 0 && !HFSPlusIsNameValid(nameLen, p + 8)) return false;
    KeySize = keyLen + 2 + (keyLen & 1);
    return true;
}

// Str is a length byte followed by that many characters, which must be readable. An empty name
// passes, so callers that need a name must test for it.
bool HFSIsStr31Valid(const void* Str) {
    const auto* p = static_cast<const uint8_t*>(Str);
    if (p[0] > 31) return false;
    for (int i = 1; i <= p[0]; ++i)
        if (p[i] == 0 || p[i] == '/' || p[i] == '\\') return false;
    return true;
}

bool HFSIsCatKeyValid(const void* Key, bool IsIndexKey, int32_t Length, int32_t& KeySize) {
    const auto* p = static_cast<const uint8_t*>(Key);
    if (Length < 7) return false;
    const int32_t nameLen = p[6], keyLen = p[0];
    if (nameLen > 31 || keyLen < 6 || keyLen > 37 || keyLen > Length) return false;
    if (BE32(p + 2) == 0) return false;
    // Index keys have a fixed length with room for 31 characters (6 + 31 = 37). Leaf keys follow
    // the name, and their length may or may not count a pad byte.
    if (IsIndexKey ? keyLen != 37 : (keyLen != nameLen + 6 && keyLen != nameLen + 7)) return false;
    // The name must lie inside the bytes given, which a key length equal to
    // Length does not ensure.
    if (7 + nameLen > Length) return false;
    if (!HFSIsStr31Valid(p + 6)) return false;
    // Adds the length byte and rounds up to an even size. For a 4-character name, stored lengths
    // 10 and 11 both give 12; an index key gives 38.
    KeySize = (keyLen + 1 + 1) & ~1;
    return true;
}

bool HFSIsExtKeyValid(const void* Key, uint32_t Length, int64_t Bound) {
    const auto* p = static_cast<const uint8_t*>(Key);
    if (Length < 12 || p[0] != 7 || (p[1] != 0 && p[1] != 0xFF) || BE32(p + 2) == 0) return false;
    const uint32_t fabn = BE16(p + 6);
    // The catalog record holds a file's first three extents, each of at least one block, so an
    // overflow extent cannot start before block 3.
    return fabn >= 3 && fabn < Bound;
}

bool HFSPlusIsExtKeyValid(const void* Key, uint32_t Length, int64_t Bound) {
    const auto* p = static_cast<const uint8_t*>(Key);
    if (Length < 16 || BE16(p) != 10 || (p[2] != 0 && p[2] != 0xFF) || BE32(p + 4) == 0) return false;
    const uint32_t start = BE32(p + 8);
    // An HFS+ fork keeps eight extents in its own record, so overflow extents start at block 8 or
    // later.
    return start >= 8 && start < Bound;
}

namespace {

// A fork whose extents are used from the first on, with no more blocks
// than its count says (the rest may lie in the extents-overflow file).
bool PlusForkIntact(const uint8_t* Fork) {
    const uint32_t total = BE32(Fork + 12);
    uint64_t sum = 0;
    bool ended = false;
    for (int i = 0; i < 8; ++i) {
        const uint32_t count = BE32(Fork + 16 + 8 * i + 4);
        if (count == 0) ended = true;
        else if (ended) return false;
        sum += count;
    }
    // Fewer blocks than total are accepted if all eight extents are in use. For a total of 10,
    // counts 4 and 6 pass, 4 and 5 followed by zeros fail, and eight counts summing to 9 pass. A
    // fork without blocks must have length 0.
    return sum <= total && (sum == total || !ended) && (total != 0 || BE64(Fork) == 0);
}

}  // namespace

bool HFSPlusFileRecordWithUnusableName(const void* Record, int32_t Length, int32_t& RecordSize) {
    const auto* p = static_cast<const uint8_t*>(Record);
    if (Length < 12) return false;
    const int32_t keyLen = BE16(p);
    // The key's own length must still place the record's data.
    if (keyLen < 6 || keyLen > 2 * 255 + 6 || BE32(p + 2) == 0) return false;
    // The name length field is not consulted, so an odd key length can occur and is padded: 17
    // gives 17 + 2 + 1 = 20.
    const int32_t keySize = keyLen + 2 + (keyLen & 1);
    const int32_t size = keySize + int32_t(sizeof(THFSPlusBTCatFileRec));
    if (Length < size) return false;
    const uint8_t* data = p + keySize;
    if (BE16(data) != 2 || BE32(data + 8) == 0) return false;
    // With the name unusable, the two forks, at offsets 88 and 168, serve as evidence that this is
    // a file record.
    if (!PlusForkIntact(data + 88) || !PlusForkIntact(data + 88 + 80)) return false;
    RecordSize = size;
    return true;
}

bool HFSPlusThreadRecordWithUnusableName(const void* Record, int32_t Length, int32_t& RecordSize) {
    const auto* p = static_cast<const uint8_t*>(Record);
    int32_t keySize = 0;
    // A thread's key has no name; only the name it holds is unusable.
    if (!HFSPlusIsCatKeyValid(p, Length, keySize) || p[7] != 0 || Length < keySize + 12) return false;
    const uint8_t* data = p + keySize;
    const uint16_t type = BE16(data);
    if ((type != 3 && type != 4) || BE16(data + 2) != 0 || BE32(data + 4) == 0) return false;
    const int32_t nameLen = BE16(data + 8);
    // The characters are not examined, but their count must be plausible because it determines the
    // record size.
    if (nameLen < 1 || nameLen > 255 || Length < keySize + 2 * nameLen + 10) return false;
    RecordSize = keySize + 2 * nameLen + 10;
    return true;
}

bool HFSPlusCatLeafRecordIsValid(const void* Record, int32_t Length, int32_t& RecordSize, int64_t /*Bound*/,
                                 uint32_t /*MaxNode*/) {
    const auto* p = static_cast<const uint8_t*>(Record);
    int32_t keySize = 0;
    if (!HFSPlusIsCatKeyValid(p, Length, keySize)) return false;
    // The key check leaves at least two bytes after the key: the record type.
    const uint8_t* data = p + keySize;
    const bool emptyName = p[7] == 0;
    switch (BE16(data)) {
        case 1:  // folder
        case 2: {
            const bool folder = BE16(data) == 1;
            const int32_t size = folder ? int32_t(sizeof(THFSPlusBTCatDirRec)) : int32_t(sizeof(THFSPlusBTCatFileRec));
            // Folders and files are filed under their own name, so an empty key name is refused;
            // threads below require one.
            if (Length < keySize + size || emptyName || BE32(data + 8) == 0) return false;
            RecordSize = keySize + size;
            return true;
        }
        case 3:  // threads
        case 4: {
            // Twelve bytes are the ten fixed ones and one character, so the name length can be
            // read before the exact size is tested.
            if (Length < keySize + 12 || !emptyName || BE16(data + 2) != 0 || BE32(data + 4) == 0) return false;
            const int32_t nameLen = BE16(data + 8);
            if (nameLen < 1 || nameLen > 255 || Length < keySize + 2 * nameLen + 10) return false;
            if (!HFSPlusIsNameValid(nameLen, data + 10)) return false;
            RecordSize = keySize + 2 * nameLen + 10;
            return true;
        }
        default:
            return false;
    }
}

bool HFSPlusCatIndexRecordIsValid(const void* Record, int32_t Length, int32_t& RecordSize, int64_t /*Bound*/,
                                  uint32_t MaxNode) {
    const auto* p = static_cast<const uint8_t*>(Record);
    int32_t keySize = 0;
    if (!HFSPlusIsCatKeyValid(p, Length, keySize)) return false;
    // The child pointer must lie inside the bytes given too.
    if (keySize + 4 > Length) return false;
    const uint32_t child = BE32(p + size_t(keySize));
    // Node 0 is the tree's header node and cannot be a child.
    if (child == 0 || child > MaxNode) return false;
    RecordSize = keySize + 4;
    return true;
}
