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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/drives/QnDrivesInterface.h"
#include "engine/scan/QnScanResult.h"
#include "engine/scan/QnScanResultFind.h"
#include "engine/scan/QnScanResultRaw.h"
#include "engine/startup/QnEngineStartup.h"

namespace {

constexpr int64_t kSector = 512;

double Seconds(std::chrono::steady_clock::time_point Since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

std::vector<uint8_t> ReadAll(const std::string& File) {
    std::ifstream in(File, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One kind of planted file: the file, and the recogniser description that
// should find it at its first sector.
struct TKind {
    std::string Name, File, Type;
    std::vector<uint8_t> Bytes = {};
    int Planted = 0, Found = 0;
};

struct TPlanted {
    size_t Kind;
    uint32_t Sector;
};

}  // namespace

int main(int argc, char** argv) {
    InitializeEngineClasses();
    const int64_t mib = argc > 1 ? std::max(16, std::atoi(argv[1])) : 1024;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int64_t size = mib << 20;
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/ScanBench." +
                            std::to_string(getpid());
    const std::string image = dir + "/disk.img", map = dir + "/disk.map";
    if (std::system(("mkdir -p '" + dir + "/out'").c_str()) != 0) return 1;

    // The files, made by the tools the recogniser tests use.
    const std::string oleWriter = std::string(QN_SOURCE_DIR) + "/tests/fixtures/recognizers/make_compound_doc.py";
    const std::string make =
        "cd '" + dir + "' && convert -size 640x480 plasma:fractal -seed 4 -quality 90 a.jpg && "
        "convert -size 320x240 plasma:fractal -seed 5 a.png && "
        "convert -size 200x160 gradient:red-blue -compress lzw a.tif && "
        "cp a.png p.png && zip -q a.zip a.tif p.png && "
        "ffmpeg -v quiet -f lavfi -i sine=frequency=440:duration=4 a.wav && lame --quiet a.wav a.mp3 && "
        "id3v2 -2 -t Bench a.mp3 && ffmpeg -v quiet -i a.wav -codec:a libmp3lame f.mp3 && "
        "ffmpeg -v quiet -f lavfi -i testsrc=duration=2:size=320x240:rate=15 -pix_fmt yuv420p a.mp4 && "
        "python3 '" + oleWriter + "' a.doc doc >/dev/null && python3 '" + oleWriter + "' a.xls xls >/dev/null && "
        "head -c 300000 /dev/urandom > payload.bin && gsf createole a.ole payload.bin >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "needs convert, zip, ffmpeg, lame, id3v2, python3 and gsf (libgsf-bin)\n");
        return 1;
    }
    std::vector<TKind> kinds = {
        {"JPEG", "a.jpg", "JPEG images"},          {"PNG", "a.png", "PNG images"},
        {"TIFF", "a.tif", "TIFF Images"},          {"ZIP", "a.zip", "ZIP Archives"},
        {"MP3", "a.mp3", "MP3 Audio"},             {"MP3 ffmpeg", "f.mp3", "MP3 Audio"},
        {"MP4", "a.mp4", "ISO Media Files"},
        {"Word (OLE)", "a.doc", "Compound Storage files"}, {"Excel (OLE)", "a.xls", "Compound Storage files"},
        {"libgsf OLE", "a.ole", "Compound Storage files"},
    };
    for (TKind& k : kinds) k.Bytes = ReadAll(dir + "/" + k.File);

    // Noise, one file every 4 MiB at a random sector, wholly inside its 4 MiB.
    std::mt19937_64 random(22);
    std::vector<uint8_t> chunk(4 << 20);
    std::vector<TPlanted> planted;
    {
        std::ofstream out(image, std::ios::binary);
        for (int64_t at = 0; at < size; at += int64_t(chunk.size())) {
            for (size_t i = 0; i < chunk.size(); i += 8) {
                const uint64_t v = random();
                std::memcpy(&chunk[i], &v, 8);
            }
            const size_t kind = planted.size() % kinds.size();
            const auto& f = kinds[kind].Bytes;
            const size_t room = chunk.size() / kSector - (f.size() + kSector - 1) / kSector;
            const size_t offset = random() % room;
            std::copy(f.begin(), f.end(), chunk.begin() + long(offset * kSector));
            planted.push_back({kind, uint32_t(at / kSector + int64_t(offset))});
            ++kinds[kind].Planted;
            out.write(reinterpret_cast<const char*>(chunk.data()), long(chunk.size()));
        }
    }
    if (FILE* f = std::fopen(map.c_str(), "w")) {
        std::fprintf(f, "drive 0 \"%s\" sector=512\n", image.c_str());
        std::fclose(f);
    }
    setenv("QN_DEVICE_MAP", map.c_str(), 1);
    auto drives = NewStatic<TDrives>();
    auto* physical = NewStaticChild<TST_PhysicalDrives>(*drives);
    auto* d = NewStaticChild<TST_PhysicalDrive>(*physical);
    d->NTInterface = "\\\\.\\PhysicalDrive0";
    d->SectCnt = size / kSector;
    drives->CreateIndex(false);

    // A plain read of the item, blocks of 256 sectors (also fills the page cache).
    uint64_t sum = 0;
    double readBest = 1e30;
    for (int round = 0; round < 3; ++round) {
        TDiskStream stream(drives.get(), 0);
        std::vector<uint8_t> buffer(256 * kSector);
        const auto t = std::chrono::steady_clock::now();
        int64_t done = 0;
        for (int64_t n; (n = stream.Read64(buffer.data(), int64_t(buffer.size()))) > 0;) done += n, sum += buffer[0];
        readBest = std::min(readBest, Seconds(t));
        if (done != size) {
            std::fprintf(stderr, "short read: %s\n", drives->LastReadError.c_str());
            return 1;
        }
    }

    // The scan, best of the rounds.
    std::unique_ptr<TScanResult> scan;
    double scanBest = 1e30;
    for (int round = 0; round < rounds; ++round) {
        scan = NewStatic<TScanResult>();
        bool cancelled = false;
        const auto t = std::chrono::steady_clock::now();
        scan->ScanDrive(*drives, drives->GetItemIdByIndex(0), true, true, {}, cancelled, nullptr, {});
        scanBest = std::min(scanBest, Seconds(t));
    }

    const auto t = std::chrono::steady_clock::now();
    const std::string photorec = "cd '" + dir + "' && photorec /log /d '" + dir + "/out/f' /cmd '" + image +
                                 "' partition_none,fileopt,everything,enable,wholespace,search >/dev/null 2>&1";
    const int photorecRc = std::system(photorec.c_str());
    const double photorecTime = Seconds(t);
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
    std::printf("photorec:          %10.1f MB/s%s\n", mb / photorecTime, photorecRc != 0 ? " (failed)" : "");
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
