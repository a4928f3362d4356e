// The whole raw recovery of a drive through the engine root beside
// photorec, in the same run: an image of 4 MiB chunks (random filler, every
// second chunk zeros) each holding one JPEG, TIFF, BMP, MP3, MP4, PNG or ZIP
// file at a random sector is a drive of the device map; TEngine scans it,
// searches it (no volume is found, so the raw-file placement gets the whole
// drive) and builds the file tree. When the search leaves no candidate, the
// raw candidate it would make goes to the NTFS processor directly (the run
// says so); its time counts the same. Every raw file starting at a planted
// sector is read back and compared with the planted one; photorec's file
// named after the same sector likewise. Prints the throughput of both and,
// per type, how many files each recovered exactly, in part (found at the
// true start, other bytes) or missed. PNG and ZIP files are recognised by
// their start only (no length): such a file runs on to the next raw file or
// the size limit of raw files, so for these the aim is every file found at
// its start, not an exact copy.
//
// RecoveryBench [image size in MiB, default 4096]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PlantedImage.h"
#include "engine/QnEngine.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/files/QnFilesFSNodes.h"
#include "engine/partitions/QnPartitionCandidates.h"
#include "engine/ntfs/QnNTfsRunList.h"
#include "engine/startup/QnEngineStartup.h"

using namespace bench;

// RecoveryBenchRaw.cpp.
void PlaceRawFilesOfWholeDrive(TStaticTree* Files, TStream64& Stream, TScanResult* ScanResult, uint32_t Sectors,
                               int64_t MaxRAWFileSize, bool UseBootRecords, bool& Cancel);

namespace {

struct TCounts {
    int Exact = 0, Partial = 0, Missed = 0;
};

// Every raw file below Node (a volume: its "Raw Files" folder is a child of
// its own) by the drive sector its content starts at.
void RawFilesByStart(TStaticTree* Node, std::map<uint32_t, TSL_File*>& Out) {
    std::vector<TStaticTree*> stack{Node};
    while (!stack.empty()) {
        TStaticTree* f = stack.back();
        stack.pop_back();
        for (int32_t i = 0; i < f->GetChildrensCount(); ++i) {
            TStaticLeaf* c = f->GetChildren(i);
            if (auto* sub = dynamic_cast<TST_Folder*>(c)) stack.push_back(sub);
            auto* file = dynamic_cast<TSL_NTFSFile*>(c);
            if (file == nullptr || !file->GetRaw() || file->GetData().Streams.empty()) continue;
            auto* volume = dynamic_cast<TSR_NTFSVolume*>(file->FindVolume());
            if (volume == nullptr) continue;
            TRunList runs;
            bool sparse = false;
            NTFS_DecodeRunList(file->GetData().Streams[0].RunList, runs, sparse);
            if (runs.empty()) continue;
            Out[uint32_t(volume->FZeroLCN + uint64_t(runs[0].LCN) * volume->FSectPerCluster)] = file;
        }
    }
}

std::vector<uint8_t> ReadFile(TSL_File& File, TDrives& Drives, int32_t Item) {
    auto s = File.GetDataStream(-1, new TDiskStream(&Drives, Item), true, 0, 0, 512);
    std::vector<uint8_t> out(size_t(std::max<int64_t>(File.GetDataStreamSize(-1), 0)));
    int64_t got = 0;
    while (s && got < int64_t(out.size())) {
        const int64_t n = s->Read64(out.data() + got, int64_t(out.size()) - got);
        if (n <= 0) break;
        got += n;
    }
    out.resize(size_t(got));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    InitializeEngineClasses();
    const int64_t mib = argc > 1 ? std::max(16, std::atoi(argv[1])) : 4096;
    const int64_t size = mib << 20;
    const std::string dir = WorkFolder("RecoveryBench");
    const std::string image = dir + "/disk.img", map = dir + "/disk.map";
    std::vector<TKind> kinds = {
        {"JPEG", "a.jpg", "JPEG images"}, {"TIFF", "a.tif", "TIFF Images"}, {"BMP", "a.bmp", "BMP images"},
        {"MP3", "a.mp3", "MP3 Audio"},    {"MP4", "a.mp4", "ISO Media Files"}, {"PNG", "a.png", "PNG images"},
        {"ZIP", "a.zip", "ZIP Archives"},
    };
    // The kinds whose recogniser reports the start of a file and no length.
    const std::set<std::string> startOnly = {"PNG", "ZIP"};
    if (!MakeSamples(dir, kinds)) return 1;
    const std::vector<TPlanted> planted = WritePlantedImage(image, size, kinds, 46, true);
    if (FILE* f = std::fopen(map.c_str(), "w")) {
        std::fprintf(f, "drive 0 \"%s\" sector=512\n", image.c_str());
        std::fclose(f);
    }
    setenv("QN_DEVICE_MAP", map.c_str(), 1);
    // Fills the page cache, so that neither side pays for the first read.
    std::system(("cat '" + image + "' > /dev/null").c_str());

    auto engine = NewStatic<TEngine>();
    engine->EnumerateDrives(nullptr);
    TDrives& drives = *engine->GetDrives();
    int32_t item = -1;
    for (int32_t i = 0; i < drives.GetCount(); ++i)
        if (drives.GetItemType(i) == INDEX_PHYSICAL) item = i;
    if (item < 0) {
        std::fprintf(stderr, "the device map shows no drive\n");
        return 1;
    }
    const auto t = std::chrono::steady_clock::now();
    bool cancelled = false;
    if (!engine->ScanDrive(drives.GetItemIdByIndex(item), cancelled, {}, nullptr, {})) {
        std::fprintf(stderr, "scan failed\n");
        return 1;
    }
    const double scanTime = Seconds(t);
    engine->SearchPartitions(nullptr, nullptr, {});
    engine->ProcessPartitions(cancelled, {});
    TFiles* files = engine->GetFiles();
    bool direct = false, chosen = false;
    if (files->GetVolumesCount() == 0)
        if (const TSR_PartitionsList* list = engine->GetPartitions()->PartitionsList()) {
            // Nothing selected: what the user does, keeping the layer-1 candidates.
            for (int32_t i = 0; i < list->PartitionsCount(); ++i)
                if (TSR_Partition* p = list->GetPartitions(i); p != nullptr && (p->Layer() & (1 << plLayer1)) != 0) {
                    p->SetSelected(true);
                    chosen = true;
                }
            if (chosen) engine->ProcessPartitions(cancelled, {});
        }
    if (files->GetVolumesCount() == 0) {
        // The search made no candidate list (it has no ranking of candidates
        // yet, which also places the raw candidate): the raw candidate the
        // search would make (cluster 0 at sector 0, one sector a cluster,
        // the whole drive) goes to the NTFS processor directly.
        direct = true;
        TDiskStream stream(&drives, item);
        PlaceRawFilesOfWholeDrive(files, stream, engine->GetScanResult(), uint32_t(drives.GetSectorsCount(item)),
                                  engine->GetMaxRAWFileSize(), engine->GetUseBootRecords(), cancelled);
    }
    const double recoveryTime = Seconds(t);

    std::map<uint32_t, TSL_File*> ours;
    for (int32_t v = 0; v < files->GetVolumesCount(); ++v)
        RawFilesByStart(files->GetVolume(v), ours);
    size_t rawFiles = ours.size();
    const auto tr = std::chrono::steady_clock::now();
    std::map<uint32_t, std::vector<uint8_t>> oursBytes;
    for (const TPlanted& p : planted)
        if (auto it = ours.find(p.Sector); it != ours.end()) oursBytes[p.Sector] = ReadFile(*it->second, drives, item);
    const double readTime = Seconds(tr);

    const double photorecSeconds = RunPhotorec(dir, image);
    const double photorecTime = std::abs(photorecSeconds);
    const std::map<uint32_t, std::string> theirs = PhotorecFiles(dir);

    std::vector<TCounts> our(kinds.size()), their(kinds.size());
    std::vector<std::string> partials;  // the first partial one of each kind, each side
    auto partial = [&](const char* Who, const TPlanted& P, const std::vector<uint8_t>& Got, TCounts& C) {
        const std::vector<uint8_t>& want = kinds[P.Kind].Bytes;
        if (C.Partial++ > 0) return;
        const size_t same = size_t(std::mismatch(want.begin(), want.end(), Got.begin(), Got.end()).first - want.begin());
        partials.push_back(std::string(Who) + " " + kinds[P.Kind].Name + " at sector " + std::to_string(P.Sector) +
                           ": " + std::to_string(Got.size()) + " bytes for " + std::to_string(want.size()) +
                           ", the first " + std::to_string(same) + " equal");
    };
    for (const TPlanted& p : planted) {
        const std::vector<uint8_t>& want = kinds[p.Kind].Bytes;
        if (auto it = oursBytes.find(p.Sector); it == oursBytes.end())
            ++our[p.Kind].Missed;
        else if (it->second == want)
            ++our[p.Kind].Exact;
        else
            partial("ours", p, it->second, our[p.Kind]);
        if (auto it = theirs.find(p.Sector); it == theirs.end()) {
            ++their[p.Kind].Missed;
        } else {
            const std::vector<uint8_t> got = ReadAll(it->second);
            if (got == want)
                ++their[p.Kind].Exact;
            else
                partial("photorec", p, got, their[p.Kind]);
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());

    const double mb = double(size) / 1e6;
    std::printf("image %lld MiB, %zu files planted; %zu raw files in the tree, %zu photorec files\n",
                (long long)mib, planted.size(), rawFiles, theirs.size());
    if (chosen) std::printf("the search selected nothing: its layer-1 candidates were kept\n");
    if (direct) std::printf("the search made no raw candidate: its placement ran on the whole drive directly\n");
    std::printf("scan:                       %8.1f MB/s (%.2f s)\n", mb / scanTime, scanTime);
    std::printf("scan + search + placement:  %8.1f MB/s (%.2f s)\n", mb / recoveryTime, recoveryTime);
    std::printf("reading the planted ones:   %8.2f s\n", readTime);
    std::printf("photorec:                   %8.1f MB/s (%.2f s)%s\n", mb / photorecTime, photorecTime,
                photorecSeconds < 0 ? " (failed)" : "");
    std::printf("ratio ours / photorec throughput: %.3f (aim >= 2)\n", photorecTime / recoveryTime);
    std::printf("\n%-6s %7s | %6s %7s %6s | %6s %7s %6s\n", "type", "planted", "exact", "partial", "missed", "exact",
                "partial", "missed");
    std::printf("%-6s %7s | %-22s | %-22s\n", "", "", "  ours", "  photorec");
    for (size_t k = 0; k < kinds.size(); ++k) {
        const char* verdict = "";
        if (startOnly.count(kinds[k].Name) != 0)
            verdict = our[k].Missed > 0 ? "  start only: not all found at their start"
                                        : "  start only: all found at their start";
        else if (our[k].Exact < their[k].Exact)
            verdict = "  fewer exact than photorec";
        std::printf("%-6s %7d | %6d %7d %6d | %6d %7d %6d%s\n", kinds[k].Name.c_str(), kinds[k].Planted, our[k].Exact,
                    our[k].Partial, our[k].Missed, their[k].Exact, their[k].Partial, their[k].Missed, verdict);
    }
    for (const std::string& p : partials) std::printf("partial: %s\n", p.c_str());
    return 0;
}
