/*
 * Finds Canon CRW files in a sector stream and reads the file name stored inside a recovered one.
 * CheckBuffer starts following at a signature sector, collects the run list in FCurRunList and,
 * once the file is long enough, looks in the incoming sectors for the directory offset that closes
 * the root heap. The last bytes of the previous sector are carried along in FLastSectorData, so
 * sectors must arrive in file order. A file leaves through DropPending, with its length if the end
 * was found and with length 0 if a new signature, the offset limit or Finalize cut it short.
 * ExtractFileName works separately, on a stream that holds the finished file.
 */
#include "engine/recognizers/RCanonCRW.h"

#include <algorithm>
#include <cstring>

#include "engine/base/QnByteOrder.h"
#include "engine/recognizers/QnRawRecoveryCheckers.h"
#include "engine/recognizers/QnRecognizerSupport.h"
#include "platform/CodePages.h"

namespace {

constexpr uint8_t SigLE[] = {'I', 'I', 0x1A, 0, 0, 0, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R'};
constexpr uint8_t SigBE[] = {'M', 'M', 0, 0, 0, 0x1A, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R'};
constexpr char OptionalDataMark[] = "CANON OPTIONAL DATA";  // 19 characters
// The end search starts this far into the file: no CRW is smaller.
constexpr int64_t MinEndSearchOffset = 0xA0000;
constexpr int64_t MaxFollowedOffset = 0xFFFFFFE5LL;

// Reads the directory of the heap at Start of Size bytes.
bool ReadHeap(TStream64* s, int64_t Start, int64_t Size, bool le, std::vector<TCRWTag>& tags) {
    // The last four bytes of a heap give the directory's offset from the heap's start. There a
    // 16-bit count is followed by 10-byte entries, then by that closing offset, hence the 6 extra
    // bytes in the bounds test: 3 entries at offset 100 need a heap of at least 136 bytes.
    uint8_t b[10];
    if (Size < 4 || !StreamReadAt(s, Start + Size - 4, b, 4)) return false;
    const int64_t d = Ordered32(b, le);
    if (d + 2 >= Size || !StreamReadAt(s, Start + d, b, 2)) return false;
    const int64_t n = Ordered16(b, le);
    if (n < 1 || n > 1023 || d + 10 * n + 6 > Size) return false;
    tags.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        if (!StreamReadAt(s, Start + d + 2 + 10 * i, b, 10)) return false;
        tags[i] = {Ordered16(b, le), Ordered32(b + 2, le), Ordered32(b + 6, le)};
    }
    return true;
}

}  // namespace

// The block is accepted when its mark appears twice: at Position and again after the 28 leading
// bytes and the l bytes of data. Size is written on success alone.
bool CheckForCanonOptionalData(TStream64* Stream, int64_t& Size, int64_t Position) {
    if (!Stream || Position == 0) return false;
    const int64_t saved = Stream->GetPosition();
    bool found = false;
    uint8_t b[28];
    try {
        if (StreamReadAt(Stream, Position, b, 28) && std::memcmp(b, OptionalDataMark, 19) == 0) {
            const uint32_t l = Ordered32(b + 24, false);
            // The limit of 1 MiB on the stored length keeps a chance value from sending the second
            // read far away.
            if (l <= 0x100000 && StreamReadAt(Stream, Position + l + 28, b, 19) && std::memcmp(b, OptionalDataMark, 19) == 0) {
                // 28 bytes before the data and 64 from the second mark onwards make up the 92; of
                // those 64, the 19 of the mark are compared.
                Size = static_cast<int64_t>(l) + 92;
                found = true;
            }
        }
    } catch (const Exception&) {
        found = false;
    }
    // Placed after the try block, so the position is also put back when a read has thrown.
    Stream->Seek64(saved, soFromBeginning);
    return found;
}

int32_t TCanonCRWChecker::GetSignaturesCount() { return 2; }
void TCanonCRWChecker::GetSignature(int32_t Index, TRawFileSignature& Signature) {
    if (Index == 0)
        Signature = {SigLE, static_cast<int32_t>(sizeof SigLE)};
    else if (Index == 1)
        Signature = {SigBE, static_cast<int32_t>(sizeof SigBE)};
    else
        Signature = {};
}
std::string TCanonCRWChecker::Category() { return CatName_Photos; }
std::string TCanonCRWChecker::Description() { return "Canon CRW images"; }
std::string TCanonCRWChecker::ExtList() { return ".CRW."; }
std::string TCanonCRWChecker::CommonExt() { return ".crw"; }

// Tests Count positions from W, where Base is the file offset of W[0]. The caller must have 4
// readable bytes before W and 3 after the last position. On success Pos is the offset from W just
// past the closing field, so Base + Pos is the file's length.
bool TCanonCRWChecker::SearchFileEnd(const uint8_t* W, int32_t Count, int32_t& Pos, int64_t Base) const {
    // The root heap ends with a small directory and the offset of that
    // directory: its distance from the end tells 2 to 8 entries of 10 bytes.
    for (int32_t i = 0; i < Count; ++i) {
        const uint32_t v = Ordered32(W + i, FNativeByteOrder);
        // The root heap starts at file offset 26, so with n entries the field's end minus its
        // value is 26 + 2 + 10 * n + 4. For n = 3 and a value of 1,000,000 the field lies at
        // 1,000,058 and c is 62; 2 to 8 entries give 52 to 112.
        const int64_t c = Base + i - static_cast<int64_t>(v) + 4;
        if (c <= 50 || c >= 120 || c % 10 != 2) continue;
        // The four bytes before the field are the data offset of the last directory entry. It must
        // point to less than 64 KiB ahead of the directory, which weeds out chance matches of c.
        const uint32_t e = Ordered32(W + i - 4, FNativeByteOrder);
        if (e < v && v - e < 65536) {
            Pos = i + 4;
            return true;
        }
    }
    return false;
}

void TCanonCRWChecker::DropPending(TRawItem& Item) {
    if (!FParsingFile) return;
    // FFileSize is still 0 when no end was found. The runs are copied because CheckBuffer restarts
    // FCurRunList for the next file straight after a signature has cut this one short.
    if (FFileSize > 0) FRunList = FCurRunList;
    RawCheckers::FillRunListItem(Item, static_cast<uint32_t>(FStartSector), FFileSize, FRunList);
    FParsingFile = false;
}

// FLastSector may keep its old value: it is compared only while a file is followed, and the
// signature sector sets it first.
void TCanonCRWChecker::Prepare() {
    FParsingFile = false;
    FCurRunList.clear();
    FRunList.clear();
}

void TCanonCRWChecker::CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) {
    const uint32_t bps = InData.BytesPerSector;
    // The window across a sector boundary takes 8 bytes from a sector's end and 7 from its start,
    // which a sector of 16 bytes or more can supply.
    if (!InData.Buffer || bps < 16 || InData.BufferSize < static_cast<int32_t>(bps)) return;
    const uint8_t* sector = InData.Buffer;
    if (SignatureFound) {
        // A new signature ends the file being followed. It has to be reported before the lines
        // below overwrite its start sector and runs.
        if (FParsingFile) {
            DropPending(OutData.Item);
            OutData.ItemRecognized = true;
        }
        OutData.SectorRecognized = true;
        FParsingFile = true;
        FStartSector = InData.Sector;
        // From here on FCurOffset is the file offset of the next sector to arrive.
        FCurOffset = bps;
        FFileSize = 0;
        FCurRunList.assign(1, {0, InData.Sector, 1});
        FNativeByteOrder = sector[0] == 'I';
    } else if (FParsingFile && InData.Sector != FLastSector) {
        AddSectorToRunList(FCurRunList, InData.Sector, FCurOffset);
        // Joins the start of this sector to the saved tail of the previous one, since the closing
        // field can straddle the boundary. Index 8 of the window is file offset FCurOffset.
        std::memcpy(FLastSectorData + 8, sector, 7);
        if (FCurOffset < MinEndSearchOffset) {
            FCurOffset += bps;
        } else {
            int32_t pos = 0;
            bool found = false;
            // Index 5 is file offset FCurOffset - 3, so the 7 positions cover fields starting in
            // the last 3 bytes of the previous sector or the first 4 of this one. The search below
            // takes over at byte 4.
            if (SearchFileEnd(FLastSectorData + 5, 7, pos, FCurOffset - 3)) {
                FFileSize = FCurOffset - 3 + pos;
                found = true;
            } else {
                // Positions whose 32-bit value would reach past the readable
                // bytes are left to the next sector's window.
                const int32_t n = InData.BufferSize >= static_cast<int32_t>(bps) + 3 ? bps - 4 : bps - 7;
                if (SearchFileEnd(sector + 4, n, pos, FCurOffset + 4)) {
                    FFileSize = FCurOffset + 4 + pos;
                    found = true;
                }
            }
            if (found) {
                int64_t x = 0;
                const int64_t p = static_cast<int64_t>(InData.Sector) * bps + FFileSize % bps;
                if (InData.DiskStream && CheckOptData(InData.DiskStream, x, p)) {
                    // The sectors from this one to the new end, counted from
                    // the end before the optional data grew it.
                    const int64_t n = (FFileSize % bps + x + 4 + bps - 1) / bps;
                    FFileSize += x;
                    TRawItemRunListRecord& last = FCurRunList.back();
                    // This sector is already counted in the last run, so n = 3 adds two sectors.
                    // The added ones are taken to follow on the disk directly, and the clamp keeps
                    // the run from passing the disk's end.
                    if (n > 1) {
                        const int64_t room = InData.DiskSectorsCount - last.Sector;
                        last.Count = static_cast<uint32_t>(std::clamp<int64_t>(last.Count + n - 1, 0, room));
                    }
                }
                DropPending(OutData.Item);
                OutData.ItemRecognized = true;
            } else {
                FCurOffset += bps;
                // Gives up with length 0 while offsets still fit the 32 bits that a run record
                // stores.
                if (FCurOffset >= MaxFollowedOffset) {
                    DropPending(OutData.Item);
                    OutData.ItemRecognized = true;
                }
            }
        }
    }
    // Must come after the search: the tail saved here replaces the one that the search has just
    // used.
    OutData.WantNextSector = FParsingFile;
    if (FParsingFile) {
        std::memcpy(FLastSectorData, sector + bps - 8, 8);
        FLastSector = InData.Sector;
    }
}

// The first call hands out the unfinished file with length 0; the next one clears the lists and
// answers false.
bool TCanonCRWChecker::Finalize(TRawItem& Item) {
    if (!FParsingFile) {
        FCurRunList.clear();
        FRunList.clear();
        return false;
    }
    DropPending(Item);
    return true;
}

WideString TCanonCRWChecker::ExtractFileName(TStream64* Stream) {
    try {
        const int64_t size = Stream ? Stream->GetSize() : 0;
        uint8_t head[14];
        if (size < MinEndSearchOffset || !StreamReadAt(Stream, 0, head, 14)) return {};
        bool le;
        if (std::memcmp(head, SigLE, 14) == 0)
            le = true;
        else if (std::memcmp(head, SigBE, 14) == 0)
            le = false;
        else
            return {};
        std::vector<TCRWTag> root, heap;
        // The stream has to end where the root heap ends, because the directory is located from
        // its last four bytes.
        if (!ReadHeap(Stream, 26, size - 26, le, root)) return {};
        auto image = std::find_if(root.begin(), root.end(), [](const TCRWTag& t) { return t.Tag == 0x300A; });
        if (image == root.end()) return {};
        // Entry offsets count from the start of their own heap: the image heap's from 26, the
        // name's from the image heap.
        const int64_t start = 26 + static_cast<int64_t>(image->Offset);
        if (!ReadHeap(Stream, start, image->Size, le, heap)) return {};
        auto nameTag = std::find_if(heap.begin(), heap.end(),
                                    [](const TCRWTag& t) { return t.Tag == 0x0816 && t.Size >= 1 && t.Size <= 63; });
        if (nameTag == heap.end()) return {};
        std::string name(nameTag->Size, '\0');
        if (!StreamReadAt(Stream, start + nameTag->Offset, name.data(), nameTag->Size)) return {};
        // Cuts at the first zero byte; without one, find gives npos and min keeps the whole
        // length.
        name.resize(std::min(name.find('\0'), name.size()));
        const auto first = name.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) return {};
        name = name.substr(first, name.find_last_not_of(" \t\r\n") - first + 1);
        if (name.size() < 4) return {};
        std::string ext = name.substr(name.size() - 4);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
        // The extension is compared in upper case, but the name is returned with its letters as
        // stored.
        return ext == ".CRW" ? Utf8ToUtf16(name) : WideString{};
    } catch (...) {
        return {};
    }
}

void InitializeRCanonCRW() {
    EnsureUnitsInitialized();
    static bool initialized = false;
    if (initialized) return;
    initialized = true;
    RegisterRawFileChecker(std::make_unique<TCanonCRWChecker>());
}
