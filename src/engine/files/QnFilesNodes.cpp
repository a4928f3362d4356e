// Files and folders: kinds, counters, selection, show filters and paths.
//
// Totals are kept with wrapping arithmetic: a stored tree may carry any
// counter values, and a sum of them must not be undefined behaviour.
#include "engine/files/QnFilesNodes.h"

#include "engine/base/QnUtils.h"

namespace {

// Goes through uint64_t because signed overflow is undefined while unsigned addition wraps. Adding
// a negative amount works the same way: 5 plus the wrapped form of -3 comes back as 2.
int64_t AddWrap(int64_t A, int64_t B) { return static_cast<int64_t>(static_cast<uint64_t>(A) + static_cast<uint64_t>(B)); }
int64_t SubWrap(int64_t A, int64_t B) { return static_cast<int64_t>(static_cast<uint64_t>(A) - static_cast<uint64_t>(B)); }

// Position of a single kind bit in FolderCountersKinds, so 0x800000 gives 0 and 0x100000 gives 3.
// A value that is not exactly one of the four bits, such as a union of two, gives -1.
int32_t KindIndex(uint32_t Flag) {
    for (int32_t k = 0; k < 4; ++k)
        if (FolderCountersKinds[k] == Flag) return k;
    return -1;
}

// Null both when the node has no owner and when its owner is not a folder. Loops that climb with
// this therefore end below the volume, which is a tree root and not a TST_Folder.
TST_Folder* OwnerFolder(const TStaticLeaf& Node) { return dynamic_cast<TST_Folder*>(Node.GetOwner()); }

// For callers that need the show filters, which live on the volume. The result is a reference, so
// a folder whose root is no volume must end in the exception.
TSR_Volume& VolumeOf(const TST_Folder& Folder) {
    auto* volume = dynamic_cast<TSR_Volume*>(Folder.GetRoot());
    if (volume == nullptr) throw EInvalidCast("Invalid class typecast");
    return *volume;
}

bool KindShown(const TSR_Volume& Volume, uint32_t Flag) {
    switch (Flag) {
        case FOLDER_HAVE_COUNTERS_NORMAL: return Volume.FFilterShowNormal;
        case FOLDER_HAVE_COUNTERS_DELETED: return Volume.FFilterShowDeleted;
        case FOLDER_HAVE_COUNTERS_UNKNOWN: return Volume.FFilterShowUnknown;
        case FOLDER_HAVE_COUNTERS_RAW: return Volume.FFilterShowRaw;
        default: return false;
    }
}

// Owner names put in front of Path, each followed by a backslash, collected
// first so that a deep tree costs one pass over its names.
void PrefixOwnerNames(const TStaticLeaf& Node, WideString& Path) {
    std::vector<WideString> names;
    for (TST_Folder* f = OwnerFolder(Node); f != nullptr; f = OwnerFolder(*f)) {
        names.emplace_back();
        f->GetName(names.back());
    }
    WideString out;
    // The test decrements after comparing, so the unsigned index runs from size-1 down to 0 and an
    // empty list skips the loop.
    for (size_t i = names.size(); i-- > 0;) {
        out += names[i];
        out += u'\\';
    }
    Path = out + Path;
}

}  // namespace

// ---- TSL_File ----

uint32_t TSL_File::GetKindFlag() {
    // Raw first: a raw file that is also deleted or unknown is counted,
    // checked and filtered as raw, so that its folder's totals and its own
    // check mark always land in the same record.
    if (GetRaw()) return FOLDER_HAVE_COUNTERS_RAW;
    if (GetDeleted()) return FOLDER_HAVE_COUNTERS_DELETED;
    if (GetUnknown()) return FOLDER_HAVE_COUNTERS_UNKNOWN;
    return FOLDER_HAVE_COUNTERS_NORMAL;
}

// Applies the filter of the file's single kind: a raw file that is also deleted follows
// FFilterShowRaw alone, whatever FFilterShowDeleted says.
bool TSL_File::GetFilteredVisible() {
    TST_Folder* owner = OwnerFolder(*this);
    if (owner == nullptr) throw EInvalidCast("Invalid class typecast");
    return KindShown(VolumeOf(*owner), GetKindFlag());
}

void TSL_File::SetSelected(bool Value) {
    // The delta below assumes a real change of state. Without this exit, checking a checked file
    // again would add its size and count to every folder above a second time.
    if (GetSelected() == Value) return;
    InternalSetSelected(Value);
    const int64_t size = GetFileSize();
    TCountersArray delta(1);
    delta[0].CSize = Value ? size : SubWrap(0, size);
    // Minus one in unsigned form: adding 0xFFFFFFFF to a count of 5 wraps to 4, so UpdateCounters
    // needs only addition for both directions.
    delta[0].CFilesCnt = Value ? 1u : static_cast<uint32_t>(-1);
    // The delta goes to the one record of the file's kind, the same kind UpdateSizeCounters files
    // it under. A file outside a folder just gets its mark.
    if (TST_Folder* owner = OwnerFolder(*this)) owner->UpdateCounters(GetKindFlag(), delta);
}

void TSL_File::GetPath(bool IncludeName, WideString& Path) {
    Path.clear();
    if (IncludeName) GetName(Path);
    PrefixOwnerNames(*this, Path);
}

// Tests every owner on the way up, whatever its class, so it answers null where GetFilteredVisible
// would raise.
TSR_Volume* TSL_File::FindVolume() {
    for (TStaticTree* t = GetOwner(); t != nullptr; t = t->GetOwner())
        if (auto* volume = dynamic_cast<TSR_Volume*>(t)) return volume;
    return nullptr;
}

namespace {

// Calls OnRun for every cluster run of the non-resident streams, sparse runs
// left out, until it answers true; answers whether it did.
template <class TOnRun>
bool ForEachClusterRun(TSL_File& File, TOnRun OnRun) {
    const int32_t count = File.GetStreamsRealCount();
    for (int32_t i = 0; i < count; ++i) {
        // Declared inside the loop so that each stream starts with an empty run list and zero
        // flags.
        TStreamInfo info;
        File.GetRealDataStreamInfo(i, info);
        if (HasStreamFlag(info.Flags, sfResident)) continue;
        // LCN 0 means a hole only in a stream flagged sparse. In any other stream a run at cluster
        // 0 is a real one and is passed on.
        const bool sparse = HasStreamFlag(info.Flags, sfSparse);
        for (const TRunListRecord& run : info.RunList)
            if (!(sparse && run.LCN == 0) && OnRun(run)) return true;
    }
    return false;
}

}  // namespace

void TSL_File::GetAllDataStreamsClusters(TRunList& RunList) {
    RunList.clear();
    ForEachClusterRun(*this, [&](const TRunListRecord& Run) {
        // Answering false keeps the walk going, so that the runs of all streams are gathered.
        RunList.push_back(Run);
        return false;
    });
    SortRunList(RunList);
}

// Stops at the first run that meets the list, leaving the remaining streams unread.
bool TSL_File::HasIntersection(const TRunList& RunList) {
    return ForEachClusterRun(
        *this, [&](const TRunListRecord& Run) { return BlockIntersectsSortedRunList(RunList, Run.LCN, Run.Size); });
}

// A null stream is passed through unchanged. The callback captures this file by raw pointer, which
// is why the stream has to be gone before the file is.
std::unique_ptr<TQnFileStream> TSL_File::WatchReads(std::unique_ptr<TQnFileStream> Stream) {
    if (Stream == nullptr) return Stream;
    // Sectors that failed before this point can no longer trigger a callback, so the count is
    // checked first. Once the file is marked, no callback is needed.
    if (Stream->GetUnreadableSectors() > 0) {
        SetCorrupted();  // met while the stream was made (a resident value)
    } else {
        Stream->OnUnreadableSectors = [this] { SetCorrupted(); };
    }
    return Stream;
}

void TSL_File::WriteReport(TStaticReport& Report) {
    WideString name;
    GetName(name);
    Report.WriteLn("<File>");
    // The name is the only free text in the report entry, so it alone passes through
    // XMLValidateStr; the rest are numbers and fixed tags.
    Report.WriteLn("<Name>" + TStaticReport::XMLValidateStr(name) + "</Name>");
    Report.WriteLn("<Size>" + std::to_string(GetFileSize()) + "</Size>");
    Report.WriteLn("<StreamsCount>" + std::to_string(GetStreamsRealCount()) + "</StreamsCount>");
    Report.WriteLn("<FileAttributes>");
    if (GetRaw()) Report.WriteLn("<Raw>true</Raw>");
    if (GetDeleted()) Report.WriteLn("<Deleted>true</Deleted>");
    if (GetUnknown()) Report.WriteLn("<Unknown>true</Unknown>");
    if (GetEncrypted()) Report.WriteLn("<Encrypted>true</Encrypted>");
    if (GetCompressed()) Report.WriteLn("<Compressed>true</Compressed>");
    if (GetCrosslinkWithNormalFile()) Report.WriteLn("<XLinkNormal>true</XLinkNormal>");
    if (GetCrosslinkWithDeletedFile()) Report.WriteLn("<XLinkDel>true</XLinkDel>");
    if (GetCrosslinkWithUnknownFile()) Report.WriteLn("<XLinkUnk>true</XLinkUnk>");
    if (GetCorrupted()) Report.WriteLn("<Corrupted>true</Corrupted>");
    Report.WriteLn("</FileAttributes>");
    Report.WriteLn("</File>");
}

// ---- TST_Folder: counters ----

int32_t TST_Folder::GetCounterIndexByFlag(uint32_t Flag) {
    if (KindIndex(Flag) < 0) return -1;
    const uint32_t flags = GetFlags();
    if ((flags & Flag) == 0) return -1;
    int32_t index = -1;
    for (uint32_t kind : FolderCountersKinds) {
        if (flags & kind) ++index;
        if (kind == Flag) break;
    }
    return index;
}

TCountersRecord* TST_Folder::CounterPtr(uint32_t Flag) {
    const int32_t index = GetCounterIndexByFlag(Flag);
    // The index comes from the flags word and the records from FCounters, and the two are loaded
    // separately. The bounds check covers flags that name more kinds than there are records.
    if (index < 0 || static_cast<size_t>(index) >= FCounters.size()) return nullptr;
    return &FCounters[static_cast<size_t>(index)];
}

// Returns a copy, so changes to it do not reach the folder; UpdateCounters uses CounterPtr for
// that.
TCountersRecord TST_Folder::Counter(uint32_t Flag) {
    const TCountersRecord* rec = CounterPtr(Flag);
    return rec != nullptr ? *rec : TCountersRecord{};
}

TCountersRecord TST_Folder::SumCounters(bool OnlyShown) {
    // A null volume means no filtering. Only the filtered sums look the volume up, so the plain
    // totals also work on a folder outside a volume.
    const TSR_Volume* volume = OnlyShown ? &VolumeOf(*this) : nullptr;
    TCountersRecord sum;
    for (uint32_t kind : FolderCountersKinds) {
        if (volume != nullptr && !KindShown(*volume, kind)) continue;
        const TCountersRecord rec = Counter(kind);
        sum.Size = AddWrap(sum.Size, rec.Size);
        sum.FilesCnt += rec.FilesCnt;
        sum.CSize = AddWrap(sum.CSize, rec.CSize);
        sum.CFilesCnt += rec.CFilesCnt;
    }
    return sum;
}

uint32_t TST_Folder::GetFilesCount() { return SumCounters(false).FilesCnt; }
int64_t TST_Folder::GetFilesSize() { return SumCounters(false).Size; }
uint32_t TST_Folder::GetCFilesCount() { return SumCounters(false).CFilesCnt; }
int64_t TST_Folder::GetCFilesSize() { return SumCounters(false).CSize; }
uint32_t TST_Folder::GetFilteredFilesCount() { return SumCounters(true).FilesCnt; }
int64_t TST_Folder::GetFilteredFilesSize() { return SumCounters(true).Size; }
uint32_t TST_Folder::GetFilteredCFilesCount() { return SumCounters(true).CFilesCnt; }
int64_t TST_Folder::GetFilteredCFilesSize() { return SumCounters(true).CSize; }

// Counters is indexed like FolderCountersKinds. If only normal and raw have files, two records are
// kept and raw moves from index 3 to index 1.
void TST_Folder::AssignCounters(const TCountersRecord (&Counters)[4]) {
    uint32_t flags = GetFlags();
    TCountersArray kept;
    for (int32_t k = 0; k < 4; ++k) {
        if (Counters[k].FilesCnt != 0) {
            flags |= FolderCountersKinds[k];
            kept.push_back(Counters[k]);
        } else {
            // Only the bits of the four kinds are set or cleared; the rest of the flags word is
            // carried over.
            flags &= ~FolderCountersKinds[k];
        }
    }
    // The presence bits and FCounters must change together, since the bits decide which record
    // belongs to which kind.
    SetFlags(flags);
    FCounters.swap(kept);
}

// Does not recurse: sub-folders contribute their cached records, so they must be up to date first.
// InternalChangeSelection ensures this by recounting each folder as the walk leaves it.
void TST_Folder::UpdateSizeCounters() {
    TCountersRecord rec[4] = {};
    for (const auto& child : FChildrens) {
        if (auto* folder = dynamic_cast<TST_Folder*>(child.get())) {
            for (int32_t k = 0; k < 4; ++k) {
                const TCountersRecord c = folder->Counter(FolderCountersKinds[k]);
                rec[k].Size = AddWrap(rec[k].Size, c.Size);
                rec[k].FilesCnt += c.FilesCnt;
                rec[k].CSize = AddWrap(rec[k].CSize, c.CSize);
                rec[k].CFilesCnt += c.CFilesCnt;
            }
        } else if (auto* file = dynamic_cast<TSL_File*>(child.get())) {
            // GetKindFlag returns exactly one of the four kind bits, so KindIndex cannot give -1
            // here.
            TCountersRecord& r = rec[KindIndex(file->GetKindFlag())];
            const int64_t size = file->GetFileSize();
            r.Size = AddWrap(r.Size, size);
            ++r.FilesCnt;
            if (file->GetSelected()) {
                r.CSize = AddWrap(r.CSize, size);
                ++r.CFilesCnt;
            }
        }
    }
    AssignCounters(rec);
}

// Changes the checked totals only; Size and FilesCnt stay. A folder that has no record for a kind
// skips it, and none is created.
void TST_Folder::UpdateCounters(uint32_t Flags, const TCountersArray& Delta) {
    for (TST_Folder* f = this; f != nullptr; f = OwnerFolder(*f)) {
        // Delta's records follow the kinds of Flags, whatever kinds f has.
        size_t next = 0;
        for (uint32_t kind : FolderCountersKinds) {
            if ((Flags & kind) == 0) continue;
            // Advances for each kind in Flags even if this folder lacks it. With normal and raw in
            // Flags, a folder holding only raw still takes Delta[1], not Delta[0].
            const size_t index = next++;
            // A Delta shorter than the kinds in Flags ends the folder's update instead of being
            // read past its end.
            if (index >= Delta.size()) break;
            if (TCountersRecord* rec = f->CounterPtr(kind)) {
                rec->CSize = AddWrap(rec->CSize, Delta[index].CSize);
                rec->CFilesCnt += Delta[index].CFilesCnt;
            }
        }
    }
}

// Writes only the count and the packed records. Which kind each belongs to is known from the flags
// word, which must be stored elsewhere. LoadCounters reads the fields in this same order.
void TST_Folder::SaveCounters(TStream& Stream) {
    StreamWriteInteger(Stream, static_cast<int32_t>(FCounters.size()));
    for (const auto& rec : FCounters) {
        StreamWriteInt64(Stream, rec.Size);
        StreamWriteInteger(Stream, rec.FilesCnt);
        StreamWriteInt64(Stream, rec.CSize);
        StreamWriteInteger(Stream, rec.CFilesCnt);
    }
}

void TST_Folder::LoadCounters(TStream& Stream) {
    const int32_t count = StreamReadInteger(Stream);
    if (count < 0) throw EReadError("Read Error");
    // Grown record by record: the stored count sizes nothing before the
    // bytes behind it have been read.
    TCountersArray counters;
    for (int32_t i = 0; i < count; ++i) {
        TCountersRecord rec;
        rec.Size = StreamReadInt64(Stream);
        rec.FilesCnt = StreamReadCardinal(Stream);
        rec.CSize = StreamReadInt64(Stream);
        rec.CFilesCnt = StreamReadCardinal(Stream);
        counters.push_back(rec);
    }
    // Reached only after every record has been read, so an exception in the loop leaves the old
    // counters in place.
    FCounters.swap(counters);
}

// ---- TST_Folder: selection and filters ----

bool TST_Folder::GetFilteredVisible() {
    // Looked up before the filters are tested, so a folder outside a volume raises even if it is
    // empty.
    const TSR_Volume& volume = VolumeOf(*this);
    if (volume.FFilterShowDeleted && volume.FFilterShowUnknown && volume.FFilterShowNormal && volume.FFilterShowRaw)
        return true;
    return GetFilteredFilesCount() != 0;
}

bool TST_Folder::GetHaveSubFolders() {
    for (const auto& child : FChildrens)
        if (auto* folder = dynamic_cast<TST_Folder*>(child.get()))
            if (folder->GetFilteredVisible()) return true;
    return false;
}

// Judges only the kinds now shown: with deleted files hidden, a folder whose normal files are all
// checked is ssSelected even if its deleted ones are not. A folder with no shown files is
// ssNotSelected.
TFolderSelectionState TST_Folder::GetSelectedState() {
    const uint32_t checked = GetFilteredCFilesCount();
    if (checked == 0) return ssNotSelected;
    return checked == GetFilteredFilesCount() ? ssSelected : ssPartiallySelected;
}

// A sub-folder that Enter turns down is neither changed nor recounted, but its cached totals still
// count in its parent's recount.
void TST_Folder::InternalChangeSelection(bool Value, bool OnlyVisible) {
    // Each folder's totals follow its sub-folders', so they are updated as
    // the walk leaves it.
    WalkFolderTree(
        *this, [&](TST_Folder& Folder) { return !OnlyVisible || Folder.GetFilteredVisible(); },
        [&](TSL_File& File) {
            // Sets the bare mark, because SetSelected would climb to the top of the tree for each
            // file; the recount on leaving each folder replaces that.
            if (!OnlyVisible || File.GetFilteredVisible()) File.InternalSetSelected(Value);
            return true;
        },
        [](TST_Folder& Folder) { Folder.UpdateSizeCounters(); });
}

void TST_Folder::ChangeSelection(bool Value, bool OnlyVisible) {
    TCountersRecord before[4];
    // Copied before the walk, which rebuilds this folder's records and may move them to other
    // indexes.
    for (int32_t k = 0; k < 4; ++k) before[k] = Counter(FolderCountersKinds[k]);
    const uint32_t oldKinds = GetFlags() & FOLDER_HAVE_COUNTERS_MASK;
    InternalChangeSelection(Value, OnlyVisible);
    // Selection leaves the present kinds as they were in a sound tree; the
    // union also carries a change of a stored tree whose counters were stale.
    const uint32_t kinds = oldKinds | (GetFlags() & FOLDER_HAVE_COUNTERS_MASK);
    TCountersArray delta;
    for (int32_t k = 0; k < 4; ++k) {
        if ((kinds & FolderCountersKinds[k]) == 0) continue;
        const TCountersRecord after = Counter(FolderCountersKinds[k]);
        TCountersRecord d;
        d.CSize = SubWrap(after.CSize, before[k].CSize);
        // Wraps when files were unchecked: from 3 to 1 gives 0xFFFFFFFE, and adding that to an
        // owner's count of 10 gives 8.
        d.CFilesCnt = after.CFilesCnt - before[k].CFilesCnt;
        delta.push_back(d);
    }
    // Starts at the owner because the walk has already recounted this folder; starting here would
    // apply the change to it twice.
    if (TST_Folder* owner = OwnerFolder(*this)) owner->UpdateCounters(kinds, delta);
}

// ---- TST_Folder: paths, sorting, report ----

void TST_Folder::GetPath(bool IncludeName, WideString& Path) {
    Path.clear();
    if (IncludeName) {
        GetName(Path);
        // Added here because PrefixOwnerNames ends only the owners' names with a backslash, and a
        // folder's own path must end with one too.
        Path += u'\\';
    }
    PrefixOwnerNames(*this, Path);
}

void TST_Folder::SortChildrensByName() {
    // Plain pointers for sorting, while FChildrens still owns the nodes. The sort must hand back
    // the same pointers, each once, or nodes would be lost or deleted twice.
    std::vector<TStaticLeaf*> items;
    items.reserve(FChildrens.size());
    for (const auto& child : FChildrens) items.push_back(child.get());
    SortByFileFolderName(items);
    // The same nodes in the new order: ownership moves between slots only.
    for (auto& child : FChildrens) child.release();
    // The slots were emptied by release above, so reset deletes nothing. On a filled slot it would
    // destroy a node that another slot is about to receive.
    for (size_t i = 0; i < items.size(); ++i) FChildrens[i].reset(items[i]);
}

void TST_Folder::WriteReport(TStaticReport& Report) {
    WideString name;
    GetName(name);
    Report.WriteLn("<Folder>");
    Report.WriteLn("<Name>" + TStaticReport::XMLValidateStr(name) + "</Name>");
    if (GetRaw()) Report.WriteLn("<Raw>True</Raw>");
    if (GetDeleted()) Report.WriteLn("<Deleted>True</Deleted>");
    if (GetUnknown()) Report.WriteLn("<Unknown>True</Unknown>");
    Report.WriteLn("<FilesCount>" + std::to_string(GetFilesCount()) + "</FilesCount>");
    Report.WriteLn("<FilesSize>" + std::to_string(GetFilesSize()) + "</FilesSize>");
    struct TKindTag {
        uint32_t Flag;
        const char* Tag;
    };
    // The report order differs from FolderCountersKinds (raw comes second here), so records are
    // fetched by flag and never by position.
    static constexpr TKindTag tags[4] = {{FOLDER_HAVE_COUNTERS_NORMAL, "Normal"},
                                         {FOLDER_HAVE_COUNTERS_RAW, "Raw"},
                                         {FOLDER_HAVE_COUNTERS_DELETED, "Deleted"},
                                         {FOLDER_HAVE_COUNTERS_UNKNOWN, "Unknown"}};
    for (const TKindTag& t : tags) {
        const TCountersRecord rec = Counter(t.Flag);
        // Kinds without files are left out of the report, which also covers absent kinds, since
        // Counter gives them a zero record.
        if (rec.FilesCnt == 0) continue;
        const std::string tag = t.Tag;
        Report.WriteLn("<" + tag + "FilesCount>" + std::to_string(rec.FilesCnt) + "</" + tag + "FilesCount>");
        Report.WriteLn("<" + tag + "FilesSize>" + std::to_string(rec.Size) + "</" + tag + "FilesSize>");
    }
    Report.WriteLn("</Folder>");
}

bool EncryptedSelected(TST_Folder& F) {
    // WalkFolderTree does not call Enter for its root, so the root needs this check of its own.
    if (F.GetCFilesCount() == 0) return false;
    // The file callback answers false on the first encrypted and checked file, which makes the
    // walk return false, hence the negation. Branches without checked files are skipped by their
    // cached counts, so the answer depends on those counts being current.
    return !WalkFolderTree(
        F, [](TST_Folder& Folder) { return Folder.GetCFilesCount() != 0; },
        [](TSL_File& File) { return !(File.GetEncrypted() && File.GetSelected()); }, [](TST_Folder&) {});
}
