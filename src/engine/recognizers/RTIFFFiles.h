// TIFF pictures and the camera raw formats built on TIFF (DNG, NEF, ARW, CR2,
// ORF, PEF ...): a walker of the image file directories that works out the
// largest offset any structure of the file reaches and tells the kind of file
// from its maker, model and tags; and the recogniser built on it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/recognizers/QnRawRecovery.h"

enum TTIFFFileType : int32_t {
    tiffDNG = 0,
    tiffNEF = 1,
    tiffARW = 2,
    tiffSRW = 3,
    tiffSR2 = 4,
    tiffCR2 = 5,
    tiffORF = 6,
    tiffDCR = 7,
    tiffK25 = 8,
    tiffKDC = 9,
    tiffPEF = 10,
    tiffMEF = 11,
    tiffERF = 12,
    tiff3FR = 13,
    tiffPanasonicRAW = 14,
    tiffLeicaRAW = 15,
    tiffGenericPhoto = 16,
    tiffGeneric = 17,
    tiffCorrupted = 18,
};

enum TIFDType : int32_t {
    ttIFD = 0,
    ttExifIFD = 1,
    ttSubIFD = 2,
    ttSonyMakerNote = 3,
    ttMinoltaIFD = 4,
    ttOlympusMakerNote = 5,
    ttEpsonMakerNote = 6,
    ttGPSIFD = 7,
    ttMakerNoteIFD = 8,
    ttKodakIFD = 9,
    ttCanonIFDs = 10,
    ttCanonPreviewImageInfoIFD = 11,
};

inline constexpr uint16_t COMPRESSION_SONY_ARW = 0x7FFF;

// A 12-byte directory entry in host order; Raw keeps the value field as stored.
struct TTIFFDirEntry {
    uint16_t EntryTag = 0;
    uint16_t EntryType = 0;
    uint32_t Count = 0;
    uint32_t ValueOffset = 0;
    uint8_t Raw[4] = {};
};

struct TIFDOffset {
    uint32_t IFDOffset = 0;  // from the TIFF header
    TIFDType IFDType = ttIFD;
    int32_t IFDIndex = 0;
    bool NBO = true;  // little-endian ("II")
};

class TBufferedReadStream64;

class TTIFFParser {
public:
    // RealStartOffset: where the whole file starts; StartOffset: where its
    // TIFF header is (directory offsets count from there).
    TTIFFParser(TStream64* Stream, int64_t RealStartOffset, int64_t StartOffset);
    ~TTIFFParser();
    TTIFFParser(const TTIFFParser&) = delete;
    TTIFFParser& operator=(const TTIFFParser&) = delete;

    // Never raises for damaged data; restores the stream position.
    void Parse();

    TTIFFFileType FileType() const { return FFileType; }
    const std::string& Make() const { return FMake; }
    const std::string& Model() const { return FModel; }
    const std::string& DNGFileName() const { return FDNGFileName; }
    int64_t MaxFileSize() const { return FMaxFileSize; }

private:
    struct TDirState;
    bool ReadAt(int64_t Position, void* Buffer, int64_t Count);
    bool ReadEntry(int64_t Position, bool NBO, TTIFFDirEntry& Entry);
    bool ReadValues(const TTIFFDirEntry& Entry, bool NBO, uint32_t MaxCount, std::vector<uint32_t>& Values);
    std::string ReadText(const TTIFFDirEntry& Entry, uint32_t MaxCount);
    bool CheckHeader(bool& NBO, uint32_t& FirstIFD);
    void Queue(uint32_t Offset, TIFDType Type, int32_t Index, bool NBO);
    void ParseIFD(const TIFDOffset& IFD);
    bool HandleMainTag(const TTIFFDirEntry& Entry, const TIFDOffset& IFD, TDirState& D);
    void HandleMakerNoteTag(const TTIFFDirEntry& Entry, const TIFDOffset& IFD, TDirState& D);
    void ParseMakerNote(uint32_t Offset, bool NBO);
    bool ParseJPEG(bool Flag, int64_t& Size, int64_t Position);
    void FinalChecks();
    bool IsCanonMaker() const;
    bool IsMinoltaMaker() const;

    TStream64* FStream;
    std::unique_ptr<TBufferedReadStream64> FBS;
    int64_t FStartOffset;
    int64_t FRealStartOffset;
    std::deque<TIFDOffset> FIFDS;
    // What one parse may cost, whatever the header claims: directories are
    // parsed once per offset and kind, a JPEG once per position and limit,
    // and all reads together stay within a byte budget.
    std::set<std::pair<uint32_t, int>> FParsedIFDs;
    std::map<std::pair<int64_t, bool>, std::optional<int64_t>> FParsedJPEGs;
    int64_t FReadBudget = 0;
    char FORFHdrChar = 0;
    uint32_t FARWDataOffset = 0;
    uint32_t FARWCompressedSize = 0;
    bool FHasTIFFEPVersion = false;
    bool FHasSubIFDs = false;
    bool FHasKodakIFD = false;
    bool FStartOffsetsAreTheSame;
    uint32_t FOlympusLevel2BaseOffset = 0;
    TTIFFFileType FFileType = tiffCorrupted;
    std::string FMake;
    std::string FModel;
    std::string FDNGFileName;
    uint32_t FMaxWidth = 0;
    uint32_t FMaxHeight = 0;
    int64_t FMaxFileSize = 0;
};

class TTIFFChecker : public TRawFileChecker {
public:
    TTIFFChecker();

    int32_t GetSignaturesCount() override;
    void GetSignature(int32_t Index, TRawFileSignature& Signature) override;
    std::string Category() override;
    std::string Description() override;
    std::string ExtList() override;
    std::string CommonExt() override;
    int32_t SubTypesCount() override;
    std::string SubTypeDescription(int32_t Index) override;
    std::string SubTypeCommonExt(int32_t Index) override;
    std::string SubTypeCategory(int32_t Index) override;
    bool SubTypeGetSelectedForRecovery(int32_t Index) override;
    void SubTypeSetSelectedForRecovery(int32_t Index, bool Value) override;
    int32_t DetermineSubType(TStream64* Stream, WideString& FileName) override;
    void CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) override;

    // The extension list of a sub-type (".DNG."), empty outside 0-16.
    static std::string SubTypeExtList(int32_t Index);

private:
    TRawItemRunListRecord FRunListRecord;
    bool FSelected[19];
};

// The initialisation of this unit: registers its recogniser once.
void InitializeRTIFFFiles();
