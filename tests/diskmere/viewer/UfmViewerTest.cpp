// The file viewer window over files of a FAT volume made by mkfs.fat and
// mcopy and read as the files page reads them, over plain files, pictures
// made by ImageMagick and compound documents made by gsf: the form and its
// menus, the code-page table, the text and picture pages, the document
// recognition, progress, cancel and closing, the large-file refusal and the
// font dialog, each in a real window.
#include "diskmere/viewer/UfmViewer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "engine/drives/QnDrivesInterface.h"
#include "engine/files/FatProcessorFixture.h"
#include "engine/images/ImagesTestSupport.h"
#include "engine/startup/QnEngineStartup.h"
#include "modulecommon/QnModulesCommon.h"
#include "platform/CodePageConversions.h"
#include "platform/CodePages.h"
#include "platform/Dispatcher.h"
#include "platform/Files.h"
#include "FatVolumeFiles.h"
#include "SparseFile.h"
#include "support/TestSupport.h"
#include "ui/Dialogs.h"
#include "ui/Grab.h"
#include "ui/Input.h"
#include "ui/UITestSupport.h"
#include "ui/WindowApi.h"

namespace {

using qntest::RunOrFail;
using qntest::ShellQuote;

std::string U8(const WideString& S) { return Utf16ToUtf8(S); }
// The character part of a full hex line: its last 16 characters.
std::string Chars(const WideString& Line) { return U8(Line.substr(Line.size() < 16 ? 0 : Line.size() - 16)); }

void SaveGrab(TWinControl* Control, const std::string& Name) {
    if (const char* dir = std::getenv("QN_UI_GRABS")) GrabControlToPNG(Control, std::string(dir) + "/" + Name + ".png");
}

// The grabbed pixel as a BGR colour.
TColor GrabbedColour(const TGrabbedImage& Image, int32_t X, int32_t Y) {
    const uint32_t rgb = Image.Pixel(X, Y) & 0xFFFFFF;
    return static_cast<TColor>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | (rgb >> 16));
}

bool Reddish(TColor C) { return GetRValue(C) > 200 && GetGValue(C) < 60 && GetBValue(C) < 60; }
bool Bluish(TColor C) { return GetBValue(C) > 200 && GetRValue(C) < 60 && GetGValue(C) < 60; }

// Whether any pixel of the rectangle differs from Background.
bool HasInk(const TGrabbedImage& Image, const TRect& R, TColor Background) {
    for (int32_t y = R.Top; y < R.Bottom; ++y)
        for (int32_t x = R.Left; x < R.Right; ++x)
            if (GrabbedColour(Image, x, y) != Background) return true;
    return false;
}

// A stream over bytes that calls OnRead before each read and tells when it
// is freed.
class TWatchedStream : public TStream64 {
public:
    TWatchedStream(std::vector<uint8_t> Data, bool* Freed) : FData(std::move(Data)), FFreed(Freed) {}
    ~TWatchedStream() override {
        if (FFreed) *FFreed = true;
    }
    int64_t Read64(void* Buffer, int64_t Count) override {
        ++Reads;
        if (OnRead) OnRead(Reads);
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(Count, static_cast<int64_t>(FData.size()) - FPos));
        if (n > 0) std::memcpy(Buffer, FData.data() + FPos, static_cast<size_t>(n));
        FPos += n;
        return n;
    }
    int64_t Write64(const void*, int64_t) override { return 0; }
    int64_t Seek64(int64_t Offset, uint16_t Origin) override {
        const int64_t base = Origin == soFromBeginning ? 0 : Origin == soFromCurrent ? FPos : static_cast<int64_t>(FData.size());
        FPos = std::max<int64_t>(0, base + Offset);
        return FPos;
    }
    std::function<void(int64_t Read)> OnRead;
    int64_t Reads = 0;

private:
    std::vector<uint8_t> FData;
    int64_t FPos = 0;
    bool* FFreed;
};

struct ViewerTest : ::testing::Test {
    void SetUp() override {
        qntest::Settle();
        Screen()->SetSize(1024, 768);
        SavedCodePage = GetLastCodePage();
        Owner = std::make_unique<TComponent>(nullptr);
    }
    void TearDown() override {
        Owner.reset();
        qntest::Settle();
        Screen()->SetSize(0, 0);
        SetLastCodePage(SavedCodePage);
        Application()->OnException = nullptr;
    }
    // A viewer owned by the test's owner, opened on Stream.
    TfmViewer* Open(TStream64* Stream, const std::string& Name) {
        auto* viewer = new TfmViewer(Owner.get());
        viewer->Execute(Stream, Name);
        Application()->ProcessMessages();
        return viewer;
    }
    TfmViewer* OpenFile(const std::string& Path, const std::string& Name) {
        return Open(new TFileStream64(Path, fmOpenRead), Name);
    }
    static bool LabelsShown(const TfmViewer* V) {
        return V->lbNotPreviewableTop->GetVisible() && V->lbNotPreviewableBottom->GetVisible();
    }
    static bool LabelsHidden(const TfmViewer* V) {
        return !V->lbNotPreviewableTop->GetVisible() && !V->lbNotPreviewableBottom->GetVisible();
    }
    static std::string Panel(const TfmViewer* V, int32_t I) { return V->StatusBar->Panels.GetItem(I)->GetText(); }

    qntest::TempDir Dir;
    std::unique_ptr<TComponent> Owner;
    int32_t SavedCodePage = 0;
};

}  // namespace

// The table the menu names the pages from: 128 pages in ascending order,
// every name after a blank, with the four the menu is known to show.
TEST(ViewerCodePageTable, AscendingWithTheKnownNames) {
    const TCodePageName* table = CodePageNames();
    for (size_t i = 0; i < CodePageNamesCount; ++i) {
        ASSERT_NE(table[i].Name, nullptr);
        EXPECT_EQ(table[i].Name[0], ' ') << table[i].Number;
        EXPECT_GT(std::strlen(table[i].Name), 1u) << table[i].Number;
        if (i > 0) EXPECT_LT(table[i - 1].Number, table[i].Number) << i;
    }
    EXPECT_EQ(table[0].Number, 37);
    EXPECT_EQ(table[CodePageNamesCount - 1].Number, 65001);
    struct {
        int32_t Number;
        const char* Name;
    } known[] = {{37, " IBM EBCDIC (US-Canada)"}, {437, " OEM United States"}, {65000, " Unicode (UTF-7)"},
                 {65001, " Unicode (UTF-8)"},     {1251, " Cyrillic (Windows)"}};
    for (const auto& k : known) {
        ASSERT_NE(CodePageName(k.Number), nullptr) << k.Number;
        EXPECT_STREQ(CodePageName(k.Number), k.Name);
    }
    for (int32_t missing : {0, -1, 36, 438, 65002, 12345}) EXPECT_EQ(CodePageName(missing), nullptr) << missing;
}

// The first 512 bytes decide: a compound-file header that fits the file,
// "{\rtf", or neither.
TEST(ViewerDocumentKind, FromTheFirstBytes) {
    uint8_t head[512] = {};
    EXPECT_EQ(DocumentKindOf(head, 0), vdkNone);
    std::memcpy(head, "{\\rtf1\\ansi", 11);
    EXPECT_EQ(DocumentKindOf(head, 11), vdkRichText);
    std::memcpy(head, "{\\rt", 4);
    head[4] = 0;
    EXPECT_EQ(DocumentKindOf(head, 4), vdkNone);
    // The signature alone is not a header.
    const uint8_t magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memset(head, 0xFF, sizeof head);
    std::memcpy(head, magic, 8);
    EXPECT_EQ(DocumentKindOf(head, 512), vdkNone);
    EXPECT_EQ(DocumentKindOf(head, -5), vdkNone);
}

// The form, its pages, buttons and menus, its own window, and its picture.
TEST_F(ViewerTest, FormPagesButtonsAndMenus) {
    auto* other = new TForm(Owner.get());
    other->SetBounds(0, 0, 100, 100);
    other->Show();
    Application()->OwnerWindow = other->GetHandle();
    auto* viewer = Open(new TMemoryStream64(std::vector<uint8_t>{'a', 'b', 'c'}), "abc.bin");
    auto* owned = new TForm(Owner.get());
    owned->Show();
    Application()->OwnerWindow = nullptr;
    // A window of its own: no owner window, not even the facade's, which
    // owns the other forms.
    EXPECT_EQ(viewer->GetOwnerWindow(), nullptr);
    EXPECT_EQ(owned->GetOwnerWindow(), other->GetHandle());
    owned->Hide();
    EXPECT_EQ(viewer->GetCaption(), "File Viewer");
    EXPECT_EQ(viewer->GetWidth(), 589);
    EXPECT_EQ(viewer->GetHeight(), 414);
    EXPECT_NEAR(viewer->GetLeft(), (1024 - 589) / 2, 1);
    EXPECT_NEAR(viewer->GetTop(), (768 - 414) / 2, 1);
    EXPECT_TRUE(viewer->KeyPreview);
    ASSERT_EQ(viewer->StatusBar->Panels.GetCount(), 3);
    EXPECT_EQ(viewer->StatusBar->Panels.GetItem(0)->GetWidth(), 300);
    EXPECT_EQ(viewer->StatusBar->Panels.GetItem(1)->GetWidth(), 100);
    EXPECT_EQ(viewer->StatusBar->Panels.GetItem(2)->GetWidth(), 50);
    EXPECT_EQ(Panel(viewer, 0), "abc.bin");
    EXPECT_EQ(Panel(viewer, 1), "Done.");
    EXPECT_EQ(viewer->tsText->GetCaption(), "Text");
    EXPECT_EQ(viewer->tsPicture->GetCaption(), "Picture");
    EXPECT_EQ(viewer->Pages->GetActivePage(), viewer->tsText);
    EXPECT_FALSE(viewer->tsPicture->GetTabVisible());
    EXPECT_FALSE(viewer->tsAdditional->GetTabVisible());
    EXPECT_EQ(viewer->UTV->GetFont().Name, "Courier New");
    EXPECT_FALSE(viewer->sbPicture->AllowAutoScroll);
    EXPECT_EQ(viewer->FontDialog->Font, viewer->UTV->GetFont());

    // The buttons after the load: "Cancel" off, the others on.
    std::vector<std::string> captions;
    for (int32_t i = 0; i < viewer->ToolBar->GetButtonCount(); ++i)
        captions.push_back(viewer->ToolBar->GetButton(i)->GetCaption());
    EXPECT_EQ(captions, (std::vector<std::string>{"Select Font", "Formats", "Code Pages", "Cancel"}));
    EXPECT_EQ(viewer->tbFormats->GetDropdownMenu(), viewer->MIFormats);
    EXPECT_EQ(viewer->tbCodePages->GetDropdownMenu(), viewer->MICPs);
    EXPECT_FALSE(viewer->tbCancel->GetEnabled());
    for (TToolButton* b : {viewer->tbSelectFont, viewer->tbFormats, viewer->tbCodePages}) EXPECT_TRUE(b->GetEnabled());

    // One radio item per format, checked at "Hex".
    TMenuItem* formats = viewer->MIFormats->GetItems();
    ASSERT_EQ(formats->GetCount(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(formats->GetItem(i)->Caption, TextFormats()[static_cast<size_t>(i)].Name);
        EXPECT_EQ(formats->GetItem(i)->Tag, i);
        EXPECT_TRUE(formats->GetItem(i)->RadioItem);
        EXPECT_EQ(formats->GetItem(i)->Checked, i == 0);
    }
    // "Unicode", then every page of the system in ascending order.
    TMenuItem* pages = viewer->MICPs->GetItems();
    const std::vector<uint32_t> system = SystemCodePages();
    ASSERT_EQ(pages->GetCount(), static_cast<int32_t>(system.size()) + 1);
    EXPECT_EQ(pages->GetItem(0)->Caption, "Unicode");
    EXPECT_EQ(pages->GetItem(0)->Tag, -1);
    for (size_t i = 0; i < system.size(); ++i) {
        TMenuItem* item = pages->GetItem(static_cast<int32_t>(i) + 1);
        const int32_t number = static_cast<int32_t>(system[i]);
        const char* name = CodePageName(number);
        EXPECT_EQ(item->Tag, number);
        EXPECT_EQ(item->Caption, std::to_string(number) + "       " + (name ? name : ""));
        EXPECT_EQ(item->Checked, system[i] == GetACP()) << number;
    }
    EXPECT_EQ(viewer->CodePageItem(65001)->Caption, "65001        Unicode (UTF-8)");

    // The picture: the tab row and the tool bar over the labels and the view.
    SaveGrab(viewer, "viewer-form");
    const TGrabbedImage picture = GrabControl(viewer);
    EXPECT_EQ(picture.Width, viewer->GetClientWidth());
    const TPoint viewAt = viewer->UTV->ClientToScreen({0, 0});
    const TPoint formAt = viewer->ClientToScreen({0, 0});
    const int32_t vx = viewAt.X - formAt.X, vy = viewAt.Y - formAt.Y;
    // The view's window colour well right of the 3 characters and in the last row.
    EXPECT_EQ(GrabbedColour(picture, vx + viewer->UTV->GetWidth() / 2, vy + viewer->UTV->GetHeight() / 2),
              static_cast<TColor>(ColorToRGB(clWindow)));
    // The first row holds the hex line's text.
    EXPECT_TRUE(HasInk(picture, {vx + 4, vy + 3, vx + 200, vy + 3 + viewer->UTV->GetCharHeight()},
                       static_cast<TColor>(ColorToRGB(clWindow))));
    // The labels' text above and below the view.
    const TPoint topAt = viewer->lbNotPreviewableTop->ClientToScreen({0, 0});
    const TPoint bottomAt = viewer->lbNotPreviewableBottom->ClientToScreen({0, 0});
    const TColor face = static_cast<TColor>(ColorToRGB(clBtnFace));
    EXPECT_TRUE(HasInk(picture, {topAt.X - formAt.X, topAt.Y - formAt.Y, topAt.X - formAt.X + 580, topAt.Y - formAt.Y + 17}, face));
    EXPECT_TRUE(HasInk(picture, {bottomAt.X - formAt.X, bottomAt.Y - formAt.Y, bottomAt.X - formAt.X + 580, bottomAt.Y - formAt.Y + 17},
                       face));
    // Tool bar, label, view and label follow one another down the page.
    EXPECT_EQ(viewer->lbNotPreviewableTop->GetTop(), viewer->ToolBar->GetHeight());
    EXPECT_EQ(viewer->UTV->GetTop(), viewer->lbNotPreviewableTop->GetTop() + viewer->lbNotPreviewableTop->GetHeight());
    EXPECT_EQ(viewer->lbNotPreviewableBottom->GetTop(), viewer->UTV->GetTop() + viewer->UTV->GetHeight());
    EXPECT_EQ(viewer->lbNotPreviewableBottom->GetTop() + viewer->lbNotPreviewableBottom->GetHeight(),
              viewer->tsText->GetClientHeight());
}

// The buttons open their menus under them, by the arrow and by the button
// part; an item chosen there runs after the menu closes.
TEST_F(ViewerTest, ButtonsOpenTheirMenus) {
    std::vector<uint8_t> bytes(64);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xC0 + i);
    TfmViewer* viewer = Open(new TMemoryStream64(bytes), "menus.bin");
    qntest::Settle();
    struct TCase {
        TToolButton* Button;
        bool Arrow;
        TMenuItem* Item;
    } cases[] = {
        {viewer->tbCodePages, true, viewer->CodePageItem(1251)},
        {viewer->tbCodePages, false, viewer->CodePageItem(437)},
        {viewer->tbFormats, true, viewer->FormatItem(1)},
        {viewer->tbFormats, false, viewer->FormatItem(0)},
    };
    std::vector<std::string> log;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Button->GetCaption() + (c.Arrow ? " arrow" : " button"));
        TPopupMenu* menu = c.Button->GetDropdownMenu();
        TMenuItem* item = c.Item;
        GetDispatcher()->Post([menu, item] {
            if (menu->IsOpen()) item->Click();
            else menu->CloseMenu();
        });
        const TRect arrow = c.Button->ArrowRect();
        Mouse()->MoveTo(c.Button, c.Arrow ? (arrow.Left + arrow.Right) / 2 : 5, 10);
        Mouse()->Click();
        qntest::Settle();
        EXPECT_EQ(menu->GetPopupPoint(), c.Button->ClientToScreen({0, c.Button->GetHeight()}));
        EXPECT_TRUE(item->Checked);
    }
    EXPECT_EQ(viewer->GetCurCP(), 437);
    EXPECT_EQ(GetLastCodePage(), 437);
    EXPECT_EQ(viewer->GetCurFormat(), 0);
    EXPECT_EQ(Chars(viewer->UTV->GetLine(0)), "└┴┬├─┼╞╟╚╔╩╦╠═╬╧");
    // The "Select Font" button opens the dialog.
    auto dialogs = std::make_shared<TScriptedFontDialogs>();
    SetFontDialogService(dialogs);
    Mouse()->MoveTo(viewer->tbSelectFont, 5, 10);
    Mouse()->Click();
    qntest::Settle();
    EXPECT_EQ(dialogs->Shown.size(), 1u);
    SetFontDialogService(nullptr);
}

// Files of a FAT volume opened as the files page opens them: the disk
// stream of the device and the file's data stream over it.
TEST_F(ViewerTest, FilesOfAFatVolumeInHexAndInAnotherCodePage) {
    for (const char* tool : {"mkfs.fat", "mcopy", "od"}) QN_REQUIRE_TOOL(tool);
    std::vector<uint8_t> binary = qntest::RandomBytes(5000, 135);
    binary[0] = 0;
    qntest::WriteFileBytes(Dir.File("data.bin"), binary);
    std::vector<uint8_t> cyrillic(64);
    for (size_t i = 0; i < cyrillic.size(); ++i) cyrillic[i] = static_cast<uint8_t>(0xC0 + i);
    qntest::WriteFileBytes(Dir.File("cyr.bin"), cyrillic);
    TFatVolumeFiles volume(Dir, {"data.bin", "cyr.bin"});
    ASSERT_TRUE(volume.Ready());
    auto open = [&](const std::string& Name) -> TfmViewer* {
        auto stream = volume.Open(Name);
        return stream ? Open(stream.release(), Name) : nullptr;
    };

    TfmViewer* viewer = open("DATA.BIN");
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->GetCurFormat(), 0);
    EXPECT_TRUE(LabelsShown(viewer));
    EXPECT_EQ(Panel(viewer, 0), "DATA.BIN");
    EXPECT_EQ(Panel(viewer, 1), "Done.");
    EXPECT_EQ(viewer->GetDocumentKind(), vdkNone);
    // The first lines are od's lines of the same bytes.
    ASSERT_EQ(viewer->UTV->GetLinesCount(), (5000 + 15) / 16);
    const std::string od = RunOrFail("od -An -tx1 -v -w16 -N64 " + ShellQuote(Dir.File("data.bin")));
    size_t pos = 0;
    for (int64_t i = 0; i < 4; ++i) {
        const size_t end = od.find('\n', pos);
        std::string want = od.substr(pos + 1, end - pos - 1);
        pos = end + 1;
        for (char& c : want) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        const std::string line = U8(viewer->UTV->GetLine(i));
        EXPECT_EQ(line.substr(0, 6), std::string(i == 0 ? "0000" : i == 1 ? "0010" : i == 2 ? "0020" : "0030") + "  ");
        EXPECT_EQ(line.substr(6, 47), want) << i;
    }
    // Both bars of the view are there, the vertical one with a thumb.
    const TRect thumb = ScrollBarPartRect(viewer->UTV, SB_VERT, sbpThumb);
    EXPECT_GT(thumb.Bottom - thumb.Top, 0);
    const TRect right = ScrollBarPartRect(viewer->UTV, SB_HORZ, sbpLineDown);
    EXPECT_GT(right.Right - right.Left, 0);
    SaveGrab(viewer, "viewer-fat-hex");

    // Code page 1251 chosen here shows the bytes in it, and the next viewer
    // starts with it.
    TfmViewer* first = open("CYR.BIN");
    ASSERT_NE(first, nullptr);
    first->CodePageItem(1251)->Click();
    EXPECT_EQ(first->GetCurCP(), 1251);
    EXPECT_EQ(first->UTV->GetCodePage(), 1251);
    EXPECT_TRUE(first->CodePageItem(1251)->Checked);
    EXPECT_FALSE(first->CodePageItem(GetACP())->Checked);
    EXPECT_EQ(GetLastCodePage(), 1251);
    EXPECT_EQ(Chars(first->UTV->GetLine(0)), "АБВГДЕЖЗИЙКЛМНОП");
    EXPECT_EQ(Panel(first, 1), "Done.");
    TfmViewer* second = open("CYR.BIN");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetCurCP(), 1251);
    EXPECT_TRUE(second->CodePageItem(1251)->Checked);
    EXPECT_EQ(Chars(second->UTV->GetLine(3)), "рстуфхцчшщъыьэюя");
    EXPECT_EQ(Chars(second->UTV->GetLine(1)), "РСТУФХЦЧШЩЪЫЬЭЮЯ");
    // "Unicode": the bytes as UTF-16 characters, 8 a line.
    second->CodePageItem(-1)->Click();
    EXPECT_EQ(second->UTV->GetCodePage(), -1);
    EXPECT_EQ(GetLastCodePage(), -1);
    SaveGrab(second, "viewer-fat-unicode");
}

// ".txt" (in any case) hides the labels; under 2,000,000 bytes it switches
// to "Formatted Text".
TEST_F(ViewerTest, TextFilesByNameAndSize) {
    struct {
        const char* Name;
        int64_t Size;
        int32_t Format;
        bool Labels;
    } rows[] = {
        {"small.txt", 1999999, 2, false},
        {"large.TXT", 2000000, 0, false},
        {"short.Txt", 10, 2, false},
        {"empty.txt", 0, 2, false},
        {"small.log", 1999999, 0, true},
        {"txt", 10, 0, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Name);
        std::vector<uint8_t> bytes(static_cast<size_t>(r.Size));
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = i % 80 == 79 ? '\n' : static_cast<uint8_t>('a' + i % 26);
        qntest::WriteFileBytes(Dir.File(r.Name), bytes);
        TfmViewer* viewer = OpenFile(Dir.File(r.Name), r.Name);
        EXPECT_EQ(viewer->GetCurFormat(), r.Format);
        EXPECT_TRUE(viewer->FormatItem(r.Format)->Checked);
        EXPECT_EQ(LabelsShown(viewer), r.Labels);
        EXPECT_EQ(LabelsHidden(viewer), !r.Labels);
        EXPECT_EQ(Panel(viewer, 1), "Done.");
        if (r.Format == 2 && r.Size > 80) {
            EXPECT_EQ(viewer->UTV->GetLinesCount(), (r.Size + 79) / 80);
            EXPECT_EQ(U8(viewer->UTV->GetLine(0)).substr(0, 5), "abcde");
        }
        // Without the labels the view reaches from the tool bar to the
        // page's bottom.
        if (!r.Labels)
            EXPECT_EQ(viewer->UTV->GetTop() + viewer->UTV->GetHeight(), viewer->tsText->GetClientHeight());
        if (std::string(r.Name) == "small.txt") SaveGrab(viewer, "viewer-formatted-text");
        viewer->Close();
        qntest::Settle();
    }
}

// Pictures: the page, the form's size, a cut JPEG and a text file that is
// named like one.
TEST_F(ViewerTest, PicturesOnThePicturePage) {
    QN_REQUIRE_TOOL("convert");
    const std::string jpeg = Dir.File("pic.jpg");
    RunOrFail("convert -size 700x500 xc:red -fill blue -draw \"rectangle 0,250 699,499\" -quality 92 " +
              ShellQuote(jpeg));
    TfmViewer* viewer = OpenFile(jpeg, "pic.jpg");
    EXPECT_TRUE(qntest::Boxes().Shown.empty());
    EXPECT_EQ(viewer->Pages->GetActivePage(), viewer->tsPicture);
    EXPECT_TRUE(viewer->tsPicture->GetTabVisible());
    EXPECT_FALSE(viewer->tsAdditional->GetTabVisible());
    EXPECT_TRUE(LabelsHidden(viewer));
    EXPECT_EQ(viewer->Image->GetWidth(), 700);
    EXPECT_EQ(viewer->Image->GetHeight(), 500);
    EXPECT_EQ(viewer->pnPicture->GetWidth(), 700);
    EXPECT_EQ(viewer->pnPicture->GetHeight(), 500);
    // The form grew by the picture: the box shows all of it.
    EXPECT_EQ(viewer->sbPicture->GetClientWidth(), 700);
    EXPECT_EQ(viewer->sbPicture->GetClientHeight(), 500);
    EXPECT_LE(viewer->GetWidth(), 1024);
    EXPECT_LE(viewer->GetHeight(), 768);
    // The text page still reads the file.
    EXPECT_GT(viewer->UTV->GetLinesCount(), 0);
    EXPECT_EQ(U8(viewer->UTV->GetLine(0)).substr(0, 13), "0000  FF D8 F");
    SaveGrab(viewer, "viewer-picture");
    const TGrabbedImage box = GrabControl(viewer->sbPicture);
    EXPECT_TRUE(Reddish(GrabbedColour(box, 10, 10)));
    EXPECT_TRUE(Reddish(GrabbedColour(box, 690, 240)));
    EXPECT_TRUE(Bluish(GrabbedColour(box, 10, 260)));
    EXPECT_TRUE(Bluish(GrabbedColour(box, 690, 490)));
    viewer->Close();
    qntest::Settle();

    // A small screen: the form stops at its right and bottom edges.
    Screen()->SetSize(650, 450);
    viewer = OpenFile(jpeg, "pic.jpg");
    EXPECT_EQ(viewer->Pages->GetActivePage(), viewer->tsPicture);
    EXPECT_EQ(viewer->GetWidth(), 650);
    EXPECT_EQ(viewer->GetHeight(), 450);
    EXPECT_LT(viewer->sbPicture->GetClientWidth(), 700);
    viewer->Close();
    qntest::Settle();
    Screen()->SetSize(1024, 768);

    // Cut at half its length: the top part.
    std::vector<uint8_t> bytes = qntest::ReadFileBytes(jpeg);
    bytes.resize(bytes.size() / 2);
    qntest::WriteFileBytes(Dir.File("half.jpg"), bytes);
    viewer = OpenFile(Dir.File("half.jpg"), "half.jpg");
    EXPECT_EQ(viewer->Pages->GetActivePage(), viewer->tsPicture);
    EXPECT_EQ(viewer->Image->GetWidth(), 700);
    SaveGrab(viewer, "viewer-half-picture");
    const TGrabbedImage half = GrabControl(viewer->sbPicture);
    EXPECT_TRUE(Reddish(GrabbedColour(half, 10, 10)));
    EXPECT_FALSE(Bluish(GrabbedColour(half, 690, 490)));
    viewer->Close();
    qntest::Settle();

    // Text in a ".jpg": the library's message, and the text page as before.
    const std::string text = "Hello, viewer\n";
    qntest::WriteFileBytes(Dir.File("a.jpg"), std::vector<uint8_t>(text.begin(), text.end()));
    viewer = OpenFile(Dir.File("a.jpg"), "a.jpg");
    ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
    EXPECT_EQ(qntest::Boxes().Shown[0].Text, "Not a JPEG file: starts with 0x48 0x65");
    EXPECT_EQ(qntest::Boxes().Shown[0].Caption, "Error");
    EXPECT_EQ(qntest::Boxes().Shown[0].Flags & 0xF0, MB_ICONERROR);
    EXPECT_EQ(viewer->Pages->GetActivePage(), viewer->tsText);
    EXPECT_FALSE(viewer->tsPicture->GetTabVisible());
    EXPECT_TRUE(LabelsShown(viewer));
    EXPECT_EQ(U8(viewer->UTV->GetLine(0)).substr(0, 9), "0  48 65 ");
    viewer->FormatItem(2)->Click();
    EXPECT_EQ(U8(viewer->UTV->GetLine(0)), "Hello, viewer");
    viewer->Close();
    qntest::Settle();
}

// A compound document made by gsf and a file beginning with "{\rtf" are
// recognised; a plain text file is neither.
TEST_F(ViewerTest, WordAndRichTextDocumentsAreRecognised) {
    QN_REQUIRE_TOOL("gsf");
    const std::string part = Dir.File("WordDocument");
    qntest::WriteFileBytes(part, qntest::RandomBytes(9000, 7));
    RunOrFail("cd " + ShellQuote(Dir.Path()) + " && gsf createole doc.doc WordDocument");
    struct {
        std::string Name;
        std::vector<uint8_t> Bytes;
        TViewerDocumentKind Kind;
    } rows[] = {
        {"doc.doc", qntest::ReadFileBytes(Dir.File("doc.doc")), vdkWordDocument},
        {"a.rtf", {'{', '\\', 'r', 't', 'f', '1', ' ', 'x', '}'}, vdkRichText},
        {"plain.dat", {'p', 'l', 'a', 'i', 'n', '\n'}, vdkNone},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.Name);
        qntest::WriteFileBytes(Dir.File(r.Name), r.Bytes);
        TfmViewer* viewer = OpenFile(Dir.File(r.Name), r.Name);
        EXPECT_EQ(viewer->GetDocumentKind(), r.Kind);
        EXPECT_FALSE(viewer->tsPicture->GetTabVisible());
        // Rich text shows on the document page; the others stay on the text page.
        const bool document = r.Kind == vdkRichText;
        EXPECT_EQ(viewer->Pages->GetActivePage(), document ? viewer->tsAdditional : viewer->tsText);
        EXPECT_EQ(viewer->tsAdditional->GetTabVisible(), document);
        if (document) EXPECT_TRUE(LabelsHidden(viewer));
        // The recognition read the start and put the stream back: the text
        // view shows the file from its first byte.
        const std::string start = r.Bytes.size() > 0xFFF ? "0000  " : "0  ";
        EXPECT_EQ(U8(viewer->UTV->GetLine(0)).substr(0, start.size()), start);
        viewer->Close();
        qntest::Settle();
    }
}

// During a long load the progress runs, closing is refused and "Cancel"
// ends the load with the lines read so far; Esc then closes the window and
// the streams go.
TEST_F(ViewerTest, LoadProgressCancelAndClosing) {
    std::vector<uint8_t> bytes(1900000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = i % 100 == 99 ? '\n' : static_cast<uint8_t>('0' + i % 10);
    bool freed = false;
    auto* stream = new TWatchedStream(bytes, &freed);
    TfmViewer* viewer = Open(stream, "long.bin");
    ASSERT_EQ(viewer->GetCurFormat(), 0);
    std::vector<std::string> panels;
    bool closedWhileLoading = false;
    stream->Reads = 0;
    stream->OnRead = [&](int64_t Read) {
        panels.push_back(Panel(viewer, 1));
        if (Read == 2) PostMessage(viewer->GetHandle(), WM_CLOSE, 0, 0);
        if (Read == 6) {
            closedWhileLoading = !viewer->GetVisible();
            GetDispatcher()->Post([viewer] { viewer->tbCancel->Click(); });
        }
    };
    viewer->FormatItem(2)->Click();
    stream->OnRead = nullptr;
    EXPECT_FALSE(freed);
    EXPECT_FALSE(closedWhileLoading);
    EXPECT_TRUE(viewer->GetVisible());
    EXPECT_TRUE(viewer->GetCanceled());
    // Each block of 64 KiB moves the figure on by 3 or 4 in a hundred.
    std::vector<std::string> figures;
    for (const std::string& text : panels)
        if (figures.empty() || figures.back() != text) figures.push_back(text);
    // The first block was in the buffer already, read by the "Hex" view.
    ASSERT_GE(figures.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(figures.begin(), figures.begin() + 3),
              (std::vector<std::string>{"Loading 3%", "Loading 7%", "Loading 10%"}));
    EXPECT_EQ(Panel(viewer, 1), "Done.");
    // The lines read until the cancel: whole blocks, far from the 19,000.
    const int64_t lines = viewer->UTV->GetLinesCount();
    EXPECT_GT(lines, 0);
    EXPECT_LT(lines, 19000 / 2);
    EXPECT_EQ(U8(viewer->UTV->GetLine(0)), std::string("012345678901234567890123456789012345678901234567890123456789"
                                                       "012345678901234567890123456789012345678"));
    EXPECT_FALSE(viewer->tbCancel->GetEnabled());
    EXPECT_TRUE(viewer->tbFormats->GetEnabled());
    // A load that ran to its end reads every line.
    viewer->FormatItem(0)->Click();
    viewer->FormatItem(2)->Click();
    EXPECT_FALSE(viewer->GetCanceled());
    TMemoryStream64 whole(bytes);
    EXPECT_EQ(viewer->UTV->GetLinesCount(), TFormatedTextFormat(&whole, nullptr, 65001).GetLinesCount());
    EXPECT_GE(viewer->UTV->GetLinesCount(), 19000);

    // Esc in the view: the form sees it first.
    viewer->UTV->SetFocus();
    PressKey(viewer->UTV, VK_ESCAPE);
    qntest::Settle();
    EXPECT_TRUE(freed);
    EXPECT_EQ(Owner->GetComponentCount(), 0);
}

// A 2 GiB file pages through its end in "Hex"; "Formatted Text" refuses it
// through the application's exception handling, and the view stays usable.
TEST_F(ViewerTest, TwoGigabyteTextFile) {
    const std::string path = Dir.File("big.txt");
    if (!qntest::WriteSparseFile(path)) GTEST_SKIP() << "no room for a sparse file";
    TfmViewer* viewer = OpenFile(path, "big.txt");
    EXPECT_EQ(viewer->GetCurFormat(), 0);
    EXPECT_TRUE(LabelsHidden(viewer));
    const int64_t lines = qntest::SparseFileSize / 16;
    ASSERT_EQ(viewer->UTV->GetLinesCount(), lines);
    viewer->UTV->SetTopLineIndex(lines);
    EXPECT_GE(viewer->UTV->GetTopLineIndex(), lines - viewer->UTV->VisibleLines());
    EXPECT_EQ(U8(viewer->UTV->GetLine(lines - 1)).substr(0, 10), "7FFFFFF0  ");
    EXPECT_EQ(Chars(viewer->UTV->GetLine(lines - 1)), "0123456789ABCDEF");
    GrabControl(viewer);

    // The refusal reaches the application's exception handling, which the
    // launcher answers with a plain box of the message.
    std::vector<std::string> caught;
    Application()->OnException = [&caught](TComponent*, const std::exception_ptr& E) {
        try {
            std::rethrow_exception(E);
        } catch (const EFormatNonHardException& e) {
            caught.push_back(e.Message());
        } catch (...) {
            caught.push_back("another exception");
        }
    };
    viewer->GuardEvent([&] { viewer->FormatItem(2)->Click(); });
    EXPECT_EQ(caught, (std::vector<std::string>{"Can't view files bigger than 2 Mb."}));
    EXPECT_TRUE(qntest::Boxes().Shown.empty());
    EXPECT_EQ(viewer->UTV->GetLinesCount(), 0);
    EXPECT_EQ(Panel(viewer, 1), "Done.");
    EXPECT_FALSE(viewer->tbCancel->GetEnabled());
    EXPECT_TRUE(viewer->tbFormats->GetEnabled());
    SaveGrab(viewer, "viewer-refused");
    // Usable: "Text" shows it again.
    viewer->FormatItem(1)->Click();
    EXPECT_EQ(viewer->GetCurFormat(), 1);
    EXPECT_GT(viewer->UTV->GetLinesCount(), 0);
    EXPECT_EQ(U8(viewer->UTV->GetLine(0)).substr(10, 5), "START");
}

// Apply previews the dialog's font in the view, Cancel restores the former
// one, OK keeps the chosen one.
TEST_F(ViewerTest, FontDialogApplyCancelAndOk) {
    auto dialogs = std::make_shared<TScriptedFontDialogs>();
    SetFontDialogService(dialogs);
    TfmViewer* viewer = Open(new TMemoryStream64(std::vector<uint8_t>(300, 'x')), "x.bin");
    const TFont former = viewer->UTV->GetFont();
    const int32_t formerHeight = viewer->UTV->GetCharHeight();
    TFont larger = former;
    larger.SetSize(former.GetSize() * 2);
    std::vector<int32_t> heights;
    const TFDApplyEvent apply = viewer->FontDialog->OnApply;
    viewer->FontDialog->OnApply = [&](TComponent* Sender, HWND Wnd) {
        apply(Sender, Wnd);
        heights.push_back(viewer->UTV->GetCharHeight());
    };
    dialogs->Scripts.push_back({{larger}, std::nullopt});
    viewer->tbSelectFont->Click();
    ASSERT_EQ(dialogs->Shown.size(), 1u);
    EXPECT_EQ(dialogs->Shown[0].Font, former);
    EXPECT_EQ(dialogs->Shown[0].Options & (fdEffects | fdForceFontExist | fdNoSimulations | fdApplyButton),
              fdEffects | fdForceFontExist | fdNoSimulations | fdApplyButton);
    ASSERT_EQ(heights.size(), 1u);
    EXPECT_GT(heights[0], formerHeight);
    EXPECT_EQ(viewer->UTV->GetFont(), former);
    EXPECT_EQ(viewer->UTV->GetCharHeight(), formerHeight);

    // OK keeps the dialog's font.
    dialogs->Scripts.push_back({{}, larger});
    viewer->tbSelectFont->Click();
    EXPECT_EQ(viewer->UTV->GetFont(), larger);
    EXPECT_GT(viewer->UTV->GetCharHeight(), formerHeight);
    SaveGrab(viewer, "viewer-larger-font");
    const TGrabbedImage picture = GrabControl(viewer->UTV);
    // Two rows of the larger cell hold text.
    const TColor window = static_cast<TColor>(ColorToRGB(clWindow));
    const int32_t cell = viewer->UTV->GetCharHeight();
    EXPECT_TRUE(HasInk(picture, {2, 2 + cell, 300, 2 + 2 * cell}, window));
    SetFontDialogService(nullptr);
}

// A rich-text file opens on the "Document" page, and that page's box
// scrolls its view by the wheel, the arrows, the page keys and with Ctrl to
// either end.
TEST_F(ViewerTest, RichTextDocumentPageAndItsKeys) {
    std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Helvetica;}}{\\colortbl;\\red255\\green0\\blue0;}\\f0\\fs20 "
                      "{\\b\\cf1\\fs40 Red title}\\par ";
    for (int i = 1; i < 300; ++i) rtf += "Paragraph " + std::to_string(i) + "\\par ";
    rtf += "}";
    TfmViewer* viewer = Open(new TMemoryStream64(std::vector<uint8_t>(rtf.begin(), rtf.end())), "doc.bin");
    qntest::Settle();
    ASSERT_EQ(viewer->Pages->GetActivePage(), viewer->tsAdditional);
    EXPECT_EQ(viewer->tsAdditional->GetCaption(), "Document");
    EXPECT_TRUE(LabelsHidden(viewer));
    TJvxRichView* view = viewer->rvDocument;
    TSpecialScrollBox* box = viewer->sbDocument;
    ASSERT_TRUE(view && box);
    EXPECT_EQ(Utf16ToUtf8(view->GetDocument().Paragraphs[299].Text()), "Paragraph 299");
    EXPECT_EQ(Utf16ToUtf8(view->GetDocument().Paragraphs[0].Text()), "Red title");
    // The title in red at the top of the page.
    SaveGrab(viewer, "viewer-document");
    const TGrabbedImage grab = GrabControl(view);
    bool red = false;
    for (int32_t y = 0; y < 40 && !red; ++y)
        for (int32_t x = 0; x < 200 && !red; ++x) red = Reddish(GrabbedColour(grab, x, y));
    EXPECT_TRUE(red);
    box->SetFocus();
    const auto key = [&](uint16_t Key, bool Ctrl) {
        PressKey(box, Key, Ctrl ? ssCtrl : 0);
        qntest::Settle();
        return view->GetFirstVisibleLine();
    };
    EXPECT_EQ(view->GetFirstVisibleLine(), 0);
    WheelControl(box, 50, 50, -WHEEL_DELTA);
    EXPECT_EQ(view->GetFirstVisibleLine(), 1);
    WheelControl(box, 50, 50, WHEEL_DELTA);
    EXPECT_EQ(view->GetFirstVisibleLine(), 0);
    EXPECT_EQ(key(VK_DOWN, false), 1);
    EXPECT_EQ(key(VK_UP, false), 0);
    const int32_t page = key(VK_NEXT, false);
    EXPECT_GT(page, 5);
    EXPECT_EQ(key(VK_PRIOR, false), 0);
    const int32_t last = key(VK_END, true);
    EXPECT_GT(last, 250);
    EXPECT_LE(last, view->GetLineCount() - 1);
    EXPECT_EQ(key(VK_HOME, true), 0);
    EXPECT_EQ(key(VK_NEXT, true), last);
    EXPECT_EQ(key(VK_PRIOR, true), 0);
    // Home and End without Ctrl leave the view where it is.
    EXPECT_EQ(key(VK_END, false), 0);
    viewer->Close();
    qntest::Settle();
}
