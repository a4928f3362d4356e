/*
 * Follows a Netpbm image over a disk's sectors with a byte-wise state machine and reports it with
 * the list of sectors it occupies. A checker starts a TPMParser at a signature and feeds it one
 * sector per call; sectors that parse join FRunList. DropFile turns the followed file into an item
 * when the parser completes, fails, gives way to a new file or the scan ends. The three checkers
 * share this code and differ in their signatures and descriptions.
 */
#include "engine/recognizers/RPPM.h"

#include <algorithm>

#include "engine/recognizers/QnRecognizerSupport.h"

namespace {

bool IsWhite(uint8_t b) { return (b >= 9 && b <= 13) || b == 32; }
bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// Numbers above this fail the parse; a token longer than its digits cannot hold one.
constexpr int64_t MaxNumber = 65536;
// 65536 itself has five digits, so a sixth significant digit settles the failure before any
// conversion.
constexpr size_t MaxNumberDigits = 5;
// Longer digit runs, leading zeros included, are not read as numbers.
constexpr size_t MaxTokenLength = 32;

}  // namespace

// ---- parser ----

void TPMParser::Enter(uint8_t State) {
    FState = State;
    FToken.clear();
}

// In StateBetween FToken is a flag: empty means that no separator was seen yet. After the magic it
// stays empty, so whitespace must follow "P6"; after a number the whitespace that ended it already
// counts.
void TPMParser::Expect(uint8_t K) {
    FExpected = K;
    Enter(StateBetween);
    if (K != ExpWidth) FToken = " ";
}

bool TPMParser::Fail() {
    FState = StateFailed;
    return false;
}

// Runs on the whitespace byte after a number, whose offset is position. A binary raster therefore
// starts at position + 1.
bool TPMParser::EndNumber(int64_t position) {
    // Leading zeros do not make a number larger.
    size_t first = FToken.find_first_not_of('0');
    // "007" becomes "7", and a token of zeros only becomes "0".
    std::string digits = first == std::string::npos ? "0" : FToken.substr(first);
    if (digits.empty() || digits.size() > MaxNumberDigits) return Fail();
    int64_t V = std::stoll(digits);
    if (V > MaxNumber) return Fail();
    if (FExpected == ExpSamples) {
        if (V > FMaxValue) return Fail();
        if (++FSamplesRead >= FSamplesCount) {
            Enter(StateComplete);
            return false;
        }
        Enter(StateBetween);
        FToken = " ";
        return true;
    }
    // Samples may be 0, but a width, height or maximum may not, so this test stands after the
    // branch for samples.
    if (V == 0) return Fail();
    switch (FExpected) {
    case ExpWidth:
        FWidth = static_cast<int32_t>(V);
        Expect(ExpHeight);
        return true;
    case ExpHeight:
        FHeight = static_cast<int32_t>(V);
        if (FFormat == 0) {
            FSamplesCount = int64_t(FWidth) * FHeight;
            FMaxValue = 1;
            Expect(ExpSamples);
        } else if (FFormat == 3) {
            // Rows of a binary bitmap are padded to whole bytes, and each byte counts as one
            // sample: 10 by 3 pixels give 2 * 3 = 6.
            FSamplesCount = ((int64_t(FWidth) + 7) / 8) * FHeight;
            FMaxValue = 255;
            FFileSize = position + 1 + FSamplesCount;
            Expect(ExpSamples);
            // Has to come after Expect, which would put the state back to StateBetween.
            Enter(StateBinary1);
        } else {
            Expect(ExpMaxValue);
        }
        return true;
    case ExpMaxValue:
        FMaxValue = static_cast<int32_t>(V);
        FSamplesCount = int64_t(FWidth) * FHeight * ((FFormat == 2 || FFormat == 5) ? 3 : 1);
        Expect(ExpSamples);
        if (FFormat == 4 || FFormat == 5) {
            if (FMaxValue <= 255) {
                Enter(StateBinary1);
                // For "P5", "2 2" and "255", each ended by one newline, the last newline is byte
                // 10, so the size is 11 + 4 = 15.
                FFileSize = position + 1 + FSamplesCount;
            } else {
                Enter(StateBinary2First);
                FFileSize = position + 1 + 2 * FSamplesCount;
            }
        }
        return true;
    default:
        return Fail();
    }
}

bool TPMParser::TakeByte(uint8_t b, int64_t position) {
    switch (FState) {
    case StateMagic:
        if (FToken.empty()) {
            if (b != 'P') return Fail();
            FToken = "P";
            return true;
        }
        if (b < '1' || b > '6') return Fail();
        FFormat = static_cast<uint8_t>(b - '1');
        Expect(ExpWidth);
        return true;
    case StateBetween:
        if (IsWhite(b)) {
            FToken = " ";
            return true;
        }
        if (FToken.empty()) return Fail();
        if (b == '#') {
            // Comments are accepted only while header numbers are awaited.
            if (FExpected == ExpSamples) return Fail();
            Enter(StateComment);
            return true;
        }
        if (!IsDigit(b)) return Fail();
        if (FFormat == 0 && FExpected == ExpSamples && FSamplesRead + 1 < FSamplesCount) {
            // Plain bitmaps need no whitespace between their samples: each
            // digit is one. The last one still waits for its whitespace byte.
            if (b > '1') return Fail();
            // In a 2 by 2 bitmap "0110" the first three digits are counted here; the fourth goes
            // through StateNumber, and the byte after it completes the file.
            ++FSamplesRead;
            FToken = " ";
            return true;
        }
        Enter(StateNumber);
        FToken = static_cast<char>(b);
        return true;
    case StateComment:
        if (b == 10) {
            Enter(StateBetween);
            FToken = " ";
        } else if (b == 0) {
            return Fail();
        }
        return true;
    case StateNumber:
        if (IsDigit(b)) {
            if (FToken.size() >= MaxTokenLength) return Fail();  // no number can be read from it
            FToken += static_cast<char>(b);
            return true;
        }
        if (IsWhite(b)) return EndNumber(position);
        return Fail();
    case StateBinary1:
        if (b > FMaxValue) return Fail();
        if (++FSamplesRead >= FSamplesCount) {
            Enter(StateComplete);
            return false;
        }
        return true;
    case StateBinary2First:
        FSample = b;
        FState = StateBinary2Second;
        return true;
    case StateBinary2Second:
        // Two-byte samples are big-endian: 1 then 2 gives 258.
        FSample = FSample * 256 + b;
        if (FSample > FMaxValue) return Fail();
        FState = StateBinary2First;
        if (++FSamplesRead >= FSamplesCount) {
            Enter(StateComplete);
            return false;
        }
        return true;
    default:
        return false;
    }
}

bool TPMParser::Parse(const uint8_t* Data, int64_t Len) {
    if (FState == StateComplete || FState == StateFailed) return false;
    int64_t taken = 0;
    while (taken < Len) {
        const bool goOn = TakeByte(Data[taken], FPosition + taken);
        ++taken;
        if (!goOn) break;
    }
    // The byte that completed the file is included, so Position is then the exact file size.
    FPosition += taken;
    return FState != StateFailed;
}

// ---- checkers ----

void TPPMImagesChecker::GetSignature(int32_t Index, TRawFileSignature& Signature) {
    const char* magic = (Index == 0 || Index == 1) ? Magic(Index) : nullptr;
    Signature = magic ? TRawFileSignature{reinterpret_cast<const uint8_t*>(magic), 2} : TRawFileSignature{};
}
const char* TPPMImagesChecker::Magic(int32_t Index) const { return Index == 0 ? "P6" : "P3"; }
const char* TPGMImagesChecker::Magic(int32_t Index) const { return Index == 0 ? "P2" : "P5"; }
const char* TPBMImagesChecker::Magic(int32_t Index) const { return Index == 0 ? "P1" : "P4"; }

void TPPMImagesChecker::Prepare() {
    FParser.reset();
    FRunList.clear();
    FResultRunList.clear();
    FLastSector = -1;
}

bool TPPMImagesChecker::DropFile(TRawItem& Item) {
    if (!FParser) return false;
    // Without an end or a predicted size there is nothing to report. A binary file that broke off
    // after its header still passes, with the predicted size.
    if (!FParser->Complete() && FParser->FileSize() == 0) {
        FParser.reset();
        return false;
    }
    Item.Kind = rikRunListAndLength;
    Item.Beginning = FRunList.empty() ? 0 : FRunList.front().Sector;
    Item.FileSize = FParser->Complete() ? FParser->Position() : FParser->FileSize();
    // The item points into FResultRunList, so the list moves there and FRunList is free for the
    // next file. The pointer holds until the next DropFile, Prepare or Finalize changes that list.
    FResultRunList = std::move(FRunList);
    FRunList.clear();
    Item.RunsCount = static_cast<int32_t>(FResultRunList.size());
    Item.RunList = FResultRunList.data();
    FParser.reset();
    return true;
}

void TPPMImagesChecker::CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) {
    OutData.ItemRecognized = false;
    const int64_t len = std::min<int64_t>(InData.BytesPerSector, InData.BufferSize);
    if (SignatureFound) {
        if (FParser) {
            // The signature bytes may be raster data of the followed file, so a separate parser
            // tries the sector first. Only if it does not fail is the old file dropped and the new
            // one taken.
            auto parser = std::make_unique<TPMParser>();
            parser->Parse(InData.Buffer, len);
            if (!parser->Failed()) {
                OutData.ItemRecognized = DropFile(OutData.Item);
                FParser = std::move(parser);
                FRunList.assign(1, {0, InData.Sector, 1});
                FLastSector = InData.Sector;
            }
            // A sector that does not parse on its own continues the followed file.
        } else {
            FParser = std::make_unique<TPMParser>();
            FRunList.assign(1, {0, InData.Sector, 1});
            if (!FParser->Parse(InData.Buffer, len)) OutData.ItemRecognized = DropFile(OutData.Item);
            FLastSector = InData.Sector;
        }
    }
    // Skips a sector that was just parsed as the start of a file, which would otherwise be fed
    // twice.
    if (FParser && int64_t(InData.Sector) != FLastSector) {
        // A file completed within its first sector is reported here, on the following call, or by
        // Finalize.
        if (FParser->Complete() || FParser->Failed()) {
            OutData.ItemRecognized = DropFile(OutData.Item);
        } else {
            // Taken before Parse advances it: this is the sector's offset within the file. A
            // sector on which the parse fails is not added to the run list.
            const int64_t before = FParser->Position();
            if (FParser->Parse(InData.Buffer, len)) AddSectorToRunList(FRunList, InData.Sector, before);
            if (FParser->Complete() || FParser->Failed()) OutData.ItemRecognized = DropFile(OutData.Item);
        }
    }
    OutData.WantNextSector = FParser != nullptr;
    FLastSector = InData.Sector;
}

bool TPPMImagesChecker::Finalize(TRawItem& Item) {
    if (DropFile(Item)) return true;
    FRunList.clear();
    FResultRunList.clear();
    return false;
}

void InitializeRPPM() {
    EnsureUnitsInitialized();
    static bool initialized = false;
    if (initialized) return;
    initialized = true;
    RegisterRawFileChecker(std::make_unique<TPPMImagesChecker>());
    RegisterRawFileChecker(std::make_unique<TPGMImagesChecker>());
    RegisterRawFileChecker(std::make_unique<TPBMImagesChecker>());
}
