// The engine's own FAT processor behind the files root, end to end: a
// mkfs.fat volume filled by mtools is a drive of the device map; the quick
// scan, the partition search and the file-tree step of TEngine give a tree
// whose paths and deleted marks equal sleuthkit's fls and whose files read
// back what icat reads.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>

#include "EngineTestSupport.h"
#include "engine/QnEngine.h"
#include "engine/QnFilesProcessors.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/partitions/QnPartitionCandidates.h"
#include "engine/partitions/QnPartitions.h"
#include "files/FatProcessorFixture.h"

using enginetest::TDeviceMapScope;
using enginetest::TProcessorsScope;
using fatproc::Bytes;

// The engine calls below must run in this order, since each one works on what the one before left
// in the engine: enumerate the drives, quick-scan one, search its partitions, process the selected
// candidates, then build the tree. A pass with a fresh directory, drive map and engine is made for
// each FAT width.
TEST(FilesProcessors, QuickScannedFATVolumeAgreesWithSleuthkit) {
    for (const char* tool : {"mkfs.fat", "mmd", "mcopy", "mdel", "mdeltree", "fls", "icat", "python3"})
        QN_REQUIRE_TOOL(tool);
    for (int bits : {16, 32}) {
        SCOPED_TRACE("FAT" + std::to_string(bits));
        qntest::TempDir dir;
        qntest::RunOrFail("sh " +
                          qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/files/make_fat_tree.sh") +
                          " " + qntest::ShellQuote(dir.Path()) + " " + std::to_string(bits));
        const std::string img = qntest::ShellQuote(dir.File("vol.img"));
        const Bytes disk = qntest::ReadFileBytes(dir.File("vol.img"));
        // The scopes are declared before the engine, so they are destroyed after it and the drive
        // map and processors stay in force for its whole life.
        TDeviceMapScope map(dir, {"drive 0 " + dir.File("vol.img") + " model=WireDisk serial=WIRE-1"});
        TProcessorsScope processors(EngineFilesProcessors());

        auto e = NewStatic<TEngine>();
        e->EnumerateDrives(nullptr);
        TDrives& drives = *e->GetDrives();
        // Holds the index of the last physical drive found. It stays -1 when there is none, and
        // the assertion then stops the test before a negative index reaches GetItemIdByIndex.
        int32_t item = -1;
        for (int32_t i = 0; i < drives.GetCount(); ++i)
            if (drives.GetItemType(i) == INDEX_PHYSICAL) item = i;
        ASSERT_GE(item, 0);
        const TItemID id = drives.GetItemIdByIndex(item);

        // Starts true so that the later check proves QuickScanDrive itself wrote false; a flag
        // starting false would pass even if it was never touched.
        bool cancelled = true;
        ASSERT_EQ(e->QuickScanDrive(id, cancelled, {}, {}, nullptr, {}), qsdrOk);
        EXPECT_FALSE(cancelled);
        e->SearchPartitions(nullptr, nullptr, {});
        const TSR_PartitionsList* list = e->GetPartitions()->PartitionsList();
        ASSERT_NE(list, nullptr);
        // The loop overwrites this for each selected partition, so it is only meaningful together
        // with the assertion that exactly one was selected. The cast gives null for a selected
        // partition that is not FAT, which the second assertion catches before the pointer is
        // used.
        TSR_FATPartition* candidate = nullptr;
        int selected = 0;
        for (int32_t i = 0; i < list->PartitionsCount(); ++i)
            if (TSR_Partition* p = list->GetPartitions(i); p != nullptr && p->GetSelected()) {
                ++selected;
                candidate = dynamic_cast<TSR_FATPartition*>(p);
            }
        ASSERT_EQ(selected, 1);
        ASSERT_NE(candidate, nullptr);
        // The quick-scan candidate is sized by the search: its geometry is
        // the one mkfs.fat wrote.
        const TFATPartitionInfo boot = fatproc::CandidateFromBoot(disk, 0, 1);
        ASSERT_NE(candidate->FTotalClusters, 0u) << "the quick-scan FAT candidate was not sized";
        // The mask keeps only the two width bits, so the candidate may carry other flags without
        // failing the comparison.
        EXPECT_EQ(candidate->Flags() & (FAT_PRT_FAT16 | FAT_PRT_FAT32), boot.FFlags & (FAT_PRT_FAT16 | FAT_PRT_FAT32));
        EXPECT_EQ(candidate->VolumeStart(), boot.FVolumeStart);
        EXPECT_EQ(candidate->VolumeSize(), boot.FVolumeSize);
        EXPECT_EQ(candidate->FTotalClusters, boot.FTotalClusters);
        EXPECT_EQ(candidate->FSecondClust, boot.FSecondClust);
        EXPECT_EQ(candidate->FSectPerClust, boot.FSectPerClust);
        EXPECT_EQ(candidate->FFirstFat, boot.FFirstFat);
        EXPECT_EQ(candidate->FSecondFat, boot.FSecondFat);

        cancelled = true;
        ASSERT_TRUE(e->ProcessPartitions(cancelled, {}));
        EXPECT_FALSE(cancelled);
        // The result must stay alive through the remaining checks: root, and later the entries of
        // byPath, are raw pointers taken from this tree.
        std::unique_ptr<TFiles> files = e->RecreateFiles();
        ASSERT_EQ(files->GetVolumesCount(), 1);
        // The volume carries the candidate's rank: the quick-scan candidate
        // has the full visible weight.
        EXPECT_EQ(files->GetVolume(0)->FRank, candidate->GetRank());
        EXPECT_EQ(files->GetVolume(0)->FRank, 100.0);
        TST_Folder* root = files->GetVolume(0)->GetRootFolder();
        ASSERT_NE(root, nullptr);

        std::map<std::string, std::string> ours;
        fatproc::Paths(root, "", ours);
        const std::string flsOut = qntest::RunOrFail("fls -r -p " + img);
        // Both sides go through the same Dump, so a difference in either the path or its mark
        // shows up as differing text.
        EXPECT_EQ(fatproc::Dump(ours), fatproc::Dump(fatproc::FlsPaths(flsOut)));

        std::map<std::string, TSL_FATFile*> byPath;
        // Keyed by the full path below the root, the form fls -p prints, so a line of its listing
        // can be looked up directly.
        fatproc::FilesByPath(root, "", byPath);
        std::istringstream lines(flsOut);
        std::string line;
        int checked = 0;
        // Only live regular files are read back. The " * " that marks a deleted entry counts only
        // before the tab; with none, find gives npos, which is larger than tab, so a name that
        // contains it is not mistaken for a deleted entry.
        while (std::getline(lines, line)) {
            const size_t tab = line.find('\t');
            if (tab == std::string::npos || line.compare(0, 3, "r/r") != 0 ||
                line.find("Volume Label") != std::string::npos || line.find(" * ") < tab)
                continue;
            const std::string path = line.substr(tab + 1);
            // The search starts just past "r/r ". For "r/r 12:", a tab and a name, digits is 4 and
            // the colon is at 6, so the inode is the two characters "12".
            const size_t digits = line.find_first_of("0123456789", 4);
            const std::string inode = line.substr(digits, line.find(':') - digits);
            SCOPED_TRACE(path);
            // Must come before byPath[path] below: operator[] would insert a null pointer for an
            // absent path, and that would then be dereferenced.
            ASSERT_TRUE(byPath.count(path));
            const std::string peer = qntest::RunOrFail("icat -r " + img + " " + inode);
            EXPECT_TRUE(fatproc::ReadContent(*byPath[path], disk) == Bytes(peer.begin(), peer.end()));
            // Stopping at six limits the number of icat runs per volume. The check after the loop
            // also fails when fewer files qualified, so an empty listing cannot pass.
            if (++checked == 6) break;
        }
        EXPECT_EQ(checked, 6);
    }
}

TEST(FilesProcessors, NoCandidatesBuildNothing) {
    auto files = NewStatic<TFiles>();
    auto partitions = NewStatic<TPartitions>();
    auto scan = NewStatic<TScanResult>();
    TMemoryStream64 stream;
    // Starts false here because the point is the reverse of the other tests: with no candidates,
    // neither processor may raise it.
    bool cancel = false;
    ProcessFATCandidates(*files, stream, *scan, *partitions, {}, cancel);
    ProcessNTFSCandidates(*files, stream, *scan, *partitions, {}, cancel);
    EXPECT_EQ(files->GetVolumesCount(), 0);
    EXPECT_FALSE(cancel);
}

namespace {

// Path below the volume's root folder -> deleted, for every folder and file.
void TreePaths(TStaticTree* Root, std::map<std::string, bool>& Out) {
    // An explicit stack replaces recursion. The root enters with an empty prefix, so its own name
    // is not part of any path. Visiting order does not affect which paths are recorded, because
    // Out is sorted by key.
    std::vector<std::pair<TStaticTree*, std::string>> stack{{Root, ""}};
    while (!stack.empty()) {
        // Copies the entry rather than referring to it, because pop_back destroys the original and
        // emplace_back may move the storage.
        auto [node, prefix] = stack.back();
        stack.pop_back();
        for (int32_t i = 0; i < node->GetChildrensCount(); ++i) {
            WideString name;
            if (auto* f = dynamic_cast<TST_Folder*>(node->GetChildren(i))) {
                f->GetName(name);
                // Assignment means that two siblings with the same name share one entry, which
                // keeps the mark of the one visited last.
                Out[prefix + Utf16ToUtf8(name)] = f->GetDeleted();
                // A folder "a" under the root is pushed with the prefix "a/", so its child "b" is
                // recorded as "a/b".
                stack.emplace_back(f, prefix + Utf16ToUtf8(name) + "/");
            } else if (auto* file = dynamic_cast<TSL_File*>(node->GetChildren(i))) {
                file->GetName(name);
                Out[prefix + Utf16ToUtf8(name)] = file->GetDeleted();
            }
        }
    }
}

}  // namespace

// The same chain over an mkntfs volume filled through ntfs-3g: every record
// fls lists (system files aside) shows under one of its names, with fls's
// deleted mark.
TEST(FilesProcessors, QuickScannedNTFSVolumeAgreesWithFls) {
    for (const char* tool : {"mkntfs", "ntfs-3g", "fls", "python3"}) QN_REQUIRE_TOOL(tool);
    qntest::TempDir dir;
    // Uses Run, which hands back the exit code, so a failed build of the image can skip the test
    // instead of failing it.
    const qntest::CommandResult made = qntest::Run(
        "python3 " + qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/files/make_ntfs_tree_image.py") +
        " " + qntest::ShellQuote(dir.File("tree.img")));
    if (made.ExitCode != 0) GTEST_SKIP() << "no FUSE mount for ntfs-3g";
    TDeviceMapScope map(dir, {"drive 0 " + dir.File("tree.img") + " model=WireDisk serial=WIRE-2"});
    TProcessorsScope processors(EngineFilesProcessors());

    auto e = NewStatic<TEngine>();
    e->EnumerateDrives(nullptr);
    TDrives& drives = *e->GetDrives();
    int32_t item = -1;
    for (int32_t i = 0; i < drives.GetCount(); ++i)
        if (drives.GetItemType(i) == INDEX_PHYSICAL) item = i;
    ASSERT_GE(item, 0);
    bool cancelled = true;
    ASSERT_EQ(e->QuickScanDrive(drives.GetItemIdByIndex(item), cancelled, {}, {}, nullptr, {}), qsdrOk);
    e->SearchPartitions(nullptr, nullptr, {});
    const TSR_PartitionsList* list = e->GetPartitions()->PartitionsList();
    ASSERT_NE(list, nullptr);
    int selected = 0;
    for (int32_t i = 0; i < list->PartitionsCount(); ++i)
        if (TSR_Partition* p = list->GetPartitions(i); p != nullptr && p->GetSelected()) {
            ++selected;
            // The pointer is not used afterwards, so a wrong type is reported without ending the
            // test.
            EXPECT_NE(dynamic_cast<TSR_NTFSPartition*>(p), nullptr);
        }
    ASSERT_EQ(selected, 1);

    cancelled = true;
    ASSERT_TRUE(e->ProcessPartitions(cancelled, {}));
    EXPECT_FALSE(cancelled);
    std::unique_ptr<TFiles> files = e->RecreateFiles();
    ASSERT_EQ(files->GetVolumesCount(), 1);
    EXPECT_EQ(files->GetVolume(0)->FRank, 100.0);  // the candidate's rank
    TST_Folder* root = files->GetVolume(0)->GetRootFolder();
    ASSERT_NE(root, nullptr);
    WideString rootName;
    root->GetName(rootName);
    EXPECT_EQ(Utf16ToUtf8(rootName), "1 NTFS(Data)");
    std::map<std::string, bool> ours;
    TreePaths(root, ours);
    // The key has no slash, so this looks for an entry directly under the volume's root.
    EXPECT_FALSE(ours.count("Unknown Files"));

    // fls: record number -> (path, deleted) of each name.
    std::map<uint32_t, std::vector<std::pair<std::string, bool>>> byRecord;
    std::istringstream out(qntest::RunOrFail("fls -r -p " + qntest::ShellQuote(dir.File("tree.img"))));
    for (std::string line; std::getline(out, line);) {
        const size_t tab = line.find('\t');
        // Drops lines without a name and the virtual entries that fls adds itself, which have no
        // record on the volume.
        if (tab == std::string::npos || line.rfind("V/V", 0) == 0) continue;
        // Splits the part before the tab at spaces. A live entry reads "r/r 64-128-2:", so the
        // second word is the address; a deleted one has "*" in that place and the address follows
        // as the third word.
        std::istringstream head(line.substr(0, tab));
        std::string type, addr;
        head >> type >> addr;
        const bool deleted = addr == "*";
        if (deleted) head >> addr;
        const std::string path = line.substr(tab + 1);
        // A "(realloc)" entry names a record that now belongs to another file, so its name and
        // mark say nothing about that record. The two "$" tests leave out names starting with "$"
        // at the top level and at any depth.
        if (addr.find("(realloc)") != std::string::npos || path.starts_with("$") ||
            path.find("/$") != std::string::npos)
            continue;
        // stoul stops at the first character that is not a digit, so "64-128-2:" gives 64. Several
        // names of one record therefore end up in one list.
        byRecord[uint32_t(std::stoul(addr))].push_back({path, deleted});
    }
    int compared = 0;
    for (const auto& [no, names] : byRecord) {
        SCOPED_TRACE(names.front().first);
        int shown = 0;
        // Counts how many of the record's names the tree has. Zero means the record was lost and
        // two means it was shown twice, so only one passes; the deleted mark is compared for the
        // name that was found.
        for (const auto& [path, deleted] : names)
            if (auto it = ours.find(path); it != ours.end()) {
                ++shown;
                EXPECT_EQ(it->second, deleted);
            }
        EXPECT_EQ(shown, 1);
        ++compared;
    }
    // Guards against a listing that is empty or filtered down to little, for which the loop above
    // would pass without comparing much.
    EXPECT_GT(compared, 2000);
}
