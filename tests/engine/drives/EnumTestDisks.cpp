/*
 * Supplies enumeration tests with mapped disks, reference data and disk-copy images. A
 * TDeviceMapScope publishes the map that TMappedDisk then looks its drive up in, so the scope must
 * be set up first. RunMmls gives an independent partition listing to compare with, and EnumLogText
 * inflates a tree's log. WholeDiskCopyHeader and MakeDiskCopyParent work as a pair: the header
 * made by the first tells the second which sectors to lay out.
 */
#include "EnumTestDisks.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/Devices.h"

namespace enumtest {

std::vector<TMmlsRow> RunMmls(const std::string& Image, uint32_t BlockSize) {
    std::string cmd = "mmls ";
    if (BlockSize != 0) cmd += "-b " + std::to_string(BlockSize) + " ";
    const qntest::CommandResult r = qntest::Run(cmd + qntest::ShellQuote(Image));
    std::vector<TMmlsRow> rows;
    std::istringstream in(r.Output);
    std::string line;
    while (std::getline(in, line)) {
        // "002:  000:000   0000002048   0000022527   0000020480   Linux (0x83)"
        std::istringstream l(line);
        std::string index, slot, start, end, length;
        // Table rows start with an index such as "002:", so titles, column heads and blank lines
        // fail this test. The end column is read only to get past it.
        if (!(l >> index >> slot >> start >> end >> length) || index.empty() || index.back() != ':') continue;
        TMmlsRow row;
        row.Slot = slot;
        row.Start = std::stoll(start);
        row.Length = std::stoll(length);
        std::getline(l, row.Description);
        const size_t b = row.Description.find_first_not_of(' ');
        row.Description = b == std::string::npos ? "" : row.Description.substr(b);
        rows.push_back(row);
    }
    return rows;
}

TDeviceMapScope::TDeviceMapScope(const qntest::TempDir& Dir, const std::vector<std::string>& Lines) {
    const std::string file = Dir.File("devices.map");
    std::ofstream out(file);
    for (const std::string& l : Lines) out << l << "\n";
    // Closed before the variable is set, so whoever opens the map finds all its lines.
    out.close();
    setenv("QN_DEVICE_MAP", file.c_str(), 1);
}

// Clears the variable instead of putting back an earlier value, so two scopes must not overlap.
TDeviceMapScope::~TDeviceMapScope() { unsetenv("QN_DEVICE_MAP"); }

// When the drive is not in the map or does not open, FHandle stays negative and FDisk gets no
// Read, so check IsOpen before using Disk. Log is held by reference and must outlive this object.
TMappedDisk::TMappedDisk(uint32_t DriveNumber, std::vector<std::string>& Log) {
    TPhysicalDriveInfo info;
    if (!GetPhysicalDrive(DriveNumber, info)) return;
    FHandle = DeviceOpen(info.DevicePath);
    if (FHandle < 0) return;
    FDisk.Index = static_cast<int32_t>(DriveNumber);
    FDisk.SectorSize = info.SectorSize;
    FDisk.SectorsCount = info.SectorCount();
    // Read captures plain copies, not this, but works only while the handle is open. A short read
    // counts as failure; sector 3 of a 4096-byte disk is read at byte 12288.
    const int h = FHandle;
    const uint32_t ss = info.SectorSize;
    FDisk.Read = [h, ss](int64_t Sector, void* Buffer) {
        return DeviceReadAt(h, Buffer, ss, Sector * ss) == int64_t{ss};
    };
    FDisk.Log = [&Log](const std::string& Line) { Log.push_back(Line); };
}

TMappedDisk::~TMappedDisk() {
    if (FHandle >= 0) DeviceClose(FHandle);
}

std::string EnumLogText(const TDrives& Drives) {
    const std::vector<uint8_t>& packed = Drives.GetEnumLog().Bytes();
    std::string text(static_cast<size_t>(Drives.GetEnumLogSize()), '\0');
    uLongf size = static_cast<uLongf>(text.size());
    // A stored size that is too small makes uncompress fail; with one that is too large, the text
    // is cut to the bytes produced.
    if (uncompress(reinterpret_cast<Bytef*>(text.data()), &size, packed.data(), static_cast<uLong>(packed.size())) !=
        Z_OK) {
        ADD_FAILURE() << "the enumeration log is not zlib data of the stored size";
        return {};
    }
    text.resize(size);
    return text;
}

TDiskCopyHeader WholeDiskCopyHeader(const std::vector<uint8_t>& Source, const std::string& Name,
                                    int64_t KeepSector) {
    TDiskCopyHeader h;
    std::memcpy(h.HeaderGUID, DiskCopyHeaderGUID, 16);
    for (int i = 0; i < 16; ++i) h.DiskCopyGUID[i] = static_cast<uint8_t>(0x40 + i);
    h.Version = DISK_COPY_VERSION;
    h.Complete = 1;
    // A name longer than the field is cut, with no terminator added.
    std::memcpy(h.DiskFriendlyName, Name.data(), std::min<size_t>(Name.size(), sizeof h.DiskFriendlyName));
    h.DiskSectorsCount = static_cast<int64_t>(Source.size() / 512);
    h.DiskHeads = 16;
    h.DiskSectorsPerTrack = 63;
    h.StartSector = 0;
    h.SectorsCount = h.DiskSectorsCount;
    h.CompressedSector = KeepSector;
    if (KeepSector >= 0) {
        // Carries the room available into compress2 and the compressed length out. A sector that
        // compresses poorly may not fit, which fails the test.
        uLongf length = DISK_COPY_COMPRESSED_DATA_SIZE;
        if (compress2(h.CompressedSectorData, &length, Source.data() + KeepSector * 512, 512, 9) != Z_OK) {
            ADD_FAILURE() << "sector " << KeepSector << " does not fit the header";
        }
        h.CompressedSectorSize = static_cast<uint16_t>(length);
    }
    return h;
}

std::vector<uint8_t> MakeDiskCopyParent(const TDiskCopyHeader& Header, const std::vector<uint8_t>& Source) {
    std::vector<uint8_t> parent(512);
    uint8_t bytes[512];
    EncodeDiskCopyHeader(Header, bytes);
    std::memcpy(parent.data(), bytes, 512);
    for (int64_t r = 0; r < Header.SectorsCount; ++r) {
        // The kept sector leaves no gap: with 10 sectors and sector 4 kept, the parent has 1 + 9
        // sectors and source sector 5 lands in parent sector 5. A CompressedSector of -1 matches
        // nothing, so all sectors are written.
        if (r == Header.CompressedSector) continue;
        const auto first = Source.begin() + (Header.StartSector + r) * 512;
        // Works on a copy, because UnmaskSector changes the bytes in place and Source must stay as
        // it is.
        std::vector<uint8_t> sector(first, first + 512);
        UnmaskSector(sector.data());
        parent.insert(parent.end(), sector.begin(), sector.end());
    }
    return parent;
}

}  // namespace enumtest
