// The drives page as the main window shows it at position 5, with the
// session worker running for real over a device map of three disks: a fixed
// disk with two FAT partitions, a removable USB stick with one, and a disk
// with unreadable sectors.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "MainWindowTestSupport.h"
#include "PageGrabs.h"
#include "../ui/UITestSupport.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UfmFRMain.h"
#include "diskmere/UfmHddMain.h"
#include "diskmere/UfmMacMain.h"
#include "diskmere/UfmPhotoMain.h"
#include "diskmere/UfmRecoveryModeSelector.h"
#include "diskmere/UfrHddDrives.h"
#include "engine/EngineTestSupport.h"
#include "engine/QnEngine.h"
#include "engine/base/QnEngineProgress.h"
#include "engine/base/QnUtils.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/images/QnDiskImages.h"
#include "engine/hfsadapter/QnHFSAdapter.h"
#include "engine/recognizers/QnRawRecoveryCheckers.h"
#include "engine/recognizers/RCanonCRW.h"
#include "engine/recognizers/RFujiRAF.h"
#include "engine/recognizers/RISOMedia.h"
#include "engine/recognizers/RJPG.h"
#include "engine/recognizers/RMP3.h"
#include "engine/recognizers/RMinoltaMRW.h"
#include "engine/recognizers/RPPM.h"
#include "engine/recognizers/RTIFFFiles.h"
#include "engine/recognizers/RX3F.h"
#include "engine/scan/QnScanResult.h"
#include "platform/Classes.h"
#include "platform/Dispatcher.h"
#include "session/QnClient.h"
#include "session/QnClientJobFile.h"
#include "ui/Dialogs.h"
#include "ui/ExtCtrls.h"
#include "ui/Grab.h"

using namespace diskmere;

namespace {

using diskmeretest::GFolder;
using diskmeretest::GInFolderMainClass;

// Posts Call to the dispatcher's queue instead of running it now. A test can therefore queue work
// first and then enter a call that blocks in a modal dialog, and the work runs while that dialog
// pumps messages.
void Later(std::function<void()> Call) { GetDispatcher()->Post(std::move(Call)); }

// Answers the scan-type dialog once it runs modally: Choice 1 Standard,
// 2 Legacy, 0 its system button.
void AnswerModeSelector(int32_t Choice, bool* Seen, int32_t Tries = 2000) {
    // The lambda copies its captures because this function has returned long before the lambda
    // runs. Seen is copied as a pointer, so the caller's flag has to live until the dialog has
    // been answered.
    Later([=] {
        for (int32_t i = 0; i < Screen()->GetFormCount(); ++i) {
            auto* d = dynamic_cast<TfmRecoveryModeSelector*>(Screen()->GetForm(i));
            // The form may exist before its modal loop runs, so one that is not modal yet is
            // skipped and looked for again on the next try.
            if (!d || !d->Modal()) continue;
            *Seen = true;
            if (Choice == 1) d->TwButton1->Click();
            else if (Choice == 2) d->TwButton2->Click();
            else d->Close();
            return;
        }
        // Queues itself again with one try fewer. With the default of 2000 that makes at most 2001
        // looks, after which it gives up and leaves *Seen unchanged, so a dialog that never opens
        // shows up as a false flag and not as an endless loop.
        if (Tries > 0) AnswerModeSelector(Choice, Seen, Tries - 1);
    });
}

// Fixture that hosts the plugin's main form in a panel of its own window and lets the session
// worker run over disk images made for each test. Start wraps the client's callbacks so that
// EngineAt, Positions and Steps record what the worker does. Tests trigger an action, pump
// messages through WaitFor or AtPage until the record shows the expected state, and then inspect
// the page. Finalize ends a form before the next one starts.
class DrivesPage : public ::testing::Test {
protected:
    // The order matters: the host needs a window handle and the container a parent before Start
    // passes both handles to the plugin, and the disks and their map have to exist before a worker
    // lists drives.
    void SetUp() override {
        GFolder = Dir.Path() + "/";
        Host->SetBounds(0, 0, 900, 700);
        Host->HandleNeeded();
        Container = new TPanel(Host.get());
        Container->SetParent(Host.get());
        Container->SetBounds(0, 0, 800, 532);
        T.EntriesVersion = ENTRIES_VERSION;
        T.ApplicationTitle = Title;
        qntest::Settle();
        MakeDisks();
    }
    void TearDown() override {
        // The form is ended first, while the container, the device map and the temporary folders
        // it works with still exist.
        Finalize();
        // The chosen scan type outlives the form, so it is put back to 0 to keep one test's answer
        // out of the next.
        SetRecoveryModeSelection(0);
        qntest::Settle();
    }
    void MakeDisks() {
        // Each volume is formatted in a file of its own and then copied to its partition's start,
        // so every seek value has to equal the matching start given to sfdisk. The sizes agree
        // too: 4096 blocks of 1024 bytes are the 8192 sectors of the first partition. conv=notrunc
        // keeps the rest of the disk image; without it dd would cut the file off after the copied
        // volume. set -e stops at the first command that fails.
        qntest::RunOrFail(
            "set -e; cd " + qntest::ShellQuote(Dir.Path()) +
            "; export MTOOLS_SKIP_CHECK=1; truncate -s 24M disk.img;"
            " printf 'label: dos\\nstart=2048, size=8192, type=1\\nstart=10240, size=36864, type=6\\n' |"
            " sfdisk -q disk.img;"
            " mkfs.fat -F 12 -n FIRSTVOLUME -C one.img 4096 >/dev/null; mkfs.fat -F 16 -n SECONDVOLUM -C two.img 18432 >/dev/null;"
            " echo hello > a.txt; mcopy -i two.img a.txt ::/A.TXT;"
            " dd if=one.img of=disk.img bs=512 seek=2048 conv=notrunc status=none;"
            " dd if=two.img of=disk.img bs=512 seek=10240 conv=notrunc status=none;"
            " truncate -s 8M stick.img; printf 'label: dos\\nstart=2048, size=12288, type=6\\n' | sfdisk -q stick.img;"
            " mkfs.fat -F 12 -n STICK -C fat.img 6144 >/dev/null;"
            " dd if=fat.img of=stick.img bs=512 seek=2048 conv=notrunc status=none;"
            " truncate -s 2M bad.img");
        // The volume lines repeat the partition table in bytes, so the two have to change
        // together. The second partition starts at sector 10240, and 10240 * 512 = 5242880; its
        // 36864 sectors make 18874368 bytes. The bad disk has its first 64 sectors, 0 to 63,
        // marked unreadable and has no volume line.
        MapLines = {
            "drive 0 " + Dir.File("disk.img") + " model=\"Test Disk\" serial=T-1",
            "volume 0 start=1048576 length=4194304 letter=C label=FIRSTVOLUME fs=FAT",
            "volume 0 start=5242880 length=18874368 letter=D label=SECONDVOLUM fs=FAT",
            "drive 1 " + Dir.File("stick.img") + " model=\"USB Stick\" serial=U-1 bus=usb removable=yes",
            "volume 1 start=1048576 length=6291456 letter=E label=STICK fs=FAT",
            "drive 2 " + Dir.File("bad.img") + " model=\"Bad Disk\" serial=B-1 bad=0-63",
        };
        Map = std::make_unique<enginetest::TDeviceMapScope>(MapDir, MapLines);
    }
    TfmCmnMain* Start(int32_t Mode) {
        // Forgets the position reported for an earlier form, so that AtPage waits for this form's
        // worker.
        EngineAt = -1;
        TRect r{0, 0, 799, 531};
        // Has to be set before PluginInitialize, which creates the form; Finalize goes through the
        // same class.
        BaseFormClass = &GInFolderMainClass;
        EXPECT_TRUE(PluginInitialize(Mode, Host->GetHandle(), Container->GetHandle(), &r, &T));
        Form = dynamic_cast<TfmCmnMain*>(FindFormInstance(Container->GetHandle()));
        auto position = Form->GetClient()->OnNewJobPosition;
        // Each hook below keeps the form's own handler by value and still calls it, so the form
        // behaves as usual while the test listens. The disk read error handler is the exception
        // and is replaced outright.
        Form->GetClient()->OnNewJobPosition = [this, position](TQnClient* Sender, int32_t P) {
            Positions.push_back(P);
            position(Sender, P);
        };
        auto available = Form->GetClient()->OnEngineAvalable;
        Form->GetClient()->OnEngineAvalable = [this, available](TQnClient* Sender, int32_t P, TEngine* E) {
            available(Sender, P, E);
            // Set after the form's handler has returned, so a test that sees EngineAt also sees
            // what that handler did. The hook for the engine going away clears it before its
            // handler runs, which keeps the value from outlasting the wait it stands for.
            EngineAt = P;
        };
        auto gone = Form->GetClient()->OnEngineIsNotAvalable;
        Form->GetClient()->OnEngineIsNotAvalable = [this, gone](TQnClient* Sender, int32_t P, TEngine* E) {
            EngineAt = -1;
            gone(Sender, P, E);
        };
        // The bad disk's unreadable sectors are passed over without the
        // read-error question: these tests are about the list.
        Form->GetClient()->OnDiskReadError = [](TDrives&, int32_t, TStaticLeaf*, uint32_t, const std::string&, bool,
                                                TOnReadSectorErrorAction& Action) { Action = rseaIgnore; };
        auto progress = Form->GetClient()->OnProgress;
        Form->GetClient()->OnProgress = [this, progress](TQnClient* Sender, int32_t Step, int64_t Max, int64_t Pos,
                                                         const std::string& Comment) {
            Steps.push_back({Step, Max, Pos, Comment});
            progress(Sender, Step, Max, Pos, Comment);
        };
        return Form;
    }
    void Finalize() {
        // Makes a second call harmless: many tests finalize their form themselves and TearDown
        // does it again.
        if (!Form) return;
        BaseFormClass->PluginFinalize(Container->GetHandle());
        Form = nullptr;
    }
    template <class F>
    bool WaitFor(F Done) { return diskmeretest::StepUntil(Done, 60000); }
    bool AtPage(int32_t P) {
        // Both conditions have to hold: the worker has announced its engine at P and the client's
        // own position is P. A caller that starts a rescan from P and waits to return to P has to
        // set EngineAt to -1 first, or the old wait satisfies this at once.
        return WaitFor([&] { return EngineAt == P && Form->GetClient()->GetJobPosition() == P; });
    }
    // The page of a form started in Mode, once the worker waits at it.
    TfrHddDrives* ShowIn(int32_t Mode) {
        Start(Mode);
        // Null means that the wait ran out, or below that the current page is of another type.
        // Callers assert on the result before they use it.
        if (!AtPage(5)) return nullptr;
        return dynamic_cast<TfrHddDrives*>(Form->GetCurrentPage());
    }
    // Goes through the form's engine, so it needs a started form. The tests use it once AtPage has
    // succeeded, while the worker waits.
    TDrives& Drives() { return *Form->GetClient()->GetEngine()->GetDrives(); }
    // Compares the whole name and returns the first match in tree order, or null. Names depend on
    // the mode: the second volume is a row called "SECONDVOLUM (D:\, FAT16)" in modes 1 and 2 and
    // only part of the disk's information in modes 0 and 3.
    TVirtualNode* RowNamed(TfrHddDrives* Page, const std::string& Name) {
        for (TVirtualNode* n = Page->DrivesList->GetFirst(); n; n = Page->DrivesList->GetNext(n))
            if (Page->Row(n)->Name == Name) return n;
        return nullptr;
    }
    // Focus and selection are separate states of the tree, so both are set, as a click on the row
    // would do.
    void Focus(TfrHddDrives* Page, TVirtualNode* Node) {
        Page->DrivesList->SetFocusedNode(Node);
        Page->DrivesList->SetSelected(Node, true);
    }
    // Adds an image of the stick to the session's drives while the worker
    // waits and rescans; the page that comes back, or null.
    TfrHddDrives* AddStickImage(TfrHddDrives* Page) {
        // Lets a failed ShowIn pass straight through, so the two calls can be nested.
        if (!Page) return nullptr;
        int32_t stick = -1;
        // The index is looked up by type and name together, so that a disk image or a volume is
        // not taken for the physical stick.
        for (int32_t i = 0; i < Drives().GetCount(); ++i)
            if (Drives().GetItemType(i) == INDEX_PHYSICAL && Drives().GetFriendlyName(i) == "USB Stick") stick = i;
        TDiskImageWriter writer;
        std::string main = Dir.File("stick.qni");
        // Copies from sector 0 for the stick's full sector count. If the copy does not return
        // cdrOk, the || stops there and no image is added to the drives.
        if (writer.CopyDisk(main, false, Drives(), Drives().GetItemIdByIndex(stick), 0,
                            uint32_t(Drives().GetSectorsCount(stick)), 0) != cdrOk ||
            !Drives().AddDiskImage(main, false))
            return nullptr;
        // Cleared before the click because the rescan ends at position 5 again. The page returned
        // below takes the place of the one passed in, so callers have to go on with the new
        // pointer.
        EngineAt = -1;
        Page->RefreshButtonClick(Page->RefreshButton);
        if (!AtPage(5)) return nullptr;
        return dynamic_cast<TfrHddDrives*>(Form->GetCurrentPage());
    }
    // Writes a last-session file whose header names Description.
    void WriteLastSession(const std::string& Name, const std::string& Description) {
        TMemoryStream s;
        WriteJobFileHeader(s, 12, Description, 0);
        // The file holds a header and no scan results. That is enough for the row, and the test
        // that starts on the row replaces the continue handler, so the file is not loaded as a
        // session there.
        WriteLast(Name, std::string(s.Bytes().begin(), s.Bytes().end()));
    }
    // The form keeps the session of its last run as the last session: the
    // test's own file goes in its place.
    void WriteLast(const std::string& Name, const std::string& Bytes) {
        // A temporary session left by an earlier form would otherwise become the last session in
        // place of this file. Removing a file that is not there is no error, so this also works
        // before the first form has run.
        for (const char* temp : {"temp.qnb", "phtemp.qnb"}) std::filesystem::remove(Dir.File(temp));
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before a form can read it.
        std::ofstream(Dir.File(Name), std::ios::binary) << Bytes;
    }
    // Every row: level, name, capacity, picture and information, with its
    // line breaks shown as "|".
    std::string Rows(TfrHddDrives* Page) {
        std::string out;
        for (TVirtualNode* n = Page->DrivesList->GetFirst(); n; n = Page->DrivesList->GetNext(n)) {
            const TDriveRow* r = Page->Row(n);
            std::string info = r->Information;
            // Each search starts again from the beginning; the loop ends because the replacement
            // holds no line break of its own.
            for (size_t at; (at = info.find("\r\n")) != std::string::npos;) info.replace(at, 2, "|");
            // Two spaces per level make the tree's shape part of the compared text. A row without
            // information still ends in " / ", as the bad disk's does in the expected strings.
            out += std::string(2 * Page->DrivesList->GetNodeLevel(n), ' ') + r->Name + " / " + r->Capacity + " / " +
                   std::to_string(r->ImageIndex) + " / " + info + "\n";
        }
        return out;
    }

    // Members are destroyed in reverse order, so the two folders declared first outlive the device
    // map and the host window that are declared after them.
    qntest::TempDir Dir;
    qntest::TempDir MapDir;
    std::vector<std::string> MapLines;
    std::unique_ptr<enginetest::TDeviceMapScope> Map;
    char Title[16] = "Host title";
    TPluginEntriesTable T;
    std::unique_ptr<TForm> Host = std::make_unique<TForm>(nullptr);
    TPanel* Container = nullptr;
    TfmCmnMain* Form = nullptr;
    // The position at which the worker last made its engine available, or -1 while it is not
    // waiting. Tests also reset it by hand before an action that leads back to the same position.
    int32_t EngineAt = -1;
    // New job positions in the order they came. Start does not clear the list, so it spans several
    // forms unless a test empties it.
    std::vector<int32_t> Positions;
    struct TStep {
        int32_t Step;
        int64_t Max, Position;
        std::string Comment;
    };
    // Progress reports in order of arrival, likewise kept across forms until a test clears them.
    std::vector<TStep> Steps;
};

// The disk rows of partition recovery (PC and Mac alike).
constexpr const char* Disks =
    "Test Disk / 25.17 Mb / 0 / FIRSTVOLUME (C:\\, FAT12);|SECONDVOLUM (D:\\, FAT16)\n"
                  "USB Stick / 8.39 Mb / 2 / STICK (E:\\, FAT12)\n"
                  "Bad Disk / 2.1 Mb / 0 / \n";

// Starts one form per mode and compares the whole list as text. Capacities count a megabyte as
// 1000000 bytes: the 24 MiB disk has 25165824 bytes and shows as 25.17 Mb, while 2097152 bytes
// show as 2.1 Mb with the trailing zero dropped.
TEST_F(DrivesPage, RowsOfEachMode) {
    // Setup may have failed while making the disks. gtest skips the body by itself only after a
    // fatal failure in SetUp, so this check covers the other kind too.
    if (HasFailure()) return;
    struct TRow {
        int32_t Mode;
        const char* Column0;
        const char* Caption;
        bool ImageButtons, Options;
        const char* Rows;
    };
    for (const TRow& row : {
             // Modes 0 and 3 list devices with their volumes as information, mode 1 lists volumes
             // with the disk's name as information, and mode 2 shows both as a tree. The bad disk
             // has no volume and is therefore absent from mode 1. In these rows picture 0 goes
             // with a fixed disk, 4 with a volume on one, and 2 with the removable stick and its
             // volume.
             TRow{0, "Device", "Select the Device you want to recover:", true, true, Disks},
             TRow{1, "Disk", "Select disk to recover files from:", false, true,
                  "FIRSTVOLUME (C:\\, FAT12) / 4.19 Mb / 4 / Test Disk\n"
                  "SECONDVOLUM (D:\\, FAT16) / 18.87 Mb / 4 / Test Disk\n"
                  "STICK (E:\\, FAT12) / 6.29 Mb / 2 / USB Stick\n"},
             TRow{2, "Disk", "Select disk to recover files from:", false, false,
                  "Test Disk / 25.17 Mb / 0 / \n"
                  "  FIRSTVOLUME (C:\\, FAT12) / 4.19 Mb / 4 / \n"
                  "  SECONDVOLUM (D:\\, FAT16) / 18.87 Mb / 4 / \n"
                  "USB Stick / 8.39 Mb / 2 / \n"
                  "  STICK (E:\\, FAT12) / 6.29 Mb / 2 / \n"
                  "Bad Disk / 2.1 Mb / 0 / \n"},
             TRow{3, "Device", "Select the Device you want to recover:", true, true, Disks},
         }) {
        TfrHddDrives* page = ShowIn(row.Mode);
        ASSERT_NE(page, nullptr) << row.Mode;
        EXPECT_EQ(page->DrivesList->Header.Columns.GetItem(0)->Text, row.Column0);
        EXPECT_EQ(page->MainTopLabel->GetCaption(), row.Caption);
        for (TControl* b : {page->CopyDiskButton, page->OpenImageButton, page->RemoveButton})
            EXPECT_EQ(b->GetVisible(), row.ImageButtons) << row.Mode;
        EXPECT_EQ(page->OptionsButton->GetVisible(), row.Options);
        EXPECT_EQ(Rows(page), row.Rows) << row.Mode;
        // Only mode 2 has a second level, so only there are the wider indent and the tree lines
        // expected.
        EXPECT_EQ(page->DrivesList->Indent, row.Mode == 2 ? 20 : 4);
        EXPECT_EQ((page->DrivesList->TreeOptions.PaintOptions & toShowTreeLines) != 0, row.Mode == 2);
        for (TVirtualNode* n = page->DrivesList->GetFirst(); n; n = page->DrivesList->GetNext(n)) {
            // A parent has to start out expanded, or its volumes would be in the list but hidden
            // from the user.
            EXPECT_TRUE(!page->DrivesList->GetHasChildren(n) || page->DrivesList->GetExpanded(n));
            const int32_t i = page->Row(n)->DriveIndex;
            // The cast comes before the multiplication so that the product is formed in 64 bits
            // and not limited to 32.
            EXPECT_EQ(page->Row(n)->Capacity, FormatByteSize(int64_t(Drives().GetSectorSize(i)) * Drives().GetSectorsCount(i)));
            EXPECT_EQ(page->Row(n)->Item, Drives().GetItem(i));
        }
        diskmeretest::SaveGrab(Form, "drives-mode" + std::to_string(row.Mode));
        // Start overwrites Form, so this mode's form has to be ended before the next turn.
        Finalize();
    }
}


// The state the focused row gives the panel and the pop-up menu.
struct TFocusState {
    std::string Hint, StartCaption, StartHint;
    int32_t StartImage;
    // The enabled states of the two panel buttons; the fields starting with M below are taken from
    // the pop-up menu's items.
    bool Remove, CopyDisk;
    std::string MStartCaption;
    bool MStart, MRemove, MProperties;
    bool operator==(const TFocusState&) const = default;
};
// Lets gtest print a readable state when a comparison fails. Neighbouring flags run together as
// digits: OnDevice prints 01 for its two buttons and 101 for its three menu items.
std::ostream& operator<<(std::ostream& o, const TFocusState& s) {
    return o << s.Hint << " | " << s.StartCaption << " | " << s.StartHint << " | " << s.StartImage << " | " << s.Remove
             << s.CopyDisk << " | " << s.MStartCaption << " | " << s.MStart << s.MRemove << s.MProperties;
}
TFocusState FocusState(TfrHddDrives* Page) {
    // No menu is opened here, so its handler is called by hand before the items are read;
    // otherwise they could still show the state of another row.
    Page->PopupMenuPopup(Page->PopupMenu);
    return {Page->TopHintLabel->GetCaption(), Page->StartButton->GetCaption(), Page->StartButton->Hint,
            Page->StartButton->GetImageIndex(), Page->RemoveButton->GetEnabled(), Page->CopyDiskButton->GetEnabled(),
            Page->MStart->Caption, Page->MStart->Enabled, Page->MRemove->Enabled, Page->MProperties->Enabled};
}

// Expected for a physical disk in mode 0: it can be scanned and copied but not removed from the
// list. The state for a disk image is derived from this one by switching two flags.
const TFocusState OnDevice{"Click Recover button when you have the device selected", "Recover Now",
                           "Scan Device to search lost partitions and files", 0, false, true, "Recover Now", true,
                           false, true};

TEST_F(DrivesPage, PreviousSessionRow) {
    if (HasFailure()) return;
    // The turn for mode 0 deletes last.qnb, so the turn for mode 2 cannot rely on it and has
    // phlast.qnb.
    WriteLastSession("last.qnb", "Test Disk");
    WriteLastSession("phlast.qnb", "Test Disk");
    for (int32_t mode : {0, 2}) {
        TfrHddDrives* page = ShowIn(mode);
        ASSERT_NE(page, nullptr);
        TVirtualNode* first = page->DrivesList->GetFirst();
        const TDriveRow* row = page->Row(first);
        // The row stands for no drive: its index is -1 and its item null. Code that looks up a
        // drive by a row's index has to rule out this row first.
        EXPECT_EQ(row->Name, " ");
        EXPECT_EQ(row->Capacity, "");
        EXPECT_EQ(row->Information, "Results for disk \"Test Disk\"");
        EXPECT_EQ(row->DriveIndex, -1);
        EXPECT_EQ(row->Item, nullptr);
        EXPECT_EQ(row->ImageIndex, mode == 2 ? 7 : 3);
        if (mode == 2) {
            Finalize();
            continue;
        }
        // Its focus, and the device rows' around it.
        Focus(page, first);
        EXPECT_EQ(FocusState(page),
                  (TFocusState{"Click the Continue button to load previous recovery results", "Continue...",
                               "Load previous scan results or select some Device to start a new recovery", 6, false,
                               false, "Continue...", true, true, false}));
        // Moving to a disk and back shows that captions, buttons and menu follow the focused row
        // and keep nothing from the one before.
        Focus(page, RowNamed(page, "Test Disk"));
        EXPECT_EQ(FocusState(page), OnDevice);

        // Starting on it asks the scan type first, then continues.
        Focus(page, first);
        int32_t continued = 0;
        // Replaces the page's handler by a counter, so no session is loaded and the worker is
        // still at position 5 afterwards.
        page->OnContinuePrevious = [&] { ++continued; };
        bool seen = false;
        // Has to be queued before the click, because StartButtonClick does not return until the
        // dialog has been answered.
        AnswerModeSelector(2, &seen);
        page->StartButtonClick(page->StartButton);
        EXPECT_TRUE(seen);
        EXPECT_EQ(continued, 1);
        EXPECT_EQ(GetRecoveryModeSelection(), 2);
        EXPECT_EQ(Form->GetClient()->GetJobPosition(), 5);
        // Takes the focus off the first row, because a focused row is drawn with white text and
        // the search below accepts only black.
        Focus(page, RowNamed(page, "Test Disk"));

        // The continuation text is drawn right of the picture.
        auto recorder = std::make_shared<TTextRecorder>();
        // The recorder is installed only around this one drawing, so the calls it holds belong to
        // a single picture of the form.
        SetTextRecorder(recorder);
        GrabControl(Form);
        SetTextRecorder(nullptr);
        diskmeretest::SaveGrab(Form, "drives-previous");
        // Wrapped in the column right of the picture (at 4 + 4 + 32).
        std::string text;
        // Joins the pieces of the wrapped text, starting at the one that begins with "Continue".
        // The full text has 29 characters: after "Continue Previous" the length is 17 and
        // collecting goes on, and once "Recovery..." is added it is 29, so black text drawn later
        // is left out.
        for (const TTextCall& c : recorder->Calls)
            if (c.Rect.Left >= 40 && c.Rect.Right <= 200 && c.Color == clBlack &&
                (c.Text.starts_with("Continue") || !text.empty()) && text.size() < 28)
                text += (text.empty() ? "" : " ") + c.Text;
        EXPECT_EQ(text, "Continue Previous Recovery...");

        // Deleting it: No keeps it, Yes removes the file and the row.
        Focus(page, first);
        // One answer is used per question: the first click gets No, the second Yes.
        qntest::Boxes().Answers = {IDNO, IDYES};
        page->MRemoveClick(page->MRemove);
        EXPECT_TRUE(std::filesystem::exists(Dir.File("last.qnb")));
        EXPECT_EQ(page->Row(page->DrivesList->GetFirst())->DriveIndex, -1);
        page->MRemoveClick(page->MRemove);
        ASSERT_EQ(qntest::Boxes().Shown.size(), 2u);
        EXPECT_EQ(qntest::Boxes().Shown[1].Text, "Delete last scan result?");
        EXPECT_EQ(qntest::Boxes().Shown[1].Flags, MB_YESNO | MB_ICONQUESTION);
        EXPECT_FALSE(std::filesystem::exists(Dir.File("last.qnb")));
        EXPECT_EQ(page->Row(page->DrivesList->GetFirst())->Name, "Test Disk");
        Finalize();
    }
    // A file that is no session gives no row.
    WriteLast("last.qnb", std::string(27, 'x'));
    // The 27 bytes written above carry no session header, so the list has to begin with the first
    // disk and not with a row for the previous session.
    TfrHddDrives* page = ShowIn(0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Row(page->DrivesList->GetFirst())->Name, "Test Disk");
}

// Goes through the ways a start can end: no row, dialog closed, page replaced meanwhile, and a
// choice that really starts a scan. The first three have to leave the client at position 5.
TEST_F(DrivesPage, StartAsksTheScanTypeAndHandsTheChoiceOn) {
    if (HasFailure()) return;
    TfrHddDrives* page = ShowIn(0);
    ASSERT_NE(page, nullptr);
    // Without a row.
    page->StartButtonClick(page->StartButton);
    ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
    EXPECT_EQ(qntest::Boxes().Shown[0].Text, "Select a Device to recover please.");
    EXPECT_EQ(qntest::Boxes().Shown[0].Flags, MB_OK | MB_ICONINFORMATION);
    // The dialog closed with its system button.
    Focus(page, RowNamed(page, "Test Disk"));
    // A choice other than 0 is set beforehand, so the 0 found afterwards shows that closing the
    // dialog overwrites the earlier choice.
    SetRecoveryModeSelection(2);
    bool seen = false;
    AnswerModeSelector(0, &seen);
    page->StartButtonClick(page->StartButton);
    EXPECT_TRUE(seen);
    EXPECT_EQ(GetRecoveryModeSelection(), 0);
    // Runs whatever the click may have queued, so a start that was merely delayed would show in
    // the checks that follow.
    Application()->ProcessMessages();
    EXPECT_EQ(Form->GetClient()->GetJobPosition(), 5);
    EXPECT_EQ(Form->GetCurrentPage(), page);
    // A page the window replaced while the question was open starts nothing.
    Later([&] { Form->ShowProgressPage(5); });
    // Queued after the page change, so that the window already shows another page when Standard is
    // chosen.
    AnswerModeSelector(1, &seen);
    page->StartButtonClick(page->StartButton);
    qntest::Settle();
    EXPECT_EQ(Form->GetClient()->GetJobPosition(), 5);
    // Stepping back leads to position 5 again, so the old mark is cleared first. The drives page
    // is a new object by then, and its pointer is fetched anew below.
    EngineAt = -1;
    Form->GetClient()->MoveBackward();
    ASSERT_TRUE(AtPage(5));
    page = dynamic_cast<TfrHddDrives*>(Form->GetCurrentPage());
    ASSERT_NE(page, nullptr);
    Focus(page, RowNamed(page, "Test Disk"));

    // Standard starts the lost-volume search on the disk.
    const int32_t disk = page->Row(RowNamed(page, "Test Disk"))->DriveIndex;
    seen = false;
    AnswerModeSelector(1, &seen);
    page->StartButtonClick(page->StartButton);
    EXPECT_TRUE(seen);
    EXPECT_EQ(GetRecoveryModeSelection(), 1);
    EXPECT_EQ(Form->GetClient()->GetLastScanType(), scLostVolumesScan);
    EXPECT_EQ(Form->GetClient()->GetSelectedDriveIndex(), disk);
    // Searches the recorded positions and not the current one, so 21 still counts if the worker
    // has moved on before the test looks.
    EXPECT_TRUE(WaitFor([&] { return std::find(Positions.begin(), Positions.end(), 21) != Positions.end(); }));
    Finalize();

    // Photo recovery scans quickly with recovery of raw files forced; Mac
    // partition recovery searches lost volumes too.
    struct TRow {
        int32_t Mode;
        TQnClientScanCase Case;
        bool ForceRaw;
    };
    for (const TRow& row : {TRow{2, scQuickScan, true}, TRow{3, scLostVolumesScan, false}}) {
        Positions.clear();
        page = ShowIn(row.Mode);
        ASSERT_NE(page, nullptr);
        // Cleared before the start, so a true value afterwards can only come from starting the
        // scan in this mode.
        Form->GetClient()->GetEngine()->SetForceRAWRecovery(false);
        Focus(page, RowNamed(page, "Test Disk"));
        AnswerModeSelector(2, &seen);
        page->StartButtonClick(page->StartButton);
        EXPECT_EQ(GetRecoveryModeSelection(), 2);
        EXPECT_EQ(Form->GetClient()->GetLastScanType(), row.Case) << row.Mode;
        // The index was taken from the first form's page. It holds for the later forms too,
        // because they list the same device map.
        EXPECT_EQ(Form->GetClient()->GetSelectedDriveIndex(), disk);
        EXPECT_EQ(Form->GetClient()->GetEngine()->GetForceRAWRecovery(), row.ForceRaw) << row.Mode;
        EXPECT_TRUE(WaitFor([&] { return Form->GetClient()->GetJobPosition() != 5; }));
        Finalize();
    }
}

// Standard leaves the free space of a volume unclassified, Legacy walks it.
TEST_F(DrivesPage, ScanTypeReachesTheQuickScan) {
    if (HasFailure()) return;
    for (int32_t choice : {1, 2}) {
        // Without this the Legacy turn would also count the Standard turn's reports.
        Steps.clear();
        TfrHddDrives* page = ShowIn(1);
        ASSERT_NE(page, nullptr);
        // The volume holds one file of a few bytes, so nearly all of it is free space for the scan
        // to treat one way or the other.
        Focus(page, RowNamed(page, "SECONDVOLUM (D:\\, FAT16)"));
        bool seen = false;
        AnswerModeSelector(choice, &seen);
        page->StartButtonClick(page->StartButton);
        ASSERT_TRUE(seen);
        // A position above 5 with the engine available means that the scan is over and the worker
        // waits again, so the recorded steps are complete.
        ASSERT_TRUE(WaitFor([&] { return EngineAt > 5; })) << choice;
        std::vector<int64_t> positions;
        int32_t sectorComments = 0;
        for (const TStep& s : Steps) {
            if (s.Step != EP_QUICK_SCAN_FREE_SPACE) continue;
            positions.push_back(s.Position);
            // The comparison adds 1 for a comment of exactly four characters and 0 for any other.
            sectorComments += s.Comment.size() == 4;
        }
        ASSERT_FALSE(positions.empty()) << choice;
        EXPECT_EQ(positions[0], 0);
        // Standard reports the free space step once, at 0. Legacy has to report it at least twice,
        // with positions that do not go back and end above 0, and with some four-character
        // comments among them.
        if (choice == 1) {
            EXPECT_EQ(positions.size(), 1u);
        } else {
            EXPECT_GE(positions.size(), 2u);
            EXPECT_GT(positions.back(), 0);
            EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
            EXPECT_GT(sectorComments, 0);
        }
        Finalize();
    }
}

TEST_F(DrivesPage, DiskImageRowAndItsRemoval) {
    if (HasFailure()) return;
    TfrHddDrives* page = ShowIn(0);
    ASSERT_NE(page, nullptr);
    // Remove Disk Image on a disk.
    Focus(page, RowNamed(page, "Test Disk"));
    EXPECT_EQ(FocusState(page), OnDevice);
    // The button is disabled for a disk, yet its handler is called directly: it has to check the
    // row itself and answer with a message.
    page->RemoveButtonClick(page->RemoveButton);
    ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
    EXPECT_EQ(qntest::Boxes().Shown[0].Text, "Select Disk Image to remove please.");
    EXPECT_EQ(qntest::Boxes().Shown[0].Flags, MB_OK | MB_ICONINFORMATION);
    // Empties the record so that the count of two further down covers only the questions about
    // removing the image.
    qntest::Boxes().Shown.clear();

    // An image of the stick, added while the worker waits, shows after a
    // rescan.
    page = AddStickImage(page);
    ASSERT_NE(page, nullptr);
    TVirtualNode* image = RowNamed(page, "Image, USB Stick");
    ASSERT_NE(image, nullptr) << Rows(page);
    EXPECT_EQ(page->Row(image)->ImageIndex, 1);
    Focus(page, image);
    // An image can be removed but not copied; everything else is expected to match a physical
    // disk.
    TFocusState onImage = OnDevice;
    onImage.Remove = true;
    onImage.CopyDisk = false;
    EXPECT_EQ(FocusState(page), onImage);

    // No keeps it; Yes takes it out and the worker lists the devices again.
    qntest::Boxes().Answers = {IDNO, IDYES};
    page->RemoveButtonClick(page->RemoveButton);
    EXPECT_EQ(Form->GetClient()->GetJobPosition(), 5);
    // Cleared only before the second click, because the refused first one starts no rescan and
    // would leave the test waiting.
    EngineAt = -1;
    page->RemoveButtonClick(page->RemoveButton);
    ASSERT_EQ(qntest::Boxes().Shown.size(), 2u);
    EXPECT_EQ(qntest::Boxes().Shown[1].Text, "Remove Disk Image from the list?");
    EXPECT_EQ(qntest::Boxes().Shown[1].Flags, MB_YESNO | MB_ICONQUESTION);
    ASSERT_TRUE(AtPage(5));
    page = dynamic_cast<TfrHddDrives*>(Form->GetCurrentPage());
    ASSERT_NE(page, nullptr);
    // The full list has to equal the one from before the image was added, so nothing of the image
    // may remain and no disk may be lost.
    EXPECT_EQ(Rows(page), Disks);
}

// File undelete lists the image's volume, not the image.
TEST_F(DrivesPage, VolumeOfADiskImageInFileUndelete) {
    if (HasFailure()) return;
    TfrHddDrives* page = AddStickImage(ShowIn(1));
    ASSERT_NE(page, nullptr);
    const std::string rows = Rows(page);
    EXPECT_EQ(RowNamed(page, "Image, USB Stick"), nullptr) << rows;
    int32_t onImage = 0;
    for (TVirtualNode* n = page->DrivesList->GetFirst(); n; n = page->DrivesList->GetNext(n)) {
        const TDriveRow* r = page->Row(n);
        EXPECT_TRUE(Drives().GetIsThisVolume(r->DriveIndex)) << r->Name;
        // Passes over the volumes of the physical disks, including the stick's own, which has the
        // same label as the one in the image.
        if (Drives().GetItemType(Drives().GetItemParent(r->DriveIndex)) != INDEX_DISK_IMAGE) continue;
        ++onImage;
        // Such a volume has a picture of its own and names the image it lies on as its
        // information, the way other volumes name their disk.
        EXPECT_EQ(r->ImageIndex, 10);
        EXPECT_EQ(r->Information, "Image, USB Stick");
        EXPECT_EQ(page->DrivesList->GetNodeLevel(n), 0u);
    }
    // Guards the loop above, whose checks would pass unnoticed if no volume of the image were
    // listed. The stick has one partition, hence exactly one.
    EXPECT_EQ(onImage, 1) << rows;
}

TEST_F(DrivesPage, RescanFindsANewDrive) {
    if (HasFailure()) return;
    TfrHddDrives* page = ShowIn(0);
    ASSERT_NE(page, nullptr);
    qntest::RunOrFail("truncate -s 1M " + qntest::ShellQuote(Dir.File("new.img")));
    MapLines.push_back("drive 3 " + Dir.File("new.img") + " model=\"New Disk\" serial=N-1");
    // The old scope has to go first, as both use MapDir. With the assignment alone, the new scope
    // would be built before the old one was destroyed, and the old one's cleanup would come last.
    Map.reset();
    Map = std::make_unique<enginetest::TDeviceMapScope>(MapDir, MapLines);
    EngineAt = -1;
    page->RefreshButtonClick(page->RefreshButton);
    ASSERT_TRUE(AtPage(5));
    page = dynamic_cast<TfrHddDrives*>(Form->GetCurrentPage());
    ASSERT_NE(page, nullptr);
    // The known disks keep their places and the new one comes last. Its 1048576 bytes show as 1.05
    // Mb.
    EXPECT_EQ(Rows(page), std::string(Disks) + "New Disk / 1.05 Mb / 0 / \n");
}

TEST_F(DrivesPage, RowHeightsFollowTheInformationColumn) {
    if (HasFailure()) return;
    TfrHddDrives* page = ShowIn(0);
    ASSERT_NE(page, nullptr);
    TVirtualNode* disk = RowNamed(page, "Test Disk");
    TVirtualTreeColumn* info = page->DrivesList->Header.Columns.GetItem(2);
    info->SetWidth(150);
    page->DrivesListColumnResize(&page->DrivesList->Header, 2);
    // Measures the text the way the column is expected to wrap it: 150 less 4 leaves 146 pixels.
    // With DT_CALCRECT the call draws nothing and only extends the rectangle to the height needed.
    TRect r{0, 0, 150 - 4, 0};
    TCanvas* canvas = page->DrivesList->GetCanvas();
    canvas->Font = page->DrivesList->GetFont();
    canvas->DrawText(page->Row(disk)->Information, r, DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
    // The wrapped text has to be taller than the usual row of 48, or the next check could not tell
    // a fitted row from an unchanged one.
    ASSERT_GT(r.Height(), 48);
    EXPECT_EQ(page->DrivesList->GetNodeHeight(disk), r.Height() + 4);
    // A row without information keeps the height of 48 however narrow the column is.
    EXPECT_EQ(page->DrivesList->GetNodeHeight(RowNamed(page, "Bad Disk")), 48);
    // In the wide column the text fits again, so the row has to shrink back and not keep its
    // greatest height.
    info->SetWidth(600);
    page->DrivesListColumnResize(&page->DrivesList->Header, 2);
    EXPECT_EQ(page->DrivesList->GetNodeHeight(disk), 48);
}

TEST_F(DrivesPage, SelectionColoursAndPictures) {
    if (HasFailure()) return;
    // A control can take the focus only in a visible window, and the colours under test depend on
    // the focus.
    Host->Show();
    TfrHddDrives* page = ShowIn(0);
    ASSERT_NE(page, nullptr);
    TVirtualNode* disk = RowNamed(page, "Test Disk");
    Focus(page, disk);
    page->DrivesList->SetFocus();
    Application()->ProcessMessages();
    ASSERT_TRUE(page->DrivesList->Focused());
    auto recorder = std::make_shared<TTextRecorder>();
    SetTextRecorder(recorder);
    TGrabbedImage picture = GrabControl(Form);
    SetTextRecorder(nullptr);
    diskmeretest::SaveGrab(Form, "drives-focused");
    const TRect row = page->DrivesList->GetDisplayRect(disk);
    // The row's rectangle does not include the header, so the header's height is added. Three
    // pixels below the row's top edge the point lies on the background and clear of text and
    // picture.
    const int32_t y = page->DrivesList->GetTop() + page->DrivesList->Header.GetHeight() + row.Top + 3;
    auto columnX = [&](int32_t Column) {
        return page->DrivesList->GetLeft() + page->DrivesList->Header.Columns.ColumnLeft(Column) + 2;
    };
    // The mask drops the top byte so that only the colour is compared. Testing all three columns
    // shows that the selection spans the whole row.
    for (int32_t c : {0, 1, 2}) EXPECT_EQ(picture.Pixel(columnX(c), y) & 0xFFFFFF, 0x5675A2u) << c;
    bool white = false;
    for (const TTextCall& call : recorder->Calls)
        if (call.Text == "Test Disk") white = call.Color == clWhite;
    EXPECT_TRUE(white);
    bool ghosted = false;
    int32_t index = -1;
    page->DrivesListGetImageIndex(page->DrivesList, disk, ikSelected, 0, ghosted, index);
    // A selected row uses its normal picture plus 11 while the list has the focus and plus 22
    // while it has not. The disk's normal picture is 0; the stick is not selected below and keeps
    // its plain 2.
    EXPECT_EQ(index, 0 + 11);

    // The row stays selected while the list loses the focus, which is what gives the paler colour
    // and the other picture.
    page->StartButton->SetFocus();
    Application()->ProcessMessages();
    picture = GrabControl(Form);
    diskmeretest::SaveGrab(Form, "drives-unfocused");
    for (int32_t c : {0, 1, 2}) EXPECT_EQ(picture.Pixel(columnX(c), y) & 0xFFFFFF, 0xCFD9E9u) << c;
    page->DrivesListGetImageIndex(page->DrivesList, disk, ikSelected, 0, ghosted, index);
    EXPECT_EQ(index, 0 + 22);
    page->DrivesListGetImageIndex(page->DrivesList, RowNamed(page, "USB Stick"), ikNormal, 0, ghosted, index);
    EXPECT_EQ(index, 2);
}

TEST_F(DrivesPage, LayoutFollowsTheFrame) {
    if (HasFailure()) return;
    TfrHddDrives* page = ShowIn(0);
    ASSERT_NE(page, nullptr);
    // The bottom edge of the lowest button, taken before any scrolling moves it. It decides how
    // far the panel may shrink.
    const int32_t lowest = page->RemoveButton->GetTop() + page->RemoveButton->GetHeight();
    // Narrowed, widened and lowered: the list and the panel fill the frame
    // each time, whatever scroll bar the steps between may have shown.
    int32_t step = 0;
    // Right and Bottom are the last pixels inside, so 799 and 531 stand for the 800 by 532
    // container. The second step narrows the frame, the third restores it and the last lowers it
    // to 250.
    for (TRect r : {TRect{0, 0, 799, 531}, TRect{0, 0, 599, 531}, TRect{0, 0, 799, 531}, TRect{0, 0, 799, 249}}) {
        T.PluginSetBounds(Container->GetHandle(), &r);
        Application()->ProcessMessages();
        SCOPED_TRACE(r.Bottom);
        SCOPED_TRACE(step++);
        EXPECT_EQ(page->RightPanel->GetLeft() + page->RightPanel->GetWidth(), page->GetClientWidth());
        EXPECT_EQ(page->DrivesList->GetLeft() + page->DrivesList->GetWidth(), page->RightPanel->GetLeft());
        EXPECT_EQ(page->DrivesList->GetTop(), 2 * page->MainTopLabel->GetTop() + page->MainTopLabel->GetHeight());
        EXPECT_EQ(page->DrivesList->GetTop() + page->DrivesList->GetHeight(),
                  page->RightPanel->GetTop() + page->RightPanel->GetHeight());
        // In the full frame the panel fills the client height. In the low one it stops 2 pixels
        // below the lowest button, so the buttons stay reachable by scrolling.
        EXPECT_EQ(page->RightPanel->GetHeight(), r.Bottom == 531 ? page->GetClientHeight() : lowest + 2);
        diskmeretest::SaveGrab(Form, "drives-" + std::to_string(r.Right + 1) + "x" + std::to_string(r.Bottom + 1));
        if (r.Bottom != 531) continue;
        // The list reaches the frame's bottom (the page's colour left of it
        // only) and the panel's left (its white there).
        const TGrabbedImage picture = GrabControl(Form);
        const int32_t bottom = page->GetClientHeight() - 3;
        EXPECT_NE(picture.Pixel(page->DrivesList->GetLeft() + 4, bottom), picture.Pixel(4, bottom));
        EXPECT_EQ(picture.Pixel(page->RightPanel->GetLeft() - 3, page->GetClientHeight() / 2) & 0xFFFFFF, 0xFFFFFFu);
    }
    const int32_t top = page->RightPanel->GetTop();
    page->VertScrollBar.SetPosition(50);
    Application()->ProcessMessages();
    // Scrolling by 50 moves the panel up by 50 and must not change its height, which the layout
    // could otherwise recompute from the shifted buttons.
    EXPECT_EQ(page->RightPanel->GetTop(), top - 50);
    EXPECT_EQ(page->RightPanel->GetHeight(), lowest + 2);
}


TEST(RecoveryModeSelector, ChoiceOfEachButton) {
    qntest::Settle();
    // The module's data module lives as long as the library once a main
    // window made it.
    std::unique_ptr<TdmCommon> own(dmCommon() ? nullptr : new TdmCommon(nullptr));
    // Asked for again because the line above may only just have created the module. If one existed
    // already, own is empty and does not destroy it.
    TdmCommon* common = dmCommon();
    struct TRow {
        int32_t Button;  // 1 Standard, 2 Legacy, 0 none
        int32_t Choice;
    };
    for (const TRow& row : {TRow{1, 1}, TRow{2, 2}, TRow{0, 0}}) {
        auto d = std::make_unique<TfmRecoveryModeSelector>(nullptr);
        EXPECT_EQ(d->GetCaption(), "Choose the scan type");
        EXPECT_EQ(d->Label1->GetCaption(), "Perform a Legacy Scan?");
        EXPECT_EQ(d->TwButton1->GetCaption(), "Standard");
        EXPECT_EQ(d->TwButton2->GetCaption(), "Legacy");
        EXPECT_EQ(d->TwButton1->GetTwStyle(), common->ButtonsBoldStyle);
        // Shown without a modal loop, so the test keeps control and can read the choice and the
        // modal result after the click.
        d->Show();
        qntest::Settle();
        if (row.Button == 0) {
            diskmeretest::SaveGrab(d.get(), "mode-selector");
            const TGrabbedImage picture = GrabControl(d.get());
            EXPECT_EQ(picture.Pixel(d->GetClientWidth() - 4, d->GetClientHeight() - 4) & 0xFFFFFF, 0xE9EEF6u);
            int32_t dark = 0;  // the question in bold
            // Counts the pixels in the label whose lowest colour byte is below 0x60. Bold text
            // leaves more than 40 of them, whatever the exact shapes of the letters.
            for (int32_t y = d->Label1->GetTop(); y < d->Label1->GetTop() + d->Label1->GetHeight(); ++y)
                for (int32_t x = d->Label1->GetLeft(); x < d->Label1->GetLeft() + d->Label1->GetWidth(); ++x)
                    dark += (picture.Pixel(x, y) & 0xFF) < 0x60;
            EXPECT_GT(dark, 40);
            EXPECT_EQ(d->GetChoice(), 0);
            continue;
        }
        TTwButton* b = row.Button == 1 ? d->TwButton1 : d->TwButton2;
        // Clicks the middle of the button through the control, so the whole path from the mouse to
        // the dialog's result is covered.
        ClickControl(b, b->GetWidth() / 2, b->GetHeight() / 2);
        qntest::Settle();
        EXPECT_EQ(d->GetChoice(), row.Choice);
        EXPECT_EQ(d->ModalResult, mrOk);
    }
}


// Every mode's scan: the photo recognisers all registered and in their order,
// the default set every registered recogniser but the MP3 one.
TEST(ScanChoice, EachRecoveryMode) {
    const TRawFilesCheckersArray& all = RawFileCheckers();
    TRawFileChecker* mp3 = FindCheckerByClass<TMP3Checker>();
    // A null here would make the removal below do nothing, and the expected set would silently
    // include every recogniser.
    ASSERT_NE(mp3, nullptr);
    for (int32_t kind : {CLIENT_TYPE_QN_CLIENT, CLIENT_TYPE_QN_UNDELETE, CLIENT_TYPE_QN_MAC}) {
        const TScanChoice c = ScanChoiceOf(kind);
        EXPECT_EQ(c.ScanCase, kind == CLIENT_TYPE_QN_UNDELETE ? scQuickScan : scLostVolumesScan) << kind;
        // Mac recovery and file undelete bring the HFS adapter; the plain client's list has to be
        // empty.
        EXPECT_EQ(c.Adapters, kind == CLIENT_TYPE_QN_CLIENT ? TFSAdaptersList{}
                                                            : TFSAdaptersList{FSAdapterClassOf<THFSAdapter>()});
        // Works on a copy, so the registry itself stays complete for the other kinds. Removing one
        // entry keeps the order of the rest, and the comparison depends on that order.
        TRawFilesCheckersArray want = all;
        std::erase(want, mp3);
        EXPECT_EQ(c.Checkers, want) << kind;
        EXPECT_FALSE(c.ForceRAWRecovery);
    }
    const TScanChoice photo = ScanChoiceOf(CLIENT_TYPE_QN_PHOTO);
    EXPECT_EQ(photo.ScanCase, scQuickScan);
    EXPECT_TRUE(photo.Adapters.empty());
    EXPECT_TRUE(photo.ForceRAWRecovery);
    // Used only in the message of the last check, where the recognisers would otherwise print as
    // bare addresses.
    std::vector<std::string> descriptions;
    for (TRawFileChecker* c : photo.Checkers) descriptions.push_back(c->Description());
    const TRawFilesCheckersArray want{
        FindCheckerByClass<TJPEGChecker>(),       FindCheckerByClass<TEXIFChecker>(),
        FindCheckerByClass<TWAVEChecker>(),       FindCheckerByClass<TAVIChecker>(),
        FindCheckerByClass<TTIFFChecker>(),       FindCheckerByClass<TCanonCRWChecker>(),
        FindCheckerByClass<TWMVChecker>(),        mp3,
        FindCheckerByClass<TISOMediaChecker>(),   FindCheckerByClass<TFujiRAFChecker>(),
        FindCheckerByClass<TMinoltaMRWChecker>(), FindCheckerByClass<TPPMImagesChecker>(),
        FindCheckerByClass<TPBMImagesChecker>(),  FindCheckerByClass<TPGMImagesChecker>(),
        FindCheckerByClass<TX3FPhotosChecker>()};
    // A class that is not registered gives null, so this shows that all fifteen were found before
    // the lists are compared entry by entry.
    EXPECT_EQ(std::count(want.begin(), want.end(), nullptr), 0);
    EXPECT_EQ(photo.Checkers, want) << ::testing::PrintToString(descriptions);
}

}  // namespace
