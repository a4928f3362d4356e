/*
 * Follows candidate files sector by sector and reports each as a start sector, a size and a single
 * run. CheckBuffer sends a sector with a signature hit to MasterPage, which opens a file, and
 * other sectors to NextSector, which checks blocks until the declared body is complete or a
 * checksum fails. FParsingFile tells whether a file is open; DropFile during the scan and Finalize
 * after it both report through FillItem, which closes the file. Prepare has to run before a scan,
 * because NextSector does nothing without FBuffer.
 */
#include "engine/recognizers/RInDesign.h"

#include <algorithm>
#include <cstring>

#include "engine/base/QnByteOrder.h"

// Sums the first 4092 bytes and compares the sum modulo 65521 with the 16-bit value behind them.
// The sum cannot overflow: 4092 bytes of 255 give 1043460, which leaves 60645.
bool InDesignLayout::IsBlockSound(const uint8_t* Block) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 4092; ++i) sum += Block[i];
    return sum % 65521 == LE16(Block + 4092);
}

void TAdobeInDesignDocument::GetSignature(int32_t Index, TRawFileSignature& Signature) {
    if (Index != 0) {
        Signature = {};
        return;
    }
    // The signature is the 16-byte identifier plus 8 kind characters from the virtual FileKind, so
    // the derived recognisers differ in their last 8 bytes alone. It is built in a member because
    // the bytes must outlive this call.
    std::memcpy(FSignature, InDesignLayout::MasterPageId, 16);
    std::memcpy(FSignature + 16, FileKind(), 8);
    Signature = {FSignature, 24};
}

void TAdobeInDesignDocument::Prepare() {
    if (!FBuffer) FBuffer = std::make_unique<TInDesignCluster>();
    FParsingFile = false;
    FBytesInBuffer = 0;
    FSkipSectors = 0;
    FCurFileStartSector = 0;
    FCurFileBodySizeTotal = 0;
    FCurFileBodySize = 0;
    FCurFileTailSize = 0;
    FBytesPerSector = 512;
    FDiskSectorsCount = 0;
}

void TAdobeInDesignDocument::FillItem(TRawItem& Item) {
    // The size comes from the declared body, even if the scan stopped earlier, and is rounded up
    // to whole blocks: 40960 bytes of body and a tail of 100 give 45056.
    const uint64_t size = FCurFileBodySizeTotal + FCurFileTailSize;
    Item.Kind = rikRunListAndLength;
    Item.Beginning = FCurFileStartSector;
    Item.FileSize = static_cast<int64_t>((size + IN_DESIGN_FILE_BLOCK_SIZE - 1) / IN_DESIGN_FILE_BLOCK_SIZE *
                                         IN_DESIGN_FILE_BLOCK_SIZE);
    // The run covers the accepted body, never more than the declared one.
    const uint64_t body = std::min(FCurFileBodySize, FCurFileBodySizeTotal);
    // A file that the item ends inside keeps only the sectors the item has.
    const int64_t room = std::max<int64_t>(0, FDiskSectorsCount - int64_t(FCurFileStartSector));
    const uint64_t sectors = std::min<uint64_t>(body / FBytesPerSector, uint64_t(room));
    // Item.RunList points into this object, so the run holds until the next FillItem overwrites
    // it.
    FTempRL = {0, FCurFileStartSector, static_cast<uint32_t>(sectors)};
    Item.RunsCount = 1;
    Item.RunList = &FTempRL;
    FParsingFile = false;
}

void TAdobeInDesignDocument::DropFile(TCheckerOutData& OutData) {
    OutData.ItemRecognized = true;
    FillItem(OutData.Item);
}

void TAdobeInDesignDocument::SkipRestOfBlock(uint32_t B) {
    // The sector in hand is already dealt with, so 512-byte sectors leave (4096 - 512) / 512 = 7
    // to pass over. Sectors of a block or more leave none.
    FSkipSectors = B < IN_DESIGN_FILE_BLOCK_SIZE ? (IN_DESIGN_FILE_BLOCK_SIZE - B) / B : 0;
}

void TAdobeInDesignDocument::MasterPage(const TCheckerInData& InData, TCheckerOutData& OutData) {
    const uint32_t B = FBytesPerSector;
    OutData.WantNextSector = false;
    FDiskSectorsCount = InData.DiskSectorsCount;
    if (InData.BufferSize < int32_t(InDesignLayout::BlockCountOffset + 4)) return;
    const bool firstPage = (InData.Buffer[InDesignLayout::FirstPageFlagOffset] & 1) != 0;
    const uint32_t N = LE32(InData.Buffer + InDesignLayout::BlockCountOffset);
    const uint64_t total = uint64_t(N) * IN_DESIGN_FILE_BLOCK_SIZE;
    // The block count is believed only if the item has enough sectors for it. The 64-bit product
    // keeps a large count from wrapping and passing this test.
    if (N == 0 || uint64_t(InData.DiskSectorsCount) < (total + B - 1) / B) return;

    if (FParsingFile) {
        // A body of exactly one block means that only the first master page has been counted, so a
        // second one with the same total continues the file instead of starting another.
        if (FCurFileBodySize == IN_DESIGN_FILE_BLOCK_SIZE && !firstPage && total == FCurFileBodySizeTotal) {
            // The second master page of the file being followed.
            OutData.WantNextSector = true;
            SkipRestOfBlock(B);
            FCurFileBodySize += B < IN_DESIGN_FILE_BLOCK_SIZE ? IN_DESIGN_FILE_BLOCK_SIZE : B;
            return;
        }
        // The open file must be reported before the code below overwrites its start and sizes.
        DropFile(OutData);
    }

    if (!firstPage) {
        // A second master page without its first: the file began a page earlier.
        if (B > IN_DESIGN_FILE_BLOCK_SIZE || InData.Sector < IN_DESIGN_FILE_BLOCK_SIZE / B) return;
        FParsingFile = true;
        FBytesInBuffer = 0;
        FSkipSectors = (IN_DESIGN_FILE_BLOCK_SIZE - B) / B;
        // With 512-byte sectors, a second page at sector 1000 puts the start at 992. Both master
        // pages then count as accepted, hence a body of 8192.
        FCurFileStartSector = InData.Sector - IN_DESIGN_FILE_BLOCK_SIZE / B;
        FCurFileBodySizeTotal = total;
        FCurFileBodySize = 2 * IN_DESIGN_FILE_BLOCK_SIZE;
        FCurFileTailSize = 0;
        OutData.WantNextSector = true;
        return;
    }
    FParsingFile = true;
    FBytesInBuffer = 0;
    SkipRestOfBlock(B);
    FCurFileBodySize = B < IN_DESIGN_FILE_BLOCK_SIZE ? IN_DESIGN_FILE_BLOCK_SIZE : B;
    FCurFileStartSector = InData.Sector;
    FCurFileBodySizeTotal = total;
    FCurFileTailSize = 0;
    OutData.WantNextSector = true;
}

void TAdobeInDesignDocument::NextSector(const TCheckerInData& InData, TCheckerOutData& OutData) {
    if (!FParsingFile || !FBuffer) return;
    // These sectors belong to a block that is already counted, so their content is not examined.
    if (FSkipSectors > 0) {
        --FSkipSectors;
        OutData.WantNextSector = true;
        return;
    }
    const uint32_t B = FBytesPerSector;
    const int64_t available = InData.BufferSize;
    int64_t done = 0;
    while (done < B) {
        const uint8_t* at = InData.Buffer + done;
        if (FCurFileBodySize >= FCurFileBodySizeTotal) {
            // The body is complete: a trailer may follow at once.
            if (available - done >= int64_t(InDesignLayout::TrailerLengthOffset + 4) &&
                std::memcmp(at, InDesignLayout::TrailerId, 16) == 0) {
                FCurFileTailSize = LE32(at + InDesignLayout::TrailerLengthOffset);
                // A trailer that is too long or does not fit the item is left out, and the file is
                // still reported with its body.
                if (FCurFileTailSize > InDesignLayout::MaxTrailerLength ||
                    uint64_t(InData.DiskSectorsCount) < (FCurFileTailSize + FCurFileBodySizeTotal) / B)
                    FCurFileTailSize = 0;
            }
            DropFile(OutData);
            return;
        }
        // The buffer may reach beyond the current sector. If it holds a whole block, the block is
        // checked in place and its remaining sectors are skipped; sectors larger than a block go
        // round the loop again.
        if (FBytesInBuffer == 0 && available - done >= int64_t(IN_DESIGN_FILE_BLOCK_SIZE)) {
            if (!InDesignLayout::IsBlockSound(at)) {
                DropFile(OutData);
                return;
            }
            FCurFileBodySize += IN_DESIGN_FILE_BLOCK_SIZE;
            done += IN_DESIGN_FILE_BLOCK_SIZE;
            OutData.WantNextSector = true;
            SkipRestOfBlock(B);
            continue;
        }
        // Collect the block over several sectors.
        const int64_t take = std::min<int64_t>({int64_t(B), available - done,
                                                int64_t(IN_DESIGN_FILE_BLOCK_SIZE) - FBytesInBuffer});
        if (take <= 0) return;
        std::memcpy(reinterpret_cast<uint8_t*>(FBuffer.get()) + FBytesInBuffer, at, static_cast<size_t>(take));
        FBytesInBuffer += static_cast<int32_t>(take);
        done += B;
        if (FBytesInBuffer >= int32_t(IN_DESIGN_FILE_BLOCK_SIZE)) {
            FBytesInBuffer = 0;
            if (!InDesignLayout::IsBlockSound(reinterpret_cast<const uint8_t*>(FBuffer.get()))) {
                DropFile(OutData);
                return;
            }
            // Only a block that passed is counted, so after a failure the run ends before the bad
            // block.
            FCurFileBodySize += IN_DESIGN_FILE_BLOCK_SIZE;
        }
        OutData.WantNextSector = true;
    }
}

void TAdobeInDesignDocument::CheckBuffer(bool SignatureFound, const TCheckerInData& InData,
                                         TCheckerOutData& OutData) {
    OutData.ItemRecognized = false;
    // The sector size is a divisor further down, so zero must be turned away here.
    if (InData.BytesPerSector == 0 || InData.Buffer == nullptr) return;
    FBytesPerSector = InData.BytesPerSector;
    if (SignatureFound)
        MasterPage(InData, OutData);
    else
        NextSector(InData, OutData);
}

bool TAdobeInDesignDocument::Finalize(TRawItem& Item) {
    // FillItem clears FParsingFile, so a further call returns false and releases the buffer.
    if (FParsingFile) {
        FillItem(Item);
        return true;
    }
    FBuffer.reset();
    return false;
}

void InitializeRInDesign() {
    EnsureUnitsInitialized();
    static bool initialized = false;
    if (initialized) return;
    // The flag makes repeated calls harmless; a second registration would add the same recognisers
    // again.
    initialized = true;
    RegisterRawFileChecker(std::make_unique<TAdobeInDesignDocument>());
    RegisterRawFileChecker(std::make_unique<TAdobeInDesignLibrary>());
    RegisterRawFileChecker(std::make_unique<TAdobeInDesignBook>());
}
