// Small NTFS, HFS and HFS+ volumes made by the real tools, some with one
// structure changed (tests/fixtures/volumes/make_tree_repair_images.py),
// recovered through TEngine as a user would: each row's tree, marks and
// bytes against the peer's reading of the same image (sleuthkit's fls and
// icat, ntfscat, hfsutils' hls) or what was written.
#include <gtest/gtest.h>

#include <set>

#include "RecoverySupport.h"

namespace {

using namespace recovery;

// Makes Kind's image in Dir; empty when it cannot be made here (the reason
// in Why). Why also holds what the maker printed before its "ok".
std::string MakeImage(const qntest::TempDir& Dir, const std::string& Kind, std::string& Why) {
    const qntest::CommandResult r = qntest::Run(
        "python3 " +
        qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/volumes/make_tree_repair_images.py") + " " +
        qntest::ShellQuote(Dir.Path()) + " " + Kind);
    Why = r.Output;
    if (r.ExitCode != 0 || !r.Output.ends_with("ok\n")) return {};
    return Dir.File(Kind + ".img");
}

#define MAKE_IMAGE(Dir, Kind, Path)                                                            \
    std::string Path, why;                                                                     \
    do {                                                                                       \
        Path = MakeImage(Dir, Kind, why);                                                      \
        if (Path.empty() && why == "nofuse\n")                                                 \
            GTEST_SKIP() << "no FUSE mount for ntfs-3g";                                       \
        ASSERT_FALSE(Path.empty()) << why;                                                     \
    } while (0)

// Recovers the image's one volume as the HFS test does, through the
// partition map's volume item when the drive shows one: the quick scan
// when it finds the volume, else the whole scan and its layer-1 volumes.
std::vector<TFoundVolume> Recover(TSession& S) {
    int32_t item = S.Physical();
    for (int32_t i = 0; i < S.Drives().GetCount(); ++i)
        if (dynamic_cast<TSL_SimpleVolume*>(S.Drives().GetItem(i)) != nullptr) item = i;
    bool cancelled = true;
    const TQuickScanDriveResult quick =
        S.Engine->QuickScanDrive(S.Drives().GetItemIdByIndex(item), cancelled, {}, {}, nullptr, FSAdapters);
    if (quick == qsdrOk) {
        S.SearchAndProcess(item);
    } else {
        S.FullRecover(item);
        if (S.Selected().empty()) S.ProcessLayer1();
    }
    return S.Volumes();
}

// Live and removed items of fls, system files and named streams left out.
TPathLines FlsLines(const std::string& Image, int64_t Offset, const std::string& Type = "") {
    TPathLines out;
    for (const TFlsEntry& e : Fls(Image, Offset, Type)) {
        if (!e.Stream.empty() || e.Path.starts_with("$") || e.Path.starts_with(".HFS+ Private")) continue;
        out[e.Path] = std::string(e.Folder ? "d" : "r") + (e.Deleted ? " *" : "");
    }
    return out;
}

std::string FlsAddress(const std::string& Image, const std::string& Path, const std::string& Type = "") {
    for (const TFlsEntry& e : Fls(Image, 0, Type))
        if (e.Path == Path && e.Stream.empty()) return e.Address;
    return {};
}

// The items of Ours below the volume's own folders, as fls shows them.
TPathLines WithoutMadeUpFolders(const TPathLines& Ours) {
    TPathLines out;
    for (const auto& [path, line] : Ours)
        if (!path.starts_with("$") && !path.starts_with("Lost ") && !path.starts_with("Unknown ") &&
            !path.starts_with("Raw Files"))
            out[path] = line;
    return out;
}

// A 6 MiB NTFS volume, below the old size floor: its tree as fls lists it,
// removed files marked, every live and intact removed file icat's bytes.
TEST(TreeRepairs, SmallNtfsVolume) {
    for (const char* tool : {"python3", "mkntfs", "ntfs-3g", "fls", "icat"}) QN_REQUIRE_TOOL(tool);
    qntest::TempDir dir;
    MAKE_IMAGE(dir, "ntfs6", image);
    TSession s(dir, {"drive 0 " + image + " model=Small serial=NTFS-6"});
    const std::vector<TFoundVolume> volumes = Recover(s);
    ASSERT_EQ(volumes.size(), 1u);
    ASSERT_NE(volumes[0].Root, nullptr);
    const TPathLines peer = FlsLines(image, 0);
    EXPECT_EQ(Dump(WithoutMadeUpFolders(TreeLines(volumes[0].Root))), Dump(peer));
    const std::map<std::string, TSL_File*> files = FilesByPath(volumes[0].Root);
    int removedRead = 0;
    for (const TFlsEntry& e : Fls(image, 0)) {
        if (e.Folder || !e.Stream.empty() || e.Path.starts_with("$") || !files.contains(e.Path)) continue;
        SCOPED_TRACE(e.Path);
        const std::optional<Bytes> mine = s.Read(*files.at(e.Path), -1);
        ASSERT_TRUE(mine.has_value());
        // The removed files were written last and are intact.
        EXPECT_TRUE(*mine == Icat(image, 0, e.Address));
        removedRead += e.Deleted ? 1 : 0;
    }
    EXPECT_EQ(removedRead, 3);
}

// A sparse file whose hole is longer than its 16 MiB volume, and a file
// whose data size claims 2^46 bytes over its 18 clusters.
TEST(TreeRepairs, NtfsHolesPastTheVolume) {
    for (const char* tool : {"python3", "mkntfs", "ntfs-3g", "fls", "icat", "ntfscat"}) QN_REQUIRE_TOOL(tool);
    qntest::TempDir dir;
    MAKE_IMAGE(dir, "ntfssparse", image);
    TSession s(dir, {"drive 0 " + image + " model=Sparse serial=NTFS-16"});
    const std::vector<TFoundVolume> volumes = Recover(s);
    ASSERT_EQ(volumes.size(), 1u);
    const std::map<std::string, TSL_File*> files = FilesByPath(volumes[0].Root);
    EXPECT_EQ(Dump(WithoutMadeUpFolders(TreeLines(volumes[0].Root))), Dump(FlsLines(image, 0)));

    ASSERT_TRUE(files.contains("sparse.bin"));
    TSL_File& sparse = *files.at("sparse.bin");
    EXPECT_FALSE(sparse.GetCorrupted());
    const std::optional<Bytes> bytes = s.Read(sparse, -1);
    ASSERT_TRUE(bytes.has_value());
    const std::string peer = qntest::RunOrFail("ntfscat " + qntest::ShellQuote(image) + " sparse.bin");
    ASSERT_EQ(bytes->size(), size_t(64 << 20) + 8192);
    EXPECT_TRUE(*bytes == Bytes(peer.begin(), peer.end()));

    ASSERT_TRUE(files.contains("big.bin"));
    TSL_File& big = *files.at("big.bin");
    EXPECT_TRUE(big.GetCorrupted());
    auto stream = big.GetDataStream(-1, new TDiskStream(&s.Drives(), s.Item), true, 0, 0, 512);
    ASSERT_TRUE(stream);
    Bytes head(70000);
    ASSERT_EQ(stream->Read64(head.data(), int64_t(head.size())), int64_t(head.size()));
    EXPECT_TRUE(head == qntest::ReadFileBytes(dir.File("ntfssparse.big")));

    ASSERT_TRUE(files.contains("small.txt"));
    EXPECT_TRUE(*s.Read(*files.at("small.txt"), -1) == Icat(image, 0, FlsAddress(image, "small.txt")));
}

// An NTFS image cut short of its boot sector's size: the volume at its
// start, the files inside the image with their bytes, the one reaching
// past the cut marked.
TEST(TreeRepairs, NtfsVolumeCutShort) {
    for (const char* tool : {"python3", "mkntfs", "ntfs-3g", "fls", "icat"}) QN_REQUIRE_TOOL(tool);
    qntest::TempDir dir;
    MAKE_IMAGE(dir, "ntfscut", image);
    const std::string full = dir.File("ntfscut.full");
    TSession s(dir, {"drive 0 " + image + " model=Cut serial=NTFS-CUT"});
    const std::vector<TFoundVolume> volumes = Recover(s);
    ASSERT_EQ(volumes.size(), 1u);
    std::vector<TSR_Partition*> chosen = s.Selected();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0]->VolumeStart(), 0u);
    const std::map<std::string, TSL_File*> files = FilesByPath(volumes[0].Root);
    EXPECT_EQ(Dump(WithoutMadeUpFolders(TreeLines(volumes[0].Root))), Dump(FlsLines(full, 0)));
    const int64_t cut = int64_t(qntest::ReadFileBytes(image).size());
    for (const TFlsEntry& e : Fls(full, 0)) {
        if (e.Folder || !e.Stream.empty() || e.Path.starts_with("$")) continue;
        SCOPED_TRACE(e.Path);
        ASSERT_TRUE(files.contains(e.Path));
        TSL_File& f = *files.at(e.Path);
        const Bytes whole = Icat(full, 0, e.Address);
        const bool past = e.Path == "large.bin";
        EXPECT_EQ(f.GetCorrupted(), past);
        const std::optional<Bytes> mine = s.Read(f, -1);
        ASSERT_TRUE(mine.has_value());
        if (!past) {
            EXPECT_TRUE(*mine == whole);
            continue;
        }
        // The content ends where the first run leaves the image; up to
        // there it is the file's own.
        TStreamInfo info;
        f.GetRealDataStreamInfo(0, info);
        int64_t inside = 0;
        for (const TRunListRecord& r : info.RunList) {
            if (int64_t(r.LCN) + r.Size > cut / 4096) break;
            inside += int64_t(r.Size) * 4096;
        }
        ASSERT_GT(inside, 0);
        ASSERT_EQ(int64_t(mine->size()), inside);
        EXPECT_TRUE(std::equal(mine->begin(), mine->end(), whole.begin()));
    }
}

// hdel frees whole catalog nodes: their records are removed items, the
// live ones hls's.
TEST(TreeRepairs, HfsRemovedFiles) {
    for (const char* tool : {"python3", "hformat", "hcopy", "hdel", "hmount", "hls", "humount"}) QN_REQUIRE_TOOL(tool);
    qntest::TempDir dir;
    MAKE_IMAGE(dir, "hfs", image);
    TSession s(dir, {"drive 0 " + image + " model=MacDisk serial=HFS-65"});
    const std::vector<TFoundVolume> volumes = Recover(s);
    ASSERT_EQ(volumes.size(), 1u);
    const TPathLines ours = TreeLines(volumes[0].Root);
    int removed = 0;
    for (const auto& [path, line] : ours) {
        const bool gone = path.starts_with("Docs/file number ") && std::stoi(path.substr(17)) <= 30;
        SCOPED_TRACE(path);
        if (gone) {
            EXPECT_EQ(line, "r *");
            ++removed;
        } else {
            EXPECT_EQ(line.find('*'), std::string::npos);
        }
    }
    EXPECT_GT(removed, 0);
    for (int i = 31; i <= 40; ++i) EXPECT_EQ(ours.count("Docs/file number " + std::to_string(i)), 1u) << i;
    EXPECT_EQ(ours.count("Root file"), 1u);
}

// HFS+ file records with a fork count or extents the volume cannot hold,
// and one whose name holds a NUL: each file in the tree with icat's bytes.
// A leaf node of Gone's files taken out of the tree as a removal does: its
// files are removed items, every other item as fls lists it.
TEST(TreeRepairs, HfsPlusForksAndNames) {
    for (const char* tool : {"python3", "xorriso", "fls", "icat"}) QN_REQUIRE_TOOL(tool);
    qntest::TempDir dir;
    MAKE_IMAGE(dir, "hfsplus", image);
    TSession s(dir, {"drive 0 " + image + " model=MacDisk serial=HFSP-66"});
    const std::vector<TFoundVolume> volumes = Recover(s);
    ASSERT_EQ(volumes.size(), 1u);
    const std::map<std::string, TSL_File*> files = FilesByPath(volumes[0].Root);
    std::string dump;
    for (const auto& [path, f] : files) dump += path + "\n";
    int64_t start = -1;
    for (int32_t i = 0; i < s.Drives().GetCount(); ++i)
        if (auto* v = dynamic_cast<TSL_SimpleVolume*>(s.Drives().GetItem(i))) start = v->VolumeStart;
    ASSERT_GE(start, 0);
    std::map<std::string, std::string> address;
    for (const TFlsEntry& e : Fls(image, start, "hfs")) address[e.Path] = e.Address;
    const struct {
        std::string Ours, Peer;
        bool Marked;
    } rows[] = {
        {"forkcount.bin", "forkcount.bin", true},
        {"eightext.bin", "eightext.bin", true},
        {"Unnamed_", "nu", false},  // the peer lists "nu^@.txt"
        {"plain2.bin", "plain2.bin", false},
        {"Docs/plain.txt", "Docs/plain.txt", false},
    };
    std::set<std::string> removed;
    std::istringstream made(why);
    for (std::string line; std::getline(made, line);)
        if (line.starts_with("removed ")) removed.insert("Gone/" + line.substr(8));
    ASSERT_FALSE(removed.empty());
    TPathLines live, gone;
    for (const auto& [path, line] : TreeLines(volumes[0].Root)) {
        if (removed.contains(path))
            gone[path] = line;
        else if (path != "nul.txt" && !path.starts_with("Unnamed_"))
            live[path] = line;
    }
    EXPECT_EQ(gone.size(), removed.size());
    for (const auto& [path, line] : gone) EXPECT_EQ(line, "r *") << path;
    TPathLines peer = FlsLines(image, start, "hfs");
    std::erase_if(peer, [](const auto& L) { return L.first.starts_with("nu"); });
    EXPECT_EQ(Dump(live), Dump(peer));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Ours);
        TSL_File* f = nullptr;
        for (const auto& [path, file] : files)
            if (path == row.Ours || (row.Ours == "Unnamed_" && path.starts_with("Unnamed_"))) f = file;
        ASSERT_NE(f, nullptr) << dump;
        std::string peer;
        for (const auto& [path, a] : address)
            if (path == row.Peer || (row.Peer == "nu" && path.starts_with("nu") && path != "nul.txt")) peer = a;
        ASSERT_FALSE(peer.empty());
        EXPECT_EQ(f->GetCorrupted(), row.Marked);
        const std::optional<Bytes> mine = s.Read(*f, -1);
        ASSERT_TRUE(mine.has_value());
        const Bytes theirs = Icat(image, start, peer);
        EXPECT_EQ(mine->size(), theirs.size());
        EXPECT_TRUE(*mine == theirs);
    }
}

}  // namespace
