// Whole recovery of an HFS volume (hformat, hcopy, hdel) and of an HFS+
// volume inside an Apple partition map (xorriso -hfsplus) through TEngine
// with the registered file-system adapters: the paths equal hfsutils' "hls
// -R" (HFS) or sleuthkit's "fls -r -p" (HFS+), every live file reads what
// the builder wrote, and every item the builder made is in the tree.
#include <gtest/gtest.h>

#include "RecoverySupport.h"

namespace {

using namespace recovery;

// "hls -R -a -1 -F" of the volume: folders end in ":", sections start with
// the folder's ":a:b:" path.
TPathLines HlsLines(const std::string& Image, const qntest::TempDir& Dir) {
    const std::string env = "HOME=" + qntest::ShellQuote(Dir.Path()) + " ";
    qntest::RunOrFail(env + "hmount " + qntest::ShellQuote(Image));
    const std::string out = qntest::RunOrFail(env + "hls -R -a -1 -F");
    qntest::Run(env + "humount");
    TPathLines lines;
    std::string folder;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        if (l.empty()) continue;
        if (l.size() > 1 && l.front() == ':' && l.back() == ':') {
            folder = l.substr(1, l.size() - 2);
            std::replace(folder.begin(), folder.end(), ':', '/');
            folder += "/";
            continue;
        }
        const bool dir = l.back() == ':';
        if (dir || l.back() == '*') l.pop_back();
        lines[folder + l] = dir ? "d" : "r";
    }
    return lines;
}

class HfsVolumes : public testing::TestWithParam<std::string> {};

TEST_P(HfsVolumes, TreeAndContentsAgreeWithThePeers) {
    QN_REQUIRE_RECOVERY_DISK(GetParam());
    for (const char* tool : {"hmount", "hls", "humount"}) QN_REQUIRE_TOOL(tool);
    const TDisk& disk = *Disks(GetParam()).Find(GetParam());
    const TVolume& expected = disk.Volumes.at(0);
    qntest::TempDir dir;
    TSession s(dir, {"drive 0 " + disk.Image + " model=MacDisk serial=HFS-46"});
    ASSERT_GE(s.Physical(), 0);
    // The Apple map's volume when the drive shows one, else the drive.
    int32_t item = expected.Start != 0 ? s.VolumeAt(expected.Start) : -1;
    if (item < 0) item = s.Physical();

    bool cancelled = true;
    const TQuickScanDriveResult quick =
        s.Engine->QuickScanDrive(s.Drives().GetItemIdByIndex(item), cancelled, {}, {}, nullptr, FSAdapters);
    if (quick == qsdrOk)
        s.SearchAndProcess(item);
    else {
        s.FullRecover(item);
        if (s.Selected().empty()) s.ProcessLayer1();
    }
    std::vector<TFoundVolume> volumes = s.Volumes();
    ASSERT_EQ(volumes.size(), 1u) << FSAdapters.size() << " file-system adapters registered";
    ASSERT_NE(volumes[0].Root, nullptr);
    const TPathLines ours = TreeLines(volumes[0].Root);

    TPathLines peer;
    if (expected.Fs == "HFS") {
        peer = HlsLines(disk.Image, dir);
    } else {
        for (const TFlsEntry& e : Fls(disk.Image, expected.Start, "hfs"))
            if (!e.Path.starts_with("$") && !e.Path.starts_with(".HFS+ Private"))
                peer[e.Path] = std::string(e.Folder ? "d" : "r") + (e.Deleted ? " *" : "");
    }
    // Live items: the peer's; the removed ones the peers do not list.
    TPathLines live;
    for (const auto& [path, line] : ours)
        if (line.find('*') == std::string::npos) live[path] = line;
    EXPECT_EQ(Dump(live), Dump(peer));
    const std::map<std::string, TSL_File*> files = FilesByPath(volumes[0].Root);
    for (const TItem& i : expected.Items) {
        SCOPED_TRACE(i.Path);
        auto line = ours.find(i.Path);
        if (line == ours.end()) {
            // hfsutils' hdel takes the record out of its catalog node and
            // closes the gap; its bytes may stay past the node's last
            // record, where no record is read. A removed item found must
            // be marked, one not found is no loss of what the volume holds.
            if (!i.Deleted) ADD_FAILURE() << "made but not found";
            continue;
        }
        EXPECT_EQ(line->second, std::string(i.Folder ? "d" : "r") + (i.Deleted ? " *" : ""));
        if (i.Folder || i.Deleted) continue;
        const std::optional<Bytes> mine = s.Read(*files.at(i.Path), -1);
        ASSERT_TRUE(mine.has_value());
        EXPECT_EQ(Sha256(*mine, dir), i.Sha256);
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, HfsVolumes, testing::Values("hfs.img", "hfsplus.img"),
                         [](const testing::TestParamInfo<std::string>& I) {
                             return I.param.substr(0, I.param.find('.'));
                         });

}  // namespace
