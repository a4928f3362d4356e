// What the benchmarks over planted files share: sample files made by the
// tools the recogniser tests use, an image of 4 MiB chunks of filler each
// holding one sample at a random sector, and photorec's search over it.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchImageDrive.h"

namespace bench {

constexpr int64_t kSector = 512;

inline std::vector<uint8_t> ReadAll(const std::string& File) {
    std::ifstream in(File, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// One kind of planted file: the sample, and the recogniser description that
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

// A fresh work folder under $TMPDIR named after the program.
inline std::string WorkFolder(const std::string& Program) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + Program + "." +
                            std::to_string(getpid());
    std::filesystem::create_directories(dir + "/out");
    return dir;
}

// Makes every sample in Dir: JPEG, PNG, TIFF, BMP (convert), ZIP (zip), MP3
// (lame, tagged by id3v2, and one of ffmpeg's own muxer), MP4 (ffmpeg) and
// compound documents (the recogniser tests' Word and Excel writer, libgsf).
// Fills each kind's bytes; false when a tool is missing.
inline bool MakeSamples(const std::string& Dir, std::vector<TKind>& Kinds) {
    const std::string oleWriter = std::string(QN_SOURCE_DIR) + "/tests/fixtures/recognizers/make_compound_doc.py";
    const std::string make =
        "cd '" + Dir + "' && convert -size 640x480 plasma:fractal -seed 4 -quality 90 a.jpg && "
        "convert -size 320x240 plasma:fractal -seed 5 a.png && "
        "convert -size 200x160 gradient:red-blue -compress lzw a.tif && "
        "convert -size 300x200 plasma:fractal -seed 6 -type TrueColor BMP3:a.bmp && "
        "cp a.png p.png && zip -q a.zip a.tif p.png && "
        "ffmpeg -v quiet -f lavfi -i sine=frequency=440:duration=4 a.wav && lame --quiet a.wav a.mp3 && "
        "id3v2 -2 -t Bench a.mp3 && ffmpeg -v quiet -i a.wav -codec:a libmp3lame f.mp3 && "
        "ffmpeg -v quiet -f lavfi -i testsrc=duration=2:size=320x240:rate=15 -pix_fmt yuv420p a.mp4 && "
        "python3 '" + oleWriter + "' a.doc doc >/dev/null && python3 '" + oleWriter + "' a.xls xls >/dev/null && "
        "head -c 300000 /dev/urandom > payload.bin && gsf createole a.ole payload.bin >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "needs convert, zip, ffmpeg, lame, id3v2, python3 and gsf (libgsf-bin)\n");
        return false;
    }
    for (TKind& k : Kinds) k.Bytes = ReadAll(Dir + "/" + k.File);
    return true;
}

// Writes Size bytes of 4 MiB chunks to Image, each with one sample, kinds in
// turn, at a random sector wholly inside its chunk. The filler is random;
// with ZeroEveryOther every second chunk's filler is zeros.
inline std::vector<TPlanted> WritePlantedImage(const std::string& Image, int64_t Size, std::vector<TKind>& Kinds,
                                               uint64_t Seed, bool ZeroEveryOther) {
    std::mt19937_64 random(Seed);
    std::vector<uint8_t> chunk(4 << 20);
    std::vector<TPlanted> planted;
    std::ofstream out(Image, std::ios::binary);
    for (int64_t at = 0; at < Size; at += int64_t(chunk.size())) {
        if (ZeroEveryOther && planted.size() % 2 == 1) {
            std::fill(chunk.begin(), chunk.end(), 0);
        } else {
            for (size_t i = 0; i < chunk.size(); i += 8) {
                const uint64_t v = random();
                std::memcpy(&chunk[i], &v, 8);
            }
        }
        const size_t kind = planted.size() % Kinds.size();
        const auto& f = Kinds[kind].Bytes;
        const size_t room = chunk.size() / kSector - (f.size() + kSector - 1) / kSector;
        const size_t offset = random() % room;
        std::copy(f.begin(), f.end(), chunk.begin() + long(offset * kSector));
        planted.push_back({kind, uint32_t(at / kSector + int64_t(offset))});
        ++Kinds[kind].Planted;
        out.write(reinterpret_cast<const char*>(chunk.data()), long(chunk.size()));
    }
    return planted;
}

// photorec's search of every file type over the whole of Image, its files
// written below Dir/out; answers its seconds, negative when it failed.
inline double RunPhotorec(const std::string& Dir, const std::string& Image) {
    const auto t = std::chrono::steady_clock::now();
    const std::string photorec = "cd '" + Dir + "' && photorec /log /d '" + Dir + "/out/f' /cmd '" + Image +
                                 "' partition_none,fileopt,everything,enable,wholespace,search >/dev/null 2>&1";
    const int rc = std::system(photorec.c_str());
    const double s = Seconds(t);
    return rc == 0 ? s : -s;
}

// photorec's files by first sector: it names each f<sector>.<ext>.
inline std::map<uint32_t, std::string> PhotorecFiles(const std::string& Dir) {
    std::map<uint32_t, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Dir + "/out")) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        if (name.size() < 2 || name[0] != 'f' || name[1] < '0' || name[1] > '9') continue;
        out[uint32_t(std::strtoul(name.c_str() + 1, nullptr, 10))] = e.path().string();
    }
    return out;
}

}  // namespace bench
