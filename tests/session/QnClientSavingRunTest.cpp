// The worker's saving run with the real saver: over a hand-built tree (what
// reaches the destination, the totals, a destination that cannot be made, a
// cancel, the remote storage without a connection), and end to end over a
// FAT volume made by mtools, compared with mtools' own extract.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "ClientTestSupport.h"
#include "SaverTestSupport.h"
#include "engine/QnFilesProcessors.h"
#include "engine/partitions/QnPartitionCandidates.h"
#include "engine/recovery/RecoverySupport.h"
#include "rdr/QnErrors.h"
#include "support/TestSupport.h"

using namespace clienttest;
using namespace savertest;

namespace {

const Trace ToSaving = Cat(ToTwelve, {1, 13, 1, 15, 1, 18, 19});

// The tree of the hand-built rows: checked files at three depths, an
// unchecked one and a folder holding only unchecked files.
void BuildTree(TEngine& E, int64_t BigSize) {
    RegisterTestNodeClasses();
    auto* v = NewStaticChild<TTestVolume>(*E.GetFiles());
    auto* root = AddFolder(*v, u"ROOT");
    AddContent(*root, u"a.txt", qntest::RandomBytes(100, 1), true);
    AddContent(*root, u"skip.bin", qntest::RandomBytes(10, 2), false);
    auto* docs = AddFolder(*root, u"docs");
    AddContent(*docs, u"b.bin", qntest::RandomBytes(size_t(BigSize), 3), true);
    auto* deep = AddFolder(*docs, u"deep");
    AddContent(*deep, u"c.bin", qntest::RandomBytes(1, 4), true);
    auto* none = AddFolder(*root, u"none");
    AddContent(*none, u"no.bin", qntest::RandomBytes(5, 5), false);
    v->UpdatePointers();
    CountCheckedFiles(*E.GetFiles());
}

TAnswer SaveTo(TSavingDirection Direction, std::string Target) {
    return {JP_SelectingPath, [Direction, Target](TQnClient& C) { C.MoveForward_SaveFiles(false, false, Direction, Target); }};
}

}  // namespace

TEST(SessionSavingRun, HandBuiltTree) {
    struct Row {
        const char* Name;
        TSavingDirection Direction;
        bool ReadOnlyVolume;  // the destination lies on a read-only tmpfs
        int64_t BigSize;
        bool CancelInStream;
        int32_t End;
        std::vector<int32_t> Errors;
        std::vector<TCreateError> Questions;
    };
    const std::vector<Row> rows = {
        {"saved", sdDisk, false, 70000, false, JP_Done, {}, {}},
        {"destination on a read-only volume", sdDisk, true, 100, false, JP_SelectingPath,
         {ERROR_CREATE_SAVE_PATH_FAILED}, {cePathFailed}},
        {"cancel inside a stream", sdDisk, false, 1 << 20, true, JP_SelectingPath, {}, {}},
        {"remote storage without a connection", sdFTC, false, 100, false, JP_SelectingPath, {ERROR_NOT_CONNECTED}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        qntest::TempDir dir;
        std::string target = dir.File("out");
        const std::string mnt = dir.File("ro");
        if (row.ReadOnlyVolume) {
            std::filesystem::create_directories(mnt);
            if (mount("tmpfs", mnt.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0) {
                // As the saver's own read-only test: without the right to
                // mount, the row is left out.
                std::printf("read-only row left out: cannot mount a tmpfs here: %s\n", strerror(errno));
                continue;
            }
            target = mnt + "/target";
        }
        THarness h;
        h.Script->RealSaving = true;
        h.Script->OnBuild = [&](TEngine& E) { BuildTree(E, row.BigSize); };
        h.Answers = {Scan(scWholeScan), Partitions(), SelectPath(), SaveTo(row.Direction, target)};
        std::vector<TCreateError> questions;
        h.C->OnSavingCreateError = [&](const std::string&, WideString&, TCreateError Error, int64_t, int64_t,
                                       TOnErrorAction& Action) {
            h.OnUI();
            questions.push_back(Error);
            EXPECT_EQ(Action, eaAbort);  // the saver's preset, which the handler keeps
        };
        // A clock that moves a second at each look: every report reaches the
        // user interface.
        h.C->SetTickSource([&h] { return h.Clock += 1000; });
        int32_t cancels = 0;
        h.C->OnProgress = [&](TQnClient*, int32_t Step, int64_t Max, int64_t Position, const std::string&) {
            h.OnUI();
            if (row.CancelInStream && Step == EP_QN_SAVING_FILE_STREAM && Position > 0 && Position < Max &&
                cancels++ == 0)
                h.C->CancelOperation();
        };
        TSavingTotals totals;
        h.OnPage = [&](int32_t P) {
            if (P == JP_Done) totals = h.C->GetSavingTotals();
        };
        ASSERT_TRUE(h.C->StartNewSession(dir.File("temp.qnb")));
        h.Run();
        if (row.ReadOnlyVolume) umount(mnt.c_str());
        Trace want = ToSaving;
        want.push_back(row.End);
        EXPECT_EQ(h.Positions, want);
        EXPECT_EQ(h.Errors, row.Errors);
        EXPECT_EQ(questions, row.Questions);
        if (row.CancelInStream) EXPECT_EQ(cancels, 1);
        if (row.End != JP_Done) continue;

        const std::map<std::string, std::vector<uint8_t>> expected = {
            {"ROOT/", {}},
            {"ROOT/a.txt", qntest::RandomBytes(100, 1)},
            {"ROOT/docs/", {}},
            {"ROOT/docs/b.bin", qntest::RandomBytes(size_t(row.BigSize), 3)},
            {"ROOT/docs/deep/", {}},
            {"ROOT/docs/deep/c.bin", qntest::RandomBytes(1, 4)},
        };
        const auto saved = Listing(target);
        EXPECT_TRUE(saved == expected);
        uint32_t files = 0;
        int64_t bytes = 0;
        for (const auto& [path, content] : saved)
            if (path.back() != '/') ++files, bytes += int64_t(content.size());
        EXPECT_EQ(totals.TotalFilesSaved, files);
        EXPECT_EQ(totals.TotalSavedSize, bytes);
        EXPECT_EQ(totals.TotalFilesToSave, files);
        EXPECT_EQ(totals.TotalSizeToSave, bytes);
    }
}

// The real engine from the drive list to the done page over a drive of the
// device map holding an sfdisk disk with one FAT volume filled by mtools:
// every live file is saved as mtools extracts it, and the deleted file under
// its name and size.
TEST(SessionSavingRun, RealEngineSavesWhatMtoolsExtracts) {
    if (qntest::Run("command -v sfdisk && command -v mkfs.fat && command -v mcopy").ExitCode != 0)
        GTEST_SKIP() << "needs sfdisk, mkfs.fat and mtools";
    qntest::TempDir dir;
    const std::vector<uint8_t> deleted = qntest::RandomBytes(5000, 77);
    qntest::WriteFileBytes(dir.File("big.bin"), qntest::RandomBytes(40000, 7));
    qntest::WriteFileBytes(dir.File("deleted.bin"), deleted);
    qntest::RunOrFail("set -e; cd " + qntest::ShellQuote(dir.Path()) +
                      "; export MTOOLS_SKIP_CHECK=1; truncate -s 8M disk.img;"
                      " printf 'label: dos\\nstart=2048, size=12288, type=6\\n' | sfdisk -q disk.img;"
                      " mkfs.fat -F 12 -i 5EED0097 -C fat.img 6144 >/dev/null;"
                      " echo 'top level' > readme.txt; echo 'notes of the week' > notes.txt;"
                      " mmd -i fat.img ::/Docs ::/'Docs/Reports 2026' ::/Pictures ::/Pictures/Holiday;"
                      " mcopy -i fat.img readme.txt ::/README.TXT;"
                      " mcopy -i fat.img notes.txt ::/Docs/notes.txt;"
                      " mcopy -i fat.img big.bin ::/'Docs/Reports 2026/Quarterly summary for the board.bin';"
                      " mcopy -i fat.img big.bin ::/Pictures/Holiday/'Beach photo number one.jpg';"
                      " mcopy -i fat.img deleted.bin ::/Pictures/'Deleted holiday picture.jpg';"
                      " mdel -i fat.img ::/Pictures/'Deleted holiday picture.jpg';"
                      " mkdir extract; mcopy -s -i fat.img ::/ extract/;"
                      " dd if=fat.img of=disk.img bs=512 seek=2048 conv=notrunc status=none");
    if (HasFailure()) return;
    enginetest::TDeviceMapScope map(dir, {"drive 0 " + dir.File("disk.img") + " model=SavingDisk serial=S-97"});
    enginetest::TProcessorsScope processors(EngineFilesProcessors());
    const std::string out = dir.File("saved");

    THarness h;
    h.C->SetEngineSeam(nullptr);
    h.C->SetTickSource(nullptr);
    std::string rootName;
    TSavingTotals totals;
    h.OnPage = [&](int32_t P) {
        TEngine& e = *h.C->GetEngine();
        if (P == JP_SelectingDrive) {
            int32_t disk = -1;
            for (int32_t i = 0; i < e.GetDrives()->GetCount(); ++i)
                if (e.GetDrives()->GetItemType(i) == INDEX_PHYSICAL) disk = i;
            h.Answers = {{JP_SelectingDrive, [disk](TQnClient& C) { C.MoveForward_Scan(disk, scWholeScan, {}, {}); }},
                         Partitions(), SelectPath(), SaveTo(sdDisk, out)};
        }
        if (P == JP_SelectingPartitions) {
            // The user keeps the layer-1 candidates of the search.
            const TSR_PartitionsList* list = e.GetPartitions()->PartitionsList();
            for (int32_t i = 0; list != nullptr && i < list->PartitionsCount(); ++i)
                if (TSR_Partition* p = list->GetPartitions(i); p != nullptr && (p->Layer() & (1 << plLayer1)) != 0)
                    p->SetSelected(true);
        }
        if (P == JP_Files) {
            // The user checks every file of the first volume that has a
            // root folder, raw files aside.
            TFiles& files = *e.GetFiles();
            for (int32_t i = 0; i < files.GetVolumesCount() && rootName.empty(); ++i) {
                TST_Folder* root = files.GetVolume(i)->GetRootFolder();
                if (root == nullptr) continue;
                rootName = recovery::NodeName(root);
                for (auto& [path, file] : recovery::FilesByPath(root))
                    if (!file->GetRaw()) file->SetSelected(true);
            }
        }
        if (P == JP_Done) totals = h.C->GetSavingTotals();
    };
    ASSERT_TRUE(h.C->StartNewSession(dir.File("temp.qnb")));
    h.Run();
    EXPECT_EQ(h.Positions, Cat(ToSaving, {JP_Done}));
    EXPECT_TRUE(h.Errors.empty());
    ASSERT_FALSE(rootName.empty());

    const std::string savedRoot = out + "/" + rootName;
    std::map<std::string, std::vector<uint8_t>> live = Listing(dir.File("extract"));
    std::map<std::string, std::vector<uint8_t>> saved = Listing(savedRoot);
    // The deleted file is there under its name, with its size.
    auto d = saved.find("Pictures/Deleted holiday picture.jpg");
    ASSERT_NE(d, saved.end());
    EXPECT_EQ(d->second.size(), deleted.size());
    EXPECT_TRUE(d->second == deleted);
    saved.erase(d);
    EXPECT_EQ(saved.size(), live.size());
    for (const auto& [path, content] : live) {
        SCOPED_TRACE(path);
        auto s = saved.find(path);
        ASSERT_NE(s, saved.end());
        EXPECT_TRUE(s->second == content);
    }
    EXPECT_EQ(totals.TotalFilesSaved, 5u);
    EXPECT_EQ(totals.TotalSavedSize, int64_t(10 + 18 + 40000 + 40000 + 5000));
}
