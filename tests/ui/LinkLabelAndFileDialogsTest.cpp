// The link label (layout, link pixels, clicks and cursor) and the open and
// save dialogs over the file-dialog service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "UITestSupport.h"
#include "ui/FileDialogs.h"
#include "ui/Grab.h"
#include "ui/Input.h"
#include "ui/LinkLabel.h"

namespace {

// The label starts at (10, 10) in the form, so a run at X, Y in label coordinates shows up at 10 +
// X, 10 + Y in a picture of the form. The form owns the label, and the raw pointer is good only
// while the form lives.
struct LinkLabelTest : ::testing::Test {
    void SetUp() override {
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(10, 10, 300, 100);
        form->SetColor(clWhite);
        label = new TLinkLabel(form.get());
        label->SetParent(form.get());
        label->SetBounds(10, 10, 280, 60);
        label->SetCaption("Total: <b>5 GB</b>. <link>Click here</link><br>next");
        label->OnLinkClick = [this](TComponent*, int32_t Number, const std::string& Text) {
            clicks.push_back({Number, Text});
        };
        form->Show();
    }
    // Runs while the form and label still exist, because the fixture's members are destroyed only
    // after TearDown. Without it the next test would start with the mouse where this one left it.
    void TearDown() override { Mouse()->MoveTo({0, 0}); }
    // Finds the first run whose text matches exactly. A miss is recorded as a failure but does not
    // stop the test, which goes on with a default run.
    THTMLLabel::TRun RunOf(const std::string& Text) {
        for (const auto& run : label->LayOut())
            if (run.Text == Text) return run;
        ADD_FAILURE() << Text;
        return {};
    }
    std::unique_ptr<TForm> form;
    TLinkLabel* label = nullptr;
    std::vector<std::pair<int32_t, std::string>> clicks;
};

TEST_F(LinkLabelTest, RendersTwoLinesWithTheBoldRunAndOneLinkInLinkColour) {
    EXPECT_EQ(label->RenderedLines(), (std::vector<std::string>{"Total: 5 GB. Click here", "next"}));
    const auto bold = RunOf("5 GB");
    EXPECT_EQ(bold.Style, fsBold);
    // -1 marks a run outside any link; links themselves are numbered from 0.
    EXPECT_EQ(bold.Link, -1);
    const auto link = RunOf("Click here");
    EXPECT_EQ(link.Link, 0);
    EXPECT_EQ(label->LinkText(0), "Click here");
    EXPECT_GT(link.X, bold.X + bold.Width);

    // The PNG is only for looking at; the checks below read the grabbed image.
    GrabControlToPNG(form.get(), "/tmp/ui77/linklabel.png");
    const TGrabbedImage image = GrabControl(form.get());
    // Blue ink in the link, black in the bold text, none blue outside the link.
    int blue = 0, blackInBold = 0, blueOutside = 0;
    for (int32_t y = 10; y < 40; ++y)
        for (int32_t x = 10; x < 290; ++x) {
            // The mask drops the alpha byte, leaving 0xRRGGBB to compare.
            const uint32_t p = image.Pixel(x, y) & 0xFFFFFF;
            // Run positions are moved by the label's offset of 10. A run 60 wide at X 100 covers
            // columns 110 to 169.
            const bool inLink = x >= 10 + link.X && x < 10 + link.X + link.Width && y < 10 + link.Y + 16;
            const bool inBold = x >= 10 + bold.X && x < 10 + bold.X + bold.Width && y < 10 + bold.Y + 16;
            // Only pure blue counts. Pixels blended with the white ground at glyph edges land in
            // neither counter, so the checks ask for more than 20 pixels, not an exact number.
            if (p == 0x0000FF) (inLink ? blue : blueOutside)++;
            if (p == 0x000000 && inBold) ++blackInBold;
        }
    EXPECT_GT(blue, 20);
    EXPECT_GT(blackInBold, 20);
    EXPECT_EQ(blueOutside, 0);
}

TEST_F(LinkLabelTest, AClickOnTheLinkRunsOnLinkClickAndTheHandCursorShowsOnlyOverIt) {
    const auto link = RunOf("Click here");
    const auto bold = RunOf("5 GB");
    // Six pixels below the top of the run lies within the first line, which the bold run shares,
    // so one height serves both targets.
    const int32_t y = link.Y + 6;
    Mouse()->MoveTo(label, bold.X + 2, y);
    EXPECT_EQ(label->Cursor, crDefault);
    Mouse()->Click();
    EXPECT_TRUE(clicks.empty());
    // The move makes the link hot, so it has to come before the grab that looks for the hot
    // colour.
    Mouse()->MoveTo(label, link.X + link.Width / 2, y);
    EXPECT_EQ(label->Cursor, crHandPoint);
    EXPECT_EQ(label->GetHotLink(), 0);
    // Hot: drawn in LinkColorHot.
    const TGrabbedImage hot = GrabControl(form.get());
    int red = 0;
    for (int32_t x = link.X; x < link.X + link.Width; ++x)
        for (int32_t dy = 0; dy < 14; ++dy)
            if ((hot.Pixel(10 + x, 10 + link.Y + dy) & 0xFFFFFF) == 0xFF0000) ++red;
    EXPECT_GT(red, 20);
    Mouse()->Click();
    // Exactly one entry: the click on the bold text added none.
    EXPECT_EQ(clicks, (std::vector<std::pair<int32_t, std::string>>{{0, "Click here"}}));
    // Past the end of the link, on the second line: no link, no hand.
    Mouse()->MoveTo(label, link.X + link.Width + 30, y);
    EXPECT_EQ(label->Cursor, crDefault);
    // Twenty pixels below the link's top is the second line. The count staying at 1 shows that
    // this click ran no handler.
    Mouse()->MoveTo(label, 2, link.Y + 20);
    Mouse()->Click();
    EXPECT_EQ(clicks.size(), 1u);
}

// The queued answers and the log of shown dialogs outlive a single test, so both are emptied
// first. Shown[0] is then the first dialog of the running test.
struct FileDialogsTest : ::testing::Test {
    void SetUp() override {
        qntest::Settle();
        qntest::FileDialogs().Answers.clear();
        qntest::FileDialogs().Shown.clear();
        // The test's name keeps two tests from sharing a folder. Removing it before creating it
        // clears leftovers of a run that ended before TearDown.
        dir = std::filesystem::temp_directory_path() /
              ("qn_filedialogs_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(FileDialogsTest, SaveAddsTheDefaultExtensionAndAsksBeforeReplacing) {
    TSaveDialog dialog(nullptr);
    dialog.Title = "Save Disk Image";
    dialog.Filter = "Quillonade Disk Image (*.qni)|*.qni";
    dialog.DefaultExt = "qni";
    dialog.InitialDir = dir.string();
    dialog.Options |= ofOverwritePrompt;
    // Each Execute takes one queued answer as the path the user picked.
    qntest::FileDialogs().Answers.push_back((dir / "image").string());
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, (dir / "image.qni").string());
    ASSERT_EQ(qntest::FileDialogs().Shown.size(), 1u);
    const TFileDialogRequest& asked = qntest::FileDialogs().Shown[0];
    EXPECT_EQ(asked.Kind, fdSave);
    EXPECT_EQ(asked.Title, "Save Disk Image");
    EXPECT_EQ(asked.Filter, "Quillonade Disk Image (*.qni)|*.qni");
    EXPECT_EQ(asked.InitialDir, dir.string());
    EXPECT_TRUE(asked.Options & ofOverwritePrompt);
    EXPECT_TRUE(qntest::Boxes().Shown.empty());  // nothing there yet

    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // dialog looks for it.
    std::ofstream(dir / "image.qni") << "x";
    // The name it starts with is the one chosen before; No keeps the file.
    qntest::FileDialogs().Answers.push_back((dir / "image").string());
    // The answer was "image" without an extension, yet the question names image.qni: the extension
    // is added before the check for an existing file.
    qntest::Boxes().Answers.push_back(IDNO);
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(qntest::FileDialogs().Shown[1].FileName, (dir / "image.qni").string());
    ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
    EXPECT_EQ(qntest::Boxes().Shown[0].Text, "image.qni already exists.\r\nDo you want to replace it?");
    // The low four bits hold the set of buttons; the mask ignores icon and other flags.
    EXPECT_EQ(qntest::Boxes().Shown[0].Flags & 0x0F, MB_YESNO);
    // Yes replaces; a name with an extension of its own keeps it.
    qntest::FileDialogs().Answers.push_back((dir / "image.qni").string());
    qntest::Boxes().Answers.push_back(IDYES);
    EXPECT_TRUE(dialog.Execute());
    // No file of this name exists, so no message box answer is queued for it.
    qntest::FileDialogs().Answers.push_back((dir / "other.bin").string());
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName, (dir / "other.bin").string());
    // Cancelled: False, the name stays.
    EXPECT_FALSE(dialog.Execute());
    // No answer was queued for the last run, which stands for Cancel.
    EXPECT_EQ(dialog.FileName, (dir / "other.bin").string());
}

TEST_F(FileDialogsTest, OpenRefusesAMissingFileOrFolderWhenTheyMustExist) {
    std::ofstream(dir / "there.qni") << "x";
    TOpenDialog dialog(nullptr);
    dialog.Options |= ofFileMustExist | ofPathMustExist;
    struct TCase {
        std::filesystem::path Name;
        bool Ok;
    };
    // The cases are an existing file, a missing file in an existing folder, and a file in a
    // missing folder.
    for (const TCase& c : {TCase{dir / "there.qni", true}, TCase{dir / "missing.qni", false},
                           TCase{dir / "nofolder" / "there.qni", false}}) {
        qntest::FileDialogs().Answers.push_back(c.Name.string());
        EXPECT_EQ(dialog.Execute(), c.Ok) << c.Name;
    }
    // Both refused runs came after the accepted one, so a refusal leaves FileName alone.
    EXPECT_EQ(dialog.FileName, (dir / "there.qni").string());
    EXPECT_EQ(qntest::FileDialogs().Shown.back().Kind, fdOpen);
}

TEST_F(FileDialogsTest, TheRealDialogOpensAndEscapeCancelsIt) {
    // Taking the test's service away lets Execute open the real dialog.
    SetFileDialogService(nullptr);
    TOpenDialog dialog(nullptr);
    dialog.Title = "Open Disk Image";
    dialog.Filter = "Quillonade Disk Image (*.qni)|*.qni";
    dialog.InitialDir = dir.string();
    // Has to be arranged first, because Execute does not return until the dialog closes.
    PressKeyInNextModal(VK_ESCAPE);
    EXPECT_FALSE(dialog.Execute());
    // Later tests rely on the replaced service being back.
    qntest::RestoreTestServices();
}

}  // namespace
