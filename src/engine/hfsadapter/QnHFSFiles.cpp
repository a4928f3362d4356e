// HFS and HFS+ files, folders and volumes.
#include "engine/hfsadapter/QnHFSFiles.h"

#include <algorithm>
#include <mutex>

#include "engine/base/QnUtils.h"
#include "engine/files/QnFilesFSCommon.h"
#include "engine/hfs/QnHFS.h"
#include "engine/ntfs/QnNTfsConversions.h"
#include "platform/Exceptions.h"

namespace {

// The largest block number or run length of the mapping-pairs form; a run
// at BAD_LCN (one more) is therefore never a real run.
constexpr int64_t MaxForkValue = 0xFFFFFFFE;

// A null pointer stands for no name and reads as an empty string; building a string straight from
// null would be undefined.
WideString PooledName(const WideChar* P) { return P != nullptr ? WideString(P) : WideString(); }

// Slot owns its pooled string. The new copy is made before the old one is released, so if making
// it throws, Slot still holds the old name.
void ReplacePooledName(const WideChar*& Slot, const WideString& Name) {
    // The pooled copy is null-terminated: a stored name ends at its first NUL.
    const WideString kept = Name.substr(0, std::min(Name.size(), Name.find(u'\0')));
    const WideChar* fresh = FileNamesStorage().MTNewWideString(kept);
    FileNamesStorage().MTFreeWideString(Slot);
    Slot = fresh;
}

// Writes the low Count bytes, lowest first: 0x1234 with Count 2 gives 34 12. A negative delta cast
// to unsigned keeps its two's complement low bytes, which a sign-extending reader turns back into
// the same number.
void AppendLE(TEncodedRunList& Out, uint64_t Value, uint8_t Count) {
    for (uint8_t i = 0; i < Count; ++i) Out.push_back(uint8_t(Value >> (8 * i)));
}

// Gives null for a null root as well as for a root of another kind, so callers need one test only.
TSR_HFSVolume* HFSVolumeOf(TStaticRoot* Root) { return dynamic_cast<TSR_HFSVolume*>(Root); }

// A file reaches its volume through the tree that owns it; a node not yet in a tree has no volume.
TSR_HFSVolume* HFSVolumeAbove(const TStaticLeaf& Node) {
    TStaticTree* owner = Node.GetOwner();
    return owner != nullptr ? HFSVolumeOf(owner->GetRoot()) : nullptr;
}

// HFS+ keeps its dates in UTC, plain HFS in the local time of the Mac that
// wrote them; only the former are converted for showing. A node outside an
// HFS volume is taken for HFS+.
TDateTime NodeDate(uint32_t HFSDate, const TSR_HFSVolume* Volume) {
    // 0 means not set and has to leave before the conversion, which would otherwise turn it into a
    // real-looking date.
    if (HFSDate == 0) return 0;
    const TDateTime stored = HFSDateToDateTime(HFSDate);
    if (Volume != nullptr && Volume->GetFSType() == ptHFS) return stored;
    return LocalTimeFromUTCTime(stored);
}

// The runs of a fork as sectors of the disk item, missing runs at sector 0,
// and the bytes that they leave readable of Size: a fork is cut at the first
// run that does not fit in 32-bit sector numbers, and holds no more than its
// runs do.
int64_t ForkSectors(const TRunList& Fork, uint32_t ZeroLCN, uint32_t SPC, uint32_t BytesPerSector, int64_t Size,
                    TRunList& Sectors) {
    // With no sectors per block nothing can be placed, so the list stays empty and the readable
    // size is 0.
    Sectors.clear();
    if (SPC == 0) return 0;
    uint64_t held = 0;
    for (const TRunListRecord& run : Fork) {
        const uint64_t count = uint64_t(run.Size) * SPC;
        // With ZeroLCN 100 and SPC 8, a run of 2 blocks at block 5 becomes 16 sectors from sector
        // 140. The sums are made in 64 bits so that the next line can see an overflow.
        const uint64_t first = run.LCN == BAD_LCN ? 0 : uint64_t(ZeroLCN) + uint64_t(run.LCN) * SPC;
        // The end may be exactly 4294967296, because the last sector is then 4294967295 and still
        // has a 32-bit number. The loop stops rather than skips: leaving out one run would move
        // the later data to wrong file offsets.
        if (count > UINT32_MAX || first + count > uint64_t(UINT32_MAX) + 1) break;
        Sectors.push_back({uint32_t(first), uint32_t(count)});
        held += count;
    }
    // Sectors times bytes per sector can pass 64 bits on a damaged run list, hence the wider
    // product. 16 sectors of 512 bytes hold 8192: a Size of 8000 stays 8000, while a Size of 10000
    // is cut to 8192.
    const __int128 bytes = static_cast<__int128>(held) * BytesPerSector;
    return bytes < Size ? int64_t(bytes) : Size;
}

}  // namespace

// ---- fork run lists ----

bool HFSEncodeForkRunList(const TRunList& Fork, TEncodedRunList& ERuns) {
    // Each run becomes a header byte, with the count of length bytes in its low half and the count
    // of offset bytes in its high half, followed by the length and the offset. Offsets are deltas
    // from the previous real run, which is how HFSDecodeForkRunList adds them up again.
    ERuns.clear();
    bool missing = false;
    int64_t prev = 0;
    for (const TRunListRecord& run : Fork) {
        // At least one length byte, also for a length of 0: a missing run without any would get
        // the header 0, which is the end mark.
        const uint8_t l = std::max<uint8_t>(MeaningBytesCount(int64_t(run.Size)), 1);
        // A missing run leaves prev alone, so the next real run is counted from the last real one.
        // The decoder keeps its position over sparse runs in the same way.
        if (run.LCN == BAD_LCN) {
            missing = true;
            ERuns.push_back(l);
            AppendLE(ERuns, run.Size, l);
            continue;
        }
        // At least one offset byte, also for a delta of 0: only a missing
        // run has none.
        const int64_t d = int64_t(run.LCN) - prev;
        const uint8_t o = std::max<uint8_t>(MeaningBytesCount(d), 1);
        prev = run.LCN;
        // 16 blocks at block 100, then 8 blocks at block 90, with one byte for each value, give 11
        // 10 64, then 11 08 F6, where F6 is the delta of -10.
        ERuns.push_back(uint8_t(l + 16 * o));
        AppendLE(ERuns, run.Size, l);
        AppendLE(ERuns, static_cast<uint64_t>(d), o);
    }
    ERuns.push_back(0);
    return missing;
}

// The answer covers only the runs that were kept; a list cut short by a bad entry is not reported
// as missing by itself. Callers see the cut through the smaller total of the runs.
bool HFSDecodeForkRunList(const TEncodedRunList& ERuns, TRunList& Fork) {
    Fork.clear();
    bool missing = false;
    int64_t lcn = 0;
    const uint8_t* p = ERuns.data();
    // The chunk reader counts in 32-bit signed numbers, so a longer list is read only up to that
    // limit.
    int32_t remaining = ERuns.size() > size_t(INT32_MAX) ? INT32_MAX : int32_t(ERuns.size());
    while (remaining > 0) {
        bool sparse = false;
        int64_t len = 0, offs = 0;
        const int32_t used = ReadEncodedRunListChunk(p, remaining, sparse, len, offs);
        // A chunk that uses no bytes ends the list, and without this test the loop would never
        // finish. The length limit keeps the cast to 32 bits exact.
        if (used == 0 || len < 0 || len > MaxForkValue) break;
        TRunListRecord run{BAD_LCN, uint32_t(len)};
        if (sparse) {
            missing = true;
        } else {
            // Bounding the offset before adding it keeps the sum within 64 bits, as lcn itself
            // stays between 0 and MaxForkValue.
            if (offs < -MaxForkValue || offs > MaxForkValue) break;
            const int64_t next = lcn + offs;
            if (next < 0 || next > MaxForkValue) break;
            // Moved for real runs only, and only after the check, so BAD_LCN can never come out as
            // the position of a real run.
            lcn = next;
            run.LCN = uint32_t(lcn);
        }
        Fork.push_back(run);
        remaining -= used;
    }
    return missing;
}

// ---- TSL_HFSFile ----

TSL_HFSFile::~TSL_HFSFile() { FileNamesStorage().MTFreeWideString(FData.Name); }

// The volume is looked up at each call, so the same stored date can read differently once the file
// is attached to a plain HFS volume.
TDateTime TSL_HFSFile::Date(uint32_t HFSDate) const { return NodeDate(HFSDate, HFSVolumeAbove(*this)); }
TDateTime TSL_HFSFile::GetATime() { return Date(FData.AccessDate); }
TDateTime TSL_HFSFile::GetCTime() { return Date(FData.CreateDate); }
TDateTime TSL_HFSFile::GetMTime() { return Date(FData.ContentModDate); }
TDateTime TSL_HFSFile::GetBackupDate() { return Date(FData.BackupDate); }

void TSL_HFSFile::GetName(WideString& Name) { Name = PooledName(FData.Name); }

void TSL_HFSFile::SetName(const WideString& Name) { ReplacePooledName(FData.Name, Name); }

void TSL_HFSFile::InternalSetSelected(bool Value) {
    FData.Flags = Value ? (FData.Flags | HFS_FILE_SELECTED) : (FData.Flags & ~HFS_FILE_SELECTED);
}

// Both forks count: 1000 bytes of data and 200 of resources give 1200, while the default stream
// alone answers 1000.
int64_t TSL_HFSFile::GetFileSize() {
    return FileSizeToInt64(FData.DataForkSize) + FileSizeToInt64(FData.ResForkSize);
}

// Only stream 1 carries a name. The empty answer for other indexes is what makes GetDataStreamName
// leave out the colon.
void TSL_HFSFile::GetRealDataStreamName(int32_t StreamIndex, WideString& Name) {
    Name = StreamIndex == 1 ? WideString(HFS_RESOURCE_FORK_NAME) : WideString();
}

// A file "Readme" gives "Readme" for its data fork and "Readme:AFP_Resource" for stream 1, whether
// or not it has a resource fork.
void TSL_HFSFile::GetDataStreamName(int32_t StreamIndex, WideString& Name) {
    GetName(Name);
    WideString stream;
    GetRealDataStreamName(StreamIndex, stream);
    if (!stream.empty()) Name += u":" + stream;
}

// These are the sizes kept in the record. The stream made by GetRealDataStream can be shorter, as
// it is cut to what the runs hold and to the volume and disk bounds.
int64_t TSL_HFSFile::GetRealDataStreamSize(int32_t StreamIndex) {
    if (StreamIndex == DEFAULT_STREAM || StreamIndex == 0) return FileSizeToInt64(FData.DataForkSize);
    if (StreamIndex == 1) return FileSizeToInt64(FData.ResForkSize);
    return 0;
}

// Info is reset first, so an unknown index leaves it empty instead of keeping values from an
// earlier call.
void TSL_HFSFile::GetRealDataStreamInfo(int32_t StreamIndex, TStreamInfo& Info) {
    Info = TStreamInfo{};
    const TEncodedRunList* rl = nullptr;
    if (StreamIndex == DEFAULT_STREAM || StreamIndex == 0) {
        rl = &FData.DataForkRL;
        Info.RealSize = FileSizeToInt64(FData.DataForkSize);
    } else if (StreamIndex == 1) {
        rl = &FData.ResForkRL;
        Info.Name = HFS_RESOURCE_FORK_NAME;
        Info.RealSize = FileSizeToInt64(FData.ResForkSize);
    } else {
        return;
    }
    // The sparse flag has to be taken from the decoder before the loop below: once BAD_LCN is
    // replaced by 0, a missing run looks the same as a real run at block 0.
    if (HFSDecodeForkRunList(*rl, Info.RunList)) Info.Flags = StreamFlagBit(sfSparse);
    for (TRunListRecord& run : Info.RunList)
        if (run.LCN == BAD_LCN) run.LCN = 0;
}

std::unique_ptr<TQnFileStream> TSL_HFSFile::GetDataStream(int32_t StreamIndex, TStream64* DiskStream,
                                                          bool OwnDiskStream, uint32_t ZeroLCN,
                                                          uint32_t SectorsPerCluster, uint32_t BytesPerSector) {
    return GetRealDataStream(StreamIndex, DiskStream, OwnDiskStream, ZeroLCN, SectorsPerCluster, BytesPerSector);
}

// The fork goes through three steps: decoded into runs of blocks, turned into disk sectors by
// ForkSectors, then trimmed to the volume and the disk. The size is cut along with the runs, so it
// never exceeds what they hold.
std::unique_ptr<TQnFileStream> TSL_HFSFile::GetRealDataStream(int32_t StreamIndex, TStream64* DiskStream,
                                                              bool OwnDiskStream, uint32_t ZeroLCN,
                                                              uint32_t SectorsPerCluster, uint32_t BytesPerSector) {
    uint32_t totalClusters = 0;
    // Inside an HFS volume the volume's own geometry replaces the caller's. The caller's values
    // count only for a file outside one, and then totalClusters stays 0 and no volume bound is
    // set.
    if (TSR_HFSVolume* volume = HFSVolumeAbove(*this)) {
        ZeroLCN = volume->FZeroLCN;
        SectorsPerCluster = volume->FSPC;
        totalClusters = volume->FTotalClusters;
    }
    const TDateTime c = GetCTime(), m = GetMTime(), a = GetATime();
    WideString name;
    GetName(name);
    const TEncodedRunList* rl = nullptr;
    int64_t size = 0;
    // An empty data fork is left without a run list on purpose and ends in the resident stream
    // below, as do an unknown index and a resource fork whose flag is not set.
    if ((StreamIndex == DEFAULT_STREAM || StreamIndex == 0) && FileSizeToInt64(FData.DataForkSize) > 0) {
        rl = &FData.DataForkRL;
        size = FileSizeToInt64(FData.DataForkSize);
    } else if (StreamIndex == 1 && Has(HFS_FILE_HAS_RES_FORK)) {
        rl = &FData.ResForkRL;
        size = FileSizeToInt64(FData.ResForkSize);
        name += u":";
        name += HFS_RESOURCE_FORK_NAME;
    }
    if (rl == nullptr)
        return std::make_unique<TQnResidentFileStream>(name, c, m, a, DiskStream, OwnDiskStream, 0, 0, 0,
                                                       BytesPerSector);
    // Keeps an owned disk stream from leaking if one of the steps up to the release throws.
    std::unique_ptr<TStream64> guard(OwnDiskStream ? DiskStream : nullptr);
    TRunList fork, sectors;
    const bool missing = HFSDecodeForkRunList(*rl, fork);
    // From here on ZeroLCN and the block size are already worked into the run positions and must
    // not be applied again.
    size = ForkSectors(fork, ZeroLCN, SectorsPerCluster, BytesPerSector, size, sectors);
    // The runs go over in sectors, missing ones at sector 0: a sector of file
    // data is never sector 0 (HFS+ keeps its volume header in block 0, plain
    // HFS its boot blocks before block 0), while block 0 of plain HFS is.
    TRunBounds bounds;
    // The runs are in sectors by now, so a cluster counts as one sector and the volume's end is
    // given in sectors too: ZeroLCN 100 with 1000 blocks of 8 sectors ends at 8100. The cap keeps
    // that end within 32 bits.
    bounds.SectorsPerCluster = 1;
    if (totalClusters != 0)
        bounds.TotalClusters =
            uint32_t(std::min<uint64_t>(uint64_t(ZeroLCN) + uint64_t(totalClusters) * SectorsPerCluster, UINT32_MAX));
    bounds.DiskSectors = DiskStreamSectors(DiskStream, BytesPerSector);
    size = KeepRunsInsideItem(sectors, missing, bounds, 1, BytesPerSector, size);
    guard.release();
    return WatchReads(std::make_unique<TQnRunListFileStream>(name, c, m, a, DiskStream, OwnDiskStream, 0, 1, sectors,
                                                             missing, size, BytesPerSector));
}

// Changes single bits of the flags word, so the flags of a record have to be stored before this
// call; InitializeFromTempFileRecord keeps to that order, and a later assignment would drop the
// bits set here.
void TSL_HFSFile::SetForks(const TForkStream& DataFork, const TForkStream& ResFork) {
    const bool dataMissing = HFSEncodeForkRunList(DataFork.RunList, FData.DataForkRL);
    FData.Flags = dataMissing ? FData.Flags | HFS_FILE_DATA_SPARSE : FData.Flags & ~HFS_FILE_DATA_SPARSE;
    Int64ToFileSize(FData.DataForkSize, DataFork.Size);
    bool resMissing = false;
    // The size decides, not the runs: a resource fork of size 0 counts as absent even if it has
    // runs, and the file then has one stream.
    if (ResFork.Size <= 0) {
        FData.ResForkRL.clear();
        Int64ToFileSize(FData.ResForkSize, 0);
        FData.Flags &= ~(HFS_FILE_HAS_RES_FORK | HFS_FILE_RES_SPARSE);
    } else {
        resMissing = HFSEncodeForkRunList(ResFork.RunList, FData.ResForkRL);
        FData.Flags = resMissing ? FData.Flags | HFS_FILE_RES_SPARSE : FData.Flags & ~HFS_FILE_RES_SPARSE;
        Int64ToFileSize(FData.ResForkSize, ResFork.Size);
        FData.Flags |= HFS_FILE_HAS_RES_FORK;
    }
    // Blocks that could not be found make the file corrupted, whoever made
    // the record.
    if (dataMissing || resMissing) FData.Flags |= HFS_FILE_CORRUPTED;
}

// The order and width of these writes are the stored format, and LoadFromStream reads them back in
// the same order. A change here needs the same change there, together with a new class version so
// that older streams can still be told apart.
void TSL_HFSFile::SaveToStream(TStream& Stream) {
    TSL_File::SaveToStream(Stream);
    StreamWriteInteger(Stream, FData.Sector);
    StreamWriteInteger(Stream, FData.Flags);
    StreamWriteWideChar(Stream, FData.Name);
    for (uint32_t v : {FData.ParentID, FData.FileID, FData.CreateDate, FData.ContentModDate, FData.AccessDate,
                       FData.BackupDate})
        StreamWriteInteger(Stream, v);
    StreamWriteERunList(Stream, FData.DataForkRL);
    StreamWriteERunList(Stream, FData.ResForkRL);
    StreamWriteInt64(Stream, FileSizeToInt64(FData.DataForkSize));
    StreamWriteInt64(Stream, FileSizeToInt64(FData.ResForkSize));
    StreamWriteInteger(Stream, FData.fileType);
    StreamWriteInteger(Stream, FData.fileCreator);
    StreamWriteWord(Stream, FData.finderFlags);
    StreamWriteWord(Stream, FData.finderExFlags);
    // The 16-bit mode takes up 32 bits in the stream; the load reads all of them and narrows the
    // value again.
    StreamWriteInteger(Stream, uint32_t(FData.BSDFileMode));
    StreamWriteInteger(Stream, FData.BSDExtraUnion.iNodeNum);
}

void TSL_HFSFile::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TSL_File::LoadFromStream(Stream, OnGetVersion);
    // Read whole before anything changes: a stream that runs short leaves
    // the node as it was.
    THFSFileData d;
    d.Sector = StreamReadCardinal(Stream);
    d.Flags = StreamReadCardinal(Stream);
    const WideString name = StreamReadWideString(Stream);
    for (uint32_t* v : {&d.ParentID, &d.FileID, &d.CreateDate, &d.ContentModDate, &d.AccessDate, &d.BackupDate})
        *v = StreamReadCardinal(Stream);
    StreamReadERunList(Stream, d.DataForkRL);
    StreamReadERunList(Stream, d.ResForkRL);
    Int64ToFileSize(d.DataForkSize, StreamReadInt64(Stream));
    Int64ToFileSize(d.ResForkSize, StreamReadInt64(Stream));
    d.fileType = StreamReadCardinal(Stream);
    d.fileCreator = StreamReadCardinal(Stream);
    d.finderFlags = StreamReadWord(Stream);
    // Streams of class version 0 do not hold this word. Reading it from them would take two bytes
    // of the next field and shift all that follows, so a fixed value is used instead.
    d.finderExFlags = OnGetVersion(StaticClass()) != 0 ? StreamReadWord(Stream) : uint16_t(0x8000);
    d.BSDFileMode = uint16_t(StreamReadCardinal(Stream));
    d.BSDExtraUnion.iNodeNum = StreamReadCardinal(Stream);
    // The old name's pointer is carried over so that SetName can release it. With the null of a
    // fresh record in its place, the old pooled string would be lost.
    d.Name = FData.Name;
    FData = std::move(d);
    SetName(name);
}

// ---- TST_HFSFolder ----

TST_HFSFolder::~TST_HFSFolder() { FileNamesStorage().MTFreeWideString(FData.Name); }

// A folder can ask for its root directly, while a file has to go through its owner tree.
TDateTime TST_HFSFolder::Date(uint32_t HFSDate) const { return NodeDate(HFSDate, HFSVolumeOf(GetRoot())); }
TDateTime TST_HFSFolder::GetATime() { return Date(FData.AccessDate); }
TDateTime TST_HFSFolder::GetCTime() { return Date(FData.CreateDate); }
TDateTime TST_HFSFolder::GetMTime() { return Date(FData.ContentModDate); }
TDateTime TST_HFSFolder::GetBackupDate() { return Date(FData.BackupDate); }

// Gives the allocation block that holds the folder's catalog sector: sector 180 with block 0 at
// sector 100 and 8 sectors per block is block 10.
uint32_t TST_HFSFolder::GetCluster() {
    TSR_HFSVolume* volume = HFSVolumeOf(GetRoot());
    if (volume == nullptr) throw EInvalidCast("Invalid class typecast");
    // A sector before block 0 would wrap around in the unsigned subtraction, and a block size of 0
    // would divide by zero. Both answer 0, which callers cannot tell from a real block 0.
    if (FData.Sector < volume->FZeroLCN || volume->FSPC == 0) return 0;
    return (FData.Sector - volume->FZeroLCN) / volume->FSPC;
}

void TST_HFSFolder::GetName(WideString& Name) { Name = PooledName(FData.Name); }

void TST_HFSFolder::SetName(const WideString& Name) { ReplacePooledName(FData.Name, Name); }

void TST_HFSFolder::SaveToStream(TStream& Stream) {
    TST_Folder::SaveToStream(Stream);
    // The counters stand between the base class's data and the folder's own fields, and the load
    // has to take them at the same place.
    SaveCounters(Stream);
    StreamWriteInteger(Stream, FData.Sector);
    StreamWriteInteger(Stream, FData.Flags);
    StreamWriteWideChar(Stream, FData.Name);
    for (uint32_t v : {FData.ParentID, FData.DirID, FData.CreateDate, FData.ContentModDate, FData.AccessDate,
                       FData.BackupDate})
        StreamWriteInteger(Stream, v);
    StreamWriteWord(Stream, FData.finderFlags);
    StreamWriteWord(Stream, FData.finderExFlags);
    StreamWriteInteger(Stream, uint32_t(FData.BSDFileMode));
    StreamWriteInteger(Stream, FData.BSDExtraUnion.iNodeNum);
}

void TST_HFSFolder::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TST_Folder::LoadFromStream(Stream, OnGetVersion);
    LoadCounters(Stream);
    THFSFolderData d;
    d.Sector = StreamReadCardinal(Stream);
    // The whole word is restored, so the counter-presence bits in it are the ones saved with the
    // folder.
    d.Flags = StreamReadCardinal(Stream);
    const WideString name = StreamReadWideString(Stream);
    for (uint32_t* v : {&d.ParentID, &d.DirID, &d.CreateDate, &d.ContentModDate, &d.AccessDate, &d.BackupDate})
        *v = StreamReadCardinal(Stream);
    d.finderFlags = StreamReadWord(Stream);
    // As for files, version 0 has no such word in the stream.
    d.finderExFlags = OnGetVersion(StaticClass()) != 0 ? StreamReadWord(Stream) : uint16_t(0x8000);
    d.BSDFileMode = uint16_t(StreamReadCardinal(Stream));
    d.BSDExtraUnion.iNodeNum = StreamReadCardinal(Stream);
    d.Name = FData.Name;
    // A plain copy is enough, because the record does not own its name: d and FData share the old
    // pointer until SetName swaps it for the new copy.
    FData = d;
    SetName(name);
}

// ---- TSR_HFSVolume ----

THFSPrtValidItems TSR_HFSVolume::GetValidItems() const {
    // Candidate flag bit for each item, in item order.
    static constexpr uint32_t kItemFlags[] = {HFS_PRT_HAS_HFS_WRAPPER, HFS_PRT_HAS_PARTITION_RECORD, HFS_PRT_FROM_MDB,
                                              HFS_PRT_HAS_TWO_MDB,     HFS_PRT_FROM_FIRST_VH,        HFS_PRT_FROM_SECOND_VH};
    THFSPrtValidItems items = 0;
    // Bit i stands for item i, and WriteReport tests the bits by item number, so the table and the
    // enumeration have to keep the same order. A candidate with a wrapper and a first volume
    // header gives bits 0 and 4, that is 0x11.
    for (size_t i = 0; i < std::size(kItemFlags); ++i)
        if ((FFlags & kItemFlags[i]) != 0) items |= uint8_t(1u << i);
    return items;
}

// Flags and header copies have to come from the same candidate: GetValidItems later reads the
// flags to tell which of the copies hold data.
void TSR_HFSVolume::InitializeFromHFSPartition(TSR_HFSPartition& Prt) {
    FPartitionNumber = Prt.PartitionNumber();
    FFlags = Prt.Flags();
    FPartTab = Prt.PartTab();
    FVolumeStart = Prt.VolumeStart();
    FVolumeSize = Prt.VolumeSize();
    FRank = Prt.GetRank();
    FFilesFRomBTReeOnly = Prt.GetFilesFromBTreeOnly();
    FZeroLCN = Prt.FZeroLCN;
    FTotalClusters = Prt.FTotalClusters;
    FFilesMatch = Prt.FFilesMatch;
    FSPC = Prt.FSPC;
    FCreationDate = Prt.FCreationDate;
    FJournalCount = Prt.FJournalCount;
    FBtreeCount = Prt.FBtreeCount;
    FMaxFileLCN = Prt.FMaxFileLCN;
    FMinVolumeSize = Prt.FMinVolumeSize;
    FVolumeSize_PrtTab = Prt.FVolumeSize_PrtTab;
    FVolumeSize_WrapperMDB = Prt.FVolumeSize_WrapperMDB;
    FVolumeSize_Boot = Prt.FVolumeSize_Boot;
    FPartitionRecord = Prt.FPartitionRecord;
    FFirstMDB = Prt.FFirstMDB;
    FLastMDB = Prt.FLastMDB;
    FWrapperMDB = Prt.FWrapperMDB;
    FFirstVH = Prt.FFirstVH;
    FLastVH = Prt.FLastVH;
    FFSType = Prt.FSType();
}

void TSR_HFSVolume::SaveToStream(TStream& Stream) {
    TSR_Volume::SaveToStream(Stream);
    StreamWriteBoolean(Stream, FFilesFRomBTReeOnly);
    for (uint32_t v : {FZeroLCN, FTotalClusters, FFilesMatch, FSPC, FCreationDate, uint32_t(FJournalCount),
                       uint32_t(FBtreeCount), FMaxFileLCN, FMinVolumeSize, FVolumeSize_PrtTab, FVolumeSize_WrapperMDB,
                       FVolumeSize_Boot})
        StreamWriteInteger(Stream, v);
    StreamWrite_ApplePartition(Stream, FPartitionRecord);
    // The last MDB goes before the first, but the first volume header before the last. The load
    // follows the same uneven order, and swapping one side alone would exchange the copies
    // unnoticed.
    StreamWrite_MDB(Stream, FLastMDB);
    StreamWrite_MDB(Stream, FFirstMDB);
    StreamWrite_MDB(Stream, FWrapperMDB);
    StreamWrite_VH(Stream, FFirstVH);
    StreamWrite_VH(Stream, FLastVH);
    StreamWriteByte(Stream, uint8_t(FFSType));
}

void TSR_HFSVolume::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    // Stays in force until the function is left, by a throw as well, so the whole load counts as
    // one change of the root.
    TStaticRootChanging changing(*this);
    TSR_Volume::LoadFromStream(Stream, OnGetVersion);
    FFilesFRomBTReeOnly = StreamReadBoolean(Stream);
    // The two counts are signed fields and cannot join the list of unsigned pointers, so they pass
    // through locals. The casts undo those of the save: -1 is stored as 0xFFFFFFFF and comes back
    // as -1.
    uint32_t journal = 0, btree = 0;
    for (uint32_t* v : {&FZeroLCN, &FTotalClusters, &FFilesMatch, &FSPC, &FCreationDate, &journal, &btree,
                        &FMaxFileLCN, &FMinVolumeSize, &FVolumeSize_PrtTab, &FVolumeSize_WrapperMDB,
                        &FVolumeSize_Boot})
        *v = StreamReadCardinal(Stream);
    FJournalCount = int32_t(journal);
    FBtreeCount = int32_t(btree);
    StreamRead_ApplePartition(Stream, FPartitionRecord);
    StreamRead_MDB(Stream, FLastMDB);
    StreamRead_MDB(Stream, FFirstMDB);
    StreamRead_MDB(Stream, FWrapperMDB);
    StreamRead_VH(Stream, FFirstVH);
    StreamRead_VH(Stream, FLastVH);
    // Any value but HFS+ is taken for plain HFS.
    FFSType = StreamReadByte(Stream) == ptHFSPlus ? ptHFSPlus : ptHFS;
}

void TSR_HFSVolume::WriteReport(TStaticReport& Report) {
    auto line = [&](const char* Tag, uint32_t Value) { WriteReportValue(Report, Tag, Value); };
    Report.WriteLn("<HFSVolume>");
    Report.WriteLn("<FSType>" + GetFSTypeStr() + "</FSType>");
    line("ZeroLCN", FZeroLCN);
    line("SectorsPerCluster", FSPC);
    line("TotalClusters", FTotalClusters);
    Report.WriteLn(std::string("<FilesFromBTReeOnly>") + (FFilesFRomBTReeOnly ? "true" : "false") +
                   "</FilesFromBTReeOnly>");
    line("FilesMatch", FFilesMatch);
    // HFS dates are whole seconds: the milliseconds are always 000.
    Report.WriteLn("<CreationDate>" + HFSDateToReportText(FCreationDate) + ":000</CreationDate>");
    Report.WriteLn("<JournalCount>" + std::to_string(FJournalCount) + "</JournalCount>");
    Report.WriteLn("<BtreeCount>" + std::to_string(FBtreeCount) + "</BtreeCount>");
    line("MaxFileLCN", FMaxFileLCN);
    line("MinVolumeSize", FMinVolumeSize);
    line("VolumeSize_PrtTab", FVolumeSize_PrtTab);
    line("VolumeSize_WrapperMDB", FVolumeSize_WrapperMDB);
    line("VolumeSize_Boot", FVolumeSize_Boot);
    // Only header copies that the candidate really had are written; the others hold no data from
    // the disk.
    const THFSPrtValidItems items = GetValidItems();
    auto valid = [&](THFSPrtValidItem Item) { return (items & (1u << Item)) != 0; };
    if (valid(viPrtRecord)) WriteReport_ApplePartition(Report, FPartitionRecord);
    if (valid(viWrapperMDB)) WriteReport_HFSMDB(Report, FWrapperMDB);
    if (valid(viFirstMDB)) WriteReport_HFSMDB(Report, FFirstMDB);
    if (valid(viLastMDB)) WriteReport_HFSMDB(Report, FLastMDB);
    if (valid(viFirstVH)) WriteReport_HFSPlusVolumeHeader(Report, FFirstVH);
    if (valid(viLastVH)) WriteReport_HFSPlusVolumeHeader(Report, FLastVH);
    // The base class writes its part before the closing tag, so it ends up inside the HFSVolume
    // element.
    TSR_Volume::WriteReport(Report);
    Report.WriteLn("</HFSVolume>");
}

// ---- registration ----

void RegisterHFSFilesClasses() {
    // The flag has to outlive the call; an ordinary local would be new each time and let the
    // classes be registered again.
    static std::once_flag once;
    RegisterStaticClassesOnce(once, {&TSL_HFSFile::StaticClass(), &TST_HFSFolder::StaticClass(),
                                     &TSR_HFSVolume::StaticClass()});
}
