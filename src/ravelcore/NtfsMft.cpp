/*
 * Reads FILE records of an NTFS volume by number and finds attributes inside them.
 * CNtfsMftFile::Init starts from the boot sector, which gives the record size and the MFT's start,
 * then builds the data stream from record 0; records from 16 up are read through that stream and
 * its shared window. CNtfsMftRecord gets its raw bytes from the volume's m_oMftFile or from a
 * caller's buffer and applies the fix-ups before attributes are searched. The searches go through
 * WalkAttributes, which does the bounds checks. The record size must be set before a
 * CNtfsMftRecord is built, because the constructor copies it.
 */
#include "ravelcore/NtfsMft.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/ByteOrder.h"
#include "ravelcore/DebugAssert.h"
#include "ravelcore/Logger.h"
#include "ravelcore/NtfsFileSystem.h"
#include "ravelcore/NtfsViews.h"

namespace ravelcore {

namespace {

// Fields of a FILE record header.
constexpr uint32_t kUsaOffset = 4;
constexpr uint32_t kUsaCount = 6;
constexpr uint32_t kFirstAttribute = 0x14;
constexpr uint32_t kFlags = 0x16;
constexpr uint32_t kBytesInUse = 0x18;
constexpr uint32_t kOwnNumber = 0x2C;
constexpr uint16_t kInUse = 0x0001;
constexpr uint16_t kFolder = 0x0002;
// The block each update-sequence word protects.
constexpr uint32_t kFixupBlock = 512;
// Reaches past the attribute id at 14 and the resident value length at 16, so both can be read
// from a walked attribute without another length check.
constexpr uint32_t kAttributeHeader = 24;

bool IsFileRecord(const uint8_t* buffer) { return std::memcmp(buffer, "FILE", 4) == 0; }

// The bytes of the $MFT stream one read-ahead window holds.
constexpr uint64_t kMftWindowBytes = 64 * 1024;

}  // namespace

// Byte 0xF6 is -10 and gives 1 << 10 = 1024 bytes; byte 2 with 8 sectors of 512 bytes per cluster
// gives 2 * 4096 = 8192. A value below -16 leaves bytes at 0, which the range check refuses.
bool NtfsRecordSize(const uint8_t* bootSector, uint32_t& size) {
    const int8_t value = int8_t(bootSector[0x40]);
    uint64_t bytes = 0;
    if (value > 0) {
        const uint64_t cluster = uint64_t(LE16(bootSector + 11)) * bootSector[13];
        bytes = uint64_t(value) * cluster;
    } else if (value < 0 && value >= -16) {
        bytes = uint64_t(1) << -value;
    }
    if (bytes < 512 || bytes > 65536 || (bytes & (bytes - 1)) != 0) return false;
    size = uint32_t(bytes);
    return true;
}

// CNtfsMftFile

CNtfsMftFile::CNtfsMftFile(const CNtfsFileSystem* volume) : m_pVolume(volume) {}

CNtfsMftFile::~CNtfsMftFile() { m_pVolume = nullptr; }

// Only the window is cleared under m_windowLock; the stream goes without it, so readers must be
// kept out by the caller. The record size and the start sector stay as they were.
void CNtfsMftFile::Reset() {
    DropWindow();
    m_pStream.reset();
    m_bInitialised = 0;
}

void CNtfsMftFile::DropWindow() const {
    std::lock_guard<std::mutex> guard(m_windowLock);
    m_oWindow.clear();
    m_iWindowStart = m_iWindowLength = 0;
    m_bWindowRead = false;
}

// Windows start at multiples of the window size. With 1024-byte records, record 100 is at byte
// 102400, so the window starts at 65536 and holds records 64 to 127. The lock is held through the
// read and the copy, so another thread cannot replace the window in between.
bool CNtfsMftFile::ReadFromWindow(uint64_t n, uint8_t* buffer) const {
    const uint64_t position = n * m_iRecordSize;
    std::lock_guard<std::mutex> guard(m_windowLock);
    if (position < m_iWindowStart || position - m_iWindowStart >= m_iWindowLength) {
        // Records are a power of two no larger than the window: none
        // straddles its end.
        uint64_t allocated = 0;
        const uint64_t window = std::max<uint64_t>(kMftWindowBytes, m_iRecordSize);
        const uint64_t start = position / window * window;
        if (!m_pStream->GetAllocatedSize(allocated) || allocated <= start) return false;
        // The last window is cut to whole records: with 100000 bytes allocated and a start of
        // 65536, 34464 bytes remain and 33 records of 1024 bytes are read.
        const uint64_t length = std::min(window, allocated - start) / m_iRecordSize * m_iRecordSize;
        if (position - start >= length) return false;
        m_oWindow.resize(length);
        m_iWindowStart = start;
        m_iWindowLength = length;
        // A window that does not read whole is not tried again for each of
        // its records.
        m_bWindowRead = m_pStream->Read(start, length, m_oWindow.data());
    }
    if (!m_bWindowRead) return false;
    std::memcpy(buffer, m_oWindow.data() + (position - m_iWindowStart), m_iRecordSize);
    return true;
}

bool CNtfsMftFile::Init(const CNtfsFileSystem* volume) {
    RC_ASSERT(volume != nullptr);
    if (!volume) return false;
    m_pVolume = volume;
    m_bInitialised = 0;
    // Bytes read through the previous stream must not answer for the new one.
    DropWindow();
    m_pStream = std::make_unique<CNtfsAttribDataStream>(volume);
    const uint8_t* boot = volume->m_oBootSector;
    if (std::memcmp(boot, "\xEB\x52\x90", 3) != 0 || std::memcmp(boot + 3, "NTFS", 4) != 0 || LE16(boot + 510) != 0xAA55)
        return false;
    uint32_t recordSize = 0, perCluster = 0;
    if (!NtfsRecordSize(boot, recordSize) || !volume->GetSectorsPerCluster(perCluster)) return false;
    const uint64_t mftLcn = LE64(boot + 0x30);
    if (mftLcn >= volume->GetClusterCount()) return false;
    // ReadRecord(0) needs both values, and CNtfsMftRecord takes its size from the volume's
    // m_oMftFile, so this object has to be that member. At 8 sectors per cluster, an MFT at
    // cluster 786432 starts at sector 6291456.
    m_iRecordSize = recordSize;
    m_iMftStartSector = mftLcn * perCluster;

    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[recordSize]);
    if (!buffer || !ReadRecord(0, buffer.get(), recordSize)) {
        OutLogMsg(3, "ERROR: CNtfsMftFile::Init Can't read the MFT record #0. \r\n");
        return false;
    }
    // If the fix-ups fail, the record keeps no buffer; both searches below then find nothing and
    // Init answers false.
    CNtfsMftRecord record(volume, buffer.get(), recordSize);
    const uint8_t* attribute = nullptr;
    // A fragmented $MFT can keep its data runs in further records, named by the attribute list.
    // Those records are loaded through this same object while m_pStream is still growing: numbers
    // below 16 come straight from the disk, higher ones through the extents collected so far.
    if (record.FindAttribute(NTFS_ATTR_ATTRIBUTE_LIST, attribute)) {
        CNtfsAttribAttribsList list(volume);
        if (list.Load(attribute)) list.CollectDataStream(*m_pStream, nullptr, 0, NTFS_ANY_ID);
    } else {
        if (!record.FindAttribute(NTFS_ATTR_DATA, attribute)) return false;
        m_pStream->Init(attribute);
    }
    m_bInitialised = 1;
    return true;
}

// Counts record slots, used or not, and drops a partial one at the end.
bool CNtfsMftFile::GetRecordCount(uint32_t& count) const {
    uint64_t allocated = 0;
    if (!m_bInitialised || !m_pStream || !m_pStream->GetAllocatedSize(allocated) || m_iRecordSize == 0) return false;
    const uint64_t records = allocated / m_iRecordSize;
    // A count beyond 32 bits is refused, never cut.
    if (records > UINT32_MAX) return false;
    count = uint32_t(records);
    return true;
}

// The low records bypass the stream because record 0 has to be read before a stream exists. With
// 1024-byte records, record 5 is 10 sectors after the MFT's start. The buffer may be overwritten
// even when the answer is false, as the signature is checked last.
bool CNtfsMftFile::ReadRecord(uint64_t n, uint8_t* buffer, uint32_t size) const {
    RC_ASSERT(m_pVolume != nullptr);
    if (!m_pVolume || m_iRecordSize == 0 || size < m_iRecordSize || !buffer) return false;
    // An exception, such as the window's resize running out of memory, is turned into a failed
    // read.
    try {
        if (n < NTFS_RECORDS_ON_DISK) {
            const uint64_t sectors = m_iRecordSize / NTFS_IO_SECTOR;
            if (ReadVolumeSectors(m_pVolume->m_iStartSector, m_iMftStartSector + n * sectors, sectors, buffer,
                                  m_iRecordSize) != TNtfsRead::ok)
                return false;
        } else {
            // The division keeps n * m_iRecordSize from wrapping round, here and in
            // ReadFromWindow.
            if (!m_pStream || n > UINT64_MAX / m_iRecordSize) return false;
            // A window that does not read whole leaves every record to be read alone.
            if (!ReadFromWindow(n, buffer) && !m_pStream->Read(n * m_iRecordSize, m_iRecordSize, buffer))
                return false;
        }
    } catch (...) {
        return false;
    }
    return IsFileRecord(buffer);
}

// The outputs are set only once the record is read and its fix-ups hold. The file name is looked
// for in this record alone; an attribute list is not followed.
bool CNtfsMftFile::ClassifyRecord(uint64_t n, int64_t& parent, uint32_t& kind, uint8_t& inUse) const {
    if (m_iRecordSize == 0) return false;
    std::vector<uint8_t> buffer(m_iRecordSize);
    if (!ReadRecord(n, buffer.data(), m_iRecordSize)) return false;
    CNtfsMftRecord record(m_pVolume, buffer.data(), m_iRecordSize);
    if (!record.IsAttached()) return false;
    inUse = (LE16(buffer.data() + kFlags) & kInUse) ? 1 : 0;
    kind = 2;
    parent = -1;
    const uint8_t* attribute = nullptr;
    if (record.FindAttribute(NTFS_ATTR_FILE_NAME, attribute)) {
        CNtfsAttribFileName name(m_pVolume);
        if (name.Init(attribute)) parent = int64_t(name.m_iParentReference);
    }
    return true;
}

// CNtfsMftRecord

CNtfsMftRecord::CNtfsMftRecord(const CNtfsFileSystem* volume) : m_pVolume(volume) {
    // Copied once, so a later change of the MFT's record size does not reach this object. While it
    // is 0, Load and Attach refuse.
    if (volume) m_iRecordSize = volume->m_oMftFile.GetRecordSize();
}

CNtfsMftRecord::CNtfsMftRecord(const CNtfsFileSystem* volume, uint32_t n) : CNtfsMftRecord(volume) { Load(n); }

CNtfsMftRecord::CNtfsMftRecord(const CNtfsFileSystem* volume, uint8_t* buffer, uint32_t size)
    : CNtfsMftRecord(volume) {
    // IsAttached reports on this constructor alone; a direct call of Attach sets m_bValid but not
    // m_bAttached.
    if (Attach(buffer, size)) m_bAttached = 1;
}

// Frees an owned buffer; an attached one is merely forgotten, as it belongs to the caller.
void CNtfsMftRecord::DropBuffer() {
    m_pBuffer = nullptr;
    m_pOwned.reset();
}

// NTFS writes the same number at the end of each 512-byte block and saves the real words in the
// array, so a differing number shows a block from another write. A 1024-byte record has count 3,
// and the words at 510 and 1022 are restored. Run it once per buffer: the restored words would
// normally fail a second check. A buffer without "FILE" is left alone and accepted.
bool CNtfsMftRecord::ApplyFixups(uint8_t* buffer) {
    if (!buffer || !IsFileRecord(buffer)) return true;
    RC_ASSERT(m_pVolume != nullptr);
    if (!m_pVolume || m_iRecordSize < kFixupBlock) return false;
    const uint32_t at = LE16(buffer + kUsaOffset), count = LE16(buffer + kUsaCount);
    // One word for the number, one per 512-byte block, inside the record.
    if (count != m_iRecordSize / kFixupBlock + 1 || at + 2u * count > m_iRecordSize) return false;
    const uint16_t number = LE16(buffer + at);
    // Compared in full before the first word is restored, so a refused record stays unchanged.
    for (uint32_t i = 1; i < count; ++i)
        if (LE16(buffer + i * kFixupBlock - 2) != number) return false;
    for (uint32_t i = 1; i < count; ++i) std::memcpy(buffer + i * kFixupBlock - 2, buffer + at + 2 * i, 2);
    return true;
}

// Expects an object that holds no buffer yet. After a failure the buffer is gone, and the searches
// and getters answer as for an empty record.
bool CNtfsMftRecord::Load(uint32_t n) {
    m_bValid = 0;
    RC_ASSERT(m_pVolume != nullptr);
    if (!m_pVolume || m_iRecordSize == 0) return false;
    RC_ASSERT(m_pBuffer == nullptr);
    m_pOwned.reset(new (std::nothrow) uint8_t[m_iRecordSize]);
    m_pBuffer = m_pOwned.get();
    m_bOwnsBuffer = 1;
    if (!m_pBuffer || !m_pVolume->m_oMftFile.ReadRecord(n, m_pBuffer, m_iRecordSize) || !ApplyFixups(m_pBuffer)) {
        DropBuffer();
        return false;
    }
    m_iRecordNumber = n;
    m_bValid = 1;
    return true;
}

// The fix-ups are written into the caller's buffer, which must outlive this object's use of it.
bool CNtfsMftRecord::Attach(uint8_t* buffer, uint32_t size) {
    m_bValid = 0;
    DropBuffer();
    m_bOwnsBuffer = 0;
    m_iRecordNumber = UINT32_MAX;
    if (!buffer || m_iRecordSize == 0 || size < m_iRecordSize) return false;
    m_pBuffer = buffer;
    if (!ApplyFixups(buffer)) {
        m_pBuffer = nullptr;
        return false;
    }
    m_bValid = 1;
    return true;
}

// With the first attribute at 56 and 416 bytes in use, available is 360. Bytes beyond those in use
// are never offered, since they can be left from older attributes.
bool CNtfsMftRecord::GetFirstAttribute(const uint8_t*& first, uint32_t& available) const {
    if (!m_pBuffer) return false;
    const uint32_t at = LE16(m_pBuffer + kFirstAttribute), inUse = LE32(m_pBuffer + kBytesInUse);
    if (inUse > m_iRecordSize || at >= inUse) return false;
    first = m_pBuffer + at;
    available = inUse - at;
    return true;
}

void CNtfsMftRecord::WalkAttributes(const std::function<bool(const TNtfsAttributeRef&)>& visit) const {
    const uint8_t* p = nullptr;
    uint32_t left = 0;
    if (!GetFirstAttribute(p, left)) return;
    // Every step moves on by at least a header: the walk ends within the record.
    while (left >= 4 && LE32(p) != NTFS_ATTR_END) {
        // The end marker needs just 4 bytes, so the full header is demanded only after the loop
        // has ruled the marker out.
        if (left < kAttributeHeader) return;
        const uint32_t length = LE32(p + 4);
        if (length < kAttributeHeader || length > left) return;
        const uint32_t nameLength = p[9], nameAt = LE16(p + 10);
        // Lets NtfsAttributeNameIs read the name without checks of its own.
        if (nameLength && nameAt + 2 * nameLength > length) return;
        if (!visit({p, LE32(p), length})) return;
        p += length;
        left -= length;
    }
}

// Expects an attribute that WalkAttributes has passed. The comparison is by code unit, so case
// matters.
bool NtfsAttributeNameIs(const uint8_t* attribute, const char16_t* name, uint32_t nameLength) {
    if (!name) return true;
    const uint32_t length = attribute[9], at = LE16(attribute + 10);
    if (length != nameLength) return false;
    for (uint32_t i = 0; i < length; ++i)
        if (LE16(attribute + at + 2 * i) != name[i]) return false;
    return true;
}

bool CNtfsMftRecord::FindAttribute(uint32_t type, const uint8_t*& attribute) const {
    return FindAttribute(type, nullptr, 0, NTFS_ANY_ID, attribute);
}

// The first match wins. The pointer leads into the record's buffer and is void once that buffer is
// released.
bool CNtfsMftRecord::FindAttribute(uint32_t type, const char16_t* name, uint32_t nameLength, int32_t id,
                                   const uint8_t*& attribute) const {
    attribute = nullptr;
    WalkAttributes([&](const TNtfsAttributeRef& a) {
        // Attributes are sorted by type.
        if (a.type > type) return false;
        if (a.type == type && NtfsAttributeNameIs(a.record, name, nameLength) &&
            (id == NTFS_ANY_ID || LE16(a.record + 14) == uint32_t(id))) {
            attribute = a.record;
            return false;
        }
        return true;
    });
    return attribute != nullptr;
}

// Taken from the record's own header, so it also works for an attached record, whose
// m_iRecordNumber is UINT32_MAX.
bool CNtfsMftRecord::GetRecordNumber(uint64_t& n) const {
    if (!m_pBuffer) return false;
    n = LE32(m_pBuffer + kOwnNumber);
    return true;
}

bool CNtfsMftRecord::IsFolder() const { return m_pBuffer && (LE16(m_pBuffer + kFlags) & kFolder); }

// Without a buffer the record counts as deleted, yet not as a folder.
bool CNtfsMftRecord::IsDeleted() const { return !m_pBuffer || !(LE16(m_pBuffer + kFlags) & kInUse); }

uint8_t CNtfsMftRecord::GetFlagsByte() const { return m_pBuffer ? m_pBuffer[kFlags] : 0; }

// A resident stream has its length in 32 bits at 16, a non-resident one in 64 bits at 48, which
// takes a header of 56 bytes. The result is 0 when this record has no unnamed data attribute, even
// if another record holds it.
uint64_t CNtfsMftRecord::GetUnnamedDataSize() const {
    uint64_t size = 0;
    WalkAttributes([&](const TNtfsAttributeRef& a) {
        if (a.type != NTFS_ATTR_DATA || a.record[9] != 0) return true;
        if (a.record[8] == 0)
            size = LE32(a.record + 16);
        else if (a.length >= 56)
            size = LE64(a.record + 48);
        return false;
    });
    return size;
}

}  // namespace ravelcore
