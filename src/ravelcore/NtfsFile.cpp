/*
 * Turns one MFT record into a file's times, name, streams and folder index, and finds a folder's
 * children by walking that index. Init must come first: with an attribute list the streams and
 * index are gathered through it, otherwise from the record itself. CollectChildren wraps the index
 * attributes in read callbacks for NtfsCollectIndexChildren, which goes over the root's entries
 * and hands their sub-nodes to WalkIndexBlock. The blocks of one walk share a set of visited
 * positions and one child list, so loops end and duplicates drop out.
 */
#include "ravelcore/NtfsFile.h"

#include <cstring>
#include <exception>

#include "platform/ByteOrder.h"
#include "ravelcore/DebugAssert.h"
#include "ravelcore/NtfsFileSystem.h"
#include "ravelcore/NtfsMft.h"
#include "ravelcore/NtfsViews.h"

namespace ravelcore {

namespace {

// A file reference holds the record number in its low 48 bits and a sequence number above:
// 0x0005000000000040 is record 64.
constexpr uint64_t kLow48 = (uint64_t(1) << 48) - 1;

// Fields of an index entry.
constexpr uint32_t kEntryLength = 8;
constexpr uint32_t kEntryKeyLength = 10;
constexpr uint32_t kEntryFlags = 12;
constexpr uint32_t kEntryHead = 16;
constexpr uint8_t kEntrySubNode = 0x01;
constexpr uint8_t kEntryLast = 0x02;
constexpr uint32_t kEntryNameLength = 80;
constexpr uint32_t kEntryNameSpace = 81;
constexpr uint32_t kEntryName = 82;
// Fields of the $INDEX_ROOT value.
constexpr uint32_t kRootIndexedType = 0;
constexpr uint32_t kRootCollation = 4;
constexpr uint32_t kRootBlockSize = 8;
constexpr uint32_t kRootClustersPerBlock = 12;
constexpr uint32_t kRootNodeHeader = 16;
constexpr uint32_t kRootEntries = 32;
constexpr uint32_t kCollationFileName = 1;
// Fields of an INDX block.
constexpr uint32_t kBlockUsa = 0x28;
constexpr uint32_t kBlockNodeHeader = 0x18;
constexpr uint32_t kFixupUnit = 512;

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The children found so far, kept in order of first appearance.
struct TChildren {
    std::vector<uint64_t>& list;
    std::unordered_set<uint64_t> seen;
    void Add(uint64_t n) {
        // Masking first makes references that differ only in sequence number count as one child. A
        // file with both a long and a DOS name can have two entries but is listed once.
        n &= kLow48;
        if (n < NTFS_FIRST_USER_RECORD || !seen.insert(n).second) return;
        list.push_back(n);
    }
};

// One INDX block under walk and the entry it is at.
struct TFrame {
    std::vector<uint8_t> block;
    // Points into block; moving the frame hands over the vector's storage, so the pointer stays
    // good. Null means the block is done.
    const uint8_t* entry = nullptr;
    // Set once the entry's sub-node has been tried, so coming back to this frame takes the entry
    // instead of descending again.
    bool subNodeDone = false;
};

// Reads and fixes up the block at the sub-node VCN; false when it lies
// outside the allocation, was walked already or does not read.
bool LoadBlock(TNtfsIndexWalk& walk, std::unordered_set<uint64_t>& walked, uint64_t vcn, TFrame& frame) {
    if (!walk.readAllocation || walk.blockSize == 0 || walk.vcnUnit == 0) return false;
    // Bounds vcn before the product, which then cannot overflow. With 8192 bytes allocated and
    // 4096 per unit and block, VCN 2 passes here but has no room left and fails below.
    if (vcn > walk.allocatedSize / walk.vcnUnit) return false;
    const uint64_t position = vcn * walk.vcnUnit;
    if (position > walk.allocatedSize || walk.allocatedSize - position < walk.blockSize) return false;
    // Recorded before the read, so a sub-node pointing back to an ancestor cannot loop, and a bad
    // block is tried once per walk.
    if (!walked.insert(position).second) return false;
    frame.block.assign(walk.blockSize, 0);
    if (!walk.readAllocation(position, walk.blockSize, frame.block.data())) return false;
    const CNtfsIndexBlock walker(nullptr);
    walker.ApplyFixups(frame.block.data(), walk.blockSize);
    frame.entry = nullptr;
    frame.subNodeDone = false;
    return walker.FirstEntry(frame.block.data(), walk.blockSize, frame.entry);
}

// The block at vcn and everything below it, depth first, each entry's
// sub-node before the entry itself.
void WalkIndexBlock(TNtfsIndexWalk& walk, std::unordered_set<uint64_t>& walked, uint64_t vcn, TChildren& children) {
    // An explicit stack takes the place of recursion, so a deep tree costs heap rather than call
    // stack.
    std::vector<TFrame> stack(1);
    if (!LoadBlock(walk, walked, vcn, stack.back())) return;
    const CNtfsIndexBlock walker(nullptr);
    while (!stack.empty()) {
        TFrame& frame = stack.back();
        const uint8_t* entry = frame.entry;
        if (entry == nullptr) {
            stack.pop_back();
            continue;
        }
        uint64_t subNode = 0;
        if (!frame.subNodeDone && CNtfsIndexBlock::GetSubNodeVcn(entry, subNode)) {
            frame.subNodeDone = true;
            TFrame child;
            // push_back may move the frames, so frame must not be used after it; the next turn
            // fetches it anew. A child that does not load is passed over, and the walk goes on
            // with this entry.
            if (LoadBlock(walk, walked, subNode, child)) stack.push_back(std::move(child));
            continue;
        }
        if (LE16(entry + kEntryKeyLength) != 0) children.Add(LE64(entry));
        frame.subNodeDone = false;
        // A null entry makes the next turn pop this frame and return to its parent.
        if (!walker.NextEntry(frame.block.data(), uint32_t(frame.block.size()), frame.entry)) frame.entry = nullptr;
    }
}

}  // namespace

// CNtfsIndexBlock

bool CNtfsIndexBlock::ApplyFixups(uint8_t* block, uint32_t blockSize) const {
    // On disk the last two bytes of each 512 carry a check number, and the array holds that number
    // followed by the real bytes. A 4096-byte block thus has a count of 9, with bytes put back at
    // 510, 1022 and so on to 4094. A mismatch returns false with the earlier units already
    // restored.
    if (blockSize < kBlockUsa + 4) return false;
    const uint32_t at = LE16(block + 4);
    const uint32_t count = LE16(block + 6);
    if (count == 0 || at > blockSize || (blockSize - at) / 2 < count) return false;
    const uint16_t number = LE16(block + at);
    for (uint32_t i = 1; i < count && i * kFixupUnit <= blockSize; ++i) {
        uint8_t* last = block + i * kFixupUnit - 2;
        if (LE16(last) != number) return false;
        last[0] = block[at + 2 * i];
        last[1] = block[at + 2 * i + 1];
    }
    return true;
}

bool CNtfsIndexBlock::FirstEntry(const uint8_t* block, uint32_t blockSize, const uint8_t*& entry) const {
    if (blockSize < kBlockNodeHeader + 16) return false;
    // The offset counts from the node header, not the block: 0x28 gives 0x18 + 0x28 = 64. The
    // 64-bit sum cannot wrap.
    const uint64_t at = uint64_t(kBlockNodeHeader) + LE32(block + kBlockNodeHeader);
    if (at + kEntryHead > blockSize) return false;
    const uint32_t length = LE16(block + at + kEntryLength);
    if (length < kEntryHead || at + length > blockSize) return false;
    entry = block + at;
    return true;
}

// entry must come from FirstEntry or an earlier NextEntry, which checked that it lies inside the
// block. The next entry gets the same check before entry moves; on false entry keeps its value.
bool CNtfsIndexBlock::NextEntry(const uint8_t* block, uint32_t blockSize, const uint8_t*& entry) const {
    if (entry[kEntryFlags] & kEntryLast) return false;
    const uint32_t length = LE16(entry + kEntryLength);
    if (length == 0) return false;
    const uint64_t at = uint64_t(entry - block) + length;
    if (at + kEntryHead > blockSize) return false;
    const uint32_t next = LE16(block + at + kEntryLength);
    if (next < kEntryHead || at + next > blockSize) return false;
    entry = block + at;
    return true;
}

bool CNtfsIndexBlock::GetSubNodeVcn(const uint8_t* entry, uint64_t& vcn) {
    if (!(entry[kEntryFlags] & kEntrySubNode)) return false;
    const uint32_t length = LE16(entry + kEntryLength);
    if (length < kEntryHead + 8) return false;
    // The VCN takes the last 8 bytes of the entry; in an entry of length 24 it follows the 16-byte
    // head directly.
    vcn = LE64(entry + length - 8) & kLow48;
    return true;
}

bool CNtfsIndexBlock::GetEntryName(const uint8_t* entry, const char16_t*& name, uint8_t& length, uint8_t& nameSpace) {
    const uint32_t entryLength = LE16(entry + kEntryLength);
    if (entryLength == 0 || entryLength < kEntryName) return false;
    length = entry[kEntryNameLength];
    nameSpace = entry[kEntryNameSpace];
    // The length counts UTF-16 units: 10 of them need 82 + 20 = 102 bytes. name points into the
    // entry, so it lives only as long as the block.
    if (kEntryName + 2 * uint32_t(length) > entryLength) return false;
    name = reinterpret_cast<const char16_t*>(entry + kEntryName);
    return true;
}

bool NtfsCollectIndexChildren(TNtfsIndexWalk& walk, std::vector<uint64_t>& children) {
    children.clear();
    if (!walk.readRoot) return false;
    uint8_t head[16] = {};
    if (!walk.readRoot(0, 16, head)) return false;
    // Type 0x30 is the file name attribute; an index over anything else holds no children and is
    // refused.
    if (LE32(head + kRootIndexedType) != 0x30 || LE32(head + kRootCollation) != kCollationFileName) return false;
    uint8_t node[16] = {};
    if (!walk.readRoot(kRootNodeHeader, 16, node)) return false;

    walk.indexedType = 0x30;
    walk.clustersPerBlock = head[kRootClustersPerBlock];
    // The root's own block size holds for blocks smaller than a cluster
    // too; sub-node VCNs count clusters, or 512-byte units below a cluster.
    const uint32_t stated = LE32(head + kRootBlockSize);
    if (IsPowerOfTwo(stated) && stated >= kFixupUnit && stated <= NTFS_MAX_CLUSTER_SIZE)
        walk.blockSize = stated;
    else if (walk.clustersPerBlock < 128 && uint64_t(walk.clustersPerBlock) * walk.clusterSize <= NTFS_MAX_CLUSTER_SIZE)
        walk.blockSize = walk.clustersPerBlock * walk.clusterSize;
    else
        walk.blockSize = 0;
    // With 4096-byte blocks, 4096-byte clusters give a unit of 4096, but 65536-byte clusters give
    // 512, so VCN 8 means byte 4096.
    walk.vcnUnit = walk.blockSize >= walk.clusterSize ? walk.clusterSize : kFixupUnit;

    TChildren found{children, {}};
    std::unordered_set<uint64_t> walked;
    const uint64_t total = LE32(node + 4);
    uint64_t used = 0;
    uint64_t at = kRootEntries;
    // total counts from the node header, whose 16 bytes are not entries: a total of 112 leaves 96
    // bytes to walk.
    while (used + 16 < total) {
        uint8_t entry[kEntryHead] = {};
        if (!walk.readRoot(at, kEntryHead, entry)) return false;
        const uint32_t length = LE16(entry + kEntryLength);
        // An entry shorter than its head would never move the walk on.
        if (length < kEntryHead) break;
        // An entry's subtree comes before the entry itself, as in WalkIndexBlock. A subtree that
        // cannot be read is skipped without failing the walk.
        if (entry[kEntryFlags] & kEntrySubNode) {
            uint8_t vcn[8] = {};
            if (length >= kEntryHead + 8 && walk.readRoot(at + length - 8, 8, vcn))
                WalkIndexBlock(walk, walked, LE64(vcn) & kLow48, found);
        }
        if (LE16(entry + kEntryKeyLength) != 0) found.Add(LE64(entry));
        // Only the entry marked last ends the walk with success; running out of bytes before it
        // drops the children found.
        if (entry[kEntryFlags] & kEntryLast) return true;
        at += length;
        used += length;
    }
    children.clear();
    return false;
}

// CNtfsFile

CNtfsFile::CNtfsFile() = default;

CNtfsFile::~CNtfsFile() = default;

// Turns exceptions, such as a failed allocation, into false. Members filled before the throw keep
// their values, so the object is to be used only after true.
bool CNtfsFile::Init(const CNtfsFileSystem* volume, uint64_t n) {
    try {
        return InitSteps(volume, n);
    } catch (const std::exception&) {
        RC_ASSERT(false);
        return false;
    }
}

bool CNtfsFile::InitSteps(const CNtfsFileSystem* volume, uint64_t n) {
    // Get the size of the MFT file.
    m_pVolume = volume;
    m_iMftIndex = n;
    m_oStreams.clear();

    // Read the MFT record.
    m_pRecord.reset();
    m_pRecord = std::make_unique<CNtfsMftRecord>(volume);
    if (!m_pRecord->Load(uint32_t(n))) {
        // Dropping the record makes GetFileInfo answer false rather than describe a record that
        // did not load.
        m_pRecord.reset();
        return false;
    }

    // Scan the attributes in the MFT record.
    m_bIsFolder = m_pRecord->IsFolder() ? 1 : 0;

    // Try to find the StdInfo in the MFT record.
    const uint8_t* attribute = nullptr;
    if (m_pRecord->FindAttribute(NTFS_ATTR_STANDARD_INFORMATION, attribute)) {
        CNtfsAttribStdInfo info(volume);
        if (info.Init(attribute)) {
            m_oCreationTime = info.m_oCreationTime;
            m_oLastAccessTime = info.m_oLastAccessTime;
            m_oModificationTime = info.m_oModificationTime;
            m_iAttributes = info.m_iAttributes;
        }
    }

    // Try to find the FileName in the MFT record: the first name that is
    // not the DOS one, else the first.
    const uint8_t* firstName = nullptr;
    const uint8_t* chosen = nullptr;
    bool inNames = false;
    // Attributes are sorted by type, so the walk can stop at the first other one after the names.
    // Namespace 2 is the DOS name: if it comes first and a long name second, the second is chosen.
    m_pRecord->WalkAttributes([&](const TNtfsAttributeRef& a) {
        if (a.type != NTFS_ATTR_FILE_NAME) return !inNames;
        inNames = true;
        if (firstName == nullptr) firstName = a.record;
        CNtfsAttribFileName name(volume);
        if (name.Init(a.record) && name.m_iNamespace != 2) {
            chosen = a.record;
            return false;
        }
        return true;
    });
    if (chosen == nullptr) chosen = firstName;
    if (chosen != nullptr) SaveFileName(chosen);

    // Delete the IndexAlloc, delete the IndexRoot.
    m_pIndexAllocation.reset();
    m_pIndexRoot.reset();

    // Try to find the ATTRIBSLIST.
    if (m_pRecord->FindAttribute(NTFS_ATTR_ATTRIBUTE_LIST, attribute)) {
        CNtfsAttribAttribsList list(volume);
        // With an attribute list the pieces may lie in other records, so streams and index are
        // taken through it and the direct scan below is not run. A stream that cannot be collected
        // is left out, and the call still answers true.
        if (list.Load(attribute)) {
            m_pIndexAllocation = std::make_unique<CNtfsAttribIndexAllocation>(volume);
            m_pIndexRoot = std::make_unique<CNtfsAttribIndexRoot>(volume);
            list.CollectIndexAllocation(*m_pIndexAllocation);
            list.CollectIndexRoot(*m_pIndexRoot, nullptr, 0, NTFS_ANY_ID);
            uint32_t count = 0;
            if (list.CountDataStreams(count)) {
                for (uint32_t i = 0; i < count; ++i) {
                    WideString name;
                    uint16_t id = 0;
                    if (!list.GetDataStreamName(i, name, id)) continue;
                    auto stream = std::make_unique<CNtfsAttribDataStream>(volume);
                    if (list.CollectDataStream(*stream, name.c_str(), uint32_t(name.size()), id))
                        m_oStreams.push_back(std::move(stream));
                }
            }
        }
        return true;
    }

    if (m_pRecord->FindAttribute(NTFS_ATTR_INDEX_ROOT, attribute)) {
        m_pIndexRoot = std::make_unique<CNtfsAttribIndexRoot>(volume);
        m_pIndexRoot->Init(attribute);
    }
    if (m_pRecord->FindAttribute(NTFS_ATTR_INDEX_ALLOCATION, attribute)) {
        m_pIndexAllocation = std::make_unique<CNtfsAttribIndexAllocation>(volume);
        m_pIndexAllocation->Init(attribute);
    }
    bool hasData = false;
    bool inData = false;
    m_pRecord->WalkAttributes([&](const TNtfsAttributeRef& a) {
        if (a.type != NTFS_ATTR_DATA) return !inData;
        inData = hasData = true;
        auto stream = std::make_unique<CNtfsAttribDataStream>(volume);
        if (stream->Init(a.record)) m_oStreams.push_back(std::move(stream));
        return true;
    });
    // A record without $DATA, such as a folder's, passes; one that has $DATA but gave no usable
    // stream fails.
    return !hasData || !m_oStreams.empty();
}

void CNtfsFile::SaveFileName(const uint8_t* attribute) {
    CNtfsAttribFileName name(m_pVolume);
    if (!name.Init(attribute)) return;
    m_oName = name.m_oName;
    m_iNameLength = uint16_t(m_oName.size());
    // Only the record number is kept; the sequence number in the top 16 bits is cut off.
    m_iParentMftIndex = name.m_iParentReference & kLow48;
}

// Replaces the held record whatever the outcome; true needs the number stored in the record to
// equal n. Name, times and streams are not refreshed and still belong to the last Init.
bool CNtfsFile::LoadRecord(const CNtfsFileSystem* volume, uint64_t n) {
    auto record = std::make_unique<CNtfsMftRecord>(volume);
    const bool loaded = record->Load(uint32_t(n));
    uint64_t own = 0;
    const bool same = loaded && record->GetRecordNumber(own) && own == n;
    m_pRecord = std::move(record);
    return same;
}

// An extension record stores the reference of its base record at 0x20. A base record stores 0
// there, which is also the answer when no record is loaded.
uint64_t CNtfsFile::GetBaseMftIndex() const {
    if (!m_pRecord || !m_pRecord->GetBuffer()) return 0;
    return LE64(m_pRecord->GetBuffer() + 0x20) & kLow48;
}

bool CNtfsFile::GetFileInfo(tag_fsobjectinfo& info) const {
    RC_ASSERT(m_pRecord != nullptr);
    if (!m_pRecord) return false;
    info.oFileInfo.bIsDeleted = m_pRecord->IsDeleted();
    info.oFileInfo.bIsFolder = m_pRecord->IsFolder();
    info.iRecordFlags = m_pRecord->GetFlagsByte();
    info.oFileInfo.iLength = 0;
    // The file's length is that of the first unnamed stream; with only named streams it stays 0.
    for (const auto& stream : m_oStreams) {
        if (!stream->GetName().empty()) continue;
        uint64_t size = 0;
        if (stream->GetDataSize(size)) info.oFileInfo.iLength = int64_t(size);
        break;
    }
    info.oFileInfo.oName = m_oName;
    info.iFsRecordNumber = int64_t(m_iMftIndex);
    info.iFsRecordNumber32 = uint32_t(m_iMftIndex);
    info.oCreationTime = m_oCreationTime;
    info.oAccessTime = m_oLastAccessTime;
    info.oModificationTime = m_oModificationTime;
    info.iReserved2 = 0;
    info.iReserved4 = 0;
    return true;
}

bool CNtfsFile::ReadData(uint64_t position, uint64_t count, const WideString* streamName, uint8_t* buffer) const {
    for (const auto& stream : m_oStreams) {
        // A null streamName takes the first stream, named or not. An unnamed stream never matches
        // a given name, so an empty name finds nothing.
        if (streamName != nullptr && (stream->GetName().empty() || stream->GetName() != *streamName)) continue;
        return stream->Read(position, count, buffer);
    }
    return false;
}

bool CNtfsFile::CollectChildren(std::vector<uint64_t>& children) {
    RC_ASSERT(m_pVolume != nullptr);
    if (!m_pVolume) return false;
    children.clear();
    if (!m_pIndexRoot) return false;
    TNtfsIndexWalk walk;
    walk.readRoot = [this](uint64_t position, uint64_t count, uint8_t* buffer) {
        return m_pIndexRoot->Read(position, count, buffer);
    };
    // A small folder keeps its entries in the root alone; readAllocation then stays empty and
    // LoadBlock refuses any sub-node.
    if (m_pIndexAllocation && m_pIndexAllocation->GetAttribute() != nullptr &&
        m_pIndexAllocation->GetAttribute()->GetAllocatedSize(walk.allocatedSize)) {
        walk.readAllocation = [this](uint64_t position, uint64_t count, uint8_t* buffer) {
            return m_pIndexAllocation->Read(position, count, buffer);
        };
    }
    if (!m_pVolume->GetClusterSize(walk.clusterSize)) return false;
    m_pVolume->GetSectorsPerCluster(walk.sectorsPerCluster);
    return NtfsCollectIndexChildren(walk, children);
}

bool CNtfsFile::ClearName(tag_fsobjectinfo& info) const {
    info.oFileInfo.oName.clear();
    return true;
}

}  // namespace ravelcore
