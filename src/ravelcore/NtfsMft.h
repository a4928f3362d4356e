// The Master File Table of one NTFS volume: the boot-sector checks, the
// record size and the MFT's start, the $MFT's own data stream built from
// record 0, and records read by number; and one FILE record in memory with
// its update-sequence fix-up applied, its attributes found by one bounded
// walk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ravelcore {

class CNtfsFileSystem;
class CNtfsAttribDataStream;

inline constexpr uint32_t NTFS_ATTR_STANDARD_INFORMATION = 0x10;
inline constexpr uint32_t NTFS_ATTR_ATTRIBUTE_LIST = 0x20;
inline constexpr uint32_t NTFS_ATTR_FILE_NAME = 0x30;
inline constexpr uint32_t NTFS_ATTR_DATA = 0x80;
inline constexpr uint32_t NTFS_ATTR_INDEX_ROOT = 0x90;
inline constexpr uint32_t NTFS_ATTR_INDEX_ALLOCATION = 0xA0;
inline constexpr uint32_t NTFS_ATTR_END = 0xFFFFFFFF;
// No attribute id to match.
inline constexpr int32_t NTFS_ANY_ID = -1;
// Records below this number are read straight from the disk.
inline constexpr uint64_t NTFS_RECORDS_ON_DISK = 16;

// The record size of a boot sector: the signed clusters-per-record byte at
// 0x40 (v > 0: v clusters; v < 0: 2^-v bytes); false for 0 and for sizes
// that are not a power of two from 512 to 65,536.
bool NtfsRecordSize(const uint8_t* bootSector, uint32_t& size);

class CNtfsMftFile {
public:
    explicit CNtfsMftFile(const CNtfsFileSystem* volume = nullptr);
    ~CNtfsMftFile();
    CNtfsMftFile(const CNtfsMftFile&) = delete;
    CNtfsMftFile& operator=(const CNtfsMftFile&) = delete;

    bool Init(const CNtfsFileSystem* volume);
    void Reset();
    // Records of the $MFT stream: its allocated size / the record size.
    bool GetRecordCount(uint32_t& count) const;
    // Record n without fix-up into size bytes at buffer (at least the record
    // size); true when it begins with "FILE".
    bool ReadRecord(uint64_t n, uint8_t* buffer, uint32_t size) const;
    // Whether record n is in use, its kind (2) and the parent of its first
    // file name (-1 without one).
    bool ClassifyRecord(uint64_t n, int64_t& parent, uint32_t& kind, uint8_t& inUse) const;

    // Bytes of one MFT record; 0 until the MFT is set up.
    uint32_t GetRecordSize() const { return m_iRecordSize; }
    void SetRecordSize(uint32_t size) { m_iRecordSize = size; }
    bool IsInitialised() const { return m_bInitialised != 0; }
    // In 512-byte sectors from the volume's start.
    uint64_t GetMftStartSector() const { return m_iMftStartSector; }
    const CNtfsAttribDataStream* GetStream() const { return m_pStream.get(); }

private:
    // Record n from the read-ahead window, reading the window when it does
    // not hold it; false when the window did not read whole (the caller
    // then reads the record alone).
    bool ReadFromWindow(uint64_t n, uint8_t* buffer) const;
    void DropWindow() const;

    uint32_t m_iRecordSize = 0;
    uint8_t m_bInitialised = 0;
    uint64_t m_iMftStartSector = 0;
    const CNtfsFileSystem* m_pVolume;
    std::unique_ptr<CNtfsAttribDataStream> m_pStream;
    // Records are read in order by the load: one read of a few clusters
    // serves many of them. Readers on other threads share the window.
    mutable std::mutex m_windowLock;
    mutable std::vector<uint8_t> m_oWindow;
    mutable uint64_t m_iWindowStart = 0;
    mutable uint64_t m_iWindowLength = 0;
    mutable bool m_bWindowRead = false;
};

// One attribute header met by the walk: where it starts and its length,
// both inside the record's bytes in use, its name inside it.
struct TNtfsAttributeRef {
    const uint8_t* record = nullptr;
    uint32_t type = 0;
    uint32_t length = 0;
};

class CNtfsMftRecord {
public:
    explicit CNtfsMftRecord(const CNtfsFileSystem* volume);
    CNtfsMftRecord(const CNtfsFileSystem* volume, uint32_t n);
    // Attaches the caller's buffer (not owned).
    CNtfsMftRecord(const CNtfsFileSystem* volume, uint8_t* buffer, uint32_t size);
    CNtfsMftRecord(const CNtfsMftRecord&) = delete;
    CNtfsMftRecord& operator=(const CNtfsMftRecord&) = delete;

    bool Load(uint32_t n);
    bool Attach(uint8_t* buffer, uint32_t size);
    // Checks the update-sequence array (offset at 4, count at 6, one word
    // per 512 bytes) in full, then puts the saved words back.
    bool ApplyFixups(uint8_t* buffer);

    bool GetFirstAttribute(const uint8_t*& first, uint32_t& available) const;
    bool FindAttribute(uint32_t type, const uint8_t*& attribute) const;
    // With a name (null: any), only an attribute of exactly that name
    // matches (length 0: only an unnamed one); with an id other than
    // NTFS_ANY_ID, only that id.
    bool FindAttribute(uint32_t type, const char16_t* name, uint32_t nameLength, int32_t id,
                       const uint8_t*& attribute) const;
    // Calls visit for each attribute header in order until it answers false.
    void WalkAttributes(const std::function<bool(const TNtfsAttributeRef&)>& visit) const;

    bool GetRecordNumber(uint64_t& n) const;
    bool IsFolder() const;
    bool IsDeleted() const;
    uint8_t GetFlagsByte() const;
    uint64_t GetUnnamedDataSize() const;
    bool IsLoaded() const { return m_bValid != 0; }
    bool IsAttached() const { return m_bAttached != 0; }
    const uint8_t* GetBuffer() const { return m_pBuffer; }

private:
    void DropBuffer();

    const CNtfsFileSystem* m_pVolume;
    uint32_t m_iRecordSize = 0;
    uint8_t m_bOwnsBuffer = 1;
    uint8_t* m_pBuffer = nullptr;
    std::unique_ptr<uint8_t[]> m_pOwned;
    uint8_t m_bValid = 0;
    uint32_t m_iRecordNumber = UINT32_MAX;
    uint8_t m_bAttached = 0;
};

// Whether the attribute's name equals the given one exactly (null: any).
bool NtfsAttributeNameIs(const uint8_t* attribute, const char16_t* name, uint32_t nameLength);

}  // namespace ravelcore
