// Compound documents (the compound file binary format of Word, Excel,
// PowerPoint, Outlook messages, installer databases ...): a strict header
// test, a reader that finds the document's kind and end from its allocation
// tables and directory, and the recogniser that confirms a header by the root
// directory entry where the header says the directory begins.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/recognizers/QnRawRecovery.h"

inline constexpr uint8_t OLEDOC_HEADER_MAGIC[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
inline constexpr uint32_t OLEDOC_PROPERTY_NULL = 0xFFFFFFFF;
inline constexpr uint32_t OLEDOC_BLOCK_END_OF_CHAIN = 0xFFFFFFFE;
inline constexpr uint32_t OLEDOC_SPECIAL_BLOCK = 0xFFFFFFF0;  // this and above are special numbers
inline constexpr uint8_t OLEDOC_PROPERTY_TYPE_DIR = 1;
inline constexpr uint8_t OLEDOC_PROPERTY_TYPE_FILE = 2;
inline constexpr uint8_t OLEDOC_PROPERTY_TYPE_ROOT = 5;
inline constexpr char16_t RootEntryName[] = u"Root Entry";

// The 512-byte header, read field by field (little-endian).
struct TOleDocFileHeader {
    uint8_t Magic[8] = {};
    uint8_t ClsId[16] = {};
    uint16_t Revision = 0;
    uint16_t Version = 0;
    uint16_t Unk3 = 0;  // byte order mark
    uint16_t BigBlockSize_log2 = 0;
    uint16_t SmallBlockSize_log2 = 0;
    uint16_t Unk4 = 0;
    uint8_t Unk5[8] = {};
    uint32_t BlocksCount = 0;         // BAT sectors
    uint32_t PropertyFirstBlock = 0;  // first directory sector
    uint32_t Unk6 = 0;
    uint32_t BigFileSize = 0;  // mini-stream cutoff
    uint32_t SBlocksFirstBlock = 0;
    uint32_t SBlocksBlocksCount = 0;
    uint32_t XBlocksFirstBlock = 0;
    uint32_t XBlocksBlocksCount = 0;
    uint32_t BlockAllocationTable[109] = {};

    static constexpr size_t Size = 512;
    // Data holds at least Size bytes.
    static TOleDocFileHeader Parse(const uint8_t* Data);
};

// A 128-byte directory entry.
struct TOleDocProperty {
    char16_t Name[32] = {};
    uint16_t NameSize = 0;
    uint8_t PropertyType = 0;
    uint8_t NodeColor = 0;
    uint32_t PrevProperty = 0;
    uint32_t NextProperty = 0;
    uint32_t ChildProperty = 0;
    uint8_t GUID[16] = {};
    uint32_t UserFlags = 0;
    uint64_t CreationTime = 0;
    uint64_t ModificationTime = 0;
    uint32_t StreamStartBlock = 0;
    uint32_t StreamSize = 0;
    uint32_t Unknown = 0;

    static constexpr size_t Size = 128;
    static TOleDocProperty Parse(const uint8_t* Data);
    // The name up to its first zero.
    std::u16string NameText() const;
};

enum TOleDocPropertyKind : int32_t {
    odpkRootEntry = 0,
    odpkNodeFile = 1,
    odpkNodeDir = 2,
    odpkLockBytes = 3,
    odpkProperty = 4,
    odpkUnknown = 5,
    odpkEmpty = 6,
    odpkInvalid = 7,
};

enum TOleDocFileType : int32_t {
    odftMSWord_Doc = 0,
    odftMSWord_Dot = 1,
    odftMSExcel_Xls = 2,
    odftMSExcel_Xlt = 3,
    odftMSExcel_Xla = 4,
    odftMSPowerPoint_Ppt = 5,
    odftMSPowerPoint_Ppa = 6,
    odftMAPIMessage_Msg = 7,
    odftOutlookTemplate_Oft = 8,
    odftMSBinder_Obd = 9,
    odftMSGraph_Gra = 10,
    odftFlashProjectFla = 11,
    odftInstallShield_Msi = 12,
    odftInstallShield_Mst = 13,
    odftInstallShield_Msp = 14,
    odftUnknown = 15,
};

// Whether Header (512 bytes) is a plausible compound-file header on a medium
// of FileSectors sectors of SectorSize bytes.
bool IsThisOleDocFileHeader(const uint8_t* Header, uint64_t FileSectors, uint32_t SectorSize);
// Classifies a 128-byte directory entry against a medium of that size.
TOleDocPropertyKind ClassifyOleDocProperty(const uint8_t* Entry, uint64_t FileSectors, uint32_t SectorSize,
                                           bool IsRoot);

// Reads one compound file from a stream that starts at its header.
class TOleDocReader {
public:
    TOleDocReader(TStream64* Stream, bool OwnStream);
    ~TOleDocReader();
    TOleDocReader(const TOleDocReader&) = delete;
    TOleDocReader& operator=(const TOleDocReader&) = delete;

    bool GotValidHeader() const { return FGotValidHeader; }
    const TOleDocFileHeader& Header() const { return FHeader; }
    // Raises EReadError "Stream read error" for an entry beyond the directory.
    void GetProperty(int32_t Index, TOleDocProperty& Property);
    // The first sector (normal or mini) of an entry's stream, at most Len bytes.
    int32_t ReadPropertyFirstBlock(const TOleDocProperty& Property, uint8_t* Buffer, int32_t Len);
    TOleDocFileType SuggestFileType();
    // The end of the file from its allocation table; 0 without a valid header.
    int64_t SuggestFileSize();

private:
    bool ReadBlock(uint32_t Block, uint8_t* Buffer);
    bool IsValidBATBlock(const uint8_t* Block) const;
    std::vector<uint32_t> CollectBATBlocks();
    std::vector<uint32_t> GetRunList(uint32_t FirstBlock);
    std::unique_ptr<TStream64> MakeBlocksStream(const std::vector<uint32_t>& Blocks, int64_t Limit);
    TOleDocFileType SuggestWordType();
    TOleDocFileType SuggestExcelType();

    bool FOwnStream;
    TStream64* FDocument;
    TOleDocFileHeader FHeader;
    std::unique_ptr<TStream64> FBATStream;
    std::unique_ptr<TStream64> FSBATStream;
    std::unique_ptr<TStream64> FSBATStorage;
    std::unique_ptr<TStream64> FPropertiesStream;
    bool FGotValidHeader = false;
    std::vector<uint8_t> FBlockBuffer;
    uint32_t FBlockSize = 0;
    uint32_t FMaxBlocks = 0;
    uint32_t FSBlockSize = 0;
    uint32_t FSMaxBlocks = 0;
};

class TOleDocChecker : public TRawFileChecker {
public:
    TOleDocChecker();

    int32_t GetSignaturesCount() override;
    void GetSignature(int32_t Index, TRawFileSignature& Signature) override;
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

    void Prepare() override;
    void CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) override;
    bool Finalize(TRawItem& Item) override;

private:
    void ReportPending(TRawItem& Item);
    void ConfirmByRootEntry(const TCheckerInData& InData, TCheckerOutData& OutData);

    uint32_t FLastFileStartSector = 0;
    int64_t FLastFileSize = 0;  // 0: nothing pending
    uint32_t FLastFileRootSector = 0;
    TRawItemRunListRecord FTempRunList;
    bool FSelected[16];
};

// The initialisation of this unit: registers its recogniser once.
void InitializeOleDoc();
