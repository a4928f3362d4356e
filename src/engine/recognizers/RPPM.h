// Recognisers of the Netpbm images (bitmaps, gray maps and pixel maps, in
// their text and binary forms). The file's end is found exactly by reading
// the text header and counting the raster's samples.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/recognizers/QnRawRecovery.h"

// A byte-wise reader of a Netpbm file: the header's numbers, then the samples.
class TPMParser {
public:
    TPMParser() = default;
    // Takes up to Len bytes, stopping after the byte on which the file is
    // complete or broken. False when already complete or failed on entry,
    // or when it fails in this call.
    bool Parse(const uint8_t* Data, int64_t Len);

    bool Complete() const { return FState == StateComplete; }
    bool Failed() const { return FState == StateFailed; }
    // The size the header predicts for the binary formats; 0 until known and
    // for the text formats.
    int64_t FileSize() const { return FFileSize; }
    // Bytes consumed so far, over all calls.
    int64_t Position() const { return FPosition; }
    uint8_t Format() const { return FFormat; }

    // States.
    static constexpr uint8_t StateMagic = 0, StateNumber = 1, StateBinary1 = 2, StateBinary2First = 3,
                             StateBinary2Second = 4, StateBetween = 5, StateComment = 6, StateComplete = 7,
                             StateFailed = 8;
    // FExpected values.
    static constexpr uint8_t ExpWidth = 1, ExpHeight = 2, ExpMaxValue = 3, ExpSamples = 4;

private:
    // Answers false when the byte failed the parse or completed it.
    bool TakeByte(uint8_t b, int64_t position);
    bool EndNumber(int64_t position);
    void Enter(uint8_t State);
    void Expect(uint8_t K);
    bool Fail();

    int64_t FFileSize = 0;
    int64_t FPosition = 0;
    uint8_t FFormat = 6;  // 6: not known yet
    uint8_t FState = StateMagic;
    std::string FToken;
    uint8_t FExpected = 0;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FMaxValue = 0;
    int64_t FSamplesCount = 0;
    int64_t FSamplesRead = 0;
    int32_t FSample = 0;
};

class TPPMImagesChecker : public TRawFileChecker {
public:
    int32_t GetSignaturesCount() override { return 2; }
    void GetSignature(int32_t Index, TRawFileSignature& Signature) override;
    std::string Category() override { return CatName_Pictures; }
    std::string Description() override { return "Portable Pixel Map (PPM) images"; }
    std::string ExtList() override { return ".PPM."; }
    std::string CommonExt() override { return ".ppm"; }
    void Prepare() override;
    void CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) override;
    bool Finalize(TRawItem& Item) override;

protected:
    // Signatures of this class, two bytes each.
    virtual const char* Magic(int32_t Index) const;

private:
    bool DropFile(TRawItem& Item);

    std::unique_ptr<TPMParser> FParser;
    int64_t FLastSector = -1;
    std::vector<TRawItemRunListRecord> FRunList;
    std::vector<TRawItemRunListRecord> FResultRunList;
};

class TPGMImagesChecker : public TPPMImagesChecker {
public:
    std::string Description() override { return "Portable Gray Map (PGM) images"; }
    std::string ExtList() override { return ".PGM."; }
    std::string CommonExt() override { return ".pgm"; }

protected:
    const char* Magic(int32_t Index) const override;
};

class TPBMImagesChecker : public TPPMImagesChecker {
public:
    std::string Description() override { return "Portable Bitmap (PBM) images"; }
    std::string ExtList() override { return ".PBM."; }
    std::string CommonExt() override { return ".pbm"; }

protected:
    const char* Magic(int32_t Index) const override;
};

// The initialisation of this unit: registers PPM, PGM and PBM once.
void InitializeRPPM();
