// NTFS files, folders and volumes, and the volume of raw-only recoveries.
#include <algorithm>

#include "engine/fat/QnFATfsChecks.h"
#include "engine/files/QnFilesFSNodes.h"
#include "engine/scan/QnScanResultReport.h"
#include "engine/files/QnFilesFSCommon.h"
#include "platform/Exceptions.h"

namespace {

WideString PooledName(const WideChar* P) { return P != nullptr ? WideString(P) : WideString(); }

// Slot owns its pooled string, which the node's destructor frees. The new copy is made before the
// old one is freed, so Slot still holds a valid name if the allocation raises.
void ReplacePooledName(const WideChar*& Slot, const WideString& Name) {
    // The pooled copy is null-terminated: a stored name ends at its first NUL.
    const WideString kept = Name.substr(0, std::min(Name.size(), Name.find(u'\0')));
    const WideChar* fresh = FileNamesStorage().MTNewWideString(kept);
    FileNamesStorage().MTFreeWideString(Slot);
    Slot = fresh;
}

// The order is MTime, MDate, CTime, CDate, ATime, ADate. ReadTimes returns the words in the same
// order, and the loaders pick them by index, so all of these must change together.
void WriteTimes(TStream& S, const uint16_t (&W)[6]) {
    for (uint16_t w : W) StreamWriteWord(S, w);
}

void ReadTimes(TStream& S, uint16_t (&W)[6]) {
    for (uint16_t& w : W) w = StreamReadWord(S);
}

// Answers nullptr for a node without an owner and for a tree whose root is another kind of volume.
// A TSR_RAWVolume root passes the cast too, since it derives from TSR_NTFSVolume.
TSR_NTFSVolume* NTFSVolumeAbove(const TStaticLeaf& Node) {
    TStaticTree* owner = Node.GetOwner();
    return owner != nullptr ? dynamic_cast<TSR_NTFSVolume*>(owner->GetRoot()) : nullptr;
}

bool HasStreamBit(const TNTFSDataStreamShort& S, uint8_t Bit) { return (S.Flags & Bit) != 0; }

// The streams the EFS raw backup form carries as data: neither the key nor
// a resident or a compressed one.
bool IsEFSDataStream(const TNTFSDataStreamShort& S) {
    return !HasStreamBit(S, NTFS_DATA_STREAM_EFS_KEY) && !HasStreamBit(S, NTFS_DATA_STREAM_RESIDENT) &&
           !HasStreamBit(S, NTFS_DATA_STREAM_COMPRESSED);
}

// The answer points into Streams and holds only as long as that vector is not changed.
const TNTFSDataStreamShort* FirstKeyStream(const std::vector<TNTFSDataStreamShort>& Streams) {
    for (const TNTFSDataStreamShort& s : Streams)
        if (HasStreamBit(s, NTFS_DATA_STREAM_EFS_KEY)) return &s;
    return nullptr;
}

// The bytes a stream record's content stream holds.
int64_t StoredSize(const TNTFSDataStreamShort& S) { return S.IsResident() ? S.ResSize : S.RealSize; }

// A size of 1000 becomes (1000 + 511) / 512 * 512 = 1024, and a negative size becomes 0. Sizes too
// near INT64_MAX for the addition get the largest multiple of 512 that fits.
int64_t RoundUpTo512(int64_t Size) {
    const int64_t s = std::max<int64_t>(Size, 0);
    return s > INT64_MAX - 511 ? INT64_MAX / 512 * 512 : (s + 511) / 512 * 512;
}

}  // namespace

TDateTime DosWordsToDateTime(uint16_t Date, uint16_t Time) {
    return Date == 0 && Time == 0 ? 0 : FATDateTimeToDateTime(Date, Time);
}

// ---- TSL_NTFSFile ----

TSL_NTFSFile::~TSL_NTFSFile() { FileNamesStorage().MTFreeWideString(FData.Name); }

TDateTime TSL_NTFSFile::GetATime() { return DosWordsToDateTime(FData.ADate, FData.ATime); }
TDateTime TSL_NTFSFile::GetCTime() { return DosWordsToDateTime(FData.CDate, FData.CTime); }
TDateTime TSL_NTFSFile::GetMTime() { return DosWordsToDateTime(FData.MDate, FData.MTime); }

void TSL_NTFSFile::GetName(WideString& Name) { Name = PooledName(FData.Name); }

void TSL_NTFSFile::SetName(const WideString& Name) { ReplacePooledName(FData.Name, Name); }

void TSL_NTFSFile::InternalSetSelected(bool Value) {
    FData.Flags = Value ? (FData.Flags | NTFS_FILE_SELECTED) : (FData.Flags & ~NTFS_FILE_SELECTED);
}

// Adds up the streams, named ones included. The sum is made in unsigned arithmetic because sizes
// from a damaged record may overflow, which would be undefined for int64_t. An encrypted file
// counts as the size of its raw backup form instead.
int64_t TSL_NTFSFile::GetFileSize() {
    if (GetEncrypted()) return GetDataStreamSize(DEFAULT_STREAM);
    int64_t size = 0;
    for (int32_t i = 0; i < GetStreamsRealCount(); ++i)
        size = int64_t(uint64_t(size) + uint64_t(GetRealDataStreamSize(i)));
    return size;
}

// An encrypted file shows one stream, the backup form that carries all its data streams. A file
// without any stream record still answers 1; opening that stream gives an empty content from
// GetRealDataStream.
int32_t TSL_NTFSFile::GetStreamsCount() {
    if (GetEncrypted()) return 1;
    return std::max<int32_t>(GetStreamsRealCount(), 1);
}

// The default stream is looked up by its empty name and not taken from index 0, because a file may
// have named streams only. The pointer leads into FData.Streams and is lost when the streams are
// loaded or initialized again.
const TNTFSDataStreamShort* TSL_NTFSFile::SelectStream(int32_t StreamIndex) const {
    if (StreamIndex == DEFAULT_STREAM) {
        for (const TNTFSDataStreamShort& s : FData.Streams)
            if (s.Name.empty()) return &s;
        return nullptr;
    }
    if (StreamIndex < 0 || size_t(StreamIndex) >= FData.Streams.size()) return nullptr;
    return &FData.Streams[size_t(StreamIndex)];
}

// DEFAULT_STREAM is negative and so gives an empty name here, like an index past the end.
void TSL_NTFSFile::GetRealDataStreamName(int32_t StreamIndex, WideString& Name) {
    Name.clear();
    if (StreamIndex >= 0 && size_t(StreamIndex) < FData.Streams.size()) Name = FData.Streams[size_t(StreamIndex)].Name;
}

// A stream "info" of the file "a.txt" is shown as "a.txt:info"; the unnamed stream gets the file
// name alone. The backup form of an encrypted file covers all the streams, so it gets no suffix
// whatever the index.
void TSL_NTFSFile::GetDataStreamName(int32_t StreamIndex, WideString& Name) {
    GetName(Name);
    if (GetEncrypted()) return;
    WideString stream;
    GetRealDataStreamName(StreamIndex, stream);
    if (!stream.empty()) Name += u":" + stream;
}

// This is the size the record states. OpenStream may deliver less when the runs leave the volume
// or the disk.
int64_t TSL_NTFSFile::GetRealDataStreamSize(int32_t StreamIndex) {
    const TNTFSDataStreamShort* s = SelectStream(StreamIndex);
    return s != nullptr ? StoredSize(*s) : 0;
}

int64_t TSL_NTFSFile::EncryptedStreamSize(const std::vector<TNTFSDataStreamShort>& Streams) {
    // Exactly the streams GetDataStream puts into the raw form, so that the
    // size announced is the size delivered.
    TQnStreamsSizes sizes;
    for (const TNTFSDataStreamShort& s : Streams)
        if (IsEFSDataStream(s)) sizes.push_back(s.RealSize);
    const TNTFSDataStreamShort* key = FirstKeyStream(Streams);
    // The sizes are the unpadded ones, as in GetDataStream, where only the reading of the parts is
    // rounded up to 512 bytes. A missing key counts as 0 bytes.
    return TQnEncryptedFileStream::CalcStreamSize(sizes, key != nullptr ? StoredSize(*key) : 0);
}

// StreamIndex has no effect for an encrypted file, since each index stands for the same backup
// form.
int64_t TSL_NTFSFile::GetDataStreamSize(int32_t StreamIndex) {
    if (GetEncrypted()) return EncryptedStreamSize(FData.Streams);
    return GetRealDataStreamSize(StreamIndex);
}

// Info is reset first, so an index out of range leaves the defaults. DEFAULT_STREAM is not
// resolved here, unlike in SelectStream: the caller has to pass a real index.
void TSL_NTFSFile::GetRealDataStreamInfo(int32_t StreamIndex, TStreamInfo& Info) {
    Info = TStreamInfo{};
    if (StreamIndex < 0 || size_t(StreamIndex) >= FData.Streams.size()) return;
    const TNTFSDataStreamShort& s = FData.Streams[size_t(StreamIndex)];
    Info.Name = s.Name;
    if (s.IsResident()) {
        Info.Flags = StreamFlagBit(sfResident);
        Info.Sector = s.Sector;
        Info.ResOffs = s.ResOffs;
        Info.ResSize = s.ResSize;
        return;
    }
    bool sparse = false;
    // The sparse mark comes from the encoded run list and not from the stream's flag bits. The
    // list is reported as stored, without the cut that OpenStream makes.
    NTFS_DecodeRunList(s.RunList, Info.RunList, sparse);
    if (sparse) Info.Flags |= StreamFlagBit(sfSparse);
    if (HasStreamBit(s, NTFS_DATA_STREAM_COMPRESSED)) Info.Flags |= StreamFlagBit(sfCompressed);
    if (HasStreamBit(s, NTFS_DATA_STREAM_ENCRYPTED)) Info.Flags |= StreamFlagBit(sfEncrypted);
    Info.CompressBase = s.CompressBase;
    Info.RealSize = s.RealSize;
}

// The volume's values win over the caller's. Without an NTFS volume above, the arguments stay and
// TotalClusters is 0, so that only the disk's length limits the runs.
void TSL_NTFSFile::Geometry(uint32_t& ZeroLCN, uint32_t& SectorsPerCluster, uint32_t& TotalClusters) {
    TotalClusters = 0;
    if (TSR_NTFSVolume* volume = NTFSVolumeAbove(*this)) {
        ZeroLCN = volume->FZeroLCN;
        SectorsPerCluster = volume->FSectPerCluster;
        TotalClusters = volume->FTotalClusters;
    }
}

// Builds the content stream of one record. Resident data is read from inside its FILE record;
// other data goes through a run list that is first decoded and cut to the volume and the disk.
// StreamName is only the name the result carries, and OwnDiskStream says whether the result takes
// over DiskStream.
std::unique_ptr<TQnFileStream> TSL_NTFSFile::OpenStream(const TNTFSDataStreamShort& S, const WideString& StreamName,
                                                        TStream64* DiskStream, bool OwnDiskStream, uint32_t ZeroLCN,
                                                        uint32_t SectorsPerCluster, uint32_t TotalClusters,
                                                        uint32_t BytesPerSector) {
    const TDateTime c = GetCTime(), m = GetMTime(), a = GetATime();
    if (S.IsResident())
        return std::make_unique<TQnResidentFileStream>(StreamName, c, m, a, DiskStream, OwnDiskStream, S.Sector,
                                                       S.ResOffs, S.ResSize, BytesPerSector);
    // Frees an owned disk stream if the unit check or the decoding raises before a content stream
    // has taken it over.
    std::unique_ptr<TStream64> guard(OwnDiskStream ? DiskStream : nullptr);
    const bool compressed = HasStreamBit(S, NTFS_DATA_STREAM_COMPRESSED);
    // Has to come before the shift below: CompressBase is a 16-bit value from the disk or a
    // session file, and shifting a 32-bit one by 32 or more is undefined.
    if (compressed && S.CompressBase > NTFS_MAX_COMPRESS_BASE) throw ERangeError("Invalid compression unit");
    bool sparse = false;
    TRunList runs;
    NTFS_DecodeRunList(S.RunList, runs, sparse);
    // FirstCluster stays 0, as NTFS volume data begins at cluster 0.
    TRunBounds bounds;
    bounds.ZeroSector = ZeroLCN;
    bounds.SectorsPerCluster = SectorsPerCluster;
    bounds.TotalClusters = TotalClusters;
    bounds.DiskSectors = DiskStreamSectors(DiskStream, BytesPerSector);
    // A CompressBase of 4 makes units of 1 << 4 = 16 clusters. A compressed unit can be unpacked
    // only as a whole, so a cut inside one drops that unit from the size; plain data may end after
    // any cluster.
    int64_t size = KeepRunsInsideItem(runs, sparse, bounds, compressed ? uint32_t(1) << S.CompressBase : 1,
                                      BytesPerSector, S.RealSize);
    // The compressed stream indexes its content unit by unit, holes too: a
    // stored size is held to what the volume and the disk could hold, so
    // that it cannot make the index grow without end.
    if (compressed) size = std::min(size, BytesInsideItem(bounds, BytesPerSector));
    // The stream built below takes over the ownership. Without this release the guard would free
    // the disk stream on return, while the result still reads through it.
    guard.release();
    if (compressed)
        return std::make_unique<TQnCompressedFileStream>(StreamName, c, m, a, DiskStream, OwnDiskStream, ZeroLCN,
                                                         SectorsPerCluster, runs, S.CompressBase, size,
                                                         BytesPerSector);
    // The sparse flag goes along so that runs at LCN 0 are taken as holes and not as the volume's
    // first cluster.
    return std::make_unique<TQnRunListFileStream>(StreamName, c, m, a, DiskStream, OwnDiskStream, ZeroLCN,
                                                  SectorsPerCluster, runs, sparse, size, BytesPerSector);
}

// Opens a single stream as it lies on the disk, so the content of an encrypted file comes out
// still encrypted. The geometry arguments matter only for a node with no NTFS volume above it.
std::unique_ptr<TQnFileStream> TSL_NTFSFile::GetRealDataStream(int32_t StreamIndex, TStream64* DiskStream,
                                                               bool OwnDiskStream, uint32_t ZeroLCN,
                                                               uint32_t SectorsPerCluster, uint32_t BytesPerSector) {
    uint32_t totalClusters = 0;
    Geometry(ZeroLCN, SectorsPerCluster, totalClusters);
    WideString name;
    GetName(name);
    const TNTFSDataStreamShort* s = SelectStream(StreamIndex);
    // No such stream: the answer is a resident stream of 0 bytes instead of nullptr, so the caller
    // need not test for it, and an owned disk stream is still handed on.
    if (s == nullptr)
        return std::make_unique<TQnResidentFileStream>(name, GetCTime(), GetMTime(), GetATime(), DiskStream,
                                                       OwnDiskStream, 0, 0, 0, BytesPerSector);
    if (!s->Name.empty()) name += u":" + s->Name;
    return WatchReads(
        OpenStream(*s, name, DiskStream, OwnDiskStream, ZeroLCN, SectorsPerCluster, totalClusters, BytesPerSector));
}

// A file that is not encrypted goes straight to GetRealDataStream. Otherwise the key and the data
// streams are opened one by one and joined into a single TQnEncryptedFileStream, and StreamIndex
// is ignored.
std::unique_ptr<TQnFileStream> TSL_NTFSFile::GetDataStream(int32_t StreamIndex, TStream64* DiskStream,
                                                           bool OwnDiskStream, uint32_t ZeroLCN,
                                                           uint32_t SectorsPerCluster, uint32_t BytesPerSector) {
    if (!GetEncrypted())
        return GetRealDataStream(StreamIndex, DiskStream, OwnDiskStream, ZeroLCN, SectorsPerCluster, BytesPerSector);
    // The raw backup form: the parts read through the one disk stream, which
    // the outer stream frees when it is owned.
    std::unique_ptr<TStream64> guard(OwnDiskStream ? DiskStream : nullptr);
    uint32_t totalClusters = 0;
    Geometry(ZeroLCN, SectorsPerCluster, totalClusters);
    // The key and the parts are declared after the guard and so are destroyed before it: if
    // something raises, they go while the disk stream they read through still exists. They are
    // opened with ownership false, because several of them share that stream. The key stays null
    // when the file has no key stream.
    std::unique_ptr<TQnFileStream> key;
    if (const TNTFSDataStreamShort* k = FirstKeyStream(FData.Streams))
        key = OpenStream(*k, k->Name, DiskStream, false, ZeroLCN, SectorsPerCluster, totalClusters, BytesPerSector);
    std::vector<std::unique_ptr<TQnFileStream>> parts;
    TQnStreamsSizes sizes;
    for (const TNTFSDataStreamShort& s : FData.Streams) {
        if (!IsEFSDataStream(s)) continue;
        // Encrypted data is kept in whole 512-byte blocks.
        TNTFSDataStreamShort padded = s;
        // A stream of 1000 bytes is opened with 1024, so that its last encrypted block can be read
        // whole, while sizes below gets the true 1000.
        padded.RealSize = RoundUpTo512(s.RealSize);
        parts.push_back(
            OpenStream(padded, s.Name, DiskStream, false, ZeroLCN, SectorsPerCluster, totalClusters, BytesPerSector));
        // Runs in step with parts: sizes and raw must have the same length and order, as the outer
        // stream gets them as two separate lists.
        sizes.push_back(s.RealSize);
    }
    WideString name;
    GetName(name);
    TQnStreamsArray raw;
    for (auto& p : parts) raw.push_back(p.get());
    auto answer = std::make_unique<TQnEncryptedFileStream>(name, GetCTime(), GetMTime(), GetATime(), key.get(), raw,
                                                           sizes, DiskStream, OwnDiskStream);
    // The outer stream now holds the key, the parts and, when owned, the disk stream. The releases
    // come only after it has been built, so that a raise before that point still frees them here.
    key.release();
    for (auto& p : parts) p.release();
    guard.release();
    return WatchReads(std::move(answer));
}

// Replaces what the node held. The flags are taken over whole, so a selection made on this node
// before the call is lost unless the reader's flags carry it.
void TSL_NTFSFile::InitializeFromNTFSFileClass(const TNTFSFileReader& Reader) {
    FData.Sector = Reader.GetSector();
    SetName(Reader.GetName());
    FData.Flags = Reader.GetFlags();
    FData.MTime = Reader.GetMTime(), FData.MDate = Reader.GetMDate();
    FData.CTime = Reader.GetCTime(), FData.CDate = Reader.GetCDate();
    FData.ATime = Reader.GetATime(), FData.ADate = Reader.GetADate();
    FData.Streams.clear();
    for (int32_t i = 0; i < Reader.GetDataStreamsCount(); ++i) {
        const TNTFSReaderDataStream p = Reader.GetDataStreams(i);
        // Skipped records leave no gap, so a stream's index in this node can differ from its index
        // in the reader.
        if (p.Flags & (NTFS_DATA_STREAM_ATTRLIST | NTFS_DATA_STREAM_INDEX_ALLOCATION)) continue;
        TNTFSDataStreamShort s;
        s.Name = p.Name;
        s.Flags = p.Flags;
        if (p.IsResident()) {
            s.ResOffs = p.GetResOffs();
            s.Sector = p.GetSector();
            s.ResSize = p.GetResSize();
        } else {
            // The sparse flag is stored with the encoded runs; OpenStream later gets it back from
            // NTFS_DecodeRunList and does not look at the flag bit.
            NTFS_EncodeRunList(p.RunList, (p.Flags & NTFS_DATA_STREAM_SPARSE) != 0, s.RunList);
            s.RealSize = p.GetRealSize();
            s.CompressBase = p.GetCompressBase();
        }
        FData.Streams.push_back(std::move(s));
    }
    // Brings the first unnamed stream to the front by a swap, not a shift: names "a", "b", ""
    // become "", "b", "a". Without an unnamed stream the order stays as read.
    const auto unnamed = std::find_if(FData.Streams.begin(), FData.Streams.end(),
                                      [](const TNTFSDataStreamShort& s) { return s.Name.empty(); });
    if (unnamed != FData.Streams.end() && unnamed != FData.Streams.begin())
        std::iter_swap(unnamed, FData.Streams.begin());
}

// The order and width of the fields are the session file format, and LoadFromStream must read them
// in the same way.
void TSL_NTFSFile::SaveToStream(TStream& Stream) {
    TSL_File::SaveToStream(Stream);
    StreamWriteInteger(Stream, FData.Sector);
    StreamWriteWideChar(Stream, FData.Name);
    StreamWriteInteger(Stream, FData.Flags);
    WriteTimes(Stream, {FData.MTime, FData.MDate, FData.CTime, FData.CDate, FData.ATime, FData.ADate});
    StreamWriteInteger(Stream, int32_t(FData.Streams.size()));
    for (const TNTFSDataStreamShort& s : FData.Streams) {
        StreamWriteWideString(Stream, s.Name);
        // The flags go before the fields that depend on them: the loader needs the resident bit to
        // know which of the two record tails follows.
        StreamWriteByte(Stream, s.Flags);
        StreamWriteERunList(Stream, s.RunList);
        if (s.IsResident()) {
            StreamWriteInteger(Stream, s.ResOffs);
            StreamWriteInteger(Stream, s.Sector);
            StreamWriteWord(Stream, s.ResSize);
        } else {
            StreamWriteInt64(Stream, s.RealSize);
            StreamWriteWord(Stream, s.CompressBase);
        }
    }
}

// Reads everything into locals and fills FData only after the last read, so a stream that ends
// early leaves the old sector, name, flags, times and data streams in place. The base class part
// has been loaded by then.
void TSL_NTFSFile::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TSL_File::LoadFromStream(Stream, OnGetVersion);
    const uint32_t sector = StreamReadCardinal(Stream);
    const WideString name = StreamReadWideString(Stream);
    const uint32_t flags = StreamReadCardinal(Stream);
    uint16_t t[6];
    ReadTimes(Stream, t);
    const int32_t count = StreamReadInteger(Stream);
    if (count < 0) throw EReadError("Read Error");
    // Grown record by record: the count sizes nothing before its records
    // have been read.
    std::vector<TNTFSDataStreamShort> streams;
    for (int32_t i = 0; i < count; ++i) {
        TNTFSDataStreamShort s;
        s.Name = StreamReadWideString(Stream);
        s.Flags = StreamReadByte(Stream);
        StreamReadERunList(Stream, s.RunList);
        // IsResident tests the flags read just above, so this branch follows the one taken when
        // saving.
        if (s.IsResident()) {
            s.ResOffs = StreamReadCardinal(Stream);
            s.Sector = StreamReadCardinal(Stream);
            s.ResSize = StreamReadWord(Stream);
        } else {
            s.RealSize = StreamReadInt64(Stream);
            s.CompressBase = StreamReadWord(Stream);
        }
        streams.push_back(std::move(s));
    }
    FData.Sector = sector;
    SetName(name);
    FData.Flags = flags;
    FData.MTime = t[0], FData.MDate = t[1], FData.CTime = t[2], FData.CDate = t[3], FData.ATime = t[4],
    FData.ADate = t[5];
    // The former stream records end up in the local vector and are freed on return.
    FData.Streams.swap(streams);
}

// ---- TST_NTFSFolder ----

TST_NTFSFolder::~TST_NTFSFolder() { FileNamesStorage().MTFreeWideString(FData.Name); }

// Turns the sector of the folder's FILE record into a cluster of the volume: with FZeroLCN 63 and
// 8 sectors per cluster, sector 103 gives (103 - 63) / 8 = 5.
uint32_t TST_NTFSFolder::GetCluster() {
    auto* volume = dynamic_cast<TSR_NTFSVolume*>(GetRoot());
    if (volume == nullptr) throw EInvalidCast("Invalid class typecast");
    // A sector before the volume would wrap around in the unsigned subtraction, and a cluster size
    // of 0 would divide by zero; both answer 0, which is also the number of the first cluster.
    if (FData.Sector < volume->FZeroLCN || volume->FSectPerCluster == 0) return 0;
    return (FData.Sector - volume->FZeroLCN) / volume->FSectPerCluster;
}

TDateTime TST_NTFSFolder::GetATime() { return DosWordsToDateTime(FData.ADate, FData.ATime); }
TDateTime TST_NTFSFolder::GetCTime() { return DosWordsToDateTime(FData.CDate, FData.CTime); }
TDateTime TST_NTFSFolder::GetMTime() { return DosWordsToDateTime(FData.MDate, FData.MTime); }

void TST_NTFSFolder::GetName(WideString& Name) { Name = PooledName(FData.Name); }

void TST_NTFSFolder::SetName(const WideString& Name) { ReplacePooledName(FData.Name, Name); }

void TST_NTFSFolder::InitializeFromNTFSFileClass(const TNTFSFileReader& Reader) {
    FData.Sector = Reader.GetSector();
    SetName(Reader.GetName());
    FData.Flags = Reader.GetFlags();
    FData.MTime = Reader.GetMTime(), FData.MDate = Reader.GetMDate();
    FData.CTime = Reader.GetCTime(), FData.CDate = Reader.GetCDate();
    FData.ATime = Reader.GetATime(), FData.ADate = Reader.GetADate();
    // Reaches the volume only when it owns this folder directly, and only after the sector, name,
    // flags and times are set.
    if (auto* volume = dynamic_cast<TSR_Volume*>(GetOwner())) volume->UpdatePointers();
}

void TST_NTFSFolder::SaveToStream(TStream& Stream) {
    TST_Folder::SaveToStream(Stream);
    StreamWriteInteger(Stream, FData.Sector);
    StreamWriteWideChar(Stream, FData.Name);
    StreamWriteInteger(Stream, FData.Flags);
    WriteTimes(Stream, {FData.MTime, FData.MDate, FData.CTime, FData.CDate, FData.ATime, FData.ADate});
    // The counters come last, behind the flags word whose bits 20..23 tell which of them are
    // present.
    SaveCounters(Stream);
}

void TST_NTFSFolder::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TST_Folder::LoadFromStream(Stream, OnGetVersion);
    const uint32_t sector = StreamReadCardinal(Stream);
    const WideString name = StreamReadWideString(Stream);
    const uint32_t flags = StreamReadCardinal(Stream);
    uint16_t t[6];
    ReadTimes(Stream, t);
    LoadCounters(Stream);
    FData.Sector = sector;
    SetName(name);
    // Set after LoadCounters, so the folder ends with exactly the stored flags, counter-presence
    // bits included.
    FData.Flags = flags;
    FData.MTime = t[0], FData.MDate = t[1], FData.CTime = t[2], FData.CDate = t[3], FData.ATime = t[4],
    FData.ADate = t[5];
}

// ---- TSR_NTFSVolume ----

bool TSR_NTFSVolume::GetEncryptedFilesSelected() {
    // A volume that has no root folder yet answers false.
    return FRootFolder != nullptr && EncryptedSelected(*FRootFolder);
}

void TSR_NTFSVolume::SaveToStream(TStream& Stream) {
    TSR_Volume::SaveToStream(Stream);
    // LoadFromStream repeats this list, so a field added, dropped or moved here must change there
    // too. TSR_RAWVolume has no saving of its own and shares the layout.
    for (uint32_t v : {FZeroLCN, FSectPerCluster, FTotalClusters, FMFT, FLogWeight, FAttrDefWeight, FUpCaseWeight,
                       FFoldersWeight, FFilesWeight})
        StreamWriteInteger(Stream, v);
    StreamWriteInteger(Stream, FBoot.Sector);
    StreamWriteByte(Stream, FBoot.SectPerCluster);
    StreamWriteInt64(Stream, FBoot.TotalSectors);
    StreamWriteInt64(Stream, FBoot.MFT_LCN);
    StreamWriteInt64(Stream, FBoot.MFTMirr_LCN);
    StreamWriteInteger(Stream, FBoot.ClustPerFileRec);
    StreamWriteInteger(Stream, FBoot.ClustPerIndxBlock);
    StreamWriteInt64(Stream, FBoot.SerialNumber);
}

void TSR_NTFSVolume::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    // Lives until the method returns and so spans the base class's load as well as the fields
    // below.
    TStaticRootChanging changing(*this);
    TSR_Volume::LoadFromStream(Stream, OnGetVersion);
    for (uint32_t* v : {&FZeroLCN, &FSectPerCluster, &FTotalClusters, &FMFT, &FLogWeight, &FAttrDefWeight,
                        &FUpCaseWeight, &FFoldersWeight, &FFilesWeight})
        *v = StreamReadCardinal(Stream);
    FBoot.Sector = StreamReadCardinal(Stream);
    FBoot.SectPerCluster = StreamReadByte(Stream);
    FBoot.TotalSectors = StreamReadInt64(Stream);
    FBoot.MFT_LCN = StreamReadInt64(Stream);
    FBoot.MFTMirr_LCN = StreamReadInt64(Stream);
    FBoot.ClustPerFileRec = StreamReadCardinal(Stream);
    FBoot.ClustPerIndxBlock = StreamReadCardinal(Stream);
    FBoot.SerialNumber = StreamReadInt64(Stream);
}

// Lines that would carry no information are left out: the MFT sector when it is 0, and the boot
// record when no boot flag is set. The generic volume lines are nested before the closing tag.
void TSR_NTFSVolume::WriteReport(TStaticReport& Report) {
    auto line = [&](const char* Tag, uint32_t Value) { WriteReportValue(Report, Tag, Value); };
    Report.WriteLn("<NTFSVolume>");
    line("ZeroLCN", FZeroLCN);
    line("SectorsPerCluster", FSectPerCluster);
    line("TotalClusters", FTotalClusters);
    if (FMFT != 0) line("MFTSector", FMFT);
    line("LogFileWight", FLogWeight);
    line("AttrDefWeight", FAttrDefWeight);
    line("UpCaseWeight", FUpCaseWeight);
    line("FoldersWeight", FFoldersWeight);
    line("FilesWeight", FFilesWeight);
    if (GetHaveBootRecord()) WriteReport_NTFSBootRecord(Report, FBoot);
    TSR_Volume::WriteReport(Report);
    Report.WriteLn("</NTFSVolume>");
}

// The whole NTFSVolume element is written inside the RAWVolume one, so whatever reads the report
// finds the same inner lines for both kinds of volume.
void TSR_RAWVolume::WriteReport(TStaticReport& Report) {
    Report.WriteLn("<RAWVolume>");
    TSR_NTFSVolume::WriteReport(Report);
    Report.WriteLn("</RAWVolume>");
}
