#include "engine/hfsadapter/QnHFSFilesTree.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/base/QnUtils.h"
#include "engine/files/QnRawFilesProcessing.h"
#include "engine/hfsadapter/QnHFSFiles.h"
#include "engine/recognizers/QnRawRecovery.h"
#include "engine/scan/QnScanResult.h"
#include "engine/scan/QnScanResultRaw.h"
#include "platform/CodePages.h"

namespace {

template <class T>
void Compact(std::vector<T*>& V) {
    V.erase(std::remove(V.begin(), V.end(), nullptr), V.end());
}

int64_t RoundPos(double V) { return int64_t(std::llround(V)); }

// Among the folder records of one ID, from index First on, the one created
// last at or before Date (a later record winning a tie); the last of them
// when none was created by then.
THFSDirRecord* ChooseFolder(const THFSDirRecords& Dirs, int32_t First, uint32_t Date) {
    const uint32_t id = Dirs[size_t(First)]->dDirID;
    THFSDirRecord* best = nullptr;
    THFSDirRecord* last = nullptr;
    uint32_t bestDiff = 0;
    for (size_t i = size_t(First); i < Dirs.size() && Dirs[i]->dDirID == id; ++i) {
        THFSDirRecord* d = Dirs[i];
        last = d;
        if (d->dCreateDate > Date) continue;
        const uint32_t diff = Date - d->dCreateDate;
        if (best == nullptr || diff <= bestDiff) best = d, bestDiff = diff;
    }
    return best != nullptr ? best : last;
}

// The folder records of ID Id in Dirs (sorted by ID), else -1.
int32_t FirstFolderOf(const THFSDirRecords& Dirs, uint32_t Id) {
    THFSDirRecord key;
    key.dDirID = Id;
    return FindFirstHFSRecord(Dirs, &key, BinarySearch_DirRecordsIdOnly);
}

bool IsUnknownFile(const THFSFileRecord* F) { return F != nullptr && (F->fFlags & HFS_FILE_UNKNOWN) != 0; }

}  // namespace

// ---- linked records ----

void PutFile(THFSDirRecord* Dir, THFSFileRecord* File) {
    File->fNextInFolder = Dir->dFiles;
    Dir->dFiles = File;
    File->fParentFolder = Dir;
}

void PutDir(THFSDirRecord* Dir, THFSDirRecord* Child) {
    Child->dNextInFolder = Dir->dFolders;
    Dir->dFolders = Child;
    Child->dParentFolder = Dir;
}

void DetachDir(THFSDirRecord* Dir) {
    THFSDirRecord* parent = Dir->dParentFolder;
    if (parent == nullptr) return;
    for (THFSDirRecord** link = &parent->dFolders; *link != nullptr; link = &(*link)->dNextInFolder) {
        if (*link == Dir) {
            *link = Dir->dNextInFolder;
            break;
        }
    }
    Dir->dParentFolder = nullptr;
    Dir->dNextInFolder = nullptr;
}

void MarkFolders(THFSDirRecord* Dir) {
    // A folder already marked is not walked again, so even a damaged chain
    // of sub-folder links ends.
    std::vector<THFSDirRecord*> stack{Dir};
    while (!stack.empty()) {
        THFSDirRecord* d = stack.back();
        stack.pop_back();
        if (d->dFlags & HFS_DIR_MARK) continue;
        d->dFlags |= HFS_DIR_MARK;
        for (THFSDirRecord* s = d->dFolders; s != nullptr; s = s->dNextInFolder)
            if (!(s->dFlags & HFS_DIR_MARK)) stack.push_back(s);
    }
}

void SetUnknownFlag(THFSDirRecord* Dir, bool Unknown) {
    std::vector<std::pair<THFSDirRecord*, bool>> stack{{Dir, Unknown}};
    while (!stack.empty()) {
        auto [d, inherited] = stack.back();
        stack.pop_back();
        const bool u = inherited || d->dUnknown;
        if (u) d->dFlags |= HFS_DIR_UNKNOWN;
        for (THFSFileRecord* f = d->dFiles; f != nullptr; f = f->fNextInFolder)
            if (u || f->fUnknown) f->fFlags |= HFS_FILE_UNKNOWN;
        for (THFSDirRecord* s = d->dFolders; s != nullptr; s = s->dNextInFolder) stack.push_back({s, u});
    }
}

// ---- the builder ----

THFSTreeBuilder::THFSTreeBuilder(THFSFilesFSAdapter& Adapter, TFiles* Files, const TEngineProgress& OnProgress,
                                 bool& Cancel)
    : FAdapter(Adapter), FFiles(Files), FOnProgress(OnProgress), FCancel(Cancel) {}

bool THFSTreeBuilder::Report(int32_t Code, int64_t Position, int64_t Max) {
    if (FOnProgress) FOnProgress(Code, Max, Position, std::string(), FCancel);
    return FCancel;
}

void THFSTreeBuilder::SetName(THFSDirRecord* Dir, const WideString& Name) {
    FAdapter.NamesStorage().FreeWideString(Dir->dKeyName);
    Dir->dKeyName = FAdapter.NamesStorage().NewWideString(Name);
}

THFSDirRecord* THFSTreeBuilder::NewDir(THFSFilesPartition& P, const WideString& Name, uint32_t DirId, uint32_t Flags,
                                       bool Unknown) {
    THFSDirRecord* d = FAdapter.DirStorage().NewDir();
    d->dDirID = DirId;
    d->dFlags = Flags;
    d->dUnknown = Unknown;
    d->dKeyName = FAdapter.NamesStorage().NewWideString(Name);
    P.ExtraDirs.push_back(d);
    return d;
}

THFSDirRecord* THFSTreeBuilder::CreateUnknownDir(THFSFilesPartition& P, THFSDirRecord*& LostDir, uint32_t DirId,
                                                 int32_t& UnknownDirNo) {
    auto numbered = [&](THFSDirRecord* Parent, uint32_t Id) {
        THFSDirRecord* d = NewDir(P, u"Dir" + Utf8ToUtf16(std::to_string(UnknownDirNo)), Id,
                                  HFS_DIR_UNKNOWN | HFS_DIR_ARTIFACT, true);
        ++UnknownDirNo;
        PutDir(Parent, d);
        return d;
    };
    if (LostDir == nullptr) {
        // The lost-files folder takes a number too, so the first numbered
        // folder made with it is Dir1.
        LostDir = numbered(P.RootDir, 0);
        SetName(LostDir, u"Lost Files");
    }
    return numbered(LostDir, DirId);
}

void THFSTreeBuilder::BuildTree(int64_t& CurPos, int64_t Max) {
    int64_t count = 0;
    for (THFSFilesPartition& p : FAdapter.Partitions()) {
        Compact(p.FileRecords);
        Compact(p.DirRecords);
        count += int64_t(p.FileRecords.size() + p.DirRecords.size()) + 10;
    }
    const double k = count > 0 ? double(Max) * PART_BUILD_TREE / double(count) : 0;
    int64_t done = 0;
    for (THFSFilesPartition& p : FAdapter.Partitions()) {
        BuildPartitionTree(p, CurPos, k, done, Max);
        if (FCancel) return;
    }
    CurPos += RoundPos(double(Max) * PART_BUILD_TREE);
}

void THFSTreeBuilder::BuildPartitionTree(THFSFilesPartition& P, int64_t Base, double K, int64_t& Done, int64_t Max) {
    auto unit = [&] { return Report(EP_FILES_HFS_BUILDING_TREE, Base + RoundPos(double(++Done) * K), Max); };
    THFSDirRecords& dirs = P.DirRecords;
    // 1. By ID; of one ID the thread-made ones first, unknown ones next,
    // then the oldest first.
    SortHFSRecords(dirs, CompareDirRecordsForTreeBuilding);
    // 2. Files into the folder record of their parent created last at or
    // before them.
    for (THFSFileRecord* f : P.FileRecords) {
        const int32_t first = FirstFolderOf(dirs, f->fParentID);
        if (first >= 0) PutFile(ChooseFolder(dirs, first, f->fCreateDate), f);
        if (unit()) return;
    }
    // 3. Folders into folders by the same choice.
    for (THFSDirRecord* d : dirs) {
        if (d->dParentID >= 2 && d->dParentID != d->dDirID) {
            const int32_t first = FirstFolderOf(dirs, d->dParentID);
            if (first >= 0) PutDir(ChooseFolder(dirs, first, d->dCreateDate), d);
        }
        if (unit()) return;
    }
    // 4. Empty duplicates go: an empty thread-made folder, or an empty one
    // followed by another record of its ID.
    for (size_t i = 0; i < dirs.size(); ++i) {
        THFSDirRecord* d = dirs[i];
        if (d->dFiles != nullptr || d->dFolders != nullptr) continue;
        const bool duplicate = (i + 1 < dirs.size() && dirs[i + 1]->dDirID == d->dDirID);
        if (!(d->dFlags & HFS_DIR_FROM_THREAD) && !duplicate) continue;
        DetachDir(d);
        FAdapter.DisposeDirRecord(dirs[i]);
    }
    Compact(dirs);
    if (unit()) return;
    // 5. Cycles of parents are cut at their first member in array order.
    for (THFSDirRecord* d : dirs)
        if (d->dParentFolder == nullptr) MarkFolders(d);
    for (THFSDirRecord* d : dirs) {
        if (d->dParentFolder == nullptr || (d->dFlags & HFS_DIR_MARK)) continue;
        DetachDir(d);
        MarkFolders(d);
    }
    for (THFSDirRecord* d : dirs) d->dFlags &= ~HFS_DIR_MARK;
    if (unit()) return;
    // 6. The root: the last record of ID 2, else one made up that takes the
    // items naming ID 2 as their parent.
    P.RootDir = nullptr;
    for (THFSDirRecord* d : dirs) {
        if (d->dDirID > 2) break;
        if (d->dDirID == 2) P.RootDir = d;
    }
    if (P.RootDir != nullptr) {
        // The root is the top of the tree: a root record that names a parent
        // of its own would otherwise hang below a folder that ends up under
        // "Lost Files", below the root again.
        DetachDir(P.RootDir);
    } else {
        P.RootDir = NewDir(P, WideString(), 2, 0, false);
        for (THFSDirRecord* d : dirs)
            if (d->dParentFolder == nullptr && d->dParentID == 2) PutDir(P.RootDir, d);
        for (THFSFileRecord* f : P.FileRecords)
            if (f->fParentFolder == nullptr && f->fParentID == 2) PutFile(P.RootDir, f);
    }
    // 7. Its shown name: "<partition> <HFS|HFS+>(<name or label>)".
    {
        const WideString own = P.RootDir->dKeyName != nullptr ? WideString(P.RootDir->dKeyName) : WideString();
        WideString name = Utf8ToUtf16(std::to_string(P.PrtNo)) + u" " + P.fsName;
        if (!own.empty())
            name += u"(" + own + u")";
        else if (!P.VolumeLabel.empty())
            name += u"(" + P.VolumeLabel + u")";
        SetName(P.RootDir, name);
    }
    // 8. The items without a parent, by the parent ID they name.
    THFSFileRecords lostFiles;
    THFSDirRecords lostDirs;
    for (THFSFileRecord* f : P.FileRecords)
        if (f->fParentFolder == nullptr) lostFiles.push_back(f);
    for (THFSDirRecord* d : dirs)
        if (d->dParentFolder == nullptr && d != P.RootDir) lostDirs.push_back(d);
    std::stable_sort(lostFiles.begin(), lostFiles.end(),
                     [](THFSFileRecord* A, THFSFileRecord* B) { return A->fParentID < B->fParentID; });
    std::stable_sort(lostDirs.begin(), lostDirs.end(),
                     [](THFSDirRecord* A, THFSDirRecord* B) { return A->dParentID < B->dParentID; });
    for (int i = 0; i < 4; ++i)
        if (unit()) return;
    // 9. Items that share a missing parent go together into a numbered
    // folder of that ID under "Lost Files"; a lone item is passed over.
    THFSDirRecord* lostDir = nullptr;
    int32_t unknownDirNo = 0;
    THFSFileRecords leftFiles;
    THFSDirRecords leftDirs;
    {
        size_t i = 0, j = 0;
        THFSDirRecord* current = nullptr;
        while (i < lostDirs.size() || j < lostFiles.size()) {
            if (current != nullptr && i < lostDirs.size() && lostDirs[i]->dParentID == current->dDirID) {
                PutDir(current, lostDirs[i++]);
                continue;
            }
            if (current != nullptr && j < lostFiles.size() && lostFiles[j]->fParentID == current->dDirID) {
                PutFile(current, lostFiles[j++]);
                continue;
            }
            current = nullptr;
            const bool folderFirst =
                i < lostDirs.size() && (j >= lostFiles.size() || lostDirs[i]->dParentID <= lostFiles[j]->fParentID);
            const uint32_t id = folderFirst ? lostDirs[i]->dParentID : lostFiles[j]->fParentID;
            // A second item naming the same parent: the next folder, the
            // next file, or (lists being in ID order) the other list's first.
            const bool twoFiles = !folderFirst && j + 1 < lostFiles.size() && lostFiles[j + 1]->fParentID == id;
            const bool twoDirs = folderFirst && i + 1 < lostDirs.size() && lostDirs[i + 1]->dParentID == id;
            const bool mixed = folderFirst && j < lostFiles.size() && lostFiles[j]->fParentID == id;
            if (twoFiles || twoDirs || mixed) {
                current = CreateUnknownDir(P, lostDir, id, unknownDirNo);
            } else if (folderFirst) {
                leftDirs.push_back(lostDirs[i++]);
            } else {
                leftFiles.push_back(lostFiles[j++]);
            }
        }
    }
    if (unit() || unit()) return;
    // 10. The rest of the lost files, in folders of at most 300.
    THFSDirRecord* batch = nullptr;
    int32_t inBatch = 0;
    for (THFSFileRecord* f : leftFiles) {
        if (batch == nullptr || inBatch == HFS_LOST_FILES_PER_FOLDER) {
            batch = CreateUnknownDir(P, lostDir, f->fParentID, unknownDirNo);
            inBatch = 0;
        }
        PutFile(batch, f);
        ++inBatch;
    }
    if (unit()) return;
    // 11. The rest of the lost folders straight into "Lost Files".
    if (!leftDirs.empty() && lostDir == nullptr) {
        CreateUnknownDir(P, lostDir, 0, unknownDirNo);
        // Only the lost-files folder was wanted: the numbered one goes again.
        THFSDirRecord* extra = P.ExtraDirs.back();
        P.ExtraDirs.pop_back();
        DetachDir(extra);
        FAdapter.DisposeDirRecord(extra);
    }
    for (THFSDirRecord* d : leftDirs) PutDir(lostDir, d);
    if (unit()) return;
    // 12. Unknown marks down the tree.
    SetUnknownFlag(P.RootDir, false);
}

// ---- cross-links ----

void THFSTreeBuilder::SearchCrosslinks(int64_t& CurPos, int64_t Max) {
    int64_t count = 0;
    for (const THFSFilesPartition& p : FAdapter.Partitions()) count += int64_t(p.FileRecords.size()) + 1;
    const double k = count > 0 ? double(Max) * PART_CROSSLINKS / double(count) : 0;
    int64_t done = 0;
    for (THFSFilesPartition& p : FAdapter.Partitions()) {
        SearchPartitionCrosslinks(p);
        done += int64_t(p.FileRecords.size()) + 1;
        if (Report(EP_FILES_HFS_SEARCHING_CROSSLINKS, CurPos + RoundPos(double(done) * k), Max)) return;
    }
    CurPos += RoundPos(double(Max) * PART_CROSSLINKS);
}

void THFSTreeBuilder::SearchPartitionCrosslinks(THFSFilesPartition& P) {
    // Two runs overlap when the later one (by start block) starts before
    // the earlier one ends (32-bit arithmetic, so a run that wraps, and one
    // at BAD_LCN, overlaps nothing after it). Each owner of an overlapping
    // pair is marked by the other's kind: unknown files, else normal (the
    // catalog and extents files are normal owners that are never marked).
    // One sweep each way finds, for every run, whether it overlaps a run of
    // each kind, so a damaged volume with runs over everything costs
    // n log n, not n squared.
    struct TRun {
        uint32_t LCN, End;
        THFSFileRecord* Owner;
        bool Unknown;
    };
    std::vector<TRun> runs;
    auto add = [&](const TRunList& RL, THFSFileRecord* Owner) {
        for (const TRunListRecord& r : RL) runs.push_back({r.LCN, r.LCN + r.Size, Owner, IsUnknownFile(Owner)});
    };
    for (THFSFileRecord* f : P.FileRecords) {
        if (f == nullptr) continue;
        add(f->fDataFork.RunList, f);
        add(f->fResFork.RunList, f);
    }
    add(P.CatFileRunList, nullptr);
    add(P.ExtFileRunList, nullptr);
    P.Tag = int32_t(std::min<size_t>(runs.size(), INT32_MAX));
    if (runs.size() < 2) return;
    std::stable_sort(runs.begin(), runs.end(), [](const TRun& A, const TRun& B) { return A.LCN < B.LCN; });
    const size_t n = runs.size();
    // Overlaps with an earlier run: this one starts before the largest end
    // among the earlier runs of a kind.
    std::vector<uint8_t> kinds(n, 0);  // bit 0: meets a normal run, bit 1: meets an unknown run
    {
        bool anyEnd[2] = {false, false};
        uint32_t maxEnd[2] = {0, 0};
        for (size_t i = 0; i < n; ++i) {
            for (int kind = 0; kind < 2; ++kind)
                if (anyEnd[kind] && runs[i].LCN < maxEnd[kind]) kinds[i] |= uint8_t(1u << kind);
            const int kind = runs[i].Unknown ? 1 : 0;
            if (!anyEnd[kind] || runs[i].End > maxEnd[kind]) maxEnd[kind] = runs[i].End;
            anyEnd[kind] = true;
        }
    }
    // Overlaps with a later run: the nearest later run of a kind starts
    // before this one ends.
    {
        bool any[2] = {false, false};
        uint32_t nextStart[2] = {0, 0};
        for (size_t i = n; i-- > 0;) {
            for (int kind = 0; kind < 2; ++kind)
                if (any[kind] && nextStart[kind] < runs[i].End) kinds[i] |= uint8_t(1u << kind);
            const int kind = runs[i].Unknown ? 1 : 0;
            nextStart[kind] = runs[i].LCN;
            any[kind] = true;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (runs[i].Owner == nullptr) continue;
        if (kinds[i] & 1) runs[i].Owner->fFlags |= HFS_FILE_CROSSLINK_WITH_NORMAL;
        if (kinds[i] & 2) runs[i].Owner->fFlags |= HFS_FILE_CROSSLINK_WITH_UNKNOWN;
    }
}

// ---- raw files ----

bool THFSTreeBuilder::IsStartClusterOfFile(uint32_t Cluster, std::string& Extension) const {
    Extension.clear();
    auto it = std::lower_bound(FFileClusters.begin(), FFileClusters.end(), Cluster,
                               [](THFSFileRecord* F, uint32_t C) { return F->fDataFork.RunList.front().LCN < C; });
    if (it == FFileClusters.end() || (*it)->fDataFork.RunList.front().LCN != Cluster) return false;
    const WideString name = (*it)->fKeyName != nullptr ? WideString((*it)->fKeyName) : WideString();
    Extension = Utf16ToUtf8(ExtractFileExtW(name));
    return true;
}

void THFSTreeBuilder::ProcessRawFiles(TStream64& DiskStream, TScanResult& ScanResult, int64_t& CurPos, int64_t Max) {
    ProcessRawFiles(DiskStream, ScanResult.RawFiles(), ScanResult.BytesPerSector(), CurPos, Max);
}

void THFSTreeBuilder::ProcessRawFiles(TStream64& DiskStream, TSR_RawFiles* RawFiles, uint32_t BytesPerSector,
                                      int64_t& CurPos, int64_t Max) {
    if (Report(EP_FILES_HFS_PROCESSING_RAW_FILES, CurPos, Max)) return;
    const int64_t maxRaw = FFiles != nullptr ? FFiles->GetMaxRAWFileSize() : 0;
    THFSFilesPartitions& parts = FAdapter.Partitions();
    if (maxRaw > 0 && !parts.empty()) {
        FRawK = double(Max) * PART_RAW_FILES / double(parts.size());
        FRawMax = Max;
        for (size_t i = 0; i < parts.size(); ++i) {
            FRawBase = CurPos + RoundPos(double(i) * FRawK);
            PlaceRawFiles(parts[i], DiskStream, RawFiles, BytesPerSector);
            if (FCancel) return;
        }
    }
    CurPos += RoundPos(double(Max) * PART_RAW_FILES);
}

void THFSTreeBuilder::PlaceRawFiles(THFSFilesPartition& P, TStream64& DiskStream, TSR_RawFiles* RawFiles,
                                    uint32_t BytesPerSector) {
    FFileClusters.clear();
    for (THFSFileRecord* f : P.FileRecords)
        if (f != nullptr && !f->fDataFork.RunList.empty()) FFileClusters.push_back(f);
    std::stable_sort(FFileClusters.begin(), FFileClusters.end(), [](THFSFileRecord* A, THFSFileRecord* B) {
        return A->fDataFork.RunList.front().LCN < B->fDataFork.RunList.front().LCN;
    });
    // The blocks the catalogued files and the B-tree files hold are busy: a
    // raw file is never laid over them.
    TRunList busy;
    auto addBusy = [&](const TRunList& RL) {
        for (const TRunListRecord& r : RL)
            if (r.LCN != BAD_LCN && r.Size != 0) busy.push_back(r);
    };
    for (THFSFileRecord* f : P.FileRecords) {
        if (f == nullptr) continue;
        addBusy(f->fDataFork.RunList);
        addBusy(f->fResFork.RunList);
    }
    addBusy(P.CatFileRunList);
    addBusy(P.ExtFileRunList);
    const uint32_t bytesPerSector = BytesPerSector;
    TRawFilesProcessor raw;
    raw.Process(
        P.ZeroLCN, P.SPC, bytesPerSector, P.TotalClusters, busy, RawFiles, &DiskStream,
        FFiles->GetMaxRAWFileSize(),
        [this](uint32_t Cluster, std::string& Ext) { return IsStartClusterOfFile(Cluster, Ext); },
        [this](int32_t, int64_t Maximum, int64_t Position, const std::string& Comment, bool& Cancel) {
            if (!FOnProgress) return;
            const double at = Maximum > 0 ? double(Position) * FRawK / double(Maximum) : 0;
            FOnProgress(EP_FILES_HFS_PROCESSING_RAW_FILES, FRawMax, RoundPos(at) + FRawBase, Comment, Cancel);
        },
        FCancel);
    FFileClusters.clear();
    if (FCancel || raw.GetFoldersCount() == 0 || P.RootDir == nullptr) return;
    THFSDirRecord* rawRoot = NewDir(P, u"Raw Files", 0, HFS_DIR_ARTIFACT | HFS_DIR_RAW, false);
    PutDir(P.RootDir, rawRoot);
    std::vector<THFSDirRecord*> folders;
    for (int32_t i = 0; i < raw.GetFoldersCount(); ++i) {
        TRawFolder rf;
        raw.GetFolder(i, rf);
        THFSDirRecord* d = NewDir(P, rf.Name, 0, HFS_DIR_ARTIFACT | HFS_DIR_RAW, false);
        // A parent index that names no earlier folder hangs the folder in
        // the raw-files folder.
        THFSDirRecord* parent =
            rf.ParentIndex >= 0 && size_t(rf.ParentIndex) < folders.size() ? folders[size_t(rf.ParentIndex)] : rawRoot;
        PutDir(parent, d);
        folders.push_back(d);
    }
    const uint64_t blockBytes = uint64_t(P.SPC) * bytesPerSector;
    for (int32_t i = 0; i < raw.GetFilesCount(); ++i) {
        TRawFile rf;
        if (!raw.GetFiles(i, rf)) continue;
        raw.FreeFile(i);
        THFSFileRecord* f = FAdapter.FileStorage().NewFile();
        f->fFlags = HFS_FILE_RAW;
        WideString name = rf.FileName;
        if (name.empty()) {
            std::string ext;
            if (rf.FileType != nullptr) {
                TRawFileChecker* checker = rf.FileType->RawFileChecker();
                ext = rf.SubType >= 0 && checker != nullptr ? checker->SubTypeCommonExt(rf.SubType)
                                                             : rf.FileType->FCommonExt;
            }
            name = Utf8ToUtf16("file" + std::to_string(rf.Index) + ext);
        }
        f->fKeyName = FAdapter.NamesStorage().NewWideString(name);
        f->fDataFork.Size = rf.Size;
        f->fDataFork.ClustersCnt =
            blockBytes != 0 ? uint32_t(std::min<uint64_t>((uint64_t(std::max<int64_t>(rf.Size, 0)) + blockBytes - 1) /
                                                               blockBytes,
                                                           UINT32_MAX))
                            : 0;
        f->fDataFork.RunList = rf.RunList;
        if (rf.Sparse)
            for (TRunListRecord& r : f->fDataFork.RunList)
                if (r.LCN == 0) r.LCN = BAD_LCN;
        P.RawFiles.push_back(f);
        THFSDirRecord* folder =
            rf.Folder >= 0 && size_t(rf.Folder) < folders.size() ? folders[size_t(rf.Folder)] : rawRoot;
        PutFile(folder, f);
    }
}

// ---- the nodes ----

void THFSTreeBuilder::CreateStaticNodes(int64_t& CurPos, int64_t Max) {
    if (Report(EP_FILES_HFS_SORTING_FILES, CurPos, Max)) return;
    int64_t total = 0;
    for (THFSFilesPartition& p : FAdapter.Partitions()) {
        p.Tag = int32_t(std::min<size_t>(
            p.FileRecords.size() + p.DirRecords.size() + p.ExtraDirs.size() + p.RawFiles.size(), INT32_MAX));
        total += p.Tag;
    }
    FNodesMax = Max;
    FNodesBase = CurPos;
    FNodesDone = 0;
    FNodesK = total > 0 ? double(Max) * PART_TREE / double(total) : 0;
    for (THFSFilesPartition& p : FAdapter.Partitions()) {
        const int64_t before = FNodesDone;
        CreatePartitionNodes(p);
        if (FCancel) return;
        FNodesDone = before + p.Tag;
    }
    CurPos += RoundPos(double(Max) * PART_TREE);
    Report(EP_FILES_HFS_SORTING_FILES, CurPos, Max);
}

void THFSTreeBuilder::CreatePartitionNodes(THFSFilesPartition& P) {
    if (P.RootDir == nullptr || FFiles == nullptr) return;
    // Each record knows its array slot, so that it can be freed the moment
    // its node exists.
    for (THFSFileRecords* a : {&P.FileRecords, &P.RawFiles})
        for (THFSFileRecord*& f : *a)
            if (f != nullptr) f->fPThisItem = &f;
    for (THFSDirRecords* a : {&P.DirRecords, &P.ExtraDirs})
        for (THFSDirRecord*& d : *a)
            if (d != nullptr) d->dPThisItem = &d;
    TSR_HFSVolume* volume = NewStaticChild<TSR_HFSVolume>(*FFiles);
    if (P.SrcPrt != nullptr) {
        volume->InitializeFromHFSPartition(*P.SrcPrt);
    } else {
        volume->FFSType = P.fsType;
        volume->FZeroLCN = P.ZeroLCN;
        volume->FSPC = P.SPC;
        volume->FTotalClusters = P.TotalClusters;
        volume->FPartitionNumber = P.PrtNo;
        volume->FVolumeStart = P.VolumeStart;
        volume->FVolumeSize = P.VolumeSize;
    }
    auto step = [&] {
        ++FNodesDone;
        return Report(EP_FILES_HFS_SORTING_FILES, FNodesBase + RoundPos(double(FNodesDone) * FNodesK), FNodesMax);
    };
    // Depth first: a folder, its files, then each sub-folder in turn; a
    // folder is sorted and counted when all below it is done.
    struct TFrame {
        TST_HFSFolder* Node;
        THFSDirRecord* Record;
        THFSDirRecord* NextSub;
    };
    std::vector<TFrame> stack;
    auto open = [&](TStaticTree& Parent, THFSDirRecord* D) -> bool {
        auto* folder = NewStaticChild<TST_HFSFolder>(Parent);
        folder->InitializeFromTempFolderRecord(*D);
        stack.push_back({folder, D, D->dFolders});
        for (THFSFileRecord* f = D->dFiles; f != nullptr;) {
            THFSFileRecord* next = f->fNextInFolder;
            NewStaticChild<TSL_HFSFile>(*folder)->InitializeFromTempFileRecord(*f);
            FAdapter.DisposeFileRecord(*f->fPThisItem);
            f = next;
            if (step()) return false;
        }
        return true;
    };
    if (!open(*volume, P.RootDir)) return;
    volume->UpdatePointers();
    while (!stack.empty()) {
        TFrame& top = stack.back();
        if (top.NextSub != nullptr) {
            THFSDirRecord* sub = top.NextSub;
            top.NextSub = sub->dNextInFolder;
            TST_HFSFolder* parent = top.Node;
            if (!open(*parent, sub)) return;
            continue;
        }
        TFrame done = top;
        stack.pop_back();
        // The record's slot is found through the record itself; the root
        // record's slot also holds the partition's root pointer.
        if (done.Record == P.RootDir) P.RootDir = nullptr;
        THFSDirRecord** slot = done.Record->dPThisItem;
        FAdapter.DisposeDirRecord(*slot);
        done.Node->SortChildrensByName();
        done.Node->UpdateSizeCounters();
        if (step()) return;
    }
}
