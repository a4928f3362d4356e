// The lowest layer of the NTFS library: cluster numbers turned into sector
// reads of the assembled volume, and the run list (mapping pairs) of a
// non-resident attribute decoded into runs, with VCN lookups and reads of
// whole clusters. Compressed attributes read decompressed, per compression
// unit.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ravelcore/NtfsFileSystem.h"

namespace ravelcore {

// Run types.
inline constexpr uint32_t NTFS_RUN_DATA = 0;
inline constexpr uint32_t NTFS_RUN_SPARSE = 1;

// How a read ended: every byte read; every byte there but unreadable sectors
// read as zeros; not done (a cluster not mapped, a bad request).
enum class TNtfsRead { ok, damaged, failed };

// Reads count 512-byte sectors from base + sector of the assembled volume.
TNtfsRead ReadVolumeSectors(uint64_t base, uint64_t sector, uint64_t count, void* buffer, uint64_t size);

// One run of a run list.
struct _tag_runlistitem {
    int64_t iVcn = 0;     // first cluster inside the attribute
    int64_t iLcn = 0;     // first cluster on the volume; a sparse run keeps the previous run's
    int64_t iLength = 0;  // clusters
    uint32_t iType = NTFS_RUN_DATA;

    bool operator==(const _tag_runlistitem&) const = default;
};

class CNtfsCluster {
public:
    explicit CNtfsCluster(const CNtfsFileSystem* volume);
    // Load the clusters at once; IsLoaded tells how that went.
    CNtfsCluster(const CNtfsFileSystem* volume, uint64_t lcn);
    CNtfsCluster(const CNtfsFileSystem* volume, uint64_t lcn, uint32_t count);
    CNtfsCluster(const CNtfsCluster&) = delete;
    CNtfsCluster& operator=(const CNtfsCluster&) = delete;

    bool GetClusterSize(uint32_t& bytes) const;
    // Reads count clusters (0: the default count) into the reader's buffer.
    // When the read as a whole fails, each sector is read alone; sectors
    // that cannot be read stay zero and the answer is false.
    bool ReadClusters(uint64_t lcn, uint32_t count = 0);
    bool Reload();
    // Type 1 fills min(count x cluster, size) bytes with zeros; type 0 reads
    // the clusters straight into the caller's buffer, which must hold them.
    // bytes is count x cluster, capped at size.
    bool ReadRun(uint64_t lcn, uint32_t count, uint32_t type, uint8_t* buffer, uint32_t size, uint32_t& bytes);
    bool ReadRunItem(const _tag_runlistitem& item, uint8_t* buffer, uint32_t size, uint32_t& bytes);
    // Copies min(size, capacity) bytes of the reader's buffer.
    bool CopyData(uint8_t* buffer, uint32_t size, uint32_t& bytes) const;

    bool IsLoaded() const { return m_bLoaded; }
    // The result of the last read, with damage told apart from failure.
    TNtfsRead LastRead() const { return m_eLastRead; }
    // Like ReadRun, with damage told apart from failure.
    TNtfsRead ReadRunChecked(uint64_t lcn, uint64_t count, uint32_t type, uint8_t* buffer, uint64_t size,
                             uint64_t& bytes);

private:
    TNtfsRead ReadInto(uint64_t lcn, uint64_t count, uint8_t* buffer, uint64_t size);

    uint64_t m_iLcn = 0;
    uint32_t m_iDefaultCount = 1;
    bool m_bReady = true;
    bool m_bLoaded = false;
    std::unique_ptr<uint8_t[]> m_pData;
    uint64_t m_iCapacity = 0;
    TNtfsRead m_eLastRead = TNtfsRead::ok;
    const CNtfsFileSystem* m_pVolume;
};

class CNtfsRunList {
public:
    explicit CNtfsRunList(const CNtfsFileSystem* volume) : m_pVolume(volume) {}
    // Decodes the record at once.
    CNtfsRunList(const CNtfsFileSystem* volume, const uint8_t* record);
    CNtfsRunList(const CNtfsRunList&) = delete;
    CNtfsRunList& operator=(const CNtfsRunList&) = delete;

    // The record must hold its length (32-bit at 4) inside the caller's
    // buffer; nothing past that length is read.
    bool Init(const uint8_t* record);
    // A further extent: its first VCN must follow the list's last VCN and its
    // type must be the list's, and its pairs must decode; otherwise false and
    // the list is unchanged.
    bool AddExtent(const uint8_t* record);
    bool Decode(bool reset);
    void Clear();

    bool GetRunCount(uint64_t& count) const;
    bool GetTotalClusters(uint64_t& total) const;
    bool GetRun(uint64_t index, int64_t& lcn, int64_t& vcn, int64_t& length, uint32_t& type) const;
    bool GetRunItem(uint64_t index, const _tag_runlistitem*& item) const;
    const std::vector<_tag_runlistitem>& Items() const { return m_oItems; }
    int64_t GetFirstVcn() const { return m_iFirstVcn; }
    int64_t GetLastVcn() const { return m_iLastVcn; }
    // The clusters from VCN 0 to the end of the last run.
    uint64_t GetMappedClusters() const {
        return m_oItems.empty() ? 0 : uint64_t(m_oItems.back().iVcn + m_oItems.back().iLength);
    }
    // Clusters of one compression unit; 0 for a stream that is not compressed.
    uint32_t GetCompressionUnit() const { return m_iCompressionUnit; }

    bool LookupVcn(int64_t vcn, int64_t& lcn, uint32_t& type, int64_t& left) const;
    // Reads count bytes from offset, both whole clusters, decompressed for a
    // compressed stream; sparse ranges read as zeros.
    bool ReadBytes(uint64_t offset, uint64_t count, uint8_t* buffer);
    // One read of count clusters from lcn; sectors = the 512-byte sectors read.
    bool ReadClusters(uint64_t lcn, uint64_t count, uint8_t* buffer, uint64_t& sectors);
    void MergeRuns();

    // count clusters of the attribute from vcn, as the stream holds them
    // (decompressed for a compressed stream).
    TNtfsRead ReadVcns(int64_t vcn, uint64_t count, uint8_t* buffer);

private:
    bool TakeRecord(const uint8_t* record);
    // Appends the run of one mapping-pairs entry; false ends the decode.
    bool AppendRun(int64_t length, int64_t offset, bool hasOffset, int64_t& vcn, int64_t& lcn);
    TNtfsRead ReadPlainVcns(int64_t vcn, uint64_t count, uint8_t* buffer);
    // The clusters of compression unit unit, as the stream holds them, into
    // m_oUnit.
    TNtfsRead LoadUnit(int64_t unit);
    void ForgetUnit() { m_iUnitLoaded = -1; }

    int64_t m_iFirstVcn = 0;
    int64_t m_iLastVcn = -1;
    uint32_t m_iType = 0;
    uint16_t m_iId = 0;
    uint32_t m_iCompressionUnit = 0;
    const uint8_t* m_pRecord = nullptr;
    std::vector<_tag_runlistitem> m_oItems;
    uint64_t m_iTotal = 0;
    bool m_bMerged = false;
    const CNtfsFileSystem* m_pVolume;
    // The compression unit last decoded and its bytes.
    int64_t m_iUnitLoaded = -1;
    TNtfsRead m_eUnitRead = TNtfsRead::ok;
    std::vector<uint8_t> m_oUnit;
    std::vector<uint8_t> m_oStored;
};

}  // namespace ravelcore
