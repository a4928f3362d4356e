// Recognisers of the ISO base media family (MP4, 3GPP, QuickTime, iTunes
// audio and video, JPEG 2000 JP2 and Motion JPEG 2000) and of bare JPEG 2000
// codestreams. A box walker follows the nested boxes of a file sector by
// sector and keeps the extent of the boxes seen.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/recognizers/QnRawRecovery.h"
#include "engine/recognizers/QnRecognizerSupport.h"

enum TParserState : int32_t {
    psStart = 0,
    psBox = 1,
    psBoxSize64 = 2,
    psBoxVersion = 3,
    psBoxError = 4,
    psBoxDataStart = 5,
    psBoxData = 6,
    psSubParser = 7,
    psDone = 8,
};

enum TJPEG2000ParserState : int32_t {
    j2psStart = 0,
    j2psSeek = 1,
    j2psMarker = 2,
    j2psMarkerLengthHi = 3,
    j2psMarkerLengthLow = 4,
    j2psTileMarkerLengthHi = 5,
    j2psTileMarkerLengthLow = 6,
    j2psTile = 7,
    j2psTileNHigh = 8,
    j2psTileNLow = 9,
    j2psTileSizeHH = 10,
    j2psTileSizeHL = 11,
    j2psTileSizeLH = 12,
    j2psTileSizeLL = 13,
    j2psDone = 14,
};

enum TISOMediaFileType : int32_t {
    ftyp3GPP = 0,
    ftyp3GPP2 = 1,
    ftypMP4 = 2,
    ftypJPEG2000 = 3,
    ftypMJPEG2000 = 4,
    ftypM4A = 5,
    ftypM4B = 6,
    ftypM4P = 7,
    ftypM4V = 8,
    ftypMQT = 9,
    ftypQT = 10,
    ftypGeneral = 11,
};

using TFourCC = std::array<char, 4>;

namespace ISOMedia {
TFourCC MakeType(const char* s);
bool IsValidType(const uint8_t* t);
bool IsVersionedType(const TFourCC& t);
bool IsLeafType(const TFourCC& t);
// A type that files of the family put at their top level.
bool IsTopLevelType(const TFourCC& t);
// The sub-type that brand B gives a file thought to be of type T.
TISOMediaFileType BrandMap(const TFourCC& B, TISOMediaFileType T);
}  // namespace ISOMedia

// Walks a JPEG 2000 codestream's markers and tile parts sector by sector.
class TJPEG2000Parser {
public:
    // StartOffset: where the codestream begins in the first sector.
    TJPEG2000Parser(uint32_t Sector, uint32_t StartOffset, uint32_t BytesPerSector);
    // Sectors must follow one another.
    void ProcessSector(uint32_t Sector, const uint8_t* Data);
    void Drop(bool FileOk);

    bool Done() const { return FCurState == j2psDone; }
    bool FileOk() const { return FFileOk; }
    int64_t FileSize() const { return FFileSize; }
    uint32_t FileSector() const { return FFileSector; }
    uint32_t BytesPerSectorValue() const { return FBytesPerSector; }

private:
    bool TakeByte(uint8_t b);

    bool FFileOk = false;
    int64_t FFileSize = 0;
    uint32_t FFileSector;
    uint32_t FLastSector;
    bool FStarted = false;
    int64_t FCurFileSize = 0;  // bytes of the codestream consumed
    int64_t FLastOkSize = 0;
    int64_t FBytesToSkip = 0;
    TJPEG2000ParserState FCurState = j2psStart;
    uint32_t FStartOffset;
    int64_t FTileSize = 0;  // bytes left in the open tile part
    bool FTileOpen = false;
    bool FFirstMarker = true;
    uint32_t FLength = 0;  // a length field being assembled
    uint32_t FBytesPerSector;
};

// One open box level.
struct TParserContext {
    int64_t StartOffset = 0;       // where the level's data starts, from the file's start
    int64_t ProcessedSize = 0;     // bytes of the level consumed
    int64_t BoxDataSize = 0;       // of the box being read; -1 up to the level's end
    int64_t RemDataSize = 0;       // data bytes of the current box still to skip
    int64_t MaxProcessedSize = 0;  // the level's size
    int32_t psBytes = 0;           // header bytes collected
    int32_t BoxesCount = 0;        // boxes begun at this level
    bool BoxRunsToEnd = false;
    TFourCC BoxType{};
    uint32_t Version = 0;
    uint8_t RawBox[20] = {};
};

class TISOFileParser {
public:
    TISOFileParser(uint32_t StartSector, int64_t MaxSize, uint32_t BytesPerSector);
    virtual ~TISOFileParser();

    // Consumes one sector of BytesPerSector bytes; false when done or dropped.
    bool NextSector(uint32_t Sector, const uint8_t* Data);
    void Drop();
    // Whole sectors of box data that may be skipped, and skipping them.
    int64_t CanSkipSectors() const;
    void SkipSectors(int64_t Count);

    bool Done() const { return FState == psDone; }
    uint32_t FileStartSector() const { return FStartSector; }
    uint32_t LastOkSector() const { return FLastOkSector; }
    int64_t LastOkSize() const { return FLastOkSize; }
    // The boxes seen declare more than was read.
    bool Incomplete() const { return FLastOkSize > FConsumed; }
    int32_t BoxesCount() const { return FRootBoxesCount; }
    // The next sector begins a box header.
    bool NextBoxAtStartOfNextSector() const;
    uint32_t BytesPerSectorValue() const { return FBytesPerSector; }

protected:
    // Answers true to stop the walk.
    virtual bool BoxData(const TFourCC& btype, uint32_t version, int64_t dataSize, int64_t dataOffset);
    virtual void BoxDone() {}
    virtual bool InvokeSubParsers() { return true; }

private:
    TParserContext& Ctx() { return FContexts.back(); }
    void Step(const uint8_t* Data, uint32_t& Pos);
    bool Collect(const uint8_t* Data, uint32_t& Pos, int32_t Count);
    void HeaderDone();
    void BoxDataStart();
    void OpenLevel(int64_t Size);
    void MoveToParentContex();
    void UpdateFileSize();
    bool NeedsByte() const;

    uint32_t FStartSector;
    int64_t FLastOkSize = 0;
    uint32_t FLastOkSector;
    uint32_t FLastSector;
    bool FStarted = false;
    int64_t FConsumed = 0;
    std::vector<TParserContext> FContexts;  // the innermost level last
    TParserState FState = psStart;
    std::unique_ptr<TJPEG2000Parser> FSubParser;
    int32_t FRootBoxesCount = 0;
    uint32_t FBytesPerSector;
};

// One element of the stream walker's box path.
struct TBoxData {
    TFourCC btype{};
    uint32_t bversion = 0;
    int64_t dataOffset = 0;
    int64_t dataSize = 0;
    TBoxData* Parent = nullptr;
};

class TISOFileStreamParser : public TISOFileParser {
public:
    using TOnBoxData = std::function<void(TStream64* Stream, TBoxData* Box, bool& Stop)>;
    TISOFileStreamParser(TStream64* Stream, TOnBoxData OnBoxData);
    // Walks the whole stream, reporting every box to the callback.
    void Parse();

protected:
    bool BoxData(const TFourCC& btype, uint32_t version, int64_t dataSize, int64_t dataOffset) override;
    void BoxDone() override;
    bool InvokeSubParsers() override { return false; }

private:
    TOnBoxData FOnBoxData;
    std::vector<std::unique_ptr<TBoxData>> FPath;  // the innermost box last
    TStream64* FStream;
};

class TISOMediaChecker : public TRawFileChecker {
public:
    TISOMediaChecker();
    ~TISOMediaChecker() override;

    int32_t GetSignaturesCount() override { return 0; }
    void GetSignature(int32_t Index, TRawFileSignature& Signature) override;
    int32_t GetSignaturesCount2() override { return 9; }
    void GetSignature2(int32_t Index, TRawFileSignature2& Signature) override;
    std::string Category() override { return CatName_MediaFiles; }
    std::string Description() override { return "ISO Media Files"; }
    std::string ExtList() override;
    std::string CommonExt() override;
    int32_t SubTypesCount() override { return 11; }
    std::string SubTypeDescription(int32_t Index) override;
    std::string SubTypeCommonExt(int32_t Index) override;
    std::string SubTypeCategory(int32_t Index) override;
    bool SubTypeGetSelectedForRecovery(int32_t Index) override;
    void SubTypeSetSelectedForRecovery(int32_t Index, bool Value) override;
    int32_t DetermineSubType(TStream64* Stream, WideString& FileName) override;
    void Prepare() override;
    void CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) override;
    bool Finalize(TRawItem& Item) override;

private:
    void DropParser(TCheckerOutData& OutData);
    void DropPending(TRawItem& Item);
    void OnBoxData(TStream64* Stream, TBoxData* Box, bool& Stop);

    std::unique_ptr<TISOFileParser> FParser;
    // Found files in the order they ended; one leaves per call.
    std::deque<TPendingFile> FPending;
    TRawItemRunListRecord FRunListRecord;
    bool FSelected[12];
    std::string FArtist, FAlbum, FName;
    bool FProtectedMedia = false;
    bool FAudioBook = false;
    int32_t FParseLevel = 0;
};

class TJPEG2000KChecker : public TRawFileChecker {
public:
    TJPEG2000KChecker() = default;
    ~TJPEG2000KChecker() override;

    int32_t GetSignaturesCount() override { return 1; }
    void GetSignature(int32_t Index, TRawFileSignature& Signature) override;
    std::string Category() override { return CatName_Pictures; }
    std::string Description() override { return "JPEG 2000 Images (J2K)"; }
    std::string ExtList() override { return ".J2K."; }
    std::string CommonExt() override { return ".j2k"; }
    void Prepare() override;
    void CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) override;
    bool Finalize(TRawItem& Item) override;

private:
    void DropParser(TCheckerOutData& OutData);
    void DropPending(TRawItem& Item);

    std::unique_ptr<TJPEG2000Parser> FParser;
    std::deque<TPendingFile> FPending;
    TRawItemRunListRecord FRunListRecord;
};

// The initialisation of this unit: registers the ISO media and the JPEG 2000
// codestream recognisers once.
void InitializeRISOMedia();
