// Opens the input as the one slice of a disk image through the standard
// reader (strict, then ignoring integrity errors) and reads a few runs of
// its sectors: the first, the last, one across the middle and one past the
// end. Opening may refuse the slice and reads may fail, but nothing may
// crash, hang or write outside its buffer, and a read that succeeds fills
// the whole run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "engine/images/QnDiskImages.h"
#include "platform/Exceptions.h"

namespace {

// The slice file of this run, written anew for every input.
const std::string& SliceFileName() {
    static const std::string name = "/tmp/DiskImageReaderFuzz-" + std::to_string(::getpid()) + ".qnv";
    return name;
}

// Removed at a normal exit; libFuzzer ends a timed run without running
// static destructors, which leaves the one file behind.
struct TRemoveAtExit {
    ~TRemoveAtExit() { std::remove(SliceFileName().c_str()); }
} gRemoveAtExit;

// Reads no more than this many bytes at once.
constexpr uint64_t kMaxReadBytes = 1 << 20;

void ReadRun(TAbstractDiskImageReader& Reader, uint64_t Sector, uint32_t Count) {
    const uint64_t bps = Reader.GetDiskBytesPerSector();
    if (Count == 0 || Sector > 0xFFFFFFFFu || bps == 0 || bps * Count > kMaxReadBytes) return;
    // One guard byte behind the run shows a read that writes past it.
    std::vector<uint8_t> buffer(bps * Count + 1, 0xA5);
    Reader.ReadSectors(buffer.data(), static_cast<uint32_t>(Sector), Count);
    if (buffer.back() != 0xA5) {
        std::fprintf(stderr, "read of %u sectors at %llu wrote past its buffer\n", Count,
                     static_cast<unsigned long long>(Sector));
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string& file = SliceFileName();
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return 0;
    const bool written = std::fwrite(Data, 1, Size, f) == Size;
    if (std::fclose(f) != 0 || !written) return 0;

    for (const bool ignoreIntegrityErrors : {false, true}) {
        try {
            TDiskImageReader reader({file}, ignoreIntegrityErrors);
            const uint64_t start = reader.GetStartSector();
            const uint64_t count = reader.GetSectorsCount();
            ReadRun(reader, start, 1);
            if (count > 0) ReadRun(reader, start + count - 1, 1);
            ReadRun(reader, start + count / 2, 300);
            ReadRun(reader, start + count, 2);
            return 0;
        } catch (const Exception&) {
        }
    }
    return 0;
}
