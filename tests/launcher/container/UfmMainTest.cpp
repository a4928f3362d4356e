/*
 * Exercises the launcher's home screen and main window through live controls, with expected
 * colours, positions and texts written out as numbers. The first fixture hosts a bare home screen
 * with a synthetic picture, so every painted pixel can be computed. The second builds the whole
 * main form over a test library that writes a log and exports probe functions, which let a test
 * see what reached the module. Message boxes are scripted and shell opens can be captured, so
 * nothing waits for a user. The module table, version, screen density and environment are
 * process-wide, so the second fixture puts them back after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "engine/base/QnUtils.h"
#include "launcher/LauncherModules.h"
#include "launcher/UfmMain.h"
#include "modulecommon/QnModulesCommon.h"
#include "platform/IniFiles.h"
#include "platform/Modules.h"
#include "platform/Shell.h"
#include "support/TestSupport.h"
#include "ui/Dialogs.h"
#include "ui/Grab.h"
#include "ui/Input.h"

using namespace kestrune;

namespace {

// A file that can't be opened gives an empty string, so counting in a log not yet written yields 0
// and raises no error.
std::string ReadText(const std::string& Name) {
    std::ifstream f(Name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Counts substrings, not whole lines. The search resumes one character after each hit, so
// overlapping matches count too. "initialize" doesn't occur inside "finalize", so the two log
// entries are counted separately.
int Count(const std::string& Text, const std::string& Line) {
    int n = 0;
    for (size_t at = Text.find(Line); at != std::string::npos; at = Text.find(Line, at + 1)) ++n;
    return n;
}

// A 600 x 400 picture of four quadrants with alpha 0, 1, 128 and 255 and
// colours that differ from the gradient.
void QuadrantPicture(TBitmap& picture) {
    picture.SetPixelFormat(pf32bit);
    picture.SetSize(600, 400);
    for (int32_t y = 0; y < 400; ++y) {
        uint8_t* row = picture.ScanLine(y);
        for (int32_t x = 0; x < 600; ++x) {
            const uint8_t alpha = y < 200 ? (x < 300 ? 0 : 1) : (x < 300 ? 128 : 255);
            // The casts wrap modulo 256: column 300 gives blue 44 and row 399 gives green 112.
            // Neighbouring pixels therefore differ, and a picture drawn one pixel off is noticed.
            row[4 * x + 0] = uint8_t(x);        // blue
            row[4 * x + 1] = uint8_t(255 - y);  // green
            row[4 * x + 2] = 0x20;              // red
            row[4 * x + 3] = alpha;
        }
    }
}

class HomeScreen : public ::testing::Test {
protected:
    void SetUp() override {
        // Home fills this client area, and the tests below rely on it being exactly 800 by 628.
        Host->SetBounds(0, 0, 800, 628);
        Home = new TfrHome(Host.get());
        Home->SetParent(Host.get());
        Home->SetAlign(alClient);
        TBitmap picture;
        QuadrantPicture(picture);
        Home->SetHomePicture(picture);
    }
    // Home is created with Host as its owner, so the tests hold it as a plain pointer and never
    // delete it.
    std::unique_ptr<TForm> Host = std::make_unique<TForm>(nullptr);
    TfrHome* Home = nullptr;
};

TEST_F(HomeScreen, PaintsTheGradientAndBlendsThePictureByItsAlpha) {
    TBitmap surface;
    Home->PaintHome(surface);
    ASSERT_EQ(surface.GetWidth(), 800);
    ASSERT_EQ(surface.GetHeight(), 628);
    TCanvas* c = surface.GetCanvas();
    // Column 50 lies left of the picture, which covers columns 100 to 699, so only the gradient
    // shows there. Its colour is the same at rows 0, 30 and 64.
    for (int32_t y : {0, 30, 64}) EXPECT_EQ(c->GetPixel(50, y), 0xEAEEEF) << y;  // RGB(0xEF,0xEE,0xEA)
    EXPECT_EQ(c->GetPixel(50, 627), 0x956135);                                    // RGB(0x35,0x61,0x95)
    EXPECT_EQ(c->GetPixel(750, 627), 0x956135);
    const int32_t left = 100;  // (800 - 600) / 2
    const TBitmap& picture = Home->GetHomePicture();
    // Rows 150 and 250 and columns 299 and 300 fall on either side of the quadrant borders, so all
    // four alpha values are sampled.
    for (int32_t y : {10, 150, 250, 399})
        for (int32_t x : {0, 299, 300, 599}) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const uint8_t* src = picture.ScanLine(y) + 4 * x;
            // Works because the gradient changes only from row to row, so the colour at column 50
            // is also what lay under the picture.
            const TColor dst = c->GetPixel(50, y);  // the background row beside the picture
            const TColor got = c->GetPixel(left + x, y);
            for (int channel = 0; channel < 3; ++channel) {
                const int d = (dst >> (8 * channel)) & 0xFF;
                const int s = src[2 - channel];  // TColor is BGR from the red byte up
                // Blending divides by 256 and rounds down, so alpha 255 doesn't quite reach the
                // source: from 100 towards 200 it gives 100 + (25500 >> 8) = 199. Downwards, even
                // alpha 1 takes off one: red 239 towards 32 gives -207 >> 8 = -1, hence 238.
                EXPECT_EQ((got >> (8 * channel)) & 0xFF, d + ((src[3] * (s - d)) >> 8)) << channel;
            }
        }
}

TEST_F(HomeScreen, TheGrabOfTheShownFrameShowsThePainting) {
    Host->Show();
    Application()->ProcessMessages();
    const TGrabbedImage grab = GrabControl(Home);
    ASSERT_EQ(grab.Width, 800);
    ASSERT_EQ(grab.Height, 628);
    TBitmap surface;
    Home->PaintHome(surface);
    for (auto [x, y] : {std::pair{50, 0}, {50, 64}, {750, 64}, {50, 627}, {200, 100}, {450, 300}, {650, 399}}) {
        const TColor c = surface.GetCanvas()->GetPixel(x, y);
        // Swaps red and blue, since TColor keeps red in the low byte and the grab keeps it in the
        // third: 0xEAEEEF becomes 0xEFEEEA.
        const uint32_t rgb = uint32_t(c & 0xFF) << 16 | (c & 0xFF00) | uint32_t(c >> 16 & 0xFF);
        EXPECT_EQ(grab.Pixel(x, y) & 0xFFFFFF, rgb) << x << "," << y;
    }
    // Fixed values as well, so that the grab and PaintHome can't pass by agreeing on a wrong
    // colour.
    EXPECT_EQ(grab.Pixel(50, 30) & 0xFFFFFF, 0xEFEEEAu);
    EXPECT_EQ(grab.Pixel(50, 627) & 0xFFFFFF, 0x356195u);
}

TEST_F(HomeScreen, NarrowerThanThePictureShowsItsMiddle) {
    TBitmap wide, narrow;
    // Must be painted before the host is narrowed, as PaintHome follows the current size.
    Home->PaintHome(wide);
    Host->SetBounds(0, 0, 400, 628);
    Home->PaintHome(narrow);
    ASSERT_EQ(narrow.GetWidth(), 400);
    // (400 - 600) / 2 = -100, so the picture starts outside the box and loses 100 columns on each
    // side.
    EXPECT_EQ(Home->PictureLeft(), -100);
    // Picture columns 100..499 fill the box; wide, they lay at 200..599.
    for (int32_t y : {10, 250, 399, 500})
        for (int32_t x : {0, 150, 399}) EXPECT_EQ(narrow.GetCanvas()->GetPixel(x, y), wide.GetCanvas()->GetPixel(x + 200, y)) << x << "," << y;
}

TEST_F(HomeScreen, ButtonsAndLinksSitOnThePicture) {
    const int32_t offsets[7] = {45, 143, 241, 339, 437, 535, 633};
    // Module index for each button from left to right. It isn't the button's own position: the
    // third button opens module 5 and the sixth opens module 4.
    const int32_t modules[7] = {0, 1, 5, 3, 2, 4, 6};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Home->HomeButtons[i]->GetBoundsRect(), (TRect{100 + offsets[i], 185, 190 + offsets[i], 261}));
        EXPECT_EQ(Home->HomeButtons[i]->Tag, modules[i]);
        EXPECT_EQ(Home->HomeButtons[i]->Hint, TabHint(modules[i]));
    }
    EXPECT_EQ(Home->HomeButtons[6]->Hint, "Recover RAID confiurations and accidentally deleted files.");
    EXPECT_EQ(Home->BottomLabel->GetTop() + Home->BottomLabel->GetHeight(), 628 - 16);

    for (int32_t x : {5, 319, 447, 761})
        for (int32_t y : {352, 449}) EXPECT_TRUE(Home->OverLink(100 + x, y)) << x << "," << y;
    // One pixel outside each edge tested above: the links cover columns 5 to 319 and 447 to 761,
    // rows 352 to 449, edges included.
    for (auto [x, y] : {std::pair{4, 400}, {320, 400}, {446, 400}, {762, 400}, {100, 351}, {100, 450}})
        EXPECT_FALSE(Home->OverLink(100 + x, y)) << x << "," << y;

    Host->Show();
    Mouse()->MoveTo(Home, 105, 352);
    EXPECT_EQ(CurrentCursor(), crHandPoint);
    Mouse()->MoveTo(Home, 104, 352);
    EXPECT_NE(CurrentCursor(), crHandPoint);

    std::vector<std::string> opened;
    // Records the target in place of opening it. The handler refers to a local vector, so the
    // former one must be put back before this test ends.
    TShellOpenHandler before = SetShellOpenHandler([&](const std::string& Target) {
        opened.push_back(Target);
        return true;
    });
    ClickControl(Home, 100 + 18, 362);
    ClickControl(Home, 100 + 666, 449);
    // Column 17 is one short of the first click that opened a link, and 340 lies in the gap
    // between the two. Neither may add a target.
    ClickControl(Home, 100 + 17, 362);
    ClickControl(Home, 100 + 340, 400);
    SetShellOpenHandler(before);
    EXPECT_EQ(opened, (std::vector<std::string>{LauncherLinks().AccountURL, LauncherLinks().SupportURL}));
}

// The main form over the test module as MODULE_HDD.
class MainForm : public ::testing::Test {
protected:
    void SetUp() override {
        // Reading the installed modules changes this global table, so a full copy is kept for
        // TearDown.
        Saved = ModulesTable;
        std::filesystem::copy_file(QN_TESTMODULE, Dir.File("diskmere.so"));
        TMemIniFile ini(Dir.File("kestrune.ini"));
        ini.SetText("[MODULE_HDD]\nINSTALLED=1\nFILENAME=diskmere.so\n");
        ASSERT_TRUE(ini.UpdateFile());
        // The path is that of the ini file without its extension. The file must already be
        // written, and the library lies beside it because FILENAME holds a bare name.
        ReadInstalledModules(true, Dir.File("kestrune"));
        LogName = Dir.File("module.log");
        setenv("QN_TESTMODULE_LOG", LogName.c_str(), 1);
        SetMessageBoxService(Boxes);
        SetAppVersion(5, 1, 0, 7);
    }
    void TearDown() override {
        // The application must let go of the form before it is destroyed. Both steps are harmless
        // when a test has already done them. The log variable and the module table are reset only
        // once the form and its modules are gone.
        Application()->SetMainForm(nullptr);
        Form.reset();
        Application()->ProcessMessages();
        SetAppVersion(0, 0, 0, 0);
        Screen()->PixelsPerInch = 96;
        SetMessageBoxService(nullptr);
        unsetenv("QN_TESTMODULE_LOG");
        ModulesTable = Saved;
    }
    // Kept out of SetUp so that a test can change the screen density before the form is built.
    void Make() {
        Form = std::make_unique<TfmMain>(nullptr);
        Application()->SetMainForm(Form.get());  // the launcher's main window, as the program makes it
        Form->frMain->IniFileName = Dir.File("kestrune.ini");
    }
    // Returns null when no module frame is current. The container is borrowed and is gone once the
    // form is.
    TQnModuleContainer* Shown() {
        TfrModuleContainer* frame = Form->frMain->CurrentModuleFrame();
        return frame ? frame->GetContainer() : nullptr;
    }
    std::array<TModuleInfo, ModulesCount> Saved;
    qntest::TempDir Dir;
    std::string LogName;
    std::shared_ptr<TScriptedBoxes> Boxes = std::make_shared<TScriptedBoxes>();
    std::unique_ptr<TfmMain> Form;
};

TEST_F(MainForm, SizesCaptionAndTheSwitchToTheModules) {
    Screen()->PixelsPerInch = 144;
    Make();
    // 144 / 96 = 1.5, so 800 x 532 becomes 1200 x 798 and the minimum of 700 x 500 becomes 1050 x
    // 750.
    EXPECT_EQ(Form->GetWidth(), 1200);
    EXPECT_EQ(Form->GetHeight(), 798);
    EXPECT_EQ(Form->GetConstraints().MinWidth, 1050);
    EXPECT_EQ(Form->GetConstraints().MinHeight, 750);
    Application()->SetMainForm(nullptr);
    Form.reset();
    Screen()->PixelsPerInch = 96;
    Make();
    EXPECT_EQ(Form->GetWidth(), 800);
    EXPECT_EQ(Form->GetHeight(), 532);
    EXPECT_EQ(Form->GetCaption(), "Quillonade\u2122 v5.1.0.7");
    EXPECT_EQ(Form->GetFont().Name, "Tahoma");
    Form->Show();
    EXPECT_TRUE(Form->frHome->GetVisible());
    EXPECT_FALSE(Form->frMain->GetVisible());

    Form->frHome->HomeButtons[5]->Click();  // Photos
    EXPECT_EQ(Form->GetHeight(), 628);
    // 314 is half the new height of 628, so the grown form is centred vertically again.
    EXPECT_EQ(Form->GetTop(), Screen()->GetHeight() / 2 - 314);
    EXPECT_FALSE(Form->frHome->GetVisible());
    EXPECT_TRUE(Form->frMain->GetVisible());
    EXPECT_EQ(Form->frMain->ModuleIndex, 4);
    EXPECT_EQ(Form->frMain->FrameKind, fkModule);
    EXPECT_EQ(Screen()->GetCursor(), crDefault);
}

// The four links at the bottom of the left panel: each inside the panel,
// its top FromBottom pixels above the panel's bottom edge, at the smallest
// size and after two resizes.
TEST_F(MainForm, TheLeftPanelLinksSitAtItsBottomAtEverySize) {
    Make();
    Form->Show();
    Form->frHome->HomeButtons[5]->Click();
    TfrMain* main = Form->frMain;
    const struct {
        TControl* Button;
        int32_t FromBottom;
    } links[] = {{main->btnVersion, 30}, {main->btnLiveChat, 56}, {main->btnMyAccount, 82},
                 {main->btnSupportCenter, 108}};
    for (const auto& [width, height] : std::initializer_list<std::pair<int32_t, int32_t>>{
             {700, 500}, {950, 600}, {1000, 1020}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        Form->SetBounds(0, 0, width, height);
        Application()->ProcessMessages();
        const int32_t panelHeight = main->LeftPanel->GetClientHeight();
        ASSERT_GT(panelHeight, 300);
        for (const auto& link : links) {
            SCOPED_TRACE(link.Button->GetCaption());
            const TRect r = link.Button->GetBoundsRect();
            EXPECT_EQ(r.Top, panelHeight - link.FromBottom);
            EXPECT_EQ(r.Left, 8);
            EXPECT_EQ(r.Right, 138);
            // Seven tabs of 41 pixels starting at 16 end at 303. The highest link starts 108 above
            // the bottom, so the panel needs at least 411 pixels.
            EXPECT_GE(r.Top, 16 + 7 * 41);  // under the tabs
            EXPECT_LE(r.Bottom, panelHeight);
            EXPECT_TRUE(link.Button->Showing());
        }
    }
}

TEST_F(MainForm, ExitIsAskedAndYesFinalisesEveryModule) {
    Make();
    Form->Show();
    Form->ShowModule(0);
    Form->frMain->SelectModule(5);
    ASSERT_EQ(Count(ReadText(LogName), "initialize"), 2);
    Boxes->Answers = {IDNO};
    EXPECT_FALSE(Form->CloseQuery());
    ASSERT_EQ(Boxes->Shown.size(), 1u);
    EXPECT_EQ(Boxes->Shown[0].Text, "Exit now?");
    EXPECT_EQ(Boxes->Shown[0].Caption, Application()->Title);
    EXPECT_EQ(Boxes->Shown[0].Flags, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(Count(ReadText(LogName), "finalize"), 0);
    Boxes->Answers = {IDYES};
    EXPECT_TRUE(Form->CloseQuery());
    Application()->SetMainForm(nullptr);
    Form.reset();
    // Exactly two, one for each module opened: closing and destroying the form must not finalise a
    // module twice.
    EXPECT_EQ(Count(ReadText(LogName), "finalize"), 2);
}

TEST_F(MainForm, HintsIdleAndShortcutsReachTheModuleShown) {
    Make();
    Form->Show();
    Form->ShowModule(0);
    TQnModuleContainer* pc = Shown();
    ASSERT_NE(pc, nullptr);
    // The cast isn't checked by the compiler, so the signature must match the function the test
    // module exports.
    auto rest = reinterpret_cast<void (*)(HWND)>(GetProcAddress(pc->GetLibraryHandle(), "TestRestOnButton"));
    rest(pc->GetContainerHandle());
    EXPECT_EQ(Form->frMain->HintLine->GetCaption(), "a b");

    auto idle = reinterpret_cast<int (*)()>(GetProcAddress(pc->GetLibraryHandle(), "TestIdleCalls"));
    // Pending messages are handled first, so that the count taken next changes only through the
    // direct call to OnIdle.
    Application()->ProcessMessages();
    const int before = idle();
    bool done = false;
    Application()->OnIdle(Application(), done);
    EXPECT_TRUE(done);
    EXPECT_EQ(idle(), before + 1);
    Application()->Minimize();
    // While minimised, the idle call must not reach the module, so the count stays at one above
    // the start.
    Application()->OnIdle(Application(), done);
    Application()->Restore();
    EXPECT_EQ(idle(), before + 1);

    auto runs = reinterpret_cast<int (*)()>(GetProcAddress(pc->GetLibraryHandle(), "TestActionRuns"));
    const int ran = runs();
    TWMKey key{WM_KEYDOWN, 'R', ssCtrl, 0};
    EXPECT_TRUE(Form->IsShortCut(key));
    EXPECT_EQ(runs(), ran + 1);
}

TEST_F(MainForm, FormatFailuresShowAsPlainBoxes) {
    Make();
    try {
        throw EFormatNonHardException("The file is not a document.");
    } catch (...) {
        // Called inside the catch block because no exception is passed: it has to be the one being
        // handled at that moment.
        Application()->HandleException(nullptr);
    }
    try {
        throw std::runtime_error("broken");
    } catch (...) {
        Application()->HandleException(nullptr);
    }
    ASSERT_EQ(Boxes->Shown.size(), 2u);
    EXPECT_EQ(Boxes->Shown[0].Kind, bkMessageBox);
    EXPECT_EQ(Boxes->Shown[0].Text, "The file is not a document.");
    EXPECT_EQ(Boxes->Shown[1].Kind, bkExceptionReport);
}

TEST_F(MainForm, ARecreatedWindowIsTheModulesNewOwner) {
    Make();
    Form->Show();
    Form->ShowModule(0);
    TQnModuleContainer* pc = Shown();
    auto owner = reinterpret_cast<HWND (*)()>(GetProcAddress(pc->GetLibraryHandle(), "TestOwnerWindow"));
    EXPECT_EQ(owner(), Form->GetHandle());
    // The form may get a different window handle here, so the check below asks for it afresh and
    // expects the module to have been told.
    Form->RecreateWnd();
    EXPECT_EQ(owner(), Form->GetHandle());
}

}  // namespace
