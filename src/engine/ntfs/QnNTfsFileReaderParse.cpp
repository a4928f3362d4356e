// The parse of one FILE record into a reader: the attribute walk, the name
// choice, the stream pieces and the vote for the record's own number.
#include <algorithm>

#include "engine/base/QnUtils.h"
#include "engine/ntfs/QnNTfsChecks.h"
#include "engine/ntfs/QnNTfsConversions.h"
#include "engine/ntfs/QnNTfsFileReader.h"

namespace {

// The attribute walk goes no further than this into a record.
constexpr uint32_t MaxWalk = 65536;
constexpr uint32_t IndexKeyEntryMin = 82;  // an index entry holding a name key

// The cap at 128 also keeps an accepted value inside the one-byte cluster size that AddPiece
// stores it in.
bool IsPowerOfTwoUpTo128(uint64_t V) { return V <= 128 && IsPowerOfTwo(V); }

// The most frequent candidate, ties going to the smaller number; 0 for none.
uint32_t MostFrequent(std::vector<uint32_t> Candidates) {
    // Sorting brings equal numbers together, so the length of each stretch is its vote count.
    // Since stretches come in ascending order and only a strictly larger count replaces the best,
    // {7, 5, 7, 5} gives 5.
    std::sort(Candidates.begin(), Candidates.end());
    uint32_t best = 0;
    size_t bestCount = 0;
    for (size_t i = 0; i < Candidates.size();) {
        size_t j = i;
        while (j < Candidates.size() && Candidates[j] == Candidates[i]) ++j;
        if (j - i > bestCount) {
            bestCount = j - i;
            best = Candidates[i];
        }
        i = j;
    }
    return best;
}

// The caller must have checked that 2 * Chars bytes are readable at P, as nothing is bounded here.
// Without StopAtZero, zero characters stay in the string.
WideString ReadName(const uint8_t* P, uint32_t Chars, bool StopAtZero) {
    WideString s;
    s.reserve(Chars);
    for (uint32_t i = 0; i < Chars; ++i) {
        const char16_t c = char16_t(LE16(P + 2 * i));
        if (StopAtZero && c == 0) break;
        s.push_back(c);
    }
    return s;
}

// One walk over a record, bounded by Limit bytes at Rec.
struct TRecordParse {
    // D refers to the reader's own data, so whatever the walk has stored stays there even when
    // Walk later answers false.
    TRecordParse(const uint8_t* ARec, uint32_t ALimit, uint32_t ABytesPerSector, bool AUseAllocatedSize,
                 bool AVolumeLabel, TNTFSFileReaderData& AD)
        : Rec(ARec), Limit(ALimit), BytesPerSector(ABytesPerSector), UseAllocatedSize(AUseAllocatedSize),
          VolumeLabel(AVolumeLabel), D(AD) {}

    const uint8_t* Rec;
    uint32_t Limit;
    uint32_t BytesPerSector;
    bool UseAllocatedSize;
    bool VolumeLabel;
    TNTFSFileReaderData& D;

    // Types in walk order with repeats kept, which VoteSelfNo matches against the attribute list
    // and AttrListShape packs into its search key.
    std::vector<uint32_t> OwnTypes;
    // Guesses at this record's number, gathered from index keys during the walk and from list
    // entries after it. VoteSelfNo moves them out when it counts them.
    std::vector<uint32_t> Candidates;
    // Filled from a resident list alone; a non-resident one becomes a stream piece instead and
    // leaves this empty.
    TNTFSAttrList AttrList;
    bool NonResidentAttrList = false;

    bool Walk(uint32_t AttrOffset);
    bool Attribute(uint32_t Pos, const TMFTAttributeHeader& H);
    bool AddPiece(uint32_t Pos, const TMFTAttributeHeader& H, uint8_t Flags);
    void StandardInformation(const uint8_t* Value, uint32_t Length);
    void ResidentAttrList(const uint8_t* Value, uint32_t Length);
    void FileName(const uint8_t* Value, uint32_t Length);
    void IndexRoot(const uint8_t* Value, uint32_t Length);
    void VoteSelfNo();
    void AttrListShape();
};

// The value of a resident attribute, when it lies inside the attribute.
bool ResidentValue(const uint8_t* Rec, uint32_t Pos, const TMFTAttributeHeader& H, const uint8_t*& Value,
                   uint32_t& Length, uint32_t& Offset) {
    // The length test comes first because the fixed resident header has to lie inside the
    // attribute before its fields mean anything. Offset is counted from the start of the record,
    // while r.Offset_res is counted from the attribute.
    if (H.Length < TMFTResidentAttribute::SizeOf) return false;
    const TMFTResidentAttribute r = TMFTResidentAttribute::Read(Rec + Pos);
    if (uint32_t(r.Offset_res) + r.Size > H.Length) return false;
    Value = Rec + Pos + r.Offset_res;
    Length = r.Size;
    Offset = Pos + r.Offset_res;
    return true;
}

// Steps from attribute to attribute by their stored lengths. Meeting the end marker is the sound
// finish; running into Limit first, or an attribute that Attribute rejects, makes the record
// unsound.
bool TRecordParse::Walk(uint32_t AttrOffset) {
    using A = TMFTAttributeHeader;
    uint64_t pos = AttrOffset;
    while (pos <= MaxWalk) {
        // The end marker needs just four bytes and may be the last thing in the record, so it is
        // looked for before a whole attribute header is demanded.
        if (pos + 4 > Limit) return false;
        const uint32_t type = LE32(Rec + pos);
        if (type == NTFS_ATTR_END) return true;
        if (pos + A::SizeOf > Limit) return false;
        const A h = A::Read(Rec + pos);
        // A zero length would keep the walk on the same attribute forever.
        if (h.Length == 0 || pos + h.Length > Limit) return false;
        OwnTypes.push_back(type);
        if (!Attribute(uint32_t(pos), h)) return false;
        pos += h.Length;
    }
    return true;
}

// Checks a resident value before looking at the type, so a value reaching outside its attribute
// fails the record even for types that are otherwise ignored.
bool TRecordParse::Attribute(uint32_t Pos, const TMFTAttributeHeader& H) {
    const uint8_t* value = nullptr;
    uint32_t length = 0, offset = 0;
    const bool resident = !H.NonResident();
    if (resident && !ResidentValue(Rec, Pos, H, value, length, offset)) return false;
    switch (H.AttrType) {
        case NTFS_ATTR_STANDARD_INFORMATION:
            if (resident) StandardInformation(value, length);
            return true;
        case NTFS_ATTR_ATTRIBUTE_LIST:
            // Set as soon as the list is met, because AddPiece reads this flag for the attributes
            // that follow and then does not derive a cluster size from them.
            D.Flags |= NTFS_FILE_HAS_ATTRLIST;
            if (resident) {
                ResidentAttrList(value, length);
                return true;
            }
            D.Flags |= NTFS_FILE_NONRESIDENT_ATTRLIST;
            NonResidentAttrList = true;
            return AddPiece(Pos, H, NTFS_DATA_STREAM_ATTRLIST);
        case NTFS_ATTR_FILE_NAME:
            if (resident && !VolumeLabel) FileName(value, length);
            return true;
        case NTFS_ATTR_VOLUME_NAME:
            // In label mode the volume name fills D.Name and file names are passed over, so the
            // two sources never compete. The length is in bytes, hence the halving.
            if (resident && VolumeLabel) {
                D.NameSpace = NTFS_FILENAME_WIN32POSIX;
                AssignWideString(D.Name, ReadName(value, length / 2, false));
            }
            return true;
        case NTFS_ATTR_DATA:
            return AddPiece(Pos, H, 0);
        case NTFS_ATTR_INDEX_ROOT:
            // The four characters take eight bytes, which must lie inside the attribute before
            // ReadName may read them. Indexes with other names do not hold file name keys and so
            // cannot vote.
            if (resident && H.NameLen == 4 && uint32_t(H.Offset) + 8 <= H.Length &&
                ReadName(Rec + Pos + H.Offset, 4, false) == u"$I30")
                IndexRoot(value, length);
            return true;
        case NTFS_ATTR_INDEX_ALLOCATION:
            return AddPiece(Pos, H, NTFS_DATA_STREAM_INDEX_ALLOCATION);
        case NTFS_ATTR_LOGGED_UTILITY_STREAM:
            return AddPiece(Pos, H, NTFS_DATA_STREAM_EFS_KEY);
        default:
            return true;
    }
}

void TRecordParse::StandardInformation(const uint8_t* Value, uint32_t Length) {
    if (Length < TStandardInfoAttr::SizeOf) return;
    const TStandardInfoAttr si = TStandardInfoAttr::Read(Value);
    D.Flags |= (si.DosAttr & 0x3F) << NTFS_FILE_DOS_ATTR_SHIFT;
    // The bias is fetched once so that all three times are converted with the same offset.
    const int64_t bias = NTFSTimeZoneBias();
    NTFSTimeToDosDateTime(D.MDate, D.MTime, si.LastModification, bias);
    NTFSTimeToDosDateTime(D.CDate, D.CTime, si.FileCreationTime, bias);
    NTFSTimeToDosDateTime(D.ADate, D.ATime, si.LastAccessTime, bias);
}

void TRecordParse::ResidentAttrList(const uint8_t* Value, uint32_t Length) {
    using L = TAttrListAttr;
    uint64_t pos = 0;
    while (pos + L::SizeOf <= Length) {
        const L e = L::Read(Value + pos);
        // A zero length would never advance. An entry merely shorter than the fixed part is left
        // out below, but the walk still steps over it.
        if (e.RecordLength == 0) break;
        if (e.RecordLength >= L::SizeOf) AttrList.push_back({e.AttrType, e.FileRef.FILERecordNumber_low});
        // Entries start on 8-byte boundaries, so a length of 26 advances by 32.
        pos += (uint32_t(e.RecordLength) + 7) & ~7u;
    }
}

void TRecordParse::FileName(const uint8_t* Value, uint32_t Length) {
    using F = TFileNameAttr;
    if (Length < F::SizeOf) return;
    const F f = F::Read(Value);
    const bool fits = F::SizeOf + 2 * uint32_t(f.FileNameLength) <= Length;
    uint32_t current = 0;
    if (D.Name != nullptr)
        while (D.Name[current] != 0) ++current;
    // NTFSFileNameTaken overwrites the space it is given, so it works on a copy, and D.NameSpace
    // changes only at the end.
    uint8_t space = D.NameSpace;
    if (f.FileNameSpace > NTFS_FILENAME_WIN32DOS && (f.FileNameLength == 0 || !fits)) return;
    if (!NTFSFileNameTaken(space, f.FileNameSpace, f.FileNameLength, current)) return;
    if (f.FileNameLength > 0 && fits) {
        AssignWideString(D.Name, ReadName(Value + F::ofsUniName, f.FileNameLength, false));
        D.ParentFile = f.FileRef.FILERecordNumber_low;
        D.ParentSeq = f.FileRef.SequenceNumber;
    }
    // An unfamiliar space is not recorded, because NTFSFileNameTaken would then refuse every
    // ordinary name that came after it.
    if (f.FileNameSpace <= NTFS_FILENAME_WIN32DOS) D.NameSpace = f.FileNameSpace;
}

// A folder's index keys name the folder itself as their parent, so each
// key's parent reference is a vote for the record's own number.
void TRecordParse::IndexRoot(const uint8_t* Value, uint32_t Length) {
    using I = TIndexRootAttr;
    using E = TIndexEntry;
    if (Length < I::SizeOf) return;
    const I root = I::Read(Value);
    if (root.TotalSizeOfIndexEntries < root.OffsetToFirstIndxEntry) return;
    int64_t span = int64_t(root.TotalSizeOfIndexEntries) - root.OffsetToFirstIndxEntry;
    if (span >= 65536) return;
    // The first entry's offset is relative to the index header, not to the start of the value.
    uint64_t pos = uint64_t(I::ofsIndexHeader) + root.OffsetToFirstIndxEntry;
    while (span >= 16) {
        if (pos + E::SizeOf > Length) return;
        const E e = E::Read(Value + pos);
        // The closing entry carries no name key, so it must be recognised before the key is read.
        if (e.Flags & E::INDEX_ENTRY_LAST) return;
        // The minimum length guarantees a complete name key and also that the loop moves forward;
        // the other two tests keep the entry within the declared entries and within the value.
        if (e.Length < IndexKeyEntryMin || e.Length > span || pos + e.Length > Length) return;
        const uint32_t parent = LE32(Value + pos + E::ofsKey + TFileNameAttr::ofsFileRef);
        // Zero stands for "number unknown" in SelfNo, so it cannot be a vote.
        if (parent != 0) Candidates.push_back(parent);
        span -= e.Length;
        pos += e.Length;
    }
}

// Turns one attribute into one entry of D.DataStreams. A resident piece only notes where its bytes
// lie in the record, while a non-resident one gets its decoded runs. When the answer is false
// nothing has been added.
bool TRecordParse::AddPiece(uint32_t Pos, const TMFTAttributeHeader& H, uint8_t Flags) {
    TNTFSReaderDataStream piece;
    piece.Flags = Flags;
    if (H.NameLen > 0 && uint64_t(H.Offset) + 2 * uint64_t(H.NameLen) <= H.Length)
        piece.Name = ReadName(Rec + Pos + H.Offset, H.NameLen, true);

    if (!H.NonResident()) {
        const uint8_t* value = nullptr;
        uint32_t length = 0, offset = 0;
        if (!ResidentValue(Rec, Pos, H, value, length, offset)) return false;
        piece.Flags |= NTFS_DATA_STREAM_RESIDENT;
        // The offset counts from the start of the record, which is why the record's own sector is
        // stored beside it.
        piece.SetResOffs(uint16_t(offset));
        piece.SetSector(D.Sector);
        piece.SetResSize(uint16_t(length));
        D.DataStreams.push_back(std::move(piece));
        return true;
    }

    using N = TMFTNonResidentAttribute;
    if (H.Length < N::SizeOf) return false;
    const N n = N::Read(Rec + Pos);
    // An offset equal to the length passes and leaves zero bytes to decode, which gives an empty
    // run list.
    if (n.Offset_res > H.Length) return false;
    if (H.Compressed & 1) piece.Flags |= NTFS_DATA_STREAM_COMPRESSED;
    if (H.OtherFlags & 0x40) piece.Flags |= NTFS_DATA_STREAM_ENCRYPTED;
    if (H.OtherFlags & 0x80) piece.Flags |= NTFS_DATA_STREAM_SPARSE;
    piece.StartVCN = n.SegFirst < 0 ? 0 : uint32_t(n.SegFirst);
    piece.LastVCN = n.SegLast < 0 ? 0 : uint32_t(n.SegLast);
    piece.SetCompressBase(n.CompEngine);
    piece.SetRealSize(UseAllocatedSize ? n.Allocated : n.Size);
    bool sparse = false;
    NTFS_DecodeRunList(Rec + Pos + n.Offset_res, int32_t(H.Length - n.Offset_res), piece.RunList, sparse);
    if (sparse) piece.Flags |= NTFS_DATA_STREAM_SPARSE;
    // An empty attribute (no clusters, last VCN -1) stays empty: no run and
    // no mark, and a last VCN that leaves it no clusters, so that joining
    // the pieces does not pad it with a cluster of zeros.
    if (n.SegLast == -1 && n.Size == 0 && piece.RunList.empty()) {
        piece.LastVCN = uint32_t(-1);
        piece.SetRealSize(0);
    }

    // Allocated covers the whole stream, so dividing it by the clusters mapped here is valid only
    // if this piece maps all of them: it must start at VCN 0, in a base record without an
    // attribute list. For example, 40960 bytes in 512-byte sectors are 80 sectors; with a last VCN
    // of 9 that is 10 clusters of 8 sectors.
    if (D.ClustSize == 0 && D.BASE_File == 0 && !(D.Flags & NTFS_FILE_HAS_ATTRLIST) && n.SegFirst == 0 &&
        n.SegLast >= 0 && n.Allocated >= 0 && BytesPerSector > 0) {
        const uint64_t sectors = uint64_t(n.Allocated) / BytesPerSector;
        const uint64_t vcns = uint64_t(n.SegLast) + 1;
        const uint64_t perCluster = sectors / vcns;
        // An uneven division or an impossible size leaves ClustSize at 0, so a later attribute can
        // still settle it.
        if (sectors % vcns == 0 && IsPowerOfTwoUpTo128(perCluster)) D.ClustSize = uint8_t(perCluster);
    }
    D.DataStreams.push_back(std::move(piece));
    return true;
}

// Runs after the walk, when OwnTypes is complete. A number read from the header wins over any
// vote.
void TRecordParse::VoteSelfNo() {
    if (D.SelfNo != 0) return;
    // An entry whose type also occurs in this record may be describing the attribute found here,
    // and its reference is then this record's number. Entries of that type kept elsewhere vote
    // too, so the majority decides.
    for (const TNTFSFileAttr& a : AttrList)
        if (std::find(OwnTypes.begin(), OwnTypes.end(), a.AttrType) != OwnTypes.end())
            Candidates.push_back(a.FileRef);
    if (!Candidates.empty()) D.SelfNo = MostFrequent(std::move(Candidates));
}

// A non-resident attribute list keeps its size and the first four of this
// record's own attribute types, so that the list can later be searched for
// the entries that point here.
void TRecordParse::AttrListShape() {
    if (!NonResidentAttrList || D.SelfNo != 0) return;
    for (TNTFSReaderDataStream& p : D.DataStreams) {
        if (!(p.Flags & NTFS_DATA_STREAM_ATTRLIST)) continue;
        const uint32_t size = uint32_t(p.GetRealSize());
        uint32_t inward = 0;
        int stored = 0;
        for (uint32_t type : OwnTypes) {
            if (stored == 4) break;
            // Multiples of 16 below 4096 divide down to a value that fits one byte, which the
            // packing below depends on.
            if (type == NTFS_ATTR_ATTRIBUTE_LIST || type % 16 != 0 || type >= 4096) continue;
            // The first type goes into the lowest byte: 0x10, 0x30 and 0x80 become 0x01, 0x03 and
            // 0x08, packed as 0x080301.
            inward |= (type / 16) << (8 * stored++);
        }
        p.SetInwardAttrs(inward);
        p.SetAttrSize(size);
        return;
    }
}

}  // namespace

uint32_t NTFSMostFrequentRecord(std::vector<uint32_t> Candidates) { return MostFrequent(std::move(Candidates)); }

// Takes the header fields, walks the attributes and then works out what the header did not tell.
// False after the first test still leaves FClassData filled as far as the walk got. Streams are
// appended and an existing name competes with new ones, so the reader should hold no earlier
// record.
bool TNTFSFileReader::InitFromValidNTFSFileRecord(uint32_t Sector, uint32_t BytesPerSector, const uint8_t* Buffer,
                                                  uint32_t BufferSize, TNTFSAttrList* AttrList,
                                                  bool UseAllocatedSize, bool VolumeLabel) {
    using R = TNTFSFileRecord;
    if (Buffer == nullptr || BufferSize < R::SizeOf) return false;
    const R h = R::Read(Buffer);
    TNTFSFileReaderData& d = FClassData;
    d.Sector = Sector;
    d.SeqNumber = h.SequenceNumber;
    d.BASE_File = h.BaseFileRecord.FILERecordNumber_low;
    d.BASE_Seq = h.BaseFileRecord.SequenceNumber;
    d.Flags = h.Flags & (NTFS_FILE_INUSE | NTFS_FILE_FOLDER);
    // The fixup list begins with the pattern itself, so a count of 3 stands for two protected
    // blocks.
    if (h.FixupListCount >= 2 && BytesPerSector > 0) {
        // A record smaller than a device sector still takes one sector.
        const uint32_t sectors = (uint32_t(h.FixupListCount) - 1) * NTFS_FIXUP_SECTOR / BytesPerSector;
        d.FileRecSize = uint8_t(std::clamp<uint32_t>(sectors, 1, 255));
    }
    // A fixup list starting at 48 or later leaves room before it for the record number in the
    // header. Otherwise SelfNo is left to the vote.
    if (h.FixupPatternOffs >= 48) d.SelfNo = h.XPMFTRecordNumber;
    // The DOS space ranks lowest in NTFSFileNameTaken, so the first name of any known space can
    // replace it.
    d.NameSpace = NTFS_FILENAME_DOS;

    TRecordParse parse(Buffer, std::min({BufferSize, h.AllocSize, MaxWalk}), BytesPerSector, UseAllocatedSize,
                       VolumeLabel, d);
    const bool sound = parse.Walk(h.AttrOffset);
    // The order matters: the vote needs the attribute list before it is moved to the caller, and
    // AttrListShape acts only if the vote left SelfNo at 0. Both run after a failed walk too,
    // using what it collected.
    parse.VoteSelfNo();
    parse.AttrListShape();
    if (AttrList != nullptr) *AttrList = std::move(parse.AttrList);
    return sound;
}
