/*
 * Follows MPEG audio streams through a scan that delivers one sector at a time, and reports those
 * that qualify as sector runs with a length. A sector opens a candidate, by an ID3 tag at its
 * start or a frame header at some offset, or is offered to the candidates already open. Frame
 * lengths lead from header to header, and between calls a candidate keeps the distance to its next
 * header or the bytes of one cut off by the sector's end. CheckBuffer counts that distance down by
 * one sector per call, so sectors must arrive in ascending order without gaps. Finalize closes
 * what remains.
 */
#include "engine/recognizers/RMP3.h"

#include <algorithm>
#include <cstring>

#include "engine/base/QnByteOrder.h"
#include "engine/base/QnUtils.h"
#include "engine/recognizers/RID3Parser.h"
#include "platform/CodePages.h"

namespace {

const uint8_t Id3Magic[] = {'I', 'D', '3'};
// Offered as a signature only; the walk itself does not test for it, so a WAV container is found
// through the frames inside it.
const uint8_t RiffMagic[] = {'R', 'I', 'F', 'F'};

// Bit rates in bits per second for the indexes 1 to 14, by TBitRateKind.
const uint32_t BitRates[5][15] = {
    {0, 32000, 64000, 96000, 128000, 160000, 192000, 224000, 256000, 288000, 320000, 352000, 384000, 416000, 448000},
    {0, 32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000, 384000},
    {0, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000},
    {0, 32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000, 160000, 176000, 192000, 224000, 256000},
    {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000, 160000},
};
// The MPEG-1 rates; FrameLength halves them for MPEG-2 and quarters them for MPEG-2.5. Index 3 has
// no entry, which is why IsValidHeader must refuse it first.
const uint32_t SampleRates[3] = {44100, 48000, 32000};

// Whether the R bytes at p begin "TAG" (as far as they reach).
bool TagPrefixAt(const uint8_t* p, int64_t R) {
    static const char tag[] = "TAG";
    // One or two bytes suffice: a sector ending in "TA" counts as the start of a tag whose
    // remainder is taken to lie in the next sector.
    const int64_t n = std::min<int64_t>(R, 3);
    if (n <= 0) return false;
    return std::memcmp(p, tag, static_cast<size_t>(n)) == 0;
}

// The ID3 version 2 tag test at a sector start; answers the tag's length or 0.
uint32_t ID3TagLength(const uint8_t* B, int64_t Available) {
    // 14 bytes cover the 10-byte tag header and the four-character identifier of the first frame
    // behind it.
    if (Available < 14 || std::memcmp(B, Id3Magic, 3) != 0) return 0;
    const uint8_t major = B[3], revision = B[4], flags = B[5];
    if (major < 1 || major > 6 || revision == 0xFF) return 0;
    if (!ID3::IsSyncSafe(B + 6)) return 0;
    // Tags before version 3 use three-character frame identifiers, later ones four. With flag 0x40
    // an extended header comes first, so there is no identifier to test at offset 10.
    if (major < 3) {
        for (int i = 10; i < 13; ++i)
            if (!ID3::IsFrameIDChar(B[i])) return 0;
    } else if ((flags & 0x40) == 0) {
        for (int i = 10; i < 14; ++i)
            if (!ID3::IsFrameIDChar(B[i])) return 0;
    }
    // The stored size leaves out the header and holds seven bits per byte: 00 00 02 01 is 2 * 128
    // + 1 = 257, so the tag takes 267 bytes.
    return ID3::DecodeSyncSafe(B + 6) + ID3_HDR_SIZE;
}

}  // namespace

// ---- frame headers ----

uint32_t MPEGAudio::HeaderAt(const uint8_t* p) {
    // The first byte in the stream becomes the low-order one: FF FB 90 00 gives 0x0090FBFF. The
    // masks and the joining of split headers rely on this order.
    return LE32(p);
}

// Has to pass before FrameLength is called, because its table indexes are taken from the header
// without a further test.
bool MPEGAudio::IsValidHeader(uint32_t H) {
    const uint8_t b0 = H & 0xFF, b1 = (H >> 8) & 0xFF, b2 = (H >> 16) & 0xFF, b3 = H >> 24;
    if (b0 != 0xFF || (b1 & 0xE0) != 0xE0) return false;
    if (((b1 >> 3) & 3) == 1) return false;  // reserved version
    if (((b1 >> 1) & 3) == 0) return false;  // reserved layer
    const uint8_t rate = b2 >> 4;
    // Index 0 would give a frame length of zero or just the padding, and a walk might never
    // advance; index 15 lies outside the table rows.
    if (rate == 0 || rate == 15) return false;
    if (((b2 >> 2) & 3) == 3) return false;
    if ((b3 >> 6) != 1 && ((b3 >> 4) & 3) != 0) return false;  // mode extension outside joint stereo
    return true;
}

// Frames of one stream agree in version, layer, sampling rate, channel mode
// and emphasis. The copyright and original flags are left out: muxers such as
// ffmpeg's write their Info frame with flags of their own, and taking them in
// broke such a stream at its first frame, losing its start and its tag.
bool MPEGAudio::IsSameStream(uint32_t A, uint32_t B) { return (A & 0xC30CFEFF) == (B & 0xC30CFEFF); }

// Example: 0x0090FBFF is MPEG-1 Layer III with rate index 9, so 144 * 128000 / 44100 gives 417
// bytes after truncation; the padding bit would make it 418.
uint32_t MPEGAudio::FrameLength(uint32_t H) {
    const uint8_t b1 = (H >> 8) & 0xFF, b2 = (H >> 16) & 0xFF;
    const uint8_t version = (b1 >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const uint8_t layer = (b1 >> 1) & 3;    // 3 Layer I, 2 Layer II, 1 Layer III
    TBitRateKind kind;
    if (version == 3)
        kind = layer == 3 ? btkMPEG1_Layer1 : (layer == 2 ? btkMPEG1_Layer2 : btkMPEG1_Layer3);
    else
        kind = layer == 3 ? btkMPEG2_Layer1 : btkMPEG2_Layer23;
    const uint32_t R = BitRates[kind][b2 >> 4];
    uint32_t F = SampleRates[(b2 >> 2) & 3];
    if (version == 2) F /= 2;
    if (version == 0) F /= 4;
    const uint32_t P = (b2 >> 1) & 1;
    if (layer == 3) return 48 * R / F + 4 * P;
    // Layer III frames of MPEG-2 and 2.5 carry half as many samples as those of MPEG-1, hence 72
    // instead of 144.
    if (layer == 1 && version != 3) return 72 * R / F + P;
    return 144 * R / F + P;
}

// ---- the recogniser ----

TMP3Checker::~TMP3Checker() = default;

void TMP3Checker::GetSignature(int32_t Index, TRawFileSignature& Signature) {
    if (Index == 0)
        Signature = {Id3Magic, 3};
    else if (Index == 1)
        Signature = {RiffMagic, 4};
    else
        Signature = {};
}

// Frees the storage that the last reported Item.RunList points to, so the receiver must be done
// with that list by then.
void TMP3Checker::ReleaseBufMem() { FReleaseBuffers.clear(); }

void TMP3Checker::Prepare() {
    TRawFileChecker::Prepare();
    // A scan that stopped early leaves no candidate behind for the next one.
    ReleaseBufMem();
    FFiles.clear();
    FCount = 0;
}

// Moves one entry to the front and shifts those before it back by one, keeping their order: A B C
// with index 2 becomes C A B.
void TMP3Checker::MoveToHead(size_t Index) {
    if (Index == 0 || Index >= FFiles.size()) return;
    std::rotate(FFiles.begin(), FFiles.begin() + static_cast<std::ptrdiff_t>(Index),
                FFiles.begin() + static_cast<std::ptrdiff_t>(Index) + 1);
}

// Removes the candidate whether or not it qualifies, so afterwards Index denotes the one that
// followed it. Item is left untouched when the answer is false.
bool TMP3Checker::CloseFile(size_t Index, TRawItem& Item) {
    std::unique_ptr<TFile> F = std::move(FFiles[Index]);
    FFiles.erase(FFiles.begin() + static_cast<std::ptrdiff_t>(Index));
    --FCount;
    // The tail of the last frame, or of a version 1 tag, may lie in sectors
    // after the last run: they follow it as the sectors inside a frame do.
    if (!F->RunList.empty() && FBytesPerSector != 0) {
        TRawItemRunListRecord& last = F->RunList.back();
        // Rounded up to whole sectors: 500100 bytes at 512 per sector need 977. If the runs cover
        // 975, two more are added, unless the disk ends sooner.
        const uint64_t needed = (uint64_t(F->FileSize) + FBytesPerSector - 1) / FBytesPerSector;
        const uint64_t covered = uint64_t(last.OffsetInFile) + last.Count;
        if (needed > covered) {
            const uint64_t room = FDiskSectors > int64_t(last.Sector) + last.Count
                                      ? uint64_t(FDiskSectors - int64_t(last.Sector) - last.Count)
                                      : 0;
            last.Count += static_cast<uint32_t>(std::min(needed - covered, room));
        }
    }
    // A candidate that does not qualify is never handed out, so its run list
    // goes with it; only a reported file's list is kept until the next one,
    // or memory would grow with the disk.
    if (!Qualifies(*F)) return false;
    ReleaseBufMem();
    // Moving the vector keeps the list alive after F is destroyed; Item gets a bare pointer into
    // it.
    FReleaseBuffers.push_back(std::move(F->RunList));
    const auto& runs = FReleaseBuffers.back();
    Item.Kind = rikRunListAndLength;
    Item.FileSize = F->FileSize;
    Item.RunsCount = static_cast<int32_t>(runs.size());
    Item.RunList = const_cast<TRawItemRunListRecord*>(runs.data());
    return true;
}

// Must run before SectorsToFrame is overwritten, since that still tells how many sectors the last
// frame spans. With a run of 2 sectors from 100 and SectorsToFrame 3, sector 105 is the expected
// one and the run grows by 4 to 6. A sector found elsewhere opens a new run.
void TMP3Checker::AddSector(TFile& F, uint32_t S, uint32_t N, int64_t OffsetBytes) {
    if (!F.RunList.empty()) {
        TRawItemRunListRecord& last = F.RunList.back();
        if (uint64_t(S) == uint64_t(last.Sector) + last.Count + F.SectorsToFrame) {
            last.Count += F.SectorsToFrame + 1;
            return;
        }
    }
    F.RunList.push_back({static_cast<uint32_t>(OffsetBytes / N), S, 1});
}

bool TMP3Checker::SettleNewFile(TFile& F, const uint8_t* B, uint32_t N) {
    using namespace MPEGAudio;
    // Runs while a whole header fits in the sector. A tag-born candidate has no FrameSign yet and
    // takes it from the first header met here.
    while (uint64_t(F.FrameOffset) + 4 <= N) {
        const uint32_t H = HeaderAt(B + F.FrameOffset);
        if (!IsValidHeader(H)) break;
        if (F.FrameSign == 0) F.FrameSign = H;
        if (!IsSameStream(H, F.FrameSign)) break;
        const uint32_t len = FrameLength(H);
        F.FrameOffset += len;
        F.FileSize += len;
    }
    // Signed, because a last frame that runs past the sector makes the remainder negative. Four or
    // more bytes left mean that the loop broke at something that is no matching header, which
    // discards the candidate.
    const int64_t R = int64_t(N) - F.FrameOffset;
    if (R >= 4) return false;
    if (R <= 0) {
        F.FrameOffset -= N;
        F.SectorsToFrame = F.FrameOffset / N;
        return true;
    }
    if (B[F.FrameOffset] != 0xFF) return false;
    F.PendingFrame = 0;
    // Collected in the byte order of HeaderAt: a remainder of FF FB is kept as 0xFBFF with a count
    // of 2. FileSize stays at the start of this unfinished header.
    for (int64_t i = 0; i < R; ++i) F.PendingFrame |= uint32_t(B[F.FrameOffset + i]) << (8 * i);
    F.PendingFrameBCnt = static_cast<int32_t>(R);
    F.FrameOffset = 0;
    F.SectorsToFrame = 0;
    return true;
}

bool TMP3Checker::StartFromID3(const TCheckerInData& InData) {
    const uint32_t N = InData.BytesPerSector;
    const uint32_t tagLength = ID3TagLength(InData.Buffer, std::min<int64_t>(N, InData.BufferSize));
    if (tagLength == 0) return false;
    // A tag that would run past the end of the scanned item is no tag.
    if (int64_t(tagLength / N) >= InData.DiskSectorsCount - int64_t(InData.Sector)) return false;
    auto F = std::make_unique<TFile>();
    F->FirstFrameOffset = -1;
    F->FromID3Tag = true;
    F->RunList.push_back({0, InData.Sector, 1});
    F->FrameOffset = tagLength;
    F->FileSize = tagLength;
    if (F->FrameOffset < N) {
        if (!SettleNewFile(*F, InData.Buffer, N)) return false;
    } else {
        // From here the offset counts from the next sector. A 2000-byte tag with 512-byte sectors
        // leaves 1488, so two whole sectors are passed and the header is due at offset 464 of the
        // third.
        F->FrameOffset -= N;
        F->SectorsToFrame = F->FrameOffset / N;
    }
    FFiles.insert(FFiles.begin(), std::move(F));
    ++FCount;
    return true;
}

bool TMP3Checker::StartFromFrame(const TCheckerInData& InData) {
    using namespace MPEGAudio;
    const uint32_t N = InData.BytesPerSector;
    const uint8_t* B = InData.Buffer;
    // The scan's hot path: the sync byte is looked for with memchr, which
    // visits the positions in the same order as a byte loop.
    for (uint32_t O = 0; O + 3 < N; ++O) {
        const void* sync = std::memchr(B + O, 0xFF, N - 3 - O);
        if (sync == nullptr) break;
        O = static_cast<uint32_t>(static_cast<const uint8_t*>(sync) - B);
        const uint32_t H = HeaderAt(B + O);
        if (!IsValidHeader(H)) continue;
        auto F = std::make_unique<TFile>();
        F->FrameSign = H;
        F->FirstFrameOffset = static_cast<int32_t>(O);
        F->RunList.push_back({0, InData.Sector, 1});
        // Counted from the sector start, so bytes in front of the first header become part of the
        // file.
        F->FrameOffset = O + FrameLength(H);
        F->FileSize = F->FrameOffset;
        if (F->FrameOffset < N) {
            // The first valid header decides for the sector: if the frames after it do not hold
            // together, later positions are not tried.
            if (!SettleNewFile(*F, B, N)) return false;
        } else {
            F->FrameOffset -= N;
            F->SectorsToFrame = F->FrameOffset / N;
        }
        FFiles.insert(FFiles.begin(), std::move(F));
        ++FCount;
        return true;
    }
    return false;
}

// Expects FrameSign to be set and the current sector already added to the runs. It goes on until
// the next header lies beyond the sector or no matching header follows; in the latter case the
// stream ends there, with or without a tag.
TPutSectorResult TMP3Checker::WalkOn(uint32_t N, const uint8_t* B, TFile& F) {
    using namespace MPEGAudio;
    for (;;) {
        const int64_t R = int64_t(N) - F.FrameOffset;
        if (R < 1) {
            F.FrameOffset -= N;
            F.SectorsToFrame = F.FrameOffset / N;
            return psrOk;
        }
        const uint8_t* at = B + F.FrameOffset;
        if (R < 4) {
            if (at[0] == 0xFF) {
                F.PendingFrame = 0;
                for (int64_t i = 0; i < R; ++i) F.PendingFrame |= uint32_t(at[i]) << (8 * i);
                F.PendingFrameBCnt = static_cast<int32_t>(R);
                F.FrameOffset = 0;
                F.SectorsToFrame = 0;
                return psrOk;
            }
            // A version 1 tag has 128 bytes and may follow the last frame directly or after one
            // odd byte, which makes 129. FileSize takes in the whole tag even where it continues
            // in later sectors; CloseFile adds those.
            if (TagPrefixAt(at, R))
                F.FileSize += 128;
            else if (R > 1 && TagPrefixAt(at + 1, R - 1))
                F.FileSize += 129;
            return psrEOF;
        }
        const uint32_t H = HeaderAt(at);
        if (IsValidHeader(H) && IsSameStream(H, F.FrameSign)) {
            const uint32_t len = FrameLength(H);
            F.FileSize += len;
            F.FrameOffset += len;
            continue;
        }
        if (std::memcmp(at, "TAG", 3) == 0)
            F.FileSize += 128;
        else if (std::memcmp(at + 1, "TAG", 3) == 0)
            F.FileSize += 129;
        return psrEOF;
    }
}

// Relies on FrameOffset being below N. Each psrNo is returned before F is changed, so the
// candidate can wait for its continuation in a later sector, as a fragmented file requires.
TPutSectorResult TMP3Checker::PutSector(uint32_t S, uint32_t N, const uint8_t* B, TFile& F) {
    using namespace MPEGAudio;
    if (F.PendingFrameBCnt < 1) {
        const uint32_t P = F.FrameOffset;
        const int64_t R = int64_t(N) - P;
        const uint8_t* at = B + P;
        if (R < 4) {
            if (at[0] == 0xFF) {
                F.PendingFrame = 0;
                for (int64_t i = 0; i < R; ++i) F.PendingFrame |= uint32_t(at[i]) << (8 * i);
                F.PendingFrameBCnt = static_cast<int32_t>(R);
                F.FrameOffset = 0;
                AddSector(F, S, N, F.FileSize);
                F.SectorsToFrame = 0;
                return psrOk;
            }
            int add = 0;
            if (TagPrefixAt(at, R))
                add = 128;
            else if (R > 1 && TagPrefixAt(at + 1, R - 1))
                add = 129;
            if (add == 0) return psrNo;
            AddSector(F, S, N, F.FileSize);
            F.FileSize += add;
            return psrEOF;
        }
        const uint32_t H = HeaderAt(at);
        if (IsValidHeader(H)) {
            if (F.FrameSign == 0)
                F.FrameSign = H;
            else if (!IsSameStream(H, F.FrameSign))
                return psrNo;
            AddSector(F, S, N, F.FileSize);
            const uint32_t len = FrameLength(H);
            F.FileSize += len;
            F.FrameOffset += len;
            return WalkOn(N, B, F);
        }
        int add = 0;
        if (std::memcmp(at, "TAG", 3) == 0)
            add = 128;
        else if (std::memcmp(at + 1, "TAG", 3) == 0)
            add = 129;
        if (add == 0) return psrNo;
        AddSector(F, S, N, F.FileSize);
        F.FileSize += add;
        return psrEOF;
    }
    // Complete the header the previous sector cut off; its bytes are the low-order ones.
    const int32_t L = F.PendingFrameBCnt;
    // With two bytes kept as 0xFBFF, the next bytes 90 00 complete the header to 0x0090FBFF.
    uint32_t H = F.PendingFrame;
    for (int32_t i = 0; i < 4 - L; ++i) H |= uint32_t(B[i]) << (8 * (L + i));
    if (!IsValidHeader(H)) return psrNo;
    if (F.FrameSign == 0)
        F.FrameSign = H;
    else if (!IsSameStream(H, F.FrameSign))
        return psrNo;
    // The header began L bytes before this sector, so FileSize + L is the sector's own start in
    // the file: 1022 + 2 = 1024 is file sector 2 at 512 bytes.
    AddSector(F, S, N, F.FileSize + L);
    const uint32_t E = FrameLength(H);
    // The frame's first L bytes are in the previous sector: a 417-byte frame with L = 2 leaves the
    // next header at 415.
    F.FrameOffset = E - static_cast<uint32_t>(L);
    F.FileSize += E;
    F.PendingFrameBCnt = 0;
    return WalkOn(N, B, F);
}

void TMP3Checker::CheckBuffer(bool, const TCheckerInData& InData, TCheckerOutData& OutData) {
    OutData.SectorRecognized = false;
    OutData.ItemRecognized = false;
    const uint32_t N = InData.BytesPerSector;
    // Every walk below reads the sector's first N bytes only.
    if (InData.Buffer == nullptr || N < 16 || InData.BufferSize < int32_t(N)) return;
    const uint32_t S = InData.Sector;
    const uint8_t* B = InData.Buffer;
    // Kept for CloseFile, which Finalize also calls when there is no sector data at hand.
    FBytesPerSector = N;
    FDiskSectors = InData.DiskSectorsCount;

    // A tag at the sector start takes precedence, and the open candidates are not advanced by this
    // sector.
    if (StartFromID3(InData)) {
        OutData.SectorRecognized = true;
    } else {
        size_t i = 0;
        bool stopped = false;
        while (i < FFiles.size()) {
            TFile& F = *FFiles[i];
            // The sector lies inside a frame or tag, so it is accepted by position alone, without
            // looking at its content.
            if (F.FrameOffset >= N) {
                OutData.SectorRecognized = true;
                F.FrameOffset -= N;
                ++i;
                continue;
            }
            const TPutSectorResult r = PutSector(S, N, B, F);
            if (r == psrOk) {
                OutData.SectorRecognized = true;
                F.DropCounter = 0;
                MoveToHead(i);
                ++i;  // the ones after it keep their places
                stopped = true;
                break;
            }
            if (r == psrEOF) {
                OutData.SectorRecognized = true;
                if (CloseFile(i, OutData.Item)) OutData.ItemRecognized = true;
                stopped = true;
                break;  // the ones after it moved up to i
            }
            ++F.DropCounter;
            ++i;
        }
        if (stopped) {
            // The sector went to another candidate. Those still waiting for a header count it as a
            // miss; those inside a frame move on by one sector.
            for (; i < FFiles.size(); ++i) {
                TFile& F = *FFiles[i];
                if (F.FrameOffset < N)
                    ++F.DropCounter;
                else
                    F.FrameOffset -= N;
            }
        }
        // Item can carry one file per call, so nothing more is closed once it is filled.
        if (FCount > 0 && !OutData.ItemRecognized) {
            size_t worst = 0;
            // On equal counters the later entry is chosen, which spares the one nearer the head,
            // where the last continued stream stands.
            for (size_t k = 0; k < FFiles.size(); ++k)
                if (FFiles[k]->DropCounter >= FFiles[worst]->DropCounter) worst = k;
            if (FCount > MAX_FILES_COUNT_TO_PARSE || FFiles[worst]->DropCounter >= MAX_FILE_DROP_COUNT)
                if (CloseFile(worst, OutData.Item)) OutData.ItemRecognized = true;
        }
        // Searched only when no candidate took the sector, or the frames of a stream being
        // followed would open candidates of their own.
        if (!OutData.SectorRecognized && StartFromFrame(InData)) OutData.SectorRecognized = true;
    }
    OutData.WantNextSector = !FFiles.empty();
}

// Closes from the head and drops those that do not qualify until one does. A true answer may leave
// candidates behind for a further call, which also frees the list just handed out.
bool TMP3Checker::Finalize(TRawItem& Item) {
    ReleaseBufMem();
    while (!FFiles.empty()) {
        if (CloseFile(0, Item)) return true;
    }
    FCount = 0;
    return false;
}

WideString TMP3Checker::ExtractFileName(TStream64* Stream) {
    if (Stream == nullptr) return {};
    try {
        TID3Parser parser(Stream, 0);
        parser.Parse();  // frames read before a failure still count
        WideString name;
        const WideString ext = AnsiToWide(CommonExt());
        // The original file name is preferred and gets the recogniser's extension added or put in
        // place of a different one; the title serves only when that name is empty.
        if (!parser.TOFN().empty()) {
            name = TrimW(parser.TOFN());
            const WideString own = ExtractFileExtW(name);
            if (own.empty())
                name += ext;
            else if (WideLowerCase(own) != ext)
                name = ChangeFileExtW(name, ext);
        } else if (!parser.TIT2().empty()) {
            // The cut to 64 characters is made before the extension is added, so a long title
            // cannot lose it.
            name = TrimW(parser.TIT2()).substr(0, 64) + ext;
        } else {
            return {};
        }
        ValidateFileNameW(name);
        std::replace(name.begin(), name.end(), u':', u'_');
        return name;
    } catch (...) {
        // A failure costs only the name: the caller gets an empty one, as when the tag holds
        // neither field.
        return {};
    }
}

void InitializeRMP3() {
    EnsureUnitsInitialized();
    static bool initialized = false;
    if (initialized) return;
    // Set before registering, so a nested call returns at once. There is no lock, so first calls
    // must not overlap.
    initialized = true;
    RegisterRawFileChecker(std::make_unique<TMP3Checker>());
}
