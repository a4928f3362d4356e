// Whole recovery of the live volumes of two partitioned disks (a DOS table
// holding FAT12, FAT16 and NTFS, a GUID table holding FAT32 and NTFS): each
// disk is a drive of the device map; every volume item it shows is quick-
// scanned, searched and turned into a file tree by TEngine. The tree's paths
// and deleted marks equal sleuthkit's, every live file and named stream
// reads what icat reads, the removed NTFS files read what ntfsundelete
// recovers, and every item the builder made is in the tree.
#include <gtest/gtest.h>

#include <set>

#include "RecoverySupport.h"

namespace {

using namespace recovery;

// fls's entries as tree lines; NTFS system files, named-stream lines and
// the root's "." are left out.
TPathLines PeerLines(const std::vector<TFlsEntry>& Entries) {
    TPathLines out;
    for (const TFlsEntry& e : Entries) {
        if (!e.Stream.empty() || e.Path.starts_with("$")) continue;
        out[e.Path] = std::string(e.Folder ? "d" : "r") + (e.Deleted ? " *" : "");
    }
    return out;
}

TPathLines ManifestLines(const TVolume& V) {
    TPathLines out;
    for (const TItem& i : V.Items) out[i.Path] = std::string(i.Folder ? "d" : "r") + (i.Deleted ? " *" : "");
    return out;
}

struct TCase {
    std::string Disk;
    size_t Volume;
};

void PrintTo(const TCase& C, std::ostream* Out) { *Out << C.Disk << " volume " << C.Volume + 1; }

class LiveVolumes : public testing::TestWithParam<TCase> {};

std::string CaseName(const testing::TestParamInfo<TCase>& Info) {
    const TCase& c = Info.param;
    return c.Disk.substr(0, c.Disk.find('.')) + "_volume" + std::to_string(c.Volume + 1);
}

// ntfsundelete's list of removed files that have a name: record -> (name, size, percent recoverable).
struct TUndeleted {
    std::string Name;
    int64_t Size = 0;
    int Percent = 0;
};

std::map<uint32_t, TUndeleted> UndeleteList(const std::string& Volume) {
    std::map<uint32_t, TUndeleted> out;
    std::istringstream lines(qntest::RunOrFail("ntfsundelete -s " + qntest::ShellQuote(Volume)));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        uint32_t inode = 0;
        std::string flags, percent, date, time;
        TUndeleted u;
        if (!(f >> inode >> flags >> percent >> date >> time >> u.Size)) continue;
        std::getline(f >> std::ws, u.Name);
        if (u.Name == "<none>" || flags[0] != 'F') continue;
        u.Percent = std::stoi(percent);
        out[inode] = u;
    }
    return out;
}

TEST_P(LiveVolumes, TreeAndContentsAgreeWithThePeers) {
    QN_REQUIRE_RECOVERY_DISK(GetParam().Disk);
    const TCase& c = GetParam();
    const TDisk* disk = Disks(c.Disk).Find(c.Disk);
    ASSERT_NE(disk, nullptr);
    const bool ntfs = c.Volume == 2 || (c.Disk == "gpt.img" && c.Volume == 1);
    if (ntfs && !Disks(c.Disk).NtfsFilled) GTEST_SKIP() << "no FUSE mount for ntfs-3g: the NTFS volumes were not made";
    ASSERT_LT(c.Volume, disk->Volumes.size());
    const TVolume& expected = disk->Volumes[c.Volume];
    SCOPED_TRACE(expected.Fs + " at sector " + std::to_string(expected.Start));

    qntest::TempDir dir;
    TSession s(dir, {"drive 0 " + disk->Image + " model=RecoveryDisk serial=REC-46"});
    ASSERT_GE(s.Physical(), 0);
    EXPECT_EQ(s.Drives().GetSectorsCount(s.Physical()), disk->Sectors);
    const int32_t item = s.VolumeAt(expected.Start);
    ASSERT_GE(item, 0) << "the partition map shows no volume at " << expected.Start;
    EXPECT_EQ(s.Drives().GetSectorsCount(item), expected.Sectors);
    s.QuickRecover(item);
    ASSERT_TRUE(s.Processed);
    ASSERT_EQ(s.Selected().size(), 1u);
    const std::vector<TFoundVolume> volumes = s.Volumes();
    ASSERT_EQ(volumes.size(), 1u);
    ASSERT_NE(volumes[0].Root, nullptr);
    EXPECT_EQ(volumes[0].RootName, "1 " + expected.Fs + "(" + expected.Label + ")");

    // Paths and deleted marks: those of fls, and every item the builder made.
    const std::vector<TFlsEntry> peer = Fls(disk->Image, expected.Start);
    const TPathLines ours = TreeLines(volumes[0].Root);
    EXPECT_EQ(Dump(ours), Dump(PeerLines(peer)));
    for (const auto& [path, line] : ManifestLines(expected)) {
        auto it = ours.find(path);
        if (it == ours.end())
            ADD_FAILURE() << "made but not found: " << path;
        else
            EXPECT_EQ(it->second, line) << path;
    }

    // Contents: every live file and named stream as icat reads it, and as
    // the builder wrote it.
    const std::map<std::string, TSL_File*> files = FilesByPath(volumes[0].Root);
    std::map<std::string, const TItem*> made;
    for (const TItem& i : expected.Items) made[i.Path] = &i;
    int streams = 0, compared = 0;
    for (const TFlsEntry& e : peer) {
        if (e.Folder || e.Deleted || e.Path.starts_with("$")) continue;
        SCOPED_TRACE(e.Path + (e.Stream.empty() ? "" : ":" + e.Stream));
        auto f = files.find(e.Path);
        ASSERT_NE(f, files.end());
        int32_t index = -1;
        if (!e.Stream.empty()) {
            for (int32_t i = 0; i < f->second->GetStreamsCount(); ++i) {
                WideString name;
                f->second->GetRealDataStreamName(i, name);
                if (Utf16ToUtf8(name) == e.Stream) index = i;
            }
            ASSERT_GE(index, 0) << "no stream of that name";
            ++streams;
        }
        const Bytes theirs = Icat(disk->Image, expected.Start, e.Address);
        std::string error;
        const std::optional<Bytes> mine = s.Read(*f->second, index, &error);
        ASSERT_TRUE(mine.has_value()) << error;
        EXPECT_TRUE(*mine == theirs) << "read " << mine->size() << " bytes, icat " << theirs.size();
        if (auto m = made.find(e.Path); m != made.end()) {
            const std::string want = e.Stream.empty() ? m->second->Sha256 : m->second->Streams.at(e.Stream);
            EXPECT_EQ(Sha256(*mine, dir), want);
        }
        ++compared;
    }
    EXPECT_GE(compared, 15);

    if (!ntfs) return;
    EXPECT_EQ(streams, 2);
    // Removed NTFS files: the named ones ntfsundelete lists, each with its
    // bytes where ntfsundelete recovers all of them.
    QN_REQUIRE_TOOL("ntfsundelete");
    const std::string image = Slice(disk->Image, expected.Start, expected.Sectors, dir.File("volume.img"));
    const std::map<uint32_t, TUndeleted> undeleted = UndeleteList(image);
    std::map<std::string, TSL_NTFSFile*> removed;  // name -> file
    for (const auto& [path, file] : files)
        if (file->GetDeleted()) removed[path.substr(path.rfind('/') + 1)] = dynamic_cast<TSL_NTFSFile*>(file);
    std::set<std::string> listed;
    int recovered = 0;
    for (const auto& [inode, u] : undeleted) {
        SCOPED_TRACE(u.Name);
        listed.insert(u.Name);
        auto f = removed.find(u.Name);
        ASSERT_NE(f, removed.end()) << "ntfsundelete lists it, the tree has no removed file of that name";
        EXPECT_EQ(f->second->GetFileSize(), u.Size);
        if (u.Percent != 100) continue;
        const std::string out = dir.File("undeleted");
        qntest::RunOrFail("mkdir -p " + out + " && ntfsundelete -u -f -q -i " + std::to_string(inode) + " -d " + out +
                          " -o u" + std::to_string(inode) + " " + qntest::ShellQuote(image));
        // ntfsundelete writes whole clusters: the file is the first Size bytes.
        Bytes theirs = qntest::ReadFileBytes(out + "/u" + std::to_string(inode));
        ASSERT_GE(int64_t(theirs.size()), u.Size);
        theirs.resize(size_t(u.Size));
        const std::optional<Bytes> mine = s.Read(*f->second, -1);
        ASSERT_TRUE(mine.has_value());
        EXPECT_TRUE(*mine == theirs) << "read " << mine->size() << " bytes, ntfsundelete " << theirs.size();
        for (const TItem& i : expected.Items)
            if (i.Deleted && i.Path.ends_with("/" + u.Name)) {
                EXPECT_EQ(Sha256(*mine, dir), i.Sha256);
            }
        ++recovered;
    }
    for (const auto& [name, file] : removed) EXPECT_TRUE(listed.count(name)) << name << " not listed by ntfsundelete";
    EXPECT_GE(recovered, 5);
}

INSTANTIATE_TEST_SUITE_P(Disks, LiveVolumes,
                         testing::Values(TCase{"mbr.img", 0}, TCase{"mbr.img", 1}, TCase{"mbr.img", 2},
                                         TCase{"gpt.img", 0}, TCase{"gpt.img", 1}),
                         CaseName);

}  // namespace
