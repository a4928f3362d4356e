// Minolta MRW raw photos, sized in one step from the picture's dimensions and
// the length of the header blocks.
#pragma once

#include "engine/recognizers/QnRawRecovery.h"

class TMinoltaMRWChecker : public TRawFileChecker {
public:
    int32_t GetSignaturesCount() override { return 0; }
    void GetSignature(int32_t Index, TRawFileSignature& Signature) override;
    int32_t GetSignaturesCount2() override;
    void GetSignature2(int32_t Index, TRawFileSignature2& Signature) override;
    std::string Category() override;
    std::string Description() override;
    std::string ExtList() override;
    std::string CommonExt() override;
    void CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) override;
};

// The initialisation of this unit: registers its recogniser once.
void InitializeRMinoltaMRW();
