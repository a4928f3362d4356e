// Saving recovered files to a folder as the saving page does, beside "cp -r"
// of the same files from a mounted copy of the same volume, in the same run.
// The volume is a real NTFS image made by tools/make_ntfs_many_files.py
// (mkntfs, filled through an ntfs-3g FUSE mount: four folders of 4 MiB files
// of random content, every tenth file removed), 1 GiB of live files unless
// QN_BENCH_SAVE_MIB names another size; the run prints the size it saved.
// The engine recovers the volume (not timed) and every live file is checked.
//
// Timed: the files saver writing the checked files into a folder, reading
// them through a disk stream of the image, one command at a time as the
// saving run of the session worker gives them; then "cp -r" of the four
// folders from a read-only ntfs-3g mount of the image into another folder of
// the same file system. Both start with the image in the page cache and end
// once their files are written (no sync). The saved files are compared with
// the copied ones. Counter ratio_to_cp, aim at most 1.5.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "BenchRecoveredImage.h"
#include "engine/QnEngine.h"
#include "engine/QnFilesProcessingRoot.h"
#include "engine/QnFilesProcessors.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/files/QnFilesNodes.h"
#include "engine/startup/QnEngineStartup.h"
#include "platform/CodePages.h"
#include "session/QnClientToSaveList.h"

namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

constexpr int kFolders = 4;
constexpr int64_t kFileBytes = 4 << 20;

double Seconds(TClock::time_point Start) { return std::chrono::duration<double>(TClock::now() - Start).count(); }

int Run(const std::string& Command) { return std::system(Command.c_str()); }

std::string WorkFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/SaveToFolderBench." + std::to_string(getpid());
}

// Checks every live file below Folder; answers their count and adds their bytes.
int32_t CheckLiveFiles(TST_Folder& Folder, int64_t& Bytes) {
    int32_t count = 0;
    WalkFolderTree(
        Folder, [](TST_Folder&) { return true; },
        [&](TSL_File& File) {
            if (!File.GetDeleted()) {
                File.SetSelected(true);
                Bytes += File.GetFileSize();
                ++count;
            }
            return true;
        },
        [](TST_Folder&) {});
    return count;
}

// The saving run of the session worker, without its questions and progress.
bool Save(TEngine& Engine, int32_t Item, const std::string& Out) {
    TDiskStream disk(Engine.GetDrives(), Item);
    bool canceled = false;
    TFilesSaver saver;
    saver.SetpCanceled(&canceled);
    if (saver.StartSaving(&disk, disk.GetBytesPerSector(), sdDisk, "", false, Out, Engine.GetFiles(), nullptr,
                          nullptr) != 0)
        return false;
    TSaveCommandRule rule;
    for (uint8_t command = 0; command != SAVE_COMMAND_COMPLETE;) {
        command = rule.Next(saver);
        if (saver.PerformCommand(command) != 0) return false;
    }
    return true;
}

// The folder under Out that holds the saved "folder_000".
std::string SavedRoot(const std::string& Out) {
    for (const auto& e : fs::recursive_directory_iterator(Out))
        if (e.is_directory() && e.path().filename() == "folder_000") return e.path().parent_path().string();
    return {};
}

void BM_SaveToFolder(benchmark::State& state) {
    const char* sizeSetting = std::getenv("QN_BENCH_SAVE_MIB");
    const int64_t mib = std::max<int64_t>(16, sizeSetting != nullptr ? std::atoll(sizeSetting) : 1024);
    // Every tenth file made is removed again: as many more are made.
    const int64_t live = (mib << 20) / kFileBytes;
    const int64_t perFolder = (live * 10 / 9 + kFolders) / kFolders;
    const int64_t imageMib = perFolder * kFolders * (kFileBytes >> 20) + 64 + mib / 16;

    InitializeEngineClasses();
    SetFilesProcessors(EngineFilesProcessors());
    const std::string dir = WorkFolder(), image = dir + "/data.img", mnt = dir + "/mnt";
    const std::string source = QN_SOURCE_DIR;
    struct TCleanUp {
        std::string Dir;
        ~TCleanUp() {
            unsetenv("QN_DEVICE_MAP");
            Run("rm -rf '" + Dir + "'");
        }
    } cleanUp{dir};
    if (Run("mkdir -p '" + mnt + "' && python3 '" + source + "/tools/make_ntfs_many_files.py' '" + image + "' " +
            std::to_string(imageMib) + " " + std::to_string(kFolders) + " " + std::to_string(perFolder) + " " +
            std::to_string(kFileBytes) + " > /dev/null 2>&1") != 0) {
        state.SkipWithError("needs python3, mkntfs and an ntfs-3g FUSE mount");
        return;
    }
    const std::string map = dir + "/devices.map";
    std::ofstream(map) << "drive 0 " << image << " model=Bench serial=SF-1\n";
    setenv("QN_DEVICE_MAP", map.c_str(), 1);

    // Recovered through the engine, not timed.
    std::unique_ptr<TEngine> engine = NewStatic<TEngine>();
    const int32_t item = bench::RecoverFirstDrive(*engine);
    if (item < 0) {
        state.SkipWithError("the engine did not scan the image");
        return;
    }
    TFiles& files = *engine->GetFiles();
    int64_t bytes = 0;
    int32_t count = 0;
    for (int32_t v = 0; v < files.GetVolumesCount(); ++v)
        if (TST_Folder* root = files.GetVolume(v)->GetRootFolder())
            for (int32_t i = 0; i < root->GetChildrensCount(); ++i) {
                auto* folder = dynamic_cast<TST_Folder*>(root->GetChildren(i));
                WideString name;
                if (folder) folder->GetName(name);
                if (folder && Utf16ToUtf8(name).rfind("folder_", 0) == 0) count += CheckLiveFiles(*folder, bytes);
            }
    if (count == 0) {
        state.SkipWithError("no folder of the volume was recovered");
        return;
    }
    std::printf("saving %d files, %.1f MiB (QN_BENCH_SAVE_MIB=%lld)\n", count, double(bytes) / (1 << 20),
                (long long)mib);
    std::string folders;
    for (int d = 0; d < kFolders; ++d) {
        char name[32];
        std::snprintf(name, sizeof name, " 'folder_%03d'", d);
        folders += name;
    }

    double saver = 0, cp = 0;
    int rounds = 0;
    bool same = true;
    // Fills the page cache, so that neither side pays for the first read.
    Run("cat '" + image + "' > /dev/null");
    for (auto _ : state) {
        const std::string saved = dir + "/saved", copied = dir + "/copied";
        fs::remove_all(saved);
        fs::remove_all(copied);
        fs::create_directories(saved);
        fs::create_directories(copied);
        sync();
        auto start = TClock::now();
        const bool ok = Save(*engine, item, saved);
        const double s = Seconds(start);

        if (Run("ntfs-3g -o ro '" + image + "' '" + mnt + "'") != 0) {
            state.SkipWithError("ntfs-3g did not mount the image");
            break;
        }
        sync();
        start = TClock::now();
        const int copy = Run("cd '" + mnt + "' && cp -r" + folders + " '" + copied + "/'");
        const double c = Seconds(start);
        Run("umount '" + mnt + "'");
        if (!ok || copy != 0) {
            state.SkipWithError(ok ? "cp failed" : "the saver failed");
            break;
        }
        const std::string root = SavedRoot(saved);
        same = same && !root.empty() && Run("diff -r -q '" + root + "' '" + copied + "' > /dev/null") == 0;
        state.SetIterationTime(s);
        saver += s;
        cp += c;
        ++rounds;
    }
    if (!same) state.SkipWithError("the saved files differ from the copied ones");
    if (rounds > 0) {
        state.counters["files"] = count;
        state.counters["MiB"] = double(bytes) / (1 << 20);
        state.counters["saver_s"] = saver / rounds;
        state.counters["cp_s"] = cp / rounds;
        state.counters["ratio_to_cp"] = saver / cp;
        std::printf("saver %.2f s, cp -r %.2f s: ratio %.2f (aim at most 1.5)\n", saver / rounds, cp / rounds,
                    saver / cp);
    }
}

BENCHMARK(BM_SaveToFolder)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
