// Whole recovery of a drive with unreadable sectors (the device map's bad
// sectors, every read error answered Ignore) and of an image cut short.
// The image beneath stays whole, so sleuthkit reads the true contents the
// recovered tree is held against.
#include <gtest/gtest.h>

#include <set>

#include "RecoverySupport.h"

namespace {

using namespace recovery;

uint32_t Le16(const Bytes& B, size_t O) { return uint32_t(B[O] | (B[O + 1] << 8)); }

Bytes ReadSectorsOf(const std::string& Image, int64_t Sector, int64_t Count) {
    std::ifstream in(Image, std::ios::binary);
    in.seekg(Sector * 512);
    Bytes b(size_t(Count) * 512);
    in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
    b.resize(size_t(in.gcount()));
    return b;
}

// The volume sectors istat lists for a FAT file.
std::vector<int64_t> FatFileSectors(const std::string& Image, int64_t Offset, const std::string& Inode) {
    const std::string out = qntest::RunOrFail("istat -o " + std::to_string(Offset) + " " + qntest::ShellQuote(Image) +
                                              " " + Inode);
    std::vector<int64_t> sectors;
    std::istringstream in(out.substr(out.find("Sectors:") + 8));
    for (int64_t s; in >> s;) sectors.push_back(s);
    return sectors;
}

// The volume sector of each $MFT record istat lists for the NTFS volume at
// Offset, by record number; a record in no cluster of the $MFT's data is
// left out.
std::vector<int64_t> MftRecordSectors(const std::string& Image, int64_t Offset, const Bytes& Boot) {
    const int64_t spc = Boot[13];
    const int8_t perRecord = int8_t(Boot[0x40]);
    const int64_t recordBytes = perRecord < 0 ? int64_t(1) << -perRecord : perRecord * spc * 512;
    const std::string out = qntest::RunOrFail("istat -o " + std::to_string(Offset) + " " + qntest::ShellQuote(Image) +
                                              " 0");
    const size_t data = out.find("Type: $DATA");
    EXPECT_NE(data, std::string::npos) << out;
    if (data == std::string::npos) return {};
    std::istringstream in(out.substr(out.find('\n', data) + 1));
    std::vector<int64_t> clusters;
    for (int64_t c; in >> c;) clusters.push_back(c);
    std::vector<int64_t> sectors;
    for (int64_t at = 0; at / (spc * 512) < int64_t(clusters.size()); at += recordBytes) {
        const int64_t lcn = clusters[size_t(at / (spc * 512))];
        sectors.push_back(lcn == 0 ? -1 : lcn * spc + at % (spc * 512) / 512);
    }
    return sectors;
}

const TFlsEntry* FlsFind(const std::vector<TFlsEntry>& Entries, const std::string& Path) {
    for (const TFlsEntry& e : Entries)
        if (e.Path == Path && e.Stream.empty()) return &e;
    return nullptr;
}

// fls's lines without NTFS system files and named-stream lines.
TPathLines PeerLines(const std::vector<TFlsEntry>& Entries) {
    TPathLines out;
    for (const TFlsEntry& e : Entries)
        if (e.Stream.empty() && !e.Path.starts_with("$"))
            out[e.Path] = std::string(e.Folder ? "d" : "r") + (e.Deleted ? " *" : "");
    return out;
}

// Bad sectors in the middle of the $MFT (the records of two files), in
// the second FAT of the FAT16 volume and inside one of its files: the
// session completes, every sector it is asked about is a bad one, the two
// files whose records cannot be read are the only items missing, every
// other live file reads what icat reads, and the damaged file reads its
// bytes with the unreadable sector as zeros and is marked corrupted once
// read.
TEST(DamagedDrive, BadSectorsAnsweredIgnoreLoseOnlyWhatTheyHold) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    QN_REQUIRE_TOOL("istat");
    if (!Disks("mbr.img").NtfsFilled) GTEST_SKIP() << "no FUSE mount for ntfs-3g: the NTFS volumes were not made";
    const TDisk& disk = *Disks("mbr.img").Find("mbr.img");
    const TVolume& fat = disk.Volumes.at(1);
    const TVolume& ntfs = disk.Volumes.at(2);
    ASSERT_EQ(fat.Fs, "FAT16");
    ASSERT_EQ(ntfs.Fs, "NTFS");

    // The $MFT from the NTFS boot sector; records 1024 bytes.
    const Bytes boot = ReadSectorsOf(disk.Image, ntfs.Start, 1);
    const int64_t spc = boot[13];
    int64_t mftLcn = 0;
    for (int k = 7; k >= 0; --k) mftLcn = (mftLcn << 8) | boot[0x30 + k];
    const std::vector<TFlsEntry> ntfsPeer = Fls(disk.Image, ntfs.Start);
    const TFlsEntry* lostA = FlsFind(ntfsPeer, "Projects/Archive/archive_2.bin");
    const TFlsEntry* lostB = FlsFind(ntfsPeer, "Projects/Archive/archive_3.bin");
    ASSERT_TRUE(lostA && lostB);
    const int64_t recA = std::stoll(lostA->Address), recB = std::stoll(lostB->Address);
    ASSERT_EQ(recB, recA + 1) << "the two records should lie side by side";
    const int64_t mftBad = ntfs.Start + mftLcn * spc + recA * 2;

    const Bytes fatBoot = ReadSectorsOf(disk.Image, fat.Start, 1);
    const int64_t fat2 = fat.Start + Le16(fatBoot, 14) + Le16(fatBoot, 22);
    const std::vector<TFlsEntry> fatPeer = Fls(disk.Image, fat.Start);
    const TFlsEntry* damaged = FlsFind(fatPeer, "Pictures/Holiday Photo 2.jpg");
    ASSERT_NE(damaged, nullptr);
    const std::vector<int64_t> damagedSectors = FatFileSectors(disk.Image, fat.Start, damaged->Address);
    ASSERT_GE(damagedSectors.size(), 6u);
    const int64_t fileBad = damagedSectors[3];  // a volume sector of the file's second cluster

    std::set<int64_t> bad;
    for (int64_t s = mftBad; s < mftBad + 4; ++s) bad.insert(s);
    for (int64_t s = fat2 + 2; s < fat2 + 6; ++s) bad.insert(s);
    bad.insert(fat.Start + fileBad);
    const std::string badList = std::to_string(mftBad) + "-" + std::to_string(mftBad + 3) + "," +
                                std::to_string(fat2 + 2) + "-" + std::to_string(fat2 + 5) + "," +
                                std::to_string(fat.Start + fileBad);

    for (const TVolume* v : {&fat, &ntfs}) {
        SCOPED_TRACE(v->Fs);
        qntest::TempDir dir;
        TSession s(dir, {"drive 0 " + disk.Image + " model=DamagedDisk serial=BAD-46 bad=" + badList});
        const int32_t item = s.VolumeAt(v->Start);
        ASSERT_GE(item, 0);
        std::vector<int64_t> asked;
        s.Engine->SetOnDiskSectorReadError([&](TDrives&, int32_t, TStaticLeaf*, uint32_t Sector, const std::string&,
                                               bool, TOnReadSectorErrorAction& Action) {
            asked.push_back(int64_t(Sector));  // a sector of the drive the bad ones are given on
            Action = rseaIgnore;
        });
        s.QuickRecover(item);
        ASSERT_TRUE(s.Processed);
        const std::vector<TFoundVolume> volumes = s.Volumes();
        ASSERT_EQ(volumes.size(), 1u);
        ASSERT_NE(volumes[0].Root, nullptr);
        TPathLines expected = PeerLines(v == &ntfs ? ntfsPeer : fatPeer);
        if (v == &ntfs) {
            expected.erase(lostA->Path);
            expected.erase(lostB->Path);
        }
        EXPECT_EQ(Dump(TreeLines(volumes[0].Root)), Dump(expected));

        const std::map<std::string, TSL_File*> files = FilesByPath(volumes[0].Root);
        int compared = 0;
        for (const TFlsEntry& e : v == &ntfs ? ntfsPeer : fatPeer) {
            if (e.Folder || e.Deleted || !e.Stream.empty() || e.Path.starts_with("$") || !expected.count(e.Path))
                continue;
            SCOPED_TRACE(e.Path);
            auto f = files.find(e.Path);
            ASSERT_NE(f, files.end());
            Bytes theirs = Icat(disk.Image, v->Start, e.Address);
            if (&e == damaged) {
                // The unreadable sector reads as zeros, the rest as it is.
                const size_t at = size_t(3) * 512;
                std::fill(theirs.begin() + long(at), theirs.begin() + long(std::min(theirs.size(), at + 512)), 0);
            }
            const bool markedBefore = f->second->GetCorrupted();
            const std::optional<Bytes> mine = s.Read(*f->second, -1);
            ASSERT_TRUE(mine.has_value());
            EXPECT_TRUE(*mine == theirs) << "read " << mine->size() << " bytes, expected " << theirs.size();
            // Reading over the unreadable sector marks the file damaged;
            // reading the others changes no mark.
            EXPECT_EQ(f->second->GetCorrupted(), &e == damaged || markedBefore);
            if (&e != damaged) EXPECT_FALSE(markedBefore);
            ++compared;
        }
        EXPECT_GE(compared, 15);
        EXPECT_FALSE(asked.empty());
        // The handler hears the first sector of each failing read; each
        // such read covers a bad sector.
        for (int64_t a : asked) {
            auto b = bad.lower_bound(a);
            EXPECT_TRUE(b != bad.end() && *b - a < 2048) << "asked about sector " << a << ", no bad sector follows";
        }
    }
}

// An image cut in the middle of its NTFS volume. As a disk: its size is
// the image's, a read past the end answers nothing, and the whole-drive
// scan reads what there is (the partition map, running past the end, shows
// no volumes). The cut NTFS volume as a drive of its own: its boot sector
// claims more sectors than there are, so the quick scan asks for the whole
// scan, whose search places the volume up to the cut; the tree lists only
// items of the volume, files inside the image read what icat reads of the
// whole volume, files past the cut read short or fail with a reason, never
// other bytes.
TEST(TruncatedImage, ReadsWhatExistsAndFailsClearlyPastItsEnd) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    if (!Disks("mbr.img").NtfsFilled) GTEST_SKIP() << "no FUSE mount for ntfs-3g: the NTFS volumes were not made";
    const TDisk& disk = *Disks("mbr.img").Find("mbr.img");
    const TVolume& ntfs = disk.Volumes.at(2);
    qntest::TempDir dir;
    const int64_t kept = ntfs.Start + ntfs.Sectors / 2;
    const std::string cut = dir.File("cut.img");
    qntest::RunOrFail("head -c " + std::to_string(kept * 512) + " " + qntest::ShellQuote(disk.Image) + " > " +
                      qntest::ShellQuote(cut));
    {
        TSession s(dir, {"drive 0 " + cut + " model=CutDisk serial=CUT-46"});
        ASSERT_GE(s.Physical(), 0);
        EXPECT_EQ(s.Drives().GetSectorsCount(s.Physical()), kept);
        TDiskStream stream(&s.Drives(), s.Physical());
        EXPECT_EQ(stream.GetSize(), kept * 512);
        Bytes buffer(4096);
        EXPECT_EQ(stream.Seek64(kept * 512 - 1024, soFromBeginning), kept * 512 - 1024);
        EXPECT_EQ(stream.Read64(buffer.data(), 4096), 1024);
        EXPECT_EQ(stream.Read64(buffer.data(), 4096), 0);
        bool cancelled = true;
        ASSERT_TRUE(s.Engine->ScanDrive(s.Drives().GetItemIdByIndex(s.Physical()), cancelled, {}, nullptr, {}));
        EXPECT_FALSE(cancelled);
        TScanResult& scan = *s.Engine->GetScanResult();
        EXPECT_TRUE(scan.WholeDiskScanned());
        EXPECT_EQ(int64_t(scan.DiskSectors()), kept);
        EXPECT_GT(scan.CounterFATBootRecords(), 0);
        EXPECT_GT(scan.CounterFATFolders(), 0);
    }

    const std::string volume = Slice(cut, ntfs.Start, ntfs.Sectors, dir.File("cutvolume.img"));
    TSession s(dir, {"drive 0 " + volume + " model=CutVolume serial=CUT-47"});
    ASSERT_GE(s.Physical(), 0);
    EXPECT_EQ(s.Drives().GetSectorsCount(s.Physical()), ntfs.Sectors / 2);
    bool cancelled = true;
    const TQuickScanDriveResult quick =
        s.Engine->QuickScanDrive(s.Drives().GetItemIdByIndex(s.Physical()), cancelled, {}, {}, nullptr, {});
    EXPECT_FALSE(cancelled);
    if (quick != qsdrOk) {
        // The boot sector claims more sectors than the item has: the quick
        // scan asks for the whole-item scan, whose search then places the
        // volume.
        EXPECT_EQ(quick, qsdrNeedFullScan);
        s.FullRecover(s.Physical());
        ASSERT_TRUE(s.ProcessLayer1()) << "the whole-scan partition search gives no layer-1 candidate";
    } else {
        s.SearchAndProcess(s.Physical());
    }
    ASSERT_TRUE(s.Processed);
    const std::vector<TFoundVolume> volumes = s.Volumes();
    ASSERT_EQ(volumes.size(), 1u);
    ASSERT_NE(volumes[0].Root, nullptr);
    // Every item of the tree is one fls lists on the whole volume, with its
    // mark; a file whose folder was not rebuilt shows under "Unknown Files"
    // by its name. Every item whose FILE record lies in the image is in the
    // tree at its own path, though its clusters (or a folder's above it)
    // may lie past the cut.
    const std::vector<TFlsEntry> peer = Fls(disk.Image, ntfs.Start);
    const TPathLines peerLines = PeerLines(peer);
    std::map<std::string, const TFlsEntry*> peerByName;
    for (const TFlsEntry& e : peer) peerByName[e.Path.substr(e.Path.rfind('/') + 1)] = &e;
    const TPathLines ours = TreeLines(volumes[0].Root);
    std::map<std::string, const TFlsEntry*> shown;  // our path -> fls entry
    for (const auto& [path, line] : ours) {
        if (path == "Unknown Files") continue;
        if (auto it = peerLines.find(path); it != peerLines.end()) {
            EXPECT_EQ(line, it->second) << path;
            for (const TFlsEntry& e : peer)
                if (e.Path == path && e.Stream.empty()) shown[path] = &e;
        } else if (path.starts_with("Unknown Files/") && peerByName.count(path.substr(path.rfind('/') + 1))) {
            shown[path] = peerByName[path.substr(path.rfind('/') + 1)];
        } else {
            ADD_FAILURE() << "in the tree, not on the volume: " << path;
        }
    }
    const std::vector<int64_t> records = MftRecordSectors(disk.Image, ntfs.Start, ReadSectorsOf(disk.Image, ntfs.Start, 1));
    int required = 0, cutRecords = 0;
    for (const TFlsEntry& e : peer) {
        if (!e.Stream.empty() || e.Path.starts_with("$")) continue;
        const size_t record = size_t(std::stoll(e.Address));
        if (record >= records.size() || records[record] < 0 || records[record] + 2 > ntfs.Sectors / 2) {
            ++cutRecords;
            continue;
        }
        ++required;
        EXPECT_EQ(ours.count(e.Path), 1u) << "missing: " << e.Path << " (record " << record << ")";
    }
    EXPECT_GE(required, 40) << "the cut should leave most records of the volume in the image";
    RecordProperty("items_required", required);
    RecordProperty("items_with_records_past_the_cut", cutRecords);

    // Contents: the file's bytes, or fewer of them, or a clear error; never
    // others. A file that cannot be read whole is marked corrupted.
    const std::map<std::string, TSL_File*> files = FilesByPath(volumes[0].Root);
    int inside = 0, past = 0, failed = 0;
    for (const auto& [path, e] : shown) {
        if (e->Folder || e->Deleted) continue;
        SCOPED_TRACE(path);
        auto f = files.find(path);
        ASSERT_NE(f, files.end());
        const Bytes theirs = Icat(disk.Image, ntfs.Start, e->Address);
        std::string error;
        const std::optional<Bytes> mine = s.Read(*f->second, -1, &error);
        if (mine && *mine == theirs) {
            ++inside;
            continue;
        }
        ++past;
        EXPECT_TRUE(f->second->GetCorrupted()) << "read " << (mine ? mine->size() : 0) << " of " << theirs.size();
        if (mine) {
            ASSERT_LT(mine->size(), theirs.size());
            EXPECT_TRUE(std::equal(mine->begin(), mine->end(), theirs.begin())) << "other bytes than the file's";
        } else {
            ++failed;
            EXPECT_FALSE(error.empty());
        }
    }
    EXPECT_GE(inside, 2);
    RecordProperty("files_read_whole", inside);
    RecordProperty("files_cut", past);
    RecordProperty("files_cut_failing", failed);
}

}  // namespace
