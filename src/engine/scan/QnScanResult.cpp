#include "engine/scan/QnScanResult.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "engine/base/QnUtils.h"
#include "platform/CodePages.h"

namespace {

constexpr uint32_t BUFFER_SECTORS = BLOCK_READ_LENGTH + SCAN_LOOK_AHEAD;
// Every check reads at least 512 bytes of a sector; a device of smaller
// sectors must not make the last sector's check read past the buffer.
constexpr size_t BUFFER_SLACK = 512;


// One item read by two parties at once: each view keeps its own position
// and reads under a lock shared with the others.
class TLockedStreamView : public TStream64 {
public:
    TLockedStreamView(TStream64& Base, std::mutex& Lock) : FBase(Base), FLock(Lock) {}
    int64_t Read64(void* Buffer, int64_t Count) override {
        std::lock_guard<std::mutex> lock(FLock);
        if (FBase.Seek64(FPosition, soFromBeginning) != FPosition) return 0;
        const int64_t n = FBase.Read64(Buffer, Count);
        if (n > 0) FPosition += n;
        return n;
    }
    int64_t Write64(const void*, int64_t) override { return 0; }
    int64_t Seek64(int64_t Offset, uint16_t Origin) override {
        int64_t to = Offset;
        if (Origin == soFromCurrent) {
            to = FPosition + Offset;
        } else if (Origin == soFromEnd) {
            std::lock_guard<std::mutex> lock(FLock);
            to = FBase.Seek64(Offset, soFromEnd);
        }
        if (to < 0) return -1;
        FPosition = to;
        return FPosition;
    }

private:
    TStream64& FBase;
    std::mutex& FLock;
    int64_t FPosition = 0;
};

// Reads one block at a time on its own thread.
class TBlockReader {
public:
    TBlockReader(TStream64& Stream, std::mutex& Lock, uint32_t BytesPerSector)
        : FStream(Stream), FLock(Lock), FBytesPerSector(BytesPerSector), FThread([this] { Run(); }) {}
    ~TBlockReader() {
        {
            std::lock_guard<std::mutex> lock(FJobLock);
            FQuit = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    void Start(uint32_t Sector, uint32_t Count, uint8_t* To) {
        std::lock_guard<std::mutex> lock(FJobLock);
        FSector = Sector, FCount = Count, FTo = To, FCancel = false, FError = nullptr;
        FBusy = true;
        FWake.notify_all();
    }
    // Waits for the block; answers whether its read was cancelled (by the
    // read-error handler through the disk stream). Raises what the read raised.
    bool Wait() {
        std::unique_lock<std::mutex> lock(FJobLock);
        FDone.wait(lock, [this] { return !FBusy; });
        if (FError) std::rethrow_exception(std::exchange(FError, nullptr));
        return FCancel;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(FJobLock);
        for (;;) {
            FWake.wait(lock, [this] { return FQuit || FBusy; });
            if (FQuit) return;
            lock.unlock();
            std::exception_ptr error;
            try {
                // The block's read has a cancel flag of its own: a cancel it
                // raises takes effect where the block is taken, as it would
                // after a read in line.
                std::lock_guard<std::mutex> streamLock(FLock);
                ReadSectors(FStream, FSector, int32_t(FBytesPerSector), int32_t(FCount), FTo,
                            BAD_SECTOR_READ_REPEAT, &FCancel);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            FError = error;
            FBusy = false;
            FDone.notify_all();
        }
    }

    TStream64& FStream;
    std::mutex& FLock;
    uint32_t FBytesPerSector;
    std::mutex FJobLock;
    std::condition_variable FWake, FDone;
    bool FQuit = false, FBusy = false, FCancel = false;
    uint32_t FSector = 0, FCount = 0;
    uint8_t* FTo = nullptr;
    std::exception_ptr FError;
    std::thread FThread;
};

}  // namespace

std::string ScanIdToString(const TGUID& Id) {
    char s[40];
    std::snprintf(s, sizeof s, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(Id.D1),
                  unsigned(Id.D2), unsigned(Id.D3), Id.D4[0], Id.D4[1], Id.D4[2], Id.D4[3], Id.D4[4], Id.D4[5],
                  Id.D4[6], Id.D4[7]);
    return s;
}

TScanResult::TScanResult() = default;
TScanResult::~TScanResult() = default;

void TScanResult::Create(TStaticTree* AOwner) {
    TStaticRoot::Create(AOwner);
    Clear();
}

void TScanResult::Clear() {
    TStaticRootChanging changing(*this);
    TStaticRoot::Clear();
    UpdatePointers();
    FCounters.fill(0);
    FNeedToCheckDateOfFileDescriptors = true;
    FNeedToCheckTimeOfFileDescriptors = true;
    FDiskSectors = FBytesPerSector = FLastSector = 0;
    FMediaByte = 0;
    FDiskId.clear();
    FVolumeScan = FWholeDiskScanned = FDoneQuickScan = false;
    FDiskFriendlyName.clear();
    FScanId = TGUID{};
}

void TScanResult::UpdatePointers() {
    FPartitionTables = nullptr, FFAT12BootRecords = nullptr, FFAT16BootRecords = nullptr;
    FFAT32BootRecords = nullptr, FFSInfo = nullptr, FFATTables = nullptr, FFATFolders = nullptr;
    FFATFoldersMeat = nullptr, FNTFSBootRecords = nullptr, FNTFSFiles = nullptr, FNTFSFolders = nullptr;
    FNTFSSysFiles = nullptr, FNTFSExtendedRecords = nullptr, FAttrDefParts = nullptr, FUpCaseTables = nullptr;
    FRCRDRecords = nullptr, FRSTRRecords = nullptr, FINDXRecords = nullptr, FRawFiles = nullptr;
    for (int32_t i = 0; i < GetChildrensCount(); ++i) {
        TStaticLeaf* c = GetChildren(i);
        auto set = [&](auto*& Field) {
            using T = std::remove_pointer_t<std::remove_reference_t<decltype(Field)>>;
            if (&c->ClassType() == &T::StaticClass()) Field = static_cast<T*>(c);
        };
        set(FPartitionTables), set(FFAT12BootRecords), set(FFAT16BootRecords), set(FFAT32BootRecords);
        set(FFSInfo), set(FFATTables), set(FFATFolders), set(FFATFoldersMeat), set(FNTFSBootRecords);
        set(FNTFSFiles), set(FNTFSFolders), set(FNTFSSysFiles), set(FNTFSExtendedRecords), set(FAttrDefParts);
        set(FUpCaseTables), set(FRCRDRecords), set(FRSTRRecords), set(FINDXRecords), set(FRawFiles);
    }
}

void TScanResult::OnAfterLoad() {
    TStaticRoot::OnAfterLoad();
    UpdatePointers();
}

void TScanResult::SaveToStream(TStream& Stream) {
    TStaticRoot::SaveToStream(Stream);
    StreamWriteInteger(Stream, FDiskSectors);
    StreamWriteInteger(Stream, FLastSector);
    StreamWriteItemId(Stream, FDiskId);
    for (TScanCounter c : {scPartitionTables, scFATBootRecords, scFATFolders, scFATFolderParts, scFATFiles,
                           scNTFSFileRecords, scNTFSBootRecords, scNTFSFiles, scFileSignatures})
        StreamWriteInteger(Stream, FCounters[c]);
    StreamWriteBoolean(Stream, FNeedToCheckDateOfFileDescriptors);
    StreamWriteBoolean(Stream, FNeedToCheckTimeOfFileDescriptors);
    StreamWriteBoolean(Stream, FVolumeScan);
    StreamWriteBoolean(Stream, FWholeDiskScanned);
    StreamWriteByte(Stream, FMediaByte);
    StreamWriteGUID(Stream, FScanId);
    StreamWriteString(Stream, FDiskFriendlyName);
    StreamWriteBoolean(Stream, FDoneQuickScan);
    StreamWrite_QSInfo(Stream, FQuickScanInfo);
    StreamWriteInteger(Stream, FCounters[scFATDeletedFiles]);
    StreamWriteInteger(Stream, FCounters[scNTFSDeletedFiles]);
    StreamWriteInteger(Stream, FBytesPerSector);
}

void TScanResult::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TStaticRootChanging changing(*this);
    TStaticRoot::LoadFromStream(Stream, OnGetVersion);
    const uint16_t version = OnGetVersion(StaticClass());
    FDiskSectors = StreamReadCardinal(Stream);
    FLastSector = StreamReadCardinal(Stream);
    FDiskId = StreamReadItemId(Stream);
    for (TScanCounter c : {scPartitionTables, scFATBootRecords, scFATFolders, scFATFolderParts, scFATFiles,
                           scNTFSFileRecords, scNTFSBootRecords, scNTFSFiles, scFileSignatures})
        FCounters[c] = StreamReadInteger(Stream);
    FNeedToCheckDateOfFileDescriptors = StreamReadBoolean(Stream);
    FNeedToCheckTimeOfFileDescriptors = StreamReadBoolean(Stream);
    FVolumeScan = StreamReadBoolean(Stream);
    FWholeDiskScanned = StreamReadBoolean(Stream);
    FMediaByte = StreamReadByte(Stream);
    FScanId = StreamReadGUID(Stream);
    FDiskFriendlyName.clear();
    FDoneQuickScan = false;
    FQuickScanInfo = TQSFileSystemInfo{};
    FCounters[scFATDeletedFiles] = FCounters[scNTFSDeletedFiles] = 0;
    FBytesPerSector = 512;
    if (version >= 1) {
        FDiskFriendlyName = StreamReadString(Stream);
        FDoneQuickScan = StreamReadBoolean(Stream);
        StreamRead_QSInfo(Stream, FQuickScanInfo);
    }
    if (version >= 2) {
        FCounters[scFATDeletedFiles] = StreamReadInteger(Stream);
        FCounters[scNTFSDeletedFiles] = StreamReadInteger(Stream);
    }
    if (version >= 3) FBytesPerSector = StreamReadCardinal(Stream);
}

TGUID NewScanId() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    TGUID g;
    const uint64_t a = generator(), b = generator();
    g.D1 = uint32_t(a);
    g.D2 = uint16_t(a >> 32);
    g.D3 = uint16_t(((a >> 48) & 0x0FFF) | 0x4000);  // version 4
    for (int i = 0; i < 8; ++i) g.D4[i] = uint8_t(b >> (8 * i));
    g.D4[0] = uint8_t((g.D4[0] & 0x3F) | 0x80);
    return g;
}

void TScanResult::InitFSAdapters(const TScanAdapterClasses& ScanAdapterClasses) {
    FFSAdapters.clear();
    for (TScanAdapterClass make : ScanAdapterClasses)
        if (make != nullptr)
            if (auto a = make(this)) FFSAdapters.push_back(std::move(a));
    for (auto& a : FFSAdapters) a->CreateScanResultSubnodes();
}

int32_t TScanResult::GetCounterAdapter(uint32_t Id, int32_t Index) const {
    for (const auto& a : FFSAdapters)
        if (a->AdapterId() == Id) return a->GetCounterValue(Index);
    return 0;
}

bool TCustomScanAdapter::FindRawFileTypes(const WideString& FileName, TFileTypeCheckers& Types) const {
    Types.clear();
    TSR_RawFiles* raw = FOwner.RawFiles();
    if (raw == nullptr || raw->GetIdentifier() == nullptr) return false;
    const WideString ext = ExtractFileExt_NoPeriod(FileName);
    if (ext.empty()) return false;
    raw->GetIdentifier()->FindFileTypesByExtension(WideToAnsi(ext), Types);
    return !Types.empty();
}

void TScanResult::FreeFSAdapters() {
    for (auto& a : FFSAdapters) a.reset();
    FFSAdapters.clear();
}

void TScanResult::SetClassificationFields(uint32_t DiskSectors, uint32_t BytesPerSector, bool NeedToCheckDate,
                                          bool NeedToCheckTime) {
    FDiskSectors = DiskSectors;
    FBytesPerSector = BytesPerSector;
    FNeedToCheckDateOfFileDescriptors = NeedToCheckDate;
    FNeedToCheckTimeOfFileDescriptors = NeedToCheckTime;
}

void TScanResult::CreateRoots(const TRawFilesCheckersArray* RawFileTypes) {
    FPartitionTables = NewStaticChild<TSR_PartitionTables>(*this);
    FFAT12BootRecords = NewStaticChild<TSR_FAT12BootRecords>(*this);
    FFAT16BootRecords = NewStaticChild<TSR_FAT16BootRecords>(*this);
    FFAT32BootRecords = NewStaticChild<TSR_FAT32BootRecords>(*this);
    FFSInfo = NewStaticChild<TSR_FSInfo>(*this);
    FFATTables = NewStaticChild<TSR_FATTables>(*this);
    FFATFolders = NewStaticChild<TSR_FATFolders>(*this);
    FFATFoldersMeat = NewStaticChild<TSR_FATFoldersMeat>(*this);
    FNTFSBootRecords = NewStaticChild<TSR_NTFSBootRecords>(*this);
    FNTFSFiles = NewStaticChild<TSR_NTFSFiles>(*this);
    FNTFSFolders = NewStaticChild<TSR_NTFSFolders>(*this);
    FNTFSSysFiles = NewStaticChild<TSR_NTFSSysFiles>(*this);
    FNTFSExtendedRecords = NewStaticChild<TSR_NTFSExtendedRecords>(*this);
    FAttrDefParts = NewStaticChild<TSR_AttrDefParts>(*this);
    FUpCaseTables = NewStaticChild<TSR_UpCaseTables>(*this);
    FRCRDRecords = NewStaticChild<TSR_RCRDRecords>(*this);
    FRSTRRecords = NewStaticChild<TSR_RSTRRecords>(*this);
    FINDXRecords = NewStaticChild<TSR_INDXRecords>(*this);
    FRawFiles = NewStaticChild<TSR_RawFiles>(*this);
    FRawFiles->CreateFileTypes(RawFileTypes != nullptr ? *RawFileTypes : RawFileCheckers());
}

bool TScanResult::ScanDrive(TDrives& Drives, const TItemID& ItemID, bool NeedToCheckDate, bool NeedToCheckTime,
                            const TEngineProgress& Progress, bool& Cancelled,
                            const TRawFilesCheckersArray* RawFileTypes,
                            const TScanAdapterClasses& ScanAdapterClasses) {
    const int32_t index = Drives.GetItemIndexById(ItemID);
    if (index < 0) return false;
    FCancel = false;
    TDiskStream stream(&Drives, index);
    stream.pCancel = &FCancel;
    // Sector numbers are 32-bit: a larger item is scanned up to what they reach.
    const int64_t sectors = std::clamp<int64_t>(Drives.GetSectorsCount(index), 0, 0xFFFFFFFF);
    Scan(uint32_t(sectors), uint32_t(std::max(Drives.GetSectorSize(index), 0)), Drives.GetItemIdByIndex(index),
         Drives.GetFriendlyName(index), Drives.GetMediaDescriptor(index), Drives.GetIsThisVolume(index), stream,
         NeedToCheckDate, NeedToCheckTime, Progress, RawFileTypes, ScanAdapterClasses, 0, 0xFFFFFFFF);
    Cancelled = FCancel;
    return true;
}

void TScanResult::ReadBlock(TStream64& Stream, uint32_t Sector, uint32_t Count, uint8_t* To) {
    ReadSectors(Stream, Sector, int32_t(FBytesPerSector), int32_t(Count), To, BAD_SECTOR_READ_REPEAT, nullptr);
}

void TScanResult::Scan(uint32_t DiskSectors, uint32_t BytesPerSector, const TItemID& DiskId,
                       const std::string& DiskFriendlyName, uint8_t MediaByte, bool VolumeScan,
                       TStream64& DiskStream, bool NeedToCheckDate, bool NeedToCheckTime,
                       const TEngineProgress& Progress, const TRawFilesCheckersArray* RawFileTypes,
                       const TScanAdapterClasses& ScanAdapterClasses, uint32_t FirstSector, uint32_t LastSector) {
    TStaticRootChanging changing(*this);
    Clear();
    TurnToNonVirtual();
    FDoneQuickScan = false;
    FNeedToCheckDateOfFileDescriptors = NeedToCheckDate;
    FNeedToCheckTimeOfFileDescriptors = NeedToCheckTime;
    CreateRoots(RawFileTypes);

    FMediaByte = MediaByte;
    FDiskSectors = DiskSectors;
    FBytesPerSector = BytesPerSector;
    FLastSector = FirstSector;
    FDiskId = DiskId;
    FDiskFriendlyName = DiskFriendlyName;
    FVolumeScan = VolumeScan;
    FWholeDiskScanned = false;
    FScanId = NewScanId();
    FCancel = false;

    // Two buffers of 384 sectors: the next block may be read into one while
    // the other is classified; the look-ahead moves from one to the other.
    const size_t bufferBytes = size_t(BUFFER_SECTORS) * BytesPerSector;
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(bufferBytes + BUFFER_SLACK),
                                       std::vector<uint8_t>(bufferBytes + BUFFER_SLACK)};
    int cur = 0;
    const size_t lookAheadOffset = size_t(SCAN_LOOK_AHEAD) * BytesPerSector;

    // With the read-ahead thread, both parties read the item through views
    // that take turns on it.
    std::mutex streamLock;
    TLockedStreamView classifierView(DiskStream, streamLock);
    TStream64& classifierStream = ReadAhead ? static_cast<TStream64&>(classifierView) : DiskStream;
    std::unique_ptr<TBlockReader> reader;
    bool pending = false;

    TRecognitionContextData context;
    context.DiskStream = &classifierStream;
    context.DiskStreamSectorsCnt = FDiskSectors;
    context.FATBeginning = 0x00FFFF00u | FMediaByte;

    InitFSAdapters(ScanAdapterClasses);
    struct TAdaptersFree {
        TScanResult& R;
        ~TAdaptersFree() { R.FreeFSAdapters(); }
    };
    {
        TAdaptersFree freeAdapters{*this};
        // The read-ahead thread ends (its pending block waited for) before
        // the buffers and the stream go.
        struct TReaderStop {
            std::unique_ptr<TBlockReader>& Reader;
            bool& Pending;
            ~TReaderStop() {
                if (Pending) try {
                        Reader->Wait();
                    } catch (...) {
                    }
                Reader.reset();
            }
        } stopReader{reader, pending};

        const uint32_t limit = std::min(LastSector, FDiskSectors);
        if (BytesPerSector > 0 && FirstSector < limit) {
            const uint32_t first = std::min(SCAN_LOOK_AHEAD, limit - FirstSector);
            {
                std::lock_guard<std::mutex> lock(streamLock);
                ReadBlock(DiskStream, FirstSector, first, buffers[cur].data());
            }
            int32_t N = int32_t(first);
            while (FLastSector < limit && !FCancel) {
                uint32_t n;
                if (FLastSector + SCAN_LOOK_AHEAD >= limit) {
                    n = uint32_t(N);
                } else {
                    const uint32_t at = FLastSector + SCAN_LOOK_AHEAD;
                    n = limit - FLastSector < BUFFER_SECTORS ? limit - at : BLOCK_READ_LENGTH;
                    if (pending) {
                        pending = false;
                        if (reader->Wait()) FCancel = true;
                    } else {
                        std::lock_guard<std::mutex> lock(streamLock);
                        ReadBlock(DiskStream, at, n, buffers[cur].data() + lookAheadOffset);
                    }
                    if (FCancel) break;
                    N = int32_t(SCAN_LOOK_AHEAD + n);
                    // The block after this one goes to the other buffer
                    // while this one is classified.
                    const uint32_t nextAt = at + BLOCK_READ_LENGTH;
                    if (ReadAhead && n == BLOCK_READ_LENGTH && nextAt < limit) {
                        if (!reader) reader = std::make_unique<TBlockReader>(DiskStream, streamLock, BytesPerSector);
                        reader->Start(nextAt, std::min(BLOCK_READ_LENGTH, limit - nextAt),
                                      buffers[1 - cur].data() + lookAheadOffset);
                        pending = true;
                    }
                    if (n < BLOCK_READ_LENGTH) n = uint32_t(N);
                }

                context.pData = buffers[cur].data();
                context.DataSizeInSectors = N;
                for (uint32_t i = 0; i < n; ++i) {
                    if (!RecognizeSector(FLastSector, context)) {
                        context.DiskStreamSector = FLastSector;
                        for (auto& a : FFSAdapters) {
                            if (FCancel) break;
                            if (a->RecognizeSector(FLastSector, BytesPerSector, context)) break;
                        }
                    }
                    if (FCancel) break;
                    ++FLastSector;
                    context.pData += BytesPerSector;
                    --context.DataSizeInSectors;
                }
                N = context.DataSizeInSectors;
                if (Progress)
                    Progress(EP_DISK_SCAN, int64_t(limit) - FirstSector, int64_t(FLastSector) - FirstSector, {},
                             FCancel);
                // The look-ahead of the next iteration goes to the start of the other buffer.
                std::memcpy(buffers[1 - cur].data(), buffers[cur].data() + size_t(BLOCK_READ_LENGTH) * BytesPerSector,
                            lookAheadOffset);
                cur = 1 - cur;
            }
        }
        FRawFiles->Finalize(BytesPerSector, FCounters[scFileSignatures]);
    }
    buffers[0] = {}, buffers[1] = {};
    FWholeDiskScanned = FLastSector == FDiskSectors;

    for (int32_t i = 0; i < FRawFiles->GetChildrensCount(); ++i) {
        TStaticLeaf* type = FRawFiles->GetChildren(i);
        if (!type->InheritsFrom(TSR_RawFileType::StaticClass())) continue;
        for (int32_t j = 0; j < type->GetChildrensCount(); ++j)
            if (type->GetChildren(j)->InheritsFrom(TSR_Nodes::StaticClass()))
                static_cast<TSR_Nodes*>(type->GetChildren(j))->SortBySector();
    }
    CleanupNodesAfterScan();
}

void TScanResult::CleanupNodesAfterScan() {
    for (int32_t i = 0; i < GetChildrensCount();) {
        TStaticLeaf* c = GetChildren(i);
        if (c != FRawFiles && c->InheritsFrom(TSR_Nodes::StaticClass()) &&
            CleanupScanResultRoot(*static_cast<TSR_Nodes*>(c)) && i < GetChildrensCount() && GetChildren(i) != c)
            continue;
        ++i;
    }
    if (FRawFiles != nullptr) {
        for (int32_t i = 0; i < FRawFiles->GetChildrensCount();) {
            TStaticLeaf* type = FRawFiles->GetChildren(i);
            int32_t items = 0;
            for (int32_t j = 0; j < type->GetChildrensCount(); ++j)
                if (type->GetChildren(j)->InheritsFrom(TSR_Nodes::StaticClass()))
                    items += static_cast<TSR_Nodes*>(type->GetChildren(j))->GetTotalItemsCount();
            if (type->InheritsFrom(TSR_RawFileType::StaticClass()) && items == 0) {
                DetachStaticLeaf(*type).reset();
                continue;
            }
            ++i;
        }
    }
    UpdatePointers();
}

void TScanResult::WriteReport(TStaticReport& Report) {
    auto element = [&](const char* Tag, const std::string& Value) {
        Report.WriteLn(std::string("<") + Tag + ">" + Value + "</" + Tag + ">");
    };
    Report.WriteLn("<ScanResult>");
    element("ScanId", ScanIdToString(FScanId));
    Report.WriteLn("<options>");
    element("CheckDateOfFileDescriptors", BoolToStr(FNeedToCheckDateOfFileDescriptors));
    element("CheckTimeOfFileDescriptors", BoolToStr(FNeedToCheckTimeOfFileDescriptors));
    Report.WriteLn("</options>");
    Report.WriteLn("<diskInfo>");
    element("volumeScan", BoolToStr(FVolumeScan));
    element("quickScan", BoolToStr(FDoneQuickScan));
    element("wholeDiskScanned", BoolToStr(FWholeDiskScanned));
    element("sectorsCount", std::to_string(FDiskSectors));
    element("lastScannedSector", std::to_string(FLastSector));
    char media[3];
    std::snprintf(media, sizeof media, "%02X", FMediaByte);
    element("mediaByte", media);
    element("diskID", ItemIdToHexStr(FDiskId));
    element("diskName", TStaticReport::XMLValidateStr(AnsiToWide(FDiskFriendlyName)));
    Report.WriteLn("</diskInfo>");
    if (FDoneQuickScan) WriteReport_QSInfo(Report, FQuickScanInfo);
    Report.WriteLn("<counters>");
    static const char* const tags[SCAN_COUNTERS] = {
        "PartitionTables", "FATBootRecords",  "FATFolders",  "FATFolderParts", "FATFiles",      "FATDelFiles",
        "NTFSFileRecords", "NTFSBootRecords", "NTFSFiles",   "NTFSDelFiles",   "FileSignatures"};
    for (int32_t i = 0; i < SCAN_COUNTERS; ++i) element(tags[i], std::to_string(FCounters[size_t(i)]));
    Report.WriteLn("</counters>");
    for (int32_t i = 0; i < GetChildrensCount(); ++i) GetChildren(i)->WriteReport(Report);
    Report.WriteLn("</ScanResult>");
}
