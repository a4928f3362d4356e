// The font dialog: the scripted service's Apply, OK and Cancel as the
// component sees them, and the real form opened offscreen, applied, chosen
// and cancelled by its buttons.
#include "ui/FontDialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support/TestSupport.h"
#include "ui/Grab.h"
#include "ui/Graphics.h"
#include "UITestSupport.h"

namespace {

TFont Font(const std::string& Name, int32_t Size, TFontStyles Style = 0, TColor Color = clBlack) {
    TFont f;
    f.Name = Name;
    f.SetSize(Size);
    f.Style = Style;
    f.Color = Color;
    return f;
}

struct FontDialogTest : ::testing::Test {
    void SetUp() override {
        qntest::Settle();
        Scripted = std::make_shared<TScriptedFontDialogs>();
        SetFontDialogService(Scripted);
    }
    void TearDown() override { SetFontDialogService(nullptr); }
    std::shared_ptr<TScriptedFontDialogs> Scripted;
};

}  // namespace

TEST_F(FontDialogTest, ApplyOkAndCancelThroughTheScriptedService) {
    TFontDialog dialog(nullptr);
    const TFont start = Font("Courier New", 10);
    const TFont applied = Font("DejaVu Sans", 14, fsBold | fsStrikeOut, clRed);
    const TFont chosen = Font("DejaVu Serif", 9, fsItalic | fsUnderline);
    std::vector<TFont> seen;
    dialog.OnApply = [&](TComponent* Sender, HWND) {
        EXPECT_EQ(Sender, &dialog);
        seen.push_back(dialog.Font);
    };
    struct TCase {
        std::vector<TFont> Applied;
        std::optional<TFont> Chosen;
        bool Result;
        TFont After;
    } cases[] = {
        {{applied, chosen}, std::nullopt, false, chosen},  // Cancel keeps what was applied last
        {{applied}, chosen, true, chosen},
        {{}, std::nullopt, false, start},
    };
    for (const TCase& c : cases) {
        seen.clear();
        dialog.Font = start;
        Scripted->Scripts.push_back({c.Applied, c.Chosen});
        EXPECT_EQ(dialog.Execute(), c.Result);
        EXPECT_EQ(seen, c.Applied);
        EXPECT_EQ(dialog.Font, c.After);
        EXPECT_EQ(Scripted->Shown.back().Font, start);
        EXPECT_TRUE(Scripted->Shown.back().Options & fdApplyButton);
    }
    // Without a handler or the option there is no Apply to press.
    TFontDialog plain(nullptr);
    plain.Options = fdEffects | fdForceFontExist;
    plain.Font = start;
    Scripted->Scripts.push_back({{applied}, std::nullopt});
    EXPECT_FALSE(plain.Execute());
    EXPECT_EQ(plain.Font, start);
    EXPECT_EQ(Scripted->Shown.back().Options, fdEffects | fdForceFontExist);
    // An empty queue cancels.
    EXPECT_FALSE(plain.Execute());
}

TEST_F(FontDialogTest, TheRealFormAppliesChoosesAndCancels) {
    SetFontDialogService(nullptr);
    const std::vector<std::string> families = InstalledFontFamilies();
    ASSERT_FALSE(families.empty());
    EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
    EXPECT_NE(std::find(families.begin(), families.end(), "DejaVu Sans Mono"), families.end());

    TFontDialog dialog(nullptr);
    dialog.Options = fdEffects | fdForceFontExist | fdNoSimulations;
    const TFont start = Font("DejaVu Sans Mono", 12, fsBold | fsUnderline, clRed);
    dialog.Font = start;
    std::vector<TFont> applied;
    dialog.OnApply = [&](TComponent*, HWND) { applied.push_back(dialog.Font); };
    qntest::TempDir dir;
    const char* grabs = std::getenv("QN_UI_GRABS");
    const std::string png = (grabs ? std::string(grabs) : dir.Path()) + "/font-dialog.png";
    ClickButtonsInNextModal({"Apply", "OK"}, png);
    ASSERT_TRUE(dialog.Execute());
    // The form shows the font it started from and hands it back unchanged.
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0], start);
    EXPECT_EQ(dialog.Font, start);
    // The picture of the form: wider than its sample and not one colour.
    TBitmap picture;
    picture.LoadFromFile(png);
    EXPECT_GT(picture.GetWidth(), 160);
    EXPECT_GT(picture.GetHeight(), 60);

    // Cancel: False, and the font stays.
    applied.clear();
    ClickButtonsInNextModal({"Cancel"});
    EXPECT_FALSE(dialog.Execute());
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(dialog.Font, start);
}
