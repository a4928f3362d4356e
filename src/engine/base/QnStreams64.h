// The engine's stream abstraction with signed 64-bit sizes and positions, its
// handle and named-file implementations, and the read and write buffers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/Exceptions.h"
#include "platform/Types.h"

class TStream64 : public TStream {
public:
    // The 32-bit interface forwards to the 64-bit one.
    using TStream::SetSize;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int32_t Seek(int32_t offset, uint16_t origin) override;

    virtual void SetSize(int64_t newSize);
    virtual int64_t Read64(void* buffer, int64_t count) = 0;
    virtual int64_t Write64(const void* buffer, int64_t count) = 0;
    // Answers the new position, -1 on failure.
    virtual int64_t Seek64(int64_t offset, uint16_t origin) = 0;

    int64_t GetPosition() { return Seek64(0, soFromCurrent); }
    void SetPosition(int64_t pos) { Seek64(pos, soFromBeginning); }
    int64_t GetSize();
};

class THandleStream64 : public TStream64 {
public:
    explicit THandleStream64(THandle handle) : FHandle(handle) {}
    THandle GetHandle() const { return FHandle; }

    using TStream64::SetSize;
    void SetSize(int64_t newSize) override;
    int64_t Read64(void* buffer, int64_t count) override;
    int64_t Write64(const void* buffer, int64_t count) override;
    int64_t Seek64(int64_t offset, uint16_t origin) override;

protected:
    THandle FHandle;
};

class TFileStream64 : public THandleStream64 {
public:
    // Mode fmCreate (0xFFFF) creates or truncates the file; any other mode
    // opens an existing file. Raises EFCreateError "Cannot create file %s" or
    // EFOpenError "Cannot open file %s".
    TFileStream64(const std::string& fileName, uint16_t mode);
    ~TFileStream64() override;
    TFileStream64(const TFileStream64&) = delete;
    TFileStream64& operator=(const TFileStream64&) = delete;
};

// Read-only random-access buffer over another 64-bit stream (not owned).
class TBufferedReadStream64 : public TStream64 {
public:
    TBufferedReadStream64(TStream64* stream, int32_t bufferSize);

    int64_t Read64(void* buffer, int64_t count) override;
    int64_t Write64(const void* buffer, int64_t count) override;
    int64_t Seek64(int64_t offset, uint16_t origin) override;

private:
    std::vector<uint8_t> FBuffer;
    int64_t FBufferPos = -1;
    int32_t FBufferLen;
    int32_t FBufferValidLen = 0;
    TStream64* FStream;
    int64_t FStreamSize;
    int64_t FStreamPos;
};

// The 32-bit twin over a TStream.
class TBufferedReadStream : public TStream {
public:
    TBufferedReadStream(TStream* stream, int32_t bufferSize);

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int32_t Seek(int32_t offset, uint16_t origin) override;

private:
    std::vector<uint8_t> FBuffer;
    int32_t FBufferPos = -1;
    int32_t FBufferLen;
    int32_t FBufferValidLen = 0;
    TStream* FStream;
    int32_t FStreamSize;
    int32_t FStreamPos;
};

// Forward-only reader with a 64 KiB buffer.
class TBufferedFileStream : public TStream {
public:
    explicit TBufferedFileStream(TStream* stream);

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int32_t Seek(int32_t offset, uint16_t origin) override;

private:
    uint8_t FBuffer[65536];
    int32_t FBufferPos;
    int32_t FBufferLen;
    TStream* FStream;
};

// Forward-only writer with a 64 KiB buffer; flushes on destruction.
class TBufferedWriteStream : public TStream {
public:
    explicit TBufferedWriteStream(TStream* stream);
    ~TBufferedWriteStream() override;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int32_t Seek(int32_t offset, uint16_t origin) override;

    bool FlushBuffer();
    void DiscardBufferedData() { FBufferPos = 0; }
    int64_t GetWrittenSize() const { return FWritten; }

private:
    uint8_t FBuffer[65536];
    int32_t FBufferPos = 0;
    int32_t FBufferLen = 65536;
    TStream* FStream;
    int64_t FWritten = 0;
};

// A growable in-memory 64-bit stream, used wherever a tree or a log is
// built in memory before it is stored.
class TMemoryStream64 : public TStream64 {
public:
    TMemoryStream64() = default;
    explicit TMemoryStream64(std::vector<uint8_t> data) : FData(std::move(data)) {}

    using TStream64::SetSize;
    void SetSize(int64_t newSize) override;
    int64_t Read64(void* buffer, int64_t count) override;
    int64_t Write64(const void* buffer, int64_t count) override;
    int64_t Seek64(int64_t offset, uint16_t origin) override;

    const std::vector<uint8_t>& Bytes() const { return FData; }
    std::vector<uint8_t>& Bytes() { return FData; }
    void Clear() { FData.clear(); FPosition = 0; }

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};

// Reads Count sectors of SectorSize bytes from sector First into Buffer with
// Read, which answers whether every sector of its run was read: the whole
// run at once, and when that fails sector by sector, each tried up to
// Attempts times. A sector that does not read is zero-filled; the answer is
// how many were. Once Cancelled answers true the reads end: the sectors not
// read yet are left as Buffer held them, for the caller to fill or to drop.
using TSectorRunReader = std::function<bool(uint64_t First, uint32_t Count, void* Buffer)>;
uint32_t ReadSectorsWithZeroFill(const TSectorRunReader& Read, uint64_t First, uint32_t Count, uint32_t SectorSize,
                             void* Buffer, int32_t Attempts = 1, const std::function<bool()>& Cancelled = {});
