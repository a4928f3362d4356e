// Saving and loading a session whose files root holds a million file nodes
// (1,000 folders of 1,000 files), beside zlib at level 1 alone deflating and
// inflating the same tree bytes, in the same run. The save and load go
// through memory streams, so that the figures are the tree writer's, the
// reader's and zlib's work, not the disk's; one save to a file in TMPDIR
// shows the whole routine. Each is run three times, the best time kept;
// MB/s are of the uncompressed tree. Aim: the save within 1.5 x zlib's time.
//
// SessionFileBench
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/QnStreams64.h"
#include "engine/startup/QnEngineStartup.h"
#include "session/QnClientJobFile.h"
#include "session/SessionTestSupport.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point Since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

template <class F>
double Best(F Step) {
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        const auto t = std::chrono::steady_clock::now();
        Step();
        best = std::min(best, Seconds(t));
    }
    return best;
}

}  // namespace

int main() {
    InitializeEngineClasses();
    std::unique_ptr<TEngine> engine = sessiontest::EngineWithFiles(1000, 1000);

    std::vector<uint8_t> tree;
    const double treeTime = Best([&] {
        TMemoryStream s;
        TStaticWriter(s).Write(*engine);
        tree = s.Bytes();
    });
    const double mb = double(tree.size()) / 1e6;

    std::vector<uint8_t> packed(compressBound(uLong(tree.size())));
    uLongf packedLen = 0;
    const double zlibTime = Best([&] {
        packedLen = uLongf(packed.size());
        if (compress2(packed.data(), &packedLen, tree.data(), uLong(tree.size()), 1) != Z_OK) std::abort();
    });
    std::vector<uint8_t> unpacked(tree.size());
    const double unzlibTime = Best([&] {
        uLongf len = uLongf(unpacked.size());
        if (uncompress(unpacked.data(), &len, packed.data(), packedLen) != Z_OK || len != tree.size()) std::abort();
    });

    std::vector<uint8_t> file;
    const double saveTime = Best([&] {
        TMemoryStream s;
        if (WriteJobFileHeader(s, JP_Files, "Bench Disk", 1) != 0 || WriteEngine(s, *engine, {}) != 0) std::abort();
        file = s.Bytes();
    });
    const double loadTime = Best([&] {
        TMemoryStream s(file);
        int32_t position = 0, id = 0;
        std::string description;
        std::unique_ptr<TEngine> back;
        if (ReadJobFileHeader(s, position, id, description) != 0 || ReadEngine(s, back, {}) != 0) std::abort();
    });

    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/SessionFileBench." +
                             std::to_string(getpid()) + ".qnb";
    TJobFileSession session;
    session.SessionFile = path;
    session.Engine = std::move(engine);
    const double fileTime = Best([&] {
        if (!SaveJobFile(session, JP_Files)) std::abort();
    });
    std::remove(path.c_str());

    std::printf("tree of 1,000,000 file nodes: %.1f MB, written in %.3f s (%.0f MB/s), deflated to %.1f MB\n", mb,
                treeTime, mb / treeTime, double(packedLen) / 1e6);
    std::printf("save  %.3f s (%.0f MB/s); zlib level 1 alone %.3f s (%.0f MB/s); ratio %.2f (aim <= 1.5)\n",
                saveTime, mb / saveTime, zlibTime, mb / zlibTime, saveTime / zlibTime);
    std::printf("load  %.3f s (%.0f MB/s); zlib inflate alone %.3f s (%.0f MB/s); ratio %.2f\n", loadTime,
                mb / loadTime, unzlibTime, mb / unzlibTime, loadTime / unzlibTime);
    std::printf("SaveJobFile to %s: %.3f s (%.0f MB/s)\n", path.c_str(), fileTime, mb / fileTime);
    return 0;
}
