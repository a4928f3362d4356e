// JPEG files: a byte-stream walker of the marker structure that tells where a
// well-formed file ends, and the recognisers of plain JFIF pictures and of
// camera photos that carry EXIF data.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/recognizers/QnRawRecovery.h"

enum TJPEGParserState : int32_t {
    jpsNone = 0,
    jpsStart = 1,
    jpsSeek = 2,
    jpsNextByteMarker = 3,
    jpsNextByteLengthHi = 4,
    jpsNextByteLengthLow = 5,
    jpsScan = 6,
    jpsScanMarker = 7,
};

class TJPEGParser {
public:
    TJPEGParser(uint32_t FileSector, int32_t StartOffset);
    // Consumes Size bytes (fewer once the parser has stopped).
    void ProcessData(const uint8_t* Data, int64_t Size);
    void Drop(bool FileOk);

    TJPEGParserState State() const { return FCurState; }
    int64_t CurFileSize() const { return FCurFileSize; }
    int64_t LastOkSize() const { return FLastOkSize; }
    bool Dropped() const { return FDropped; }
    bool FileOk() const { return FFileOk; }
    uint32_t FileSector() const { return FFileSector; }

private:
    uint32_t FFileSector;
    int64_t FCurFileSize = 0;
    int64_t FLastOkSize = 0;
    uint32_t FBytesToSkip = 0;
    TJPEGParserState FCurState = jpsStart;
    int32_t FStartOffset;
    bool FDropped = false;
    bool FFileOk = false;
    uint8_t FLengthHi = 0;
};

enum TPhotoMarkerType : int32_t { pmtExif = 0, pmtTiff = 1 };

// The offset of the TIFF header that an EXIF (APP1 "Exif") or a TIFF-bearing
// APP0 segment holds, or -1.
int32_t FindPhotoMarker(const uint8_t* Buffer, int32_t Size, TPhotoMarkerType& MarkerType);

class TJPEGChecker : public TRawFileChecker {
public:
    TJPEGChecker();
    ~TJPEGChecker() override;

    int32_t GetSignaturesCount() override;
    void GetSignature(int32_t Index, TRawFileSignature& Signature) override;
    std::string Category() override;
    std::string Description() override;
    std::string ExtList() override;
    std::string CommonExt() override;
    void Prepare() override;
    void CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) override;
    bool Finalize(TRawItem& Item) override;

    // Whether a file of this checker's kind begins at the sector.
    virtual bool CheckSubType(const TCheckerInData& InData, bool& IsExif, int32_t& ExifDataOffset);

private:
    void AddSector(uint32_t Sector);
    void DropItem(TStream64* DiskStream, TRawItem& Item);

    std::unique_ptr<TJPEGParser> FParser;
    uint32_t FBytesPerSector = 512;
    bool FIsExif = false;
    int32_t FExifDataOffset = 0;
    std::vector<TRawItemRunListRecord> FCurRunList;
    std::vector<TRawItemRunListRecord> FRunList;
    uint32_t FLastSector = 0;
    int64_t FCurOffset = 0;
};

class TEXIFChecker : public TJPEGChecker {
public:
    int32_t GetSignaturesCount() override;
    void GetSignature(int32_t Index, TRawFileSignature& Signature) override;
    std::string Category() override;
    std::string Description() override;
    bool CheckSubType(const TCheckerInData& InData, bool& IsExif, int32_t& ExifDataOffset) override;
};

// The initialisation of this unit: registers its recognisers once.
void InitializeRJPG();
