// FAT files, folders and volumes.
#include "engine/files/QnFilesFSCommon.h"
#include "engine/files/QnFilesFSNodes.h"
#include "engine/scan/QnScanResultReport.h"
#include "platform/Exceptions.h"

namespace {

// Finds the volume through the owning tree's root. A node without an owner, or one whose root is
// another kind of volume, gives null, so callers must test the result.
TSR_FATVolume* FATVolumeAbove(const TStaticLeaf& Node) {
    TStaticTree* owner = Node.GetOwner();
    return owner != nullptr ? dynamic_cast<TSR_FATVolume*>(owner->GetRoot()) : nullptr;
}

}  // namespace

// ---- TSL_FATFile ----

void TSL_FATFile::InternalSetSelected(bool Value) {
    // The selection bit shares the 16-bit word with the file's attributes, so only that bit may
    // change here. SaveToStream writes the whole word, which keeps the selection too.
    FData.Flags = Value ? uint16_t(FData.Flags | FAT_FILE_SELECTED) : uint16_t(FData.Flags & ~FAT_FILE_SELECTED);
}

// The stream index is ignored: whatever is asked for, the answer describes the one run list the
// file has. RealSize is the size in bytes from the directory entry, not the space its clusters
// take.
void TSL_FATFile::GetRealDataStreamInfo(int32_t, TStreamInfo& Info) {
    Info = TStreamInfo{};
    bool sparse = false;
    NTFS_DecodeRunList(FData.RunList, Info.RunList, sparse);
    if (sparse) Info.Flags = StreamFlagBit(sfSparse);
    Info.RealSize = FData.FileSize;
}

std::unique_ptr<TQnFileStream> TSL_FATFile::GetDataStream(int32_t StreamIndex, TStream64* DiskStream,
                                                          bool OwnDiskStream, uint32_t ZeroLCN,
                                                          uint32_t SectorsPerCluster, uint32_t BytesPerSector) {
    // ZeroLCN and SectorsPerCluster are passed on but have no effect, since GetRealDataStream
    // takes the cluster geometry from the volume above the node.
    return GetRealDataStream(StreamIndex, DiskStream, OwnDiskStream, ZeroLCN, SectorsPerCluster, BytesPerSector);
}

std::unique_ptr<TQnFileStream> TSL_FATFile::GetRealDataStream(int32_t, TStream64* DiskStream, bool OwnDiskStream,
                                                              uint32_t, uint32_t, uint32_t BytesPerSector) {
    const TDateTime c = GetCTime(), m = GetMTime(), a = GetATime();
    TSR_FATVolume* volume = FATVolumeAbove(*this);
    // Without content or a volume there are no clusters to map, so the caller gets a stream of
    // length 0. DiskStream and its ownership flag go to that stream, which is why the guard below
    // starts only after this return.
    if (FData.FileSize == 0 || volume == nullptr)
        return std::make_unique<TQnResidentFileStream>(FData.Name, c, m, a, DiskStream, OwnDiskStream, 0, 0, 0,
                                                       BytesPerSector);
    // From here until the release, an exception must still free a disk stream the caller has given
    // away. When OwnDiskStream is false the guard holds null and the caller keeps its stream.
    std::unique_ptr<TStream64> guard(OwnDiskStream ? DiskStream : nullptr);
    bool sparse = false;
    TRunList runs;
    NTFS_DecodeRunList(FData.RunList, runs, sparse);
    const uint32_t spc = volume->FSectorsPerCluster;
    TRunBounds bounds;
    // FAT numbers its data clusters from 2, so the sector of an imaginary cluster 0 lies two
    // clusters before the data area. With FSecondCluster 1000 and 8 sectors per cluster it is 984,
    // and cluster 5 starts at 984 + 40 = 1024. The arithmetic is signed 64-bit because the result
    // can be negative.
    bounds.ZeroSector = int64_t(volume->FSecondCluster) - 2 * int64_t(spc);
    bounds.SectorsPerCluster = spc;
    bounds.FirstCluster = 2;
    bounds.TotalClusters = volume->FTotalClusters;
    bounds.DiskSectors = DiskStreamSectors(DiskStream, BytesPerSector);
    // The stream below is given the size returned here, not FData.FileSize.
    const int64_t size = KeepRunsInsideItem(runs, sparse, bounds, 1, BytesPerSector, FData.FileSize);
    uint32_t zero = 0, perCluster = spc;
    if (bounds.ZeroSector >= 0) {
        zero = uint32_t(bounds.ZeroSector);
    } else {
        // A data area closer to the disk start than two clusters puts cluster
        // 0 before sector 0: the runs go over in sectors instead (a sector of
        // file data is never sector 0, so LCN 0 still marks a hole).
        for (TRunListRecord& run : runs) {
            // Example: FSecondCluster 100 and 64 sectors per cluster give ZeroSector -28. A run of
            // 2 clusters at cluster 3 becomes 128 sectors from sector -28 + 192 = 164.
            const uint64_t count = uint64_t(run.Size) * spc;
            const uint64_t first = sparse && run.LCN == 0 ? 0 : uint64_t(bounds.ZeroSector + int64_t(run.LCN) * spc);
            // A negative start wraps to a huge unsigned value and is caught by the same test. The
            // count needs it as well: 67108864 clusters of 64 sectors are 4294967296, one more
            // than 32 bits hold.
            if (first > UINT32_MAX || count > UINT32_MAX)
                throw ERangeError("The run list lies beyond 32-bit sector numbers");
            run = {uint32_t(first), uint32_t(count)};
        }
        // The runs now count sectors, so the stream must work with one sector per cluster and a
        // zero sector of 0; otherwise the offset would be applied twice.
        perCluster = 1;
    }
    guard.release();
    return WatchReads(std::make_unique<TQnRunListFileStream>(FData.Name, c, m, a, DiskStream, OwnDiskStream, zero,
                                                             perCluster, runs, sparse, size, BytesPerSector));
}

// Flags is replaced as a whole, so a selection bit set earlier survives only if Attr carries it.
void TSL_FATFile::InitializeFromFATFileDescriptor(const TFATFileDescriptor& D) {
    FData.Name = D.Name;
    FData.Flags = D.Attr;
    FData.MTime = D.MTime, FData.MDate = D.MDate;
    FData.CTime = D.CTime, FData.CDate = D.CDate;
    FData.ADate = D.ADate;
    FData.FileSize = D.Length;
    // Holes stay holes: a cluster 0 in the list is never read.
    NTFS_EncodeRunList(D.RunList, true, FData.RunList);
}

void TSL_FATFile::SaveToStream(TStream& Stream) {
    TSL_File::SaveToStream(Stream);
    StreamWriteWideString(Stream, FData.Name);
    // The order and width of these fields are the stored format; LoadFromStream must read them in
    // exactly this sequence.
    for (uint16_t w : {FData.Flags, FData.MTime, FData.MDate, FData.CTime, FData.CDate, FData.ADate})
        StreamWriteWord(Stream, w);
    StreamWriteInteger(Stream, FData.FileSize);
    StreamWriteERunList(Stream, FData.RunList);
}

void TSL_FATFile::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TSL_File::LoadFromStream(Stream, OnGetVersion);
    // Fields are read into a local record and moved over at the end, so a read that throws leaves
    // the previous FData in place.
    TFATFileData d;
    d.Name = StreamReadWideString(Stream);
    for (uint16_t* w : {&d.Flags, &d.MTime, &d.MDate, &d.CTime, &d.CDate, &d.ADate}) *w = StreamReadWord(Stream);
    d.FileSize = StreamReadCardinal(Stream);
    StreamReadERunList(Stream, d.RunList);
    FData = std::move(d);
}

// ---- TST_FATFolder ----

uint32_t TST_FATFolder::GetCluster() {
    // Unlike FATVolumeAbove, a root that is not a FAT volume is an error here, because a sector
    // cannot be turned into a cluster without the geometry.
    auto* volume = dynamic_cast<TSR_FATVolume*>(GetRoot());
    if (volume == nullptr) throw EInvalidCast("Invalid class typecast");
    // Returns 0 for a folder that starts before the data area, as the fixed root directory of
    // FAT12 and FAT16 does. The second test prevents a division by zero.
    if (FData.Sector < volume->FSecondCluster || volume->FSectorsPerCluster == 0) return 0;
    // With FSecondCluster 1000 and 8 sectors per cluster, sector 1024 gives 24 / 8 + 2 = 5.
    return (FData.Sector - volume->FSecondCluster) / volume->FSectorsPerCluster + 2;
}

void TST_FATFolder::InitializeFromFATFolderReader(const TFATFolderReader& R) {
    FData.Sector = R.GetSector();
    FData.Name = R.GetName();
    FData.Flags = R.GetFlags();
    FData.MTime = R.GetMTime(), FData.MDate = R.GetMDate();
    FData.CTime = R.GetCTime(), FData.CDate = R.GetCDate();
    FData.ADate = R.GetADate();
    R.ForEachFileDescriptor(
        [&](const TFATFileDescriptor* d) { NewStaticChild<TSL_FATFile>(*this)->InitializeFromFATFileDescriptor(*d); });
    // Runs after the file nodes have been added, and is skipped when the folder has no owner that
    // is a volume.
    if (auto* volume = dynamic_cast<TSR_Volume*>(GetOwner())) volume->UpdatePointers();
}

void TST_FATFolder::SaveToStream(TStream& Stream) {
    TST_Folder::SaveToStream(Stream);
    StreamWriteInteger(Stream, FData.Sector);
    StreamWriteWideString(Stream, FData.Name);
    StreamWriteInteger(Stream, FData.Flags);
    for (uint16_t w : {FData.MTime, FData.MDate, FData.CTime, FData.CDate, FData.ADate}) StreamWriteWord(Stream, w);
    SaveCounters(Stream);
}

void TST_FATFolder::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TST_Folder::LoadFromStream(Stream, OnGetVersion);
    TFATFolderData d;
    d.Sector = StreamReadCardinal(Stream);
    d.Name = StreamReadWideString(Stream);
    d.Flags = StreamReadCardinal(Stream);
    for (uint16_t* w : {&d.MTime, &d.MDate, &d.CTime, &d.CDate, &d.ADate}) *w = StreamReadWord(Stream);
    // The counters follow the folder's own fields in the stream, matching SaveCounters at the end
    // of SaveToStream.
    LoadCounters(Stream);
    FData = std::move(d);
}

// ---- TSR_FATVolume ----

std::string TSR_FATVolume::GetFileSystemStr() const {
    // FAT32 is tested first and wins if both bits are set; a volume with neither bit is reported
    // as FAT 12.
    if (FFlags & FAT_PRT_FAT32) return "FAT 32";
    if (FFlags & FAT_PRT_FAT16) return "FAT 16";
    return "FAT 12";
}

void TSR_FATVolume::SaveToStream(TStream& Stream) {
    TSR_Volume::SaveToStream(Stream);
    for (uint32_t v : {FFirstFat, FSecondFat, FFatSize, FFAT1ErrorsCount, FFAT2ErrorsCount, FSectorsPerCluster,
                       FSecondCluster, FTotalClusters, FFoldersWeight, FFilesWeight})
        StreamWriteInteger(Stream, v);
    // The boot record goes out field by field with its own widths, so the layout of the structure
    // in memory does not affect the stored data.
    StreamWriteInteger(Stream, FBoot.Sector);
    StreamWriteByte(Stream, FBoot.SectPerCluster);
    StreamWriteWord(Stream, FBoot.ReservedSectors);
    StreamWriteInteger(Stream, FBoot.Root);
    StreamWriteInteger(Stream, FBoot.SectorsPerFAT);
    StreamWriteByte(Stream, FBoot.NofFAT);
    StreamWriteInteger(Stream, FBoot.SectorsCnt);
    StreamWriteInteger(Stream, FBoot.SerialNumber);
}

void TSR_FATVolume::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    // Declared first so that it spans the whole load, including the base class part.
    TStaticRootChanging changing(*this);
    TSR_Volume::LoadFromStream(Stream, OnGetVersion);
    for (uint32_t* v : {&FFirstFat, &FSecondFat, &FFatSize, &FFAT1ErrorsCount, &FFAT2ErrorsCount,
                        &FSectorsPerCluster, &FSecondCluster, &FTotalClusters, &FFoldersWeight, &FFilesWeight})
        *v = StreamReadCardinal(Stream);
    FBoot.Sector = StreamReadCardinal(Stream);
    FBoot.SectPerCluster = StreamReadByte(Stream);
    FBoot.ReservedSectors = StreamReadWord(Stream);
    FBoot.Root = StreamReadCardinal(Stream);
    FBoot.SectorsPerFAT = StreamReadCardinal(Stream);
    FBoot.NofFAT = StreamReadByte(Stream);
    FBoot.SectorsCnt = StreamReadCardinal(Stream);
    FBoot.SerialNumber = StreamReadCardinal(Stream);
}

void TSR_FATVolume::WriteReport(TStaticReport& Report) {
    Report.WriteLn("<FATVolume>");
    WriteReportValue(Report, "SecondCluster", FSecondCluster);
    WriteReportValue(Report, "SectorsPerCluster", FSectorsPerCluster);
    WriteReportValue(Report, "TotalClusters", FTotalClusters);
    // A start sector of 0 means there is no such table to report, so its error count is left out
    // with it.
    if (FFirstFat != 0) {
        WriteReportValue(Report, "FirstFAT", FFirstFat);
        WriteReportValue(Report, "FirstFATErrors", FFAT1ErrorsCount);
    }
    if (FSecondFat != 0) {
        WriteReportValue(Report, "SecondFAT", FSecondFat);
        WriteReportValue(Report, "SecondFATErrors", FFAT2ErrorsCount);
    }
    WriteReportValue(Report, "FATSizeSectors", FFatSize);
    WriteReportValue(Report, "FoldersWeight", FFoldersWeight);
    WriteReportValue(Report, "FilesWeight", FFilesWeight);
    // The flag tells the writer whether to treat the boot record as FAT32.
    if (GetHaveBootRecord()) WriteReport_FATBootRecord(Report, FBoot, (FFlags & FAT_PRT_FAT32) != 0);
    // The base class part is nested inside the FATVolume element, so it has to come before the
    // closing tag.
    TSR_Volume::WriteReport(Report);
    Report.WriteLn("</FATVolume>");
}
