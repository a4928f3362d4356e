// NTFS attribute objects: a resident attribute (its value follows the
// header) and a non-resident one (its value lies in clusters of its run
// list) behind one base, and the small owner that makes the right one from
// the record's non-resident byte. Sizes, names, whole values, byte ranges,
// physical run lists and saving a stream to a file.
//
// Attribute records are read where they lie, in an MFT record buffer, while
// Init and AddExtent run; what is kept afterwards is copied. The record's length (32-bit at 4) must lie inside
// that buffer; nothing past that length is read, and every field inside it
// is checked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Types.h"
#include "ravelcore/NtfsCluster.h"
#include "ravelcore/PhysicalRunList.h"

namespace ravelcore {

// The progress of a save: two zeros, the bytes written so far, the total,
// then 1, 1 and 0; false asks to stop.
using TNtfsSaveProgress =
    std::function<bool(uint32_t, uint32_t, uint64_t written, uint64_t total, uint32_t, uint32_t, uint32_t)>;

// Attribute header flags.
inline constexpr uint16_t NTFS_ATTR_COMPRESSED = 0x0001;
inline constexpr uint16_t NTFS_ATTR_ENCRYPTED = 0x4000;
inline constexpr uint16_t NTFS_ATTR_SPARSE = 0x8000;

// The largest whole value GetData and LoadData hold.
inline constexpr uint64_t NTFS_LARGEST_WHOLE_VALUE = uint64_t(1) << 32;

class CNtfsAttributeSuper {
public:
    CNtfsAttributeSuper() = default;
    virtual ~CNtfsAttributeSuper() = default;
    CNtfsAttributeSuper(const CNtfsAttributeSuper&) = delete;
    CNtfsAttributeSuper& operator=(const CNtfsAttributeSuper&) = delete;

    // Slot 1: the stream's runs as a physical run list; the base clears it.
    virtual bool GetPhysicalRunList(CPhysicalRunList& list);
    // Slot 2.
    virtual bool Init(const uint8_t* record);
    // Slot 3: the whole value and the data size; the buffer stays the
    // attribute's until the next GetData or its deletion.
    virtual bool GetData(const uint8_t*& value, uint64_t& size);
    // Slot 4: the record's length field as Init found it.
    virtual bool GetRecordLength(uint32_t& length);
    // Slots 5 and 6.
    virtual bool GetDataSize(uint64_t& size);
    virtual bool GetAllocatedSize(uint64_t& size);
    // Slot 7: a null name and length 0 for an unnamed attribute.
    virtual bool GetName(const char16_t*& name, uint32_t& length);
    // Slot 8.
    virtual bool LoadData();
    // Slot 9: exactly count bytes from position.
    virtual bool ReadExact(uint64_t position, uint64_t count, uint8_t* buffer);
    // Slot 10: count bytes from position.
    virtual bool Read(uint64_t position, uint64_t count, uint8_t* buffer);
    // Slot 11: a further extent of a non-resident attribute.
    virtual bool AddExtent(const uint8_t* record);
    // Slot 12: writes the stream to path, a named one to "path:name".
    virtual bool SaveToFile(const WideString& path, const TNtfsSaveProgress& progress, bool* cancelled);

    bool IsNonResident() const { return m_bNonResident != 0; }
    bool IsValid() const { return m_bValid != 0; }
    int64_t GetFirstVcn() const { return m_iFirstVcn; }
    int64_t GetLastVcn() const { return m_iLastVcn; }
    // The attribute header flags (compressed, encrypted, sparse).
    uint16_t GetFlags() const { return m_iFlags; }

protected:
    // Copies the name of the record (8-bit length at 9, 16-bit offset at 10);
    // false when it does not lie inside the record.
    bool TakeName(const uint8_t* record);
    // The target file: path, and ":" with the name made valid when named.
    WideString TargetName(const WideString& path) const;

    uint8_t m_bNonResident = 0;
    int64_t m_iFirstVcn = 0;
    int64_t m_iLastVcn = 0;
    std::unique_ptr<char16_t[]> m_pName;
    uint32_t m_iNameLength = 0;
    std::unique_ptr<uint8_t[]> m_pValue;
    uint64_t m_iDataSize = 0;
    uint64_t m_iAllocatedSize = 0;
    const uint8_t* m_pRecord = nullptr;
    // Kept at Init: the record buffer may be gone when it is asked for.
    uint32_t m_iRecordLength = 0;
    uint8_t m_bValid = 0;
    uint16_t m_iFlags = 0;
};

// A resident attribute: its value copied at Init.
class CNtfsAttributeInternal : public CNtfsAttributeSuper {
public:
    bool GetPhysicalRunList(CPhysicalRunList& list) override;
    bool Init(const uint8_t* record) override;
    bool GetRecordLength(uint32_t& length) override;
    bool GetDataSize(uint64_t& size) override;
    bool GetAllocatedSize(uint64_t& size) override;
    bool LoadData() override;
    bool ReadExact(uint64_t position, uint64_t count, uint8_t* buffer) override;
    bool Read(uint64_t position, uint64_t count, uint8_t* buffer) override;
    bool SaveToFile(const WideString& path, const TNtfsSaveProgress& progress, bool* cancelled) override;
};

// A non-resident attribute: its run list, read through the volume.
class CNtfsAttributeExternal : public CNtfsAttributeSuper {
public:
    explicit CNtfsAttributeExternal(const CNtfsFileSystem* volume) : m_pVolume(volume) {}

    bool GetPhysicalRunList(CPhysicalRunList& list) override;
    bool Init(const uint8_t* record) override;
    bool GetData(const uint8_t*& value, uint64_t& size) override;
    bool GetRecordLength(uint32_t& length) override;
    bool GetDataSize(uint64_t& size) override;
    bool GetAllocatedSize(uint64_t& size) override;
    bool LoadData() override;
    // Head, whole clusters, tail; not clipped to the data size.
    bool Read(uint64_t position, uint64_t count, uint8_t* buffer) override;
    bool AddExtent(const uint8_t* record) override;
    // Streams the data size in chunks of a sixteenth of it, at most 1 MiB,
    // at least one cluster, in whole clusters.
    bool SaveToFile(const WideString& path, const TNtfsSaveProgress& progress, bool* cancelled) override;

    // count clusters from vcn, as the stream holds them.
    bool ReadVcnRange(int64_t vcn, uint64_t count, uint8_t* buffer);
    const CNtfsRunList* GetRunList() const { return m_pRunList.get(); }
    // The chunk SaveToFile writes at a time for a stream of size bytes.
    static uint64_t SaveChunkSize(uint64_t size, uint32_t cluster);

private:
    TNtfsRead ReadRange(int64_t vcn, uint64_t count, uint8_t* buffer);
    TNtfsRead ReadPart(uint64_t position, uint64_t count, uint8_t* buffer);
    // The clusters a whole value needs, or false when it would be larger than
    // the run list, the volume or NTFS_LARGEST_WHOLE_VALUE.
    bool WholeValueFits(uint64_t bytes) const;

    std::unique_ptr<CNtfsRunList> m_pRunList;
    const CNtfsFileSystem* m_pVolume;
};

// The owner: makes the resident or the non-resident form from the record.
class CNtfsAttribute {
public:
    explicit CNtfsAttribute(const CNtfsFileSystem* volume) : m_pVolume(volume) {}

    // On failure the attribute object stays, not valid.
    bool Init(const uint8_t* record);

    bool GetData(const uint8_t*& value, uint64_t& size);
    bool GetName(const char16_t*& name, uint32_t& length);
    bool AddExtent(const uint8_t* record);
    bool Read(uint64_t position, uint64_t count, uint8_t* buffer);
    bool GetDataSize(uint64_t& size);
    bool GetAllocatedSize(uint64_t& size);
    bool SaveToFile(const WideString& path, const TNtfsSaveProgress& progress, bool* cancelled);

    // The owned attribute; null before the first Init.
    CNtfsAttributeSuper* GetAttribute() const { return m_pAttribute.get(); }
    bool IsNonResident() const { return m_bNonResident != 0; }
    int64_t GetFirstVcn() const { return m_iFirstVcn; }
    int64_t GetLastVcn() const { return m_iLastVcn; }

private:
    uint8_t m_bNonResident = 0;
    int64_t m_iFirstVcn = 0;
    int64_t m_iLastVcn = 0;
    std::unique_ptr<CNtfsAttributeSuper> m_pAttribute;
    const CNtfsFileSystem* m_pVolume;
};

}  // namespace ravelcore
