/*
 * Finds the type and size of TIFF files and of camera raw formats built on the same structure.
 * CheckHeader gives the byte order and the first directory; Parse then works through a queue to
 * which ParseIFD adds next, sub, Exif and maker-note directories. A directory read to its end
 * raises FMaxFileSize to the farthest data it names, while make, model and marker tags are kept
 * for FinalChecks, which settles the type. TTIFFChecker runs the parser on a disk sector to size a
 * file, and on a stream to name its subtype.
 */
#include "engine/recognizers/RTIFFFiles.h"

#include <algorithm>
#include <cstring>

#include "engine/base/QnByteOrder.h"
#include "engine/recognizers/RCanonCRW.h"
#include "engine/recognizers/QnRecognizerSupport.h"
#include "engine/recognizers/RJPG.h"
#include "platform/CodePages.h"

namespace {

// Bytes of one value of each entry type 0-18.
constexpr uint32_t TIFF_ENTRIES[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
enum : uint16_t { TYPE_BYTE = 1, TYPE_ASCII = 2, TYPE_SHORT = 3, TYPE_LONG = 4, TYPE_IFD = 13 };

// One limit for three things: directories waiting in the queue, directories parsed in one run, and
// sub-directories taken from a single tag.
constexpr size_t MaxDirectories = 256;
constexpr uint32_t MaxEntries = 1024;
constexpr uint32_t MaxStripValues = 32768;

// CheckHeader derives the type from the row's index: 2 to 5 give tiffORF, 6 and 7
// tiffPanasonicRAW. A row inserted in between would shift these ranges.
const uint8_t Signatures[8][4] = {
    {'M', 'M', 0, '*'}, {'I', 'I', '*', 0}, {'I', 'I', 'R', 'O'}, {'I', 'I', 'R', 'S'},
    {'M', 'M', 'O', 'R'}, {'M', 'M', 'S', 'R'}, {'I', 'I', 'U', 0}, {'M', 'M', 0, 'U'},
};

struct TKnownModel {
    const char* Prefix;
    TTIFFFileType Type;
};
// Matched by prefix, first hit wins, so a more specific prefix has to stand before a shorter one
// that it starts with. A row with tiffGeneric leaves the type open for the maker tests that follow
// in FinalChecks.
const TKnownModel KnownModels[] = {
    {"E5700", tiffNEF}, {"E8400", tiffNEF}, {"NIKON D1", tiffNEF}, {"NIKON D2", tiffNEF},
    {"NIKON D3", tiffNEF}, {"NIKON D4", tiffNEF}, {"NIKON D5", tiffNEF}, {"NIKON D7", tiffNEF},
    {"NIKON D8", tiffNEF}, {"DSLR-A100", tiffARW}, {"DSLR-A700", tiffARW}, {"DSC-R1", tiffSR2},
    {"KODAK DC25", tiffK25}, {"Kodak Digital Science DC50", tiffKDC}, {"Kodak DC120", tiffKDC},
    {"KODAK P880", tiffKDC}, {"DCS760", tiffDCR}, {"DCS Pro SLR/n", tiffDCR}, {"FinePixS2Pro", tiffGeneric},
    {"PENTAX K10D", tiffPEF}, {"PENTAX K100D", tiffPEF}, {"PENTAX *ist D", tiffPEF}, {"MAMIYA ZD", tiffMEF},
    {"R-D1", tiffERF}, {"Hasselblad 500", tiff3FR}, {"Hasselblad H3D", tiff3FR},
};
static_assert(std::size(KnownModels) == 26);

const char* const KnownMakers[] = {
    "Asahi Optical", "Canon", "CASIO", "Eastman Kodak", "EASTMAN KODAK", "Kodak", "FUJIFILM",
    "General Imaging Co.", "Hasselblad", "Hewlett-Packard", "Konica Corporation", "KONICA MINOLTA",
    "Konica Minolta", "KYOCERA", "LEICA", "Leica", "Mamiya-OP", "minolta", "Minolta", "MINOLTA", "NIKON",
    "OLYMPUS", "Panasonic", "PENTAX Corporation", "Phase One", "Polaroid", "RICOH", "Samsung", "SAMSUNG",
    "SEIKO", "SIGMA", "SONY", "Toshiba", "TOSHIBA",
};
static_assert(std::size(KnownMakers) == 34);

// Canon maker-note tags 0-231 that hold further directories.
bool IsCanonIFDTag(uint16_t tag) {
    static constexpr uint16_t tags[] = {1,   2,   4,   5,   10,  13,  15,  18,  29,  36,  37,  38,
                                        144, 145, 146, 147, 150, 153, 160, 169, 176, 177, 224};
    return std::find(std::begin(tags), std::end(tags), tag) != std::end(tags);
}

// A text shorter than the prefix compares unequal, so an empty make or model matches no entry.
bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// ReadEntry admits only types 1 to 18, which keeps this index inside the table.
uint32_t TypeSize(const TTIFFDirEntry& e) { return TIFF_ENTRIES[e.EntryType]; }
// Widened before multiplying: a Count of 0x80000000 with 8-byte values would wrap to 0 in 32 bits
// and pass for data held in the entry.
uint64_t DataSize(const TTIFFDirEntry& e) { return static_cast<uint64_t>(e.Count) * TypeSize(e); }
bool IsLongOne(const TTIFFDirEntry& e) {
    return (e.EntryType == TYPE_LONG || e.EntryType == TYPE_IFD) && e.Count == 1;
}
// A SHORT or LONG value of count 1.
bool ShortOrLongOne(const TTIFFDirEntry& e, uint32_t& v) {
    if (e.Count != 1 || (e.EntryType != TYPE_SHORT && e.EntryType != TYPE_LONG)) return false;
    // ReadEntry puts the first SHORT into the low half for both byte orders, so the mask needs no
    // knowledge of the order.
    v = e.EntryType == TYPE_SHORT ? (e.ValueOffset & 0xFFFF) : e.ValueOffset;
    return true;
}

struct TSubType {
    const char* Description;
    const char* ExtList;
    const char* Ext;
    const char* Category;
};
// DetermineSubType returns the TTIFFFileType value as the subtype index, so the rows must keep the
// order of that enumeration.
const TSubType SubTypes[17] = {
    {"Adobe Digital Negatives (DNG)", ".DNG.", ".dng", CatName_Photos},
    {"Nikon RAW Photos (NEF)", ".NEF.", ".nef", CatName_Photos},
    {"Sony RAW Photos (ARW)", ".ARW.", ".arw", CatName_Photos},
    {"Sony RAW Photos (SRW)", ".SRW.", ".srw", CatName_Photos},
    {"Sony RAW Photos (SR2)", ".SR2.", ".sr2", CatName_Photos},
    {"Canon RAW Photos (CR2)", ".CR2.", ".cr2", CatName_Photos},
    {"Olympus RAW Photos (ORF)", ".ORF.", ".orf", CatName_Photos},
    {"Kodak RAW Photos (DCR)", ".DCR.", ".dcr", CatName_Photos},
    {"Kodak RAW Photos (K25)", ".K25.", ".k25", CatName_Photos},
    {"Kodak RAW Photos (KDC)", ".KDC.", ".kdc", CatName_Photos},
    {"Pentax RAW Photos (PEF)", ".PEF.", ".pef", CatName_Photos},
    {"Mamiya RAW Photos (MEF)", ".MEF.", ".mef", CatName_Photos},
    {"Epson RAW Photos (ERF)", ".ERF.", ".erf", CatName_Photos},
    {"Hasselblad RAW Photos (3FR)", ".3FR.", ".3fr", CatName_Photos},
    {"Panasonic RAW Photos (RAW)", ".RAW.", ".raw", CatName_Photos},
    {"Leica RAW Photos (RAW)", ".RAW.", ".raw", CatName_Photos},
    {"TIFF Photos", ".TIF.TIFF.", ".tif", CatName_Pictures},
};

}  // namespace

// What one directory collects before its closing steps.
struct TTIFFParser::TDirState {
    // The farthest end of data found for this directory. Setting it to 0 withdraws the directory
    // from the sizing, since FMaxFileSize only takes larger values from it.
    int64_t E = 0;
    std::vector<uint32_t> Offsets, Counts;
    bool HaveOffsets = false, HaveCounts = false;
    bool HaveJpegOffset = false, HaveJpegLength = false;
    uint64_t JpegOffset = 0, JpegLength = 0;
    bool HaveBits = false;
    uint32_t Bits = 0;
    uint32_t Height = 0;
};

// StartOffset is where the header lies and what stored offsets are added to; RealStartOffset is
// what the file size is counted from. Their difference converts one kind of offset into the other.
TTIFFParser::TTIFFParser(TStream64* Stream, int64_t RealStartOffset, int64_t StartOffset)
    : FStream(Stream),
      FStartOffset(StartOffset),
      FRealStartOffset(RealStartOffset),
      FStartOffsetsAreTheSame(RealStartOffset == StartOffset) {}

TTIFFParser::~TTIFFParser() = default;

namespace {
// Every read of one parse together: room for the largest embedded JPEG the
// walk follows (65536 blocks of 512 bytes) and the directories around it.
constexpr int64_t ParseReadBudget = 48 << 20;
}  // namespace

bool TTIFFParser::ReadAt(int64_t Position, void* Buffer, int64_t Count) {
    // A read elsewhere costs a refill of the buffer, however few bytes it takes.
    const int64_t cost = Count + 4096;
    // Callers see a refusal as a failed read, so a spent budget ends the walk through their normal
    // error paths. A 12-byte entry costs 4108, which allows about 12250 entries in one parse.
    if (cost > FReadBudget) return false;
    FReadBudget -= cost;
    return StreamReadAt(FBS.get(), Position, Buffer, Count);
}

// Reads one 12-byte entry: tag, type, count, then four bytes holding either the value or its
// offset. Raw keeps those four bytes in file order for ReadValues and ReadText, while ValueOffset
// holds them as a number.
bool TTIFFParser::ReadEntry(int64_t Position, bool NBO, TTIFFDirEntry& e) {
    uint8_t raw[12];
    if (!ReadAt(Position, raw, 12)) return false;
    e.EntryTag = Ordered16(raw, NBO);
    e.EntryType = Ordered16(raw + 2, NBO);
    e.Count = Ordered32(raw + 4, NBO);
    if (e.EntryType < 1 || e.EntryType > 18 || DataSize(e) == 0xFFFFFFFFu) return false;
    std::memcpy(e.Raw, raw + 8, 4);
    e.ValueOffset = LE32(raw + 8);
    // Big-endian data: an offset or a 4-byte value is swapped whole, but two SHORTs are swapped
    // one by one to keep the first in the low half. Bytes 01 00 00 02 give 0x00020100, so the
    // first value reads as 256.
    if (!NBO) {
        if (DataSize(e) > 4 || TypeSize(e) == 4)
            e.ValueOffset = BE32(raw + 8);
        else if (TypeSize(e) == 2)
            e.ValueOffset = uint32_t{BE16(raw + 8)} | uint32_t{BE16(raw + 10)} << 16;
    }
    return true;
}

bool TTIFFParser::ReadValues(const TTIFFDirEntry& e, bool NBO, uint32_t MaxCount, std::vector<uint32_t>& Values) {
    // The count is bounded before the buffer is allocated, because it comes straight from the
    // disk. With MaxStripValues the buffer stays within 128 KB.
    if ((e.EntryType != TYPE_SHORT && e.EntryType != TYPE_LONG) || e.Count < 1 || e.Count > MaxCount) return false;
    const uint32_t size = TypeSize(e);
    std::vector<uint8_t> data(static_cast<size_t>(e.Count) * size);
    // Up to four bytes sit in the entry itself, beyond that ValueOffset points to them: two SHORTs
    // are inline, three are not.
    if (data.size() <= 4)
        std::memcpy(data.data(), e.Raw, data.size());
    else if (!ReadAt(FStartOffset + e.ValueOffset, data.data(), static_cast<int64_t>(data.size())))
        return false;
    Values.resize(e.Count);
    for (uint32_t i = 0; i < e.Count; ++i)
        Values[i] = size == 2 ? Ordered16(data.data() + 2 * i, NBO) : Ordered32(data.data() + 4 * i, NBO);
    return true;
}

std::string TTIFFParser::ReadText(const TTIFFDirEntry& e, uint32_t MaxCount) {
    const uint32_t n = std::min(e.Count, MaxCount);
    std::string text(n, '\0');
    if (n <= 4)
        std::memcpy(text.data(), e.Raw, n);
    else if (!ReadAt(FStartOffset + e.ValueOffset, text.data(), n))
        return {};
    // The text ends at its first zero byte. A failed read and an empty text look the same to the
    // caller.
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    return text;
}

// Works out byte order, first directory and a first guess at the type. Ten bytes are read rather
// than eight, because the letters "CR" that mark tiffCR2 follow the offset of the first directory.
bool TTIFFParser::CheckHeader(bool& NBO, uint32_t& FirstIFD) {
    uint8_t h[10];
    if (!ReadAt(FStartOffset, h, 10)) return false;
    int sig = -1;
    for (int i = 0; i < 8; ++i)
        if (std::memcmp(h, Signatures[i], 4) == 0) sig = i;
    if (sig < 0) return false;
    // Despite its name, NBO is true for little-endian files, those that start with "II". All
    // Ordered16 and Ordered32 calls here follow this meaning.
    NBO = h[0] == 'I';
    FirstIFD = Ordered32(h + 4, NBO);
    if (FirstIFD < 8 || (FirstIFD & 1) != 0) return false;
    FFileType = tiffGeneric;
    if (sig >= 2 && sig <= 5) {
        FFileType = tiffORF;
        // The letter beside the 'R' stands last in "IIRS" but third in "MMSR". FinalChecks pads
        // the size when it is 'S'.
        FORFHdrChar = static_cast<char>(NBO ? h[3] : h[2]);
    } else if (sig >= 6) {
        FFileType = tiffPanasonicRAW;
    } else if (h[8] == 'C' && h[9] == 'R') {
        FFileType = tiffCR2;
    }
    return true;
}

void TTIFFParser::Queue(uint32_t Offset, TIFDType Type, int32_t Index, bool NBO) {
    // Nothing beyond what can be parsed is kept: a loop of directories ends
    // at the limit of directories taken.
    if (FIFDS.size() < MaxDirectories) FIFDS.push_back({Offset, Type, Index, NBO});
}

bool TTIFFParser::IsCanonMaker() const { return StartsWith(FMake, "Canon") || StartsWith(FMake, "CANON"); }
bool TTIFFParser::IsMinoltaMaker() const {
    return StartsWith(FMake, "KONICA MINOLTA") || StartsWith(FMake, "Konica Minolta") || StartsWith(FMake, "Minolta");
}

// The main-directory tags; false ends the directory without its closing steps.
bool TTIFFParser::HandleMainTag(const TTIFFDirEntry& e, const TIFDOffset& ifd, TDirState& d) {
    // True only for the head of the main chain, since ParseIFD numbers the following directories
    // upwards. Where a case returns !firstMain, a malformed tag ends the first directory but is
    // merely skipped in later ones.
    const bool firstMain = ifd.IFDType == ttIFD && ifd.IFDIndex == 0;
    uint32_t v = 0;
    switch (e.EntryTag) {
    case 256:
    case 257:
        if (!ShortOrLongOne(e, v)) return !firstMain;
        if (e.EntryTag == 256)
            FMaxWidth = std::max(FMaxWidth, v);
        else
            FMaxHeight = std::max(FMaxHeight, v), d.Height = v;
        break;
    case 258:
        if (FFileType == tiffORF && firstMain && e.Count == 1 && ShortOrLongOne(e, v)) d.HaveBits = true, d.Bits = v;
        break;
    case 259:
        if (ShortOrLongOne(e, v) && v == COMPRESSION_SONY_ARW) FFileType = tiffARW;
        break;
    case 271:
    case 272:
        if (e.EntryType != TYPE_ASCII || e.Count >= 256) return !firstMain;
        (e.EntryTag == 271 ? FMake : FModel) = ReadText(e, 256);
        break;
    case 273:
    case 324:
        // Strip and tile tags fill the same lists, and a later tag replaces the earlier one. An
        // unreadable list abandons the directory: its size is not counted and its successor is not
        // queued.
        if (!ReadValues(e, ifd.NBO, MaxStripValues, d.Offsets)) return false;
        d.HaveOffsets = true;
        break;
    case 279:
    case 325:
        if (!ReadValues(e, ifd.NBO, MaxStripValues, d.Counts)) return false;
        d.HaveCounts = true;
        break;
    case 330: {
        if (!firstMain) break;
        std::vector<uint32_t> subs;
        if ((e.EntryType != TYPE_LONG && e.EntryType != TYPE_IFD) || e.Count < 1) return false;
        // ReadValues takes only SHORT and LONG. An IFD value is also a 4-byte offset, so a copy
        // marked as LONG lets it through.
        TTIFFDirEntry asLong = e;
        asLong.EntryType = TYPE_LONG;
        if (!ReadValues(asLong, ifd.NBO, static_cast<uint32_t>(MaxDirectories), subs)) return false;
        for (uint32_t s : subs) Queue(s, ttSubIFD, 0, ifd.NBO);
        FHasSubIFDs = true;
        // With exactly one sub-directory its offset is also kept as a possible start of raw data;
        // FinalChecks uses it only when a maker note supplied the compressed size too.
        if (subs.size() == 1) FARWDataOffset = subs[0];
        break;
    }
    case 513:
    case 514:
        if (!ShortOrLongOne(e, v)) {
            if (!IsLongOne(e)) return !firstMain;
            v = e.ValueOffset;
        }
        (e.EntryTag == 513 ? d.HaveJpegOffset : d.HaveJpegLength) = true;
        (e.EntryTag == 513 ? d.JpegOffset : d.JpegLength) = v;
        break;
    case 33424:
        if (FFileType == tiffGeneric && firstMain && IsLongOne(e)) Queue(e.ValueOffset, ttKodakIFD, 0, ifd.NBO);
        break;
    case 34665:
        if (!firstMain) break;
        if (!IsLongOne(e)) return false;
        // The queue is first in, first out, so the Exif directory is parsed after this one is
        // finished. By then FMake and FModel are set, and the maker-note code depends on them.
        Queue(e.ValueOffset, ttExifIFD, 0, ifd.NBO);
        break;
    case 34853:
        if (IsLongOne(e)) Queue(e.ValueOffset, ttGPSIFD, 0, ifd.NBO);
        break;
    case 37398:
        if (firstMain && e.Count == 4 && (e.EntryType == TYPE_BYTE || e.EntryType == TYPE_ASCII))
            FHasTIFFEPVersion = true;
        break;
    case 50706:
        if (firstMain && FFileType == tiffGeneric && e.Count == 4 && e.EntryType == TYPE_BYTE) FFileType = tiffDNG;
        break;
    case 50827:
        // Relies on tag 50706 having been met already. TIFF sorts the entries of a directory by
        // ascending tag, which puts it first.
        if (FFileType == tiffDNG && firstMain && (e.EntryType == TYPE_BYTE || e.EntryType == TYPE_ASCII))
            FDNGFileName = ReadText(e, 1024);
        break;
    default: break;
    }
    return true;
}

// Takes tags that hold a single 4-byte value and reads them by the make found in the main
// directory. The first branch raises d.E directly or queues more directories; the second records a
// JPEG's offset and length for ParseIFD to combine at the end.
void TTIFFParser::HandleMakerNoteTag(const TTIFFDirEntry& e, const TIFDOffset& ifd, TDirState& d) {
    if (!IsLongOne(e)) return;
    const uint32_t v = e.ValueOffset;
    auto raise = [&](int64_t to) { d.E = std::max(d.E, to); };
    if (IsCanonMaker()) {
        switch (e.EntryTag) {
        case 14:
            // Used only if the two start offsets differ, as are the values of tag 128.
            if (!FStartOffsetsAreTheSame) raise(v);
            break;
        case 128:
            if (!FStartOffsetsAreTheSame && FModel.compare(0, 6, "Canon ") == 0) raise(static_cast<int64_t>(v) + 0x28800);
            break;
        case 129:
        case 130:
            if (FFileType != tiffCR2) {
                int64_t size = 0;
                // The JPEG's real length is found by parsing it, then its end is rounded up to 16
                // bytes: offset 1000 with size 50 ends at 1050 and gives 1056.
                if (ParseJPEG(e.EntryTag == 129, size, FStartOffset + v)) d.E = (v + size + 15) / 16 * 16;
            }
            break;
        case 131:
            if (v < 0xFFFF0000u) raise(static_cast<int64_t>(v) + 160);
            break;
        case 182: Queue(v, ttCanonPreviewImageInfoIFD, 0, ifd.NBO); break;
        case 208: {
            int64_t size = 0;
            if (CheckForCanonOptionalData(FBS.get(), size, FStartOffset + v)) raise(static_cast<int64_t>(v) + size);
            break;
        }
        case 16385:
        case 16387: Queue(v, ttCanonIFDs, 0, ifd.NBO); break;
        default:
            // ParseIFD has no tag handling for ttCanonIFDs, so a directory queued this way counts
            // only through its own length and the data of its entries.
            if (e.EntryTag < 232 && IsCanonIFDTag(e.EntryTag)) Queue(v, ttCanonIFDs, 0, ifd.NBO);
            break;
        }
    } else if (IsMinoltaMaker()) {
        // Shifted so that it counts from the real start of the file, as d.JpegOffset is compared
        // with file sizes.
        if (e.EntryTag == 136) d.HaveJpegOffset = true, d.JpegOffset = v + static_cast<uint64_t>(FStartOffset - FRealStartOffset);
        if (e.EntryTag == 137) d.HaveJpegLength = true, d.JpegLength = v;
    }
}

// Identifies the maker note by its leading text, which also tells how many bytes to skip before
// its directory. The index passed to Queue marks the layout, and ParseIFD picks the tags by it.
// Notes without a known text are read as a plain directory, and only for certain makers or
// tiffCR2.
void TTIFFParser::ParseMakerNote(uint32_t Offset, bool NBO) {
    uint8_t h[16] = {};
    if (!ReadAt(FStartOffset + Offset, h, 10)) return;
    auto is = [&](const char* s) { return std::memcmp(h, s, std::strlen(s)) == 0; };
    // The order of the tests matters further down: "OLYMPUS" also starts with "OLYMP" and has to
    // be tried first.
    if (is("SONY")) {
        Queue(Offset + 12, ttSonyMakerNote, 0, NBO);
    } else if (is("OLYMPUS")) {
        // This layout states its own byte order, which may differ from that of the file around it.
        if (h[8] == 'I' && h[9] == 'I')
            Queue(Offset + 12, ttOlympusMakerNote, 1, true);
        else if (h[8] == 'M' && h[9] == 'M')
            Queue(Offset + 12, ttOlympusMakerNote, 1, false);
    } else if (is("OLYMP")) {
        Queue(Offset + 8, ttOlympusMakerNote, 0, NBO);
    } else if (is("EPSON")) {
        Queue(Offset + 8, ttEpsonMakerNote, 0, NBO);
    } else if (is("STMN01")) {
        if (!ReadAt(FStartOffset + Offset, h, 16)) return;
        const uint32_t a = Ordered32(h + 8, NBO), b = Ordered32(h + 12, NBO);
        uint8_t jpeg[4];
        // a and b are an offset and a length, accepted only if a JPEG really starts at a. Its end
        // is then taken as the file size, which later directories can only raise.
        if (b > 1024 && a >= 1 && a <= 0x07FFFFFE && ReadAt(FRealStartOffset + a, jpeg, 4) && jpeg[0] == 0xFF &&
            jpeg[1] == 0xD8 && jpeg[2] == 0xFF && jpeg[3] == 0xDB)
            FMaxFileSize = static_cast<int64_t>(a) + b;
    } else if (FFileType == tiffCR2 || IsCanonMaker() || IsMinoltaMaker()) {
        Queue(Offset, ttMakerNoteIFD, 0, NBO);
    }
}

bool TTIFFParser::ParseJPEG(bool Flag, int64_t& Size, int64_t Position) {
    // Many tags may name the same JPEG: it is parsed once.
    const auto known = FParsedJPEGs.find({Position, Flag});
    if (known != FParsedJPEGs.end()) {
        if (known->second) Size = *known->second;
        return known->second.has_value();
    }
    // The empty entry is made before any reading, so failures are remembered too: every later
    // return that leaves result unset makes the next call for this position and flag answer false
    // at once.
    std::optional<int64_t>& result = FParsedJPEGs[{Position, Flag}];
    TJPEGParser parser(0, 0);
    // In blocks of 512 bytes these limits are 32 MB and 512 KB.
    const int32_t limit = Flag ? 65536 : 1024;
    uint8_t block[512];
    if (Position < 0 || FBS->Seek64(Position, soFromBeginning) != Position) return false;
    for (int32_t i = 0; i < limit && !parser.Dropped() && FReadBudget >= int64_t(sizeof block); ++i) {
        // Consecutive reads need no seek, so only the bytes themselves are charged, without the
        // surcharge of ReadAt.
        FReadBudget -= sizeof block;
        const int64_t got = FBS->Read64(block, sizeof block);
        if (got <= 0) break;
        // The parser is given whole blocks, so a short last read is filled up with zeros instead
        // of leaving bytes of the previous block behind.
        std::memset(block + got, 0, sizeof block - static_cast<size_t>(got));
        parser.ProcessData(block, sizeof block);
    }
    // A JPEG still unfinished at the limit, at the end of the data or when the budget runs out
    // counts as not found.
    if (!parser.Dropped() || !parser.FileOk()) return false;
    Size = parser.LastOkSize();
    result = Size;
    return true;
}

// Reads one directory: its entries feed the handler for its type and extend d.E, then the strips,
// the JPEG pair and the link to the next directory are settled. Any return before the end leaves
// FMaxFileSize as it was, though directories already queued and tags already stored remain.
void TTIFFParser::ParseIFD(const TIFDOffset& ifd) {
    // Directories may point back at each other; taking an offset once per type ends such loops.
    // Under another type the same offset is read again, as its tags are handled differently.
    if (!FParsedIFDs.insert({ifd.IFDOffset, int(ifd.IFDType)}).second) return;
    const int64_t at = FStartOffset + ifd.IFDOffset;
    uint8_t raw[4];
    if (!ReadAt(at, raw, 2)) return;
    const uint32_t count = Ordered16(raw, ifd.NBO);
    if (count >= MaxEntries) return;
    TDirState d;
    // Two bytes of count, 12 per entry and four for the next offset: 10 entries at offset 8 end at
    // 8 + 120 + 6 = 134.
    d.E = static_cast<int64_t>(ifd.IFDOffset) + 12 * count + 6;
    const bool mainLike = ifd.IFDType == ttIFD || ifd.IFDType == ttSubIFD;
    for (uint32_t i = 0; i < count; ++i) {
        TTIFFDirEntry e;
        if (!ReadEntry(at + 2 + 12 * i, ifd.NBO, e)) return;
        if (mainLike) {
            if (!HandleMainTag(e, ifd, d)) return;
        } else {
            switch (ifd.IFDType) {
            case ttExifIFD:
                // With four bytes or fewer ValueOffset would be the note itself and not its
                // position.
                if (e.EntryTag == 37500 && DataSize(e) > 4) ParseMakerNote(e.ValueOffset, ifd.NBO);
                break;
            case ttSonyMakerNote:
                if (e.EntryTag == 45096 && IsLongOne(e)) Queue(e.ValueOffset, ttMinoltaIFD, 0, ifd.NBO);
                break;
            case ttMinoltaIFD:
                if (!IsLongOne(e)) break;
                if (e.EntryTag == 64 && e.ValueOffset >= 1 && e.ValueOffset <= 0x0FFFFFFE)
                    FARWCompressedSize = e.ValueOffset;
                if (e.EntryTag == 136)
                    d.HaveJpegOffset = true,
                    d.JpegOffset = e.ValueOffset + static_cast<uint64_t>(FStartOffset - FRealStartOffset);
                if (e.EntryTag == 137) d.HaveJpegLength = true, d.JpegLength = e.ValueOffset;
                break;
            case ttOlympusMakerNote:
                if (ifd.IFDIndex == 0 && e.EntryTag == 8224 && DataSize(e) > 4) {
                    FOlympusLevel2BaseOffset = static_cast<uint32_t>(FStartOffset - FRealStartOffset);
                    Queue(e.ValueOffset, ttOlympusMakerNote, 2, ifd.NBO);
                } else if (ifd.IFDIndex == 1 && e.EntryTag == 8224 && e.EntryType == TYPE_IFD && e.Count == 1) {
                    FOlympusLevel2BaseOffset = ifd.IFDOffset;
                    // The value counts from the start of the maker note, 12 bytes before this
                    // directory. A note at 1000 has its directory at 1012, and a value of 300
                    // leads to 1012 + 300 - 12 = 1300.
                    Queue(ifd.IFDOffset + e.ValueOffset - 12, ttOlympusMakerNote, 2, ifd.NBO);
                } else if (ifd.IFDIndex == 2 && IsLongOne(e)) {
                    if (e.EntryTag == 257)
                        d.HaveJpegOffset = true,
                        d.JpegOffset = static_cast<uint64_t>(e.ValueOffset) + FOlympusLevel2BaseOffset;
                    if (e.EntryTag == 258) d.HaveJpegLength = true, d.JpegLength = e.ValueOffset;
                }
                break;
            case ttMakerNoteIFD: HandleMakerNoteTag(e, ifd, d); break;
            case ttCanonPreviewImageInfoIFD:
                if (!IsLongOne(e)) break;
                if (e.EntryTag == 2) d.HaveJpegLength = true, d.JpegLength = e.ValueOffset;
                if (e.EntryTag == 5)
                    d.HaveJpegOffset = true,
                    d.JpegOffset = e.ValueOffset + static_cast<uint64_t>(FStartOffset - FRealStartOffset);
                break;
            default: break;
            }
        }
        // The extent of the entry's own data.
        const uint64_t s = DataSize(e);
        if (s >= 0xFFFF0001u) return;
        // Data of up to four bytes lies inside the entry and is already covered by the directory's
        // length. Three SHORTs at 200 extend the file to 206.
        if (s > 4 && (ifd.IFDType != ttMinoltaIFD || FStartOffsetsAreTheSame))
            d.E = std::max<int64_t>(d.E, static_cast<int64_t>(e.ValueOffset + s) + FStartOffset - FRealStartOffset);
    }

    // Strips and tiles: the pairs must not overlap; when they do, or do not
    // pair up, the file is sized without them.
    if (d.HaveOffsets || d.HaveCounts) {
        if (d.Offsets.size() != d.Counts.size()) {
            // Counts without any offsets: for two known models the size is the single count plus a
            // fixed amount, so for the first a count of 1000000 gives 1862144.
            if (d.Offsets.empty() && d.Counts.size() == 1) {
                if (StartsWith(FModel, "DSC-F828"))
                    FFileType = tiffSRW, FMaxFileSize = std::max<int64_t>(FMaxFileSize, d.Counts[0] + 862144LL);
                else if (StartsWith(FModel, "DSC-V3"))
                    FFileType = tiffSRW, FMaxFileSize = std::max<int64_t>(FMaxFileSize, d.Counts[0] + 787392LL);
            }
        } else {
            std::vector<std::pair<uint32_t, uint32_t>> pairs;
            for (size_t i = 0; i < d.Offsets.size(); ++i) pairs.emplace_back(d.Offsets[i], d.Counts[i]);
            // Sorted by offset, each pair needs checking only against its successor, and the last
            // one ends farthest. Pairs may touch: (8, 100) and (108, 100) pass and end at 208, but
            // (8, 120) runs to 128 and spoils the set.
            std::sort(pairs.begin(), pairs.end());
            bool ok = true;
            for (size_t i = 0; i < pairs.size() && ok; ++i) {
                const uint64_t end = static_cast<uint64_t>(pairs[i].first) + pairs[i].second;
                if (end >= 0xFFFFFFFFu) ok = false;
                if (i + 1 < pairs.size() && end > pairs[i + 1].first) ok = false;
            }
            // back() has an element here: ReadValues never succeeds with no values, so equal sizes
            // mean at least one pair.
            if (ok) d.E = std::max<int64_t>(d.E, static_cast<int64_t>(pairs.back().first) + pairs.back().second);
        }
    }
    // An odd height adds one more row, rounded up to whole bytes: 3280 pixels of 12 bits add 4920.
    if (FFileType == tiffORF && ifd.IFDType == ttIFD && ifd.IFDIndex == 0 && (d.Height & 1) && d.HaveBits)
        d.E += (static_cast<int64_t>(FMaxWidth) * d.Bits + 7) / 8;
    if (d.HaveJpegOffset || d.HaveJpegLength) {
        // Half a pair, or an end beyond 32 bits, makes the whole directory's extent doubtful, so
        // it is withdrawn rather than counted in part.
        const uint64_t end = d.JpegOffset + d.JpegLength;
        if (d.HaveJpegOffset && d.HaveJpegLength && end < 0xFFFFFFFFu)
            d.E = std::max<int64_t>(d.E, static_cast<int64_t>(end));
        else
            d.E = 0;
    }
    if (ifd.IFDType == ttIFD || ifd.IFDType == ttExifIFD || ifd.IFDType == ttSubIFD) {
        if (ReadAt(at + 2 + 12 * static_cast<int64_t>(count), raw, 4)) {
            const uint32_t next = Ordered32(raw, ifd.NBO);
            // The successor keeps the type and gets the next index, so it no longer counts as the
            // first directory. It goes behind the sub-directories queued while the entries were
            // read.
            if (next != 0) Queue(next, ifd.IFDType, ifd.IFDIndex + 1, ifd.NBO);
        } else {
            d.E = 0;
        }
    }
    FMaxFileSize = std::max(FMaxFileSize, d.E);
    if (ifd.IFDType == ttKodakIFD) FHasKodakIFD = true;
}

// Runs once after all directories, since it needs facts spread over several of them. For most raw
// types it only corrects the size; for tiffGeneric it tries ever weaker evidence, from model to
// maker, and stops at the first that settles the type.
void TTIFFParser::FinalChecks() {
    const bool arwValues = FARWDataOffset != 0 && FARWCompressedSize != 0;
    const int64_t arwEnd = static_cast<int64_t>(FARWDataOffset) + FARWCompressedSize;
    switch (FFileType) {
    case tiffARW:
        if (arwValues) FMaxFileSize = std::max(FMaxFileSize, arwEnd);
        break;
    case tiffCR2: {
        int64_t size = 0;
        // Optional data may follow directly after the end found so far, so the search starts there
        // and its length is added.
        if (FMaxFileSize != 0 && CheckForCanonOptionalData(FBS.get(), size, FRealStartOffset + FMaxFileSize))
            FMaxFileSize += size;
        break;
    }
    case tiffORF:
        if (StartsWith(FModel, "SP550UZ")) {
            FMaxFileSize = 10721280;
            int64_t size = 0;
            if (ParseJPEG(false, size, FRealStartOffset + FMaxFileSize)) FMaxFileSize += size;
        } else if (FORFHdrChar == 'S') {
            // Moves on to the next multiple of 2048: 5000 becomes 6144, and a size already on a
            // multiple gains a full 2048.
            FMaxFileSize = FMaxFileSize + 2048 - (FMaxFileSize % 2048);
        }
        break;
    case tiffPanasonicRAW:
        if (StartsWith(FMake, "LEICA") || StartsWith(FMake, "Leica")) FFileType = tiffLeicaRAW;
        break;
    case tiffGeneric:
        if (StartsWith(FMake, "SONY") && arwValues) {
            FFileType = tiffARW;
            FMaxFileSize = std::max(FMaxFileSize, arwEnd);
            break;
        }
        // A model name alone does not decide the type, because an ordinary TIFF saved by a camera
        // or an editor carries it too; a raw-like structure must be present as well.
        if (FHasTIFFEPVersion || FHasSubIFDs) {
            for (const TKnownModel& m : KnownModels)
                if (StartsWith(FModel, m.Prefix)) {
                    FFileType = m.Type;
                    break;
                }
        }
        if (FFileType != tiffGeneric) break;
        if (StartsWith(FMake, "NIKON") && FHasTIFFEPVersion && FHasSubIFDs)
            FFileType = tiffNEF;
        else if (StartsWith(FMake, "PENTAX"))
            FFileType = tiffPEF;
        else if (StartsWith(FMake, "Mamiya"))
            FFileType = tiffMEF;
        else if (StartsWith(FMake, "Hasselblad"))
            FFileType = tiff3FR;
        else if (FHasKodakIFD)
            FFileType = tiffDCR;
        if (FFileType != tiffGeneric) break;
        // Rounds up to 64 KB, where 100000 becomes 131072 and an exact multiple stays as it is.
        if (StartsWith(FMake, "OLYMPUS OPTICAL CO.,LTD") && StartsWith(FModel, "E-20,E-20N,E-20P"))
            FMaxFileSize = (FMaxFileSize + 65535) / 65536 * 65536;
        if (!FMake.empty())
            for (const char* maker : KnownMakers)
                if (StartsWith(FMake, maker)) {
                    // The weakest result: a camera maker is known but no raw format, so the file
                    // is listed as a TIFF photo.
                    FFileType = tiffGenericPhoto;
                    break;
                }
        break;
    default: break;
    }
    // These two types get an even size; tiffGenericPhoto, set just above, keeps an odd one.
    if ((FFileType == tiffDNG || FFileType == tiffGeneric) && (FMaxFileSize & 1)) ++FMaxFileSize;
}

void TTIFFParser::Parse() {
    if (!FStream) return;
    // The stream belongs to the caller, so its position is put back at the end, also after a read
    // error caught below.
    const int64_t saved = FStream->GetPosition();
    try {
        FBS = std::make_unique<TBufferedReadStream64>(FStream, 32768);
        FReadBudget = ParseReadBudget;
        FParsedIFDs.clear();
        FParsedJPEGs.clear();
        bool nbo = true;
        uint32_t first = 0;
        if (CheckHeader(nbo, first)) {
            Queue(first, ttIFD, 0, nbo);
            for (size_t taken = 0; taken < MaxDirectories && !FIFDS.empty(); ++taken) {
                // Copied and removed before ParseIFD runs, as that call appends to the same queue
                // and a reference to the removed element would dangle.
                const TIFDOffset ifd = FIFDS.front();
                FIFDS.pop_front();
                ParseIFD(ifd);
            }
            FinalChecks();
        }
    } catch (const Exception&) {
        // A read error on the medium leaves what was found so far.
    }
    FIFDS.clear();
    FBS.reset();
    FStream->Seek64(saved, soFromBeginning);
}

// ---- the recogniser ----

TTIFFChecker::TTIFFChecker() { std::fill(std::begin(FSelected), std::end(FSelected), true); }

int32_t TTIFFChecker::GetSignaturesCount() { return 8; }
void TTIFFChecker::GetSignature(int32_t Index, TRawFileSignature& Signature) {
    if (Index >= 0 && Index < 8)
        Signature = {Signatures[Index], 4};
    else
        Signature = {};
}
std::string TTIFFChecker::Category() { return CatName_Pictures; }
std::string TTIFFChecker::Description() { return "TIFF Images"; }
std::string TTIFFChecker::ExtList() { return ".TIF.TIFF.DNG.NEF.ARW.SRW.SR2.CR2.ORF.DCR.K25.KDC.PEF.MEF.ERF.3FR.RAW."; }
std::string TTIFFChecker::CommonExt() { return ".tif"; }
int32_t TTIFFChecker::SubTypesCount() { return 17; }
std::string TTIFFChecker::SubTypeDescription(int32_t Index) {
    return Index >= 0 && Index < 17 ? SubTypes[Index].Description : "TIFF Images";
}
std::string TTIFFChecker::SubTypeExtList(int32_t Index) {
    return Index >= 0 && Index < 17 ? SubTypes[Index].ExtList : "";
}
std::string TTIFFChecker::SubTypeCommonExt(int32_t Index) {
    return Index >= 0 && Index < 17 ? SubTypes[Index].Ext : ".tif";
}
std::string TTIFFChecker::SubTypeCategory(int32_t Index) {
    return Index >= 0 && Index < 17 ? SubTypes[Index].Category : CatName_Pictures;
}
bool TTIFFChecker::SubTypeGetSelectedForRecovery(int32_t Index) {
    // Slot 17 serves every index outside 0 to 16, including the -1 that DetermineSubType gives for
    // an undecided type.
    return FSelected[Index >= 0 && Index < 17 ? Index : 17];
}
void TTIFFChecker::SubTypeSetSelectedForRecovery(int32_t Index, bool Value) {
    FSelected[Index >= 0 && Index < 17 ? Index : 17] = Value;
}

int32_t TTIFFChecker::DetermineSubType(TStream64* Stream, WideString& FileName) {
    FileName.clear();
    try {
        // The stream is expected to begin with the file itself, hence both offsets are 0.
        TTIFFParser parser(Stream, 0, 0);
        parser.Parse();
        const TTIFFFileType type = parser.FileType();
        if (type == tiffGeneric || type == tiffCorrupted) return -1;
        if (type == tiffDNG && !parser.DNGFileName().empty()) {
            std::string name = parser.DNGFileName();
            const size_t dot = name.find_last_of('.');
            const size_t slash = name.find_last_of("/\\");
            // Only a dot after the last slash starts an extension: "a.b/photo.tiff" becomes
            // "a.b/photo.dng", while in "a.b/photo" nothing is cut before ".dng" is added.
            if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
            FileName = Utf8ToUtf16(name + ".dng");
        }
        return type;
    } catch (...) {
        return -1;
    }
}

void TTIFFChecker::CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) {
    if (!SignatureFound || !InData.DiskStream || InData.BytesPerSector == 0) return;
    // Widened before multiplying, since byte positions on a large disk exceed 32 bits.
    const int64_t start = static_cast<int64_t>(InData.Sector) * InData.BytesPerSector;
    TTIFFParser parser(InData.DiskStream, start, start);
    parser.Parse();
    if (parser.FileType() == tiffCorrupted) return;
    OutData.ItemRecognized = true;
    OutData.SectorRecognized = true;
    OutData.Item.Beginning = InData.Sector;
    OutData.Item.FileSize = parser.MaxFileSize();
    OutData.Item.RunsCount = 0;
    // Rounded up to whole sectors: 10000 bytes in sectors of 512 take 20.
    const uint64_t n = (static_cast<uint64_t>(parser.MaxFileSize()) + InData.BytesPerSector - 1) / InData.BytesPerSector;
    if (parser.MaxFileSize() <= 0) {
        // No structure said where the file ends.
        OutData.Item.Kind = rikBeginningOnly;
        OutData.Item.FileSize = 0;
    } else if (InData.Sector + n > static_cast<uint64_t>(InData.DiskSectorsCount)) {
        OutData.Item.Kind = rikBeginningAndLength;
    } else {
        // Kept in a member because the item holds a pointer to it after this call returns; the
        // next file recognised with a run overwrites it.
        FRunListRecord = {0, InData.Sector, static_cast<uint32_t>(n)};
        OutData.Item.Kind = rikRunListAndLength;
        OutData.Item.RunsCount = 1;
        OutData.Item.RunList = &FRunListRecord;
    }
}

void InitializeRTIFFFiles() {
    EnsureUnitsInitialized();
    static bool initialized = false;
    // Tested after EnsureUnitsInitialized, so a registration made by a nested call during it is
    // noticed here.
    if (initialized) return;
    initialized = true;
    RegisterRawFileChecker(std::make_unique<TTIFFChecker>());
}
