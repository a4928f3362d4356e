// Reads arbitrary bytes as a stored file tree of NTFS, FAT, HFS and raw nodes and
// then works it as the result pages and the saver do: every answer of every
// node, and each content stream opened over a small disk in memory and read
// in part. Whatever the stored fields say, nothing may crash, read outside
// the disk, or cost more than the input's size allows; what was read writes
// back to the same bytes.
//   byte 0      which parts of each stream are read (see ReadSome)
//   the rest    the tree stream
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FuzzCheck.h"
#include "StoredTreeCheck.h"
#include "engine/base/QnStreams64.h"
#include "engine/files/QnFilesFSNodes.h"

namespace {

// A 64-sector disk whose bytes tell their place.
const std::vector<uint8_t>& Disk() {
    static const std::vector<uint8_t> disk = [] {
        std::vector<uint8_t> d(64 * 512);
        for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i * 7 + i / 512);
        return d;
    }();
    return disk;
}

// Reads at most 64 KiB from two places; a read never answers more than asked.
void ReadSome(TQnFileStream& S, uint8_t Mode) {
    std::vector<uint8_t> buffer(65536);
    const int64_t size = S.GetSize();
    for (int64_t at : {int64_t(0), size / (2 + (Mode & 7))}) {
        S.Seek64(at, soFromBeginning);
        const int64_t n = S.Read64(buffer.data(), int64_t(buffer.size()));
        FUZZ_CHECK(n >= 0 && n <= int64_t(buffer.size()));
    }
}

void WorkFile(TSL_File& F, uint8_t Mode) {
    WideString text;
    F.GetName(text);
    (void)F.GetFileSize();
    (void)F.GetATime(), (void)F.GetCTime(), (void)F.GetMTime();
    (void)F.GetStreamsCount();
    TStaticReport report;
    F.WriteReport(report);
    const int32_t streams = std::min<int32_t>(F.GetStreamsRealCount(), 8);
    for (int32_t i = -1; i < streams; ++i) {
        F.GetDataStreamName(i, text);
        F.GetRealDataStreamName(i, text);
        (void)F.GetDataStreamSize(i);
        TStreamInfo info;
        F.GetRealDataStreamInfo(i, info);
        try {
            auto s = F.GetDataStream(i, new TMemoryStream64(Disk()), true, 3, 2, 512);
            FUZZ_CHECK(s != nullptr);
            ReadSome(*s, Mode);
            auto r = F.GetRealDataStream(i, new TMemoryStream64(Disk()), true, 3, 2, 512);
            ReadSome(*r, Mode);
        } catch (const ERangeError&) {
            // A stream the disk cannot hold is refused with its error.
        }
    }
    (void)F.HasIntersection({{0, 100}});
}

void Walk(TStaticTree& Tree, uint8_t Mode) {
    for (int32_t i = 0; i < Tree.GetChildrensCount(); ++i) {
        TStaticLeaf* child = Tree.GetChildren(i);
        if (auto* file = dynamic_cast<TSL_File*>(child)) WorkFile(*file, Mode);
        if (auto* folder = dynamic_cast<TST_Folder*>(child)) {
            try {
                (void)folder->GetCluster();
            } catch (const EInvalidCast&) {
            }
            (void)folder->GetATime(), (void)folder->GetCTime(), (void)folder->GetMTime();
            TStaticReport report;
            folder->WriteReport(report);
        }
        if (auto* tree = dynamic_cast<TStaticTree*>(child)) Walk(*tree, Mode);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    const uint8_t mode = Data[0];
    std::vector<uint8_t> bytes(Data + 1, Data + Size);
    std::unique_ptr<TStaticTree> tree = ReadStableTree(bytes);
    if (tree == nullptr) return 0;
    Walk(*tree, mode);
    if (auto* v = dynamic_cast<TSR_Volume*>(tree.get())) {
        (void)v->GetEncryptedFilesSelected();
        TStaticReport report;
        v->WriteReport(report);
    }
    return 0;
}
