/*
 * Fills, merges and checks the record of one found item. Most setters pair a value with its bit in
 * the valid mask, and MergeFrom relies on those bits to tell a known field from a default. Streams
 * are run lists held in one vector and looked up by name, where the first match wins. The HFS
 * methods build streams from extent records, MergeStreams joins those of two descriptions, and
 * UpdateCompleteFlag judges whether the result maps all the data.
 */
#include "ravelcore/FileObject.h"

#include <cstdio>

#include "ravelcore/AdapterState.h"
#include "ravelcore/DebugAssert.h"

namespace ravelcore {

// Value and bit go together here and in the setters below: a value written straight into the
// struct without its bit would be ignored by MergeFrom.
void CFileObject::SetFileSystemId(int32_t id) {
    m_oFileInfo.oFileInfo.iFileSystemId = id;
    OrValidMask(FOV_FILE_SYSTEM_ID);
}

void CFileObject::SetParentId(uint32_t id) {
    m_oFileInfo.oFileInfo.iParentId = id;
    OrValidMask(FOV_PARENT_ID);
}

void CFileObject::SetObjectId(uint32_t id) {
    m_oFileInfo.oFileInfo.iObjectId = id;
    OrValidMask(FOV_OBJECT_ID);
}

void CFileObject::SetLength(int64_t length) {
    m_oFileInfo.oFileInfo.iLength = length;
    OrValidMask(FOV_LENGTH);
}

void CFileObject::SetFileType(uint32_t type) {
    m_oFileInfo.oFileInfo.oFileType = type;
    OrValidMask(FOV_FILE_TYPE);
}

void CFileObject::SetIsFolder(bool folder) {
    m_oFileInfo.oFileInfo.bIsFolder = folder;
    OrValidMask(FOV_IS_FOLDER);
}

void CFileObject::SetIsDeleted(bool deleted) {
    m_oFileInfo.oFileInfo.bIsDeleted = deleted;
    OrValidMask(FOV_IS_DELETED);
}

void CFileObject::SetDateTime(const WideString& text) {
    m_oFileInfo.oFileInfo.oDateTime = text;
    OrValidMask(FOV_DATE_TIME);
}

void CFileObject::SetName(const WideString& name) {
    m_oFileInfo.oFileInfo.oName = name;
    OrValidMask(FOV_NAME);
}

void CFileObject::SetBytesPerFsCluster(uint32_t iBytesPerFsCluster) {
    RC_ASSERT(iBytesPerFsCluster != 0);
    this->iBytesPerFsCluster = iBytesPerFsCluster;
    OrValidMask(FOV_BYTES_PER_CLUSTER);
}

// Names are not compared, so a stream of a name already present becomes a second one that the
// lookups by name never reach. The argument must not be this object's own vector, since insert may
// not take a range from the vector it grows.
void CFileObject::AddRunLists(const std::vector<CPhysicalRunList>& runLists) {
    m_oFileInfo.oRunLists.insert(m_oFileInfo.oRunLists.end(), runLists.begin(), runLists.end());
    OrValidMask(FOV_RUN_LISTS);
}

// Fields are copied one by one so that the tree ids and iBytesPerFsCluster, which a store entry
// does not hold, stay as they are.
void CFileObject::AssignFromEntry(const tag_fileobject_item& entry) {
    m_iStoreParentId = entry.m_iStoreParentId;
    m_iStoreItemId = entry.m_iStoreItemId;
    iHandle = entry.iHandle;
    bIsUnrolled = entry.bIsUnrolled;
    iSelection = entry.iSelection;
    m_oFileInfo.oFileInfo = entry.m_oFileInfo.oFileInfo;
    m_oFileInfo.iValidMask = entry.m_oFileInfo.iValidMask;
    m_oFileInfo.oRunLists = entry.m_oFileInfo.oRunLists;
}

void CFileObject::AssignFrom(CFileObject source) {
    // Own streams are set aside first, because the assignment below overwrites oRunLists along
    // with everything else. The combined list goes back in last.
    std::vector<CPhysicalRunList> streams = std::move(m_oFileInfo.oRunLists);
    streams.insert(streams.end(), source.m_oFileInfo.oRunLists.begin(), source.m_oFileInfo.oRunLists.end());
    *this = std::move(source);
    m_oFileInfo.oRunLists = std::move(streams);
}

void CFileObject::MergeFrom(CFileObject oSrcFileInfo) {
    // Both masks are read before any field is taken, since the setters called below change this
    // object's mask. The bytes per cluster and FOV_COMPLETE are not carried over from the source.
    const uint32_t mine = GetValidMask();
    const uint32_t theirs = oSrcFileInfo.GetValidMask();
    const auto& src = oSrcFileInfo.m_oFileInfo.oFileInfo;
    // A field unknown here is taken; one known on both sides must agree.
    auto merge = [&](uint32_t bit, bool same, auto take, auto report) {
        if (!(theirs & bit)) return;
        if (!(mine & bit))
            take();
        else if (!same)
            report();
    };
    auto& own = m_oFileInfo.oFileInfo;
    // The assertion repeats a comparison already known to be false, so reaching it is what reports
    // the conflict; this object's value stays. The fields below follow the same pattern.
    merge(FOV_FILE_SYSTEM_ID, own.iFileSystemId == src.iFileSystemId, [&] { SetFileSystemId(src.iFileSystemId); },
          [&] { RC_ASSERT(m_oFileInfo.oFileInfo.iFileSystemId == oSrcFileInfo.m_oFileInfo.oFileInfo.iFileSystemId); });
    merge(FOV_PARENT_ID, own.iParentId == src.iParentId, [&] { SetParentId(src.iParentId); },
          [&] { RC_ASSERT(m_oFileInfo.oFileInfo.iParentId == oSrcFileInfo.m_oFileInfo.oFileInfo.iParentId); });
    merge(FOV_OBJECT_ID, own.iObjectId == src.iObjectId, [&] { SetObjectId(src.iObjectId); },
          [&] { RC_ASSERT(m_oFileInfo.oFileInfo.iObjectId == oSrcFileInfo.m_oFileInfo.oFileInfo.iObjectId); });
    merge(FOV_LENGTH, own.iLength == src.iLength, [&] { SetLength(src.iLength); },
          [&] { RC_ASSERT(m_oFileInfo.oFileInfo.iLength == oSrcFileInfo.m_oFileInfo.oFileInfo.iLength); });
    merge(FOV_FILE_TYPE, own.oFileType == src.oFileType, [&] { SetFileType(src.oFileType); },
          [&] { RC_ASSERT(m_oFileInfo.oFileInfo.oFileType == oSrcFileInfo.m_oFileInfo.oFileInfo.oFileType); });
    merge(FOV_IS_FOLDER, own.bIsFolder == src.bIsFolder, [&] { SetIsFolder(src.bIsFolder); },
          [&] { RC_ASSERT(m_oFileInfo.oFileInfo.bIsFolder == oSrcFileInfo.m_oFileInfo.oFileInfo.bIsFolder); });
    merge(FOV_IS_DELETED, own.bIsDeleted == src.bIsDeleted, [&] { SetIsDeleted(src.bIsDeleted); },
          [&] { RC_ASSERT(m_oFileInfo.oFileInfo.bIsDeleted == oSrcFileInfo.m_oFileInfo.oFileInfo.bIsDeleted); });
    merge(FOV_DATE_TIME, own.oDateTime == src.oDateTime, [&] { SetDateTime(src.oDateTime); },
          [&] { RC_ASSERT(m_oFileInfo.oFileInfo.oDateTime == oSrcFileInfo.m_oFileInfo.oFileInfo.oDateTime); });
    merge(FOV_NAME, own.oName == src.oName, [&] { SetName(src.oName); },
          [&] { RC_ASSERT(m_oFileInfo.oFileInfo.oName == oSrcFileInfo.m_oFileInfo.oFileInfo.oName); });
    if (theirs & FOV_RUN_LISTS) {
        // Runs even when both sides know their streams. The list passed belongs to the by-value
        // copy, so growing this object's vector cannot disturb it.
        MergeStreams(oSrcFileInfo.m_oFileInfo.oRunLists);
        OrValidMask(FOV_RUN_LISTS);
    }
}

// With 4,096-byte clusters, 10,000 bytes need 3. Parts of 2 clusters at 0 and 1 at 2 pass; moving
// the second part to 3 leaves a gap and fails. A mapping longer than the data needs fails too,
// because the totals must be equal.
bool CFileObject::IsRunListComplete(const CPhysicalRunList& runList) const {
    // A cluster size must be set before this call; 0 would divide by zero below.
    if (iBytesPerFsCluster == 0) {
        RC_ASSERT(false);
        return false;
    }
    const int64_t size = runList.GetDataSize();
    if (size == 0) return true;
    // Counted in 64 bits: a stream may have more than 2^32 clusters.
    const uint64_t bytes = static_cast<uint64_t>(size);
    // Rounds up by testing the remainder; adding the cluster size minus 1 first could overflow for
    // a huge size.
    const uint64_t expected = bytes / iBytesPerFsCluster + (bytes % iBytesPerFsCluster != 0);
    uint64_t total = 0;
    for (const tag_sectors& part : runList.Parts()) {
        if (part.iLogicalCluster != total) return false;
        total = PartEnd(total, part.iClusterCount);
    }
    return total == expected;
}

// Only ever sets the flag: an early return leaves a FOV_COMPLETE from before in place.
void CFileObject::UpdateCompleteFlag() {
    if (m_oFileInfo.oFileInfo.bIsFolder) {
        OrValidMask(FOV_COMPLETE);
        return;
    }
    if (!(GetValidMask() & FOV_LENGTH) || m_oFileInfo.oRunLists.empty()) return;
    for (const CPhysicalRunList& stream : m_oFileInfo.oRunLists)
        if (!IsRunListComplete(stream)) return;
    OrValidMask(FOV_COMPLETE);
}

void CFileObject::GetStreamName(uint32_t kind, WideString& name) {
    switch (kind) {
        case STREAM_DIRECTORY: name = u"Directory"; return;
        case STREAM_DATA: name = u"Data"; return;
        case STREAM_RESOURCE: name = u"Resource"; return;
        default: break;
    }
    char text[16];
    // At least four upper-case hex digits: kind 5 gives "0005". A 32-bit value needs at most
    // eight, so the buffer is large enough.
    std::snprintf(text, sizeof text, "%.4X", kind);
    name.assign(text, text + std::char_traits<char>::length(text));
}

// An empty run list can replace a stream but is not appended. The valid mask is left alone, and
// MergeFrom takes streams only from a source with FOV_RUN_LISTS set.
void CFileObject::SetStream(const CPhysicalRunList& runList) {
    for (CPhysicalRunList& stream : m_oFileInfo.oRunLists)
        if (stream.GetName() == runList.GetName()) {
            stream = runList;
            return;
        }
    if (runList.GetDataSize() != 0) m_oFileInfo.oRunLists.push_back(runList);
}

// Builds the fork anew, so parts added earlier to a stream of this name are lost; overflow extents
// must therefore be added afterwards. Unlike SetStream, it appends a fork of size 0 too.
void CFileObject::SetHfsForkExtents(uint32_t kind, int64_t dataSize, const uint8_t* descriptors) {
    OrValidMask(FOV_RUN_LISTS);
    CPhysicalRunList fork;
    WideString name;
    GetStreamName(kind, name);
    fork.SetName(name);
    fork.SetDataSize(dataSize);
    fork.AddHfsExtents(descriptors);
    for (CPhysicalRunList& stream : m_oFileInfo.oRunLists)
        if (stream.GetName() == name) {
            stream = std::move(fork);
            return;
        }
    m_oFileInfo.oRunLists.push_back(std::move(fork));
}

void CFileObject::SetHfsForkExtents(uint32_t kind, const uint8_t* descriptors) {
    SetHfsForkExtents(kind, 0, descriptors);
}

// Works on a copy of the stream, or on a new one, and puts it back once all descriptors are read.
// Neither the data size nor the valid mask is set here.
void CFileObject::AddHfsExtentsToStream(const WideString& name, const uint8_t* descriptors, uint64_t firstBlock) {
    CPhysicalRunList* own = nullptr;
    for (CPhysicalRunList& stream : m_oFileInfo.oRunLists)
        if (stream.GetName() == name) {
            own = &stream;
            break;
        }
    CPhysicalRunList fork = own ? *own : CPhysicalRunList();
    uint64_t running = firstBlock;
    for (size_t i = 0; i < HFS_EXTENT_DESCRIPTORS; ++i) {
        // A descriptor is 8 bytes, start block then block count, both big-endian. With firstBlock
        // 100, descriptors (500, 8) and (900, 4) map logical 100 to 500 and logical 108 to 900.
        const uint32_t start = ReadBigEndianU32(descriptors + 8 * i);
        const uint32_t count = ReadBigEndianU32(descriptors + 8 * i + 4);
        // An all-zero descriptor ends the record early.
        if (start == 0 && count == 0) break;
        fork.AddRun(running, start, count);
        running += count;
    }
    if (own) {
        *own = std::move(fork);
    } else {
        fork.SetName(name);
        m_oFileInfo.oRunLists.push_back(std::move(fork));
    }
}

// Both lists must already be in logical order. Starts 0, 8 merged with 4, 8 give 0, 4, 8, 8, the
// destination's 8 before the source's.
TSectorsList MergeParts(const TSectorsList& destination, const TSectorsList& source) {
    TSectorsList merged;
    merged.reserve(destination.size() + source.size());
    size_t d = 0, s = 0;
    while (d < destination.size() || s < source.size()) {
        // The end of the source is tested first, so source[s] is never read past its last part.
        if (s == source.size() ||
            (d < destination.size() && destination[d].iLogicalCluster <= source[s].iLogicalCluster))
            merged.push_back(destination[d++]);
        else
            merged.push_back(source[s++]);
    }
    return merged;
}

// The argument must not be this object's own list, because push_back could invalidate the loop's
// iterators.
void CFileObject::MergeStreams(const std::vector<CPhysicalRunList>& streams) {
    // Streams appended by this merge are not merged into again.
    const size_t present = m_oFileInfo.oRunLists.size();
    for (const CPhysicalRunList& source : streams) {
        size_t i = 0;
        while (i < present && m_oFileInfo.oRunLists[i].GetName() != source.GetName()) ++i;
        if (i == present) {
            m_oFileInfo.oRunLists.push_back(source);
            continue;
        }
        // Taken afresh for each source, since an earlier push_back may have moved the streams.
        CPhysicalRunList& own = m_oFileInfo.oRunLists[i];
        const TSectorsList& mine = own.Parts();
        const TSectorsList& theirs = source.Parts();
        // Also guards the front() below, which needs at least one part.
        if (theirs.empty()) continue;
        // Overflow records usually come in the order of their start blocks:
        // those are appended. A merge into the middle copies the whole list,
        // so a stream takes those only up to a bound; past it a damaged or
        // hostile volume could make the load's time grow with the square of
        // its records.
        if (mine.empty() || mine.back().iLogicalCluster <= theirs.front().iLogicalCluster)
            own.AppendParts(theirs);
        else if (mine.size() + theirs.size() <= MaxMergedParts)
            own.SetParts(MergeParts(mine, theirs));
    }
}

// The first stream of the name decides, even when its mapping fails. Without one, physical and
// count are left untouched.
bool CFileObject::MapStreamPosition(const WideString& name, uint64_t logical, uint64_t wanted, uint64_t& physical,
                                    uint64_t& count) const {
    for (const CPhysicalRunList& stream : m_oFileInfo.oRunLists)
        if (stream.GetName() == name) return stream.MapPosition(logical, wanted, physical, count);
    return false;
}

}  // namespace ravelcore
