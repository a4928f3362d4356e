/*
 * Recognises, from content alone, a 512-byte sector that belongs to the $UpCase or the $AttrDef
 * table. An $UpCase sector is 256 little-endian UTF-16 entries: the high bytes are tested first,
 * and their result decides whether whole entries or just low bytes are compared with the reference
 * pieces. An $AttrDef sector is searched for an attribute name with its matching type code.
 * Nothing is kept between calls except one cached answer for zero sectors.
 */
#include "engine/ntfs/QnNTfsChecks.h"
#include "engine/ntfs/QnNTfsStructs.h"
#include "engine/ntfs/QnNTfsUpCaseData.h"

#include "engine/base/QnUtils.h"  // IsZeroSectors

namespace {

constexpr uint32_t UpCaseEntries = 256;

bool EqualsWholePiece(const uint8_t* Sector, const uint16_t (&Piece)[256]) {
    for (uint32_t j = 0; j < UpCaseEntries; ++j)
        if (LE16(Sector + 2 * j) != Piece[j]) return false;
    return true;
}

// Looks at the even bytes alone; the caller has already found all the high bytes equal.
bool EqualsLowBytes(const uint8_t* Sector, const uint8_t (&Piece)[256]) {
    for (uint32_t j = 0; j < UpCaseEntries; ++j)
        if (Sector[2 * j] != Piece[j]) return false;
    return true;
}

struct TLowBytesPiece {
    uint16_t Number;
    const uint8_t (&LowBytes)[256];
};

// Searched in order, first match wins; ZeroLowBytesPiece walks the same table so that its shortcut
// agrees with the full search.
const TLowBytesPiece LowBytesPieces[] = {
    {1, NTFSUpCaseLowBytesPiece1},   {3, NTFSUpCaseLowBytesPiece3},   {4, NTFSUpCaseLowBytesPiece4},
    {5, NTFSUpCaseLowBytesPiece5},   {30, NTFSUpCaseLowBytesPiece30}, {33, NTFSUpCaseLowBytesPiece33},
    {36, NTFSUpCaseLowBytesPiece36}, {255, NTFSUpCaseLowBytesPiece255}};

struct TAttrDefName {
    const char16_t* Name;
    uint16_t Type;
};

// Types 0x40 and 0xC0 each appear under two names, so name and type are checked as a pair.
const TAttrDefName AttrDefNames[] = {
    {u"$STANDARD_INFORMATION", 0x10}, {u"$ATTRIBUTE_LIST", 0x20},     {u"$FILE_NAME", 0x30},
    {u"$OBJECT_ID", 0x40},            {u"$VOLUME_VERSION", 0x40},     {u"$SECURITY_DESCRIPTOR", 0x50},
    {u"$VOLUME_NAME", 0x60},          {u"$VOLUME_INFORMATION", 0x70}, {u"$DATA", 0x80},
    {u"$INDEX_ROOT", 0x90},           {u"$INDEX_ALLOCATION", 0xA0},   {u"$BITMAP", 0xB0},
    {u"$REPARSE_POINT", 0xC0},        {u"$SYMBOLIC_LINK", 0xC0},      {u"$EA_INFORMATION", 0xD0},
    {u"$EA", 0xE0},                   {u"$LOGGED_UTILITY_STREAM", 0x100}};

// The $AttrDef entry's name field is 128 bytes; its type follows it.
constexpr uint32_t AttrDefTypeOffset = 128;

bool AttrDefEntryMatches(const uint8_t* Entry, const TAttrDefName& Candidate) {
    uint32_t i = 0;
    for (;; ++i) {
        const char16_t c = Candidate.Name[i];
        // The terminator is compared too, before the loop ends, so "$EA" does not match an entry
        // named "$EA_INFORMATION".
        if (LE16(Entry + 2 * i) != c) return false;
        if (c == 0) break;
    }
    return LE16(Entry + AttrDefTypeOffset) == Candidate.Type;
}

// The piece whose low bytes are all zero, -1 when none is: what a sector of
// zeros is taken for (the tests below answer that for it, one byte at a time).
int32_t ZeroLowBytesPiece() {
    for (const TLowBytesPiece& piece : LowBytesPieces) {
        bool zero = true;
        for (uint32_t j = 0; j < UpCaseEntries && zero; ++j) zero = piece.LowBytes[j] == 0;
        if (zero) return piece.Number;
    }
    return -1;
}

}  // namespace

// The null test comes first, so IsZeroSectors never gets a null pointer. PieceNo is written only
// when the answer is true.
bool IsUpCaseTablePart(const uint8_t* Sector, uint16_t& PieceNo) {
    return Sector != nullptr && IsUpCaseTablePart(Sector, IsZeroSectors(Sector), PieceNo);
}

bool IsUpCaseTablePart(const uint8_t* Sector, bool Zeros, uint16_t& PieceNo) {
    if (Sector == nullptr) return false;
    // Most sectors of a disk are zeros: give them their answer at once.
    if (Zeros) {
        static const int32_t zeroPiece = ZeroLowBytesPiece();
        if (zeroPiece < 0) return false;
        PieceNo = uint16_t(zeroPiece);
        return true;
    }
    const uint8_t high = Sector[1];
    bool sameHigh = true;
    for (uint32_t j = 1; j < UpCaseEntries && sameHigh; ++j) sameHigh = Sector[2 * j + 1] == high;

    if (!sameHigh) {
        if (EqualsWholePiece(Sector, NTFSUpCaseWholePiece0)) {
            PieceNo = 0;
            return true;
        }
        if (EqualsWholePiece(Sector, NTFSUpCaseWholePiece2)) {
            PieceNo = 2;
            return true;
        }
        return false;
    }
    if (Sector[0] != 0) {
        if (!EqualsWholePiece(Sector, NTFSUpCaseWholePiece31)) return false;
        PieceNo = 31;
        return true;
    }
    bool identity = true;
    // Each entry maps to itself: with high byte 0x4E, entry 5 must be 0x4E05, and the piece number
    // is 0x4E, or 78.
    for (uint32_t j = 0; j < UpCaseEntries && identity; ++j) identity = Sector[2 * j] == j;
    if (identity) {
        PieceNo = high;
        return true;
    }
    for (const TLowBytesPiece& piece : LowBytesPieces) {
        if (EqualsLowBytes(Sector, piece.LowBytes)) {
            PieceNo = piece.Number;
            return true;
        }
    }
    return false;
}

bool IsAttrDefTablePart(const uint8_t* Sector) {
    if (Sector == nullptr) return false;
    // Entries are 160 bytes long, so in any sector they start at multiples of 32. At 352 the type
    // word ends at 352 + 128 + 2 = 482; a start at 384 would read up to 514, past the sector.
    for (uint32_t pos = 0; pos <= 352; pos += 32) {
        const uint8_t* entry = Sector + pos;
        if (LE16(entry) != u'$') continue;
        for (const TAttrDefName& candidate : AttrDefNames)
            if (AttrDefEntryMatches(entry, candidate)) return true;
    }
    return false;
}
