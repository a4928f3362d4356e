// The NTFS processor's tree steps: linking the readers into a folder tree
// under a root folder, gathering what cannot be placed under "Unknown Files",
// marking deleted, unknown and cross-linked items, recording the clusters in
// use, and turning the reader trees into file-tree nodes. Every walk over a
// tree keeps its own stack, so a chain of any depth costs no call stack.
#include <algorithm>
#include <unordered_map>

#include "engine/files/QnNTFSProcessor.h"
#include "engine/files/QnNTFSProcessorSupport.h"
#include "platform/CodePages.h"

using namespace ntfsprocessor;

namespace {

// In NTFS, MFT record 5 is the volume's root directory. An item naming it as parent goes straight
// under the partition's Root, without a search through the folders.
constexpr uint32_t NTFS_ROOT_RECORD = 5;
// A bucket takes this many items before the next one is opened: 650 unknown items fill "Files 1"
// and "Files 2" with 300 each and leave 50 in "Files 3".
constexpr int32_t UNKNOWN_BUCKET_ITEMS = 300;

// Calls Visit(node, value) on Node and everything below it, pre-order; Child
// gives a sub-node's value from its parent's. Visit answers false to leave a
// node's sub-nodes out.
template <class TValue, class TVisit, class TChild>
void WalkDown(TNTFSFileReader* Node, TValue Value, TVisit&& Visit, TChild&& Child) {
    // Each entry carries the value computed for that node, so sibling branches cannot influence
    // one another. The entry is copied out before the pop.
    std::vector<std::pair<TNTFSFileReader*, TValue>> stack{{Node, Value}};
    while (!stack.empty()) {
        auto [n, v] = stack.back();
        stack.pop_back();
        if (!Visit(n, v)) continue;
        const TValue sub = Child(n, v);
        // Sub-nodes are pushed last to first, so the first one is popped next and the walk keeps
        // the order of the sub-nodes.
        for (int32_t i = n->GetSubNodesCount() - 1; i >= 0; --i) stack.emplace_back(n->GetSubNodes(i), sub);
    }
}

// Stops at a node already marked, because an earlier call has marked what lies below it. This also
// ends the walk if it should come round to a node again.
void MarkNodes(TNTFSFileReader* Node) {
    WalkDown(
        Node, 0,
        [](TNTFSFileReader* N, int) {
            if (N->GetMarked()) return false;
            N->SetMarked(true);
            return true;
        },
        [](TNTFSFileReader*, int) { return 0; });
}

// Has no stop at visited nodes, so it may run only once the tree is free of cycles.
void MarkNodesAsUnknown(TNTFSFileReader* Node) {
    WalkDown(
        Node, 0,
        [](TNTFSFileReader* N, int) {
            N->SetUnknown(true);
            return true;
        },
        [](TNTFSFileReader*, int) { return 0; });
}

// Everything below a deleted folder is deleted.
void MarkNodesDeletedSubNodes(TNTFSFileReader* Node, bool Deleted) {
    // The value says whether an ancestor is deleted. With Deleted false, Node keeps its own flag,
    // but if that flag is set everything below receives it. A flag is never taken away: a deleted
    // file in a live folder stays deleted.
    WalkDown(
        Node, Deleted,
        [](TNTFSFileReader* N, bool D) {
            if (D) N->SetDeleted(true);
            return true;
        },
        [](TNTFSFileReader* N, bool D) { return D || N->GetDeleted(); });
}

TNTFSFileReader* NewFolderReader(const WideString& Name, bool Unknown) {
    auto* r = new TNTFSFileReader();
    r->SetName(Name);
    r->SetFolder(true);
    r->SetDeleted(false);
    r->SetUnknown(Unknown);
    return r;
}

// Creates "Unknown Files" on first need and hands it back through the reference, so a partition
// without unknown items gets no such folder. Item must have no parent yet.
void AddUnknownItem(TNTFSFileReader* Root, TNTFSFileReader*& UnknownFolder, TNTFSFileReader* Item,
                    TNTFSFileReaderArray& UnknownSubNodes) {
    if (UnknownFolder == nullptr) {
        UnknownFolder = NewFolderReader(u"Unknown Files", true);
        Root->AddSubNode(UnknownFolder);
    }
    // Only the last bucket can have room, since a new one is opened just when the last is full.
    // The 301st item therefore creates "Files 2", the number being the bucket count plus one.
    if (UnknownSubNodes.empty() || UnknownSubNodes.back()->GetSubNodesCount() >= UNKNOWN_BUCKET_ITEMS) {
        auto* bucket = NewFolderReader(u"Files " + AnsiToWide(IntToStr(int64_t(UnknownSubNodes.size()) + 1)), true);
        UnknownFolder->AddSubNode(bucket);
        UnknownSubNodes.push_back(bucket);
    }
    UnknownSubNodes.back()->AddSubNode(Item);
}

// A and B must each be ascending by LCN, so that records reach AddRunListRecord_Sorted in
// ascending order. R is cleared first and so must not be the same list as A or B.
void MergeSortedRunLists(const TRunList& A, const TRunList& B, TRunList& R) {
    R.clear();
    size_t i = 0, j = 0;
    while (i < A.size() && j < B.size()) {
        if (A[i].LCN >= B[j].LCN)
            AddRunListRecord_Sorted(R, B[j++]);
        else
            AddRunListRecord_Sorted(R, A[i++]);
    }
    for (; i < A.size(); ++i) AddRunListRecord_Sorted(R, A[i]);
    for (; j < B.size(); ++j) AddRunListRecord_Sorted(R, B[j]);
}

}  // namespace

// Folders must be sorted by record number. Several readers may share a number, and then the one
// whose sequence number is nearest to ParentSeq wins: with sequences 3 and 7 and ParentSeq 6, the
// distances are 3 and 1, so the second is chosen. On equal distances the earlier entry stays. The
// result is an index into Folders, or -1 when no folder has that number.
int32_t TNTFSProcessor::FindParent(const TNTFSFileReaderArray& Folders, uint32_t ParentFile, uint16_t ParentSeq) {
    auto it = std::lower_bound(Folders.begin(), Folders.end(), ParentFile,
                               [](const TNTFSFileReader* F, uint32_t No) { return F->GetSelfNo() < No; });
    int32_t best = -1;
    int32_t bestDiff = 0;
    for (; it != Folders.end() && (*it)->GetSelfNo() == ParentFile; ++it) {
        const int32_t diff = std::abs(int32_t((*it)->GetSeqNumber()) - int32_t(ParentSeq));
        const int32_t index = int32_t(it - Folders.begin());
        if (diff == 0) return index;
        if (best < 0 || diff < bestDiff) best = index, bestDiff = diff;
    }
    return best;
}

// Links readers to their parents, groups orphans, breaks cycles, and then places whatever still
// has no parent under "Unknown Files". The order matters: placement relies on each cycle having
// been cut open at one parentless folder, and the final marking walks rely on a finished tree. A
// cancel at any step discards the processor's data through Clear.
void TNTFSProcessor::BuildTree(bool& Cancel, const TEngineProgress& OnProgress) {
    int64_t total = 1;
    // The factors are the passes below: files are linked and placed; folders are linked, checked
    // for cycles and placed. The initial 1 keeps the maximum above zero even without readers.
    for (const TNTFSPrtData& d : FPartitions)
        if (!d.Prt->Raw) total += 2 * int64_t(d.Files.size()) + 3 * int64_t(d.Folders.size());
    TStepProgress progress(EP_FILES_NTFS_BUILDING_FILES_TREE, total, OnProgress, Cancel);
    if (progress.Start()) {
        Clear();
        return;
    }
    // True means cancelled and Clear already done, so the caller must return at once without using
    // d again.
    auto step = [&]() {
        if (!progress.Step()) return false;
        Clear();
        return true;
    };
    for (TNTFSPrtData& d : FPartitions) {
        if (d.Prt->Raw) continue;
        WideString rootName = AnsiToWide(IntToStr(d.Prt->FPartitionNumber));
        // Partition 2 labelled Data becomes "2 NTFS(Data)"; without a label it is "2 NTFS".
        rootName += d.VolumeLabel.empty() ? WideString(u" NTFS") : u" NTFS(" + d.VolumeLabel + u")";
        d.Root = NewFolderReader(rootName, false);

        // FindParent's binary search needs this order. The sort is stable so that folders with the
        // same record number keep their order, which decides ties between equally near sequence
        // numbers.
        std::stable_sort(d.Folders.begin(), d.Folders.end(), [](const TNTFSFileReader* A, const TNTFSFileReader* B) {
            return A->GetSelfNo() < B->GetSelfNo();
        });
        TNTFSFileReaderArray orphans;
        auto link = [&](TNTFSFileReader* R) {
            // Parent number 0 leaves the reader unlinked and outside the orphan groups; it waits
            // for the placement passes.
            if (R->GetParentFile() == 0) return;
            if (R->GetParentFile() == NTFS_ROOT_RECORD) {
                d.Root->AddSubNode(R);
                return;
            }
            // The folder found can be R itself or lie below R when the parent references form a
            // loop. Such loops are left in place here and cut in the cycle pass.
            const int32_t p = FindParent(d.Folders, R->GetParentFile(), R->GetParentSeq());
            if (p >= 0)
                d.Folders[size_t(p)]->AddSubNode(R);
            else
                orphans.push_back(R);
        };
        for (TNTFSFileReader* r : d.Files) {
            link(r);
            if (step()) return;
        }
        for (TNTFSFileReader* r : d.Folders) {
            link(r);
            if (step()) return;
        }

        // Orphans of one missing parent share a lost folder.
        if (orphans.size() >= 2) {
            std::stable_sort(orphans.begin(), orphans.end(), [](const TNTFSFileReader* A, const TNTFSFileReader* B) {
                return A->GetParentFile() < B->GetParentFile();
            });
            int64_t lost = 0;
            // Sorting has put equal parent numbers side by side, so [i, j) is one group. Parents
            // 40, 40 and 52 give "Dir1" with two items, while the single orphan of 52 gets no
            // folder of its own and is placed later.
            for (size_t i = 0; i < orphans.size();) {
                size_t j = i + 1;
                while (j < orphans.size() && orphans[j]->GetParentFile() == orphans[i]->GetParentFile()) ++j;
                if (j - i >= 2) {
                    TNTFSFileReader* dir = NewFolderReader(u"Dir" + AnsiToWide(IntToStr(++lost)), true);
                    // The new folder goes to the end without regard to record numbers, so
                    // d.Folders may no longer be sorted and FindParent must not be called after
                    // this. Being in the list, it passes through the cycle and placement passes
                    // like the others.
                    d.Folders.push_back(dir);
                    for (size_t k = i; k < j; ++k) dir->AddSubNode(orphans[k]);
                }
                i = j;
            }
        }

        // Whatever hangs below the root is marked first, so that the climbs below start only from
        // folders the root does not reach.
        MarkNodes(d.Root);
        // Cycles: a climb from an unmarked folder that meets a folder twice
        // has found a cycle; it is broken at that folder, which becomes the
        // top of its part of the tree. Everything climbed is marked, so each
        // folder is climbed over once.
        // The climb each folder was last met on; no set is emptied per climb.
        std::unordered_map<TNTFSFileReader*, size_t> metOn;
        size_t climb = 0;
        for (TNTFSFileReader* f : d.Folders) {
            if (!f->GetMarked()) {
                // Numbering starts at 1, so the 0 that metOn gives a new entry never counts as
                // met.
                ++climb;
                TNTFSFileReader* top = f;
                metOn[top] = climb;
                // Suppose A lies in B, B in C and C in B. The climb from A meets B, C and then B
                // again, so B is taken out of C and becomes the top. Marking down from B then
                // covers A and C, and neither starts a climb of its own. A folder that is its own
                // parent is cut on the first turn.
                while (top->GetParent() != nullptr && !top->GetParent()->GetMarked()) {
                    TNTFSFileReader* up = top->GetParent();
                    size_t& met = metOn[up];
                    if (met == climb) {
                        up->GetParent()->RemoveSubNode(up);
                        top = up;
                        break;
                    }
                    met = climb;
                    top = up;
                }
                MarkNodes(top);
            }
            if (step()) return;
        }

        // One count runs through folders and files alike, so generated names do not repeat within
        // a partition; it starts again for the next.
        int64_t unnamed = 0;
        auto nameIt = [&](TNTFSFileReader* R) {
            R->SetName(u"Unnamed_" + AnsiToWide(IntToStr(++unnamed)));
            R->SetUnnamed(true);
        };
        // Folders are placed before files and so fill the first buckets. A nameless folder is kept
        // even when empty, unlike a nameless file of size zero.
        for (TNTFSFileReader* f : d.Folders) {
            if (f->GetParent() == nullptr) {
                if (f->GetPWCName() == nullptr || f->GetPWCName()[0] == 0) nameIt(f);
                AddUnknownItem(d.Root, d.UnknownFolder, f, d.UnknownSubNodes);
            }
            if (step()) return;
        }
        // The loop variable is a reference to the slot, so a deleted file leaves a null there. The
        // list is not shortened until Compact, because erasing would disturb the running loop.
        for (TNTFSFileReader*& f : d.Files) {
            if (f->GetParent() == nullptr) {
                if (f->GetPWCName() == nullptr || f->GetPWCName()[0] == 0) {
                    if (f->GetTotalSize() == 0) {
                        delete f;
                        f = nullptr;
                    } else {
                        nameIt(f);
                    }
                }
                if (f != nullptr) AddUnknownItem(d.Root, d.UnknownFolder, f, d.UnknownSubNodes);
            }
            // The step helper is not used here, since it would run Clear at once; the null slots
            // have to be removed first.
            if (progress.Step()) {
                Compact(d.Files);
                Clear();
                return;
            }
        }
        Compact(d.Files);

        // A lone bucket adds nothing but a level, so its items move up: 120 unknown items lie
        // directly in "Unknown Files". They are copied to a list first, because removing sub-nodes
        // changes the bucket being read, and the bucket is emptied before it is deleted.
        if (d.UnknownSubNodes.size() == 1) {
            TNTFSFileReader* bucket = d.UnknownSubNodes.front();
            TNTFSFileReaderArray items;
            for (int32_t i = 0; i < bucket->GetSubNodesCount(); ++i) items.push_back(bucket->GetSubNodes(i));
            while (bucket->GetSubNodesCount() > 0) bucket->RemoveSubNode(bucket->GetSubNodes(bucket->GetSubNodesCount() - 1));
            d.UnknownFolder->RemoveSubNode(bucket);
            delete bucket;
            for (TNTFSFileReader* item : items) d.UnknownFolder->AddSubNode(item);
            // The list still points to the bucket just deleted and must not keep it.
            d.UnknownSubNodes.clear();
        }
        if (d.UnknownFolder != nullptr) {
            MarkNodesAsUnknown(d.UnknownFolder);
            MarkNodesDeletedSubNodes(d.UnknownFolder, false);
        }
        // Runs when all readers have their final parents, so an item moved or linked below a
        // deleted folder is marked too.
        MarkNodesDeletedSubNodes(d.Root, false);
    }
    if (progress.Finish()) Clear();
}

// Collects the non-resident runs of each partition, sorts them by LCN, marks the readers whose
// runs overlap, and builds the lists of clusters in use. It reads the deleted and unknown flags,
// so BuildTree has to have set them before.
void TNTFSProcessor::SearchCrosslinks(bool& Cancel, const TEngineProgress& OnProgress) {
    struct TXL {
        TNTFSFileReader* Reader;
        TRunListRecord Run;
    };
    int64_t total = 1;
    for (TNTFSPrtData& d : FPartitions) {
        // Tag counts the runs that the second loop will collect. It sizes the array and weighs the
        // progress, so both loops must apply the same conditions: not resident, LCN not 0.
        d.Tag = 0;
        for (const TNTFSFileReaderArray* a : {&d.Files, &d.Folders})
            for (const TNTFSFileReader* r : *a)
                for (int32_t i = 0; i < r->GetDataStreamsCount(); ++i) {
                    const TNTFSReaderDataStream p = r->GetDataStreams(i);
                    if (!p.IsResident())
                        d.Tag += std::count_if(p.RunList.begin(), p.RunList.end(),
                                               [](const TRunListRecord& R) { return R.LCN != 0; });
                }
        // This is the sum of the two steps made per partition. With 10 runs it is 34: 24 after the
        // sort and 10 after the layouts are written. Without runs it is 1 and 0.
        total += d.Tag >= 1 ? 3 * d.Tag + d.Tag / 2 - 1 : 1;
    }
    TStepProgress progress(EP_FILES_NTFS_SEARCHING_CROSSLINKS, total, OnProgress, Cancel);
    if (progress.Start()) {
        Clear();
        return;
    }
    for (TNTFSPrtData& d : FPartitions) {
        d.NFilesLayout.clear();
        d.DFilesLayout.clear();
        std::vector<TXL> xl;
        xl.reserve(size_t(d.Tag));
        for (const TNTFSFileReaderArray* a : {&d.Files, &d.Folders})
            for (TNTFSFileReader* r : *a)
                for (int32_t i = 0; i < r->GetDataStreamsCount(); ++i) {
                    const TNTFSReaderDataStream p = r->GetDataStreams(i);
                    if (p.IsResident()) continue;
                    for (const TRunListRecord& run : p.RunList)
                        if (run.LCN != 0) xl.push_back({r, run});
                }
        // Both passes below and the layout lists depend on ascending start clusters.
        std::stable_sort(xl.begin(), xl.end(), [](const TXL& A, const TXL& B) { return A.Run.LCN < B.Run.LCN; });
        if (progress.Step(d.Tag >= 1 ? 2 * d.Tag + d.Tag / 2 - 1 : 1)) {
            Clear();
            return;
        }

        // A run overlaps every later run that starts before its end. The
        // marks a reader gets depend only on the kinds (deleted, unknown) of
        // the readers it overlaps, so for each run and kind it is enough to
        // know whether an earlier run of that kind reaches past its start
        // (the largest end so far) or the next later run of that kind starts
        // before its end: one pass each way instead of every pair.
        auto kindOf = [](const TNTFSFileReader* R) { return (R->GetDeleted() ? 1 : 0) | (R->GetUnknown() ? 2 : 0); };
        // Kind describes the other reader, not R. The plain mark is given only when the other is
        // neither deleted nor unknown; kind 3 sets both special marks.
        auto markFrom = [](TNTFSFileReader* R, int Kind) {
            if (Kind & 1) {
                R->SetCrosslinkWithDeleted(true);
                if (Kind & 2) R->SetCrosslinkWithUnknown(true);
            } else if (Kind & 2) {
                R->SetCrosslinkWithUnknown(true);
            } else {
                R->SetCrosslink(true);
            }
        };
        const size_t n = xl.size();
        uint64_t maxEnd[4] = {0, 0, 0, 0};
        bool any[4] = {false, false, false, false};
        // Ends are exclusive. Take runs of one kind at 100 (size 10), 105 (size 2) and 108 (size
        // 4). Going forward, 105 and 108 lie below the end 110, so the second and third readers
        // are marked. A run enters the table after its own check and so never meets itself.
        for (size_t i = 0; i < n; ++i) {
            const uint64_t start = xl[i].Run.LCN, end = start + xl[i].Run.Size;
            for (int k = 0; k < 4; ++k)
                if (any[k] && maxEnd[k] > start) markFrom(xl[i].Reader, k);
            const int k = kindOf(xl[i].Reader);
            // The largest end is kept, not the latest: in the example the second run ends at 107,
            // yet the first still reaches 110 and touches the third.
            maxEnd[k] = any[k] ? std::max(maxEnd[k], end) : end;
            any[k] = true;
        }
        uint64_t nextStart[4] = {0, 0, 0, 0};
        bool later[4] = {false, false, false, false};
        // The way back marks the earlier run of a pair. In the same example the first run ends at
        // 110, past the next start 105, and is marked; the second ends at 107, before 108, and
        // gets nothing from this pass.
        for (size_t i = n; i-- > 0;) {
            const uint64_t start = xl[i].Run.LCN, end = start + xl[i].Run.Size;
            for (int k = 0; k < 4; ++k)
                if (later[k] && nextStart[k] < end) markFrom(xl[i].Reader, k);
            const int k = kindOf(xl[i].Reader);
            // Starts only fall on the way back, so the latest one seen is the nearest and simply
            // replaces the old value.
            nextStart[k] = start;
            later[k] = true;
        }
        // The clusters of deleted readers are kept apart from those in use. Unknown readers that
        // are not deleted count as in use.
        for (const TXL& x : xl) AddRunListRecord_Sorted(x.Reader->GetDeleted() ? d.DFilesLayout : d.NFilesLayout, x.Run);
        if (progress.Step(d.Tag >= 1 ? d.Tag : 0)) {
            Clear();
            return;
        }

        // The clusters of the FILE records and of the system files are in use too.
        TRunList mft, merged;
        const uint32_t spc = d.Prt->FSectPerClust, zero = d.Prt->FZeroLCN;
        if (spc != 0)
            for (const TRunListRecord& r : d.MFTLayout) {
                // Records before the zero point would wrap below zero in the unsigned subtraction,
                // and an empty one has no last sector.
                if (r.LCN < zero || r.Size == 0) continue;
                // Turns sectors into clusters, counting partly covered clusters whole. With zero
                // 16 and 8 sectors per cluster, 10 sectors from 28 give first 12 / 8 = 1 and last
                // 21 / 8 = 2, so two clusters from cluster 1.
                const uint64_t first = (uint64_t(r.LCN) - zero) / spc;
                const uint64_t last = (uint64_t(r.LCN) + r.Size - 1 - zero) / spc;
                AddRunListRecord_Sorted(mft, {uint32_t(first), uint32_t(last - first + 1)});
            }
        MergeSortedRunLists(d.NFilesLayout, mft, merged);
        d.MFTLayout.clear();
        // NFilesLayout can be the target now, because its former content is already in merged. The
        // two source lists are emptied once taken over.
        MergeSortedRunLists(merged, d.SFilesLayout, d.NFilesLayout);
        d.SFilesLayout.clear();
    }
    if (progress.Finish()) Clear();
}

namespace {

// The progress units of a reader tree: one per folder.
int64_t CountFolders(TNTFSFileReader* Node) {
    if (Node == nullptr) return 0;
    int64_t n = 0;
    WalkDown(
        Node, 0,
        [&](TNTFSFileReader* N, int) {
            // The same test decides in CreateStaticItems what becomes a folder node, so the two
            // must be changed together or the progress total no longer fits.
            if (!N->GetFolder() && N->GetSubNodesCount() == 0) return false;
            ++n;
            return true;
        },
        [](TNTFSFileReader*, int) { return 0; });
    return n;
}

// Turns the reader tree below Node into nodes under Folder, from the last
// sub-node on, freeing each reader once it is done; after a cancel only the
// freeing goes on. Node itself stays with the caller.
void CreateStaticItems(TST_Folder* Folder, TNTFSFileReader* Node, TStepProgress& Progress, bool& Cancel) {
    // Folder is null when a cancel kept the node from being created; the frame then serves just to
    // free the readers below Node.
    struct TFrame {
        TST_Folder* Folder;
        TNTFSFileReader* Node;
    };
    std::vector<TFrame> stack{{Folder, Node}};
    while (!stack.empty()) {
        TFrame& top = stack.back();
        if (top.Node->GetSubNodesCount() > 0) {
            // Taking the last sub-node reverses the order, which does not matter because the
            // finished folder is sorted by name.
            TNTFSFileReader* sub = top.Node->GetSubNodes(top.Node->GetSubNodesCount() - 1);
            // A file reader with sub-nodes also becomes a folder node, since a plain file node is
            // given no children here.
            if (sub->GetFolder() || sub->GetSubNodesCount() > 0) {
                TST_Folder* f = nullptr;
                if (!Cancel && top.Folder != nullptr) {
                    auto* nf = NewStaticChild<TST_NTFSFolder>(*top.Folder);
                    nf->InitializeFromNTFSFileClass(*sub);
                    f = nf;
                }
                // The push may move the frames, so top must not be used after it. The reader stays
                // attached to its parent until its own frame is finished.
                stack.push_back({f, sub});
                continue;
            }
            if (!Cancel && top.Folder != nullptr) NewStaticChild<TSL_NTFSFile>(*top.Folder)->InitializeFromNTFSFileClass(*sub);
            top.Node->RemoveSubNode(sub);
            delete sub;
            continue;
        }
        // Reached when no sub-nodes are left, so the folders below have already been sorted and
        // counted before this one adds up its sizes.
        if (!Cancel && top.Folder != nullptr) {
            top.Folder->SortChildrensByName();
            top.Folder->UpdateSizeCounters();
            // The answer can be ignored: the caller passes the same Cancel flag that Progress was
            // built on, and the loop tests it directly.
            Progress.Step();
        }
        TNTFSFileReader* done = top.Node;
        stack.pop_back();
        if (!stack.empty()) {
            stack.back().Node->RemoveSubNode(done);
            delete done;
        }
    }
}

}  // namespace

// Consumes the reader trees while building the file tree, so the processor cannot build it a
// second time from the same data. After a cancel the current partition's trees are still freed
// before Clear deals with the rest.
void TNTFSProcessor::CreateStaticTree(TStaticTree& Files, bool& Cancel, const TEngineProgress& OnProgress) {
    int64_t total = 1;
    for (TNTFSPrtData& d : FPartitions) total += CountFolders(d.Root) + CountFolders(d.RawRoot);
    TStepProgress progress(EP_FILES_NTFS_SORTING_FILES, total, OnProgress, Cancel);
    if (progress.Start()) {
        Clear();
        return;
    }
    for (TNTFSPrtData& d : FPartitions) {
        TSR_NTFSVolume* volume = d.Prt->Raw ? NewStaticChild<TSR_RAWVolume>(Files) : NewStaticChild<TSR_NTFSVolume>(Files);
        volume->InitializeFromNTFSPartition(*d.Prt);
        // From here the readers live only in the trees.
        d.UnknownSubNodes.clear();
        d.Files.clear();
        d.Folders.clear();
        d.ExtRecs.clear();
        if (d.Root != nullptr) {
            TNTFSFileReader* root = d.Root;
            // Detached from d before the tree is freed, so that a later Clear finds no pointer to
            // deleted readers.
            d.Root = nullptr;
            d.UnknownFolder = nullptr;
            TST_Folder* folder = nullptr;
            if (!Cancel) {
                auto* f = NewStaticChild<TST_NTFSFolder>(*volume);
                f->InitializeFromNTFSFileClass(*root);
                folder = f;
            }
            CreateStaticItems(folder, root, progress, Cancel);
            delete root;
        }
        d.RawFiles.clear();
        d.RawFileCheckers.clear();
        d.FoldersInRawRoot.clear();
        if (d.RawRoot != nullptr) {
            TNTFSFileReader* raw = d.RawRoot;
            d.RawRoot = nullptr;
            TST_Folder* parent = volume->GetRootFolder();
            TST_Folder* folder = nullptr;
            if (!Cancel) {
                // The raw files go into the volume's root folder when there is one, otherwise
                // directly under the volume.
                auto* f = parent != nullptr ? NewStaticChild<TST_NTFSFolder>(*parent) : NewStaticChild<TST_NTFSFolder>(*volume);
                f->InitializeFromNTFSFileClass(*raw);
                folder = f;
            }
            CreateStaticItems(folder, raw, progress, Cancel);
            delete raw;
            // The parent has gained the raw folder as a new child, so its order and sizes are
            // worked out again.
            if (!Cancel && parent != nullptr) {
                parent->SortChildrensByName();
                parent->UpdateSizeCounters();
            }
        }
        if (Cancel) {
            Clear();
            return;
        }
    }
    if (progress.Finish()) Clear();
}
