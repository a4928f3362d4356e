/*
 * Recognises compound storage documents, works out their size and sub-type, and follows a document
 * through a sector-by-sector scan. TOleDocReader parses the header, collects the allocation table
 * from it, then uses that table to turn chains of blocks into readable streams, so the table must
 * be built before any other chain. TOleDocChecker remembers one candidate when CheckBuffer meets a
 * header, and confirms it with a reader when the scan reaches the sector where its root entry
 * should lie. A candidate still pending when another header turns up, or at Finalize, is reported
 * by its beginning and size alone. FLastFileSize ties these calls together: above zero means a
 * candidate is pending.
 */
#include "engine/recognizers/OleDoc.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "engine/base/QnByteOrder.h"
#include "engine/recognizers/QnRecognizerSupport.h"
#include "platform/Exceptions.h"

namespace {

// A view of a file laid out in runs of another stream: a compound file's
// chains of sectors, or the one run of a candidate on the disk. Reads that
// reach past the base stream answer short.
class TRunListStream : public TStream64 {
public:
    struct TRun {
        // Runs are served in vector order, and the view's position counts through them as if they
        // were joined. They may lie anywhere in the base stream.
        int64_t Offset;  // in the base stream
        int64_t Length;  // bytes
    };
    // The base stream is borrowed and must outlive this view.
    TRunListStream(TStream64* Base, std::vector<TRun> Runs, int64_t Size)
        : FBase(Base), FRuns(std::move(Runs)), FSize(Size) {
        int64_t total = 0;
        // Runs has already been moved from here, so the sum has to go over FRuns.
        for (const TRun& r : FRuns) total += r.Length;
        // Keeping the size within the sum of the runs lets Read64 rely on finding a run for each
        // position below FSize. A negative size becomes an empty view.
        FSize = std::clamp<int64_t>(FSize, 0, total);
    }

    // Walks the runs from the start, keeping in runStart the view position where each begins. With
    // runs of 1024 and 512 bytes, a read of 200 at position 1000 takes 24 bytes from the first run
    // and 176 from the second. The position advances only by what was really read.
    int64_t Read64(void* buffer, int64_t count) override {
        auto* out = static_cast<uint8_t*>(buffer);
        int64_t done = 0;
        if (count <= 0 || FPosition >= FSize) return 0;
        count = std::min(count, FSize - FPosition);
        int64_t runStart = 0;
        for (const TRun& r : FRuns) {
            if (done == count) break;
            const int64_t runEnd = runStart + r.Length;
            // After a run is read to its end, FPosition equals the next run's start, so inRun is 0
            // there and reading goes on without a gap.
            if (FPosition < runEnd) {
                const int64_t inRun = FPosition - runStart;
                const int64_t want = std::min(count - done, r.Length - inRun);
                // Several views can share one base stream, so its position is unknown here and has
                // to be set before each read.
                if (FBase->Seek64(r.Offset + inRun, soFromBeginning) != r.Offset + inRun) break;
                const int64_t got = FBase->Read64(out + done, want);
                if (got > 0) {
                    done += got;
                    FPosition += got;
                }
                // A short read ends the loop: going on to the next run would close the gap and
                // hand back bytes at the wrong view positions.
                if (got != want) break;
            }
            runStart = runEnd;
        }
        return done;
    }
    int64_t Write64(const void*, int64_t) override { return 0; }
    // An origin other than beginning or current counts from the end, with a negative offset moving
    // back. A position past the end is accepted, and Read64 then returns 0; one below zero is
    // refused and leaves the position as it was.
    int64_t Seek64(int64_t offset, uint16_t origin) override {
        int64_t p = origin == soFromBeginning ? offset : origin == soFromCurrent ? FPosition + offset : FSize + offset;
        if (p < 0) return -1;
        FPosition = p;
        return p;
    }

private:
    TStream64* FBase;
    std::vector<TRun> FRuns;
    int64_t FSize;
    int64_t FPosition = 0;
};

// ---- the index of root CLSIDs ----

enum : uint8_t {
    // These tags serve only to link GUIDsIndex with the switch in SuggestFileType. Several CLSIDs
    // may share one, and where the tag is not fine enough the switch compares the CLSID again.
    RE_NULL = 0,
    RE_MSWORD = 1,
    RE_MSEXCEL = 2,
    RE_MSPOWERPOINT = 3,
    RE_MSMSG = 4,
    RE_OUTLOOK_TEMPLATE = 5,
    RE_MSBINDER = 6,
    RE_MSGRAPH = 7,
    RE_IS = 20,
    RE_FLASHPROJECT = 21,
};

using TGuidBytes = std::array<uint8_t, 16>;

struct TGUIDsIndex {
    TGuidBytes GUID;
    uint8_t Data;
};

// Setting bit 0x20 folds upper case to lower: 'C' is 0x43, becomes 0x63, and 0x63 - 0x61 + 10
// gives 12. Other characters are not rejected, so the text must hold hex digits only.
constexpr uint8_t HexDigit(char c) {
    return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}
// "00020900-0000-0000-C000-000000000046" as its 16 stored bytes: the first
// three groups little-endian, the rest as written.
constexpr TGuidBytes GuidOf(const char* t) {
    TGuidBytes g{};
    auto hexByte = [&](int at) { return static_cast<uint8_t>(HexDigit(t[at]) << 4 | HexDigit(t[at + 1])); };
    for (int i = 0; i < 4; ++i) g[3 - i] = hexByte(i * 2);
    g[5] = hexByte(9), g[4] = hexByte(11);
    g[7] = hexByte(14), g[6] = hexByte(16);
    g[8] = hexByte(19), g[9] = hexByte(21);
    for (int i = 0; i < 6; ++i) g[10 + i] = hexByte(24 + i * 2);
    return g;
}

// SuggestFileType compares these bytes directly with the GUID field of the root entry, so both
// sides must be in stored order.
const TGUIDsIndex GUIDsIndex[] = {
    {GuidOf("00000000-0000-0000-0000-000000000000"), RE_NULL},
    {GuidOf("00020900-0000-0000-C000-000000000046"), RE_MSWORD},
    {GuidOf("00020905-0000-0000-C000-000000000046"), RE_MSWORD},
    {GuidOf("00020906-0000-0000-C000-000000000046"), RE_MSWORD},
    {GuidOf("00020810-0000-0000-C000-000000000046"), RE_MSEXCEL},
    {GuidOf("00020811-0000-0000-C000-000000000046"), RE_MSEXCEL},
    {GuidOf("00020812-0000-0000-C000-000000000046"), RE_MSEXCEL},
    {GuidOf("00020820-0000-0000-C000-000000000046"), RE_MSEXCEL},
    {GuidOf("00020821-0000-0000-C000-000000000046"), RE_MSEXCEL},
    {GuidOf("00024500-0000-0000-C000-000000000046"), RE_MSEXCEL},
    {GuidOf("00020810-0000-0000-00C0-000000000046"), RE_MSEXCEL},
    {GuidOf("00020811-0000-0000-00C0-000000000046"), RE_MSEXCEL},
    {GuidOf("00020812-0000-0000-00C0-000000000046"), RE_MSEXCEL},
    {GuidOf("00020820-0000-0000-00C0-000000000046"), RE_MSEXCEL},
    {GuidOf("00020821-0000-0000-00C0-000000000046"), RE_MSEXCEL},
    {GuidOf("00024500-0000-0000-00C0-000000000046"), RE_MSEXCEL},
    {GuidOf("64818D10-4F9B-11CF-86EA-00AA00B929E8"), RE_MSPOWERPOINT},
    {GuidOf("EA7BAE70-FB3B-11CD-A903-00AA00510EA3"), RE_MSPOWERPOINT},
    {GuidOf("00030004-0000-0000-C000-000000000046"), RE_MSPOWERPOINT},
    {GuidOf("64818D11-4F9B-11CF-86EA-00AA00B929E8"), RE_MSPOWERPOINT},
    {GuidOf("EA7BAE71-FB3B-11CD-A903-00AA00510EA3"), RE_MSPOWERPOINT},
    {GuidOf("00030005-0000-0000-C000-000000000046"), RE_MSPOWERPOINT},
    {GuidOf("00044851-0000-0000-C000-000000000046"), RE_MSPOWERPOINT},
    {GuidOf("000498C4-0000-0000-C000-000000000046"), RE_MSPOWERPOINT},
    {GuidOf("817246F0-720A-11CF-8718-00AA0060263B"), RE_MSPOWERPOINT},
    {GuidOf("59850400-6664-101B-B21C-00AA004BA90B"), RE_MSBINDER},
    {GuidOf("00020803-0000-0000-C000-000000000046"), RE_MSGRAPH},
    {GuidOf("000C1084-0000-0000-C000-000000000046"), RE_IS},
    {GuidOf("000C1080-0000-0000-C000-000000000046"), RE_IS},
    {GuidOf("000C1086-0000-0000-C000-000000000046"), RE_IS},
    {GuidOf("000C1082-0000-0000-C000-000000000046"), RE_IS},
    {GuidOf("597CAA70-72AA-11CF-831E-524153480000"), RE_FLASHPROJECT},
    {GuidOf("00020D0B-0000-0000-C000-000000000046"), RE_MSMSG},
    {GuidOf("0006F046-0000-0000-C000-000000000046"), RE_OUTLOOK_TEMPLATE},
};
// Adding or removing a row needs this count changed too.
static_assert(std::size(GUIDsIndex) == 34);

bool SameGuid(const uint8_t* g, const char* text) {
    const TGuidBytes b = GuidOf(text);
    return std::memcmp(g, b.data(), 16) == 0;
}

bool NameIs(const TOleDocProperty& p, const char16_t* name) { return p.NameText() == name; }

// Sub-type table: description, default extension, category.
struct TSubType {
    const char* Description;
    const char* Ext;
    const char* Category;
};
const TSubType SubTypes[] = {
    {"MS Word Documents", ".doc", CatName_Documents},
    {"MS Word Templates", ".dot", CatName_Documents},
    {"MS Excel Documents", ".xls", CatName_Documents},
    {"MS Excel Templates", ".xlt", CatName_Documents},
    {"MS Excel Add-in files", ".xla", CatName_Documents},
    {"MS PowerPoint Presentations", ".ppt", CatName_Documents},
    {"MS PowerPoint Add-in files", ".ppa", CatName_Documents},
    {"MS Outlook Messages", ".msg", CatName_EmailsAndABooks},
    {"MS Outlook Templates", ".oft", CatName_EmailsAndABooks},
    {"MS Binder files", ".obd", CatName_Documents},
    {"MS Graph Charts", ".gra", CatName_Documents},
    {"Flash Movie Authoring files", ".fla", ""},
    {"InstallShield databases", ".msi", ""},
    {"InstallShield transforms", ".mst", ""},
    {"InstallShield patches", ".msp", ""},
};

constexpr uint8_t SigHeader[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint8_t SigOldHeader[] = {0x0E, 0x11, 0xFC, 0x0D, 0xD0, 0xCF, 0x11, 0xE0};
// The text "Root Entry" in UTF-16 little-endian, without a terminator. It begins with the bytes 52
// 00 that CheckBuffer tests for.
constexpr uint8_t SigRootEntry[] = {'R', 0, 'o', 0, 'o', 0, 't', 0, ' ', 0, 'E', 0, 'n', 0, 't', 0, 'r', 0, 'y', 0};

}  // namespace

// ---- records ----

TOleDocFileHeader TOleDocFileHeader::Parse(const uint8_t* d) {
    TOleDocFileHeader h;
    std::memcpy(h.Magic, d, 8);
    std::memcpy(h.ClsId, d + 8, 16);
    h.Revision = LE16(d + 24);
    h.Version = LE16(d + 26);
    h.Unk3 = LE16(d + 28);
    h.BigBlockSize_log2 = LE16(d + 30);
    h.SmallBlockSize_log2 = LE16(d + 32);
    h.Unk4 = LE16(d + 34);
    std::memcpy(h.Unk5, d + 36, 8);
    h.BlocksCount = LE32(d + 44);
    h.PropertyFirstBlock = LE32(d + 48);
    h.Unk6 = LE32(d + 52);
    h.BigFileSize = LE32(d + 56);
    h.SBlocksFirstBlock = LE32(d + 60);
    h.SBlocksBlocksCount = LE32(d + 64);
    h.XBlocksFirstBlock = LE32(d + 68);
    h.XBlocksBlocksCount = LE32(d + 72);
    for (int i = 0; i < 109; ++i) h.BlockAllocationTable[i] = LE32(d + 76 + 4 * i);
    return h;
}

// The entry is 128 bytes long, the last field starting at 124. Nothing is checked here;
// ClassifyOleDocProperty does that where it matters.
TOleDocProperty TOleDocProperty::Parse(const uint8_t* d) {
    TOleDocProperty p;
    for (int i = 0; i < 32; ++i) p.Name[i] = static_cast<char16_t>(LE16(d + 2 * i));
    p.NameSize = LE16(d + 64);
    p.PropertyType = d[66];
    p.NodeColor = d[67];
    p.PrevProperty = LE32(d + 68);
    p.NextProperty = LE32(d + 72);
    p.ChildProperty = LE32(d + 76);
    std::memcpy(p.GUID, d + 80, 16);
    p.UserFlags = LE32(d + 96);
    p.CreationTime = LE64(d + 100);
    p.ModificationTime = LE64(d + 108);
    p.StreamStartBlock = LE32(d + 116);
    p.StreamSize = LE32(d + 120);
    p.Unknown = LE32(d + 124);
    return p;
}

// Stops at the first zero or after 32 units, so a name that fills the whole field without a
// terminator is still read within bounds. NameSize is not consulted.
std::u16string TOleDocProperty::NameText() const {
    size_t n = 0;
    while (n < 32 && Name[n] != 0) ++n;
    return std::u16string(Name, n);
}

// ---- plausibility tests ----

bool IsThisOleDocFileHeader(const uint8_t* Header, uint64_t FileSectors, uint32_t SectorSize) {
    if (SectorSize == 0) return false;
    const TOleDocFileHeader h = TOleDocFileHeader::Parse(Header);
    if (std::memcmp(h.Magic, OLEDOC_HEADER_MAGIC, 8) != 0) return false;
    const uint32_t big = h.BigBlockSize_log2, small = h.SmallBlockSize_log2;
    // Later shifts depend on this test: big - 2, big - small and CheckBuffer's big - 9 would be
    // negative without it.
    if ((big != 9 && big != 12) || big < small) return false;
    // The number of blocks the allocation table can describe, at four bytes an entry. One table
    // block of 512 bytes gives 1 << 7 = 128.
    const uint64_t n = static_cast<uint64_t>(h.BlocksCount) << (big - 2);
    if (n >= OLEDOC_SPECIAL_BLOCK) return false;
    // Both fit 32 bits: n is below FFFFFFF0 and the mini shift is at most 12.
    const uint64_t m = static_cast<uint32_t>(n << (big - small));
    auto sectorFits = [&](uint32_t block) { return (static_cast<uint64_t>(block) << big) / SectorSize <= FileSectors; };
    // These two chains are optional, so the end-of-chain mark is accepted as a first block here.
    // The directory chain below has no such exception, since a document needs its root entry.
    for (uint32_t block : {h.SBlocksFirstBlock, h.XBlocksFirstBlock})
        if (block != OLEDOC_BLOCK_END_OF_CHAIN && (block >= n || !sectorFits(block))) return false;
    if (h.PropertyFirstBlock >= n || !sectorFits(h.PropertyFirstBlock)) return false;
    if (h.SBlocksBlocksCount > m || h.XBlocksBlocksCount > h.BlocksCount) return false;
    // A chain with a count above zero must have a real first block. The end-of-chain mark, let
    // through above, is not below n and fails here.
    if (h.SBlocksBlocksCount != 0 && h.SBlocksFirstBlock >= n) return false;
    if (h.XBlocksBlocksCount != 0 && h.XBlocksFirstBlock >= n) return false;
    const uint64_t used = static_cast<uint64_t>(h.SBlocksBlocksCount >> (big - small)) + h.XBlocksBlocksCount;
    return used <= h.BlocksCount;
}

// Judges one 128-byte directory entry. IsRoot makes the test stricter, for a sector met in a scan
// with no other context: the name must then count its terminator, and a root entry must carry the
// exact root name.
TOleDocPropertyKind ClassifyOleDocProperty(const uint8_t* Entry, uint64_t FileSectors, uint32_t SectorSize,
                                           bool IsRoot) {
    const TOleDocProperty e = TOleDocProperty::Parse(Entry);
    auto noneOrZero = [](uint32_t v) { return v == 0 || v == OLEDOC_PROPERTY_NULL; };
    if (e.PropertyType == 0) {
        auto zeros = [&](size_t from, size_t to) {
            return std::all_of(Entry + from, Entry + to, [](uint8_t b) { return b == 0; });
        };
        // An unused entry is all zeros except for the three links at bytes 68 to 79, which may
        // instead hold the null mark.
        bool empty = zeros(0, 68) && zeros(80, 128) && noneOrZero(e.PrevProperty) && noneOrZero(e.NextProperty) &&
                     noneOrZero(e.ChildProperty);
        return empty ? odpkEmpty : odpkInvalid;
    }
    // The available space in units of 512 bytes, whatever the sector size: 1000 sectors of 2048
    // bytes give 4000.
    const uint64_t l = FileSectors * SectorSize / 512;
    if (e.PropertyType >= 16 || e.NodeColor >= 2) return odpkInvalid;
    if (e.StreamSize > 0) {
        if (l < e.StreamSize / 512) return odpkInvalid;
        // Streams below 4096 bytes are numbered in small blocks, taken as 64 bytes, eight to a
        // unit. A start block of 80 then needs l to be at least 10, while a larger stream starting
        // at 80 needs at least 80.
        if (e.StreamSize < 4096 ? l < e.StreamStartBlock / 8 : l < e.StreamStartBlock) return odpkInvalid;
    } else if (e.StreamStartBlock != OLEDOC_BLOCK_END_OF_CHAIN) {
        return odpkInvalid;
    }
    if (e.NameSize == 0) return odpkInvalid;
    const size_t chars = e.NameText().size();
    // NameSize counts bytes. "Root Entry" has 10 characters, so it needs 22 with the terminator;
    // the 20 without it is accepted only when IsRoot is false.
    if (e.NameSize != 2 * (chars + 1) && (IsRoot || e.NameSize != 2 * chars)) return odpkInvalid;
    // A link is the index of another entry. Four entries of 128 bytes fit a unit, so link 40 needs
    // l to be at least 10.
    auto linkFits = [&](uint32_t v) { return v == OLEDOC_PROPERTY_NULL || l >= v / 4; };
    if (!linkFits(e.NextProperty) || !linkFits(e.PrevProperty)) return odpkInvalid;
    if (e.PropertyType == OLEDOC_PROPERTY_TYPE_DIR &&
        (e.StreamSize != 0 || e.StreamStartBlock != 0 || !linkFits(e.ChildProperty)))
        return odpkInvalid;
    if ((e.PropertyType == 2 || e.PropertyType == 3) && e.ChildProperty != OLEDOC_PROPERTY_NULL) return odpkInvalid;
    switch (e.PropertyType) {
    case 1: return odpkNodeDir;
    case 2: return odpkNodeFile;
    case 3: return odpkLockBytes;
    case 4: return odpkProperty;
    case 5: return !IsRoot || e.NameText() == RootEntryName ? odpkRootEntry : odpkInvalid;
    default: return odpkUnknown;
    }
}

// ---- the reader ----

TOleDocReader::TOleDocReader(TStream64* Stream, bool OwnStream) : FOwnStream(OwnStream), FDocument(Stream) {
    uint8_t raw[TOleDocFileHeader::Size];
    try {
        if (!StreamReadAt(FDocument, 0, raw, sizeof raw)) return;
        FHeader = TOleDocFileHeader::Parse(raw);
        FGotValidHeader = IsThisOleDocFileHeader(raw, static_cast<uint64_t>(FDocument->GetSize()) / 512, 512);
    } catch (const Exception&) {
        FGotValidHeader = false;
    }
    if (!FGotValidHeader) return;
    const uint32_t big = FHeader.BigBlockSize_log2, small = FHeader.SmallBlockSize_log2;
    FBlockSize = 1u << big;
    // A table block holds FBlockSize / 4 entries, so one block of 512 bytes gives 128. Block
    // numbers from FMaxBlocks up are treated as the end of a chain or as unusable.
    FMaxBlocks = static_cast<uint32_t>(static_cast<uint64_t>(FHeader.BlocksCount) * FBlockSize / 4);
    FSBlockSize = 1u << small;
    FSMaxBlocks = static_cast<uint32_t>(static_cast<uint64_t>(FMaxBlocks) << (big - small));
    FBlockBuffer.resize(FBlockSize);

    // A limit of -1 means the stream covers its blocks entirely.
    FBATStream = MakeBlocksStream(CollectBATBlocks(), -1);
    FPropertiesStream = MakeBlocksStream(GetRunList(FHeader.PropertyFirstBlock), -1);
    if (FHeader.SBlocksBlocksCount != 0) {
        FSBATStream = MakeBlocksStream(GetRunList(FHeader.SBlocksFirstBlock), -1);
        uint8_t root[TOleDocProperty::Size];
        if (StreamReadAt(FPropertiesStream.get(), 0, root, sizeof root) &&
            ClassifyOleDocProperty(root, FMaxBlocks, 512, false) == odpkRootEntry) {
            const TOleDocProperty p = TOleDocProperty::Parse(root);
            // Small blocks live inside the stream that the root entry owns. Here StreamSize sets
            // the limit, so the slack in the last block is not readable.
            FSBATStorage = MakeBlocksStream(GetRunList(p.StreamStartBlock), p.StreamSize);
        } else {
            // Without a usable root entry the storage is empty rather than absent, and reads of
            // small streams come back with 0 bytes.
            FSBATStorage = MakeBlocksStream({}, 0);
        }
    }
}

// The block streams hold a plain pointer to FDocument, so they go before it is deleted. The
// document itself is deleted only when the reader was given ownership.
TOleDocReader::~TOleDocReader() {
    FBATStream.reset();
    FSBATStream.reset();
    FSBATStorage.reset();
    FPropertiesStream.reset();
    if (FOwnStream) delete FDocument;
}

bool TOleDocReader::ReadBlock(uint32_t Block, uint8_t* Buffer) {
    // The header takes up the first block's space, hence the + 1: with 512-byte blocks, block 0
    // starts at byte 512.
    return StreamReadAt(FDocument, (static_cast<int64_t>(Block) + 1) * FBlockSize, Buffer, FBlockSize);
}

// Tests whether a block can be a piece of the allocation table. CollectBATBlocks uses it for
// extension blocks as well, since the block numbers listed there must be distinct too.
bool TOleDocReader::IsValidBATBlock(const uint8_t* Block) const {
    const uint64_t limit = static_cast<uint64_t>(FMaxBlocks) + 1;
    std::array<uint32_t, 128> entries;
    for (int i = 0; i < 128; ++i) {
        entries[i] = LE32(Block + 4 * i);
        if (entries[i] > limit && entries[i] < OLEDOC_SPECIAL_BLOCK) return false;
    }
    // Two chains never continue into the same sector.
    std::sort(entries.begin(), entries.end());
    for (int i = 1; i < 128; ++i)
        if (entries[i] <= limit && entries[i] == entries[i - 1]) return false;
    return true;
}

std::vector<uint32_t> TOleDocReader::CollectBATBlocks() {
    std::vector<uint32_t> blocks;
    // The table never lists more sectors than the document holds, and the
    // extension chain ends at a sector seen before: a crafted header costs
    // no more than the document's size.
    const uint64_t docBlocks = static_cast<uint64_t>(std::max<int64_t>(FDocument->GetSize(), 0)) / FBlockSize;
    const uint64_t maxBlocks = std::min<uint64_t>(FMaxBlocks, docBlocks);
    // Reads and checks a block before adding it. The first refusal ends the whole collection, as a
    // gap would shift the later entries to the wrong block numbers; what was gathered up to then
    // is kept.
    auto take = [&](uint32_t block) {
        if (blocks.size() >= maxBlocks || block >= FMaxBlocks || !ReadBlock(block, FBlockBuffer.data()) ||
            !IsValidBATBlock(FBlockBuffer.data()))
            return false;
        blocks.push_back(block);
        return true;
    };
    for (uint32_t block : FHeader.BlockAllocationTable) {
        if (block == OLEDOC_PROPERTY_NULL) break;
        if (!take(block)) return blocks;
    }
    if (FHeader.XBlocksBlocksCount == 0) return blocks;
    // The extension table: a chain of sectors of BAT sector numbers, each
    // sector's last entry pointing at the next; bounded by its count.
    const uint32_t perBlock = FBlockSize / 4 - 1;
    // A buffer of its own is needed here, because take reads each listed block into FBlockBuffer
    // and would overwrite the list during the loop.
    std::vector<uint8_t> xblock(FBlockSize);
    uint32_t next = FHeader.XBlocksFirstBlock;
    std::unordered_set<uint32_t> seen;
    for (uint32_t i = 0; i < FHeader.XBlocksBlocksCount && next < FMaxBlocks && seen.insert(next).second; ++i) {
        if (!ReadBlock(next, xblock.data()) || !IsValidBATBlock(xblock.data())) return blocks;
        for (uint32_t j = 0; j < perBlock; ++j) {
            const uint32_t block = LE32(xblock.data() + 4 * j);
            // Unused slots hold marks above the block range, so they are passed over and do not
            // end the list.
            if (block >= FMaxBlocks) continue;
            if (!take(block)) return blocks;
        }
        next = LE32(xblock.data() + 4 * perBlock);
    }
    return blocks;
}

// Each table entry holds the number of the block that follows. With entry 3 holding 4 and entry 4
// holding the end mark, a first block of 3 gives {3, 4}. The end mark needs no test of its own
// because it is not below FMaxBlocks.
std::vector<uint32_t> TOleDocReader::GetRunList(uint32_t FirstBlock) {
    std::vector<uint32_t> chain;
    if (!FBATStream) return chain;
    // A chain never holds more sectors than the document, nor one sector
    // twice: a loop in the allocation table ends the chain where it closes.
    const uint64_t docBlocks = static_cast<uint64_t>(std::max<int64_t>(FDocument->GetSize(), 0)) / FBlockSize;
    const uint64_t maxLength = std::min<uint64_t>(FMaxBlocks, docBlocks);
    std::unordered_set<uint32_t> seen;
    uint32_t cur = FirstBlock;
    while (cur < FMaxBlocks && chain.size() < maxLength && seen.insert(cur).second) {
        chain.push_back(cur);
        uint8_t entry[4];
        // If the table is too short to name a successor, the current block stays in the chain and
        // the chain ends with it.
        if (!StreamReadAt(FBATStream.get(), static_cast<int64_t>(cur) * 4, entry, 4)) break;
        cur = LE32(entry);
    }
    return chain;
}

// Joins neighbouring blocks into one run to save seeks. With 512-byte blocks, {3, 4, 7} becomes
// 1024 bytes at 2048 and 512 bytes at 4096. The order of Blocks is kept, as it is the order of the
// stream's content.
std::unique_ptr<TStream64> TOleDocReader::MakeBlocksStream(const std::vector<uint32_t>& Blocks, int64_t Limit) {
    std::vector<TRunListStream::TRun> runs;
    for (uint32_t b : Blocks) {
        const int64_t offset = (static_cast<int64_t>(b) + 1) * FBlockSize;
        if (!runs.empty() && runs.back().Offset + runs.back().Length == offset)
            runs.back().Length += FBlockSize;
        else
            runs.push_back({offset, FBlockSize});
    }
    const int64_t all = static_cast<int64_t>(Blocks.size()) * FBlockSize;
    return std::make_unique<TRunListStream>(FDocument, std::move(runs), Limit < 0 ? all : std::min(Limit, all));
}

// Index 0 is the root entry. Failure is reported by EReadError, which the Suggest loops use as
// their normal end of the directory; Property is left untouched then.
void TOleDocReader::GetProperty(int32_t Index, TOleDocProperty& Property) {
    uint8_t raw[TOleDocProperty::Size];
    if (Index < 0 || !FPropertiesStream ||
        !StreamReadAt(FPropertiesStream.get(), static_cast<int64_t>(Index) * TOleDocProperty::Size, raw, sizeof raw))
        throw EReadError("Stream read error");
    Property = TOleDocProperty::Parse(raw);
}

// Reads at most one block, enough to look at the start of a stream without following its chain.
// The result can be shorter than Len: a 512-byte request on a 64-byte small block returns no more
// than 64.
int32_t TOleDocReader::ReadPropertyFirstBlock(const TOleDocProperty& Property, uint8_t* Buffer, int32_t Len) {
    if (!FGotValidHeader || Len <= 0) return 0;
    TStream64* from;
    int64_t pos, size;
    // The header's threshold decides where a stream lives. Start block 5 is byte 3072 of the
    // document with 512-byte blocks, but byte 320 of the small-block storage with 64-byte ones,
    // where no header space is added. The root entry's own stream is always in full blocks,
    // however short.
    if (Property.StreamSize >= FHeader.BigFileSize || Property.PropertyType == OLEDOC_PROPERTY_TYPE_ROOT) {
        from = FDocument;
        pos = (static_cast<int64_t>(Property.StreamStartBlock) + 1) * FBlockSize;
        size = FBlockSize;
    } else {
        from = FSBATStorage.get();
        pos = static_cast<int64_t>(Property.StreamStartBlock) * FSBlockSize;
        size = FSBlockSize;
    }
    // The storage is null when the header counts no small-block table, and the answer is then 0
    // bytes.
    if (!from || from->Seek64(pos, soFromBeginning) != pos) return 0;
    return static_cast<int32_t>(std::max<int64_t>(from->Read64(Buffer, std::min<int64_t>(size, Len)), 0));
}

// Tells a template from a document by bit 0 of byte 10 in the "WordDocument" stream. An entry
// whose first bytes do not fit is skipped and the search goes on; if none fits, the answer is a
// plain document, since the CLSID has already named the program.
TOleDocFileType TOleDocReader::SuggestWordType() {
    TOleDocProperty p;
    for (int32_t i = 1;; ++i) {
        try {
            GetProperty(i, p);
        } catch (const EReadError&) {
            break;
        }
        if (!NameIs(p, u"WordDocument")) continue;
        uint8_t fib[12];
        if (ReadPropertyFirstBlock(p, fib, sizeof fib) == 12 && (fib[1] == 0xA5 || fib[1] == 0xA6))
            return (fib[10] & 1) ? odftMSWord_Dot : odftMSWord_Doc;
    }
    return odftMSWord_Doc;
}

TOleDocFileType TOleDocReader::SuggestExcelType() {
    TOleDocProperty p;
    std::vector<uint8_t> first(512);
    for (int32_t i = 1;; ++i) {
        try {
            GetProperty(i, p);
        } catch (const EReadError&) {
            break;
        }
        if (!NameIs(p, u"Book") && !NameIs(p, u"Workbook")) continue;
        const int32_t got = ReadPropertyFirstBlock(p, first.data(), 512);
        // At least 6 bytes are needed for the record header and the next record's type. This also
        // keeps got - 6 below from going negative before its cast to unsigned.
        if (got < 6 || LE16(first.data()) != 0x0809) continue;
        // The record that follows the first BOF record tells a template or an add-in.
        const uint32_t len = LE16(first.data() + 2);
        // The next record starts at 4 + len, and its two-byte type must lie within what was read.
        // With len 16 it is read at offset 20 and needs got to be at least 22.
        if (len <= static_cast<uint32_t>(got - 6)) {
            switch (LE16(first.data() + 4 + len)) {
            case 0x0060: return odftMSExcel_Xlt;
            case 0x0087: return odftMSExcel_Xla;
            default: return odftMSExcel_Xls;
            }
        }
        return odftMSExcel_Xls;
    }
    return odftMSExcel_Xls;
}

// The root entry's CLSID selects the program; Word and Excel files are then opened further, as
// their CLSID does not tell a template from a document.
TOleDocFileType TOleDocReader::SuggestFileType() {
    if (!FGotValidHeader) return odftUnknown;
    TOleDocProperty root;
    try {
        GetProperty(0, root);
    } catch (const EReadError&) {
        return odftUnknown;
    }
    if (root.PropertyType != OLEDOC_PROPERTY_TYPE_ROOT) return odftUnknown;
    for (const TGUIDsIndex& entry : GUIDsIndex) {
        if (std::memcmp(entry.GUID.data(), root.GUID, 16) != 0) continue;
        TOleDocFileType type = odftUnknown;
        switch (entry.Data) {
        case RE_MSWORD: type = SuggestWordType(); break;
        case RE_MSEXCEL: type = SuggestExcelType(); break;
        case RE_MSPOWERPOINT:
            type = SameGuid(root.GUID, "817246F0-720A-11CF-8718-00AA0060263B") ? odftMSPowerPoint_Ppa
                                                                                : odftMSPowerPoint_Ppt;
            break;
        case RE_MSMSG: type = odftMAPIMessage_Msg; break;
        case RE_OUTLOOK_TEMPLATE: type = odftOutlookTemplate_Oft; break;
        case RE_MSBINDER: type = odftMSBinder_Obd; break;
        case RE_MSGRAPH: type = odftMSGraph_Gra; break;
        case RE_FLASHPROJECT: type = odftFlashProjectFla; break;
        case RE_IS:
            if (SameGuid(root.GUID, "000C1084-0000-0000-C000-000000000046") ||
                SameGuid(root.GUID, "000C1080-0000-0000-C000-000000000046"))
                type = odftInstallShield_Msi;
            else if (SameGuid(root.GUID, "000C1086-0000-0000-C000-000000000046"))
                type = odftInstallShield_Msp;
            else if (SameGuid(root.GUID, "000C1082-0000-0000-C000-000000000046"))
                type = odftInstallShield_Mst;
            break;
        default: break;
        }
        if (type != odftUnknown) return type;
    }
    return odftUnknown;
}

// Starts from the size the table can address and takes off the free entries at its end. With 128
// entries and 512-byte blocks that is 129 * 512 = 66048; 28 free entries at the end leave 101 *
// 512 = 51712.
int64_t TOleDocReader::SuggestFileSize() {
    if (!FGotValidHeader) return 0;
    int64_t size = (static_cast<int64_t>(FMaxBlocks) + 1) * FBlockSize;
    const int64_t entries = FBATStream ? FBATStream->GetSize() / 4 : 0;
    // Free entries at the end of the table lie beyond the file's last sector.
    const int64_t most = FBlockSize / 4 + 1;
    for (int64_t i = entries - 1, n = 0; i >= 0 && n < most; --i, ++n) {
        uint8_t e[4];
        if (!StreamReadAt(FBATStream.get(), i * 4, e, 4) || LE32(e) != OLEDOC_PROPERTY_NULL) break;
        size -= FBlockSize;
    }
    // A document never reaches past the stream that holds it, whatever its
    // table claims.
    return std::min(size, std::max<int64_t>(FDocument->GetSize(), 0));
}

// ---- the recogniser ----

TOleDocChecker::TOleDocChecker() { std::fill(std::begin(FSelected), std::end(FSelected), true); }

int32_t TOleDocChecker::GetSignaturesCount() { return 3; }
void TOleDocChecker::GetSignature(int32_t Index, TRawFileSignature& Signature) {
    switch (Index) {
    case 0: Signature = {SigHeader, static_cast<int32_t>(sizeof SigHeader)}; break;
    case 1: Signature = {SigOldHeader, static_cast<int32_t>(sizeof SigOldHeader)}; break;
    case 2: Signature = {SigRootEntry, static_cast<int32_t>(sizeof SigRootEntry)}; break;
    default: Signature = {}; break;
    }
}
std::string TOleDocChecker::Description() { return "Compound Storage files"; }
std::string TOleDocChecker::ExtList() {
    return ".DOC.WRI.RTF.WIZ.DOT.XLS.XLT.XLA.XLW.XLK.PPT.POT.PPA.PPS.PWZ.MSM.MSI.MSP.MST.ILG.OBD.OBT.MSG.OFT.GRA."
           "FLA.OPT.STG.TMP.MSC.DB.DAT.HM3.$$$.SIG.CFG.VCE.MNL.VBD.SUO.LIC.SST.SRS.CAG.MDZ.ADP.PRF.";
}
std::string TOleDocChecker::CommonExt() { return ".stg"; }

int32_t TOleDocChecker::SubTypesCount() { return 15; }
std::string TOleDocChecker::SubTypeDescription(int32_t Index) {
    return Index >= 0 && Index < 15 ? SubTypes[Index].Description : "Unknown";
}
std::string TOleDocChecker::SubTypeCommonExt(int32_t Index) {
    return Index >= 0 && Index < 15 ? SubTypes[Index].Ext : "Unknown";
}
std::string TOleDocChecker::SubTypeCategory(int32_t Index) {
    return Index >= 0 && Index < 15 ? SubTypes[Index].Category : "";
}
bool TOleDocChecker::SubTypeGetSelectedForRecovery(int32_t Index) {
    // Slot 15 takes negative indexes, and larger ones wrap into the 16 slots: 17 lands on slot 1.
    // The setter below must use the same mapping.
    return Index < 0 ? FSelected[15] : FSelected[(Index % 128) & 15];
}
void TOleDocChecker::SubTypeSetSelectedForRecovery(int32_t Index, bool Value) {
    (Index < 0 ? FSelected[15] : FSelected[(Index % 128) & 15]) = Value;
}

// Returns -1 for an unknown type as well as for any failure, so a damaged document cannot throw
// into the caller. The stream stays the caller's, and FileName comes back empty.
int32_t TOleDocChecker::DetermineSubType(TStream64* Stream, WideString& FileName) {
    FileName.clear();
    try {
        TOleDocReader reader(Stream, false);
        const TOleDocFileType type = reader.SuggestFileType();
        return type == odftUnknown ? -1 : type;
    } catch (...) {
        return -1;
    }
}

// A size of zero alone marks that nothing is pending; the start and root sectors left from an
// earlier scan are then not looked at.
void TOleDocChecker::Prepare() { FLastFileSize = 0; }

// Fills the item and drops the candidate. Telling the caller that the item counts is left to
// CheckBuffer and Finalize, which do it in different ways.
void TOleDocChecker::ReportPending(TRawItem& Item) {
    Item.Kind = rikBeginningAndLength;
    Item.Beginning = FLastFileStartSector;
    Item.FileSize = FLastFileSize;
    Item.RunsCount = 0;
    Item.RunList = nullptr;
    FLastFileSize = 0;
}

// Expects a pending candidate whose root sector is the current one, as CheckBuffer checks
// beforehand. That puts the root sector after the start sector, so their difference cannot wrap.
void TOleDocChecker::ConfirmByRootEntry(const TCheckerInData& InData, TCheckerOutData& OutData) {
    const uint32_t bps = InData.BytesPerSector;
    // The candidate, as one run from its header, clipped to the scanned item.
    const uint64_t wanted = (static_cast<uint64_t>(FLastFileSize) + bps - 1) / bps;
    const uint64_t available = static_cast<uint64_t>(InData.DiskSectorsCount) - FLastFileStartSector;
    const int64_t bytes = static_cast<int64_t>(std::min(wanted, available) * bps);
    bool haveReader = false;
    if (InData.DiskStream) {
        try {
            TRunListStream candidate(InData.DiskStream, {{static_cast<int64_t>(FLastFileStartSector) * bps, bytes}},
                                     bytes);
            TBufferedReadStream64 buffered(&candidate, 65536);
            TOleDocReader reader(&buffered, false);
            haveReader = true;
            const int64_t s = reader.SuggestFileSize();
            // The computed size replaces the header's estimate only if it reaches past the root
            // entry's sector. With start 100, root 110 and 512-byte sectors, 5120 bytes give 10
            // and are ignored, while 5632 give 11 and are taken.
            if (static_cast<uint64_t>(s) / bps > FLastFileRootSector - FLastFileStartSector) FLastFileSize = s;
        } catch (const std::exception&) {
            // Any failure of a damaged document, a refused allocation too,
            // leaves the candidate unconfirmed instead of ending the scan.
            haveReader = false;
        }
    }
    if (haveReader) {
        // One run from the header through the root sector: 100 to 110 makes 11 sectors. The item
        // points at this member, so the run list is valid only until the next confirmation or the
        // checker's end.
        FTempRunList = {0, FLastFileStartSector, FLastFileRootSector - FLastFileStartSector + 1};
        OutData.Item.Kind = rikRunListAndLength;
        OutData.Item.Beginning = FLastFileStartSector;
        OutData.Item.FileSize = FLastFileSize;
        OutData.Item.RunsCount = 1;
        OutData.Item.RunList = &FTempRunList;
    } else {
        OutData.Item.Kind = rikBeginningAndLength;
        OutData.Item.Beginning = FLastFileStartSector;
        OutData.Item.FileSize = FLastFileSize;
        OutData.Item.RunsCount = 0;
    }
    OutData.ItemRecognized = true;
    OutData.SectorRecognized = true;
    FLastFileSize = 0;
}

void TOleDocChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    if (!InData.Buffer || InData.BufferSize < 2 || InData.BytesPerSector == 0) return;
    // The letter R in UTF-16, the start of a root entry's name. Such a sector is finished with
    // here whether or not it confirms anything, as it cannot also begin with the header's magic.
    if (LE16(InData.Buffer) == 0x0052) {
        if (InData.BufferSize >= static_cast<int32_t>(TOleDocProperty::Size) &&
            ClassifyOleDocProperty(InData.Buffer, InData.DiskSectorsCount, InData.BytesPerSector, true) ==
                odpkRootEntry &&
            FLastFileSize > 0 && FLastFileRootSector == InData.Sector)
            ConfirmByRootEntry(InData, OutData);
        return;
    }
    if (InData.BufferSize < static_cast<int32_t>(TOleDocFileHeader::Size) ||
        !IsThisOleDocFileHeader(InData.Buffer, InData.DiskSectorsCount, InData.BytesPerSector))
        return;
    // The older candidate must be reported before its fields are overwritten below. OutData.Item
    // then describes that earlier file, while SectorRecognized refers to the new header.
    if (FLastFileSize > 0) {
        ReportPending(OutData.Item);
        OutData.ItemRecognized = true;
    }
    const TOleDocFileHeader h = TOleDocFileHeader::Parse(InData.Buffer);
    const uint32_t big = h.BigBlockSize_log2;
    OutData.SectorRecognized = true;
    FLastFileStartSector = InData.Sector;
    // The size the header's table could address, up to the scanned item's end.
    const uint64_t addressed = ((static_cast<uint64_t>(h.BlocksCount) << (big - 2)) + 1) << big;
    // If the scanned item's end is not beyond this sector, the subtraction would wrap, so the
    // addressed size is used unclipped.
    const bool itemKnown = InData.DiskSectorsCount > InData.Sector;
    const uint64_t toEnd =
        itemKnown ? (static_cast<uint64_t>(InData.DiskSectorsCount) - InData.Sector) * InData.BytesPerSector : 0;
    FLastFileSize = static_cast<int64_t>(itemKnown ? std::min(addressed, toEnd) : addressed);
    // With the header at sector 1000 and the directory at block 1, 512-byte blocks give sector
    // 1002 and 4096-byte blocks give 1016. The sum is made in 64 bits so that the overflow test
    // below can work.
    const uint64_t root = InData.Sector + ((static_cast<uint64_t>(h.PropertyFirstBlock) + 1) << (big - 9));
    // A directory beyond the numbers of the scan can never be confirmed.
    // A directory beyond the sector numbers of the scan is never confirmed
    // (no later sector is 0); the candidate is then reported by its size alone.
    FLastFileRootSector = root > UINT32_MAX ? 0 : static_cast<uint32_t>(root);
}

// Hands out the last candidate, which no later header or root entry has settled. A second call
// returns false, because ReportPending clears the size.
bool TOleDocChecker::Finalize(TRawItem& Item) {
    if (FLastFileSize <= 0) return false;
    ReportPending(Item);
    return true;
}

// May be called repeatedly: the flag keeps the checker from being registered twice.
void InitializeOleDoc() {
    EnsureUnitsInitialized();
    static bool initialized = false;
    if (initialized) return;
    initialized = true;
    RegisterRawFileChecker(std::make_unique<TOleDocChecker>());
}
