// The RAID engine library loaded with dlopen and driven through its exports
// alone, on the RAID recovery module's road (EndToEndDriver.c): arrays striped
// at test time from a volume made by make_raid_disk.py, every path that fls
// lists on the volume found in the view, every saved file equal to icat.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "EndToEndDriver.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string Q(const std::string& s) { return qntest::ShellQuote(s); }

// One entry of fls -r -p on the volume.
struct TFlsEntry {
    std::string path;
    std::string address;  // icat's address: record, or record-type-id for a stream
    uint32_t record = 0;
    bool folder = false;
    bool deleted = false;
    bool reallocated = false;
};

// The bare NTFS volume of make_raid_disk.py and what fls lists on it, made
// once per program.
class Volume {
public:
    static Volume& Get() {
        static Volume v;
        return v;
    }
    bool Ready() const { return m_ready; }
    std::string Image() const { return m_dir.File("ntfs.img"); }
    const std::vector<TFlsEntry>& Fls() const { return m_fls; }
    std::vector<uint8_t> Icat(const std::string& address) const {
        const std::string out = m_dir.File("icat.out");
        qntest::RunOrFail("icat " + Q(Image()) + " " + address + " > " + Q(out));
        return qntest::ReadFileBytes(out);
    }

private:
    Volume() {
        for (const char* tool : {"python3", "mkntfs", "ntfs-3g", "fls", "icat"})
            if (!qntest::HaveTool(tool)) return;
        const std::string maker = std::string(QN_SOURCE_DIR) + "/tests/fixtures/raid/make_raid_disk.py";
        if (qntest::RunOrFail("python3 " + Q(maker) + " " + Q(Image()) + " " + Q(m_dir.File("manifest")) +
                              " 152 bare") != "full\n")
            return;
        std::istringstream lines(qntest::RunOrFail("fls -r -p " + Q(Image())));
        for (std::string line; std::getline(lines, line);) {
            // "r/r * 68-128-2(realloc):\tpath"
            const size_t tab = line.find(":\t");
            if (tab == std::string::npos || line.size() < 5) continue;
            TFlsEntry e;
            e.path = line.substr(tab + 2);
            std::string head = line.substr(0, tab);
            e.folder = head.compare(0, 3, "d/d") == 0;
            std::istringstream words(head.substr(4));
            std::string word;
            words >> word;
            if (word == "*") {
                e.deleted = true;
                words >> word;
            }
            if (word.find("(realloc)") != std::string::npos) {
                e.reallocated = true;
                word = word.substr(0, word.find("(realloc)"));
            }
            e.record = uint32_t(std::stoul(word));
            e.address = e.path.find(':') != std::string::npos ? word : std::to_string(e.record);
            m_fls.push_back(e);
        }
        m_ready = !m_fls.empty();
    }
    qntest::TempDir m_dir;
    std::vector<TFlsEntry> m_fls;
    bool m_ready = false;
};

// Metadata files and the orphans folder: not items of the view by their fls path.
bool IsMetadata(const std::string& path) { return path.empty() || path[0] == '$'; }

struct TArray {
    const char* name;
    const char* layout;  // the striper's
    uint32_t level;      // the exchange record's
    uint32_t raid5Layout;
    int members;
    int stripSectors;
    std::vector<int> offsets;  // sectors of noise before each member file's data
    std::vector<int> order;    // member position of each file
    std::vector<int> drives;   // drive (slot) of each file
    int missing = -1;          // file whose member is given as removed and zeroed
};

void PrintTo(const TArray& a, std::ostream* os) { *os << a.name; }

class EndToEndTest : public ::testing::TestWithParam<TArray> {
protected:
    void SetUp() override {
        if (!Volume::Get().Ready()) GTEST_SKIP() << "needs python3, mkntfs, an ntfs-3g mount and sleuthkit";
        m_library = ::dlopen(QN_RAVELCORE_SO, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_library, nullptr) << ::dlerror();
    }
    void TearDown() override {
        RcE2eFree(&m_run);
        if (m_library) {
            auto shutdown = reinterpret_cast<int32_t (*)()>(::dlsym(m_library, "_ShutdownStripwell"));
            if (shutdown) shutdown();
        }
        unsetenv("QN_DEVICE_MAP");
    }

    // Stripes the volume over member files and writes the device map.
    void WriteArray(const TArray& a) {
        const int64_t image = int64_t(fs::file_size(Volume::Get().Image())) / 512;
        const int data = a.level == 6 ? a.members - 1 : a.members;
        const int64_t rows = (image + int64_t(data) * a.stripSectors - 1) / (int64_t(data) * a.stripSectors);
        const int64_t size = rows * a.stripSectors + *std::max_element(a.offsets.begin(), a.offsets.end()) +
                             2 * a.stripSectors;
        std::string offsets, order;
        for (int i = 0; i < a.members; ++i) {
            offsets += (i ? "," : "") + std::to_string(a.offsets[i]);
            order += (i ? "," : "") + std::to_string(a.order[i]);
        }
        const std::string striper = std::string(QN_SOURCE_DIR) + "/tests/fixtures/raid/raid_striper.py";
        qntest::RunOrFail("python3 " + Q(striper) + " " + Q(Volume::Get().Image()) + " " + Q(m_dir.Path()) + " " +
                          a.layout + " " + std::to_string(a.members) + " " + std::to_string(a.stripSectors) +
                          " 1 0 " + std::to_string(size) + " " + offsets + " " + order + " > /dev/null");
        std::ofstream map(m_dir.File("devices.map"));
        for (int i = 0; i < a.members; ++i) {
            const std::string file = m_dir.File("m" + std::to_string(i));
            if (i == a.missing) {
                const auto bytes = fs::file_size(file);
                fs::remove(file);
                std::ofstream(file, std::ios::binary).close();
                fs::resize_file(file, bytes);  // zeros: a read of this member would be wrong
            }
            map << "drive " << a.drives[i] << " " << file << "\n";
        }
        map.close();
        setenv("QN_DEVICE_MAP", m_dir.File("devices.map").c_str(), 1);
    }

    // The configuration as the manual dialog would give it.
    static TRaidConfig Manual(const TArray& a) {
        TRaidConfig c;
        std::memset(&c, 0, sizeof c);
        c.iRaidLevel = a.level;
        c.iRaidType = 2;
        c.iRaidDrivesCnt = uint32_t(a.members);
        c.iStripeSize = uint32_t(a.stripSectors) * 512;
        c.iRaid5Type = a.raid5Layout;
        c.iRaid5Delay = a.raid5Layout ? 1 : 0;
        for (int i = 0; i < a.members; ++i) {
            TSysDriveInfo& m = c.oDrivesList[a.order[i]];
            m.iRaidId = uint32_t(a.order[i]);
            m.bIsSelected = 1;
            m.iSystemId = uint32_t(a.drives[i]) + 1;
            m.iDriveState = i == a.missing ? 4 : 1;
            m.iStartPos = int64_t(a.offsets[i]) * 512;
        }
        return c;
    }

    // The view's paths below the volume's root, by view index.
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths(m_run.itemCount);
        for (uint32_t i = 0; i < m_run.itemCount; ++i) {
            std::string path = m_run.items[i].name;
            for (uint32_t up = m_run.items[i].parentId, steps = 0; up < m_run.itemCount && steps < m_run.itemCount;
                 ++steps, up = m_run.items[up].parentId)
                path = std::string(m_run.items[up].name) + "/" + path;
            paths[i] = path;
        }
        return paths;
    }

    qntest::TempDir m_dir;
    void* m_library = nullptr;
    RcE2eRun m_run{};
};

TEST_P(EndToEndTest, TheModulesRoadFindsListsAndSavesEveryFile) {
    const TArray& a = GetParam();
    ASSERT_NO_FATAL_FAILURE(WriteArray(a));
    fs::create_directories(m_dir.File("out"));
    const std::string out = m_dir.File("out");
    m_run.folder = out.c_str();
    m_run.manual = Manual(a);
    m_run.pollLimit = 240;
    ASSERT_EQ(RcE2eDrive(m_library, &m_run), 0) << m_run.error;

    EXPECT_EQ(m_run.missing, 0u);
    EXPECT_EQ(m_run.requiredGroup, 0);
    EXPECT_EQ(m_run.driveCount, uint32_t(a.members));
    EXPECT_EQ(m_run.setAnswer, 0);
    EXPECT_EQ(m_run.scanAnswer, 0);
    ASSERT_GT(m_run.itemCount, 0u);
    EXPECT_EQ(m_run.handlesKept, m_run.itemCount);

    // Every path of fls is in the view, below the volume's root folder.
    const std::vector<std::string> paths = Paths();
    std::map<std::string, uint32_t> byTail;  // the path below ".../Root/"
    for (uint32_t i = 0; i < paths.size(); ++i) {
        const size_t root = paths[i].find("/Root/");
        if (root != std::string::npos) byTail[paths[i].substr(root + 6)] = i;
    }
    size_t files = 0, txt = 0;
    for (const TFlsEntry& e : Volume::Get().Fls()) {
        if (IsMetadata(e.path)) continue;
        SCOPED_TRACE(e.path);
        // A named stream is no item of its own: it is saved beside its file as "name:stream".
        const size_t colon = e.path.find(':');
        const std::string owner = e.path.substr(0, colon);
        const auto hit = byTail.find(owner);
        EXPECT_NE(hit, byTail.end()) << "not in the view";
        if (hit == byTail.end()) continue;
        const RcE2eItem& item = m_run.items[hit->second];
        const std::string saved = out + "/" + paths[hit->second] + e.path.substr(owner.size());
        if (colon != std::string::npos) {
            EXPECT_TRUE(qntest::ReadFileBytes(saved) == Volume::Get().Icat(e.address)) << saved;
            continue;
        }
        EXPECT_EQ(item.folder != 0, e.folder);
        EXPECT_EQ(item.deleted != 0, e.deleted);
        if (e.folder || (e.deleted && e.reallocated)) continue;
        ++files;
        if (e.path.size() > 4 && e.path.compare(e.path.size() - 4, 4, ".txt") == 0) ++txt;
        // The preview and the saved file are the volume's bytes.
        const std::vector<uint8_t> expected = Volume::Get().Icat(e.address);
        EXPECT_EQ(item.size, int64_t(expected.size()));
        EXPECT_EQ(item.previewAnswer, expected.empty() ? -1 : 0);
        EXPECT_TRUE(std::equal(item.preview, item.preview + std::min<size_t>(item.previewLength, expected.size()),
                               expected.begin()));
        EXPECT_TRUE(fs::exists(saved)) << saved;
        if (fs::exists(saved)) EXPECT_TRUE(qntest::ReadFileBytes(saved) == expected) << saved;
    }
    EXPECT_GT(files, 5u);
    EXPECT_GE(m_run.filteredCount, int32_t(txt));
    EXPECT_LT(m_run.filteredCount, int32_t(m_run.itemCount));

    // The callback: the start, then file start and file done for each file, then the end.
    ASSERT_GT(m_run.callCount, 2u);
    EXPECT_EQ(m_run.calls[0].operation, 1u);
    EXPECT_EQ(m_run.calls[m_run.callCount - 1].operation, 5u);
    uint32_t starts = 0, dones = 0;
    for (uint32_t i = 1; i + 1 < m_run.callCount; ++i) {
        const RcE2eCall& c = m_run.calls[i];
        SCOPED_TRACE(i);
        if (c.operation == 2) {
            ++starts;
            EXPECT_EQ(m_run.calls[i + 1].operation == 4 || m_run.calls[i + 1].operation == 3, true);
        } else if (c.operation == 4) {
            ++dones;
        } else {
            EXPECT_EQ(c.operation, 3u) << "an alert";
        }
        EXPECT_EQ(c.answer, 1);
    }
    EXPECT_EQ(starts, m_run.toSaveCount);
    EXPECT_EQ(dones, m_run.toSaveCount);

    // The restart empties the view.
    EXPECT_EQ(m_run.restartCurrent, m_run.restartMaximum);
    EXPECT_EQ(m_run.itemsAfterRestart, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Arrays, EndToEndTest,
    ::testing::Values(TArray{"Raid0ThreeMembers", "raid0", 1, 0, 3, 128, {0, 0, 0}, {0, 1, 2}, {0, 1, 2}},
                      TArray{"Raid5LeftSymmetricOneMissing", "bkdyn", 6, 2, 4, 128, {0, 8, 0, 16}, {2, 0, 3, 1},
                             {1, 3, 0, 2}, 1},
                      TArray{"Raid5RightAsymmetric", "fw", 6, 4, 3, 512, {0, 0, 0}, {0, 1, 2}, {0, 1, 2}}),
    [](const ::testing::TestParamInfo<TArray>& info) { return std::string(info.param.name); });

}  // namespace
