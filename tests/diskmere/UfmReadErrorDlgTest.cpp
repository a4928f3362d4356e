// The read-error question over a drive of the device map: its title, the
// answers for every way out with the box on and off, Abort without the
// right to abort, and the dialog in a real window.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ModuleDialogsTestSupport.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UfmReadErrorDlg.h"
#include "engine/EngineTestSupport.h"
#include "engine/QnEngine.h"
#include "engine/startup/QnEngineStartup.h"
#include "support/TestSupport.h"

using namespace diskmere;
using diskmeretest::WhileShown;

namespace {

// The device map offers one image file as drive 0, the engine lists it, and Ask runs the question
// over that list. The answers come back in IgnoreAll and Action, which tests preset to wrong
// values so that an unwritten answer shows.
class ReadErrorDlg : public ::testing::Test {
protected:
    void SetUp() override {
        qntest::Settle();
        InitializeEngineClasses();
        // The image has no content, just a length of 1 MiB; the tests need the drive's name, not
        // its data.
        qntest::RunOrFail("truncate -s 1M " + qntest::ShellQuote(Dir.File("disk.img")));
        // The scope has to be alive while EnumerateDrives runs below. It ends with SetUp, so the
        // tests work on the list already made.
        enginetest::TDeviceMapScope map(Dir, {"drive 0 " + Dir.File("disk.img") + " model=\"Test Disk\""});
        Engine = NewStatic<TEngine>();
        Engine->EnumerateDrives(nullptr);
        // The tests pass DiskIndex 0 and expect the model name in the title, so item 0 must be the
        // physical drive.
        ASSERT_EQ(Engine->GetDrives()->GetItemType(0), INDEX_PHYSICAL);
    }
    void TearDown() override { qntest::Settle(); }

    // Shows the question for DiskIndex and Sector and acts in it.
    void Ask(int32_t DiskIndex, uint32_t Sector, bool CanAbort, const std::function<void(TfmReadErrorDlg*)>& Act) {
        // Queued before the modal call, which does not return until the question is answered. Act
        // has to leave the dialog by one of its ways out.
        WhileShown<TfmReadErrorDlg>(Act);
        ShowReadErrorDialog(*Engine->GetDrives(), DiskIndex, Sector, IgnoreAll, Action, CanAbort,
                            "The device is not ready.");
    }

    // First member, so the directory with the image is removed after the engine is gone.
    qntest::TempDir Dir;
    TdmCommon Common{nullptr};
    std::unique_ptr<TEngine> Engine;
    bool IgnoreAll = false;
    TOnReadSectorErrorAction Action = rseaAbort;
};

TEST_F(ReadErrorDlg, TitleNamesTheSectorAndTheDiskOnlyForAnItem) {
    struct TCase {
        int32_t DiskIndex;
        uint32_t Sector;
        std::string Title;
    };
    // Both sectors lie above 2147483647. Printed as signed numbers they would read -1294967296 and
    // -1, so the titles prove the unsigned path. With index -1 there is no disk to name, and
    // sector 17 is left out as well.
    const TCase cases[] = {
        {0, 3000000000u, "Read error encountered at sector 3000000000 on the disk \"Test Disk\""},
        {0, 4294967295u, "Read error encountered at sector 4294967295 on the disk \"Test Disk\""},
        {-1, 17, "Read error encountered:"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Title);
        Ask(c.DiskIndex, c.Sector, true, [&](TfmReadErrorDlg* dialog) {
            EXPECT_EQ(dialog->GetCaption(), Application()->Title);
            EXPECT_EQ(dialog->TitleLabel->GetCaption(), c.Title);
            EXPECT_TRUE(dialog->TitleLabel->GetFont().Style & fsBold);
            EXPECT_EQ(dialog->ErrorMsg->GetCaption(), "The device is not ready.");
            EXPECT_TRUE(dialog->AbortButton->GetEnabled());
            EXPECT_FALSE(dialog->cbDontShowAnymore->GetChecked());
        });
    }
}

TEST_F(ReadErrorDlg, EveryWayOutGivesItsActionAndTheBoxGoesToIgnoreAll) {
    struct TCase {
        const char* Way;
        TOnReadSectorErrorAction Action;
    };
    const TCase cases[] = {{"Abort", rseaAbort}, {"Retry", rseaRetry}, {"Ignore", rseaIgnore}, {"close", rseaIgnore}};
    for (const TCase& c : cases)
        for (bool box : {false, true}) {
            SCOPED_TRACE(std::string(c.Way) + (box ? " with the box" : " without the box"));
            // Both outputs start as the opposite of what is expected: the box value inverted, and
            // Retry for the Abort case or Abort for the others. A way out that writes nothing
            // therefore fails.
            IgnoreAll = !box;
            Action = c.Action == rseaAbort ? rseaRetry : rseaAbort;
            Ask(0, 100, true, [&](TfmReadErrorDlg* dialog) {
                dialog->cbDontShowAnymore->SetChecked(box);
                const std::string way = c.Way;
                TTwButton* button = way == "Abort"   ? dialog->AbortButton
                                    : way == "Retry" ? dialog->RetryButton
                                    : way == "Ignore" ? dialog->IgnoreButton
                                                      : nullptr;
                // The "close" way has no button; closing the window by message has to count as
                // Ignore, not as Abort.
                if (button)
                    ClickControl(button, 10, 10);
                else
                    SendMessage(dialog->GetHandle(), WM_CLOSE, 0, 0);
                EXPECT_NE(dialog->ModalResult, mrNone);
            });
            EXPECT_EQ(Action, c.Action);
            EXPECT_EQ(IgnoreAll, box);
        }
}

// Action starts as rseaAbort, so the final rseaIgnore can come only from the second click.
TEST_F(ReadErrorDlg, WithoutTheRightToAbortTheAbortButtonTakesNoClick) {
    Ask(0, 100, false, [&](TfmReadErrorDlg* dialog) {
        EXPECT_FALSE(dialog->AbortButton->GetEnabled());
        ClickControl(dialog->AbortButton, 10, 10);
        // Gives a wrongly accepted click time to take effect before the dialog is checked for
        // still being open.
        qntest::Settle();
        EXPECT_EQ(dialog->ModalResult, mrNone);
        ClickControl(dialog->IgnoreButton, 10, 10);
    });
    EXPECT_EQ(Action, rseaIgnore);
}

TEST_F(ReadErrorDlg, InARealWindow) {
    Ask(0, 3000000000u, false, [&](TfmReadErrorDlg* dialog) {
        diskmeretest::ExpectDialogWindow(dialog, "read-error", 20, dialog->GetClientHeight() - 10);
        const TGrabbedImage picture = GrabControl(dialog);
        // The picture's warning sign, and the title's bold ink on the first line.
        const TRect image = dialog->Image1->GetBoundsRect();
        EXPECT_EQ(diskmeretest::GrabbedColor(picture, image.Left + 14, image.Top + 28), RGB(255, 208, 64));
        const TRect title = dialog->TitleLabel->GetBoundsRect();
        // Counts black pixels in a strip of 60 by 13, the start of the title's first line. The
        // bound of 20 out of 780 proves that text is there without depending on exact glyph
        // shapes.
        int ink = 0;
        for (int32_t x = title.Left; x < title.Left + 60; ++x)
            for (int32_t y = title.Top; y < title.Top + 13; ++y)
                ink += diskmeretest::GrabbedColor(picture, x, y) == clBlack;
        EXPECT_GT(ink, 20);
    });
}

}  // namespace
