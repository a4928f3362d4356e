// One NTFS file as the reader works with it: its MFT record, standard
// information, chosen file name, data streams and, for a folder, its index;
// the item information the item store keeps of it, stream reads, and the
// walk of a folder's $I30 index that lists the records of its children.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/Time.h"
#include "platform/Types.h"
#include "ravelcore/FileObject.h"

namespace ravelcore {

class CNtfsFileSystem;
class CNtfsMftRecord;
class CNtfsAttribDataStream;
class CNtfsAttribIndexRoot;
class CNtfsAttribIndexAllocation;

// Records below this number are the volume's own and never listed as children.
inline constexpr uint64_t NTFS_FIRST_USER_RECORD = 17;

// Where one walk of a folder index reads from, and its parameters. Each walk
// has its own, so walks on different threads do not meet.
struct TNtfsIndexWalk {
    // Bytes of the $INDEX_ROOT value from a position; false when they do not read.
    std::function<bool(uint64_t position, uint64_t count, uint8_t* buffer)> readRoot;
    // Bytes of the $INDEX_ALLOCATION stream; null for a folder without one.
    std::function<bool(uint64_t position, uint64_t count, uint8_t* buffer)> readAllocation;
    uint64_t allocatedSize = 0;  // of the $INDEX_ALLOCATION stream
    uint32_t clusterSize = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t indexedType = 0x30;
    uint32_t clustersPerBlock = 0;
    uint32_t blockSize = 0;
    uint32_t vcnUnit = 0;  // bytes of one sub-node VCN: the cluster, or 512 for blocks below it
};

// Walker of one INDX block held in memory; entries are checked against the
// block's end before anything of them is read.
class CNtfsIndexBlock {
public:
    explicit CNtfsIndexBlock(const CNtfsFileSystem* volume) : m_pVolume(volume) {}

    // The update-sequence fix-up of the block; false at the first mismatch,
    // the block then left as it is at that point.
    bool ApplyFixups(uint8_t* block, uint32_t blockSize) const;
    // The first entry: the node header at 0x18 plus its first-entry offset;
    // false when that lies outside the block.
    bool FirstEntry(const uint8_t* block, uint32_t blockSize, const uint8_t*& entry) const;
    // False after the last entry, for an entry of length 0 and for one
    // reaching past the block.
    bool NextEntry(const uint8_t* block, uint32_t blockSize, const uint8_t*& entry) const;
    static bool GetSubNodeVcn(const uint8_t* entry, uint64_t& vcn);
    // The $FILE_NAME key's name; false for an entry of length 0 or a name
    // reaching past the entry.
    static bool GetEntryName(const uint8_t* entry, const char16_t*& name, uint8_t& length, uint8_t& nameSpace);

private:
    const CNtfsFileSystem* m_pVolume;
};

// The records of the children a folder index lists, each once, in index
// order with sub-nodes before their entry; true when the root's last entry
// was reached. Every block is walked at most once and the walk keeps its own
// stack, so a damaged index neither loops nor exhausts the thread's stack.
bool NtfsCollectIndexChildren(TNtfsIndexWalk& walk, std::vector<uint64_t>& children);

class CNtfsFile {
public:
    CNtfsFile();
    ~CNtfsFile();
    CNtfsFile(const CNtfsFile&) = delete;
    CNtfsFile& operator=(const CNtfsFile&) = delete;

    bool Init(const CNtfsFileSystem* volume, uint64_t n);
    // Replaces the record by record n only; true when it carries number n.
    bool LoadRecord(const CNtfsFileSystem* volume, uint64_t n);
    bool IsFolder() const { return m_bIsFolder != 0; }
    uint64_t GetParentMftIndex() const { return m_iParentMftIndex; }
    uint64_t GetMftIndex() const { return m_iMftIndex; }
    // The base record of an extension record (48 bits at 0x20); 0 for a
    // base record or none loaded.
    uint64_t GetBaseMftIndex() const;
    bool GetFileInfo(tag_fsobjectinfo& info) const;
    // From the first data stream (no name) or the first of exactly that name.
    bool ReadData(uint64_t position, uint64_t count, const WideString* streamName, uint8_t* buffer) const;
    bool CollectChildren(std::vector<uint64_t>& children);
    bool ClearName(tag_fsobjectinfo& info) const;

    const std::vector<std::unique_ptr<CNtfsAttribDataStream>>& Streams() const { return m_oStreams; }
    const WideString& GetName() const { return m_oName; }
    uint16_t GetAttributes() const { return m_iAttributes; }

private:
    bool InitSteps(const CNtfsFileSystem* volume, uint64_t n);
    void SaveFileName(const uint8_t* attribute);

    std::unique_ptr<CNtfsMftRecord> m_pRecord;
    const CNtfsFileSystem* m_pVolume = nullptr;
    std::vector<std::unique_ptr<CNtfsAttribDataStream>> m_oStreams;
    WideString m_oName;
    uint16_t m_iNameLength = 0;
    std::unique_ptr<CNtfsAttribIndexRoot> m_pIndexRoot;
    std::unique_ptr<CNtfsAttribIndexAllocation> m_pIndexAllocation;
    SYSTEMTIME m_oCreationTime{};
    SYSTEMTIME m_oLastAccessTime{};
    SYSTEMTIME m_oModificationTime{};
    uint16_t m_iAttributes = 0;
    uint64_t m_iMftIndex = 0;
    uint64_t m_iParentMftIndex = 0;
    uint8_t m_bIsFolder = 0;
};

}  // namespace ravelcore
