// An array read through a configuration: member images laid out by the
// independent reference model, every layout read back as the bytes it was
// made of, and a missing member of a parity layout rebuilt from the others.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/raid/QnRAIDReconstruction.h"
#include "support/ArrayMembers.h"
#include "support/TestSupport.h"

namespace {

constexpr int32_t kMembers = 3;
constexpr uint32_t kStripe = 16;
constexpr uint32_t kDelay = 2;
constexpr int64_t kCount = 24 * kStripe * (kMembers - 1);  // logical sectors, whole rows of every layout

struct TLayout {
    const char* Name;  // the reference model's name
    TRAIDType Type;
};

// Writes the members of the layout under Dir (m0 .. m2) from Data and a
// device map that presents them as drives 0 .. 2.
void WriteMembers(const qntest::TempDir& Dir, const TLayout& L, const std::vector<uint8_t>& Data) {
    const std::vector<std::vector<uint8_t>> members = qntest::ArrayMembers(L.Name, kMembers, kStripe, kDelay, kCount, Data);
    std::string map;
    for (int32_t m = 0; m < kMembers; ++m) {
        qntest::WriteFileBytes(Dir.File("m" + std::to_string(m)), members[size_t(m)]);
        map += "drive " + std::to_string(m) + " " + Dir.File("m" + std::to_string(m)) + "\n";
    }
    std::ofstream(Dir.File("devices.map")) << map;
    setenv("QN_DEVICE_MAP", Dir.File("devices.map").c_str(), 1);
}

TEST(RAIDArrayRead, EveryLayoutReadsBackAndAMissingParityMemberIsRebuilt) {
    const TLayout layouts[] = {
        {"raid0", TRAIDType::rtRAID0},           {"bk", TRAIDType::rtRAID5_bk},
        {"fw", TRAIDType::rtRAID5_fw},           {"bkdyn", TRAIDType::rtRAID5_bk_dynamic},
        {"fwdyn", TRAIDType::rtRAID5_fw_dynamic}, {"hp", TRAIDType::rtRAID5_HP},
    };
    const std::vector<uint8_t> data = qntest::RandomBytes(size_t(kCount) * 512, 51);
    for (const TLayout& L : layouts) {
        SCOPED_TRACE(L.Name);
        qntest::TempDir dir;
        WriteMembers(dir, L, data);
        auto drives = NewStatic<TDrives>();
        drives->EnumDrives();
        auto* raid = dynamic_cast<TRAIDReconstruction*>(drives->GetRAIDReconstruction());
        ASSERT_NE(raid, nullptr);
        TRAIDConfiguration config;
        config.RaidType = L.Type;
        config.SectorsPerStripe = kStripe;
        config.HPParityDelay = kDelay;
        config.RAIDSize = kCount;
        for (int32_t m = 0; m < kMembers; ++m) {
            ASSERT_EQ(drives->GetItemType(m), INDEX_PHYSICAL);
            raid->FDrives.push_back({drives->GetItemIdByIndex(m), drives->GetSectorsCount(m)});
            config.Disks.push_back({m, drives->GetItemIdByIndex(m), 0});
        }
        // Pieces that start and end inside stripes.
        for (const bool memberMissing : {false, true}) {
            SCOPED_TRACE(memberMissing);
            if (memberMissing) config.Disks[1].DiskIndex = -1;
            std::vector<uint8_t> got(data.size(), 0xEE);
            const bool parity = L.Type != TRAIDType::rtRAID0;
            bool ok = true;
            for (int64_t s = 0; s < kCount && ok;) {
                const uint32_t n = uint32_t(std::min<int64_t>(37, kCount - s));
                ok = raid->ReadArraySectors(*drives, config, s, n, got.data() + s * 512);
                s += n;
            }
            if (memberMissing && !parity) {
                EXPECT_FALSE(ok);
                continue;
            }
            ASSERT_TRUE(ok);
            EXPECT_TRUE(got == data);
        }
        std::vector<uint8_t> one(512);
        EXPECT_FALSE(raid->ReadArraySectors(*drives, config, kCount, 1, one.data())) << "past the array";
        unsetenv("QN_DEVICE_MAP");
    }
}

}  // namespace
