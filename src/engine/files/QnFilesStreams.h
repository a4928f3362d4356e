// File-content streams: a recovered file's content read straight from the
// disk as one contiguous read-only byte range, one stream kind per way a file
// system stores data (inside the file record, in cluster runs, in NTFS
// compression units, and EFS-encrypted files in the raw backup format).
//
// The disk is any TStream64 read in whole sectors at sector offsets, one
// attempt per sector, unreadable sectors as zeros; the drives unit's disk
// stream is one such source. A stream counts the sectors it had to read as
// zeros, and tells its owner the first time it meets one, so that a file
// read over damage is known to be damaged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/base/QnStreams64.h"
#include "engine/ntfs/QnNTfsRunList.h"
#include "platform/Types.h"

// Bytes the run-list stream reads from the disk at most per access.
constexpr int32_t RUNLISTSTREAM_READBUFF_SIZE = 131072;

class TQnFileStream : public TStream64 {
public:
    TQnFileStream(const WideString& AStreamName, TDateTime AStreamCTime, TDateTime AStreamMTime,
                  TDateTime AStreamATime);
    TQnFileStream(const TQnFileStream&) = delete;
    TQnFileStream& operator=(const TQnFileStream&) = delete;

    // Read-only: nothing is ever written.
    int64_t Write64(const void* buffer, int64_t count) override;

    const WideString& GetStreamName() const { return FStreamName; }
    TDateTime GetStreamCTime() const { return FStreamCTime; }
    TDateTime GetStreamMTime() const { return FStreamMTime; }
    TDateTime GetStreamATime() const { return FStreamATime; }

    // Sectors of the disk this stream needed and could not read (they read
    // as zeros), counted over its whole life.
    int64_t GetUnreadableSectors() const { return FUnreadableSectors; }
    // Called once, on the reading thread, when the first such sector is met.
    std::function<void()> OnUnreadableSectors;

protected:
    // Counts Sectors more unreadable ones (0 is nothing).
    void NoteUnreadableSectors(int64_t Sectors);

    WideString FStreamName;  // empty for the unnamed stream
    TDateTime FStreamCTime;
    TDateTime FStreamMTime;
    TDateTime FStreamATime;

private:
    int64_t FUnreadableSectors = 0;
};

using TQnStreamsArray = std::vector<TQnFileStream*>;
using TQnStreamsSizes = std::vector<int64_t>;

// Data held inside a FILE record: the record's sectors are read once, its
// update-sequence fix-ups undone, and the value kept in memory.
class TQnResidentFileStream : public TQnFileStream {
public:
    // ASector is the record's first sector; AOffset and ASize place the
    // value inside the record. The disk stream is freed at the end of the
    // constructor when AOwnStream is set.
    TQnResidentFileStream(const WideString& AStreamName, TDateTime AStreamCTime, TDateTime AStreamMTime,
                          TDateTime AStreamATime, TStream64* ADiskStream, bool AOwnStream, uint32_t ASector,
                          uint32_t AOffset, int64_t ASize, uint32_t ABytesPerSector);

    int64_t Read64(void* buffer, int64_t count) override;
    int64_t Seek64(int64_t offset, uint16_t origin) override;

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

// Data in a list of cluster runs; runs at LCN 0 of a sparse list and the
// part of the content beyond the runs read as zeros.
class TQnRunListFileStream : public TQnFileStream {
public:
    // ARunList is in clusters; AZeroCluster is the sector of cluster 0.
    // Raises ERangeError when a run or the content does not fit in 32-bit
    // sector numbers.
    TQnRunListFileStream(const WideString& AStreamName, TDateTime AStreamCTime, TDateTime AStreamMTime,
                         TDateTime AStreamATime, TStream64* ADiskStream, bool AOwnStream, uint32_t AZeroCluster,
                         uint32_t ASectorsPerCluster, const TRunList& ARunList, bool ASparse, int64_t AStreamSize,
                         uint32_t ABytesPerSector);
    ~TQnRunListFileStream() override;

    int64_t Read64(void* buffer, int64_t count) override;
    int64_t Seek64(int64_t offset, uint16_t origin) override;
    // The disk sector that holds byte Offset: a negative offset answers the
    // first run's sector, one at or beyond the size the last sector of the
    // last run; a byte of a sparse run has none and answers 0.
    uint32_t OffsetToSector(int64_t Offset) const;

private:
    int64_t FPosition = 0;
    TRunList FRunList;              // in sectors
    std::vector<bool> FSparseRun;   // which runs read as zeros
    std::vector<int64_t> FIndex;    // sector offset of each run in the content
    int64_t FHeldSectors = 0;       // sectors the runs hold; zeros follow
    TStream64* FDiskStream;
    bool FSparse;
    int64_t FStreamSize;
    bool FOwnStream;
    std::unique_ptr<uint8_t[]> FBuffer;
    uint32_t FBytesPerSector;
};

enum TChunkKind : uint8_t { ckCompressed = 0, ckSparse = 1, ckNotCompressed = 2 };

// One chunk of a compressed stream's content.
struct TStreamIndex {
    TChunkKind Kind = ckSparse;
    TRunList RunList;   // the chunk's stored sectors
    uint32_t Size = 0;  // sectors of content the chunk stands for
    int64_t Start = 0;  // the chunk's first sector within the content
};

// Data in NTFS compression units: a unit with all its clusters stored is
// plain, one without any is zeros, others hold LZNT1 data. What a damaged
// unit does not produce reads as zeros.
class TQnCompressedFileStream : public TQnFileStream {
public:
    // ACompressionUnit is the unit's size as a power of two of clusters.
    // Raises ERangeError for a run beyond 32-bit sector numbers or a unit
    // larger than 16 MiB.
    TQnCompressedFileStream(const WideString& AStreamName, TDateTime AStreamCTime, TDateTime AStreamMTime,
                            TDateTime AStreamATime, TStream64* ADiskStream, bool AOwnStream, uint32_t AZeroCluster,
                            uint32_t ASectorsPerCluster, const TRunList& ARunList, uint32_t ACompressionUnit,
                            int64_t AStreamSize, uint32_t ABytesPerSector);
    ~TQnCompressedFileStream() override;

    int64_t Read64(void* buffer, int64_t count) override;
    int64_t Seek64(int64_t offset, uint16_t origin) override;
    const std::vector<TStreamIndex>& GetStreamIndex() const { return FStreamIndex; }

private:
    void PushSector(uint32_t Sector, bool Sparse);
    void FlushTail();
    void AddChunk(TChunkKind Kind, uint32_t Size);

    int64_t FPosition = 0;
    TRunList FRunList;  // in sectors, LCN 0 sparse
    uint32_t FCompressionUnit;  // sectors per unit
    TStream64* FDiskStream;
    int64_t FStreamSize;
    int32_t FBufferSize;  // bytes per unit
    std::vector<TStreamIndex> FStreamIndex;
    bool FOwnStream;
    uint32_t FBytesPerSector;
    // Pending sectors while the chunks are built.
    TRunList FPendingRuns;
    uint32_t FPendingData = 0;
    uint32_t FPendingSparse = 0;
};

// An EFS-encrypted file presented in the raw backup format: a leading
// header with the EFS metadata, then each data stream's stored (encrypted)
// bytes in blocks of 65536 bytes, each with its headers.
class TQnEncryptedFileStream : public TQnFileStream {
public:
    // Owns AEFSStream and every element of ADataStreams. ARealSizes holds
    // the real size of each data stream (missing ones count as 0).
    TQnEncryptedFileStream(const WideString& AStreamName, TDateTime AStreamCTime, TDateTime AStreamMTime,
                           TDateTime AStreamATime, TQnFileStream* AEFSStream, const TQnStreamsArray& ADataStreams,
                           const TQnStreamsSizes& ARealSizes, TStream64* ADiskStream, bool AOwnStream);
    ~TQnEncryptedFileStream() override;

    static int64_t CalcStreamSize(const TQnStreamsSizes& Sizes, int64_t EFSSize);

    int64_t Read64(void* buffer, int64_t count) override;
    // Clamped to 0 .. the presented size.
    int64_t Seek64(int64_t offset, uint16_t origin) override;

private:
    struct TPart {
        int32_t Stream;  // -1: the leading header part
        int64_t Offset;
        int64_t Size;
    };
    void FillMainHeader(uint8_t* Buffer) const;
    void FillBlockHeader(uint8_t* Buffer, int32_t Stream, int64_t Block) const;

    std::unique_ptr<TQnFileStream> FEFSStream;
    TQnStreamsArray FDataStreams;
    TQnStreamsSizes FRealSizes;
    int64_t FEFSSize = 0;
    int64_t FStreamSize = 0;
    int64_t FPosition = 0;
    TStream64* FDiskStream;
    bool FOwnStream;
    std::vector<TPart> FIndex;
};
