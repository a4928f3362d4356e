// The volume node: its folder references, stored form, report, the checked
// files' longest path and largest size, and the run-list intersection walk.
#include <algorithm>
#include <limits>

#include "engine/base/QnUtils.h"
#include "engine/files/QnFilesNodes.h"
#include "engine/scan/QnScanResultReport.h"

namespace {

// The longest path among the folders with checked files below F, F's own
// path starting after Prefix units. Lengths only: building every folder's
// text would cost the square of the depth.
int64_t MaxPathSelected(TST_Folder& F, int64_t Prefix) {
    // A folder without checked files answers 0, so it drops out when the caller takes the larger
    // of two roots. Its own path is not counted either.
    if (F.GetCFilesCount() == 0) return 0;
    auto nameLength = [](auto& Node) {
        WideString name;
        Node.GetName(name);
        return static_cast<int64_t>(name.size());
    };
    // The path length of each folder being walked, its name and separator included.
    std::vector<int64_t> lengths{Prefix + nameLength(F) + 1};
    // The back of the stack is the path length up to the folder being walked, so entering a folder
    // pushes and leaving one pops. With Prefix 0, a root named "Docs" gives 0 + 4 + 1 = 5, a
    // subfolder "A" below it 5 + 1 + 1 = 7, and a file "b.txt" in that one 7 + 5 = 12.
    int64_t best = lengths.back();
    WalkFolderTree(
        F,
        [&](TST_Folder& Folder) {
            if (Folder.GetCFilesCount() == 0) return false;
            lengths.push_back(lengths.back() + nameLength(Folder) + 1);
            best = std::max(best, lengths.back());
            return true;
        },
        [&](TSL_File& File) {
            best = std::max(best, lengths.back() + nameLength(File));
            return true;
        },
        [&](TST_Folder&) { lengths.pop_back(); });
    return best;
}

int64_t MaxFileSizeSelected(TST_Folder& F) {
    if (F.GetCFilesCount() == 0) return 0;
    int64_t best = 0;
    // Answering false for a folder without checked files keeps the walk out of that whole branch;
    // inside the others each file is still tested by itself, because a folder can hold checked and
    // unchecked files side by side.
    WalkFolderTree(
        F, [](TST_Folder& Folder) { return Folder.GetCFilesCount() != 0; },
        [&](TSL_File& File) {
            if (File.GetSelected()) best = std::max(best, File.GetFileSize());
            return true;
        },
        [](TST_Folder&) {});
    return best;
}

void FindIntersections(TST_Folder& F, const TRunList& RunList, void* Param,
                       const TFoundRunListIntersectionEvent& OnFound) {
    // Every folder is entered here, whether it has checked files or not: the question is which
    // files occupy the given clusters, and selection plays no part in it.
    WalkFolderTree(
        F, [](TST_Folder&) { return true; },
        [&](TSL_File& File) {
            if (File.HasIntersection(RunList) && OnFound) OnFound(&File, Param);
            return true;
        },
        [](TST_Folder&) {});
}

// The folder's own fields are enclosed in a Data element, and its direct children follow after it.
// Each child writes itself through its own WriteReport, so the deeper levels are left to them.
void WriteFolderWithChildren(TStaticReport& Report, TST_Folder& Folder, const std::string& Tag) {
    Report.WriteLn("<" + Tag + ">");
    Report.WriteLn("<" + Tag + "Data>");
    Folder.WriteReport(Report);
    Report.WriteLn("</" + Tag + "Data>");
    const int32_t n = Folder.GetChildrensCount();
    for (int32_t i = 0; i < n; ++i) Folder.GetChildren(i)->WriteReport(Report);
    Report.WriteLn("</" + Tag + ">");
}

}  // namespace

// ---- TSR_Volume ----

void TSR_Volume::Create(TStaticTree* AOwner) {
    TStaticRoot::Create(AOwner);
    FFilterShowDeleted = FFilterShowUnknown = FFilterShowNormal = FFilterShowRaw = true;
}

// Keeps FRootFolder and FRawRoot in step with the child list. A child that is not a folder changes
// neither pointer.
int32_t TSR_Volume::InsertChild(TStaticLeaf* AChild) {
    const int32_t index = TStaticRoot::InsertChild(AChild);
    // A folder added at the end is the last of its kind, which is the one
    // UpdatePointers keeps; only an insertion elsewhere needs the walk, so
    // loading many children stays linear.
    if (auto* folder = dynamic_cast<TST_Folder*>(AChild)) {
        if (index == int32_t(FChildrens.size()) - 1)
            (folder->GetRaw() ? FRawRoot : FRootFolder) = folder;
        else
            UpdatePointers();
    }
    return index;
}

void TSR_Volume::RemoveChild(TStaticLeaf* AChild) {
    TStaticRoot::RemoveChild(AChild);
    // After the base call AChild is only compared, not followed, because the removal may already
    // have ended its life. When a volume has several folders of one kind, the walk falls back to
    // the last one remaining.
    if (AChild == FRootFolder || AChild == FRawRoot) UpdatePointers();
}

void TSR_Volume::OnAfterLoad() {
    TStaticRoot::OnAfterLoad();
    UpdatePointers();
}

void TSR_Volume::UpdatePointers() {
    // Both pointers are cleared first, so a volume that has lost its last folder of a kind ends
    // with nullptr instead of a pointer to a removed child.
    FRootFolder = nullptr;
    FRawRoot = nullptr;
    for (const auto& child : FChildrens) {
        if (auto* folder = dynamic_cast<TST_Folder*>(child.get())) {
            if (folder->GetRaw())
                FRawRoot = folder;
            else
                FRootFolder = folder;
        }
    }
}

// The fields carry no tags, so LoadFromStream must read them in exactly this order: the base part,
// partition number, flags, the nine partition table values, start, size and rank. A field added
// here has to be added at the same place there.
void TSR_Volume::SaveToStream(TStream& Stream) {
    TStaticRoot::SaveToStream(Stream);
    StreamWriteInteger(Stream, FPartitionNumber);
    StreamWriteInteger(Stream, FFlags);
    for (uint32_t v : {FPartTab.Sector, FPartTab.S1, FPartTab.E1, FPartTab.S2, FPartTab.E2, FPartTab.S3, FPartTab.E3,
                       FPartTab.S4, FPartTab.E4})
        StreamWriteInteger(Stream, v);
    StreamWriteInteger(Stream, FVolumeStart);
    StreamWriteInteger(Stream, FVolumeSize);
    StreamWriteDouble(Stream, FRank);
}

void TSR_Volume::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TStaticRootChanging changing(*this);
    TStaticRoot::LoadFromStream(Stream, OnGetVersion);
    FPartitionNumber = StreamReadInteger(Stream);
    FFlags = StreamReadCardinal(Stream);
    for (uint32_t* v : {&FPartTab.Sector, &FPartTab.S1, &FPartTab.E1, &FPartTab.S2, &FPartTab.E2, &FPartTab.S3,
                        &FPartTab.E3, &FPartTab.S4, &FPartTab.E4})
        *v = StreamReadCardinal(Stream);
    FVolumeStart = StreamReadCardinal(Stream);
    FVolumeSize = StreamReadCardinal(Stream);
    FRank = StreamReadDouble(Stream);
    // The four filters are not part of the stored form, so a loaded volume starts like a created
    // one, with everything shown.
    FFilterShowDeleted = FFilterShowUnknown = FFilterShowNormal = FFilterShowRaw = true;
}

void TSR_Volume::WriteReport(TStaticReport& Report) {
    Report.WriteLn("<Volume>");
    Report.WriteLn("<Number>" + std::to_string(FPartitionNumber) + "</Number>");
    Report.WriteLn("<Flags>" + IntToBin(FFlags, 32) + "</Flags>");
    if (GetHavePartitionTable()) WriteReport_PartitionTable(Report, FPartTab);
    Report.WriteLn("<StartSector>" + std::to_string(FVolumeStart) + "</StartSector>");
    Report.WriteLn("<SizeSectors>" + std::to_string(FVolumeSize) + "</SizeSectors>");
    Report.WriteLn("<Rank>" + FormatRank(FRank) + "</Rank>");
    if (FRootFolder != nullptr) WriteFolderWithChildren(Report, *FRootFolder, "RootFolder");
    if (FRawRoot != nullptr) WriteFolderWithChildren(Report, *FRawRoot, "RawRoot");
    Report.WriteLn("</Volume>");
}

// Adds one figure over all folders directly below the volume, not just the two that the pointers
// name. The addition is done in unsigned 64 bits, where overflow is defined, and then cast back. A
// 32-bit count therefore wraps: 4,000,000,000 + 500,000,000 comes out as 205,032,704.
template <class TValue>
TValue TSR_Volume::SumOverFolders(TValue (TST_Folder::*Get)()) {
    TValue n = 0;
    for (const auto& child : FChildrens)
        if (auto* folder = dynamic_cast<TST_Folder*>(child.get()))
            n = static_cast<TValue>(static_cast<uint64_t>(n) + static_cast<uint64_t>((folder->*Get)()));
    return n;
}

uint32_t TSR_Volume::GetCFilesCount() { return SumOverFolders(&TST_Folder::GetCFilesCount); }
int64_t TSR_Volume::GetCFilesSize() { return SumOverFolders(&TST_Folder::GetCFilesSize); }
uint32_t TSR_Volume::GetFilteredFilesCount() { return SumOverFolders(&TST_Folder::GetFilteredFilesCount); }
int64_t TSR_Volume::GetFilteredFilesSize() { return SumOverFolders(&TST_Folder::GetFilteredFilesSize); }

int32_t TSR_Volume::GetMaxPathSelected() {
    // The raw-files root is saved like the root folder, so its paths count
    // as well.
    int64_t best = 0;
    if (FRootFolder != nullptr) best = MaxPathSelected(*FRootFolder, 0);
    if (FRawRoot != nullptr) best = std::max(best, MaxPathSelected(*FRawRoot, 0));
    // The lengths are summed in 64 bits, so a very deep tree is cut to the largest int32_t here
    // and cannot turn negative in the cast.
    return static_cast<int32_t>(std::min<int64_t>(best, std::numeric_limits<int32_t>::max()));
}

int64_t TSR_Volume::GetMaxFileSizeSelected() {
    int64_t best = 0;
    if (FRootFolder != nullptr) best = MaxFileSizeSelected(*FRootFolder);
    if (FRawRoot != nullptr) best = std::max(best, MaxFileSizeSelected(*FRawRoot));
    return best;
}

void TSR_Volume::FindItemsThatIntersectWithRunList(const TRunList& RunList, void* Param,
                                                   const TFoundRunListIntersectionEvent& OnFound) {
    // An empty list can meet no file, so the walk over the whole tree is saved.
    if (RunList.empty()) return;
    for (const auto& child : FChildrens)
        if (auto* folder = dynamic_cast<TST_Folder*>(child.get())) FindIntersections(*folder, RunList, Param, OnFound);
}
