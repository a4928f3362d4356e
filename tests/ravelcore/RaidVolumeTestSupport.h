// Arrays for the volume tests: an NTFS image made once per test program,
// striped over member files by the reference striper, the files mapped to
// drives in a shuffled order, and the drive list built over that map.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ravelcore/AdapterState.h"
#include "ravelcore/DriveList.h"
#include "ravelcore/LowLevelIo.h"
#include "RavelcoreTestSupport.h"

namespace ravelcoretest {

// The reference volume, made at most once.
inline const std::vector<uint8_t>& RaidSourceImage(std::string* path = nullptr) {
    static std::unique_ptr<qntest::TempDir> dir;
    static std::vector<uint8_t> bytes;
    if (!dir) {
        dir = std::make_unique<qntest::TempDir>();
        const std::string maker = std::string(QN_SOURCE_DIR) + "/tests/fixtures/raid/make_raid_ntfs_image.py";
        qntest::RunOrFail("python3 " + qntest::ShellQuote(maker) + " " + qntest::ShellQuote(dir->File("ntfs.img")) +
                          " 300");
        bytes = qntest::ReadFileBytes(dir->File("ntfs.img"));
    }
    if (path) *path = dir->File("ntfs.img");
    return bytes;
}

inline bool HaveRaidTools() { return qntest::HaveTool("mkntfs") && qntest::HaveTool("python3"); }

struct TArrayCase {
    const char* kind;  // the striper's layout name
    int members;
    int stripeSectors;
    int delay = 1;
    std::vector<int> offsets;  // sectors, per member file
    std::vector<int> order;    // member position of each file
    std::vector<int> drives;   // drive number of each file
};

inline std::string JoinNumbers(const std::vector<int>& v) {
    std::string s;
    for (int x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
    return s;
}

// Writes the member files m<i> into dir, and the device map (extra lines
// appended to each drive line, per file), named by QN_DEVICE_MAP unless
// useMap is false (another thread may then write the next array).
inline void WriteArray(const qntest::TempDir& dir, const TArrayCase& c, int64_t memberSectors,
                       const std::vector<std::string>& driveExtras = {}, bool useMap = true) {
    std::string image;
    RaidSourceImage(&image);
    const std::string striper = std::string(QN_SOURCE_DIR) + "/tests/fixtures/raid/raid_striper.py";
    qntest::RunOrFail("python3 " + qntest::ShellQuote(striper) + " " + qntest::ShellQuote(image) + " " +
                      qntest::ShellQuote(dir.Path()) + " " + c.kind + " " + std::to_string(c.members) + " " +
                      std::to_string(c.stripeSectors) + " " + std::to_string(c.delay) + " 0 " +
                      std::to_string(memberSectors) + " " + JoinNumbers(c.offsets) + " " + JoinNumbers(c.order));
    std::string map;
    for (int i = 0; i < c.members; ++i)
        map += "drive " + std::to_string(c.drives[i]) + " m" + std::to_string(i) +
               (i < int(driveExtras.size()) ? " " + driveExtras[i] : std::string()) + "\n";
    std::ofstream(dir.File("devices.map")) << map;
    if (useMap) setenv("QN_DEVICE_MAP", dir.File("devices.map").c_str(), 1);
}

// The configuration of the array: the drive list built over the map (drive
// numbers 0 .. n-1 fill slots 0 .. n-1) and every member at its position.
inline ravelcore::tag_raidconfig ArrayConfig(const TArrayCase& c, uint32_t level, uint32_t layout = 0) {
    using namespace ravelcore;
    EXPECT_TRUE(InitDrivesList(1, AdapterState().driveSlots));
    EXPECT_TRUE(FillInDrivesInfo(1, AdapterState().driveSlots));
    tag_raidconfig config;
    config.level = level;
    config.type = 2;
    config.memberCount = uint32_t(c.members);
    config.stripSize = uint32_t(c.stripeSectors) * 512;
    config.raid5Layout = layout;
    config.raid5Delay = uint32_t(c.delay);
    for (int i = 0; i < c.members; ++i) {
        tag_raidmember& m = config.members[c.order[i]];
        m.driveId = uint32_t(c.drives[i]) + 1;
        m.state = 1;
        m.startOffset = int64_t(c.offsets[i]) * 512;
    }
    return config;
}

// Reads the first bytes of the array in requests of the given sectors and
// compares them with the image; the first difference is reported.
inline void ExpectArrayReads(ravelcore::CLowLevelIo& volume, const std::vector<uint8_t>& image, uint64_t request,
                             bool expectOk = true) {
    std::vector<uint8_t> buffer(request * 512);
    const uint64_t sectors = image.size() / 512;
    for (uint64_t s = 0; s < sectors; s += request) {
        const uint64_t n = std::min(request, sectors - s);
        const bool ok = volume.ReadSectors(0, s, n, buffer.data(), buffer.size());
        ASSERT_EQ(ok, expectOk) << "sector " << s;
        if (std::memcmp(buffer.data(), image.data() + s * 512, n * 512) != 0) {
            for (uint64_t k = 0; k < n * 512; ++k)
                ASSERT_EQ(buffer[k], image[s * 512 + k]) << "byte " << s * 512 + k << " in requests of " << request;
        }
    }
}

}  // namespace ravelcoretest
