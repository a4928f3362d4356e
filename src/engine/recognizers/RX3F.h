// Sigma X3F photos: followed sector by sector until the section directory at
// the end of the file and the pointer to it that closes the file.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/recognizers/QnRawRecovery.h"

class TX3FPhotosChecker : public TRawFileChecker {
public:
    int32_t GetSignaturesCount() override { return 0; }
    void GetSignature(int32_t Index, TRawFileSignature& Signature) override;
    int32_t GetSignaturesCount2() override;
    void GetSignature2(int32_t Index, TRawFileSignature2& Signature) override;
    std::string Category() override;
    std::string Description() override;
    std::string ExtList() override;
    std::string CommonExt() override;
    void Prepare() override;
    void CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) override;
    bool Finalize(TRawItem& Item) override;

private:
    void DropPending(TRawItem& Item);
    // Walks one sector of the file; true when the file is complete or must end.
    bool WalkSector(const uint8_t* Sector, uint32_t BytesPerSector, bool& Complete);

    bool FParsingFile = false;
    int64_t FStartSector = 0;
    int64_t FLastSector = -1;
    int64_t FCurOffset = 0;
    int64_t FFileSize = 0;
    int64_t FDirectoryPosition = 0;  // file offset of "SECd"
    int32_t FState = 0;
    uint32_t FEntriesCount = 0;
    uint32_t FEntriesLeft = 0;
    int64_t FEntryOffset = 0;
    std::vector<TRawItemRunListRecord> FCurRunList;
    std::vector<TRawItemRunListRecord> FRunList;
};

// The initialisation of this unit: registers its recogniser once.
void InitializeRX3F();
