/*
 * Implements the streams: the 32-bit calls of a 64-bit stream narrow the results of Read64,
 * Write64 and Seek64, which the handle, memory and buffered classes supply. The random-access
 * readers keep a window of the source and a position of their own, and take the source's size
 * once, at construction. The forward-only pair passes data through a 64 KiB array and refuses to
 * seek. Wrapped streams are borrowed, so they must outlive their wrapper. The sector reader at the
 * end falls back from one long run to single sectors.
 */
#include "engine/base/QnStreams64.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/Files.h"

// ---- TStream64 ----

int32_t TStream64::Read(void* buffer, int32_t count) { return static_cast<int32_t>(Read64(buffer, count)); }

int32_t TStream64::Write(const void* buffer, int32_t count) { return static_cast<int32_t>(Write64(buffer, count)); }

// The cast keeps the low 32 bits, so the answer is the true position only while that fits int32_t;
// larger positions need Seek64.
int32_t TStream64::Seek(int32_t offset, uint16_t origin) { return static_cast<int32_t>(Seek64(offset, origin)); }

// A stream that cannot be resized ignores the request; classes that can resize override this.
void TStream64::SetSize(int64_t) {}

// Measures by moving: the end's position is the size, and the old position is put back afterwards.
// Nobody else may move the stream between the three seeks.
int64_t TStream64::GetSize() {
    const int64_t saved = Seek64(0, soFromCurrent);
    const int64_t size = Seek64(0, soFromEnd);
    Seek64(saved, soFromBeginning);
    return size;
}

// ---- THandleStream64 ----

int64_t THandleStream64::Read64(void* buffer, int64_t count) {
    // One system read of the low 32 bits of the count, as the stream contract
    // says; a negative count would become a read of 4 GiB into the buffer.
    if (count < 0 || (count > 0 && buffer == nullptr)) return 0;
    const int64_t n = FileRead(FHandle, buffer, static_cast<uint32_t>(count));
    // A failed read answers 0, just as the end of the file does, so callers detect trouble by
    // comparing the answer with the count they asked for.
    return n < 0 ? 0 : n;
}

int64_t THandleStream64::Write64(const void* buffer, int64_t count) {
    if (count < 0 || (count > 0 && buffer == nullptr)) return 0;
    const int64_t n = FileWrite(FHandle, buffer, static_cast<uint32_t>(count));
    return n < 0 ? 0 : n;
}

int64_t THandleStream64::Seek64(int64_t offset, uint16_t origin) {
    // Clears the thread's last error first, so that a code left by an earlier call is not taken
    // for the result of this seek.
    SetLastError(0);
    return FileSeek(FHandle, offset, origin);
}

void THandleStream64::SetSize(int64_t newSize) {
    // FileTruncate takes no size and cuts at the current position, so the seek must come first.
    // The position is left at the new end.
    if (Seek64(newSize, soFromBeginning) < 0 || !FileTruncate(FHandle)) RaiseLastOSError();
}

// ---- TFileStream64 ----

TFileStream64::TFileStream64(const std::string& fileName, uint16_t mode) : THandleStream64(INVALID_HANDLE_VALUE) {
    if (mode == fmCreate) {
        FHandle = FileCreate(fileName);
        // Throwing from the constructor means the destructor does not run, which is right here
        // because no handle was opened.
        if (FHandle < 0) throw EFCreateError("Cannot create file " + fileName);
    } else {
        FHandle = FileOpen(fileName, mode);
        if (FHandle < 0) throw EFOpenError("Cannot open file " + fileName);
    }
}

TFileStream64::~TFileStream64() {
    if (FHandle >= 0) FileClose(FHandle);
}

// ---- TBufferedReadStream64 ----

TBufferedReadStream64::TBufferedReadStream64(TStream64* stream, int32_t bufferSize)
    : FBuffer(static_cast<size_t>(std::max(bufferSize, 1))),
      FBufferLen(std::max(bufferSize, 1)),
      FStream(stream),
      FStreamSize(stream->GetSize()),
      FStreamPos(stream->GetPosition()) {}

int64_t TBufferedReadStream64::Read64(void* buffer, int64_t count) {
    if (count <= 0 || FStreamPos < 0 || FStreamPos >= FStreamSize) return 0;
    if (buffer == nullptr) return 0;
    // Trims the request to what the source holds: at position 9990 of 10000 bytes, a read of 100
    // becomes 10. The fill below relies on the position staying inside the source.
    count = std::min(count, FStreamSize - FStreamPos);
    auto* dest = static_cast<uint8_t*>(buffer);
    int64_t result = 0;
    while (count > 0) {
        // The window starts wherever the read stood, not at a multiple of its size. With 4096
        // bytes held from position 0, a read of 200 at 4000 copies 96, refills at 4096 and copies
        // the other 104.
        if (FBufferPos < 0 || FStreamPos < FBufferPos || FStreamPos >= FBufferPos + FBufferLen) {
            const int64_t n = std::min<int64_t>(FBufferLen, FStreamSize - FStreamPos);
            // Seeks before each fill because the source keeps its own position, which other users
            // may have moved.
            FStream->Seek64(FStreamPos, soFromBeginning);
            // A short fill drops the whole window, so partial data is not served later. The caller
            // gets the bytes copied before it, and the position stands just after them.
            if (FStream->Read64(FBuffer.data(), n) < n) {
                FBufferPos = -1;
                FBufferValidLen = 0;
                break;
            }
            FBufferPos = FStreamPos;
            FBufferValidLen = static_cast<int32_t>(n);
        }
        const int64_t inBuffer = FStreamPos - FBufferPos;
        const int64_t n = std::min<int64_t>(count, FBufferValidLen - inBuffer);
        if (n <= 0) {
            // The window holds fewer bytes than its capacity; read from here.
            FBufferPos = -1;
            continue;
        }
        std::memcpy(dest, FBuffer.data() + inBuffer, static_cast<size_t>(n));
        FStreamPos += n;
        dest += n;
        result += n;
        count -= n;
    }
    return result;
}

int64_t TBufferedReadStream64::Write64(const void*, int64_t) { return 0; }

// Moves only this reader's own position; the source is not touched until a read needs a fill.
// Positions outside the source are accepted, and Read64 answers 0 there.
int64_t TBufferedReadStream64::Seek64(int64_t offset, uint16_t origin) {
    int64_t base;
    switch (origin) {
        case soFromBeginning: base = 0; break;
        case soFromCurrent: base = FStreamPos; break;
        case soFromEnd: base = FStreamSize; break;
        // An unknown origin moves nothing and reports the current position.
        default: return FStreamPos;
    }
    // A position that cannot be represented fails and leaves the position.
    int64_t pos;
    if (__builtin_add_overflow(base, offset, &pos)) return -1;
    FStreamPos = pos;
    return FStreamPos;
}

// ---- TBufferedReadStream ----

TBufferedReadStream::TBufferedReadStream(TStream* stream, int32_t bufferSize)
    : FBuffer(static_cast<size_t>(std::max(bufferSize, 1))),
      FBufferLen(std::max(bufferSize, 1)),
      FStream(stream),
      FStreamSize(stream->GetSize()),
      FStreamPos(stream->GetPosition()) {}

int32_t TBufferedReadStream::Read(void* buffer, int32_t count) {
    if (FStreamPos < 0 || FStreamPos >= FStreamSize) return 0;
    count = std::min(count, FStreamSize - FStreamPos);
    if (count <= 0 || buffer == nullptr) return 0;
    auto* dest = static_cast<uint8_t*>(buffer);
    int32_t result = 0;
    while (count > 0) {
        // The distance is compared instead of the window's end, because FBufferPos + FBufferLen
        // could overflow 32 bits near 2 GiB. The earlier tests make the subtraction non-negative.
        if (FBufferPos < 0 || FStreamPos < FBufferPos || FStreamPos - FBufferPos >= FBufferLen) {
            const int32_t n = std::min(FBufferLen, FStreamSize - FStreamPos);
            FStream->Seek(FStreamPos, soFromBeginning);
            if (FStream->Read(FBuffer.data(), n) < n) {
                FBufferPos = -1;
                FBufferValidLen = 0;
                break;
            }
            FBufferPos = FStreamPos;
            FBufferValidLen = n;
        }
        const int32_t inBuffer = FStreamPos - FBufferPos;
        const int32_t n = std::min(count, FBufferValidLen - inBuffer);
        if (n <= 0) {
            FBufferPos = -1;
            continue;
        }
        std::memcpy(dest, FBuffer.data() + inBuffer, static_cast<size_t>(n));
        FStreamPos += n;
        dest += n;
        result += n;
        count -= n;
    }
    return result;
}

int32_t TBufferedReadStream::Write(const void*, int32_t) { return 0; }

int32_t TBufferedReadStream::Seek(int32_t offset, uint16_t origin) {
    int32_t base;
    switch (origin) {
        case soFromBeginning: base = 0; break;
        case soFromCurrent: base = FStreamPos; break;
        case soFromEnd: base = FStreamSize; break;
        default: return FStreamPos;
    }
    int32_t pos;
    if (__builtin_add_overflow(base, offset, &pos)) return -1;
    FStreamPos = pos;
    return FStreamPos;
}

// ---- TBufferedFileStream ----

TBufferedFileStream::TBufferedFileStream(TStream* stream) : FBufferPos(65536), FBufferLen(65536), FStream(stream) {}

int32_t TBufferedFileStream::Read(void* buffer, int32_t count) {
    if (buffer == nullptr) return 0;
    auto* dest = static_cast<uint8_t*>(buffer);
    int32_t result = 0;
    while (count > 0) {
        // The constructor sets both values to 65536, so a new reader looks exhausted and its first
        // call fills the buffer.
        if (FBufferPos >= FBufferLen) {
            const int32_t n = FStream->Read(FBuffer, sizeof FBuffer);
            // A failed read counts as no data. Position and length are then both 0, so the next
            // call asks the source again.
            FBufferLen = std::max(n, 0);
            FBufferPos = 0;
            if (FBufferLen == 0) break;
        }
        const int32_t n = std::min(count, FBufferLen - FBufferPos);
        std::memcpy(dest, FBuffer + FBufferPos, static_cast<size_t>(n));
        FBufferPos += n;
        dest += n;
        result += n;
        count -= n;
    }
    return result;
}

int32_t TBufferedFileStream::Write(const void*, int32_t) { return 0; }

int32_t TBufferedFileStream::Seek(int32_t, uint16_t) { return -1; }

// ---- TBufferedWriteStream ----

TBufferedWriteStream::TBufferedWriteStream(TStream* stream) : FStream(stream) {}

// The result of this last flush is lost. A caller that must know whether everything was stored
// calls FlushBuffer and checks it before destroying the writer.
TBufferedWriteStream::~TBufferedWriteStream() { FlushBuffer(); }

bool TBufferedWriteStream::FlushBuffer() {
    if (FBufferPos == 0) return true;
    const int32_t waiting = FBufferPos;
    const int32_t written = FStream->Write(FBuffer, waiting);
    // Empties the buffer even after a short write: the bytes are not sent again, and the next
    // Write finds room.
    FBufferPos = 0;
    return written == waiting;
}

int32_t TBufferedWriteStream::Read(void*, int32_t) { return 0; }

int32_t TBufferedWriteStream::Seek(int32_t, uint16_t) { return -1; }

int32_t TBufferedWriteStream::Write(const void* buffer, int32_t count) {
    if (count <= 0 || buffer == nullptr) return 0;
    const auto* src = static_cast<const uint8_t*>(buffer);
    int32_t result = 0;
    while (count > 0) {
        const int32_t n = std::min(count, FBufferLen - FBufferPos);
        std::memcpy(FBuffer + FBufferPos, src, static_cast<size_t>(n));
        FBufferPos += n;
        src += n;
        result += n;
        count -= n;
        // Flushing as soon as the buffer is full leaves each pass at least one free byte. With
        // 65530 bytes waiting, a write of 10 copies 6, flushes, then copies 4. A failed flush
        // answers 0 for the whole call, even if earlier parts of it went out.
        if (FBufferPos == FBufferLen && !FlushBuffer()) return 0;
    }
    // Counts accepted bytes, including those still waiting in the buffer; a call that failed adds
    // nothing.
    FWritten += result;
    return result;
}

// ---- TMemoryStream64 ----

void TMemoryStream64::SetSize(int64_t newSize) {
    if (newSize < 0) newSize = 0;
    // Growing fills the new bytes with zeros; shrinking below the position pulls the position back
    // to the new end.
    FData.resize(static_cast<size_t>(newSize));
    if (FPosition > newSize) FPosition = newSize;
}

int64_t TMemoryStream64::Read64(void* buffer, int64_t count) {
    const auto size = static_cast<int64_t>(FData.size());
    if (count <= 0 || buffer == nullptr || FPosition < 0 || FPosition >= size) return 0;
    const int64_t n = std::min(count, size - FPosition);
    std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream64::Write64(const void* buffer, int64_t count) {
    if (count <= 0 || buffer == nullptr || FPosition < 0) return 0;
    // Tested by subtraction before the sum is formed, since FPosition + count itself could
    // overflow.
    if (count > std::numeric_limits<int64_t>::max() - FPosition) return 0;
    const int64_t end = FPosition + count;
    // Writing beyond the end fills the gap with zeros: with 10 bytes held and the position at 15,
    // writing 5 gives 20 bytes, of which 10 to 14 are zero.
    if (end > static_cast<int64_t>(FData.size())) FData.resize(static_cast<size_t>(end));
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    return count;
}

int64_t TMemoryStream64::Seek64(int64_t offset, uint16_t origin) {
    int64_t base;
    switch (origin) {
        case soFromBeginning: base = 0; break;
        case soFromCurrent: base = FPosition; break;
        case soFromEnd: base = static_cast<int64_t>(FData.size()); break;
        default: return FPosition;
    }
    int64_t pos;
    if (__builtin_add_overflow(base, offset, &pos)) return -1;
    FPosition = pos;
    return FPosition;
}

uint32_t ReadSectorsWithZeroFill(const TSectorRunReader& Read, uint64_t First, uint32_t Count, uint32_t SectorSize,
                                 void* Buffer, int32_t Attempts, const std::function<bool()>& Cancelled) {
    if (Count == 0 || SectorSize == 0 || Buffer == nullptr) return 0;
    auto* out = static_cast<uint8_t*>(Buffer);
    // An empty Cancelled function means the reads cannot be cancelled.
    auto cancelled = [&] { return Cancelled && Cancelled(); };
    if (Read(First, Count, out) || cancelled()) return 0;
    uint32_t zeroed = 0;
    // A failed run does not tell which sector was at fault, so all are read again singly. With 8
    // sectors, one of them unreadable, and 3 attempts, that makes 1 + 7 + 3 = 11 calls of Read.
    for (uint32_t i = 0; i < Count; ++i) {
        uint8_t* at = out + size_t(i) * SectorSize;
        bool read = false;
        for (int32_t attempt = 0; attempt < Attempts && !read; ++attempt) {
            // Asked before each attempt, so a slow bad sector can be abandoned between tries. The
            // sector in progress is then neither zeroed nor counted.
            if (cancelled()) return zeroed;
            read = Read(First + i, 1, at);
        }
        if (!read) {
            std::memset(at, 0, SectorSize);
            ++zeroed;
        }
    }
    return zeroed;
}
