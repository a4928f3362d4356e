/*
 * Presents file content stored on a disk as read-only, seekable streams: a value held inside a
 * file record, sectors listed by runs, LZNT1-compressed units, and encrypted data wrapped in
 * generated headers. Except for the first kind, which copies its bytes at once, the constructors
 * build tables of ascending start offsets, and a read finds its first entry by binary search and
 * walks forward from there. Seeking only moves the position; reads are clamped to the stream size.
 * Sectors that cannot be read are tallied through the common base class, so a full byte count does
 * not prove that everything was readable.
 */
#include "engine/files/QnFilesStreams.h"

#include <algorithm>
#include <cstring>

#include "engine/base/QnByteOrder.h"
#include "engine/base/QnUtils.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/ntfs/QnNTfsChecks.h"
#include "engine/ntfs/QnNTfsLZNT1.h"
#include "engine/ntfs/QnNTfsStructs.h"
#include "platform/Exceptions.h"

namespace {

constexpr uint32_t ResidentRecordSectors = 128;
constexpr int32_t MaxCompressionUnitBytes = 16 << 20;
constexpr int64_t MaxSector = 0xFFFFFFFF;

bool SectorSizeUsable(uint32_t BytesPerSector) {
    return BytesPerSector <= 65536 && IsPowerOfTwo(BytesPerSector);
}

// Count whole sectors from Sector into Buffer: one read of all of them, and
// when that fails one attempt per sector, unreadable sectors as zeros (the
// drive tree's sector read, which also keeps a disk stream's cancel flag).
// Answers how many sectors read as zeros because they could not be read.
int64_t ReadSourceSectors(TStream64& Disk, uint32_t Sector, uint32_t BytesPerSector, uint32_t Count,
                          uint8_t* Buffer) {
    // The callers' sector sizes are usable ones; runs are cut to what an
    // Integer count holds.
    if (BytesPerSector == 0) return 0;
    // With 512-byte sectors this allows 4194303 sectors per call, which keeps the byte length
    // within a signed 32-bit integer.
    const uint32_t most = uint32_t(INT32_MAX) / BytesPerSector;
    int64_t unreadable = 0;
    while (Count > 0) {
        const uint32_t n = std::min(Count, most);
        unreadable += ReadSectors(Disk, Sector, int32_t(BytesPerSector), int32_t(n), Buffer, 1, nullptr);
        Sector += n;
        Buffer += int64_t(n) * BytesPerSector;
        Count -= n;
    }
    return unreadable;
}

// A size of zero or less counts as no sectors, and a trailing partial sector is dropped.
int64_t DiskSectors(TStream64& Disk, uint32_t BytesPerSector) {
    const int64_t size = Disk.GetSize();
    return size > 0 ? size / BytesPerSector : 0;
}

// Runs in clusters to runs in sectors; a run at LCN 0 of a sparse list stays
// at 0 and is marked sparse.
void RunsToSectors(const TRunList& Clusters, uint32_t ZeroCluster, uint32_t SectorsPerCluster, bool Sparse,
                   TRunList& Sectors, std::vector<bool>& SparseRuns) {
    // Both outputs are rebuilt from empty and grow in step, so SparseRuns[i] describes Sectors[i]
    // even where one hole becomes several entries.
    Sectors.clear();
    SparseRuns.clear();
    for (const TRunListRecord& run : Clusters) {
        int64_t size = int64_t(run.Size) * SectorsPerCluster;
        // LCN 0 means a hole only when the caller says the list is sparse. Otherwise it is a real
        // cluster and maps to ZeroCluster.
        const bool sparse = Sparse && run.LCN == 0;
        if (sparse) {
            // A hole names no sector: one longer than a 32-bit count goes
            // in as several, each of whole clusters.
            const int64_t most = MaxSector / std::max<uint32_t>(SectorsPerCluster, 1) * SectorsPerCluster;
            for (; size > most; size -= most) {
                Sectors.push_back({0, uint32_t(most)});
                SparseRuns.push_back(true);
            }
            Sectors.push_back({0, uint32_t(size)});
            SparseRuns.push_back(true);
            continue;
        }
        // ZeroCluster is the sector where cluster 0 starts: LCN 10 with 8 sectors per cluster and
        // a zero cluster of 2048 gives sector 2128. The sum is made in 64 bits so that the check
        // below sees the true value before it is narrowed.
        const int64_t first = int64_t(run.LCN) * SectorsPerCluster + ZeroCluster;
        if (size > MaxSector || (size > 0 && first + size - 1 > MaxSector))
            throw ERangeError("The run list lies beyond 32-bit sector numbers");
        Sectors.push_back({uint32_t(first), uint32_t(size)});
        SparseRuns.push_back(false);
    }
}

// Rounds up without adding to the size first, which could overflow near the 64-bit limit: 513
// bytes in 512-byte sectors give 512 / 512 + 1 = 2.
int64_t NeededSectors(int64_t StreamSize, uint32_t BytesPerSector) {
    return StreamSize <= 0 ? 0 : (StreamSize - 1) / BytesPerSector + 1;
}

// Seek without bounds: positions outside the content read nothing.
int64_t UnboundedSeek(int64_t& Position, int64_t Size, int64_t Offset, uint16_t Origin) {
    int64_t base = 0;
    switch (Origin) {
        case soFromBeginning: base = 0; break;
        case soFromCurrent: base = Position; break;
        case soFromEnd: base = Size; break;
        default: return Position;
    }
    // The overflow test comes before the addition, since signed overflow is undefined. On failure
    // the position stays as it was and -1 is returned; an unknown origin also leaves it alone but
    // returns the current position.
    if ((Offset > 0 && base > INT64_MAX - Offset) || (Offset < 0 && base < INT64_MIN - Offset)) return -1;
    Position = base + Offset;
    return Position;
}

// Count clamped to what lies between Position and Size; 0 outside.
int64_t ReadableCount(int64_t Position, int64_t Size, int64_t Count) {
    // A position may be negative or past the end after an unbounded seek, so both sides are tested
    // here. The subtraction below then stays positive.
    if (Count <= 0 || Position < 0 || Position >= Size) return 0;
    return std::min(Count, Size - Position);
}

// A four-letter tag in UTF-16, padded with zeros to 12 bytes.
void PutTag(uint8_t* P, const char* Tag) {
    std::memset(P, 0, 12);
    for (int i = 0; i < 4; ++i) PutLE16(P + 2 * i, uint16_t(uint8_t(Tag[i])));
}

}  // namespace

// TQnFileStream

TQnFileStream::TQnFileStream(const WideString& AStreamName, TDateTime AStreamCTime, TDateTime AStreamMTime,
                             TDateTime AStreamATime)
    : FStreamName(AStreamName), FStreamCTime(AStreamCTime), FStreamMTime(AStreamMTime), FStreamATime(AStreamATime) {}

// The streams are read-only: a write takes nothing and reports 0 bytes.
int64_t TQnFileStream::Write64(const void*, int64_t) { return 0; }

// Adds to a running total and calls the handler only when that total first leaves zero, so a badly
// damaged file notifies once. The total is updated before the call, so a handler that asks for it
// sees the new count.
void TQnFileStream::NoteUnreadableSectors(int64_t Sectors) {
    if (Sectors <= 0) return;
    const bool first = FUnreadableSectors == 0;
    FUnreadableSectors += Sectors;
    if (first && OnUnreadableSectors) OnUnreadableSectors();
}

// TQnResidentFileStream

TQnResidentFileStream::TQnResidentFileStream(const WideString& AStreamName, TDateTime AStreamCTime,
                                             TDateTime AStreamMTime, TDateTime AStreamATime, TStream64* ADiskStream,
                                             bool AOwnStream, uint32_t ASector, uint32_t AOffset, int64_t ASize,
                                             uint32_t ABytesPerSector)
    : TQnFileStream(AStreamName, AStreamCTime, AStreamMTime, AStreamATime) {
    // The value is copied into memory, so the disk stream is not needed after construction. An
    // owned one is freed on leaving the constructor, by early return or exception as well.
    std::unique_ptr<TStream64> owned(AOwnStream ? ADiskStream : nullptr);
    if (ASize <= 0 || ADiskStream == nullptr || !SectorSizeUsable(ABytesPerSector)) return;
    const uint32_t sectors = std::min<uint32_t>(ResidentRecordSectors, NTFS_MAX_FILE_RECORD_SIZE / ABytesPerSector);
    // At least one sector is read, even where a single sector is larger than the largest record.
    const uint32_t bytes = std::max<uint32_t>(sectors, 1) * ABytesPerSector;
    std::vector<uint8_t> record(bytes, 0);
    // The record's first sector gives its size, and only the record's own
    // sectors are read: a damaged sector just after it is no part of this
    // value.
    constexpr uint32_t SmallestRecord = 256;
    // The buffer starts as zeros and has room for the largest record, whatever size the header
    // then claims. One sector is fetched first because the claim itself lies in it.
    int64_t unreadable = ReadSourceSectors(*ADiskStream, ASector, ABytesPerSector, 1, record.data());
    const uint32_t claimed = LE32(record.data() + TNTFSFileRecord::ofsAllocSize);
    // A claim of 1024 bytes with 512-byte sectors gives 2, so one more sector is read below; with
    // 4096-byte sectors it gives 1 and the first read was enough. A claim outside the accepted
    // range falls back to the whole buffer.
    const uint32_t recordSectors = claimed >= SmallestRecord && claimed <= bytes
                                       ? (claimed + ABytesPerSector - 1) / ABytesPerSector
                                       : bytes / ABytesPerSector;
    if (recordSectors > 1) {
        if (ASector == UINT32_MAX)  // the rest lies past any disk
            unreadable += recordSectors - 1;
        else
            unreadable += ReadSourceSectors(*ADiskStream, ASector + 1, ABytesPerSector, recordSectors - 1,
                                            record.data() + ABytesPerSector);
    }
    NoteUnreadableSectors(unreadable);
    // Only the fix-ups matter here; the verdict does not.
    IsNTFILERecordValid(record.data(), DiskSectors(*ADiskStream, ABytesPerSector), bytes);
    // A value placed beyond the record keeps only what lies inside it: the
    // record's own allocated size when its header gives a usable one (records
    // may be smaller than a sector), else the sectors read.
    const uint32_t allocated = LE32(record.data() + TNTFSFileRecord::ofsAllocSize);
    const uint32_t end = allocated >= SmallestRecord && allocated <= bytes ? allocated : bytes;
    // An offset at or beyond the end leaves FData empty, and the stream then has no content.
    // Testing this first also keeps the unsigned subtraction below from wrapping.
    if (AOffset < end) {
        // A value of 300 bytes at offset 900 in a 1024-byte record is cut to the 124 bytes that
        // lie inside it.
        const size_t keep = size_t(std::min<int64_t>(ASize, int64_t(end - AOffset)));
        FData.assign(record.begin() + AOffset, record.begin() + AOffset + long(keep));
    }
}

int64_t TQnResidentFileStream::Read64(void* buffer, int64_t count) {
    const int64_t n = ReadableCount(FPosition, int64_t(FData.size()), count);
    if (n == 0) return 0;
    std::memcpy(buffer, FData.data() + FPosition, size_t(n));
    FPosition += n;
    return n;
}

int64_t TQnResidentFileStream::Seek64(int64_t offset, uint16_t origin) {
    return UnboundedSeek(FPosition, int64_t(FData.size()), offset, origin);
}

// TQnRunListFileStream

TQnRunListFileStream::TQnRunListFileStream(const WideString& AStreamName, TDateTime AStreamCTime,
                                           TDateTime AStreamMTime, TDateTime AStreamATime, TStream64* ADiskStream,
                                           bool AOwnStream, uint32_t AZeroCluster, uint32_t ASectorsPerCluster,
                                           const TRunList& ARunList, bool ASparse, int64_t AStreamSize,
                                           uint32_t ABytesPerSector)
    : TQnFileStream(AStreamName, AStreamCTime, AStreamMTime, AStreamATime),
      FDiskStream(ADiskStream),
      FSparse(ASparse),
      FStreamSize(std::max<int64_t>(AStreamSize, 0)),
      FOwnStream(AOwnStream),
      FBytesPerSector(ABytesPerSector) {
    // If this constructor throws, the destructor does not run, so the guard frees an owned disk
    // stream on that path. It is released as the last step, when the destructor takes over.
    std::unique_ptr<TStream64> guard(AOwnStream ? ADiskStream : nullptr);
    if (!SectorSizeUsable(ABytesPerSector)) throw ERangeError("Invalid sector size");
    RunsToSectors(ARunList, AZeroCluster, ASectorsPerCluster, ASparse, FRunList, FSparseRun);
    const int64_t needed = NeededSectors(FStreamSize, FBytesPerSector);
    int64_t held = 0;
    for (const TRunListRecord& run : FRunList) held += run.Size;
    // A run list shorter than the content reads as zeros at the end. The
    // size comes from the disk and may be anything: the tail is one virtual
    // run past the last record, never records allocated by the size.
    FHeldSectors = held;
    // Content beyond the listed runs is served as zeros, so the stream counts as sparse even when
    // the caller did not say so.
    if (needed > held) FSparse = true;
    // Each index entry is the first file sector of its run: runs of 16, 24 and 8 sectors give 0,
    // 16 and 40. The reader and OffsetToSector both search this list, which must keep one entry
    // per run.
    int64_t offset = 0;
    for (const TRunListRecord& run : FRunList) {
        FIndex.push_back(offset);
        offset += run.Size;
    }
    guard.release();
}

TQnRunListFileStream::~TQnRunListFileStream() {
    if (FOwnStream) delete FDiskStream;
}

int64_t TQnRunListFileStream::Seek64(int64_t offset, uint16_t origin) {
    return UnboundedSeek(FPosition, FStreamSize, offset, origin);
}

// Maps a byte offset in the file to a disk sector. The answer 0 stands for a hole, the zero tail
// or an empty run list, so a caller cannot tell these apart by it. Offsets before the start answer
// the first run's sector, and those at or past the end the last sector of the last run.
uint32_t TQnRunListFileStream::OffsetToSector(int64_t Offset) const {
    if (FRunList.empty()) return 0;
    if (Offset < 0) return FRunList.front().LCN;
    if (Offset >= FStreamSize) {
        const TRunListRecord& last = FRunList.back();
        return last.Size == 0 ? last.LCN : last.LCN + last.Size - 1;
    }
    const int64_t sector = Offset / FBytesPerSector;
    if (sector >= FHeldSectors) return 0;  // the zero tail
    // Finds the last run that starts at or before the sector. With starts 0, 16 and 40, sector 20
    // gives run 1, and the offset inside it is 4. Index 0 holds 0, so taking one away cannot
    // underflow here; where a zero-length run shares its start with the next one, the later run
    // wins.
    const size_t i = size_t(std::upper_bound(FIndex.begin(), FIndex.end(), sector) - FIndex.begin()) - 1;
    if (FSparseRun[i]) return 0;
    return uint32_t(FRunList[i].LCN + (sector - FIndex[i]));
}

// Walks the runs from the current position, filling holes directly and passing disk data through
// FBuffer. It answers the full clamped count even when sectors fail, because failures are reported
// only through the unreadable total.
int64_t TQnRunListFileStream::Read64(void* buffer, int64_t count) {
    const int64_t total = ReadableCount(FPosition, FStreamSize, count);
    if (total == 0) return 0;
    // The work buffer is allocated at the first read that has something to deliver, then kept for
    // later ones.
    if (!FBuffer) FBuffer = std::make_unique<uint8_t[]>(RUNLISTSTREAM_READBUFF_SIZE);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const int64_t bps = FBytesPerSector;
    int64_t sector = FPosition / bps;
    int64_t skip = FPosition % bps;  // bytes of the first sector before the position
    // An empty run list has no index to search; the loop is then skipped and the whole request
    // becomes zeros. A sector past the last run selects that run, whose inner loop ends at once.
    size_t i = FRunList.empty() ? 0 : size_t(std::upper_bound(FIndex.begin(), FIndex.end(), sector) - FIndex.begin()) - 1;
    int64_t done = 0;
    const int64_t perRead = std::max<int64_t>(RUNLISTSTREAM_READBUFF_SIZE / bps, 1);
    while (done < total && i < FRunList.size()) {
        const TRunListRecord& run = FRunList[i];
        int64_t inRun = sector - FIndex[i];
        while (done < total && inRun < run.Size) {
            const int64_t left = run.Size - inRun;
            int64_t n = 0;
            if (FSparseRun[i]) {
                // The hole is filled to its end or to the end of the request in one step. Counting
                // all of it as passed is harmless when the request ends inside it: the loops stop
                // on the byte count, and the position moves by bytes, not by sectors.
                const int64_t bytes = std::min(left * bps - skip, total - done);
                std::memset(out + done, 0, size_t(bytes));
                done += bytes;
                n = left;
            } else {
                // Rounds up to every sector the rest of the request touches. At position 1000 with
                // 100 bytes wanted and 512-byte sectors, skip is 488 and (100 + 488 + 511) / 512
                // gives 2 sectors.
                const int64_t wanted = (total - done + skip + bps - 1) / bps;
                n = std::min({left, wanted, perRead});
                // A cancelled read leaves the buffer as it was: what it held
                // must not pass for this part of the file.
                std::memset(FBuffer.get(), 0, size_t(n * bps));
                NoteUnreadableSectors(ReadSourceSectors(*FDiskStream, uint32_t(run.LCN + inRun),
                                                        FBytesPerSector, uint32_t(n), FBuffer.get()));
                // The read covers whole sectors, so the bytes before the position and those after
                // the request are left out. In that example 1024 bytes are read, 536 lie after the
                // skip, and 100 are copied.
                const int64_t bytes = std::min(n * bps - skip, total - done);
                std::memcpy(out + done, FBuffer.get() + skip, size_t(bytes));
                done += bytes;
            }
            // Only the first sector can start in the middle; from here on the copy begins on a
            // sector boundary.
            skip = 0;
            inRun += n;
            sector += n;
        }
        // When a run is used up, the sector equals the next run's index entry, so its inner offset
        // starts at 0.
        ++i;
    }
    // Past the last run: the zero tail.
    std::memset(out + done, 0, size_t(total - done));
    done = total;
    FPosition += done;
    return done;
}

// TQnCompressedFileStream

TQnCompressedFileStream::TQnCompressedFileStream(const WideString& AStreamName, TDateTime AStreamCTime,
                                                 TDateTime AStreamMTime, TDateTime AStreamATime,
                                                 TStream64* ADiskStream, bool AOwnStream, uint32_t AZeroCluster,
                                                 uint32_t ASectorsPerCluster, const TRunList& ARunList,
                                                 uint32_t ACompressionUnit, int64_t AStreamSize,
                                                 uint32_t ABytesPerSector)
    : TQnFileStream(AStreamName, AStreamCTime, AStreamMTime, AStreamATime),
      FCompressionUnit(0),
      FDiskStream(ADiskStream),
      FStreamSize(std::max<int64_t>(AStreamSize, 0)),
      FBufferSize(0),
      FOwnStream(AOwnStream),
      FBytesPerSector(ABytesPerSector) {
    // Covers the throws below in the same way as in the run-list stream: ownership passes to the
    // destructor only once construction is complete.
    std::unique_ptr<TStream64> guard(AOwnStream ? ADiskStream : nullptr);
    if (!SectorSizeUsable(ABytesPerSector)) throw ERangeError("Invalid sector size");
    // The unit is given as a power of two in clusters: 8 sectors per cluster and a value of 4 make
    // 128 sectors, or 65536 bytes at 512 per sector. A shift of 32 or more is turned into 0 and
    // refused below.
    const uint64_t unit = ACompressionUnit < 32 ? uint64_t(ASectorsPerCluster) << ACompressionUnit : 0;
    if (unit == 0 || unit * ABytesPerSector > uint64_t(MaxCompressionUnitBytes))
        throw ERangeError("Invalid compression unit");
    FCompressionUnit = uint32_t(unit);
    FBufferSize = int32_t(unit * ABytesPerSector);
    std::vector<bool> sparseRuns;
    // Holes must be recognised here whatever the caller thinks of sparseness, because a hole that
    // follows data inside a unit is what marks the unit as compressed.
    RunsToSectors(ARunList, AZeroCluster, ASectorsPerCluster, true, FRunList, sparseRuns);
    // Sectors beyond the content's last unit are not needed: a damaged run
    // list that claims far more cannot make the chunks grow without end.
    const int64_t needed = NeededSectors(FStreamSize, FBytesPerSector);
    // The limit is rounded up to whole units, since a compressed unit can only be recognised when
    // all its sectors are counted: 100 needed sectors with units of 16 give 112.
    int64_t limit = (needed + FCompressionUnit - 1) / FCompressionUnit * FCompressionUnit;
    for (size_t i = 0; i < FRunList.size() && limit > 0; ++i) {
        const bool sparse = sparseRuns[i];
        uint32_t sector = FRunList[i].LCN;
        int64_t left = std::min<int64_t>(FRunList[i].Size, limit);
        limit -= left;
        while (left > 0) {
            // Whole units at a unit boundary go in at once, a hole's all
            // together.
            if (FPendingData == 0 && FPendingSparse == 0 && left >= FCompressionUnit) {
                // Sparse sectors that do not fill a whole unit fall through to PushSector, which
                // joins them to what follows.
                if (sparse) {
                    const int64_t whole = left / FCompressionUnit * FCompressionUnit;
                    AddChunk(ckSparse, uint32_t(whole));
                    left -= whole;
                    continue;
                }
                // AddChunk takes its runs from FPendingRuns, so the unit is placed there for the
                // call and cleared afterwards. Otherwise it would also turn up in the next chunk.
                FPendingRuns.push_back({sector, FCompressionUnit});
                AddChunk(ckNotCompressed, FCompressionUnit);
                FPendingRuns.clear();
                sector += FCompressionUnit;
                left -= FCompressionUnit;
                continue;
            }
            PushSector(sparse ? 0 : sector, sparse);
            if (!sparse) ++sector;
            --left;
        }
    }
    // Whatever is left of an unfinished unit must become chunks before the start offsets are
    // assigned.
    FlushTail();
    // Starts are set only now because AddChunk may still enlarge the last hole. They are in
    // sectors and leave no gaps, which the binary search of Read64 relies on.
    int64_t start = 0;
    for (TStreamIndex& chunk : FStreamIndex) {
        chunk.Start = start;
        start += chunk.Size;
    }
    guard.release();
}

TQnCompressedFileStream::~TQnCompressedFileStream() {
    if (FOwnStream) delete FDiskStream;
}

// Appends a chunk with a copy of the pending runs, or extends the previous hole. It does not reset
// the pending state; that is left to the callers.
void TQnCompressedFileStream::AddChunk(TChunkKind Kind, uint32_t Size) {
    // Holes in a row are one chunk: the index grows with the stored units,
    // not with the content's size.
    if (Kind == ckSparse && !FStreamIndex.empty() && FStreamIndex.back().Kind == ckSparse &&
        uint64_t(FStreamIndex.back().Size) + Size <= UINT32_MAX) {
        FStreamIndex.back().Size += Size;
        return;
    }
    TStreamIndex chunk;
    chunk.Kind = Kind;
    chunk.Size = Size;
    if (Kind != ckSparse) chunk.RunList = FPendingRuns;
    FStreamIndex.push_back(std::move(chunk));
}

// Collects sectors one by one until they make a unit, then classifies it by its mix. With a unit
// of 16, sixteen data sectors are stored plainly, sixteen sparse ones are a hole, and 5 data
// sectors followed by 11 sparse ones are a compressed unit.
void TQnCompressedFileStream::PushSector(uint32_t Sector, bool Sparse) {
    // In a compressed unit the hole comes after the data, so data following a hole cannot belong
    // to the same unit. What was pending is closed as plain data and a hole, and counting starts
    // again with this sector.
    if (!Sparse && FPendingSparse > 0) FlushTail();
    if (Sparse) {
        ++FPendingSparse;
    } else {
        ++FPendingData;
        // Adjacent sectors extend the last run, so sectors 100, 101 and 200 become one run of 2
        // and one of 1, and the disk is read in fewer calls.
        if (!FPendingRuns.empty() && FPendingRuns.back().LCN + FPendingRuns.back().Size == Sector)
            ++FPendingRuns.back().Size;
        else
            FPendingRuns.push_back({Sector, 1});
    }
    bool complete = true;
    if (FPendingData == FCompressionUnit)
        AddChunk(ckNotCompressed, FCompressionUnit);
    else if (FPendingSparse == FCompressionUnit)
        AddChunk(ckSparse, FCompressionUnit);
    else if (FPendingData + FPendingSparse == FCompressionUnit)
        AddChunk(ckCompressed, FCompressionUnit);
    else
        complete = false;
    if (complete) {
        FPendingRuns.clear();
        FPendingData = FPendingSparse = 0;
    }
}

// An incomplete unit is not treated as compressed: its data sectors are taken as stored bytes and
// its sparse ones as a hole, in that order. With nothing pending it adds no chunk.
void TQnCompressedFileStream::FlushTail() {
    if (FPendingData > 0) AddChunk(ckNotCompressed, FPendingData);
    if (FPendingSparse > 0) AddChunk(ckSparse, FPendingSparse);
    FPendingRuns.clear();
    FPendingData = FPendingSparse = 0;
}

int64_t TQnCompressedFileStream::Seek64(int64_t offset, uint16_t origin) {
    return UnboundedSeek(FPosition, FStreamSize, offset, origin);
}

// Loads whole chunks, expands the compressed ones and copies out the part asked for. Nothing is
// kept between calls, so reading a few bytes of a unit costs reading and expanding all of it each
// time.
int64_t TQnCompressedFileStream::Read64(void* buffer, int64_t count) {
    const int64_t total = ReadableCount(FPosition, FStreamSize, count);
    if (total == 0 || FStreamIndex.empty()) return 0;
    const size_t unitBytes = size_t(FBufferSize);
    // One unit is enough for either buffer, because only holes can be chunks longer than a unit
    // and those never pass through here.
    std::vector<uint8_t> stored(unitBytes), unit(unitBytes);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const int64_t bps = FBytesPerSector;
    const int64_t sector = FPosition / bps;
    auto it = std::upper_bound(FStreamIndex.begin(), FStreamIndex.end(), sector,
                               [](int64_t s, const TStreamIndex& c) { return s < c.Start; });
    if (it == FStreamIndex.begin()) return 0;
    size_t i = size_t(it - FStreamIndex.begin()) - 1;
    // This is the byte offset inside the first chunk, not inside a sector as in the run-list
    // stream, since a compressed chunk can only be expanded from its beginning.
    int64_t skip = FPosition - FStreamIndex[i].Start * bps;
    int64_t done = 0;
    for (; done < total && i < FStreamIndex.size(); ++i) {
        const TStreamIndex& chunk = FStreamIndex[i];
        const int64_t chunkBytes = int64_t(chunk.Size) * bps;
        if (skip >= chunkBytes) break;  // only past the last chunk
        const uint8_t* from = unit.data();
        if (chunk.Kind == ckSparse) {
            // A hole may span many units: its zeros go straight out.
            const int64_t bytes = std::min(chunkBytes - skip, total - done);
            std::memset(out + done, 0, size_t(bytes));
            done += bytes;
            skip = 0;
            continue;
        }
        // The unit's scattered runs are laid end to end, because the decompressor needs its input
        // in one piece. The final value is the stored length: 5 data sectors of 512 bytes give
        // 2560.
        int64_t at = 0;
        for (const TRunListRecord& run : chunk.RunList) {
            NoteUnreadableSectors(
                ReadSourceSectors(*FDiskStream, run.LCN, FBytesPerSector, run.Size, stored.data() + at));
            at += int64_t(run.Size) * bps;
        }
        if (chunk.Kind == ckCompressed) {
            // A damaged unit reads as zeros wherever LZNT1 produces nothing.
            std::memset(unit.data(), 0, unit.size());
            NTFS_decompress(stored.data(), unit.data(), uint32_t(at), FBufferSize);
        } else {
            // Plain data is copied straight from the read buffer without passing through the unit
            // buffer.
            from = stored.data();
        }
        const int64_t bytes = std::min(chunkBytes - skip, total - done);
        std::memcpy(out + done, from + skip, size_t(bytes));
        done += bytes;
        skip = 0;
    }
    // When the chunks end before the content does, the answer is shorter than the request. Unlike
    // the run-list stream, this one adds no zero tail.
    FPosition += done;
    return done;
}

// TQnEncryptedFileStream

namespace {

constexpr int64_t EFSBlockData = 65536;
constexpr int64_t EFSBlockHeader = 512;
constexpr int64_t EFSBlock = EFSBlockData + EFSBlockHeader;
constexpr int64_t EFSMainHeader = 66;
// With this limit the longest name field is 1 + 210 + 6 = 217 characters, or 434 bytes. The block
// header's last field then ends at byte 510, inside the 512 available.
constexpr size_t EFSMaxStreamName = 210;

// Rounds up to a multiple of 512: 0 stays 0, 1 becomes 512, and 512 stays 512.
int64_t Padded(int64_t Bytes) { return (Bytes + 511) / 512 * 512; }

// A stored size is outside input: sizes beyond any volume are taken at this
// bound, which keeps the arithmetic below in range.
constexpr int64_t EFSLargestSize = int64_t(1) << 56;

// The terms passed in are not negative, so a sum can only overflow upwards and the largest value
// is the right bound.
int64_t AddClamped(int64_t A, int64_t B) {
    int64_t sum = 0;
    return __builtin_add_overflow(A, B, &sum) ? INT64_MAX : sum;
}

// The bytes one data stream of real size Size takes in the presented stream.
int64_t PresentedStreamSize(int64_t Size) {
    const int64_t padded = Padded(std::clamp<int64_t>(Size, 0, EFSLargestSize));
    if (padded == 0) return 2 * EFSBlockHeader;
    if (padded <= EFSBlockData) return padded + EFSBlockHeader;
    // Each full block carries its own header, and so does the remainder. A real size of 100000 is
    // padded to 100352, which makes one block of 66048 bytes and a rest of 34816 + 512, together
    // 101376.
    const int64_t full = padded / EFSBlockData, rest = padded % EFSBlockData;
    return full * EFSBlock + (rest > 0 ? rest + EFSBlockHeader : 0);
}

}  // namespace

int64_t TQnEncryptedFileStream::CalcStreamSize(const TQnStreamsSizes& Sizes, int64_t EFSSize) {
    int64_t size = EFSMainHeader + std::clamp<int64_t>(EFSSize, 0, EFSLargestSize);
    for (int64_t s : Sizes) size = AddClamped(size, PresentedStreamSize(s));
    if (Sizes.empty()) size += 2 * EFSBlockHeader;
    return size;
}

TQnEncryptedFileStream::TQnEncryptedFileStream(const WideString& AStreamName, TDateTime AStreamCTime,
                                               TDateTime AStreamMTime, TDateTime AStreamATime,
                                               TQnFileStream* AEFSStream, const TQnStreamsArray& ADataStreams,
                                               const TQnStreamsSizes& ARealSizes, TStream64* ADiskStream,
                                               bool AOwnStream)
    : TQnFileStream(AStreamName, AStreamCTime, AStreamMTime, AStreamATime),
      FEFSStream(AEFSStream),
      FDataStreams(ADataStreams),
      FRealSizes(ARealSizes),
      FDiskStream(ADiskStream),
      FOwnStream(AOwnStream) {
    // Afterwards there is exactly one size per data stream: missing sizes become 0, so such a
    // stream is presented as empty, and surplus ones are dropped.
    FRealSizes.resize(FDataStreams.size(), 0);
    for (int64_t& s : FRealSizes) s = std::clamp<int64_t>(s, 0, EFSLargestSize);
    FEFSSize = FEFSStream ? std::clamp<int64_t>(FEFSStream->GetSize(), 0, EFSLargestSize) : 0;
    FStreamSize = CalcStreamSize(FRealSizes, FEFSSize);
    int64_t offset = 0;
    // Stream -1 marks the leading part, which holds the main header and the EFS stream. Each later
    // part starts where the previous one ends: an EFS stream of 600 bytes puts the first data
    // stream at offset 666.
    FIndex.push_back({-1, 0, EFSMainHeader + FEFSSize});
    offset += EFSMainHeader + FEFSSize;
    for (size_t i = 0; i < FDataStreams.size(); ++i) {
        const int64_t size = PresentedStreamSize(FRealSizes[i]);
        FIndex.push_back({int32_t(i), offset, size});
        offset = AddClamped(offset, size);
    }
    // With no data stream, one block of an empty unnamed stream.
    if (FDataStreams.empty()) FIndex.push_back({0, offset, 2 * EFSBlockHeader});
}

TQnEncryptedFileStream::~TQnEncryptedFileStream() {
    // The data streams belong to this object in every case, while the disk stream is freed only if
    // ownership was handed over.
    for (TQnFileStream* s : FDataStreams) delete s;
    if (FOwnStream) delete FDiskStream;
}

// Differs from the other streams in keeping the position between 0 and the size. The seek is tried
// on a copy, and one that overflows ends at the edge it was heading for, so the result is never
// negative.
int64_t TQnEncryptedFileStream::Seek64(int64_t offset, uint16_t origin) {
    int64_t p = FPosition;
    if (UnboundedSeek(p, FStreamSize, offset, origin) < 0) p = offset < 0 ? 0 : FStreamSize;
    FPosition = std::clamp<int64_t>(p, 0, FStreamSize);
    return FPosition;
}

void TQnEncryptedFileStream::FillMainHeader(uint8_t* B) const {
    std::memset(B, 0, EFSMainHeader);
    PutLE32(B + 0, 256);
    PutTag(B + 4, "ROBS");
    PutLE32(B + 20, 30);
    PutTag(B + 24, "NTFS");
    PutLE32(B + 44, 2);
    PutLE16(B + 48, 0x1910);
    // The length counts from this field on, so it takes in the 16 bytes of length and tag that
    // precede the EFS data. Those end exactly at the 66 bytes of the main header.
    PutLE32(B + 50, uint32_t(FEFSSize + 16));
    PutTag(B + 54, "GURE");
}

// Builds the header for one block of a stream. Only block 0 starts with the stream's name, so the
// fields after it are placed relative to a moving offset, while the header stays 512 bytes long.
void TQnEncryptedFileStream::FillBlockHeader(uint8_t* B, int32_t Stream, int64_t Block) const {
    std::memset(B, 0, EFSBlockHeader);
    const int64_t real = Stream < int32_t(FRealSizes.size()) ? FRealSizes[size_t(Stream)] : 0;
    // Takes this block's share of the real size: for 100000 bytes, block 0 holds 65536 and block 1
    // holds 34464, which is padded to 34816.
    const int64_t inBlock = std::clamp<int64_t>(real - Block * EFSBlockData, 0, EFSBlockData);
    // An empty stream's block carries 512 zero bytes.
    const int64_t padded = real == 0 ? EFSBlockHeader : Padded(inBlock);
    uint32_t at = 0;
    if (Block == 0) {
        // When there are no data streams the name stays empty and the field reads "::$DATA", 14
        // bytes long, so the next part begins at byte 42.
        WideString name = u":";
        if (Stream < int32_t(FDataStreams.size()))
            name += FDataStreams[size_t(Stream)]->GetStreamName().substr(0, EFSMaxStreamName);
        name += u":$DATA";
        const uint32_t nameBytes = uint32_t(2 * name.size());
        PutLE32(B + 0, 28 + nameBytes);
        PutTag(B + 4, "NTFS");
        PutLE32(B + 24, nameBytes);
        for (size_t i = 0; i < name.size(); ++i) PutLE16(B + 28 + 2 * i, name[i]);
        at = 28 + nameBytes;
    }
    // This length runs from the current offset to the end of the block's padded data. For block 1
    // of the 100000-byte stream it is 512 + 34816 = 35328.
    PutLE32(B + at, uint32_t(EFSBlockHeader - at + padded));
    PutTag(B + at + 4, "GURE");
    at += 16;
    PutLE64(B + at, uint64_t(Block * EFSBlockData));
    // The distance from this field to the data, which is 496 in a block without a name.
    PutLE32(B + at + 8, uint32_t(EFSBlockHeader - at));
    PutLE32(B + at + 12, uint32_t(inBlock));
    PutLE32(B + at + 16, uint32_t(inBlock));
    PutLE32(B + at + 20, 0x10100000);
    PutLE32(B + at + 24, 0x1010C);
    PutLE32(B + at + 28, uint32_t(padded));
}

// Assembles the presented stream piece by piece, each turn of the loop delivering from one header
// or one source. The position moves only at the end, so inside the loop the current place is the
// position plus the bytes done.
int64_t TQnEncryptedFileStream::Read64(void* buffer, int64_t count) {
    const int64_t total = ReadableCount(FPosition, FStreamSize, count);
    if (total == 0) return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    auto it = std::upper_bound(FIndex.begin(), FIndex.end(), FPosition,
                               [](int64_t p, const TPart& part) { return p < part.Offset; });
    // The first part starts at 0 and the position is not negative here, so the search cannot land
    // before it.
    size_t i = size_t(it - FIndex.begin()) - 1;
    int64_t done = 0;
    uint8_t header[EFSBlockHeader];
    // Reads Count bytes of Source at Offset and answers how many it gave; a
    // missing source is the format's zero filler. A source that gives less
    // than its size promised ends the read there: what it did not give must
    // not pass for the file's bytes.
    // What a source could not read of the disk counts here too.
    auto readFrom = [this](TQnFileStream* Source, int64_t Offset, uint8_t* To, int64_t Count) -> int64_t {
        if (Source == nullptr) {
            std::memset(To, 0, size_t(Count));
            return Count;
        }
        if (Source->Seek64(Offset, soFromBeginning) != Offset) return 0;
        // The source's counter covers its whole life, so only the growth during this read is
        // passed on. Adding the total each time would count old failures again.
        const int64_t before = Source->GetUnreadableSectors();
        const int64_t got = std::clamp<int64_t>(Source->Read64(To, Count), 0, Count);
        NoteUnreadableSectors(Source->GetUnreadableSectors() - before);
        return got;
    };
    bool shortSource = false;
    while (done < total && i < FIndex.size()) {
        const TPart& part = FIndex[i];
        const int64_t inPart = FPosition + done - part.Offset;
        const int64_t left = std::min(part.Size - inPart, total - done);
        if (part.Stream < 0) {
            if (inPart < EFSMainHeader) {
                FillMainHeader(header);
                // The header is built whole and then sliced, so a read may begin or end at any
                // byte of it.
                const int64_t n = std::min(EFSMainHeader - inPart, left);
                std::memcpy(out + done, header + inPart, size_t(n));
                done += n;
            } else {
                const int64_t got = readFrom(FEFSStream.get(), inPart - EFSMainHeader, out + done, left);
                done += got;
                shortSource = got < left;
            }
        } else {
            // Position 70000 within a part is block 1 at byte 3952. Taking away the headers gives
            // source offset 65536 + 3952 - 512 = 68976.
            const int64_t block = inPart / EFSBlock, inBlock = inPart % EFSBlock;
            // The last block may be shorter than a full one, and the read must not run past its
            // padded end into the next part.
            const int64_t blockEnd = std::min(part.Size - block * EFSBlock, EFSBlock);
            if (inBlock < EFSBlockHeader) {
                FillBlockHeader(header, part.Stream, block);
                const int64_t n = std::min(EFSBlockHeader - inBlock, left);
                std::memcpy(out + done, header + inBlock, size_t(n));
                done += n;
            } else {
                const int64_t n = std::min(blockEnd - inBlock, left);
                // An empty stream gets no source, so the 512 bytes after its header are zeros. For
                // others the request includes the padding: a real size of 100000 is read up to
                // 100352, and the source has to supply those extra bytes or the read stops there.
                TQnFileStream* source = part.Stream < int32_t(FDataStreams.size()) && FRealSizes[size_t(part.Stream)] > 0
                                            ? FDataStreams[size_t(part.Stream)]
                                            : nullptr;
                const int64_t got =
                    readFrom(source, block * EFSBlockData + inBlock - EFSBlockHeader, out + done, n);
                done += got;
                shortSource = got < n;
            }
        }
        if (shortSource) break;
        if (FPosition + done >= part.Offset + part.Size) ++i;
    }
    // After a short source the position covers only what was delivered, so the next read tries
    // again from the same gap.
    FPosition += done;
    return done;
}
