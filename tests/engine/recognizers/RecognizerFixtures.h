// Small files built from their published layouts (for the formats no
// installed tool writes), a byte builder for headers, and a scan driver that
// runs the signature identification over a buffer the way the whole-disk scan
// does.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/QnStreams64.h"
#include "engine/recognizers/QnRawRecovery.h"
#include "engine/recognizers/QnRawRecoveryIdentifier.h"

namespace rectest {

using Bytes = std::vector<uint8_t>;

// The descriptions of every registered recogniser in the registry's order.
inline const std::vector<std::string> RegistryOrder = {
        "Executables", "HTML Help Files", "Shortcuts (*.lnk)", "Adobe Photoshop Images", "GIF images",
        "Adobe Acrobat Documents", "BMP images", "Help Files", "ZIP Archives", "MS CAB Archives", "GZIP Archives",
        "BZIP2 Archives", "PNG images", "AVI Files", "WAVE Files", "RTF Documents", "Adobe PostScript Documents",
        "Outlook Express Email", "Outlook Email", "Personal Address Book", "Windows Address Book",
        "Corel Draw Graphics", "Corel Presentation Exchange", "Windows Metafiles", "Enhanced Metafiles",
        "Macromedia Flash Files", "AIFF Sounds", "Windows Media", "Windows Media Audio", "Windows Media Video",
        "FileMaker Pro 7", "Comptabilite 100 (*.MAE files)", "Apple Property Lists", "Runtime Revolution REV file",
        "WinRAR Archives", "MP3 Audio", "Compound Storage files", "Canon CRW images", "TIFF Images", "JPEG images",
        "Digital photos (EXIF JPEG)", "Adobe InDesign Document", "Adobe InDesign Library", "Adobe InDesign Book",
        "ISO Media Files", "JPEG 2000 Images (J2K)", "Fuji Raw File (RAF) images", "Minolta MRW images",
        "Portable Pixel Map (PPM) images", "Portable Gray Map (PGM) images", "Portable Bitmap (PBM) images",
        "X3F image files"};

// Counts the bytes its readers take, to show what one reading costs.
class TCountingStream : public TMemoryStream64 {
public:
    using TMemoryStream64::TMemoryStream64;
    int64_t Taken = 0;
    int64_t Read64(void* buffer, int64_t count) override {
        const int64_t n = TMemoryStream64::Read64(buffer, count);
        Taken += n > 0 ? n : 0;
        return n;
    }
};

// Writes little- and big-endian fields into a buffer that grows as needed.
class TByteBuilder {
public:
    explicit TByteBuilder(size_t size = 0, uint32_t noiseSeed = 0);
    TByteBuilder& Text(size_t at, std::string_view s);
    TByteBuilder& U8(size_t at, uint8_t v);
    TByteBuilder& U16(size_t at, uint16_t v);
    TByteBuilder& U32(size_t at, uint32_t v);
    TByteBuilder& U32BE(size_t at, uint32_t v);
    TByteBuilder& U64(size_t at, uint64_t v);
    TByteBuilder& Put(size_t at, const Bytes& b);
    TByteBuilder& Resize(size_t size);
    const Bytes& Get() const { return FData; }
    operator Bytes() const { return FData; }

private:
    void Grow(size_t end);
    Bytes FData;
    uint32_t FSeed;
};

// An image of ImageBytes zero bytes with File written from 512-byte sector
// Sector on; what would pass the end is cut off.
Bytes Place(const Bytes& File, uint32_t Sector, size_t ImageBytes);
// The same, the image's size given in 512-byte sectors.
inline Bytes ImageWith(const Bytes& File, uint32_t Sector, size_t Sectors) { return Place(File, Sector, Sectors * 512); }
// The parts one after another.
Bytes Cat(std::initializer_list<Bytes> Parts);
// The four bytes of V, most significant first.
Bytes BE32Bytes(uint32_t V);

// ---- layouts; each answers a whole file ----
Bytes MakeExeHeader(uint32_t peOffset, size_t size);
Bytes MakeChm();
Bytes MakeLnk();
Bytes MakeHlp(uint32_t size);
Bytes MakeSignedCab(uint32_t cabinetSize, uint32_t signatureSize);
Bytes MakeDbx();
Bytes MakePst(std::string_view clientMagic, uint32_t size);
Bytes MakeWab(int variant);
Bytes MakeRiff(std::string_view form, uint32_t size);  // size = whole file
Bytes MakeWmf(uint32_t words);                          // 2 x words + 22 bytes
Bytes MakeEmf(uint32_t size);
Bytes MakeCws(const Bytes& fws);  // a compressed movie made from an uncompressed one
Bytes MakeFp7();
Bytes MakeMae(uint32_t size);
Bytes MakePlist();
Bytes MakeRev(std::string_view name);
Bytes MakeRar();
Bytes MakeRtf();
Bytes MakePdf(char minorDigit);

// A Windows Media header: the file-properties object with FileSize, then one
// stream-properties object per stream ('a' audio, 'v' video, 'c' command
// media), then a data object; the header's object count as given.
Bytes MakeAsfHeader(int64_t fileSize, std::string_view streams, int32_t objectCountDelta = 0);

// An InDesign file (Kind "DOCUMENT", "LIBRARY4" or "BOOKBOOK") of N blocks:
// two master pages, then N - 2 checksummed blocks of noise; BadBlock
// (counted from 0, master pages included) gets a wrong checksum; a trailer of
// TrailerLength bytes follows when it is not 0.
Bytes MakeInDesign(const char* Kind, uint32_t N, uint32_t TrailerLength = 0, int BadBlock = -1);

// ---- scanning ----

struct TFound {
    std::string Description;
    uint32_t Beginning = 0;
    TRawItemKind Kind = rikBeginningOnly;
    int64_t FileSize = 0;
    bool operator<(const TFound& o) const;
    bool operator==(const TFound& o) const = default;
};
std::string ToString(const std::vector<TFound>& found);
// How gtest prints a found file in its messages.
void PrintTo(const TFound& found, std::ostream* os);

// Runs an identifier with Checkers over Image sector by sector; each sector
// sees the rest of its read-ahead block of BlockSize bytes (0: the rest of
// the image). Answers every found file, sorted.
std::vector<TFound> ScanImage(const Bytes& Image, const std::vector<TRawFileChecker*>& Checkers,
                              uint32_t BytesPerSector = 512, size_t BlockSize = 0);
// Lays Files out in noise, each at a sector boundary after a gap of noise of
// one to eight sectors, with noise after the last; Sectors receives the
// first sector of each file. Noise is pseudo-random from Seed.
Bytes PlaceInNoise(const std::vector<Bytes>& Files, uint32_t Seed, std::vector<uint32_t>& Sectors,
                   uint32_t BytesPerSector = 512);
// A found file with its runs, for recognisers that report run lists.
struct TFoundRuns {
    std::string Description;
    uint32_t Start = 0;  // the first run's sector, or Beginning when there are no runs
    TRawItemKind Kind = rikBeginningOnly;
    int64_t FileSize = 0;
    std::vector<TRawItemRunListRecord> Runs;
    int64_t ReportedAt = -1;  // the sector whose call handed it out; -1 for Finalize
};
// As ScanImage, keeping each found file's runs; sorted by Start.
std::vector<TFoundRuns> ScanImageRuns(const Bytes& Image, const std::vector<TRawFileChecker*>& Checkers,
                                      uint32_t BytesPerSector = 512, size_t BlockSize = 0);
// The sectors a found file's runs cover, in run order.
std::vector<uint32_t> RunSectors(const TFoundRuns& Found);

// Offers one buffer, exactly as large as Data, to every registered checker as
// the first sector of an item of DiskSectors sectors; answers what was found.
std::vector<TFound> IdentifyOne(const Bytes& Data, int64_t DiskSectors, uint32_t BytesPerSector = 512);


// ---- photos and compound documents ----

// A compound file written by the builder under tests/fixtures/recognizers
// (kind: doc, dot, xls, xla, ppt; cycle: its directory chain loops).
Bytes BuildCompoundDoc(const std::string& Kind, bool Cycle = false);
// Runs a shell command in Dir and answers the bytes of Dir/Name it made.
Bytes MakeWithTool(const std::string& Dir, const std::string& Command, const std::string& Name);
// A Canon CRW of Size bytes (at least 640 KiB) whose image-properties heap
// holds the name "CRW_0001.CRW"; big-endian when BigEndian.
Bytes MakeCrw(uint32_t Size, bool BigEndian = false);
// A Fuji RAF: a preview at JpegOffset of JpegLength bytes, then the raw data.
Bytes MakeRaf(uint32_t JpegOffset, uint32_t JpegLength, uint32_t CfaLength);
// A Minolta MRW of Width x Height samples of Depth bits after HeaderLength bytes.
Bytes MakeMrw(uint16_t Width, uint16_t Height, uint8_t Depth, uint32_t HeaderLength);
// A Sigma X3F with its section directory at DirectoryPosition (a multiple of
// 4) holding Entries entries; the file ends with the pointer to it.
Bytes MakeX3f(uint32_t DirectoryPosition, uint32_t Entries = 2);

}  // namespace rectest
