// NTFS volumes for the library's tests: a boot sector of a chosen geometry,
// attribute records built byte by byte, and image files mapped as the one
// drive of a single-drive volume (with bad sectors where asked).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/DriveList.h"
#include "ravelcore/NtfsFileSystem.h"
#include "RavelcoreTestSupport.h"

namespace ravelcoretest {

using TBytes = std::vector<uint8_t>;

inline void PutLE(uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A volume of the given sectors of 512 bytes, clusters of sectorsPerCluster.
inline void SetGeometry(ravelcore::CNtfsFileSystem& volume, uint8_t sectorsPerCluster, uint64_t sectors,
                        uint16_t bytesPerSector = 512) {
    std::memset(volume.m_oBootSector, 0, sizeof volume.m_oBootSector);
    std::memcpy(volume.m_oBootSector + 3, "NTFS    ", 8);
    PutLE(volume.m_oBootSector + 11, bytesPerSector, 2);
    volume.m_oBootSector[13] = sectorsPerCluster;
    PutLE(volume.m_oBootSector + 0x28, sectors, 8);
}

struct TNonResident {
    TBytes pairs;
    int64_t firstVcn = 0;
    int64_t lastVcn = 0;
    uint64_t dataSize = 0;
    uint64_t allocatedSize = 0;
    std::u16string name = {};
    uint32_t type = 0x80;
    uint16_t flags = 0;
    uint8_t unit = 0;
};

// A non-resident attribute record: header, name, mapping pairs.
inline TBytes NonResidentRecord(const TNonResident& a) {
    const uint32_t nameAt = 64;
    const uint32_t pairsAt = nameAt + uint32_t(a.name.size()) * 2;
    const uint32_t length = (pairsAt + uint32_t(a.pairs.size()) + 7) / 8 * 8;
    TBytes r(length);
    PutLE(&r[0], a.type, 4);
    PutLE(&r[4], length, 4);
    r[8] = 1;
    r[9] = uint8_t(a.name.size());
    PutLE(&r[10], nameAt, 2);
    PutLE(&r[12], a.flags, 2);
    PutLE(&r[14], 3, 2);
    PutLE(&r[16], uint64_t(a.firstVcn), 8);
    PutLE(&r[24], uint64_t(a.lastVcn), 8);
    PutLE(&r[32], pairsAt, 2);
    r[34] = a.unit;
    PutLE(&r[40], a.allocatedSize, 8);
    PutLE(&r[48], a.dataSize, 8);
    PutLE(&r[56], a.dataSize, 8);
    for (size_t i = 0; i < a.name.size(); ++i) PutLE(&r[nameAt + 2 * i], a.name[i], 2);
    std::memcpy(&r[pairsAt], a.pairs.data(), a.pairs.size());
    return r;
}

// A resident attribute record holding value.
inline TBytes ResidentRecord(const TBytes& value, const std::u16string& name = u"", uint32_t type = 0x80) {
    const uint32_t nameAt = 24;
    const uint32_t valueAt = (nameAt + uint32_t(name.size()) * 2 + 7) / 8 * 8;
    const uint32_t length = (valueAt + uint32_t(value.size()) + 7) / 8 * 8;
    TBytes r(length);
    PutLE(&r[0], type, 4);
    PutLE(&r[4], length, 4);
    r[9] = uint8_t(name.size());
    PutLE(&r[10], nameAt, 2);
    PutLE(&r[16], value.size(), 4);
    PutLE(&r[20], valueAt, 2);
    for (size_t i = 0; i < name.size(); ++i) PutLE(&r[nameAt + 2 * i], name[i], 2);
    if (!value.empty()) std::memcpy(&r[valueAt], value.data(), value.size());
    return r;
}

// One row of "fls -r -l": the record, its kind, the deleted mark, the size.
struct TListed {
    uint64_t record;
    char kind;
    bool deleted;
    uint64_t size;
    std::string name;
    bool top;   // in the root folder
    int depth;  // 0 in the root folder
};

inline std::vector<TListed> FlsListing(const std::string& image) {
    std::vector<TListed> rows;
    std::istringstream text(qntest::RunOrFail("fls -r -l " + qntest::ShellQuote(image)));
    // "+ r/r * 123-128-2:<tab>name<tab>times...<tab>size<tab>uid<tab>gid"
    const std::regex row(R"(^(\+ )*(\S)/(\S) (\* )?(\d+)(-\d+-\d+)?:\t([^\t]*)\t.*\t(\d+)\t\d+\t\d+$)");
    for (std::string line; std::getline(text, line);) {
        std::smatch m;
        // "V/V" entries are sleuthkit's own folders, not records.
        if (!std::regex_match(line, m, row) || m[2] == "V") continue;
        int depth = 0;
        while (line.compare(size_t(2 * depth), 2, "+ ") == 0) ++depth;
        rows.push_back(
            {std::stoull(m[5]), m[3].str()[0], m[4].matched, std::stoull(m[8]), m[7], !m[1].matched, depth});
    }
    return rows;
}

// The clusters istat lists for one attribute ("$DATA (128-n)").
inline std::vector<uint64_t> IstatClusters(const std::string& image, uint64_t record, const std::string& type) {
    std::istringstream text(qntest::RunOrFail("istat " + qntest::ShellQuote(image) + " " + std::to_string(record)));
    std::vector<uint64_t> clusters;
    bool inside = false;
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("Type: ", 0) == 0) {
            if (inside) break;
            inside = line.rfind("Type: " + type, 0) == 0;
            continue;
        }
        std::istringstream numbers(line);
        for (uint64_t c; inside && numbers >> c;) clusters.push_back(c);
    }
    return clusters;
}

// One row of "fls -r -p".
struct TFlsRow {
    uint64_t record;
    bool deleted;
    std::string path;
};

// The rows that name a record the reader lists: no stream rows, no
// metadata, no nameless orphans; sleuthkit's orphan folder named as ours.
// Options go to fls as they stand ("-o 2048 " for a partition).
inline std::vector<TFlsRow> FlsPaths(const std::string& image, const std::string& options = "") {
    std::vector<TFlsRow> rows;
    std::istringstream text(qntest::RunOrFail("fls -r -p " + options + qntest::ShellQuote(image)));
    const std::regex row(R"(^(\S)/(\S) (\* )?(\d+)(-\d+-\d+)?(\(realloc\))?:\t(.*)$)");
    for (std::string line; std::getline(text, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, row) || m[1] == "V" || m[6].matched) continue;
        const uint64_t record = std::stoull(m[4]);
        std::string path = m[7];
        if (m[5].matched && path.find(':') != std::string::npos) continue;  // a named stream
        if (record < 24 || path.rfind("$Extend/", 0) == 0) continue;
        if (path.rfind("$OrphanFiles/", 0) == 0) {
            if (path.rfind("$OrphanFiles/OrphanFile-", 0) == 0) continue;
            path = "Lost Objects/" + path.substr(13);
        }
        rows.push_back({record, !m[3].str().empty(), path});
    }
    return rows;
}

// A FILE record of 1,024 bytes holding the attributes given, fix-up words in place.
inline TBytes FileRecord(const std::vector<TBytes>& attributes, uint16_t flags = 1, uint32_t number = 40) {
    TBytes r(1024);
    std::memcpy(r.data(), "FILE", 4);
    PutLE(&r[4], 0x30, 2);
    PutLE(&r[6], 3, 2);
    PutLE(&r[0x14], 0x38, 2);
    PutLE(&r[0x16], flags, 2);
    PutLE(&r[0x1C], 1024, 4);
    PutLE(&r[0x2C], number, 4);
    uint32_t at = 0x38;
    for (const TBytes& a : attributes) {
        std::memcpy(&r[at], a.data(), a.size());
        at += uint32_t(a.size());
    }
    PutLE(&r[at], 0xFFFFFFFF, 4);
    PutLE(&r[0x18], at + 8, 4);
    // Number 0x0101; each block's last word saved in the array.
    PutLE(&r[0x30], 0x0101, 2);
    for (int i = 1; i <= 2; ++i) {
        r[0x30 + 2 * i] = r[i * 512 - 2];
        r[0x30 + 2 * i + 1] = r[i * 512 - 1];
        PutLE(&r[i * 512 - 2], 0x0101, 2);
    }
    return r;
}

// The library loaded with image as the single drive of the volume; extra
// goes onto the drive's map line ("bad=...").
class NtfsVolumeTest : public RavelcoreFolderTest {
protected:
    void SetUp() override {
        RavelcoreFolderTest::SetUp();
        ravelcore::RavelcoreLoad();
    }
    void TearDown() override {
        unsetenv("QN_DEVICE_MAP");
        RavelcoreFolderTest::TearDown();
    }
    // The image as the one drive and as the volume, with its MFT set up.
    void UseImage(ravelcore::CNtfsFileSystem& volume, const std::string& image) {
        MapDrive(image);
        const TBytes boot = qntest::ReadFileBytes(image);
        std::memcpy(volume.m_oBootSector, boot.data(), ravelcore::NTFS_BOOT_SECTOR_SIZE);
        ASSERT_TRUE(volume.m_oMftFile.Init(&volume));
    }
    void MapDrive(const std::string& image, const std::string& extra = "") {
        std::ofstream(m_dir.File("devices.map")) << "drive 0 " << image << " " << extra << "\n";
        setenv("QN_DEVICE_MAP", m_dir.File("devices.map").c_str(), 1);
        using namespace ravelcore;
        ASSERT_TRUE(InitDrivesList(1, AdapterState().driveSlots));
        ASSERT_TRUE(FillInDrivesInfo(1, AdapterState().driveSlots));
        tag_raidconfig c;
        c.level = 0;
        c.type = 2;
        c.memberCount = 1;
        c.members[0].driveId = 1;
        c.members[0].state = 1;
        ASSERT_TRUE(AdapterState().volume.InitRaidWithConfig(1, c));
    }
};

}  // namespace ravelcoretest
