// The thumbnail extractor making 1,000 thumbnails of 1600 x 1200 JPEG
// photographs (20 distinct pictures made by ImageMagick, each stored under
// 50 names) recovered from a FAT32 image, beside libjpeg-turbo decoding the
// same files from memory at 1/8 scale with the fast DCT and no stretch (as
// "djpeg -scale 1/8 -dct fast" does), in the same run. The image is made by
// mkfs.fat and filled by mcopy, then scanned and its tree built (not timed).
// Timed: from the first AddRequest to the last OnThumbnail, with the
// 126 x 126 box. Prints both times and their ratio; the aim is at most 2.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diskmere/UThumbsExtractor.h"
#include "BenchFatVolume.h"
#include "engine/files/QnFATProcessor.h"
#include "engine/files/QnFilesNodes.h"
#include "engine/scan/QnScanResult.h"
#include "engine/startup/QnEngineStartup.h"
#include "ui/Forms.h"
#include "ui/GraphicFormats.h"

extern "C" {
#include <jpeglib.h>
}

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point Since) { return std::chrono::duration<double>(Clock::now() - Since).count(); }

int Shell(const std::string& Command) { return std::system(Command.c_str()); }

// The stream buffer iterators copy the bytes unformatted, whitespace included. A file that can't
// be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadAll(const std::string& Name) {
    std::ifstream in(Name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Walks the tree depth first and appends files in child order. A node that is a file ends its
// branch, and a node that is neither a file nor a tree adds nothing. The pointers are borrowed
// from the tree, so its root must outlive the list.
void CollectFiles(TStaticLeaf* Node, std::vector<TSL_File*>& Files) {
    if (auto* file = dynamic_cast<TSL_File*>(Node)) {
        Files.push_back(file);
        return;
    }
    if (auto* tree = dynamic_cast<TStaticTree*>(Node))
        for (int32_t i = 0; i < tree->GetChildrensCount(); ++i) CollectFiles(tree->GetChildren(i), Files);
}

// Errors has to stay the first member: libjpeg hands back only a pointer to it, and JpegFail casts
// that pointer to the whole struct to reach Escape.
struct TJpegEscape {
    jpeg_error_mgr Errors;
    jmp_buf Escape;
};

// Takes the place of libjpeg's default error_exit, which ends the process. An error_exit handler
// must not return, so this one jumps back to the setjmp in DecodeEighth.
void JpegFail(j_common_ptr Info) { longjmp(reinterpret_cast<TJpegEscape*>(Info->err)->Escape, 1); }

// One file decoded at 1/8 with the fast DCT; the pixels are dropped.
int64_t DecodeEighth(const std::vector<uint8_t>& Data, std::vector<uint8_t>& Row) {
    jpeg_decompress_struct info;
    TJpegEscape err;
    info.err = jpeg_std_error(&err.Errors);
    err.Errors.error_exit = JpegFail;
    // Set before the decoder is created, so that Escape is valid by the time libjpeg can call
    // JpegFail. A failed picture counts as 0 pixels, even if some of its rows were already
    // decoded.
    if (setjmp(err.Escape)) {
        jpeg_destroy_decompress(&info);
        return 0;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, Data.data(), static_cast<unsigned long>(Data.size()));
    jpeg_read_header(&info, TRUE);
    // The scale and DCT method go between jpeg_read_header, which sets the defaults, and
    // jpeg_start_decompress, which fixes the output size. A 1600 x 1200 picture comes out as 200 x
    // 150, that is 30,000 pixels.
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&info);
    // The output size is known only after jpeg_start_decompress. With three components a row is
    // 200 x 3 = 600 bytes; the caller's buffer is reused from picture to picture.
    Row.resize(size_t(info.output_width) * info.output_components);
    int64_t pixels = 0;
    // jpeg_read_scanlines advances output_scanline itself, which ends the loop.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = Row.data();
        jpeg_read_scanlines(&info, &row, 1);
        pixels += info.output_width;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return pixels;
}

}  // namespace

int main() {
    // The final 0 keeps a platform already set in the environment. It must precede Initialize to
    // have effect.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Application()->Initialize();
    InitializeEngineClasses();
    RegisterPictureFormats();
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/ThumbnailsBench." + std::to_string(getpid());
    Shell("mkdir -p '" + dir + "/pics'");
    constexpr int Distinct = 20, Copies = 50;
    std::vector<std::vector<uint8_t>> originals;
    for (int i = 0; i < Distinct; ++i) {
        const std::string name = dir + "/p" + std::to_string(i) + ".jpg";
        // The colours stay within 0 to 255 for i up to 19: red reaches 228 and green falls to 48.
        // From i = 22 red would be 264. The seed differs per picture and is the same in every run.
        if (Shell("convert -size 1600x1200 gradient:'rgb(" + std::to_string(i * 12) + ",40,200)'-'rgb(250," +
                  std::to_string(200 - i * 8) + ",20)' -seed " + std::to_string(i + 1) +
                  " -attenuate 0.3 +noise Gaussian -quality 85 '" + name + "'") != 0) {
            std::fprintf(stderr, "needs ImageMagick's convert\n");
            return 1;
        }
        originals.push_back(ReadAll(name));
        for (int k = 0; k < Copies; ++k)
            Shell("cp '" + name + "' '" + dir + "/pics/f" + std::to_string(i) + "_" + std::to_string(k) + ".jpg'");
    }
    const std::string image = dir + "/vol.img";
    // mkfs.fat counts in KiB, so 512 * 1024 makes a 512 MiB volume, with clusters of 8 x 512 =
    // 4096 bytes. The *.jpg stands outside the quotes so that the shell expands it.
    if (Shell("mkfs.fat -C -F 32 -S 512 -s 8 '" + image + "' " + std::to_string(512 * 1024) +
              " >/dev/null && mcopy -i '" + image + "' '" + dir + "/pics/'*.jpg ::/") != 0) {
        std::fprintf(stderr, "needs mkfs.fat and mtools\n");
        return 1;
    }
    std::vector<uint8_t> disk = ReadAll(image);
    TMemoryStream64 stream(disk);
    auto scan = NewStatic<TScanResult>();
    scan->Scan(uint32_t(disk.size() / 512), 512, {1}, "bench", 0xF8, false, stream, true, true, {}, nullptr, {}, 0,
               0xFFFFFFFF);
    auto files = NewStatic<TStaticRoot>();
    bool cancel = false;
    TFATProcessor processor;
    processor.ProcessFATPartitions(files.get(), &stream, scan.get(), {benchfat::Candidate(disk)}, {}, {}, cancel);
    std::vector<TSL_File*> found;
    CollectFiles(files.get(), found);
    std::vector<TSL_File*> pictures;
    for (TSL_File* f : found) {
        WideString name;
        f->GetName(name);
        if (name.size() > 4 && name.substr(name.size() - 4) == u".jpg") pictures.push_back(f);
    }
    // Both timed parts must handle the same 1,000 pictures, or the ratio would compare unequal
    // work.
    if (pictures.size() != size_t(Distinct * Copies)) {
        std::fprintf(stderr, "recovered %zu pictures of %d\n", pictures.size(), Distinct * Copies);
        return 1;
    }

    // The extractor.
    TThumbsExtractor extractor;
    extractor.SetThumbSize(126, 126);
    // The wait below ends on delivered, which also counts thumbnails that failed; made counts the
    // successes alone.
    size_t delivered = 0, made = 0;
    extractor.OnThumbnail = [&](TThumbsExtractor*, TThumbnailInfo& Info) {
        ++delivered;
        made += Info.ThumbnailMade ? 1 : 0;
    };
    // Opening each picture's data stream falls inside the timed span.
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < pictures.size(); ++i) {
        std::unique_ptr<TStream64> data = pictures[i]->GetDataStream(0, &stream, false, 0, 8, 512);
        WideString name;
        pictures[i]->GetName(name);
        extractor.AddRequest(pictures[i], int32_t(i), data, name);
    }
    while (delivered < pictures.size()) Application()->ProcessMessages();
    // Read before Stop, so shutting the extractor down is not timed.
    const double ours = Seconds(start);
    extractor.Stop();

    // The baseline: the same files from memory.
    std::vector<uint8_t> row;
    int64_t pixels = 0;
    const Clock::time_point base = Clock::now();
    // 50 passes over the 20 originals give 1,000 decodes, or 30,000,000 pixels when none fails.
    for (int k = 0; k < Copies; ++k)
        for (const auto& data : originals) pixels += DecodeEighth(data, row);
    const double peer = Seconds(base);

    std::printf("1000 thumbnails (126 x 126) of 1600 x 1200 JPEGs from a FAT32 image: %.3f s (%zu made); "
                "libjpeg-turbo 1/8 fast DCT from memory: %.3f s (%lld pixels); ratio %.2f\n",
                ours, made, peer, static_cast<long long>(pixels), ours / peer);
    Shell("rm -rf '" + dir + "'");
    return 0;
}
