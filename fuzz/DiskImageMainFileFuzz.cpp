// Reads the input as the main file of a disk image (the list of its slices,
// as the disk-image wizard reads a file the user chose), writes the list
// back as the wizard does after a correction, and reads it again. The list
// may be refused, but nothing may crash, hang or grow beyond the input, and
// a list that was read is written and read back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/images/QnDiskImages.h"
#include "engine/images/QnDiskImagesFormat.h"

namespace {

// The main file of this run, written anew for every input, in a folder of
// its own so that bare slice names resolve beside it.
const std::string gFolder = "/tmp/DiskImageMainFileFuzz-" + std::to_string(::getpid());
const std::string gMainFile = gFolder + "/image.qni";

// Removed at a normal exit (before the names above go); libFuzzer ends a
// timed run without running static destructors, which leaves the folder.
struct TRemoveAtExit {
    TRemoveAtExit() { std::filesystem::create_directories(gFolder); }
    ~TRemoveAtExit() {
        std::error_code ec;
        std::filesystem::remove_all(gFolder, ec);
    }
} gRemoveAtExit;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string& file = gMainFile;
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return 0;
    const bool written = std::fwrite(Data, 1, Size, f) == Size;
    if (std::fclose(f) != 0 || !written) return 0;

    std::vector<std::string> list;
    if (!ReadMainFileList(file, list)) return 0;
    // Every entry comes from a line of the input.
    if (list.size() > Size) std::abort();
    if (!TDiskImageReader::ReplaceFilesList(file, list)) std::abort();
    std::vector<std::string> again;
    if (!ReadMainFileList(file, again)) std::abort();
    return 0;
}
