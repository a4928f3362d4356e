// Typed views of the NTFS attributes the library uses (data streams, file
// names, standard information, the folder index root and allocation), and
// the attribute list that gathers the pieces of a stream or an index from
// the records it names.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Time.h"
#include "platform/Types.h"
#include "ravelcore/NtfsAttribute.h"
#include "ravelcore/NtfsMft.h"

namespace ravelcore {

class CNtfsAttribDataStream {
public:
    explicit CNtfsAttribDataStream(const CNtfsFileSystem* volume) : m_pVolume(volume) {}

    // Sets the stream up from its first $DATA record; false when the
    // attribute does not set up.
    bool Init(const uint8_t* record);
    bool AddExtent(const uint8_t* record);
    bool Read(uint64_t position, uint64_t count, uint8_t* buffer) const;
    bool GetDataSize(uint64_t& size) const;
    bool GetAllocatedSize(uint64_t& size) const;
    void ClearName() { m_oName.clear(); }

    // Empty for the unnamed stream.
    const WideString& GetName() const { return m_oName; }
    // Null until Init.
    CNtfsAttribute* GetAttribute() const { return m_pAttribute.get(); }

private:
    std::unique_ptr<CNtfsAttribute> m_pAttribute;
    const CNtfsFileSystem* m_pVolume;
    WideString m_oName;
};

// A copy of one $FILE_NAME value.
class CNtfsAttribFileName {
public:
    explicit CNtfsAttribFileName(const CNtfsFileSystem* volume) : m_pVolume(volume) {}
    bool Init(const uint8_t* record);

    bool m_bValid = false;
    uint64_t m_iParentReference = 0;  // the record number: the reference's low 48 bits
    uint64_t m_iDataSize = 0;
    WideString m_oName;
    uint8_t m_iNamespace = 0;  // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS

private:
    const CNtfsFileSystem* m_pVolume;
};

// A copy of one $STANDARD_INFORMATION value; times as they are stored (UTC).
class CNtfsAttribStdInfo {
public:
    explicit CNtfsAttribStdInfo(const CNtfsFileSystem* volume) : m_pVolume(volume) {}
    bool Init(const uint8_t* record);

    bool m_bValid = false;
    uint16_t m_iAttributes = 0;
    SYSTEMTIME m_oCreationTime;
    SYSTEMTIME m_oModificationTime;
    SYSTEMTIME m_oLastAccessTime;

private:
    const CNtfsFileSystem* m_pVolume;
};

class CNtfsAttribIndexRoot {
public:
    explicit CNtfsAttribIndexRoot(const CNtfsFileSystem* volume) : m_oAttribute(volume) {}
    bool Init(const uint8_t* record);
    bool AddExtent(const uint8_t* record);
    bool Reset() { return true; }
    bool Read(uint64_t position, uint64_t count, uint8_t* buffer) { return m_oAttribute.Read(position, count, buffer); }

    CNtfsAttribute m_oAttribute;  // of the volume
    const uint8_t* m_pValue = nullptr;
    uint64_t m_iValueSize = 0;
};

class CNtfsAttribIndexAllocation {
public:
    explicit CNtfsAttribIndexAllocation(const CNtfsFileSystem* volume) : m_pVolume(volume) {}
    bool Init(const uint8_t* record);
    bool AddExtent(const uint8_t* record);
    bool Reset() { return true; }
    bool Read(uint64_t position, uint64_t count, uint8_t* buffer) {
        return m_pAttribute && m_pAttribute->Read(position, count, buffer);
    }
    CNtfsAttribute* GetAttribute() const { return m_pAttribute.get(); }

private:
    std::unique_ptr<CNtfsAttribute> m_pAttribute;
    const CNtfsFileSystem* m_pVolume;
};

// One entry of an attribute list.
struct _tag_mftclusters_indedx {
    uint32_t iType = 0;
    WideString oName;        // empty: no name
    uint8_t iNameLength = 0;
    uint64_t iFirstVcn = 0;  // low 48 bits
    uint64_t iBaseRecord = 0;  // low 48 bits of the reference of the record holding the attribute
    uint16_t iAttributeId = 0;
};

class CNtfsAttribAttribsList {
public:
    explicit CNtfsAttribAttribsList(const CNtfsFileSystem* volume) : m_oAttribute(volume), m_pVolume(volume) {}

    bool Load(const uint8_t* record);
    void ClearEntries() { m_oEntries.clear(); }
    // The stream from the $DATA entries of the name (null: any; exactly that
    // name otherwise, length 0 for the unnamed stream) and id (NTFS_ANY_ID:
    // any), in list order.
    bool CollectDataStream(CNtfsAttribDataStream& stream, const char16_t* name, uint32_t nameLength, int32_t id);
    bool CollectIndexRoot(CNtfsAttribIndexRoot& view, const char16_t* name, uint32_t nameLength, int32_t id);
    bool CollectIndexAllocation(CNtfsAttribIndexAllocation& view);
    // The distinct $DATA names (the unnamed stream's empty name among them).
    bool CountDataStreams(uint32_t& count);
    // The n-th distinct $DATA name and the id of the entry where it first occurs.
    bool GetDataStreamName(uint32_t n, WideString& name, uint16_t& id);

    const std::vector<_tag_mftclusters_indedx>& Entries() const { return m_oEntries; }

private:
    // The entries of the list value, walked within their bounds.
    bool ReadEntries(std::vector<_tag_mftclusters_indedx>& entries);
    // The distinct $DATA names in order of first occurrence, with their ids.
    bool DataStreamNames(std::vector<std::pair<WideString, uint16_t>>& names);

    std::vector<_tag_mftclusters_indedx> m_oEntries;
    CNtfsAttribute m_oAttribute;
    const CNtfsFileSystem* m_pVolume;
};

}  // namespace ravelcore
