/*
 * Decides from raw bytes whether a buffer holds an NTFS boot sector, FILE record, index buffer or
 * $LogFile page. Signature and header fields are tested first, because the later steps take their
 * offsets and counts from them. For full FILE records and index buffers the update-sequence
 * fix-ups are then undone in place, and only after that are attributes or entries walked. The
 * walks read through a bounded view of the same memory, so they see the repaired words. The boot,
 * header-only and log page checks just compare fields and leave the buffer alone.
 */
#include "engine/ntfs/QnNTfsChecks.h"

#include <cstring>

#include "engine/base/QnUtils.h"
#include "engine/ntfs/QnNTfsStructs.h"

namespace {

// How far into a record or buffer an on-disk offset may point.
constexpr uint64_t MaxSpan = 65536;
// A FILE record's list holds the sequence number and one saved word per sector, so 129 entries
// cover 128 sectors or 65536 bytes. The index buffer check also uses this as its ceiling on
// sectors.
constexpr uint32_t MaxFixupListCount = 129;

// Reads at Base bounded by Limit bytes: a read that would leave the buffer
// makes the caller's check fail instead of reading beyond it.
struct TBoundedBytes {
    const uint8_t* Base;
    uint64_t Limit;

    // Written as a subtraction so that a huge Pos or Count cannot wrap a sum; Pos <= Limit must
    // come first to keep the subtraction from wrapping. With Limit 1024, Pos 1020 and Count 8,
    // only 4 bytes are left and the answer is false.
    bool Has(uint64_t Pos, uint64_t Count) const { return Pos <= Limit && Count <= Limit - Pos; }
    // These readers test nothing themselves: a call to Has must have covered the range before.
    uint8_t Byte(uint64_t Pos) const { return Base[Pos]; }
    uint16_t Word(uint64_t Pos) const { return LE16(Base + Pos); }
    uint32_t DWord(uint64_t Pos) const { return LE32(Base + Pos); }
    int64_t Int64(uint64_t Pos) const { return LEInt64(Base + Pos); }
};

// The array length of 5 counts the literal's closing zero, which is not compared.
bool HasSign(const uint8_t* P, const char (&Sign)[5]) { return std::memcmp(P, Sign, 4) == 0; }

// Tests 1..11 shared by both FILE record checks.
bool FileRecordHeaderTests(const uint8_t* Rec, int64_t VolumeSectors) {
    using R = TNTFSFileRecord;
    if (!HasSign(Rec, "FILE")) return false;
    const uint32_t fixupOffs = LE16(Rec + R::ofsFixupPatternOffs);
    const uint32_t fixupCount = LE16(Rec + R::ofsFixupListCount);
    const uint32_t attrOffset = LE16(Rec + R::ofsAttrOffset);
    const uint32_t recSize = LE32(Rec + R::ofsRecSize);
    const uint32_t allocSize = LE32(Rec + R::ofsAllocSize);
    const uint32_t baseRecord = LE32(Rec + R::ofsBaseFileRecord);
    const uint32_t sectors = allocSize / NTFS_FIXUP_SECTOR;

    // The update sequence must end before the attributes begin: offset 48 with 3 entries ends at
    // 54, which fits an attribute offset of 56.
    if (fixupOffs + 2 * fixupCount > attrOffset) return false;
    if (recSize > allocSize) return false;
    // Leaves room in the used size for at least one attribute type, which may be the end marker.
    if (uint64_t(attrOffset) + 4 > recSize) return false;
    // A record of 1024 bytes has 2 sectors and needs a count of 3. The signed comparison turns a
    // count of 0 into -1, which no sector count equals.
    if (int64_t(sectors) != int64_t(fixupCount) - 1) return false;
    if (fixupCount > MaxFixupListCount) return false;
    if (int64_t(baseRecord) >= VolumeSectors) return false;
    if (int64_t(uint32_t(sectors * baseRecord)) >= VolumeSectors) return false;
    if (fixupOffs < 42) return false;
    if (fixupCount == 0) return false;
    // The division above drops a remainder, so 129 entries alone would still admit 66047 bytes.
    if (allocSize > NTFS_MAX_FILE_RECORD_SIZE) return false;
    return true;
}

// Undoes the update-sequence fix-ups of Sectors 512-byte sectors: the last
// word of each must be the update sequence number and gets its saved word
// back. A mismatch stops at once, earlier sectors staying fixed.
bool ApplyFixups(uint8_t* Buf, const TBoundedBytes& B, uint32_t FixupOffs, uint32_t Sectors) {
    if (!B.Has(FixupOffs, 2 + 2 * uint64_t(Sectors))) return false;
    const uint16_t usn = B.Word(FixupOffs);
    for (uint32_t i = 1; i <= Sectors; ++i) {
        // Sector 1 ends with the word at 510, sector 2 with the word at 1022.
        const uint64_t last = uint64_t(i) * NTFS_FIXUP_SECTOR - 2;
        if (!B.Has(last, 2)) return false;
        if (B.Word(last) != usn) return false;
        // Entry 0 is the sequence number itself, so sector i's saved word is entry i.
        PutLE16(Buf + last, B.Word(FixupOffs + 2 * i));
    }
    return true;
}

// The entries of a resident $ATTRIBUTE_LIST value.
bool AttributeListEntriesValid(const TBoundedBytes& B, uint64_t Value, uint32_t ValueLen) {
    using L = TAttrListAttr;
    uint64_t pos = Value;
    // Signed, because the rounded step may overshoot the end. An empty list passes.
    int64_t remaining = ValueLen;
    while (remaining > 0) {
        if (!B.Has(pos, L::SizeOf) || pos + L::SizeOf > MaxSpan) return false;
        const uint32_t recordLength = B.Word(pos + L::ofsRecordLength);
        const uint32_t nameSize = B.Byte(pos + L::ofsNameSize);
        if (recordLength < L::SizeOf) return false;
        if (recordLength > remaining) return false;
        if (recordLength < L::SizeOf + 2 * nameSize) return false;
        // Entries advance in multiples of 8: a length of 42 steps 48. If just 42 bytes remained,
        // the balance ends at -6 and the list is refused.
        const uint32_t step = (recordLength + 7) & ~7u;
        remaining -= step;
        pos += step;
    }
    return remaining >= 0;
}

// The index header of an $INDEX_ROOT value and the entries it spans.
bool IndexRootValid(const TBoundedBytes& B, uint64_t Value, uint32_t ValueLen) {
    using I = TIndexRootAttr;
    using E = TIndexEntry;
    const uint64_t header = Value + I::ofsIndexHeader;
    if (!B.Has(header, 12)) return false;
    // The field constants count from the start of the value, so the header's own offset is taken
    // off again.
    const uint64_t first = B.DWord(header + (I::ofsOffsetToFirstIndxEntry - I::ofsIndexHeader));
    const uint64_t total = B.DWord(header + (I::ofsTotalSizeOfIndexEntries - I::ofsIndexHeader));
    const uint64_t allocated = B.DWord(header + (I::ofsAllocatedSizeOfIndexEntries - I::ofsIndexHeader));
    if (total > allocated) return false;
    // Total and first count from the index header while ValueLen covers the whole value, hence the
    // added 16: a total of 40 needs a value of at least 56 bytes.
    if (ValueLen < total + 16) return false;
    if (ValueLen <= first + 16) return false;
    if (total < first) return false;

    uint64_t pos = header + first;
    int64_t remaining = int64_t(total - first);
    while (remaining > 0) {
        if (!B.Has(pos, E::SizeOf) || pos + E::SizeOf > MaxSpan) return false;
        const uint32_t length = B.Word(pos + E::ofsLength);
        // The minimum length also keeps the walk moving; a zero length would loop forever.
        if (length < E::SizeOf || length > remaining) return false;
        // The entry flagged as last ends the walk successfully, even when bytes remain behind it.
        if (B.Byte(pos + E::ofsFlags) & E::INDEX_ENTRY_LAST) break;
        remaining -= length;
        pos += length;
    }
    return true;
}

// One attribute header at Pos: its name, value and mapping-pairs bounds.
bool AttributeHeaderValid(const TBoundedBytes& B, uint64_t Pos, uint32_t Length, uint32_t& ValueOffs,
                          uint32_t& ValueLen) {
    using A = TMFTAttributeHeader;
    using RA = TMFTResidentAttribute;
    using NA = TMFTNonResidentAttribute;
    const bool nonResident = (B.Byte(Pos + A::ofsResidency) & 1) != 0;
    const uint32_t nameLen = B.Byte(Pos + A::ofsNameLen);
    const uint32_t nameOffs = B.Word(Pos + A::ofsOffset);
    // An $INDEX_ROOT is examined through these fields whatever its residency.
    if (!B.Has(Pos, RA::SizeOf)) return false;
    ValueLen = B.Word(Pos + RA::ofsSize);
    ValueOffs = B.Word(Pos + RA::ofsOffset_res);
    if (!nonResident) {
        uint32_t minimum = RA::SizeOf;
        if (nameLen > 0) {
            if (nameOffs < RA::SizeOf) return false;
            minimum = nameOffs + nameLen;
        }
        // The attribute must have room both for the value added to header and name, and for the
        // value at its stated offset.
        return Length >= ValueLen + minimum && Length >= ValueLen + ValueOffs;
    }
    if (!B.Has(Pos, NA::SizeOf)) return false;
    uint32_t minimum = NA::SizeOf;
    if (nameLen > 0) {
        if (nameOffs < NA::SizeOf) return false;
        minimum = nameOffs + nameLen;
    }
    const uint32_t mappingPairs = B.Word(Pos + NA::ofsOffset_res);
    // The mapping pairs may not overlap the header or start beyond the attribute.
    if (mappingPairs < minimum || mappingPairs > Length) return false;
    // A last segment below the first, such as 0 to -1, describes an attribute without clusters and
    // passes only if both sizes are zero.
    if (B.Int64(Pos + NA::ofsSegLast) < B.Int64(Pos + NA::ofsSegFirst))
        return B.Int64(Pos + NA::ofsAllocated) == 0 && B.Int64(Pos + NA::ofsSize) == 0;
    return true;
}

// The end marker is the sole way to true. Each round needs a nonzero length and a position within
// RecSize, so the walk cannot go on endlessly.
bool AttributesValid(const TBoundedBytes& B, uint32_t AttrOffset, uint32_t RecSize) {
    using A = TMFTAttributeHeader;
    uint64_t pos = AttrOffset;
    for (;;) {
        // Just four bytes are required here because the end marker has no attribute header behind
        // it; the full header is tested once the type is known to be another.
        if (!B.Has(pos, 4)) return false;
        const uint32_t type = B.DWord(pos + A::ofsAttrType);
        if (type == NTFS_ATTR_END) return true;
        if (!B.Has(pos, A::SizeOf)) return false;
        const uint32_t length = B.Word(pos + A::ofsLength);
        if (length == 0 || pos > MaxSpan) return false;
        uint32_t valueOffs = 0, valueLen = 0;
        if (!AttributeHeaderValid(B, pos, length, valueOffs, valueLen)) return false;
        const bool nonResident = (B.Byte(pos + A::ofsResidency) & 1) != 0;
        // A non-resident list keeps its entries in clusters outside the record, so there is
        // nothing here to walk.
        if (type == NTFS_ATTR_ATTRIBUTE_LIST && !nonResident &&
            !AttributeListEntriesValid(B, pos + valueOffs, valueLen))
            return false;
        if (type == NTFS_ATTR_INDEX_ROOT && !IndexRootValid(B, pos + valueOffs, valueLen)) return false;
        pos += length;
        if (pos > RecSize) return false;
    }
}

}  // namespace

bool IsNTFSBootRecordValid(const uint8_t* Boot, int32_t BytesPerSector, int64_t DeviceSectors) {
    if (Boot == nullptr) return false;
    const TNTFSBootRecord b = TNTFSBootRecord::Read(Boot);
    // Accepts a short jump followed by a NOP, or a near jump.
    if (!((b.Jump[0] == 0xEB && b.Jump[2] == 0x90) || b.Jump[0] == 0xE9)) return false;
    if (std::memcmp(b.Name, "NTFS    ", 8) != 0) return false;
    // Lets through 0xF8 to 0xFF; 0xF0, for instance, fails the second test.
    if ((b.MediaType & 0xF0) != 0xF0 || (b.MediaType & 0x0F) < 8) return false;
    if (int32_t(b.BytesPerSector) != BytesPerSector) return false;
    // Sizes are unsigned here: a stored size with its top bit set is not a
    // small negative one.
    if (DeviceSectors < 0 || b.TotalSectors > uint64_t(DeviceSectors)) return false;
    if (b.SectorsPerCluster > 128) return false;
    using U128 = unsigned __int128;
    // The product needs more than 64 bits: cluster 2^57 times 128 sectors is 2^64, which would
    // wrap to 0 and pass.
    if (U128(b.MFT_LCN) * b.SectorsPerCluster >= b.TotalSectors) return false;
    if (U128(b.MFTMirr_LCN) * b.SectorsPerCluster >= b.TotalSectors) return false;
    if (b.Reserved2 != 0) return false;
    if (b.MagicNumber != 0xAA55) return false;
    if (!IsPowerOfTwo(b.SectorsPerCluster)) return false;
    return true;
}

bool IsNTFILERecordHeaderValid(const uint8_t* Rec, int64_t VolumeSectors) {
    if (Rec == nullptr || !FileRecordHeaderTests(Rec, VolumeSectors)) return false;
    // Only the first sector is at hand: an update sequence beyond it fails.
    const uint32_t fixupOffs = LE16(Rec + TNTFSFileRecord::ofsFixupPatternOffs);
    if (fixupOffs + 2 > NTFS_FIXUP_SECTOR) return false;
    // The sector is still as stored on disk, so its last word must equal the sequence number. A
    // record whose fix-ups are already undone normally fails here.
    return LE16(Rec + NTFS_FIXUP_SECTOR - 2) == LE16(Rec + fixupOffs);
}

// Fix-ups come before the attribute walk because an attribute may span a sector end, where the
// stored word is the sequence number and not data. Running this again on a record that passed
// normally fails, since the sector ends then hold their real words.
bool IsNTFILERecordValid(uint8_t* Rec, int64_t VolumeSectors, uint32_t BufferSize) {
    using R = TNTFSFileRecord;
    if (Rec == nullptr || BufferSize < R::SizeOf) return false;
    if (!FileRecordHeaderTests(Rec, VolumeSectors)) return false;
    const uint32_t allocSize = LE32(Rec + R::ofsAllocSize);
    if (allocSize > BufferSize) return false;
    const TBoundedBytes bytes{Rec, allocSize};
    const uint32_t fixupOffs = LE16(Rec + R::ofsFixupPatternOffs);
    if (!ApplyFixups(Rec, bytes, fixupOffs, allocSize / NTFS_FIXUP_SECTOR)) return false;
    return AttributesValid(bytes, LE16(Rec + R::ofsAttrOffset), LE32(Rec + R::ofsRecSize));
}

bool IsNTINDXBufferValid(uint8_t* Buf, int64_t MaxVCN, uint32_t BufferSize) {
    using X = TINDXbuffer;
    using E = TIndexEntry;
    if (Buf == nullptr || BufferSize < X::SizeOf) return false;
    const TBoundedBytes bytes{Buf, BufferSize};
    if (!HasSign(Buf, "INDX")) return false;
    const TINDXbuffer h = TINDXbuffer::Read(Buf);
    const uint64_t entriesOffs = h.IndxEntriesOffs;
    const uint64_t entriesEnd = h.IndxEntrEndOffs;
    // Offsets in the index header count from that header, so its position is added to get one from
    // the start of the buffer.
    const uint64_t allocated = uint64_t(h.INDXEndOffs) + X::ofsIndexHeader;

    if (h.FixupPatternOffs + 2 * uint64_t(h.FixupListCount) > entriesOffs + X::ofsIndexHeader) return false;
    if (entriesOffs > h.INDXEndOffs || entriesOffs > entriesEnd || entriesEnd > h.INDXEndOffs) return false;
    if (h.FixupListCount > MaxFixupListCount) return false;
    if (h.VCN >= MaxVCN) return false;
    if (h.FixupPatternOffs < 40 || h.FixupListCount == 0) return false;
    // An allocated size of 4096 bytes gives 8 sectors to repair. At least one is required, so a
    // sequence number is compared in every buffer that passes.
    const uint64_t sectors = allocated / NTFS_FIXUP_SECTOR;
    if (sectors < 1 || sectors > MaxFixupListCount) return false;
    if (!ApplyFixups(Buf, bytes, h.FixupPatternOffs, uint32_t(sectors))) return false;

    uint64_t pos = entriesOffs + X::ofsIndexHeader;
    int64_t budget = int64_t(entriesEnd) + X::ofsIndexHeader;
    while (budget > int64_t(X::ofsIndexHeader)) {
        if (!bytes.Has(pos, E::SizeOf) || pos + E::SizeOf > MaxSpan) return false;
        const uint32_t length = bytes.Word(pos + E::ofsLength);
        if (length < E::SizeOf || length > budget) return false;
        const uint8_t flags = bytes.Byte(pos + E::ofsFlags);
        if (flags & E::INDEX_ENTRY_HAS_CHILD) {
            // The child's VCN fills the last 8 bytes of the entry: at length 88 it starts 80 bytes
            // in. The bounds test is needed because so far only the entry's fixed part is known to
            // lie in the buffer.
            const uint64_t child = pos + length - 8;
            if (!bytes.Has(child, 8) || bytes.Int64(child) >= MaxVCN) return false;
        }
        // Tested after the child, since the last entry can point to a child node as well.
        if (flags & E::INDEX_ENTRY_LAST) return true;
        budget -= length;
        pos += length;
    }
    return true;
}

namespace {

// Serves restart and record pages alike, through the same field offsets. It compares the sequence
// number with the stored word without restoring anything, so the page stays unchanged.
bool LogPageSequenceValid(const uint8_t* Rec) {
    const uint32_t fixupOffs = LE16(Rec + TRSTRrecord::ofsFixupPatternOffs);
    const uint32_t fixupCount = LE16(Rec + TRSTRrecord::ofsFixupListCount);
    // Keeps the list near the front of the page, and so the read of the sequence number inside the
    // 512 bytes: offset 30 with 9 entries ends at 48.
    if (fixupOffs + 2 * fixupCount > 128) return false;
    return LE16(Rec + TRSTRrecord::ofsFixup) == LE16(Rec + fixupOffs);
}

}  // namespace

bool IsNTRSTRRecordValid(const uint8_t* Rec) {
    if (Rec == nullptr || !HasSign(Rec, "RSTR")) return false;
    // Restart pages get this extra bound on their offset field; record pages are judged by
    // signature and sequence number alone.
    if (LE16(Rec + TRSTRrecord::ofsAttrOffset) > 100) return false;
    return LogPageSequenceValid(Rec);
}

bool IsNTRCRDRecordValid(const uint8_t* Rec) {
    if (Rec == nullptr || !HasSign(Rec, "RCRD")) return false;
    return LogPageSequenceValid(Rec);
}
