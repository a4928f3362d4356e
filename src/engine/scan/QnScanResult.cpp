/*
 * Scans a drive's sectors, gathers what it recognises in a tree of result nodes, and saves, loads
 * and reports that tree. ScanDrive opens the item as a stream and hands it to Scan, which clears
 * the old result, creates the root nodes and offers the sectors one by one to the built-in
 * recognition and then to the file system adapters. A second thread may read blocks ahead into a
 * ring buffer during this; a lock on the stream and the release of used blocks keep the two apart.
 * The typed root pointers only mirror the children, so UpdatePointers must follow a change of
 * them.
 */
#include "engine/scan/QnScanResult.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <random>
#include <thread>
#include <utility>

#include "engine/base/QnUtils.h"
#include "platform/CodePages.h"

namespace {

// The most sectors one iteration can have in its window: with the blocks of 256 and the look-ahead
// of 128 described in Scan, 384. Scan compares what is left of the item with it to tell a full
// block from a short last one.
constexpr uint32_t BUFFER_SECTORS = BLOCK_READ_LENGTH + SCAN_LOOK_AHEAD;
// Every check reads at least 512 bytes of a sector; a device of smaller
// sectors must not make the last sector's check read past the buffer.
constexpr size_t BUFFER_SLACK = 512;
// How far ahead of the sector being classified its successors are fetched into the cache.
constexpr uint32_t PREFETCH_SECTORS = 8;

// A read buffer that starts on a page boundary, zero-filled: the kernel's
// copy of a block into memory that does not start on a cache line runs
// several times slower, and the blocks lie at whole sectors from its start.
struct TFreeReadBuffer {
    // Memory from aligned_alloc has to go back through free; the delete[] that unique_ptr would
    // use by default does not match it.
    void operator()(uint8_t* P) const { std::free(P); }
};
using TReadBuffer = std::unique_ptr<uint8_t[], TFreeReadBuffer>;

TReadBuffer NewReadBuffer(size_t Bytes) {
    constexpr size_t page = 4096;
    // Rounded up to whole pages, as aligned_alloc is meant to get a multiple of the alignment:
    // 5000 bytes become 8192, while 4096 stay 4096.
    const size_t size = (Bytes + page - 1) / page * page;
    auto* p = static_cast<uint8_t*>(std::aligned_alloc(page, size));
    if (p == nullptr) throw std::bad_alloc();
    std::memset(p, 0, size);
    return TReadBuffer(p);
}


// One item read by two parties at once: each view keeps its own position
// and reads under a lock shared with the others.
class TLockedStreamView : public TStream64 {
public:
    TLockedStreamView(TStream64& Base, std::mutex& Lock) : FBase(Base), FLock(Lock) {}
    int64_t Read64(void* Buffer, int64_t Count) override {
        std::lock_guard<std::mutex> lock(FLock);
        // The other party may have moved the base stream since the last read, so the view seeks to
        // its own position first, under the same lock as the read. A seek that fails counts as 0
        // bytes read, and the position moves on only by what was really read.
        if (FBase.Seek64(FPosition, soFromBeginning) != FPosition) return 0;
        const int64_t n = FBase.Read64(Buffer, Count);
        if (n > 0) FPosition += n;
        return n;
    }
    // A view is for reading only: nothing reaches the base stream, and the caller is told that 0
    // bytes were written.
    int64_t Write64(const void*, int64_t) override { return 0; }
    // Only the view's own position changes here; the base stream is moved at the next Read64. A
    // target before the beginning answers -1 and leaves the position as it was.
    int64_t Seek64(int64_t Offset, uint16_t Origin) override {
        int64_t to = Offset;
        if (Origin == soFromCurrent) {
            to = FPosition + Offset;
        } else if (Origin == soFromEnd) {
            std::lock_guard<std::mutex> lock(FLock);
            // Only the base stream knows where its end is, so it is really moved here. That does
            // not disturb this view, which seeks again before it reads.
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

// Reads the blocks of a pass on its own thread, in order, ahead of the
// classification: block b (At + b * BLOCK_READ_LENGTH, up to Limit) goes to
// To(b). At most Depth blocks are read and not yet released; once the ring
// is full the reader sleeps until half of it is free again, so that it is
// woken once per several blocks, not once per block.
class TBlockReader {
public:
    // The thread starts inside the constructor, so the stream, the lock and whatever To refers to
    // must be ready by then and must live until the destructor has joined it. A Depth of 0 is
    // raised to 1, because slots are found by the remainder of a division by it.
    TBlockReader(TStream64& Stream, std::mutex& Lock, uint32_t BytesPerSector, uint32_t At, uint32_t Limit,
                 uint32_t Depth, std::function<uint8_t*(uint64_t)> To)
        : FStream(Stream), FLock(Lock), FBytesPerSector(BytesPerSector), FAt(At), FLimit(Limit),
          FDepth(std::max<uint32_t>(Depth, 1)), FTo(std::move(To)), FSlots(FDepth), FThread([this] { Run(); }) {}
    ~TBlockReader() {
        {
            // Set under the lock, or the reader could test its wait condition, miss the change and
            // go to sleep after the notification has passed. The join then waits until a read
            // under way has finished.
            std::lock_guard<std::mutex> lock(FJobLock);
            FQuit = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    // Waits for block B; answers whether its read was cancelled (by the
    // read-error handler through the disk stream). Raises what the read raised.
    bool Take(uint64_t B) {
        std::unique_lock<std::mutex> lock(FJobLock);
        // Tells the reader that somebody waits, so that it notifies only then. No wake-up is lost
        // by this, since both the flag and FRead change under FJobLock.
        FTaking = true;
        FDone.wait(lock, [&] { return FRead > B || FStopped; });
        FTaking = false;
        if (FRead <= B) return true;  // the reader stopped before it: nothing more is read
        TSlot& slot = FSlots[B % FDepth];
        // An error on the reader thread is kept in the slot and raised here, on the taking thread,
        // at the block it belongs to; the blocks before it have been handed out as usual.
        if (slot.Error) std::rethrow_exception(std::exchange(slot.Error, nullptr));
        return slot.Cancel;
    }
    // Block B and its buffer are done with; its place may take a new block.
    void Release(uint64_t B) {
        std::lock_guard<std::mutex> lock(FJobLock);
        // Blocks are released in order, so one number stands for all of them: releasing block 4
        // sets 5, which frees the places of blocks 0 to 4.
        FReleased = B + 1;
        if (FWaiting && CanRefill()) FWake.notify_all();
    }

private:
    struct TSlot {
        bool Cancel = false;
        std::exception_ptr Error;
    };
    // FNext - FReleased blocks are read and not yet released. With a depth of 7 and nothing
    // released, blocks 0 to 6 have room and block 7 has to wait.
    bool HasRoom() const { return FNext < FReleased + FDepth; }
    // True once at least half of the places, rounded up, are free. With a depth of 7 and FNext at
    // 7, this needs 7 + 4 <= FReleased + 7, so the reader sleeps until four blocks are released.
    // It implies HasRoom, as the half is at least 1.
    bool CanRefill() const { return FNext + (FDepth + 1) / 2 <= FReleased + FDepth; }

    // Body of the reader thread. It holds FJobLock except while it sleeps or reads, and takes the
    // stream lock only when FJobLock is free, so the two locks are not held together here.
    void Run() {
        std::unique_lock<std::mutex> lock(FJobLock);
        for (;;) {
            // Computed in 64 bits, so that the position after the last block of an item close to
            // 2^32 sectors does not wrap round to a small number and pass the test against FLimit.
            const uint64_t at = FAt + FNext * BLOCK_READ_LENGTH;
            if (FQuit || at >= FLimit) break;
            if (!HasRoom()) {
                FWaiting = true;
                FWake.wait(lock, [this] { return FQuit || CanRefill(); });
                FWaiting = false;
                // Back to the top after waking, because the wait also ends when the destructor has
                // set FQuit.
                continue;
            }
            const uint64_t b = FNext;
            const uint32_t count = uint32_t(std::min<uint64_t>(BLOCK_READ_LENGTH, FLimit - at));
            TSlot& slot = FSlots[b % FDepth];
            // Drops the cancel flag and error of block b - FDepth, which used this slot before.
            // HasRoom has made sure that it is released, so nobody looks at them any more.
            slot = {};
            // Unlocked for the length of the read, so that Take and Release can go on with other
            // blocks. Slot b and its buffer belong to this thread alone until FRead moves past b.
            lock.unlock();
            try {
                // The block's read has a cancel flag of its own: a cancel it
                // raises takes effect where the block is taken, as it would
                // after a read in line.
                std::lock_guard<std::mutex> streamLock(FLock);
                ReadSectors(FStream, uint32_t(at), int32_t(FBytesPerSector), int32_t(count), FTo(b),
                            BAD_SECTOR_READ_REPEAT, &slot.Cancel);
            } catch (...) {
                slot.Error = std::current_exception();
            }
            lock.lock();
            // Done under the lock: this hands the slot and the bytes of block b to the taking
            // thread, which looks at neither before it sees FRead above b.
            FNext = FRead = b + 1;
            if (FTaking) FDone.notify_all();
            // A read in line would have stopped here too.
            if (slot.Cancel || slot.Error || count < BLOCK_READ_LENGTH) break;
        }
        // Without this a Take for a block beyond the last one read would wait forever; it now
        // answers true, which the scan treats as a cancel.
        FStopped = true;
        FDone.notify_all();
    }

    TStream64& FStream;
    std::mutex& FLock;
    const uint32_t FBytesPerSector, FAt, FLimit, FDepth;
    const std::function<uint8_t*(uint64_t)> FTo;
    std::vector<TSlot> FSlots;
    std::mutex FJobLock;
    std::condition_variable FWake, FDone;
    bool FQuit = false, FStopped = false, FWaiting = false, FTaking = false;
    uint64_t FNext = 0, FRead = 0, FReleased = 0;
    // Must stay the last member: members are initialised in the order of declaration, and the
    // thread uses all the others as soon as it starts.
    std::thread FThread;
};

}  // namespace

// The text has 38 characters, 32 hex digits with four hyphens and two braces, so 40 bytes hold it
// with its terminating null.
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
    // The children may be gone now, and pointers to them would be left dangling.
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
    // The swap hands the old contents to a temporary that is destroyed at once, so their memory is
    // given back too, which clear() need not do.
    TNTFSExtensionsRead().swap(FExtensionsRead);
}

// Finds the typed roots again among the children. All pointers are set to null first, so a root
// that was removed, or is absent from a loaded result, reads as null; users have to expect that.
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
            // The class must match exactly, so a child of a derived class is not taken. Of two
            // children of one class the later one wins.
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

// The order of the fields is the file format and must agree with LoadFromStream. Fields that came
// with a later class version stand at the end, which is why the counters of deleted files are
// missing from the list and follow after the quick scan data. A new field goes last, with a higher
// version to guard its reading.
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
    // Values for streams of older versions, which end before these fields. Each version test below
    // reads what that version added: a stream of version 1 gets its disk name and quick scan data,
    // but keeps 0 deleted files and sectors of 512 bytes.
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
    // Each thread seeds a generator of its own once, so concurrent calls need no lock.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    TGUID g;
    const uint64_t a = generator(), b = generator();
    g.D1 = uint32_t(a);
    g.D2 = uint16_t(a >> 32);
    // The upper four bits are replaced by the version number: 0xABCD becomes 0x4BCD.
    g.D3 = uint16_t(((a >> 48) & 0x0FFF) | 0x4000);  // version 4
    for (int i = 0; i < 8; ++i) g.D4[i] = uint8_t(b >> (8 * i));
    // The two upper bits are set to binary 10, the variant of standard GUIDs: 0xFF becomes 0xBF.
    g.D4[0] = uint8_t((g.D4[0] & 0x3F) | 0x80);
    return g;
}

// Entries that are null, or whose factory makes no adapter, are left out. The order of the list
// matters: Scan asks the adapters in this order and stops at the first that claims a sector.
// Subnodes are created only when all adapters exist.
void TScanResult::InitFSAdapters(const TScanAdapterClasses& ScanAdapterClasses) {
    FFSAdapters.clear();
    for (TScanAdapterClass make : ScanAdapterClasses)
        if (make != nullptr)
            if (auto a = make(this)) FFSAdapters.push_back(std::move(a));
    for (auto& a : FFSAdapters) a->CreateScanResultSubnodes();
}

// Answers 0 for an unknown adapter as well as for a count of zero. Scan frees its adapters when it
// ends, so the values have to be fetched while it runs, for instance from its progress callback.
int32_t TScanResult::GetCounterAdapter(uint32_t Id, int32_t Index) const {
    for (const auto& a : FFSAdapters)
        if (a->AdapterId() == Id) return a->GetCounterValue(Index);
    return 0;
}

bool TCustomScanAdapter::FindRawFileTypes(const WideString& FileName, TFileTypeCheckers& Types) const {
    // Emptied first, so that a false answer leaves no types of an earlier search behind. False
    // means no raw file root or identifier, a name without an extension, or an extension that no
    // type has.
    Types.clear();
    TSR_RawFiles* raw = FOwner.RawFiles();
    if (raw == nullptr || raw->GetIdentifier() == nullptr) return false;
    const WideString ext = ExtractFileExt_NoPeriod(FileName);
    if (ext.empty()) return false;
    raw->GetIdentifier()->FindFileTypesByExtension(WideToAnsi(ext), Types);
    return !Types.empty();
}

void TScanResult::FreeFSAdapters() {
    // Destroys the adapters one by one in the order they were created; clear() alone would leave
    // the order to the library.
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

// Adds a full set of roots without looking for old ones, so the tree has to be cleared before, as
// Scan does. Without a list of its own the raw file root gets the standard checkers.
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

// Takes 64-bit values so that it can run before they are narrowed: 4294967295 sectors pass,
// 4294967296 are refused instead of becoming 0. Zero and negative values pass; ScanDrive turns
// negative ones into 0, and Scan then reads nothing.
void CheckScannableItem(int64_t Sectors, int64_t BytesPerSector) {
    if (BytesPerSector > int64_t{MAX_SCAN_SECTOR_SIZE})
        throw Exception("The scan cannot read sectors of " + std::to_string(BytesPerSector) + " bytes (at most " +
                        std::to_string(MAX_SCAN_SECTOR_SIZE) + ").");
    if (Sectors > int64_t{0xFFFFFFFF})
        throw Exception("The scan cannot read items of 2^32 sectors or more (" + std::to_string(Sectors) +
                        " sectors).");
}

// Answers false only if the item is not found, and then leaves Cancelled untouched. A cancelled
// scan still answers true, with Cancelled set and the partial result kept.
bool TScanResult::ScanDrive(TDrives& Drives, const TItemID& ItemID, bool NeedToCheckDate, bool NeedToCheckTime,
                            const TEngineProgress& Progress, bool& Cancelled,
                            const TRawFilesCheckersArray* RawFileTypes,
                            const TScanAdapterClasses& ScanAdapterClasses) {
    const int32_t index = Drives.GetItemIndexById(ItemID);
    if (index < 0) return false;
    FCancel = false;
    TDiskStream stream(&Drives, index);
    // Lets the stream itself cancel the scan, for instance from its read-error handler; Scan tests
    // the same flag between sectors.
    stream.pCancel = &FCancel;
    // Sector numbers are 32-bit: a larger item is refused, not scanned in
    // part and then taken for wholly scanned.
    CheckScannableItem(Drives.GetSectorsCount(index), Drives.GetSectorSize(index));
    const int64_t sectors = std::max<int64_t>(Drives.GetSectorsCount(index), 0);
    Scan(uint32_t(sectors), uint32_t(std::max(Drives.GetSectorSize(index), 0)), Drives.GetItemIdByIndex(index),
         Drives.GetFriendlyName(index), Drives.GetMediaDescriptor(index), Drives.GetIsThisVolume(index), stream,
         NeedToCheckDate, NeedToCheckTime, Progress, RawFileTypes, ScanAdapterClasses, 0, 0xFFFFFFFF);
    Cancelled = FCancel;
    return true;
}

// Passes no cancel flag: a cancel during a read in line comes through the stream's own pointer to
// FCancel.
void TScanResult::ReadBlock(TStream64& Stream, uint32_t Sector, uint32_t Count, uint8_t* To) {
    ReadSectors(Stream, Sector, int32_t(FBytesPerSector), int32_t(Count), To, BAD_SECTOR_READ_REPEAT, nullptr);
}

void TScanResult::Scan(uint32_t DiskSectors, uint32_t BytesPerSector, const TItemID& DiskId,
                       const std::string& DiskFriendlyName, uint8_t MediaByte, bool VolumeScan,
                       TStream64& DiskStream, bool NeedToCheckDate, bool NeedToCheckTime,
                       const TEngineProgress& Progress, const TRawFilesCheckersArray* RawFileTypes,
                       const TScanAdapterClasses& ScanAdapterClasses, uint32_t FirstSector, uint32_t LastSector) {
    // Before anything changes: the result of the scan before stays.
    CheckScannableItem(DiskSectors, BytesPerSector);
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
    // From here on FLastSector is the next sector to classify, so it equals the limit when the
    // pass is complete.
    FLastSector = FirstSector;
    FDiskId = DiskId;
    FDiskFriendlyName = DiskFriendlyName;
    FVolumeScan = VolumeScan;
    FWholeDiskScanned = false;
    FScanId = NewScanId();
    FCancel = false;

    // One buffer of 128 + K blocks of 256 sectors. Block b of the pass is
    // read to sector 256 * (b mod K) + 128 of it, just behind the window of
    // the iteration before, whose last 128 sectors are then the look-ahead in
    // place (with their fix-ups); only when the windows come round to the
    // start are they copied there. With the read-ahead thread the blocks
    // after the current one are read while it is classified, up to K - 1
    // ahead. K: as many as fit in 2 MiB, 2 to 8. Devices of sectors under 512
    // bytes, whose checks read past the window, are read in line.
    const uint32_t ringBlocks = uint32_t(
        std::clamp<size_t>((size_t(2) << 20) / std::max<size_t>(size_t(BLOCK_READ_LENGTH) * BytesPerSector, 1), 2, 8));
    const bool readAhead = ReadAhead && BytesPerSector >= 512;
    TReadBuffer buffer = NewReadBuffer(size_t(SCAN_LOOK_AHEAD + ringBlocks * BLOCK_READ_LENGTH) * BytesPerSector +
                                       BUFFER_SLACK);
    // Start of an iteration's window, look-ahead included. With K = 8, iterations 0 and 8 both
    // start at the buffer's beginning, and iteration 1 starts 256 sectors on.
    auto window = [&](uint64_t Iteration) {
        return buffer.get() + size_t(Iteration % ringBlocks) * BLOCK_READ_LENGTH * BytesPerSector;
    };
    const size_t lookAheadOffset = size_t(SCAN_LOOK_AHEAD) * BytesPerSector;

    // With the read-ahead thread, both parties read the item through views
    // that take turns on it.
    std::mutex streamLock;
    TLockedStreamView classifierView(DiskStream, streamLock);
    TStream64& classifierStream = readAhead ? static_cast<TStream64&>(classifierView) : DiskStream;
    std::unique_ptr<TBlockReader> reader;

    TRecognitionContextData context;
    context.DiskStream = &classifierStream;
    context.DiskStreamSectorsCnt = FDiskSectors;
    // A media byte of 0xF8 gives 0x00FFFFF8.
    context.FATBeginning = 0x00FFFF00u | FMediaByte;

    InitFSAdapters(ScanAdapterClasses);
    struct TAdaptersFree {
        TScanResult& R;
        ~TAdaptersFree() { R.FreeFSAdapters(); }
    };
    {
        TAdaptersFree freeAdapters{*this};
        // The read-ahead thread ends (its current read finished) before the
        // buffers and the stream go.
        struct TReaderStop {
            // Declared after freeAdapters and therefore destroyed before it, also when an
            // exception leaves the scope: the thread ends first, then the adapters go.
            std::unique_ptr<TBlockReader>& Reader;
            ~TReaderStop() { Reader.reset(); }
        } stopReader{reader};

        const uint32_t limit = std::min(LastSector, FDiskSectors);
        if (BytesPerSector > 0 && FirstSector < limit) {
            // Fills only the look-ahead part of window 0; each iteration then adds its block
            // behind it. An item shorter than that is read here completely, and no thread is
            // started for it.
            const uint32_t first = std::min(SCAN_LOOK_AHEAD, limit - FirstSector);
            {
                std::lock_guard<std::mutex> lock(streamLock);
                ReadBlock(DiskStream, FirstSector, first, window(0));
            }
            if (readAhead && limit - FirstSector > SCAN_LOOK_AHEAD)
                reader = std::make_unique<TBlockReader>(
                    DiskStream, streamLock, BytesPerSector, FirstSector + SCAN_LOOK_AHEAD, limit, ringBlocks - 1,
                    [&window, lookAheadOffset](uint64_t B) { return window(B) + lookAheadOffset; });
            int32_t N = int32_t(first);
            uint64_t block = 0;  // the number of the iteration, and of its block
            while (FLastSector < limit && !FCancel) {
                uint32_t n;
                bool read = false;
                // All that is left is already in the window, so nothing is read and the remaining
                // N sectors are classified.
                if (FLastSector + SCAN_LOOK_AHEAD >= limit) {
                    n = uint32_t(N);
                } else {
                    const uint32_t at = FLastSector + SCAN_LOOK_AHEAD;
                    // A short last block is classified together with its look-ahead. With 1000
                    // sectors, iteration 3 starts at sector 768 with 128 in the window; 232 are
                    // left, fewer than 384, so 104 are read from sector 896 and all 232
                    // classified, which reaches 1000.
                    n = limit - FLastSector < BUFFER_SECTORS ? limit - at : BLOCK_READ_LENGTH;
                    if (reader) {
                        if (reader->Take(block)) FCancel = true;
                    } else {
                        std::lock_guard<std::mutex> lock(streamLock);
                        ReadBlock(DiskStream, at, n, window(block) + lookAheadOffset);
                    }
                    read = true;
                    if (FCancel) break;
                    N = int32_t(SCAN_LOOK_AHEAD + n);
                    if (n < BLOCK_READ_LENGTH) n = uint32_t(N);
                }

                context.pData = window(block);
                context.DataSizeInSectors = N;
                for (uint32_t i = 0; i < n; ++i) {
                    // The block was written on another processor: asking for
                    // a sector some way ahead hides the wait for its bytes.
                    if (i + PREFETCH_SECTORS < uint32_t(N)) {
                        const uint8_t* ahead = context.pData + size_t(PREFETCH_SECTORS) * BytesPerSector;
                        for (uint32_t b = 0; b < BytesPerSector; b += 64) __builtin_prefetch(ahead + b);
                    }
                    // Tested only for sectors of 512 bytes; for other sizes Zeros keeps the value
                    // it was created with.
                    if (BytesPerSector == 512) context.Zeros = IsZeroSectors(context.pData) ? szZero : szNonZero;
                    // The adapters see a sector only if the built-in recognition does not claim
                    // it.
                    if (!RecognizeSector(FLastSector, context)) {
                        context.DiskStreamSector = FLastSector;
                        for (auto& a : FFSAdapters) {
                            if (FCancel) break;
                            if (a->RecognizeSector(FLastSector, BytesPerSector, context)) break;
                        }
                    }
                    // Leaves before the count goes up, so a cancelled scan does not count the
                    // sector it stopped at.
                    if (FCancel) break;
                    ++FLastSector;
                    context.pData += BytesPerSector;
                    --context.DataSizeInSectors;
                }
                // What is left over is the look-ahead of the next iteration: 128 sectors after a
                // full block, 0 after the last.
                N = context.DataSizeInSectors;
                if (Progress)
                    Progress(EP_DISK_SCAN, int64_t(limit) - FirstSector, int64_t(FLastSector) - FirstSector, {},
                             FCancel);
                // Coming round to the start: the look-ahead goes there.
                if ((block + 1) % ringBlocks == 0)
                    std::memcpy(buffer.get(), window(block) + size_t(BLOCK_READ_LENGTH) * BytesPerSector,
                                lookAheadOffset);
                // Only after the copy above, which still reads this block. Its last 128 sectors
                // also serve as the next window's look-ahead, and they stay intact: the reader's
                // depth is K - 1, so with K = 4 releasing block 0 allows blocks up to 3, and block
                // 4, which overwrites block 0, waits for the release of block 1.
                if (read && reader) reader->Release(block);
                ++block;
            }
        }
        // Reached after a cancel too, so that the raw files found so far are completed, and while
        // the adapters still exist.
        FRawFiles->Finalize(BytesPerSector, FCounters[scFileSignatures]);
    }
    buffer.reset();
    TNTFSExtensionsRead().swap(FExtensionsRead);
    // False after a cancel part of the way or with a LastSector short of the end.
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
    // The index moves on only if the child at i stayed. When a root is removed the next one slides
    // into its place and is looked at without a step; if it was the last, the step ends the loop.
    // The raw files root is kept here and thinned out by type below.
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
                // Detaching hands over ownership of the type, and the reset destroys it. The index
                // stays, as the next type has moved to this place.
                DetachStaticLeaf(*type).reset();
                continue;
            }
            ++i;
        }
    }
    // Roots may have been removed above, and their pointers must become null.
    UpdatePointers();
}

void TScanResult::WriteReport(TStaticReport& Report) {
    // Writes the value as it is, without escaping, so free text such as the disk name has to go
    // through XMLValidateStr first.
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
    // tags[i] names FCounters[i], so the order must follow the counter numbers, not the order in
    // the saved stream. A counter added without a tag would leave a null pointer here.
    static const char* const tags[SCAN_COUNTERS] = {
        "PartitionTables", "FATBootRecords",  "FATFolders",  "FATFolderParts", "FATFiles",      "FATDelFiles",
        "NTFSFileRecords", "NTFSBootRecords", "NTFSFiles",   "NTFSDelFiles",   "FileSignatures"};
    for (int32_t i = 0; i < SCAN_COUNTERS; ++i) element(tags[i], std::to_string(FCounters[size_t(i)]));
    Report.WriteLn("</counters>");
    for (int32_t i = 0; i < GetChildrensCount(); ++i) GetChildren(i)->WriteReport(Report);
    Report.WriteLn("</ScanResult>");
}
