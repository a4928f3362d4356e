// File-type recognisers ("checkers"): the base class every recogniser derives
// from, the records it exchanges with the signature identification, and the
// registry that holds exactly one instance of each recogniser for the life of
// the program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/base/AVLTree.h"
#include "engine/base/QnStreams64.h"
#include "platform/Types.h"

// ---- exchange records ----

// A signature of which every byte must match.
struct TRawFileSignature {
    const uint8_t* Magic = nullptr;
    int32_t Size = 0;
};

// A signature of 16-bit codes: 0..255 must match that byte, 256 or more
// matches any byte. The last code is always a real byte.
struct TRawFileSignature2 {
    const uint16_t* Magic = nullptr;
    int32_t Count = 0;
};

enum TRawItemKind : int32_t {
    rikBeginningOnly = 0,       // only the start is known; FileSize is 0
    rikBeginningAndLength = 1,  // FileSize bytes, contiguous from Beginning
    rikRunListAndLength = 2,    // the runs of RunList, FileSize bytes in all
};

// One run of a found file. OffsetInFile is in bytes (the MP3 recogniser gives
// it in sectors); the raw-file results keep it as given.
struct TRawItemRunListRecord {
    uint32_t OffsetInFile = 0;
    uint32_t Sector = 0;  // first sector of the run on the scanned item
    uint32_t Count = 0;   // sectors in the run
};
static_assert(sizeof(TRawItemRunListRecord) == 12);

struct TRawItem {
    TRawItemKind Kind = rikBeginningOnly;
    // First sector of the file; for rikRunListAndLength the runs give the start.
    uint32_t Beginning = 0;
    int64_t FileSize = 0;
    int32_t RunsCount = 0;
    TRawItemRunListRecord* RunList = nullptr;
};

// What CheckBuffer is given about the current sector.
struct TCheckerInData {
    uint32_t Sector = 0;              // number of the sector on the scanned item
    const uint8_t* Buffer = nullptr;  // its first byte
    int32_t BufferSize = 0;           // bytes readable from Buffer, at least one sector
    int64_t DiskSectorsCount = 0;     // sectors of the scanned item
    uint32_t BytesPerSector = 0;
    bool Recognized = false;          // an earlier checker reported a file on this sector
    TStream64* DiskStream = nullptr;  // the whole scanned item, read-only
};

// What CheckBuffer answers.
struct TCheckerOutData {
    bool WantNextSector = false;
    bool SectorRecognized = false;  // reserved; nothing reads it
    bool ItemRecognized = false;    // Item describes a found file
    TRawItem Item;
};

// ---- the recogniser base ----

class TRawFileChecker {
public:
    TRawFileChecker() = default;
    virtual ~TRawFileChecker() = default;
    TRawFileChecker(const TRawFileChecker&) = delete;
    TRawFileChecker& operator=(const TRawFileChecker&) = delete;

    // Plain signatures, numbered from 0; the bytes stay valid for the checker's life.
    virtual int32_t GetSignaturesCount() = 0;
    virtual void GetSignature(int32_t Index, TRawFileSignature& Signature) = 0;
    // Masked signatures.
    virtual int32_t GetSignaturesCount2() { return 0; }
    virtual void GetSignature2(int32_t Index, TRawFileSignature2& Signature);

    // The group the user sees the type in; empty for none.
    virtual std::string Category() { return {}; }
    // The unique name of the file type.
    virtual std::string Description() = 0;
    // The extensions, each upper case and closed by a dot, the list opened by one.
    virtual std::string ExtList() = 0;
    // The default extension, lower case with its dot, or empty.
    virtual std::string CommonExt() = 0;

    virtual bool ForRecovery() { return true; }
    virtual bool ForAnalysis() { return true; }
    virtual bool FileIdentifier() { return true; }
    // True makes the identification call CheckBuffer for every sector.
    virtual bool WantAllSectors() { return false; }
    virtual uint32_t MacOSCreator() { return 0; }
    virtual uint32_t MacOSFileType() { return 0; }

    virtual int32_t SubTypesCount() { return 0; }
    virtual std::string SubTypeDescription(int32_t Index);
    virtual std::string SubTypeCommonExt(int32_t Index);
    virtual std::string SubTypeCategory(int32_t Index);
    virtual uint32_t SubTypeMacOSCreator(int32_t Index);
    virtual uint32_t SubTypeMacOSFileType(int32_t Index);
    virtual bool SubTypeGetSelectedForRecovery(int32_t Index);
    virtual void SubTypeSetSelectedForRecovery(int32_t Index, bool Value);

    // Stream reads a found file from its first byte. Answers the sub-type
    // index or -1 when it cannot be told; never raises.
    virtual int32_t DetermineSubType(TStream64* Stream, WideString& FileName);
    // A name stored inside the file, empty when none; never raises.
    virtual WideString ExtractFileName(TStream64* Stream);
    virtual bool CanTryToExtractFileName() { return false; }

    // Called once before a scan, after the signatures went into the search tree.
    virtual void Prepare() {}
    // Offered a sector where a signature matched (SignatureFound) or that the
    // checker asked for; must not read more than InData.BufferSize bytes.
    virtual void CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) = 0;
    // At the end of a scan: true with a file the checker was still following.
    virtual bool Finalize(TRawItem& Item);

    // The class name, for messages.
    std::string ClassName() const;
};

// A checker whose findings are identified but never offered for recovery.
class TRFCNotForRecovery : public TRawFileChecker {
public:
    bool ForRecovery() override { return false; }
};

// ---- registry ----

inline const char* const CatName_Archives = "Archives";
inline const char* const CatName_Pictures = "Pictures";
inline const char* const CatName_Photos = "Photos";
inline const char* const CatName_MediaFiles = "Audio and Video Files";
inline const char* const CatName_Documents = "Documents";
inline const char* const CatName_EmailsAndABooks = "Emails & Address Books";

using TRawFilesCheckersArray = std::vector<TRawFileChecker*>;

// A node of the registry's index: a description and the checker it names.
class TStrAVLNode : public TAVLNode {
public:
    TStrAVLNode() = default;
    TStrAVLNode(std::string AValue, TRawFileChecker* AChecker) : Value(std::move(AValue)), Checker(AChecker) {}
    // Case-sensitive ordinal order of Value.
    int32_t Compare(TAVLNode* Node) override;

    std::string Value;
    TRawFileChecker* Checker = nullptr;
};

// The registered instances in registration order. The first use of the
// registry initialises every recogniser unit, so that the order never depends
// on how the program was linked.
const TRawFilesCheckersArray& RawFileCheckers();
// One node per description and per sub-type description.
TAVLTree& CheckersIndex();

// Takes ownership of Checker. Raises Exception on a description or sub-type
// description that is already registered; the checker is then freed and the
// registry is left as it was.
void RegisterRawFileChecker(std::unique_ptr<TRawFileChecker> Checker);
// The checker whose description or one of whose sub-type descriptions equals
// Text exactly, or nullptr.
TRawFileChecker* FindCheckerByDescription(const std::string& Text);
// The registered instance whose class is exactly Class (no descendants), or nullptr.
TRawFileChecker* FindCheckerByClass(const std::type_info& Class);
template <class TChecker>
TChecker* FindCheckerByClass() {
    return static_cast<TChecker*>(FindCheckerByClass(typeid(TChecker)));
}
// Runs every unit's initialisation in the registry's order, once. Each unit's
// initialisation calls it before it registers, so that the order never depends
// on which unit a program touches first.
void EnsureUnitsInitialized();
// The initialisation of this unit: creates the index and registers the
// recognisers that live in it, once. InitializeAllRecognizers runs it first.
void InitializeQnRawRecovery();
// Whether Ext (".jpg", any case) is one item of ExtList (".JPG.JPEG.").
bool IsExtInList(const std::string& Ext, const std::string& ExtList);
