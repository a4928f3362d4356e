// The box walker of ISO media files and the JPEG 2000 codestream walker.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/base/QnByteOrder.h"
#include "engine/recognizers/RISOMedia.h"
#include "engine/recognizers/TernaryTree.h"

namespace {

// Nesting deeper than this is read as a leaf: no file of this family comes
// near it, and each level costs memory that only the data would decide.
constexpr size_t MaxLevels = 64;

// These types have four bytes of version and flags after the header and may hold boxes, so this
// list feeds only the versioned tree. A type in none of the three Parent and Child lists, such as
// moov or trak, counts as unversioned and is opened.
const char* const KnownParentVersionedAtoms[] = {
    "ipro", "stsd", "drms", "drmi", "alac", "mp4a", "mp4s", "mp4v", "avc1", "avcp", "text", "jpeg", "tx3g", "rtp ",
    "enca", "encv", "enct", "encs", "samr", "sawb", "sawp", "s263", "sevc", "sqcp", "ssmv", "tmcd", "meta"};
// Versioned and leaves at once: the walker takes off the version and then skips the data.
// OnBoxData depends on data being here, since it reads the type of a tag value from the version.
const char* const KnownChildVersionedAtoms[] = {
    "pdin", "mfhd", "tfhd", "trun", "tfra", "mfro", "mvhd", "iods", "drm ", "tkhd", "clef", "prof",
    "enof", "mdhd", "hdlr", "vmhd", "smhd", "hmhd", "nmhd", "gmhd", "url ", "urn ", "dref", "stts",
    "ctts", "stsz", "stz2", "stsc", "stco", "co64", "stss", "stsh", "stdp", "padb", "sdtp", "sbgp",
    "sbgp", "stps", "elst", "mehd", "trex", "subs", "xml ", "bxml", "iloc", "pitm", "infe", "iinf",
    "imif", "schm", "skcr", "key ", "iKMS", "iSFM", "ipmc", "srpp", "yrrc", "mean", "name", "data"};
const char* const KnownChildNonVersionedAtoms[] = {
    "ftyp", "mdat", "free", "skip", "uuid", "frma", "user", "iviv", "righ", "name", "priv", "iSLT", "IKEY",
    "hint", "dpnd", "ipir", "mpod", "sync", "chap", "tims", "tsro", "snro", "rtp ", "sdp ", "name", "trpy",
    "nump", "tpyl", "totl", "npck", "maxr", "dmed", "dimm", "drep", "tmin", "tmax", "pmax", "dmax", "payt",
    "tpay", "alac", "avcC", "damr", "d263", "dawp", "devc", "dqcp", "dsmv", "bitr", "btrt", "m4ds", "ftab",
    "titl", "auth", "perf", "dscp", "albm", "rtng", "clsf", "kywd", "loci", "ID32", "esds", "jP  ", "jp2c"};
// The boxes that files of the family put at their top level: ISO base media
// (plain, fragmented and segmented, HEIF), QuickTime, Adobe's F4V, JPEG 2000
// (JP2, JPX, JPM, Motion JPEG 2000 and the JPIP index boxes).
const char* const KnownTopLevelAtoms[] = {
    "ftyp", "etyp", "otyp", "styp", "pdin", "moov", "moof", "mfra", "mdat", "imda", "free", "skip", "wide", "junk",
    "pnot", "PICT", "uuid", "meta", "meco", "udta", "sidx", "ssix", "prft", "emsg", "emib", "emeb", "bloc", "ainf",
    "afra", "abst", "ipmc", "jP  ", "rreq", "jp2h", "jp2c", "jp2i", "xml ", "bxml", "uinf", "res ", "colr", "iptr",
    "cidx", "fidx", "ftbl", "asoc", "nlst", "lbl ", "cref", "dtbl", "jpch", "jplh", "cgrp", "roid", "bfil", "mhdr",
    "pcol", "page", "sdat"};

// The two unions and the top-level types as exact-key search trees, built on first use.
struct TAtomTrees {
    TTernarySearchTree Versioned, Leaves, TopLevel;
    TAtomTrees() {
        // Each key is stored with an item, but only the presence of a key matters, so all share
        // the address of one static.
        static int marker = 0;
        auto add = [&](TTernarySearchTree& tree, const char* t) {
            tree.AddSolidKey(reinterpret_cast<const uint8_t*>(t), 4, &marker);
        };
        for (const char* t : KnownParentVersionedAtoms) add(Versioned, t);
        for (const char* t : KnownChildVersionedAtoms) {
            add(Versioned, t);
            add(Leaves, t);
        }
        for (const char* t : KnownChildNonVersionedAtoms) add(Leaves, t);
        for (const char* t : KnownTopLevelAtoms) add(TopLevel, t);
        Versioned.BuildTree(256, false, false);
        Leaves.BuildTree(256, false, false);
        TopLevel.BuildTree(256, false, false);
    }
    // A lookup uses the tree's find buffer, so lookups from several threads take turns.
    bool Holds(TTernarySearchTree& tree, const TFourCC& t) {
        std::lock_guard<std::mutex> lock(Mutex);
        void** items = nullptr;
        int32_t count = 0;
        return tree.Find(reinterpret_cast<const uint8_t*>(t.data()), 4, items, count) && count > 0;
    }
    std::mutex Mutex;
};

TAtomTrees& AtomTrees() {
    static TAtomTrees trees;
    return trees;
}

}  // namespace

// ---- types ----

TFourCC ISOMedia::MakeType(const char* s) { return {s[0], s[1], s[2], s[3]}; }

bool ISOMedia::IsValidType(const uint8_t* t) {
    if (!((t[0] >= 0x20 && t[0] <= 0x7F) || t[0] == 0xA9)) return false;
    for (int i = 1; i < 4; ++i)
        if (t[i] < 0x20 || t[i] > 0x7E) return false;
    return true;
}

bool ISOMedia::IsVersionedType(const TFourCC& t) { return AtomTrees().Holds(AtomTrees().Versioned, t); }
bool ISOMedia::IsLeafType(const TFourCC& t) { return AtomTrees().Holds(AtomTrees().Leaves, t); }
bool ISOMedia::IsTopLevelType(const TFourCC& t) { return AtomTrees().Holds(AtomTrees().TopLevel, t); }

// ---- JPEG 2000 codestream ----

TJPEG2000Parser::TJPEG2000Parser(uint32_t Sector, uint32_t StartOffset, uint32_t BytesPerSector)
    : FFileSector(Sector), FLastSector(Sector), FStartOffset(StartOffset), FBytesPerSector(BytesPerSector) {}

void TJPEG2000Parser::Drop(bool FileOk) {
    FCurState = j2psDone;
    FFileOk = FileOk;
    FFileSize = FLastOkSize;
}

// Runs one byte through the marker states. ProcessSector ignores the answer and looks at the state
// instead. FTileSize has two meanings: until the size of a tile part is read it holds where the
// tile part began, afterwards the bytes left in it.
bool TJPEG2000Parser::TakeByte(uint8_t b) {
    const int64_t at = FCurFileSize++;  // this byte's place in the codestream
    if (FTileOpen && --FTileSize < 0) {
        Drop(false);  // the tile part ran past its declared length
        return false;
    }
    switch (FCurState) {
    case j2psSeek:
        if (b != 0xFF) {
            Drop(false);
            return false;
        }
        // Everything before this marker has been walked, so a failure further on still leaves a
        // file that ends here.
        FLastOkSize = at;
        FCurState = j2psMarker;
        return true;
    case j2psMarker:
        if (b == 0x00 || b == 0xFF) {
            Drop(false);
            return false;
        }
        if (b == 0x4F) {  // start of codestream
            if (!FFirstMarker) {
                Drop(false);
                return false;
            }
            FFirstMarker = false;
            FCurState = j2psSeek;
            return true;
        }
        FFirstMarker = false;
        if (b == 0x90) {  // start of tile part
            if (FTileOpen) {
                Drop(false);
                return false;
            }
            // The 90h is at this place, so the tile part began one byte earlier, at the FFh.
            FTileSize = at - 1;  // where the tile part began, until its length is known
            FCurState = j2psTileMarkerLengthHi;
            return true;
        }
        if (b == 0x93) {  // start of data: skip the rest of the tile part
            if (!FTileOpen) {
                Drop(false);
                return false;
            }
            // What remains of the tile part is compressed data without a segment length. With the
            // tile part closed, ProcessSector does not count this skip against it.
            FBytesToSkip = FTileSize;
            FTileOpen = false;
            FTileSize = 0;
            FCurState = j2psSeek;
            return true;
        }
        if (b == 0xD9) {  // end of codestream
            FLastOkSize = FCurFileSize;
            Drop(!FTileOpen);
            return false;
        }
        FCurState = j2psMarkerLengthHi;
        return true;
    case j2psMarkerLengthHi:
    case j2psTileMarkerLengthHi:
        FLength = uint32_t(b) << 8;
        FCurState = FCurState == j2psMarkerLengthHi ? j2psMarkerLengthLow : j2psTileMarkerLengthLow;
        return true;
    case j2psMarkerLengthLow:
        FLength |= b;
        // The length includes its own two bytes, so 47 means 45 more to skip. Inside a tile part
        // the segment may not reach beyond its end.
        if (FLength < 2 || (FTileOpen && FLength - 2 > FTileSize)) {
            Drop(false);
            return false;
        }
        FBytesToSkip = FLength - 2;
        FCurState = j2psSeek;
        return true;
    case j2psTileMarkerLengthLow:
        FLength |= b;
        if (FLength < 2 || FLength - 2 <= 7) {
            Drop(false);
            return false;
        }
        FBytesToSkip = FLength - 2;
        FCurState = j2psTileNHigh;
        return true;
    case j2psTile:
    case j2psTileNHigh:
        FCurState = j2psTileNLow;
        return true;
    case j2psTileNLow:
        FLength = 0;
        FCurState = j2psTileSizeHH;
        return true;
    case j2psTileSizeHH:
    case j2psTileSizeHL:
    case j2psTileSizeLH:
        FLength = (FLength << 8) | b;
        FCurState = TJPEG2000ParserState(FCurState + 1);
        return true;
    case j2psTileSizeLL: {
        FLength = (FLength << 8) | b;
        // The smallest tile part is its 12-byte opening segment and the 2-byte start of data
        // marker.
        if (FLength < 14) {
            Drop(false);
            return false;
        }
        const int64_t tileStart = FTileSize;
        // Ten bytes of the tile part are read by now. If it began at 200 with a size of 1000,
        // FCurFileSize is 210 and 990 bytes are left; the 2 bytes still to skip and the start of
        // data marker bring that to 986.
        FTileSize = int64_t(FLength) - (FCurFileSize - tileStart);
        FTileOpen = true;
        // FBytesToSkip was set at the length field, but the tile number and size were then taken
        // byte by byte, so these six come off.
        FBytesToSkip -= 6;
        FCurState = j2psSeek;
        return true;
    }
    default:
        return false;
    }
}

void TJPEG2000Parser::ProcessSector(uint32_t Sector, const uint8_t* Data) {
    if (FCurState == j2psDone) return;
    if (FStarted && Sector != FLastSector + 1) {
        Drop(false);
        return;
    }
    FStarted = true;
    FLastSector = Sector;
    uint32_t pos = 0;
    if (FCurState == j2psStart) {
        // Inside a jp2c box the codestream can begin in mid-sector, behind the box header.
        pos = std::min(FStartOffset, FBytesPerSector);
        FCurState = j2psSeek;
    }
    while (pos < FBytesPerSector && FCurState != j2psDone) {
        // Skips wait for the seek state, because the tile part states still read bytes that the
        // skip covers. With 1000 bytes to skip at position 100 of a 512-byte sector, 412 go now
        // and 588 stay for the next sectors.
        if (FCurState == j2psSeek && FBytesToSkip > 0) {
            const int64_t k = std::min<int64_t>(FBytesToSkip, FBytesPerSector - pos);
            if (FTileOpen) {
                if (k > FTileSize) {
                    Drop(false);
                    return;
                }
                FTileSize -= k;
            }
            pos += static_cast<uint32_t>(k);
            FCurFileSize += k;
            FBytesToSkip -= k;
            continue;
        }
        TakeByte(Data[pos++]);
    }
}

// ---- box walker ----

TISOFileParser::TISOFileParser(uint32_t StartSector, int64_t MaxSize, uint32_t BytesPerSector)
    : FStartSector(StartSector), FLastOkSector(StartSector), FLastSector(StartSector),
      FBytesPerSector(BytesPerSector) {
    TParserContext root;
    root.MaxProcessedSize = std::max<int64_t>(MaxSize, 0);
    FContexts.push_back(root);
}

TISOFileParser::~TISOFileParser() = default;

bool TISOFileParser::BoxData(const TFourCC&, uint32_t, int64_t, int64_t) { return false; }

// True when the last sector ended on a box boundary, at whatever level, and a header has to
// follow.
bool TISOFileParser::NextBoxAtStartOfNextSector() const {
    return FState == psBox && !FContexts.empty() && FContexts.back().psBytes == 0;
}

// Keeps the box count and the extent for the owner. No level is left afterwards, so Ctx may not be
// called and references to a level are dead.
void TISOFileParser::Drop() {
    FContexts.clear();
    FSubParser.reset();
    FState = psDone;
}

// NextSector stops at a sector boundary, so whole sectors can be left out: with 1300 data bytes to
// go and 512 per sector, 2 are skipped and the last 276 bytes are read normally.
int64_t TISOFileParser::CanSkipSectors() const {
    if (FState != psBoxData || FContexts.empty() || FBytesPerSector == 0) return 0;
    const TParserContext& c = FContexts.back();
    return std::min(c.RemDataSize, c.MaxProcessedSize - c.ProcessedSize) / FBytesPerSector;
}

void TISOFileParser::SkipSectors(int64_t Count) {
    Count = std::clamp<int64_t>(Count, 0, CanSkipSectors());
    if (Count == 0) return;
    const int64_t bytes = Count * FBytesPerSector;
    // The last sector has to move along, or NextSector would see a gap and drop the walk.
    FLastSector += static_cast<uint32_t>(Count);
    Ctx().ProcessedSize += bytes;
    Ctx().RemDataSize -= bytes;
    FConsumed += bytes;
}

// Works outwards from the innermost level and lets an open box count with its declared size. With
// 32 bytes done at the root and 1000 open in moov, an inner level that reaches 108 bytes gives 32
// + 1000 = 1032.
void TISOFileParser::UpdateFileSize() {
    int64_t total = 0;
    for (auto it = FContexts.rbegin(); it != FContexts.rend(); ++it) {
        if (it->RemDataSize > total)
            total = it->ProcessedSize + it->RemDataSize;
        else
            total += it->ProcessedSize;
    }
    FLastOkSize = total;
    FLastOkSector = FLastSector;
}

void TISOFileParser::OpenLevel(int64_t Size) {
    TParserContext inner;
    // The outer level does not count the bytes of the inner one until that closes, so its
    // ProcessedSize still marks where the box data begins.
    inner.StartOffset = Ctx().StartOffset + Ctx().ProcessedSize;
    inner.MaxProcessedSize = Size;
    FContexts.push_back(inner);
    FState = psBox;
}

// Closes the innermost level and every outer one that is used up with it. When the root closes,
// the file is over.
void TISOFileParser::MoveToParentContex() {
    for (;;) {
        const TParserContext inner = FContexts.back();
        FContexts.pop_back();
        if (FContexts.empty()) {
            FState = psDone;
            return;
        }
        TParserContext& outer = Ctx();
        outer.ProcessedSize += inner.ProcessedSize;
        // A level given up early leaves its rest here: of 500 bytes with 60 read, 440 are skipped
        // as data and the walk goes on with the next box.
        if (outer.RemDataSize != 0) outer.RemDataSize = std::max<int64_t>(0, outer.RemDataSize - inner.ProcessedSize);
        BoxDone();
        if (outer.ProcessedSize < outer.MaxProcessedSize && !outer.BoxRunsToEnd) {
            FState = psBoxData;
            return;
        }
    }
}

// States that need no byte still run at the end of a sector, so full levels close there and
// NextBoxAtStartOfNextSector sees the state after that.
bool TISOFileParser::NeedsByte() const {
    const TParserContext& c = FContexts.back();
    switch (FState) {
    case psBox:
        return c.psBytes > 0 || c.ProcessedSize < c.MaxProcessedSize;
    case psBoxSize64:
    case psBoxVersion:
        return true;
    case psBoxData:
        return c.RemDataSize > 0 && c.ProcessedSize < c.MaxProcessedSize;
    default:
        return false;
    }
}

// A header can straddle two sectors: RawBox and psBytes keep what has come so far. Count is the
// total wanted, at most 16 + 4 = 20, the size of RawBox.
bool TISOFileParser::Collect(const uint8_t* Data, uint32_t& Pos, int32_t Count) {
    TParserContext& c = Ctx();
    while (c.psBytes < Count && Pos < FBytesPerSector) {
        c.RawBox[c.psBytes++] = Data[Pos++];
        ++c.ProcessedSize;
    }
    return c.psBytes == Count;
}

void TISOFileParser::HeaderDone() {
    TParserContext& c = Ctx();
    const uint32_t s = BE32(c.RawBox);
    if (!ISOMedia::IsValidType(c.RawBox + 4)) {
        FState = psBoxError;
        return;
    }
    std::memcpy(c.BoxType.data(), c.RawBox + 4, 4);
    // The top level is the rest of the disk: the bytes after a file's last
    // box can pass for the header of a box that fits it, and the file's
    // extent would run far into them. A type that no file puts at its top
    // level ends the file at the box before.
    if (FContexts.size() == 1 && !ISOMedia::IsTopLevelType(c.BoxType)) {
        FState = psBoxError;
        return;
    }
    c.BoxRunsToEnd = false;
    c.Version = 0;
    const bool versioned = ISOMedia::IsVersionedType(c.BoxType);
    const int64_t room = c.MaxProcessedSize - c.ProcessedSize;
    if (s == 0) {
        c.BoxDataSize = -1;
        FState = versioned ? psBoxVersion : psBoxDataStart;
    } else if (s == 1) {
        FState = 8 <= room ? psBoxSize64 : psBoxError;
    } else if (s >= 8 && int64_t(s) - 8 <= room) {
        c.BoxDataSize = int64_t(s) - 8;
        FState = (versioned && c.BoxDataSize > 3) ? psBoxVersion : psBoxDataStart;
    } else {
        FState = psBoxError;
    }
}

// Registers the box before any of its data is read, so the extent includes it even if BoxData
// stops the walk here.
void TISOFileParser::BoxDataStart() {
    TParserContext& c = Ctx();
    c.psBytes = 0;
    c.RemDataSize = std::max<int64_t>(c.BoxDataSize, 0);
    ++c.BoxesCount;
    if (FContexts.size() == 1) FRootBoxesCount = c.BoxesCount;
    UpdateFileSize();
    if (BoxData(c.BoxType, c.Version, c.BoxDataSize, c.StartOffset + c.ProcessedSize)) {
        Drop();
        return;
    }
    if (c.BoxDataSize < 0) {
        // UpdateFileSize ran while the size was unknown, so at this point the box has added only
        // its header to the extent, not the rest of the disk.
        c.BoxRunsToEnd = true;
        c.BoxDataSize = c.RemDataSize = c.MaxProcessedSize - c.ProcessedSize;
        if (c.BoxDataSize <= 0) {
            BoxDone();
            MoveToParentContex();
            return;
        }
    }
    if (c.BoxDataSize == 0) {
        FState = psBox;
        BoxDone();
    } else if (c.BoxDataSize < 8 || ISOMedia::IsLeafType(c.BoxType) || FContexts.size() >= MaxLevels) {
        FState = psBoxData;
    } else {
        // Types not known as leaves are tried as containers; if the data hold no boxes, the first
        // bad header sends the walk back and the rest is skipped.
        OpenLevel(c.BoxDataSize);
    }
}

void TISOFileParser::Step(const uint8_t* Data, uint32_t& Pos) {
    switch (FState) {
    case psStart:
        FState = psBox;
        return;
    case psBox: {
        TParserContext& c = Ctx();
        if (c.psBytes == 0) {
            const int64_t room = c.MaxProcessedSize - c.ProcessedSize;
            if (room <= 0) {
                MoveToParentContex();
                return;
            }
            // The error closes the level, and the outer one skips the few bytes left as data.
            if (room < 8) {
                FState = psBoxError;
                return;
            }
        }
        if (Collect(Data, Pos, 8)) HeaderDone();
        return;
    }
    case psBoxSize64: {
        if (!Collect(Data, Pos, 16)) return;
        TParserContext& c = Ctx();
        const uint64_t S = BE64(c.RawBox + 8);
        const int64_t room = c.MaxProcessedSize - c.ProcessedSize;
        // The 64-bit size includes the 16 header bytes. Ruling out values under 16 first keeps the
        // unsigned subtraction from wrapping; 1016 gives 1000 data bytes.
        if (S < 16 || S - 16 > uint64_t(std::max<int64_t>(room, 0))) {
            FState = psBoxError;
            return;
        }
        c.BoxDataSize = int64_t(S - 16);
        FState = (ISOMedia::IsVersionedType(c.BoxType) && c.BoxDataSize > 3) ? psBoxVersion : psBoxDataStart;
        return;
    }
    case psBoxVersion: {
        TParserContext& c = Ctx();
        const int32_t headerSize = BE32(c.RawBox) == 1 ? 16 : 8;
        if (c.psBytes == headerSize && c.MaxProcessedSize - c.ProcessedSize < 4) {
            FState = psBoxError;
            return;
        }
        if (!Collect(Data, Pos, headerSize + 4)) return;
        c.Version = BE32(c.RawBox + headerSize);
        // The test spares the -1 of a box that runs to the end.
        if (c.BoxDataSize > 3) c.BoxDataSize -= 4;
        FState = psBoxDataStart;
        return;
    }
    case psBoxError:
        MoveToParentContex();
        return;
    case psBoxDataStart: {
        TParserContext& c = Ctx();
        if (c.BoxDataSize < 0 && InvokeSubParsers() && c.BoxType == ISOMedia::MakeType("jp2c")) {
            // A codestream that runs to the end: its markers tell where it ends.
            c.psBytes = 0;
            // Repeats the bookkeeping of BoxDataStart, which this path bypasses.
            ++c.BoxesCount;
            if (FContexts.size() == 1) FRootBoxesCount = c.BoxesCount;
            UpdateFileSize();
            if (BoxData(c.BoxType, c.Version, c.BoxDataSize, c.StartOffset + c.ProcessedSize)) {
                Drop();
                return;
            }
            // The codestream starts at Pos in this very sector. Its walker gets the whole sector,
            // and Pos then moves to the end so that nothing else reads it.
            FSubParser = std::make_unique<TJPEG2000Parser>(FLastSector, Pos, FBytesPerSector);
            FSubParser->ProcessSector(FLastSector, Data);
            FState = psSubParser;
            Pos = FBytesPerSector;
            return;
        }
        BoxDataStart();
        return;
    }
    case psBoxData: {
        TParserContext& c = Ctx();
        if (c.ProcessedSize >= c.MaxProcessedSize) {
            MoveToParentContex();
            return;
        }
        if (c.RemDataSize > 0) {
            // Takes the data in one piece, bounded by the box, the level and the sector.
            const int64_t k = std::min<int64_t>({c.RemDataSize, c.MaxProcessedSize - c.ProcessedSize,
                                                 int64_t(FBytesPerSector - Pos)});
            c.ProcessedSize += k;
            c.RemDataSize -= k;
            Pos += static_cast<uint32_t>(k);
        }
        if (c.RemDataSize == 0) {
            FState = psBox;
            BoxDone();
        }
        return;
    }
    default:
        return;
    }
}

// Accepts sectors only in sequence from the start sector on; a gap drops the walk. Within a sector
// the loop calls Step until more bytes are needed, and an unfinished header or box is carried to
// the next call in the levels.
bool TISOFileParser::NextSector(uint32_t Sector, const uint8_t* Data) {
    if (FState == psDone) return false;
    if (FStarted && Sector != FLastSector + 1) {
        Drop();
        return false;
    }
    if (!FStarted && Sector != FStartSector) {
        Drop();
        return false;
    }
    const bool first = !FStarted;
    FStarted = true;
    FLastSector = Sector;
    FConsumed += FBytesPerSector;
    if (FState == psSubParser && !first) {
        FSubParser->ProcessSector(Sector, Data);
    } else {
        uint32_t pos = 0;
        // Every step either takes a byte, closes a level or moves to a state
        // that takes one, so the walk of a sector ends.
        while (FState != psDone && FState != psSubParser) {
            if (NeedsByte() && pos >= FBytesPerSector) break;
            Step(Data, pos);
        }
    }
    // Also reached in the call that started the codestream, when it ends within its first sector.
    if (FState == psSubParser && FSubParser->Done()) {
        TParserContext& c = Ctx();
        // With 100 bytes read up to the codestream and 5000 found in it, the file gets 5100 bytes.
        // A broken codestream leaves the extent at the end of the box header.
        if (FSubParser->FileOk()) c.BoxDataSize = c.RemDataSize = FSubParser->FileSize();
        UpdateFileSize();
        FSubParser.reset();
        BoxDone();
        // The codestream ran to the end of its level, which is the file's end.
        FContexts.clear();
        FState = psDone;
    }
    return FState != psDone;
}

// ---- stream walker ----

TISOFileStreamParser::TISOFileStreamParser(TStream64* Stream, TOnBoxData OnBoxData)
    : TISOFileParser(0, Stream ? Stream->GetSize() : 0, 512), FOnBoxData(std::move(OnBoxData)), FStream(Stream) {}

bool TISOFileStreamParser::BoxData(const TFourCC& btype, uint32_t version, int64_t dataSize, int64_t dataOffset) {
    auto box = std::make_unique<TBoxData>();
    box->btype = btype;
    box->bversion = version;
    box->dataOffset = dataOffset;
    box->dataSize = dataSize;
    // The parent is the innermost box still on the path. Each box is allocated by itself, so the
    // pointers stay valid while the path grows, but not after a box has left it; the callback must
    // not keep them.
    box->Parent = FPath.empty() ? nullptr : FPath.back().get();
    FPath.push_back(std::move(box));
    bool stop = false;
    if (FOnBoxData) FOnBoxData(FStream, FPath.back().get(), stop);
    return stop;
}

void TISOFileStreamParser::BoxDone() {
    if (!FPath.empty()) FPath.pop_back();
}

void TISOFileStreamParser::Parse() {
    if (FStream == nullptr) return;
    const int64_t size = FStream->GetSize();
    // Rounds up: 1000 bytes make 2 sectors, the second with 488 bytes and zeros behind them.
    const int64_t sectors = (size + 511) / 512;
    uint8_t sector[512];
    for (int64_t s = 0; s < sectors && !Done();) {
        std::memset(sector, 0, sizeof(sector));
        FStream->SetPosition(s * 512);
        const int64_t want = std::min<int64_t>(512, size - s * 512);
        if (FStream->Read64(sector, want) != want) break;
        if (!NextSector(static_cast<uint32_t>(s), sector)) break;
        ++s;
        // Large boxes such as mdat are passed without reading; s and the walker's own sector
        // number advance together.
        const int64_t skip = std::min(CanSkipSectors(), sectors - s);
        if (skip > 0) {
            SkipSectors(skip);
            s += skip;
        }
    }
}
