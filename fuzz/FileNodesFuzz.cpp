// Reads arbitrary bytes as a stored file tree (volumes, folders with their
// counters blocks, files) and then works the tree the way the result pages
// and the saver do: counters, check marks, show filters, paths, sorting, the
// run-list search and the report. Nothing of it may crash, whatever the
// stored counters say. Once a volume's folders are recounted, check-mark
// changes must keep every folder equal to a fresh recount.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../tests/engine/files/FileNodesFixture.h"
#include "FuzzCheck.h"
#include "StoredTreeCheck.h"
#include "engine/base/QnStreams64.h"

namespace {

void CollectNodes(TStaticTree& Tree, std::vector<TST_Folder*>& Folders, std::vector<TSL_File*>& Files) {
    for (int32_t i = 0; i < Tree.GetChildrensCount(); ++i) {
        TStaticLeaf* child = Tree.GetChildren(i);
        if (auto* file = dynamic_cast<TSL_File*>(child)) Files.push_back(file);
        if (auto* tree = dynamic_cast<TStaticTree*>(child)) {
            if (auto* folder = dynamic_cast<TST_Folder*>(child)) Folders.push_back(folder);
            CollectNodes(*tree, Folders, Files);
        }
    }
}

// Everything a view may ask of a node that was read; the answers themselves
// depend on the stored values and are not checked.
void Browse(std::vector<TST_Folder*>& Folders, std::vector<TSL_File*>& Files, uint8_t Mode) {
    for (TST_Folder* f : Folders) {
        WideString path;
        f->GetPath(true, path);
        (void)f->GetFilesSize();
        (void)f->GetCFilesCount();
        TStaticReport report;
        f->WriteReport(report);
        (void)EncryptedSelected(*f);
        try {
            (void)f->GetSelectedState();
            (void)f->GetHaveSubFolders();
            (void)f->GetFilteredVisible();
        } catch (const EInvalidCast&) {
            // A folder outside a volume has no show filters.
        }
    }
    for (TSL_File* f : Files) {
        WideString path;
        f->GetPath(true, path);
        TStaticReport report;
        f->WriteReport(report);
        try {
            (void)f->GetFilteredVisible();
        } catch (const EInvalidCast&) {
        }
    }
    for (size_t i = 0; i + 1 < Files.size(); ++i) {
        (void)CompareFileFolder_Name(Files[i], Files[i + 1]);
        (void)CompareFileFolder_Path(Files[i], Files[i + 1]);
    }
    for (size_t i = 0; i < Folders.size(); ++i) {
        try {
            if (Mode & 1) Folders[i]->ChangeSelection((Mode & 2) != 0, (Mode & 4) != 0);
            TStaticLeaf* other = i + 1 < Folders.size() ? static_cast<TStaticLeaf*>(Folders[i + 1])
                                                        : (Files.empty() ? nullptr : Files[0]);
            if (other != nullptr) (void)CompareFileFolder_Size(Folders[i], other, 1);
        } catch (const EInvalidCast&) {
        }
        Folders[i]->SortChildrensByName();
    }
}

void CheckRecountAgrees(TSR_Volume& Volume, const std::vector<uint8_t>& Picks) {
    std::vector<TST_Folder*> folders;
    std::vector<TSL_File*> files;
    for (int32_t i = 0; i < Volume.GetChildrensCount(); ++i)
        if (auto* f = dynamic_cast<TST_Folder*>(Volume.GetChildren(i))) CountBottomUp(*f);
    CollectNodes(Volume, folders, files);
    if (files.empty()) return;
    for (uint8_t pick : Picks) files[pick % files.size()]->SetSelected((pick & 0x80) != 0);
    std::vector<TCountersArray> kept;
    for (TST_Folder* f : folders) kept.push_back(f->GetCounters());
    for (int32_t i = 0; i < Volume.GetChildrensCount(); ++i)
        if (auto* f = dynamic_cast<TST_Folder*>(Volume.GetChildren(i))) CountBottomUp(*f);
    for (size_t i = 0; i < folders.size(); ++i) FUZZ_CHECK(folders[i]->GetCounters() == kept[i]);
}

void WorkVolume(TSR_Volume& Volume, uint8_t Mode, const std::vector<uint8_t>& Picks) {
    Volume.FFilterShowDeleted = (Mode & 0x10) == 0;
    Volume.FFilterShowRaw = (Mode & 0x20) == 0;
    (void)Volume.GetCFilesCount();
    (void)Volume.GetCFilesSize();
    (void)Volume.GetFilteredFilesCount();
    (void)Volume.GetMaxPathSelected();
    (void)Volume.GetMaxFileSizeSelected();
    (void)Volume.GetEncryptedFilesSelected();
    int found = 0;
    Volume.FindItemsThatIntersectWithRunList({{0, 0xFFFFFFFF}}, &found, [](TSL_File*, void* P) {
        ++*static_cast<int*>(P);
    });
    TStaticReport report;
    Volume.WriteReport(report);
    CheckRecountAgrees(Volume, Picks);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    RegisterTestNodeClasses();
    const uint8_t mode = Data[0];
    // The last few bytes also pick the files whose check marks change.
    const size_t picks = std::min<size_t>(Size - 1, 16);
    std::vector<uint8_t> pickBytes(Data + Size - picks, Data + Size);
    std::vector<uint8_t> bytes(Data + 1, Data + Size);

    std::unique_ptr<TStaticTree> tree = ReadStableTree(bytes);
    if (tree == nullptr) return 0;

    std::vector<TST_Folder*> folders;
    std::vector<TSL_File*> files;
    if (auto* top = dynamic_cast<TST_Folder*>(tree.get())) folders.push_back(top);
    CollectNodes(*tree, folders, files);
    Browse(folders, files, mode);

    std::vector<TSR_Volume*> volumes;
    if (auto* v = dynamic_cast<TSR_Volume*>(tree.get())) volumes.push_back(v);
    for (int32_t i = 0; i < tree->GetChildrensCount(); ++i)
        if (auto* v = dynamic_cast<TSR_Volume*>(tree->GetChildren(i))) volumes.push_back(v);
    for (TSR_Volume* v : volumes) WorkVolume(*v, mode, pickBytes);
    return 0;
}
