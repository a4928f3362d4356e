// The saver over a file tree that the engine built from a real NTFS volume
// (mkntfs, filled through ntfs-3g, named streams among its files), checked
// against sleuthkit's reading of the same image.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "engine/recovery/RecoverySupport.h"
#include "session/QnClientToSaveList.h"

using namespace recovery;

namespace {

// A path of the tree as the saver names it at the destination.
std::string SavedPath(const std::string& Path) {
    std::string out;
    size_t start = 0;
    while (start <= Path.size()) {
        size_t slash = Path.find('/', start);
        if (slash == std::string::npos) slash = Path.size();
        WideString part = Utf8ToUtf16(Path.substr(start, slash - start));
        MakeValidFileName(part);
        if (!out.empty()) out += "/";
        out += FolderEntryName(part);
        start = slash + 1;
    }
    return out;
}

struct TBodyTimes {
    int64_t ATime = 0, MTime = 0;
};

// fls -m: the access and modification times of each file, in seconds.
std::map<std::string, TBodyTimes> BodyTimes(const std::string& Image, int64_t Offset) {
    std::map<std::string, TBodyTimes> out;
    std::istringstream lines(qntest::RunOrFail("fls -r -p -m / -o " + std::to_string(Offset) + " " +
                                               qntest::ShellQuote(Image)));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string s; std::getline(fields, s, '|');) f.push_back(s);
        if (f.size() < 11) continue;
        std::string path = f[1].substr(1);
        out[path] = {std::stoll(f[7]), std::stoll(f[8])};
    }
    return out;
}

}  // namespace

TEST(SavingRecoveredFiles, NtfsStreamsAndTimesAsThePeerReadsThem) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    if (!Disks("mbr.img").NtfsFilled) GTEST_SKIP() << "no FUSE mount for ntfs-3g: the NTFS volumes were not made";
    const TDisk* disk = Disks("mbr.img").Find("mbr.img");
    ASSERT_NE(disk, nullptr);
    const TVolume* ntfs = nullptr;
    for (const TVolume& v : disk->Volumes)
        if (v.Fs == "NTFS") ntfs = &v;
    ASSERT_NE(ntfs, nullptr);
    const std::vector<TFlsEntry> peer = Fls(disk->Image, ntfs->Start);
    const std::map<std::string, TBodyTimes> times = BodyTimes(disk->Image, ntfs->Start);

    // CTest runs this test under two time zones (UTC and one more), each in a
    // process of its own: the engine takes the zone's bias once a process.
    {
        for (bool fatDestination : {false, true}) {
            SCOPED_TRACE(std::string(getenv("TZ") ? getenv("TZ") : "") + (fatDestination ? ", FAT destination" : ""));
            qntest::TempDir dir;
            const std::string out = dir.File("saved");
            std::vector<std::string> lines = {"drive 0 " + disk->Image + " model=RecoveryDisk serial=REC-86"};
            // The device map calls the destination folder a FAT32 volume.
            if (fatDestination) {
                lines.push_back("volume 0 start=" + std::to_string(ntfs->Start * 512) + " length=" +
                                std::to_string(ntfs->Sectors * 512) + " fs=NTFS");
                lines.push_back("volume 0 start=512 length=512 fs=FAT32 mount=" + out);
            }
            TSession s(dir, lines);
            const int32_t item = s.VolumeAt(ntfs->Start);
            ASSERT_GE(item, 0);
            s.QuickRecover(item);
            const std::vector<TFoundVolume> volumes = s.Volumes();
            ASSERT_EQ(volumes.size(), 1u);
            const std::map<std::string, TSL_File*> files = FilesByPath(volumes[0].Root);
            for (const TFlsEntry& e : peer) {
                if (e.Folder || e.Deleted || e.Path.starts_with("$") || !e.Stream.empty()) continue;
                auto f = files.find(e.Path);
                ASSERT_NE(f, files.end()) << e.Path;
                f->second->SetSelected(true);
            }

            TDiskStream source(&s.Drives(), item);
            TFilesSaver saver;
            TSavingInfo info;
            bool canceled = false;
            saver.SetpCanceled(&canceled);
            std::vector<std::string> log;
            saver.SetOnLog([&](const std::string& line) { log.push_back(line); });
            ASSERT_EQ(saver.StartSaving(&source, 512, sdDisk, "", false, out, s.Engine->GetFiles(), nullptr, &info), 0);
            EXPECT_EQ(saver.GetTargetIsNTFS(), !fatDestination);
            TSaveCommandRule rule;
            int32_t answer = 0;
            for (uint8_t c = 0; c != SAVE_COMMAND_COMPLETE && answer == 0 && !canceled;) {
                c = rule.Next(saver);
                answer = saver.PerformCommand(c);
            }
            ASSERT_EQ(answer, 0);

            const std::string root = out + "/" + SavedPath(volumes[0].RootName) + "/";
            int mainStreams = 0, namedStreams = 0;
            for (const TFlsEntry& e : peer) {
                if (e.Folder || e.Deleted || e.Path.starts_with("$")) continue;
                SCOPED_TRACE(e.Path + (e.Stream.empty() ? "" : ":" + e.Stream));
                std::string saved = root + SavedPath(e.Path);
                if (!e.Stream.empty()) {
                    WideString stream = Utf8ToUtf16(e.Stream);
                    MakeValidFileName(stream);
                    saved += ":" + Utf16ToUtf8(stream);
                    if (fatDestination) {
                        EXPECT_FALSE(std::filesystem::exists(saved));
                        continue;
                    }
                    ++namedStreams;
                } else {
                    ++mainStreams;
                    // The times, whatever the zone. The file tree keeps them
                    // as DOS times, to the even second below.
                    struct stat st;
                    ASSERT_EQ(stat(saved.c_str(), &st), 0);
                    auto t = times.find(e.Path);
                    ASSERT_NE(t, times.end());
                    EXPECT_EQ(st.st_mtime, t->second.MTime / 2 * 2);
                    EXPECT_EQ(st.st_atime, t->second.ATime / 2 * 2);
                }
                EXPECT_TRUE(qntest::ReadFileBytes(saved) == Icat(disk->Image, ntfs->Start, e.Address));
            }
            EXPECT_GT(mainStreams, 5);
            EXPECT_EQ(info.GetTotalFilesSaved(), uint32_t(mainStreams));
            int peerNamed = 0;
            for (const TFlsEntry& e : peer)
                if (!e.Stream.empty() && !e.Deleted && !e.Path.starts_with("$")) ++peerNamed;
            EXPECT_GT(peerNamed, 0);
            if (fatDestination)
                EXPECT_EQ(int(log.size()), peerNamed);
            else
                EXPECT_EQ(namedStreams, peerNamed);
        }
    }
}
