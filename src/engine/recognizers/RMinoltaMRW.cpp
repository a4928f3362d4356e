/*
 * Recognises a raw photo from the one sector that carries its signature. CheckBuffer reads the
 * picture's sides, its bits per pixel and the length of the header blocks at fixed offsets, adds
 * up the file size and reports a beginning with a length. Nothing is kept between calls, so the
 * sectors may come in any order.
 */
#include "engine/recognizers/RMinoltaMRW.h"

#include <memory>

#include "engine/base/QnByteOrder.h"

namespace {

constexpr uint16_t Any = 256;
// 00 "MRM", the length of the header blocks, then the first block 00 "PRD".
constexpr uint16_t SigMRW[] = {0x00, 'M', 'R', 'M', Any, Any, Any, Any, 0x00, 'P', 'R', 'D'};
constexpr uint32_t MaxDimension = 20000;

}  // namespace

void TMinoltaMRWChecker::GetSignature(int32_t, TRawFileSignature& Signature) { Signature = {}; }
int32_t TMinoltaMRWChecker::GetSignaturesCount2() { return 1; }
void TMinoltaMRWChecker::GetSignature2(int32_t Index, TRawFileSignature2& Signature) {
    if (Index == 0)
        Signature = {SigMRW, static_cast<int32_t>(std::size(SigMRW))};
    else
        Signature = {};
}
std::string TMinoltaMRWChecker::Category() { return CatName_Photos; }
std::string TMinoltaMRWChecker::Description() { return "Minolta MRW images"; }
std::string TMinoltaMRWChecker::ExtList() { return ".MRW."; }
std::string TMinoltaMRWChecker::CommonExt() { return ".mrw"; }

void TMinoltaMRWChecker::CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) {
    const uint8_t* b = InData.Buffer;
    const uint64_t bps = InData.BytesPerSector;
    // The highest byte read below is b[32], hence the minimum of 33.
    if (!SignatureFound || !b || bps == 0 || InData.BufferSize < 33 || InData.DiskSectorsCount <= 0) return;
    const uint64_t sectors = static_cast<uint64_t>(InData.DiskSectorsCount);
    const uint32_t w = BE16(b + 24);
    const uint32_t h = BE16(b + 26);
    const uint64_t l = BE32(b + 4);
    const uint32_t d = b[32];
    if (l / bps >= sectors || (d & 1) || w > MaxDimension || h > MaxDimension) return;
    // A picture of 3000 by 2000 at 12 bits takes 9000000 bytes; l counts from byte 8, so those 8
    // bytes are added as well. The limits on both sides keep the product far inside 64 bits.
    const uint64_t size = static_cast<uint64_t>(w) * h * d / 8 + l + 8;
    if (size / bps >= sectors) return;
    OutData.ItemRecognized = true;
    OutData.SectorRecognized = true;
    OutData.Item.Kind = rikBeginningAndLength;
    OutData.Item.Beginning = InData.Sector;
    OutData.Item.FileSize = static_cast<int64_t>(size);
}

void InitializeRMinoltaMRW() {
    EnsureUnitsInitialized();
    static bool initialized = false;
    if (initialized) return;
    initialized = true;
    RegisterRawFileChecker(std::make_unique<TMinoltaMRWChecker>());
}
