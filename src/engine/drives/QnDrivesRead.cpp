// Sector reading of the drive tree: the read lock, the user's answer to a
// read error, the conversion between logical and device sectors, and the
// reads of physical drives, volume devices, volumes, images and disk copies.
// The fault-tolerant sets are read in QnDrivesReadSets.cpp.
//
// Sector numbers on this path are 32-bit. Wherever a 64-bit start or a
// sector-size ratio is combined with one, the result is checked: a read that
// would need a sector beyond 32 bits fails with "Out of range read attempt."
// instead of landing on a wrapped sector.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/drives/QnDrives9x.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/drives/QnDrivesReadInternal.h"
#include "platform/Devices.h"
#include "platform/Files.h"

using namespace qndrivesread;

namespace {

// Devices keep their handles open between reads: the last few read, of any
// size. (Keeping one for small devices only, as on Windows, would reopen a
// disk for every block, and a set whose members take turns every stripe
// would reopen a member for every stripe; opening a device here looks its
// description up in the device map or sysfs again, which costs several
// times a 128 KiB read.) CreateIndex, Clear and the destructor close them.
constexpr bool KEEP_LAST_HANDLE = true;
constexpr size_t MAX_OPEN_DEVICES = 8;
constexpr uint32_t READ_BLOCK_SIZE = 0x20000;
constexpr uint32_t REMOVABLE_BLOCK_SIZE = 8192;
// Reads nest through volumes, sets and the disks below them; a stored tree
// whose volumes point at each other must not recurse without end.
constexpr int32_t MAX_READ_NESTING = 2 * MAX_DISK_NESTING;

// Bytes per device read: 128 KiB, 8 KiB on removable media, or the adapter's
// maximum transfer when smaller; always whole device sectors.
uint32_t ReadBlockSize(bool Removable, bool AdapterInfoOk, uint32_t MaxTransfer, uint32_t DBPS) {
    uint32_t block = Removable ? REMOVABLE_BLOCK_SIZE : READ_BLOCK_SIZE;
    if (AdapterInfoOk && MaxTransfer >= 512 && MaxTransfer < block) block = MaxTransfer / 512 * 512;
    block = block / DBPS * DBPS;
    return std::max(block, DBPS);
}

// Leaves the read lock for its lifetime when this thread holds it through
// ReadSectors, and takes it back afterwards, also when the handler raises.
class TReadLockRelease {
public:
    TReadLockRelease(TCriticalSection& Lock, std::atomic<std::thread::id>& Owner)
        : FLock(Lock), FOwner(Owner), FHeld(Owner.load() == std::this_thread::get_id()) {
        if (FHeld) {
            FOwner.store(std::thread::id());
            FLock.Leave();
        }
    }
    ~TReadLockRelease() {
        if (FHeld) {
            FLock.Enter();
            FOwner.store(std::this_thread::get_id());
        }
    }
    TReadLockRelease(const TReadLockRelease&) = delete;
    TReadLockRelease& operator=(const TReadLockRelease&) = delete;

private:
    TCriticalSection& FLock;
    std::atomic<std::thread::id>& FOwner;
    const bool FHeld;
};

// The requests this thread has running, innermost first: one per tree, so
// that a read through one tree from inside another's keeps both apart.
struct TReadRequestFrame {
    const TDrives* Drives;
    TReadRequestState State;
    TReadRequestFrame* Outer;
};
thread_local TReadRequestFrame* tReadRequests = nullptr;

class TReadRequestScope {
public:
    explicit TReadRequestScope(const TDrives* Drives) : FFrame{Drives, {}, tReadRequests} { tReadRequests = &FFrame; }
    ~TReadRequestScope() { tReadRequests = FFrame.Outer; }
    TReadRequestScope(const TReadRequestScope&) = delete;
    TReadRequestScope& operator=(const TReadRequestScope&) = delete;

private:
    TReadRequestFrame FFrame;
};

// Bytes of a lower item read through one buffer when the sector sizes differ.
constexpr uint64_t LOWER_CHUNK_BYTES = 0x20000;

class TNesting {
public:
    explicit TNesting(int32_t& Depth) : FDepth(Depth) { ++FDepth; }
    ~TNesting() { --FDepth; }
    TNesting(const TNesting&) = delete;
    TNesting& operator=(const TNesting&) = delete;
    bool TooDeep() const { return FDepth > MAX_READ_NESTING; }

private:
    int32_t& FDepth;
};

const std::string& VolumeDeviceName(const std::string& LogicalName, const std::string& GUIDName) {
    return LogicalName.empty() ? GUIDName : LogicalName;
}

}  // namespace

// ---- nodes of other units ----

bool TAbstractDiskCopy::ReadSectors(int64_t Sector, uint32_t, void*, bool*) {
    FLastReadError = SCannotRead;
    FLastReadErrorSector = Sector;
    return false;
}

// ---- the stream list ----

TDiskStreamList::~TDiskStreamList() {
    std::lock_guard<std::mutex> lock(FLock);
    for (TDiskStream* s : FItems) s->ReleaseDrive();
    FItems.clear();
}

void TDiskStreamList::Add(TDiskStream* Stream) {
    if (Stream == nullptr) return;
    std::lock_guard<std::mutex> lock(FLock);
    FItems.push_back(Stream);
}

void TDiskStreamList::Remove(TDiskStream* Stream) {
    std::lock_guard<std::mutex> lock(FLock);
    FItems.erase(std::remove(FItems.begin(), FItems.end(), Stream), FItems.end());
}

void TDrives::AddStream(TDiskStream* Stream) { FStreams.Add(Stream); }
void TDrives::ReleaseStream(TDiskStream* Stream) { FStreams.Remove(Stream); }

// ---- errors ----

TReadRequestState& TDrives::Request() {
    for (TReadRequestFrame* f = tReadRequests; f != nullptr; f = f->Outer)
        if (f->Drives == this) return f->State;
    return FIdleRequest;
}

void TDrives::SetReadError(const std::string& Msg, uint32_t Sector) {
    LastReadError = Msg;
    LastReadErrorSector = Sector;
    // Positions that do not exist and items that cannot be read at all are
    // not bad sectors: no sector-by-sector pass may turn them into zeros.
    if (Msg == SOutOfRange || Msg == SInvalidDisk || Msg == SInvalidFTVolume) Request().Structural = true;
}

TOnReadSectorErrorAction TDrives::AskReadError(int32_t DiskIndex, TStaticLeaf* Disk, bool* Cancel) {
    TOnReadSectorErrorAction action = rseaIgnore;
    if (!OnReadSectorError) return action;
    // Another thread may read while the user decides and replace these.
    const uint32_t sector = LastReadErrorSector;
    const std::string message = LastReadError;
    TReadLockRelease released(FReadSectorsLock, FReadOwner);
    OnReadSectorError(*this, DiskIndex, Disk, sector, message, Cancel != nullptr, action);
    return action;
}

// ---- the public read ----

bool TDrives::ReadSectors(int32_t DriveIndex, uint32_t FirstSector, uint32_t Count, void* Buffer, bool* Cancel,
                          uint32_t* ZeroFilled) {
    std::lock_guard<TCriticalSection> lock(FReadSectorsLock);
    const std::thread::id self = std::this_thread::get_id();
    const bool outermost = FReadOwner.load() != self;
    if (outermost) FReadOwner.store(self);
    struct TOwnerReset {
        std::atomic<std::thread::id>& Owner;
        bool Reset;
        ~TOwnerReset() {
            if (Reset) Owner.store(std::thread::id());
        }
    } ownerReset{FReadOwner, outermost};
    std::optional<TReadRequestScope> request;
    if (outermost) request.emplace(this);

    // A position that does not exist is a failure, not a run of zeros.
    if (GetItem(DriveIndex) == nullptr) return InternalReadSectors(DriveIndex, FirstSector, Count, Buffer, Cancel);
    if (Count == 0) return true;
    if (uint64_t(FirstSector) + Count > uint64_t(std::max<int64_t>(GetSectorsCount(DriveIndex), 0))) {
        SetReadError(SOutOfRange, FirstSector);
        return false;
    }

    Request().Structural = false;
    if (InternalReadSectors(DriveIndex, FirstSector, Count, Buffer, Cancel)) return true;
    if (Cancel != nullptr && *Cancel) return false;
    // Sectors that do not exist (a wrapped 32-bit number, a member shorter
    // than its set) are a failure of the read, never zeros.
    if (Request().Structural) return false;

    // One bad sector costs only that sector.
    const uint32_t bps = uint32_t(GetSectorSize(DriveIndex));
    auto* out = static_cast<uint8_t*>(Buffer);
    for (uint32_t i = 0; i < Count; ++i) {
        if (!InternalReadSectors(DriveIndex, FirstSector + i, 1, out, Cancel)) {
            if (Request().Structural) return false;
            std::memset(out, 0, bps);
            if (ZeroFilled != nullptr) ++*ZeroFilled;
        }
        if (Cancel != nullptr && *Cancel) return false;
        out += bps;
    }
    return true;
}

bool TDrives::InternalReadSectors(int32_t DriveIndex, uint32_t FirstSector, uint32_t Count, void* Buffer,
                                  bool* Cancel) {
    for (;;) {
        TStaticLeaf* node = GetItem(DriveIndex);
        if (node == nullptr) {
            SetReadError(SInvalidDisk, FirstSector);
            if (AskReadError(-1, nullptr, Cancel) == rseaAbort && Cancel != nullptr) *Cancel = true;
            return false;
        }
        if (Count == 0) return true;
        if (Cancel != nullptr && *Cancel) return false;

        Request().WasErrorReport = false;
        const int32_t bps = GetSectorSize(DriveIndex);
        const int32_t dbps = GetDeviceSectorSize(DriveIndex);
        bool ok;
        if (bps == dbps || !DoRealign(DriveIndex)) {
            ok = DoReadAligned(DriveIndex, FirstSector, Count, Buffer, Cancel);
        } else if (bps <= 0 || dbps <= 0 || std::max(bps, dbps) % std::min(bps, dbps) != 0) {
            SetReadError(SInvalidDisk, FirstSector);
            ok = false;
        } else {
            ok = ReadRealigned(DriveIndex, FirstSector, Count, uint32_t(bps), uint32_t(dbps),
                               static_cast<uint8_t*>(Buffer), Cancel);
        }
        if (ok) return true;
        if (Request().WasErrorReport || Request().Structural) return false;

        const TOnReadSectorErrorAction action = AskReadError(DriveIndex, node, Cancel);
        Request().WasErrorReport = true;
        if (action == rseaAbort) {
            if (Cancel != nullptr) *Cancel = true;
            return false;
        }
        if (action != rseaRetry) return false;
    }
}

// ---- logical and device sectors ----

bool TDrives::DoRealign(int32_t DriveIndex) const {
    const TStaticLeaf* n = GetItem(DriveIndex);
    switch (GetItemType(DriveIndex)) {
        case INDEX_SIMPLE: return IsWindowsNT() && !static_cast<const TSL_SimpleVolume*>(n)->DiskAssigned;
        case INDEX_LDM:
        case INDEX_USER: return !IsWindowsNT() || !static_cast<const TST_LDMVolume*>(n)->LogicalFound;
        case INDEX_LOST_VOLUME: return false;
        case INDEX_PHYSICAL:
        case INDEX_FTNT4:
        case INDEX_DISK_IMAGE:
        case INDEX_DISK_COPY: return true;
        default: return false;
    }
}

bool TDrives::ReadRealigned(int32_t DriveIndex, uint32_t FirstSector, uint32_t Count, uint32_t BPS, uint32_t DBPS,
                            uint8_t* Buffer, bool* Cancel) {
    if (BPS > DBPS) {
        const uint64_t ratio = BPS / DBPS;
        const uint64_t first = uint64_t(FirstSector) * ratio;
        const uint64_t count = uint64_t(Count) * ratio;
        if (!Fits32(int64_t(first), count)) {
            SetReadError(SOutOfRange, FirstSector);
            return false;
        }
        return DoReadAligned(DriveIndex, uint32_t(first), uint32_t(count), Buffer, Cancel);
    }

    // Several logical sectors share one device sector: the head and the tail
    // go through a sector-sized buffer, the middle straight to the caller.
    const uint32_t ratio = DBPS / BPS;
    uint32_t sector = FirstSector;
    uint32_t left = Count;
    bool ok = true;
    std::vector<uint8_t> device;
    if (const uint32_t r = sector % ratio; r != 0) {
        const uint32_t n = std::min(ratio - r, left);
        device.resize(DBPS);
        ok = DoReadAligned(DriveIndex, sector / ratio, 1, device.data(), Cancel);
        if (ok) std::memcpy(Buffer, device.data() + size_t(r) * BPS, size_t(n) * BPS);
        Buffer += size_t(n) * BPS;
        sector += n;
        left -= n;
    }
    if (ok && left / ratio > 0) {
        const uint32_t m = left / ratio;
        ok = DoReadAligned(DriveIndex, sector / ratio, m, Buffer, Cancel);
        Buffer += size_t(m) * DBPS;
        sector += m * ratio;
        left -= m * ratio;
    }
    if (ok && left > 0) {
        device.resize(DBPS);
        ok = DoReadAligned(DriveIndex, sector / ratio, 1, device.data(), Cancel);
        if (ok) std::memcpy(Buffer, device.data(), size_t(left) * BPS);
    }
    return ok;
}

bool TDrives::DoReadAligned(int32_t DriveIndex, uint32_t FirstSector, uint32_t Count, void* Buffer, bool* Cancel) {
    TNesting nesting(Request().Nesting);
    if (nesting.TooDeep()) {
        SetReadError(SInvalidDisk, FirstSector);
        return false;
    }
    TStaticLeaf* n = GetItem(DriveIndex);
    switch (GetItemType(DriveIndex)) {
        case INDEX_PHYSICAL: return ReadSectors_Physical(DriveIndex, FirstSector, Count, Buffer);

        case INDEX_SIMPLE:
        case INDEX_LOST_VOLUME: {
            auto* v = static_cast<TSL_SimpleVolume*>(n);
            if (v->DiskAssigned || (!IsWindowsNT() && GetItemType(DriveIndex) == INDEX_SIMPLE)) {
                // The start is in the disk's sectors, the request in the volume's.
                const int32_t diskBps = GetSectorSize(v->DiskIndex);
                const int32_t bps = GetSectorSize(DriveIndex);
                if (v->VolumeStart < 0 || !Fits32(v->VolumeStart, 0)) {
                    SetReadError(SOutOfRange, FirstSector);
                    return false;
                }
                if (diskBps <= 0 || bps <= 0) {
                    SetReadError(SInvalidDisk, FirstSector);
                    return false;
                }
                const uint64_t offset =
                    uint64_t(v->VolumeStart) * uint32_t(diskBps) + uint64_t(FirstSector) * uint32_t(bps);
                return ReadLowerSectors(v->DiskIndex, offset, Count, uint32_t(bps), Buffer, Cancel, FirstSector);
            }
            if (GetItemType(DriveIndex) == INDEX_LOST_VOLUME) {
                SetReadError(SSourceNotFound, FirstSector);
                return false;
            }
            return ReadSectors_Logical(v->InternalIndex, VolumeDeviceName(v->LogicalName, v->GUIDName), v->VolumeSize,
                                       FirstSector, Count, Buffer);
        }

        case INDEX_LDM:
        case INDEX_USER: {
            auto* v = static_cast<TST_LDMVolume*>(n);
            if (IsWindowsNT() && v->LogicalFound) {
                // The volume device is read in its own sectors, unconverted.
                if (GetSectorSize(DriveIndex) != GetDeviceSectorSize(DriveIndex)) {
                    SetReadError(SInvalidDisk, FirstSector);
                    return false;
                }
                return ReadSectors_Logical(v->InternalIndex, VolumeDeviceName(v->LogicalName, v->GUIDName),
                                           v->Data.Size, FirstSector, Count, Buffer);
            }
            SetReadError(SCannotRead, FirstSector);
            // Components are mirrors of each other: the first that reads wins.
            // One with a member missing would answer zeros for that member's
            // part, so the complete ones are asked first.
            const uint32_t bps = uint32_t(std::max(v->DeviceSectorSize, 1));
            // A stored tree may hold children of another class under a set.
            for (int32_t i = 0; i < v->GetComponentsCount(); ++i) {
                const TST_LDMComponent& comp = *v->GetComponents(i);
                for (int32_t p = 0; p < comp.GetPartitionsCount(); ++p) {
                    if (comp.GetPartitions(p) == nullptr) {
                        SetReadError(SInvalidFTVolume, FirstSector);
                        return false;
                    }
                }
            }
            for (const bool complete : {true, false}) {
                for (int32_t i = 0; i < v->GetComponentsCount(); ++i) {
                    TST_LDMComponent& comp = *v->GetComponents(i);
                    bool all = true;
                    for (int32_t p = 0; p < comp.GetPartitionsCount(); ++p) all = all && comp.GetPartitions(p)->DiskAssigned;
                    if (all != complete) continue;
                    if (ReadSectors_LDMComponent(comp, FirstSector, Count, bps, Buffer, Cancel)) return true;
                    if (Cancel != nullptr && *Cancel) return false;
                }
            }
            return false;
        }

        case INDEX_FTNT4: return ReadSectors_NT4Volume(*static_cast<TST_NT4FTVolume*>(n), FirstSector, Count, Buffer);

        case INDEX_DISK_IMAGE: {
            auto* image = static_cast<TST_DiskImage*>(n);
            if (image->ReadSectors(FirstSector, Count, Buffer)) return true;
            SetReadError(image->LastReadError, image->LastReadErrorSector);
            return false;
        }

        case INDEX_DISK_COPY: {
            auto* copy = static_cast<TAbstractDiskCopy*>(n);
            if (copy->ReadSectors(int64_t(FirstSector), Count, Buffer, Cancel)) return true;
            SetReadError(copy->GetLastReadError(), uint32_t(copy->GetLastReadErrorSector()));
            return false;
        }

        default: SetReadError(SInvalidDisk, FirstSector); return false;
    }
}

bool TDrives::ReadLowerSectors(int32_t DiskIndex, uint64_t ByteOffset, uint32_t Count, uint32_t BPS, void* Buffer,
                              bool* Cancel, uint32_t ReportSector) {
    if (GetItem(DiskIndex) == nullptr) return InternalReadSectors(DiskIndex, ReportSector, Count, Buffer, Cancel);
    const int32_t lowerValue = GetSectorSize(DiskIndex);
    if (lowerValue <= 0 || BPS == 0 ||
        std::max<uint32_t>(BPS, uint32_t(lowerValue)) % std::min<uint32_t>(BPS, uint32_t(lowerValue)) != 0) {
        SetReadError(SInvalidDisk, ReportSector);
        return false;
    }
    const uint64_t lower = uint64_t(lowerValue);
    uint64_t left = uint64_t(Count) * BPS;
    if (ByteOffset % lower == 0 && left % lower == 0) {
        const uint64_t first = ByteOffset / lower;
        if (first > 0xFFFFFFFFull || !Fits32(int64_t(first), left / lower)) {
            SetReadError(SOutOfRange, ReportSector);
            return false;
        }
        return InternalReadSectors(DiskIndex, uint32_t(first), uint32_t(left / lower), Buffer, Cancel);
    }
    // The request starts or ends inside one of the item's sectors: whole
    // sectors go through a buffer of the item's size, never the caller's.
    auto* out = static_cast<uint8_t*>(Buffer);
    std::vector<uint8_t> block;
    const uint64_t chunk = std::max<uint64_t>(1, LOWER_CHUNK_BYTES / lower);
    uint64_t position = ByteOffset;
    while (left > 0) {
        const uint64_t first = position / lower;
        const uint64_t skip = position % lower;
        const uint64_t sectors = std::min(chunk, (skip + left + lower - 1) / lower);
        if (first > 0xFFFFFFFFull || !Fits32(int64_t(first), sectors)) {
            SetReadError(SOutOfRange, ReportSector);
            return false;
        }
        block.resize(size_t(sectors * lower));
        if (!InternalReadSectors(DiskIndex, uint32_t(first), uint32_t(sectors), block.data(), Cancel)) return false;
        const uint64_t take = std::min(left, sectors * lower - skip);
        std::memcpy(out, block.data() + skip, size_t(take));
        out += take;
        position += take;
        left -= take;
    }
    return true;
}

// ---- device handles ----

void TDrives::CloseCachedDevice() {
    for (const auto& [index, handle] : FOpenDevices) DeviceClose(handle);
    FOpenDevices.clear();
    FLastFloppyHandle = INVALID_HANDLE_VALUE;
    FLastFloppyIndex = -1;
}

bool TDrives::ReadThroughHandle(int32_t DriveIndex, const std::string& DeviceName, bool Small, uint32_t FirstSector,
                                uint32_t Count, uint32_t DBPS, uint32_t Block, uint8_t* Buffer) {
    THandle h = INVALID_HANDLE_VALUE;
    const auto cached = std::find_if(FOpenDevices.begin(), FOpenDevices.end(),
                                     [&](const auto& e) { return e.first == DriveIndex; });
    if (cached != FOpenDevices.end()) {
        h = cached->second;
        std::rotate(cached, cached + 1, FOpenDevices.end());  // now the most recent
    } else {
        // Sources are only ever opened for reading.
        h = DeviceOpen(DeviceName, GENERIC_READ);
        if (h == INVALID_HANDLE_VALUE) {
            SetReadError(SysErrorMessage(GetLastError()), FirstSector);
            return false;
        }
        if (Small) {
            if (FOpenDevices.size() >= MAX_OPEN_DEVICES) {
                DeviceClose(FOpenDevices.front().second);
                FOpenDevices.erase(FOpenDevices.begin());
            }
            FOpenDevices.emplace_back(DriveIndex, h);
        }
    }
    const bool keep = !FOpenDevices.empty() && FOpenDevices.back().second == h;
    if (keep) {
        FLastFloppyIndex = DriveIndex;
        FLastFloppyHandle = h;
    }

    // Device reads of this platform need no aligned memory: each block goes
    // straight into the caller's buffer.
    int64_t position = int64_t(FirstSector) * DBPS;
    int64_t left = int64_t(Count) * DBPS;
    bool ok = true;
    while (left > 0) {
        const int64_t n = std::min<int64_t>(Block, left);
        SetLastError(0);
        const int64_t got = DeviceReadAt(h, Buffer, n, position);
        if (got != n) {
            int error = GetLastError();
            int64_t done = std::max<int64_t>(got, 0);
            if (done == 0 && n > int64_t(DBPS)) {
                // A device that fails the whole block tells nothing of where
                // in it the bad sector lies: its sectors are read one at a
                // time up to the first that fails, and that one is named.
                // They go to a buffer of their own: a failed read leaves the
                // caller's untouched.
                std::vector<uint8_t> single(static_cast<size_t>(n));
                while (done < n) {
                    SetLastError(0);
                    if (DeviceReadAt(h, single.data() + done, DBPS, position + done) != int64_t(DBPS)) break;
                    done += DBPS;
                }
                if (done == n) {  // every sector read alone
                    std::memcpy(Buffer, single.data(), size_t(n));
                    position += n;
                    Buffer += n;
                    left -= n;
                    continue;
                }
                error = GetLastError();
            }
            const uint32_t blockSector = uint32_t(position / DBPS);
            SetReadError(error != 0 ? SysErrorMessage(error) : std::string(SCannotRead),
                         blockSector + uint32_t(done / DBPS));
            ok = false;
            break;
        }
        position += n;
        Buffer += n;
        left -= n;
    }
    if (!keep) DeviceClose(h);
    return ok;
}

bool TDrives::ReadSectors_Physical(int32_t DriveIndex, uint32_t FirstSector, uint32_t Count, void* Buffer) {
    TStaticLeaf* n = GetItem(DriveIndex);
    if (n == nullptr) return false;
    if (Count == 0) return true;
    if (GetItemType(DriveIndex) != INDEX_PHYSICAL) return false;
    auto* d = static_cast<TST_PhysicalDrive*>(n);
    if (uint64_t(FirstSector) + Count > uint64_t(std::max<int64_t>(d->SectCnt, 0))) {
        SetReadError(SOutOfRange, FirstSector);
        return false;
    }
    if (!IsWindowsNT()) {
        // No handle: the BIOS services or the I/O supervisor, 512-byte sectors.
        std::string message;
        uint32_t sector = FirstSector;
        if (Win9xReadSectors(*d, FirstSector, Count, Buffer, message, sector)) return true;
        if (!message.empty()) SetReadError(message, sector);
        return false;
    }
    if (d->DeviceSectorSize <= 0) {
        SetReadError(SInvalidDisk, FirstSector);
        return false;
    }
    const uint32_t dbps = uint32_t(d->DeviceSectorSize);
    const uint32_t block =
        ReadBlockSize(d->ntDevice_RemovableMedia, d->ntAdapter_InfoOk, d->ntAdapter_MaximumTransferLength, dbps);
    return ReadThroughHandle(DriveIndex, d->AltInterface.empty() ? d->NTInterface : d->AltInterface,
                             KEEP_LAST_HANDLE, FirstSector, Count, dbps, block,
                             static_cast<uint8_t*>(Buffer));
}

bool TDrives::ReadSectors_Logical(int32_t DriveIndex, const std::string& DriveName, int64_t /*DriveSectorsCnt*/,
                                  uint32_t FirstSector, uint32_t Count, void* Buffer) {
    if (Count == 0) return true;
    const std::string device =
        DriveName.size() > 3 && DriveName[2] == '?' ? DriveName : std::string("\\\\.\\") + DriveName;
    const int32_t dbpsValue = GetDeviceSectorSize(DriveIndex);
    const uint32_t dbps = dbpsValue > 0 ? uint32_t(dbpsValue) : 512;
    uint32_t block = ReadBlockSize(false, false, 0, dbps);
    if (GetItemType(DriveIndex) == INDEX_SIMPLE) {
        const auto* v = static_cast<const TSL_SimpleVolume*>(GetItem(DriveIndex));
        block = ReadBlockSize(v->ntDevice_RemovableMedia, v->ntAdapter_InfoOk, v->ntAdapter_MaximumTransferLength,
                              dbps);
    }
    return ReadThroughHandle(DriveIndex, device, KEEP_LAST_HANDLE, FirstSector, Count, dbps,
                             block, static_cast<uint8_t*>(Buffer));
}
