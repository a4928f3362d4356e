/*
 * Turns an NTFS attribute record into an object that hands out the stream's name, sizes and bytes
 * and can copy the stream to a file. CNtfsAttribute::Init picks the form from the record and the
 * owner's other calls forward to it, answering false while there is none. The resident form copies
 * its value during Init and serves later reads from m_pValue. The non-resident form builds a
 * CNtfsRunList and goes through it at each read, using m_pValue only for the last whole value.
 * Init must come first, then AddExtent for further extents, then the reads that need them.
 */
#include "ravelcore/NtfsAttribute.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "engine/base/QnUtils.h"
#include "platform/ByteOrder.h"
#include "platform/CodePages.h"
#include "platform/Files.h"
#include "ravelcore/DebugAssert.h"

namespace ravelcore {

namespace {

// Fields of an attribute record header.
constexpr uint32_t kLengthOffset = 4;
constexpr uint32_t kNonResidentOffset = 8;
constexpr uint32_t kNameLengthOffset = 9;
constexpr uint32_t kNameOffset = 10;
constexpr uint32_t kFlagsOffset = 12;
// From offset 16 on, the two forms lay out their headers differently: the same bytes are the value
// length of a resident record and the first VCN of a non-resident one. The non-resident byte must
// be tested before any of these offsets is used.
constexpr uint32_t kValueLengthOffset = 16;
constexpr uint32_t kValueOffset = 20;
// The two header sizes are the shortest record lengths the Init methods accept, so the fixed
// fields they read lie inside the record.
constexpr uint32_t kResidentHeader = 24;
constexpr uint32_t kFirstVcnOffset = 16;
constexpr uint32_t kLastVcnOffset = 24;
constexpr uint32_t kAllocatedSizeOffset = 40;
constexpr uint32_t kDataSizeOffset = 48;
constexpr uint32_t kNonResidentHeader = 64;

constexpr uint64_t kLargestChunk = 0x100000;

// The target file, created anew for writing.
class CTargetFile {
public:
    // Opening cannot report failure from here, so callers test IsOpen before the first Write.
    // Copying is deleted because two owners would close the same handle.
    explicit CTargetFile(const WideString& name) : m_handle(FileCreate(Utf16ToUtf8(name))) {}
    ~CTargetFile() { Close(); }
    CTargetFile(const CTargetFile&) = delete;
    CTargetFile& operator=(const CTargetFile&) = delete;

    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    // FileWrite may take fewer bytes than asked, so the rest is offered again from where it
    // stopped. A result of 0 counts as failure too; otherwise a target that accepts nothing would
    // keep the loop running forever. A count of 0 succeeds without a write.
    bool Write(const uint8_t* data, uint64_t count) {
        while (count > 0) {
            const int64_t written = FileWrite(m_handle, data, int64_t(count));
            if (written <= 0) return false;
            data += written;
            count -= uint64_t(written);
        }
        return true;
    }
    void Close() {
        if (IsOpen()) FileClose(m_handle);
        // Clearing the handle makes a second Close, such as the destructor's after an explicit
        // one, do nothing.
        m_handle = INVALID_HANDLE_VALUE;
    }

private:
    THandle m_handle;
};

// Without a callback the save simply goes on. The flag is only ever set here, never cleared, so a
// caller that wants to tell a stop from a finished save must pass it in as false.
bool Report(const TNtfsSaveProgress& progress, uint64_t written, uint64_t total, bool* cancelled) {
    if (!progress || progress(0, 0, written, total, 1, 1, 0)) return true;
    if (cancelled) *cancelled = true;
    return false;
}

}  // namespace

// CNtfsAttributeSuper

bool CNtfsAttributeSuper::GetPhysicalRunList(CPhysicalRunList& list) {
    // Both derived forms call this first, so a list used before starts empty, unnamed and with
    // size 0.
    list.Clear();
    list.SetName(WideString());
    list.SetDataSize(0);
    return true;
}

bool CNtfsAttributeSuper::Init(const uint8_t*) { return false; }

bool CNtfsAttributeSuper::GetData(const uint8_t*& value, uint64_t& size) {
    if (!m_bValid) return false;
    value = m_pValue.get();
    size = m_iDataSize;
    return true;
}

bool CNtfsAttributeSuper::GetRecordLength(uint32_t&) { return false; }
bool CNtfsAttributeSuper::GetDataSize(uint64_t&) { return false; }
bool CNtfsAttributeSuper::GetAllocatedSize(uint64_t&) { return false; }

bool CNtfsAttributeSuper::GetName(const char16_t*& name, uint32_t& length) {
    if (!m_bValid) return false;
    name = m_pName.get();
    length = m_iNameLength;
    return true;
}

bool CNtfsAttributeSuper::LoadData() { return false; }
bool CNtfsAttributeSuper::ReadExact(uint64_t, uint64_t, uint8_t*) { return false; }
bool CNtfsAttributeSuper::Read(uint64_t, uint64_t, uint8_t*) { return false; }
bool CNtfsAttributeSuper::AddExtent(const uint8_t*) { return false; }
bool CNtfsAttributeSuper::SaveToFile(const WideString&, const TNtfsSaveProgress&, bool*) { return false; }

// The old name is dropped before any check, so a failure leaves the attribute unnamed. The record
// must already be known to hold its fixed header, which both Init methods check before they call.
bool CNtfsAttributeSuper::TakeName(const uint8_t* record) {
    m_pName.reset();
    m_iNameLength = 0;
    const uint32_t length = record[kNameLengthOffset];
    if (length == 0) return true;
    const uint32_t offset = LE16(record + kNameOffset);
    // The length counts UTF-16 units, hence the factor 2. In a record of 112 bytes with the name
    // at 64, 24 units end exactly at 112 and pass, while 25 would end at 114 and fail. The sum
    // cannot wrap: it is at most 65535 + 510.
    if (offset + 2 * length > LE32(record + kLengthOffset)) return false;
    m_pName.reset(new char16_t[length + 1]);
    // Units are read one by one through LE16, so neither the alignment of the name in the record
    // nor the host's byte order matters.
    for (uint32_t i = 0; i < length; ++i) m_pName[i] = char16_t(LE16(record + offset + 2 * i));
    m_pName[length] = 0;
    m_iNameLength = length;
    return true;
}

WideString CNtfsAttributeSuper::TargetName(const WideString& path) const {
    if (!m_pName) return path;
    // The name comes from the disk: it must stay one file name.
    WideString name(m_pName.get(), m_iNameLength);
    ValidateFileNameW(name);
    // The colon is added after the name has been validated, so it stays as the separator between
    // file and stream; path itself is used as given.
    return path + u":" + name;
}

// CNtfsAttributeInternal

bool CNtfsAttributeInternal::GetPhysicalRunList(CPhysicalRunList& list) {
    CNtfsAttributeSuper::GetPhysicalRunList(list);
    // No runs are added: a resident value lies in the record and has no clusters of its own. The
    // list carries only its size and name.
    list.SetDataSize(int64_t(m_iDataSize));
    list.SetName(m_pName ? WideString(m_pName.get(), m_iNameLength) : WideString());
    return true;
}

bool CNtfsAttributeInternal::Init(const uint8_t* record) {
    // Cleared first and set only at the end, so every early return leaves the attribute not valid.
    m_bValid = 0;
    m_pRecord = record;
    m_bNonResident = 0;
    m_iFirstVcn = m_iLastVcn = 0;
    m_pValue.reset();
    m_iDataSize = m_iAllocatedSize = 0;
    if (!record) return false;
    const uint32_t length = LE32(record + kLengthOffset);
    m_iRecordLength = length;
    if (length < kResidentHeader || record[kNonResidentOffset] != 0) return false;
    m_iFlags = LE16(record + kFlagsOffset);
    if (!TakeName(record)) return false;
    const uint32_t valueLength = LE32(record + kValueLengthOffset);
    const uint32_t valueOffset = LE16(record + kValueOffset);
    // The offset is tested first so that the subtraction cannot wrap below zero. With a length of
    // 96 and an offset of 24, a value of 72 bytes passes and one of 73 fails.
    if (valueOffset > length || valueLength > length - valueOffset) return false;
    m_iDataSize = m_iAllocatedSize = valueLength;
    // At least one byte is allocated, so an empty value still has a buffer; ReadExact takes a null
    // m_pValue to mean that nothing was loaded.
    m_pValue.reset(new uint8_t[std::max<uint32_t>(valueLength, 1)]);
    std::memcpy(m_pValue.get(), record + valueOffset, valueLength);
    if (LoadData()) m_bValid = 1;
    return m_bValid != 0;
}

bool CNtfsAttributeInternal::GetRecordLength(uint32_t& length) {
    if (!m_bValid) return false;
    length = m_iRecordLength;
    return true;
}

bool CNtfsAttributeInternal::GetDataSize(uint64_t& size) {
    if (!m_bValid) return false;
    size = m_iDataSize;
    return true;
}

bool CNtfsAttributeInternal::GetAllocatedSize(uint64_t& size) {
    if (!m_bValid) return false;
    size = m_iDataSize;
    return true;
}

bool CNtfsAttributeInternal::LoadData() { return true; }

// All or nothing: a range reaching past the value copies no byte. Comparing count with what is
// left after position avoids an overflow in position + count. Zero bytes at the very end succeed,
// where Read fails.
bool CNtfsAttributeInternal::ReadExact(uint64_t position, uint64_t count, uint8_t* buffer) {
    if (!m_pValue || position > m_iDataSize || count > m_iDataSize - position) return false;
    if (count) std::memcpy(buffer, m_pValue.get() + position, count);
    return true;
}

bool CNtfsAttributeInternal::Read(uint64_t position, uint64_t count, uint8_t* buffer) {
    if (!m_pValue || position >= m_iDataSize) return false;
    // The count is clipped silently. For a value of 100 bytes, a read of 20 at 90 copies 10 and
    // still answers true, so the caller must work out from GetDataSize how much of its buffer was
    // filled.
    const uint64_t n = std::min(count, m_iDataSize - position);
    std::memcpy(buffer, m_pValue.get() + position, n);
    return true;
}

bool CNtfsAttributeInternal::SaveToFile(const WideString& path, const TNtfsSaveProgress& progress, bool* cancelled) {
    // Created anew: a longer file saved there before leaves no tail.
    CTargetFile file(TargetName(path));
    if (!file.IsOpen()) return false;
    const uint8_t* value = nullptr;
    uint64_t size = 0;
    if (!GetData(value, size) || !file.Write(value, size)) return false;
    Report(progress, size, size, cancelled);
    return true;
}

// CNtfsAttributeExternal

bool CNtfsAttributeExternal::GetPhysicalRunList(CPhysicalRunList& list) {
    CNtfsAttributeSuper::GetPhysicalRunList(list);
    if (!m_pRunList) return true;
    list.SetName(m_pName ? WideString(m_pName.get(), m_iNameLength) : WideString());
    uint64_t size = 0;
    GetDataSize(size);
    list.SetDataSize(int64_t(size));
    for (const _tag_runlistitem& item : m_pRunList->Items())
        list.AddRun(uint64_t(item.iVcn), uint64_t(item.iLcn), uint64_t(item.iLength));
    return true;
}

bool CNtfsAttributeExternal::Init(const uint8_t* record) {
    m_bValid = 0;
    m_pRecord = record;
    m_pValue.reset();
    m_iDataSize = m_iAllocatedSize = 0;
    // Only the value 1 is accepted here, while CNtfsAttribute::Init sends every nonzero byte to
    // this form; a record with any other value is refused at this point.
    if (!record || LE32(record + kLengthOffset) < kNonResidentHeader || record[kNonResidentOffset] != 1)
        return false;
    m_iRecordLength = LE32(record + kLengthOffset);
    m_bNonResident = 1;
    m_iFlags = LE16(record + kFlagsOffset);
    m_iFirstVcn = LEInt64(record + kFirstVcnOffset);
    m_iLastVcn = LEInt64(record + kLastVcnOffset);
    if (!TakeName(record)) return false;
    m_pRunList = std::make_unique<CNtfsRunList>(m_pVolume);
    const int64_t dataSize = LEInt64(record + kDataSizeOffset);
    const int64_t allocatedSize = LEInt64(record + kAllocatedSizeOffset);
    // The sizes are stored signed, so a negative one is refused before the casts below could turn
    // it into a huge unsigned size.
    if (!m_pRunList->Init(record) || dataSize < 0 || allocatedSize < 0) return false;
    m_iDataSize = uint64_t(dataSize);
    m_iAllocatedSize = uint64_t(allocatedSize);
    m_bValid = 1;
    return true;
}

// Bounds a size claimed by the record by what the stream can really hold. With 4096-byte clusters,
// a claimed 1 GiB needs 262144 clusters and is refused if the run list maps only 10.
bool CNtfsAttributeExternal::WholeValueFits(uint64_t bytes) const {
    uint32_t cluster = 0;
    if (!m_pRunList || !m_pVolume || !m_pVolume->GetClusterSize(cluster)) return false;
    const uint64_t mapped = m_pRunList->GetMappedClusters();
    const uint64_t volume = m_pVolume->GetClusterCount();
    return bytes <= NTFS_LARGEST_WHOLE_VALUE && bytes / cluster <= mapped && bytes / cluster <= volume;
}

bool CNtfsAttributeExternal::GetData(const uint8_t*& value, uint64_t& size) {
    // LoadData and Init release this same buffer, so a pointer answered earlier dies with those
    // calls as well as with the next GetData.
    m_pValue.reset();
    // A size read from the disk never sizes an allocation unchecked.
    // The value answered must lie inside the buffer.
    if (!WholeValueFits(m_iAllocatedSize) || m_iDataSize > m_iAllocatedSize) return false;
    m_pValue.reset(new (std::nothrow) uint8_t[std::max<uint64_t>(m_iAllocatedSize, 1)]);
    if (!m_pValue) return false;
    if (!m_pRunList->ReadBytes(0, m_iAllocatedSize, m_pValue.get())) return false;
    value = m_pValue.get();
    size = m_iDataSize;
    return true;
}

bool CNtfsAttributeExternal::GetRecordLength(uint32_t& length) {
    if (!m_bValid) return false;
    length = m_iRecordLength;
    return true;
}

bool CNtfsAttributeExternal::GetDataSize(uint64_t& size) {
    // Answers true even without a successful Init; the size is then 0, because Init clears both
    // sizes before its checks and stores them only once they pass.
    size = m_iDataSize;
    return true;
}

bool CNtfsAttributeExternal::GetAllocatedSize(uint64_t& size) {
    size = m_iAllocatedSize;
    return true;
}

bool CNtfsAttributeExternal::LoadData() {
    m_pValue.reset();
    uint32_t cluster = 0;
    if (!m_pRunList || !m_pVolume || !m_pVolume->GetClusterSize(cluster)) return false;
    // Every cluster the run list maps, with the extents added to it.
    const uint64_t clusters = m_pRunList->GetMappedClusters();
    // The division comes first so that clusters * cluster cannot overflow. With 4096-byte clusters
    // the limit is 1048576 clusters.
    if (clusters > NTFS_LARGEST_WHOLE_VALUE / cluster || !WholeValueFits(clusters * cluster)) return false;
    m_pValue.reset(new (std::nothrow) uint8_t[std::max<uint64_t>(clusters * cluster, 1)]);
    if (!m_pValue) return false;
    return m_pRunList->ReadVcns(0, clusters, m_pValue.get()) == TNtfsRead::ok;
}

TNtfsRead CNtfsAttributeExternal::ReadRange(int64_t vcn, uint64_t count, uint8_t* buffer) {
    uint32_t cluster = 0;
    if (!m_pRunList || !m_pVolume || !m_pVolume->GetClusterSize(cluster)) return TNtfsRead::failed;
    if (vcn < 0 || vcn > m_pRunList->GetLastVcn()) return TNtfsRead::failed;
    return m_pRunList->ReadVcns(vcn, count, buffer);
}

bool CNtfsAttributeExternal::ReadVcnRange(int64_t vcn, uint64_t count, uint8_t* buffer) {
    return ReadRange(vcn, count, buffer) == TNtfsRead::ok;
}

// Splits a byte range at cluster borders. With 4096-byte clusters, 10000 bytes at 5000 become a
// head of 3192 from offset 904 of cluster 1, all of cluster 2, and a tail of 2712 from cluster 3.
TNtfsRead CNtfsAttributeExternal::ReadPart(uint64_t position, uint64_t count, uint8_t* buffer) {
    uint32_t cluster = 0;
    if (!m_pRunList || !m_pVolume || !m_pVolume->GetClusterSize(cluster)) return TNtfsRead::failed;
    if (count > UINT64_MAX - position || position / cluster > uint64_t(INT64_MAX)) return TNtfsRead::failed;
    TNtfsRead result = TNtfsRead::ok;
    std::vector<uint8_t> one;
    // Reads the cluster holding position into a scratch buffer and copies n bytes from offset
    // from. It then moves position, count and buffer on, so each later step starts where the last
    // one ended.
    auto partOfCluster = [&](uint64_t from, uint64_t n) {
        one.resize(cluster);
        const TNtfsRead read = m_pRunList->ReadVcns(int64_t(position / cluster), 1, one.data());
        if (read == TNtfsRead::failed) return false;
        // Keeps the worst result seen, which relies on ok comparing lowest in TNtfsRead. One
        // imperfect piece thus marks the whole range, although the remaining pieces are still
        // read.
        result = std::max(result, read);
        std::memcpy(buffer, one.data() + from, n);
        position += n;
        count -= n;
        buffer += n;
        return true;
    };
    // Head: the rest of a cluster begun.
    if (const uint64_t r = position % cluster; r != 0 && count > 0)
        if (!partOfCluster(r, std::min<uint64_t>(cluster - r, count))) return TNtfsRead::failed;
    // Middle: whole clusters straight into the caller's buffer.
    if (count >= cluster) {
        const uint64_t clusters = count / cluster;
        const TNtfsRead read = m_pRunList->ReadVcns(int64_t(position / cluster), clusters, buffer);
        if (read == TNtfsRead::failed) return read;
        result = std::max(result, read);
        position += clusters * cluster;
        count -= clusters * cluster;
        buffer += clusters * cluster;
    }
    // Tail: the start of one more cluster.
    if (count > 0 && !partOfCluster(0, count)) return TNtfsRead::failed;
    return result;
}

bool CNtfsAttributeExternal::Read(uint64_t position, uint64_t count, uint8_t* buffer) {
    // Growing the scratch buffer in ReadPart can throw, so an exception becomes a plain false
    // here. After false, the caller's buffer may already be partly overwritten.
    try {
        return ReadPart(position, count, buffer) == TNtfsRead::ok;
    } catch (...) {
        RcAssert("no exception in CNtfsAttributeExternal::Read", __FILE__, __LINE__);
        return false;
    }
}

bool CNtfsAttributeExternal::AddExtent(const uint8_t* record) { return m_pRunList && m_pRunList->AddExtent(record); }

uint64_t CNtfsAttributeExternal::SaveChunkSize(uint64_t size, uint32_t cluster) {
    // For 1000000 bytes and 4096-byte clusters, a sixteenth is 62500, rounded down to 15 clusters
    // or 61440. For 50000 bytes it is 3125, less than a cluster, so one cluster is used.
    const uint64_t chunk = std::min(size / 16, kLargestChunk);
    if (chunk < cluster) return cluster;
    return chunk / cluster * cluster;
}

bool CNtfsAttributeExternal::SaveToFile(const WideString& path, const TNtfsSaveProgress& progress, bool* cancelled) {
    uint32_t cluster = 0;
    if (!m_pRunList || !m_pVolume || !m_pVolume->GetClusterSize(cluster)) return false;
    CTargetFile file(TargetName(path));
    if (!file.IsOpen()) return false;
    const uint64_t chunk = SaveChunkSize(m_iDataSize, cluster);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[chunk]);
    if (!buffer) return false;
    // Unreadable sectors are saved as zeros and the save reported failed.
    bool whole = true;
    for (uint64_t written = 0; written < m_iDataSize;) {
        const uint64_t n = std::min(chunk, m_iDataSize - written);
        // Each chunk but the last is whole clusters, so written / cluster is exact. The last count
        // is rounded up, which still fits the buffer: 10000 bytes read 3 clusters of 4096, but
        // only the 10000 are written, leaving out the slack behind the data.
        const TNtfsRead read = ReadRange(int64_t(written / cluster), (n + cluster - 1) / cluster, buffer.get());
        if (read == TNtfsRead::failed || !file.Write(buffer.get(), n)) return false;
        whole = whole && read == TNtfsRead::ok;
        written += n;
        if (!Report(progress, written, m_iDataSize, cancelled)) break;
    }
    return whole;
}

// CNtfsAttribute

bool CNtfsAttribute::Init(const uint8_t* record) {
    // The former object is destroyed first, so pointers from GetData, GetName or GetAttribute must
    // not be used after a new Init.
    m_pAttribute.reset();
    if (!record) return false;
    if (record[kNonResidentOffset] == 0)
        m_pAttribute = std::make_unique<CNtfsAttributeInternal>();
    else
        m_pAttribute = std::make_unique<CNtfsAttributeExternal>(m_pVolume);
    if (!m_pAttribute->Init(record)) return false;
    m_bNonResident = m_pAttribute->IsNonResident() ? 1 : 0;
    m_iFirstVcn = m_pAttribute->GetFirstVcn();
    m_iLastVcn = m_pAttribute->GetLastVcn();
    return true;
}

bool CNtfsAttribute::GetData(const uint8_t*& value, uint64_t& size) {
    return m_pAttribute && m_pAttribute->GetData(value, size);
}
bool CNtfsAttribute::GetName(const char16_t*& name, uint32_t& length) {
    return m_pAttribute && m_pAttribute->GetName(name, length);
}
bool CNtfsAttribute::AddExtent(const uint8_t* record) { return m_pAttribute && m_pAttribute->AddExtent(record); }
bool CNtfsAttribute::Read(uint64_t position, uint64_t count, uint8_t* buffer) {
    return m_pAttribute && m_pAttribute->Read(position, count, buffer);
}
bool CNtfsAttribute::GetDataSize(uint64_t& size) { return m_pAttribute && m_pAttribute->GetDataSize(size); }
bool CNtfsAttribute::GetAllocatedSize(uint64_t& size) {
    return m_pAttribute && m_pAttribute->GetAllocatedSize(size);
}
bool CNtfsAttribute::SaveToFile(const WideString& path, const TNtfsSaveProgress& progress, bool* cancelled) {
    return m_pAttribute && m_pAttribute->SaveToFile(path, progress, cancelled);
}

}  // namespace ravelcore
