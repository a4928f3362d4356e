// Streams that deflate what is written to them into another stream, and
// inflate another stream as they are read: the zlib format (RFC 1950) that
// session files and server reports keep their object trees in.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Classes.h"
#include "platform/Exceptions.h"

QN_DECLARE_EXCEPTION(EZlibError, EStreamError);
QN_DECLARE_EXCEPTION(ECompressionError, EZlibError);
QN_DECLARE_EXCEPTION(EDecompressionError, EZlibError);

// Deflates everything written into Dest (not owned), from Dest's position
// on. Finish ends the zlib stream; the destructor finishes a stream that is
// still open and drops any error of that, so a caller that must know whether
// the whole stream reached Dest calls Finish itself. A write that Dest does
// not take whole raises EWriteError, and the stream is then unusable: later
// writes and Finish raise ECompressionError.
class TCompressionStream : public TStream {
public:
    // Level: zlib's, 0 (stored) to 9 (packs the most); ECompressionError
    // for any other.
    TCompressionStream(int32_t Level, TStream& Dest);
    ~TCompressionStream() override;
    TCompressionStream(const TCompressionStream&) = delete;
    TCompressionStream& operator=(const TCompressionStream&) = delete;

    int32_t Read(void* buffer, int32_t count) override;  // raises ECompressionError
    int32_t Write(const void* buffer, int32_t count) override;
    // Only the position can be asked (offset 0 from the current position):
    // the bytes taken so far. Any other seek raises ECompressionError.
    int32_t Seek(int32_t offset, uint16_t origin) override;

    void Finish();
    // Bytes taken and bytes given to Dest so far.
    int64_t GetTotalIn() const;
    int64_t GetTotalOut() const;

private:
    struct TState;
    void Pump(int Flush);

    std::unique_ptr<TState> FState;
    TStream& FDest;
};

// Inflates one zlib stream read from Source (not owned), from Source's
// position on, only as far as it is read: Source is read in blocks of 64 KiB
// as the inflated bytes are asked for. After the stream's end a read answers
// 0; a stream that is corrupt or whose bytes end early raises
// EDecompressionError.
class TDecompressionStream : public TStream {
public:
    explicit TDecompressionStream(TStream& Source);
    ~TDecompressionStream() override;
    TDecompressionStream(const TDecompressionStream&) = delete;
    TDecompressionStream& operator=(const TDecompressionStream&) = delete;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;  // raises EDecompressionError
    // The position (offset 0 from the current position, or from the start at
    // the position itself), or forward from the start or the current
    // position by inflating and dropping the bytes between; a seek backwards
    // or from the end raises EDecompressionError.
    int32_t Seek(int32_t offset, uint16_t origin) override;

    // Bytes given out so far, and whether the stream's end was reached.
    int64_t GetTotalOut() const;
    bool GetFinished() const;

private:
    struct TState;

    std::unique_ptr<TState> FState;
    TStream& FSource;
};
