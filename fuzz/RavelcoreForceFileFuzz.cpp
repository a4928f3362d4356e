// The forcing file's reader on random files: whatever the bytes, the record
// holds only what a line may set (members and drive slots 0..31, NTFS or
// HFS+ entries, a known level code), and no more entries than lines.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzCheck.h"
#include "ravelcore/ForceFile.h"
#include "ravelcore/Logger.h"

namespace {

constexpr size_t kLargestInput = 64 * 1024;

// The log opens in the current folder at its first line; it is unlinked at once.
void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    char folder[] = "/tmp/qnforcefuzz.XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    char previous[4096];
    if (!::getcwd(previous, sizeof previous) || ::chdir(folder) != 0) std::abort();
    ravelcore::OutLogMsg(1, "forcing file fuzzing \r\n");
    ::unlink((std::string(folder) + "/Log.txt").c_str());
    if (::chdir(previous) != 0) std::abort();
    ::rmdir(folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kLargestInput) return 0;
    Setup();
    size_t lineFeeds = 0;
    for (size_t i = 0; i < size; ++i) lineFeeds += data[i] == '\n';

    std::FILE* file = size ? ::fmemopen(const_cast<uint8_t*>(data), size, "rb") : std::tmpfile();
    if (!file) return 0;
    ravelcore::tag_fsforce force;
    force.level = 99;
    force.raid.push_back({40, 40});
    ravelcore::ReadForceStream(1, file, force);
    std::fclose(file);

    FUZZ_CHECK(force.level == 0 || force.level == 1 || force.level == 2 || force.level == 6);
    FUZZ_CHECK(force.raid5Layout == 0 && force.raid5Delay == 0);
    FUZZ_CHECK(force.raid.size() + force.fs.size() <= lineFeeds);
    for (const auto& member : force.raid) {
        FUZZ_CHECK(member.position >= 0 && member.position <= 31);
        FUZZ_CHECK(member.drive >= 0 && member.drive <= 31);
    }
    for (const auto& entry : force.fs) FUZZ_CHECK(entry.type == 5 || entry.type == 8);
    return 0;
}
