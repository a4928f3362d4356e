// The NTFS processor over a volume made by mkntfs and filled through
// ntfs-3g (thousands of files in nested folders, some deleted, some with
// attribute lists, an $MFT of several extents), found by the real scan:
// every record sleuthkit's fls lists has one reader with its number and the
// streams istat shows; the tree's paths and deleted marks are fls's, its
// deleted files ntfsundelete's; a FILE record copied into free space is
// read only when the $MFT is not the files filter.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "NtfsProcessorFixture.h"
#include "engine/base/QnByteOrder.h"
#include "engine/files/QnNTFSProcessor.h"
#include "platform/Files.h"
#include "support/TestSupport.h"

using namespace ntfsproc;

namespace {

// Builds the volume in its own temporary directory when constructed and keeps a copy of it in
// memory. A missing tool or a script that exits non-zero leaves FBytes empty, and that is the one
// sign of failure Available looks at. The directory belongs to the object, so Path is good for
// external tools as long as the object lives.
class TTreeImage {
public:
    TTreeImage() {
        if (!qntest::HaveTool("mkntfs") || !qntest::HaveTool("ntfs-3g")) return;
        const qntest::CommandResult r =
            qntest::Run("python3 " +
                        qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/files/make_ntfs_tree_image.py") +
                        " " + qntest::ShellQuote(Path()));
        if (r.ExitCode == 0) FBytes = qntest::ReadFileBytes(Path());
    }
    bool Available() const { return !FBytes.empty(); }
    std::string Path() const { return FDir.File("tree.img"); }
    const Bytes& Image() const { return FBytes; }
    uint32_t Sectors() const { return uint32_t(FBytes.size() / 512); }

private:
    qntest::TempDir FDir;
    Bytes FBytes;
};

// The image is built on the first call and then shared by the whole test program, so no test may
// change the file behind Path. A test that needs another volume edits a copy of the bytes.
const TTreeImage& Image() {
    static TTreeImage image;
    return image;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would run on without an image.
#define REQUIRE_IMAGE()                                                                  \
    do {                                                                                 \
        for (const char* tool : {"mkntfs", "ntfs-3g", "fls", "istat"}) QN_REQUIRE_TOOL(tool); \
        if (!Image().Available()) GTEST_SKIP() << "no FUSE mount for ntfs-3g";           \
    } while (0)

// The candidate the partition search makes of a volume at sector 0 with a
// boot record and a found $MFT.
TNTFSPartitionInfo CandidateOf(const Bytes& Img, uint32_t Flags) {
    TNTFSPartitionInfo p;
    const uint32_t spc = Img[13];
    const uint64_t total = LE64(&Img[0x28]);
    p.FPartitionNumber = 1;
    p.FFlags = PRT_SELECTED | 1 | Flags;
    p.FSectPerClust = spc;
    p.FTotalClusters = uint32_t(total / spc);
    p.FVolumeSize = uint32_t(total);
    // The boot sector gives a cluster, the candidate wants a sector: cluster 4 with 8 sectors per
    // cluster becomes sector 32.
    p.FMFT = uint32_t(LE64(&Img[0x30]) * spc);
    p.FBoot.ClustPerFileRec = LE32(&Img[0x40]);
    return p;
}

struct TFlsEntry {
    uint32_t No = 0;
    bool Deleted = false;
    bool Folder = false;
    // The name is deleted and its record now belongs to another file, so what the record says
    // can't be compared with this entry.
    bool Realloc = false;
    std::string Path;
};

// A line reads like "r/r * 45-128-1:", a tab, then the path. The part before the tab is split into
// words, the rest is taken whole, so paths with spaces survive.
std::vector<TFlsEntry> Fls(const std::string& Image) {
    std::istringstream out(qntest::RunOrFail("fls -r -p " + qntest::ShellQuote(Image)));
    std::vector<TFlsEntry> r;
    for (std::string line; std::getline(out, line);) {
        const size_t tab = line.find('\t');
        // V/V lines are virtual entries that sleuthkit makes up, with no FILE record behind them.
        if (tab == std::string::npos || line.rfind("V/V", 0) == 0) continue;
        std::istringstream head(line.substr(0, tab));
        TFlsEntry e;
        std::string type, addr;
        head >> type >> addr;
        // The star of a deleted entry is a word of its own, so the address is the word after it.
        if (addr == "*") e.Deleted = true, head >> addr;
        // The letter after the slash is the type from the record; the one before it comes from the
        // directory entry and may be "-".
        e.Folder = type.size() == 3 && type[2] == 'd';
        e.Realloc = addr.find("(realloc)") != std::string::npos;
        // stoul stops at the first character that is no digit, so "45-128-1:" gives 45.
        e.No = uint32_t(std::stoul(addr));
        e.Path = line.substr(tab + 1);
        r.push_back(e);
    }
    return r;
}

// (name, size) of each $DATA istat shows; "" for the unnamed one.
using TStreamSizes = std::multiset<std::pair<std::string, int64_t>>;

TStreamSizes ParseIstatData(std::istream& Out) {
    TStreamSizes r;
    for (std::string line; std::getline(Out, line);) {
        if (line.rfind("Type: $DATA (", 0) != 0) continue;
        // The name ends at the three spaces before the next field, so single spaces inside a
        // stream name are kept.
        const size_t name = line.find("Name: ") + 6;
        std::string n = line.substr(name, line.find("   ", name) - name);
        if (n == "N/A") n.clear();
        // The first "size: " on the line is the wanted one; for a non-resident stream the
        // initialized size follows it, and stoll stops before that.
        r.insert({n, std::stoll(line.substr(line.find("size: ") + 6))});
    }
    return r;
}

// istat of every record of Numbers, three at a time, each into its own file.
std::map<uint32_t, TStreamSizes> IstatData(const std::string& Image, const std::set<uint32_t>& Numbers) {
    qntest::TempDir dir;
    std::string list;
    for (uint32_t n : Numbers) list += std::to_string(n) + "\n";
    qntest::WriteFileBytes(dir.File("numbers"), Bytes(list.begin(), list.end()));
    // xargs puts the number in place of both {} marks, so each record has its own output and
    // parallel runs can't mix their lines. Its exit status is non-zero if any istat fails.
    qntest::RunOrFail("xargs -P 3 -I{} sh -c 'istat " + qntest::ShellQuote(Image) + " {} > " +
                      qntest::ShellQuote(dir.Path()) + "/{}.txt' < " + qntest::ShellQuote(dir.File("numbers")));
    std::map<uint32_t, TStreamSizes> r;
    for (uint32_t n : Numbers) {
        const Bytes b = qntest::ReadFileBytes(dir.File(std::to_string(n) + ".txt"));
        std::istringstream in(std::string(b.begin(), b.end()));
        // Each number asked for gets an entry, an empty set if the record has no $DATA, so a later
        // at() with it finds one.
        r[n] = ParseIstatData(in);
    }
    return r;
}

// Gives a reader's streams in the same form as ParseIstatData, with "" for the unnamed stream, so
// the two sets can be compared with ==.
TStreamSizes ReaderData(const TNTFSFileReader& R) {
    TStreamSizes r;
    for (int32_t i = 0; i < R.GetDataStreamsCount(); ++i) {
        const TNTFSReaderDataStream p = R.GetDataStreams(i);
        // These entries are not $DATA attributes, and ParseIstatData drops their counterparts by
        // type.
        if (p.Flags & (NTFS_DATA_STREAM_INDEX_ALLOCATION | NTFS_DATA_STREAM_ATTRLIST)) continue;
        r.insert({Utf16ToUtf8(p.Name), p.IsResident() ? p.GetResSize() : p.GetRealSize()});
    }
    return r;
}

// Keeps the disk open next to the scan result, since the processor is handed both. Members are
// destroyed in reverse order, so Result goes before Disk.
struct TScanned {
    std::unique_ptr<TFileStream64> Disk;
    std::unique_ptr<TScanResult> Result;
};

TScanned ScanImage(const std::string& Path, uint32_t Sectors) {
    TScanned s;
    s.Disk = std::make_unique<TFileStream64>(Path, fmOpenRead);
    s.Result = NewStatic<TScanResult>();
    TRawFilesCheckersArray none;
    s.Result->Scan(Sectors, 512, {1}, "image", 0xF8, false, *s.Disk, false, false, {}, &none, {}, 0, 0xFFFFFFFF);
    return s;
}

// The processor's record steps over a scanned image.
void ReadRecords(TNTFSProcessor& Proc, TScanned& S, TNTFSPartitionInfo& P) {
    bool cancel = false;
    Proc.SelectNTFSandRAWPartitions({&P});
    Proc.ReadFileRecords(*S.Disk, *S.Result, cancel, {});
    Proc.FindFileRecordSize(true, 512);
    Proc.FindMFTFileRecordNumbers(*S.Disk, *S.Result, cancel, {});
    Proc.LinkExtFileRecordsToOwners(cancel, {});
    Proc.CustomizeDataStreams(512, cancel, {});
}

}  // namespace

TEST(NtfsProcessorImage, EveryRecordFlsListsHasOneReader) {
    REQUIRE_IMAGE();
    TScanned scanned = ScanImage(Image().Path(), Image().Sectors());
    TNTFSPartitionInfo p = CandidateOf(Image().Image(), NTFS_PRT_USE_MFT | NTFS_PRT_USE_MFT_FILTER);
    TNTFSProcessor proc;
    ReadRecords(proc, scanned, p);
    ASSERT_EQ(proc.Partitions().size(), 1u);
    const TNTFSPrtData& d = proc.Partitions()[0];
    ASSERT_NE(d.MFT, nullptr);
    EXPECT_EQ(d.SPF, 2u);
    EXPECT_EQ(d.VolumeLabel, u"Data");
    TRunList mftRuns;
    // The empty name selects the unnamed stream, the $MFT's own data.
    GetStreamRunList(*d.MFT, u"", mftRuns);
    EXPECT_GE(mftRuns.size(), 3u) << "the $MFT was meant to have several extents";
    EXPECT_TRUE(d.ExtRecs.empty());

    // Records the scan filed as system files are left out of the comparison with fls below.
    std::set<uint32_t> system;
    TScanResultFindItem w;
    for (void* i = ScanResultFindFirstItem(scanned.Result->NTFSSysFiles(), w); i != nullptr; i = ScanResultFindNextItem(w))
        system.insert(static_cast<TNTFSSysFile*>(i)->Self_number);

    // Readers by the record number their sector has in the $MFT.
    auto recordAt = [&](uint32_t Sector) -> int64_t {
        uint64_t before = 0;
        for (const TRunListRecord& run : mftRuns) {
            const uint64_t first = uint64_t(run.LCN) * p.FSectPerClust, count = uint64_t(run.Size) * p.FSectPerClust;
            if (Sector >= first && Sector < first + count) return int64_t((before + Sector - first) / d.SPF);
            before += count;
        }
        return -1;
    };
    // The key comes from the reader's place on disk, not from the number it claims, so GetSelfNo
    // can be checked against it. The vector keeps duplicates visible.
    std::map<int64_t, std::vector<const TNTFSFileReader*>> byNo;
    for (const TNTFSFileReaderArray* a : {&d.Files, &d.Folders})
        for (const TNTFSFileReader* r : *a) byNo[recordAt(r->GetSector())].push_back(r);

    std::map<uint32_t, TFlsEntry> listed;
    // emplace keeps the first entry of a record, so a file with several hard links is compared
    // once.
    for (const TFlsEntry& e : Fls(Image().Path()))
        if (!e.Realloc && !system.count(e.No)) listed.emplace(e.No, e);
    std::set<uint32_t> numbers;
    for (const auto& [no, e] : listed) numbers.insert(no);
    const std::map<uint32_t, TStreamSizes> istat = IstatData(Image().Path(), numbers);
    int withAttrList = 0, deleted = 0;
    for (const auto& [no, e] : listed) {
        SCOPED_TRACE(std::to_string(no) + " " + e.Path);
        const auto it = byNo.find(no);
        ASSERT_NE(it, byNo.end());
        ASSERT_EQ(it->second.size(), 1u);
        const TNTFSFileReader& r = *it->second.front();
        // A record that does not carry its number keeps 0 unless a folder
        // or an attribute list needs it.
        if (r.GetSelfNo() != 0 || r.GetFolder() || (r.GetFlags() & NTFS_FILE_HAS_ATTRLIST)) EXPECT_EQ(r.GetSelfNo(), no);
        // A base reference of zero marks a base record; an extension record would name its owner
        // here.
        EXPECT_EQ(r.GetBASE_File(), 0u);
        EXPECT_EQ(r.GetBASE_Seq(), 0u);
        EXPECT_EQ(r.GetDeleted(), e.Deleted);
        if (!e.Path.starts_with("$OrphanFiles/")) EXPECT_EQ(r.GetFolder(), e.Folder);
        EXPECT_EQ(ReaderData(r), istat.at(no));
        withAttrList += (r.GetFlags() & NTFS_FILE_HAS_ATTRLIST) != 0;
        deleted += r.GetDeleted();
    }
    // The records fls does not list are the nameless ones mkntfs reserves.
    for (const auto& [no, readers] : byNo)
        if (!listed.count(uint32_t(no)))
            for (const TNTFSFileReader* r : readers) EXPECT_EQ(r->GetPWCName(), nullptr) << no;
    // The lower bounds keep the test from passing on a nearly empty listing, where the loop above
    // would check next to nothing.
    EXPECT_GT(listed.size(), 2000u);
    EXPECT_GE(withAttrList, 2);
    EXPECT_GT(deleted, 200);
}

// A FILE record copied into free space lies outside the $MFT: with the $MFT
// as the files filter it is not read, without it the copy is a second reader.
TEST(NtfsProcessorImage, MFTAsFilesFilter) {
    REQUIRE_IMAGE();
    QN_REQUIRE_TOOL("blkstat");
    qntest::TempDir dir;
    Bytes img = Image().Image();
    const TNTFSPartitionInfo geometry = CandidateOf(img, 0);
    // blkstat must confirm that this cluster near the end is free, or the planted record would
    // overwrite data in use.
    const uint32_t cluster = geometry.FTotalClusters - 16;
    ASSERT_NE(qntest::RunOrFail("blkstat " + qntest::ShellQuote(Image().Path()) + " " + std::to_string(cluster))
                  .find("Not Allocated"),
              std::string::npos);
    // Zero can stand for "not found" because record 0 is the $MFT itself.
    uint32_t source = 0;
    for (const TFlsEntry& e : Fls(Image().Path()))
        if (e.Path == "dir0/sub0/file_00_003.dat") source = e.No;
    ASSERT_NE(source, 0u);
    TScanned original = ScanImage(Image().Path(), Image().Sectors());
    TNTFSPartitionInfo p0 = CandidateOf(img, NTFS_PRT_USE_MFT);
    TNTFSProcessor proc0;
    ReadRecords(proc0, original, p0);
    uint32_t sourceSector = 0;
    for (const TNTFSFileReader* r : proc0.Partitions()[0].Files)
        if (r->GetSelfNo() == source) sourceSector = r->GetSector();
    ASSERT_NE(sourceSector, 0u);
    const uint32_t planted = cluster * geometry.FSectPerClust;
    // One whole record of 1024 bytes is copied as it lies on disk, so the copy carries the same
    // record number. Only the bytes in memory change, and the image keeps its size.
    std::copy_n(img.begin() + std::ptrdiff_t(sourceSector) * 512, 1024, img.begin() + std::ptrdiff_t(planted) * 512);
    qntest::WriteFileBytes(dir.File("planted.img"), img);
    TScanned scanned = ScanImage(dir.File("planted.img"), Image().Sectors());

    // Both passes use the same scan with a fresh processor and candidate, so the filter flag alone
    // makes the difference.
    for (bool filter : {true, false}) {
        SCOPED_TRACE(filter ? "the $MFT filters" : "the whole volume");
        TNTFSPartitionInfo p = CandidateOf(img, NTFS_PRT_USE_MFT | (filter ? NTFS_PRT_USE_MFT_FILTER : 0));
        TNTFSProcessor proc;
        ReadRecords(proc, scanned, p);
        // One counter goes by record number, the other by place: unfiltered, the original and the
        // planted copy make two readers with the number, one of them at the planted sector.
        int copies = 0, atPlanted = 0;
        for (const TNTFSFileReader* r : proc.Partitions()[0].Files) {
            copies += r->GetSelfNo() == source;
            atPlanted += r->GetSector() == planted;
        }
        EXPECT_EQ(atPlanted, filter ? 0 : 1);
        EXPECT_EQ(copies, filter ? 1 : 2);
    }
}

// The whole build: the volume's paths and deleted marks are those of fls,
// its deleted files those of ntfsundelete.
TEST(NtfsProcessorImage, TreeMatchesFls) {
    REQUIRE_IMAGE();
    TScanned scanned = ScanImage(Image().Path(), Image().Sectors());
    TNTFSPartitionInfo p = CandidateOf(Image().Image(), NTFS_PRT_USE_MFT | NTFS_PRT_USE_MFT_FILTER);
    auto files = NewStatic<TStaticRoot>();
    TNTFSProcessor proc;
    bool cancel = false;
    proc.ProcessNTFSPartitions(files.get(), *scanned.Disk, cancel, {}, 0, {&p}, true, scanned.Result.get());
    ASSERT_EQ(files->GetChildrensCount(), 1);
    auto* volume = static_cast<TSR_NTFSVolume*>(files->GetChildren(0));
    ASSERT_NE(volume->GetRootFolder(), nullptr);
    WideString rootName;
    volume->GetRootFolder()->GetName(rootName);
    // The 1 is the partition number set in CandidateOf, and Data is the volume label.
    EXPECT_EQ(rootName, u"1 NTFS(Data)");

    // Path -> deleted, below the root folder.
    std::map<std::string, bool> ours;
    std::multimap<std::string, std::pair<bool, int64_t>> byName;  // name -> deleted, size (0 for folders)
    // Each prefix ends in a slash except the root's empty one, so the paths come out as fls -p
    // prints them, such as "dir7/sub4".
    std::vector<std::pair<TStaticTree*, std::string>> stack{{volume->GetRootFolder(), ""}};
    while (!stack.empty()) {
        // Taken by value, because pop_back destroys the element and the loop pushes new ones.
        auto [node, prefix] = stack.back();
        stack.pop_back();
        for (int32_t i = 0; i < node->GetChildrensCount(); ++i) {
            WideString name;
            if (auto* f = dynamic_cast<TST_Folder*>(node->GetChildren(i))) {
                f->GetName(name);
                ours[prefix + Utf16ToUtf8(name)] = f->GetDeleted();
                byName.insert({Utf16ToUtf8(name), {f->GetDeleted(), 0}});
                stack.emplace_back(f, prefix + Utf16ToUtf8(name) + "/");
            } else if (auto* file = dynamic_cast<TSL_File*>(node->GetChildren(i))) {
                file->GetName(name);
                ours[prefix + Utf16ToUtf8(name)] = file->GetDeleted();
                byName.insert({Utf16ToUtf8(name), {file->GetDeleted(), file->GetFileSize()}});
            }
        }
    }
    EXPECT_FALSE(ours.count("Unknown Files")) << "every record has its folder";

    // A record of several names (hard links) shows under one of them.
    std::map<uint32_t, std::vector<TFlsEntry>> byRecord;
    // Leaves out names beginning with $ at any depth, and with them what fls gathers under
    // $OrphanFiles.
    for (const TFlsEntry& e : Fls(Image().Path()))
        if (!e.Realloc && !e.Path.starts_with("$") && e.Path.find("/$") == std::string::npos) byRecord[e.No].push_back(e);
    int compared = 0, deletedCompared = 0;
    for (const auto& [no, names] : byRecord) {
        SCOPED_TRACE(names.front().Path);
        int shown = 0;
        for (const TFlsEntry& e : names) {
            const auto it = ours.find(e.Path);
            if (it == ours.end()) continue;
            ++shown;
            EXPECT_EQ(it->second, e.Deleted);
        }
        // Zero would mean the record is missing from the tree, two that a hard-linked file shows
        // twice.
        EXPECT_EQ(shown, 1);
        ++compared;
        deletedCompared += names.front().Deleted;
    }
    EXPECT_GT(compared, 2000);
    EXPECT_GT(deletedCompared, 200);
    EXPECT_TRUE(ours.count("chain/level00/level01/level02/level03/level04/level05/level06/level07/level08/level09/"
                           "level10/level11/deep.txt"));
    // The stored value is the deleted mark, so this wants the folder present and deleted; at()
    // throws if the path is missing.
    EXPECT_TRUE(ours.at("dir7/sub4"));

    // ntfsundelete's deleted files with a name: ours by name and size.
    if (!qntest::HaveTool("ntfsundelete")) return;
    std::istringstream out(qntest::RunOrFail("ntfsundelete -s " + qntest::ShellQuote(Image().Path()) + " 2>&1"));
    int undeleted = 0;
    for (std::string line; std::getline(out, line);) {
        std::istringstream row(line);
        std::string inode, flags, pct, date, time, name;
        int64_t size = 0;
        // Headings and summary lines drop out here: their sixth word is no number or their first
        // is not all digits.
        if (!(row >> inode >> flags >> pct >> date >> time >> size) || inode.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Reads the rest of the row, so a name with spaces stays whole.
        std::getline(row >> std::ws, name);
        if (name == "<none>") continue;
        SCOPED_TRACE(line);
        bool found = false;
        // A live file of the same name may exist elsewhere, so one deleted entry of the right size
        // among all of that name is enough.
        for (auto [a, b] = byName.equal_range(name); a != b; ++a) found |= a->second.first && a->second.second == size;
        EXPECT_TRUE(found);
        ++undeleted;
    }
    EXPECT_GT(undeleted, 200);
}
