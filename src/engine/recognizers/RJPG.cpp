/*
 * Finds the length of JPEG files by walking their markers, and records the sectors passed on the
 * way. CheckBuffer opens a TJPEGParser when a signature hit also passes the virtual CheckSubType,
 * then feeds it one sector per call. An open file is one with a non-null FParser; DropItem turns
 * its parser state and sector runs into an item and closes it, during the scan or from Finalize.
 * The two recognisers share this machinery and differ in their signatures and in CheckSubType,
 * which uses FindPhotoMarker to divide the files between them.
 */
#include "engine/recognizers/RJPG.h"

#include <algorithm>
#include <cstring>

#include "engine/base/QnByteOrder.h"
#include "engine/recognizers/QnRecognizerSupport.h"
#include "engine/recognizers/RTIFFFiles.h"

namespace {

constexpr uint8_t SigJFIF[] = {0xFF, 0xD8, 0xFF, 0xE0};
constexpr uint8_t SigEXIF[] = {0xFF, 0xD8, 0xFF, 0xE1};
// A file is followed for at most this many bytes.
constexpr int64_t MaxFollowedBytes = 0x80000000LL;

// Restart markers stand inside the scan data and carry no length, so the walker must not take them
// for the end of a scan.
bool IsRestartMarker(uint8_t b) { return b >= 0xD0 && b <= 0xD7; }

}  // namespace

// ---- the marker walker ----

TJPEGParser::TJPEGParser(uint32_t FileSector, int32_t StartOffset)
    : FFileSector(FileSector), FStartOffset(StartOffset) {}

// Ends the walk: ProcessData takes no more input afterwards. FileOk is true only when the
// end-of-image marker was reached.
void TJPEGParser::Drop(bool FileOk) {
    FCurState = jpsNone;
    FDropped = true;
    FFileOk = FileOk;
}

// A state machine whose state is kept in members, so the data may be split between calls at any
// byte. FCurFileSize counts the bytes consumed since the start offset, and FLastOkSize is the
// length up to which the structure held.
void TJPEGParser::ProcessData(const uint8_t* Data, int64_t Size) {
    int64_t i = 0;
    while (i < Size && !FDropped) {
        switch (FCurState) {
        case jpsNone: return;
        case jpsStart: {
            // Bytes before the start offset are passed over without being counted in FCurFileSize.
            // An offset of 0 moves straight on to the marker search.
            const int64_t skip = std::min<int64_t>(FStartOffset, Size - i);
            i += skip;
            FStartOffset -= static_cast<int32_t>(skip);
            if (FStartOffset == 0) {
                FCurState = jpsSeek;
                FBytesToSkip = 0;
            }
            break;
        }
        case jpsSeek: {
            // Passes over the rest of a segment, over several calls if need be. The byte after it
            // must be the FF of the next marker.
            const int64_t skip = std::min<int64_t>(FBytesToSkip, Size - i);
            i += skip;
            FCurFileSize += skip;
            FBytesToSkip -= static_cast<uint32_t>(skip);
            if (i == Size) return;
            if (Data[i] != 0xFF) {
                Drop(false);
                return;
            }
            // Taken before the FF is counted, so a bad marker code leaves the file good up to the
            // end of the previous segment.
            FLastOkSize = FCurFileSize;
            ++FCurFileSize;
            ++i;
            FCurState = jpsNextByteMarker;
            break;
        }
        case jpsNextByteMarker: {
            const uint8_t b = Data[i];
            if (b == 0x00 || b == 0xFF) {
                Drop(false);
            } else if (b == 0xD8) {
                // The start of image, only as the very first marker.
                if (FCurFileSize != 1) {
                    Drop(false);
                } else {
                    ++FCurFileSize;
                    ++i;
                    FLastOkSize = FCurFileSize;
                    FCurState = jpsSeek;
                }
            } else if (b == 0xD9) {
                // The FF is counted already, so adding 1 for the code byte gives the complete file
                // length.
                FLastOkSize = FCurFileSize + 1;
                Drop(true);
            } else {
                FLastOkSize = FCurFileSize + 1;
                ++FCurFileSize;
                ++i;
                // The length of the scan header is not read; its bytes go through the jpsScan loop
                // together with the data behind them.
                FCurState = b == 0xDA ? jpsScan : jpsNextByteLengthHi;
            }
            break;
        }
        case jpsNextByteLengthHi:
            FLengthHi = Data[i++];
            ++FCurFileSize;
            FCurState = jpsNextByteLengthLow;
            break;
        case jpsNextByteLengthLow: {
            const uint32_t length = static_cast<uint32_t>(FLengthHi) << 8 | Data[i++];
            ++FCurFileSize;
            if (length < 2) {
                Drop(false);
            } else {
                // The length includes its own two bytes, which are consumed by now: a length of 16
                // leaves 14 bytes to skip.
                FBytesToSkip = length - 2;
                FCurState = jpsSeek;
            }
            break;
        }
        case jpsScan: {
            // Entropy-coded data: an FF followed by 00 (stuffing), 01 or a
            // restart marker belongs to the scan; any other marker ends it.
            while (i < Size) {
                if (Data[i] != 0xFF) {
                    ++i;
                    ++FCurFileSize;
                    continue;
                }
                if (i + 1 == Size) {
                    // Whether this FF starts a marker is told by the next block.
                    ++FCurFileSize;
                    ++i;
                    FCurState = jpsScanMarker;
                    break;
                }
                const uint8_t next = Data[i + 1];
                if (next <= 0x01 || IsRestartMarker(next)) {
                    i += 2;
                    FCurFileSize += 2;
                    continue;
                }
                // The index stays on the FF, so jpsSeek reads it again with nothing to skip and
                // records the good size before the marker.
                FBytesToSkip = 0;
                FCurState = jpsSeek;
                break;
            }
            break;
        }
        case jpsScanMarker: {
            const uint8_t b = Data[i];
            if (b <= 0x01 || IsRestartMarker(b)) {
                ++i;
                ++FCurFileSize;
                FCurState = jpsScan;
            } else {
                // The FF, counted already, starts a marker: good up to it.
                FLastOkSize = FCurFileSize - 1;
                // The code byte is not consumed here, and the FF is in the count, so
                // jpsNextByteMarker finds the same situation as when it is entered from jpsSeek.
                FCurState = jpsNextByteMarker;
            }
            break;
        }
        }
    }
}

// ---- the photo marker search ----

int32_t FindPhotoMarker(const uint8_t* Buffer, int32_t Size, TPhotoMarkerType& MarkerType) {
    // Walks the application segments after the start of image and returns the offset of embedded
    // TIFF data, or -1, in which case MarkerType is left unset. The first segment that is not an
    // application marker ends the search.
    if (!Buffer || Size < 10 || Buffer[0] != 0xFF || Buffer[1] != 0xD8) return -1;
    int64_t p = 2;
    // At least 8 bytes must remain, because the tests below read up to seg[7].
    while (Size - p > 7 && Buffer[p] == 0xFF) {
        const uint8_t marker = Buffer[p + 1];
        const uint8_t* seg = Buffer + p;
        if (marker == 0xE0 && ((seg[4] == 'I' && seg[5] == 'I') || (seg[4] == 'M' && seg[5] == 'M'))) {
            MarkerType = pmtTiff;
            return static_cast<int32_t>(p + 4);
        }
        if (marker == 0xE1) {
            if (std::memcmp(seg + 4, "Exif", 4) != 0) return -1;
            MarkerType = pmtExif;
            // The TIFF data follows the marker, the length and "Exif" with two more bytes, 10 in
            // all. With this segment directly after the start of image, p is 2 and the result is
            // 12.
            return static_cast<int32_t>(p + 10);
        }
        if (marker < 0xE0 || marker > 0xEF) return -1;
        const uint32_t length = BE16(seg + 2);
        if (length < 2) return -1;
        // The length does not cover the two marker bytes: a segment of length 16 at offset 2 puts
        // the next one at 20.
        p += 2 + length;
    }
    return -1;
}

// ---- the JPEG recogniser ----

TJPEGChecker::TJPEGChecker() = default;
TJPEGChecker::~TJPEGChecker() = default;

int32_t TJPEGChecker::GetSignaturesCount() { return 1; }
void TJPEGChecker::GetSignature(int32_t Index, TRawFileSignature& Signature) {
    if (Index == 0)
        Signature = {SigJFIF, static_cast<int32_t>(sizeof SigJFIF)};
    else
        Signature = {};
}
std::string TJPEGChecker::Category() { return CatName_Pictures; }
std::string TJPEGChecker::Description() { return "JPEG images"; }
std::string TJPEGChecker::ExtList() { return ".JPG.JPEG.JPE."; }
std::string TJPEGChecker::CommonExt() { return ".jpg"; }

// TEXIFChecker registers the same JFIF signature, so a file with a photo marker is refused here
// and left to it. Only the sign of the search result matters; the type is ignored.
bool TJPEGChecker::CheckSubType(const TCheckerInData& InData, bool& IsExif, int32_t& ExifDataOffset) {
    IsExif = false;
    ExifDataOffset = 0;
    if (InData.BufferSize < 10 || std::memcmp(InData.Buffer + 6, "JFIF", 4) != 0) return false;
    TPhotoMarkerType type;
    return FindPhotoMarker(InData.Buffer, InData.BufferSize, type) < 0;
}

void TJPEGChecker::Prepare() {
    FParser.reset();
    FCurRunList.clear();
    FRunList.clear();
}

void TJPEGChecker::AddSector(uint32_t Sector) {
    // The offset passed is the sector's position in the file, so it must be advanced after the
    // call.
    AddSectorToRunList(FCurRunList, Sector, FCurOffset);
    FCurOffset += FBytesPerSector;
}

// Builds the item for the open file and closes it. The runs are kept in FRunList, to which Item
// points, so they hold until the next DropItem, Prepare or a Finalize without an open file.
void TJPEGChecker::DropItem(TStream64* DiskStream, TRawItem& Item) {
    if (!FParser) return;
    const uint32_t bps = FBytesPerSector;
    const uint32_t start = FParser->FileSector();
    const bool ok = FParser->Dropped() && FParser->FileOk();
    const int64_t lastOk = FParser->LastOkSize();
    Item.RunsCount = 0;
    Item.RunList = nullptr;
    Item.Beginning = start;
    // If the walk failed within the first sector, just the start of the file is reported. Beyond
    // that, a file without its end marker gets size 0, but its runs still cover the part that
    // held.
    if (!ok && lastOk <= bps) {
        Item.Kind = rikBeginningOnly;
        Item.FileSize = 0;
    } else {
        Item.Kind = rikRunListAndLength;
        int64_t fileSize = ok ? lastOk : 0;
        if (FIsExif && DiskStream) {
            // Some cameras keep TIFF data (previews) beyond the end-of-image marker.
            const int64_t real = static_cast<int64_t>(start) * bps;
            TTIFFParser tiff(DiskStream, real, real + FExifDataOffset);
            tiff.Parse();
            const int64_t room = DiskStream->GetSize() - real;
            // The larger TIFF extent replaces the size only if it goes beyond the walked length
            // and fits between the file start and the end of the stream.
            if (!(tiff.Make() == "Kodak" && tiff.Model().empty()) && tiff.MaxFileSize() > lastOk &&
                tiff.MaxFileSize() <= room)
                fileSize = tiff.MaxFileSize();
        }
        Item.FileSize = fileSize;
        // The runs up to the last good byte, grown to the whole size.
        FRunList.clear();
        int64_t bytes = 0;
        for (const TRawItemRunListRecord& r : FCurRunList) {
            const int64_t runBytes = static_cast<int64_t>(r.Count) * bps;
            if (bytes + runBytes >= lastOk) {
                TRawItemRunListRecord cut = r;
                // Rounds up to whole sectors: 1300 good bytes in 512-byte sectors keep 3 sectors
                // of a longer run, 1536 bytes.
                cut.Count = static_cast<uint32_t>((lastOk - bytes + bps - 1) / bps);
                if (cut.Count > 0) FRunList.push_back(cut);
                bytes += static_cast<int64_t>(cut.Count) * bps;
                break;
            }
            FRunList.push_back(r);
            bytes += runBytes;
        }
        // Extra bytes are taken to follow the last run directly. With 1536 bytes covered and a
        // size of 5000, the run grows by 7 sectors.
        if (!FRunList.empty() && bytes < fileSize)
            FRunList.back().Count += static_cast<uint32_t>((fileSize - bytes + bps - 1) / bps);
        Item.RunsCount = static_cast<int32_t>(FRunList.size());
        Item.RunList = FRunList.empty() ? nullptr : FRunList.data();
    }
    FParser.reset();
    FCurRunList.clear();
}

void TJPEGChecker::CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) {
    if (!InData.Buffer || InData.BytesPerSector == 0 ||
        InData.BufferSize < static_cast<int32_t>(InData.BytesPerSector))
        return;
    FBytesPerSector = InData.BytesPerSector;
    bool reported = false;
    bool isExif = false;
    int32_t exifOffset = 0;
    // A hit that CheckSubType refuses falls through to the branch below and counts as ordinary
    // data of the open file.
    if (SignatureFound && CheckSubType(InData, isExif, exifOffset)) {
        // The previous file has to be reported first, as DropItem still needs its EXIF fields,
        // parser and runs.
        if (FParser) {
            DropItem(InData.DiskStream, OutData.Item);
            OutData.ItemRecognized = reported = true;
        }
        OutData.SectorRecognized = true;
        FIsExif = isExif;
        FExifDataOffset = exifOffset;
        FParser = std::make_unique<TJPEGParser>(InData.Sector, 0);
        // Only one sector is fed even if the buffer holds more, since the following sectors arrive
        // in later calls and would be counted twice.
        FParser->ProcessData(InData.Buffer, FBytesPerSector);
        FLastSector = InData.Sector;
        FCurOffset = FBytesPerSector;
        FCurRunList.assign(1, {0, InData.Sector, 1});
    } else if (FParser && InData.Sector != FLastSector) {
        if (!FParser->Dropped()) {
            FParser->ProcessData(InData.Buffer, FBytesPerSector);
            AddSector(InData.Sector);
            FLastSector = InData.Sector;
            // Closes a file whose end marker does not turn up: with 512-byte sectors, after
            // 4194304 of them.
            if (FCurOffset >= MaxFollowedBytes) {
                DropItem(InData.DiskStream, OutData.Item);
                OutData.ItemRecognized = reported = true;
            }
        }
        // This also reports a file that ended within its first sector. It is closed on the next
        // different sector, which is not added to its runs.
        if (FParser && FParser->Dropped() && !reported) {
            DropItem(InData.DiskStream, OutData.Item);
            OutData.ItemRecognized = true;
        }
    }
    OutData.WantNextSector = FParser != nullptr;
}

bool TJPEGChecker::Finalize(TRawItem& Item) {
    if (!FParser) {
        FRunList.clear();
        return false;
    }
    // Without a stream, DropItem skips the TIFF extension, so the size rests on the marker walk
    // alone.
    DropItem(nullptr, Item);
    return true;
}

// ---- the EXIF recogniser ----

int32_t TEXIFChecker::GetSignaturesCount() { return 2; }
void TEXIFChecker::GetSignature(int32_t Index, TRawFileSignature& Signature) {
    if (Index == 0)
        Signature = {SigEXIF, static_cast<int32_t>(sizeof SigEXIF)};
    else if (Index == 1)
        Signature = {SigJFIF, static_cast<int32_t>(sizeof SigJFIF)};
    else
        Signature = {};
}
std::string TEXIFChecker::Category() { return CatName_Photos; }
std::string TEXIFChecker::Description() { return "Digital photos (EXIF JPEG)"; }

bool TEXIFChecker::CheckSubType(const TCheckerInData& InData, bool& IsExif, int32_t& ExifDataOffset) {
    // Both marker types are accepted, but only real EXIF data sets IsExif and so lets DropItem
    // look for a larger TIFF extent.
    TPhotoMarkerType type = pmtExif;
    const int32_t at = FindPhotoMarker(InData.Buffer, InData.BufferSize, type);
    if (at < 0) return false;
    IsExif = type == pmtExif;
    ExifDataOffset = at;
    return true;
}

void InitializeRJPG() {
    EnsureUnitsInitialized();
    // Guards against registering the two recognisers twice when this is called repeatedly.
    static bool initialized = false;
    if (initialized) return;
    initialized = true;
    RegisterRawFileChecker(std::make_unique<TJPEGChecker>());
    RegisterRawFileChecker(std::make_unique<TEXIFChecker>());
}
