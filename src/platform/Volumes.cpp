/*
 * Presents Linux mounts and block devices as Windows-style volumes with letters, GUID names,
 * serials and free space. The records come from EnumVolumes: from the device map when there is
 * one, otherwise from mountinfo joined with sysfs and udev data by device number. FindVolume
 * searches a fresh enumeration at each call, so a letter can move to another volume when the
 * mounts change. A volume search keeps its own list of names, shared between threads under
 * gFindLock. GetVolumeOfPath goes the other way, from a path to its mount and on to the parts of
 * physical drives below it.
 */
#include "platform/Volumes.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/Devices.h"
#include "platform/Environment.h"
#include "platform/Files.h"

// ---------------------------------------------------------------------------
// mountinfo

namespace {

// Undoes the octal escapes (\040 blank, \011 tab, \012 line end, \134 backslash).
std::string DecodeOctalEscapes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash without three valid octal digits after it is kept as ordinary text.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
            // The first digit stops at 3 so that the value fits one byte: \377 is 255.
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a blank.
                out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Runs of blanks count as one separator, so no field is empty. Splitting has to come before the
// escapes are decoded, or a blank inside a mount point would break it into two fields.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        size_t e = i;
        while (e < line.size() && line[e] != ' ' && line[e] != '\t') ++e;
        fields.push_back(line.substr(i, e - i));
        i = e;
    }
    return fields;
}

// The whole text has to be a number that fits T, so "8x" is refused. value may already have been
// written when the answer is false.
template <typename T>
bool ParseNumber(const std::string& text, T& value) {
    if (text.empty()) return false;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

// Compares whole items of a comma-separated list, so "ro" is not found in "errors=remount-ro".
bool HasOption(const std::string& options, const std::string& option) {
    size_t pos = 0;
    while (pos <= options.size()) {
        size_t comma = options.find(',', pos);
        if (comma == std::string::npos) comma = options.size();
        if (options.compare(pos, comma - pos, option) == 0) return true;
        pos = comma + 1;
    }
    return false;
}

// The text after "key=" in the first matching item. A bare key without "=" does not match, and an
// empty answer means either no such key or an empty value.
std::string OptionValue(const std::string& options, const std::string& key) {
    size_t pos = 0;
    while (pos < options.size()) {
        size_t comma = options.find(',', pos);
        if (comma == std::string::npos) comma = options.size();
        const std::string item = options.substr(pos, comma - pos);
        if (item.size() > key.size() && item.compare(0, key.size(), key) == 0 && item[key.size()] == '=')
            return item.substr(key.size() + 1);
        pos = comma + 1;
    }
    return {};
}

// Whether folder is path or one of its parent folders (both absolute and normalised).
bool FolderHolds(const std::string& folder, const std::string& path) {
    // The root needs its own case: it ends in the slash that the test below expects after the
    // folder's name.
    if (folder == "/") return !path.empty() && path[0] == '/';
    if (path.compare(0, folder.size(), folder) != 0) return false;
    // The next character must be a slash, so that "/mnt/a" does not hold "/mnt/ab".
    return path.size() == folder.size() || path[folder.size()] == '/';
}

}  // namespace

// Turns the text of mountinfo into entries in file order, which FindMountForPath and the letter
// assignment depend on. A line that does not parse is skipped and the rest are still read.
std::vector<TMountInfoEntry> ParseMountInfo(const std::string& text) {
    std::vector<TMountInfoEntry> entries;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::vector<std::string> f = SplitFields(text.substr(pos, end - pos));
        // Moved on before any test, so that a skipped line cannot hold up the loop.
        pos = end + 1;
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        if (f.size() < 10) continue;
        TMountInfoEntry e;
        const size_t colon = f[2].find(':');
        if (!ParseNumber(f[0], e.MountId) || !ParseNumber(f[1], e.ParentId) || colon == std::string::npos ||
            !ParseNumber(f[2].substr(0, colon), e.Major) || !ParseNumber(f[2].substr(colon + 1), e.Minor))
            continue;
        // The number of optional fields varies, so the lone "-" is searched for. With one optional
        // field it is at index 7, the type at 8 and the source at 9.
        size_t sep = 6;
        while (sep < f.size() && f[sep] != "-") ++sep;
        // The type and the source must both follow the separator; the super options may be
        // missing.
        if (sep + 2 >= f.size()) continue;
        e.Root = DecodeOctalEscapes(f[3]);
        e.MountPoint = DecodeOctalEscapes(f[4]);
        if (e.MountPoint.empty() || e.MountPoint[0] != '/') continue;
        e.MountOptions = f[5];
        e.FsType = DecodeOctalEscapes(f[sep + 1]);
        e.Source = DecodeOctalEscapes(f[sep + 2]);
        if (sep + 3 < f.size()) e.SuperOptions = f[sep + 3];
        entries.push_back(std::move(e));
    }
    return entries;
}

// Answers the index of the deepest mount that holds path, or -1. path has to be absolute and
// normalised, since only text is compared.
int FindMountForPath(const std::vector<TMountInfoEntry>& entries, const std::string& path) {
    int best = -1;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& mp = entries[i].MountPoint;
        if (!FolderHolds(mp, path)) continue;
        // With equal lengths the later entry wins, because a mount on the same folder covers the
        // earlier one.
        if (best < 0 || mp.size() >= entries[static_cast<size_t>(best)].MountPoint.size()) best = static_cast<int>(i);
    }
    return best;
}

// ---------------------------------------------------------------------------
// Volume discovery

namespace {

// Changes ASCII letters only; the bytes of UTF-8 characters stay as they are and the locale plays
// no part.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path without a slash, or with its only slash in front, gives "/".
std::string DirName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// 128 bits from two FNV-1a hashes, as a lower-case GUID text.
std::string GuidFromIdentity(const std::string& identity) {
    // The two hashes start from different values, and the second is also folded into itself, so
    // they do not run in step. The same identity gives the same text in every run, which keeps
    // volume names stable.
    uint64_t h1 = 0xcbf29ce484222325ull, h2 = 0x84222325cbf29ce4ull;
    for (unsigned char c : identity) {
        h1 = (h1 ^ c) * 0x100000001b3ull;
        h2 = (h2 ^ c) * 0x100000001b3ull;
        h2 ^= h2 >> 29;
    }
    // The text has 36 characters and a terminating zero. It uses all bits of both hashes: 32, 16
    // and 16 of the first, 16 and 48 of the second.
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<uint32_t>(h1 >> 32),
                  static_cast<uint32_t>((h1 >> 16) & 0xFFFF), static_cast<uint32_t>(h1 & 0xFFFF),
                  static_cast<uint32_t>(h2 >> 48), static_cast<unsigned long long>(h2 & 0xFFFFFFFFFFFFull));
    return text;
}

bool IsGuidText(const std::string& s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // The dashes of the 8-4-4-4-12 form.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Picks the most lasting identity on hand: the file system's UUID, then the partition's, then the
// place on the disk. One that has GUID form is used as it is; another, such as "ABCD-1234", is
// hashed. The prefixes keep equal texts from different sources from giving the same name.
std::string VolumeNameFrom(const std::string& fsUuid, const std::string& partUuid, const std::string& identity) {
    std::string guid;
    if (IsGuidText(fsUuid)) guid = Lower(fsUuid);
    else if (!fsUuid.empty()) guid = GuidFromIdentity("fs:" + fsUuid);
    else if (IsGuidText(partUuid)) guid = Lower(partUuid);
    else if (!partUuid.empty()) guid = GuidFromIdentity("part:" + partUuid);
    else guid = GuidFromIdentity("at:" + identity);
    return "\\\\?\\Volume{" + guid + "}\\";
}

// The 32-bit serial of a file-system UUID: its last 8 hex digits ("ABCD-1234" of FAT gives ABCD1234).
uint32_t SerialFromUuid(const std::string& uuid) {
    std::string hex;
    for (char c : uuid)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) hex += c;
    // Eight hex digits at most are left, so the number fits 32 bits. A UUID without hex digits
    // gives 0.
    if (hex.size() > 8) hex = hex.substr(hex.size() - 8);
    uint32_t v = 0;
    if (!hex.empty()) std::from_chars(hex.data(), hex.data() + hex.size(), v, 16);
    return v;
}

// The file-system name as the volume information reports it.
std::string WindowsFileSystemName(const std::string& fsType, const std::string& udevType, const std::string& version) {
    // The udev type goes first because the mount table may name only the driver, as "fuseblk" does
    // for an NTFS volume mounted through FUSE.
    const std::string t = udevType.empty() ? fsType : udevType;
    if (t == "ntfs" || t == "ntfs3" || t == "ntfs-3g") return "NTFS";
    // Anything but an explicit FAT32 version is reported as "FAT".
    if (t == "vfat" || t == "msdos" || t == "fat") return version == "FAT32" ? "FAT32" : "FAT";
    if (t == "exfat") return "exFAT";
    if (t == "iso9660") return "CDFS";
    if (t == "udf") return "UDF";
    // An empty name makes GetVolumeInformationA report an unrecognised volume.
    if (t.empty() || t == "fuseblk") return {};
    return Upper(t);
}

// The sysfs folder of a block device, resolved ("" when there is none).
std::string SysBlockFolder(const std::string& link) {
    char resolved[PATH_MAX];
    // The links have to be resolved: only in the real device tree does a partition's folder lie
    // inside its disk's, and ReadBlockNode finds the disk as the parent folder.
    if (!::realpath(link.c_str(), resolved)) return {};
    return resolved;
}

// Sizes, starts and partition numbers stay 0 when sysfs gives no usable value.
struct TBlockNode {
    std::string Name;        // "sda1"
    std::string Folder;      // its sysfs folder
    bool IsPartition = false;
    std::string DiskName;    // the whole disk of a partition, or Name
    std::string DiskFolder;
    int64_t StartBytes = 0;  // a partition's start on its disk
    int64_t SizeBytes = 0;
    uint32_t PartitionNumber = 0;
};

// Fills node from its sysfs folder. It fails only for an empty folder name; attributes that cannot
// be read leave their defaults.
bool ReadBlockNode(const std::string& folder, TBlockNode& node) {
    if (folder.empty()) return false;
    node.Folder = folder;
    node.Name = BaseName(folder);
    int64_t v = 0;
    // Only partitions have this attribute, so reading it also tells a partition from a whole disk.
    node.IsPartition = qnsys::ReadAttributeInt(folder + "/partition", v);
    if (node.IsPartition && v > 0 && v < 0x10000) node.PartitionNumber = static_cast<uint32_t>(v);
    // sysfs counts size and start in units of 512 bytes whatever the device's block size is. The
    // upper bound keeps the multiplication within int64_t.
    if (qnsys::ReadAttributeInt(folder + "/size", v) && v > 0 && v < (INT64_MAX >> 9)) node.SizeBytes = v * 512;
    if (node.IsPartition) {
        // For ".../sda/sda1" the folder is ".../sda" and the disk's name "sda".
        node.DiskFolder = DirName(folder);
        node.DiskName = BaseName(node.DiskFolder);
        if (qnsys::ReadAttributeInt(folder + "/start", v) && v >= 0 && v < (INT64_MAX >> 9)) node.StartBytes = v * 512;
    } else {
        node.DiskFolder = folder;
        node.DiskName = node.Name;
    }
    return true;
}

bool BlockNodeOfNumber(uint32_t major, uint32_t minor, TBlockNode& node) {
    return ReadBlockNode(
        SysBlockFolder(qnsys::Path("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor))), node);
}

bool BlockNodeOfName(const std::string& name, TBlockNode& node) {
    // The name becomes part of a path, so anything that could lead out of the folder is refused.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
    return ReadBlockNode(SysBlockFolder(qnsys::Path("/sys/class/block/" + name)), node);
}

// The result points into drives and is good only as long as that vector is unchanged.
const TPhysicalDriveInfo* DriveBySysName(const std::vector<TPhysicalDriveInfo>& drives, const std::string& name) {
    for (const auto& d : drives)
        if (!d.SysName.empty() && d.SysName == name) return &d;
    return nullptr;
}

// The parts of physical drives under a block device (itself, or what lies
// under a device-mapper or RAID device), bounded against loops.
void CollectExtents(const TBlockNode& node, const std::vector<TPhysicalDriveInfo>& drives,
                    std::vector<TVolumeDiskExtent>& extents, int depth) {
    // At either limit the walk stops without an error, and the extents found so far stand.
    if (depth > 16 || extents.size() > 256) return;
    // A known physical drive ends the descent. Otherwise the devices below are visited: a dm-0 on
    // sda2 and sdb1 gives two extents, each with the start and size of its partition.
    if (const TPhysicalDriveInfo* d = DriveBySysName(drives, node.DiskName)) {
        extents.push_back({d->DriveNumber, node.IsPartition ? node.StartBytes : 0, node.SizeBytes});
        return;
    }
    DIR* dir = ::opendir((node.Folder + "/slaves").c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(dir);
    // readdir gives no fixed order; sorting makes the order of the extents repeatable.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        TBlockNode slave;
        if (BlockNodeOfName(n, slave)) CollectExtents(slave, drives, extents, depth + 1);
    }
}

// Leaves out RAM disks (major 1) and loop devices (major 7). The name tests also catch zram, whose
// major number is not fixed. rfind with position 0 is a test for a prefix.
bool IsSkippedDevice(const std::string& name, uint32_t major) {
    return major == 7 || major == 1 || name.rfind("loop", 0) == 0 || name.rfind("ram", 0) == 0 ||
           name.rfind("zram", 0) == 0;
}

// Prefers the kernel's DEVNAME, which can differ from the sysfs name, and falls back to the latter
// when DEVNAME is missing or contains "..".
std::string DevicePathOf(const TBlockNode& node) {
    std::string devName;
    const std::string uevent = qnsys::ReadAttribute(node.Folder + "/uevent");
    for (size_t pos = 0; pos < uevent.size();) {
        size_t end = uevent.find('\n', pos);
        if (end == std::string::npos) end = uevent.size();
        if (uevent.compare(pos, 8, "DEVNAME=") == 0) devName = uevent.substr(pos + 8, end - pos - 8);
        pos = end + 1;
    }
    if (devName.empty() || devName.find("..") != std::string::npos) devName = node.Name;
    return qnsys::Path("/dev/" + devName);
}

std::vector<TMountInfoEntry> CurrentMounts() {
    std::string text;
    // An unreadable table counts as no mounts, so SystemVolumes then answers an empty list.
    if (!qnsys::ReadWholeFile(qnsys::Path("/proc/self/mountinfo"), text, 16 << 20)) return {};
    return ParseMountInfo(text);
}

// Builds the records from the device map alone, without asking the system about mounts.
std::vector<TVolumeRecord> MappedVolumes(const TDeviceMap& map) {
    std::vector<TVolumeRecord> out;
    for (const auto& v : map.Volumes) {
        const TDeviceMapDrive* drive = nullptr;
        for (const auto& d : map.Drives)
            if (d.Number == v.Drive) drive = &d;
        // A volume that names a drive not in the map is left out.
        if (!drive) continue;
        TVolumeRecord r;
        r.Letter = v.Letter;
        // With no UUIDs the name is hashed from the drive's number and serial and the volume's
        // start and length; changing any of them in the map renames the volume.
        r.GUIDName = VolumeNameFrom({}, {},
                                    "map:" + std::to_string(drive->Number) + ":" + drive->Serial + ":" +
                                        std::to_string(v.Start) + ":" + std::to_string(v.Length));
        r.MountPoint = v.MountPoint;
        r.Label = v.Label;
        r.FileSystemName = v.FileSystem;
        r.Serial = v.Serial;
        r.DriveType = drive->Removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
        r.DevicePath = drive->ImagePath;
        // DevicePath is the image of the drive, so the volume's data begins at its start on the
        // drive and not at 0.
        r.DeviceOffset = v.Start;
        r.Length = v.Length;
        r.SectorSize = drive->SectorSize;
        r.OnPhysicalDrive = true;
        r.DiskNumber = drive->Number;
        r.DiskOffset = v.Start;
        r.PartitionNumber = v.PartitionNumber;
        // Makes SpaceOfVolume use the figures of the map instead of asking statvfs.
        r.HasFreeBytes = true;
        r.FreeBytes = v.FreeBytes;
        out.push_back(std::move(r));
    }
    return out;
}

// Makes one record for each mounted block device, however often it is mounted, then hands out the
// letters.
std::vector<TVolumeRecord> SystemVolumes() {
    const std::vector<TMountInfoEntry> mounts = CurrentMounts();
    const std::vector<TPhysicalDriveInfo> drives = GetPhysicalDrives();
    std::vector<TVolumeRecord> out;
    // seen, rootMount and out run in parallel: index k stands for the same device in all three.
    // Nothing may leave the loop body between the first push and the last.
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    std::vector<size_t> rootMount;  // index into mounts of each record's mount
    for (size_t i = 0; i < mounts.size(); ++i) {
        const TMountInfoEntry& m = mounts[i];
        if (m.Major == 0) continue;  // no block device (proc, tmpfs, network ...)
        const std::pair<uint32_t, uint32_t> number{m.Major, m.Minor};
        const auto at = std::find(seen.begin(), seen.end(), number);
        if (at != seen.end()) {
            // A later mount of the device's root is the mount point when the first was a sub-folder.
            const size_t k = static_cast<size_t>(at - seen.begin());
            // Only the mount point and the read-only flag belong to the mount; the other values
            // describe the device and stay. Once a mount of the root is taken, later ones do not
            // replace it.
            if (mounts[rootMount[k]].Root != "/" && m.Root == "/") {
                out[k].MountPoint = m.MountPoint;
                out[k].ReadOnly = HasOption(m.MountOptions, "ro");
                rootMount[k] = i;
            }
            continue;
        }
        TBlockNode node;
        if (!BlockNodeOfNumber(m.Major, m.Minor, node) || IsSkippedDevice(node.Name, m.Major)) continue;
        seen.push_back(number);
        rootMount.push_back(i);
        const auto props = qnsys::UdevProperties(m.Major, m.Minor);
        TVolumeRecord r;
        r.SysName = node.Name;
        r.MountPoint = m.MountPoint;
        r.ReadOnly = HasOption(m.MountOptions, "ro");
        // The encoded label is preferred because it can be decoded exactly, while udev replaces
        // awkward characters in the plain one.
        r.Label = qnsys::DecodeUdevText(qnsys::UdevProperty(props, "ID_FS_LABEL_ENC"));
        if (r.Label.empty()) r.Label = qnsys::UdevProperty(props, "ID_FS_LABEL");
        r.FileSystemName = WindowsFileSystemName(m.FsType, qnsys::UdevProperty(props, "ID_FS_TYPE"),
                                                 qnsys::UdevProperty(props, "ID_FS_VERSION"));
        const std::string fsUuid = qnsys::UdevProperty(props, "ID_FS_UUID");
        r.Serial = SerialFromUuid(fsUuid);
        r.DevicePath = DevicePathOf(node);
        r.Length = node.SizeBytes;
        int64_t v = 0;
        // Read from the disk's folder, as partitions have no queue of their own. A value that is
        // not a power of two within 512..65536 is ignored and the record's default stays; v & (v -
        // 1) is 0 just for powers of two.
        if (qnsys::ReadAttributeInt(node.DiskFolder + "/queue/logical_block_size", v) && v >= 512 && v <= 65536 &&
            (v & (v - 1)) == 0)
            r.SectorSize = static_cast<uint32_t>(v);
        if (qnsys::ReadAttributeInt(node.DiskFolder + "/removable", v) && v == 1) r.DriveType = DRIVE_REMOVABLE;
        if (node.DiskName.rfind("fd", 0) == 0) r.DriveType = DRIVE_REMOVABLE;
        // Comes after the removable test on purpose: optical drives report themselves as removable
        // too, and the later assignment wins.
        if (node.DiskName.rfind("sr", 0) == 0) r.DriveType = DRIVE_CDROM;
        std::vector<TVolumeDiskExtent> extents;
        CollectExtents(node, drives, extents, 0);
        const TPhysicalDriveInfo* disk = DriveBySysName(drives, node.DiskName);
        if (disk) {
            r.OnPhysicalDrive = true;
            r.DiskNumber = disk->DriveNumber;
            r.DiskOffset = node.IsPartition ? node.StartBytes : 0;
            r.PartitionNumber = node.PartitionNumber;
        } else {
            // The volume does not lie directly on a known drive, so the drives below it are
            // listed, each once even when several extents share it.
            for (const auto& e : extents)
                if (std::find(r.UnderlyingDrives.begin(), r.UnderlyingDrives.end(), e.DiskNumber) ==
                    r.UnderlyingDrives.end())
                    r.UnderlyingDrives.push_back(e.DiskNumber);
        }
        // Counts only when the device has neither a file-system nor a partition UUID. A name made
        // from it changes when the device is renamed, moved or resized.
        const std::string identity = node.DiskName + ":" + (disk ? disk->Serial : std::string()) + ":" +
                                     std::to_string(r.DiskOffset) + ":" + std::to_string(r.Length) + ":" + node.Name;
        r.GUIDName = VolumeNameFrom(fsUuid, qnsys::UdevProperty(props, "ID_PART_ENTRY_UUID"), identity);
        out.push_back(std::move(r));
    }
    // Letters: fd0 A:, fd1 B:, "/" C:, the others D: to Z: in mount order.
    bool used[26] = {};
    // The fixed letters are given out in a pass of their own, so that the second pass cannot hand
    // them to another volume.
    for (auto& r : out) {
        if (r.SysName == "fd0") r.Letter = 'A';
        else if (r.SysName == "fd1") r.Letter = 'B';
        else if (r.MountPoint == "/") r.Letter = 'C';
        if (r.Letter) used[r.Letter - 'A'] = true;
    }
    // Index 3 is D. A, B and C are not given to other volumes even when they are free: "/",
    // "/home" and "/data" become C, D and E.
    int next = 3;
    for (auto& r : out) {
        if (r.Letter) continue;
        while (next < 26 && used[next]) ++next;
        // Volumes beyond Z keep letter 0 and can be found only by their GUID name.
        if (next >= 26) break;
        r.Letter = static_cast<char>('A' + next);
        used[next] = true;
    }
    return out;
}

// "C:", "C:\", "\\.\C:" give the letter; 0 otherwise.
char LetterOfName(const std::string& name) {
    std::string n = name;
    if (n.size() >= 4 && n.compare(0, 4, "\\\\.\\") == 0) n.erase(0, 4);
    if (n.size() == 3 && n[2] == '\\') n.pop_back();
    if (n.size() != 2 || n[1] != ':') return 0;
    // Clearing bit 0x20 turns a lower-case ASCII letter into its capital, 'c' (0x63) into 'C'
    // (0x43). The range test then refuses whatever is not a letter.
    const char c = static_cast<char>(n[0] & ~0x20);
    return c >= 'A' && c <= 'Z' ? c : 0;
}

// Removes a single backslash, so that names with and without the final one compare equal.
std::string WithoutFinalBackslash(std::string s) {
    if (!s.empty() && s.back() == '\\') s.pop_back();
    return s;
}

}  // namespace

// A device map replaces the system's volumes entirely; the two are never mixed.
std::vector<TVolumeRecord> EnumVolumes() {
    std::vector<TVolumeRecord> volumes;
    if (auto map = CurrentDeviceMap()) volumes = MappedVolumes(*map);
    else volumes = SystemVolumes();
    // Volumes with a letter come first, in letter order. The stable sort keeps those without one
    // in the order they were found.
    std::stable_sort(volumes.begin(), volumes.end(), [](const TVolumeRecord& a, const TVolumeRecord& b) {
        if ((a.Letter != 0) != (b.Letter != 0)) return a.Letter != 0;
        return a.Letter < b.Letter;
    });
    return volumes;
}

// Finds a volume by letter or by GUID name, ignoring case. volume is left alone when the answer is
// false.
bool FindVolume(const std::string& name, TVolumeRecord& volume) {
    const char letter = LetterOfName(name);
    const std::string guidName = Lower(WithoutFinalBackslash(name));
    // A name of neither form fails before anything is enumerated. GetDiskFreeSpaceExA counts on
    // that to tell a plain path from a volume name.
    if (!letter && guidName.rfind("\\\\?\\volume{", 0) != 0) return false;
    for (const auto& v : EnumVolumes()) {
        if (letter ? v.Letter == letter : Lower(WithoutFinalBackslash(v.GUIDName)) == guidName) {
            volume = v;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// The Windows volume functions

uint32_t GetLogicalDrives() {
    // Bit 0 stands for A, so a system with only C and D gives 4 + 8 = 12.
    uint32_t mask = 0;
    for (const auto& v : EnumVolumes())
        if (v.Letter) mask |= 1u << (v.Letter - 'A');
    // Cleared so that a caller can tell an empty mask from a failure.
    SetLastError(0);
    return mask;
}

// An unknown name is reported through the result alone; the last error is not set here.
uint32_t GetDriveTypeA(const std::string& rootPathName) {
    TVolumeRecord v;
    if (!FindVolume(rootPathName, v)) return DRIVE_NO_ROOT_DIR;
    return v.DriveType;
}

bool GetVolumeInformationA(const std::string& rootPathName, std::string* volumeName, uint32_t* volumeSerialNumber,
                           uint32_t* maximumComponentLength, uint32_t* fileSystemFlags, std::string* fileSystemName) {
    TVolumeRecord v;
    if (!FindVolume(rootPathName, v)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // Tested before anything is written, so no result is changed on failure. Null pointers below
    // mean that the caller does not want that value.
    if (v.FileSystemName.empty()) {
        SetLastError(ERROR_UNRECOGNIZED_VOLUME);
        return false;
    }
    if (volumeName) *volumeName = v.Label;
    if (volumeSerialNumber) *volumeSerialNumber = v.Serial;
    if (maximumComponentLength) *maximumComponentLength = 255;
    if (fileSystemFlags) {
        // Each volume is reported as keeping the case of names. All but NTFS, the FAT family and
        // exFAT are also reported as telling names apart by case; the prefix test covers "FAT" and
        // "FAT32".
        uint32_t flags = FILE_CASE_PRESERVED_NAMES;
        if (v.FileSystemName != "NTFS" && v.FileSystemName.rfind("FAT", 0) != 0 && v.FileSystemName != "exFAT")
            flags |= FILE_CASE_SENSITIVE_SEARCH;
        if (v.ReadOnly) flags |= FILE_READ_ONLY_VOLUME;
        *fileSystemFlags = flags;
    }
    if (fileSystemName) *fileSystemName = v.FileSystemName;
    SetLastError(0);
    return true;
}

namespace {

// Free counts all free bytes, Available those that an unprivileged process may use; the difference
// is what the file system holds in reserve.
struct TSpace {
    uint64_t Total = 0, Free = 0, Available = 0;
    uint32_t ClusterBytes = 4096;
};

bool SpaceOfFolder(const std::string& folder, TSpace& s) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) {
        SetLastError(errno);
        return false;
    }
    // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is 0.
    const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    s.Total = uint64_t{st.f_blocks} * unit;
    s.Free = uint64_t{st.f_bfree} * unit;
    s.Available = uint64_t{st.f_bavail} * unit;
    s.ClusterBytes = unit > 0 && unit <= 0x10000000 ? static_cast<uint32_t>(unit) : 4096;
    return true;
}

bool SpaceOfVolume(const TVolumeRecord& v, TSpace& s) {
    // Takes the space from the record when it carries its own figures or has no mount point to ask
    // statvfs about.
    if (v.HasFreeBytes || v.MountPoint.empty()) {
        s.Total = static_cast<uint64_t>(std::max<int64_t>(0, v.Length));
        s.Free = s.Available = static_cast<uint64_t>(std::clamp<int64_t>(v.FreeBytes, 0, v.Length));
        s.ClusterBytes = std::max<uint32_t>(v.SectorSize, 4096);
        if (s.ClusterBytes % v.SectorSize) s.ClusterBytes = v.SectorSize;
        return true;
    }
    return SpaceOfFolder(v.MountPoint, s);
}

// The nearest existing folder that holds path, made absolute and free of links; "" when none.
std::string ExistingParent(const std::string& path, std::string& rest) {
    // Walks upwards until realpath succeeds and gathers the missing end in rest. With only "/data"
    // present, "/data/new/file" gives "/data" and the rest "/new/file". If path itself exists it
    // is returned whole, even when it is a file, and rest is empty.
    std::string p = path;
    if (p.empty()) return {};
    if (p[0] != '/') {
        const std::string cwd = GetCurrentDir();
        if (cwd.empty()) return {};
        p = cwd + "/" + p;
    }
    rest.clear();
    // The bound ends the walk for paths with a very large number of parts; the answer is then
    // empty.
    for (int guard = 0; guard < 4096; ++guard) {
        char resolved[PATH_MAX];
        if (::realpath(p.c_str(), resolved)) return resolved;
        const size_t slash = p.find_last_of('/');
        if (slash == std::string::npos || p == "/") return {};
        // The slash goes along with the name, so a rest that is not empty starts with one and can
        // be appended to the folder directly.
        rest = p.substr(slash) + rest;
        p = slash == 0 ? std::string("/") : p.substr(0, slash);
    }
    return {};
}

}  // namespace

bool GetDiskFreeSpaceA(const std::string& rootPathName, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                       uint32_t* numberOfFreeClusters, uint32_t* totalNumberOfClusters) {
    TVolumeRecord v;
    if (!FindVolume(rootPathName, v)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    TSpace s;
    // The last error has already been set by SpaceOfFolder.
    if (!SpaceOfVolume(v, s)) return false;
    const uint32_t sector = v.SectorSize ? v.SectorSize : 512;
    const uint32_t cluster = std::max(s.ClusterBytes, sector);
    // Counts too large for 32 bits are held at the maximum instead of wrapping to a small number.
    auto cut = [](uint64_t n) { return static_cast<uint32_t>(std::min<uint64_t>(n, 0xFFFFFFFFu)); };
    if (sectorsPerCluster) *sectorsPerCluster = cluster / sector;
    if (bytesPerSector) *bytesPerSector = sector;
    // Uses the space open to the caller, not all free space, so it can be less than
    // GetDiskFreeSpaceExA's total of free bytes suggests.
    if (numberOfFreeClusters) *numberOfFreeClusters = cut(s.Available / cluster);
    if (totalNumberOfClusters) *totalNumberOfClusters = cut(s.Total / cluster);
    SetLastError(0);
    return true;
}

bool GetDiskFreeSpaceExA(const std::string& directoryName, uint64_t* freeBytesAvailable, uint64_t* totalBytes,
                         uint64_t* totalFreeBytes) {
    TSpace s;
    TVolumeRecord v;
    // A letter or GUID name is tried first; anything else is taken as a path. The path need not
    // exist, because its nearest existing parent lies on the same file system.
    if (FindVolume(directoryName, v)) {
        if (!SpaceOfVolume(v, s)) return false;
    } else {
        std::string rest;
        const std::string folder = ExistingParent(directoryName, rest);
        if (folder.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        if (!SpaceOfFolder(folder, s)) return false;
    }
    if (freeBytesAvailable) *freeBytesAvailable = s.Available;
    if (totalBytes) *totalBytes = s.Total;
    if (totalFreeBytes) *totalFreeBytes = s.Free;
    SetLastError(0);
    return true;
}

// Accepts what FindVolume accepts, a letter or a GUID name; the folder of a mount is not
// recognised.
bool GetVolumeNameForVolumeMountPointA(const std::string& volumeMountPoint, std::string& volumeName) {
    TVolumeRecord v;
    if (!FindVolume(volumeMountPoint, v)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    volumeName = v.GUIDName;
    SetLastError(0);
    return true;
}

// ---------------------------------------------------------------------------
// Volume enumeration

namespace {

// The names as they were when the search began, so volumes that come or go later do not disturb
// it. Next is the index of the name to hand out next.
struct TFindVolume {
    std::vector<std::string> Names;
    size_t Next = 0;
};

// Guards both gFinds and gNextFind; the search functions may be called from several threads.
std::mutex gFindLock;
std::map<THandle, TFindVolume> gFinds;
// Search handles start far above the descriptor numbers a process normally has, which keeps the
// two uses of THandle apart.
THandle gNextFind = 0x40000000;

}  // namespace

THandle FindFirstVolumeA(std::string& volumeName) {
    TFindVolume f;
    // The enumeration reads many system files, so it is done before the lock is taken and does not
    // hold up other searches.
    for (const auto& v : EnumVolumes()) f.Names.push_back(v.GUIDName);
    if (f.Names.empty()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return INVALID_HANDLE_VALUE;
    }
    volumeName = f.Names[0];
    // The first name is handed out by this call, so FindNextVolumeA goes on with the second.
    f.Next = 1;
    std::lock_guard<std::mutex> lock(gFindLock);
    // Starts again before the increment could overflow THandle.
    if (gNextFind >= INT_MAX - 1) gNextFind = 0x40000000;
    const THandle h = gNextFind++;
    // The entry stays in the table until FindVolumeClose, even after the last name has been read.
    gFinds[h] = std::move(f);
    SetLastError(0);
    return h;
}

bool FindNextVolumeA(THandle findVolume, std::string& volumeName) {
    std::lock_guard<std::mutex> lock(gFindLock);
    const auto it = gFinds.find(findVolume);
    if (it == gFinds.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // The end of the list leaves the handle valid; further calls give the same answer until it is
    // closed.
    if (it->second.Next >= it->second.Names.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    volumeName = it->second.Names[it->second.Next++];
    SetLastError(0);
    return true;
}

bool FindVolumeClose(THandle findVolume) {
    std::lock_guard<std::mutex> lock(gFindLock);
    // erase answers 0 for an unknown handle, so closing the same one twice fails the second time.
    if (gFinds.erase(findVolume) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The volume of a path

namespace {

// Fails only when no mount holds path. In the other cases it answers true with what is known, so
// an empty Extents means that no physical drive was found. path must be absolute and free of
// links.
bool SystemVolumeOfPath(const std::string& path, TPathVolume& out, int depth) {
    const std::vector<TMountInfoEntry> mounts = CurrentMounts();
    const int at = FindMountForPath(mounts, path);
    if (at < 0) return false;
    const TMountInfoEntry& m = mounts[static_cast<size_t>(at)];
    out = TPathVolume();
    out.MountPoint = m.MountPoint;
    out.FsType = m.FsType;
    out.Source = m.Source;
    if (m.FsType == "overlay") {
        // An overlay has no block device of its own. Files written to it land in its upper folder,
        // so the extents are those of the volume holding that folder, while mount point, type and
        // source remain the overlay's. The depth limit ends chains of stacked overlays.
        const std::string upper = OptionValue(m.SuperOptions, "upperdir");
        TPathVolume under;
        if (!upper.empty() && upper[0] == '/' && depth < 8 && SystemVolumeOfPath(upper, under, depth + 1))
            out.Extents = under.Extents;
        return true;
    }
    if (m.Major == 0) return true;
    TBlockNode node;
    if (!BlockNodeOfNumber(m.Major, m.Minor, node)) return true;
    CollectExtents(node, GetPhysicalDrives(), out.Extents, 0);
    // The GUID name and letter come from the enumeration, so they match what FindVolume would
    // answer. A device that the enumeration skips, such as a loop device, leaves both unset.
    for (const auto& v : EnumVolumes())
        if (v.SysName == node.Name) {
            out.GUIDName = v.GUIDName;
            out.Letter = v.Letter;
        }
    return true;
}

}  // namespace

// Accepts a path that does not exist yet: its existing part is resolved and the missing part added
// again, so that links cannot lead to the wrong mount.
bool GetVolumeOfPath(const std::string& path, TPathVolume& volume) {
    std::string rest;
    const std::string parent = ExistingParent(path, rest);
    if (parent.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // Avoids a double slash: the parent "/" with the rest "/new" gives "/new" and not "//new".
    const std::string full = parent == "/" && !rest.empty() ? rest : parent + rest;
    if (auto map = CurrentDeviceMap()) {
        const TVolumeRecord* best = nullptr;
        // Has to stay alive while best is used, as best points into it.
        const std::vector<TVolumeRecord> volumes = EnumVolumes();
        // The longest mount point wins. Between equal ones the first stays, which is the one with
        // the lowest letter because EnumVolumes sorts them.
        for (const auto& v : volumes)
            if (!v.MountPoint.empty() && FolderHolds(v.MountPoint, full) &&
                (!best || v.MountPoint.size() > best->MountPoint.size()))
                best = &v;
        if (!best) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        volume = TPathVolume();
        volume.MountPoint = best->MountPoint;
        // Lower case matches the way the mount table spells types, so callers see "ntfs" in both
        // cases.
        volume.FsType = Lower(best->FileSystemName);
        volume.Source = best->DevicePath;
        volume.GUIDName = best->GUIDName;
        volume.Letter = best->Letter;
        // A mapped volume lies in one piece on one drive, so a single extent describes it.
        volume.Extents.push_back({best->DiskNumber, best->DiskOffset, best->Length});
        return true;
    }
    if (!SystemVolumeOfPath(full, volume, 0)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    return true;
}
