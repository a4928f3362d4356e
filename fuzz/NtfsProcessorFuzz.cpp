// Builds the recovered volume of one NTFS candidate from a disk given by its
// non-empty sectors. The input: the disk's size in sectors (16 bits), the
// candidate's option bits (boot record, use the $MFT, the $MFT as the files
// filter, a raw candidate, use boot records), sectors per cluster, the
// $MFT's sector (32 bits), the boot record's ClustPerFileRec (32 bits),
// cluster 0's sector (16 bits), then any number of (32-bit sector number,
// 512 bytes) records; every other sector reads as zeros. With option 32 the
// raw files are built too: the JPEG recogniser takes part in the scan, and a
// record whose sector number has its top bit set is a raw item of a test
// type instead (kind, sector, 64-bit length, run count, then per run a
// byte offset, a sector and a count of 32 bits each). The real scan finds the records; the
// processor must end with at most one volume whose files keep their runs
// inside the volume, with no more nodes than the records and items could
// make, and free every reader (the leak check sees the rest). With boot
// records used, a boot sector at cluster 0 may carry the volume past the
// disk's end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "engine/base/QnByteOrder.h"
#include "engine/base/QnStreams64.h"
#include "engine/files/QnNTFSProcessor.h"
#include "engine/ntfs/QnNTfsChecks.h"
#include "engine/recognizers/RJPG.h"
#include "engine/scan/QnScanResult.h"

namespace {

constexpr size_t HeaderSize = 14;
constexpr uint32_t RawItemRecord = 0x80000000;

// A file type whose items come from the input; two sub-types told by the
// file's first byte, a name from its next bytes.
class TFuzzChecker : public TRawFileChecker {
public:
    int32_t GetSignaturesCount() override { return 0; }
    void GetSignature(int32_t, TRawFileSignature& S) override { S = {}; }
    std::string Description() override { return "Fuzz items"; }
    std::string ExtList() override { return ".DAT."; }
    std::string CommonExt() override { return ".dat"; }
    int32_t SubTypesCount() override { return 2; }
    std::string SubTypeDescription(int32_t Index) override { return "Fuzz " + std::to_string(Index); }
    std::string SubTypeCommonExt(int32_t) override { return ".sub"; }
    bool SubTypeGetSelectedForRecovery(int32_t Index) override { return Index == 0; }
    int32_t DetermineSubType(TStream64* Stream, WideString& FileName) override {
        uint8_t head[8] = {};
        const int64_t got = Stream->Read64(head, sizeof head);
        for (int64_t i = 1; i < got && head[i] >= 'a' && head[i] <= 'z'; ++i) FileName.push_back(char16_t(head[i]));
        return got < 1 ? -1 : int32_t(head[0] % 4) - 1;
    }
    void CheckBuffer(bool, const TCheckerInData&, TCheckerOutData&) override {}
};

void AddRawItem(TSR_RawFileType& Type, const uint8_t* P) {
    TRawItem item{};
    item.Kind = TRawItemKind(P[0] % 3);
    item.Beginning = LE32(P + 1);
    item.FileSize = int64_t(LE64(P + 5));
    std::vector<TRawItemRunListRecord> runs(std::min<size_t>(P[13], 16));
    for (size_t i = 0; i < runs.size(); ++i) {
        const uint8_t* r = P + 14 + 12 * i;
        runs[i] = {LE32(r), LE32(r + 4), LE32(r + 8)};
    }
    if (item.Kind == rikRunListAndLength) {
        if (runs.empty()) return;
        item.RunsCount = int32_t(runs.size());
        item.RunList = runs.data();
        item.Beginning = runs[0].Sector;
    }
    Type.AddItem(item.Beginning, 512, &item);
}

// Counts the nodes below Node and checks the runs of its files.
void CheckTree(TStaticTree& Node, uint32_t TotalClusters, int64_t& Nodes) {
    std::vector<TStaticTree*> stack{&Node};
    while (!stack.empty()) {
        TStaticTree* t = stack.back();
        stack.pop_back();
        for (int32_t i = 0; i < t->GetChildrensCount(); ++i) {
            TStaticLeaf* c = t->GetChildren(i);
            ++Nodes;
            if (auto* sub = dynamic_cast<TStaticTree*>(c)) stack.push_back(sub);
            if (auto* f = dynamic_cast<TSL_NTFSFile*>(c)) {
                for (int32_t s = 0; s < f->GetStreamsRealCount(); ++s) {
                    TStreamInfo info;
                    f->GetRealDataStreamInfo(s, info);
                    for (const TRunListRecord& r : info.RunList)
                        FUZZ_CHECK(r.LCN == 0 || uint64_t(r.LCN) + r.Size <= TotalClusters);
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < HeaderSize) return 0;
    const uint32_t sectors = std::clamp<uint32_t>(LE16(Data), 16, 8192);
    const uint8_t options = Data[2];
    const bool raw = (options & 32) != 0;
    std::vector<uint8_t> image(size_t(sectors) * 512);
    int64_t records = 0;
    std::vector<const uint8_t*> rawItems;
    for (size_t at = HeaderSize; at + 4 + 512 <= Size; at += 4 + 512) {
        const uint32_t s = LE32(Data + at);
        if (raw && (s & RawItemRecord) != 0)
            rawItems.push_back(Data + at + 4);
        else if (s < sectors)
            std::memcpy(&image[size_t(s) * 512], Data + at + 4, 512);
        ++records;
    }
    // With boot records used, a boot sector at cluster 0 may describe a
    // volume larger than the disk (an image cut short): runs past the disk's
    // end then stay, but within what 32-bit sectors reach.
    const uint32_t zero = LE16(Data + 12), spc = Data[3];
    uint32_t bound = spc == 0 ? 0 : sectors / spc;
    if ((options & 16) != 0 && (options & 1) == 0 && spc != 0 && zero < sectors &&
        IsNTFSBootRecordValid(&image[size_t(zero) * 512], 512, INT64_MAX))
        bound = uint32_t(std::min<uint64_t>((uint64_t(UINT32_MAX) + 1 - zero) / spc, UINT32_MAX));
    TMemoryStream64 disk(std::move(image));
    auto scan = NewStatic<TScanResult>();
    TRawFilesCheckersArray checkers;
    if (raw) checkers.push_back(FindCheckerByClass<TJPEGChecker>());
    scan->Scan(sectors, 512, {1}, "fuzz", 0xF8, false, disk, false, false, {}, &checkers, {}, 0, 0xFFFFFFFF);
    TFuzzChecker fuzzChecker;
    int64_t items = 0;
    if (raw && scan->RawFiles() != nullptr) {
        auto* type = NewStaticChild<TSR_RawFileType>(*scan->RawFiles());
        type->InitFromChecker(fuzzChecker);
        for (const uint8_t* P : rawItems) AddRawItem(*type, P);
        type->SignaturesList()->SortBySector();
        for (int32_t i = 0; i < scan->RawFiles()->GetChildrensCount(); ++i)
            if (auto* t = dynamic_cast<TSR_RawFileType*>(scan->RawFiles()->GetChildren(i)))
                if (t->SignaturesList() != nullptr) items += t->SignaturesList()->GetTotalItemsCount();
    }

    TNTFSPartitionInfo p;
    p.FPartitionNumber = 1;
    p.FFlags = PRT_SELECTED | (options & 1 ? 1 : 0) | (options & 2 ? NTFS_PRT_USE_MFT : 0) |
               (options & 4 ? NTFS_PRT_USE_MFT_FILTER : 0);
    p.Raw = (options & 8) != 0;
    p.FSectPerClust = Data[3];
    p.FMFT = LE32(Data + 4);
    p.FBoot.ClustPerFileRec = LE32(Data + 8);
    p.FZeroLCN = LE16(Data + 12);
    p.FVolumeSize = sectors;
    p.FTotalClusters = p.FSectPerClust == 0 ? 0 : sectors / p.FSectPerClust;

    auto files = NewStatic<TStaticRoot>();
    TNTFSProcessor proc;
    bool cancel = false;
    int64_t lastCode = -1;
    TEngineProgress progress = [&](int32_t Code, int64_t Max, int64_t Pos, const std::string&, bool&) {
        FUZZ_CHECK(Pos >= 0 && Pos <= Max);
        lastCode = Code;
    };
    proc.ProcessNTFSPartitions(files.get(), disk, cancel, progress, raw ? 1 << 20 : 0, {&p}, (options & 16) != 0,
                               scan.get());
    FUZZ_CHECK(proc.Partitions().empty());
    FUZZ_CHECK(files->GetChildrensCount() == 1);
    int64_t nodes = 0;
    CheckTree(*files, std::max(bound, p.FTotalClusters), nodes);
    // Every record and raw item gives at most one node; the root, the
    // lost-items folders, "Raw Files" with a folder per type and sub-type,
    // and the buckets are the rest.
    FUZZ_CHECK(nodes <= 1 + 2 * records + 2 + records / 300 + 1 + items + 8 + 6 * (items / 300 + 1));
    return 0;
}
