// Builds the folder tree, the cross-link marks and the volume nodes of the
// HFS files processing from arbitrary temporary records, as a damaged
// catalog can give them: repeated IDs, parents that loop or are missing,
// runs over one another or over the catalog file. Each 8-byte chunk of the
// input is one record:
//   byte 0     bit 0 folder, bit 1 found outside the catalog, bit 2 made
//              from a thread record
//   byte 1, 2  its ID and its parent's ID (mod 40, so that they meet)
//   byte 3     creation date
//   4..5       first block of its one run (0xFFFF: not known), 6 its blocks
//   byte 7     the name's one character
// Every record must end in exactly one node (folders that are empty
// duplicates are dropped), every node's record freed, and the walk cost
// stay linear (the sanitizers and the time limit watch).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "engine/QnFilesProcessingRoot.h"
#include "engine/hfsadapter/QnHFSFiles.h"
#include "engine/hfsadapter/QnHFSFilesProcessing.h"
#include "engine/hfsadapter/QnHFSFilesTree.h"

namespace {

void CountNodes(TStaticTree& Tree, size_t& Files, size_t& Folders) {
    std::vector<TStaticTree*> stack{&Tree};
    while (!stack.empty()) {
        TStaticTree* t = stack.back();
        stack.pop_back();
        for (int32_t i = 0; i < t->GetChildrensCount(); ++i) {
            TStaticLeaf* c = t->GetChildren(i);
            if (dynamic_cast<TSL_HFSFile*>(c) != nullptr) ++Files;
            if (auto* d = dynamic_cast<TST_HFSFolder*>(c)) {
                ++Folders;
                stack.push_back(d);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const size_t count = std::min<size_t>(Size / 8, 4000);
    auto files = NewStatic<TFiles>();
    THFSFilesFSAdapter a(files.get());
    THFSFilesPartition p;
    p.fsType = ptHFSPlus;
    p.fsName = u"HFS+";
    p.SPC = 1;
    p.TotalClusters = 70000;
    p.CatFileRunList = {{100, 20}};
    a.Partitions().push_back(std::move(p));
    THFSFilesPartition& P = a.Partitions().front();
    size_t fileRecords = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* c = Data + 8 * i;
        const uint32_t id = c[1] % 40, parent = c[2] % 40;
        const WideString name(1, char16_t(c[7]));
        const uint32_t lcn = uint32_t(c[4] | c[5] << 8);
        if (c[0] & 1) {
            THFSDirRecord* d = a.DirStorage().NewDir();
            d->dDirID = id, d->dParentID = parent, d->dCreateDate = c[3];
            d->dUnknown = (c[0] & 2) != 0;
            if (c[0] & 4) d->dFlags = HFS_DIR_FROM_THREAD;
            d->dKeyName = a.NamesStorage().NewWideString(name);
            P.DirRecords.push_back(d);
        } else {
            THFSFileRecord* f = a.FileStorage().NewFile();
            f->fFileID = id + 100, f->fParentID = parent, f->fCreateDate = c[3];
            f->fUnknown = (c[0] & 2) != 0;
            f->fKeyName = a.NamesStorage().NewWideString(name);
            f->fDataFork.RunList = {{lcn == 0xFFFF ? BAD_LCN : lcn, c[6]}};
            f->fDataFork.ClustersCnt = c[6];
            f->fDataFork.Size = int64_t(c[6]) * 512;
            P.FileRecords.push_back(f);
            ++fileRecords;
        }
    }
    bool cancel = false;
    THFSTreeBuilder b(a, files.get(), {}, cancel);
    int64_t pos = 0;
    b.BuildTree(pos, HFS_FILES_PROGRESS_MAX);
    b.SearchCrosslinks(pos, HFS_FILES_PROGRESS_MAX);
    const size_t dirRecords = P.DirRecords.size() + P.ExtraDirs.size();
    b.CreateStaticNodes(pos, HFS_FILES_PROGRESS_MAX);
    FUZZ_CHECK(files->GetVolumesCount() == 1);
    size_t fileNodes = 0, folderNodes = 0;
    CountNodes(*files->GetVolume(0), fileNodes, folderNodes);
    FUZZ_CHECK(fileNodes == fileRecords);
    FUZZ_CHECK(folderNodes == dirRecords);
    for (THFSFileRecord* f : P.FileRecords) FUZZ_CHECK(f == nullptr);
    for (THFSDirRecord* d : P.DirRecords) FUZZ_CHECK(d == nullptr);
    for (THFSDirRecord* d : P.ExtraDirs) FUZZ_CHECK(d == nullptr);
    return 0;
}
