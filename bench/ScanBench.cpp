// Throughput of the whole-disk scan with every registered recogniser, the
// blocks read on their own thread, over an image of random noise holding
// real files at sector offsets: JPEG, PNG, TIFF (convert), ZIP (zip), MP3
// (lame, tagged by id3v2), MP4 (ffmpeg) and compound documents (the
// recogniser tests' writer of Word and Excel files, and libgsf's). Also an
// MP3 written by ffmpeg's own muxer: its first frame (the Info frame) has
// the "original" bit clear and the audio frames have it set, so by the
// recogniser's rule they are not one stream, and the file, shorter than a
// stream without its tag must be, is not found. Beside a plain TDiskStream read of the same
// image and beside photorec's search over it, in the same run. Then, for
// each kind of planted file, how many were found at their first sector by
// the recogniser of their type, and every one that was not.
//
// ScanBench [image size in MiB] [scan rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchImageDrive.h"
#include "PlantedImage.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/scan/QnScanResult.h"
#include "engine/scan/QnScanResultFind.h"
#include "engine/scan/QnScanResultRaw.h"
#include "engine/startup/QnEngineStartup.h"

using namespace bench;

int main(int argc, char** argv) {
    InitializeEngineClasses();
    const int64_t mib = argc > 1 ? std::max(16, std::atoi(argv[1])) : 1024;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int64_t size = mib << 20;
    const std::string dir = WorkFolder("ScanBench");
    const std::string image = dir + "/disk.img", map = dir + "/disk.map";

    std::vector<TKind> kinds = {
        {"JPEG", "a.jpg", "JPEG images"},          {"PNG", "a.png", "PNG images"},
        {"TIFF", "a.tif", "TIFF Images"},          {"ZIP", "a.zip", "ZIP Archives"},
        {"MP3", "a.mp3", "MP3 Audio"},             {"MP3 ffmpeg", "f.mp3", "MP3 Audio"},
        {"MP4", "a.mp4", "ISO Media Files"},
        {"Word (OLE)", "a.doc", "Compound Storage files"}, {"Excel (OLE)", "a.xls", "Compound Storage files"},
        {"libgsf OLE", "a.ole", "Compound Storage files"},
    };
    if (!MakeSamples(dir, kinds)) return 1;
    // Noise, one file every 4 MiB at a random sector, wholly inside its 4 MiB.
    const std::vector<TPlanted> planted = WritePlantedImage(image, size, kinds, 22, false);
    auto drives = bench::ImageDrives(image, map, size);
    // A plain read of the item, blocks of 256 sectors (also fills the page cache).
    uint64_t sum = 0;
    const double readBest = bench::PlainReadSeconds(*drives, size, 3, sum);
    if (readBest < 0) return 1;

    // The scan, best of the rounds.
    std::unique_ptr<TScanResult> scan;
    double scanBest = 1e30;
    for (int round = 0; round < rounds; ++round) {
        scan = NewStatic<TScanResult>();
        bool cancelled = false;
        const auto t = std::chrono::steady_clock::now();
        scan->ScanDrive(*drives, drives->GetItemIdByIndex(0), true, true, {}, cancelled, nullptr, {});
        scanBest = std::min(scanBest, bench::Seconds(t));
    }

    // photorec, best of as many rounds, each from an empty output folder and
    // without the session file of the round before.
    double photorecTime = 1e30;
    int photorecRc = 0;
    for (int round = 0; round < rounds; ++round) {
        std::system(("rm -rf '" + dir + "/out' '" + dir + "/photorec.ses' && mkdir '" + dir + "/out'").c_str());
        const double seconds = RunPhotorec(dir, image);
        photorecTime = std::min(photorecTime, std::abs(seconds));
        photorecRc |= seconds < 0;
        // A round that carved nothing did not do the work.
        photorecRc |= PhotorecFiles(dir).size() < planted.size() / 2;
    }
    std::system(("rm -rf '" + dir + "'").c_str());

    // Found files: the first sector of each, by recogniser description.
    std::map<std::string, std::vector<uint32_t>> found;
    int foundTotal = 0;
    for (int32_t i = 0; scan->RawFiles() != nullptr && i < scan->RawFiles()->GetChildrensCount(); ++i) {
        auto* type = dynamic_cast<TSR_RawFileType*>(scan->RawFiles()->GetChildren(i));
        if (type == nullptr || type->SignaturesList() == nullptr) continue;
        TScanResultFindItem w;
        for (void* p = ScanResultFindFirstItem(type->SignaturesList(), w); p != nullptr; p = ScanResultFindNextItem(w))
            found[type->FDescription].push_back(w.ItemsArray->GetSector(w.ItemIndex));
    }
    for (auto& [type, sectors] : found) {
        std::sort(sectors.begin(), sectors.end());
        foundTotal += int(sectors.size());
    }
    std::vector<std::string> misses;
    for (const TPlanted& p : planted) {
        TKind& k = kinds[p.Kind];
        const auto& at = found[k.Type];
        if (std::binary_search(at.begin(), at.end(), p.Sector)) {
            ++k.Found;
            continue;
        }
        std::string other;
        for (const auto& [type, sectors] : found)
            if (std::binary_search(sectors.begin(), sectors.end(), p.Sector)) other += " found as \"" + type + "\"";
        misses.push_back(k.Name + " at sector " + std::to_string(p.Sector) + (other.empty() ? " not found" : other));
    }

    const double mb = double(size) / 1e6;
    std::printf("image %lld MiB, %zu files planted; signature counter %d, %d files found (checksum %llu)\n",
                (long long)mib, planted.size(), scan->CounterFileSignatures(), foundTotal,
                (unsigned long long)(sum & 0xFF));
    std::printf("TDiskStream read:  %10.1f MB/s\n", mb / readBest);
    std::printf("scan (read-ahead): %10.1f MB/s (best of %d)\n", mb / scanBest, rounds);
    std::printf("photorec:          %10.1f MB/s (best of %d)%s\n", mb / photorecTime, rounds,
                photorecRc != 0 ? " (failed)" : "");
    std::printf("ratio scan / read:     %.3f\n", readBest / scanBest);
    std::printf("ratio scan / photorec: %.3f\n", photorecTime / scanBest);
    std::printf("\n%-12s %8s %8s  %s\n", "planted", "count", "found", "found by");
    for (const TKind& k : kinds)
        std::printf("%-12s %8d %8d  %s (%zu in all)\n", k.Name.c_str(), k.Planted, k.Found, k.Type.c_str(),
                    found[k.Type].size());
    std::printf("\nfiles of other types found:");
    for (const auto& [type, sectors] : found) {
        const std::string& name = type;  // clang 14 lambdas cannot capture a structured binding
        const bool planted = std::any_of(kinds.begin(), kinds.end(), [&](const TKind& k) { return k.Type == name; });
        if (!planted && !sectors.empty()) std::printf(" %s %zu;", type.c_str(), sectors.size());
    }
    std::printf("\n");
    for (const std::string& m : misses) std::printf("missed: %s\n", m.c_str());
    return 0;
}
