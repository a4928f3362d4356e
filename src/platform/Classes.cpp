/*
 * Moves bytes between callers, open handles and a growable memory buffer through one 32-bit stream
 * interface. The base class builds sizes, exact-length transfers and stream-to-stream copies out
 * of the virtual Read, Write and Seek. The handle stream keeps no position of its own and passes
 * its calls on to the file functions, while the memory stream holds both its bytes and its
 * position.
 */
#include "platform/Classes.h"

#include <algorithm>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/Files.h"

void TStream::SetSize(int32_t) {}

// Measured by seeking to the end, so the old position is noted first and restored afterwards.
int32_t TStream::GetSize() {
    const int32_t pos = Seek(0, soFromCurrent);
    const int32_t size = Seek(0, soFromEnd);
    Seek(pos, soFromBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int32_t count) {
    if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

// A count of 0 rewinds the source and takes its whole size; an empty source then copies nothing.
// Data goes in pieces of at most 0xF000 bytes: 100000 bytes move as 61440 and then 38560.
int32_t TStream::CopyFrom(TStream& source, int32_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.GetSize();
    }
    if (count < 0) throw EReadError("Stream read error");
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int32_t>(count, 0xF000)));
    int32_t left = count;
    while (left > 0) {
        const int32_t n = std::min<int32_t>(left, static_cast<int32_t>(buf.size()));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        left -= n;
    }
    return count;
}

void THandleStream::SetSize(int32_t newSize) {
    // FileTruncate is given no size, so the seek must come first; the position stays at newSize.
    Seek(newSize, soFromBeginning);
    if (!FileTruncate(FHandle)) RaiseLastOSError();
}

int32_t THandleStream::Read(void* buffer, int32_t count) {
    const int64_t n = FileRead(FHandle, buffer, count);
    return n < 0 ? 0 : static_cast<int32_t>(n);
}

int32_t THandleStream::Write(const void* buffer, int32_t count) {
    const int64_t n = FileWrite(FHandle, buffer, count);
    return n < 0 ? 0 : static_cast<int32_t>(n);
}

int32_t THandleStream::Seek(int32_t offset, uint16_t origin) {
    return static_cast<int32_t>(FileSeek(FHandle, offset, origin));
}

void TMemoryStream::SetSize(int32_t newSize) {
    if (newSize < 0) newSize = 0;
    FData.resize(static_cast<size_t>(newSize));
    if (FPosition > newSize) FPosition = newSize;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
    if (count < 0 || (count > 0 && buffer == nullptr)) throw EReadError("Stream read error");
    if (count == 0 || FPosition < 0 || FPosition >= static_cast<int64_t>(FData.size())) return 0;
    const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(FData.size()) - FPosition);
    std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
    if (count < 0 || (count > 0 && buffer == nullptr)) throw EWriteError("Stream write error");
    if (count == 0 || FPosition < 0) return 0;
    const int64_t end = FPosition + count;
    // Writing beyond the end fills the gap with zeros: with 4 bytes held and position 6, writing 2
    // makes the size 8.
    if (end > static_cast<int64_t>(FData.size())) FData.resize(static_cast<size_t>(end));
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    return count;
}

// The position may end up negative or beyond the end; Read then answers 0.
int32_t TMemoryStream::Seek(int32_t offset, uint16_t origin) {
    switch (origin) {
        case soFromBeginning: FPosition = offset; break;
        case soFromCurrent: FPosition += offset; break;
        case soFromEnd: FPosition = static_cast<int64_t>(FData.size()) + offset; break;
        default: break;
    }
    return static_cast<int32_t>(FPosition);
}
