/*
 * Fills a caller's drive slots with the machine's drives, their partitions and the mount points of
 * those partitions, and formats sizes for display. FillInDrivesInfo walks an enumerator in three
 * passes, and each pass needs what the one before left in the slots: the device name leads to the
 * partitions, the partition id to the logical disks. The platform enumerator answers from the
 * device map or sysfs and remembers where each partition lies, so that volumes can be matched to
 * it by drive and offset. The slots must be reset before a fill, which adds to them without
 * clearing.
 */
#include "ravelcore/DriveList.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/CodePages.h"
#include "platform/Devices.h"
#include "platform/Volumes.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/Logger.h"
#include "ravelcore/StringTools.h"

namespace ravelcore {

namespace {

WideString Widen(const std::string& ascii) { return Utf8ToUtf16(ascii); }
std::string Narrow(const WideString& text) { return Utf16ToUtf8(text); }

// Four characters long: the drive pass cuts that many off a device id, and the partition pass puts
// this prefix back.
const char16_t* const kDevicePrefix = u"\\\\.\\";
const std::string kDriveIdPrefix = "\\\\.\\PHYSICALDRIVE";

// The number of "\\.\PHYSICALDRIVE<n>" (any case); false for another name.
bool ParseDriveDeviceId(const std::string& id, uint32_t& number) {
    // One to nine digits may follow the prefix, so the number stays below 1,000,000,000 and cannot
    // overflow.
    if (id.size() <= kDriveIdPrefix.size() || id.size() > kDriveIdPrefix.size() + 9) return false;
    // The constant is in capitals, so raising only the id's characters is enough. The cast keeps
    // negative char values away from toupper, where they are undefined.
    for (size_t i = 0; i < kDriveIdPrefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(id[i])) != kDriveIdPrefix[i]) return false;
    uint64_t n = 0;
    for (size_t i = kDriveIdPrefix.size(); i < id.size(); ++i) {
        if (id[i] < '0' || id[i] > '9') return false;
        n = n * 10 + static_cast<uint64_t>(id[i] - '0');
    }
    if (n > UINT32_MAX) return false;
    number = static_cast<uint32_t>(n);
    return true;
}

// ATA and SATA both answer IDE, and every bus without a case of its own answers SCSI.
WideString InterfaceOfBus(uint8_t bus) {
    if (bus == QnBusTypeAta || bus == QnBusTypeSata) return u"IDE";
    if (bus == QnBusTypeUsb) return u"USB";
    return u"SCSI";
}

// A partition of a drive as the enumerator lists it: its place on the drive.
struct TPartitionPlace {
    uint32_t drive = 0;
    int64_t start = 0;
};

// The partitions of a real disk: its /sys/block/<disk>/<partition> folders
// with a start and a size, in start order.
std::vector<std::pair<int64_t, int64_t>> SysfsPartitions(const std::string& disk) {
    std::vector<std::pair<int64_t, int64_t>> found;
    // The name becomes one path component: an empty one would list /sys/block itself, and a slash
    // would lead into another folder.
    if (disk.empty() || disk.find('/') != std::string::npos) return found;
    const std::string folder = qnsys::Path("/sys/block/" + disk);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return found;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // The disk's folder also holds entries that are no partitions; a partition's name begins
        // with the disk's, as sda1 does in sda.
        if (name.empty() || name[0] == '.' || name.rfind(disk, 0) != 0) continue;
        int64_t start = 0, size = 0;
        // Both attributes count 512-byte sectors. INT64_MAX >> 9 is the largest count whose byte
        // value still fits, so the products below cannot overflow.
        if (!qnsys::ReadAttributeInt(folder + "/" + name + "/start", start) || start < 0 || start > (INT64_MAX >> 9))
            continue;
        // A partition without a readable size is listed without one.
        if (!qnsys::ReadAttributeInt(folder + "/" + name + "/size", size) || size < 0 || size > (INT64_MAX >> 9))
            size = -1;
        // A start of 2048 sectors becomes byte 1048576; -1 is kept as the mark for a missing size.
        found.push_back({start * 512, size < 0 ? -1 : size * 512});
        if (found.size() > 4096) break;  // far beyond any partition table
    }
    ::closedir(dir);
    // readdir promises no order, and the position in this list becomes the partition's number in
    // its id.
    std::sort(found.begin(), found.end());
    return found;
}

// Each Query call takes a snapshot and sets its own cursor to 0, and the matching Next call steps
// through it. The queries build on each other: partitions read from sysfs need the drives of
// QueryDrives, and logical disks need the places QueryPartitions stored.
class CPlatformDriveEnumerator : public TDriveEnumerator {
public:
    // There is no service to reach, so each step succeeds and Disconnect has nothing to release.
    bool Connect(int32_t) override { return true; }
    void Disconnect() override {}

    void QueryDrives() override {
        m_drives = GetPhysicalDrives();
        m_nextDrive = 0;
    }
    bool NextDrive(TEnumeratedDrive& drive) override {
        if (m_nextDrive >= m_drives.size()) return false;
        const TPhysicalDriveInfo& d = m_drives[m_nextDrive++];
        drive = TEnumeratedDrive();
        drive.deviceId = Widen(kDriveIdPrefix + std::to_string(d.DriveNumber));
        drive.caption = Widen(d.FriendlyName.empty() ? "Disk drive " + std::to_string(d.DriveNumber) : d.FriendlyName);
        drive.interfaceType = InterfaceOfBus(d.BusType);
        drive.hasSize = true;
        drive.size = d.SizeBytes;
        return true;
    }

    void QueryPartitions(const WideString& driveDeviceId) override {
        m_partitions.clear();
        m_nextPartition = 0;
        uint32_t number = 0;
        // An id that does not parse leaves the list empty, so the first NextPartition answers
        // false.
        if (!ParseDriveDeviceId(Narrow(driveDeviceId), number)) return;
        std::vector<std::pair<int64_t, int64_t>> places;  // start, size (-1 none)
        // When a device map is present it alone decides: a drive without volumes in it has no
        // partitions, and sysfs is not asked.
        if (auto map = CurrentDeviceMap()) {
            for (const TDeviceMapVolume& v : map->Volumes)
                if (v.Drive == number) places.push_back({v.Start, v.Length});
        } else {
            for (const TPhysicalDriveInfo& d : m_drives)
                if (d.DriveNumber == number) places = SysfsPartitions(d.SysName);
        }
        for (size_t k = 0; k < places.size(); ++k) {
            TEnumeratedPartition p;
            p.deviceId = Widen("Disk #" + std::to_string(number) + ", Partition #" + std::to_string(k));
            // A size of -1 turns into hasSize false with size 0, so the mark never reaches the
            // caller as a number.
            p.hasSize = places[k].second >= 0;
            p.size = std::max<int64_t>(places[k].second, 0);
            p.startingOffset = places[k].first;
            // Places pile up over all drives and are not cleared with m_partitions, because
            // FillInDrivesInfo asks for logical disks only after the partitions of every drive
            // were queried.
            m_places[p.deviceId] = {number, p.startingOffset};
            m_partitions.push_back(std::move(p));
        }
    }
    bool NextPartition(TEnumeratedPartition& partition) override {
        if (m_nextPartition >= m_partitions.size()) return false;
        partition = m_partitions[m_nextPartition++];
        return true;
    }

    void QueryLogicalDisks(const WideString& partitionDeviceId) override {
        m_disks.clear();
        m_nextDisk = 0;
        const auto place = m_places.find(partitionDeviceId);
        if (place == m_places.end()) return;
        // The volumes are read at the first lookup and kept for the enumerator's life; a later
        // mount shows only through a new enumerator.
        if (!m_haveVolumes) {
            m_volumes = EnumVolumes();
            m_haveVolumes = true;
        }
        for (const TVolumeRecord& v : m_volumes) {
            // A volume belongs to the partition only when its drive number and its byte offset
            // both match exactly.
            if (!v.OnPhysicalDrive || v.DiskNumber != place->second.drive || v.DiskOffset != place->second.start)
                continue;
            // A letter wins over a mount point, and a volume with neither adds nothing.
            if (v.Letter) m_disks.push_back(Widen(std::string(1, v.Letter) + ":"));
            else if (!v.MountPoint.empty()) m_disks.push_back(Widen(v.MountPoint));
        }
    }
    bool NextLogicalDisk(WideString& deviceId) override {
        if (m_nextDisk >= m_disks.size()) return false;
        deviceId = m_disks[m_nextDisk++];
        return true;
    }

private:
    std::vector<TPhysicalDriveInfo> m_drives;
    size_t m_nextDrive = 0;
    std::vector<TEnumeratedPartition> m_partitions;
    size_t m_nextPartition = 0;
    std::map<WideString, TPartitionPlace> m_places;
    // A flag of its own, since an empty m_volumes is a valid answer that should not be read again
    // for each partition.
    bool m_haveVolumes = false;
    std::vector<TVolumeRecord> m_volumes;
    std::vector<WideString> m_disks;
    size_t m_nextDisk = 0;
};

std::mutex g_factoryLock;
TDriveEnumeratorFactory g_factory;
// Counts the fills of all threads; the failure line on the console shows the number.
std::atomic<int32_t> g_fillCalls{0};

std::unique_ptr<TDriveEnumerator> MakeDriveEnumerator() {
    TDriveEnumeratorFactory factory;
    {
        // The factory is copied under the lock but called outside it, so a factory that itself
        // calls SetDriveEnumeratorFactory does not deadlock.
        std::lock_guard<std::mutex> guard(g_factoryLock);
        factory = g_factory;
    }
    return factory ? factory() : MakePlatformDriveEnumerator();
}

// One number stands bare, as in "[5]"; with more, each gets the label of its position, so {2, 0,
// 1} ends in "[Drive: 2, Partition: 0, Drive: 1]". The label table covers three numbers at most.
WideString Progress(const char16_t* text, std::initializer_list<uint32_t> numbers) {
    static const char16_t* const labels[] = {u"", u"Drive: ", u"Partition: ", u"Drive: "};
    WideString out = WideString(text) + u"  [";
    const bool labelled = numbers.size() > 1;
    size_t i = 0;
    for (uint32_t n : numbers) {
        if (i) out += u", ";
        if (labelled) out += labels[i + 1];
        out += Widen(std::to_string(n));
        ++i;
    }
    out += u"]";
    if (out.size() > 255) out.resize(255);  // the 256-character status buffer
    return out;
}

}  // namespace

std::unique_ptr<TDriveEnumerator> MakePlatformDriveEnumerator() {
    return std::make_unique<CPlatformDriveEnumerator>();
}

void SetDriveEnumeratorFactory(TDriveEnumeratorFactory factory) {
    std::lock_guard<std::mutex> guard(g_factoryLock);
    g_factory = std::move(factory);
}

// The size stays in the slot along with the interface type; a fill overwrites both in each slot it
// uses.
bool ResetDriveSlots(tag_driveslot* slots) {
    for (uint32_t i = 0; i < DRIVE_SLOTS; ++i) {
        tag_driveslot& slot = slots[i];
        slot.present = 0;
        slot.deviceName.clear();
        slot.caption.clear();
        slot.member = 0;
        slot.memberValue = 0;
        // The handle is closed, not only forgotten: every refresh of the
        // list would leave one descriptor per drive open otherwise.
        if (slot.handle != INVALID_HANDLE_VALUE) DeviceClose(slot.handle);
        // Marked invalid at once, so that a second reset does not close the same handle again.
        slot.handle = INVALID_HANDLE_VALUE;
        // This also empties the mount point text, which the fill only appends to.
        for (tag_partitionslot& p : slot.partitions) p = tag_partitionslot();
    }
    return true;
}

bool InitDrivesList(int32_t depth, tag_driveslot* slots) {
    CLogger l_oLogger("InitDrivesList", depth, true);
    // The level is cleared before the reset, so no configuration is current by the time the drive
    // handles are closed.
    AdapterState().currentConfig.level = RAID_LEVEL_NONE;
    OutLogMsg(depth, "Init the List of Drives... \r\n");
    if (ResetDriveSlots(slots)) {
        OutLogMsg(depth, "Done \r\n");
        return true;
    }
    PostStatusText(u"Cannot get an access to the drive. Close all applications and Administrators privileges is required.");
    OutLogMsg(depth, "Failed \r\n");
    return false;
}

// When a later pass fails, the answer is false but the slots keep what the earlier passes stored.
bool FillInDrivesInfo(int32_t depth, tag_driveslot* slots) {
    CLogger l_oLogger("FillInDrivesInfo", depth, true);
    const int32_t calls = g_fillCalls.fetch_add(1) + 1;
    // Set anew at the start of each pass; the lambda below captures it by reference and so reports
    // the pass that failed.
    int32_t line = __LINE__;
    // A pass that fails: the console line, the service let go, the text.
    const auto failed = [&](TDriveEnumerator* service, const char16_t* text) {
        PrintConsoleMessage("Exception at:", "FillInDrivesInfo", line, calls);
        // Disconnect may throw as well; swallowing that keeps the status text and the false
        // answer.
        try {
            if (service) service->Disconnect();
        } catch (...) {
        }
        PostStatusText(text);
        return false;
    };

    PostStatusText(u"Connecting to the Disk Manager...");
    OutLogMsg(depth, "Connecting to the WMI... \r\n");
    std::unique_ptr<TDriveEnumerator> service;
    bool connected = false;
    try {
        service = MakeDriveEnumerator();
        connected = service != nullptr;
        // The first step that answers false ends the loop, and an exception leads to the same exit
        // below.
        for (int32_t step = 1; connected && step <= 5; ++step) {
            connected = service->Connect(step);
            if (connected) OutLogMsg(depth, "Step %d: Done; \r\n", step);
        }
    } catch (...) {
        connected = false;
    }
    if (!connected) {
        OutLogMsg(depth, "Failed. Exit \r\n");
        try {
            if (service) service->Disconnect();
        } catch (...) {
        }
        PostStatusText(u"Cannot connect to the Disk Manager. Administrator's right are required.");
        return false;
    }
    OutLogMsg(depth, "Connecting to the WMI: Done. \r\n");
    PostStatusText(u"Scanning the drives...");
    OutLogMsg(depth, "Connecting to the DiskManager... \r\n");

    try {
        line = __LINE__;
        OutLogMsg(depth, "Step 1: Selecting the List of Drives. \r\n");
        service->QueryDrives();
        OutLogMsg(depth, "Step 1: Done. \r\n");
        OutLogMsg(depth, "Step 2: Walking through the List of drives. \r\n");
        line = __LINE__;
        // Drives beyond the 32 slots are not read. Slots fill from index 0 without gaps, which
        // lets the later passes stop at the first one not present.
        for (uint32_t i = 0; i < DRIVE_SLOTS; ++i) {
            PostStatusText(Progress(u"Scanning the drives...", {i}));
            TEnumeratedDrive drive;
            if (!service->NextDrive(drive)) {
                OutLogMsg(depth, "Last drive. Exit. \r\n");
                break;
            }
            tag_driveslot& slot = slots[i];
            slot.present = 1;
            slot.caption = drive.caption;
            // "\\.\PHYSICALDRIVE0" is stored as "PHYSICALDRIVE0"; the length test gives a shorter
            // id an empty name instead of an exception from substr.
            slot.deviceName = drive.deviceId.size() > 4 ? drive.deviceId.substr(4) : WideString();
            slot.interfaceType = drive.interfaceType;
            slot.size = drive.hasSize ? drive.size : 0;  // a drive without a size is listed with 0
            OutLogMsg(depth, "-> Drive: %s, %s, %lld  \r\n", Narrow(slot.deviceName).c_str(),
                      Narrow(slot.interfaceType).c_str(), static_cast<long long>(slot.size));
        }
        OutLogMsg(depth, "Step 2: Done. \r\n");
    } catch (...) {
        return failed(service.get(), u"Initializing: System Error: Some disks cannot be detected.");
    }

    try {
        line = __LINE__;
        PostStatusText(u"Scanning the partitions...");
        for (uint32_t j = 0; j < DRIVE_SLOTS && slots[j].present; ++j) {
            service->QueryPartitions(kDevicePrefix + slots[j].deviceName);
            uint32_t k = 0;
            // The k-th object read; a partition without a size is skipped,
            // so the slots stay without gaps.
            for (uint32_t n = 0; n < PARTITION_SLOTS && k < PARTITION_SLOTS; ++n) {
                PostStatusText(Progress(u"Scanning the partitions...", {j, k}));
                TEnumeratedPartition partition;
                if (!service->NextPartition(partition)) break;
                if (!partition.hasSize) continue;
                tag_partitionslot& p = slots[j].partitions[k++];
                p.present = 1;
                // Stored unchanged, because the mount point pass hands it back to the enumerator
                // as the key of this partition.
                p.partitionId = partition.deviceId;
                p.size = partition.size;
                p.startOffset = partition.startingOffset;
            }
        }
    } catch (...) {
        return failed(service.get(), u"Initializing: Data Error: Some partitions can be damaged.");
    }

    try {
        line = __LINE__;
        PostStatusText(u"Scanning the mount points...");
        for (uint32_t l = 0; l < DRIVE_SLOTS && slots[l].present; ++l) {
            for (uint32_t m = 0; m < PARTITION_SLOTS && slots[l].partitions[m].present; ++m) {
                tag_partitionslot& p = slots[l].partitions[m];
                service->QueryLogicalDisks(p.partitionId);
                for (uint32_t n = 0; n < LOGICAL_DISKS_READ; ++n) {
                    PostStatusText(Progress(u"Scanning the mount points...", {l, m, n}));
                    WideString id;
                    if (!service->NextLogicalDisk(id)) break;
                    // The separator goes in only after an earlier entry, so two disks give "C:,
                    // D:" and a single one "C:".
                    if (!p.mountPoints.empty()) p.mountPoints += u", ";
                    p.mountPoints += id;
                    p.mounted = 1;
                }
            }
        }
    } catch (...) {
        return failed(service.get(), u"Initializing: System Error: Some Mount Points cannot be shown");
    }

    PostStatusText(u"Initializing: Done");
    return true;
}

// Units are powers of 1024, and the largest one the size reaches is taken: 500107862016 bytes give
// "465.8 GB". Rounding comes after that choice, so 1048575 bytes read "1024 KB". Zero and negative
// sizes fall through to Bytes.
void FormatDriveSize(int64_t size, uint16_t* buffer, uint32_t bytes) {
    // An odd last byte is left unused, and a buffer without room for even the terminator is not
    // touched.
    const uint32_t units = bytes / 2;
    if (!buffer || units == 0) return;
    constexpr double K = 1024.0;
    const double value = static_cast<double>(size);
    char text[64];
    {
        CClassicNumbers classic;
        if (value >= K * K * K * K) std::snprintf(text, sizeof text, "%1.2f TB", value / (K * K * K * K));
        else if (value >= K * K * K) std::snprintf(text, sizeof text, "%1.1f GB", value / (K * K * K));
        else if (value >= K * K) std::snprintf(text, sizeof text, "%1.0f MB", value / (K * K));
        else if (value >= K) std::snprintf(text, sizeof text, "%1.0f KB", value / K);
        else std::snprintf(text, sizeof text, "%lld Bytes", static_cast<long long>(size));
    }
    uint32_t i = 0;
    // One unit is held back for the terminator, so longer text is cut: with 8 bytes, "465.8 GB"
    // becomes "465". The text is ASCII, so each character fills exactly one unit.
    for (; text[i] && i + 1 < units; ++i) buffer[i] = static_cast<uint8_t>(text[i]);
    buffer[i] = 0;
}

}  // namespace ravelcore
