// Sampling the member drives: a scan of each drive's first sectors, then
// probes spread over the drive; where a probe meets an NTFS FILE record or
// HFS+ catalog data, the drive is read in 8 MiB windows backwards and
// forwards and the structures found are kept with the runs they form.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/QnByteOrder.h"
#include "engine/ntfs/QnNTfsChecks.h"
#include "engine/ntfs/QnNTfsStructs.h"
#include "engine/raid/QnRAIDReconstruction.h"

namespace {

constexpr uint32_t SECTOR = 512;

// Sector numbers of the read path are 32-bit.
int64_t ReadableSectors(TDrives& Drives, int32_t DiskIndex) {
    return std::clamp<int64_t>(Drives.GetSectorsCount(DiskIndex), 0, 0xFFFFFFFFLL);
}

}  // namespace

// ---- the stream of the first pass ----

TFakeStream::TFakeStream(TDrives* Drives, int64_t FakeSize, int32_t DiskIndex)
    : TDiskStream(Drives, DiskIndex), FFakeSize(std::max<int64_t>(FakeSize, 0)) {}

int64_t TFakeStream::Read64(void* Buffer, int64_t Count) {
    if (Count <= 0 || FPosition >= FFakeSize) return 0;
    Count = std::min(Count, FFakeSize - FPosition);
    // Beyond the real end the base stream reads nothing.
    if (TDiskStream::Seek64(FPosition, soFromBeginning) != FPosition) return 0;
    const int64_t n = TDiskStream::Read64(Buffer, Count);
    FPosition += n;
    return n;
}

int64_t TFakeStream::Seek64(int64_t Offset, uint16_t Origin) {
    switch (Origin) {
        case soFromBeginning:
            if (Offset >= 0) FPosition = std::min(Offset, FFakeSize);
            break;
        case soFromCurrent:
            if (Offset > 0)
                FPosition = Offset > FFakeSize - FPosition ? FFakeSize : FPosition + Offset;
            else
                FPosition = Offset < -FPosition ? 0 : FPosition + Offset;
            break;
        case soFromEnd:
            if (Offset <= 0) FPosition = Offset < -FFakeSize ? 0 : FFakeSize + Offset;
            break;
        default: break;
    }
    return FPosition;
}

// ---- checks ----

bool IsRAIDFileRecordStart(const uint8_t* Sector, int64_t V) {
    // Records of older NTFS versions keep no record number at byte 44.
    return IsNTFILERecordHeaderValid(Sector, V) && LE16(Sector + TNTFSFileRecord::ofsFixupPatternOffs) >= 48;
}

// ---- the passes ----

int64_t TRAIDReconstruction::VolumeBound() const {
    return FMinSectorsCnt * std::max<int64_t>(FMaxDrivesCnt, GetDrivesCount());
}

bool TRAIDReconstruction::ScanDrives(TDrives& Drives, const std::vector<int32_t>& DiskIndexes, int32_t MaxDrivesCnt,
                                     TEngineProgress OnProgress) {
    Clear();
    FMaxDrivesCnt = MaxDrivesCnt;
    for (int32_t index : DiskIndexes) FDrives.push_back({Drives.GetItemIdByIndex(index), Drives.GetSectorsCount(index)});
    FMinSectorsCnt = 0;
    for (size_t i = 0; i < FDrives.size(); ++i)
        FMinSectorsCnt = i == 0 ? FDrives[i].SectorsCount : std::min(FMinSectorsCnt, FDrives[i].SectorsCount);
    FMinSectorsCnt = std::max<int64_t>(FMinSectorsCnt, 0);
    const size_t n = FDrives.size();
    FMFTFileRecords.assign(n, {});
    FMFTBlocks.assign(n, {});
    FHFSFileRecords.assign(n, {});
    FHFSIndexRecords.assign(n, {});
    FHFSBlocks.assign(n, {});
    FDeltas.clear();
    FDeltas.resize(n);

    FOnProgress = std::move(OnProgress);
    FCanceled = false;
    ScanFirstSectors(Drives, DiskIndexes);
    if (!FCanceled) ProbeSysStructs(Drives, DiskIndexes);
    FOnProgress = nullptr;
    return !FCanceled;
}

void TRAIDReconstruction::ScanFirstSectors(TDrives& Drives, const std::vector<int32_t>& DiskIndexes) {
    FProgressStep = EP_RAID_SCAN_BEGINNINGS;
    FProgress = 0;
    const int64_t V = VolumeBound();
    std::vector<uint32_t> counts;
    FSysScanMax = 1;
    for (const TDriveEntry& d : FDrives) {
        const int64_t share = std::max<int64_t>(d.SectorsCount, 0) * PERCENT_TO_SCAN_AT_START / 100;
        counts.push_back(uint32_t(std::min<int64_t>(share, TO_SCAN_AT_START)));
        FSysScanMax += counts.back();
    }
    FSysScanLast = 0;

    TScanAdapterClasses adapters;
    if (FirstPassAdapters) {
        adapters = *FirstPassAdapters;
    } else {
        for (TCustomFSAdapterClass a : FSAdapters)
            if (a != nullptr && a->ScanAdapterClass() != nullptr) adapters.push_back(a->ScanAdapterClass());
    }
    const TRawFilesCheckersArray noCheckers;
    const TEngineProgress onScan = [this](int32_t, int64_t, int64_t Position, const std::string&, bool& Cancel) {
        FProgress = double(Position + FSysScanLast) / double(FSysScanMax);
        DoOnProgress();
        Cancel = FCanceled;
    };
    for (size_t i = 0; i < DiskIndexes.size() && !FCanceled; ++i) {
        const int32_t index = DiskIndexes[i];
        // Sectors larger than the scan reads: the member has no first pass,
        // as it has no probes unless its sectors are of 512 bytes.
        if (Drives.GetSectorSize(index) > int32_t(MAX_SCAN_SECTOR_SIZE)) {
            FSysScanLast += counts[i];
            continue;
        }
        TFakeStream stream(&Drives, V * SECTOR, index);
        stream.pCancel = &FCanceled;
        TScanResult* result;
        {
            TStaticRootChanging changing(*this);
            result = NewStaticChild<TScanResult>(*this);
        }
        // The first pass asks no file-type checker: a sector's classification
        // costs less than its read, and a read-ahead thread would hide
        // little of it. The blocks such a thread reads have to move to this
        // thread's processor, which costs more than reading them here: from
        // the page cache two to three times as much.
        result->ReadAhead = false;
        result->Scan(uint32_t(std::clamp<int64_t>(V, 0, 0xFFFFFFFFLL)),
                     uint32_t(std::max(Drives.GetSectorSize(index), 0)), FDrives[i].id, Drives.GetFriendlyName(index),
                     Drives.GetMediaDescriptor(index), false, stream, true, true, onScan, &noCheckers, adapters, 0,
                     counts[i]);
        FSysScanLast += counts[i];
    }
    if (!FCanceled) {
        FProgress = 1;
        DoOnProgress();
    }
}

void TRAIDReconstruction::ProbeSysStructs(TDrives& Drives, const std::vector<int32_t>& DiskIndexes) {
    FProgressStep = EP_RAID_SCAN;
    FProgress = 0;
    const int64_t V = VolumeBound();
    double total = 1;
    for (const TDriveEntry& d : FDrives) total += double(std::max<int64_t>(d.SectorsCount, 0));
    double before = 0;
    std::vector<uint8_t> probe(size_t(SYS_STRUCTS_PROBE_SECTORS) * SECTOR);
    for (size_t i = 0; i < DiskIndexes.size() && !FCanceled; ++i) {
        const int32_t index = DiskIndexes[i];
        // The structure checks read 512-byte sectors.
        const bool readable = Drives.GetSectorSize(index) == int32_t(SECTOR);
        const int64_t L = std::min<int64_t>(ReadableSectors(Drives, index), SYS_STRUCTS_PROBE_LIMIT);
        for (int64_t p = SYS_STRUCTS_PROBE_STEP; readable && p + SYS_STRUCTS_PROBE_SECTORS < L && !FCanceled;
             p += SYS_STRUCTS_PROBE_STEP) {
            FProgress = (double(p) + before) / total;
            if (!ReadSectors(Drives, index, uint32_t(p), SYS_STRUCTS_PROBE_SECTORS, probe.data())) break;
            if (IsZeroSectors(probe.data(), SYS_STRUCTS_PROBE_SECTORS)) continue;
            for (uint32_t s = 0; s < SYS_STRUCTS_PROBE_SECTORS; ++s) {
                const uint8_t* sector = probe.data() + size_t(s) * SECTOR;
                // A sector of zeros starts neither a record nor catalog data.
                if (IsZeroSectors(sector)) continue;
                int64_t next = -1;
                if (IsRAIDFileRecordStart(sector, V))
                    next = ScanNTFSBlock(Drives, index, uint32_t(p), V, FMFTBlocks[i], FMFTFileRecords[i]);
                else if (IsHFSBlock(sector, int32_t(SYS_STRUCTS_PROBE_SECTORS - s), V))
                    next = ScanHFSBlock(Drives, index, uint32_t(p), V, FHFSFileRecords[i], FHFSIndexRecords[i]);
                if (next < 0) continue;
                // The probes go on after the scanned windows, never before
                // this probe.
                p = std::max(p, next);
                break;
            }
        }
        before += double(std::max<int64_t>(FDrives[i].SectorsCount, 0));
    }
    if (!FCanceled) {
        FProgress = 1;
        DoOnProgress();
    }
}

uint32_t TRAIDReconstruction::ScanNTFSBlock(TDrives& Drives, int32_t DiskIndex, uint32_t Sector, int64_t V,
                                            TMFTBlocks& Blocks, TMFTFileRecords& Records) {
    constexpr uint32_t W = SYS_STRUCTS_SECT_PER_BUFFER;
    const int64_t size = ReadableSectors(Drives, DiskIndex);
    std::vector<uint8_t> window(size_t(W) * SECTOR);
    std::vector<uint8_t> record;
    const auto holdsRecord = [&] {
        for (uint32_t s = 0; s < W; ++s)
            if (IsRAIDFileRecordStart(window.data() + size_t(s) * SECTOR, V)) return true;
        return false;
    };

    int64_t at = Sector;
    while (at > int64_t(W) - 1) {
        if (!ReadSectors(Drives, DiskIndex, uint32_t(at - W), W, window.data())) return uint32_t(at);
        if (!holdsRecord()) break;
        at -= W;
    }

    TMFTBlock run;
    bool inRun = false;
    int32_t validInRun = 0;
    const auto endRun = [&] {
        if (inRun && validInRun >= 2) Blocks.push_front(run);
        inRun = false;
        validInRun = 0;
    };
    // The last window is cut at the drive's end: the records there count too.
    while (at < size) {
        const uint32_t w = uint32_t(std::min<int64_t>(W, size - at));
        if (!ReadSectors(Drives, DiskIndex, uint32_t(at), w, window.data())) break;
        bool any = false;
        bool reread = false;
        bool cutAtEnd = false;
        for (uint32_t i = 0; i < w;) {
            const uint8_t* p = window.data() + size_t(i) * SECTOR;
            if (!IsRAIDFileRecordStart(p, V)) {
                // Past the end of the run's last record.
                endRun();
                ++i;
                continue;
            }
            any = true;
            const uint32_t c = std::max<uint32_t>(1, (LE32(p + TNTFSFileRecord::ofsAllocSize) + SECTOR - 1) / SECTOR);
            if (i + c > w) {
                // A record cut by the drive's end is no record; one cut by
                // the window starts the next window.
                if (w < W) {
                    endRun();
                    cutAtEnd = true;
                    break;
                }
                at += i;
                reread = true;
                break;
            }
            const int64_t sector = at + i;
            const uint32_t number = LE32(p + TNTFSFileRecord::ofsXPMFTRecordNumber);
            Records.push_front({uint32_t(sector), number});
            const uint16_t usn = LE16(p + LE16(p + TNTFSFileRecord::ofsFixupPatternOffs));
            uint32_t fixups = 0;
            while (fixups < c && LE16(p + size_t(fixups + 1) * SECTOR - 2) == usn) ++fixups;
            bool valid = false;
            if (fixups == c) {
                record.assign(p, p + size_t(c) * SECTOR);
                valid = IsNTFILERecordValid(record.data(), V, c * SECTOR);
            }
            const uint32_t inUse = uint32_t((uint64_t(LE32(p + TNTFSFileRecord::ofsRecSize)) + SECTOR - 1) / SECTOR);
            const bool continues = inRun && int64_t(number) == int64_t(run.LastNo) + 1 && c == run.RecordSize &&
                                   sector == int64_t(run.LastSector) + c;
            if (!continues) {
                endRun();
                run = TMFTBlock{};
                run.RecordSize = c;
                run.FirstNo = number;
                run.FirstSector = uint32_t(sector);
                inRun = true;
            }
            run.LastNo = number;
            run.LastSector = uint32_t(sector);
            run.LastFixups = fixups;
            run.LastTrustLevel = inUse;
            run.LastValid = valid;
            if (valid) ++validInRun;
            // A record that fails the full check is the last of its run.
            if (!valid) endRun();
            i += c;
        }
        if (reread) continue;
        if (!any) {
            endRun();
            return uint32_t(std::min<int64_t>(at + w, 0xFFFFFFFFLL));
        }
        at += w;
        if (cutAtEnd) break;
    }
    endRun();
    return uint32_t(at);
}
