// The reader's state, its merge of extension records, the joining of stream
// pieces and the tree links.
#include "engine/ntfs/QnNTfsFileReader.h"

#include <algorithm>

#include "engine/ntfs/QnNTfsChecks.h"
#include "engine/ntfs/QnNTfsConversions.h"

namespace {

// Holds a reader's parsed state and turns the pieces gathered from a base record and its extension
// records into whole streams. Values come in through InitFromData or the record parser,
// AddExtendedRecord appends the pieces of each extension, and CustomizeDataStreams then sorts,
// joins and checks them, so it belongs after the last merge. The size and run-list queries read
// the same FClassData. Tree links are plain pointers kept in step by AddSubNode and RemoveSubNode;
// no reader owns another.
void PutDWord(uint8_t* P, uint32_t V) {
    PutLE16(P, uint16_t(V));
    PutLE16(P + 2, uint16_t(V >> 16));
}

// Nil counts as length 0, which lets AddExtendedRecord compare names when the base record has none
// yet.
uint32_t WideLength(const WideChar* P) {
    uint32_t n = 0;
    if (P != nullptr)
        while (P[n] != 0) ++n;
    return n;
}

// The order of pieces before they are joined: resident pieces first, then by
// name, then without each of the EFS-key, attribute-list and index marks
// before with it, then by first VCN. Equal answers 0.
int StreamKeyCompare(const TNTFSReaderDataStream& A, const TNTFSReaderDataStream& B) {
    // Resident pieces must come first because CustomizeDataStreams skips them as one leading block
    // before it starts joining.
    if (A.IsResident() != B.IsResident()) return A.IsResident() ? -1 : 1;
    if (const int c = A.Name.compare(B.Name); c != 0) return c < 0 ? -1 : 1;
    for (uint8_t mark : {NTFS_DATA_STREAM_EFS_KEY, NTFS_DATA_STREAM_ATTRLIST, NTFS_DATA_STREAM_INDEX_ALLOCATION}) {
        const bool a = (A.Flags & mark) != 0, b = (B.Flags & mark) != 0;
        if (a != b) return a ? 1 : -1;
    }
    // StartVCN is left out on purpose: 0 means "same stream", which is how CustomizeDataStreams
    // decides whether a piece continues the one before it.
    return 0;
}

bool OrdersBefore(const TNTFSReaderDataStream& A, const TNTFSReaderDataStream& B) {
    const int c = StreamKeyCompare(A, B);
    return c != 0 ? c < 0 : A.StartVCN < B.StartVCN;
}

// Holes count like any other run. The sum is 64-bit so that it can be compared with a cluster
// count without wrapping.
uint64_t RunsSize(const TRunList& RL) {
    uint64_t s = 0;
    for (const TRunListRecord& r : RL) s += r.Size;
    return s;
}

// Set wherever a hole is made up for clusters the record does not describe, so padded data can be
// told from data that was really mapped.
constexpr uint8_t PaddedMarks = NTFS_DATA_STREAM_CORRUPTED | NTFS_DATA_STREAM_SPARSE;

}  // namespace

// ---- pieces ----

void TNTFSReaderDataStream::SetSector(uint32_t V) { PutDWord(Shape + 2, V); }
// Each byte is an attribute type divided by 16, lowest byte first and 0 ending the list, as
// SearchSelfNoInNonResidentAttrList unpacks it.
void TNTFSReaderDataStream::SetInwardAttrs(uint32_t V) { PutDWord(Shape, V); }
void TNTFSReaderDataStream::SetAttrSize(uint32_t V) { PutDWord(Shape + 4, V); }

// RealSize takes the six shape bytes after the two of CompressBase, so neither setter disturbs the
// other's value.
int64_t TNTFSReaderDataStream::GetRealSize() const {
    TFileSize s;
    std::copy_n(Shape + 2, 6, s.Bytes);
    return FileSizeToInt64(s);
}

void TNTFSReaderDataStream::SetRealSize(int64_t V) {
    TFileSize s;
    Int64ToFileSize(s, V);
    std::copy_n(s.Bytes, 6, Shape + 2);
}

// ---- the reader ----

TNTFSFileReader::TNTFSFileReader() = default;

TNTFSFileReader::~TNTFSFileReader() { ReleaseWideString(FClassData.Name); }

// Exchanges everything, tree links included; a caller that wants to keep its links must exchange
// those beforehand, as InitFromStream does. The name pointers change places, so each buffer still
// has one owner.
void TNTFSFileReader::Swap(TNTFSFileReader& Other) { std::swap(FClassData, Other.FClassData); }

WideString TNTFSFileReader::GetName() const {
    return FClassData.Name == nullptr ? WideString() : WideString(FClassData.Name);
}

// NameSpace stays as it was, so a later AddExtendedRecord still ranks the new name by the old name
// space.
void TNTFSFileReader::SetName(const WideString& S) { AssignWideString(FClassData.Name, S); }

// Replaces all earlier pieces but adds Flags to those already set. The shape is filled as
// non-resident, so StreamFlags should not select another shape; both VCNs stay 0 whatever the run
// list holds.
void TNTFSFileReader::InitFromData(uint32_t Sector, uint32_t Flags, int64_t RealSize, const TRunList& RunList,
                                   uint8_t StreamFlags) {
    FClassData.Sector = Sector;
    FClassData.Flags |= Flags;
    TNTFSReaderDataStream piece;
    piece.Flags = StreamFlags;
    CopyRunList(RunList, piece.RunList);
    piece.SetCompressBase(0);
    piece.SetRealSize(RealSize);
    FClassData.DataStreams.assign(1, std::move(piece));
}

// Values of the base record win and the extension only fills gaps. Pieces are appended unjoined.
void TNTFSFileReader::AddExtendedRecord(const TNTFSFileReader& Ext) {
    TNTFSFileReaderData& d = FClassData;
    const TNTFSFileReaderData& e = Ext.FClassData;
    if (d.ClustSize == 0) d.ClustSize = e.ClustSize;
    // An extension record without a name of its own must not take the
    // base record's name away, whatever name space it was left in.
    uint8_t space = d.NameSpace;
    // The test gets a local copy of the name space, so d.NameSpace changes only together with the
    // name.
    if (e.Name != nullptr && NTFSFileNameTaken(space, e.NameSpace, WideLength(e.Name), WideLength(d.Name))) {
        AssignWideString(d.Name, e.Name);
        d.NameSpace = e.NameSpace;
    }
    // A union: if either record is in use, GetDeleted answers false.
    d.Flags |= e.Flags;
    // Both words must be 0 to count as missing, since a time word of 0 with a date is simply
    // midnight.
    if (d.MTime == 0 && d.MDate == 0) d.MTime = e.MTime, d.MDate = e.MDate;
    if (d.CTime == 0 && d.CDate == 0) d.CTime = e.CTime, d.CDate = e.CDate;
    if (d.ATime == 0 && d.ADate == 0) d.ATime = e.ATime, d.ADate = e.ADate;
    if (d.ParentFile == 0) {
        d.ParentFile = e.ParentFile;
        d.ParentSeq = e.ParentSeq;
    }
    // Appending keeps base pieces ahead of extension pieces, and the stable sort in
    // CustomizeDataStreams relies on that order when two pieces are equal.
    d.DataStreams.insert(d.DataStreams.end(), e.DataStreams.begin(), e.DataStreams.end());
}

bool TNTFSFileReader::CustomizeDataStreams(uint32_t TotalClusters, uint32_t SectPerClust, uint32_t BytesPerSector) {
    std::vector<TNTFSReaderDataStream>& pieces = FClassData.DataStreams;
    // Equal pieces keep their record order, so the first one met wins.
    std::stable_sort(pieces.begin(), pieces.end(), OrdersBefore);

    // Raises the file's corrupted flag along with the piece's, so the two cannot drift apart here.
    auto mark = [&](TNTFSReaderDataStream& P, uint8_t Marks) {
        P.Flags |= Marks;
        if (Marks & NTFS_DATA_STREAM_CORRUPTED) FClassData.Flags |= NTFS_FILE_HAS_CORRUPTED_STREAM;
    };
    // Only the run list and marks change; the caller must bring LastVCN up to date.
    auto pad = [&](TNTFSReaderDataStream& P, uint64_t Clusters) {
        // A hole no longer than a run list can carry, so that the list
        // stores and loads again as it is.
        P.RunList.push_back({0, uint32_t(std::min<uint64_t>(Clusters, NTFS_MAX_RUN_VALUE))});
        mark(P, PaddedMarks);
    };

    size_t i = 0;
    while (i < pieces.size() && pieces[i].IsResident()) ++i;
    // The piece that collects the current stream. The vector is not resized until the end, so the
    // pointer stays valid.
    TNTFSReaderDataStream* k = nullptr;
    // Example: a piece with VCNs 0..15 is followed by one with 20..31 and 12 clusters of runs. The
    // next free VCN is 16, so a hole of 4 is padded, the 12 clusters are appended, LastVCN becomes
    // 31 and the second piece is dropped.
    for (; i < pieces.size(); ++i) {
        TNTFSReaderDataStream& p = pieces[i];
        // Compare before p gets its removal mark, because ATTRLIST is part of the key. An EFS-key
        // piece never takes a continuation.
        const bool newStream =
            k == nullptr || StreamKeyCompare(*k, p) != 0 || (k->Flags & NTFS_DATA_STREAM_EFS_KEY);
        if (newStream) {
            // The stream's beginning is not described, so a leading hole stands in for it and
            // keeps the later runs at their right VCNs.
            if (p.StartVCN != 0) {
                p.RunList.insert(p.RunList.begin(), {0, std::min(p.StartVCN, NTFS_MAX_RUN_VALUE)});
                mark(p, PaddedMarks);
                p.StartVCN = 0;
            }
            // LastVCN + 1 wraps to 0 for a piece without clusters.
            const uint64_t want = uint32_t(p.LastVCN + 1);
            uint64_t s = RunsSize(p.RunList);
            // Runs longer than the VCN range are kept whole, and LastVCN is moved to match them.
            if (s > want) mark(p, NTFS_DATA_STREAM_CORRUPTED);
            if (s < want) {
                pad(p, want - s);
                s = want;
            }
            p.LastVCN = uint32_t(s - 1);
            k = &p;
            continue;
        }
        const uint64_t kNext = uint32_t(k->LastVCN + 1);
        // A piece starting inside what is already covered, such as a duplicate, is dropped whole;
        // its runs are not trimmed.
        if (p.StartVCN < kNext) {
            p.Flags |= NTFS_DATA_STREAM_ATTRLIST;  // overlaps: removed
            continue;
        }
        if (p.StartVCN > kNext) pad(*k, p.StartVCN - kNext);
        uint64_t end = uint64_t(p.StartVCN) + AddRunList(k->RunList, p.RunList);
        const uint64_t pNext = uint64_t(p.LastVCN) + 1;
        if (end < pNext) {
            pad(*k, pNext - end);
            end = pNext;
        } else if (end > pNext) {
            mark(*k, NTFS_DATA_STREAM_CORRUPTED);
        }
        k->LastVCN = uint32_t(end - 1);
        p.Flags |= NTFS_DATA_STREAM_ATTRLIST;
    }

    // Second pass: drops marked pieces, true attribute lists among them, and checks the rest. A
    // failed check only changes the answer.
    const uint64_t clusterBytes = uint64_t(SectPerClust) * BytesPerSector;
    const uint64_t recordBytes = uint64_t(FClassData.FileRecSize) * BytesPerSector;
    bool answer = true;
    size_t kept = 0;
    for (size_t n = 0; n < pieces.size(); ++n) {
        TNTFSReaderDataStream& p = pieces[n];
        if (p.Flags & NTFS_DATA_STREAM_ATTRLIST) continue;
        if (p.IsResident()) {
            if (uint64_t(p.GetResOffs()) + p.GetResSize() > recordBytes) answer = false;
        } else {
            const uint64_t clusters = uint32_t(p.LastVCN + 1);
            const uint64_t realSize = uint64_t(p.GetRealSize());
            if (clusterBytes != 0 && clusterBytes * clusters < realSize) {
                // Rounds up to whole clusters: with 4096-byte clusters, 2 present and a real size
                // of 20000, 11808 bytes are uncovered and 3 clusters are added.
                const uint64_t missing = (realSize - clusterBytes * clusters + clusterBytes - 1) / clusterBytes;
                const uint64_t room = clusters < NTFS_MAX_RUN_VALUE ? NTFS_MAX_RUN_VALUE - clusters : 0;
                const uint64_t added = std::min<uint64_t>(missing, room);
                pad(p, added);
                p.LastVCN = uint32_t(clusters + added - 1);
            }
            // Without a recorded size the clusters give one: 3 clusters of 4096 bytes become
            // 12288.
            if (realSize == 0 && !p.RunList.empty() && p.RunList.front().Size != 0) {
                p.SetRealSize(int64_t(uint64_t(uint32_t(p.LastVCN + 1)) * clusterBytes));
                mark(p, PaddedMarks);
            }
            // Only runs that name clusters are held to the volume: a hole
            // (LCN 0) may be longer than the volume.
            for (const TRunListRecord& r : p.RunList)
                if (r.LCN != 0 && (r.LCN >= TotalClusters || uint64_t(r.LCN) + r.Size > TotalClusters)) answer = false;
        }
        if (p.Flags & NTFS_DATA_STREAM_COMPRESSED) FClassData.Flags |= NTFS_FILE_COMPRESSED;
        if (p.Flags & NTFS_DATA_STREAM_ENCRYPTED) FClassData.Flags |= NTFS_FILE_ENCRYPTED;
        if (p.Flags & NTFS_DATA_STREAM_SPARSE) FClassData.Flags |= NTFS_FILE_SPARSE;
        // Kept pieces slide down over dropped ones; the test avoids moving a piece onto itself.
        if (kept != n) pieces[kept] = std::move(p);
        ++kept;
    }
    pieces.resize(kept);
    return answer;
}

// Clusters is an exclusive end: with 100, a run of 10 at LCN 90 passes and one of 11 is marked.
bool TNTFSFileReader::MarkStreamsPastCluster(uint32_t Clusters) {
    bool marked = false;
    for (TNTFSReaderDataStream& p : FClassData.DataStreams) {
        if (p.IsResident() || (p.Flags & NTFS_DATA_STREAM_ATTRLIST)) continue;
        for (const TRunListRecord& r : p.RunList)
            if (r.LCN != 0 && uint64_t(r.LCN) + r.Size > Clusters) {
                p.Flags |= NTFS_DATA_STREAM_CORRUPTED;
                FClassData.Flags |= NTFS_FILE_HAS_CORRUPTED_STREAM;
                marked = true;
                break;
            }
    }
    return marked;
}

// Tests RESIDENT before ATTRLIST, the order that defines the shape; another order would read the
// wrong bytes.
int64_t TNTFSFileReader::GetTotalSize() const {
    int64_t total = 0;
    for (const TNTFSReaderDataStream& p : FClassData.DataStreams) {
        if (p.IsResident())
            total += p.GetResSize();
        else if (p.Flags & NTFS_DATA_STREAM_ATTRLIST)
            total += p.GetAttrSize();
        else
            total += p.GetRealSize();
    }
    return total;
}

void TNTFSFileReader::GetIndexBuffersRunList(TRunList& RL) const {
    RL.clear();
    for (const TNTFSReaderDataStream& p : FClassData.DataStreams)
        if ((p.Flags & NTFS_DATA_STREAM_INDEX_ALLOCATION) && p.Name == u"$I30" && p.StartVCN == 0) {
            CopyRunList(p.RunList, RL);
            return;
        }
}

// ---- tree links ----

void TNTFSFileReader::AddSubNode(TNTFSFileReader* Node) {
    // An earlier parent's list is not touched, so a node being moved must first be removed there;
    // removing it afterwards would clear the new parent link.
    if (Node == nullptr) return;
    FClassData.SubNodes.push_back(Node);
    Node->SetParent(this);
}

void TNTFSFileReader::RemoveSubNode(TNTFSFileReader* Node) {
    TNTFSFileReaderArray& subs = FClassData.SubNodes;
    // Checking the last entry first makes removal from the back cheap, without a search or
    // shifting.
    if (!subs.empty() && subs.back() == Node) {
        subs.pop_back();
    } else {
        const auto it = std::find(subs.begin(), subs.end(), Node);
        if (it != subs.end()) subs.erase(it);
    }
    if (Node != nullptr) Node->SetParent(nullptr);
}
