/*
 * Collects what a scan finds for each file type and sorts, saves, loads and reports it.
 * CreateFileTypes has to run before any sector is offered: it builds a TSR_RawFileType per checker
 * and registers it with the TRawFileIdentifier, which hands the node back in the Data of a match.
 * Content matches then run through AddFound and AddItem into a TSL_RawFilesListArray, while FAT
 * entries and NTFS records are routed by extension to sibling roots. List items point to their
 * runs by offset into their own array's store, so an item can't change arrays without its runs
 * being copied. Finalize belongs after the last sector.
 */
#include "engine/scan/QnScanResultRaw.h"

#include <algorithm>
#include <cstring>

#include "engine/base/QnByteOrder.h"
#include "engine/base/QnUtils.h"
#include "engine/ntfs/QnNTfsFileReader.h"
#include "engine/scan/QnScanResultReport.h"
#include "platform/CodePages.h"

namespace {

// Value is written as it stands, so free text has to go through Text first; numbers and fixed
// words need no such step.
void Line(TStaticReport& Report, const char* Tag, const std::string& Value) {
    Report.WriteLn(std::string("<") + Tag + ">" + Value + "</" + Tag + ">");
}

std::string Text(const std::string& S) { return TStaticReport::XMLValidateStr(AnsiToWide(S)); }

}  // namespace

// LastDelimiterW counts from 1 and answers 0 when nothing is found, so the delimiter is at index
// at - 1 and the extension starts at index at. For "a.tar.gz" at is 6, Name[5] is the dot and the
// result is "gz". In "dir.x\file" the last delimiter is the backslash, so the result is empty, as
// it is for a name that ends in its dot.
WideString ExtractFileExt_NoPeriod(const WideString& Name) {
    const int32_t at = LastDelimiterW(u".\\:", Name);
    if (at == 0 || Name[size_t(at) - 1] != u'.') return {};
    return Name.substr(size_t(at));
}

// ---- NTFS file records ----

void TSL_RAWFilesNTFSFilesArray::Add(uint32_t Sector, uint32_t, const void* Data) {
    const auto& reader = *static_cast<const TNTFSFileReader*>(Data);
    TRAWFileNTFSFileRecord r;
    r.Sector = Sector;
    r.ClustSize = reader.GetClustSize();
    for (int32_t i = 0; i < reader.GetDataStreamsCount(); ++i) {
        const TNTFSReaderDataStream d = reader.GetDataStreams(i);
        // Resident streams and attribute lists have no cluster of file data to offer, so they are
        // passed over.
        if (d.Flags & (NTFS_DATA_STREAM_RESIDENT | NTFS_DATA_STREAM_ATTRLIST)) continue;
        // A long stream can be split into pieces; only the one starting at VCN 0 holds the file's
        // first cluster. If no stream qualifies, as for a small file kept inside its record,
        // FirstLCN stays 0xFFFFFFFF.
        if (d.StartVCN == 0 && d.Name.empty() && !d.RunList.empty()) {
            r.FirstLCN = d.RunList.front().LCN;
            break;
        }
    }
    FItems.push_back(r);
}

// A record without a first cluster is reported with first_lcn 4294967295, the decimal form of the
// "none" mark.
void TSL_RAWFilesNTFSFilesArray::WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes&) {
    const TRAWFileNTFSFileRecord& r = FItems[size_t(Index)];
    Report.WriteLn("<NTFileRec>");
    Line(Report, "sector", std::to_string(r.Sector));
    Line(Report, "clust_size", std::to_string(r.ClustSize));
    Line(Report, "first_lcn", std::to_string(r.FirstLCN));
    Report.WriteLn("</NTFileRec>");
}

// ---- files found by content ----

uint32_t TSL_RawFilesListArray::GetItemSector(const TRawFileListItem& Item) const {
    // Kinds without a meaning here were stored with tSector 0, so they sort to the front.
    if (Item.Kind != rikRunListAndLength) return Item.tSector;
    // A kind-2 item has a run; one read from a lying store may not.
    const size_t at = Item.fRunList;
    // The store holds the count at the offset, then OffsetInFile, then Sector. With the store 1,
    // 0, 900, 8, 2, 0, 500, 16, 16, 700, 4 and fRunList 4, the count is 2 and the key is FRuns[6],
    // which is 500. An item without runs gets key 0.
    return at + 2 < FRuns.size() && FRuns[at] > 0 ? FRuns[at + 2] : 0;
}

// Returns copies, so the result stays usable after the store is cleared or grows. Items of another
// kind, and offsets or counts that don't fit the store, give an empty list rather than an error.
std::vector<TRawItemRunListRecord> TSL_RawFilesListArray::GetRuns(const TRawFileListItem& Item) const {
    std::vector<TRawItemRunListRecord> runs;
    if (Item.Kind != rikRunListAndLength || Item.fRunList >= FRuns.size()) return runs;
    const size_t count = FRuns[Item.fRunList];
    const size_t first = size_t(Item.fRunList) + 1;
    // Dividing the space left, instead of multiplying count by 3, keeps a huge count from
    // overflowing the test. With 11 values in the store and first at 5, two triples fit. The check
    // on fRunList above ensures that first is at most the store's size, so the subtraction can't
    // wrap.
    if (count > (FRuns.size() - first) / 3) return runs;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t* r = &FRuns[first + 3 * i];
        runs.push_back({r[0], r[1], r[2]});
    }
    return runs;
}

void TSL_RawFilesListArray::AddItem(const TRawFileListItem& Item, const TRawItemRunListRecord* Runs,
                                    int32_t RunsCount) {
    // The copy lets fRunList be set anew: the offset that came in belongs to whichever array the
    // item was taken from and is ignored.
    TRawFileListItem item = Item;
    if (item.Kind == rikRunListAndLength) {
        // A null pointer or a count of zero or less is stored as an empty list, which still takes
        // one value in the store for its count.
        const size_t count = Runs != nullptr && RunsCount > 0 ? size_t(RunsCount) : 0;
        // Offsets are 32-bit: the store of one array never outgrows them.
        if (count > (size_t(UINT32_MAX) - FRuns.size()) / 3 - 1) throw Exception("Raw file run list too long");
        // The offset is taken before the count is pushed, so it points at the count and not at the
        // first triple.
        item.fRunList = uint32_t(FRuns.size());
        FRuns.push_back(uint32_t(count));
        for (size_t i = 0; i < count; ++i) FRuns.insert(FRuns.end(), {Runs[i].OffsetInFile, Runs[i].Sector, Runs[i].Count});
    }
    FItems.push_back(item);
}

// The sector and sector size passed in are ignored; the position comes from the TRawItem itself.
void TSL_RawFilesListArray::Add(uint32_t, uint32_t, const void* Data) {
    const auto& raw = *static_cast<const TRawItem*>(Data);
    TRawFileListItem item;
    // Kind is kept in one byte. A value outside 0 to 255 becomes 255 instead of being cut down,
    // since 256 would otherwise turn into 0 and pass for a valid kind.
    item.Kind = raw.Kind >= 0 && raw.Kind <= 255 ? uint8_t(raw.Kind) : 255;
    switch (item.Kind) {
        case rikBeginningOnly: item.tSector = raw.Beginning; break;
        case rikBeginningAndLength:
            item.tSector = raw.Beginning;
            item.tLength = raw.FileSize;
            break;
        // tSector stays 0 here, because the start of such a file is found through its first run.
        case rikRunListAndLength: item.tLength = raw.FileSize; break;
        default: break;
    }
    AddItem(item, raw.RunList, raw.RunsCount);
}

// Items and store are emptied together, as an offset left behind would point into runs that are
// gone.
void TSL_RawFilesListArray::Clear() {
    FItems.clear();
    FRuns.clear();
}

// Sorts the items of all the arrays as one sequence and deals them out again, each array keeping
// its number of items. Arrays of 3 and 2 items end up with the three lowest keys in the first and
// the other two in the second. Every entry in Arrays must be a TSL_RawFilesListArray, as the casts
// are unchecked.
bool TSL_RawFilesListArray::SortArrays(const std::vector<TSL_Array*>& Arrays) const {
    struct TEntry {
        uint32_t Key;
        TRawFileListItem Item;
        std::vector<TRawItemRunListRecord> Runs;
    };
    std::vector<TEntry> all;
    std::vector<size_t> counts;
    for (TSL_Array* a : Arrays) {
        auto* list = static_cast<TSL_RawFilesListArray*>(a);
        counts.push_back(list->FItems.size());
        // Key and runs are taken while the source array is intact; the second loop clears the
        // arrays, and AddItem then gives each item a new offset.
        for (const TRawFileListItem& item : list->FItems)
            all.push_back({list->GetItemSector(item), item, list->GetRuns(item)});
    }
    // The stable sort keeps items with equal keys in the order in which they were gathered.
    std::stable_sort(all.begin(), all.end(), [](const TEntry& A, const TEntry& B) { return A.Key < B.Key; });
    size_t next = 0;
    for (size_t k = 0; k < Arrays.size(); ++k) {
        auto* list = static_cast<TSL_RawFilesListArray*>(Arrays[k]);
        list->Clear();
        for (size_t i = 0; i < counts[k]; ++i, ++next) {
            const TEntry& e = all[next];
            list->AddItem(e.Item, e.Runs.data(), int32_t(e.Runs.size()));
        }
    }
    return true;
}

// The layout depends on the kind byte written first, and LoadFromStream has to read the same
// fields in the same order. fRunList is not written, because offsets are rebuilt on loading.
void TSL_RawFilesListArray::SaveToStream(TStream& Stream) {
    WriteCount(Stream);
    for (const TRawFileListItem& item : FItems) {
        StreamWriteByte(Stream, item.Kind);
        switch (item.Kind) {
            case rikBeginningOnly: StreamWriteInteger(Stream, item.tSector); break;
            case rikBeginningAndLength:
                StreamWriteInteger(Stream, item.tSector);
                StreamWriteInt64(Stream, item.tLength);
                break;
            case rikRunListAndLength: {
                StreamWriteInt64(Stream, item.tLength);
                // The count written is that of the runs GetRuns could deliver, so count and
                // triples agree in the stream even when the store's own count doesn't fit.
                const std::vector<TRawItemRunListRecord> runs = GetRuns(item);
                StreamWriteInteger(Stream, int32_t(runs.size()));
                for (const TRawItemRunListRecord& r : runs) {
                    StreamWriteInteger(Stream, r.OffsetInFile);
                    StreamWriteInteger(Stream, r.Sector);
                    StreamWriteInteger(Stream, r.Count);
                }
                break;
            }
            // Only the kind byte is written, and the reader likewise takes nothing more for such
            // an item.
            default: break;
        }
    }
}

void TSL_RawFilesListArray::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    // The base part comes first in the stream and must be read before the item count.
    TSL_Array::LoadFromStream(Stream, OnGetVersion);
    const uint16_t version = OnGetVersion(StaticClass());
    Clear();
    // Read into a new array, so that a lying stream leaves this one empty;
    // runs are read one by one, so a count past the stream ends in "Read
    // Error" before anything large is allocated.
    auto loaded = std::make_unique<TSL_RawFilesListArray>();
    const uint16_t count = StreamReadWord(Stream);
    std::vector<TRawItemRunListRecord> runs;
    for (uint16_t i = 0; i < count; ++i) {
        TRawFileListItem item;
        item.Kind = StreamReadByte(Stream);
        runs.clear();
        switch (item.Kind) {
            case rikBeginningOnly:
                item.tSector = StreamReadCardinal(Stream);
                // Version 0 has eight more bytes after the sector. They are read and dropped, or
                // the next item's kind would be taken from the middle of them.
                if (version == 0) StreamReadInt64(Stream);
                break;
            case rikBeginningAndLength:
                item.tSector = StreamReadCardinal(Stream);
                item.tLength = StreamReadInt64(Stream);
                break;
            case rikRunListAndLength: {
                item.tLength = StreamReadInt64(Stream);
                const int32_t n = StreamReadInteger(Stream);
                if (n < 0) throw EReadError("Read Error");
                for (int32_t r = 0; r < n; ++r) {
                    TRawItemRunListRecord run;
                    run.OffsetInFile = StreamReadCardinal(Stream);
                    run.Sector = StreamReadCardinal(Stream);
                    run.Count = StreamReadCardinal(Stream);
                    runs.push_back(run);
                }
                break;
            }
            default: break;
        }
        loaded->AddItem(item, runs.data(), int32_t(runs.size()));
    }
    // Reached only once every item was read; an exception before this discards the partial array.
    // Both members move together, so the offsets still match their store.
    FItems = std::move(loaded->FItems);
    FRuns = std::move(loaded->FRuns);
}

// An unknown kind yields an empty element. For runs, the lcn tag carries the Sector value and
// OffsetInFile is not reported.
void TSL_RawFilesListArray::WriteReportItem(TStaticReport& Report, int32_t Index, const TSR_Nodes&) {
    const TRawFileListItem& item = FItems[size_t(Index)];
    Report.WriteLn("<RawFileListItem>");
    switch (item.Kind) {
        case rikBeginningOnly: Line(Report, "sector", std::to_string(item.tSector)); break;
        case rikBeginningAndLength:
            Line(Report, "sector", std::to_string(item.tSector));
            Line(Report, "file_size", std::to_string(item.tLength));
            break;
        case rikRunListAndLength:
            Line(Report, "file_size", std::to_string(item.tLength));
            Report.WriteLn("<runlist>");
            for (const TRawItemRunListRecord& r : GetRuns(item)) {
                Report.WriteLn("<run>");
                Line(Report, "lcn", std::to_string(r.Sector));
                Line(Report, "size", std::to_string(r.Count));
                Report.WriteLn("</run>");
            }
            Report.WriteLn("</runlist>");
            break;
        default: break;
    }
    Report.WriteLn("</RawFileListItem>");
}

void TSL_RawFileSignaturesWithLengthArray_Old::Add(uint32_t Sector, uint32_t, const void* Data) {
    int64_t size = 0;
    // Copying the bytes puts no alignment demand on Data, which must point to eight readable
    // bytes.
    std::memcpy(&size, Data, sizeof size);
    FItems.push_back({Sector, size});
}

// ---- roots of older sessions ----

namespace {

// Replaces every old array under Owner (and under its trees) by a files-list
// array of the same items, appended after Owner's other children. The
// children from the first old array on are taken out and put back in their
// new order, which keeps the work linear in the number of children.
template <class TOld>
void ConvertOldArrays(TStaticTree& Owner, TRawItemKind Kind) {
    int32_t firstOld = -1;
    for (int32_t i = 0; i < Owner.GetChildrensCount(); ++i) {
        TStaticLeaf* child = Owner.GetChildren(i);
        if (child->InheritsFrom(TOld::StaticClass())) {
            // The search goes on after the first hit, since trees further along still have to be
            // converted by the recursion.
            if (firstOld < 0) firstOld = i;
        } else if (auto* tree = dynamic_cast<TStaticTree*>(child)) {
            ConvertOldArrays<TOld>(*tree, Kind);
        }
    }
    if (firstOld < 0) return;

    std::vector<std::unique_ptr<TStaticLeaf>> taken;
    // Detaching from the end leaves the indexes of the remaining children alone. With children A,
    // old1, B, old2 the first old index is 1, and after the reversal taken holds old1, B, old2. B
    // goes back at once and the new arrays follow, giving A, B, new1, new2.
    while (Owner.GetChildrensCount() > firstOld)
        taken.push_back(DetachStaticLeaf(*Owner.GetChildren(Owner.GetChildrensCount() - 1)));
    std::reverse(taken.begin(), taken.end());
    std::vector<std::unique_ptr<TSL_RawFilesListArray>> converted;
    for (std::unique_ptr<TStaticLeaf>& child : taken) {
        if (!child->InheritsFrom(TOld::StaticClass())) {
            AttachStatic(std::move(child), Owner);
            continue;
        }
        auto list = NewStatic<TSL_RawFilesListArray>();
        const auto& old = static_cast<const TOld&>(*child);
        for (const auto& v : old.Items()) {
            TRawItem item;
            item.Kind = Kind;
            // A disk-pointers array holds bare sector numbers, while the other old array holds
            // records with a sector and a size.
            if constexpr (std::is_same_v<TOld, TSL_DiskPointersArray>) {
                item.Beginning = v;
            } else {
                item.Beginning = v.Sector;
                item.FileSize = v.Size;
            }
            list->Add(item.Beginning, 512, &item);
        }
        converted.push_back(std::move(list));
        // Each old array is freed as soon as it is converted, so old and new copies of all the
        // items don't pile up together.
        child.reset();
    }
    for (auto& list : converted) AttachStatic(std::move(list), Owner);
}

}  // namespace

// These arrays never held a length, so their items become kind 0.
void TSR_RawFileSignatures_Old::OnAfterLoad() {
    TSR_RawFilesList::OnAfterLoad();
    ConvertOldArrays<TSL_DiskPointersArray>(*this, rikBeginningOnly);
}

void TSR_RawFileSignatures_WithLength_Old::OnAfterLoad() {
    TSR_RawFilesList::OnAfterLoad();
    ConvertOldArrays<TSL_RawFileSignaturesWithLengthArray_Old>(*this, rikBeginningAndLength);
}

// ---- file types ----

void TSR_RawFileType::InitFromChecker(TRawFileChecker& Checker) {
    FDescription = Checker.Description();
    FExtList = Checker.ExtList();
    FCommonExt = Checker.CommonExt();
    FForRecovery = Checker.ForRecovery();
    FForAnalysis = Checker.ForAnalysis();
    FFileIdentifier = Checker.FileIdentifier();
    FChecker = &Checker;
    NewStaticChild<TSR_RawFileFATClusters>(*this);
    NewStaticChild<TSR_RawFileNTFSFiles>(*this);
    NewStaticChild<TSR_RawFilesList>(*this);
}

void TSR_RawFileType::AddItem(uint32_t Sector, uint32_t BytesPerSector, const TRawItem* Item) {
    // Without a files list the item is dropped silently.
    if (FSignatures != nullptr) FSignatures->Add(Sector, BytesPerSector, Item);
}

void TSR_RawFileType::AddFATFileDescriptor(uint32_t BytesPerSector, const uint8_t* Entry) {
    // The first cluster is split in the entry: high word at offset 20, low word at 26. Words of 1
    // and 2 give 0x00010002, cluster 65538. It is passed in the sector argument, so this root
    // holds cluster numbers.
    if (auto* clusters = FindDirectChild<TSR_RawFileFATClusters>())
        clusters->Add((uint32_t(LE16(Entry + 20)) << 16) | LE16(Entry + 26), BytesPerSector, nullptr);
}

void TSR_RawFileType::AddNTFSFile(uint32_t Sector, uint32_t BytesPerSector, const TNTFSFileReader& Reader) {
    if (auto* files = FindDirectChild<TSR_RawFileNTFSFiles>()) files->Add(Sector, BytesPerSector, &Reader);
}

TRawFileChecker* TSR_RawFileType::RawFileChecker() {
    // Looked up on first need, as a loaded node has only the description to go by. A failed search
    // is not remembered and is repeated on the next call.
    if (FChecker == nullptr) FChecker = FindCheckerByDescription(FDescription);
    return FChecker;
}

int32_t TSR_RawFileType::InsertChild(TStaticLeaf* AChild) {
    const int32_t index = TStaticRoot::InsertChild(AChild);
    // The old signature roots derive from TSR_RawFilesList and match too. If several such children
    // are inserted, the last one receives new items.
    if (AChild->InheritsFrom(TSR_RawFilesList::StaticClass())) FSignatures = static_cast<TSR_RawFilesList*>(AChild);
    return index;
}

void TSR_RawFileType::RemoveChild(TStaticLeaf* AChild) {
    // Forgotten before the child leaves, so AddItem can't reach a list that is no longer part of
    // this node.
    if (AChild == FSignatures) FSignatures = nullptr;
    TStaticRoot::RemoveChild(AChild);
}

void TSR_RawFileType::OnAfterLoad() {
    TStaticRoot::OnAfterLoad();
    // Rebuilt from the children present after loading; as in InsertChild, the last matching one
    // wins.
    FSignatures = nullptr;
    for (int32_t i = 0; i < GetChildrensCount(); ++i)
        if (GetChildren(i)->InheritsFrom(TSR_RawFilesList::StaticClass()))
            FSignatures = static_cast<TSR_RawFilesList*>(GetChildren(i));
}

void TSR_RawFileType::Clear() {
    TStaticRoot::Clear();
    FSignatures = nullptr;
}

// This field order is the version 2 layout; any change to it needs a new class version and a
// matching branch in LoadFromStream.
void TSR_RawFileType::SaveToStream(TStream& Stream) {
    TStaticRoot::SaveToStream(Stream);
    StreamWriteString(Stream, FDescription);
    StreamWriteString(Stream, FExtList);
    StreamWriteString(Stream, FCommonExt);
    StreamWriteBoolean(Stream, FForRecovery);
    StreamWriteBoolean(Stream, FForAnalysis);
    StreamWriteBoolean(Stream, FFileIdentifier);
}

void TSR_RawFileType::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TStaticRootChanging changing(*this);
    TStaticRoot::LoadFromStream(Stream, OnGetVersion);
    // The pointer belongs to the former description; clearing it makes RawFileChecker search again
    // with the loaded one.
    FChecker = nullptr;
    FDescription = StreamReadString(Stream);
    FExtList = StreamReadString(Stream);
    FCommonExt = StreamReadString(Stream);
    const uint16_t version = OnGetVersion(StaticClass());
    // Versions 0 and 1 each have one extra value before FForRecovery, a boolean and a byte
    // respectively; it is read only to reach the next field.
    if (version == 0) StreamReadBoolean(Stream);
    if (version == 1) StreamReadByte(Stream);
    FForRecovery = StreamReadBoolean(Stream);
    if (version < 2) {
        // Streams before version 2 have a word here in place of the two flags, which are then both
        // taken as set.
        StreamReadWord(Stream);
        FForAnalysis = FFileIdentifier = true;
    } else {
        FForAnalysis = StreamReadBoolean(Stream);
        FFileIdentifier = StreamReadBoolean(Stream);
    }
}

void TSR_RawFileType::WriteReport(TStaticReport& Report) {
    WriteReportOpening(Report, *this);
    Line(Report, "description", Text(FDescription));
    Line(Report, "ext_list", Text(FExtList));
    Line(Report, "comm_ext", Text(FCommonExt));
    Line(Report, "for_recovery", FForRecovery ? "YES" : "NO");
    // Children that aren't roots are left out of the report.
    for (int32_t i = 0; i < GetChildrensCount(); ++i)
        if (GetChildren(i)->InheritsFrom(TStaticRoot::StaticClass())) GetChildren(i)->WriteReport(Report);
    WriteReportClosing(Report, *this);
}

// ---- the raw-file root ----

TSR_RawFiles::~TSR_RawFiles() = default;

void TSR_RawFiles::CreateFileTypes(const TRawFilesCheckersArray& Checkers) {
    // Old nodes and the old identifier go together, since the identifier keeps pointers to the
    // nodes.
    Clear();
    FIdentifier = std::make_unique<TRawFileIdentifier>();
    auto addType = [&](TRawFileChecker* Checker) {
        auto* type = NewStaticChild<TSR_RawFileType>(*this);
        type->InitFromChecker(*Checker);
        FIdentifier->AddChecker(Checker, type);
    };
    // This list is taken from the registry whatever the caller selected; Checkers decides only
    // about types for recovery. The two tests exclude each other, so a checker in both lists gets
    // one node.
    for (TRawFileChecker* c : RawFileCheckers())
        if (!c->ForRecovery()) addType(c);
    for (TRawFileChecker* c : Checkers)
        if (c != nullptr && c->ForRecovery()) addType(c);
    // Called once all checkers are added and before the first buffer is offered.
    FIdentifier->Prepare();
}

void TSR_RawFiles::AddFound(TIdentifiedFileType& Found, uint32_t BytesPerSector, int32_t& Counter) {
    // Data is the node given to AddChecker in CreateFileTypes. The item is stored in either case;
    // FFileIdentifier decides only whether it counts.
    auto* type = static_cast<TSR_RawFileType*>(Found.Data);
    type->AddItem(Found.Item.Beginning, BytesPerSector, &Found.Item);
    if (type->FFileIdentifier) ++Counter;
}

bool TSR_RawFiles::CheckBufferAndAdd(uint32_t Sector, uint32_t BytesPerSector, int32_t& Counter,
                                     TStream64* DiskStream, uint32_t DiskSectors, int32_t BufferSize,
                                     const uint8_t* Buffer) {
    // FIdentifier is created only in CreateFileTypes, so without that call every sector is
    // answered with false. The cheap test on the buffer spares the full identification.
    if (FIdentifier == nullptr || FIdentifier->NothingToIdentify(Buffer, BufferSize)) return false;
    TIdentifiedFileType found;
    if (!FIdentifier->IdentifyFileType(Sector, Buffer, BufferSize, DiskSectors, BytesPerSector, DiskStream, found))
        return false;
    AddFound(found, BytesPerSector, Counter);
    return true;
}

// Each call to the identifier yields one more file until it answers false. Counter goes on from
// the value reached during the scan.
void TSR_RawFiles::Finalize(uint32_t BytesPerSector, int32_t& Counter) {
    if (FIdentifier == nullptr) return;
    TIdentifiedFileType found;
    while (FIdentifier->Finalize(found)) AddFound(found, BytesPerSector, Counter);
}

bool TSR_RawFiles::CheckFATFileExtension(uint32_t BytesPerSector, const uint8_t* Entry) {
    if (FIdentifier == nullptr) return false;
    TFileTypeCheckers types;
    // The three extension bytes at offset 8 are passed with their space padding, so a one-letter
    // extension arrives as the letter and two spaces. Every type found for it receives the entry.
    FIdentifier->FindFileTypesByExtension(std::string(reinterpret_cast<const char*>(Entry + 8), 3), types);
    for (const TFileTypeChecker& t : types) static_cast<TSR_RawFileType*>(t.Data)->AddFATFileDescriptor(BytesPerSector, Entry);
    return !types.empty();
}

bool TSR_RawFiles::CheckNTFSFileExtension(uint32_t Sector, uint32_t BytesPerSector, const TNTFSFileReader& Reader) {
    if (FIdentifier == nullptr) return false;
    const WideString ext = ExtractFileExt_NoPeriod(Reader.GetName());
    // A name without an extension is never looked up, so it can't be matched to a type.
    if (ext.empty()) return false;
    TFileTypeCheckers types;
    FIdentifier->FindFileTypesByExtension(WideToAnsi(ext), types);
    for (const TFileTypeChecker& t : types)
        static_cast<TSR_RawFileType*>(t.Data)->AddNTFSFile(Sector, BytesPerSector, Reader);
    return !types.empty();
}

void TSR_RawFiles::Clear() {
    TStaticRoot::Clear();
    // Without this the identifier would go on handing out nodes that were just removed.
    FIdentifier.reset();
}

void TSR_RawFiles::WriteReport(TStaticReport& Report) {
    WriteReportOpening(Report, *this);
    for (int32_t i = 0; i < GetChildrensCount(); ++i)
        if (GetChildren(i)->InheritsFrom(TStaticRoot::StaticClass())) GetChildren(i)->WriteReport(Report);
    WriteReportClosing(Report, *this);
}
