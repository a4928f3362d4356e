/*
 * Builds the tree of recovered files from a device and its partition candidates, and answers
 * totals and filter switches over the volumes in it. ExtractFiles opens the device as a buffered
 * stream; ExtractFiles_Streamed records options and ids and runs Build, which takes FAT, NTFS and
 * the registered adapters in turn and shortens over-long paths last. The stages share FCancel:
 * once it is set no further stage starts and the tree is emptied. Totals and filters hold no state
 * here but ask each child that is a volume.
 */
#include "engine/QnFilesProcessingRoot.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "engine/base/QnUtils.h"
#include "engine/files/QnFilesNodes.h"
#include "engine/partitions/QnPartitions.h"
#include "engine/scan/QnScanResult.h"
#include "platform/CodePages.h"

namespace {

// A static inside a function is made at its first use, so processors can be set during static
// initialisation in any order. Replacing them is not synchronised, so it has to happen while no
// build is running.
TFilesProcessors& Processors() {
    static TFilesProcessors processors;
    return processors;
}

}  // namespace

void SetFilesProcessors(TFilesProcessors Value) { Processors() = std::move(Value); }
const TFilesProcessors& GetFilesProcessors() { return Processors(); }

// ---- tree slots ----

void TFiles::Create(TStaticTree* AOwner) {
    TStaticRoot::Create(AOwner);
    Clear();
}

// FCancel is left alone: ExtractFiles still reads it after a cancelled build has been cleared. The
// option values set here hold only until a build or a load brings others.
void TFiles::Clear() {
    TStaticRootChanging changing(*this);
    TStaticRoot::Clear();
    FNeedToCheckDateOfFileDescriptors = true;
    FNeedToCheckTimeOfFileDescriptors = true;
    FFATReadWholeCluster = true;
    FMaxRAWFileSize = 1000000;
    FDiskId.clear();
    FDoneQuickScan = false;
    FQuickScanInfo = TQSFileSystemInfo{};
    FDiskFriendlyName.clear();
    FScanResultId = FPartitionsId = FFilesId = TGUID{};
}

void TFiles::SaveToStream(TStream& Stream) {
    TStaticRoot::SaveToStream(Stream);
    // The order is the stored format and LoadFromStream mirrors it. A further field belongs at the
    // end, under a higher class version, so that older streams stay readable.
    StreamWriteBoolean(Stream, FNeedToCheckDateOfFileDescriptors);
    StreamWriteBoolean(Stream, FNeedToCheckTimeOfFileDescriptors);
    StreamWriteBoolean(Stream, FFATReadWholeCluster);
    StreamWriteInt64(Stream, FMaxRAWFileSize);
    StreamWriteItemId(Stream, FDiskId);
    StreamWriteGUID(Stream, FScanResultId);
    StreamWriteGUID(Stream, FPartitionsId);
    StreamWriteGUID(Stream, FFilesId);
    StreamWriteString(Stream, FDiskFriendlyName);
    StreamWriteBoolean(Stream, FDoneQuickScan);
    StreamWrite_QSInfo(Stream, FQuickScanInfo);
    StreamWriteBoolean(Stream, FFATSpecialXPDelFilesCase);
}

void TFiles::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TStaticRootChanging changing(*this);
    // The root's load clears the tree: fields of versions newer than the
    // stored one keep what Clear gives them.
    TStaticRoot::LoadFromStream(Stream, OnGetVersion);
    const uint16_t version = OnGetVersion(StaticClass());
    FNeedToCheckDateOfFileDescriptors = StreamReadBoolean(Stream);
    FNeedToCheckTimeOfFileDescriptors = StreamReadBoolean(Stream);
    FFATReadWholeCluster = StreamReadBoolean(Stream);
    FMaxRAWFileSize = StreamReadInt64(Stream);
    FDiskId = StreamReadItemId(Stream);
    FScanResultId = StreamReadGUID(Stream);
    FPartitionsId = StreamReadGUID(Stream);
    FFilesId = StreamReadGUID(Stream);
    // A version 0 stream ends after the three ids, version 1 adds the name and the quick-scan
    // data, version 2 the last flag. Reading a field the stream lacks would shift everything read
    // after it.
    if (version >= 1) {
        FDiskFriendlyName = StreamReadString(Stream);
        FDoneQuickScan = StreamReadBoolean(Stream);
        StreamRead_QSInfo(Stream, FQuickScanInfo);
    }
    if (version >= 2) FFATSpecialXPDelFilesCase = StreamReadBoolean(Stream);
}

void TFiles::WriteReport(TStaticReport& Report) {
    // Writes Value as it is, so text that may hold markup characters must be escaped by the
    // caller.
    auto element = [&](const char* Tag, const std::string& Value) {
        Report.WriteLn(std::string("<") + Tag + ">" + Value + "</" + Tag + ">");
    };
    Report.WriteLn("<Files>");
    element("ScanId", ScanIdToString(FScanResultId));
    element("PartitionsId", ScanIdToString(FPartitionsId));
    element("FilesId", ScanIdToString(FFilesId));
    Report.WriteLn("<options>");
    element("CheckDateOfFileDescriptors", BoolToStr(FNeedToCheckDateOfFileDescriptors));
    element("CheckTimeOfFileDescriptors", BoolToStr(FNeedToCheckTimeOfFileDescriptors));
    element("FATReadWholeCluster", BoolToStr(FFATReadWholeCluster));
    element("MaxRAWFileSize", std::to_string(FMaxRAWFileSize));
    Report.WriteLn("</options>");
    Report.WriteLn("<diskInfo>");
    element("quickScan", BoolToStr(FDoneQuickScan));
    element("diskID", ItemIdToHexStr(FDiskId));
    // The name comes from the device: escaped, so that the report stays XML.
    element("diskName", TStaticReport::XMLValidateStr(AnsiToWide(FDiskFriendlyName)));
    Report.WriteLn("</diskInfo>");
    if (FDoneQuickScan) WriteReport_QSInfo(Report, FQuickScanInfo);
    for (int32_t i = 0; i < GetChildrensCount(); ++i)
        if (TStaticLeaf* c = GetChildren(i)) c->WriteReport(Report);
    Report.WriteLn("</Files>");
}

// ---- the build ----

bool TFiles::ExtractFiles(TDrives* Drives, TScanResult* ScanResult, TPartitions* Partitions, bool CheckDate,
                          bool CheckTime, bool FATReadWholeCluster, bool FATSpecialXPDelFilesCase,
                          int64_t MaxRAWFileSize, const TEngineProgress& OnProgress, bool& Cancelled) {
    TStaticRootChanging changing(*this);
    // Cleared before the tests, so that a refused call leaves an empty tree and not the result of
    // an earlier build.
    Clear();
    if (Drives == nullptr || Partitions == nullptr) return false;
    // The device is the one the partition list names; Drives only has to contain it.
    const TItemID id = Partitions->DiskId();
    if (!Drives->IsDeviceAvailableForRead(id)) return false;
    const int32_t index = Drives->GetItemIndexById(id);
    if (index < 0) return false;
    const int32_t sectorSize = Drives->GetSectorSize(index);
    // A cancelled build also stops a read in progress.
    TDiskStream disk(Drives, index);
    disk.pCancel = &FCancel;
    // The buffer holds 128 sectors: 65,536 bytes for sectors of 512, 524,288 for 4,096. A size of
    // zero or less, or above 65,536, counts as 512, which keeps the product at 8,388,608 or below.
    // The buffer reads through disk and is declared after it, so it is destroyed first.
    TBufferedReadStream64 buffered(&disk, (sectorSize > 0 && sectorSize <= 65536 ? sectorSize : 512) * 128);
    ExtractFiles_Streamed(id, buffered, ScanResult, Partitions, CheckDate, CheckTime, FATReadWholeCluster,
                          FATSpecialXPDelFilesCase, MaxRAWFileSize, OnProgress);
    // The answer true means that the build was started, not that it was finished: after a cancel
    // it comes with Cancelled set and an empty tree.
    Cancelled = FCancel;
    return true;
}

void TFiles::ExtractFiles_Streamed(const TItemID& DiskId, TStream64& Stream, TScanResult* ScanResult,
                                   TPartitions* Partitions, bool CheckDate, bool CheckTime, bool FATReadWholeCluster,
                                   bool FATSpecialXPDelFilesCase, int64_t MaxRAWFileSize,
                                   const TEngineProgress& OnProgress) {
    TStaticRootChanging changing(*this);
    // Needed although ExtractFiles has cleared already, because this method can also be called
    // directly with a stream.
    Clear();
    // A cancel left over from the previous build would otherwise end this one early.
    FCancel = false;
    FMaxRAWFileSize = MaxRAWFileSize;
    FFATReadWholeCluster = FATReadWholeCluster;
    FFATSpecialXPDelFilesCase = FATSpecialXPDelFilesCase;
    FDiskId = DiskId;
    FFilesId = NewScanId();
    if (ScanResult == nullptr || Partitions == nullptr) return;
    FScanResultId = ScanResult->ScanId();
    FPartitionsId = Partitions->PartitionsId();
    FDiskFriendlyName = Partitions->DiskFriendlyName();
    FDoneQuickScan = Partitions->DoneQuickScan();
    FQuickScanInfo = Partitions->QuickScanInfo();
    // Entries of an intact file system need no plausibility checks.
    FNeedToCheckDateOfFileDescriptors = FDoneQuickScan ? false : CheckDate;
    FNeedToCheckTimeOfFileDescriptors = FDoneQuickScan ? false : CheckTime;
    try {
        Build(Stream, *ScanResult, *Partitions, OnProgress);
    } catch (...) {
        // A partly built tree is not kept; the caller gets the exception and an empty tree.
        Clear();
        throw;
    }
    // The ids and the disk name go together with the partial tree, while FCancel stays set for the
    // caller to read.
    if (FCancel) Clear();
}

void TFiles::Build(TStream64& Stream, TScanResult& ScanResult, TPartitions& Partitions,
                   const TEngineProgress& OnProgress) {
    ProcessFATPartitions(Stream, ScanResult, Partitions, OnProgress, FCancel);
    if (FCancel) return;
    ProcessNTFSPartitions(Stream, ScanResult, Partitions, OnProgress, FCancel);
    if (FCancel) return;
    TFilesProcessingAdapterClasses classes;
    GetFilesProcessingAdapterClasses(classes);
    // Each adapter is made for this tree, run and freed before the next one is made, so one
    // adapter at most exists at a time. Null entries and classes that make nothing are passed
    // over.
    for (TFilesProcessingAdapterClass make : classes) {
        if (make == nullptr) continue;
        std::unique_ptr<TCustomFilesProcessingAdapter> adapter = make(this);
        if (adapter == nullptr) continue;
        adapter->ExtractFiles(Stream, &ScanResult, &Partitions, OnProgress, FCancel);
        if (FCancel) return;
    }
    // Has to come last: path lengths can only be judged once every stage has added its folders and
    // files.
    TruncateNames(FCancel, OnProgress);
}

void TFiles::ProcessFATPartitions(TStream64& Stream, TScanResult& ScanResult, TPartitions& Partitions,
                                  const TEngineProgress& OnProgress, bool& Cancel) {
    // The processor is made, run and freed inside the call.
    if (const auto& process = GetFilesProcessors().ProcessFAT)
        process(*this, Stream, ScanResult, Partitions, OnProgress, Cancel);
}

void TFiles::ProcessNTFSPartitions(TStream64& Stream, TScanResult& ScanResult, TPartitions& Partitions,
                                   const TEngineProgress& OnProgress, bool& Cancel) {
    // As with FAT, the stage does nothing when no processor is set, and the build goes on with the
    // next one.
    if (const auto& process = GetFilesProcessors().ProcessNTFS)
        process(*this, Stream, ScanResult, Partitions, OnProgress, Cancel);
}

// ---- totals and filters ----

int32_t TFiles::GetVolumesCount() const {
    int32_t n = 0;
    // The comparison adds 1 for a volume and 0 for any other child.
    for (int32_t i = 0; i < GetChildrensCount(); ++i) n += GetVolume(i) != nullptr;
    return n;
}

// Index counts all children, not just volumes, and other children give null. With the children
// volume, other, volume the count is 2, but the second volume has index 2; loops must run to
// GetChildrensCount and test for null.
TSR_Volume* TFiles::GetVolume(int32_t Index) const { return dynamic_cast<TSR_Volume*>(GetChildren(Index)); }

namespace {

// TValue sets the range of the sum: the 32-bit file counts wrap at 2^32, the sizes are added in 64
// bits.
template <class TValue, class TGet>
TValue SumOverVolumes(const TFiles& Files, TGet Get) {
    TValue sum = 0;
    for (int32_t i = 0; i < Files.GetChildrensCount(); ++i)
        if (TSR_Volume* v = Files.GetVolume(i)) sum = static_cast<TValue>(sum + Get(*v));
    return sum;
}

template <class TValue, class TGet>
TValue MaxOverVolumes(const TFiles& Files, TGet Get) {
    // Makes the first volume's value count whatever it is: -3 and -7 give -3, not the starting 0.
    // Zero is the answer when there is no volume.
    bool any = false;
    TValue best = 0;
    for (int32_t i = 0; i < Files.GetChildrensCount(); ++i)
        if (TSR_Volume* v = Files.GetVolume(i)) {
            const TValue value = Get(*v);
            if (!any || value > best) best = value;
            any = true;
        }
    return best;
}

template <class TGet>
bool AnyVolume(const TFiles& Files, TGet Get) {
    // Stops at the first volume that agrees, and answers false for a tree without volumes.
    for (int32_t i = 0; i < Files.GetChildrensCount(); ++i)
        if (TSR_Volume* v = Files.GetVolume(i); v != nullptr && Get(*v)) return true;
    return false;
}

// The filter switches live in the volumes alone. A volume added later keeps its own setting, and
// in a tree without volumes a setter has no effect and its getter still answers false.
template <class TSet>
void EveryVolume(TFiles& Files, TSet Set) {
    for (int32_t i = 0; i < Files.GetChildrensCount(); ++i)
        if (TSR_Volume* v = Files.GetVolume(i)) Set(*v);
}

}  // namespace

uint32_t TFiles::GetCFilesCount() const {
    return SumOverVolumes<uint32_t>(*this, [](TSR_Volume& V) { return V.GetCFilesCount(); });
}
int64_t TFiles::GetCFilesSize() const {
    return SumOverVolumes<int64_t>(*this, [](TSR_Volume& V) { return V.GetCFilesSize(); });
}
uint32_t TFiles::GetFilteredFilesCount() const {
    return SumOverVolumes<uint32_t>(*this, [](TSR_Volume& V) { return V.GetFilteredFilesCount(); });
}
int64_t TFiles::GetFilteredFilesSize() const {
    return SumOverVolumes<int64_t>(*this, [](TSR_Volume& V) { return V.GetFilteredFilesSize(); });
}
int32_t TFiles::GetMaxPathSelected() const {
    return MaxOverVolumes<int32_t>(*this, [](TSR_Volume& V) { return V.GetMaxPathSelected(); });
}
int64_t TFiles::GetMaxFileSizeSelected() const {
    return MaxOverVolumes<int64_t>(*this, [](TSR_Volume& V) { return V.GetMaxFileSizeSelected(); });
}
bool TFiles::GetEncryptedFilesSelected() const {
    return AnyVolume(*this, [](TSR_Volume& V) { return V.GetEncryptedFilesSelected(); });
}
// True as soon as one volume shows them, so true does not mean that all volumes do; the setter
// makes them agree.
bool TFiles::GetFilterShowDeleted() const {
    return AnyVolume(*this, [](TSR_Volume& V) { return V.FFilterShowDeleted; });
}
bool TFiles::GetFilterShowNormal() const {
    return AnyVolume(*this, [](TSR_Volume& V) { return V.FFilterShowNormal; });
}
bool TFiles::GetFilterShowRaw() const {
    return AnyVolume(*this, [](TSR_Volume& V) { return V.FFilterShowRaw; });
}
bool TFiles::GetFilterShowUnknown() const {
    return AnyVolume(*this, [](TSR_Volume& V) { return V.FFilterShowUnknown; });
}
void TFiles::SetFilterShowDeleted(bool Value) {
    EveryVolume(*this, [Value](TSR_Volume& V) { V.FFilterShowDeleted = Value; });
}
void TFiles::SetFilterShowNormal(bool Value) {
    EveryVolume(*this, [Value](TSR_Volume& V) { V.FFilterShowNormal = Value; });
}
void TFiles::SetFilterShowRaw(bool Value) {
    EveryVolume(*this, [Value](TSR_Volume& V) { V.FFilterShowRaw = Value; });
}
void TFiles::SetFilterShowUnknown(bool Value) {
    EveryVolume(*this, [Value](TSR_Volume& V) { V.FFilterShowUnknown = Value; });
}

// ---- name shortening ----

namespace {

// One character fewer at the end of Name (the last one becomes a blank, then
// blanks and control characters go from both ends).
WideString DropLastCharacter(WideString Name) {
    // Trimming after the overwrite can take more than one character: "ab c" becomes "ab" followed
    // by two blanks, then "ab".
    if (!Name.empty()) Name.back() = u' ';
    return TrimW(Name);
}

int32_t NameLength(const WideString& Name) { return static_cast<int32_t>(Name.size()); }

// The walk over one volume folder. The folders of the current path are kept
// on a stack with the length of the path they make; the longest stacked name
// (the deepest of equally long ones) is kept in an ordered set, so that each
// shortening step costs a logarithm of the depth, however deep a damaged
// tree nests.
class TNameTruncation {
public:
    // Cancel, OnProgress and Position are held by reference and must outlive the walk. Position
    // runs on from one top folder to the next, measured against one common Total.
    TNameTruncation(bool& Cancel, const TEngineProgress& OnProgress, int64_t Total, int64_t& Position)
        : FCancel(Cancel), FOnProgress(OnProgress), FTotal(Total), FPosition(Position) {}

    // Walks depth first: each turn enters the next subfolder of the topmost frame or, when none is
    // left, leaves that frame. A folder's files are shortened on entry, before its subfolders are
    // visited.
    void Run(TST_Folder& Top) {
        Enter(Top);
        while (!FStack.empty() && !FCancel) {
            // Enter pushes onto FStack and may move its frames, so f must not be used after that
            // call.
            TFrame& f = FStack.back();
            TST_Folder* next = nullptr;
            // NextChild stays in the frame, so on return the search goes on behind the subfolder
            // just finished. With Recurse off the subfolders are skipped and the frame is left.
            if (f.Recurse)
                while (next == nullptr && f.NextChild < f.Folder->GetChildrensCount())
                    next = dynamic_cast<TST_Folder*>(f.Folder->GetChildren(f.NextChild++));
            if (next != nullptr)
                Enter(*next);
            else
                Leave();
        }
    }

private:
    struct TFrame {
        TST_Folder* Folder;
        // Has to equal the length under which the folder stands in FLongest, because Leave and
        // RenameFolder erase by that pair.
        int32_t Length;  // of the folder's name
        int32_t NextChild = 0;
        bool Recurse = true;
    };

    void Enter(TST_Folder& F) {
        WideString name;
        F.GetName(name);
        FStack.push_back({&F, NameLength(name)});
        // Comes after the push, since Depth counts the new frame: the top folder gets depth 0.
        FLongest.insert({NameLength(name), Depth()});
        // The 1 stands for the separator: folders named with 3 and 5 characters make a path length
        // of 4 + 6 = 10.
        FPathLength += int64_t(NameLength(name)) + 1;
        ShortenFiles(FStack.back());
        if (FOnProgress) {
            ++FPosition;
            FOnProgress(EP_FILES_CHECKING_MAX_PATH, FTotal, FPosition, std::string(), FCancel);
        }
    }

    void Leave() {
        // Erased before the pop, while Depth still gives this folder's position.
        FLongest.erase({FStack.back().Length, Depth()});
        FPathLength -= int64_t(FStack.back().Length) + 1;
        FStack.pop_back();
    }

    int32_t Depth() const { return static_cast<int32_t>(FStack.size()) - 1; }

    void RenameFolder(int32_t AtDepth, const WideString& Name) {
        TFrame& f = FStack[size_t(AtDepth)];
        f.Folder->SetName(Name);
        // An ordered set cannot change an entry in place, so the old pair is taken out before
        // Length changes and the new pair is put in after it. The path length moves by the
        // difference only, as the separator stays.
        FLongest.erase({f.Length, AtDepth});
        FPathLength += int64_t(NameLength(Name)) - f.Length;
        f.Length = NameLength(Name);
        FLongest.insert({f.Length, AtDepth});
    }

    void ShortenFiles(TFrame& Frame) {
        TST_Folder& folder = *Frame.Folder;
        for (int32_t i = 0; i < folder.GetChildrensCount(); ++i) {
            auto* file = dynamic_cast<TSL_File*>(folder.GetChildren(i));
            if (file == nullptr) continue;
            WideString name;
            file->GetName(name);
            // FPathLength is read afresh for each file, because shortening for an earlier file may
            // have renamed folders on this path.
            const int64_t length = FPathLength + NameLength(name);
            if (length < FILES_MAX_RELATIVE_PATH) continue;
            // Each round takes at least one character from one name. With a limit of L, a path of
            // L + 2 characters gets 3 rounds and ends at L - 1 or below.
            for (int64_t k = length - (FILES_MAX_RELATIVE_PATH - 1); k > 0; --k) {
                int32_t longest = NameLength(name);
                int32_t winner = -1;  // the depth of the winning folder; -1: the file
                // The last entry is the longest folder name and, among equals, the deepest. On a
                // tie the folder is cut before the file: with a file name and two folder names of
                // 12 characters each, the deeper folder loses one first.
                if (!FLongest.empty() && FLongest.rbegin()->first >= longest) {
                    longest = FLongest.rbegin()->first;
                    winner = FLongest.rbegin()->second;
                }
                // Every name on the path is down to one character or none. Paths further down
                // would be longer still, so the subfolders are not visited; the remaining files of
                // this folder are still tried.
                if (longest < 2) {
                    Frame.Recurse = false;
                    break;
                }
                if (winner >= 0) {
                    WideString folderName;
                    FStack[size_t(winner)].Folder->GetName(folderName);
                    // This shortens the path of everything in and below that folder. The next
                    // round compares the lengths again, so the cuts spread over the long names.
                    RenameFolder(winner, DropLastCharacter(folderName));
                    continue;
                }
                const WideString ext = ExtractFileExtW(name);
                // An extension of up to 15 characters, dot included, is kept and the part before
                // it is cut: "report.txt" becomes "repor.txt". A longer one is treated as ordinary
                // name text and loses characters at its end.
                if (ext.size() >= 16) {
                    name = DropLastCharacter(name);
                } else {
                    WideString base = name.substr(0, name.size() - ext.size());
                    // Cutting further would leave nothing but the extension, so the rounds for
                    // this file end with the length reached so far.
                    if (base.size() < 2) {
                        Frame.Recurse = false;
                        break;
                    }
                    name = DropLastCharacter(base) + ext;
                }
                // Stored in every round, so the file keeps the shortening reached even if a later
                // round breaks off.
                file->SetName(name);
            }
        }
    }

    bool& FCancel;
    const TEngineProgress& FOnProgress;
    int64_t FTotal;
    int64_t& FPosition;
    std::vector<TFrame> FStack;
    // Holds one pair for each stacked frame; the depth keeps folders with names of equal length
    // apart.
    std::set<std::pair<int32_t, int32_t>> FLongest;  // (name length, depth) of the stacked folders
    int64_t FPathLength = 0;                          // every stacked name followed by "\"
};

// The folders at and below F, without recursion.
int64_t CountFolders(TST_Folder& F) {
    int64_t n = 0;
    // The list of folders still to visit takes the place of the call stack; F itself is counted
    // too.
    std::vector<TST_Folder*> pending{&F};
    while (!pending.empty()) {
        TST_Folder* f = pending.back();
        pending.pop_back();
        ++n;
        for (int32_t i = 0; i < f->GetChildrensCount(); ++i)
            if (auto* sub = dynamic_cast<TST_Folder*>(f->GetChildren(i))) pending.push_back(sub);
    }
    return n;
}

}  // namespace

void TFiles::TruncateNames(bool& Cancel, const TEngineProgress& OnProgress) {
    // Paths are measured from these folders, so the volume above them adds nothing to the length.
    std::vector<TST_Folder*> tops;
    for (int32_t i = 0; i < GetChildrensCount(); ++i)
        if (TSR_Volume* v = GetVolume(i))
            for (int32_t j = 0; j < v->GetChildrensCount(); ++j)
                if (auto* f = dynamic_cast<TST_Folder*>(v->GetChildren(j))) tops.push_back(f);
    // The extra 1 keeps the total above zero without folders and leaves the last step to the
    // closing report: top folders of 3 and 4 folders give 8, the walks report up to 7.
    int64_t total = 1;
    for (TST_Folder* f : tops) total += CountFolders(*f);
    int64_t position = 0;
    if (OnProgress) {
        OnProgress(EP_FILES_CHECKING_MAX_PATH, total, 0, std::string(), Cancel);
        if (Cancel) return;
    }
    for (TST_Folder* f : tops) {
        TNameTruncation(Cancel, OnProgress, total, position).Run(*f);
        if (Cancel) return;
    }
    // Brings the progress to its end even when subfolders were skipped and the walks reported
    // fewer steps than were counted.
    if (OnProgress) OnProgress(EP_FILES_CHECKING_MAX_PATH, total, total, std::string(), Cancel);
}
