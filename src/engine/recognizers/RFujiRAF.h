// Fuji RAF raw photos, sized in one step from the offsets of their header.
#pragma once

#include "engine/recognizers/QnRawRecovery.h"

class TFujiRAFChecker : public TRawFileChecker {
public:
    int32_t GetSignaturesCount() override;
    void GetSignature(int32_t Index, TRawFileSignature& Signature) override;
    std::string Category() override;
    std::string Description() override;
    std::string ExtList() override;
    std::string CommonExt() override;
    void CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) override;
};

// The initialisation of this unit: registers its recogniser once.
void InitializeRFujiRAF();
