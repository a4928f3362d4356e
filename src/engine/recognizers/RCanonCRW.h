// Canon CRW raw photos: the recogniser follows a file sector by sector until
// the directory at the end of its root heap shows where it ends. Also the
// check for the optional data block Canon cameras append to raw files.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/recognizers/QnRawRecovery.h"

// Whether a "CANON OPTIONAL DATA" block begins at Position; Size gets its
// length. The stream position is restored.
bool CheckForCanonOptionalData(TStream64* Stream, int64_t& Size, int64_t Position);

// A directory entry of a CRW heap.
struct TCRWTag {
    uint16_t Tag = 0;
    uint32_t Size = 0;
    uint32_t Offset = 0;  // from the heap's start
};

class TCanonCRWChecker : public TRawFileChecker {
public:
    int32_t GetSignaturesCount() override;
    void GetSignature(int32_t Index, TRawFileSignature& Signature) override;
    std::string Category() override;
    std::string Description() override;
    std::string ExtList() override;
    std::string CommonExt() override;
    bool CanTryToExtractFileName() override { return true; }
    WideString ExtractFileName(TStream64* Stream) override;
    void Prepare() override;
    void CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) override;
    bool Finalize(TRawItem& Item) override;

    bool CheckOptData(TStream64* Stream, int64_t& Size, int64_t Position) {
        return CheckForCanonOptionalData(Stream, Size, Position);
    }

private:
    bool SearchFileEnd(const uint8_t* W, int32_t Count, int32_t& Pos, int64_t Base) const;
    void DropPending(TRawItem& Item);

    bool FParsingFile = false;
    int64_t FStartSector = 0;
    int64_t FLastSector = -1;
    int64_t FCurOffset = 0;
    int64_t FFileSize = 0;
    bool FNativeByteOrder = true;
    uint8_t FLastSectorData[15] = {};
    std::vector<TRawItemRunListRecord> FCurRunList;
    std::vector<TRawItemRunListRecord> FRunList;
};

// The initialisation of this unit: registers its recogniser once.
void InitializeRCanonCRW();
