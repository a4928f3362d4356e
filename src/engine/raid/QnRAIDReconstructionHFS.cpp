// The HFS+ side of the sampling: catalog nodes and index keys found on the
// member drives, their node numbers from the index keys, and the runs of
// consecutive nodes each drive holds.
#include <algorithm>
#include <vector>

#include "engine/base/QnByteOrder.h"
#include "engine/hfs/QnHFS.h"
#include "engine/hfs/QnHFSBTreeNodes.h"
#include "engine/hfs/QnHFSUnicode.h"
#include "engine/raid/QnRAIDReconstruction.h"

namespace {

constexpr uint32_t SECTOR = 512;

}  // namespace

bool IsHFSBlock(const uint8_t* Buffer, int32_t SectorsCount, int64_t V) {
    if (Buffer == nullptr || SectorsCount < 2) return false;
    // A first sector of zeros holds no key (the most common case of a probe).
    if (IsZeroSectors(Buffer)) return false;
    const int32_t length = SectorsCount * int32_t(SECTOR);
    for (int32_t at = 0; at + 8 <= int32_t(SECTOR); at += 2) {
        const uint8_t* key = Buffer + at;
        const uint32_t keyLength = BE16(key);
        const uint32_t nameLength = BE16(key + 6);
        if (keyLength % 2 != 0 || nameLength >= 256 || keyLength != 6 + 2 * nameLength) continue;
        for (const auto valid : {&HFSPlusCatLeafRecordIsValid, &HFSPlusCatIndexRecordIsValid}) {
            int32_t size = 0;
            if (!valid(key, length - at, size, V, HFS_MAX_CATALOG_NODES) || size <= 0 || at + size >= length) continue;
            int32_t nextSize = 0;
            if (valid(key + size, length - at - size, nextSize, V, HFS_MAX_CATALOG_NODES)) return true;
        }
    }
    return false;
}

namespace {

// The catalog key of a record in disk order: parent ID and name, of which
// no more than Available bytes are read.
void ReadKey(const uint8_t* Record, size_t Available, uint32_t& ParentID, WideString& Name) {
    ParentID = Available >= 6 ? BE32(Record + 2) : 0;
    const uint32_t length = Available >= 8 ? std::min<uint32_t>(BE16(Record + 6), uint32_t((Available - 8) / 2)) : 0;
    Name.resize(length);
    for (uint32_t k = 0; k < length; ++k) Name[k] = char16_t(BE16(Record + 8 + 2 * size_t(k)));
}

// The child pointer of an index record in disk order; 0 past Available bytes.
uint32_t ChildOf(const uint8_t* Record, size_t Available) {
    const size_t keyLength = BE16(Record);
    const size_t at = 2 + keyLength + (keyLength & 1);
    return at + 4 <= Available ? BE32(Record + at) : 0;
}

// Collects one node's index keys in node order, chained to each other.
class TKeyChain {
public:
    TKeyChain(THFSIndexRecords& List, uint32_t Sector, int32_t Level) : FList(List), FSector(Sector), FLevel(Level) {}
    void Add(const uint8_t* Record, size_t Available) {
        THFSIndexRecord& r = FList.emplace_front();
        r.Sector = FSector;
        ReadKey(Record, Available, r.ParentID, r.Name);
        r.Level = FLevel;
        r.TreeBlock = ChildOf(Record, Available);
        r.PrevInChain = FLast;
        if (FLast != nullptr) FLast->NextInChain = &r;
        FLast = &r;
    }

private:
    THFSIndexRecords& FList;
    uint32_t FSector;
    int32_t FLevel;
    THFSIndexRecord* FLast = nullptr;
};

using TRecordCheck = bool (*)(const void*, int32_t, int32_t&, int64_t, uint32_t);

}  // namespace

uint32_t TRAIDReconstruction::ScanHFSBlock(TDrives& Drives, int32_t DiskIndex, uint32_t Sector, int64_t V,
                                           THFSFileRecords& FileRecords, THFSIndexRecords& IndexRecords) {
    constexpr uint32_t W = SYS_STRUCTS_SECT_PER_BUFFER;
    // Past the window, the bytes a node that starts in it may use.
    constexpr uint32_t SLACK = HFS_BTREE_NODE_BUFFER_SIZE / SECTOR;
    const int64_t size = std::clamp<int64_t>(Drives.GetSectorsCount(DiskIndex), 0, 0xFFFFFFFFLL);
    std::vector<uint8_t> window(size_t(W + SLACK) * SECTOR);

    int64_t at = Sector;
    while (at > int64_t(W) - 1) {
        if (!ReadSectors(Drives, DiskIndex, uint32_t(at - W), W, window.data())) return uint32_t(at);
        bool any = false;
        for (uint32_t s = 0; s < W && !any; ++s)
            any = IsHFSBlock(window.data() + size_t(s) * SECTOR, int32_t(W - s), V);
        if (!any) break;
        at -= W;
    }

    // The last window is cut at the drive's end, the bytes past it zeros.
    while (at < size) {
        const uint32_t w = uint32_t(std::min<int64_t>(W, size - at));
        const uint32_t extra = uint32_t(std::min<int64_t>(SLACK, size - at - w));
        std::fill(window.begin() + ptrdiff_t(size_t(w + extra) * SECTOR), window.end(), 0);
        if (!ReadSectors(Drives, DiskIndex, uint32_t(at), w + extra, window.data())) break;
        bool any = false;
        uint32_t i = 0;
        while (i < w) {
            const uint8_t* p = window.data() + size_t(i) * SECTOR;
            // A sector of zeros starts no node and holds no key.
            if (IsZeroSectors(p)) {
                ++i;
                continue;
            }
            const uint32_t sector = uint32_t(at + i);
            const uint32_t readable = (w + SLACK - i) * SECTOR;
            std::unique_ptr<THFSBTreeNode> node = HFSRecognizeBTreeNode(p, SECTOR, V);
            const THFSBTNodeClass kind = node ? node->NodeClass() : btnUnknown;
            if ((kind == btnCatLeafPlus || kind == btnCatIndexPlus) && node->GetRecordsCount() > 0 &&
                node->GetNodeSize() >= SECTOR && node->GetNodeSize() <= readable) {
                // A whole node: its records through the offset table at its end.
                const uint32_t nodeSize = node->GetNodeSize();
                THFSFileRecord& r = FileRecords.emplace_front();
                r.Sector = sector;
                r.Valid = true;
                r.Level = node->GetNodeLevel();
                r.RecSize = int32_t(nodeSize / SECTOR);
                r.RemRecs = node->GetRecordsCount();
                // The records lie inside the node (the node check saw to it).
                const auto record = [&](int32_t k) { return std::min<uint32_t>(BE16(p + nodeSize - 2 * size_t(k + 1)), nodeSize); };
                ReadKey(p + record(0), nodeSize - record(0), r.ParentID, r.Name);
                if (kind == btnCatIndexPlus) {
                    TKeyChain chain(IndexRecords, sector, r.Level);
                    for (int32_t k = 0; k < node->GetRecordsCount() && 2 * size_t(k + 1) < nodeSize; ++k)
                        chain.Add(p + record(k), nodeSize - record(k));
                }
                any = true;
                i += nodeSize / SECTOR;
                continue;
            }
            if (IsHFSPlusCatalogNodeValid(p, HFS_MAX_CATALOG_NODES, V)) {
                // A node cut by a stripe boundary: the records up to the
                // first that fails.
                const bool index = p[8] == 0;
                const TRecordCheck check = index ? &HFSPlusCatIndexRecordIsValid : &HFSPlusCatLeafRecordIsValid;
                const uint32_t records = BE16(p + 10);
                THFSFileRecord& r = FileRecords.emplace_front();
                r.Sector = sector;
                r.Valid = false;
                r.Level = p[9];
                ReadKey(p + HFS_NODE_DESCRIPTOR_SIZE, readable - HFS_NODE_DESCRIPTOR_SIZE, r.ParentID, r.Name);
                TKeyChain chain(IndexRecords, sector, r.Level);
                uint32_t end = HFS_NODE_DESCRIPTOR_SIZE;
                int32_t found = 0;
                for (uint32_t k = 0; k < records; ++k) {
                    int32_t recordSize = 0;
                    if (end >= readable || !check(p + end, int32_t(readable - end), recordSize, V, HFS_MAX_CATALOG_NODES))
                        break;
                    if (index) chain.Add(p + end, readable - end);
                    end += uint32_t(recordSize);
                    ++found;
                }
                r.RemRecs = found;
                r.RecSize = int32_t((end + SECTOR - 1) / SECTOR);
                any = true;
                i += uint32_t(r.RecSize);
                continue;
            }
            // No descriptor: keys of an index node whose start lies elsewhere.
            bool keys = false;
            for (uint32_t offset = 0; offset < SECTOR && !keys; offset += 2) {
                // The key check's first test, without the call: a key length
                // of 6 + 2 x the name length, below 256 characters.
                const uint8_t* key = p + offset;
                if (key[6] != 0 || BE16(key) != 6 + 2 * uint32_t(key[7])) continue;
                int32_t first = 0, second = 0;
                if (!HFSPlusCatIndexRecordIsValid(p + offset, int32_t(readable - offset), first, V, HFS_MAX_CATALOG_NODES))
                    continue;
                if (!HFSPlusCatIndexRecordIsValid(p + offset + first, int32_t(readable - offset - first), second, V,
                                                  HFS_MAX_CATALOG_NODES) ||
                    BE32(p + offset + first + 2) < BE32(p + offset + 2))
                    continue;
                TKeyChain chain(IndexRecords, sector, 0);
                chain.Add(p + offset, readable - offset);
                chain.Add(p + offset + first, readable - offset - first);
                keys = true;
            }
            any = any || keys;
            ++i;
        }
        if (i > w) {
            // The last node reaches into the next window, which starts after it.
            at += i;
            if (!any) break;
            continue;
        }
        if (!any) return uint32_t(std::min<int64_t>(at + w, 0xFFFFFFFFLL));
        at += w;
    }
    return uint32_t(std::min<int64_t>(at, 0xFFFFFFFFLL));
}

void TRAIDReconstruction::FindHFSTreeBlocks() {
    const size_t drives = FDrives.size();
    FHFSFileRecords.resize(drives);
    FHFSIndexRecords.resize(drives);
    FHFSBlocks.assign(drives, {});

    // All index keys, in key order.
    std::vector<const THFSIndexRecord*> keys;
    for (const THFSIndexRecords& list : FHFSIndexRecords)
        for (const THFSIndexRecord& r : list) keys.push_back(&r);
    const auto compareKey = [](uint32_t ParentA, const WideString& NameA, uint32_t ParentB, const WideString& NameB) {
        if (ParentA != ParentB) return ParentA < ParentB ? -1 : 1;
        return HFSFastUnicodeCompare(NameA, NameB);
    };
    const auto compareNeighbour = [&](const THFSIndexRecord* a, const THFSIndexRecord* b) {
        if (a == nullptr || b == nullptr) return int32_t(a != nullptr) - int32_t(b != nullptr);
        return compareKey(a->ParentID, a->Name, b->ParentID, b->Name);
    };
    const auto compare = [&](const THFSIndexRecord* a, const THFSIndexRecord* b) {
        if (const int32_t c = compareKey(a->ParentID, a->Name, b->ParentID, b->Name)) return c;
        // Keys found without their node's descriptor (level unknown) come
        // after those of known level: leaf records in a sector without a
        // descriptor can pass for index keys.
        if ((a->Level == 0) != (b->Level == 0)) return a->Level == 0 ? 1 : -1;
        if (a->Level != b->Level) return a->Level < b->Level ? -1 : 1;
        if (const int32_t c = compareNeighbour(a->NextInChain, b->NextInChain)) return c;
        return compareNeighbour(a->PrevInChain, b->PrevInChain);
    };
    std::stable_sort(keys.begin(), keys.end(), [&](const THFSIndexRecord* a, const THFSIndexRecord* b) {
        return compare(a, b) < 0;
    });
    ConfigSubStep();
    // The same key of the same child found twice (on a parity copy, or by
    // two scans) counts once.
    std::vector<const THFSIndexRecord*> unique;
    for (const THFSIndexRecord* r : keys)
        if (unique.empty() || compare(unique.back(), r) != 0 || unique.back()->TreeBlock != r->TreeBlock)
            unique.push_back(r);

    // A node's first key is the key of its entry one level up: the first
    // entry with the key for a leaf, one more for every further level.
    for (THFSFileRecords& list : FHFSFileRecords)
        for (THFSFileRecord& node : list) {
            node.TreeBlock = 0;
            auto it = std::lower_bound(unique.begin(), unique.end(), &node, [&](const THFSIndexRecord* r, const THFSFileRecord* n) {
                return compareKey(r->ParentID, r->Name, n->ParentID, n->Name) < 0;
            });
            for (int32_t skip = std::max(node.Level, 1) - 1; it != unique.end() && skip > 0; --skip) ++it;
            if (it != unique.end() && compareKey((*it)->ParentID, (*it)->Name, node.ParentID, node.Name) == 0)
                node.TreeBlock = (*it)->TreeBlock;
        }
    ConfigSubStep();

    // Per drive, runs of nodes with consecutive numbers in contiguous sectors.
    for (size_t d = 0; d < drives; ++d) {
        std::vector<THFSFileRecord*> nodes;
        for (THFSFileRecord& r : FHFSFileRecords[d]) nodes.push_back(&r);
        std::stable_sort(nodes.begin(), nodes.end(),
                         [](const THFSFileRecord* a, const THFSFileRecord* b) { return a->Sector > b->Sector; });
        for (size_t k = 0; k < nodes.size();) {
            THFSFileRecord* last = nodes[k];
            THFSFileRecord* first = last;
            size_t j = k + 1;
            while (j < nodes.size() && first->TreeBlock != 0 && nodes[j]->TreeBlock + 1 == first->TreeBlock &&
                   int64_t(nodes[j]->Sector) + nodes[j]->RecSize == int64_t(first->Sector)) {
                first = nodes[j];
                ++j;
            }
            if (first->TreeBlock != 0) FHFSBlocks[d].push_front({first, last});
            k = j;
        }
        ConfigSubStep();
    }
}
