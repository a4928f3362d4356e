// The module's main window answering its session: errors with the way to
// support, save conflicts and save errors through the launcher's save
// dialog, read errors of drives and disk images, a session state that cannot
// be written, and saving resumed after a lost connection. The worker runs for
// real over device-map drives; the launcher's save dialog is the harness's.
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <deque>
#include <set>

#include "MainWindowTestSupport.h"
#include "ModuleDialogsTestSupport.h"
#include "diskmere/UfmConnectionLostDlg.h"
#include "diskmere/UfmErrorWithLinkDlg.h"
#include "diskmere/UfmReadErrorDlg.h"
#include "engine/images/QnDiskCopy.h"
#include "engine/images/QnDiskImages.h"
#include "engine/recovery/RecoverySupport.h"
#include "platform/CodePages.h"
#include "platform/Shell.h"
#include "rdr/QnErrors.h"
#include "ui/Input.h"

using namespace diskmere;
using namespace diskmeretest;

namespace {

// Limits the size of every file this process writes for its life.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t Bytes) {
        ::getrlimit(RLIMIT_FSIZE, &FWas);
        FSignalWas = ::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = FWas;
        lower.rlim_cur = Bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
    }
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FWas);
        ::signal(SIGXFSZ, FSignalWas);
    }

private:
    rlimit FWas{};
    sighandler_t FSignalWas;
};

// A message-box service that lets the test act when a box shows.
class THookedBoxes : public TScriptedBoxes {
public:
    int32_t Show(const TBoxRequest& Box) override {
        if (OnShow) OnShow(Box);
        return TScriptedBoxes::Show(Box);
    }
    std::function<void(const TBoxRequest&)> OnShow;
};

// What the launcher's save dialog was asked.
struct TSaveAsk {
    std::string Caption, Text1, Text2, Name;
    bool ReadOnly = false, ShowSizes = false;
    int64_t Source = 0, Dest = 0;
    TOnErrorActions Actions = 0;
};

constexpr TOnErrorActions kAll = 0x3F;
constexpr TOnErrorActions kSkipRetryAbort =
    ErrorActionBit(eaSkip) | ErrorActionBit(eaSkipAll) | ErrorActionBit(eaRetry) | ErrorActionBit(eaAbort);

class MainWindowEvents : public MainWindow {
protected:
    void SetUp() override {
        MainWindow::SetUp();
        T.OnPluginSaveError = {[](void* C, const char* Caption, const char* Text1, const char* Text2, char16_t* Name,
                                  size_t Capacity, bool ReadOnly, bool ShowSizes, int64_t Source, int64_t Dest,
                                  TOnErrorActions Actions) {
                                   return static_cast<MainWindowEvents*>(C)->SaveDialog(
                                       {Caption, Text1, Text2, Utf16ToUtf8(Name), ReadOnly, ShowSizes, Source, Dest,
                                        Actions},
                                       Name, Capacity);
                               },
                               this};
        FShellWas = SetShellOpenHandler([this](const std::string& Target) {
            Opened.push_back(Target);
            return true;
        });
    }
    void TearDown() override {
        MainWindow::TearDown();
        SetShellOpenHandler(FShellWas);
        qntest::RestoreTestServices();
    }

    // The harness's save dialog: recorded, then answered by the script (an
    // empty script aborts); the answer may rename the file.
    struct TSaveAnswer {
        TOnErrorAction Action;
        std::u16string NewName;  // empty: the name stays
        std::function<void()> Meanwhile;  // runs while the dialog is open
    };
    TOnErrorAction SaveDialog(const TSaveAsk& Ask, char16_t* Name, size_t Capacity) {
        SaveAsks.push_back(Ask);
        if (SaveAnswers.empty()) return eaAbort;
        TSaveAnswer a = SaveAnswers.front();
        SaveAnswers.pop_front();
        if (a.Meanwhile) a.Meanwhile();
        if (!a.NewName.empty()) CopyToPluginBuffer<char16_t>(a.NewName, Name, Capacity);
        return a.Action;
    }

    // Error boxes of the client's errors: the text each showed; the link is
    // clicked when ClickLink is set, otherwise Ok.
    void RecordErrorBoxes() {
        auto inner = Form->GetClient()->OnError;
        Form->GetClient()->OnError = [this, inner](TQnClient* Sender, int32_t Code) {
            AnswerErrorBox();
            inner(Sender, Code);
        };
    }
    void AnswerErrorBox() {
        dialogstest::Later([this] {
            auto* box = dialogstest::Shown<TfmErrorWithLinkDlg>();
            if (!box) return;
            std::string text;
            for (const std::string& line : box->jvll1->RenderedLines()) text += (text.empty() ? "" : " ") + line;
            ErrorBoxes.push_back(text);
            if (ClickLink) {
                for (const THTMLLabel::TRun& run : box->jvll1->LayOut())
                    if (run.Link == 0) {
                        Mouse()->MoveTo(box->jvll1, run.X + run.Width / 2, run.Y + 6);
                        Mouse()->Click();
                        break;
                    }
            } else {
                ClickControl(box->btnYesOk, 10, 10);
            }
            if (box->ModalResult == mrNone) box->ModalResult = mrCancel;
        });
    }

    // Read-error dialogs: the title of each, answered by ReadErrorAct.
    void RecordReadErrors() {
        auto inner = Form->GetClient()->OnDiskReadError;
        Form->GetClient()->OnDiskReadError = [this, inner](TDrives& Drives, int32_t DiskIndex, TStaticLeaf* Disk,
                                                           uint32_t Sector, const std::string& Msg, bool CanAbort,
                                                           TOnReadSectorErrorAction& Action) {
            ++ReadErrors;
            ReadErrorSectors.push_back(Sector);
            dialogstest::Later([this] {
                auto* dialog = dialogstest::Shown<TfmReadErrorDlg>();
                if (!dialog) return;
                ReadErrorTitles.push_back(dialog->TitleLabel->GetCaption());
                if (ReadErrorTitles.size() == 1) {
                    // The question in a real window: its warning sign where the dialog draws it.
                    diskmeretest::SaveGrab(dialog, "main-read-error");
                    const TGrabbedImage picture = GrabControl(dialog);
                    const TRect image = dialog->Image1->GetBoundsRect();
                    EXPECT_EQ(diskmeretest::GrabbedColor(picture, image.Left + 14, image.Top + 28), RGB(255, 208, 64));
                }
                ReadErrorAct(dialog);
                if (dialog->ModalResult == mrNone) dialog->ModalResult = mrCancel;
            });
            inner(Drives, DiskIndex, Disk, Sector, Msg, CanAbort, Action);
            ReadErrorAnswers.push_back(Action);
        };
    }

    // An 8 MB disk of the device map with one FAT volume holding a.txt
    // ("hello\n") and big.bin (200 KB); Extra is added to the map line.
    void MapFilesDisk(const std::string& Extra = "") {
        qntest::WriteFileBytes(Dir.File("big.bin"), qntest::RandomBytes(200 * 1024, 11));
        qntest::RunOrFail("set -e; cd " + qntest::ShellQuote(Dir.Path()) +
                          "; export MTOOLS_SKIP_CHECK=1; truncate -s 8M disk.img;"
                          " printf 'label: dos\\nstart=2048, size=12288, type=6\\n' | sfdisk -q disk.img;"
                          " mkfs.fat -F 12 -C fat.img 6144 >/dev/null; echo hello > a.txt;"
                          " mcopy -i fat.img a.txt ::/a.txt; mcopy -i fat.img big.bin ::/big.bin;"
                          " dd if=fat.img of=disk.img bs=512 seek=2048 conv=notrunc status=none");
        Map = std::make_unique<enginetest::TDeviceMapScope>(
            MapDir, std::vector<std::string>{"drive 0 " + Dir.File("disk.img") + " model=MainDisk serial=M-1" + Extra});
    }

    // From the drive list to the destination page over Disk with the files
    // Names of the volume checked; answers the volume's root folder name.
    std::string ToDestination(int32_t Disk, const std::set<std::string>& Names) {
        Form->GetClient()->MoveForward_Scan(Disk, scWholeScan, {}, {});
        if (!AtPage(12)) {
            ADD_FAILURE() << "no partitions page: " << ::testing::PrintToString(Pages);
            return {};
        }
        const TSR_PartitionsList* list = Form->GetClient()->GetEngine()->GetPartitions()->PartitionsList();
        for (int32_t i = 0; list != nullptr && i < list->PartitionsCount(); ++i)
            if (TSR_Partition* p = list->GetPartitions(i); p != nullptr && (p->Layer() & (1 << plLayer1)) != 0)
                p->SetSelected(true);
        Form->GetClient()->MoveForward_ProcessPartitions();
        if (!AtPage(15)) {
            ADD_FAILURE() << "no files page: " << ::testing::PrintToString(Pages);
            return {};
        }
        std::string root;
        TFiles& files = *Form->GetClient()->GetEngine()->GetFiles();
        for (int32_t i = 0; i < files.GetVolumesCount() && root.empty(); ++i) {
            TST_Folder* folder = files.GetVolume(i)->GetRootFolder();
            if (folder == nullptr) continue;
            root = recovery::NodeName(folder);
            for (auto& [path, file] : recovery::FilesByPath(folder))
                if (Names.count(path)) file->SetSelected(true);
        }
        Form->GetClient()->MoveForward_SelectPath();
        if (!AtPage(18)) ADD_FAILURE() << "no destination page: " << ::testing::PrintToString(Pages);
        return root;
    }

    // A session over MapFilesDisk at the destination page with the files
    // Names checked: the target folder to save to and the folder in it the
    // volume's files go to; empty after a failure.
    struct TDestination {
        std::string Target, Folder;
    };
    TDestination AtDestination(const std::set<std::string>& Names) {
        MapFilesDisk();
        if (HasFailure()) return {};
        Start(0);
        if (!AtPage(5)) {
            ADD_FAILURE() << "no drives page";
            return {};
        }
        const std::string root = ToDestination(PhysicalDisk(), Names);
        if (root.empty()) return {};
        const std::string target = Dir.File("out");
        return {target, target + "/" + root + "/"};
    }

    void SaveTo(TSavingDirection Direction, const std::string& Target) {
        Form->GetClient()->MoveForward_SaveFiles(false, false, Direction, Target);
    }
    // The worker is back at Position after a saving run.
    bool BackAt(int32_t Position) {
        Pages.clear();
        return AtPage(Position);
    }

    std::vector<TSaveAsk> SaveAsks;
    std::deque<TSaveAnswer> SaveAnswers;
    std::vector<std::string> ErrorBoxes;  // the text of each, its lines joined by spaces
    bool ClickLink = false;
    std::vector<std::string> Opened;
    int32_t ReadErrors = 0;
    std::vector<uint32_t> ReadErrorSectors;
    std::vector<std::string> ReadErrorTitles;
    std::vector<TOnReadSectorErrorAction> ReadErrorAnswers;
    std::function<void(TfmReadErrorDlg*)> ReadErrorAct = [](TfmReadErrorDlg* d) { ClickControl(d->IgnoreButton, 10, 10); };

private:
    TShellOpenHandler FShellWas;
};

// The text of the error box for Code.
std::string ErrorBoxText(const std::string& Text, int32_t Code) {
    return Text + " (" + std::to_string(Code) + ") Please contact support if you need further assistance.";
}

// Errors of the worker and of the client at the drives page: the box with
// the error's text, its code and the support sentence, whose link opens the
// launcher's support page; an unknown code has a text too.
TEST_F(MainWindowEvents, ErrorsShowTheBoxWithTheWayToSupport) {
    MapFatDisk();
    if (HasFailure()) return;
    std::ofstream(GFolder + "kestrune.ini") << "[SETTINGS]\nSupportURL=https://help.example/diskmere\n";
    Start(0);
    ASSERT_TRUE(AtPage(5));
    RecordErrorBoxes();

    // A drive that is not there: the worker reports 40028 and stays at 5.
    ClickLink = true;
    Pages.clear();
    Form->GetClient()->MoveForward_Scan(99, scWholeScan, {}, {});
    ASSERT_TRUE(WaitFor([&] { return !ErrorBoxes.empty(); }));
    ASSERT_TRUE(AtPage(5)) << ::testing::PrintToString(Pages);
    EXPECT_EQ(ErrorBoxes[0], ErrorBoxText(GetErrorString(ERROR_DRIVE_NOT_FOUND), 40028));
    EXPECT_EQ(Opened, (std::vector<std::string>{"https://help.example/diskmere"}));

    // An unknown code, Ok pressed: nothing opens.
    ClickLink = false;
    Form->GetClient()->OnError(Form->GetClient(), 39001);
    ASSERT_EQ(ErrorBoxes.size(), 2u);
    EXPECT_EQ(ErrorBoxes[1], ErrorBoxText("Unknown error", 39001));
    EXPECT_EQ(Opened.size(), 1u);
    // Away from saving, a lost connection is an error like any other.
    Form->GetClient()->OnError(Form->GetClient(), ERROR_CONNECTION_LOST);
    ASSERT_EQ(ErrorBoxes.size(), 3u);
    EXPECT_EQ(ErrorBoxes[2], ErrorBoxText(GetErrorString(ERROR_CONNECTION_LOST), 40035));
    EXPECT_TRUE(qntest::Boxes().Shown.empty());
    EXPECT_EQ(dialogstest::Count<TfmConnectionLostDlg>(), 0);
}

// The box in a real window, over the main window.
TEST_F(MainWindowEvents, TheErrorBoxInARealWindow) {
    MapNothing();
    Start(0);
    ASSERT_TRUE(AtPage(5));
    diskmeretest::WhileShown<TfmErrorWithLinkDlg>([](TfmErrorWithLinkDlg* box) {
        diskmeretest::ExpectDialogWindow(box, "main-error-box", 6, box->GetClientHeight() - 6);
        const TGrabbedImage picture = GrabControl(box);
        const TRect image = box->Image1->GetBoundsRect();
        EXPECT_EQ(diskmeretest::GrabbedColor(picture, image.Left + 16, image.Top + 5), RGB(208, 32, 32));
        EXPECT_TRUE(box->btnYesOk->GetVisible());
        EXPECT_FALSE(box->btnCancel->GetVisible());
        ClickControl(box->btnYesOk, 10, 10);
    });
    Form->QnClientError(Form->GetClient(), ERROR_DRIVE_NOT_FOUND);
    EXPECT_TRUE(Opened.empty());
}

// File undelete sends a disk it cannot quick-scan to partition recovery;
// the other modes show that code as an error.
TEST_F(MainWindowEvents, FileUndeleteSendsAnUnscannableDiskToPartitionRecovery) {
    MapNothing();
    for (int32_t mode : {1, 0}) {
        SCOPED_TRACE(mode);
        Pages.clear();
        ErrorBoxes.clear();
        qntest::Boxes().Shown.clear();
        Start(mode);
        ASSERT_TRUE(AtPage(5));
        RecordErrorBoxes();
        Form->GetClient()->OnError(Form->GetClient(), ERROR_DRIVE_NEED_FULL_SCAN);
        if (mode == 1) {
            ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
            EXPECT_EQ(qntest::Boxes().Shown[0].Text,
                      "File Undelete was unable to scan this disk, use Partition Recovery instead.");
            EXPECT_EQ(qntest::Boxes().Shown[0].Caption, "Host title");
            EXPECT_EQ(qntest::Boxes().Shown[0].Flags, MB_OK | MB_ICONERROR);
            EXPECT_TRUE(ErrorBoxes.empty());
            // Its other errors are shown as in every mode.
            Form->GetClient()->OnError(Form->GetClient(), ERROR_DRIVE_NOT_FOUND);
            ASSERT_EQ(ErrorBoxes.size(), 1u);
        } else {
            EXPECT_TRUE(qntest::Boxes().Shown.empty());
            ASSERT_EQ(ErrorBoxes.size(), 1u);
            EXPECT_EQ(ErrorBoxes[0], ErrorBoxText(GetErrorString(ERROR_DRIVE_NEED_FULL_SCAN), 40129));
        }
        Finalize();
    }
}

// A name that exists already: the launcher's dialog is asked with the
// sizes and every answer; the name typed there goes back to the saver.
TEST_F(MainWindowEvents, ASaveConflictGoesToTheLauncherAndTheNewNameIsSaved) {
    const TDestination at = AtDestination({"a.txt"});
    ASSERT_FALSE(at.Folder.empty());
    const std::string& target = at.Target;
    const std::string& folder = at.Folder;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "a.txt") << "an older file";

    SaveAnswers = {{eaRetry, u"b.txt", nullptr}};
    SaveTo(sdDisk, target);
    ASSERT_TRUE(BackAt(20)) << ::testing::PrintToString(Pages);
    ASSERT_EQ(SaveAsks.size(), 1u);
    const TSaveAsk& ask = SaveAsks[0];
    EXPECT_EQ(ask.Caption, "ERROR");
    EXPECT_EQ(ask.Text1, "File already exist.");
    EXPECT_EQ(ask.Text2, folder);
    EXPECT_EQ(ask.Name, "a.txt");
    EXPECT_FALSE(ask.ReadOnly);
    EXPECT_TRUE(ask.ShowSizes);
    EXPECT_EQ(ask.Source, 6);
    EXPECT_EQ(ask.Dest, 13);
    EXPECT_EQ(ask.Actions, kAll);
    EXPECT_EQ(ReadBytes(folder + "b.txt"), "hello\n");
    EXPECT_EQ(ReadBytes(folder + "a.txt"), "an older file");
    EXPECT_TRUE(qntest::Boxes().Shown.empty());
}

// A destination folder that cannot be made: the box, and the saving stops
// at the destination page without asking the launcher.
TEST_F(MainWindowEvents, ATargetThatCannotBeMadeStopsTheSaving) {
    TReadOnlyMeansReadOnly readOnly;
    ASSERT_FALSE(AtDestination({"a.txt"}).Folder.empty());
    RecordErrorBoxes();
    const std::string locked = Dir.File("locked");
    std::filesystem::create_directories(locked);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    SaveTo(sdDisk, locked + "/out");
    ASSERT_TRUE(BackAt(18)) << ::testing::PrintToString(Pages);
    ::chmod(locked.c_str(), 0755);
    ASSERT_FALSE(qntest::Boxes().Shown.empty());
    EXPECT_EQ(qntest::Boxes().Shown[0].Text, "Error: Cannot save files to target path.");
    EXPECT_EQ(qntest::Boxes().Shown[0].Caption, "Host title");
    EXPECT_EQ(qntest::Boxes().Shown[0].Flags, MB_OK | MB_ICONERROR);
    EXPECT_TRUE(SaveAsks.empty());
    EXPECT_FALSE(std::filesystem::exists(locked + "/out"));
    // The worker's own report of the failed path follows as an error.
    ASSERT_EQ(ErrorBoxes.size(), 1u);
    EXPECT_EQ(ErrorBoxes[0], ErrorBoxText(GetErrorString(ERROR_CREATE_SAVE_PATH_FAILED), 40065));
}

// A write that stops short: the launcher's dialog shows the file's name
// read-only. Skip goes on to the done page and leaves nothing half-written;
// Retry asks again (the partial file is now in the way); Abort ends the
// saving at the destination page.
TEST_F(MainWindowEvents, ASaveErrorAsksWithTheNameReadOnly) {
    const TDestination at = AtDestination({"big.bin"});
    ASSERT_FALSE(at.Folder.empty());
    const std::string& target = at.Target;
    const std::string& folder = at.Folder;
    auto expectSaveError = [&](const TSaveAsk& ask) {
        EXPECT_EQ(ask.Caption, "ERROR");
        EXPECT_EQ(ask.Text1, "Cannot save file.");
        EXPECT_EQ(ask.Text2, folder);
        EXPECT_EQ(ask.Name, "big.bin");
        EXPECT_TRUE(ask.ReadOnly);
        EXPECT_FALSE(ask.ShowSizes);
        EXPECT_EQ(ask.Source, 0);
        EXPECT_EQ(ask.Dest, 0);
        EXPECT_EQ(ask.Actions, kSkipRetryAbort);
    };
    {
        TFileSizeLimit limit(64 * 1024);
        SaveAnswers = {{eaSkip, {}, nullptr}};
        SaveTo(sdDisk, target);
        ASSERT_TRUE(BackAt(20)) << ::testing::PrintToString(Pages);
        ASSERT_EQ(SaveAsks.size(), 1u);
        expectSaveError(SaveAsks[0]);
        EXPECT_FALSE(std::filesystem::exists(folder + "big.bin"));

        Form->GetClient()->MoveBackward();
        ASSERT_TRUE(BackAt(18));
        SaveAsks.clear();
        // A name handed back by the dialog is not taken: it was not the user's to change.
        SaveAnswers = {{eaRetry, u"other.bin", nullptr}, {eaAbort, {}, nullptr}};
        SaveTo(sdDisk, target);
        ASSERT_TRUE(BackAt(18)) << ::testing::PrintToString(Pages);
    }
    ASSERT_EQ(SaveAsks.size(), 2u);
    expectSaveError(SaveAsks[0]);
    EXPECT_EQ(SaveAsks[1].Text1, "File already exist.");
    EXPECT_EQ(SaveAsks[1].Name, "big.bin");
    EXPECT_EQ(SaveAsks[1].Dest, 64 * 1024);
    EXPECT_FALSE(std::filesystem::exists(folder + "other.bin"));
    EXPECT_TRUE(qntest::Boxes().Shown.empty());
}

// Read errors of a drive: the dialog names the first bad sector; with "don't
// show again" and Ignore every further one is ignored without a dialog.
TEST_F(MainWindowEvents, ReadErrorsAreAskedUntilTheUserIgnoresThemAll) {
    MapFilesDisk(" bad=3072-3075,6144");
    if (HasFailure()) return;
    Start(0);
    ASSERT_TRUE(AtPage(5));
    RecordReadErrors();
    ReadErrorAct = [](TfmReadErrorDlg* dialog) {
        dialog->cbDontShowAnymore->SetChecked(true);
        ClickControl(dialog->IgnoreButton, 10, 10);
    };
    Pages.clear();
    Form->GetClient()->MoveForward_Scan(PhysicalDisk(), scWholeScan, {}, {});
    ASSERT_TRUE(AtPage(12)) << ::testing::PrintToString(Pages);
    // The read that met the first bad sector is asked about, naming that
    // sector (not the readable start of the read); after the answer every
    // bad sector is read alone and ignored without a dialog.
    ASSERT_FALSE(ReadErrorSectors.empty());
    EXPECT_EQ(ReadErrorSectors[0], 3072u);
    const std::set<uint32_t> asked(ReadErrorSectors.begin(), ReadErrorSectors.end());
    for (uint32_t bad : {3072u, 3073u, 3074u, 3075u, 6144u}) EXPECT_EQ(asked.count(bad), 1u) << bad;
    ASSERT_EQ(ReadErrorTitles.size(), 1u);
    EXPECT_EQ(ReadErrorTitles[0], "Read error encountered at sector 3072 on the disk \"MainDisk\"");
    EXPECT_TRUE(Form->GetIgnoreReadErrors());
    for (TOnReadSectorErrorAction a : ReadErrorAnswers) EXPECT_EQ(a, rseaIgnore);
}

// A disk image whose slice lost its second half: its read errors are asked
// like a drive's, with the image's name.
TEST_F(MainWindowEvents, ReadErrorsOfADiskImageAreAskedToo) {
    MapFilesDisk();
    if (HasFailure()) return;
    Start(0);
    ASSERT_TRUE(AtPage(5));
    RecordReadErrors();
    TDrives& drives = *Form->GetClient()->GetEngine()->GetDrives();
    const int32_t disk = PhysicalDisk();
    std::string image = Dir.File("copy.qni");
    TDiskImageWriter writer;
    ASSERT_EQ(writer.CopyDisk(image, false, drives, drives.GetItemIdByIndex(disk), 0, 16384, 0), cdrOk);
    const std::vector<std::string> slices = writer.LastImageFiles();
    ASSERT_FALSE(slices.empty());
    drives.AddDiskImage(image, false);
    // The worker lists the drives again, with the image.
    Pages.clear();
    Form->GetClient()->MoveBackward();
    ASSERT_TRUE(AtPage(5)) << ::testing::PrintToString(Pages);
    int32_t index = -1;
    for (int32_t i = 0; i < drives.GetCount(); ++i)
        if (drives.GetItemType(i) == INDEX_DISK_IMAGE) index = i;
    ASSERT_GE(index, 0);
    const std::string name = drives.GetFriendlyName(index);
    std::filesystem::resize_file(slices.back(), std::filesystem::file_size(slices.back()) / 2);

    Pages.clear();
    Form->GetClient()->MoveForward_Scan(index, scWholeScan, {}, {});
    ASSERT_TRUE(WaitFor([&] { return !ReadErrorTitles.empty(); }));
    EXPECT_EQ(ReadErrorTitles[0],
              "Read error encountered at sector " + std::to_string(ReadErrorSectors[0]) + " on the disk \"" + name + "\"");
    EXPECT_EQ(ReadErrorAnswers[0], rseaIgnore);
    EXPECT_FALSE(Form->GetIgnoreReadErrors());
}

// The session state cannot be written while its folder is read-only: Retry
// once it is writable again saves; Cancel gives up each save, and the
// session goes on to its next stage either way.
TEST_F(MainWindowEvents, ASessionStateThatCannotBeSavedIsAskedAbout) {
    MapFatDisk();
    if (HasFailure()) return;
    auto boxes = std::make_shared<THookedBoxes>();
    SetMessageBoxService(boxes);
    TReadOnlyMeansReadOnly readOnly;
    for (int32_t answer : {IDRETRY, IDCANCEL}) {
        SCOPED_TRACE(answer);
        Pages.clear();
        Start(0);
        ASSERT_TRUE(AtPage(5));
        boxes->Shown.clear();
        boxes->Answers = {};
        boxes->OnShow = [&](const TBoxRequest&) {
            if (answer == IDRETRY) ::chmod(GFolder.c_str(), 0755);
            boxes->Answers = {answer};
        };
        std::filesystem::remove(GFolder + "temp.qnb");
        ASSERT_EQ(::chmod(GFolder.c_str(), 0555), 0);
        Form->GetClient()->MoveForward_Scan(PhysicalDisk(), scWholeScan, {}, {});
        ASSERT_TRUE(AtPage(12)) << ::testing::PrintToString(Pages);
        ::chmod(GFolder.c_str(), 0755);
        ASSERT_FALSE(boxes->Shown.empty());
        if (answer == IDRETRY) EXPECT_EQ(boxes->Shown.size(), 1u);
        for (const TBoxRequest& box : boxes->Shown) {
            EXPECT_EQ(box.Text, "Cannot save recovery session state to disk.");
            EXPECT_EQ(box.Caption, "Quillonade\u2122, Error");
            EXPECT_EQ(box.Flags, MB_RETRYCANCEL | MB_ICONERROR);
        }
        int32_t id = 0, position = 0;
        std::string description;
        EXPECT_EQ(ReadJobFileInfo(GFolder + "temp.qnb", id, position, description), answer == IDRETRY);
        Finalize();
    }
}

// While saving, a lost connection asks whether to save again: Retry makes
// the window save again at once with the same destination when the worker is
// back at the destination page, which is not shown. A DMG destination shows
// the ordinary error.
TEST_F(MainWindowEvents, ALostConnectionWhileSavingResumesTheSaving) {
    const TDestination at = AtDestination({"a.txt"});
    ASSERT_FALSE(at.Folder.empty());
    const std::string& target = at.Target;
    const std::string& folder = at.Folder;
    RecordErrorBoxes();
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "a.txt") << "saved before";

    struct TRow {
        int32_t Code;
        bool Retry;                    // the answer in the connection-lost dialog
        TOnErrorAction Conflict;       // the answer to the conflict that held the worker
        std::vector<std::string> Way;  // positions and pages from the saving on
    };
    const TRow rows[] = {
        // Aborted, back at 18 without the destination page, saved again
        // (the file saved before is skipped).
        {ERROR_CONNECTION_LOST, true, eaAbort, {"19", "18", "19", "20"}},
        {10054, true, eaAbort, {"19", "18", "19", "20"}},
        // Cancel: the destination page as after any aborted saving.
        {ERROR_CONNECTION_LOST, false, eaAbort, {"19", "18 TfrPath"}},
        // The saving ended by itself: nothing to resume, and the destination
        // page shows when the user comes back to it.
        {ERROR_CONNECTION_LOST, true, eaSkip, {"19", "20"}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.Code) + (row.Retry ? " retry " : " cancel ") + std::to_string(row.Conflict));
        SaveAsks.clear();
        bool retryChosen = false;
        // The connection goes while the worker waits at 19 for the conflict.
        auto lost = [&] {
            EXPECT_EQ(Form->GetClient()->GetJobPosition(), JP_SavingFiles);
            diskmeretest::WhileShown<TfmConnectionLostDlg>([&](TfmConnectionLostDlg* d) {
                diskmeretest::SaveGrab(d, "main-connection-lost");
                EXPECT_EQ(diskmeretest::GrabbedColor(GrabControl(d), 6, d->GetClientHeight() - 6), RGB(233, 238, 246));
                ClickControl(row.Retry ? d->RetryButton : d->CancelButton, 10, 10);
            });
            Form->GetClient()->OnError(Form->GetClient(), row.Code);
            retryChosen = Form->GetSaveRetry();
        };
        SaveAnswers = {{row.Conflict, {}, lost}, {eaSkipAll, {}, nullptr}};
        Pages.clear();
        SaveTo(sdDisk, target);
        const int32_t end = row.Way.back().rfind("20", 0) == 0 ? 20 : 18;
        ASSERT_TRUE(AtPage(end)) << ::testing::PrintToString(Pages);
        EXPECT_EQ(retryChosen, row.Retry);
        EXPECT_FALSE(Form->GetSaveRetry());
        std::vector<std::string> way;
        for (const std::string& p : Pages) {
            const std::string position = p.substr(0, p.find(' '));
            way.push_back(p.find("TfrPath") != std::string::npos ? position + " TfrPath" : position);
        }
        EXPECT_EQ(way, row.Way);
        EXPECT_EQ(SaveAsks.size(), row.Way.size() == 4 ? 2u : 1u);
        for (const TSaveAsk& ask : SaveAsks) EXPECT_EQ(ask.Text1, "File already exist.");
        EXPECT_EQ(Form->GetClient()->GetLastSaveTarget(), target);
        EXPECT_EQ(Form->GetClient()->GetLastSaveDirection(), sdDisk);
        EXPECT_TRUE(ErrorBoxes.empty());
        EXPECT_EQ(ReadBytes(folder + "a.txt"), "saved before");
        if (end == 20) {
            // Back to the destination page for the next round: it shows.
            Form->GetClient()->MoveBackward();
            ASSERT_TRUE(BackAt(18));
            EXPECT_NE(Pages.back().find("TfrPath"), std::string::npos) << Pages.back();
        }
    }

    // Into a DMG image the connection plays no part: the ordinary error. An
    // image in a folder that does not exist cannot be made; the saver
    // reports that at 19, where the worker is held while the connection goes.
    auto recorder = Form->GetClient()->OnError;
    Form->GetClient()->OnError = [&, recorder](TQnClient* Sender, int32_t Code) {
        if (Code == ERROR_CANNOT_CREATE_DMG_FILE) {
            EXPECT_EQ(Form->GetClient()->GetJobPosition(), JP_SavingFiles);
            recorder(Sender, ERROR_CONNECTION_LOST);
        }
        recorder(Sender, Code);
    };
    SaveAsks.clear();
    SaveTo(sdDMG, Dir.File("missing/image.dmg"));
    ASSERT_TRUE(BackAt(18)) << ::testing::PrintToString(Pages);
    ASSERT_EQ(ErrorBoxes.size(), 2u);
    EXPECT_EQ(ErrorBoxes[0], ErrorBoxText(GetErrorString(ERROR_CONNECTION_LOST), 40035));
    EXPECT_EQ(ErrorBoxes[1], ErrorBoxText(GetErrorString(ERROR_CANNOT_CREATE_DMG_FILE), 40142));
    EXPECT_FALSE(Form->GetSaveRetry());
    EXPECT_EQ(dialogstest::Count<TfmConnectionLostDlg>(), 0);
}

// While the form is being destroyed nothing is shown or asked: the
// questions keep the answers the client preset, and a session state is not
// saved again.
TEST_F(MainWindowEvents, WhileDestroyingNothingIsAsked) {
    MapNothing();
    for (int32_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        Pages.clear();
        Start(mode);
        ASSERT_TRUE(AtPage(5));
        RecordErrorBoxes();
        if (mode == 0)
            dynamic_cast<TInFolder<TfmHddMain>&>(*Form).StartDestroying();
        else
            dynamic_cast<TInFolder<TfmFRMain>&>(*Form).StartDestroying();
        TQnClient* client = Form->GetClient();
        bool abort = false;
        Form->QnClientSaveStateFailed(client, abort);
        EXPECT_TRUE(abort);
        WideString name = u"a.txt";
        for (TCreateError e : {ceFileFailed, ceFolderFailed, ceFileExists, cePathFailed}) {
            TOnErrorAction action = eaSkip;
            Form->QnClientSavingCreateError("/p/", name, e, 1, 2, action);
            EXPECT_EQ(action, eaSkip);
        }
        TOnErrorAction action = eaOverwrite;
        Form->QnClientSavingSaveError("/p/", name, action);
        EXPECT_EQ(action, eaOverwrite);
        TOnReadSectorErrorAction read = rseaRetry;
        Form->QnClientDiskReadError(*client->GetEngine()->GetDrives(), 0, nullptr, 5, "bad", true, read);
        EXPECT_EQ(read, rseaRetry);
        for (int32_t code : {ERROR_DRIVE_NOT_FOUND, ERROR_DRIVE_NEED_FULL_SCAN}) client->OnError(client, code);
        Application()->ProcessMessages();
        EXPECT_TRUE(SaveAsks.empty());
        EXPECT_TRUE(ErrorBoxes.empty());
        EXPECT_TRUE(qntest::Boxes().Shown.empty());
        EXPECT_EQ(dialogstest::Count<TfmReadErrorDlg>(), 0);
        EXPECT_EQ(name, u"a.txt");
        Finalize();
    }
}

}  // namespace
