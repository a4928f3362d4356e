// The exports that answer at once on the caller's thread: the drive list,
// the RAID configuration, the partition to search, and the found items (the
// count, the records, the view state, the filter, the contents, and the
// restart of the store).
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/CodePages.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/CommandInterface.h"
#include "ravelcore/DriveList.h"
#include "ravelcore/ExceptionBoundary.h"
#include "ravelcore/Logger.h"
#include "ravelcore/LowLevelIo.h"
#include "ravelcore/Saving.h"
#include "ravelcore/StatusInfo.h"
#include "ravelcore/StringTools.h"
#include "ravelcore/UniversalFileSystem.h"
#include "ravelcore/VolumeManager.h"
#include "ravelcore/WorkThread.h"

namespace ravelcore::exports {

namespace {

// The answer of the drive requests while the drive list is queued or built.
constexpr int32_t DRIVE_LIST_BUSY = static_cast<int32_t>(CMD_STATE_REQUESTED);
// Both bounds are inclusive and in bytes. CmdSetStripeSize refuses a size outside them, and
// CmdGetStripSize answers 0 for a stored size that breaks them, so the two must be changed
// together.
constexpr uint32_t MAX_STRIP = 1048576;
constexpr uint32_t MIN_STRIP = 512;

// The requests that test this answer 4 when the flag is still 0. AdapterState() itself throws when
// the library is not loaded, so call this inside the body of RC_REQUEST, where GuardedCall
// surrounds it.
bool Initialised() { return AdapterState().initialised.load() != 0; }

// Copies the status word under the command lock and compares the copy after leaving it. Only a
// queued or running drive list build counts as busy; the word of another command gives false. The
// answer is a snapshot: the lock is no longer held when the caller goes on to read the drive
// slots.
bool DriveListBusy() {
    CAdapterState& state = AdapterState();
    state.commandLock.Enter("DriveListBusy", __LINE__);
    const uint32_t word = LoadStatusWord();
    state.commandLock.Leave("DriveListBusy", __LINE__);
    return word == (CMD_STATE_REQUESTED | CMD_INIT_DRIVES_LIST) || word == (CMD_STATE_RUNNING | CMD_INIT_DRIVES_LIST);
}

WideString DriveSizeText(int64_t size) {
    // FormatDriveSize is given the buffer's size in bytes (128), while the loop below counts its
    // 64 units and also stops at the end of the array if no NUL is met.
    uint16_t text[64] = {};
    FormatDriveSize(size, text, sizeof text);
    WideString out;
    for (size_t i = 0; i < 64 && text[i]; ++i) out += static_cast<char16_t>(text[i]);
    return out;
}

// Wide text cut to units - 1 characters and NUL-terminated.
void CopyWideText(const WideString& text, uint16_t* buffer, uint32_t units) {
    // The test for 0 units must come first: units - 1 would wrap to 4294967295 and the cut would
    // no longer limit anything. With 4 units, "Disk" is stored as "Dis" and a NUL.
    if (!buffer || units == 0) return;
    const size_t n = std::min<size_t>(text.size(), units - 1);
    for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<uint16_t>(text[i]);
    buffer[n] = 0;
}

// Takes the level numbers of tag_raidconfig, not the 1 to 3 of CmdSetRaidType: 6 is RAID 5 here. A
// level without a check of its own, such as 0 or RAID_LEVEL_NONE, answers 1.
int32_t CheckByLevel(uint32_t level) {
    switch (level) {
        case 1: return CheckStripedConfig();
        case 2: return CheckMirroredConfig();
        case 6: return CheckParityConfig();
        default: return 1;
    }
}

// Shared by CmdSetRaidConfig and CmdActivePartition. The configuration is applied first and the
// check is chosen by the level then stored, so the answer describes what currentConfig now holds;
// nothing here puts the earlier configuration back. A null config changes nothing and answers 1.
int32_t SetRaidConfig(int32_t depth, const TRaidConfig* config) {
    if (!config) return 1;
    CAdapterState& state = AdapterState();
    ApplyRaidConfig(depth, config, state.currentConfig);
    return CheckByLevel(state.currentConfig.level);
}

// A size bound of the filter from the caller's text; inactive when off or
// when the text does not parse.
void SizeBound(uint32_t active, const char* text, uint64_t& value, bool& on) {
    int64_t size = 0;
    // The order of the tests keeps a null text away from the parser. An active bound whose text is
    // missing or unreadable ends up switched off with value 0, and CmdApplyFilter does not report
    // it.
    on = active != 0 && text && ParseSizeText(text, size);
    value = on ? static_cast<uint64_t>(size) : 0;
}

}  // namespace

// An export's body inside its scope and its boundary, counted on its own.
#define RC_REQUEST(name, fallback, ...)                                                       \
    static std::atomic<int32_t> s_calls{0};                                                   \
    int32_t depth = 0;                                                                        \
    CLogger l_oLogger(name, depth, true);                                                     \
    return GuardedCall(name, s_calls, __LINE__, [&](CCheckpoint&) -> int32_t __VA_ARGS__, \
                       static_cast<int32_t>(fallback))

// Answers 0 when filled, 4 before initialisation, 3 for a slot out of range, 5 for a slot without
// a drive, or DRIVE_LIST_BUSY. Each output pointer may be null. Both texts are emptied before the
// busy and no-drive answers, so a caller that shows them anyway sees no text of an earlier call;
// size is written only on success.
int32_t ReqGetDriveInfo(uint32_t slot, char* description, uint32_t dsize, char* sizes, uint32_t ssize, int64_t* size) {
    // RC_REQUEST expands to a return statement, so nothing placed after it in the function would
    // run. A return inside the braces leaves only the lambda, and its value is handed to
    // GuardedCall.
    RC_REQUEST("ReqGetDriveInfo", 0, {
        if (!Initialised()) return 4;
        if (slot >= DRIVE_SLOTS) return 3;
        const bool busy = DriveListBusy();
        if (description && dsize > 0) description[0] = 0;
        if (sizes && ssize > 0) sizes[0] = 0;
        if (busy) return DRIVE_LIST_BUSY;
        const tag_driveslot& s = AdapterState().driveSlots[slot];
        if (!s.present) return 5;
        if (size) *size = s.size;
        if (description && dsize > 0) {
            // Drives reported as "SCSI" are shown as "IDE/SCSI"; any other interface name is shown
            // unchanged after the caption and a comma.
            const WideString text = s.caption + u", " + (s.interfaceType == u"SCSI" ? WideString(u"IDE/SCSI") : s.interfaceType);
            CopyOemText(text, description, dsize);
        }
        if (sizes && ssize > 0) {
            // For a drive of size S with one partition mounted at /mnt and one not mounted, the
            // result is "Total: S (/mnt S1; Partition: S2)". Without partitions it is "Total: S
            // (Unused space)".
            WideString text = u"Total: " + DriveSizeText(s.size) + u" (";
            bool any = false;
            for (const tag_partitionslot& p : s.partitions) {
                // The list ends at the first empty slot, so a partition stored behind a gap would
                // not be shown. ReqGetPartitionInfo goes straight to the slot it is asked for.
                if (!p.present) break;
                if (any) text += u"; ";
                any = true;
                text += p.mounted ? p.mountPoints + u" " : WideString(u"Partition: ");
                text += DriveSizeText(p.size);
            }
            if (!any) text += u"Unused space";
            text += u")";
            CopyOemText(text, sizes, ssize);
        }
        return 0;
    });
}

// An index beyond the table and an empty partition slot both answer 11. The index tests come
// before the busy test, so a wrong index is reported even while the drive list is being built.
// tsize counts 16-bit units, not bytes, and start and length are in bytes. Unlike ReqGetDriveInfo,
// a failing call leaves the text as it was.
int32_t ReqGetPartitionInfo(uint32_t slot, uint32_t partition, uint16_t* text, uint32_t tsize, int64_t* start,
                            int64_t* length) {
    RC_REQUEST("ReqGetPartitionInfo", 1, {
        if (!Initialised()) return 4;
        if (slot >= DRIVE_SLOTS) return 3;
        if (partition >= PARTITION_SLOTS) return 11;
        if (DriveListBusy()) return DRIVE_LIST_BUSY;
        const tag_driveslot& s = AdapterState().driveSlots[slot];
        if (!s.present) return 5;
        const tag_partitionslot& p = s.partitions[partition];
        if (!p.present) return 11;
        CopyWideText(p.mountPoints.empty() ? WideString(u"Letter not assigned") : p.mountPoints, text, tsize);
        if (start) *start = p.startOffset;
        if (length) *length = p.size;
        return 0;
    });
}

// The value must be 0 to 3 even when the flag clears the mark: flag 0 with value 3 stores 0 and 0,
// but flag 0 with value 4 answers 1 and changes nothing. Whether the slot holds a drive is not
// tested.
int32_t CmdSetDriveInRaid(uint32_t slot, uint32_t flag, uint32_t value) {
    RC_REQUEST("CmdSetDriveInRaid", 0, {
        if (slot >= DRIVE_SLOTS || value >= 4) return 1;
        tag_driveslot& s = AdapterState().driveSlots[slot];
        s.member = flag != 0 ? 1 : 0;
        s.memberValue = flag != 0 ? value : 0;
        return 0;
    });
}

// Changes the level alone; members, strip size and parity layout stay. An unknown type answers 3
// and also replaces the earlier level with RAID_LEVEL_NONE.
int32_t CmdSetRaidType(uint32_t type) {
    RC_REQUEST("CmdSetRaidType", 3, {
        tag_raidconfig& config = AdapterState().currentConfig;
        switch (type) {
            case 1: config.level = 1; return 0;
            case 2: config.level = 2; return 0;
            case 3: config.level = 6; return 0;  // what CmdGetRaidType answers for RAID 5
            default: config.level = RAID_LEVEL_NONE; return 3;
        }
    });
}

// The inverse of CmdSetRaidType: levels 1, 2 and 6 give 1, 2 and 3. A single drive (0) and no
// configuration (255) both give -1.
int32_t CmdGetRaidType() {
    RC_REQUEST("CmdGetRaidType", -1, {
        switch (AdapterState().currentConfig.level) {
            case 1: return 1;
            case 2: return 2;
            case 6: return 3;
            default: return -1;
        }
    });
}

// "64 KB" is lowered, read as 64 with unit 1024, and stored as 65536. The unit may stand anywhere
// in the text, and without one the number is bytes. Only whole numbers are read: "0.5mb" gives 0
// and is refused. The stored size changes only after every test has passed.
int32_t CmdSetStripeSize(const char* text, char* error, uint32_t esize) {
    RC_REQUEST("CmdSetStripeSize", 0, {
        if (!text) {
            CopyOemText(u"Internal Error 0x8C0001", error, esize);
            return 3;
        }
        std::string lower(text);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        int64_t unit = 1;
        if (lower.find("gb") != std::string::npos) unit = 1073741824;
        else if (lower.find("mb") != std::string::npos) unit = 1048576;
        else if (lower.find("kb") != std::string::npos) unit = 1024;
        // A leading decimal number, blanks and a sign allowed.
        const char* begin = lower.c_str();
        char* end = nullptr;
        errno = 0;
        long long number = std::strtoll(begin, &end, 10);
        if (end == begin) {
            // Reached when the text does not begin with a number, as with "kb" or an empty text.
            CopyOemText(u"Wrong format of StripSize.", error, esize);
            return 3;
        }
        // Far beyond any strip; kept small enough that the product cannot wrap.
        number = std::clamp<long long>(number, -(1LL << 31), 1LL << 31);
        const int64_t strip = number * unit;
        if (strip < MIN_STRIP) {
            // Zero and negative sizes end here too, before the test for multiples.
            CopyOemText(u"Wrong size of Strip on the RAID", error, esize);
            return 3;
        }
        if (strip % 512 != 0 || strip > MAX_STRIP) {
            // "1000" fails because 1000 % 512 is 488. "1 mb" is exactly MAX_STRIP and passes,
            // while "1 gb" is too large.
            CopyOemText(u"Bad size of strip for RAID", error, esize);
            return 3;
        }
        AdapterState().currentConfig.stripSize = static_cast<uint32_t>(strip);
        return 0;
    });
}

// Answers 0 for a stored size that is unset or unusable, since currentConfig can also be filled by
// other ways than CmdSetStripeSize.
int32_t CmdGetStripSize() {
    RC_REQUEST("CmdGetStripSize", AdapterState().currentConfig.stripSize, {
        const uint32_t strip = AdapterState().currentConfig.stripSize;
        return strip >= MIN_STRIP && strip <= MAX_STRIP && strip % 512 == 0 ? static_cast<int32_t>(strip) : 0;
    });
}

int32_t CmdGetRaidConfig(TRaidConfig* config) {
    RC_REQUEST("CmdGetRaidConfig", 0, {
        if (!config) return 0;
        const tag_raidconfig& c = AdapterState().currentConfig;
        config->iRaidLevel = c.level;
        config->iRaidType = c.type;
        config->iRaidDrivesCnt = c.memberCount;
        config->iStripeSize = c.stripSize;
        config->iRaid5Type = c.raid5Layout;
        config->iRaid5Delay = c.raid5Delay;
        for (uint32_t i = 0; i < RAID_MEMBERS; ++i) {
            // All 32 entries are written, also those past memberCount, which get bIsSelected 0.
            // iRaidId counts from 0, and oDriveName keeps what the caller had there.
            TSysDriveInfo& m = config->oDrivesList[i];
            m.iRaidId = i;
            m.bIsSelected = i < c.memberCount ? 1 : 0;
            m.iSystemId = c.members[i].driveId;
            m.iDriveState = c.members[i].state;
            m.iStartPos = c.members[i].startOffset;
            m.iLength = c.members[i].length;
        }
        return 0;
    });
}

// The chosen area is forgotten before the pointer is tested, so even a null config, which answers
// 1, drops a choice made by CmdActivePartition.
int32_t CmdSetRaidConfig(const TRaidConfig* config) {
    RC_REQUEST("CmdSetRaidConfig", 1, {
        // A configuration of the caller's own: the whole volume is searched again.
        VolumeManager().ForgetChosenArea();
        return SetRaidConfig(depth, config);
    });
}

// Describes the whole drive as a mirror with one member starting at byte 0, so sectors of the
// volume and of the drive have the same numbers. The map is then emptied, sized to the drive and
// given only the partition's area. Byte values become 512-byte sectors: a start of 1048576 is
// sector 2048.
int32_t CmdActivePartition(uint32_t slot, uint32_t partition) {
    RC_REQUEST("CmdActivePartition", 0, {
        if (slot >= DRIVE_SLOTS || partition >= PARTITION_SLOTS) return 1;
        const tag_driveslot& s = AdapterState().driveSlots[slot];
        TRaidConfig config;
        std::memset(&config, 0, sizeof config);
        config.iRaidLevel = 2;
        config.iRaidType = 2;
        config.iRaidDrivesCnt = 1;
        config.iStripeSize = 65536;
        config.oDrivesList[0].iRaidId = 1;
        config.oDrivesList[0].bIsSelected = 1;
        config.oDrivesList[0].iSystemId = slot + 1;
        config.oDrivesList[0].iDriveState = 1;
        config.oDrivesList[0].iStartPos = 0;
        config.oDrivesList[0].iLength = s.size / 512;
        SetRaidConfig(depth, &config);
        CVolumeManager& volumes = VolumeManager();
        volumes.ClearMap();
        volumes.SetVolumeSize(static_cast<uint64_t>(s.size / 512));
        const tag_partitionslot& p = s.partitions[partition];
        volumes.IncludeArea(static_cast<uint64_t>(p.startOffset / 512), static_cast<uint64_t>(p.size / 512));
        // The search would otherwise start again from the whole volume.
        volumes.ChooseArea(static_cast<uint64_t>(p.startOffset / 512), static_cast<uint64_t>(p.size / 512));
        return 0;
    });
}

int32_t CmdGetFsItemsCnt() {
    RC_REQUEST("CmdGetFsItemsCnt", 0, {
        CAdapterState& state = AdapterState();
        int32_t count = 0;
        state.commandLock.Enter("CmdGetFsItemsCnt", __LINE__);
        bool got = false;
        try {
            // The count is taken under the command lock; if the store gives none, the answer is 0.
            got = UniversalFileSystem().GetFilteredCount(&count);
        } catch (...) {
            // The lock is entered and left by hand, so an exception has to release it here before
            // it travels on to GuardedCall; otherwise the lock would stay held.
            state.commandLock.Leave("CmdGetFsItemsCnt", __LINE__);
            throw;
        }
        state.commandLock.Leave("CmdGetFsItemsCnt", __LINE__);
        return got ? count : 0;
    });
}

// Here 1 means the record was filled and 0 that it was not, the reverse of CmdReadFile. The index
// is a position in the filtered view, so it may point to another item after the filter changes.
int32_t CmdGetFileInfo(uint32_t index, TFsInfo* info) {
    RC_REQUEST("CmdGetFileInfo", 1, {
        if (!info) return 0;
        CFileObject item;
        if (!UniversalFileSystem().GetFilteredItem(index, &item)) return 0;
        CopyFileObjectToUserBuffer(item, info);
        return 1;
    });
}

// Answers 1 for a null record as well as after the update, so the result does not tell whether
// anything was stored.
int32_t CmdUpdateFileInfo(uint32_t index, const TFsInfo* info) {
    RC_REQUEST("CmdUpdateFileInfo", 1, {
        if (!info) return 1;
        CAdapterState& state = AdapterState();
        state.commandLock.Enter("CmdUpdateFileInfo", __LINE__);
        try {
            UniversalFileSystem().UpdateItemInfo(index, info);
        } catch (...) {
            // Same duty as in CmdGetFsItemsCnt: release the lock, then let the exception go on.
            state.commandLock.Leave("CmdUpdateFileInfo", __LINE__);
            throw;
        }
        state.commandLock.Leave("CmdUpdateFileInfo", __LINE__);
        return 1;
    });
}

// Translates the caller's record into tag_fsfilter, then writes that as a byte block for the
// store, so none of the caller's pointers is handed on. A null filter leaves the current one in
// force.
int32_t CmdApplyFilter(const TFsFilter* filter) {
    RC_REQUEST("CmdApplyFilter", 1, {
        if (!filter) return 1;
        tag_fsfilter f;
        f.bIsGlobalActive = filter->iIsGlobalActive != 0;
        SizeBound(filter->iIsMinimalSizeActive, filter->pMinimalSizeAsString, f.iMinimalSize, f.bIsMinimalSizeActive);
        SizeBound(filter->iIsMaximalSizeActive, filter->pMaximalSizeAsString, f.iMaximalSize, f.bIsMaximalSizeActive);
        std::fill(std::begin(f.oTemplate), std::end(f.oTemplate), u'\0');
        f.bIsTemplateActive = false;
        if (filter->iIsTemplateActive != 0) {
            const WideString pattern = filter->pTemplate ? CStringConverter(filter->pTemplate).GetWide() : WideString();
            // One place is kept for the NUL, which the fill above has already set, so a longer
            // pattern is cut. The pattern is lowered afterwards: "*.JPG" becomes "*.jpg". An
            // active template with a null text stays active with an empty pattern.
            const size_t n = std::min<size_t>(pattern.size(), FS_FILTER_TEMPLATE_CHARS - 1);
            for (size_t i = 0; i < n; ++i) f.oTemplate[i] = pattern[i];
            f.bIsTemplateActive = true;
        }
        for (size_t i = 0; i < FS_FILTER_TEMPLATE_CHARS && f.oTemplate[i]; ++i)
            f.oTemplate[i] = WideCharLower(f.oTemplate[i]);
        f.bIsRegularRequired = filter->iIsRegularRequired != 0;
        f.bIsDeletedRequired = filter->iIsDeletedRequired != 0;
        uint8_t block[FS_FILTER_SIZE] = {};
        WriteFsFilter(f, block);
        UniversalFileSystem().SetFilter(block);
        return 1;
    });
}

// Finds the item's source through the store, then the reader of that file system, and lets it fill
// the buffer, which must hold count bytes. Any failure answers 1, success 0; a count of 0 may come
// with a null buffer. The item number is widened through uint32_t so that it is not sign-extended:
// -1 becomes 4294967295.
int32_t CmdReadFile(uint32_t index, int64_t offset, int64_t count, void* buffer) {
    RC_REQUEST("CmdReadFile", 1, {
        // The range is the caller's: nothing is read outside its buffer.
        if (offset < 0 || count < 0 || (count > 0 && !buffer)) return 1;
        int32_t fsId = 0, item = 0, object = 0;
        if (!UniversalFileSystem().GetItemSource(index, &fsId, &item, &object)) return 1;
        CFileSystemObject* reader = nullptr;
        if (!VolumeManager().FindFileSystem(fsId, reader) || !reader) return 1;
        const int32_t read = reader->ReadFileData(static_cast<uint64_t>(static_cast<uint32_t>(item)),
                                                  static_cast<uint32_t>(object), static_cast<uint64_t>(offset),
                                                  static_cast<uint64_t>(count), buffer);
        return read == 0 ? 0 : 1;
    });
}

// The answer 0 says only that the restart was asked for; its progress is read with
// CmdGetFsRestartState.
int32_t CmdFsRestart() {
    RC_REQUEST("CmdFsRestart", 0, {
        if (!Initialised()) return 4;
        UniversalFileSystem().StartRestart();
        return 0;
    });
}

int32_t CmdGetFsRestartState(uint32_t* current, uint32_t* maximum) {
    // The casts only change signedness; int32_t and uint32_t may alias each other, so the store
    // writes straight into the caller's variables.
    RC_REQUEST("CmdGetFsRestartState", 0, {
        UniversalFileSystem().GetRestartState(reinterpret_cast<int32_t*>(current), reinterpret_cast<int32_t*>(maximum));
        return 0;
    });
}

#undef RC_REQUEST

}  // namespace ravelcore::exports
