/*
 * Turns raw attribute records into typed views: data streams, file names, standard information,
 * folder indexes and the attribute list. Each view hands the record to a CNtfsAttribute and takes
 * the value or the reads from there. When a file's attributes are spread over several MFT records,
 * CNtfsAttribAttribsList::Load parses the list first; its Collect methods then load the records
 * named there and feed the pieces to a view, the first through Init and later ones through
 * AddExtent. Values are checked for size before their fields are read.
 */
#include "ravelcore/NtfsViews.h"

#include <set>

#include "platform/ByteOrder.h"
#include "ravelcore/NtfsFileSystem.h"

namespace ravelcore {

namespace {

// Fields of a $FILE_NAME value.
constexpr uint32_t kParentReference = 0;
constexpr uint32_t kFileNameDataSize = 0x30;
constexpr uint32_t kFileNameLength = 0x40;
constexpr uint32_t kFileNameSpace = 0x41;
constexpr uint32_t kFileNameChars = 0x42;
// Fields of a $STANDARD_INFORMATION value.
constexpr uint32_t kCreationTime = 0;
constexpr uint32_t kModificationTime = 8;
constexpr uint32_t kLastAccessTime = 0x18;
constexpr uint32_t kFileAttributes = 0x20;
constexpr uint32_t kStdInfoMinimum = 0x24;
// Fields of an attribute-list entry.
constexpr uint32_t kEntryLength = 4;
constexpr uint32_t kEntryNameLength = 6;
constexpr uint32_t kEntryFirstVcn = 8;
constexpr uint32_t kEntryReference = 16;
constexpr uint32_t kEntryId = 24;
constexpr uint32_t kEntryName = 26;

// A file reference holds the record number in its low 48 bits and a sequence number above them:
// 0x0005000000000005 is record 5.
constexpr uint64_t kLow48 = (uint64_t(1) << 48) - 1;

FILETIME FileTimeAt(const uint8_t* p) { return {LE32(p), LE32(p + 4)}; }

}  // namespace

// CNtfsAttribDataStream

bool CNtfsAttribDataStream::Init(const uint8_t* record) {
    // Starts afresh: the earlier attribute and its extents are dropped. The name is copied into
    // m_oName, and an unnamed stream leaves it empty.
    m_oName.clear();
    m_pAttribute = std::make_unique<CNtfsAttribute>(m_pVolume);
    m_pAttribute->Init(record);
    const char16_t* name = nullptr;
    uint32_t length = 0;
    if (!m_pAttribute->GetAttribute() || !m_pAttribute->GetName(name, length)) return false;
    if (length) m_oName.assign(name, length);
    return true;
}

// Needs an earlier Init; without one this and the three readers below answer false.
bool CNtfsAttribDataStream::AddExtent(const uint8_t* record) {
    return m_pAttribute && m_pAttribute->AddExtent(record);
}

bool CNtfsAttribDataStream::Read(uint64_t position, uint64_t count, uint8_t* buffer) const {
    return m_pAttribute && m_pAttribute->Read(position, count, buffer);
}

bool CNtfsAttribDataStream::GetDataSize(uint64_t& size) const {
    return m_pAttribute && m_pAttribute->GetDataSize(size);
}

bool CNtfsAttribDataStream::GetAllocatedSize(uint64_t& size) const {
    return m_pAttribute && m_pAttribute->GetAllocatedSize(size);
}

// CNtfsAttribFileName

bool CNtfsAttribFileName::Init(const uint8_t* record) {
    // The fixed part is 66 bytes and the length counts characters, so a name of 8 needs 66 + 16 =
    // 82 bytes. On failure the other fields may still hold an earlier name's values; m_bValid
    // tells.
    m_bValid = false;
    CNtfsAttribute attribute(m_pVolume);
    const uint8_t* value = nullptr;
    uint64_t size = 0;
    if (!attribute.Init(record) || !attribute.GetData(value, size) || size < kFileNameChars) return false;
    const uint32_t length = value[kFileNameLength];
    if (kFileNameChars + 2 * uint64_t(length) > size) return false;
    m_iParentReference = LE64(value + kParentReference) & kLow48;
    m_iDataSize = LE64(value + kFileNameDataSize);
    m_iNamespace = value[kFileNameSpace];
    m_oName.clear();
    for (uint32_t i = 0; i < length; ++i) m_oName += char16_t(LE16(value + kFileNameChars + 2 * i));
    m_bValid = true;
    return true;
}

// CNtfsAttribStdInfo

bool CNtfsAttribStdInfo::Init(const uint8_t* record) {
    // The 36 bytes required end just after the attributes at 0x20, so both shorter and longer
    // forms of the value are accepted.
    m_bValid = false;
    CNtfsAttribute attribute(m_pVolume);
    const uint8_t* value = nullptr;
    uint64_t size = 0;
    if (!attribute.Init(record) || !attribute.GetData(value, size) || size < kStdInfoMinimum) return false;
    // Only the low 16 flag bits are kept: 0x10000020 becomes 0x20.
    m_iAttributes = uint16_t(LE32(value + kFileAttributes));
    FileTimeToSystemTime(FileTimeAt(value + kCreationTime), m_oCreationTime);
    FileTimeToSystemTime(FileTimeAt(value + kModificationTime), m_oModificationTime);
    FileTimeToSystemTime(FileTimeAt(value + kLastAccessTime), m_oLastAccessTime);
    m_bValid = true;
    return true;
}

// CNtfsAttribIndexRoot and CNtfsAttribIndexAllocation

bool CNtfsAttribIndexRoot::Init(const uint8_t* record) {
    // Cleared first, so that a refused record does not leave the previous value in place.
    m_pValue = nullptr;
    m_iValueSize = 0;
    return m_oAttribute.Init(record) && m_oAttribute.GetData(m_pValue, m_iValueSize);
}

// Answers true whether or not the extent was taken, and m_pValue is not fetched again.
bool CNtfsAttribIndexRoot::AddExtent(const uint8_t* record) {
    m_oAttribute.AddExtent(record);
    return true;
}

// True does not show that the record was accepted, as the attribute's own answer is not passed on.
bool CNtfsAttribIndexAllocation::Init(const uint8_t* record) {
    m_pAttribute = std::make_unique<CNtfsAttribute>(m_pVolume);
    m_pAttribute->Init(record);
    return true;
}

bool CNtfsAttribIndexAllocation::AddExtent(const uint8_t* record) {
    if (m_pAttribute) m_pAttribute->AddExtent(record);
    return true;
}

// CNtfsAttribAttribsList

bool CNtfsAttribAttribsList::ReadEntries(std::vector<_tag_mftclusters_indedx>& entries) {
    // False only when the value itself cannot be had. A damaged entry ends the walk, and the
    // entries before it are kept with the answer true.
    entries.clear();
    const uint8_t* value = nullptr;
    uint64_t size = 0;
    if (!m_oAttribute.GetData(value, size)) return false;
    // Each entry moves the walk on by its length: it ends within the value.
    for (uint64_t at = 0; at < size;) {
        if (size - at < kEntryName) break;
        const uint8_t* e = value + at;
        const uint32_t length = LE16(e + kEntryLength);
        const uint32_t nameLength = e[kEntryNameLength];
        // A length of 0 is caught here too and would otherwise loop for ever. An entry with a
        // 4-character name needs 26 + 8 = 34 bytes; on disk it may be longer for alignment, so the
        // walk steps by the stored length.
        if (length < kEntryName || length > size - at || kEntryName + 2 * nameLength > length) break;
        _tag_mftclusters_indedx entry;
        entry.iType = LE32(e);
        entry.iNameLength = uint8_t(nameLength);
        for (uint32_t i = 0; i < nameLength; ++i) entry.oName += char16_t(LE16(e + kEntryName + 2 * i));
        entry.iFirstVcn = LE64(e + kEntryFirstVcn) & kLow48;
        entry.iBaseRecord = LE64(e + kEntryReference) & kLow48;
        entry.iAttributeId = LE16(e + kEntryId);
        entries.push_back(std::move(entry));
        at += length;
    }
    return true;
}

// Must come before the Collect methods, which use m_oEntries; the stream-name methods parse the
// value again through m_oAttribute.
bool CNtfsAttribAttribsList::Load(const uint8_t* record) {
    m_oEntries.clear();
    m_oAttribute.Init(record);
    return ReadEntries(m_oEntries);
}

// A null name with NTFS_ANY_ID takes all data entries, as CNtfsMftFile::Init does for the $MFT.
// One piece that fails ends the collection with false, since the stream would have a gap; pieces
// already added stay in it. Without a matching entry the answer is true and the stream only loses
// its name.
bool CNtfsAttribAttribsList::CollectDataStream(CNtfsAttribDataStream& stream, const char16_t* name,
                                               uint32_t nameLength, int32_t id) {
    const uint8_t* value = nullptr;
    uint64_t size = 0;
    if (!m_oAttribute.GetData(value, size)) return false;
    stream.ClearName();
    bool first = true;
    for (const _tag_mftclusters_indedx& e : m_oEntries) {
        // The list is sorted by type, so nothing of interest follows a higher one.
        if (e.iType > NTFS_ATTR_DATA) break;
        if (e.iType != NTFS_ATTR_DATA) continue;
        if (name && (e.oName.size() != nameLength || e.oName.compare(0, nameLength, name, nameLength) != 0)) continue;
        if (id != NTFS_ANY_ID && e.iAttributeId != uint32_t(id)) continue;
        // Loading goes through the volume's MFT. When the stream being built is the $MFT's own, a
        // record from 16 up is read through the pieces added in earlier rounds, so the order of
        // the list matters.
        CNtfsMftRecord record(m_pVolume, uint32_t(e.iBaseRecord));
        const uint8_t* attribute = nullptr;
        if (!record.IsLoaded() || !record.FindAttribute(NTFS_ATTR_DATA, name, nameLength, id, attribute)) return false;
        if (first ? !stream.Init(attribute) : !stream.AddExtent(attribute)) return false;
        first = false;
    }
    return true;
}

// Name and id are matched inside the loaded record, not against the entry. A record that does not
// load or match is skipped, and first stays set until a piece is found, so that piece gets Init.
// True is returned even if the view stays empty.
bool CNtfsAttribAttribsList::CollectIndexRoot(CNtfsAttribIndexRoot& view, const char16_t* name, uint32_t nameLength,
                                              int32_t id) {
    view.Reset();
    bool first = true;
    for (const _tag_mftclusters_indedx& e : m_oEntries) {
        if (e.iType > NTFS_ATTR_INDEX_ROOT) break;
        if (e.iType != NTFS_ATTR_INDEX_ROOT) continue;
        CNtfsMftRecord record(m_pVolume, uint32_t(e.iBaseRecord));
        const uint8_t* attribute = nullptr;
        if (!record.IsLoaded() || !record.FindAttribute(NTFS_ATTR_INDEX_ROOT, name, nameLength, id, attribute))
            continue;
        first ? view.Init(attribute) : view.AddExtent(attribute);
        first = false;
    }
    return true;
}

// Works like CollectIndexRoot, but takes the record's first index allocation whatever its name or
// id.
bool CNtfsAttribAttribsList::CollectIndexAllocation(CNtfsAttribIndexAllocation& view) {
    view.Reset();
    bool first = true;
    for (const _tag_mftclusters_indedx& e : m_oEntries) {
        if (e.iType > NTFS_ATTR_INDEX_ALLOCATION) break;
        if (e.iType != NTFS_ATTR_INDEX_ALLOCATION) continue;
        CNtfsMftRecord record(m_pVolume, uint32_t(e.iBaseRecord));
        const uint8_t* attribute = nullptr;
        if (!record.IsLoaded() || !record.FindAttribute(NTFS_ATTR_INDEX_ALLOCATION, attribute)) continue;
        first ? view.Init(attribute) : view.AddExtent(attribute);
        first = false;
    }
    return true;
}

// A stream split over several records has one entry per piece, so names are made unique and the
// first piece's id is kept. Entries "", "" and "a" give two names; the unnamed stream counts as
// the empty one.
bool CNtfsAttribAttribsList::DataStreamNames(std::vector<std::pair<WideString, uint16_t>>& names) {
    names.clear();
    std::vector<_tag_mftclusters_indedx> entries;
    if (!ReadEntries(entries)) return false;
    std::set<WideString> seen;
    for (const _tag_mftclusters_indedx& e : entries) {
        if (e.iType > NTFS_ATTR_DATA) break;
        if (e.iType == NTFS_ATTR_DATA && seen.insert(e.oName).second) names.push_back({e.oName, e.iAttributeId});
    }
    return true;
}

bool CNtfsAttribAttribsList::CountDataStreams(uint32_t& count) {
    std::vector<std::pair<WideString, uint16_t>> names;
    if (!DataStreamNames(names)) return false;
    count = uint32_t(names.size());
    return true;
}

// n counts from 0 in order of first appearance and must be below the result of CountDataStreams.
// The list is parsed anew on each call.
bool CNtfsAttribAttribsList::GetDataStreamName(uint32_t n, WideString& name, uint16_t& id) {
    std::vector<std::pair<WideString, uint16_t>> names;
    if (!DataStreamNames(names) || n >= names.size()) return false;
    name = names[n].first;
    id = names[n].second;
    return true;
}

}  // namespace ravelcore
