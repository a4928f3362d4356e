/*
 * Recognises a Fuji RAF file from its first sector and works out the length from the big-endian
 * offsets and lengths in the header. Nothing is kept between calls and no further sector is
 * needed. A header that fails a check leaves OutData untouched.
 */
#include "engine/recognizers/RFujiRAF.h"

#include <algorithm>
#include <memory>

#include "engine/base/QnByteOrder.h"

namespace {

constexpr uint8_t SigRAF[] = {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 'C', 'C', 'D', '-', 'R', 'A', 'W'};
// The header fields read, all big-endian, end here.
constexpr int32_t HeaderBytes = 136;

}  // namespace

int32_t TFujiRAFChecker::GetSignaturesCount() { return 1; }
void TFujiRAFChecker::GetSignature(int32_t Index, TRawFileSignature& Signature) {
    if (Index == 0)
        Signature = {SigRAF, static_cast<int32_t>(sizeof SigRAF)};
    else
        Signature = {};
}
std::string TFujiRAFChecker::Category() { return CatName_Photos; }
std::string TFujiRAFChecker::Description() { return "Fuji Raw File (RAF) images"; }
std::string TFujiRAFChecker::ExtList() { return ".RAF."; }
std::string TFujiRAFChecker::CommonExt() { return ".raf"; }

void TFujiRAFChecker::CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) {
    const uint8_t* b = InData.Buffer;
    const int64_t bps = InData.BytesPerSector;
    if (!SignatureFound || !b || bps < HeaderBytes || InData.BufferSize < bps) return;
    // The embedded preview must start inside this sector.
    const int64_t j = BE32(b + 84), jl = BE32(b + 88);
    // The limit keeps both marker bytes inside the sector: with 512 bytes, j may be at most 510.
    if (j > bps - 2 || b[j] != 0xFF || b[j + 1] != 0xD8) return;
    int64_t e = j + jl;
    const int64_t c = BE32(b + 100), cl = BE32(b + 104);
    // The second block must not begin before the preview ends.
    if (c < e) return;
    const int64_t ce = c + cl;
    e = std::max(e, ce);
    // A preview that starts earlier could occupy the bytes of the fields read below.
    if (j > HeaderBytes) {
        const int64_t x = BE32(b + 120);
        if (x != 0 && x < e) {
            const int64_t h = BE32(b + 128), hl = BE32(b + 132);
            // With e = ce = 8,000,000 and hl = 500, h = 9,000,000 gives 9,000,500, while an h of
            // 8,000,000 or less gives 8,000,500.
            if (h != 0) e = h > e ? h + hl : std::max(e, ce + hl);
        }
    }
    OutData.ItemRecognized = true;
    OutData.SectorRecognized = true;
    OutData.Item.Kind = rikBeginningAndLength;
    OutData.Item.Beginning = InData.Sector;
    OutData.Item.FileSize = e;
}

void InitializeRFujiRAF() {
    EnsureUnitsInitialized();
    static bool initialized = false;
    if (initialized) return;
    initialized = true;
    RegisterRawFileChecker(std::make_unique<TFujiRAFChecker>());
}
