/*
 * Recognises an NTFS volume by its boot sector, lists its files in the item store and later reads
 * or saves them by MFT record number. LoadFileSystem stores the start sector and boot sector,
 * opens the MFT, then turns one record after another into a CNtfsFile that AddFileItem hands to
 * the store. A full load ends by resetting m_oMftFile, so ReadFileData and SaveFileStreams go
 * through UseMft, which opens it again and leaves a shared lock for the caller to hold. Test and
 * CheckStructures rate a possible volume start; both begin with PrepareTest, which overwrites the
 * geometry kept in this object.
 */
#include "ravelcore/NtfsFileSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/Time.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/Logger.h"
#include "ravelcore/NtfsAttribute.h"
#include "ravelcore/NtfsFile.h"
#include "ravelcore/NtfsViews.h"
#include "ravelcore/StatusInfo.h"
#include "ravelcore/StringTools.h"
#include "ravelcore/UniversalFileSystem.h"

namespace ravelcore {

namespace {

// Boot-sector fields.
constexpr uint32_t kBytesPerSector = 0x0B;
constexpr uint32_t kSectorsPerCluster = 0x0D;
constexpr uint32_t kTotalSectors = 0x28;
// This field and the mirror's hold cluster numbers, so they need multiplying by the sectors per
// cluster before a sector read.
constexpr uint32_t kMftCluster = 0x30;
constexpr uint32_t kMftMirrorCluster = 0x38;
constexpr uint32_t kSignature = 0x1FE;

// Records of the volume's own metadata files, and the folder $Extend whose
// children are metadata too: only there does a name beginning with "$" mark
// a file that is not the user's.
constexpr uint64_t kMetadataRecords = 24;
constexpr uint32_t kExtendRecord = 11;
constexpr uint32_t kRootRecord = 5;
// LoadFileSystem skips this record: $BadClus has a sparse stream as long as the volume, which is
// no measure of data found.
constexpr uint32_t kBadClusRecord = 8;

// The test's record-count estimate divides the $MFT's length by this.
constexpr int64_t kTestRecordDivisor = 1030;
// Sampling begins above the metadata records (kMetadataRecords is 24), so the counts speak for
// ordinary records.
constexpr uint32_t kTestFirstSample = 32;
// Callers of Test must pass text buffers of at least this many bytes, because snprintf is given
// this size and not the real one.
constexpr size_t kTestTextSize = 255;
// The records whose folders the structure check walks.
constexpr uint32_t kCheckRecords = 1024;
constexpr uint64_t kLogFileRecord = 2;
constexpr uint64_t kAttrDefRecord = 4;
constexpr uint64_t kUpCaseRecord = 10;
constexpr uint64_t kLogPageSize = 4096;
// The log-file pages the structure check reads (4 MiB).
constexpr uint64_t kCheckLogPages = 1024;

// Widens OEM text, whatever the name suggests: progress messages are formatted with snprintf,
// while the status calls take wide strings.
WideString Narrowed(const char* text) { return OemToWide(text); }

// Either buffer may be null and is then left out.
void SetBothTexts(char* good, char* bad, const char* text) {
    if (good) std::snprintf(good, kTestTextSize, "%s", text);
    if (bad) std::snprintf(bad, kTestTextSize, "%s", text);
}

// Long loops poll this between two steps, so the step in progress still finishes before the loop
// ends.
bool Stopping() {
    return AdapterState().cancel.load() != 0 || AdapterState().shutdown.load() != 0;
}

// The modification time as "%d %b %Y %H:%M:%S", to the second; empty when
// the record had no valid time.
WideString ModificationText(const SYSTEMTIME& time) {
    // Milliseconds are cut on a copy, so 12:30:45.900 enters the conversion as 12:30:45 and no
    // rounding can carry it to the next second.
    SYSTEMTIME seconds = time;
    seconds.wMilliseconds = 0;
    TDateTime value = 0;
    if (!TrySystemTimeToDateTime(seconds, value)) return {};
    return LostFolderDateText(value);
}

}  // namespace

// Accepts a sector only if every hard check passes; the size and null test comes first because the
// later ones read at fixed offsets up to 0x1FF. The sector size the volume states must equal the
// one the caller reads with, so a 2048-byte volume is refused when offered with 512.
bool IsNtfsBootSector(const uint8_t* b, uint32_t size, uint32_t sectorSize) {
    if (size < NTFS_BOOT_SECTOR_SIZE || b == nullptr) return false;
    // The jump opcode 0xEB is required, but its operand is checked only in the usual form: after
    // 0x52 the next byte must be 0x90, while another jump distance passes.
    if (b[0] != 0xEB || (b[1] == 0x52 && b[2] != 0x90)) return false;
    const uint16_t bytesPerSector = LE16(b + kBytesPerSector);
    if (bytesPerSector != sectorSize) return false;
    if (std::memcmp(b + 3, "NTFS", 4) != 0) return false;
    if (LE16(b + kSignature) != 0xAA55) return false;
    if (bytesPerSector != 512 && bytesPerSector != 2048) return false;
    // Rejects only when all three bytes are non-zero; one zero among them is enough to pass.
    if (b[0x10] != 0 && b[0x11] != 0 && b[0x12] != 0) return false;
    // Any power of two up to 128: clusters of 512 bytes to 64 KiB.
    const uint8_t perCluster = b[kSectorsPerCluster];
    // A power of two shares no bit with its predecessor: 8 & 7 is 0 and passes, 6 & 5 is 4 and
    // fails. Zero needs its own test, as it would pass this one.
    if (perCluster == 0 || (perCluster & (perCluster - 1)) != 0) return false;
    // Four weak signs are counted rather than enforced, so a boot sector with unusual values in up
    // to three of them is still accepted; all four together reject it.
    const int oddities = (LE16(b + 0x13) != 0) + (LE16(b + 0x16) != 0) + (LE16(b + 0x18) != 63) +
                         (LE32(b + 0x20) != 0 && LE32(b + 0x24) != 0);
    return oddities < 4;
}

CNtfsFileSystem::CNtfsFileSystem(int32_t initialId) { m_iFsId = initialId; }

CNtfsFileSystem::~CNtfsFileSystem() = default;

void CNtfsFileSystem::SetType(int32_t type) { m_iFsType = type; }

// Both values are in sectors and come from the last LoadFileSystem or PrepareTest; the latter sets
// the total to 0.
bool CNtfsFileSystem::GetExtent(uint64_t& firstSector, uint64_t& length) {
    firstSector = m_iStartSector;
    length = m_iTotalSectors;
    return true;
}

// Multiplies the two boot-sector fields, for example 512 * 8 = 4096 bytes. On false the output is
// untouched. A successful result is a non-zero multiple of NTFS_IO_SECTOR, which the divisions in
// the callers depend on.
bool CNtfsFileSystem::GetClusterSize(uint32_t& bytes) const {
    const uint32_t size = uint32_t(LE16(m_oBootSector + kBytesPerSector)) * m_oBootSector[kSectorsPerCluster];
    if (size == 0 || size > NTFS_MAX_CLUSTER_SIZE || size % NTFS_IO_SECTOR != 0) return false;
    bytes = size;
    return true;
}

// Counts in units of NTFS_IO_SECTOR, the unit of the disk reads, and not in the volume's own
// sectors; the two differ when the boot sector states another sector size.
bool CNtfsFileSystem::GetSectorsPerCluster(uint32_t& sectors) const {
    uint32_t size = 0;
    if (!GetClusterSize(size)) return false;
    sectors = size / NTFS_IO_SECTOR;
    return true;
}

// Rounds down: 1,000,003 sectors at 8 per cluster give 125,000 clusters and the last 3 sectors are
// not counted. Neither divisor can be 0 once GetClusterSize has succeeded. A result of 0 also
// stands for an unusable cluster size.
uint64_t CNtfsFileSystem::GetClusterCount() const {
    uint32_t size = 0;
    if (!GetClusterSize(size)) return 0;
    const uint16_t bytesPerSector = LE16(m_oBootSector + kBytesPerSector);
    const uint64_t sectors = LE64(m_oBootSector + kTotalSectors);
    const uint64_t perCluster = size / bytesPerSector;
    return sectors / perCluster;
}

// Opens the MFT on first use and returns with the shared lock in held. The caller must keep held
// alive for as long as it works with records, since a Reset takes the lock exclusively and would
// otherwise pull the MFT away.
bool CNtfsFileSystem::UseMft(std::shared_lock<std::shared_mutex>& held) {
    held = std::shared_lock<std::shared_mutex>(m_mftLock);
    if (m_oMftFile.IsInitialised()) return true;
    // A shared_mutex cannot be upgraded: asking for the exclusive lock while still holding the
    // shared one would deadlock.
    held.unlock();
    {
        std::unique_lock<std::shared_mutex> exclusive(m_mftLock);
        // Tested again because another thread may have opened the MFT between the two locks.
        if (!m_oMftFile.IsInitialised() && !m_oMftFile.Init(this)) return false;
    }
    held.lock();
    // The lock was free for a moment before this, so a Reset may have slipped in; the state is
    // read once more under the shared lock.
    return m_oMftFile.IsInitialised();
}

// Upper bound for the number of MFT records, as if the whole volume consisted of them: 2,048,000
// sectors of 512 bytes with 1024-byte records allow 1,024,000. Products that would overflow become
// UINT64_MAX instead of wrapping to a small bound. Returns 0 when the record size is not known.
uint64_t CNtfsFileSystem::VolumeRecordLimit(uint64_t sectors) const {
    const uint32_t recordSize = m_oMftFile.GetRecordSize();
    if (recordSize == 0) return 0;
    const uint64_t bytesPerSector = LE16(m_oBootSector + kBytesPerSector);
    uint64_t bytes = bytesPerSector != 0 && sectors > UINT64_MAX / bytesPerSector ? UINT64_MAX
                                                                                   : sectors * bytesPerSector;
    // A sector count the assembled volume cannot hold bounds nothing.
    const int64_t array = AdapterState().volume.GetArraySize();
    if (array > 0) {
        // The array size is in bytes and counts from its beginning, so the volume's start is
        // converted and subtracted. A start at or past the end leaves 0 bytes and therefore no
        // records.
        const uint64_t start = m_iStartSector > UINT64_MAX / NTFS_IO_SECTOR ? UINT64_MAX : m_iStartSector * NTFS_IO_SECTOR;
        bytes = std::min(bytes, uint64_t(array) > start ? uint64_t(array) - start : 0);
    }
    return bytes / recordSize;
}

// Returns false only if the volume cannot be opened; a cancelled or stopped scan returns true and
// keeps the items found so far.
bool CNtfsFileSystem::LoadFileSystem(uint64_t* position, const uint8_t* bootSector, uint32_t bufferSize,
                                     uint32_t sectorSize) {
    if (position == nullptr || !IsNtfsBootSector(bootSector, bufferSize, sectorSize)) return false;
    CUniversalFileSystem& store = UniversalFileSystem();
    CStatusInfo& status = StatusInfo();
    CAdapterState& engine = AdapterState();
    store.AddFileSystemFolders(m_iFsId);
    m_iStartSector = *position;
    // The start sector and boot sector must be in place before the MFT is initialised, because
    // Init receives nothing but this object to locate it.
    std::memcpy(m_oBootSector, bootSector, NTFS_BOOT_SECTOR_SIZE);
    {
        std::unique_lock<std::shared_mutex> exclusive(m_mftLock);
        if (!m_oMftFile.IsInitialised() && !m_oMftFile.Init(this)) return false;
        if (!m_oMftFile.GetRecordCount(m_iMftRecordCount)) return false;
    }
    m_iSectorSize = sectorSize;
    m_iStartSector = *position;
    m_iTotalSectors = LE64(m_oBootSector + kTotalSectors);
    // An $MFT claiming more records than the volume holds is read only as
    // far as the volume reaches.
    m_iMftRecordCount = uint32_t(std::min<uint64_t>(m_iMftRecordCount, VolumeRecordLimit(m_iTotalSectors)));
    const uint64_t bytesPerSector = LE16(m_oBootSector + kBytesPerSector);
    // Progress is measured in bytes: the maximum is the volume's size, and the position grows by
    // the allocated size of the streams found.
    m_iProgressMax = m_iTotalSectors * bytesPerSector;
    m_iProgressPos = 0;
    status.SetProgress(m_iProgressPos, m_iProgressMax, u"Starting...");

    // Every record below the count is read. The status goes out once per
    // NTFS_STATUS_EVERY records and at the last one: sending it costs more
    // than reading a record.
    int32_t loaded = 0;
    for (uint32_t n = 0; n < m_iMftRecordCount; ++n) {
        if (engine.cancel.load() != 0 || engine.shutdown.load() != 0) break;
        if (n == kBadClusRecord) continue;
        const bool report = n % NTFS_STATUS_EVERY == 0 || n + 1 == m_iMftRecordCount;
        char text[128] = {};
        if (report)
            std::snprintf(text, sizeof text, "%d from %d (Found %d Files and Folders)", int32_t(n),
                          int32_t(m_iMftRecordCount), loaded);
        // A new object for each record, so no stream or name of the previous one can carry over.
        CNtfsFile file;
        const bool ok = file.Init(this, n);
        // Counts records that initialised, including those AddFileItem then declines, so this may
        // be higher than the object count in the final summary.
        if (ok) ++loaded;
        if (report) {
            const WideString wide = Narrowed(text);
            status.SetProgress(m_iProgressPos, m_iProgressMax, wide);
            status.SetStatusText(wide);
        }
        if (ok) {
            uint64_t allocated = 0;
            // The result is not needed: allocated is filled in even for a record that does not
            // become an item, and its space still moves the progress on.
            AddFileItem(file, allocated);
            m_iProgressPos += allocated;
        }
    }

    int64_t count = 0, length = 0;
    // Runs after an early end of the loop too, so the store completes whatever was added.
    store.CompleteFileSystem(m_iFsId, count, length);
    if (engine.cancel.load() != 0) {
        status.SetStatusText(u"Canceled");
        return true;
    }
    if (engine.shutdown.load() != 0) status.SetStatusText(u"Terminated");
    WideString size;
    FormatSizeText(uint64_t(std::max<int64_t>(length, 0)), size, 1024);
    char text[160] = {};
    std::snprintf(text, sizeof text, "%s in %d Objects", WideToOem(size.c_str()).c_str(), int32_t(count));
    const WideString summary = Narrowed(text);
    status.SetProgress(m_iProgressPos, m_iProgressMax, summary);
    status.SetStatusText(summary);
    // The exclusive lock waits for readers that hold the shared one; the next UseMft opens the MFT
    // again.
    std::unique_lock<std::shared_mutex> exclusive(m_mftLock);
    m_oMftFile.Reset();
    return true;
}

// Builds the store's item from one loaded record. False means the record was not added, yet
// allocated is valid in either case because the streams are summed before the record is judged.
bool CNtfsFileSystem::AddFileItem(const CNtfsFile& file, uint64_t& allocated) {
    allocated = 0;
    CFileObject item;
    item.SetFileSystemId(m_iFsId);
    const uint32_t objectId = uint32_t(file.GetMftIndex());
    const uint32_t parentId = uint32_t(file.GetParentMftIndex());
    item.SetObjectId(objectId);
    item.SetParentId(parentId);

    tag_fsobjectinfo info;
    file.GetFileInfo(info);
    item.SetIsDeleted(info.oFileInfo.bIsDeleted);
    item.SetIsFolder(info.oFileInfo.bIsFolder);
    item.SetFileType(2);
    item.SetName(info.oFileInfo.oName);
    item.SetDateTime(ModificationText(info.oModificationTime));

    for (const auto& stream : file.Streams()) {
        CNtfsAttribute* owner = stream->GetAttribute();
        CNtfsAttributeSuper* attribute = owner ? owner->GetAttribute() : nullptr;
        if (attribute == nullptr) continue;
        CPhysicalRunList list;
        attribute->GetPhysicalRunList(list);
        const char16_t* name = nullptr;
        uint32_t nameLength = 0;
        attribute->GetName(name, nameLength);
        uint64_t size = 0;
        if (attribute->GetAllocatedSize(size)) allocated += size;
        // Only an unnamed stream sets the file's length. Named streams add their runs and their
        // allocated size, so a 5,000-byte file with a 200-byte named stream is still listed with
        // 5,000.
        if (nameLength == 0 && attribute->GetDataSize(size)) item.m_oFileInfo.oFileInfo.iLength = int64_t(size);
        item.SetStream(list);
    }

    // The filters below work on the record numbers read above: $UsnJrnl under $Extend (parent 11)
    // is dropped, while $Recycle.Bin, with a record number above 23 and the root as parent, stays.
    const WideString& name = info.oFileInfo.oName;
    // An extension record holds more of its base record's attributes, and
    // may hold some of its names: it is not a file of its own.
    if (name.empty() || objectId == kRootRecord || file.GetBaseMftIndex() != 0) return false;
    // Only the volume's own files are dropped by their "$": a user's file
    // of such a name elsewhere is kept.
    if (name[0] == u'$' && (objectId < kMetadataRecords || parentId == kExtendRecord)) return false;
    // The root record itself is not stored as an item, so its children are attached to the store's
    // own root position. This comes last because the filter above needs the real parent number.
    if (parentId == kRootRecord) item.SetParentId(POS_ROOT);
    return UniversalFileSystem().AddFileObject(item);
}

// Returns 0 on success and 1 for any failure. It reads the unnamed stream, and the buffer must
// have room for count bytes. The shared lock lasts until the return, so several reads can run side
// by side while a Reset has to wait.
int32_t CNtfsFileSystem::ReadFileData(uint64_t, uint32_t objectId, uint64_t offset, uint64_t count, void* buffer) {
    try {
        std::shared_lock<std::shared_mutex> held;
        if (!UseMft(held)) return 1;
        CNtfsFile file;
        if (!file.Init(this, objectId)) return 1;
        return file.ReadData(offset, count, nullptr, static_cast<uint8_t*>(buffer)) ? 0 : 1;
    } catch (const std::exception&) {
        return 1;
    }
}

// Here 1 means success, the reverse of ReadFileData; the finer result is in status.
int32_t CNtfsFileSystem::SaveFile(CFileObject item, WideString target, int32_t* status) {
    return SaveFileStreams(item.m_oFileInfo, target, status) ? 1 : 0;
}

// Saves every stream of the record named by the object id; the record is read afresh, and nothing
// else in info is used. True means that no stream failed and none was encrypted.
bool CNtfsFileSystem::SaveFileStreams(const tag_fsobjectinfo& info, const WideString& path, int32_t* status) {
    int32_t scratch = 0;
    // Lets the code below write the status without testing for null each time.
    if (status == nullptr) status = &scratch;
    // An exception from any step ends as NTFS_SAVE_NO_MFT, even one thrown after some streams were
    // written.
    try {
        std::shared_lock<std::shared_mutex> held;
        if (!UseMft(held)) {
            *status = NTFS_SAVE_NO_MFT;
            return false;
        }
        CNtfsFile file;
        if (!file.Init(this, info.oFileInfo.iObjectId)) {
            *status = NTFS_SAVE_INCOMPLETE;
            return false;
        }
        bool failed = false;
        bool cancelled = false;
        // A failed stream does not end the loop, so the remaining ones are still saved; only a
        // cancellation does.
        for (const auto& stream : file.Streams()) {
            CNtfsAttribute* attribute = stream->GetAttribute();
            if (attribute == nullptr) continue;
            // A stream that does not read whole is still written in full,
            // zeros where the disk could not be read.
            if (!attribute->SaveToFile(path, nullptr, &cancelled)) failed = true;
            // Encrypted data is of no use as it is stored: the user is told.
            const CNtfsAttributeSuper* stored = attribute->GetAttribute();
            if (stored && (stored->GetFlags() & NTFS_ATTR_ENCRYPTED)) {
                WideString target = path;
                // Names the stream in the usual NTFS form: stream "notes" of "report.doc" is
                // logged as "report.doc:notes".
                if (!stream->GetName().empty()) target += u":" + stream->GetName();
                OutLogMsg(1, "Encrypted stream saved as stored: %s \r\n",
                          CStringConverter(target).GetNarrow().c_str());
                failed = true;
            }
            if (cancelled) break;
        }
        *status = failed ? NTFS_SAVE_INCOMPLETE : NTFS_SAVE_WRITTEN;
        return !failed;
    } catch (...) {
        *status = NTFS_SAVE_NO_MFT;
        return false;
    }
}

// Points this object at a candidate volume and loads record 0, the MFT's own, into mft. Returns 0
// when ready, 1 for a refused boot sector, 2 when the MFT does not open and 3 when record 0 does
// not load. From the second step on, the state of a volume loaded earlier is replaced.
int32_t CNtfsFileSystem::PrepareTest(int32_t depth, uint64_t startSector, const uint8_t* bootSector, CNtfsFile& mft) {
    if (!IsNtfsBootSector(bootSector, NTFS_BOOT_SECTOR_SIZE, NTFS_BOOT_SECTOR_SIZE)) {
        OutLogMsg(depth, "SBR not found. Exit.");
        return 1;
    }
    std::memcpy(m_oBootSector, bootSector, NTFS_BOOT_SECTOR_SIZE);
    m_iStartSector = startSector;
    m_iProgressMax = LE64(m_oBootSector + kTotalSectors);
    m_iTotalSectors = 0;
    m_iProgressPos = 0;
    m_iSectorSize = LE16(m_oBootSector + kBytesPerSector);
    m_iMftRecordCount = 0;
    {
        // Reset and Init happen under one exclusive lock, so no reader sees the MFT of the
        // previous candidate with the new geometry.
        std::unique_lock<std::shared_mutex> exclusive(m_mftLock);
        m_oMftFile.Reset();
        if (!m_oMftFile.Init(this)) {
            OutLogMsg(depth, "Cannot init the MFT. Exit. \r\n");
            return 2;
        }
    }
    if (!mft.Init(this, 0)) {
        OutLogMsg(depth, "Cannot load the file system. Exit.");
        return 3;
    }
    return 0;
}

// Samples records across the MFT and counts those that load under their own number. The return
// value is true on every path; the outcome is in the counts and texts, and "Failed" in both texts
// means the volume could not be opened.
bool CNtfsFileSystem::Test(int32_t depth, uint64_t startSector, const uint8_t* bootSector, char* goodText,
                           int32_t* goodCount, char* badText, int32_t* badCount) {
    int32_t good = 0, bad = 0;
    if (goodCount) *goodCount = 0;
    if (badCount) *badCount = 0;
    CNtfsFile mft;
    if (PrepareTest(depth, startSector, bootSector, mft) != 0) {
        SetBothTexts(goodText, badText, "Failed");
        return true;
    }
    tag_fsobjectinfo info;
    mft.GetFileInfo(info);
    // The estimate stays inside the volume: a hostile length samples no
    // record the volume cannot hold.
    const uint64_t estimate64 = uint64_t(std::max<int64_t>(info.oFileInfo.iLength, 0) / kTestRecordDivisor);
    // The INT32_MAX bound keeps the %d output positive and stops n from wrapping when the step is
    // added near the end.
    const uint32_t estimate = uint32_t(std::min<uint64_t>(
        {estimate64, VolumeRecordLimit(LE64(m_oBootSector + kTotalSectors)), uint64_t(INT32_MAX)}));
    // The step grows with the estimate to limit the work: an MFT of 103,000,000 bytes gives an
    // estimate of 100,000, hence step 53 and 1,887 samples.
    const uint32_t step = estimate < 10000 ? 7 : estimate < 100000 ? 23 : estimate < 300000 ? 53 : 101;
    CStatusInfo& status = StatusInfo();
    CNtfsFile sample;
    for (uint32_t n = kTestFirstSample; n < estimate; n += step) {
        char text[128] = {};
        std::snprintf(text, sizeof text, "Testing of File System: %d from %d", int32_t(n), int32_t(estimate));
        status.SetStatusText(Narrowed(text));
        if (Stopping()) return true;
        // LoadRecord replaces only the record, so one object serves all samples without a full
        // Init each time.
        if (sample.LoadRecord(this, n))
            ++good;
        else
            ++bad;
        // Results are written after each sample, so a run that is stopped early leaves the counts
        // reached so far.
        if (goodCount) *goodCount = good;
        if (badCount) *badCount = bad;
        if (goodText) std::snprintf(goodText, kTestTextSize, "%d", good);
        if (badText) std::snprintf(badText, kTestTextSize, "%d", bad);
    }
    return true;
}

// Adds points for each known structure found where this start sector and boot sector place it; 0
// also covers a volume that cannot be opened. Boot copy, MFT mirror, attribute definitions and
// upcase table give one point each, the log up to 1,024, and folders by their children.
int32_t CNtfsFileSystem::CheckStructures(int32_t depth, uint64_t startSector, const uint8_t* bootSector) {
    CNtfsFile mft;
    if (PrepareTest(depth, startSector, bootSector, mft) != 0) return 0;
    CLowLevelIo& volume = AdapterState().volume;
    int32_t score = 0;
    // The copy of the boot sector behind the volume's last sector.
    uint8_t sector[NTFS_IO_SECTOR];
    const uint64_t total = LE64(m_oBootSector + kTotalSectors);
    if (volume.ReadSectors(startSector, total, 1, sector, sizeof sector) &&
        std::memcmp(sector, m_oBootSector, sizeof sector) == 0)
        ++score;
    // The MFT mirror's first record, a copy of the MFT's.
    uint32_t sectorsPerCluster = 0;
    const uint32_t recordSectors = m_oMftFile.GetRecordSize() / NTFS_IO_SECTOR;
    const uint64_t mftCluster = LE64(m_oBootSector + kMftCluster);
    const uint64_t mirrorCluster = LE64(m_oBootSector + kMftMirrorCluster);
    // The order matters: GetSectorsPerCluster must succeed before its result is used as a divisor.
    // The limit of 8 matches the two buffers, and comparing clusters with the volume's cluster
    // count keeps the multiplications below within its sectors.
    if (GetSectorsPerCluster(sectorsPerCluster) && recordSectors > 0 && recordSectors <= 8 &&
        mftCluster < total / sectorsPerCluster && mirrorCluster < total / sectorsPerCluster) {
        uint8_t first[8 * NTFS_IO_SECTOR], copy[8 * NTFS_IO_SECTOR];
        const uint64_t bytes = uint64_t(recordSectors) * NTFS_IO_SECTOR;
        // The "FILE" mark is required as well as equality, otherwise two zeroed areas would count
        // as a matching pair.
        if (volume.ReadSectors(startSector, mftCluster * sectorsPerCluster, recordSectors, first, sizeof first) &&
            volume.ReadSectors(startSector, mirrorCluster * sectorsPerCluster, recordSectors, copy, sizeof copy) &&
            std::memcmp(first, "FILE", 4) == 0 && std::memcmp(first, copy, bytes) == 0)
            ++score;
    }
    // Metadata files whose contents are known, each in its own place: every
    // page of the log file (a restart or record page, or unused: all 0xFF),
    // the attribute definitions (the first one's name), the upcase table
    // (the first 0x61 entries map to themselves).
    std::vector<uint8_t> page(kLogPageSize);
    CNtfsFile metadata;
    uint64_t size = 0;
    if (metadata.Init(this, kLogFileRecord) && !metadata.Streams().empty() &&
        metadata.Streams().front()->GetDataSize(size)) {
        // Whole pages only, up to the cap: a log of 10,000 bytes gives 2 pages, one of 64 MiB has
        // 16,384 and is checked for 1,024.
        const uint64_t pages = std::min<uint64_t>(size / kLogPageSize, kCheckLogPages);
        for (uint64_t k = 0; k < pages && !Stopping(); ++k) {
            // A page that cannot be read earns nothing, but the following pages still count.
            if (!metadata.ReadData(k * kLogPageSize, kLogPageSize, nullptr, page.data())) continue;
            const bool unused = std::all_of(page.begin(), page.end(), [](uint8_t b) { return b == 0xFF; });
            if (unused || std::memcmp(page.data(), "RSTR", 4) == 0 || std::memcmp(page.data(), "RCRD", 4) == 0) ++score;
        }
    }
    static const char16_t kFirstAttribute[] = u"$STANDARD_INFORMATION";
    uint8_t head[2 * 0x61] = {};
    CNtfsFile attributes;
    // Reads the 21 characters of the name as 42 bytes; subtracting 2 leaves out the terminator, as
    // the comparison loop does.
    if (attributes.Init(this, kAttrDefRecord) && attributes.ReadData(0, sizeof kFirstAttribute - 2, nullptr, head)) {
        bool same = true;
        for (size_t i = 0; i + 1 < std::size(kFirstAttribute); ++i) same = same && LE16(head + 2 * i) == kFirstAttribute[i];
        if (same) ++score;
    }
    CNtfsFile upcase;
    if (upcase.Init(this, kUpCaseRecord) && upcase.ReadData(0, sizeof head, nullptr, head)) {
        bool same = true;
        // Covers 0 to 0x60, which fills head exactly; 0x61 is "a", the first character whose upper
        // case differs from itself.
        for (uint32_t i = 0; i < 0x61; ++i) same = same && LE16(head + 2 * i) == i;
        if (same) ++score;
    }
    // The folders among the first records whose index reads whole: their
    // index blocks lie elsewhere on the volume than the records.
    uint32_t records = 0;
    m_oMftFile.GetRecordCount(records);
    // The volume's limit is cut to 32 bits before the cast, so a huge value cannot turn into a
    // small one.
    records = std::min({records, kCheckRecords, uint32_t(std::min<uint64_t>(VolumeRecordLimit(total), UINT32_MAX))});
    for (uint32_t n = 0; n < records && !Stopping(); ++n) {
        CNtfsFile folder;
        if (!folder.Init(this, n) || !folder.IsFolder()) continue;
        std::vector<uint64_t> children;
        // A folder whose index reads to its end gives 1 point plus 1 per child, so 40 children add
        // 41; an incomplete walk gives none. With 65,536 children at most and 1,024 records, the
        // sum stays well inside int32_t.
        if (folder.CollectChildren(children)) score += 1 + int32_t(std::min<size_t>(children.size(), 65536));
    }
    OutLogMsg(depth, "Structures: %d \r\n", int(score));
    return score;
}

// Ties the NTFS type to the function that creates a volume object for an id and to the boot-sector
// test that recognises one.
void RegisterNtfsFileSystem(CFileSystemKinds& kinds) {
    kinds.Register({FS_TYPE_NTFS, [](int32_t id) { return std::make_unique<CNtfsFileSystem>(id); }, IsNtfsBootSector});
}

}  // namespace ravelcore
