// Recogniser of MPEG audio streams. A stream has no fixed signature at a
// sector start: it may begin with an ID3 version 2 tag or with a frame header
// at any offset, and its frames run across sectors. So the recogniser sees
// every sector and follows a small list of candidate streams frame by frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/recognizers/QnRawRecovery.h"

constexpr int64_t MIN_FILE_SIZE = 500000;       // smallest stream reported without an ID3 tag
constexpr int32_t MAX_FILE_DROP_COUNT = 10000;  // sectors without continuation before a lone candidate is given up
constexpr int32_t MAX_FILES_COUNT_TO_PARSE = 1;
constexpr uint32_t ID3_HDR_SIZE = 10;

enum TBitRateKind : int32_t {
    btkMPEG1_Layer1 = 0,
    btkMPEG1_Layer2 = 1,
    btkMPEG1_Layer3 = 2,
    btkMPEG2_Layer1 = 3,
    btkMPEG2_Layer23 = 4,
};

enum TPutSectorResult : int32_t {
    psrOk = 0,   // the sector continues the stream, which goes on
    psrEOF = 1,  // the stream ends in this sector
    psrNo = 2,   // the sector does not continue the stream
};

// MPEG audio frame headers: H is the first four bytes as a little-endian number.
namespace MPEGAudio {
uint32_t HeaderAt(const uint8_t* p);
bool IsValidHeader(uint32_t H);
bool IsSameStream(uint32_t A, uint32_t B);
// Bytes of the frame the valid header H begins.
uint32_t FrameLength(uint32_t H);
}  // namespace MPEGAudio

// One candidate stream.
struct TFile {
    uint32_t FrameOffset = 0;     // next header, from the start of the next sector to be examined
    uint32_t SectorsToFrame = 0;  // whole sectors between the last run's end and the next header's sector
    uint32_t FrameSign = 0;       // the stream's first header; 0 until known
    uint32_t PendingFrame = 0;    // the first bytes of a header cut off by a sector's end
    int32_t PendingFrameBCnt = 0;
    int32_t DropCounter = 0;
    int32_t FirstFrameOffset = 0;  // -1 when the stream began with an ID3 tag
    int64_t FileSize = 0;          // from the start of the first sector
    bool FromID3Tag = false;
    // OffsetInFile of these runs counts sectors, not bytes.
    std::vector<TRawItemRunListRecord> RunList;
};

class TMP3Checker : public TRawFileChecker {
public:
    TMP3Checker() = default;
    ~TMP3Checker() override;

    int32_t GetSignaturesCount() override { return 2; }
    void GetSignature(int32_t Index, TRawFileSignature& Signature) override;
    std::string Category() override { return CatName_MediaFiles; }
    std::string Description() override { return "MP3 Audio"; }
    std::string ExtList() override { return ".MP3.WAV.MP1.MP2."; }
    std::string CommonExt() override { return ".mp3"; }
    bool WantAllSectors() override { return true; }
    bool CanTryToExtractFileName() override { return true; }
    WideString ExtractFileName(TStream64* Stream) override;
    void Prepare() override;
    void CheckBuffer(bool SignatureFound, const TCheckerInData& InData, TCheckerOutData& OutData) override;
    bool Finalize(TRawItem& Item) override;

    int32_t GetCount() const { return FCount; }
    // How many run lists are kept for files already reported.
    size_t KeptRunListsCount() const { return FReleaseBuffers.size(); }

private:
    using TFileList = std::vector<std::unique_ptr<TFile>>;  // index 0 is the head

    void ReleaseBufMem();
    bool Qualifies(const TFile& F) const { return F.FileSize >= MIN_FILE_SIZE || F.FromID3Tag; }
    // Closes the candidate at Index; answers whether it filled Item.
    bool CloseFile(size_t Index, TRawItem& Item);
    // Walks frames in the sector and settles a new candidate; false discards it.
    bool SettleNewFile(TFile& F, const uint8_t* B, uint32_t N);
    bool StartFromID3(const TCheckerInData& InData);
    bool StartFromFrame(const TCheckerInData& InData);
    void AddSector(TFile& F, uint32_t S, uint32_t N, int64_t OffsetBytes);
    TPutSectorResult PutSector(uint32_t S, uint32_t N, const uint8_t* B, TFile& F);
    TPutSectorResult WalkOn(uint32_t N, const uint8_t* B, TFile& F);
    void MoveToHead(size_t Index);

    TFileList FFiles;
    uint32_t FBytesPerSector = 0;  // of the current scan
    int64_t FDiskSectors = 0;
    int32_t FCount = 0;
    // Run lists handed out, freed at the next report or the end.
    std::vector<std::vector<TRawItemRunListRecord>> FReleaseBuffers;
};

// The initialisation of this unit: registers the recogniser once.
void InitializeRMP3();
