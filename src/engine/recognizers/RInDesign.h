// Recognisers of Adobe InDesign documents, libraries and books: a sequence of
// 4096-byte blocks, each closed by a checksum, behind two master pages that
// state the number of blocks, and an optional trailer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/recognizers/QnRawRecovery.h"

constexpr uint32_t IN_DESIGN_FILE_BLOCK_SIZE = 4096;

// One block of the body.
struct TInDesignCluster {
    uint8_t Data[4092];
    uint16_t CheckSum1;  // little-endian in the file
    uint16_t CheckSum2;
};
static_assert(sizeof(TInDesignCluster) == IN_DESIGN_FILE_BLOCK_SIZE);

// Layout of the master page and trailer, as far as the recognisers read it.
namespace InDesignLayout {
inline constexpr uint8_t MasterPageId[16] = {0x06, 0x06, 0xED, 0xF5, 0xD8, 0x1D, 0x46, 0xE5,
                                             0xBD, 0x31, 0xEF, 0xE7, 0xFE, 0x74, 0xB7, 0x1D};
inline constexpr uint8_t TrailerId[16] = {0xDE, 0x39, 0x39, 0x79, 0x51, 0x88, 0x4B, 0x6C,
                                          0x8E, 0x63, 0xEE, 0xF8, 0xAE, 0xE0, 0xDD, 0x38};
constexpr uint32_t KindOffset = 16;            // 8 characters
constexpr uint32_t FirstPageFlagOffset = 264;  // bit 0: the first master page
constexpr uint32_t BlockCountOffset = 280;     // 32-bit little-endian
constexpr uint32_t TrailerLengthOffset = 24;   // 32-bit little-endian
constexpr uint32_t MaxTrailerLength = 163840000;
// Whether the 4096 bytes at Block close with their checksum.
bool IsBlockSound(const uint8_t* Block);
}  // namespace InDesignLayout

class TAdobeInDesignDocument : public TRawFileChecker {
public:
    TAdobeInDesignDocument() = default;
    ~TAdobeInDesignDocument() override = default;

    int32_t GetSignaturesCount() override { return 1; }
    void GetSignature(int32_t Index, TRawFileSignature& Signature) override;
    std::string Category() override { return CatName_Documents; }
    std::string Description() override { return "Adobe InDesign Document"; }
    std::string ExtList() override { return ".INDD.INDT."; }
    std::string CommonExt() override { return ".indd"; }
    uint32_t MacOSCreator() override { return 0; }
    uint32_t MacOSFileType() override { return 0; }
    void Prepare() override;
    void CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) override;
    bool Finalize(TRawItem& Item) override;

protected:
    // The 8 characters of the file kind that follow the master-page identifier.
    virtual const char* FileKind() const { return "DOCUMENT"; }

private:
    void DropFile(TCheckerOutData& OutData);
    void FillItem(TRawItem& Item);
    void MasterPage(const TCheckerInData& InData, TCheckerOutData& OutData);
    void NextSector(const TCheckerInData& InData, TCheckerOutData& OutData);
    void SkipRestOfBlock(uint32_t B);

    uint8_t FSignature[24] = {};
    bool FParsingFile = false;
    std::unique_ptr<TInDesignCluster> FBuffer;
    int32_t FBytesInBuffer = 0;
    uint32_t FSkipSectors = 0;
    uint32_t FCurFileStartSector = 0;
    // Body sizes are 64-bit: N blocks of 4096 bytes need not fit 32 bits.
    uint64_t FCurFileBodySizeTotal = 0;
    uint64_t FCurFileBodySize = 0;
    uint32_t FCurFileTailSize = 0;
    uint32_t FBytesPerSector = 512;
    int64_t FDiskSectorsCount = 0;  // of the item being scanned
    TRawItemRunListRecord FTempRL;
};

class TAdobeInDesignLibrary : public TAdobeInDesignDocument {
public:
    std::string Description() override { return "Adobe InDesign Library"; }
    std::string ExtList() override { return ".INDL."; }
    std::string CommonExt() override { return ".indl"; }

protected:
    const char* FileKind() const override { return "LIBRARY4"; }
};

class TAdobeInDesignBook : public TAdobeInDesignDocument {
public:
    std::string Description() override { return "Adobe InDesign Book"; }
    std::string ExtList() override { return ".INDB."; }
    std::string CommonExt() override { return ".indb"; }

protected:
    const char* FileKind() const override { return "BOOKBOOK"; }
};

// The initialisation of this unit: registers document, library and book once.
void InitializeRInDesign();
