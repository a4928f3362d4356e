/*
 * Follows an X3F photo sector by sector from its signature to the section directory, whose layout
 * gives the file size. CheckBuffer opens a file on a signature and feeds the sectors after it to
 * WalkSector, a state machine that keeps its state in members, so a directory may cross sector
 * borders. DropPending turns the open file into an item when the walk ends, a new signature
 * arrives or Finalize is called.
 */
#include "engine/recognizers/RX3F.h"

#include <cstring>
#include <memory>

#include "engine/base/QnByteOrder.h"
#include "engine/recognizers/QnRawRecoveryCheckers.h"
#include "engine/recognizers/QnRecognizerSupport.h"

namespace {

// Lies outside the byte range, so it cannot be taken for a real byte; hence the 16-bit elements.
constexpr uint16_t Any = 256;
constexpr uint16_t SigX3F1[] = {'F', 'O', 'V', 'b', Any, 0x00, 0x01, 0x00};
constexpr uint16_t SigX3F2[] = {'F', 'O', 'V', 'b', Any, 0x00, 0x02, 0x00};
constexpr uint32_t MaxDirectoryEntries = 100;
constexpr int64_t MaxFollowedOffset = 0x100000000LL;

}  // namespace

void TX3FPhotosChecker::GetSignature(int32_t, TRawFileSignature& Signature) { Signature = {}; }
int32_t TX3FPhotosChecker::GetSignaturesCount2() { return 2; }
void TX3FPhotosChecker::GetSignature2(int32_t Index, TRawFileSignature2& Signature) {
    if (Index == 0)
        Signature = {SigX3F1, static_cast<int32_t>(std::size(SigX3F1))};
    else if (Index == 1)
        Signature = {SigX3F2, static_cast<int32_t>(std::size(SigX3F2))};
    else
        Signature = {};
}
std::string TX3FPhotosChecker::Category() { return CatName_Photos; }
std::string TX3FPhotosChecker::Description() { return "X3F image files"; }
std::string TX3FPhotosChecker::ExtList() { return ".X3F."; }
std::string TX3FPhotosChecker::CommonExt() { return ".x3f"; }

void TX3FPhotosChecker::Prepare() {
    FParsingFile = false;
    FCurRunList.clear();
    FRunList.clear();
}

void TX3FPhotosChecker::DropPending(TRawItem& Item) {
    if (!FParsingFile) return;
    // The size is non-zero only if the walk got past the entry count; otherwise the sectors
    // collected for this file are not taken over into FRunList.
    if (FFileSize > 0) FRunList = FCurRunList;
    RawCheckers::FillRunListItem(Item, static_cast<uint32_t>(FStartSector), FFileSize, FRunList);
    FParsingFile = false;
}

bool TX3FPhotosChecker::WalkSector(const uint8_t* Sector, uint32_t BytesPerSector, bool& Complete) {
    for (uint32_t p = 0; p + 4 <= BytesPerSector; p += 4) {
        const uint32_t v = LE32(Sector + p);
        switch (FState) {
        case 0:
            if (std::memcmp(Sector + p, "SECd", 4) == 0) {
                FDirectoryPosition = FCurOffset + p;
                FState = 1;
            }
            break;
        case 1:
            if ((v & 0xFFFF) != 0) return true;
            FState = 2;
            break;
        case 2:
            if (v > MaxDirectoryEntries) return true;
            FEntriesCount = FEntriesLeft = v;
            // A directory without entries is closed by its pointer at once.
            FState = v == 0 ? 6 : 3;
            break;
        case 3:
            FEntryOffset = v;
            if (FEntryOffset > FDirectoryPosition) {
                FFileSize = FDirectoryPosition + 12 * static_cast<int64_t>(FEntriesCount) + 16;
                return true;
            }
            FState = 4;
            break;
        case 4:
            // FEntryOffset has 64 bits, so the sum cannot wrap. With the directory at 1000, an
            // entry at 900 with length 200 would reach 1100, which ends the walk.
            if (FEntryOffset + v > FDirectoryPosition) {
                FFileSize = FDirectoryPosition + 12 * static_cast<int64_t>(FEntriesCount) + 16;
                return true;
            }
            FState = 5;
            break;
        case 5:
            // The third word of an entry is passed over. At least one entry is left in this state,
            // so the unsigned count cannot wrap.
            FState = --FEntriesLeft > 0 ? 3 : 6;
            break;
        case 6:
            // The 16 bytes are the three words before the entries and the pointer after them: a
            // directory at 1000 with 2 entries gives 1000 + 24 + 16 = 1040.
            FFileSize = FDirectoryPosition + 12 * static_cast<int64_t>(FEntriesCount) + 16;
            Complete = v == FDirectoryPosition;
            return true;
        default: return true;
        }
    }
    return false;
}

void TX3FPhotosChecker::CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) {
    const uint32_t bps = InData.BytesPerSector;
    if (!InData.Buffer || bps < 4 || InData.BufferSize < static_cast<int32_t>(bps)) return;
    if (SignatureFound) {
        if (FParsingFile) {
            DropPending(OutData.Item);
            OutData.ItemRecognized = true;
        }
        OutData.SectorRecognized = true;
        FParsingFile = true;
        FStartSector = InData.Sector;
        FCurOffset = bps;
        FFileSize = 0;
        FState = 0;
        FCurRunList.assign(1, {0, InData.Sector, 1});
    } else if (FParsingFile && InData.Sector != FLastSector) {
        // The sector belongs to the file whatever the walk finds in it, so
        // that a file ending here is reported with it.
        AddSectorToRunList(FCurRunList, InData.Sector, FCurOffset);
        bool complete = false;
        const bool ends = WalkSector(InData.Buffer, bps, complete);
        FCurOffset += bps;
        // The directory holds 32-bit offsets, so following stops at 4 GiB, which is 8388608
        // sectors of 512 bytes.
        if (ends || FCurOffset >= MaxFollowedOffset) {
            DropPending(OutData.Item);
            OutData.ItemRecognized = true;
        }
    }
    OutData.WantNextSector = FParsingFile;
    // Remembered so that a sector handed in twice in a row is counted once.
    FLastSector = InData.Sector;
}

bool TX3FPhotosChecker::Finalize(TRawItem& Item) {
    if (!FParsingFile) {
        FCurRunList.clear();
        FRunList.clear();
        return false;
    }
    DropPending(Item);
    return true;
}

void InitializeRX3F() {
    EnsureUnitsInitialized();
    static bool initialized = false;
    if (initialized) return;
    initialized = true;
    RegisterRawFileChecker(std::make_unique<TX3FPhotosChecker>());
}
