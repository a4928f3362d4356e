// Places raw items read from the input on a volume whose geometry, busy
// clusters and disk bytes come from the input too, as a stored session's
// scan result and a damaged disk would give them. Checks what placement
// promises: every real run lies inside the volume, sizes are neither
// negative nor beyond the volume, a file of known length has clusters for
// all of it, sparse runs only in sparse files, folders and numbers are
// consistent; the mapping of item runs answers the clusters it mapped.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnStreams64.h"
#include "engine/files/QnRawFilesProcessing.h"
#include "engine/recognizers/RMP3.h"

namespace {

// Reads past the end give zeros, so a short input still decodes into a full set of parameters and
// the count-driven loops below end. Values come from one moving cursor: adding, removing or
// reordering a read changes the meaning of every byte after it.
class TInput {
public:
    TInput(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
    uint8_t U8() { return FPos < FSize ? FData[FPos++] : 0; }
    uint16_t U16() { return uint16_t(U8() | (U8() << 8)); }
    uint32_t U32() { return uint32_t(U16()) | (uint32_t(U16()) << 16); }
    // Copies the unread bytes without moving the cursor.
    std::vector<uint8_t> Rest() const {
        return FPos < FSize ? std::vector<uint8_t>(FData + FPos, FData + FSize) : std::vector<uint8_t>();
    }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FPos = 0;
};

// A type with sub-types: the file's first byte picks one, the next bytes
// up to a zero name it.
class TFuzzChecker : public TRawFileChecker {
public:
    explicit TFuzzChecker(int32_t ASubTypes) : FSubTypes(ASubTypes) {}
    int32_t GetSignaturesCount() override { return 0; }
    void GetSignature(int32_t, TRawFileSignature& S) override { S = {}; }
    std::string Description() override { return "Fuzz " + std::to_string(FSubTypes); }
    std::string ExtList() override { return ".FZ.FUZZ."; }
    std::string CommonExt() override { return ".fz"; }
    int32_t SubTypesCount() override { return FSubTypes; }
    std::string SubTypeDescription(int32_t Index) override { return "sub " + std::to_string(Index); }
    bool SubTypeGetSelectedForRecovery(int32_t Index) override { return Index != 1; }
    // The first byte is taken as signed, so the answer may be negative or beyond the last
    // sub-type, which the caller has to cope with. Bytes 02 41 42 00 give sub-type 2 and append
    // "AB"; FF gives -1, the same as an empty stream. At most seven characters are appended.
    int32_t DetermineSubType(TStream64* Stream, WideString& FileName) override {
        uint8_t head[8] = {};
        const int64_t got = Stream->Read64(head, sizeof head);
        for (int64_t i = 1; i < got && head[i] != 0; ++i) FileName.push_back(char16_t(head[i]));
        return got > 0 ? int32_t(int8_t(head[0])) : -1;
    }
    void CheckBuffer(bool, const TCheckerInData&, TCheckerOutData&) override {}

private:
    int32_t FSubTypes;
};

// Mixes plausible lengths with ones no volume here can hold: the largest volume is 4096 clusters
// of 8 sectors, 16 MiB, while case 3 gives 1 TiB and case 4 gives zero or a negative length.
int64_t Length(TInput& In) {
    switch (In.U8() % 6) {
        case 0: return 0;
        case 1: return In.U16();
        case 2: return In.U32();
        case 3: return int64_t(1) << 40;
        case 4: return -int64_t(In.U16());
        default: return int64_t(In.U32()) * 4096;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static TFuzzChecker plain(0), typed(3);
    TInput in(Data, Size);
    const uint32_t spc = 1 + in.U8() % 8;  // also clusters of 3, 5, 6 and 7 sectors
    const uint32_t bps = 512;
    const uint32_t zero = in.U16() % 4096;
    const uint32_t clusters = 1 + in.U16() % 4096;
    TRunList busy;
    // Busy runs may be empty, overlap, come in any order or start past the volume, since starts go
    // up to 8191 and the volume has at most 4096 clusters.
    for (int n = in.U8() % 16; n > 0; --n) busy.push_back({in.U16() % 8192u, in.U8()});
    const int64_t maxSizes[] = {0, 1, 1 << 20, int64_t(1) << 40};
    const int64_t maxSize = maxSizes[in.U8() % 4];

    auto root = NewStatic<TSR_RawFiles>();
    TRawFileChecker* checkers[] = {&plain, &typed, FindCheckerByClass<TMP3Checker>()};
    std::vector<TSR_RawFileType*> types;
    for (TRawFileChecker* c : checkers) {
        // The MP3 checker is looked up and may be absent. The two static checkers are always
        // there, so types is never empty and the modulo by its size below never divides by zero.
        if (c == nullptr) continue;
        auto* type = NewStaticChild<TSR_RawFileType>(*root);
        type->InitFromChecker(*c);
        types.push_back(type);
    }
    for (int n = in.U8() % 48; n > 0; --n) {
        TSR_RawFileType* type = types[in.U8() % types.size()];
        TRawItem item;
        item.Kind = TRawItemKind(in.U8() % 4);
        // Either near the volume's first sector, so that many items land inside it, or anywhere in
        // 32 bits.
        item.Beginning = (in.U8() & 1) ? zero + in.U16() : in.U32();
        item.FileSize = Length(in);
        std::vector<TRawItemRunListRecord> runs;
        if (item.Kind == rikRunListAndLength) {
            for (int r = 1 + in.U8() % 6; r > 0; --r) {
                const uint8_t how = in.U8();
                TRawItemRunListRecord run;
                run.OffsetInFile = (how & 1) ? in.U32() : uint32_t(in.U16()) * 512;
                run.Sector = (how & 2) ? in.U32() : zero + in.U16();
                run.Count = (how & 4) ? in.U32() : in.U8();
                runs.push_back(run);
            }
            // The first run has to start where the item begins. RunList is set only after the last
            // push_back, because growth would move the array, and runs has to live until AddItem
            // returns.
            runs[0].Sector = item.Beginning;
            item.RunsCount = int32_t(runs.size());
            item.RunList = runs.data();
        }
        type->AddItem(item.Beginning, bps, &item);
    }
    // Stored lists may come unsorted; a scan's are sorted.
    if (in.U8() & 1)
        for (TSR_RawFileType* type : types) type->SignaturesList()->SortBySector();
    // Bit Cluster % 8 decides what the callback below returns: with mask 0x05 it returns true for
    // clusters 0, 2, 8 and 10. Ext is filled in either case, for cluster 8 with ".fz".
    const uint8_t knownMask = in.U8();
    const char* exts[] = {"", ".", ".fz", ".FUZZ", ".mp3", ".F"};

    // Every kind-2 item's runs mapped directly.
    for (TSR_RawFileType* type : types) {
        TScanResultFindItem walk;
        for (void* p = ScanResultFindFirstItem(type->SignaturesList(), walk); p != nullptr;
             p = ScanResultFindNextItem(walk)) {
            const auto& list = *static_cast<TSL_RawFilesListArray*>(walk.ItemsArray);
            const auto runs = list.GetRuns(*static_cast<TRawFileListItem*>(p));
            TRunOffsets offsets;
            TRunList mapped;
            const uint32_t n = TBASEProcessor::MapItemRunListToVolumeStructure(zero, spc, offsets, mapped, runs);
            uint64_t sum = 0;
            for (const TRunListRecord& r : mapped) {
                // Added in 64 bits, as a 32-bit sum could wrap and hide a run that ends past the
                // range.
                FUZZ_CHECK(uint64_t(r.LCN) + r.Size <= 0xFFFFFFFF);
                sum += r.Size;
            }
            FUZZ_CHECK(sum == n);
            FUZZ_CHECK(offsets.size() == mapped.size());
        }
    }

    // Taken last, so the disk's content is whatever the parameters left over, possibly nothing.
    const std::vector<uint8_t> disk = in.Rest();
    TMemoryStream64 stream(disk);
    TRawFilesProcessor processor;
    bool cancel = false;
    processor.Process(
        zero, spc, bps, clusters, busy, root.get(), &stream, maxSize,
        [&](uint32_t Cluster, std::string& Ext) {
            Ext = exts[Cluster % 6];
            return ((knownMask >> (Cluster % 8)) & 1) != 0;
        },
        nullptr, cancel);

    const uint64_t bpc = uint64_t(spc) * bps;
    const uint64_t volumeBytes = uint64_t(clusters) * bpc;
    for (int32_t i = 0; i < processor.GetFilesCount(); ++i) {
        TRawFile f;
        FUZZ_CHECK(processor.GetFiles(i, f));
        FUZZ_CHECK(!f.RunList.empty());
        FUZZ_CHECK(f.Size >= 0 && uint64_t(f.Size) <= volumeBytes);
        uint64_t held = 0;
        for (const TRunListRecord& r : f.RunList) {
            FUZZ_CHECK(r.Size > 0);
            held += r.Size;
            // In a sparse file a run at cluster 0 stands for a hole: it counts towards the
            // clusters held but has no place to check. In other files cluster 0 is an ordinary
            // cluster.
            if (r.LCN == 0 && f.Sparse) continue;
            FUZZ_CHECK(r.LCN < clusters && uint64_t(r.LCN) + r.Size <= clusters);
        }
        // With 3 sectors per cluster, 1536 bytes, a file of 4000 bytes needs 3 clusters, as 2 hold
        // only 3072.
        FUZZ_CHECK(held * bpc >= uint64_t(f.Size));
        FUZZ_CHECK(f.Index >= 1 && f.Folder >= 0 && f.Folder < processor.GetFoldersCount());
    }
    for (int32_t i = 0; i < processor.GetFoldersCount(); ++i) {
        TRawFolder folder;
        FUZZ_CHECK(processor.GetFolder(i, folder));
        // A parent comes before its children and -1 means none, so folder 0 has no parent, cycles
        // cannot occur, and one pass in index order meets each parent first.
        FUZZ_CHECK(folder.ParentIndex >= -1 && folder.ParentIndex < i);
        FUZZ_CHECK(!folder.Name.empty());
    }
    return 0;
}
