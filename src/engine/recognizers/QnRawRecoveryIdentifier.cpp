/*
 * Runs the registered checkers over the sectors of a scan and hands back the files they find, one
 * per call. Checkers are added first, then Prepare builds a signature tree and an extension tree
 * whose entries point at the checker records. Each sector goes to the checkers whose signature
 * matches, to those that want every sector, and to those still following a file. What they report
 * is copied into a queue, from which IdentifyFileType and later Finalize take the oldest entry.
 */
#include "engine/recognizers/QnRawRecoveryIdentifier.h"

#include <algorithm>

namespace {

constexpr int32_t TreeNodesIncrement = 2000;

// Changes only the letters a to z, whatever the locale; other bytes of an extension stay as they
// are.
std::string AsciiUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Only for lists allocated by PutFileToPendingFiles, never for one that a checker owns.
void FreeRunList(TRawItemRunListRecord* RunList) { delete[] RunList; }

}  // namespace

// Clear frees only the lists still in the queue, so those already handed out are released
// separately. A caller's RunList from IdentifyFileType dies with this object.
TRawFileIdentifier::~TRawFileIdentifier() {
    FreeReleaseBuffers();
    Clear();
}

bool TRawFileIdentifier::AddChecker(TRawFileChecker* Checker, void* Data) {
    if (Checker == nullptr) return false;
    const std::string description = Checker->Description();
    // The description is a checker's identity: a second one with the same text is refused.
    for (const TFileTypeChecker& record : FCheckers)
        if (record.Checker->Description() == description) return false;
    FCheckers.push_back({Checker, Data, static_cast<int32_t>(FCheckers.size())});
    // The address of the stored record is kept, so FCheckers must never move its elements as it
    // grows.
    if (Checker->WantAllSectors()) FNastyCheckers.push_back(&FCheckers.back());
    return true;
}

// Must run after the last AddChecker, since a checker added later is in neither tree. It may be
// run again, because both trees are emptied before they are filled.
void TRawFileIdentifier::Prepare() {
    FSignaturesTree.Clear();
    for (size_t i = 0; i < FCheckers.size(); ++i) {
        TFileTypeChecker& record = FCheckers[i];
        TRawFileChecker* checker = record.Checker;
        for (int32_t j = 0, n = checker->GetSignaturesCount(); j < n; ++j) {
            TRawFileSignature signature;
            checker->GetSignature(j, signature);
            FSignaturesTree.AddSolidKey(signature.Magic, signature.Size, &record);
        }
        for (int32_t j = 0, n = checker->GetSignaturesCount2(); j < n; ++j) {
            TRawFileSignature2 signature;
            checker->GetSignature2(j, signature);
            FSignaturesTree.AddKey(signature.Magic, signature.Count, &record);
        }
        // The waiting list stores this number and uses it as an index into FCheckers, so it must
        // equal the record's position.
        record.InternalIndex = static_cast<int32_t>(i);
        checker->Prepare();
    }
    FSignaturesTree.BuildMatchTree(TreeNodesIncrement, false, false);

    // Extension items lie between dots; blanks are part of an item ("AX ").
    FExtensionsTree.Clear();
    for (TFileTypeChecker& record : FCheckers) {
        const std::string list = record.Checker->ExtList();
        // Skips the leading dot. ".GZ.TGZ." gives "GZ" and "TGZ"; two dots in a row give nothing,
        // and text after the last dot is ignored.
        size_t start = 1;
        for (size_t dot = list.find('.', start); dot != std::string::npos; dot = list.find('.', start)) {
            if (dot > start)
                FExtensionsTree.AddSolidKey(reinterpret_cast<const uint8_t*>(list.data() + start),
                                            static_cast<int32_t>(dot - start), &record);
            start = dot + 1;
        }
    }
    FExtensionsTree.BuildTree(TreeNodesIncrement, false, false);
}

// One output serves all checkers of a sector, so without this a flag left by one would be taken
// for the answer of the next.
void TRawFileIdentifier::ClearFlags(TCheckerOutData& OutData) {
    OutData.WantNextSector = false;
    OutData.SectorRecognized = false;
    OutData.ItemRecognized = false;
    OutData.Item.RunsCount = 0;
}

bool TRawFileIdentifier::IdentifyFileType(uint32_t Sector, const uint8_t* Buffer, int32_t BufferSize,
                                          uint32_t DiskSectorsCount, uint32_t BytesPerSector,
                                          TStream64* DiskStream, TIdentifiedFileType& FileType) {
    TCheckerInData in;
    in.Sector = Sector;
    in.Buffer = Buffer;
    // A null buffer or a negative size counts as no bytes, so that length checks in the checkers
    // fail.
    in.BufferSize = Buffer != nullptr ? std::max(BufferSize, 0) : 0;
    in.DiskSectorsCount = DiskSectorsCount;
    in.BytesPerSector = BytesPerSector;
    in.Recognized = false;
    in.DiskStream = DiskStream;
    FileType = TIdentifiedFileType();
    FileType.Item.Beginning = Sector;

    TCheckerOutData out;

    // Signature matches, longest first.
    void** matches = nullptr;
    int32_t matchesCount = 0;
    if (FSignaturesTree.FindMatches(in.Buffer, in.BufferSize, matches, matchesCount)) {
        for (int32_t m = matchesCount - 1; m >= 0; --m) {
            auto* record = static_cast<TFileTypeChecker*>(matches[m]);
            // These run in the next loop; calling them here too would show them the same sector
            // twice.
            if (record->Checker->WantAllSectors()) continue;
            ClearFlags(out);
            // A new signature ends whatever this checker was following; it waits again only if it
            // asks for the next sector.
            RemoveWaitingChecker(record->InternalIndex);
            record->Checker->CheckBuffer(true, in, out);
            if (out.WantNextSector) NewWaitingChecker(record->InternalIndex, Sector);
            if (out.ItemRecognized) {
                PutFileToPendingFiles(*record, out.Item);
                // Checkers called later for this sector can see that it already holds a known
                // file.
                in.Recognized = true;
            }
        }
    }

    // Checkers that see every sector.
    for (TFileTypeChecker* nasty : FNastyCheckers) {
        TFileTypeChecker& record = *nasty;
        ClearFlags(out);
        record.Checker->CheckBuffer(false, in, out);
        if (out.ItemRecognized) {
            PutFileToPendingFiles(record, out.Item);
            in.Recognized = true;
        }
    }

    // Checkers following a file; those started on this sector already saw it.
    for (auto it = FWaitingCheckers.begin(); it != FWaitingCheckers.end();) {
        if (it->AddedOnSector == Sector) {
            ++it;
            continue;
        }
        TFileTypeChecker& record = FCheckers[it->Index];
        ClearFlags(out);
        record.Checker->CheckBuffer(false, in, out);
        if (out.ItemRecognized) {
            PutFileToPendingFiles(record, out.Item);
            in.Recognized = true;
        }
        if (out.WantNextSector)
            ++it;
        else
            it = FWaitingCheckers.erase(it);
    }

    // The list given out by the last call stays valid until another file is ready to be returned.
    if (FPendingFiles.empty()) return false;
    FreeReleaseBuffers();
    return TakePendingFile(FileType);
}

// To be called until it returns false. Queued files go first, then the checkers are asked again
// from the start each time, so a checker must refuse once it has nothing left. Their items are
// passed on uncopied, run list included.
bool TRawFileIdentifier::Finalize(TIdentifiedFileType& FileType) {
    if (!FPendingFiles.empty()) return TakePendingFile(FileType);
    for (TFileTypeChecker& record : FCheckers) {
        TRawItem item;
        if (record.Checker->Finalize(item)) {
            FileType.Checker = record.Checker;
            FileType.Item = item;
            FileType.Data = record.Data;
            return true;
        }
    }
    return false;
}

// Expects the extension without dots, in either case. The result is emptied first and stays empty
// for an unknown extension.
void TRawFileIdentifier::FindFileTypesByExtension(const std::string& Ext, TFileTypeCheckers& FileTypes) {
    FileTypes.clear();
    const std::string key = AsciiUpper(Ext);
    void** items = nullptr;
    int32_t count = 0;
    if (!FExtensionsTree.Find(reinterpret_cast<const uint8_t*>(key.data()), static_cast<int32_t>(key.size()), items,
                              count))
        return;
    for (int32_t i = 0; i < count; ++i) FileTypes.push_back(*static_cast<TFileTypeChecker*>(items[i]));
}

void TRawFileIdentifier::Clear() {
    // The trees hold pointers to the records, so they are emptied before FCheckers.
    FSignaturesTree.Clear();
    FExtensionsTree.Clear();
    FCheckers.clear();
    FNastyCheckers.clear();
    FWaitingCheckers.clear();
    for (TIdentifiedFileType& pending : FPendingFiles) FreeRunList(pending.Item.RunList);
    FPendingFiles.clear();
}

// The record keeps its own copy of the run list: the checker's may live in
// its working memory and change with the next call.
void TRawFileIdentifier::PutFileToPendingFiles(const TFileTypeChecker& Record, const TRawItem& Item) {
    TIdentifiedFileType file;
    file.Checker = Record.Checker;
    file.Data = Record.Data;
    file.Item.Kind = Item.Kind;
    file.Item.Beginning = Item.Beginning;
    // Drops a size the checker may have left in the item, as it has no meaning without a known
    // end.
    file.Item.FileSize = Item.Kind == rikBeginningOnly ? 0 : Item.FileSize;
    if (Item.Kind == rikRunListAndLength && Item.RunsCount >= 1 && Item.RunList != nullptr) {
        file.Item.RunList = new TRawItemRunListRecord[Item.RunsCount];
        std::copy(Item.RunList, Item.RunList + Item.RunsCount, file.Item.RunList);
        file.Item.RunsCount = Item.RunsCount;
    }
    FPendingFiles.push_back(file);
}

// The queue must not be empty; both callers test that. The list passes to FReleaseBuffers, which
// frees it later, so the caller must not.
bool TRawFileIdentifier::TakePendingFile(TIdentifiedFileType& FileType) {
    FileType = FPendingFiles.front();
    FPendingFiles.pop_front();
    if (FileType.Item.RunList != nullptr) FReleaseBuffers.Put(FileType.Item.RunList);
    return true;
}

void TRawFileIdentifier::FreeReleaseBuffers() {
    while (FReleaseBuffers.GetCount() > 0) FreeRunList(static_cast<TRawItemRunListRecord*>(FReleaseBuffers.Get()));
}

// Keeps one entry per checker: an existing one gets the new sector and moves to the front. The
// sector stops the checker from being called twice on it.
void TRawFileIdentifier::NewWaitingChecker(int32_t Index, uint32_t Sector) {
    auto it = std::find_if(FWaitingCheckers.begin(), FWaitingCheckers.end(),
                           [Index](const TWatingChecker& w) { return w.Index == Index; });
    if (it != FWaitingCheckers.end()) {
        it->AddedOnSector = Sector;
        FWaitingCheckers.splice(FWaitingCheckers.begin(), FWaitingCheckers, it);
    } else {
        FWaitingCheckers.push_front({Index, Sector});
    }
}

void TRawFileIdentifier::RemoveWaitingChecker(int32_t Index) {
    FWaitingCheckers.remove_if([Index](const TWatingChecker& w) { return w.Index == Index; });
}
