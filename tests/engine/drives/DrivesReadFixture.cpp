/*
 * Turns image files into mapped drives for read tests. WriteMap lists the images in a map file and
 * publishes its path through QN_DEVICE_MAP, AddMappedDrive adds a tree node whose number picks the
 * map entry, and ReadWholeItem reads an indexed item back through a disk stream. The map has to be
 * in place before any read.
 */
#include "DrivesReadFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace readtest {

TFakeDevices::~TFakeDevices() { unsetenv("QN_DEVICE_MAP"); }

void TFakeDevices::WriteMap(const std::vector<TMapDrive>& Drives, const std::string& ExtraLines) {
    std::string text;
    for (size_t i = 0; i < Drives.size(); ++i) {
        // Drive 0 with image a.img, 512-byte sectors and Extra "bad=7" gives: drive 0
        // "<folder>/a.img" sector=512 bad=7.
        text += "drive " + std::to_string(i) + " \"" + File(Drives[i].Image) + "\"" +
                " sector=" + std::to_string(Drives[i].SectorSize) + " " + Drives[i].Extra + "\n";
    }
    text += ExtraLines;
    const std::string name = File("devices.map");
    // The temporary stream closes at the end of this statement, so the map is complete before the
    // variable points at it.
    std::ofstream(name, std::ios::binary | std::ios::trunc) << text;
    setenv("QN_DEVICE_MAP", name.c_str(), 1);
}

TST_PhysicalDrive* AddMappedDrive(TST_PhysicalDrives& Drives, uint32_t Number, int32_t SectorSize,
                                  int32_t DeviceSectorSize, int64_t SectCnt) {
    auto* d = NewStaticChild<TST_PhysicalDrive>(Drives);
    d->DriveId = Number;
    d->NTInterface = "\\\\.\\PhysicalDrive" + std::to_string(Number);
    d->Name = "Mapped " + std::to_string(Number);
    d->SectCnt = SectCnt;
    d->SectorSize = SectorSize;
    d->DeviceSectorSize = DeviceSectorSize;
    return d;
}

std::vector<uint8_t> ReadWholeItem(TDrives& Drives, int32_t Index, int64_t Block) {
    TDiskStream stream(&Drives, Index);
    std::vector<uint8_t> all(size_t(stream.GetSize()));
    int64_t done = 0;
    while (done < int64_t(all.size())) {
        const int64_t n = stream.Read64(all.data() + done, Block);
        // On an early stop the result keeps its full size with zeros in the unread tail, and the
        // check below reports the shortfall without aborting.
        if (n <= 0) break;
        done += n;
    }
    EXPECT_EQ(done, int64_t(all.size())) << Drives.LastReadError;
    return all;
}

void MakeSetMembers(const std::string& Layout, const std::string& DataFile, uint32_t SectorSize,
                    uint32_t StripeSectors, int32_t Members, const std::string& OutPrefix, const std::string& Sizes) {
    const std::string script = std::string(QN_SOURCE_DIR) + "/tests/fixtures/drives/make_sets.py";
    // Sizes goes in unquoted: empty, it adds no argument, and with spaces it becomes several.
    qntest::RunOrFail("python3 " + qntest::ShellQuote(script) + " " + Layout + " " + qntest::ShellQuote(DataFile) +
                      " " + std::to_string(SectorSize) + " " + std::to_string(StripeSectors) + " " +
                      std::to_string(Members) + " " + qntest::ShellQuote(OutPrefix) + " " + Sizes);
}

}  // namespace readtest
