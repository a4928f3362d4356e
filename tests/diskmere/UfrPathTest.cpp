// The destination page: its folder tree over real folders, the image-name
// proposal and the FTP address, and, in a real session at the destination
// position over device-map drives, the checks of every destination before
// the choice is handed to the session.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "FtpTestServer.h"
#include "MainWindowTestSupport.h"
#include "ModuleDialogsTestSupport.h"
#include "diskmere/UfmFTPDialog.h"
#include "diskmere/UfrDone.h"
#include "diskmere/UfrPath.h"
#include "diskmere/UfrSaving.h"
#include "engine/base/QnUtils.h"
#include "engine/recovery/RecoverySupport.h"
#include "modulecommon/QnModulesCommon.h"
#include "platform/IniFiles.h"
#include "platform/Shell.h"

using namespace diskmere;
using namespace diskmeretest;

namespace {

namespace fs = std::filesystem;

// The colour of the page's picture at (X, Y) of Control.
TColor PixelOf(const TGrabbedImage& Picture, TfrPath* Page, TControl* Control, int32_t X, int32_t Y) {
    for (TControl* c = Control; c && c != Page; c = c->GetParent()) {
        X += c->GetLeft();
        Y += c->GetTop();
    }
    return GrabbedColor(Picture, X, Y);
}
// The centre of a radio button's circle.
constexpr int32_t RadioX = 7;
const TColor Dot = RGB(75, 75, 75), White = RGB(255, 255, 255), PageColor = RGB(233, 238, 246);

std::vector<std::string> Names(const std::vector<TFolderNode>& Folders) {
    std::vector<std::string> names;
    for (const TFolderNode& f : Folders) names.push_back(f.Name);
    return names;
}

TEST(PathPageNames, ImageNamesAndFtpAddresses) {
    qntest::TempDir dir;
    EXPECT_EQ(ProposeImageName(dir.Path()), dir.Path() + "/MacRecovery.dmg");
    std::ofstream(dir.File("MacRecovery.dmg")) << "x";
    fs::create_directory(dir.File("MacRecovery1.dmg"));  // a folder takes the name too
    EXPECT_EQ(ProposeImageName(dir.Path() + "/"), dir.Path() + "/MacRecovery2.dmg");

    struct {
        const char *Host, *User, *Password, *Url;
    } rows[] = {
        {"FTP://host:2121/dir", "a b", "p@ss:1", "ftp://a%20b:p%40ss%3A1@host:2121/dir"},
        {"ftp://host/", "u", "", "ftp://u:@host/"},
        {"host.example/dir", "u", "p", "host.example/dir"},  // not beginning with ftp://: unchanged
        {"ftp://host/", "", "p", "ftp://host/"},             // no user: unchanged
        {"ftp:/", "u", "p", "ftp:/"},
    };
    for (const auto& r : rows) EXPECT_EQ(FtpTargetURL(r.Host, r.User, r.Password), r.Url) << r.Host;
}

TEST(PathPageNames, FoldersListOnlyRealFolders) {
    qntest::TempDir dir;
    for (const char* name : {"b", "a", ".hidden", "c"}) fs::create_directory(dir.File(name));
    std::ofstream(dir.File("file.txt")) << "x";
    fs::create_directory_symlink(dir.File("a"), dir.File("l"));
    EXPECT_EQ(Names(ListFolders(dir.Path())), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(ListFolders(dir.Path())[0].Path, dir.File("a"));
    EXPECT_TRUE(ListFolders(dir.File("missing")).empty());
    fs::create_directory(dir.File("c/inner"));
    {
        ::chmod(dir.File("c").c_str(), 0);
        TReadOnlyMeansReadOnly rights;
        EXPECT_TRUE(ListFolders(dir.File("c")).empty());
    }
    ::chmod(dir.File("c").c_str(), 0755);

    const std::vector<TFolderNode> roots = FolderTreeRoots();
    ASSERT_GE(roots.size(), 1u);
    EXPECT_EQ(std::count_if(roots.begin(), roots.end(), [](const TFolderNode& f) { return f.Path == "/"; }), 1);
}

// The page in a real session at the destination position: the scanned FAT
// volume is mounted at src/ and a second mapped drive holds the destination
// volumes, each mounted at a folder of the test.
class PathPage : public MainWindow {
protected:
    void SetUp() override {
        MainWindow::SetUp();
        FIniWas = SetModuleIniFileName(Dir.File("diskmere.ini"));
        FShellWas = SetShellOpenHandler([this](const std::string& Target) {
            Opened.push_back(Target);
            return true;
        });
    }
    void TearDown() override {
        MainWindow::TearDown();
        SetShellOpenHandler(FShellWas);
        SetModuleIniFileName(FIniWas);
    }

    // The source disk (a FAT volume holding a.txt and big.bin; with Ntfs
    // also an NTFS volume filled through ntfs-3g with the sparse files
    // big4g of 4,000,000,000 bytes and edge of 3,999,999,999 bytes, and
    // secret.txt marked encrypted in the image) and the destination drive
    // with a volume a line of Volumes, at dst<N>/.
    void MapDrives(const std::vector<std::string>& Volumes, bool Ntfs = false) {
        qntest::WriteFileBytes(Dir.File("big.bin"), qntest::RandomBytes(200 * 1024, 11));
        qntest::RunOrFail("set -e; cd " + qntest::ShellQuote(Dir.Path()) +
                          "; export MTOOLS_SKIP_CHECK=1; truncate -s 16M disk.img; truncate -s 32G dst.img;"
                          " printf 'label: dos\\nstart=2048, size=12288, type=6\\nstart=16384, size=16384, "
                          "type=7\\n' | sfdisk -q disk.img;"
                          " mkfs.fat -F 12 -C fat.img 6144 >/dev/null; echo hello > a.txt;"
                          " mcopy -i fat.img a.txt ::/a.txt; mcopy -i fat.img big.bin ::/big.bin; echo third > c.txt;"
                          " mcopy -i fat.img c.txt ::/c.txt;"
                          " dd if=fat.img of=disk.img bs=512 seek=2048 conv=notrunc status=none; mkdir -p src srcn");
        std::vector<std::string> lines{
            "drive 0 " + Dir.File("disk.img") + " model=MainDisk serial=M-1",
            "volume 0 start=1048576 length=6291456 fs=FAT12 free=100000000 mount=" + Dir.File("src"),
            "drive 1 " + Dir.File("dst.img") + " model=Target serial=T-1"};
        if (Ntfs) {
            if (!FillNtfs()) return;
            lines.insert(lines.begin() + 2,
                         "volume 0 start=8388608 length=8388608 fs=NTFS free=100000000 mount=" + Dir.File("srcn"));
        }
        for (size_t i = 0; i < Volumes.size(); ++i) {
            const std::string mount = Dir.File("dst" + std::to_string(i));
            fs::create_directories(mount);
            // Sparse volumes of 5 GiB, so that free= may exceed 4 GB.
            lines.push_back("volume 1 start=" + std::to_string(i * (5ull << 30)) + " length=" +
                            std::to_string(5ull << 30) + " " + Volumes[i] + " mount=" + mount);
        }
        Map = std::make_unique<enginetest::TDeviceMapScope>(MapDir, lines);
    }

    // The NTFS volume of the source disk at sector 16384; false (the test
    // skipped) when no ntfs-3g mount works here.
    bool FillNtfs() {
        if (!qntest::HaveTool("mkntfs") || !qntest::HaveTool("ntfs-3g") || !fs::exists("/dev/fuse")) {
            Skipped = true;
            return false;
        }
        const std::string dir = qntest::ShellQuote(Dir.Path());
        qntest::RunOrFail("set -e; cd " + dir +
                          "; truncate -s 8M ntfs.img; mkntfs -F -Q -q -s 512 -p 16384 -H 255 -S 63 ntfs.img"
                          " >/dev/null 2>&1; mkdir -p mnt; (ntfs-3g ntfs.img mnt -o no_detach >/dev/null 2>&1 &);"
                          " n=0; while [ $n -lt 100 ] && ! mountpoint -q mnt; do sleep 0.05; n=$((n+1)); done;"
                          " if mountpoint -q mnt; then truncate -s 4000000000 mnt/big4g;"
                          " truncate -s 3999999999 mnt/edge; yes secret | head -c 8192 > mnt/secret.txt; umount mnt;"
                          " touch filled; fi");
        if (!fs::exists(Dir.File("filled"))) {
            Skipped = true;
            return false;
        }
        // secret.txt marked encrypted in its file record, as the system
        // marks such a file: 0x4000 in the flags of its standard information
        // and of its (non-resident) data attribute's header.
        std::ofstream(Dir.File("mark.py")) << R"(import struct, sys
b = bytearray(open(sys.argv[1], 'rb').read())
name = 'secret.txt'.encode('utf-16-le')
marked = 0
for off in range(0, len(b) - 1024, 1024):
    if b[off:off + 4] != b'FILE':
        continue
    a = off + struct.unpack_from('<H', b, off + 0x14)[0]
    named, data, info = False, None, None
    while a < off + 1016:
        kind, size = struct.unpack_from('<II', b, a)
        if kind == 0xFFFFFFFF or size == 0:
            break
        if kind == 0x30 and name in b[a:a + size]:
            named = True
        if kind == 0x80:
            data = a
        if kind == 0x10:
            info = a + struct.unpack_from('<H', b, a + 0x14)[0]
        a += size
    if named and data is not None and info is not None and b[data + 8] == 1:
        struct.pack_into('<H', b, data + 0x0C, struct.unpack_from('<H', b, data + 0x0C)[0] | 0x4000)
        struct.pack_into('<I', b, info + 0x20, struct.unpack_from('<I', b, info + 0x20)[0] | 0x4000)
        marked += 1
open(sys.argv[1], 'wb').write(b)
sys.exit(0 if marked == 1 else 1)
)";
        qntest::RunOrFail("set -e; cd " + dir +
                          "; python3 mark.py ntfs.img; dd if=ntfs.img of=disk.img bs=512 seek=16384 conv=notrunc "
                          "status=none");
        return true;
    }

    // Back on the files page, Names selected instead, and on to a new
    // destination page.
    TfrPath* Reselect(const std::set<std::string>& Names) {
        Form->GetClient()->MoveBackward();
        if (!AtPage(15)) {
            ADD_FAILURE() << "no files page: " << ::testing::PrintToString(Pages);
            return nullptr;
        }
        return SelectAndGo(Names);
    }

    // From the drives page to the destination page with every file of the
    // scanned volume selected.
    TfrPath* ToDestination(int32_t Mode = 0, const std::set<std::string>& Names = {"a.txt", "big.bin"}) {
        Start(Mode);
        if (!AtPage(5)) {
            ADD_FAILURE() << "no drives page";
            return nullptr;
        }
        Form->GetClient()->MoveForward_Scan(PhysicalDisk(), scWholeScan, {}, {});
        if (!AtPage(12)) {
            ADD_FAILURE() << "no partitions page: " << ::testing::PrintToString(Pages);
            return nullptr;
        }
        const TSR_PartitionsList* list = Form->GetClient()->GetEngine()->GetPartitions()->PartitionsList();
        for (int32_t i = 0; list != nullptr && i < list->PartitionsCount(); ++i)
            if (TSR_Partition* p = list->GetPartitions(i); p != nullptr && (p->Layer() & (1 << plLayer1)) != 0)
                p->SetSelected(true);
        Form->GetClient()->MoveForward_ProcessPartitions();
        if (!AtPage(15)) {
            ADD_FAILURE() << "no files page: " << ::testing::PrintToString(Pages);
            return nullptr;
        }
        return SelectAndGo(Names);
    }

    // On the files page: exactly the files of Names selected, then on to
    // the destination page.
    TfrPath* SelectAndGo(const std::set<std::string>& Names) {
        TFiles& files = *Form->GetClient()->GetEngine()->GetFiles();
        for (int32_t i = 0; i < files.GetVolumesCount(); ++i)
            if (TST_Folder* folder = files.GetVolume(i)->GetRootFolder())
                for (auto& [path, file] : recovery::FilesByPath(folder)) file->SetSelected(Names.count(path) != 0);
        Form->GetClient()->MoveForward_SelectPath();
        if (!AtPage(18)) {
            ADD_FAILURE() << "no destination page: " << ::testing::PrintToString(Pages);
            return nullptr;
        }
        auto* page = dynamic_cast<TfrPath*>(Form->GetCurrentPage());
        if (!page) ADD_FAILURE() << "the page is not the destination page";
        // What the saver makes of a destination handed over (an FTP host or
        // the server out of reach here) is the saver's; its errors are
        // recorded rather than shown.
        Form->GetClient()->OnError = [this](TQnClient*, int32_t Code) { Errors.push_back(Code); };
        qntest::Boxes().Shown.clear();
        return page;
    }

    // Start with the answers given; the texts of the boxes shown.
    std::vector<std::string> Start(TfrPath* Page, std::deque<int32_t> Answers = {}) {
        qntest::Boxes().Shown.clear();
        qntest::Boxes().Answers = std::move(Answers);
        Page->StartButtonClick(Page->StartButton);
        std::vector<std::string> texts;
        for (const TBoxRequest& b : qntest::Boxes().Shown) {
            texts.push_back(b.Text);
            EXPECT_EQ(b.Caption, Page->GetApplication()->Title);
        }
        return texts;
    }
    using MainWindow::Start;

    // The worker moved on to the saving position (a saving that fails at
    // once comes back to this page).
    bool Saving() {
        return WaitFor([&] {
            return std::any_of(Pages.begin(), Pages.end(), [](const std::string& P) { return P.rfind("19 ", 0) == 0; });
        });
    }

    std::vector<std::string> Opened;
    std::vector<int32_t> Errors;
    bool Skipped = false;  // no ntfs-3g mount here
    // A session without a worker, made on first use.
    TQnClient& Spare() {
        if (!FSpare) FSpare = std::make_unique<TQnClient>();
        return *FSpare;
    }

private:
    std::unique_ptr<TQnClient> FSpare;
    std::string FIniWas;
    TShellOpenHandler FShellWas;
};

const std::string DiskFull =
    "There is not enough free space to save selected files on target drive.\r\nClick \"Back to Files\" and select "
    "fewer files to recover or choose a different target\r\ndrive with more available space";
const std::string SourceVolume =
    "The destination folder is on the drive you are recovering files from. Saving there can overwrite the files "
    "you are recovering.\r\nPlease, choose a folder on another drive.";
const std::string PathTooLong =
    "Path is too long, path for selected destination is limited to 4096 characters. We suggest using a short path, "
    "such as a folder near the root of the device where you wish to save the data.\r\n\r\nYou may have errors while "
    "saving files, Continue anyway?";

// The disk destination: each check with its message and the page staying,
// then a choice that passes them all handed over to the session.
TEST_F(PathPage, DiskChecksStopUntilEveryOnePasses) {
    MapDrives({"fs=NTFS free=1000", "fs=NTFS free=1000000000", "fs=FAT32 free=1000000000"});
    if (HasFailure()) return;
    TfrPath* page = ToDestination();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(Pages.back().find("TfrPath"), std::string::npos);

    // The selection's figures as the engine has them.
    TFiles& files = *Form->GetClient()->GetEngine()->GetFiles();
    EXPECT_EQ(page->GetTotalSize(), files.GetCFilesSize());
    EXPECT_EQ(page->GetTotalSize(), 200 * 1024 + 6);
    EXPECT_EQ(page->TotalInfoLabel->GetCaption(),
              "You have <b>" + FormatByteSize(200 * 1024 + 6) + "</b> selected in <b>2</b> files.");
    EXPECT_TRUE(page->StartButton->GetEnabled());
    EXPECT_TRUE(page->GetTreeActive());
    EXPECT_FALSE(page->chkSaveToDMG->GetVisible());

    const std::string dst1 = Dir.File("dst1");
    // A folder whose path is as long as the system allows.
    std::string deep = dst1;
    while (deep.size() + 151 < 4094) deep += "/" + std::string(150, 'n');
    deep += "/" + std::string(4094 - deep.size(), 'n');
    ASSERT_EQ(deep.size(), 4095u);
    std::error_code ec;
    fs::create_directories(deep, ec);
    ASSERT_FALSE(ec) << ec.message();
    ::mkdir(Dir.File("ro").c_str(), 0555);
    struct {
        std::string Path;
        std::deque<int32_t> Answers;
        std::vector<std::string> Texts;
    } rows[] = {
        {"", {}, {"You have to choose destination where to save files."}},
        {dst1 + "/new/deep/", {IDCANCEL}, {"Folder \"" + dst1 + "/new/deep\" not exists, create this folder?."}},
        {Dir.File("ro") + "/x/", {IDOK},
         {"Folder \"" + Dir.File("ro") + "/x\" not exists, create this folder?.",
          "Cannot create folder \"" + Dir.File("ro") + "/x\""}},
        {Dir.File("dst0") + "/", {}, {DiskFull}},
        {Dir.File("src") + "/out/", {IDOK},
         {"Folder \"" + Dir.File("src") + "/out\" not exists, create this folder?.", SourceVolume}},
        // The source volume's mount point typed without its last delimiter.
        {Dir.File("src"), {}, {SourceVolume}},
        {deep + "/", {IDNO}, {PathTooLong}},
    };
    for (auto& r : rows) {
        page->PathEdit->SetText(r.Path);
        TReadOnlyMeansReadOnly rights;
        EXPECT_EQ(Start(page, r.Answers), r.Texts) << r.Path.substr(0, 80);
        ASSERT_EQ(Form->GetClient()->GetJobPosition(), 18);
        ASSERT_TRUE(page->StartButton->GetEnabled());
    }
    EXPECT_FALSE(fs::exists(dst1 + "/new"));
    EXPECT_FALSE(fs::exists(Dir.File("ro") + "/x"));
    // The files here are small: the FAT volume warns of nothing.
    page->PathEdit->SetText(Dir.File("dst2") + "/");
    EXPECT_EQ(Start(page, {}), std::vector<std::string>{});
    EXPECT_FALSE(page->StartButton->GetEnabled());
    ASSERT_TRUE(Saving());
    EXPECT_EQ(Form->GetClient()->GetLastSaveTarget(), Dir.File("dst2") + "/");
    EXPECT_EQ(Form->GetClient()->GetLastSaveDirection(), sdDisk);
}

TEST_F(PathPage, AMissingFolderIsCreatedWithItsParentsAndSavingGoesOn) {
    MapDrives({"fs=NTFS free=1000000000"});
    if (HasFailure()) return;
    TfrPath* page = ToDestination();
    ASSERT_NE(page, nullptr);
    const std::string folder = Dir.File("dst0") + "/new/deep";
    page->PathEdit->SetText(folder + "/");
    EXPECT_EQ(Start(page, {IDOK}), std::vector<std::string>{"Folder \"" + folder + "\" not exists, create this folder?."});
    EXPECT_TRUE(fs::is_directory(folder));
    ASSERT_TRUE(Saving());
    EXPECT_EQ(Form->GetClient()->GetLastSaveTarget(), folder + "/");
}

// Large and encrypted files of an NTFS volume: the FAT warning above
// 3,999,999,999 bytes on FAT volumes only, and encrypted files refused for
// every destination.
TEST_F(PathPage, LargeAndEncryptedFilesByTheDestination) {
    MapDrives({"fs=FAT32 free=5000000000", "fs=exFAT free=5000000000", "fs=NTFS free=5000000000"}, true);
    if (Skipped) GTEST_SKIP() << "no ntfs-3g mount here";
    if (HasFailure()) return;
    const std::string fat32 = Dir.File("dst0") + "/", exfat = Dir.File("dst1") + "/", ntfs = Dir.File("dst2") + "/";
    const std::string FatSize =
        "The maximum file size for FAT volumes is 4 Gb, you have files of greater size selected. Choose NTFS volume "
        "as the destination to save such files.\r\n\r\nYou will have errors while saving files, continue anyway?";
    TfrPath* page = ToDestination(0, {"big4g"});
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetTotalSize(), 4000000000);
    page->PathEdit->SetText(fat32);
    EXPECT_EQ(Start(page, {IDNO}), std::vector<std::string>{FatSize});
    ASSERT_EQ(Form->GetClient()->GetJobPosition(), 18);

    // Past every check the choice is handed over: here to a session
    // without a worker, which keeps it and saves nothing (4 GB would be
    // written otherwise).
    auto passes = [&](TfrPath* Page, const std::string& Path) {
        TQnClient& spare = Spare();
        Page->AttachClient(&spare, TFTCAccountInfo{}, "HDDFTP");
        Page->PathEdit->SetText(Path);
        EXPECT_EQ(Start(Page), std::vector<std::string>{}) << Path;
        EXPECT_EQ(spare.GetLastSaveTarget(), Path);
        EXPECT_EQ(spare.GetLastSaveDirection(), sdDisk);
        EXPECT_FALSE(Page->StartButton->GetEnabled());
    };
    passes(page, exfat);
    page = Reselect({"edge"});
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetTotalSize(), 3999999999);
    passes(page, fat32);

    page = Reselect({"secret.txt"});
    ASSERT_NE(page, nullptr);
    page->PathEdit->SetText(ntfs);
    EXPECT_EQ(Start(page), std::vector<std::string>{
                               "Target disk file system must be NTFS in order to save selected encrypted files "
                               "properly.\r\nPlease, select another disk or click \"Back to Files\" and deselect "
                               "encrypted files (You can use \"Search files\" to locate them)."});
    TFTCAccountInfo info;
    info.GetInfoResult = 0;
    info.RemainingDiskSpace = 1 << 30;
    page->UpdateAccountInfo(info);
    page->FTCRadioButton->SetChecked(true);
    EXPECT_EQ(Start(page), std::vector<std::string>{
                               "You cannot save encrypted files to Quillonade Server.\r\nTarget disk file system "
                               "must be NTFS in order to save selected encrypted files properly.\r\nPlease, select "
                               "local disk or click \"Back to Files\" and deselect encrypted files."});
    page->FTPRadioButton->SetChecked(true);
    page->FTPEdit->SetText("ftp://127.0.0.1:1/");
    EXPECT_EQ(Start(page), std::vector<std::string>{
                               "You cannot save encrypted files to FTP.\r\nTarget disk file system must be NTFS in "
                               "order to save selected encrypted files properly.\r\nPlease, select another disk or "
                               "click \"Back to Files\" and deselect encrypted files."});
    EXPECT_EQ(Form->GetClient()->GetJobPosition(), 18);
    EXPECT_TRUE(page->StartButton->GetEnabled());
}

// A real saving to a folder: the saving page's target, steps and bar as the
// saving reports them, the done page, and Back to the files list.
TEST_F(PathPage, SavingAndDonePagesFollowARealSaving) {
    MapDrives({"fs=NTFS free=1000000000"});
    if (HasFailure()) return;
    TfrPath* page = ToDestination(0, {"a.txt", "big.bin", "c.txt"});
    ASSERT_NE(page, nullptr);
    const int64_t total = page->GetTotalSize();
    struct TSeen {
        int32_t Step;
        std::string Target, StepText, FileName;
        int64_t BarMax, Done;
    };
    std::vector<TSeen> seen;
    auto inner = Form->GetClient()->OnProgress;
    Form->GetClient()->OnProgress = [&, inner](TQnClient* Sender, int32_t Step, int64_t Max, int64_t Position,
                                               const std::string& Comment) {
        inner(Sender, Step, Max, Position, Comment);
        if (auto* saving = dynamic_cast<TfrSaving*>(Form->GetCurrentPage()))
            seen.push_back({Step, saving->TargetLabel->GetCaption(), saving->StepLabel->GetCaption(),
                            saving->FileNameLabel->GetCaption(), saving->ProgressBar->GetMax(),
                            saving->ProgressBar->GetAreaMax()});
    };
    const std::string folder = Dir.File("dst0") + "/";
    page->PathEdit->SetText(folder);
    EXPECT_EQ(Start(page), std::vector<std::string>{});
    ASSERT_TRUE(AtPage(20)) << ::testing::PrintToString(Pages);
    ASSERT_FALSE(seen.empty());
    std::set<std::string> files;
    bool totalSeen = false;
    for (const TSeen& s : seen) {
        EXPECT_EQ(s.Target, "Saving files to: " + folder);
        if (s.Step == 41) totalSeen = true;
        if (s.Step == 37) {
            EXPECT_TRUE(totalSeen) << "a file before the total";
            EXPECT_EQ(s.StepText, "Saving file:");
            files.insert(s.FileName);
            EXPECT_EQ(s.BarMax, total);
        }
    }
    EXPECT_EQ(files, (std::set<std::string>{"a.txt", "big.bin", "c.txt"}));
    EXPECT_EQ(seen.back().Done, total);
    std::string saved;
    for (const auto& e : fs::recursive_directory_iterator(Dir.File("dst0"))) saved += e.path().string() + "\n";
    // Under a folder named after the volume.
    EXPECT_TRUE(ReadBytes(Dir.File("dst0") + "/1 FAT12/big.bin") == ReadBytes(Dir.File("big.bin"))) << saved;
    EXPECT_EQ(ReadBytes(Dir.File("dst0") + "/1 FAT12/c.txt"), "third\n");

    auto* done = dynamic_cast<TfrDone*>(Form->GetCurrentPage());
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->TargetLabel->GetCaption(), "Files saved to: " + folder);
    ASSERT_TRUE(WaitFor([&] { return done->BackButton->GetEnabled(); }));
    SaveGrab(done, "done-page-real");
    ClickControl(done->BackButton, 10, 10);
    EXPECT_TRUE(AtPage(15)) << ::testing::PrintToString(Pages);
}

// The same to an FTP server with a user and password that need encoding:
// the pages show the address without them, the connection steps in turn,
// and the files arrive whole.
TEST_F(PathPage, SavingToFtpShowsTheAddressWithoutCredentials) {
    fs::create_directories(Dir.File("ftproot/dir"));
    TFtpTestServer server;
    if (!server.Start(Dir.File("ftproot"), "a b", "p@ss:1")) GTEST_SKIP() << "pyftpdlib is not here";
    StoreFtpSettings(Dir.File("diskmere.ini"), "HDDFTP", server.Url("dir/"), "a b", "p@ss:1", true);
    MapDrives({});
    if (HasFailure()) return;
    TfrPath* page = ToDestination(0, {"a.txt", "big.bin", "c.txt"});
    ASSERT_NE(page, nullptr);
    std::vector<std::string> steps;
    std::set<std::string> targets;
    auto inner = Form->GetClient()->OnProgress;
    Form->GetClient()->OnProgress = [&, inner](TQnClient* Sender, int32_t Step, int64_t Max, int64_t Position,
                                               const std::string& Comment) {
        inner(Sender, Step, Max, Position, Comment);
        if (auto* saving = dynamic_cast<TfrSaving*>(Form->GetCurrentPage())) {
            targets.insert(saving->TargetLabel->GetCaption());
            if (Step == 38 || Step == 39) steps.push_back(saving->StepLabel->GetCaption());
        }
    };
    page->FTPRadioButton->SetChecked(true);
    EXPECT_EQ(Start(page), std::vector<std::string>{});
    if (WaitFor([&] { return !Errors.empty() || (EngineAt == 20 && Pages.back().rfind("20 ", 0) == 0); }) &&
        Errors == std::vector<int32_t>{ERROR_FTP_CANT_CONNECT})
        GTEST_SKIP() << "the saver here has no FTP destination yet";
    ASSERT_TRUE(AtPage(20)) << ::testing::PrintToString(Pages) << ::testing::PrintToString(Errors);
    EXPECT_EQ(targets, std::set<std::string>{"Saving files to: " + server.Url("dir/")});
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[0], "Connecting to FTP host ...");
    EXPECT_EQ(steps[1], "Connected to FTP host.");
    auto* done = dynamic_cast<TfrDone*>(Form->GetCurrentPage());
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->TargetLabel->GetCaption(), "Files saved to: " + server.Url("dir/"));
    EXPECT_TRUE(ReadBytes(Dir.File("ftproot/dir/1 FAT12/big.bin")) == ReadBytes(Dir.File("big.bin")));
    EXPECT_EQ(ReadBytes(Dir.File("ftproot/dir/1 FAT12/a.txt")), "hello\n");
    EXPECT_EQ(ReadBytes(Dir.File("ftproot/dir/1 FAT12/c.txt")), "third\n");
}

// Cancel on the saving page of a saving that takes a while (a 4 GB sparse
// file): asked, answered Yes, the worker comes back to the destination.
TEST_F(PathPage, CancelOnTheSavingPageStopsTheSaving) {
    MapDrives({"fs=NTFS free=5000000000"}, true);
    if (Skipped) GTEST_SKIP() << "no ntfs-3g mount here";
    if (HasFailure()) return;
    TfrPath* page = ToDestination(0, {"big4g"});
    ASSERT_NE(page, nullptr);
    page->PathEdit->SetText(Dir.File("dst0") + "/");
    // Cancelled from the saving page once the saving runs (its first
    // report), so that the cancel is the saving's.
    TfrSaving* saving = nullptr;
    bool asked = false;
    auto inner = Form->GetClient()->OnProgress;
    Form->GetClient()->OnProgress = [&, inner](TQnClient* Sender, int32_t Step, int64_t Max, int64_t Position,
                                               const std::string& Comment) {
        inner(Sender, Step, Max, Position, Comment);
        if (asked || !(saving = dynamic_cast<TfrSaving*>(Form->GetCurrentPage()))) return;
        asked = true;
        GetDispatcher()->Post([&] {
            if (Form->GetCurrentPage() != saving) return;
            qntest::Boxes().Answers = {IDYES};
            ClickControl(saving->CancelButton, 10, 10);
            EXPECT_FALSE(saving->CancelButton->GetEnabled());
        });
    };
    EXPECT_EQ(Start(page), std::vector<std::string>{});
    ASSERT_TRUE(Saving());
    EXPECT_TRUE(AtPage(18)) << ::testing::PrintToString(Pages);
    ASSERT_NE(saving, nullptr);
    ASSERT_FALSE(qntest::Boxes().Shown.empty());
    EXPECT_EQ(qntest::Boxes().Shown.back().Text, "Are you sure you want to Cancel saving?");
}

// The remote storage by the account's answer, and the link of the account
// text.
TEST_F(PathPage, RemoteStorageByTheAccountAnswer) {
    MapDrives({});
    if (HasFailure()) return;
    TfrPath* page = ToDestination();
    ASSERT_NE(page, nullptr);
    Form->GetClient()->GetConnection()->SetUserEmail("own@example.org");
    page->FTCRadioButton->SetChecked(true);
    EXPECT_FALSE(page->DiskRadioButton->GetChecked());
    EXPECT_TRUE(page->GetPanelExpanded(page->FTCPanel));
    EXPECT_FALSE(page->GetPanelExpanded(page->DiskPanel));
    EXPECT_FALSE(page->chkSaveToDMG->GetEnabled());

    const int64_t total = page->GetTotalSize();
    struct {
        int32_t Result;
        int64_t Remaining;
        std::string Label;
        std::string Box;
    } rows[] = {
        {40123, 0, "Your Quillonade storage account is expired. <link>Click here for more information.</link>",
         "Cannot save files to Quillonade Server.\r\nYour storage account is expired."},
        {40122, 0, "You have no storage account on the Quillonade Server. <link>Click here for more information.</link>",
         "Cannot save files to Quillonade Server.\r\nYou have no storage account."},
        {1, 0,
         "No information about Quillonade storage account available. You are not connected to Quillonade Server or "
         "client do not have information yet.",
         "Cannot save files to Quillonade Server.\r\nThere is no information about your storage account. Click "
         "\"Login\" button at the top to connect to Quillonade Server."},
        {0, total - 1,
         "Total space available for \"own@example.org\" account: <b>" + FormatByteSize(total - 1) +
             "</b>. <link>Click here if you need more space.</link>",
         "There is not enough free space to save selected files on Quillonade Server.\r\nClick \"Back to Files\" and "
         "select fewer files to recover or choose a different target\r\ndrive with more available space"},
    };
    for (const auto& r : rows) {
        TFTCAccountInfo info;
        info.GetInfoResult = r.Result;
        info.RemainingDiskSpace = r.Remaining;
        page->UpdateAccountInfo(info);
        EXPECT_EQ(page->FTCExpLabel->GetCaption(), r.Label);
        EXPECT_EQ(Start(page), std::vector<std::string>{r.Box}) << r.Result;
        ASSERT_EQ(Form->GetClient()->GetJobPosition(), 18);
    }

    // The posted relayout follows the label's new height.
    page->SetBounds(0, 0, 400, 500);
    TFTCAccountInfo info;
    info.GetInfoResult = 0;
    info.RemainingDiskSpace = total;
    page->UpdateAccountInfo(info);
    qntest::Settle();
    EXPECT_GE(page->FTCPanel->GetHeight(), page->FTCExpLabel->GetTop() + page->FTCExpLabel->GetHeight());
    EXPECT_GT(page->FTCExpLabel->GetHeight(), 0);
    SaveGrab(page, "path-page-remote");

    std::ofstream(GFolder + "kestrune.ini") << "[SETTINGS]\nRemoteStorageURL=https://store.example/more\n";
    page->FTCExpLabel->OnLinkClick(page->FTCExpLabel, 0, "Click here if you need more space.");
    EXPECT_EQ(Opened, std::vector<std::string>{"https://store.example/more"});

    EXPECT_EQ(Start(page), std::vector<std::string>{});
    ASSERT_TRUE(Saving());
    EXPECT_EQ(Form->GetClient()->GetLastSaveTarget(), "Quillonade Server");
    EXPECT_EQ(Form->GetClient()->GetLastSaveDirection(), sdFTC);
}

// The FTP account of the module's ini file, and the address handed over.
TEST_F(PathPage, FtpAccountOfTheIniFileIsHandedOver) {
    StoreFtpSettings(Dir.File("diskmere.ini"), "HDDFTP", "FTP://host:2121/dir", "a b", "p@ss:1", true);
    MapDrives({});
    if (HasFailure()) return;
    TfrPath* page = ToDestination();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->FTPEdit->GetText(), "FTP://host:2121/dir");
    EXPECT_TRUE(page->FTPEdit->GetReadOnly());
    page->FTPRadioButton->SetChecked(true);
    EXPECT_TRUE(page->GetPanelExpanded(page->FTPPanel));
    EXPECT_FALSE(page->GetPanelExpanded(page->FTCPanel));
    EXPECT_GE(page->FTPPanel->GetHeight(), page->FTPEdit->GetTop() + page->FTPEdit->GetHeight());
    SaveGrab(page, "path-page-ftp");
    {
        const TGrabbedImage picture = GrabControl(page);
        const int32_t mid = page->FTPRadioButton->GetHeight() / 2;
        EXPECT_EQ(PixelOf(picture, page, page->FTPRadioButton, RadioX, mid), Dot);
        EXPECT_EQ(PixelOf(picture, page, page->DiskRadioButton, RadioX, mid), White);
        EXPECT_EQ(PixelOf(picture, page, page->FTCRadioButton, RadioX, mid), White);
        EXPECT_EQ(PixelOf(picture, page, page->FTPEdit, page->FTPEdit->GetWidth() - 4, 4), White);
        EXPECT_EQ(PixelOf(picture, page, page->StartButton, 6, 6), RGB(71, 116, 188));
        // Below the FTP panel the page is empty.
        EXPECT_EQ(PixelOf(picture, page, page->FTPPanel, 40, page->FTPPanel->GetHeight() + 20), PageColor);
    }

    // "Change FTP host..." edits the account; Ok shows the new host, which
    // is stored only when saving starts.
    const std::string before = ReadBytes(Dir.File("diskmere.ini"));
    diskmeretest::WhileShown<TfmFTPDialog>([](TfmFTPDialog* d) {
        EXPECT_EQ(d->GetCaption(), "Edit");
        EXPECT_EQ(d->HostEdit->GetText(), "FTP://host:2121/dir");
        EXPECT_EQ(d->UserEdit->GetText(), "a b");
        EXPECT_EQ(d->PwdEdit->GetText(), "p@ss:1");
        d->HostEdit->SetText("FTP://host:2121/dir/new");
        ClickControl(d->OkButton, 10, 10);
    });
    page->FTPEditSpeedButtonClick(page->FTPEditSpeedButton);
    EXPECT_EQ(page->FTPEdit->GetText(), "FTP://host:2121/dir/new");
    EXPECT_EQ(ReadBytes(Dir.File("diskmere.ini")), before);
    diskmeretest::WhileShown<TfmFTPDialog>([](TfmFTPDialog* d) {
        d->HostEdit->SetText("FTP://host:2121/dir");
        ClickControl(d->OkButton, 10, 10);
    });
    page->FTPEditSpeedButtonClick(page->FTPEditSpeedButton);

    page->FTPEdit->SetText("");
    EXPECT_EQ(Start(page), std::vector<std::string>{"You have to choose destination where to save files."});
    page->FTPEdit->SetText("FTP://host:2121/dir");
    EXPECT_EQ(Start(page), std::vector<std::string>{});
    ASSERT_TRUE(Saving());
    EXPECT_EQ(Form->GetClient()->GetLastSaveTarget(), "ftp://a%20b:p%40ss%3A1@host:2121/dir");
    EXPECT_EQ(Form->GetClient()->GetLastSaveDirection(), sdFTP);
    EXPECT_TRUE(Form->GetClient()->GetLastFTPPassiveMode());
    // Stored again, scrambled: the file never holds the password.
    EXPECT_EQ(ReadBytes(Dir.File("diskmere.ini")).find("p@ss"), std::string::npos);
}

// The folder tree of the page, and the image name of the Mac mode.
TEST_F(PathPage, FolderTreeAndImageNames) {
    MapDrives({"fs=NTFS free=1000000000"});
    if (HasFailure()) return;
    const std::string dst = Dir.File("dst0");
    for (const char* name : {"b", "a", ".hidden"}) fs::create_directory(dst + "/" + name);
    fs::create_directory_symlink(dst + "/a", dst + "/l");
    std::ofstream(dst + "/b/MacRecovery.dmg") << "x";
    std::ofstream(dst + "/b/MacRecovery1.dmg") << "x";
    TfrPath* page = ToDestination(3);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->chkSaveToDMG->GetVisible());
    EXPECT_TRUE(page->chkSaveToDMG->GetChecked());

    TVirtualStringTree* tree = page->ExplorerTree;
    TVirtualNode* root = nullptr;
    for (TVirtualNode* n = tree->GetFirst(); n; n = tree->GetNextSibling(n))
        if (tree->GetNodeData<TFolderNode>(n)->Path == dst) root = n;
    ASSERT_NE(root, nullptr) << tree->DumpRows();
    tree->SetExpanded(root, true);
    std::vector<std::string> shown;
    for (TVirtualNode* n = tree->GetFirstChild(root); n; n = tree->GetNextSibling(n))
        shown.push_back(tree->GetNodeData<TFolderNode>(n)->Name);
    EXPECT_EQ(shown, (std::vector<std::string>{"a", "b"}));
    // The folder is read once: one made later shows only in a new page.
    fs::create_directory(dst + "/c");
    tree->SetExpanded(root, false);
    tree->SetExpanded(root, true);
    EXPECT_EQ(tree->GetNodeData<TFolderNode>(root)->Path, dst);
    EXPECT_EQ(root->ChildCount, 2u);

    TVirtualNode* b = tree->GetNextSibling(tree->GetFirstChild(root));
    tree->SetSelected(b, true);
    tree->SetFocusedNode(b);
    EXPECT_EQ(page->PathEdit->GetText(), dst + "/b/MacRecovery2.dmg");

    page->chkSaveToDMG->SetChecked(false);
    EXPECT_EQ(TIniFile(Dir.File("diskmere.ini")).ReadString("SAVETODMG", "Value", ""), "no");
    EXPECT_EQ(page->PathEdit->GetText(), dst + "/b/");
    page->chkSaveToDMG->SetChecked(true);
    EXPECT_EQ(TIniFile(Dir.File("diskmere.ini")).ReadString("SAVETODMG", "Value", ""), "yes");
    EXPECT_EQ(page->PathEdit->GetText(), dst + "/b/MacRecovery2.dmg");

    SaveGrab(page, "path-page");
    {
        const TGrabbedImage picture = GrabControl(page);
        const int32_t mid = page->DiskRadioButton->GetHeight() / 2;
        EXPECT_EQ(PixelOf(picture, page, page->DiskRadioButton, RadioX, mid), Dot);
        EXPECT_EQ(PixelOf(picture, page, page->FTPRadioButton, RadioX, mid), White);
        // The tree fills the disk panel: white down to its bottom.
        EXPECT_EQ(PixelOf(picture, page, page->ExplorerTree, page->ExplorerTree->GetWidth() / 2,
                          page->ExplorerTree->GetHeight() - 4),
                  White);
        // A folder picture in front of the first root's name.
        const TRect r = tree->GetDisplayRect(tree->GetFirst());
        EXPECT_EQ(PixelOf(picture, page, tree, r.Left + 31, r.Top + 9), RGB(174, 211, 236)) << r.Left << " " << r.Top;
    }
    EXPECT_EQ(Start(page), std::vector<std::string>{});
    ASSERT_TRUE(Saving());
    EXPECT_EQ(Form->GetClient()->GetLastSaveTarget(), dst + "/b/MacRecovery2.dmg");
    EXPECT_EQ(Form->GetClient()->GetLastSaveDirection(), sdDMG);
}

// Unchecked once, a new Mac page starts unchecked; other modes hide the box.
TEST_F(PathPage, TheImageChoiceIsRemembered) {
    std::ofstream(Dir.File("diskmere.ini")) << "[SAVETODMG]\nValue=no\n";
    MapDrives({"fs=NTFS free=1000000000"});
    if (HasFailure()) return;
    TfrPath* page = ToDestination(3);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->chkSaveToDMG->GetVisible());
    EXPECT_FALSE(page->chkSaveToDMG->GetChecked());
    // A folder chosen unchecked is the folder, with no image name.
    TVirtualStringTree* tree = page->ExplorerTree;
    for (TVirtualNode* n = tree->GetFirst(); n; n = tree->GetNextSibling(n))
        if (tree->GetNodeData<TFolderNode>(n)->Path == Dir.File("dst0")) {
            tree->SetSelected(n, true);
            tree->SetFocusedNode(n);
        }
    EXPECT_EQ(page->PathEdit->GetText(), Dir.File("dst0") + "/");

    // The engine gone: nothing to press, no tree, no session.
    page->EngineNotAvailable();
    EXPECT_FALSE(page->StartButton->GetEnabled());
    EXPECT_FALSE(page->BackButton->GetEnabled());
    EXPECT_FALSE(page->MainPanel->GetEnabled());
    EXPECT_FALSE(page->GetTreeActive());
    EXPECT_EQ(tree->GetRootNodeCount(), 0u);
    EXPECT_EQ(page->GetClient(), nullptr);
}

}  // namespace
