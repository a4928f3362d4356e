// The path label with the fixed-advance font (6 pixels a character): long
// paths with "/" and "\" at several widths keep the file name and as much of
// the start as fits; EndEllipsis cuts at the end; without Ellipsis the label
// draws as a plain label.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../ui/UITestSupport.h"
#include "controls/TWPathLabel.h"
#include "ui/Grab.h"

namespace {

const std::string kSlashPath = "/home/user/images/disk-2026/photos/IMG_0042.JPG";         // 47 characters
const std::string kBackslashPath = "D:\\Recovered\\NTFS\\Lost Files\\Folder 17\\document.docx";  // 52

class TWPathLabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        qntest::Settle();
        SetFontMetricsService(std::make_shared<TFixedFontMetrics>(6, 13));
        Recorder = std::make_shared<TTextRecorder>();
        SetTextRecorder(Recorder);
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(10, 10, 400, 100);
        Label = new TTwPathLabel(Form.get());
        Label->SetParent(Form.get());
        Label->SetAutoSize(false);
        Label->SetBounds(5, 5, 300, 17);
        Form->Show();
        qntest::Settle();
    }
    void TearDown() override {
        Form.reset();
        SetTextRecorder(nullptr);
        SetFontMetricsService(nullptr);
        qntest::Settle();
    }
    // The text the label draws at Width.
    TTextCall Shown(const std::string& Caption, int32_t Width) {
        Label->SetCaption(Caption);
        Label->SetWidth(Width);
        Recorder->Calls.clear();
        GrabControl(Form.get());
        EXPECT_EQ(Recorder->Calls.size(), 1u);
        return Recorder->Calls.empty() ? TTextCall{} : Recorder->Calls.back();
    }
    std::shared_ptr<TTextRecorder> Recorder;
    std::unique_ptr<TForm> Form;
    TTwPathLabel* Label = nullptr;
};

TEST_F(TWPathLabelTest, PathEllipsisKeepsTheFileNameAndTheStart) {
    EXPECT_FALSE(Label->GetEllipsis());
    EXPECT_FALSE(Label->GetEndEllipsis());
    Label->SetEllipsis(true);
    struct TCase {
        const std::string& Path;
        int32_t Width;
        const char* Expected;
    };
    const TCase cases[] = {
        {kSlashPath, 300, "/home/user/images/disk-2026/photos/IMG_0042.JPG"},  // fits
        {kSlashPath, 150, "/home/use.../IMG_0042.JPG"},
        {kSlashPath, 114, "/ho.../IMG_0042.JPG"},
        {kSlashPath, 96, ".../IMG_0042.JPG"},
        {kSlashPath, 60, "...042.JPG"},  // not even the name fits: its end
        {kBackslashPath, 300, "D:\\Recovered\\NTFS\\Lost Files\\Fold...\\document.docx"},
        {kBackslashPath, 150, "D:\\Recov...\\document.docx"},
        {kBackslashPath, 114, "D:...\\document.docx"},
        {kBackslashPath, 96, "...document.docx"},
    };
    for (const TCase& c : cases) {
        const TTextCall call = Shown(c.Path, c.Width);
        EXPECT_EQ(call.Text, c.Expected) << c.Path << " at " << c.Width;
        EXPECT_LE(static_cast<int32_t>(call.Text.size()) * 6, c.Width);
        EXPECT_NE(call.Flags & DT_PATH_ELLIPSIS, 0u);
    }
}

TEST_F(TWPathLabelTest, EndEllipsisCutsTheEndAndWithoutEllipsisTheLabelIsPlain) {
    Label->SetEllipsis(true);
    Label->SetEndEllipsis(true);
    TTextCall call = Shown(kSlashPath, 150);
    EXPECT_EQ(call.Text, "/home/user/images/disk...");
    EXPECT_NE(call.Flags & DT_END_ELLIPSIS, 0u);
    EXPECT_EQ(Shown(kBackslashPath, 150).Text, "D:\\Recovered\\NTFS\\Lost...");

    // EndEllipsis alone does nothing.
    Label->SetEllipsis(false);
    call = Shown(kSlashPath, 150);
    EXPECT_EQ(call.Text, kSlashPath);
    EXPECT_EQ(call.Flags & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS), 0u);

    // Centred text takes the path ellipsis too; a plain label beside it draws what it has.
    Label->SetAlignment(taCenter);
    Label->SetEllipsis(true);
    Label->SetEndEllipsis(false);
    TLabel plain(nullptr);
    plain.SetParent(Form.get());
    plain.SetAutoSize(false);
    plain.SetBounds(5, 40, 150, 17);
    plain.SetCaption(kSlashPath);
    Recorder->Calls.clear();
    GrabControl(Form.get());
    ASSERT_EQ(Recorder->Calls.size(), 2u);
    EXPECT_EQ(Recorder->Calls[0].Text, "/home/use.../IMG_0042.JPG");
    EXPECT_NE(Recorder->Calls[0].Flags & DT_CENTER, 0u);
    EXPECT_EQ(Recorder->Calls[1].Text, kSlashPath);
    plain.SetParent(nullptr);
}

}  // namespace
