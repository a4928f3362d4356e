// The enumeration log: plain text, lines ended by CR LF, deflated with zlib
// into the drive tree's log stream as it is written.
#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "engine/drives/QnDrivesInterface.h"
#include "platform/Exceptions.h"

// Compresses the text log into one zlib stream in memory while the lines arrive. EnumLogStart
// empties the stream and creates the compressor, EnumLogWriteLn feeds it line by line, and
// EnumLogDone finishes the stream and rewinds it for reading. A null FEnumCStm marks the log as
// closed, and lines written then are dropped. FEnumLogSize counts the bytes before compression.
struct TEnumLogCompressor {
    z_stream Z{};
    bool Open = false;
    TMemoryStream* Target = nullptr;

    explicit TEnumLogCompressor(TMemoryStream& Stream) : Target(&Stream) {
        if (deflateInit(&Z, Z_DEFAULT_COMPRESSION) != Z_OK) throw EOutOfMemory("Out of memory");
        Open = true;
    }
    ~TEnumLogCompressor() {
        if (Open) deflateEnd(&Z);
    }
    TEnumLogCompressor(const TEnumLogCompressor&) = delete;
    TEnumLogCompressor& operator=(const TEnumLogCompressor&) = delete;

    void Put(const void* Data, size_t Size, int Flush) {
        Z.next_in = static_cast<Bytef*>(const_cast<void*>(Data));
        Z.avail_in = static_cast<uInt>(Size);
        uint8_t out[16384];
        int rc;
        // A full output buffer may mean that deflate holds more, so the loop runs until room is
        // left over. With Z_FINISH it also waits for Z_STREAM_END, or the end of the stream would
        // be missing.
        do {
            Z.next_out = out;
            Z.avail_out = sizeof out;
            rc = deflate(&Z, Flush);
            const size_t have = sizeof out - Z.avail_out;
            if (have) Target->Write(out, static_cast<int32_t>(have));
        } while (Z.avail_out == 0 || (Flush == Z_FINISH && rc != Z_STREAM_END));
    }
};

void TDrives::EnumLogStart() {
    FEnumCStm.reset();
    FEnumLog.Clear();
    FEnumLogSize = 0;
    FEnumCStm = std::make_shared<TEnumLogCompressor>(FEnumLog);
}

void TDrives::EnumLogWriteLn(const std::string& Text) {
    if (!FEnumCStm) return;
    const std::string line = Text + "\r\n";
    FEnumCStm->Put(line.data(), line.size(), Z_NO_FLUSH);
    FEnumLogSize += static_cast<int32_t>(line.size());
}

void TDrives::EnumLogDumpSector(uint32_t Sector, const void* Buffer) {
    EnumLogWriteLn("Sector: " + std::to_string(Sector));
    const auto* p = static_cast<const uint8_t*>(Buffer);
    // Prints 512 bytes as 32 rows of 16, so Buffer must hold at least that much.
    for (int row = 0; row < 32; ++row) {
        std::string line;
        char hex[4];
        for (int i = 0; i < 16; ++i) {
            std::snprintf(hex, sizeof hex, "%02X", p[row * 16 + i]);
            if (i) line += ' ';
            line += hex;
        }
        EnumLogWriteLn(line);
    }
}

void TDrives::EnumLogDone() {
    if (!FEnumCStm) return;
    FEnumCStm->Put(nullptr, 0, Z_FINISH);
    FEnumCStm.reset();
    FEnumLog.SetPosition(0);
}
