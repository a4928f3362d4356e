/*
 * Finds the machine's disks and volumes and offers them through read-only handles under
 * Windows-style device names. Drive details come from the current device map when there is one,
 * otherwise from sysfs with udev data filling gaps. Opening turns a name into a drive, volume or
 * driver record and registers it in a handle table keyed by the file descriptor. Seeks and reads
 * look the record up there, and reads are checked for alignment, range and known bad sectors
 * before reaching the file. The system root, the Windows 9x services and the handle table each
 * have their own mutex.
 */
#include "platform/Devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/CodePages.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/DevicesInternal.h"
#include "platform/Volumes.h"

using namespace qndev;

// ---------------------------------------------------------------------------
// Shared helpers

namespace {

// Guards gSystemRoot, which is handed out only by value.
std::mutex gRootLock;
std::string gSystemRoot;

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

namespace qndev {

// NUL counts as blank here, along with space, tab, CR and LF.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

// The length test comes first so that the loop never indexes past the end of s. Only ASCII letters
// are folded, and an empty prefix matches everything.
bool StartsWithIgnoringCase(const std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (LowerAscii(s[i]) != LowerAscii(prefix[i])) return false;
    return true;
}

}  // namespace qndev

// Trailing slashes go so that Path can join the root to an absolute path without doubling them:
// "/tmp/r/" is kept as "/tmp/r". A root of "/" becomes empty, which means the real file system.
void SetSystemRootForTests(const std::string& root) {
    std::lock_guard<std::mutex> lock(gRootLock);
    gSystemRoot = root;
    while (!gSystemRoot.empty() && gSystemRoot.back() == '/') gSystemRoot.pop_back();
}

std::string SystemRoot() {
    std::lock_guard<std::mutex> lock(gRootLock);
    return gSystemRoot;
}

namespace qnsys {

// Takes an absolute path with its leading slash, since no separator is inserted.
std::string Path(const std::string& systemPath) { return SystemRoot() + systemPath; }

// Reads until end of file instead of relying on the reported size, which for sysfs and similar
// files does not tell how much text a read gives. A file longer than limit is a failure, not a
// truncated success, and on every failure text is left empty.
bool ReadWholeFile(const std::string& fileName, std::string& text, size_t limit) {
    text.clear();
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    char buf[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal may interrupt the read before any data arrives; that is not an error, so
            // the read is repeated.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        if (text.size() + static_cast<size_t>(n) > limit) {
            ok = false;
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!ok) text.clear();
    return ok;
}

// An unreadable file, one above 64 KiB and a blank one all give an empty string, so callers test
// for empty to try their next source.
std::string ReadAttribute(const std::string& fileName) {
    std::string text;
    if (!ReadWholeFile(fileName, text, 65536)) return {};
    return Trim(text);
}

bool ReadAttributeInt(const std::string& fileName, int64_t& value) {
    const std::string text = ReadAttribute(fileName);
    if (text.empty()) return false;
    int64_t v = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be a number: "512" passes, while "512 kB" stops at the blank and is
    // refused. value is left alone on failure, so a caller's default survives.
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return false;
    value = v;
    return true;
}

// Reads udev's record for a block device, found by its major and minor numbers, and keeps only the
// property lines. "E:ID_MODEL=X" gives the pair "ID_MODEL" and "X". An unreadable record gives an
// empty list.
std::vector<std::pair<std::string, std::string>> UdevProperties(uint32_t major, uint32_t minor) {
    std::vector<std::pair<std::string, std::string>> props;
    std::string text;
    if (!ReadWholeFile(Path("/run/udev/data/b" + std::to_string(major) + ":" + std::to_string(minor)), text,
                       1 << 20))
        return props;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() < 3 || line[0] != 'E' || line[1] != ':') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The prefix test puts any '=' at index 2 or later, so eq - 2 cannot wrap. The split is at
        // the first '=', so a value may contain more of them.
        props.emplace_back(line.substr(2, eq - 2), line.substr(eq + 1));
    }
    return props;
}

// The first match wins; a missing key and an empty value look the same to the caller.
std::string UdevProperty(const std::vector<std::pair<std::string, std::string>>& properties, const std::string& key) {
    for (const auto& p : properties)
        if (p.first == key) return p.second;
    return {};
}

// Turns udev's \xHH escapes back into bytes: "A\x20B" becomes "A B", as 2 * 16 + 0 is 32. A
// backslash without two hex digits after the x is copied as it stands.
std::string DecodeUdevText(const std::string& text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        c = LowerAscii(c);
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hex(text[i + 2]) >= 0 &&
            hex(text[i + 3]) >= 0) {
            out += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
            // Skips three characters, and the loop's own step skips the fourth of the escape.
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace qnsys

// Counts whole cylinders of 255 by 63 sectors and drops the remainder. With 512-byte sectors a
// cylinder is 8,225,280 bytes, so a disk of 1,000,000,000 bytes has 121. A zero sector size or a
// size of zero or less gives 0 cylinders instead of a division by zero.
TDiskGeometryValues DeriveDiskGeometry(int64_t sizeBytes, uint32_t sectorSize) {
    TDiskGeometryValues g;
    g.BytesPerSector = sectorSize;
    const int64_t cylinderBytes = int64_t{255} * 63 * sectorSize;
    g.Cylinders = (cylinderBytes > 0 && sizeBytes > 0) ? sizeBytes / cylinderBytes : 0;
    return g;
}


// ---------------------------------------------------------------------------
// Drive discovery

namespace {

// Joins vendor and model, but leaves the vendor out when it is just "ATA" or when the model
// already begins with it, so the name is not repeated. With an empty model the vendor stands
// alone, unless it is "ATA".
std::string ComposeFriendlyName(const std::string& vendor, const std::string& model) {
    const std::string v = Trim(vendor), m = Trim(model);
    if (v.empty() || SameText(v, "ATA") || StartsWithIgnoringCase(m, v.c_str())) return m;
    if (m.empty()) return v;
    return v + " " + m;
}

// A regular file reports its size through stat, but a block device does not, so anything that is
// neither file nor folder is opened and measured by seeking to its end. Failures and folders give
// 0, the same as an empty image.
int64_t ImageSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    if (S_ISREG(st.st_mode)) return st.st_size;
    if (S_ISDIR(st.st_mode)) return 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return end > 0 ? end : 0;
}

// Builds drive details from a device map entry. The entry's SectorSize must not be zero, because
// the size is reduced by a remainder.
TPhysicalDriveInfo MappedDriveInfo(const TDeviceMapDrive& e) {
    TPhysicalDriveInfo d;
    d.DriveNumber = e.Number;
    d.DevicePath = "\\\\.\\PhysicalDrive" + std::to_string(e.Number);
    d.SourcePath = e.ImagePath;
    d.SectorSize = e.SectorSize;
    d.PhysicalSectorSize = e.SectorSize;
    const int64_t size = ImageSize(e.ImagePath);
    // Only whole sectors count: an image of 1000 bytes with 512-byte sectors has a size of 512.
    d.SizeBytes = size - size % e.SectorSize;
    d.Vendor = e.Vendor;
    d.Model = e.Model;
    d.Revision = "1.0";
    d.Serial = e.Serial;
    d.MediaSerial = e.MediaSerial;
    d.FriendlyName = ComposeFriendlyName(e.Vendor, e.Model);
    d.Removable = e.Removable;
    d.BusType = e.BusType;
    d.BadSectors = e.BadSectors;
    return d;
}

// An empty tail is refused, so a bare "sd" does not pass as a disk name.
bool AllLetters(const std::string& s, size_t from) {
    if (from >= s.size()) return false;
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] < 'a' || s[i] > 'z') return false;
    return true;
}

// Tests the half-open range from..to; an empty range is refused.
bool AllDigits(const std::string& s, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Accepts whole disks and refuses their partitions and other block devices. "sda" passes but
// "sda1" has a digit in its tail; "nvme0n1" passes but "nvme0n1p1" has a 'p' among the digits
// after the 'n'.
bool IsWholeDiskName(const std::string& name) {
    if (name.rfind("xvd", 0) == 0) return AllLetters(name, 3);
    if (name.rfind("sd", 0) == 0 || name.rfind("hd", 0) == 0 || name.rfind("vd", 0) == 0) return AllLetters(name, 2);
    if (name.rfind("mmcblk", 0) == 0) return AllDigits(name, 6, name.size());
    if (name.rfind("nvme", 0) == 0) {
        const size_t n = name.find('n', 4);
        return n != std::string::npos && AllDigits(name, 4, n) && AllDigits(name, n + 1, name.size());
    }
    return false;
}

// Runs of letters compare shorter first, runs of digits by value.
bool NameOrderLess(const std::string& a, const std::string& b) {
    // Compares the names run by run, so "nvme2n1" comes before "nvme10n1" and "sdb" before "sdaa".
    // This order decides the drive numbers, so changing it renumbers the disks.
    size_t i = 0, j = 0;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        const bool da = isDigit(a[i]), db = isDigit(b[j]);
        size_t ie = i, je = j;
        while (ie < a.size() && isDigit(a[ie]) == da) ++ie;
        while (je < b.size() && isDigit(b[je]) == db) ++je;
        std::string ra = a.substr(i, ie - i), rb = b.substr(j, je - j);
        // Leading zeros are taken off so that the length comparison below ranks digit runs by
        // value; the last digit stays, which keeps "0" from becoming empty.
        if (da && db) {
            while (ra.size() > 1 && ra[0] == '0') ra.erase(0, 1);
            while (rb.size() > 1 && rb[0] == '0') rb.erase(0, 1);
        }
        if (da != db) return da;  // digits before letters
        if (ra.size() != rb.size()) return ra.size() < rb.size();
        if (ra != rb) return ra < rb;
        i = ie;
        j = je;
    }
    return (a.size() - i) < (b.size() - j);
}

// A power of two shares no bit with its predecessor: 4096 & 4095 is 0, while 520 & 519 is 512. lo
// must be above zero, or 0 itself would pass.
bool IsPowerOfTwoInRange(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi && (v & (v - 1)) == 0; }

// The serial from the by-id links of a disk, as udev names them
// ("ata-<model>_<serial>", "usb-<vendor>_<model>_<serial>-0:0", "virtio-<serial>").
std::string SerialFromByIdLinks(const std::string& name) {
    const std::string folder = qnsys::Path("/dev/disk/by-id");
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return {};
    std::string serial;
    while (dirent* e = ::readdir(dir)) {
        const std::string link = e->d_name;
        // Links named "wwn-" are passed over, and so are partition links.
        if (link == "." || link == ".." || link.rfind("wwn-", 0) == 0 || link.find("-part") != std::string::npos)
            continue;
        char target[4096];
        const ssize_t n = ::readlink((folder + "/" + link).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        // readlink does not end its text with a NUL; the read left one byte free for it.
        target[n] = 0;
        const char* base = std::strrchr(target, '/');
        // Links are relative paths such as "../../sda", so only the last component is compared
        // with the disk name.
        if (std::string(base ? base + 1 : target) != name) continue;
        std::string s;
        if (link.rfind("virtio-", 0) == 0) {
            s = link.substr(7);
        } else {
            const size_t us = link.rfind('_');
            if (us == std::string::npos) continue;
            // The serial is taken after the last underscore. A tail such as "-0:0" is cut only
            // when a colon follows the last dash, so "123-0:0" gives "123" while "AB-12" stays
            // whole.
            s = link.substr(us + 1);
            const size_t dash = s.rfind('-');
            if (dash != std::string::npos && s.find(':', dash) != std::string::npos) s.erase(dash);
        }
        if (!s.empty()) {
            serial = s;
            break;
        }
    }
    ::closedir(dir);
    return serial;
}

// Judges the bus from the disk's place in the device tree and from its name. The order of the
// tests matters: USB is tried first because USB disks are also named "sd", and the plain "sd" test
// comes last, after the more specific signs have been ruled out.
uint8_t BusTypeOfSysDisk(const std::string& name, const std::string& sysDir) {
    char resolved[PATH_MAX];
    std::string path;
    // /sys/block holds symbolic links, and only the resolved path shows the buses above the disk.
    // If it cannot be resolved, path stays empty and the name alone decides.
    if (::realpath(sysDir.c_str(), resolved)) path = resolved;
    const std::string root = SystemRoot();
    // The substituted root is removed first, so that folder names inside it are not taken for a
    // bus.
    if (!root.empty() && path.rfind(root, 0) == 0) path.erase(0, root.size());
    if (path.find("/usb") != std::string::npos) return QnBusTypeUsb;
    if (name.rfind("nvme", 0) == 0 || path.find("/nvme") != std::string::npos) return QnBusTypeNvme;
    if (name.rfind("mmcblk", 0) == 0 || path.find("/mmc") != std::string::npos) return QnBusTypeSd;
    if (name.rfind("hd", 0) == 0) return QnBusTypeAta;
    if (path.find("/ata") != std::string::npos) return QnBusTypeSata;
    if (name.rfind("vd", 0) == 0 || name.rfind("xvd", 0) == 0 || path.find("/virtio") != std::string::npos)
        return QnBusTypeVirtual;
    if (name.rfind("sd", 0) == 0) return QnBusTypeScsi;
    return QnBusTypeUnknown;
}

// Gathers a disk's details from several sources, the first non-empty one winning. Attributes that
// are missing or out of range leave the defaults of TPhysicalDriveInfo in place.
TPhysicalDriveInfo SysfsDriveInfo(const std::string& name, uint32_t number) {
    using namespace qnsys;
    const std::string sys = Path("/sys/block/" + name);
    TPhysicalDriveInfo d;
    d.DriveNumber = number;
    d.DevicePath = "\\\\.\\PhysicalDrive" + std::to_string(number);
    d.SysName = name;
    std::string devName;
    const std::string uevent = ReadAttribute(sys + "/uevent");
    for (size_t pos = 0; pos < uevent.size();) {
        size_t end = uevent.find('\n', pos);
        if (end == std::string::npos) end = uevent.size();
        const std::string line = uevent.substr(pos, end - pos);
        if (line.rfind("DEVNAME=", 0) == 0) devName = line.substr(8);
        pos = end + 1;
    }
    // DEVNAME is relative to /dev. One containing ".." is replaced by the sysfs name, so that the
    // path stays below that folder.
    if (devName.empty() || devName.find("..") != std::string::npos) devName = name;
    d.SourcePath = Path("/dev/" + devName);

    int64_t v = 0;
    // The logical size must be settled before the lines below, which use it as the lower bound of
    // the physical size and to round the disk size.
    if (ReadAttributeInt(sys + "/queue/logical_block_size", v) && IsPowerOfTwoInRange(v, 512, 65536))
        d.SectorSize = static_cast<uint32_t>(v);
    d.PhysicalSectorSize = d.SectorSize;
    if (ReadAttributeInt(sys + "/queue/physical_block_size", v) && IsPowerOfTwoInRange(v, d.SectorSize, 1 << 20))
        d.PhysicalSectorSize = static_cast<uint32_t>(v);
    int64_t sectors512 = 0;
    // sysfs counts this size in units of 512 bytes whatever the logical sector size is. The upper
    // bound keeps the multiplication by 512 within 64 bits.
    if (ReadAttributeInt(sys + "/size", sectors512) && sectors512 > 0 && sectors512 < (INT64_MAX >> 9)) {
        const int64_t bytes = sectors512 * 512;
        d.SizeBytes = bytes - bytes % d.SectorSize;
    }
    if (ReadAttributeInt(sys + "/removable", v)) d.Removable = v == 1;
    // The limit makes v * 1024 fit 32 bits: 0x3FFFFF * 1024 is 4,294,966,272.
    if (ReadAttributeInt(sys + "/queue/max_hw_sectors_kb", v) && v > 0 && v <= 0x3FFFFF)
        d.MaxTransferLength = static_cast<uint32_t>(v * 1024);
    if (ReadAttributeInt(sys + "/queue/dma_alignment", v) && v >= 0 && v <= 0xFFFF)
        d.AlignmentMask = static_cast<uint32_t>(v);

    d.Model = ReadAttribute(sys + "/device/model");
    if (d.Model.empty()) d.Model = ReadAttribute(sys + "/device/name");  // memory cards
    d.Vendor = ReadAttribute(sys + "/device/vendor");
    if (d.Vendor.rfind("0x", 0) == 0) d.Vendor.clear();  // a bus id, not a name
    d.Revision = ReadAttribute(sys + "/device/rev");
    if (d.Revision.empty()) d.Revision = ReadAttribute(sys + "/device/firmware_rev");
    if (d.Revision.empty()) d.Revision = ReadAttribute(sys + "/device/fwrev");

    d.Serial = ReadAttribute(sys + "/device/serial");
    if (d.Serial.empty()) d.Serial = ReadAttribute(sys + "/serial");
    if (d.Serial.empty()) {
        std::string page;
        // This is the raw SCSI unit serial number page: a four-byte header with the page code in
        // byte 1 and the length in byte 3, then the serial. The declared length is capped by the
        // bytes actually read.
        if (ReadWholeFile(sys + "/device/vpd_pg80", page, 4096) && page.size() > 4 &&
            static_cast<uint8_t>(page[1]) == 0x80) {
            const size_t len = std::min(page.size() - 4, static_cast<size_t>(static_cast<uint8_t>(page[3])));
            d.Serial = Trim(page.substr(4, len));
        }
    }
    const std::string dev = ReadAttribute(sys + "/dev");
    const size_t colon = dev.find(':');
    if (colon != std::string::npos) {
        int64_t major = 0, minor = 0;
        const std::string mj = dev.substr(0, colon), mn = dev.substr(colon + 1);
        if (std::from_chars(mj.data(), mj.data() + mj.size(), major).ec == std::errc() &&
            std::from_chars(mn.data(), mn.data() + mn.size(), minor).ec == std::errc() && major >= 0 && minor >= 0) {
            // udev fills in only what sysfs left empty.
            const auto props = UdevProperties(static_cast<uint32_t>(major), static_cast<uint32_t>(minor));
            if (d.Serial.empty()) d.Serial = UdevProperty(props, "ID_SERIAL_SHORT");
            if (d.Model.empty()) d.Model = DecodeUdevText(UdevProperty(props, "ID_MODEL_ENC"));
        }
    }
    if (d.Serial.empty()) d.Serial = SerialFromByIdLinks(name);
    d.Model = Trim(d.Model);
    d.Serial = Trim(d.Serial);
    // The name is composed after the trimming, from the final model.
    d.FriendlyName = ComposeFriendlyName(d.Vendor, d.Model);
    d.BusType = BusTypeOfSysDisk(name, sys);
    return d;
}

// Returns the disks in NameOrderLess order, because readdir gives no useful order. A disk's
// position in this list is its drive number.
std::vector<std::string> SysfsDiskNames() {
    std::vector<std::string> names;
    const std::string folder = qnsys::Path("/sys/block");
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (IsWholeDiskName(name)) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), NameOrderLess);
    return names;
}

}  // namespace

// A device map replaces the sysfs search completely, even when it lists no drives. Mapped drives
// carry their own numbers; sysfs disks are numbered by position from 0, so the numbers can shift
// when a disk is added or removed.
std::vector<TPhysicalDriveInfo> GetPhysicalDrives() {
    std::vector<TPhysicalDriveInfo> drives;
    if (auto map = CurrentDeviceMap()) {
        for (const auto& e : map->Drives) drives.push_back(MappedDriveInfo(e));
        return drives;
    }
    const auto names = SysfsDiskNames();
    for (size_t i = 0; i < names.size(); ++i) drives.push_back(SysfsDriveInfo(names[i], static_cast<uint32_t>(i)));
    return drives;
}

// Must number drives just as GetPhysicalDrives does. info is written only on success, and just the
// one drive is queried.
bool GetPhysicalDrive(uint32_t driveNumber, TPhysicalDriveInfo& info) {
    if (auto map = CurrentDeviceMap()) {
        for (const auto& e : map->Drives)
            if (e.Number == driveNumber) {
                info = MappedDriveInfo(e);
                return true;
            }
        return false;
    }
    const auto names = SysfsDiskNames();
    if (driveNumber >= names.size()) return false;
    info = SysfsDriveInfo(names[driveNumber], driveNumber);
    return true;
}

// ---------------------------------------------------------------------------
// Windows 9x services

namespace {
// Guards the driver and the Int13 table below.
std::mutex gLegacyLock;
TIosrvDriver gIosrvDriver;
bool gHaveInt13 = false;
TInt13Services gInt13;
}  // namespace

// While the driver is empty, opening the IOSRV device fails with ERROR_FILE_NOT_FOUND.
void SetIosrvDriver(TIosrvDriver driver) {
    std::lock_guard<std::mutex> lock(gLegacyLock);
    gIosrvDriver = std::move(driver);
}

// The table is all or nothing: one missing entry point makes it unavailable, and services is then
// left untouched. On success the caller gets its own copy.
bool LoadInt13Services(TInt13Services& services) {
    std::lock_guard<std::mutex> lock(gLegacyLock);
    if (!gHaveInt13) return false;
    const TInt13Services& s = gInt13;
    if (!s.Int13_GetDiskCount || !s.Int13_CheckExtension || !s.Int13_GetDriveGeometryEx ||
        !s.Int13_GetDriveGeometry || !s.Int13_ReadSectorsEx || !s.Int13_ReadSectors)
        return false;
    services = s;
    return true;
}

TIosrvDriver qndev::CurrentIosrvDriver() {
    std::lock_guard<std::mutex> lock(gLegacyLock);
    return gIosrvDriver;
}

// Copies the table, so the caller need not keep it alive; null withdraws the services.
void SetInt13Services(const TInt13Services* services) {
    std::lock_guard<std::mutex> lock(gLegacyLock);
    gHaveInt13 = services != nullptr;
    gInt13 = services ? *services : TInt13Services();
}

// ---------------------------------------------------------------------------
// Device handles

namespace {

// An open handle's entry. The device record is const and shared, so a read can go on using it
// without the lock; Position changes only under gHandleLock.
struct TDeviceSlot {
    std::shared_ptr<const TOpenDevice> Device;
    int64_t Position = 0;
};

std::mutex gHandleLock;
std::map<int, TDeviceSlot> gHandles;

// Takes ownership of fd: it is closed if registration fails and otherwise belongs to the table.
// The descriptor itself serves as the handle.
THandle RegisterHandle(THandle fd, std::shared_ptr<TOpenDevice> dev) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // The error is saved before close, which may change errno.
        SetLastError(errno);
        ::close(fd);
        return INVALID_HANDLE_VALUE;
    }
    // Device and inode are filled in now, before the record becomes reachable as const.
    dev->Dev = st.st_dev;
    dev->Ino = st.st_ino;
    std::lock_guard<std::mutex> lock(gHandleLock);
    gHandles[fd] = TDeviceSlot{std::move(dev), 0};
    SetLastError(0);
    return fd;
}

}  // namespace

// Returns the record of an open handle, with its position if asked for. An unknown handle gives
// null, sets ERROR_INVALID_HANDLE and leaves position unwritten.
std::shared_ptr<const TOpenDevice> qndev::LookUp(THandle device, int64_t* position) {
    std::shared_ptr<const TOpenDevice> dev;
    {
        std::lock_guard<std::mutex> lock(gHandleLock);
        const auto it = gHandles.find(device);
        if (it != gHandles.end()) {
            dev = it->second.Device;
            if (position) *position = it->second.Position;
        }
    }
    if (!dev) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Every close of a device handle goes through DeviceClose (FileClose
    // hands device handles to it), so an entry never outlives its descriptor.
    return dev;
}

namespace {

// At most nine digits are allowed, so the largest value, 999,999,999, fits 32 bits and stoul
// cannot throw.
bool ParseDriveNumber(const std::string& digits, uint32_t& number) {
    if (digits.empty() || digits.size() > 9) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    number = static_cast<uint32_t>(std::stoul(digits));
    return true;
}

THandle OpenPhysicalDrive(uint32_t number) {
    TPhysicalDriveInfo info;
    if (!GetPhysicalDrive(number, info)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const THandle fd = FileOpen(info.SourcePath, fmOpenRead | fmShareDenyNone);
    if (fd == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    auto dev = std::make_shared<TOpenDevice>();
    dev->Kind = TDeviceKind::Disk;
    dev->Length = info.SizeBytes;
    dev->SectorSize = info.SectorSize;
    dev->Drive = std::move(info);
    return RegisterHandle(fd, std::move(dev));
}

// Opens a volume by drive letter or volume name. Base is where the volume starts in the file that
// is opened, while DiskOffset is where it starts on the physical disk; reads use the first and the
// bad sector check uses the second.
THandle OpenVolume(const std::string& name) {
    TVolumeRecord vol;
    if (!FindVolume(name, vol) || vol.DevicePath.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto dev = std::make_shared<TOpenDevice>();
    dev->Kind = TDeviceKind::Volume;
    dev->Base = vol.DeviceOffset;
    dev->Length = vol.Length;
    // Must not be zero, because ReadDevice divides by it.
    dev->SectorSize = vol.SectorSize ? vol.SectorSize : 512;
    dev->PartitionNumber = vol.PartitionNumber;
    if (vol.OnPhysicalDrive && GetPhysicalDrive(vol.DiskNumber, dev->Drive)) {
        dev->OnDrive = true;
        dev->DiskOffset = vol.DiskOffset;
        // The volume is cut off at the end of its disk: one of 10 MiB starting at 1 MiB on an 8
        // MiB disk gets 7 MiB, and one starting beyond the end gets 0.
        dev->Length = std::max<int64_t>(0, std::min(vol.Length, dev->Drive.SizeBytes - vol.DiskOffset));
    } else {
        // With no physical drive found, a stand-alone drive record is made from the volume itself.
        TPhysicalDriveInfo& d = dev->Drive;
        d = TPhysicalDriveInfo();
        d.DriveNumber = 0;
        d.SourcePath = vol.DevicePath;
        d.SizeBytes = vol.Length;
        d.SectorSize = dev->SectorSize;
        d.PhysicalSectorSize = dev->SectorSize;
        d.Removable = vol.DriveType == DRIVE_REMOVABLE;
    }
    const THandle fd = FileOpen(vol.DevicePath, fmOpenRead | fmShareDenyNone);
    if (fd == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    return RegisterHandle(fd, std::move(dev));
}

THandle OpenIosrv() {
    {
        std::lock_guard<std::mutex> lock(gLegacyLock);
        if (!gIosrvDriver) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
    }
    // The driver has no file behind it, so /dev/null supplies a real descriptor. That gives the
    // handle a unique number and lets it be registered and closed like the others.
    const THandle fd = FileOpen("/dev/null", fmOpenRead | fmShareDenyNone);
    if (fd == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    auto dev = std::make_shared<TOpenDevice>();
    dev->Kind = TDeviceKind::Iosrv;
    return RegisterHandle(fd, std::move(dev));
}

// Bad sectors are counted from the start of the disk, so a volume's offset is shifted by
// DiskOffset first. With 512-byte sectors, 1024 bytes at disk offset 1024 cover sectors 2 to 3.
// The binary search needs the ranges sorted and not overlapping.
bool TouchesBadSector(const TOpenDevice& dev, int64_t offset, int64_t count) {
    const auto& bad = dev.Drive.BadSectors;
    if (bad.empty() || count <= 0) return false;
    const uint32_t ss = dev.Drive.SectorSize ? dev.Drive.SectorSize : 512;
    const int64_t start = dev.DiskOffset + offset;  // 0 for a disk
    const uint64_t first = static_cast<uint64_t>(start) / ss;
    const uint64_t last = static_cast<uint64_t>(start + count - 1) / ss;
    // The first range that ends at or after `first`.
    auto it = std::lower_bound(bad.begin(), bad.end(), first,
                               [](const TSectorRange& r, uint64_t s) { return r.Last < s; });
    // The range found ends at or after the first sector, so it overlaps the read exactly when it
    // also starts no later than the last one.
    return it != bad.end() && it->First <= last;
}

// The common path of both read calls. It returns the bytes read, 0 at the end of the device, or -1
// with the last error set.
int64_t ReadDevice(THandle device, const TOpenDevice& dev, void* buffer, int64_t count, int64_t offset) {
    if (dev.Kind == TDeviceKind::Iosrv) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return -1;
    }
    if (count < 0 || offset < 0 || (count > 0 && buffer == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (count == 0) return 0;
    // Offset and length must both be whole sectors, as with raw device reads on Windows. This is
    // tested before the end of the device, so a misaligned read past the end is an error and not
    // 0.
    if (offset % dev.SectorSize != 0 || count % dev.SectorSize != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (offset >= dev.Length) return 0;
    // A read over the end is shortened: with a length of 10240, 1024 bytes at 9728 become 512. Bad
    // sectors are then looked for only in the shortened range.
    const int64_t n = std::min(count, dev.Length - offset);
    if (TouchesBadSector(dev, offset, n)) {
        SetLastError(ERROR_CRC);
        return -1;
    }
    return FileReadAt(device, buffer, n, dev.Base + offset);
}

}  // namespace

// Chooses the kind of device from the form of the name; anything not recognised gives
// ERROR_FILE_NOT_FOUND.
THandle DeviceOpen(const std::string& deviceName) {
    const std::string& n = deviceName;
    uint32_t number = 0;
    if (StartsWithIgnoringCase(n, "\\\\.\\PhysicalDrive")) {
        // The prefix is 17 characters long, so the rest must be the number alone.
        if (!ParseDriveNumber(n.substr(17), number)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        return OpenPhysicalDrive(number);
    }
    if (SameText(n, "\\\\.\\IOSRV.VXD")) return OpenIosrv();
    // Only a single character before the colon fits six characters: "\\.\C:" passes "C:" on.
    if (n.size() == 6 && n.rfind("\\\\.\\", 0) == 0 && n[5] == ':') return OpenVolume(n.substr(4));
    if (StartsWithIgnoringCase(n, "\\\\?\\Volume{")) return OpenVolume(n);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

// Devices are opened for reading only, so any access bit outside GENERIC_READ is refused. An
// access of 0 is accepted and still gives a readable handle.
THandle DeviceOpen(const std::string& deviceName, uint32_t desiredAccess) {
    if ((desiredAccess & ~GENERIC_READ) != 0) {
        SetLastError(ERROR_WRITE_PROTECT);
        return INVALID_HANDLE_VALUE;
    }
    return DeviceOpen(deviceName);
}

// Returns false for a descriptor that is not in the table and leaves it open.
bool DeviceClose(THandle device) {
    bool ours = false;
    {
        std::lock_guard<std::mutex> lock(gHandleLock);
        // The entry is removed before the descriptor is closed. In the other order, another thread
        // could be given the same number and register it, and its new entry would be erased here.
        ours = gHandles.erase(device) > 0;
    }
    if (ours) ::close(device);
    return ours;
}

bool IsDeviceHandle(THandle device) { return LookUp(device) != nullptr; }

// Moves only the stored position, not the descriptor's own. A target beyond the end or off a
// sector boundary is accepted; the read that follows then returns 0 or is refused.
int64_t DeviceSeek(THandle device, int64_t offset, int origin) {
    int64_t position = 0;
    const auto dev = LookUp(device, &position);
    if (!dev) return -1;
    int64_t base;
    switch (origin) {
        case soFromBeginning: base = 0; break;
        case soFromCurrent: base = position; break;
        case soFromEnd: base = dev->Length; break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return -1;
    }
    // The first test catches overflow before the sum is formed; base is never negative, so a
    // negative offset cannot overflow.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const int64_t target = base + offset;
    std::lock_guard<std::mutex> lock(gHandleLock);
    const auto it = gHandles.find(device);
    // The lock was released after the lookup, so the handle may have been closed and its number
    // reused since. Comparing the records makes sure that the position goes to the same opening.
    if (it == gHandles.end() || it->second.Device != dev) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    it->second.Position = target;
    return target;
}

// Reads at the stored position and moves it on by the bytes actually read; at the end or on an
// error it stays where it was.
int64_t DeviceRead(THandle device, void* buffer, int64_t count) {
    int64_t position = 0;
    const auto dev = LookUp(device, &position);
    if (!dev) return -1;
    const int64_t n = ReadDevice(device, *dev, buffer, count, position);
    if (n > 0) {
        // The lock is not held during the read, so a slow device does not block other handles. The
        // entry is therefore looked up and checked again here.
        std::lock_guard<std::mutex> lock(gHandleLock);
        const auto it = gHandles.find(device);
        if (it != gHandles.end() && it->second.Device == dev) it->second.Position = position + n;
    }
    return n;
}

// Reads at a given offset and neither uses nor moves the stored position.
int64_t DeviceReadAt(THandle device, void* buffer, int64_t count, int64_t offset) {
    const auto dev = LookUp(device);
    if (!dev) return -1;
    return ReadDevice(device, *dev, buffer, count, offset);
}

