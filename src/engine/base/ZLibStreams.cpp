/*
 * Wraps zlib's deflate and inflate as streams on top of another stream. Written data goes through
 * Pump, which deflates it into a 64 KiB block and hands each round's output to FDest; Finish, or
 * failing that the destructor, writes the end of the compressed data. Reading fetches blocks from
 * FSource and inflates straight into the caller's buffer. The compressor refuses Read and the
 * decompressor refuses Write.
 */
#include "engine/base/ZLibStreams.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr size_t BLOCK = 65536;

// Z.msg is null when zlib has no text for an error, so the numeric code stands in.
std::string ZlibMessage(const char* What, int Code, const z_stream& Z) {
    std::string text = What;
    text += Z.msg != nullptr ? std::string(": ") + Z.msg : ": zlib error " + std::to_string(Code);
    return text;
}

// Seek answers in 32 bits; totals beyond 2147483647 stay at that value instead of turning
// negative.
int32_t ClampPosition(int64_t Value) {
    return static_cast<int32_t>(std::min<int64_t>(Value, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// ---- TCompressionStream ----

struct TCompressionStream::TState {
    // Zeroed, so the allocator hooks are null and zlib uses its own.
    z_stream Z{};
    bool Open = false;
    // Set when deflate or the destination fails; output may then be incomplete, so Write and
    // Finish refuse to go on.
    bool Broken = false;
    bool Finished = false;
    std::vector<uint8_t> Out = std::vector<uint8_t>(BLOCK);
};

TCompressionStream::TCompressionStream(int32_t Level, TStream& Dest) : FState(std::make_unique<TState>()), FDest(Dest) {
    // This also refuses -1, zlib's value for its default level.
    if (Level < 0 || Level > 9) throw ECompressionError("Invalid compression level " + std::to_string(Level));
    const int rc = deflateInit(&FState->Z, Level);
    if (rc != Z_OK) throw ECompressionError(ZlibMessage("Compression failed", rc, FState->Z));
    FState->Open = true;
}

TCompressionStream::~TCompressionStream() {
    try {
        // May still write to FDest, so the destination must be usable until this stream is
        // destroyed.
        if (!FState->Finished && !FState->Broken) Finish();
    } catch (const Exception&) {
        // Destruction cannot report; Finish is the call that does.
    }
    if (FState->Open) deflateEnd(&FState->Z);
}

// Deflates what Z holds as input and hands every full output block (and with
// Z_FINISH the rest) to Dest.
void TCompressionStream::Pump(int Flush) {
    z_stream& z = FState->Z;
    for (;;) {
        z.next_out = FState->Out.data();
        z.avail_out = static_cast<uInt>(FState->Out.size());
        const int rc = deflate(&z, Flush);
        // Z_BUF_ERROR is let through: it only means no progress was possible, as when the previous
        // round used all input and exactly filled the block.
        if (rc == Z_STREAM_ERROR) {
            FState->Broken = true;
            throw ECompressionError(ZlibMessage("Compression failed", rc, z));
        }
        const size_t produced = FState->Out.size() - z.avail_out;
        if (produced > 0) {
            try {
                FDest.WriteBuffer(FState->Out.data(), static_cast<int32_t>(produced));
            } catch (...) {
                FState->Broken = true;
                throw;
            }
        }
        // A full block may mean zlib holds more output, so another round runs even with no input
        // left. With Z_FINISH only Z_STREAM_END ends the loop.
        if (Flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return;
    }
}

int32_t TCompressionStream::Read(void*, int32_t) { throw ECompressionError("Invalid stream operation"); }

int32_t TCompressionStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    if (FState->Broken || FState->Finished) throw ECompressionError("Invalid stream operation");
    z_stream& z = FState->Z;
    z.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
    z.avail_in = static_cast<uInt>(count);
    Pump(Z_NO_FLUSH);
    z.next_in = nullptr;
    return count;
}

// Only the position query works; it answers the uncompressed bytes taken so far.
int32_t TCompressionStream::Seek(int32_t offset, uint16_t origin) {
    if (offset == 0 && origin == soFromCurrent) return ClampPosition(GetTotalIn());
    throw ECompressionError("Invalid stream operation");
}

void TCompressionStream::Finish() {
    if (FState->Finished) return;
    if (FState->Broken) throw ECompressionError("Invalid stream operation");
    FState->Z.next_in = nullptr;
    FState->Z.avail_in = 0;
    // If this throws, Pump has set Broken, so the destructor does not try again.
    Pump(Z_FINISH);
    FState->Finished = true;
}

int64_t TCompressionStream::GetTotalIn() const { return static_cast<int64_t>(FState->Z.total_in); }
int64_t TCompressionStream::GetTotalOut() const { return static_cast<int64_t>(FState->Z.total_out); }

// ---- TDecompressionStream ----

struct TDecompressionStream::TState {
    z_stream Z{};
    bool Open = false;
    bool Finished = false;
    std::vector<uint8_t> In = std::vector<uint8_t>(BLOCK);
};

TDecompressionStream::TDecompressionStream(TStream& Source) : FState(std::make_unique<TState>()), FSource(Source) {
    const int rc = inflateInit(&FState->Z);
    if (rc != Z_OK) throw EDecompressionError(ZlibMessage("Decompression failed", rc, FState->Z));
    FState->Open = true;
}

TDecompressionStream::~TDecompressionStream() {
    if (FState->Open) inflateEnd(&FState->Z);
}

// Answers fewer than count bytes only when the compressed data ends; input not yet used stays in
// FState for the next call.
int32_t TDecompressionStream::Read(void* buffer, int32_t count) {
    if (count <= 0 || FState->Finished) return 0;
    z_stream& z = FState->Z;
    z.next_out = static_cast<Bytef*>(buffer);
    z.avail_out = static_cast<uInt>(count);
    while (z.avail_out > 0) {
        if (z.avail_in == 0) {
            const int32_t n = FSource.Read(FState->In.data(), static_cast<int32_t>(FState->In.size()));
            // zlib has not seen its end mark yet, so a source with nothing more to give means
            // truncated data.
            if (n <= 0) throw EDecompressionError("Decompression failed: the compressed data ends early");
            z.next_in = FState->In.data();
            z.avail_in = static_cast<uInt>(n);
        }
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            // FSource may by now have been read past the end mark, as input is fetched in whole
            // blocks.
            FState->Finished = true;
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) throw EDecompressionError(ZlibMessage("Decompression failed", rc, z));
    }
    const int32_t got = count - static_cast<int32_t>(z.avail_out);
    z.next_out = nullptr;
    z.avail_out = 0;
    return got;
}

int32_t TDecompressionStream::Write(const void*, int32_t) { throw EDecompressionError("Invalid stream operation"); }

// Moves forward only, by inflating and discarding. From 1000 to 11000 it reads 4096, 4096 and 1808
// bytes; if the data ends sooner, the answer is the position reached.
int32_t TDecompressionStream::Seek(int32_t offset, uint16_t origin) {
    const int64_t here = GetTotalOut();
    int64_t target;
    if (origin == soFromCurrent) target = here + offset;
    else if (origin == soFromBeginning) target = offset;
    else throw EDecompressionError("Invalid stream operation");
    if (target < here) throw EDecompressionError("Invalid stream operation");
    uint8_t scratch[4096];
    while (GetTotalOut() < target) {
        const int64_t want = std::min<int64_t>(target - GetTotalOut(), sizeof scratch);
        if (Read(scratch, static_cast<int32_t>(want)) == 0) break;
    }
    return ClampPosition(GetTotalOut());
}

int64_t TDecompressionStream::GetTotalOut() const { return static_cast<int64_t>(FState->Z.total_out); }
bool TDecompressionStream::GetFinished() const { return FState->Finished; }
