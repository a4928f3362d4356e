// The NTFS processor's data, its pipeline and the record steps: choosing the
// candidates, reading the FILE records the scan found, checking their size,
// finding their own record numbers, joining extension records to their base
// records and finishing their data streams.
#include "engine/files/QnNTFSProcessor.h"

#include <algorithm>
#include <map>

#include "engine/files/QnNTFSProcessorSupport.h"
#include "engine/ntfs/QnNTfsChecks.h"
#include "engine/ntfs/QnNTfsStructs.h"
#include "engine/scan/QnScanResult.h"
#include "platform/CodePages.h"

using namespace ntfsprocessor;

// ---- progress ----

namespace ntfsprocessor {

TStepProgress::TStepProgress(int32_t Code, int64_t Max, const TEngineProgress& OnProgress, bool& Cancel)
    : FCode(Code), FMax(Max), FOnProgress(OnProgress), FCancel(Cancel) {}

// The callback gets FCancel and may set it, and the answer is true when the work has to stop.
// Without a callback the flag is still answered, so a cancel from elsewhere is noticed. The
// position is clipped to FMax because the totals are estimates and steps may run past them.
bool TStepProgress::Report() {
    if (FOnProgress) FOnProgress(FCode, FMax, std::min(FPos, FMax), std::string(), FCancel);
    return FCancel;
}

bool TStepProgress::Start() {
    FPos = 0;
    return Report();
}

bool TStepProgress::Step(int64_t Units) {
    FPos += Units;
    return Report();
}

bool TStepProgress::Finish() {
    FPos = FMax;
    return Report();
}

// Deletes the readers and empties the array. Empty places left by a move or a merge do no harm,
// since deleting nullptr does nothing.
void FreeReaders(TNTFSFileReaderArray& A) {
    for (TNTFSFileReader*& r : A) {
        delete r;
        r = nullptr;
    }
    A.clear();
}

// Drops the empty places and keeps the order of the rest. It deletes no reader: whoever sets a
// place to nullptr must have freed the reader or handed it on first.
void Compact(TNTFSFileReaderArray& A) { A.erase(std::remove(A.begin(), A.end(), nullptr), A.end()); }

}  // namespace ntfsprocessor

// ---- walks over scan lists ----

namespace {

// Moves F to the first usable run at or after Indx and to the first item at
// or after max(run start, Next); nullptr when the runs run out.
void* SeekRun(TFindSectStruct& F) {
    const uint64_t spc = F.Prt->FSectPerClust;
    for (; F.Indx < F.RunList.size(); ++F.Indx) {
        const TRunListRecord& r = F.RunList[F.Indx];
        // Runs are in clusters, the scan's items in drive sectors. With 8 sectors per cluster and
        // cluster 0 at sector 2048, a run of 10 clusters at LCN 100 starts at 100 * 8 + 2048 =
        // 2848 and covers 80 sectors. The products are taken in 64 bits so that they cannot wrap.
        F.LCN = uint64_t(r.LCN) * spc + F.Prt->FZeroLCN;
        F.Size = uint64_t(r.Size) * spc;
        if (F.LCN == 0 || F.Size == 0) continue;
        // Next is one past the last sector handed out. Starting no lower than that keeps
        // overlapping runs from delivering an item twice, and a run that lies wholly below it is
        // passed over.
        const uint64_t from = std::max(F.LCN, F.Next);
        if (from >= F.LCN + F.Size) continue;
        if (from > UINT32_MAX) return nullptr;  // no item lies there
        void* item = ScanResultFindFirstItemFromSector(F.Root, uint32_t(from), F.fi);
        // Items below Next (an unsorted stored list) are stepped over.
        while (item != nullptr && F.fi.ItemsArray->GetSector(F.fi.ItemIndex) < F.Next)
            item = ScanResultFindNextItem(F.fi);
        // The runs are sorted, so when no item lies at or after this point, the later runs have
        // none either.
        if (item == nullptr) return nullptr;
        const uint64_t s = F.fi.ItemsArray->GetSector(F.fi.ItemIndex);
        if (s < F.LCN + F.Size) {
            F.Next = s + 1;
            return item;
        }
        // The item lies beyond this run: a later run may hold it.
    }
    return nullptr;
}

}  // namespace

uint32_t FindSectSector(const TFindSectStruct& F) { return F.fi.ItemsArray->GetSector(F.fi.ItemIndex); }

// Starts a walk over the items of Root that lie inside the runs, in ascending order of sectors.
// The run list is copied before sorting, so the caller's list keeps its order and may change
// afterwards. Prt is held by pointer and must outlive the walk. Each item returned is paired with
// its sector through FindSectSector, until the next call moves on.
void* FindFirstSector(TFindSectStruct& F, TSR_Nodes* Root, const TRunList& RunList, const TNTFSPartitionInfo& Prt) {
    F = TFindSectStruct();
    F.Root = Root;
    F.Prt = &Prt;
    if (Root == nullptr) return nullptr;
    CopyRunList(RunList, F.RunList);
    SortRunList(F.RunList);
    return SeekRun(F);
}

void* FindNextSector(TFindSectStruct& F) {
    if (F.Root == nullptr || F.Indx >= F.RunList.size()) return nullptr;
    void* item = ScanResultFindNextItem(F.fi);
    while (item != nullptr) {
        const uint64_t s = F.fi.ItemsArray->GetSector(F.fi.ItemIndex);
        // The item lies past the current run. It is not lost: SeekRun searches again from the
        // start of the next run and finds it there if that run covers it.
        if (s >= F.LCN + F.Size) break;
        // Entries below Next were already delivered or share a delivered sector. After sector 1000
        // is returned Next is 1001, so a second entry at 1000 is skipped.
        if (s >= F.Next) {
            F.Next = s + 1;
            return item;
        }
        item = ScanResultFindNextItem(F.fi);
    }
    ++F.Indx;
    return SeekRun(F);
}

// Takes the first usable stream of that name, compared without regard to case; an empty name
// selects the unnamed data. RL stays empty when there is none. The runs keep the order of the
// content, which FindMFTFileRecordNumbers depends on, so a caller that needs them sorted must do
// that itself.
void GetStreamRunList(const TNTFSSysFile& SysFile, const WideString& StreamName, TRunList& RL) {
    RL.clear();
    const WideString want = WideUpperCase(StreamName);
    for (const TNTFSReaderDataStream& p : SysFile.DataStreams) {
        if (p.IsResident() || (p.Flags & (NTFS_DATA_STREAM_CORRUPTED | NTFS_DATA_STREAM_ATTRLIST))) continue;
        if (WideUpperCase(p.Name) != want) continue;
        CopyRunList(p.RunList, RL);
        return;
    }
}

// Turns a disk sector into its position within the content that the runs make up, or -1 when no
// run holds it. With runs of 16 sectors at 1000 and 32 at 5000, sector 5004 is at 16 + 4 = 20.
// Comparing the difference with count avoids a sum that could overflow.
int64_t SectorPosInSectorsRuns(uint64_t Sector, const std::vector<std::pair<uint64_t, uint64_t>>& Runs) {
    uint64_t before = 0;
    for (const auto& [start, count] : Runs) {
        if (Sector >= start && Sector - start < count) return int64_t(before + (Sector - start));
        before += count;
    }
    return -1;
}

// NTFS stores the record size in one byte: a small value counts clusters, a negative one (seen
// here as 256 minus n) means 2 to the power n bytes. V = 2 with 8 sectors per cluster gives 16
// sectors; V = 246 gives shift 10, so 1024 bytes or 2 sectors of 512. A record smaller than a
// sector counts as one sector. Values that make no usable size answer 0, which callers take as
// unknown.
uint32_t BootRecordSectorsPerFileRecord(uint32_t V, uint32_t SectPerClust, uint32_t BytesPerSector) {
    constexpr uint64_t MaxSectors = 128;  // the largest record the reader reads
    uint64_t sectors = 0;
    if (V < 128) {
        sectors = uint64_t(V) * SectPerClust;
    } else if (V <= 247 && BytesPerSector != 0) {
        const uint32_t shift = 256 - V;
        if (shift > 31) return 0;
        sectors = std::max<uint64_t>(1, (uint64_t(1) << shift) / BytesPerSector);
    }
    return sectors <= MaxSectors ? uint32_t(sectors) : 0;
}

// ---- the processor ----

TNTFSProcessor::~TNTFSProcessor() { TNTFSProcessor::Clear(); }

// Frees what the candidates own and forgets them. Prt belongs to the caller and MFT points into
// the scan result, so neither is deleted. A step that is cancelled calls this itself and
// ProcessNTFSPartitions calls it again at the end; the second call finds an empty list.
void TNTFSProcessor::Clear() {
    for (TNTFSPrtData& d : FPartitions) {
        delete d.Root;
        d.Root = nullptr;
        delete d.RawRoot;
        d.RawRoot = nullptr;
        FreeReaders(d.RawFiles);
        d.RawFileCheckers.clear();
        FreeReaders(d.FoldersInRawRoot);
        FreeReaders(d.UnknownSubNodes);
        FreeReaders(d.Files);
        FreeReaders(d.Folders);
        FreeReaders(d.ExtRecs);
        delete d.UnknownFolder;
        d.UnknownFolder = nullptr;
    }
    FPartitions.clear();
}

void TNTFSProcessor::ProcessNTFSPartitions(TStaticTree* Files, TStream64& Stream, bool& Cancel,
                                           const TEngineProgress& OnProgress, int64_t MaxRAWFileSize,
                                           const TNTFSPartitionInfos& Partitions, bool UseBootRecords,
                                           TScanResult* ScanResult) {
    if (Files == nullptr || ScanResult == nullptr || Cancel) return;
    SelectNTFSandRAWPartitions(Partitions);
    if (FPartitions.empty()) {
        Clear();
        return;
    }
    try {
        const uint32_t bps = ScanResult->BytesPerSector();
        // The order of the steps matters. Record numbers are computed from the record size,
        // extension records find their owners by number, and data streams are finished once those
        // records have been joined. Each step tests Cancel first because a cancelled one has
        // already emptied FPartitions.
        if (!Cancel) ReadFileRecords(Stream, *ScanResult, Cancel, OnProgress);
        if (!Cancel) FindFileRecordSize(UseBootRecords, bps);
        if (!Cancel) FindMFTFileRecordNumbers(Stream, *ScanResult, Cancel, OnProgress);
        if (!Cancel) LinkExtFileRecordsToOwners(Cancel, OnProgress);
        if (!Cancel) CustomizeDataStreams(bps, Cancel, OnProgress);
        if (!Cancel) BuildTree(Cancel, OnProgress);
        if (!Cancel) SearchCrosslinks(Cancel, OnProgress);
        if (!Cancel) ProcessRAWFiles(Stream, *ScanResult, Cancel, OnProgress, MaxRAWFileSize);
        if (!Cancel) CreateStaticTree(*Files, Cancel, OnProgress);
    } catch (...) {
        Clear();
        throw;
    }
    Clear();
}

// Raw candidates are kept as well; the steps for NTFS records pass them over by their Raw flag.
// Only the pointers are stored, so the caller's partition infos must stay alive for the whole run.
void TNTFSProcessor::SelectNTFSandRAWPartitions(const TNTFSPartitionInfos& Partitions) {
    Clear();
    for (TNTFSPartitionInfo* p : Partitions)
        if (p != nullptr && p->GetSelected()) {
            TNTFSPrtData d;
            d.Prt = p;
            FPartitions.push_back(std::move(d));
        }
}

// ---- reading the records ----

namespace {

// The files filter of a candidate: the $MFT's data runs when it is known and
// the candidate says to use them, else the volume without cluster 0.
void BuildFilter(const TNTFSPrtData& D, TRunList& RL) {
    RL.clear();
    // When the $MFT is used as filter but has no usable unnamed stream, the list stays empty and
    // the candidate gets no records; there is no second try with the whole volume.
    if (D.MFT != nullptr && D.Prt->GetUseMFTasFilesFilter()) {
        GetStreamRunList(*D.MFT, WideString(), RL);
        SortRunList(RL);
        return;
    }
    const uint32_t spc = D.Prt->FSectPerClust;
    if (spc == 0) return;
    // A volume of 8000 sectors with 8 per cluster has 1000 clusters and yields the run {1, 999}.
    // An incomplete last cluster is cut off by the division, and a volume of a single cluster
    // leaves the filter empty.
    const uint32_t clusters = D.Prt->FVolumeSize / spc;
    if (clusters > 1) RL.push_back({1, clusters - 1});
}

// The sectors of the candidate's volume by its boot record: the
// candidate's own, else the boot sector at the volume's cluster 0 when it
// has the candidate's cluster size and $MFT (the scan keeps no boot record
// that claims more sectors than the drive item has, as on an image cut
// short); 0 when there is none.
int64_t BootRecordSectors(TStream64& Stream, uint32_t BytesPerSector, const TNTFSPartitionInfo& Prt) {
    if (Prt.GetHaveBootRecord()) return Prt.FBoot.SectPerCluster == Prt.FSectPerClust ? Prt.FBoot.TotalSectors : 0;
    if (BytesPerSector < TNTFSBootRecord::SizeOf || BytesPerSector > 65536) return 0;
    std::vector<uint8_t> sector(BytesPerSector);
    const int64_t at = int64_t(Prt.FZeroLCN) * BytesPerSector;
    if (Stream.Seek64(at, soFromBeginning) != at || Stream.Read64(sector.data(), BytesPerSector) != BytesPerSector)
        return 0;
    // The size limit is passed as the largest possible number, because a boot record that claims
    // more sectors than the drive item has is just the one looked for here.
    if (!IsNTFSBootRecordValid(sector.data(), int32_t(BytesPerSector), INT64_MAX)) return 0;
    const TNTFSBootRecord boot = TNTFSBootRecord::Read(sector.data());
    if (boot.SectorsPerCluster != Prt.FSectPerClust) return 0;
    // Both positions are compared as drive sectors: an MFT_LCN of 4 with 8 sectors per cluster and
    // cluster 0 at sector 2048 gives 2080. A candidate whose $MFT position is 0 skips this test.
    if (Prt.FMFT != 0 && boot.MFT_LCN * Prt.FSectPerClust + Prt.FZeroLCN != Prt.FMFT) return 0;
    return int64_t(boot.TotalSectors);
}

// The system-file entry at exactly Sector; nullptr when there is none.
const TNTFSSysFile* SysFileAt(TScanResult& SR, uint32_t Sector) {
    TScanResultFindItem w;
    void* item = ScanResultFindFirstItemFromSector(SR.NTFSSysFiles(), Sector, w);
    // The search answers the first item at or after Sector, possibly from an array of another
    // kind. The kind must be checked before the cast, and the sector afterwards. The result points
    // into the scan result, which therefore has to outlive its use.
    if (item == nullptr || dynamic_cast<TSL_NTFSSysFilesArray*>(w.ItemsArray) == nullptr) return nullptr;
    const auto* f = static_cast<const TNTFSSysFile*>(item);
    return f->Sector == Sector ? f : nullptr;
}

template <class TArray>
bool IsArrayOf(const TFindSectStruct& F) {
    return dynamic_cast<TArray*>(F.fi.ItemsArray) != nullptr;
}

// Calls Each(item) for every item of Root inside Filter; stops when Each
// answers false.
template <class TEach>
void ForEachInFilter(TSR_Nodes* Root, const TRunList& Filter, const TNTFSPartitionInfo& Prt, TEach&& Each) {
    TFindSectStruct f;
    for (void* item = FindFirstSector(f, Root, Filter, Prt); item != nullptr; item = FindNextSector(f))
        if (!Each(f, item)) return;
}

// An entry whose cluster size is 0 contradicts nothing and is accepted.
bool ClustSizeFits(uint32_t ClustSize, const TNTFSPartitionInfo& Prt) {
    return ClustSize == 0 || ClustSize == Prt.FSectPerClust;
}

// A reader of the record at Sector, or nullptr when it cannot be read, the
// read was cancelled, or its cluster size or (with Expected not 0) its
// record size contradicts the candidate's.
std::unique_ptr<TNTFSFileReader> ReadRecord(uint32_t Sector, uint32_t BytesPerSector, TStream64& Stream, bool& Cancel,
                                            const TNTFSPartitionInfo& Prt, uint32_t Expected, bool Label = false) {
    auto r = std::make_unique<TNTFSFileReader>();
    if (!r->InitFromStream(Sector, BytesPerSector, Stream, nullptr, false, &Cancel, Label) || Cancel) return nullptr;
    if (r->GetClustSize() != 0 && r->GetClustSize() != Prt.FSectPerClust) return nullptr;
    if (Expected != 0 && r->GetFileRecSize() != Expected) return nullptr;
    return r;
}

// A base record refers to no other record, so both parts are 0. The sequence number has to be
// looked at too: an extension record of record 0, the $MFT itself, has base number 0 and is
// recognised by its sequence alone.
bool HasBase(const TNTFSFileReader& R) { return R.GetBASE_File() != 0 || R.GetBASE_Seq() != 0; }

// Moves the reader at A[i] to B, leaving an empty place.
void MoveReader(TNTFSFileReaderArray& A, size_t i, TNTFSFileReaderArray& B) {
    // The reader is appended before its old place is cleared, so an array still owns it if the
    // append throws. The empty place keeps the indices of the calling loop valid, and Compact
    // removes it later.
    B.push_back(A[i]);
    A[i] = nullptr;
}

}  // namespace

// Works in two passes over the same filter. The first only counts entries, for the progress total
// and the array sizes; the second reads the records from disk, gathers the layouts and sorts the
// readers by what their records say. On cancel it empties the processor and returns.
void TNTFSProcessor::ReadFileRecords(TStream64& Stream, TScanResult& SR, bool& Cancel,
                                     const TEngineProgress& OnProgress) {
    const uint32_t bps = SR.BytesPerSector();
    int64_t total = 1;
    TRunList filter;
    for (TNTFSPrtData& d : FPartitions) {
        if (d.Prt->Raw) continue;
        d.MFT = d.Prt->GetUseMFT() ? SysFileAt(SR, d.Prt->FMFT) : nullptr;
        d.BootSectors = BootRecordSectors(Stream, bps, *d.Prt);
        BuildFilter(d, filter);
        FreeReaders(d.Files);
        FreeReaders(d.ExtRecs);
        FreeReaders(d.Folders);
        d.Tag = 0;
        if (filter.empty()) continue;
        int64_t files = 0, ext = 0, folders = 0, sys = 0;
        ForEachInFilter(SR.NTFSFiles(), filter, *d.Prt, [&](TFindSectStruct&, void*) { return ++files, true; });
        ForEachInFilter(SR.NTFSExtendedRecords(), filter, *d.Prt,
                        [&](TFindSectStruct&, void*) { return ++ext, true; });
        // The tests for folders and system files must match the ones that the reading pass
        // applies, or the total and the steps drift apart.
        ForEachInFilter(SR.NTFSFolders(), filter, *d.Prt, [&](TFindSectStruct& F, void* Item) {
            if (IsArrayOf<TSL_NTFSFoldersArray>(F) && ClustSizeFits(static_cast<TNTFSFolder*>(Item)->ClustSize, *d.Prt))
                ++folders;
            return true;
        });
        ForEachInFilter(SR.NTFSSysFiles(), filter, *d.Prt, [&](TFindSectStruct& F, void* Item) {
            if (IsArrayOf<TSL_NTFSSysFilesArray>(F) &&
                ClustSizeFits(static_cast<TNTFSSysFile*>(Item)->ClustSize, *d.Prt))
                ++sys;
            return true;
        });
        d.Files.reserve(size_t(files));
        d.ExtRecs.reserve(size_t(ext));
        d.Folders.reserve(size_t(folders));
        d.Tag = sys;
        total += files + ext + folders + sys;
    }

    TStepProgress progress(EP_FILES_NTFS_READING_FILES, total, OnProgress, Cancel);
    if (progress.Start()) {
        Clear();
        return;
    }
    for (TNTFSPrtData& d : FPartitions) {
        if (d.Prt->Raw) continue;
        const TNTFSPartitionInfo& prt = *d.Prt;
        d.SFilesLayout.clear();
        d.MFTLayout.clear();
        d.VolumeLabel.clear();
        BuildFilter(d, filter);
        if (filter.empty()) continue;
        // With a known $MFT its record size is demanded of every record; with 0 any size is
        // accepted here and FindFileRecordSize decides later.
        const uint32_t expected = d.MFT != nullptr ? d.MFT->SectPerFile : 0;

        // Each kept entry becomes a reader; one progress unit per entry.
        auto readInto = [&](TSR_Nodes* Root, TNTFSFileReaderArray& To, auto&& Accept) {
            // Entries that Accept refuses cost no progress unit, while accepted ones cost one even
            // when their record cannot be read. Step answers true on cancel, hence the negation:
            // the walk goes on while the answer is true.
            ForEachInFilter(Root, filter, prt, [&](TFindSectStruct& F, void* Item) {
                if (!Accept(F, Item)) return true;
                if (auto r = ReadRecord(FindSectSector(F), bps, Stream, Cancel, prt, expected)) To.push_back(r.release());
                return !progress.Step();
            });
            return !Cancel;
        };
        auto any = [](TFindSectStruct&, void*) { return true; };
        auto folderFits = [&](TFindSectStruct& F, void* Item) {
            return IsArrayOf<TSL_NTFSFoldersArray>(F) && ClustSizeFits(static_cast<TNTFSFolder*>(Item)->ClustSize, prt);
        };
        std::vector<const TNTFSSysFile*> sysEntries;
        auto sysFits = [&](TFindSectStruct& F, void* Item) {
            if (!IsArrayOf<TSL_NTFSSysFilesArray>(F)) return false;
            const auto* s = static_cast<const TNTFSSysFile*>(Item);
            if (!ClustSizeFits(s->ClustSize, prt)) return false;
            // The entry is noted before its record is read, so sysEntries may hold entries without
            // a reader; the loop below sorts those out by sector.
            sysEntries.push_back(s);
            return true;
        };
        TNTFSFileReaderArray sysReaders;
        // Frees the readers of the system files if something throws before they are released.
        // After a normal FreeReaders the array is empty and the destructor has nothing left to do.
        struct TFreeTemp {
            TNTFSFileReaderArray& A;
            ~TFreeTemp() { FreeReaders(A); }
        } freeTemp{sysReaders};
        if (!readInto(SR.NTFSFiles(), d.Files, any) || !readInto(SR.NTFSExtendedRecords(), d.ExtRecs, any) ||
            !readInto(SR.NTFSFolders(), d.Folders, folderFits) || !readInto(SR.NTFSSysFiles(), sysReaders, sysFits)) {
            FreeReaders(sysReaders);
            Clear();
            return;
        }

        // The volume label from $Volume, record 3; the clusters of the
        // system files' data and index buffers.
        TRunList gathered;
        for (const TNTFSSysFile* s : sysEntries) {
            const bool kept = std::any_of(sysReaders.begin(), sysReaders.end(),
                                          [&](const TNTFSFileReader* r) { return r->GetSector() == s->Sector; });
            if (!kept) continue;
            // Record 3 starts three record sizes after record 0: with the $MFT at sector 2080 and
            // 2 sectors per record, that is 2086. The sum is taken in 64 bits so that it cannot
            // wrap onto a wrong entry.
            if (d.MFT != nullptr && uint64_t(s->Sector) == uint64_t(d.MFT->Sector) + 3ull * d.MFT->SectPerFile) {
                // The readers made above were not asked for the label, so the record is read once
                // more with that request switched on; GetName then gives the label.
                TNTFSFileReader label;
                if (label.InitFromStream(s->Sector, bps, Stream, nullptr, false, &Cancel, true))
                    d.VolumeLabel = label.GetName();
                if (Cancel) {
                    FreeReaders(sysReaders);
                    Clear();
                    return;
                }
            }
            for (const TNTFSReaderDataStream& p : s->DataStreams)
                if (!p.IsResident()) AddRunList(gathered, p.RunList);
            AddRunList(gathered, s->INDX_buffers);
        }

        // Runs of adjacent records of one size, in drive-item sectors.
        std::vector<std::pair<uint32_t, uint32_t>> records;  // sector, record size
        for (const TNTFSFileReaderArray* a : {&d.Files, &d.Folders, &d.ExtRecs, &sysReaders})
            for (const TNTFSFileReader* r : *a)
                if (r->GetFileRecSize() != 0) records.emplace_back(r->GetSector(), r->GetFileRecSize());
        std::stable_sort(records.begin(), records.end(),
                         [](const auto& A, const auto& B) { return A.first < B.first; });
        uint32_t runRecSize = 0;
        for (const auto& [sector, size] : records) {
            // Although these are run records, they count sectors here. Records of 2 sectors at
            // 100, 102, 104 and 110 become {100, 6} and {110, 2}. A change of record size starts a
            // new run, because the index inside a run is later found by dividing by one size. The
            // ascending order is needed for the binary search in FindMFTFileRecordNumbers.
            if (!d.MFTLayout.empty()) {
                TRunListRecord& last = d.MFTLayout.back();
                if (uint64_t(last.LCN) + last.Size == sector && size == runRecSize &&
                    uint64_t(last.Size) + size <= UINT32_MAX) {
                    last.Size += size;
                    continue;
                }
            }
            d.MFTLayout.push_back({sector, size});
            runRecSize = size;
        }

        // Sorting comes first for two reasons: the loop may stop at the first run beyond the
        // volume, and AddRunListRecord_Sorted is fed in ascending order. Runs at cluster 0 and
        // runs that reach past the end are left out.
        SortRunList(gathered);
        for (const TRunListRecord& r : gathered) {
            if (r.LCN >= prt.FTotalClusters) break;
            if (r.LCN != 0 && uint64_t(r.LCN) + r.Size <= prt.FTotalClusters)
                AddRunListRecord_Sorted(d.SFilesLayout, r);
        }
        FreeReaders(sysReaders);

        // Each reader goes where its own record says it belongs.
        for (size_t i = 0, n = d.Files.size(); i < n; ++i) {
            // The base reference is tested before the folder flag, because an extension record of
            // a folder belongs with the extension records. One pass over each array is enough: a
            // reader moved to an array already passed has been placed by the same tests.
            if (HasBase(*d.Files[i]))
                MoveReader(d.Files, i, d.ExtRecs);
            else if (d.Files[i]->GetFolder())
                MoveReader(d.Files, i, d.Folders);
        }
        for (size_t i = 0; i < d.ExtRecs.size(); ++i) {
            TNTFSFileReader* r = d.ExtRecs[i];
            if (r != nullptr && !HasBase(*r)) MoveReader(d.ExtRecs, i, r->GetFolder() ? d.Folders : d.Files);
        }
        for (size_t i = 0; i < d.Folders.size(); ++i) {
            TNTFSFileReader* r = d.Folders[i];
            if (r == nullptr) continue;
            if (HasBase(*r))
                MoveReader(d.Folders, i, d.ExtRecs);
            else if (!r->GetFolder())
                MoveReader(d.Folders, i, d.Files);
        }
    }
    if (progress.Finish()) Clear();
}

// The record size comes from the $MFT entry, else from the candidate's boot record if that is
// allowed, else it stays 0 and no reader is dropped for its size.
void TNTFSProcessor::FindFileRecordSize(bool UseBootRecords, uint32_t BytesPerSector) {
    FUseBootRecords = UseBootRecords;
    for (TNTFSPrtData& d : FPartitions) {
        if (d.Prt->Raw) continue;
        d.SPF = 0;
        if (d.MFT != nullptr)
            d.SPF = d.MFT->SectPerFile;
        else if (d.Prt->GetHaveBootRecord() && UseBootRecords)
            d.SPF = BootRecordSectorsPerFileRecord(d.Prt->FBoot.ClustPerFileRec, d.Prt->FSectPerClust, BytesPerSector);
        for (TNTFSFileReaderArray* a : {&d.Files, &d.ExtRecs, &d.Folders}) {
            if (d.SPF != 0)
                for (TNTFSFileReader*& r : *a)
                    if (r != nullptr && r->GetFileRecSize() != d.SPF) {
                        delete r;
                        r = nullptr;
                    }
            // Needed even when no size is known: the sorting at the end of ReadFileRecords left
            // empty places, and the steps that follow use every reader without testing for
            // nullptr.
            Compact(*a);
        }
    }
}

// ---- own record numbers ----

namespace {

// The record's position in the $MFT data.
void SelfNoFromMFT(TNTFSFileReader& R, const std::vector<std::pair<uint64_t, uint64_t>>& MFTSectors, uint32_t SPF) {
    if (SPF == 0) return;
    const int64_t pos = SectorPosInSectorsRuns(R.GetSector(), MFTSectors);
    // Position 20 with 2 sectors per record is record 10. A record outside the $MFT data has
    // position -1 and keeps its number unset.
    if (pos >= 0 && uint64_t(pos) / SPF <= UINT32_MAX) R.SetSelfNo(uint32_t(uint64_t(pos) / SPF));
}

// The folder's number from an index buffer of its own that the scan found
// where the folder's $I30 allocation puts it: a buffer at the first sector of
// a cluster with that cluster's VCN names its folder in Prior. Clusters
// before the next buffer are passed over at once, so the cost follows the
// buffers found, not the clusters a run claims.
void SelfNoFromIndexBuffers(TNTFSFileReader& R, TSR_Nodes* Indx, const TNTFSPartitionInfo& Prt, bool& Cancel) {
    if (Indx == nullptr || Prt.FSectPerClust == 0) return;
    TRunList runs;
    R.GetIndexBuffersRunList(runs);
    const uint64_t spc = Prt.FSectPerClust;
    // The VCN at which the current run starts. With runs of 4 clusters at LCN 200 and 4 at LCN
    // 500, cluster 501 is index 1 of the second run, so its buffer must carry VCN 4 + 1 = 5. A
    // leftover buffer of another folder is unlikely to fit both place and VCN.
    uint64_t vcn = 0;
    for (const TRunListRecord& run : runs) {
        const uint64_t first = uint64_t(run.LCN) * spc + Prt.FZeroLCN;
        uint64_t c = 0;
        while (c < run.Size && !Cancel) {
            const uint64_t sector = first + c * spc;
            if (sector > UINT32_MAX) break;
            TScanResultFindItem w;
            void* item = ScanResultFindFirstItemFromSector(Indx, uint32_t(sector), w);
            if (item == nullptr || dynamic_cast<TSL_INDXArray*>(w.ItemsArray) == nullptr) break;
            const auto* b = static_cast<const TINDXPointer*>(item);
            if (b->Sector == sector) {
                if (b->vcn == vcn + c && b->Prior != 0) {
                    R.SetSelfNo(b->Prior);
                    return;
                }
                ++c;
                continue;
            }
            // The next cluster whose first sector is at or after the buffer.
            if (b->Sector < sector) break;  // an unsorted stored list
            // Rounds up to a whole cluster. With the run at sector 1000, 8 sectors per cluster and
            // a buffer at 1020, (20 + 7) / 8 = 3, which is sector 1024. The buffer lies above the
            // current sector, so c grows each time and the loop ends.
            c = (uint64_t(b->Sector) - first + spc - 1) / spc;
        }
        // The full size is added even when the loop above broke off early, since the VCNs of the
        // later runs count from it.
        vcn += run.Size;
    }
}

// Number 0 stands for unknown. Besides folders, only records with an attribute list need one:
// LinkExtFileRecordsToOwners finds the owner of an extension record by its number.
bool NeedsSelfNo(const TNTFSFileReader& R) {
    return R.GetSelfNo() == 0 && (R.GetFolder() || (R.GetFlags() & NTFS_FILE_HAS_ATTRLIST) != 0);
}

}  // namespace

void TNTFSProcessor::FindMFTFileRecordNumbers(TStream64& Stream, TScanResult& SR, bool& Cancel,
                                              const TEngineProgress& OnProgress) {
    const uint32_t bps = SR.BytesPerSector();
    int64_t total = 1;
    for (TNTFSPrtData& d : FPartitions) {
        if (d.Prt->Raw) continue;
        for (const TNTFSFileReader* r : d.Folders) total += r->GetSelfNo() == 0;
        for (const TNTFSFileReader* r : d.Files) total += NeedsSelfNo(*r);
    }
    TStepProgress progress(EP_FILES_NTFS_SEARCHING_SELFNUMBERS, total, OnProgress, Cancel);
    if (progress.Start()) {
        Clear();
        return;
    }
    for (TNTFSPrtData& d : FPartitions) {
        if (d.Prt->Raw) continue;
        const TNTFSPartitionInfo& prt = *d.Prt;
        std::vector<std::pair<uint64_t, uint64_t>> mft;
        if (d.MFT != nullptr && d.SPF >= 1) {
            TRunList rl;
            GetStreamRunList(*d.MFT, WideString(), rl);
            // The runs stay in the order of the $MFT's content. Sorting them by disk position
            // would give wrong record numbers as soon as the $MFT is fragmented.
            for (const TRunListRecord& r : rl)
                mft.emplace_back(uint64_t(r.LCN) * prt.FSectPerClust + prt.FZeroLCN,
                                 uint64_t(r.Size) * prt.FSectPerClust);
        }
        bool found = false;
        for (TNTFSFileReader* r : d.Folders) {
            if (r->GetSelfNo() != 0) continue;
            SelfNoFromMFT(*r, mft, d.SPF);
            // The sources are tried from cheap to costly: the place in the $MFT, then the index
            // buffers the scan has found, and last the attribute list, which has to be read from
            // the disk. Each is asked only while the number is still 0.
            if (r->GetSelfNo() == 0) SelfNoFromIndexBuffers(*r, SR.INDXRecords(), prt, Cancel);
            if (r->GetSelfNo() == 0 && !Cancel)
                r->SearchSelfNoInNonResidentAttrList(prt.FZeroLCN, prt.FSectPerClust, Stream, &Cancel, bps);
            found |= r->GetSelfNo() != 0;
            if (progress.Step()) {
                Clear();
                return;
            }
        }
        for (TNTFSFileReader* r : d.Files) {
            if (!NeedsSelfNo(*r)) continue;
            SelfNoFromMFT(*r, mft, d.SPF);
            if (r->GetSelfNo() == 0)
                r->SearchSelfNoInNonResidentAttrList(prt.FZeroLCN, prt.FSectPerClust, Stream, &Cancel, bps);
            found |= r->GetSelfNo() != 0;
            if (progress.Step()) {
                Clear();
                return;
            }
        }
        if (!found || d.MFTLayout.empty()) continue;

        // Spread the numbers along the runs of adjacent records.
        enum : uint8_t { bUnknown, bKnown, bConflict };
        // Value is the record number that the first record of a run would have; the other records
        // follow from their index in the run.
        struct TBase {
            uint8_t State = bUnknown;
            uint64_t Value = 0;
        };
        std::vector<TBase> bases(d.MFTLayout.size());
        // The run holding Sector and the record's index inside it; false
        // when it lies in no run.
        auto locate = [&](const TNTFSFileReader& R, size_t& Run, uint64_t& Index) {
            if (R.GetFileRecSize() == 0) return false;
            // The search finds the first run that starts after the sector, so the one before it is
            // the only run that can hold the record. If the very first run already starts later,
            // none does.
            const auto it = std::upper_bound(d.MFTLayout.begin(), d.MFTLayout.end(), R.GetSector(),
                                             [](uint32_t S, const TRunListRecord& Rec) { return S < Rec.LCN; });
            if (it == d.MFTLayout.begin()) return false;
            const TRunListRecord& run = *(it - 1);
            if (uint64_t(R.GetSector()) >= uint64_t(run.LCN) + run.Size) return false;
            Run = size_t(it - 1 - d.MFTLayout.begin());
            Index = (R.GetSector() - run.LCN) / R.GetFileRecSize();
            return true;
        };
        auto vote = [&](const TNTFSFileReader& R) {
            size_t run;
            uint64_t index;
            if (R.GetSelfNo() == 0 || !locate(R, run, index)) return;
            TBase& b = bases[run];
            if (b.State == bConflict) return;
            // A number smaller than the index would put the start of the run below record 0, so
            // the run cannot be numbered consecutively.
            if (R.GetSelfNo() < index) {
                b.State = bConflict;
                return;
            }
            // Number 40 at index 3 gives base 37, and 42 at index 5 agrees. Number 50 at index 5
            // would give 45: the run then becomes a conflict for good and hands out no numbers.
            const uint64_t base = R.GetSelfNo() - index;
            if (b.State == bUnknown) {
                b = {bKnown, base};
            } else if (b.Value != base) {
                b.State = bConflict;
            }
        };
        auto give = [&](TNTFSFileReader& R) {
            size_t run;
            uint64_t index;
            if (!NeedsSelfNo(R) || !locate(R, run, index) || bases[run].State != bKnown) return;
            // With base 37 the record at index 4 gets 41. A result of 0 is not stored, since 0
            // means unknown.
            const uint64_t no = bases[run].Value + index;
            if (no != 0 && no <= UINT32_MAX) R.SetSelfNo(uint32_t(no));
        };
        // All votes are cast before any number is given, so a conflict found late still counts and
        // numbers derived here never vote themselves.
        for (const TNTFSFileReader* r : d.Folders) vote(*r);
        for (const TNTFSFileReader* r : d.Files) vote(*r);
        for (TNTFSFileReader* r : d.Folders) give(*r);
        for (TNTFSFileReader* r : d.Files) give(*r);
    }
    if (progress.Finish()) Clear();
}

// ---- extension records ----

void TNTFSProcessor::LinkExtFileRecordsToOwners(bool& Cancel, const TEngineProgress& OnProgress) {
    int64_t total = 1;
    // Two units per record, one for the search for an owner and one for the joining of orphans. A
    // record that finds its owner uses only the first, and Finish makes up the difference.
    for (const TNTFSPrtData& d : FPartitions)
        if (!d.Prt->Raw) total += 2 * int64_t(d.ExtRecs.size());
    TStepProgress progress(EP_FILES_NTFS_PROCESSING_EXT_RECORDS, total, OnProgress, Cancel);
    if (progress.Start()) {
        Clear();
        return;
    }
    for (TNTFSPrtData& d : FPartitions) {
        if (d.Prt->Raw) continue;
        // Holds borrowed pointers only; the readers stay with Files and Folders. The sort by
        // number is what makes the binary search below possible.
        TNTFSFileReaderArray owners;
        for (const TNTFSFileReaderArray* a : {&d.Files, &d.Folders})
            for (TNTFSFileReader* r : *a)
                if ((r->GetFlags() & NTFS_FILE_HAS_ATTRLIST) && r->GetSelfNo() != 0) owners.push_back(r);
        std::stable_sort(owners.begin(), owners.end(), [](const TNTFSFileReader* A, const TNTFSFileReader* B) {
            return A->GetSelfNo() < B->GetSelfNo();
        });

        for (TNTFSFileReader*& e : d.ExtRecs) {
            auto it = std::lower_bound(owners.begin(), owners.end(), e->GetBASE_File(),
                                       [](const TNTFSFileReader* O, uint32_t No) { return O->GetSelfNo() < No; });
            // Several readers may carry the same number, for instance an old and a new use of one
            // record. The sequence number and the folder flag decide between them, and the first
            // match takes the extension record.
            for (; it != owners.end() && (*it)->GetSelfNo() == e->GetBASE_File(); ++it)
                if ((*it)->GetSeqNumber() == e->GetBASE_Seq() && (*it)->GetFolder() == e->GetFolder()) {
                    (*it)->AddExtendedRecord(*e);
                    // The owner has taken over what it needs, so the extension reader is freed and
                    // its place cleared for Compact.
                    delete e;
                    e = nullptr;
                    break;
                }
            if (progress.Step()) {
                Clear();
                return;
            }
        }
        // Must come before the sort, whose comparison follows each pointer.
        Compact(d.ExtRecs);

        // Orphans: the records of one missing base become one reader.
        std::stable_sort(d.ExtRecs.begin(), d.ExtRecs.end(), [](const TNTFSFileReader* A, const TNTFSFileReader* B) {
            if (A->GetBASE_File() != B->GetBASE_File()) return A->GetBASE_File() < B->GetBASE_File();
            if (A->GetBASE_Seq() != B->GetBASE_Seq()) return A->GetBASE_Seq() < B->GetBASE_Seq();
            return A->GetFolder() && !B->GetFolder();
        });
        // After the sort the records of one base stand together. The first of each group becomes
        // the head, which stays in the array and absorbs the others.
        TNTFSFileReader* head = nullptr;
        for (TNTFSFileReader*& e : d.ExtRecs) {
            if (head != nullptr && head->GetBASE_File() == e->GetBASE_File() && head->GetBASE_Seq() == e->GetBASE_Seq() &&
                head->GetFolder() == e->GetFolder()) {
                head->AddExtendedRecord(*e);
                delete e;
                e = nullptr;
            } else {
                head = e;
            }
            if (progress.Step()) {
                Clear();
                return;
            }
        }
        // Only orphans of files are kept; CustomizeDataStreams later adds them to Files. Those of
        // folders are dropped.
        for (TNTFSFileReader*& e : d.ExtRecs)
            if (e != nullptr && e->GetFolder()) {
                delete e;
                e = nullptr;
            }
        Compact(d.ExtRecs);
    }
    if (progress.Finish()) Clear();
}

// The number of clusters a run may reach. If the boot record claims 8000 sectors of 8 per cluster
// and only 600 clusters exist, the answer is 1000. It is never less than FTotalClusters.
uint32_t TNTFSProcessor::VolumeClusters(const TNTFSPrtData& D, bool UseBootRecords) {
    const TNTFSPartitionInfo& prt = *D.Prt;
    if (!UseBootRecords || D.BootSectors <= 0 || prt.FSectPerClust == 0) return prt.FTotalClusters;
    // The clusters whose sectors still have 32-bit numbers: with cluster 0 at sector 2048 and 8
    // sectors per cluster, (4294967296 - 2048) / 8 = 536870656.
    const int64_t reach = std::min<int64_t>((int64_t(UINT32_MAX) + 1 - prt.FZeroLCN) / prt.FSectPerClust, UINT32_MAX);
    const int64_t clusters = std::min(D.BootSectors / prt.FSectPerClust, reach);
    return uint32_t(std::max<int64_t>(clusters, prt.FTotalClusters));
}

void TNTFSProcessor::CustomizeDataStreams(uint32_t BytesPerSector, bool& Cancel, const TEngineProgress& OnProgress) {
    int64_t total = 1;
    for (const TNTFSPrtData& d : FPartitions)
        if (!d.Prt->Raw) total += int64_t(d.Files.size() + d.Folders.size() + d.ExtRecs.size());
    TStepProgress progress(EP_FILES_NTFS_PROCESSING_DATASTREAMS, total, OnProgress, Cancel);
    if (progress.Start()) {
        Clear();
        return;
    }
    for (TNTFSPrtData& d : FPartitions) {
        if (d.Prt->Raw) continue;
        // Runs up to the volume's own end keep their record: on an image cut
        // inside the volume the folders above them stay, and only their data
        // past the cut is missing.
        const uint32_t existing = d.Prt->FTotalClusters;
        const uint32_t volume = VolumeClusters(d, FUseBootRecords);
        for (TNTFSFileReaderArray* a : {&d.Files, &d.Folders, &d.ExtRecs}) {
            for (TNTFSFileReader*& r : *a) {
                // A reader that answers false, its streams not fitting the volume, is dropped.
                // Marking the streams past the existing clusters is needed only when the volume
                // reaches beyond them.
                if (!r->CustomizeDataStreams(volume, d.Prt->FSectPerClust, BytesPerSector)) {
                    delete r;
                    r = nullptr;
                } else if (volume > existing) {
                    r->MarkStreamsPastCluster(existing);
                }
                if (progress.Step()) {
                    Clear();
                    return;
                }
            }
            Compact(*a);
        }
        // The remaining orphans go on as ordinary files. Clearing ExtRecs without deleting hands
        // the ownership over; leaving the pointers in both arrays would make Clear free them
        // twice.
        d.Files.insert(d.Files.end(), d.ExtRecs.begin(), d.ExtRecs.end());
        d.ExtRecs.clear();
    }
    if (progress.Finish()) Clear();
}
