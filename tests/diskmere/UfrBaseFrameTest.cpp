// The pages' base: the look it gives a page, the release that lets the
// running handler finish before the page goes (also with a menu open), the
// parent painting that leaves the page's controls out, and the header
// painting of the pages' lists on a grabbed tree.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../ui/UITestSupport.h"
#include "PageGrabs.h"
#include "controls/TwButton.h"
#include "diskmere/UfrBaseFrame.h"
#include "platform/Dispatcher.h"
#include "ui/Grab.h"
#include "ui/ExtCtrls.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"

using namespace diskmere;

namespace {

// A page that tells when it goes.
class TWatchedFrame : public TfrBaseFrame {
public:
    TWatchedFrame(TComponent* AOwner, bool& Freed) : TfrBaseFrame(AOwner), FFreed(Freed) {}
    ~TWatchedFrame() override { FFreed = true; }

private:
    bool& FFreed;
};

uint32_t Rgb(const TGrabbedImage& Image, int32_t X, int32_t Y) { return Image.Pixel(X, Y) & 0xFFFFFF; }

class BaseFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        qntest::Settle();
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(0, 0, 400, 300);
        Form->Show();
    }
    void TearDown() override {
        Form.reset();
        qntest::Settle();
    }
    std::unique_ptr<TForm> Form;
};

}  // namespace

TEST_F(BaseFrameTest, PageLook) {
    bool freed = false;
    auto* page = new TWatchedFrame(Form.get(), freed);
    EXPECT_EQ(page->GetColor(), PageColor);
    EXPECT_EQ(ColorToRGB(page->GetColor()), static_cast<uint32_t>(RGB(233, 238, 246)));
    EXPECT_EQ(page->GetFont().Name, "MS Shell Dlg 2");
    EXPECT_EQ(page->GetFont().GetSize(), 8);
    EXPECT_TRUE(page->GetAutoScroll());
    EXPECT_TRUE(page->VertScrollBar.Smooth && page->VertScrollBar.Tracking);
    EXPECT_TRUE(page->HorzScrollBar.Smooth && page->HorzScrollBar.Tracking);
    const TSizeConstraints none = page->GetConstraints();
    EXPECT_EQ(none.MinWidth + none.MinHeight + none.MaxWidth + none.MaxHeight, 0);
    // Without a parent its window sits under the owner's.
    page->HandleNeeded();
    EXPECT_EQ(page->GetParentWindow(), Form->GetHandle());
    delete page;
    EXPECT_TRUE(freed);
}

TEST_F(BaseFrameTest, ReleaseFromTheHandlerOfItsOwnButtonFreesThePageAfterTheHandler) {
    bool freed = false;
    auto* page = new TWatchedFrame(Form.get(), freed);
    page->SetAlign(alClient);
    page->SetParent(Form.get());
    auto* button = new TTwButton(page);
    button->SetBounds(10, 10, 80, 24);
    button->SetParent(page);
    bool aliveInHandler = false, parentlessInHandler = false;
    button->OnClick = [&](TComponent*) {
        page->Release();
        page->Release();  // harmless
        aliveInHandler = !freed;
        parentlessInHandler = page->GetParent() == nullptr && page->GetReleased();
    };
    qntest::Settle();
    ClickControl(button, 20, 12);
    EXPECT_TRUE(aliveInHandler);
    EXPECT_TRUE(parentlessInHandler);
    EXPECT_FALSE(Form->ContainsControl(page));
    Application()->ProcessMessages();
    EXPECT_TRUE(freed);
}

TEST_F(BaseFrameTest, ReleaseClosesTheMenuThePageHasOpen) {
    bool freed = false;
    auto* page = new TWatchedFrame(Form.get(), freed);
    page->SetParent(Form.get());
    auto* menu = new TPopupMenu(page);
    auto* item = new TMenuItem(menu);
    item->Caption = "Properties";
    menu->GetItems()->Add(item);
    bool openWhenReleased = false;
    // The page goes while its menu is shown: a posted call stands for the
    // session's page change.
    GetDispatcher()->Post([&] {
        openWhenReleased = menu->IsOpen();
        page->Release();
    });
    menu->Popup(10, 10);
    EXPECT_TRUE(openWhenReleased);
    EXPECT_FALSE(freed);  // Popup ran inside a handler of the page
    Application()->ProcessMessages();
    EXPECT_TRUE(freed);
}

TEST_F(BaseFrameTest, ParentPaintingOfThePageLeavesItsControlsOut) {
    bool freed = false;
    auto* page = new TWatchedFrame(Form.get(), freed);
    page->SetBounds(0, 0, 200, 100);
    page->SetParent(Form.get());
    auto* label = new TLabel(page);
    label->SetAutoSize(false);
    label->SetBounds(0, 0, 200, 100);
    label->SetColor(clRed);
    label->SetParent(page);
    auto* child = new TPanel(page);
    child->SetBounds(20, 20, 60, 40);
    child->SetParent(page);
    qntest::Settle();
    // What a styled button copies behind itself: the page's colour only.
    TBitmap behind(60, 40);
    PaintParentTo(child, behind.GetCanvas(), {-20, -20});
    TCanvas c;
    c.DrawOn(&behind);
    for (const TPoint p : {TPoint{0, 0}, TPoint{30, 20}, TPoint{59, 39}})
        EXPECT_EQ(ColorToRGB(c.GetPixel(p.X, p.Y)), ColorToRGB(PageColor)) << p.X << "," << p.Y;
    // The page's own painting shows the label.
    EXPECT_EQ(Rgb(GrabControl(page), 5, 5), 0xFF0000u);
}

// A 24-pixel header over one column 300 pixels wide.
TEST_F(BaseFrameTest, HeaderOfAListIsTheGradientWithItsEdgeLines) {
    auto recorder = std::make_shared<TTextRecorder>();
    SetTextRecorder(recorder);
    auto* tree = new TVirtualStringTree(Form.get());
    tree->SetBounds(0, 0, 320, 120);
    tree->SetParent(Form.get());
    tree->Header.SetHeight(24);
    tree->Header.SetOptions(hoVisible | hoOwnerDraw);
    TVirtualTreeColumn* column = tree->Header.Columns.Add();
    column->SetWidth(300);
    column->Text = "Device";
    bool rightBorder = true;
    tree->OnHeaderDrawQueryElements = TfrBaseFrame::VirtualTreeHeaderDrawQueryElements;
    tree->OnAdvancedHeaderDraw = [&](TVTHeader* Sender, THeaderPaintInfo& Info, uint32_t Elements) {
        Info.ShowRightBorder = rightBorder;
        TfrBaseFrame::VirtualTreeAdvancedHeaderDraw(Sender, Info, Elements);
    };
    uint32_t elements = 0;
    THeaderPaintInfo info;
    TfrBaseFrame::VirtualTreeHeaderDrawQueryElements(&tree->Header, info, elements);
    EXPECT_EQ(elements, static_cast<uint32_t>(hpeBackground));
    qntest::Settle();

    const TRect client = tree->GetClientInWindow();
    const int32_t l = client.Left, t = client.Top - 24;
    recorder->Calls.clear();
    TGrabbedImage picture = GrabControl(tree);
    diskmeretest::SaveGrab(tree, "header");
    // Under the banded fill of 100 bands over 24 rows, row 0 is band 2 and
    // row 21 band 89 (rows of band i start at round(0.24 i)).
    struct Row {
        int32_t Y;
        uint32_t Rgb;
    };
    const Row rows[] = {
        {0, 0xEFEEEE},   // RGB(239, 238, 238)
        {12, 0xE3DEDC},  // band 52: RGB(227, 222, 220)
        {21, 0xDAD2CF},  // RGB(218, 210, 207)
        {22, 0xC7C3BA},  // the line RGB(199, 195, 186)
        {23, 0xB6B2AA},  // the line RGB(182, 178, 170)
    };
    for (const Row& row : rows)
        for (int32_t x : {0, 150, 297}) EXPECT_EQ(Rgb(picture, l + x, t + row.Y), row.Rgb) << x << "," << row.Y;
    for (int32_t y : {0, 12, 23}) {
        EXPECT_EQ(Rgb(picture, l + 298, t + y), 0xB6B2AAu) << y;
        EXPECT_EQ(Rgb(picture, l + 299, t + y), 0xFFFFFFu) << y;
    }
    bool text = false;
    for (const TTextCall& call : recorder->Calls) text = text || call.Text == "Device";
    EXPECT_TRUE(text);
    // Without the right border the gradient runs to the column's edge.
    rightBorder = false;
    picture = GrabControl(tree);
    EXPECT_EQ(Rgb(picture, l + 299, t + 12), 0xE3DEDCu);
    EXPECT_EQ(Rgb(picture, l + 299, t + 23), 0xB6B2AAu);
    SetTextRecorder(nullptr);
}
