// The persistent reconstruction object: lists, clearing, progress and the
// stored form.
#include "engine/raid/QnRAIDReconstruction.h"

#include <cmath>

#include "platform/Exceptions.h"

namespace {

// The item-id form of the drive tree: an Integer length, then the bytes.
void WriteItemId(TStream& Stream, const TItemID& Value) {
    // The length goes out even for an empty id, which is then the length 0 and nothing more. A
    // short write throws instead of leaving a truncated id behind.
    StreamWriteInteger(Stream, static_cast<int32_t>(Value.size()));
    if (!Value.empty() && Stream.Write(Value.data(), static_cast<int32_t>(Value.size())) !=
                              static_cast<int32_t>(Value.size()))
        throw EWriteError("Write Error");
}

TItemID ReadItemId(TStream& Stream) {
    const int32_t n = StreamReadInteger(Stream);
    // Zero and negative lengths both read as an empty id, unlike the counts read by ReadCount,
    // where a negative value is an error.
    if (n < 1) return {};
    // The length sizes a buffer: it must lie within what the stream holds.
    const int64_t left = int64_t{Stream.GetSize()} - Stream.GetPosition();
    // Checked before the buffer is allocated: a length of 2000000000 with 40 bytes left throws
    // here instead of first claiming that much memory.
    if (n > left) throw EReadError("Read Error");
    TItemID id(static_cast<size_t>(n));
    if (Stream.Read(id.data(), n) != n) throw EReadError("Read Error");
    return id;
}

// A stored count; a negative one means a damaged stream.
int32_t ReadCount(TStream& Stream) {
    // Zero is valid and means an empty list. No upper bound is checked, so the callers append one
    // record at a time and do not reserve memory by this number.
    const int32_t n = StreamReadInteger(Stream);
    if (n < 0) throw EReadError("Read Error");
    return n;
}

// The chained list form: a Boolean "not empty", then per record its fields
// and a Boolean "another record follows".
template <class List, class WriteFields>
void WriteChain(TStream& Stream, const List& Items, WriteFields WriteItem) {
    // An empty list is stored as a single False. Three records give True, then the fields of each
    // with the flags True, True, False.
    StreamWriteBoolean(Stream, !Items.empty());
    for (auto it = Items.begin(); it != Items.end();) {
        const auto& item = *it;
        // The iterator moves on before the callback runs, because the callback must write whether
        // another record follows. The reference to the current item stays valid meanwhile.
        ++it;
        WriteItem(item, it != Items.end());
    }
}

// Reads a chain in stored order. ReadItem reads one record's fields into
// its argument and answers whether another record follows.
template <class List, class ReadFields>
void ReadChain(TStream& Stream, List& Items, ReadFields ReadItem) {
    Items.clear();
    if (!StreamReadBoolean(Stream)) return;
    // Appending behind the tail keeps the stored order. Nodes of this list type do not move when
    // others are added, and the pointers between HFS index records made during loading depend on
    // that.
    auto tail = Items.before_begin();
    bool more = true;
    while (more) {
        // The record exists in the list before its fields are read, so an exception leaves a
        // half-filled one at the end. LoadOwnData therefore reads into local lists and drops them
        // on failure.
        tail = Items.emplace_after(tail);
        more = ReadItem(*tail);
    }
}

}  // namespace

// The tree exists from construction on; clearing and loading swap in a new empty one and do not
// leave the pointer null.
TRAIDReconstruction::TRAIDReconstruction() : FCfgsTree(std::make_unique<TRAIDCfgsTree>()) {}

TRAIDReconstruction::~TRAIDReconstruction() = default;

TItemID TRAIDReconstruction::GetDriveId(int32_t Index) const {
    if (Index < 0 || Index >= GetDrivesCount()) throw ERangeError("List index out of bounds");
    return FDrives[Index].id;
}

const TRAIDConfiguration* TRAIDReconstruction::GetConfig(int32_t Index) const {
    if (Index < 0 || Index >= GetConfigsCount()) throw ERangeError("List index out of bounds");
    // FConfigs keeps ownership. The pointer dies with ClearConfigs, Clear or a successful load,
    // but it survives a failed load, which moves the same objects back.
    return FConfigs[Index].get();
}

void TRAIDReconstruction::ClearTemporaryData() {
    // Only the inner lists are emptied. The outer vectors keep one entry per drive, so indexing by
    // drive still works afterwards.
    for (TDeltaList& d : FDeltas) d.clear();
    for (THFSCatBlocks& b : FHFSBlocks) b.clear();
    FCfgsTree = std::make_unique<TRAIDCfgsTree>();
}

// Drives and the records found on them stay; only the configurations and the temporary data go.
void TRAIDReconstruction::ClearConfigs() {
    ClearTemporaryData();
    FConfigs.clear();
}

void TRAIDReconstruction::Clear() {
    // Goes further than ClearConfigs by dropping the per-drive vectors themselves along with the
    // drives, so no list is left without its drive. The base class clears its part last.
    ClearConfigs();
    FMFTFileRecords.clear();
    FMFTBlocks.clear();
    FHFSFileRecords.clear();
    FHFSIndexRecords.clear();
    FHFSBlocks.clear();
    FDeltas.clear();
    FDrives.clear();
    FMinSectorsCnt = 0;
    FMaxDrivesCnt = 0;
    TAbstractRAIDReconstruction::Clear();
}

// Maps the fraction done in the current step onto that step's slice of one common scale ending at
// PROGRESS_CFG_TO. In a slice from 200 to 400, a fraction of 0.25 reports 250. Steps without a
// slice report position 0.
void TRAIDReconstruction::DoOnProgress() {
    if (!FOnProgress) return;
    int64_t position = 0;
    switch (FProgressStep) {
        case EP_RAID_SCAN_BEGINNINGS:
            position = PROGRESS_SYS_SCAN_FROM +
                       std::llround(FProgress * (PROGRESS_SYS_SCAN_TO - PROGRESS_SYS_SCAN_FROM));
            break;
        case EP_RAID_SCAN:
            position = PROGRESS_PROBE_FROM + std::llround(FProgress * (PROGRESS_PROBE_TO - PROGRESS_PROBE_FROM));
            break;
        case EP_RAID_SEARCHING_CONFIGURATIONS:
            position = PROGRESS_CFG_FROM + std::llround(FProgress * (PROGRESS_CFG_TO - PROGRESS_CFG_FROM));
            break;
        default: break;
    }
    FOnProgress(FProgressStep, PROGRESS_CFG_TO, position, std::string(), FCanceled);
}

// Fields are stored by position, without names or tags, so each change to the order or type of a
// write needs the same change in LoadOwnData. Deltas, HFS catalog blocks and the configuration
// tree are not stored; a load starts them empty.
void TRAIDReconstruction::SaveToStream(TStream& Stream) {
    TAbstractRAIDReconstruction::SaveToStream(Stream);
    StreamWriteInt64(Stream, FMinSectorsCnt);
    StreamWriteInteger(Stream, FMaxDrivesCnt);
    StreamWriteInteger(Stream, GetDrivesCount());
    for (const TDriveEntry& d : FDrives) {
        WriteItemId(Stream, d.id);
        StreamWriteInt64(Stream, d.SectorsCount);
    }
    const size_t drives = FDrives.size();
    static const TMFTFileRecords noFileRecords;
    static const TMFTBlocks noBlocks;
    static const THFSFileRecords noHFSRecords;
    static const THFSIndexRecords noHFSIndex;
    for (size_t i = 0; i < drives; ++i)
        WriteChain(Stream, i < FMFTFileRecords.size() ? FMFTFileRecords[i] : noFileRecords,
                   [&](const TMFTFileRecord& r, bool more) {
                       StreamWriteInteger(Stream, r.Sector);
                       StreamWriteInteger(Stream, r.MFTRecordNumber);
                       StreamWriteBoolean(Stream, more);
                   });
    for (size_t i = 0; i < drives; ++i)
        WriteChain(Stream, i < FMFTBlocks.size() ? FMFTBlocks[i] : noBlocks, [&](const TMFTBlock& b, bool more) {
            // The order must match the pointer list in LoadOwnData; two swapped names would load
            // without an error into the wrong fields. Unsigned values pass through
            // StreamWriteInteger and come back through StreamReadCardinal, so 3000000000 travels
            // as -1294967296 and is restored on reading.
            for (uint32_t v : {b.RecordSize, b.FirstNo, b.FirstSector, b.LastNo, b.LastSector, b.LastFixups,
                               b.LastTrustLevel})
                StreamWriteInteger(Stream, v);
            StreamWriteBoolean(Stream, b.LastValid);
            StreamWriteBoolean(Stream, more);
        });
    for (size_t i = 0; i < drives; ++i)
        WriteChain(Stream, i < FHFSFileRecords.size() ? FHFSFileRecords[i] : noHFSRecords,
                   [&](const THFSFileRecord& r, bool more) {
                       StreamWriteInteger(Stream, r.Sector);
                       StreamWriteBoolean(Stream, r.Valid);
                       StreamWriteInteger(Stream, r.Level);
                       StreamWriteInteger(Stream, r.RecSize);
                       StreamWriteInteger(Stream, r.RemRecs);
                       StreamWriteInteger(Stream, r.ParentID);
                       StreamWriteWideString(Stream, r.Name);
                       StreamWriteInteger(Stream, r.TreeBlock);
                       StreamWriteBoolean(Stream, more);
                   });
    // Here the "more" flag is not the last field: two link flags follow it. They record only that
    // a link exists, not where it leads, which is enough because the loader links neighbours in
    // the list, the next one being the record before and the previous one the record after.
    for (size_t i = 0; i < drives; ++i)
        WriteChain(Stream, i < FHFSIndexRecords.size() ? FHFSIndexRecords[i] : noHFSIndex,
                   [&](const THFSIndexRecord& r, bool more) {
                       StreamWriteInteger(Stream, r.Sector);
                       StreamWriteInteger(Stream, r.ParentID);
                       StreamWriteWideString(Stream, r.Name);
                       StreamWriteInteger(Stream, r.Level);
                       StreamWriteInteger(Stream, r.TreeBlock);
                       StreamWriteBoolean(Stream, more);
                       StreamWriteBoolean(Stream, r.NextInChain != nullptr);
                       StreamWriteBoolean(Stream, r.PrevInChain != nullptr);
                   });
    StreamWriteInteger(Stream, GetConfigsCount());
    for (const auto& c : FConfigs) {
        // The type takes one byte, which the loader checks against RAID_TYPES_COUNT.
        StreamWriteByte(Stream, static_cast<uint8_t>(c->RaidType));
        StreamWriteInteger(Stream, c->SectorsPerStripe);
        StreamWriteInteger(Stream, c->HPParityDelay);
        StreamWriteInt64(Stream, c->ComponentSize);
        StreamWriteInt64(Stream, c->RAIDSize);
        StreamWriteInt64(Stream, c->Weight);
        // The member count precedes the members, since this list has no "more" flags.
        StreamWriteInteger(Stream, c->DisksCount());
        for (const TRAIDDisk& d : c->Disks) {
            StreamWriteInteger(Stream, d.DiskIndex);
            WriteItemId(Stream, d.DiskId);
            StreamWriteInt64(Stream, d.Offset);
        }
    }
}

void TRAIDReconstruction::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    // The base load clears the tree; the reconstruction's own data is put
    // aside first so that a failed load leaves it as it was.
    const int64_t keptMinSectors = FMinSectorsCnt;
    const int32_t keptMaxDrives = FMaxDrivesCnt;
    // Moving leaves the members empty while the load runs and copies no records. After a
    // successful load the old data is freed when these locals go out of scope.
    std::vector<TDriveEntry> keptDrives = std::move(FDrives);
    std::vector<TMFTFileRecords> keptFileRecords = std::move(FMFTFileRecords);
    std::vector<TMFTBlocks> keptBlocks = std::move(FMFTBlocks);
    std::vector<THFSFileRecords> keptHFSRecords = std::move(FHFSFileRecords);
    std::vector<THFSIndexRecords> keptHFSIndex = std::move(FHFSIndexRecords);
    std::vector<THFSCatBlocks> keptHFSBlocks = std::move(FHFSBlocks);
    std::vector<TDeltaList> keptDeltas = std::move(FDeltas);
    std::vector<std::unique_ptr<TRAIDConfiguration>> keptConfigs = std::move(FConfigs);
    try {
        LoadOwnData(Stream, OnGetVersion);
    } catch (...) {
        // Catches every exception, puts all the lists back and passes the exception on, so the
        // caller still learns of the failure.
        FMinSectorsCnt = keptMinSectors;
        FMaxDrivesCnt = keptMaxDrives;
        FDrives = std::move(keptDrives);
        FMFTFileRecords = std::move(keptFileRecords);
        FMFTBlocks = std::move(keptBlocks);
        FHFSFileRecords = std::move(keptHFSRecords);
        FHFSIndexRecords = std::move(keptHFSIndex);
        FHFSBlocks = std::move(keptHFSBlocks);
        FDeltas = std::move(keptDeltas);
        FConfigs = std::move(keptConfigs);
        throw;
    }
}

// Reads everything into locals and touches the object's own fields only after the last read has
// succeeded. Called through LoadFromStream, which restores the old data if anything here throws.
void TRAIDReconstruction::LoadOwnData(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TAbstractRAIDReconstruction::LoadFromStream(Stream, OnGetVersion);

    const int64_t minSectors = StreamReadInt64(Stream);
    const int32_t maxDrives = StreamReadInteger(Stream);
    const int32_t drivesCount = ReadCount(Stream);
    std::vector<TDriveEntry> drives;
    for (int32_t i = 0; i < drivesCount; ++i) {
        TDriveEntry d;
        d.id = ReadItemId(Stream);
        d.SectorsCount = StreamReadInt64(Stream);
        drives.push_back(std::move(d));
    }

    // Sized by the drives actually read, so each list below belongs to the drive with the same
    // index.
    const size_t n = drives.size();
    std::vector<TMFTFileRecords> fileRecords(n);
    std::vector<TMFTBlocks> blocks(n);
    std::vector<THFSFileRecords> hfsRecords(n);
    std::vector<THFSIndexRecords> hfsIndex(n);
    // Chains are grouped by kind, not by drive: for three drives come three chains of file
    // records, then three of blocks, and so on.
    for (TMFTFileRecords& list : fileRecords)
        ReadChain(Stream, list, [&](TMFTFileRecord& r) {
            r.Sector = StreamReadCardinal(Stream);
            r.MFTRecordNumber = StreamReadCardinal(Stream);
            return StreamReadBoolean(Stream);
        });
    for (TMFTBlocks& list : blocks)
        ReadChain(Stream, list, [&](TMFTBlock& b) {
            // Pointers let one loop fill the fields in the order SaveToStream wrote them.
            for (uint32_t* v : {&b.RecordSize, &b.FirstNo, &b.FirstSector, &b.LastNo, &b.LastSector, &b.LastFixups,
                                &b.LastTrustLevel})
                *v = StreamReadCardinal(Stream);
            b.LastValid = StreamReadBoolean(Stream);
            return StreamReadBoolean(Stream);
        });
    for (THFSFileRecords& list : hfsRecords)
        ReadChain(Stream, list, [&](THFSFileRecord& r) {
            r.Sector = StreamReadCardinal(Stream);
            r.Valid = StreamReadBoolean(Stream);
            r.Level = StreamReadInteger(Stream);
            r.RecSize = StreamReadInteger(Stream);
            r.RemRecs = StreamReadInteger(Stream);
            r.ParentID = StreamReadCardinal(Stream);
            r.Name = StreamReadWideString(Stream);
            r.TreeBlock = StreamReadCardinal(Stream);
            return StreamReadBoolean(Stream);
        });
    for (THFSIndexRecords& list : hfsIndex) {
        // A record whose NextInChain flag is set links to the record read
        // just before it; one whose PrevInChain flag is set links to the one
        // read just after it. Flags at either end of the list link nothing.
        THFSIndexRecord* previous = nullptr;
        // Both variables are declared per list, so no link can cross from one drive to another.
        bool previousWantsNext = false;
        ReadChain(Stream, list, [&](THFSIndexRecord& r) {
            r.Sector = StreamReadCardinal(Stream);
            r.ParentID = StreamReadCardinal(Stream);
            r.Name = StreamReadWideString(Stream);
            r.Level = StreamReadInteger(Stream);
            r.TreeBlock = StreamReadCardinal(Stream);
            // All three flags must be read before returning, although only the first one controls
            // the chain; otherwise the next record would start at the wrong place.
            const bool more = StreamReadBoolean(Stream);
            const bool hasNext = StreamReadBoolean(Stream);
            const bool hasPrev = StreamReadBoolean(Stream);
            // For records A and B in this order, the next flag on B makes B point to A. On the
            // first record previous is still null, so its flag sets no link.
            if (hasNext) r.NextInChain = previous;
            // previousWantsNext can be true only after a record was read, so previous is not null
            // here. If A carried the previous flag, A now points to B.
            if (previousWantsNext) previous->PrevInChain = &r;
            previous = &r;
            previousWantsNext = hasPrev;
            return more;
        });
    }

    const int32_t configsCount = ReadCount(Stream);
    std::vector<std::unique_ptr<TRAIDConfiguration>> configs;
    for (int32_t i = 0; i < configsCount; ++i) {
        auto c = std::make_unique<TRAIDConfiguration>();
        const uint8_t type = StreamReadByte(Stream);
        // The byte is checked before the cast, so a damaged stream cannot yield a value outside
        // the known types.
        if (type >= RAID_TYPES_COUNT) throw EReadError("Read Error");
        c->RaidType = static_cast<TRAIDType>(type);
        c->SectorsPerStripe = StreamReadCardinal(Stream);
        c->HPParityDelay = StreamReadCardinal(Stream);
        c->ComponentSize = StreamReadInt64(Stream);
        c->RAIDSize = StreamReadInt64(Stream);
        c->Weight = StreamReadInt64(Stream);
        const int32_t members = ReadCount(Stream);
        // Each member's drive index is checked against the drives read above: with four drives, -1
        // to 3 pass and 4 raises a read error.
        for (int32_t m = 0; m < members; ++m) {
            TRAIDDisk d;
            d.DiskIndex = StreamReadInteger(Stream);
            d.DiskId = ReadItemId(Stream);
            d.Offset = StreamReadInt64(Stream);
            // A member names a drive of the list or none.
            if (d.DiskIndex < -1 || d.DiskIndex >= drivesCount) throw EReadError("Read Error");
            c->Disks.push_back(std::move(d));
        }
        configs.push_back(std::move(c));
    }

    // Everything read: take it over.
    FMinSectorsCnt = minSectors;
    FMaxDrivesCnt = maxDrives;
    FDrives = std::move(drives);
    FMFTFileRecords = std::move(fileRecords);
    FMFTBlocks = std::move(blocks);
    FHFSFileRecords = std::move(hfsRecords);
    // Moving the vector hands over the list nodes themselves, so the links set between index
    // records stay valid. Copying would leave them pointing into the old lists.
    FHFSIndexRecords = std::move(hfsIndex);
    // Neither these blocks nor the deltas come from the stream, but both need one empty entry per
    // drive, as ClearTemporaryData leaves them.
    FHFSBlocks.assign(n, {});
    FDeltas.clear();
    FDeltas.resize(n);
    FConfigs = std::move(configs);
    // The old tree belonged to the replaced configurations, so a new empty one takes its place.
    FCfgsTree = std::make_unique<TRAIDCfgsTree>();
}

void RegisterRAIDClasses() {
    // The flag is static so that repeated calls share it and the class is registered once.
    static std::once_flag once;
    RegisterStaticClassesOnce(once, {&TRAIDReconstruction::StaticClass()});
}
