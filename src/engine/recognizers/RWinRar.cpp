/*
 * Recognises RAR archives by their seven-byte marker alone: one signature is offered, and
 * CheckBuffer hands its input straight to the shared start-only reporting, ignoring the signature
 * flag and working out no size itself.
 */
#include "engine/recognizers/RWinRar.h"

#include <memory>

namespace {
// The marker block of RAR 1.5 to 4.x archives.
constexpr uint8_t RarMarker[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
}  // namespace

int32_t TRARChecker::GetSignaturesCount() { return 1; }
void TRARChecker::GetSignature(int32_t Index, TRawFileSignature& Signature) {
    if (Index == 0)
        Signature = {RarMarker, static_cast<int32_t>(sizeof(RarMarker))};
    else
        Signature = {};
}
std::string TRARChecker::Category() { return CatName_Archives; }
std::string TRARChecker::Description() { return "WinRAR Archives"; }
std::string TRARChecker::ExtList() {
    return ".RAR.R01.R02.R03.R04.R05.R06.R07.R08.R09.R10.R11.R12.R13.R14.R15.R16.R17.R18.R19.R20.";
}
std::string TRARChecker::CommonExt() { return ".rar"; }
void TRARChecker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    RawCheckers::ReportStartOnly(InData, OutData);
}

// The flag is tested after EnsureUnitsInitialized, so if that call leads back here the recogniser
// is still registered once.
void InitializeRWinRar() {
    EnsureUnitsInitialized();
    static bool initialized = false;
    if (initialized) return;
    initialized = true;
    RegisterRawFileChecker(std::make_unique<TRARChecker>());
}
