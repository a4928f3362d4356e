// Slice writers, the image writer's copy loop, and the standard reader.
#include "engine/images/QnDiskImages.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/base/QnUtils.h"
#include "platform/CodePages.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/Volumes.h"

namespace {

// Keeps the trailing slash: "/a/disk.x" gives "/a/" and a bare "disk.x" gives an empty string.
// IsOnFAT and FreeBytesOf turn that empty string into "." before they ask about the volume.
std::string FolderOf(const std::string& Path) {
    const size_t slash = Path.find_last_of('/');
    return slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
}

// An existing destination that is not a plain file (a device, a folder) is
// never opened for writing, nor a file that backs the source.
void CheckDestination(const std::string& FileName, const TDiskImageSource& Source) {
    struct stat st {};
    // stat follows symbolic links, so a link that leads to a device is refused like the device
    // itself. A name that stat cannot find passes this half of the test, since there is nothing
    // there yet to overwrite. IsSourcePath is optional, and without it the second half refuses
    // nothing.
    const bool refused = (::stat(FileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) ||
                         (Source.IsSourcePath && Source.IsSourcePath(FileName));
    if (refused) throw EFCreateError("Cannot create file " + FileName);
}

}  // namespace

// ---- slice writers ----

TDiskImageWriterHelper::TDiskImageWriterHelper(const std::string& FileName, const TDiskImageSource& Source,
                                               uint32_t StartSector, int32_t VolumeNumber,
                                               const uint8_t (&GUID)[16])
    : FFileName(FileName) {
    // The check has to come before the stream is made, because fmCreate empties an existing file
    // at once.
    CheckDestination(FileName, Source);
    FFileStream = std::make_unique<TFileStream64>(FileName, fmCreate);
    FFileHeader = NewFileHeader();
    // VolumeNumber counts from 0, so the third slice gets number 2 and a count of 3. Earlier
    // slices were written with smaller counts and catch up through NewVolumeAdded.
    FFileHeader.Multivolume = VolumeNumber > 0;
    FFileHeader.VolumeNumber = static_cast<uint16_t>(VolumeNumber);
    FFileHeader.VolumesCount = static_cast<uint16_t>(VolumeNumber + 1);
    // The slice is marked unfinished from the first header that reaches the disk, and Finalize is
    // what clears the mark. A copy that breaks off in between leaves 1 in the file, which
    // TDiskImageReader refuses unless integrity errors are ignored.
    FFileHeader.Dirty = 1;
    SetFriendlyName(FFileHeader, Source.FriendlyName);
    FFileHeader.DiskSectorsCount = Source.DiskSectorsCount;
    FFileHeader.DiskHeads = Source.DiskHeads;
    FFileHeader.DiskSectorsPerTrack = Source.DiskSectorsPerTrack;
    FFileHeader.BytesPerSector = Source.BytesPerSector;
    FFileHeader.StartSector = StartSector;
    std::memcpy(FFileHeader.DiskImageGUID, GUID, 16);
    FlushFileHeader();
    // FlushFileHeader puts the position back to where it was, here 0, so the move past the header
    // must be made explicitly. Without it the first data would overwrite the header.
    FFileStream->Seek64(FILE_HEADER_SIZE, soFromBeginning);
}

// A single Write64 may take fewer bytes than asked, so the rest is offered again until Count is
// used up. Each call is capped at 0x40000000 bytes (1 GiB), and a result of 0 or less ends the
// loop with an exception rather than spinning.
void TDiskImageWriterHelper::WriteAll(const void* Buffer, int64_t Count) {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    while (Count > 0) {
        const int64_t n = FFileStream->Write64(p, std::min<int64_t>(Count, 0x40000000));
        if (n <= 0) throw EWriteError("Write Error");
        p += n;
        Count -= n;
    }
}

// Writes FFileHeader to offset 0 in one of two ways. A closed slice is reopened just for this and
// its pending mark cleared; an open one is written through its own stream, with the position
// restored afterwards, so that header updates can fall between sequential data writes.
void TDiskImageWriterHelper::FlushFileHeader() {
    if (!FFileStream) {
        // A closed slice: the header alone is rewritten.
        TFileStream64 file(FFileName, fmOpenReadWrite);
        uint8_t bytes[FILE_HEADER_SIZE];
        EncodeFileHeader(FFileHeader, bytes);
        if (file.Seek64(0, soFromBeginning) != 0 || file.Write64(bytes, sizeof bytes) != int64_t(sizeof bytes))
            throw EWriteError("Write Error");
        FHeaderPending = false;
        return;
    }
    const int64_t position = FFileStream->Seek64(0, soFromCurrent);
    uint8_t bytes[FILE_HEADER_SIZE];
    EncodeFileHeader(FFileHeader, bytes);
    try {
        if (FFileStream->Seek64(0, soFromBeginning) != 0) throw EWriteError("Write Error");
        WriteAll(bytes, sizeof bytes);
    } catch (...) {
        // The position is restored on failure too, because the callers' own recovery and any later
        // write count on the stream standing where the data ends.
        FFileStream->Seek64(position, soFromBeginning);
        throw;
    }
    FFileStream->Seek64(position, soFromBeginning);
}

// Needs an open slice: after CloseFile there is no stream to ask. The copy loop calls it on the
// slice being filled, before that slice is closed.
int64_t TDiskImageWriterHelper::FileSize() { return FFileStream->GetSize(); }

// Raises the slice count by one for a slice that was created earlier. The newest slice is left out
// by the caller, since its constructor already counted it: when a third slice appears, slices 0
// and 1 go from 2 to 3 and the third starts at 3.
void TDiskImageWriterHelper::NewVolumeAdded() {
    const TFileHeader saved = FFileHeader;
    FFileHeader.Multivolume = 1;
    FFileHeader.VolumesCount = static_cast<uint16_t>(FFileHeader.VolumesCount + 1);
    // Reopening every earlier slice for every new one would cost the square
    // of the slice count; a closed slice's header is written when it is
    // finished (or when the copy ends without finishing it).
    if (!FFileStream) {
        FHeaderPending = true;
        return;
    }
    try {
        FlushFileHeader();
    } catch (...) {
        FFileHeader = saved;
        throw;
    }
}

void TDiskImageWriterHelper::CloseFile() { FFileStream.reset(); }

// Reports failure as false instead of throwing, because the copy loop calls it from a destructor,
// and an exception leaving a destructor would end the program. The pending mark stays set when the
// write fails.
bool TDiskImageWriterHelper::FlushPendingHeader() {
    if (!FHeaderPending) return true;
    try {
        FlushFileHeader();
        return true;
    } catch (const Exception&) {
        return false;
    }
}

void TDiskImageWriterHelper::Finalize() {
    FFileHeader.Dirty = 0;
    try {
        FlushFileHeader();
    } catch (...) {
        // The mark goes back to 1 in memory so that a later flush of the same header, such as the
        // one for pending headers, cannot record as finished a slice whose finalizing failed.
        FFileHeader.Dirty = 1;
        throw;
    }
}

// The data goes out first and the header second, so the header on disk does not count sectors that
// are not yet written. On failure the count and the position both return to their old values, and
// another write would start at the same place.
void TDiskImageWriterHelperSimple::Write(const void* Buffer, uint32_t SectorsCount) {
    const int64_t position = FFileStream->Seek64(0, soFromCurrent);
    const int64_t saved = FFileHeader.SectorsCount;
    try {
        WriteAll(Buffer, int64_t{SectorsCount} * FFileHeader.BytesPerSector);
        FFileHeader.SectorsCount += SectorsCount;
        FlushFileHeader();
    } catch (...) {
        FFileHeader.SectorsCount = saved;
        FFileStream->Seek64(position, soFromBeginning);
        throw;
    }
}

// A deflate state kept from block to block: a block packs exactly as
// compress2 would pack it, without a new state and buffer each time.
struct TDiskImageWriterHelperCompressed::TDeflater {
    explicit TDeflater(int ALevel) : Level(ALevel) {
        if (deflateInit(&Z, Level) != Z_OK) throw EOutOfMemory("Out of memory");
    }
    ~TDeflater() { deflateEnd(&Z); }
    // Z owns memory inside zlib that deflateEnd frees, so a copied object would free it a second
    // time.
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;

    // The packed size of Raw bytes at Input, 0 when packing fails.
    uLong Pack(const void* Input, uLong Raw) {
        // compressBound gives the worst-case packed size, so with this much room one deflate call
        // with Z_FINISH can complete the block. The buffer grows when needed and does not shrink,
        // which lets equal-sized blocks reuse it.
        if (Out.size() < compressBound(Raw)) Out.resize(compressBound(Raw));
        // Resetting keeps the allocated state and the level but zeroes total_out, so the value
        // returned below is the size of this block alone and not a running sum.
        if (deflateReset(&Z) != Z_OK) return 0;
        Z.next_in = static_cast<Bytef*>(const_cast<void*>(Input));
        Z.avail_in = static_cast<uInt>(Raw);
        Z.next_out = Out.data();
        Z.avail_out = static_cast<uInt>(Out.size());
        return deflate(&Z, Z_FINISH) == Z_STREAM_END ? Z.total_out : 0;
    }

    // Remembered so that Write can tell when the chosen level has changed and a new state is
    // needed.
    int Level;
    z_stream Z{};
    std::vector<uint8_t> Out;
};

// Defined here and not in the class, because destroying FDeflater needs the complete TDeflater
// type, which only this source file defines.
TDiskImageWriterHelperCompressed::~TDiskImageWriterHelperCompressed() = default;

TDiskImageWriterHelperCompressed::TDiskImageWriterHelperCompressed(const std::string& FileName,
                                                                   const TDiskImageSource& Source,
                                                                   uint32_t StartSector, int32_t VolumeNumber,
                                                                   const uint8_t (&GUID)[16])
    : TDiskImageWriterHelper(FileName, Source, StartSector, VolumeNumber, GUID) {
    FCompressionLevel = 1;
    FlushFileHeader();
    // FlushChunkIndex writes at this position, so it must be set before the call. A compressed
    // slice is laid out as the header, a chunk index, up to INDEX_ITEMS_COUNT blocks, then the
    // next index with its blocks, and so on.
    FCurrentChunkIndexPos = FILE_HEADER_SIZE;
    FlushChunkIndex();
    // FlushChunkIndex leaves the position where it found it, just after the header, so the stream
    // is moved past the empty index to where the first block belongs.
    FFileStream->Seek64(FILE_HEADER_SIZE + CHUNKS_INDEX_SIZE, soFromBeginning);
    FCurrentChunkIndexItem = 0;
    FCurrentChunkIndexValue = 0;
}

// Passing false changes nothing: a slice of this type has no uncompressed mode.
void TDiskImageWriterHelperCompressed::SetCompression(bool Value) {
    if (Value) SetCompressionLevel(1);
}

void TDiskImageWriterHelperCompressed::SetCompressionLevel(int32_t Level) {
    // A compressed slice always packs: "none" is a plain slice of its own.
    Level = Level < 1 ? 1 : Level > 3 ? 3 : Level;
    // The header is written before FCompressionLevel takes the new value, so on failure the old
    // level is still at hand to put back. Out-of-range levels are already clamped here: 0 becomes
    // 1 and 7 becomes 3.
    FFileHeader.CompressionLevel = static_cast<uint8_t>(Level);
    try {
        FlushFileHeader();
    } catch (...) {
        FFileHeader.CompressionLevel = static_cast<uint8_t>(FCompressionLevel);
        throw;
    }
    FCompressionLevel = Level;
}

// Rewrites the whole index of the current group in place at FCurrentChunkIndexPos and returns the
// stream to the end of the data. Write calls it after each block, so the index on disk keeps up
// with the blocks.
void TDiskImageWriterHelperCompressed::FlushChunkIndex() {
    const int64_t position = FFileStream->Seek64(0, soFromCurrent);
    uint8_t bytes[CHUNKS_INDEX_SIZE];
    EncodeChunksIndex(FCurrentChunkIndex, bytes);
    try {
        if (FFileStream->Seek64(FCurrentChunkIndexPos, soFromBeginning) != FCurrentChunkIndexPos)
            throw EWriteError("Write Error");
        WriteAll(bytes, sizeof bytes);
    } catch (...) {
        FFileStream->Seek64(position, soFromBeginning);
        throw;
    }
    FFileStream->Seek64(position, soFromBeginning);
}

// Stores one call's sectors as one block. The reader finds a block by shifting the sector number,
// which relies on blocks of equal size, so only the last block of a slice may be shorter;
// CopySectors keeps to this by shortening just the final step of the whole copy.
void TDiskImageWriterHelperCompressed::Write(const void* Buffer, uint32_t SectorsCount) {
    const uLong raw = static_cast<uLong>(SectorsCount) * FFileHeader.BytesPerSector;
    // The slice's levels 1, 2 and 3 map to zlib's fastest level, 6 and its best compression.
    const int level = FCompressionLevel == 1 ? Z_BEST_SPEED : FCompressionLevel == 3 ? Z_BEST_COMPRESSION : 6;
    if (!FDeflater || FDeflater->Level != level) FDeflater = std::make_unique<TDeflater>(level);
    const uLong packedLen = FDeflater->Pack(Buffer, raw);
    // A block that does not shrink is stored raw. The reader tells the two apart by length alone,
    // so a packed block must be strictly smaller: for 128 sectors of 512 bytes, a packed size of
    // 65536 or more is dropped and the 65536 raw bytes are written.
    const bool deflated = packedLen > 0 && packedLen < raw;
    const uint8_t* packed = FDeflater->Out.data();

    // Everything the write changes, so that a failed write leaves the slice
    // as it was before it.
    const int64_t position = FFileStream->Seek64(0, soFromCurrent);
    const TFileHeader savedHeader = FFileHeader;
    const TChunksIndex savedIndex = FCurrentChunkIndex;
    const int32_t savedItem = FCurrentChunkIndexItem;
    const int64_t savedPos = FCurrentChunkIndexPos;
    const uint32_t savedValue = FCurrentChunkIndexValue;
    try {
        const uint32_t length = deflated ? static_cast<uint32_t>(packedLen) : static_cast<uint32_t>(raw);
        WriteAll(deflated ? packed : Buffer, length);
        FCurrentChunkIndexValue += length;
        // Each item holds the end of its block, counted from the first byte after the index.
        // Blocks of 100, 65536 and 300 bytes give 100, 65636 and 65936, and the length of a block
        // is its item minus the one before.
        FCurrentChunkIndex.OffsetToNextBlock[FCurrentChunkIndexItem] = FCurrentChunkIndexValue;
        ++FCurrentChunkIndexItem;
        FlushChunkIndex();
        if (FCurrentChunkIndexItem == INDEX_ITEMS_COUNT) {
            // A full group ends here, so the next index starts after this index and all of this
            // group's blocks. An empty index is written there at once, and the stream then has to
            // be moved past it, because FlushChunkIndex returns to the position before the new
            // index.
            FCurrentChunkIndexPos += CHUNKS_INDEX_SIZE + int64_t{FCurrentChunkIndexValue};
            FCurrentChunkIndexItem = 0;
            FCurrentChunkIndexValue = 0;
            FCurrentChunkIndex = TChunksIndex();
            FlushChunkIndex();
            FFileStream->Seek64(FCurrentChunkIndexPos + CHUNKS_INDEX_SIZE, soFromBeginning);
        }
        // The header comes last, after the block and its index entry, so that a sector it counts
        // can already be found through the index. LastChunkSectorsCount records the size of the
        // latest block, which may be a short one.
        FFileHeader.SectorsCount += SectorsCount;
        FFileHeader.LastChunkSectorsCount = SectorsCount;
        FlushFileHeader();
    } catch (...) {
        FFileHeader = savedHeader;
        FCurrentChunkIndex = savedIndex;
        FCurrentChunkIndexItem = savedItem;
        FCurrentChunkIndexPos = savedPos;
        FCurrentChunkIndexValue = savedValue;
        FFileStream->Seek64(position, soFromBeginning);
        throw;
    }
}

// ---- the copy loop ----

namespace {

// The address of a constructor cannot be taken, so this wraps it in a function. CopySectors picks
// the slice type once and then creates every slice through the same call.
template <class T>
std::unique_ptr<TDiskImageWriterHelper> NewHelper(const std::string& FileName, const TDiskImageSource& Source,
                                                  uint32_t StartSector, int32_t VolumeNumber,
                                                  const uint8_t (&GUID)[16]) {
    return std::make_unique<T>(FileName, Source, StartSector, VolumeNumber, GUID);
}

// Runs Attempt until it succeeds or the user gives up; false when given up.
template <class F>
bool WithCreateRetry(std::string& FileName, const TOnFileCreateError& OnError, F Attempt) {
    // Each round passes the current FileName, so a name changed by the callback is the one tried
    // next. The action starts as abort, which means a callback that leaves it alone ends the loop,
    // and without a callback the first failure is final.
    for (;;) {
        try {
            Attempt(FileName);
            return true;
        } catch (const Exception&) {
            if (!OnError) return false;
            TDiskCopyErrorAction action = dceaAbort;
            OnError(FileName, action);
            if (action == dceaAbort) return false;
        }
    }
}

bool IsOnFAT(const std::string& Folder) {
    TPathVolume volume;
    // When the volume cannot be determined the answer is false, and the copy then applies no FAT
    // size limit. Otherwise the type is compared in upper case, so "vfat" matches through "VFAT".
    if (!GetVolumeOfPath(Folder.empty() ? std::string(".") : Folder, volume)) return false;
    const std::string fs = UpperCase(volume.FsType.substr(0, 20));
    return fs.find("FAT") != std::string::npos || fs == "MSDOS";
}

int64_t FreeBytesOf(const std::string& Folder) {
    const int64_t free = GetDiskFreeBytes(Folder.empty() ? std::string(".") : Folder);
    // A negative answer counts as no free space, so the copy loop treats a folder it cannot
    // measure as a full one.
    return free < 0 ? 0 : free;
}

std::string WithoutExtension(const std::string& Path) {
    const size_t slash = Path.find_last_of('/');
    const size_t dot = Path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/a.b/disk" is returned unchanged, while
    // "/a/disk.part1" becomes "/a/disk".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Path;
    return Path.substr(0, dot);
}

}  // namespace

// Creates the main file, then fills slices step by step until all sectors are copied, opening a
// new slice whenever the current one may not grow. FileName is updated when the main file had to
// be created under another name. Giving up through a callback or the cancel flag yields
// cdrCanceled; read, write and limit failures yield cdrFailed.
TCopyDiskResult TDiskImageWriter::CopySectors(std::string& FileName, bool Compressed, const TDiskImageSource& Source,
                                              uint32_t StartSector, uint32_t SectorsCount, int64_t MaxFileSize) {
    bool cancel = false;
    FLastImageFiles.clear();
    // Sector numbers of an image stay below 2^32.
    if (int64_t{StartSector} + SectorsCount > int64_t{1} << 32 || Source.BytesPerSector == 0 ||
        Source.BytesPerSector > 65536 || !Source.ReadSectors)
        return cdrFailed;
    // With a compression level of 0 a compressed copy is written as plain slices, because the
    // compressed slice type would raise that level to 1.
    Compressed = Compressed && FCompressionLevel > 0;
    const TDiskImageWriterHelperClass helperClass = Compressed ? NewHelper<TDiskImageWriterHelperCompressed>
                                                               : NewHelper<TDiskImageWriterHelperSimple>;
    std::vector<std::unique_ptr<TDiskImageWriterHelper>> volumes;
    // However the copy ends, the closed slices' headers are brought up to
    // date as far as the copy got.
    struct TPendingHeaders {
        std::vector<std::unique_ptr<TDiskImageWriterHelper>>& Volumes;
        // Declared after volumes, this object is destroyed before them, so the slices still exist
        // when it runs on each way out of the function. After a successful Finalize no header is
        // pending and the calls do nothing.
        ~TPendingHeaders() {
            for (auto& v : Volumes) v->FlushPendingHeader();
        }
    } pendingHeaders{volumes};
    try {
        // Step: the main file with its signature.
        std::unique_ptr<TMemIniFile> ini;
        const bool created = WithCreateRetry(FileName, OnFileCreateError, [&](const std::string& name) {
            CheckDestination(name, Source);
            // An existing file is removed before the ini object is made, since TMemIniFile loads
            // what it finds and old FILESLIST entries would survive into the new main file. The
            // destination check must stay ahead of the deletion.
            DeleteFile(name);
            ini = std::make_unique<TMemIniFile>(name);
            ini->WriteString("SIGNATURE", "SIGNATURE", MainFileSign);
            if (!ini->UpdateFile()) throw EFCreateError("Cannot create file " + name);
        });
        if (!created) return cdrCanceled;

        // Step: the image's identity and the first slice.
        uint8_t guid[16];
        // One random GUID is put into every slice of this copy, and the reader uses it to notice a
        // slice that comes from another image.
        std::random_device rd;
        for (uint8_t& b : guid) b = static_cast<uint8_t>(rd());
        std::string sliceName = DefaultSliceFileName(FileName, 1);
        // Two extensions are removed, the slice extension and the part number, so "disk.part1.x"
        // gives "disk". This is taken from the default name before the first slice is created, so
        // a different name chosen for that slice does not affect the names proposed for later
        // ones.
        const std::string baseName = WithoutExtension(WithoutExtension(sliceName));
        const std::string mainFolder = FolderOf(FileName);

        // A name the user gives may be one this image already writes: the
        // main file or an earlier slice would be overwritten.
        auto isOwnFile = [&](const std::string& n) {
            if (n == FileName || IsSameFile(n, FileName)) return true;
            for (const auto& v : volumes)
                if (n == v->FileName() || IsSameFile(n, v->FileName())) return true;
            return false;
        };
        auto createVolume = [&](std::string& name, int32_t number, uint32_t start) {
            return WithCreateRetry(name, OnFileCreateError, [&](const std::string& n) {
                // Throwing here lands in the retry loop, so a name that collides with the image's
                // own files is handled like any other name that cannot be created: the callback is
                // asked again.
                if (isOwnFile(n)) throw EFCreateError("Cannot create file " + n);
                volumes.push_back(helperClass(n, Source, start, number, guid));
            });
        };
        if (!createVolume(sliceName, 0, StartSector)) return cdrCanceled;
        const uint32_t bps = Source.BytesPerSector;
        std::vector<uint8_t> buffer(size_t{COPY_SECTORS_AT_ONCE} * bps);

        uint32_t remaining = SectorsCount;
        uint32_t current = StartSector;
        auto progress = [&](const std::string& comment) {
            if (OnProgress) OnProgress(EP_DISK_CREATING_IMAGE, SectorsCount, int64_t{SectorsCount} - remaining,
                                       comment, cancel);
        };
        // One pass fills one slice. k counts from 0 like the slice numbers in the headers, while
        // the keys in the main file count from 1, so slice 0 is listed as FILE1.
        for (int32_t k = 0; remaining > 0 && !cancel; ++k) {
            TDiskImageWriterHelper& slice = *volumes.back();
            const std::string folder = FolderOf(slice.FileName());
            try {
                // The main file is brought up to date before the slice receives data, so it lists
                // each slice that holds sectors even if the copy stops partway.
                ini->WriteInteger("FILESLIST", "COUNT", k + 1);
                ini->WriteString("FILESLIST", "FILE" + std::to_string(k + 1),
                                 MainFileEntryValue(FileName, slice.FileName()));
                if (!ini->UpdateFile()) throw EWriteError("Write Error");
                if (Compressed) slice.SetCompressionLevel(FCompressionLevel);
            } catch (const Exception&) {
                return cdrFailed;
            }
            const bool onFAT = IsOnFAT(folder);
            progress(slice.FileName());
            if (cancel) break;

            bool wroteAny = false;
            while (remaining > 0) {
                const uint32_t n = std::min(COPY_SECTORS_AT_ONCE, remaining);
                // The step is counted at its raw size even for a compressed slice, because a block
                // that does not shrink is stored raw and takes that much.
                const int64_t grown = slice.FileSize() + int64_t{n} * bps;
                if (onFAT && grown > FAT_MAX_FILE_SIZE) break;
                if (FreeBytesOf(folder) < MIN_FREE_SPACE) break;
                if (MaxFileSize > 0 && grown > MaxFileSize) {
                    // A size limit that not even one step fits in would
                    // make empty slices without end.
                    if (!wroteAny) return cdrFailed;
                    break;
                }
                if (!Source.ReadSectors(current, n, buffer.data(), &cancel)) {
                    // A source may return false because it noticed the cancel flag, so the flag
                    // decides between a cancelled copy and a failed one. When the flag is set
                    // although the read succeeded, the sectors just read are dropped unwritten.
                    if (!cancel) return cdrFailed;
                    break;
                }
                if (cancel) break;
                try {
                    slice.Write(buffer.data(), n);
                } catch (const Exception&) {
                    return cdrFailed;
                }
                wroteAny = true;
                remaining -= n;
                current += n;
                progress(slice.FileName());
                if (cancel) break;
            }
            if (remaining == 0 || cancel) break;

            // A new slice: by default next to the last one; when space ran
            // out the user names it.
            const uint32_t n = std::min(COPY_SECTORS_AT_ONCE, remaining);
            std::string nextName = baseName + ".part" + std::to_string(k + 2) + DiskImageVolumeFileExtension;
            // The inner loop does not record why it stopped, so the reason is worked out again. A
            // FAT folder that still has room, or a step that would exceed MaxFileSize, means the
            // next slice can go ahead without a question; anything else is taken as lack of space.
            const bool sizeLimit = (onFAT && FreeBytesOf(folder) > MIN_FREE_SPACE) ||
                                   (MaxFileSize > 0 && slice.FileSize() + int64_t{n} * bps > MaxFileSize);
            if (!sizeLimit) {
                if (!OnNotEnoughFreeSpace) return cdrFailed;
                // Here the preset action is retry, unlike for creation errors: a callback that
                // does not touch it lets the copy go on with nextName.
                TDiskCopyErrorAction action = dceaRetry;
                OnNotEnoughFreeSpace(nextName, action);
                if (action == dceaAbort) return cdrCanceled;
            }
            if (k + 1 > 0xFFFF) return cdrFailed;  // slice numbers are 16-bit
            if (!createVolume(nextName, k + 1, current)) return cdrCanceled;
            try {
                // The slice just filled is second from the end now that the new one has been
                // added. It is closed before the counts are raised, so NewVolumeAdded merely marks
                // the header as pending for every slice in the loop below.
                volumes[volumes.size() - 2]->CloseFile();
                for (size_t i = 0; i + 1 < volumes.size(); ++i) volumes[i]->NewVolumeAdded();
            } catch (const Exception&) {
                return cdrFailed;
            }
        }

        try {
            // This is reached after a cancel as well, so a copy stopped through the cancel flag
            // leaves slices marked as finished that hold the sectors copied so far. The list of
            // image files, however, is filled only on success.
            for (auto& v : volumes) v->Finalize();
        } catch (const Exception&) {
            return cdrFailed;
        }
        if (cancel) return cdrCanceled;
        for (auto& v : volumes) FLastImageFiles.push_back(v->FileName());
        return cdrOk;
    } catch (const Exception&) {
        return cdrFailed;
    } catch (const std::bad_alloc&) {
        return cdrFailed;
    }
}

// ---- reader registry ----

namespace {

std::vector<const TDiskImageReaderClass*>& VirtualReaderClasses() {
    // Built on the first call, so readers that register themselves during static initialization in
    // other source files find the list already constructed.
    static std::vector<const TDiskImageReaderClass*> classes;
    return classes;
}

}  // namespace

// The list keeps the address of ReaderClass, so the object must live until it is unregistered. An
// id must be unique, because FindDiskImageReaderClass chooses by id and would reach only the first
// of two equal ones.
void RegisterDiskImageReaderClass(const TDiskImageReaderClass& ReaderClass) {
    for (const TDiskImageReaderClass* c : VirtualReaderClasses()) {
        if (c->ReaderClassId() == ReaderClass.ReaderClassId())
            throw EInvalidInsert("Cannot register class " + ReaderClass.ClassName + " because registered class " +
                                 c->ClassName + " has same disk image reader id.");
    }
    VirtualReaderClasses().push_back(&ReaderClass);
}

void UnregisterDiskImageReaderClass(const TDiskImageReaderClass& ReaderClass) {
    auto& classes = VirtualReaderClasses();
    // Entries are matched by address, not by id, and removing a class that was not registered
    // changes nothing.
    classes.erase(std::remove(classes.begin(), classes.end(), &ReaderClass), classes.end());
}

// The text before the first backslash selects a registered reader when it equals
// VirtualDiskImagesPrefix followed by that reader's id. Names without a backslash, and prefixes
// that match no reader, go to the standard reader.
const TDiskImageReaderClass& FindDiskImageReaderClass(const std::string& MainFile) {
    const size_t backslash = MainFile.find('\\');
    if (backslash != std::string::npos) {
        const std::string prefix = MainFile.substr(0, backslash);
        for (const TDiskImageReaderClass* c : VirtualReaderClasses())
            if (prefix == VirtualDiskImagesPrefix + c->ReaderClassId()) return *c;
    }
    return TDiskImageReader::ClassRef();
}

// ---- slice reader ----

TDiskImageReaderHelper::TDiskImageReaderHelper(const std::string& FileName) : FFileName(FileName) {
    FFileStream = std::make_unique<TFileStream64>(FileName, fmOpenRead | fmShareDenyWrite);
    uint8_t bytes[FILE_HEADER_SIZE];
    if (!ReadAt(0, bytes, sizeof bytes)) throw EReadError("Cannot read file \"" + FileName + "\"");
    FFileHeader = DecodeFileHeader(bytes);
    const int64_t fileSize = FFileStream->GetSize();
    CheckSliceHeader(FFileHeader, fileSize, FileName);
    FFileHeader.BytesPerSector = GetBytesPerSector(FFileHeader);
    // A compressed slice without sectors keeps an empty FIndex, and ReadCompressedBlockBySector
    // then refuses every sector.
    if (IsCompressed(FFileHeader) && FFileHeader.SectorsCount > 0) {
        FIndex = ReadChunksGroups(*FFileStream, FFileHeader, fileSize, FileName);
    }
}

// Reopens the file when the stream is gone, which lets TDiskImageReader close slices freely and
// still read from them later. A failed reopening, a failed seek or an early end of file gives
// false, and Buffer may then be partly filled.
bool TDiskImageReaderHelper::ReadAt(int64_t Offset, void* Buffer, int64_t Count) {
    if (!FFileStream) {
        try {
            FFileStream = std::make_unique<TFileStream64>(FFileName, fmOpenRead | fmShareDenyWrite);
        } catch (const Exception&) {
            return false;
        }
    }
    if (FFileStream->Seek64(Offset, soFromBeginning) != Offset) return false;
    auto* p = static_cast<uint8_t*>(Buffer);
    while (Count > 0) {
        const int64_t n = FFileStream->Read64(p, std::min<int64_t>(Count, 0x40000000));
        if (n <= 0) return false;
        p += n;
        Count -= n;
    }
    return true;
}

bool TDiskImageReaderHelper::ReadSectors(void* Buffer, uint32_t Sector, uint32_t Count) {
    const int64_t start = StartSector();
    // The whole run must lie inside this slice. With a start of 1000 and 500 sectors, 100 sectors
    // from 1400 are accepted and 101 are refused. The sums are done in 64 bits, so sector numbers
    // near 2^32 do not wrap.
    if (Sector < start || int64_t{Sector} + Count > start + SectorsCount()) return false;
    const int64_t bps = FFileHeader.BytesPerSector;
    if (!IsCompressed(FFileHeader))
        return ReadAt(FILE_HEADER_SIZE + (Sector - start) * bps, Buffer, int64_t{Count} * bps);
    auto* out = static_cast<uint8_t*>(Buffer);
    // Each turn takes what the loaded block can give. With 128 sectors per block, a request for
    // 100 sectors from the slice's sector 100 gets 28 from block 0 and 72 from block 1.
    while (Count > 0) {
        if (!ReadCompressedBlockBySector(Sector)) return false;
        const uint32_t inBlock = Sector - FUncompressedBlockSector;
        const uint32_t n = std::min(Count, FUncompressedBlockSectorsCount - inBlock);
        std::memcpy(out, FUncompressedBlock.data() + int64_t{inBlock} * bps, size_t(n * bps));
        out += int64_t{n} * bps;
        Sector += n;
        Count -= n;
    }
    return true;
}

bool TDiskImageReaderHelper::ReadCompressedBlockBySector(uint32_t Sector) {
    if (FIndex.empty() || Sector < FIndex.front().StartSector ||
        int64_t{Sector} >= int64_t{FIndex.back().StartSector} + FIndex.back().SectorsCount)
        return false;
    // Finds the first group that starts after Sector, so the one before it holds the sector. With
    // groups starting at 0 and 1000, sector 1000 gives group 1. The range check above rules out a
    // result of -1.
    const auto it = std::upper_bound(FIndex.begin(), FIndex.end(), Sector,
                                     [](uint32_t s, const TChunksGroup& g) { return s < g.StartSector; });
    const int32_t group = static_cast<int32_t>(it - FIndex.begin()) - 1;
    const TChunksGroup& g = FIndex[group];
    const bool lastGroup = group + 1 == static_cast<int32_t>(FIndex.size());
    if (FCurrentIndexIndex != group) {
        uint8_t bytes[CHUNKS_INDEX_SIZE];
        // Cleared before the index is read, so that a failed read or check does not leave the old
        // group number standing beside an index that may have been replaced. The next call then
        // loads the index again.
        FCurrentIndexIndex = -1;
        if (!ReadAt(g.IndexOffset, bytes, sizeof bytes)) return false;
        FCurrentIndex = DecodeChunksIndex(bytes);
        // The index was checked when the slice opened; a file changed since
        // then must not steer the reads.
        try {
            CheckChunksIndex(FCurrentIndex, FFileHeader, g, lastGroup, FFileStream->GetSize(), FFileName);
        } catch (const Exception&) {
            return false;
        }
        FCurrentIndexIndex = group;
    }
    // With a shift of 7, a sector 300 past the group's start lies in block 2, which begins 256
    // sectors past that start.
    const int32_t block = static_cast<int32_t>((Sector - g.StartSector) >> FFileHeader.SectorsPerBlockLog2);
    const uint32_t blockStart = g.StartSector + (uint32_t(block) << FFileHeader.SectorsPerBlockLog2);
    // The last unpacked block is kept, so consecutive small reads within it unpack it once. It is
    // recognised by its absolute start sector, which also tells apart blocks with the same number
    // in different groups.
    if (FUncompressedBlockSector == blockStart && FUncompressedBlockSectorsCount > 0) return true;

    const uint32_t sectors = BlockSectorsCount(FFileHeader, g, lastGroup, block);
    int64_t offset = 0;
    uint32_t length = 0;
    GetBlockPlacement(FCurrentIndex, g, block, offset, length);
    // The kept block is declared invalid before its buffer is overwritten. If the read or the
    // unpacking fails below, the zero count stops a later call from returning the half-written
    // buffer as valid.
    FUncompressedBlockSector = 0xFFFFFFFF;
    FUncompressedBlockSectorsCount = 0;
    // The block buffer (up to 16 MiB) is made on the first compressed read,
    // so that opening a slice that is never read costs nothing.
    if (FUncompressedBlock.empty())
        FUncompressedBlock.resize(size_t{BlockSectors(FFileHeader)} * FFileHeader.BytesPerSector);
    const uLong raw = uLong{sectors} * FFileHeader.BytesPerSector;
    // Equal lengths mean the writer stored the block raw, since it keeps a packed block only when
    // that is smaller.
    if (length == raw) {
        if (!ReadAt(offset, FUncompressedBlock.data(), length)) return false;
    } else {
        std::vector<uint8_t> packed(length);
        if (!ReadAt(offset, packed.data(), length)) return false;
        uLongf outLen = raw;
        // The block must inflate to exactly its sectors.
        if (uncompress(FUncompressedBlock.data(), &outLen, packed.data(), length) != Z_OK || outLen != raw)
            return false;
    }
    FUncompressedBlockSector = blockStart;
    FUncompressedBlockSectorsCount = sectors;
    return true;
}

// ---- standard reader ----

TDiskImageReader::TDiskImageReader(const std::vector<std::string>& Files, bool IgnoreIntegrityErrors) {
    if (Files.empty()) throw EFOpenError("No files to open.");
    for (const std::string& f : Files) {
        // Opening a slice checks its header, and its chunk index if it is compressed, so a damaged
        // file throws here even when integrity errors are ignored. It is closed again straight
        // away, so an image of many slices does not hold them all open.
        FVolumes.push_back(std::make_unique<TDiskImageReaderHelper>(f));
        FVolumes.back()->CloseFile();
    }
    // Lookups by sector need this order. The sort is stable, so among slices with equal start
    // sectors the one listed first stays first, and it is the one kept when duplicates are dropped
    // below.
    std::stable_sort(FVolumes.begin(), FVolumes.end(),
                     [](const auto& a, const auto& b) { return a->StartSector() < b->StartSector(); });
    if (!IgnoreIntegrityErrors) {
        const int32_t count = static_cast<int32_t>(FVolumes.size());
        if (FVolumes[0]->VolumesCount() != count)
            throw EFOpenError("Incorrect number of disk image files (files count is " + std::to_string(count) +
                              " but number of slices in the disk image is " +
                              std::to_string(FVolumes[0]->VolumesCount()) + ").");
        for (int32_t i = 1; i < count; ++i)
            if (std::memcmp(FVolumes[i]->DiskImageGUID(), FVolumes[0]->DiskImageGUID(), 16) != 0)
                throw EFOpenError("File \"" + FVolumes[i]->FileName() + "\" contains data from another disk image.");
        for (int32_t i = 0; i < count; ++i)
            if (FVolumes[i]->VolumeNumber() != i)
                throw EFOpenError("File \"" + FVolumes[i]->FileName() + "\" has incorrect slice number ( slice number is " +
                                  std::to_string(FVolumes[i]->VolumeNumber() + 1) + " but must be " +
                                  std::to_string(i + 1) + ").");
        // A copy that failed leaves its slices marked: what they hold is
        // only part of the run the image was made of.
        for (int32_t i = 0; i < count; ++i)
            if (FVolumes[i]->Dirty())
                throw EFOpenError("File \"" + FVolumes[i]->FileName() +
                                  "\" was not finished: the disk image is incomplete.");
    }
    // Empty slices go, then duplicates (equal start sectors): an empty slice
    // left by a cancelled copy must not push out the slice holding the data.
    std::vector<std::unique_ptr<TDiskImageReaderHelper>> kept;
    for (auto& v : FVolumes) {
        if (v->SectorsCount() == 0) continue;
        if (!kept.empty() && kept.back()->StartSector() == v->StartSector()) continue;
        kept.push_back(std::move(v));
    }
    FVolumes = std::move(kept);
    if (FVolumes.empty()) throw EFOpenError("Disk image contains no data.");

    const TDiskImageReaderHelper& first = *FVolumes[0];
    // Reads advance the caller's buffer by the image's sector size: a slice
    // with another sector size would write past it.
    for (const auto& v : FVolumes)
        if (v->DiskBytesPerSector() != first.DiskBytesPerSector())
            throw EParserError("File \"" + v->FileName() + "\" has invalid file format");
    FDiskFriendlyName = first.DiskFriendlyName();
    FDiskHeads = first.DiskHeads();
    FDiskSectorsPerTrack = first.DiskSectorsPerTrack();
    // A negative disk size in the header is taken as 0, which makes ReadSectors refuse every
    // sector.
    FDiskSectorsCount = std::max<int64_t>(first.DiskSectorsCount(), 0);
    FDiskBytesPerSector = first.DiskBytesPerSector();
    FStartSector = first.StartSector();
    uint8_t guid[16];
    std::memcpy(guid, first.DiskImageGUID(), 16);
    // When all slices share a GUID, the result is that GUID. A differing one gets this far only
    // with integrity errors ignored, and it is then mixed in by exclusive or.
    for (size_t i = 1; i < FVolumes.size(); ++i)
        if (std::memcmp(FVolumes[i]->DiskImageGUID(), first.DiskImageGUID(), 16) != 0)
            for (int b = 0; b < 16; ++b) guid[b] ^= FVolumes[i]->DiskImageGUID()[b];
    FDiskImageGUID = GUIDFromBytes(guid);
    int64_t end = 0;
    // The image reaches to the furthest end of all slices, so gaps count as part of it. Slices
    // covering 0 to 999 and 1500 to 1999 of a disk with 1800 sectors give a count of 1800,
    // although a read at 1200 fails for lack of data.
    for (const auto& v : FVolumes) end = std::max<int64_t>(end, int64_t{v->StartSector()} + v->SectorsCount());
    end = std::min<int64_t>(end, uint32_t(0xFFFFFFFF));
    FSectorsCount = static_cast<uint32_t>(std::max<int64_t>(std::min(end, FDiskSectorsCount) - FStartSector, 0));
}

bool TDiskImageReader::ReadSectors(void* Buffer, uint32_t Sector, uint32_t Count) {
    // Sector is captured by reference and moves forward as the read goes on, so the reported
    // sector is where the failing piece began. The sectors before it are already in the caller's
    // buffer.
    auto fail = [&](const char* message) {
        LastReadError = message;
        LastReadErrorSector = Sector;
        return false;
    };
    static constexpr char NoData[] = "There no data for sector in the disk image.";
    if (Sector >= FDiskSectorsCount) return fail(NoData);
    if (Count == 0) return true;
    const auto it = std::upper_bound(FVolumes.begin(), FVolumes.end(), Sector,
                                     [](uint32_t s, const auto& v) { return s < v->StartSector(); });
    // Picks the last slice that starts at or before Sector. If even the first slice starts later,
    // index 0 is used and the check in the loop reports that there is no data.
    size_t i = it == FVolumes.begin() ? 0 : static_cast<size_t>(it - FVolumes.begin()) - 1;
    auto* out = static_cast<uint8_t*>(Buffer);
    while (Count > 0) {
        if (i >= FVolumes.size() || Sector < FVolumes[i]->StartSector()) return fail(NoData);
        const int64_t end = int64_t{FVolumes[i]->StartSector()} + FVolumes[i]->SectorsCount();
        // Moves on when the current slice has been used up. With slices of 1000 sectors at 0 and
        // 1000, a read of 20 sectors from 990 takes 10 from the first, steps to the second and
        // takes the other 10 there.
        if (Sector >= end) {
            ++i;
            continue;
        }
        const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(Count, end - Sector));
        if (!UseSlice(i).ReadSectors(out, Sector, n)) return fail("Cannot read sector data from disk image file.");
        out += int64_t{n} * FDiskBytesPerSector;
        Sector += n;
        Count -= n;
    }
    return true;
}

// Keeps at most MAX_OPEN_SLICES files open, ordered from least to most recently used. The wanted
// slice moves to the back, and when there are too many the front one is closed; ReadAt opens it
// again if it is needed. The list holds plain pointers, as FVolumes owns the slices.
TDiskImageReaderHelper& TDiskImageReader::UseSlice(size_t I) {
    TDiskImageReaderHelper* slice = FVolumes[I].get();
    const auto at = std::find(FOpenSlices.begin(), FOpenSlices.end(), slice);
    if (at != FOpenSlices.end()) FOpenSlices.erase(at);
    FOpenSlices.push_back(slice);
    if (FOpenSlices.size() > MAX_OPEN_SLICES) {
        FOpenSlices.front()->CloseFile();
        FOpenSlices.erase(FOpenSlices.begin());
    }
    return *slice;
}

bool TDiskImageReader::ReadFilesList(const std::string& MainFile, std::vector<std::string>& List) {
    return ReadMainFileList(MainFile, List);
}

bool TDiskImageReader::ReplaceFilesList(const std::string& MainFile, const std::vector<std::string>& List) {
    try {
        if (!FileExists(MainFile)) return false;
        TMemIniFile ini(MainFile);
        if (ini.ReadString("SIGNATURE", "SIGNATURE", "") != MainFileSign) return false;
        // The whole section is removed first, since entries numbered above the new count would
        // otherwise remain after a longer list.
        ini.EraseSection("FILESLIST");
        // Empty names are left out of both the count and the numbering, so the keys have no gaps:
        // "a", "" and "b" give a COUNT of 2, with "a" as FILE1 and "b" as FILE2.
        const auto count = std::count_if(List.begin(), List.end(), [](const std::string& f) { return !f.empty(); });
        ini.WriteInteger("FILESLIST", "COUNT", static_cast<int32_t>(count));
        int32_t n = 0;
        for (const std::string& f : List) {
            if (f.empty()) continue;
            ini.WriteString("FILESLIST", "FILE" + std::to_string(++n), MainFileEntryValue(MainFile, f));
        }
        return ini.UpdateFile();
    } catch (const Exception&) {
        return false;
    }
}

// Reads just the header, without the size and chunk index checks made when a slice is opened for
// reading. Info is left untouched until the signature and version have been accepted, and a file
// of a newer version than FileVersion is refused.
bool TDiskImageReader::GetVolumeInfo(const std::string& FileName, TDiskImageVolumeInfo& Info) {
    try {
        TFileStream64 stream(FileName, fmOpenRead | fmShareDenyWrite);
        uint8_t bytes[FILE_HEADER_SIZE];
        if (stream.Read64(bytes, sizeof bytes) != FILE_HEADER_SIZE) return false;
        const TFileHeader h = DecodeFileHeader(bytes);
        if (!HasFileSign(h) || h.Version > FileVersion) return false;
        Info.VolumeNumber = h.VolumeNumber;
        Info.VolumesCount = h.VolumesCount;
        Info.DiskFriendlyName = GetFriendlyName(h);
        Info.DiskSectorsCount = h.DiskSectorsCount;
        Info.StartSector = h.StartSector;
        Info.SectorsCount = h.SectorsCount;
        std::memcpy(Info.DiskImageGUID, h.DiskImageGUID, 16);
        Info.DiskBytesPerSector = GetBytesPerSector(h);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

const TDiskImageReaderClass& TDiskImageReader::ClassRef() {
    // A static object, because FindDiskImageReaderClass hands out a reference to it that must
    // outlive the call.
    static const TDiskImageReaderClass info{
        "TDiskImageReader", &TDiskImageReader::ReaderClassId, &TDiskImageReader::ReadFilesList,
        [](const std::vector<std::string>& Files, bool Ignore) -> std::unique_ptr<TAbstractDiskImageReader> {
            return std::make_unique<TDiskImageReader>(Files, Ignore);
        }};
    return info;
}
