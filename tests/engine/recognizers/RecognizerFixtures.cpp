/*
 * Builds small sample files in memory and runs the raw file identifier over them, so that a test
 * can compare what was found with what was laid out. The Make functions write fields at fixed
 * offsets through TByteBuilder, whose seeded noise or zeros fill the bytes in between; a few start
 * from text, pack with zlib or run an outside command. Place and PlaceInNoise set finished files
 * into a disk image. ScanImage and ScanImageRuns add the checkers, call Prepare, offer the whole
 * sectors in order and then drain Finalize, while IdentifyOne offers a single buffer. Answers come
 * back sorted by where the files start.
 */
#include "RecognizerFixtures.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <tuple>

#include "engine/base/QnStreams64.h"
#include "engine/recognizers/RInDesign.h"
#include "support/TestSupport.h"

namespace rectest {

Bytes Place(const Bytes& File, uint32_t Sector, size_t ImageBytes) {
    Bytes image(ImageBytes, 0);
    // Clamping the start to the image's size keeps the subtraction below from wrapping; a Sector
    // past the end gives n = 0 and an image of zeros. With 1000 bytes at sector 1 of a 1024-byte
    // image, at is 512 and 512 bytes are copied.
    const size_t at = std::min(image.size(), size_t(Sector) * 512);
    const size_t n = std::min(File.size(), image.size() - at);
    std::copy(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(n), image.begin() + static_cast<std::ptrdiff_t>(at));
    return image;
}

Bytes Cat(std::initializer_list<Bytes> Parts) {
    Bytes all;
    for (const Bytes& p : Parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes BE32Bytes(uint32_t V) { return {uint8_t(V >> 24), uint8_t(V >> 16), uint8_t(V >> 8), uint8_t(V)}; }

// ---- byte builder ----

TByteBuilder::TByteBuilder(size_t size, uint32_t noiseSeed) : FSeed(noiseSeed) { Grow(size); }

// Extends the buffer to end bytes and never shrinks it, so fields may be written in any order. A
// seed of 0 leaves the new bytes zero.
void TByteBuilder::Grow(size_t end) {
    if (FData.size() >= end) return;
    size_t old = FData.size();
    FData.resize(end);
    if (FSeed != 0) {
        // Adding the old size to the seed gives each extension its own noise. The bytes therefore
        // depend on the sizes at which the buffer grew, and the same calls in the same order
        // repeat them exactly.
        std::mt19937 gen(FSeed + static_cast<uint32_t>(old));
        for (size_t i = old; i < end; ++i) FData[i] = static_cast<uint8_t>(gen());
    }
}
// Sets the exact size. Grow goes first so that added bytes are noise where a seed was given; the
// plain resize after it then matters just for cutting down.
TByteBuilder& TByteBuilder::Resize(size_t size) {
    Grow(size);
    FData.resize(size);
    return *this;
}
// Copies the view's full length, zero bytes included, and adds no terminator.
TByteBuilder& TByteBuilder::Text(size_t at, std::string_view s) {
    Grow(at + s.size());
    std::memcpy(FData.data() + at, s.data(), s.size());
    return *this;
}
TByteBuilder& TByteBuilder::U8(size_t at, uint8_t v) {
    Grow(at + 1);
    FData[at] = v;
    return *this;
}
TByteBuilder& TByteBuilder::U16(size_t at, uint16_t v) {
    Grow(at + 2);
    FData[at] = static_cast<uint8_t>(v);
    FData[at + 1] = static_cast<uint8_t>(v >> 8);
    return *this;
}
TByteBuilder& TByteBuilder::U32(size_t at, uint32_t v) {
    Grow(at + 4);
    for (int i = 0; i < 4; ++i) FData[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return *this;
}
TByteBuilder& TByteBuilder::U32BE(size_t at, uint32_t v) {
    Grow(at + 4);
    for (int i = 0; i < 4; ++i) FData[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    return *this;
}
TByteBuilder& TByteBuilder::U64(size_t at, uint64_t v) {
    Grow(at + 8);
    for (int i = 0; i < 8; ++i) FData[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return *this;
}
TByteBuilder& TByteBuilder::Put(size_t at, const Bytes& b) {
    Grow(at + b.size());
    std::copy(b.begin(), b.end(), FData.begin() + at);
    return *this;
}

namespace {

// The explicit length keeps embedded zero bytes, at which a view made from a bare literal would
// end.
std::string_view Raw(const char* s, size_t n) { return {s, n}; }

// GUIDs in their stored (little-endian) form.
const std::string_view kItsfGuid0 = Raw("\x10\xFD\x01\x7C\xAA\x7B\xD0\x11\x9E\x0C\x00\xA0\xC9\x22\xE6\xEC", 16);
const std::string_view kItsfGuid1 = Raw("\x11\xFD\x01\x7C\xAA\x7B\xD0\x11\x9E\x0C\x00\xA0\xC9\x22\xE6\xEC", 16);
const std::string_view kShellLinkClsid = Raw("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
const std::string_view kAsfHeader = Raw("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
const std::string_view kAsfData = Raw("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
const std::string_view kAsfFileProperties =
    Raw("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
const std::string_view kAsfStreamProperties =
    Raw("\x91\x07\xDC\xB7\xB7\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65", 16);
const std::string_view kAsfAudio = Raw("\x40\x9E\x69\xF8\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B", 16);
const std::string_view kAsfVideo = Raw("\xC0\xEF\x19\xBC\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B", 16);
const std::string_view kAsfCommand = Raw("\xC0\xCF\xDA\x59\xE6\x59\xD0\x11\xA3\xAC\x00\xA0\xC9\x03\x48\xF6", 16);

}  // namespace

// ---- layouts ----

Bytes MakeExeHeader(uint32_t peOffset, size_t size) {
    TByteBuilder b(size, 11);
    b.Text(0, "MZ").U32(60, peOffset);
    // The signature is written when its four bytes fit. With size 512 and peOffset 600 the pointer
    // at 60 stays, but leads past the end of the data.
    if (peOffset + 4 <= size) b.Text(peOffset, Raw("PE\0\0", 4));
    // The field at 60 grows a smaller buffer to 64 bytes, so this cuts it back to the size asked
    // for.
    return b.Resize(size);
}

Bytes MakeChm() {
    TByteBuilder b(2048, 12);
    b.Text(0, "ITSF").U32(4, 3).U32(8, 0x60).U32(12, 1).U32BE(16, 0x5E3A0B10).U32(20, 0x0409);
    b.Text(24, kItsfGuid0).Text(40, kItsfGuid1);
    // Offsets and lengths have to chain: 0x60 + 0x18 = 0x78 is where the second section starts,
    // and 0x78 + 0x400 = 0x478 is the last value. The 2048 stored at 0x68 below equals the
    // buffer's size.
    b.U64(56, 0x60).U64(64, 0x18).U64(72, 0x78).U64(80, 0x400).U64(88, 0x478);
    b.U32(0x60, 0x01FE).U32(0x64, 0).U64(0x68, 2048).U32(0x70, 0).U32(0x74, 0);
    b.Text(0x78, "ITSP").U32(0x7C, 1).U32(0x80, 0x54);
    return b;
}

Bytes MakeLnk() {
    // No noise seed here: the fields not written, and the four bytes after the 76-byte (0x4C)
    // header, must stay zero.
    TByteBuilder b(80);
    b.U32(0, 0x4C).Text(4, kShellLinkClsid).U32(20, 0x00000080).U32(24, 0x20).U32(52, 1234).U32(60, 1);
    return b;  // the header, then the terminal block of four zero bytes
}

Bytes MakeHlp(uint32_t size) {
    TByteBuilder b(size, 13);
    b.U32(0, 0x00035F3F).U32(4, 0x200).U32(8, 0xFFFFFFFF).U32(12, size);
    return b.Resize(size);
}

// The size in the header covers the cabinet without its signature, which follows it. For 1000 and
// 200 the file has 1200 bytes, the field at 8 says 1000, and the reserved area gives offset 1000
// and length 200.
Bytes MakeSignedCab(uint32_t cabinetSize, uint32_t signatureSize) {
    TByteBuilder b(cabinetSize + signatureSize, 14);
    b.Text(0, "MSCF").U32(4, 0).U32(8, cabinetSize).U32(12, 0).U32(16, 0x50).U32(20, 0);
    b.U8(24, 3).U8(25, 1).U16(26, 1).U16(28, 1).U16(30, 0x0004).U16(32, 0x1234).U16(34, 0);
    // The reserved area's length, 20, has to match the fields written from 40 to 59: three of four
    // bytes and one of eight.
    b.U16(36, 20).U8(38, 0).U8(39, 0);
    // The reserved area of an Authenticode-signed cabinet.
    b.U32(40, 0x00100000).U32(44, cabinetSize).U32(48, signatureSize).U64(52, 0);
    return b.Resize(cabinetSize + signatureSize);
}

Bytes MakeDbx() {
    TByteBuilder b(1024, 15);
    b.Text(0, Raw("\xCF\xAD\x12\xFE\xC5\xFD\x74\x6F\x66\xE3\xD1\x11\x9A\x4E\x00\xC0\x4F\xA3\x09\xD4", 20));
    return b;
}

Bytes MakePst(std::string_view clientMagic, uint32_t size) {
    TByteBuilder b(size, 16);
    // clientMagic has room for two bytes, since the fields written after it replace whatever a
    // longer one puts at 10 to 15.
    b.Text(0, "!BDN").U32(4, 0x1A2B3C4D).Text(8, clientMagic).U16(10, 14).U16(12, 19).U8(14, 1).U8(15, 1);
    b.U32(164, 0).U32(168, size);
    return b.Resize(size);
}

Bytes MakeWab(int variant) {
    TByteBuilder b(2048, 17);
    b.Text(0, variant == 0 ? Raw("\x81\x32\x84\xC1\x85\x05\xD0\x11", 8) : Raw("\x9C\xCB\xCB\x8D\x13\x75\xD2\x11", 8));
    return b;
}

Bytes MakeRiff(std::string_view form, uint32_t size) {
    TByteBuilder b(size, 18);
    // A RIFF length leaves out the eight bytes of the tag and the length itself, so a 1000-byte
    // file stores 992. The LIST length of 4 covers just "INFO".
    b.Text(0, "RIFF").U32(4, size - 8).Text(8, form).Text(12, "LIST").U32(16, 4).Text(20, "INFO");
    return b.Resize(size);
}

// The file is a 22-byte placeable header and then words 16-bit words. At least 12 words are
// needed: 9 for the metafile header at 22 and 3 for the end record, which then starts at 40.
Bytes MakeWmf(uint32_t words) {
    const size_t size = 2 * static_cast<size_t>(words) + 22;
    TByteBuilder b(size);
    b.U32(0, 0x9AC6CDD7).U16(4, 0).U16(6, 0).U16(8, 0).U16(10, 1000).U16(12, 800).U16(14, 1440).U32(16, 0);
    uint16_t sum = 0;
    // The checksum is the XOR of the ten little-endian words before it, so it is computed once
    // they are all in place. Here 0xCDD7 ^ 0x9AC6 ^ 1000 ^ 800 ^ 1440 gives 0x5279; the other
    // words are zero.
    for (size_t o = 0; o < 20; o += 2) sum ^= static_cast<uint16_t>(b.Get()[o] | (b.Get()[o + 1] << 8));
    b.U16(20, sum);
    // The metafile header, then an end-of-file record.
    b.U16(22, 1).U16(24, 9).U16(26, 0x0300).U32(28, words).U16(32, 0).U32(34, 3).U16(38, 0);
    b.U32(size - 6, 3).U16(size - 2, 0);
    return b.Resize(size);
}

Bytes MakeEmf(uint32_t size) {
    TByteBuilder b(size);
    b.U32(0, 1).U32(4, 108).U32(16, 100).U32(20, 80).U32(32, 2646).U32(36, 2116);
    b.Text(40, " EMF").U32(44, 0x00010000).U32(48, size).U32(52, 2).U16(56, 1);
    b.U32(72, 1024).U32(76, 768).U32(80, 320).U32(84, 240);
    // The closing record takes the last 20 bytes and repeats its length in its final four.
    // Together with the 108-byte header it makes the two records counted at 52, so size has to be
    // at least 128.
    b.U32(size - 20, 14).U32(size - 16, 20).U32(size - 4, 20);
    return b.Resize(size);
}

// The first eight bytes stay uncompressed and just the first letter changes, so the length field
// still tells the unpacked size. The input must hold at least those eight bytes.
Bytes MakeCws(const Bytes& fws) {
    uLongf packedSize = compressBound(static_cast<uLong>(fws.size()));
    Bytes packed(packedSize);
    // packedSize goes in as the room available and comes out as the bytes written, which the
    // resize below relies on.
    compress2(packed.data(), &packedSize, fws.data() + 8, static_cast<uLong>(fws.size() - 8), 9);
    packed.resize(packedSize);
    Bytes cws(fws.begin(), fws.begin() + 8);
    cws[0] = 'C';
    cws.insert(cws.end(), packed.begin(), packed.end());
    return cws;
}

Bytes MakeFp7() {
    TByteBuilder b(4096, 19);
    b.Text(0, Raw("\x00\x01\x00\x00\x00\x02\x00\x01\x00\x05\x00\x02", 12));
    return b;
}

Bytes MakeMae(uint32_t size) {
    TByteBuilder b(size, 20);
    b.Text(0, Raw("\x00\x03\x00\x03MA30CPTA", 12)).U32BE(12, size);
    return b.Resize(size);
}

Bytes MakePlist() {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n\t<key>Name</key>\n\t<string>x</string>\n</dict>\n</plist>\n";
    return Bytes(s.begin(), s.end());
}

Bytes MakeRev(std::string_view name) {
    TByteBuilder b(1024, 21);
    b.Text(0, "REVO2700").U32(8, 0).U16(12, 0).U32(14, 0);
    // The length byte counts the terminator: a five-letter name stores 6, fills 19 to 23 and ends
    // with a zero at 24. That zero is written explicitly because the buffer starts as noise.
    b.U8(18, static_cast<uint8_t>(name.size() + 1)).Text(19, name).U8(19 + name.size(), 0);
    return b;
}

Bytes MakeRar() {
    TByteBuilder b;
    b.Text(0, Raw("Rar!\x1A\x07\x00", 7));
    // The archive header and the end-of-archive header, each after its CRC.
    b.U8(9, 0x73).U16(10, 0).U16(12, 13).U16(14, 0).U32(16, 0);
    b.U8(22, 0x7B).U16(23, 0x4000).U16(25, 7);
    // Both checksums need finished headers, so they come last. Each is the low half of a CRC-32
    // over its header without the two checksum bytes: 13 - 2 = 11 bytes from 9, and 7 - 2 = 5
    // bytes from 22.
    Bytes d = b.Get();
    b.U16(7, static_cast<uint16_t>(crc32(0, d.data() + 9, 11)));
    b.U16(20, static_cast<uint16_t>(crc32(0, d.data() + 22, 5)));
    return b;
}

Bytes MakeRtf() {
    std::string s = "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times New Roman;}}\\f0\\fs24 Hello, world.\\par}\n";
    return Bytes(s.begin(), s.end());
}

Bytes MakePdf(char minorDigit) {
    // The std::string has to come first: adding a char to a bare literal would move the pointer
    // instead of appending the digit.
    std::string s = std::string("%PDF-1.") + minorDigit +
                    "\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                    "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
                    "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
    return Bytes(s.begin(), s.end());
}

Bytes MakeAsfHeader(int64_t fileSize, std::string_view streams, int32_t objectCountDelta) {
    TByteBuilder b;
    // The first 30 bytes are left for the header object, whose length and object count are known
    // only after the streams are written.
    size_t pos = 30;
    b.Text(pos, kAsfFileProperties).U64(pos + 16, 104).U64(pos + 40, static_cast<uint64_t>(fileSize));
    b.U64(pos + 56, 1).U32(pos + 92, 3200).U32(pos + 96, 3200).U32(pos + 100, 64000);
    pos += 104;
    uint16_t number = 1;
    for (char kind : streams) {
        // Letters other than 'a' and 'v' also become command media.
        std::string_view type = kind == 'a' ? kAsfAudio : kind == 'v' ? kAsfVideo : kAsfCommand;
        b.Text(pos, kAsfStreamProperties).U64(pos + 16, 78).Text(pos + 24, type).U16(pos + 72, number++);
        pos += 78;
    }
    const uint32_t objects = 1 + static_cast<uint32_t>(streams.size());
    // pos still marks the end of the last stream object here, which is the header's length. One
    // stream gives 30 + 104 + 78 = 212, and the data object starts there. objectCountDelta makes
    // the stored count disagree with the objects present.
    b.Text(0, kAsfHeader).U64(16, pos).U32(24, objects + objectCountDelta).U8(28, 1).U8(29, 2);
    b.Text(pos, kAsfData).U64(pos + 16, 50).U64(pos + 40, 0).U8(pos + 48, 1).U8(pos + 49, 1);
    pos += 50;
    // Pads up to fileSize when that is below 1 MiB. A larger claim stays in the header alone, so a
    // test of a huge file with one stream gets 262 bytes; a claim smaller than the layout cuts
    // nothing off.
    if (fileSize > static_cast<int64_t>(pos) && fileSize < (1 << 20)) b.Resize(static_cast<size_t>(fileSize));
    return b;
}

// ---- InDesign ----

Bytes MakeInDesign(const char* Kind, uint32_t N, uint32_t TrailerLength, int BadBlock) {
    TByteBuilder b(size_t(N) * 4096, 77);
    // The page < N test keeps a file of no or one block from growing. Both master pages carry the
    // same block count and differ in the flag byte.
    for (uint32_t page = 0; page < 2 && page < N; ++page) {
        const size_t at = page * 4096;
        b.Put(at, Bytes(InDesignLayout::MasterPageId, InDesignLayout::MasterPageId + 16));
        b.Text(at + InDesignLayout::KindOffset, Kind);
        b.U8(at + InDesignLayout::FirstPageFlagOffset, page == 0 ? 0x01 : 0x00);
        b.U32(at + InDesignLayout::BlockCountOffset, N);
    }
    for (uint32_t block = 2; block < N; ++block) {
        const Bytes& d = b.Get();
        uint32_t sum = 0;
        // Sums the first 4092 bytes of the block; the result modulo 65521 fits the 16-bit field
        // behind them. The block's last two bytes are outside the sum and stay noise.
        for (size_t i = 0; i < 4092; ++i) sum += d[block * 4096 + i];
        uint16_t check = static_cast<uint16_t>(sum % 65521);
        // Flipping the lowest bit is sure to give another value, 1000 becoming 1001 for example.
        // The default of -1 matches no block, and 0 or 1 changes nothing because master pages get
        // no checksum.
        if (int(block) == BadBlock) check ^= 1;
        b.U16(block * 4096 + 4092, check);
    }
    if (TrailerLength != 0) {
        const size_t at = size_t(N) * 4096;
        // Resizing before the id is written fills the trailer with noise. A TrailerLength below
        // the 16 bytes of the id makes Put grow the file past the length asked for.
        b.Resize(at + TrailerLength);
        b.Put(at, Bytes(InDesignLayout::TrailerId, InDesignLayout::TrailerId + 16));
        b.U32(at + InDesignLayout::TrailerLengthOffset, TrailerLength);
    }
    return b;
}

// ---- scanning ----

bool TFound::operator<(const TFound& o) const {
    // Comparing the sector first gives disk order; the other fields settle the order of several
    // finds on one sector.
    return std::tie(Beginning, Description, Kind, FileSize) < std::tie(o.Beginning, o.Description, o.Kind, o.FileSize);
}

std::string ToString(const std::vector<TFound>& found) {
    std::ostringstream s;
    for (const TFound& f : found)
        s << "  sector " << f.Beginning << " '" << f.Description << "' kind " << f.Kind << " size " << f.FileSize
          << "\n";
    return s.str();
}

void PrintTo(const TFound& found, std::ostream* os) { *os << ToString({found}); }

namespace {

// Copies the fields out at once, because the scan loops reuse one TIdentifiedFileType for every
// call.
TFound ToFound(const TIdentifiedFileType& t) {
    return {t.Checker->Description(), t.Item.Beginning, t.Item.Kind, t.Item.FileSize};
}

}  // namespace

std::vector<TFound> ScanImage(const Bytes& Image, const std::vector<TRawFileChecker*>& Checkers,
                              uint32_t BytesPerSector, size_t BlockSize) {
    TRawFileIdentifier identifier;
    for (TRawFileChecker* c : Checkers) identifier.AddChecker(c, c);
    identifier.Prepare();
    TMemoryStream64 disk(Image);
    std::vector<TFound> found;
    // A partial sector at the end is not offered as a start, though its bytes are still visible
    // behind the sectors before it.
    const size_t sectors = Image.size() / BytesPerSector;
    TIdentifiedFileType ft;
    for (size_t s = 0; s < sectors; ++s) {
        size_t offset = s * BytesPerSector;
        // Rounds up to the end of the block that holds this sector. With BlockSize 2048 and
        // 512-byte sectors, sector 5 starts at 2560, its block ends at 4096, and the checker sees
        // 1536 bytes. The stream passed along covers the whole image.
        size_t blockEnd = BlockSize == 0 ? Image.size() : std::min(Image.size(), (offset / BlockSize + 1) * BlockSize);
        if (identifier.IdentifyFileType(static_cast<uint32_t>(s), Image.data() + offset,
                                        static_cast<int32_t>(blockEnd - offset), static_cast<uint32_t>(sectors),
                                        BytesPerSector, &disk, ft))
            found.push_back(ToFound(ft));
    }
    while (identifier.Finalize(ft)) found.push_back(ToFound(ft));
    // Files handed out by Finalize come after those of the loop, whatever their sector, hence the
    // sort.
    std::sort(found.begin(), found.end());
    return found;
}

Bytes PlaceInNoise(const std::vector<Bytes>& Files, uint32_t Seed, std::vector<uint32_t>& Sectors,
                   uint32_t BytesPerSector) {
    // One generator supplies gap lengths and noise bytes alike, so a change in a file's length can
    // shift everything laid out after it.
    std::mt19937 gen(Seed);
    Bytes image;
    auto noise = [&](size_t n) {
        for (size_t i = 0; i < n; ++i) image.push_back(static_cast<uint8_t>(gen()));
    };
    Sectors.clear();
    for (const Bytes& file : Files) {
        noise((1 + gen() % 8) * BytesPerSector);
        // The division is exact, since the image is a whole number of sectors long after each gap
        // and each padding.
        Sectors.push_back(static_cast<uint32_t>(image.size() / BytesPerSector));
        image.insert(image.end(), file.begin(), file.end());
        // Fills the file's last sector with noise. A 700-byte file leaves 188 bytes in its second
        // sector and gets 324 more; the outer remainder turns a full sector of padding into none.
        noise((BytesPerSector - image.size() % BytesPerSector) % BytesPerSector);
    }
    noise(8 * BytesPerSector);
    return image;
}

std::vector<TFoundRuns> ScanImageRuns(const Bytes& Image, const std::vector<TRawFileChecker*>& Checkers,
                                      uint32_t BytesPerSector, size_t BlockSize) {
    TRawFileIdentifier identifier;
    for (TRawFileChecker* c : Checkers) identifier.AddChecker(c, c);
    identifier.Prepare();
    TMemoryStream64 disk(Image);
    std::vector<TFoundRuns> found;
    auto keep = [&](const TIdentifiedFileType& t, int64_t at) {
        TFoundRuns f;
        f.Description = t.Checker->Description();
        f.Kind = t.Item.Kind;
        f.FileSize = t.Item.FileSize;
        f.ReportedAt = at;
        // The item merely points at its runs, so they are copied before the next call can change
        // them. Other kinds keep Runs empty, and Start falls back to Beginning.
        if (t.Item.Kind == rikRunListAndLength && t.Item.RunList != nullptr)
            f.Runs.assign(t.Item.RunList, t.Item.RunList + t.Item.RunsCount);
        f.Start = f.Runs.empty() ? t.Item.Beginning : f.Runs.front().Sector;
        found.push_back(std::move(f));
    };
    const size_t sectors = Image.size() / BytesPerSector;
    TIdentifiedFileType ft;
    for (size_t s = 0; s < sectors; ++s) {
        size_t offset = s * BytesPerSector;
        size_t blockEnd = BlockSize == 0 ? Image.size() : std::min(Image.size(), (offset / BlockSize + 1) * BlockSize);
        if (identifier.IdentifyFileType(static_cast<uint32_t>(s), Image.data() + offset,
                                        static_cast<int32_t>(blockEnd - offset), static_cast<uint32_t>(sectors),
                                        BytesPerSector, &disk, ft))
            keep(ft, static_cast<int64_t>(s));
    }
    while (identifier.Finalize(ft)) keep(ft, -1);
    // Being stable, the sort keeps files with equal Start in the order they were reported, those
    // from the loop ahead of those from Finalize.
    std::stable_sort(found.begin(), found.end(),
                     [](const TFoundRuns& a, const TFoundRuns& b) { return a.Start < b.Start; });
    return found;
}

std::vector<uint32_t> RunSectors(const TFoundRuns& Found) {
    std::vector<uint32_t> sectors;
    // Runs {10, 3} and {20, 2} give 10, 11, 12, 20, 21. A sector covered by two runs appears
    // twice.
    for (const TRawItemRunListRecord& r : Found.Runs)
        for (uint32_t i = 0; i < r.Count; ++i) sectors.push_back(r.Sector + i);
    return sectors;
}

std::vector<TFound> IdentifyOne(const Bytes& Data, int64_t DiskSectors, uint32_t BytesPerSector) {
    TRawFileIdentifier identifier;
    for (TRawFileChecker* c : RawFileCheckers()) identifier.AddChecker(c, c);
    identifier.Prepare();
    // A heap block of exactly the data's size, so that a read past it is caught.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[std::max<size_t>(Data.size(), 1)]);
    std::copy(Data.begin(), Data.end(), buffer.get());
    TMemoryStream64 disk(Data);
    std::vector<TFound> found;
    TIdentifiedFileType ft;
    // The disk size is the caller's claim, not the size of Data. Clamping turns a negative count
    // into 0 and 5,000,000,000 into 4,294,967,295 instead of letting the cast wrap.
    uint32_t sectors = static_cast<uint32_t>(std::clamp<int64_t>(DiskSectors, 0, UINT32_MAX));
    if (identifier.IdentifyFileType(0, buffer.get(), static_cast<int32_t>(Data.size()), sectors, BytesPerSector, &disk,
                                    ft))
        found.push_back(ToFound(ft));
    while (identifier.Finalize(ft)) found.push_back(ToFound(ft));
    std::sort(found.begin(), found.end());
    return found;
}


// ---- photos and compound documents ----

Bytes BuildCompoundDoc(const std::string& Kind, bool Cycle) {
    qntest::TempDir dir;
    const std::string source = QN_SOURCE_DIR;
    qntest::RunOrFail("python3 " + qntest::ShellQuote(source + "/tests/fixtures/recognizers/make_compound_doc.py") +
                      " " + qntest::ShellQuote(dir.File("doc")) + " " + Kind + (Cycle ? " --cycle" : ""));
    // The bytes are read into the result before dir goes out of scope.
    return qntest::ReadFileBytes(dir.File("doc"));
}

Bytes MakeWithTool(const std::string& Dir, const std::string& Command, const std::string& Name) {
    // With && the command is not started when the change of directory fails.
    qntest::RunOrFail("cd " + qntest::ShellQuote(Dir) + " && " + Command);
    return qntest::ReadFileBytes(Dir + "/" + Name);
}

namespace {
// A field of the file's byte order.
void Put16(TByteBuilder& b, size_t at, uint16_t v, bool be) {
    // Big-endian goes byte by byte, as the builder has no such 16-bit writer: 0x0816 is stored as
    // 08 16, or as 16 08 in a little-endian file.
    if (be)
        b.U8(at, static_cast<uint8_t>(v >> 8)).U8(at + 1, static_cast<uint8_t>(v));
    else
        b.U16(at, v);
}
void Put32(TByteBuilder& b, size_t at, uint32_t v, bool be) {
    if (be)
        b.U32BE(at, v);
    else
        b.U32(at, v);
}
}  // namespace

Bytes MakeCrw(uint32_t Size, bool BigEndian) {
    TByteBuilder b(Size);
    if (BigEndian)
        b.Text(0, "MM").U32BE(2, 0x1A);
    else
        b.Text(0, "II").U32(2, 0x1A);
    b.Text(6, "HEAPCCDR").U32(14, 0x00010002);
    // Root heap from 26 to the end: an image-properties heap at 0, a preview
    // just before the directory, and the directory of two entries last.
    const uint32_t heap = 26, z = Size - heap;
    // The directory is a two-byte count, two ten-byte entries and the closing four-byte pointer,
    // 26 bytes in all. Offsets count from the heap's start: Size 655360 gives z = 655334 and d =
    // 655308.
    const uint32_t d = z - (2 + 20 + 4);
    // The inner heap is 32 bytes long: the name with its zero (13 bytes) padded to 16, a directory
    // of one entry at 16, and at 28 the pointer to that directory. The first root entry below
    // states the same 32.
    b.Text(heap, "CRW_0001.CRW");
    Put16(b, heap + 16, 1, BigEndian);
    Put16(b, heap + 18, 0x0816, BigEndian);
    Put32(b, heap + 20, 13, BigEndian);
    Put32(b, heap + 24, 0, BigEndian);
    Put32(b, heap + 28, 16, BigEndian);
    Put16(b, heap + d, 2, BigEndian);
    Put16(b, heap + d + 2, 0x300A, BigEndian);
    Put32(b, heap + d + 4, 32, BigEndian);
    Put32(b, heap + d + 8, 0, BigEndian);
    Put16(b, heap + d + 12, 0x2007, BigEndian);
    Put32(b, heap + d + 14, 1000, BigEndian);
    Put32(b, heap + d + 18, d - 1000, BigEndian);
    // The heap's last four bytes locate its directory, so it can be read from the end backwards; z
    // - 4 is also d + 22, right behind the second entry.
    Put32(b, heap + z - 4, d, BigEndian);
    return b;
}

Bytes MakeRaf(uint32_t JpegOffset, uint32_t JpegLength, uint32_t CfaLength) {
    const uint32_t cfa = JpegOffset + JpegLength;
    TByteBuilder b(cfa + CfaLength);
    // The four position fields end at 108, so JpegOffset has to lie there or beyond. The raw data
    // follows the preview directly: offset 148 and length 1000 put it at 1148.
    b.Text(0, "FUJIFILMCCD-RAW 0201FF383501");
    b.U32BE(84, JpegOffset).U32BE(88, JpegLength).U32BE(100, cfa).U32BE(104, CfaLength);
    b.U8(JpegOffset, 0xFF).U8(JpegOffset + 1, 0xD8);
    return b;
}

Bytes MakeMrw(uint16_t Width, uint16_t Height, uint8_t Depth, uint32_t HeaderLength) {
    // The extra 8 bytes are the tag and length in front of the header. Widening before the product
    // avoids overflow: 3000 x 2000 at 12 bits with a header of 1000 gives 9,001,008 bytes.
    const uint64_t size = static_cast<uint64_t>(Width) * Height * Depth / 8 + HeaderLength + 8;
    TByteBuilder b(static_cast<size_t>(size));
    b.U8(0, 0).Text(1, "MRM").U32BE(4, HeaderLength).U8(8, 0).Text(9, "PRD").U32BE(12, 24);
    b.U8(24, static_cast<uint8_t>(Width >> 8)).U8(25, static_cast<uint8_t>(Width));
    b.U8(26, static_cast<uint8_t>(Height >> 8)).U8(27, static_cast<uint8_t>(Height));
    b.U8(32, Depth);
    return b;
}

Bytes MakeX3f(uint32_t DirectoryPosition, uint32_t Entries) {
    // The 16 bytes are the directory's 12-byte head and the final pointer. Position 1024 with two
    // entries puts them at 1036 and 1048, the pointer at 1060 and the end at 1064.
    TByteBuilder b(DirectoryPosition + 12 * Entries + 16);
    b.Text(0, "FOVb").U32(4, 0x00020001);
    b.Text(DirectoryPosition, "SECd").U32(DirectoryPosition + 4, 0x00020000).U32(DirectoryPosition + 8, Entries);
    for (uint32_t i = 0; i < Entries; ++i) {
        const size_t at = DirectoryPosition + 12 + 12 * i;
        // Sections of 64 bytes lie back to back from 512, so they stay ahead of the directory when
        // its position is at least 512 + 64 x Entries.
        b.U32(at, 512 + 64 * i).U32(at + 4, 64).Text(at + 8, "IMA2");
    }
    b.U32(DirectoryPosition + 12 + 12 * Entries, DirectoryPosition);
    return b;
}

}  // namespace rectest
