// The class library's byte streams: the 32-bit stream interface that the
// engine's 64-bit streams extend, a stream over a handle, and a memory stream.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Types.h"

class TStream {
public:
    virtual ~TStream() = default;

    virtual void SetSize(int32_t newSize);
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    virtual int32_t Seek(int32_t offset, uint16_t origin) = 0;

    int32_t GetPosition() { return Seek(0, soFromCurrent); }
    void SetPosition(int32_t pos) { Seek(pos, soFromBeginning); }
    int32_t GetSize();

    // Read or write exactly count bytes; a short count raises
    // EReadError "Stream read error" / EWriteError "Stream write error".
    void ReadBuffer(void* buffer, int32_t count);
    void WriteBuffer(const void* buffer, int32_t count);
    // Copies count bytes from source (all of it from the start when count is 0).
    int32_t CopyFrom(TStream& source, int32_t count);
};

class THandleStream : public TStream {
public:
    explicit THandleStream(THandle handle) : FHandle(handle) {}
    THandle GetHandle() const { return FHandle; }

    void SetSize(int32_t newSize) override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int32_t Seek(int32_t offset, uint16_t origin) override;

protected:
    THandle FHandle;
};

// A growable byte buffer behind the 32-bit stream interface.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> data) : FData(std::move(data)) {}

    void SetSize(int32_t newSize) override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int32_t Seek(int32_t offset, uint16_t origin) override;

    const uint8_t* Memory() const { return FData.data(); }
    uint8_t* Memory() { return FData.data(); }
    const std::vector<uint8_t>& Bytes() const { return FData; }
    void Clear() { FData.clear(); FPosition = 0; }

private:
    std::vector<uint8_t> FData;
    int64_t FPosition = 0;
};
