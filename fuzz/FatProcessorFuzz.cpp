// Feeds a small disk image and a FAT volume candidate through the whole FAT
// processor: the image is scanned, its folders read and linked, its files
// laid out and its raw items placed. Checks that every file's runs lie in
// the volume's data clusters (or are holes), that no file claims more
// clusters than the volume has, and that the tree is made of the volume's
// own folders.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/QnByteOrder.h"
#include "engine/recognizers/QnRawRecovery.h"
#include "engine/scan/QnScanResultRaw.h"
#include "engine/files/QnFATProcessor.h"
#include "engine/scan/QnScanResult.h"
#include "FuzzCheck.h"

namespace {

constexpr size_t HeaderSize = 16;
// Images are cut to this many bytes, so that a run stays short.
constexpr size_t MaxImage = 512 * 1024;

// Header: flags, the cluster exponent, then the candidate's geometry as
// 16-bit sector and cluster numbers.
//   [0] bit 0 XPCase, 1 ReadWholeCluster, 2 UseBootRecords, 3 raw files,
//       4 FAT16, 5 FAT32, 6 use FAT1, 7 use FAT2
//   [1] sectors per cluster exponent (mod 8)
//   [2] sector of cluster 2, [4] clusters, [6] FAT1, [8] FAT2, [10] FAT
//   size, [12] FAT32 root cluster, [14] the boot record flag and spare.
void CheckFolder(TST_Folder* F, const TFATPartitionInfo& P, uint64_t& Nodes) {
    std::vector<TST_Folder*> pending{F};
    while (!pending.empty()) {
        TST_Folder* f = pending.back();
        pending.pop_back();
        for (int32_t i = 0; i < f->GetChildrensCount(); ++i) {
            ++Nodes;
            TStaticLeaf* c = f->GetChildren(i);
            if (auto* sub = dynamic_cast<TST_Folder*>(c)) {
                pending.push_back(sub);
                continue;
            }
            auto* file = dynamic_cast<TSL_FATFile*>(c);
            FUZZ_CHECK(file != nullptr);
            TStreamInfo info;
            file->GetRealDataStreamInfo(0, info);
            uint64_t clusters = 0;
            for (const TRunListRecord& r : info.RunList) {
                if (r.LCN != 0) FUZZ_CHECK(r.LCN >= 2 && uint64_t(r.LCN) + r.Size <= P.FTotalClusters);
                clusters += r.Size;
            }
            FUZZ_CHECK(clusters <= P.FTotalClusters);
            FUZZ_CHECK(file->GetFileSize() >= 0 && file->GetFileSize() <= 0xFFFFFFFFll);
        }
    }
}

// A file type whose items the input gives. With sub-types the first byte of
// a file tells its sub-type; without, the checker names files by their
// first bytes, so that the layout reads the contents it placed.
class TFuzzChecker : public TRawFileChecker {
public:
    TFuzzChecker(std::string ADescription, int32_t ASubTypes)
        : FDescription(std::move(ADescription)), FSubTypes(ASubTypes) {}
    int32_t GetSignaturesCount() override { return 0; }
    void GetSignature(int32_t, TRawFileSignature& S) override { S = {}; }
    std::string Description() override { return FDescription; }
    std::string ExtList() override { return ".BIN.TXT."; }
    std::string CommonExt() override { return ".bin"; }
    int32_t SubTypesCount() override { return FSubTypes; }
    std::string SubTypeDescription(int32_t Index) override { return FDescription + std::to_string(Index); }
    std::string SubTypeCommonExt(int32_t) override { return ".sub"; }
    bool SubTypeGetSelectedForRecovery(int32_t Index) override { return Index != 1; }
    int32_t DetermineSubType(TStream64* Stream, WideString& FileName) override {
        uint8_t b[8] = {};
        const int64_t got = Stream->Read64(b, sizeof b);
        for (int64_t i = 1; i < got && b[i] >= 'A' && b[i] <= 'Z'; ++i) FileName.push_back(char16_t(b[i]));
        return got < 1 ? -1 : int32_t(b[0] % 4) - 1;
    }
    bool CanTryToExtractFileName() override { return true; }
    WideString ExtractFileName(TStream64* Stream) override {
        uint8_t b[8] = {};
        const int64_t got = Stream->Read64(b, sizeof b);
        WideString name;
        for (int64_t i = 0; i < got && b[i] >= 'A' && b[i] <= 'Z'; ++i) name.push_back(char16_t(b[i]));
        return name;
    }
    void CheckBuffer(bool, const TCheckerInData&, TCheckerOutData&) override {}

private:
    std::string FDescription;
    int32_t FSubTypes;
};

// Raw items of two types from the last 256 bytes of the input, 16 bytes
// each: [0] bit 7 the type, bits 0-1 the kind; [1] sectors past cluster 2
// (LE16, not always at a cluster start); [3] the length (LE32, signed);
// [7] the number of runs (mod 4) and then up to three runs of two bytes:
// the clusters skipped before the run, then its clusters (low 3 bits, less
// one) and its offset in the file in clusters (high 5 bits, 0 unknown); the
// first run starts at the item.
void AddRawItems(const uint8_t* data, size_t size, const TFATPartitionInfo& P, TScanResult& Scan,
                 TFuzzChecker& Plain, TFuzzChecker& Sorted) {
    TSR_RawFiles* root = Scan.RawFiles();
    if (root == nullptr) return;
    TSR_RawFileType* types[2] = {NewStaticChild<TSR_RawFileType>(*root), NewStaticChild<TSR_RawFileType>(*root)};
    types[0]->InitFromChecker(Plain);
    types[1]->InitFromChecker(Sorted);
    struct TItem {
        TRawItem Item;
        std::vector<TRawItemRunListRecord> Runs;
    };
    std::vector<TItem> items[2];
    const size_t from = size > 256 ? size - 256 : 0;
    for (size_t at = from; at + 16 <= size; at += 16) {
        const uint8_t* r = data + at;
        TItem it;
        it.Item.Kind = TRawItemKind(r[0] & 3);
        if (it.Item.Kind > rikRunListAndLength) continue;
        it.Item.Beginning = P.FSecondClust + LE16(r + 1);
        it.Item.FileSize = int32_t(LE32(r + 3));
        if (it.Item.Kind == rikRunListAndLength) {
            uint32_t sector = it.Item.Beginning;
            for (uint32_t k = 0; k <= r[7] % 4 && k < 3; ++k) {
                const uint8_t* run = r + 8 + 2 * k;
                sector += (run[0] % 16) * P.FSectPerClust * (k == 0 ? 0 : 1);
                const uint32_t count = (1 + run[1] % 8) * P.FSectPerClust;
                const uint32_t offset = k == 0 ? 0 : (run[1] / 8) * P.FSectPerClust * 512;
                it.Runs.push_back({offset, sector, count});
                sector += count;
            }
            it.Item.RunsCount = int32_t(it.Runs.size());
        }
        items[r[0] >> 7].push_back(std::move(it));
    }
    for (int t = 0; t < 2; ++t) {
        std::stable_sort(items[t].begin(), items[t].end(),
                         [](const TItem& A, const TItem& B) { return A.Item.Beginning < B.Item.Beginning; });
        for (TItem& it : items[t]) {
            it.Item.RunList = it.Runs.empty() ? nullptr : it.Runs.data();
            types[t]->AddItem(it.Item.Beginning, 512, &it.Item);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < HeaderSize + 512) return 0;
    const uint8_t flags = data[0];
    TFATPartitionInfo p;
    p.FSectPerClust_Log2 = data[1] % 8;
    p.FSectPerClust = 1u << p.FSectPerClust_Log2;
    p.FSecondClust = LE16(data + 2);
    p.FTotalClusters = LE16(data + 4);
    p.FFirstFat = LE16(data + 6);
    p.FSecondFat = LE16(data + 8);
    p.FFatSize = LE16(data + 10);
    p.FBoot.Root = LE16(data + 12);
    p.FFlags = (flags & 0x10 ? FAT_PRT_FAT16 : 0) | (flags & 0x20 ? FAT_PRT_FAT32 : 0) |
               (flags & 0x40 ? FAT_PRT_USE_FAT1 : 0) | (flags & 0x80 ? FAT_PRT_USE_FAT2 : 0) |
               (data[14] & 1 ? 0x02 : 0);
    p.FPartitionNumber = data[15];

    // The image reads as zeros after its end, up to the candidate's data
    // area (seeds keep only their sectors that are not zero).
    std::vector<uint8_t> image(data + HeaderSize, data + std::min(size, HeaderSize + MaxImage));
    const uint64_t dataEnd = uint64_t(p.FSecondClust) + (uint64_t(p.FTotalClusters) << p.FSectPerClust_Log2);
    image.resize(std::min<uint64_t>(std::max<uint64_t>(image.size(), dataEnd * 512), MaxImage));
    image.resize((image.size() + 511) / 512 * 512, 0);
    p.FVolumeSize = uint32_t(image.size() / 512);

    TFATProcessorOptions o;
    o.XPCase = flags & 1;
    o.ReadWholeCluster = flags & 2;
    o.UseBootRecords = flags & 4;
    o.MaxRAWFileSize = flags & 8 ? 64 * 1024 : 0;

    auto scan = NewStatic<TScanResult>();
    scan->ReadAhead = false;
    TMemoryStream64 disk(image);
    scan->Scan(p.FVolumeSize, 512, {1}, "fuzz", 0xF8, false, disk, true, true, {}, nullptr, {}, 0, 0xFFFFFFFF);

    TFuzzChecker plain("Fuzz plain", 0), sorted("Fuzz sorted", 3);
    if (data[14] & 2) AddRawItems(data, size, p, *scan, plain, sorted);

    auto files = NewStatic<TStaticRoot>();
    bool cancel = false;
    TFATProcessor processor;
    processor.ProcessFATPartitions(files.get(), &disk, scan.get(), {p}, o, {}, cancel);
    FUZZ_CHECK(files->GetChildrensCount() <= 1);
    if (files->GetChildrensCount() == 0) return 0;
    auto* volume = dynamic_cast<TSR_FATVolume*>(files->GetChildren(0));
    FUZZ_CHECK(volume != nullptr && volume->GetRootFolder() != nullptr);
    uint64_t nodes = 0;
    CheckFolder(volume->GetRootFolder(), p, nodes);
    // Every node comes from an entry or a folder cluster of the image (plus
    // the few folders the processor names itself).
    FUZZ_CHECK(nodes <= image.size() / 32 * 2 + 64);
    return 0;
}
