// The files page over one folder of 100,000 files: a real NTFS volume made
// by tools/make_ntfs_many_files.py (mkntfs, filled through an ntfs-3g FUSE
// mount, every tenth file removed), recovered through the engine (not
// timed). Without FUSE the bench falls back to 60,000 files in a FAT32 root
// (mkfs.fat, tests/fixtures/files/fill_fat32.py) and says so.
//
// Timed, offscreen: ShowFolder of that folder; one sort by "Size" (a header
// click); paging through the whole list by PgDn to its end, each page
// painted. The baseline, in the same run, is a plain loop over the same
// children that reads each one's name, size and modification time and makes
// the three cell texts. Counters: each time in seconds and its ratio to the
// baseline. Aims: showing and sorting at most 2 times the baseline, the full
// scroll at most 10 times (every row is painted once).
//
// The user's wait for the listing, ShowFolder and the first paint of the
// list, is also set against the engine's own walk of the folder
// (WalkFolderTree, not going into sub-folders) reading each child's name,
// size and modification time: counter list_to_walk, aim at most 2.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "diskmere/UdmCommon.h"
#include "diskmere/UdmResources.h"
#include "diskmere/UfrFiles.h"
#include "diskmere/UfrPath.h"
#include "BenchRecoveredImage.h"
#include "engine/QnEngine.h"
#include "engine/QnFilesProcessors.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/files/QnFilesNodes.h"
#include "engine/startup/QnEngineStartup.h"
#include "platform/CodePages.h"
#include "platform/FormatText.h"
#include "session/QnClient.h"
#include "ui/Forms.h"
#include "ui/Grab.h"

using namespace diskmere;

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point Start) { return std::chrono::duration<double>(TClock::now() - Start).count(); }

std::string WorkFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/FilesPageBench." + std::to_string(getpid());
}

// The image with one folder of many files; Fallback tells which was made.
std::string MakeImage(const std::string& Dir, bool& Fallback) {
    const std::string ntfs = Dir + "/ntfs.img";
    const std::string source = QN_SOURCE_DIR;
    Fallback = false;
    const int64_t mib = 64 + 100000 * 5 / 1024;
    if (std::system(("mkdir -p '" + Dir + "' && python3 '" + source + "/tools/make_ntfs_many_files.py' '" + ntfs +
                     "' " + std::to_string(mib) + " 0 100000 > /dev/null 2>&1")
                        .c_str()) == 0)
        return ntfs;
    Fallback = true;
    const std::string fat = Dir + "/fat32.img";
    if (std::system(("rm -f '" + fat + "' && mkfs.fat -F 32 -C '" + fat + "' 1048576 > /dev/null && python3 '" +
                     source + "/tests/fixtures/files/fill_fat32.py' '" + fat + "' 0 60000")
                        .c_str()) == 0)
        return fat;
    return {};
}

// The folder of the recovered volume that holds the most children.
TST_Folder* LargestFolder(TFiles& Files) {
    TST_Folder* best = nullptr;
    for (int32_t v = 0; v < Files.GetVolumesCount(); ++v) {
        TST_Folder* root = Files.GetVolume(v)->GetRootFolder();
        if (!root) continue;
        WalkFolderTree(
            *root,
            [&](TST_Folder& F) {
                if (!best || F.GetChildrensCount() > best->GetChildrensCount()) best = &F;
                return true;
            },
            [](TSL_File&) { return true; }, [&](TST_Folder& F) {
                if (!best || F.GetChildrensCount() > best->GetChildrensCount()) best = &F;
            });
    }
    return best;
}

void BM_FilesPageLargeFolder(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Application()->Initialize();
    Screen()->SetSize(1280, 1024);
    InitializeEngineClasses();
    const std::string dir = WorkFolder();
    bool fallback = false;
    const std::string image = MakeImage(dir, fallback);
    if (image.empty()) {
        state.SkipWithError("needs python3 with mkntfs and ntfs-3g, or mkfs.fat");
        return;
    }
    if (fallback) std::printf("no FUSE mount for ntfs-3g: 60,000 files in a FAT32 root instead\n");
    const std::string map = dir + "/devices.map";
    std::ofstream(map) << "drive 0 " << image << " model=Bench serial=FP-1\n";
    setenv("QN_DEVICE_MAP", map.c_str(), 1);
    SetFilesProcessors(EngineFilesProcessors());

    // Recovered through the engine, not timed.
    std::unique_ptr<TEngine> engine = NewStatic<TEngine>();
    const int32_t item = bench::RecoverFirstDrive(*engine);
    if (item < 0) {
        state.SkipWithError("the engine did not scan the image");
        return;
    }
    TST_Folder* folder = LargestFolder(*engine->GetFiles());
    if (!folder) {
        state.SkipWithError("no volume was recovered");
        return;
    }
    const int32_t children = folder->GetChildrensCount();

    // The page starts in its list view (without settings it shows thumbnails).
    SetModuleIniFileName(dir + "/diskmere.ini");
    {
        std::ofstream ini(ModuleIniFileName(), std::ios::trunc);
        ini << "[UISETTINGS]\n";
        for (const char* kind : {"0", "1", "8", "9", "12"}) ini << "ThumbsView" << kind << "=0\n";
    }
    auto* common = new TdmCommon(nullptr);
    auto* resources = new TdmResources(nullptr);
    double show = 0, sort = 0, scroll = 0, baseline = 0, walk = 0, list = 0;
    int32_t pages = 0;
    for (auto _ : state) {
        // The baseline: the three texts of every child.
        auto start = TClock::now();
        size_t chars = 0;
        for (int32_t i = 0; i < children; ++i) {
            TStaticLeaf* child = folder->GetChildren(i);
            WideString name;
            std::string size;
            TDateTime mtime = 0;
            if (auto* f = dynamic_cast<TSL_File*>(child)) {
                f->GetName(name);
                SizeToKBString(size, static_cast<double>(f->GetFileSize()));
                mtime = f->GetMTime();
            } else if (auto* d = dynamic_cast<TST_Folder*>(child)) {
                d->GetName(name);
                SizeToKBString(size, static_cast<double>(d->GetFilteredFilesSize()));
                mtime = d->GetMTime();
            }
            chars += Utf16ToUtf8(name).size() + size.size() + (mtime == 0 ? 0 : DateTimeToStr(mtime).size());
        }
        baseline = Seconds(start);
        benchmark::DoNotOptimize(chars);

        // The engine's walk of the folder.
        start = TClock::now();
        size_t read = 0;
        WideString name;
        auto readRow = [&](auto& Node, int64_t Size) {
            Node.GetName(name);
            read += name.size() + static_cast<size_t>(Size) + (Node.GetMTime() == 0 ? 0 : 1);
        };
        WalkFolderTree(
            *folder,
            [&](TST_Folder& F) {
                readRow(F, F.GetFilteredFilesSize());
                return false;
            },
            [&](TSL_File& F) {
                readRow(F, F.GetFileSize());
                return true;
            },
            [](TST_Folder&) {});
        walk = Seconds(start);
        benchmark::DoNotOptimize(read);

        TForm form(nullptr);
        form.SetBounds(0, 0, 1000, 700);
        auto* page = new TfrFiles(&form);
        page->SetParent(&form);
        page->SetBounds(0, 0, form.GetClientWidth(), form.GetClientHeight());
        form.Show();
        Application()->ProcessMessages();
        TQnClient client;
        page->AttachClient(&client);
        page->EngineAvailable(15, engine.get());
        // The tree's node of the folder: its path from the volume root down.
        TVirtualNode* node = nullptr;
        {
            std::vector<TST_Folder*> chain;
            for (TStaticTree* f = folder; dynamic_cast<TST_Folder*>(f); f = f->GetOwner())
                chain.insert(chain.begin(), static_cast<TST_Folder*>(f));
            TVirtualNode* level = nullptr;
            for (TST_Folder* f : chain) {
                if (level) page->FoldersList->SetExpanded(level, true);
                TVirtualNode* n = level ? level->FirstChild : page->FoldersList->GetFirst();
                while (n && page->NodeFolder(n) != f) n = n->NextSibling;
                level = n;
            }
            node = level;
        }
        if (!node) {
            state.SkipWithError("the folder has no node in the tree");
            break;
        }
        page->ShowFolder(nullptr);

        start = TClock::now();
        page->ShowFolder(node);
        show = Seconds(start);
        page->FilesList->Repaint();
        list = Seconds(start);

        start = TClock::now();
        TVTHeaderHitInfo hit;
        hit.Column = 1;
        page->FilesListHeaderClick(&page->FilesList->Header, hit);
        sort = Seconds(start);

        page->FilesList->SetFocus();
        page->FilesList->SetFocusedNode(page->FilesList->GetFirstVisible());
        Application()->ProcessMessages();
        start = TClock::now();
        pages = 0;
        for (TVirtualNode* last = page->FilesList->GetLastVisible(); page->FilesList->GetFocusedNode() != last;) {
            PressKey(page->FilesList, VK_NEXT);
            page->FilesList->Repaint();
            ++pages;
        }
        scroll = Seconds(start);
        state.SetIterationTime(show + sort + scroll);
    }
    state.counters["rows"] = children;
    state.counters["pages"] = pages;
    state.counters["baseline_s"] = baseline;
    state.counters["show_s"] = show;
    state.counters["sort_s"] = sort;
    state.counters["scroll_s"] = scroll;
    state.counters["show_ratio"] = show / baseline;
    state.counters["sort_ratio"] = sort / baseline;
    state.counters["scroll_ratio"] = scroll / baseline;
    state.counters["walk_s"] = walk;
    state.counters["list_s"] = list;
    state.counters["list_to_walk"] = list / walk;
    std::printf("%d rows: listing %.3f s, the engine's walk %.3f s: ratio %.2f (aim at most 2)\n", children, list,
                walk, list / walk);
    if (fallback) state.SetLabel("FAT32 fallback, 60,000 files");
    delete resources;
    delete common;
    unsetenv("QN_DEVICE_MAP");
    std::system(("rm -rf '" + dir + "'").c_str());
}

BENCHMARK(BM_FilesPageLargeFolder)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
