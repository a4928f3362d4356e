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
#include <functional>
#include <map>
#include <memory>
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

// An NTFS volume and what fls lists on it, made once per program: the bare
// volume of make_raid_disk.py (folders, a deleted file, a named stream, an
// empty file), or one of make_raid_ntfs_image.py whose MFT holds hundreds of
// records, which detection needs.
class Volume {
public:
    static Volume& Get(bool many = false) {
        static Volume bare(false), records(true);
        return many ? records : bare;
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
    explicit Volume(bool many) {
        for (const char* tool : {"python3", "mkntfs", "ntfs-3g", "fls", "icat"})
            if (!qntest::HaveTool(tool)) return;
        const std::string fixtures = std::string(QN_SOURCE_DIR) + "/tests/fixtures/raid/";
        const std::string made =
            many ? qntest::RunOrFail("python3 " + Q(fixtures + "make_raid_ntfs_image.py") + " " + Q(Image()) + " 300")
                 : qntest::RunOrFail("python3 " + Q(fixtures + "make_raid_disk.py") + " " + Q(Image()) + " " +
                                     Q(m_dir.File("manifest")) + " 152 bare");
        if (made != "full\n") return;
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
    bool detect = false;       // found by the detection rather than set by hand
    std::string firstExtra;    // device-map settings of the first file's drive
};

// The volume an array holds: detection needs the one of many records.
Volume& VolumeOf(const TArray& a) { return Volume::Get(a.detect); }

void PrintTo(const TArray& a, std::ostream* os) { *os << a.name; }

class EndToEndBase : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Volume::Get().Ready() || !Volume::Get(true).Ready()) GTEST_SKIP() << "needs python3, mkntfs, an ntfs-3g mount and sleuthkit";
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
        const int64_t image = int64_t(fs::file_size(VolumeOf(a).Image())) / 512;
        const int data = a.level == 6 ? a.members - 1 : a.level == 2 ? 1 : a.members;
        const int64_t rows = (image + int64_t(data) * a.stripSectors - 1) / (int64_t(data) * a.stripSectors);
        const int64_t size = rows * a.stripSectors + *std::max_element(a.offsets.begin(), a.offsets.end()) +
                             2 * a.stripSectors;
        std::string offsets, order;
        for (int i = 0; i < a.members; ++i) {
            offsets += (i ? "," : "") + std::to_string(a.offsets[i]);
            order += (i ? "," : "") + std::to_string(a.order[i]);
        }
        const std::string striper = std::string(QN_SOURCE_DIR) + "/tests/fixtures/raid/raid_striper.py";
        if (a.level == 2) {
            // A mirror: each member a copy of the volume behind its start.
            for (int i = 0; i < a.members; ++i)
                qntest::RunOrFail("{ head -c " + std::to_string(a.offsets[i] * 512) + " /dev/urandom; cat " +
                                  Q(VolumeOf(a).Image()) + "; } > " + Q(m_dir.File("m" + std::to_string(i))));
        } else
        qntest::RunOrFail("python3 " + Q(striper) + " " + Q(VolumeOf(a).Image()) + " " + Q(m_dir.Path()) + " " +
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
            map << "drive " << a.drives[i] << " " << file << (i == 0 ? " " + a.firstExtra : std::string()) << "\n";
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

    // Detection's description: the chosen slots in reverse file order, each
    // with its start (slots zero-based).
    static TRaidConfig Description(const TArray& a) {
        TRaidConfig d;
        std::memset(&d, 0, sizeof d);
        d.iRaidLevel = a.level;
        d.iRaidType = 2;
        d.iRaidDrivesCnt = uint32_t(a.members);
        for (int k = 0; k < a.members; ++k) {
            const int file = a.members - 1 - k;
            d.oDrivesList[k].iSystemId = uint32_t(a.drives[file]);
            d.oDrivesList[k].iDriveState = file == a.missing ? 4 : 1;
            d.oDrivesList[k].iStartPos = int64_t(a.offsets[file]) * 512;
        }
        return d;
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

class EndToEndTest : public EndToEndBase, public ::testing::WithParamInterface<TArray> {};
class EndToEndHostileTest : public EndToEndBase {};

TEST_P(EndToEndTest, TheModulesRoadFindsListsAndSavesEveryFile) {
    const TArray& a = GetParam();
    ASSERT_NO_FATAL_FAILURE(WriteArray(a));
    fs::create_directories(m_dir.File("out"));
    const std::string out = m_dir.File("out");
    m_run.folder = out.c_str();
    m_run.manual = Manual(a);
    m_run.detect = a.detect ? 1 : 0;
    m_run.description = Description(a);
    m_run.test = 1;
    m_run.pollLimit = 240;
    ASSERT_EQ(RcE2eDrive(m_library, &m_run), 0) << m_run.error;

    if (a.detect) {
        // Detection found the true configuration.
        ASSERT_EQ(m_run.detectAnswer, 0) << m_run.detectText;
        const TRaidConfig& c = m_run.found;
        EXPECT_EQ(c.iRaidLevel, a.level);
        EXPECT_EQ(c.iRaidDrivesCnt, uint32_t(a.members));
        if (a.level != 2) EXPECT_EQ(c.iStripeSize, uint32_t(a.stripSectors) * 512);
        if (a.level == 6) EXPECT_EQ(c.iRaid5Type, a.raid5Layout);
        // The members of a mirror may come in either order.
        for (int i = 0; a.level != 2 && i < a.members; ++i) {
            SCOPED_TRACE(i);
            if (i != a.missing) EXPECT_EQ(c.oDrivesList[a.order[i]].iSystemId, uint32_t(a.drives[i]) + 1);
            EXPECT_EQ(int64_t{c.oDrivesList[a.order[i]].iStartPos}, int64_t(a.offsets[i]) * 512);
        }
    }
    // The configuration test reads the volume's boot sector and good records.
    EXPECT_STREQ(m_run.testText[1], "SBR: Ok");
    if (a.detect && a.firstExtra.empty()) {
        EXPECT_GT(std::atoi(m_run.testText[2]), 20) << m_run.testText[2];
        EXPECT_STREQ(m_run.testText[3], "0");
    }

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
    for (const TFlsEntry& e : VolumeOf(a).Fls()) {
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
            EXPECT_TRUE(qntest::ReadFileBytes(saved) == VolumeOf(a).Icat(e.address)) << saved;
            continue;
        }
        EXPECT_EQ(item.folder != 0, e.folder);
        EXPECT_EQ(item.deleted != 0, e.deleted);
        if (e.folder || (e.deleted && e.reallocated)) continue;
        ++files;
        if (e.path.size() > 4 && e.path.compare(e.path.size() - 4, 4, ".txt") == 0) ++txt;
        // The preview and the saved file are the volume's bytes.
        const std::vector<uint8_t> expected = VolumeOf(a).Icat(e.address);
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
    ::testing::Values(
        TArray{"Raid0ThreeMembersByHand", "raid0", 1, 0, 3, 128, {0, 0, 0}, {0, 1, 2}, {0, 1, 2}},
        TArray{"Raid5LeftSymmetricOneMissingByHand", "bkdyn", 6, 2, 4, 128, {0, 8, 0, 16}, {2, 0, 3, 1},
               {1, 3, 0, 2}, 1},
        TArray{"Raid5RightAsymmetricThreeMembersByHand", "fw", 6, 4, 3, 512, {0, 0, 0}, {0, 1, 2}, {0, 1, 2}},
        TArray{"Raid0ThreeMembersDetected", "raid0", 1, 0, 3, 128, {0, 0, 0}, {2, 0, 1}, {0, 1, 2}, -1, true},
        TArray{"Raid5LeftAsymmetric64kDetected", "bk", 6, 1, 4, 128, {16, 0, 8, 0}, {1, 3, 0, 2}, {0, 1, 2, 3},
               -1, true},
        TArray{"Raid5LeftSymmetric64kDetected", "bkdyn", 6, 2, 4, 128, {16, 0, 8, 0}, {1, 3, 0, 2},
               {0, 1, 2, 3}, -1, true},
        TArray{"Raid5RightAsymmetric64kDetected", "fw", 6, 4, 4, 128, {16, 0, 8, 0}, {1, 3, 0, 2}, {0, 1, 2, 3},
               -1, true},
        TArray{"Raid5RightSymmetric64kDetected", "fwdyn", 6, 5, 4, 128, {16, 0, 8, 0}, {1, 3, 0, 2},
               {0, 1, 2, 3}, -1, true},
        TArray{"Raid5LeftSymmetricOneMissingDetected", "bkdyn", 6, 2, 4, 128, {0, 8, 0, 16}, {2, 0, 3, 1},
               {1, 3, 0, 2}, 1, true},
        TArray{"Raid5ThreeMembersDetected", "bkdyn", 6, 2, 3, 128, {0, 8, 0}, {1, 2, 0}, {2, 0, 1}, -1, true},
        TArray{"Raid1BadSectorsOnTheFirstByHand", "mirror", 2, 0, 2, 128, {0, 8}, {0, 1}, {0, 1}, -1, false,
               "bad=64-20000"},
        TArray{"Raid1BadSectorsOnTheFirstDetected", "mirror", 2, 0, 2, 128, {0, 8}, {0, 1}, {0, 1}, -1, true,
               "bad=64-20000"}),
    [](const ::testing::TestParamInfo<TArray>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Members that hold no array: detection gives up with its text; a wrong
// configuration given by hand is still scanned, saved and restarted to the
// end with whatever it reads.
TEST_F(EndToEndHostileTest, ArraysThatHoldNothingAreRefusedAndAWrongConfigurationRunsToItsEnd) {
    struct TCase {
        const char* name;
        std::function<void(const qntest::TempDir&)> write;
    };
    const TArray good{"", "bkdyn", 6, 2, 3, 128, {0, 0, 0}, {0, 1, 2}, {0, 1, 2}};
    const std::vector<TCase> cases = {
        {"random bytes",
         [](const qntest::TempDir& dir) {
             for (int i = 0; i < 3; ++i) {
                 const std::vector<uint8_t> bytes = qntest::RandomBytes(4 << 20, uint32_t(152 + i));
                 std::ofstream(dir.File("m" + std::to_string(i)), std::ios::binary)
                     .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
             }
         }},
        {"members of two arrays",
         [&](const qntest::TempDir&) {
             WriteArray(good);
             fs::rename(m_dir.File("m2"), m_dir.File("keep"));
             WriteArray(TArray{"", "fw", 6, 4, 3, 512, {0, 0, 0}, {0, 1, 2}, {0, 1, 2}});
             fs::rename(m_dir.File("keep"), m_dir.File("m2"));
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.write(m_dir);
        std::ofstream map(m_dir.File("devices.map"));
        for (int i = 0; i < 3; ++i) map << "drive " << i << " " << m_dir.File("m" + std::to_string(i)) << "\n";
        map.close();
        setenv("QN_DEVICE_MAP", m_dir.File("devices.map").c_str(), 1);

        RcE2eRun run{};
        run.detect = 1;
        run.description = Description(good);
        run.pollLimit = 240;
        EXPECT_EQ(RcE2eDrive(m_library, &run), 0) << run.error;
        EXPECT_EQ(run.detectAnswer, 8);
        EXPECT_STREQ(run.detectText, "The configuration of RAID cannot be detected automatically.");
        RcE2eFree(&run);

        // The same members forced into a configuration they do not hold.
        const std::string out = m_dir.File(std::string("out-") + c.name);
        fs::create_directories(out);
        RcE2eRun forced{};
        forced.folder = out.c_str();
        forced.manual = Manual(TArray{"", "fwdyn", 6, 5, 3, 1024, {0, 0, 0}, {0, 1, 2}, {0, 1, 2}});
        forced.pollLimit = 240;
        EXPECT_EQ(RcE2eDrive(m_library, &forced), 0) << forced.error;
        EXPECT_EQ(forced.scanAnswer, 0);
        ASSERT_GE(forced.callCount, 2u);
        EXPECT_EQ(forced.calls[0].operation, 1u);
        EXPECT_EQ(forced.calls[forced.callCount - 1].operation, 5u);
        EXPECT_EQ(forced.itemsAfterRestart, 0);
        RcE2eFree(&forced);
    }
}

}  // namespace

namespace {

// The library writes Log.txt and reads FsForce.txt in the working folder:
// each test program works in a folder of its own, so that programs run at
// once neither mix their logs nor read each other's.
class WorkFolder : public ::testing::Environment {
public:
    void SetUp() override {
        FFolder = std::make_unique<qntest::TempDir>();
        FBack = std::filesystem::current_path();
        std::filesystem::current_path(FFolder->Path());
    }
    void TearDown() override {
        std::filesystem::current_path(FBack);
        FFolder.reset();
    }

private:
    std::unique_ptr<qntest::TempDir> FFolder;
    std::filesystem::path FBack;
};

const auto* const g_workFolder = ::testing::AddGlobalTestEnvironment(new WorkFolder);

// After the whole program: every scope the library opened in Log.txt (in the
// working folder) was closed at the same indentation. A message's own scope
// closes one level out, where its text stands, and is not counted.
class LogBalance : public ::testing::Environment {
public:
    void TearDown() override {
        std::ifstream log("Log.txt");
        if (!log) return;  // no test reached the library
        std::map<std::string, long> open;  // indentation and name
        for (std::string line; std::getline(log, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // A few of the engine's messages have no line end: the next line
            // written, maybe another thread's, runs on after them.
            for (const char* unended : {"SBR not found. Exit.", "Cannot load the file system. Exit."}) {
                const size_t at = line.find(unended);
                if (at != std::string::npos && line.find_first_not_of(' ') == at)
                    line.erase(0, at + std::strlen(unended));
            }
            const size_t text = line.find_first_not_of(' ');
            if (text == std::string::npos) continue;
            const std::string indent = line.substr(0, text), rest = line.substr(text);
            if (rest == "Enter: OutLogMsg" || rest == "Leave: OutLogMsg") continue;
            if (rest.compare(0, 7, "Enter: ") == 0) ++open[indent + rest.substr(7)];
            else if (rest.compare(0, 7, "Leave: ") == 0) --open[indent + rest.substr(7)];
        }
        for (const auto& [scope, balance] : open) EXPECT_EQ(balance, 0) << "'" << scope << "'";
    }
};

const auto* const g_logBalance = ::testing::AddGlobalTestEnvironment(new LogBalance);

}  // namespace
