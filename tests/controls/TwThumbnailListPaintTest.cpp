// What the thumbnail list shows on a form: the colours of each item state,
// the options that change a cell, the caption as drawn, the owner's own
// caption drawing, the colours' changes, the area left around the cells, the
// faces of a style and the lists and style going away.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "../ui/UITestSupport.h"
#include "MaskedStyle.h"
#include "controls/TwThumbnailList.h"
#include "ui/Grab.h"
#include "ui/Input.h"
#include "ui/WideText.h"

namespace {

// The addresses of these elements serve as the items' data pointers. The vector is never resized,
// so a pointer handed to AddItem stays valid and can be compared later with ItemAt(Index).
std::vector<int> GItems(16);
void* ItemAt(int I) { return &GItems[static_cast<size_t>(I)]; }

// The colours the files page sets (BGR values).
constexpr TColor KThumbSelectedBk = 13222078, KThumbInactiveBk = 14999518;
constexpr TColor KNoThumbBorder = 11976896, KNoThumbBk = 16777215;
constexpr TColor KNoThumbActiveBorder = 5859432, KNoThumbActiveBk = 13612709, KNoThumbInactiveBk = 13553358;
constexpr TColor KThumbImageFrame = 6316128;
// The defaults the files page keeps.
constexpr TColor KThumbBorder = 6846584, KThumbBk = 12246493;

// These six colours all differ, so one probed pixel tells which layer was on top there: the
// control's ground, icon, overlay, state image, thumbnail or small icon.
constexpr TColor KControl = RGB(250, 240, 230);
constexpr TColor KIcon = RGB(40, 80, 160);
constexpr TColor KOverlay = RGB(250, 200, 0);
constexpr TColor KState = RGB(255, 255, 0);
constexpr TColor KThumb = RGB(255, 0, 0);
constexpr TColor KSmall = RGB(0, 150, 60);

// The base set for the fixture. Tests build variants from it with | to add an option and & ~ to
// take one out, so each row differs from the files page only in what it names.
constexpr uint32_t KFilesPage =
    tlvoGhostedLargeIcons | tlvoCheckboxes | tlvoFramedThumbImage | tlvoDrawFocusRect | tlvoTextHCenter;

// Cells of 68 x 64 boxes (pictures of 64 x 64) in 5 columns, 78 and 104
// apart from (2, 2); a caption "abc" (18 wide) lies at + 23 .. 45 and
// + 68 .. 83 of its cell.
TPoint CellAt(int Index) { return {78 * (Index % 5) + 2, 104 * (Index / 5) + 2}; }

// Turns a grabbed 0xAARRGGBB pixel into the 0x00BBGGRR order of TColor by swapping red and blue
// and dropping alpha. KIcon, RGB(40, 80, 160), is grabbed as 0xFF2850A0 and comes back as
// 0xA05028.
uint32_t Bgr(const TGrabbedImage& Image, int32_t X, int32_t Y) {
    const uint32_t argb = Image.Pixel(X, Y);
    return ((argb & 0xFF) << 16) | (argb & 0xFF00) | ((argb >> 16) & 0xFF);
}

// The layer's 50 % blend: each channel the mean of the two, rounded down.
uint32_t Mean(TColor A, TColor B) {
    // System colours such as clHighlight have to be resolved before they can be split into
    // channels. Example: KIcon over the white KNoThumbBk gives (40 + 255) / 2 = 147, (80 + 255) /
    // 2 = 167 and (160 + 255) / 2 = 207.
    const uint32_t a = ColorToRGB(A), b = ColorToRGB(B);
    return RGB(static_cast<uint8_t>((GetRValue(a) + GetRValue(b)) / 2),
               static_cast<uint8_t>((GetGValue(a) + GetGValue(b)) / 2),
               static_cast<uint8_t>((GetBValue(a) + GetBValue(b)) / 2));
}

// The caller owns the bitmap. Where SetUp passes Solid(...).get() straight to an image list, the
// bitmap is gone at the end of that statement, so the list cannot go on using it.
std::unique_ptr<TBitmap> Solid(int32_t W, int32_t H, TColor Color) {
    auto b = std::make_unique<TBitmap>(W, H);
    b->GetCanvas()->Brush.Color = Color;
    b->GetCanvas()->FillRect({0, 0, W, H});
    return b;
}

// Counts the requests to repaint.
class TCountingList : public TTwThumbsListView {
public:
    using TTwThumbsListView::TTwThumbsListView;
    // Counts first and then forwards, so the list still repaints as usual. The count is never
    // reset here; a test sets it to 0 just before the step it measures.
    void Invalidate() override {
        ++Invalidations;
        TTwThumbsListView::Invalidate();
    }
    // Keeps each rectangle in call order, also for several calls in a row; tests clear Rects
    // before the call they look at.
    void InvalidateRect(const TRect& R) override {
        Rects.push_back(R);
        TTwThumbsListView::InvalidateRect(R);
    }
    int Invalidations = 0;
    std::vector<TRect> Rects;
};

// Builds one form with the list under test, its image lists and a second list that can take the
// focus. Tests usually set a state with SetState, take a picture with Grab and probe pixels
// relative to CellAt.
class ThumbsPaint : public ::testing::Test {
protected:
    void SetUp() override {
        SetFontMetricsService(std::make_shared<TFixedFontMetrics>(6, 13));
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(0, 0, 500, 400);
        Large = new TImageList(Form.get());
        Large->SetSize(32, 32);
        Large->Add(Solid(32, 32, KIcon).get(), nullptr);
        // Fuchsia is the mask colour, so only the 8 x 8 square at the top left of this image is
        // opaque and the icon shows through the rest.
        auto overlay = Solid(32, 32, clFuchsia);
        overlay->GetCanvas()->Brush.Color = KOverlay;
        overlay->GetCanvas()->FillRect({0, 0, 8, 8});
        Large->AddMasked(overlay.get(), clFuchsia);
        // Makes image 1 available as overlay 0, the number that the large image handler returns
        // for item 0.
        Large->Overlay(1, 0);
        Small = new TImageList(Form.get());
        Small->Add(Solid(16, 16, KSmall).get(), nullptr);
        States = new TImageList(Form.get());
        States->Add(Solid(16, 16, KState).get(), nullptr);
        // At 40 x 30 the picture is smaller than the 64 x 64 limit, which leaves background
        // visible on all sides of it. Across, it starts at (68 - 40) / 2 = 14 in the box.
        Thumb = Solid(40, 30, KThumb);

        List = new TCountingList(Form.get());
        List->SetParent(Form.get());
        List->SetBorderStyle(bsNone);
        List->SetBounds(0, 0, 400, 300);
        List->SetColor(KControl);
        List->GetThumbnailSize()->SetMaxWidth(64);
        List->GetThumbnailSize()->SetMaxHeight(64);
        List->SetOptions(KFilesPage);
        // Selected and focused get equal colours here, so the colour tests cannot tell these two
        // states apart in the box; the style test does so with a different face for each. The
        // thumbnail's border and plain background are left at their defaults.
        TTwThumbsListViewColors* c = List->GetColors();
        c->SetThumbSelectedBk(KThumbSelectedBk);
        c->SetThumbFocusedBk(KThumbSelectedBk);
        c->SetThumbInactiveBk(KThumbInactiveBk);
        c->SetNoThumbBorder(KNoThumbBorder);
        c->SetNoThumbBk(KNoThumbBk);
        c->SetNoThumbSelectedBorder(KNoThumbActiveBorder);
        c->SetNoThumbFocusedBorder(KNoThumbActiveBorder);
        c->SetNoThumbSelectedBk(KNoThumbActiveBk);
        c->SetNoThumbFocusedBk(KNoThumbActiveBk);
        c->SetNoThumbInactiveBk(KNoThumbInactiveBk);
        c->SetThumbImageFrame(KThumbImageFrame);
        List->SetLargeImages(Large);
        List->SetStateImages(States);
        List->SetSmallImages(Small);
        // Every item offers a small icon; whether it appears is then up to the options and to the
        // item having a thumbnail.
        List->OnGetItemSmallImage = [](TComponent*, int32_t, void*, int32_t& Image, int32_t&) { Image = 0; };
        // Reads Caption0 at each call, so a test can change the caption of item 0 after SetUp.
        List->OnGetItemCaption = [this](TComponent*, int32_t Index, void*, std::u16string& Text) {
            Text = Index == 0 ? Caption0 : u"abc";
        };
        // Only item 0 has an overlay; -1 stands for none. All items share icon 0.
        List->OnGetItemLargeImage = [](TComponent*, int32_t Index, void*, int32_t& Image, int32_t& Overlay) {
            Image = 0;
            Overlay = Index == 0 ? 0 : -1;
        };
        List->OnGetItemStateImage = [](TComponent*, int32_t, void*, int32_t& Image, int32_t&) { Image = 0; };
        // Items 3 and 4 have a thumbnail. The others leave Picture untouched and are drawn from
        // their large icon. The bitmap stays the fixture's property and must outlive the list's
        // last paint.
        List->OnGetItemThumbnail = [this](TComponent*, int32_t Index, void*, TBitmap*& Picture) {
            if (Index == 3 || Index == 4) Picture = Thumb.get();
        };
        // Eight items in five columns make a full row, 0 to 4, and a second one with 5 to 7. Items
        // 3 and 4 have no cell under them.
        for (int i = 0; i < 8; ++i) List->AddItem(ItemAt(i));
        // Something else to hold the focus.
        Other = new TTwThumbsListView(Form.get());
        Other->SetParent(Form.get());
        Other->SetBounds(410, 0, 80, 80);
        Form->Show();
        qntest::Settle();
    }
    // The recorder goes first, so nothing drawn during the teardown is recorded, even when a test
    // stopped early. The form takes its controls with it while the metrics service is still set,
    // and Thumb outlives them all.
    void TearDown() override {
        SetTextRecorder(nullptr);
        Form.reset();
        SetFontMetricsService(nullptr);
    }
    // An index of -1 means no such item. The list can only lose the focus to another control, so
    // Other takes it when ControlFocused is false. The pending work is settled before the caller
    // takes a picture.
    void SetState(int32_t Focused, int32_t Selected, bool ControlFocused) {
        List->SetFocusedIndex(Focused);
        List->SetSelectedIndex(Selected);
        if (ControlFocused) List->SetFocus();
        else Other->SetFocus();
        qntest::Settle();
    }
    // Paints the list twice: once into a PNG in the test's temporary directory for a person to
    // look at, once for the picture returned. Names that differ only in punctuation, or are used
    // again, overwrite the same file.
    TGrabbedImage Grab(const std::string& Name) {
        std::string file = Name;
        // Anything but letters and digits becomes a dash: "plain, no thumbnail" gives
        // "plain--no-thumbnail". The cast is needed because isalnum is undefined for negative char
        // values.
        for (char& ch : file)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '-';
        GrabControlToPNG(List, ::testing::TempDir() + "thumbs-" + file + ".png");
        return GrabControl(List);
    }
    std::unique_ptr<TForm> Form;
    // The plain pointers below belong to the form, their owner, and dangle once TearDown has reset
    // it.
    TImageList* Large = nullptr;
    TImageList* Small = nullptr;
    TImageList* States = nullptr;
    std::unique_ptr<TBitmap> Thumb;
    TCountingList* List = nullptr;
    TTwThumbsListView* Other = nullptr;
    std::u16string Caption0 = u"abc";
};

TEST_F(ThumbsPaint, EachStateHasTheColoursOfTheRules) {
    // One row sets Focused, Selected and C, which is whether the list has the focus, and then
    // probes the cell of Item. The four colours are those of the picture's centre, the box beside
    // the picture, the box's left edge and the caption's ground.
    struct TRow {
        const char* Name;
        int32_t Focused, Selected;
        bool C;
        int32_t Item;
        // Ghosting shows in Centre: an icon that is selected or focused is blended with its own
        // background, for instance KIcon with KNoThumbActiveBk (165, 182, 207) to (102, 131, 183).
        // A thumbnail keeps its plain colour in every state.
        uint32_t Centre, Background, Frame, CaptionBk;
    } const rows[] = {
        {"plain, no thumbnail", -1, -1, false, 0, ColorToRGB(KIcon), ColorToRGB(KNoThumbBk),
         ColorToRGB(KNoThumbBorder), ColorToRGB(KControl)},
        {"plain thumbnail", -1, -1, true, 3, ColorToRGB(KThumb), ColorToRGB(KThumbBk), ColorToRGB(KThumbBorder),
         ColorToRGB(KControl)},
        {"selected, focused control", -1, 1, true, 1, Mean(KIcon, KNoThumbActiveBk), ColorToRGB(KNoThumbActiveBk),
         ColorToRGB(KNoThumbActiveBorder), ColorToRGB(KControl)},
        // Inactive: the frame takes the inactive background.
        {"selected, control not focused", -1, 1, false, 1, Mean(KIcon, KNoThumbInactiveBk),
         ColorToRGB(KNoThumbInactiveBk), ColorToRGB(KNoThumbInactiveBk), ColorToRGB(KControl)},
        {"focused and selected", 2, 2, true, 2, Mean(KIcon, KNoThumbActiveBk), ColorToRGB(KNoThumbActiveBk),
         ColorToRGB(KNoThumbActiveBorder), ColorToRGB(clHighlight)},
        {"focused and selected, control not focused", 2, 2, false, 2, Mean(KIcon, KNoThumbInactiveBk),
         ColorToRGB(KNoThumbInactiveBk), ColorToRGB(KNoThumbInactiveBk), ColorToRGB(clBtnFace)},
        {"focused only, control not focused", 2, -1, false, 2, Mean(KIcon, KNoThumbBk), ColorToRGB(KNoThumbBk),
         ColorToRGB(KNoThumbBorder), ColorToRGB(KControl)},
        {"selected thumbnail", -1, 4, true, 4, ColorToRGB(KThumb), ColorToRGB(KThumbSelectedBk),
         ColorToRGB(KThumbBorder), ColorToRGB(KControl)},
        {"selected thumbnail, control not focused", -1, 4, false, 4, ColorToRGB(KThumb),
         ColorToRGB(KThumbInactiveBk), ColorToRGB(KThumbInactiveBk), ColorToRGB(KControl)},
        {"focused and selected thumbnail", 4, 4, true, 4, ColorToRGB(KThumb), ColorToRGB(KThumbSelectedBk),
         ColorToRGB(KThumbBorder), ColorToRGB(clHighlight)},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        SetState(row.Focused, row.Selected, row.C);
        // With the focus in the wrong place every colour below would mislead, so the test stops
        // here.
        ASSERT_EQ(List->Focused(), row.C);
        const TGrabbedImage picture = Grab(row.Name);
        const TPoint at = CellAt(row.Item);
        // (34, 32) lies within both the 32 x 32 icon, which starts at 18, and the thumbnail at
        // (14, 19). (60, 30) is right of both and below the small icon, so it shows bare
        // background.
        EXPECT_EQ(Bgr(picture, at.X + 34, at.Y + 32), row.Centre);
        EXPECT_EQ(Bgr(picture, at.X + 60, at.Y + 30), row.Background);
        EXPECT_EQ(Bgr(picture, at.X, at.Y + 30), row.Frame);
        EXPECT_EQ(Bgr(picture, at.X + 24, at.Y + 70), row.CaptionBk);
    }
    // Item 0's overlay over its icon, the state image at the top left, the
    // check box at the bottom left, and the thumbnail's frame.
    SetState(-1, -1, false);
    const TGrabbedImage picture = Grab("plain");
    // 2 is the cell's offset and 18 the icon's, so this is pixel (3, 3) of the icon, within the
    // overlay's 8 x 8 square. The next probe, at (20, 3), falls on the masked part and must show
    // the icon.
    EXPECT_EQ(Bgr(picture, 2 + 18 + 3, 2 + 18 + 3), ColorToRGB(KOverlay));
    EXPECT_EQ(Bgr(picture, 2 + 18 + 20, 2 + 18 + 3), ColorToRGB(KIcon));
    EXPECT_EQ(Bgr(picture, 2 + 10, 2 + 10), ColorToRGB(KState));
    EXPECT_EQ(Bgr(picture, 2 + 2, 2 + 49), ColorToRGB(clBtnShadow));
    EXPECT_EQ(Bgr(picture, 2 + 2 + 6, 2 + 49 + 1), ColorToRGB(clWindow));
    const TPoint t = CellAt(3);  // the 40 x 30 picture at (14, 19) of the box
    // The frame lies just outside the picture: the picture covers columns 14 to 53, so columns 13
    // and 54 are frame and (14, 19) is its first own pixel.
    EXPECT_EQ(Bgr(picture, t.X + 13, t.Y + 30), ColorToRGB(KThumbImageFrame));
    EXPECT_EQ(Bgr(picture, t.X + 14, t.Y + 19), ColorToRGB(KThumb));
    EXPECT_EQ(Bgr(picture, t.X + 54, t.Y + 48), ColorToRGB(KThumbImageFrame));
}

TEST_F(ThumbsPaint, OptionsThatChangeACell) {
    const TPoint c0 = CellAt(0), c2 = CellAt(2), c3 = CellAt(3);
    // At is in the list's coordinates, as the cell's origin is already added in.
    struct TProbe {
        TPoint At;
        uint32_t Colour;
    };
    // Probes use item 0 for a plain icon, item 2 for a focused and selected one and item 3 for a
    // plain thumbnail. The positions follow from a margin of 2: a check box at the right starts at
    // 68 - 13 - 2 = 53, and the state image, sent to the bottom by a check box at the top, starts
    // at 64 - 16 - 2 = 46.
    struct TRow {
        const char* Name;
        uint32_t Options;
        std::vector<TProbe> Probes;
    } const rows[] = {
        {"thumbnail not framed", KFilesPage & ~tlvoFramedThumbImage,
         {{{c3.X + 13, c3.Y + 30}, ColorToRGB(KThumbBk)}, {{c3.X + 14, c3.Y + 30}, ColorToRGB(KThumb)}}},
        {"icons not ghosted", KFilesPage & ~tlvoGhostedLargeIcons,
         {{{c2.X + 34, c2.Y + 32}, ColorToRGB(KIcon)}, {{c2.X + 60, c2.Y + 30}, ColorToRGB(KNoThumbActiveBk)}}},
        {"background for thumbnails only", KFilesPage | tlvoBkForThumbnailsOnly,
         {{{c0.X + 60, c0.Y + 30}, ColorToRGB(KControl)},
          {{c0.X, c0.Y + 30}, ColorToRGB(KControl)},
          {{c0.X + 34, c0.Y + 32}, ColorToRGB(KIcon)},
          {{c3.X, c3.Y + 30}, ColorToRGB(KThumbBk)},  // no frames at all
          {{c3.X + 60, c3.Y + 30}, ColorToRGB(KThumbBk)}}},
        {"check box at the top", KFilesPage | tlvoCheckboxAtTop,
         {{{c0.X + 2, c0.Y + 2}, ColorToRGB(clBtnShadow)},
          {{c0.X + 10, c0.Y + 46 + 8}, ColorToRGB(KState)}}},
        {"check box at the right", KFilesPage | tlvoCheckboxAtRight,
         {{{c0.X + 53, c0.Y + 49}, ColorToRGB(clBtnShadow)},
          {{c0.X + 2, c0.Y + 49}, ColorToRGB(KNoThumbBk)},
          {{c0.X + 10, c0.Y + 10}, ColorToRGB(KState)}}},
        // The box reaches over the caption lines (64 + 2 + 4 + 26 = 96 high);
        // the caption (from 17, the check box's right + 2) is drawn on it.
        {"caption on the background", KFilesPage | tlvoTextOnItemBackground,
         {{{c0.X + 20, c0.Y + 70}, ColorToRGB(KNoThumbBk)},
          {{c0.X, c0.Y + 90}, ColorToRGB(KNoThumbBorder)},
          {{c0.X + 20, c0.Y + 97}, ColorToRGB(KControl)}}},
        // The small icon at (68 - 16 - 3, 2): always on thumbnails, on icons
        // only when asked; ghosted like the large one.
        {"small icons", KFilesPage,
         {{{c3.X + 57, c3.Y + 10}, ColorToRGB(KSmall)}, {{c0.X + 57, c0.Y + 10}, ColorToRGB(KNoThumbBk)}}},
        {"small icons with large ones, ghosted", KFilesPage | tlvoShowSmallIconWithLarge | tlvoGhostedSmallIcons,
         {{{c0.X + 57, c0.Y + 10}, ColorToRGB(KSmall)},
          {{c0.X + 49, c0.Y + 2}, ColorToRGB(KSmall)},
          {{c0.X + 48, c0.Y + 2}, ColorToRGB(KNoThumbBk)},
          {{c2.X + 57, c2.Y + 10}, Mean(KSmall, KNoThumbActiveBk)}}},
        {"caption under the box", KFilesPage,
         {{{c0.X + 20, c0.Y + 70}, ColorToRGB(KControl)}, {{c0.X, c0.Y + 90}, ColorToRGB(KControl)}}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        // Replaces the whole set, so no option carries over from the row before.
        List->SetOptions(row.Options);
        SetState(2, 2, true);
        const TGrabbedImage picture = Grab(row.Name);
        for (const TProbe& p : row.Probes)
            EXPECT_EQ(Bgr(picture, p.At.X, p.At.Y), p.Colour) << p.At.X << "," << p.At.Y;
    }
}

TEST_F(ThumbsPaint, FocusRectangles) {
    // Dotted outlines laid over the box's frame and round the caption, for the
    // focused item while the control has the focus.
    const TPoint c2 = CellAt(2);
    // Counts the pixels of column X from Top up to but not including Bottom that differ from the
    // plain colour. An outline is dotted, so a single pixel may fall in a gap; a whole stretch
    // gives 0 only where no outline was drawn.
    auto dotted = [&](const TGrabbedImage& Picture, int32_t X, int32_t Top, int32_t Bottom, uint32_t Plain) {
        int differ = 0;
        for (int32_t y = Top; y < Bottom; ++y) differ += Bgr(Picture, X, y) != Plain;
        return differ;
    };
    for (bool iconFocus : {false, true})
        for (bool c : {false, true}) {
            SCOPED_TRACE(std::string(iconFocus ? "icon focus" : "caption focus") + (c ? ", focused" : ""));
            // Exactly one of the two outline options is on in each pass, so the outline found must
            // come from that one and the other place must stay plain.
            List->SetOptions(iconFocus ? (KFilesPage & ~tlvoDrawFocusRect) | tlvoShowIconFocus : KFilesPage);
            SetState(2, 2, c);
            const TGrabbedImage picture = Grab("focus");
            // The frame's own colour changes with the control's focus; comparing with the wrong
            // one would count every pixel as a dot.
            const uint32_t frame = ColorToRGB(c ? KNoThumbActiveBorder : KNoThumbInactiveBk);
            EXPECT_EQ(dotted(picture, c2.X, c2.Y + 20, c2.Y + 44, frame) > 0, iconFocus && c);
            const uint32_t text = ColorToRGB(c ? clHighlight : clBtnFace);
            // Column 23 is the caption's left edge, where the outline round the text would run.
            EXPECT_EQ(dotted(picture, c2.X + 23, c2.Y + 69, c2.Y + 83, text) > 0, !iconFocus && c);
        }
}

TEST_F(ThumbsPaint, CaptionsAsDrawnAndTheFocusedCellsInvalidation) {
    Caption0 = u"abcdefghijklmnopqrstuvwxyz";  // 10 characters fit the text width of 64
    auto recorder = std::make_shared<TTextRecorder>();
    // Returns the lines drawn for item 0 in drawing order. Columns are 78 apart and rows 104, so a
    // rectangle that starts left of 78 and above 104 belongs to the first cell.
    auto captionOf0 = [&] {
        std::vector<std::string> texts;
        for (const TTextCall& call : recorder->Calls)
            if (call.Rect.Left < 78 && call.Rect.Top < 104) texts.push_back(call.Text);
        return texts;
    };
    // The state is set before the recorder is installed, so the paints this causes do not add
    // lines; only the one grab below is recorded.
    SetState(-1, -1, false);
    SetTextRecorder(recorder);
    GrabControl(List);
    std::vector<std::string> texts = captionOf0();
    // The lines below are indexed, so a wrong count has to end the test. Without focus the caption
    // is held to two lines, the second cut short with dots.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "abcdefghij");
    EXPECT_EQ(texts[1].substr(0, 4), "klmn");
    EXPECT_EQ(texts[1].substr(texts[1].size() - 3), "...");
    // Goes over the calls of all cells, not just item 0. The mask limits the comparison to these
    // three flags, so others may be set as well.
    for (const TTextCall& call : recorder->Calls)
        EXPECT_EQ(call.Flags & (DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX),
                  DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);

    SetTextRecorder(nullptr);
    SetState(0, 0, true);
    // The recorder still holds the calls of the first grab.
    recorder->Calls.clear();
    SetTextRecorder(recorder);
    GrabControl(List);
    texts = captionOf0();
    // The focused item shows its whole caption: 26 letters at 10 to a line make 10 + 10 + 6,
    // without dots.
    EXPECT_EQ(texts, (std::vector<std::string>{"abcdefghij", "klmnopqrst", "uvwxyz"}));
    SetTextRecorder(nullptr);

    // The focused item's invalidation takes the cell below, or down to the
    // client's bottom in the last row; the cell under the focused one takes
    // the focused one too.
    auto covers = [&](const TRect& R) {
        // One rectangle has to contain R by itself; several that cover it only together do not
        // count.
        for (const TRect& r : List->Rects)
            if (r.Left <= R.Left && r.Top <= R.Top && r.Right >= R.Right && r.Bottom >= R.Bottom) return true;
        return false;
    };
    List->Rects.clear();
    // Item 0 still has the focus from above, and item 5 is right below it in the five columns.
    List->InvalidateItem(0);
    EXPECT_TRUE(covers(List->GetItemRect(0, 3)));
    EXPECT_TRUE(covers(List->GetItemRect(5, 3)));
    const TRect below0 = List->GetItemRect(0, 3);
    EXPECT_GT(below0.Bottom, List->GetItemRect(5, 3).Top);  // the open caption reaches into row 1
    // Item 6 is in the last row, so there is no cell below to take and the area must reach the
    // client's bottom instead.
    SetState(6, 6, true);
    List->Rects.clear();
    List->InvalidateItem(6);
    const TRect cell6 = List->GetItemRect(6, 3);
    EXPECT_TRUE(covers({cell6.Left, cell6.Top, cell6.Right, List->GetClientHeight()}));
    // Now item 1, right above item 6, has the focus. Its open caption may hang over item 6, so
    // repainting item 6 has to repaint item 1 too.
    SetState(1, 1, true);
    List->Rects.clear();
    List->InvalidateItem(6);
    EXPECT_TRUE(covers(List->GetItemRect(1, 3)));
    List->Rects.clear();
    // With eight items the valid indexes are 0 to 7. An index just past either end must be
    // ignored, without any rectangle.
    List->InvalidateItem(8);  // out of range
    List->InvalidateItem(-1);
    EXPECT_TRUE(List->Rects.empty());
}

TEST_F(ThumbsPaint, TheOwnerMayDrawTheCaption) {
    constexpr TColor KMine = RGB(10, 200, 30);
    int asked = 0;
    // DefaultDraw comes in as true, and a handler that leaves it so gets the usual caption. For
    // item 1 it fills the rectangle itself and sets false, which keeps the list from drawing over
    // it.
    List->OnBeforePaintItemText = [&](TComponent*, TCanvas* Canvas, const TRect& R, int32_t Index, void* Item,
                                      const TTextPaintInfo& Info, bool& DefaultDraw) {
        EXPECT_EQ(Item, ItemAt(Index));
        EXPECT_EQ(Info.ItemIndex, Index);
        EXPECT_TRUE(DefaultDraw);
        ++asked;
        if (Index != 1) return;
        Canvas->Brush.Color = KMine;
        Canvas->FillRect(R);
        DefaultDraw = false;
    };
    SetState(-1, -1, false);
    const TGrabbedImage picture = Grab("owner-caption");
    EXPECT_GT(asked, 0);
    const TPoint c1 = CellAt(1), c2 = CellAt(2);
    // The two probes are near opposite corners of the caption, which spans 23 to 45 and 68 to 83,
    // so the fill must cover the full rectangle. Item 2 shows that the neighbour was left alone.
    EXPECT_EQ(Bgr(picture, c1.X + 24, c1.Y + 70), ColorToRGB(KMine));
    EXPECT_EQ(Bgr(picture, c1.X + 44, c1.Y + 82), ColorToRGB(KMine));
    EXPECT_EQ(Bgr(picture, c2.X + 24, c2.Y + 70), ColorToRGB(KControl));
}

TEST_F(ThumbsPaint, CheckBoxPictureByTypeStateAndEnabling) {
    // Custom pictures of 13 x 13, each its own colour: unchecked, checked,
    // mixed, each normal, hot, pressed, disabled.
    TImageList custom(nullptr);
    custom.SetSize(13, 13);
    // The red channel carries the picture's number: picture 6 has red 120, and the last, 11, has
    // 220, which still fits a byte.
    for (int i = 0; i < 12; ++i) custom.Add(Solid(13, 13, RGB(static_cast<uint8_t>(20 * i), 7, 99)).get(), nullptr);
    List->SetCheckImageKind(ckCustom);
    List->SetCheckImages(&custom);
    List->SetStateImages(nullptr);
    TCheckType type = ctCheckBox;
    TCheckState state = csUncheckedNormal;
    List->OnGetItemCheckType = [&](TComponent*, int32_t, void*, TCheckType& T) { T = type; };
    List->OnGetItemCheckState = [&](TComponent*, int32_t, void*, TCheckState& S) { S = state; };
    // Picture is 4 times the state's group (unchecked 0, checked 1, mixed 2) plus 0 for normal, 1
    // hot, 2 pressed, 3 disabled. Checked and pressed is 4 + 2 = 6. A disabled control outranks
    // pressed: mixed and pressed gives 8 + 3 = 11.
    struct TRow {
        TCheckType Type;
        TCheckState State;
        bool Enabled;
        int Picture;  // -1: none
    } const rows[] = {
        {ctCheckBox, csUncheckedNormal, true, 0},   {ctCheckBox, csCheckedNormal, true, 4},
        {ctTriStateCheckBox, csMixedNormal, true, 8}, {ctTriStateCheckBox, csCheckedPressed, true, 6},
        {ctCheckBox, csUncheckedPressed, true, 2},  {ctCheckBox, csCheckedNormal, false, 7},
        {ctCheckBox, csMixedPressed, false, 11},    {ctNone, csCheckedNormal, true, -1},
    };
    SetState(-1, -1, false);
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.Type) + " " + std::to_string(row.State) + (row.Enabled ? "" : " disabled"));
        type = row.Type;
        state = row.State;
        List->SetEnabled(row.Enabled);
        // The handlers read type and state from local variables, so the list has no way to notice
        // that they changed.
        List->Invalidate();
        const TGrabbedImage picture = GrabControl(List);
        // The box sits at (2, 64 - 13 - 2) of cell 0's box.
        const uint32_t want = row.Picture < 0 ? ColorToRGB(KNoThumbBk)
                                              : ColorToRGB(RGB(static_cast<uint8_t>(20 * row.Picture), 7, 99));
        // The point (6, 6) is the middle of the 13 x 13 picture. With ctNone the box's background
        // must show there.
        EXPECT_EQ(Bgr(picture, 2 + 2 + 6, 2 + 49 + 6), want);
    }
    List->SetEnabled(true);
    // The built-in boxes by kind: the flat box's face is the window colour.
    List->SetCheckImageKind(ckSystem);
    type = ctCheckBox;
    state = csUncheckedNormal;
    TGrabbedImage picture = GrabControl(List);
    EXPECT_EQ(Bgr(picture, 2 + 2, 2 + 49), ColorToRGB(clBtnShadow));
    EXPECT_EQ(Bgr(picture, 2 + 2 + 6, 2 + 49 + 1), ColorToRGB(clWindow));
    List->SetCheckImageKind(ckXP);
    picture = GrabControl(List);
    EXPECT_EQ(Bgr(picture, 2 + 2, 2 + 49), ColorToRGB(RGB(28, 81, 128)));
    // Without a custom list there is no box, and no place for one.
    List->SetCheckImageKind(ckCustom);
    // Also unlinks the local image list before it goes out of scope.
    List->SetCheckImages(nullptr);
    EXPECT_EQ(List->GetItemRect(0, 2), TRect{});
    picture = GrabControl(List);
    EXPECT_EQ(Bgr(picture, 2 + 2, 2 + 49), ColorToRGB(KNoThumbBk));
}

TEST_F(ThumbsPaint, ColoursRepaintAndAssignCopiesAll) {
    List->Invalidations = 0;
    List->GetColors()->SetThumbSelectedBk(RGB(1, 2, 3));
    EXPECT_EQ(List->Invalidations, 1);
    // Setting the value a colour already has must not ask for another repaint, so the count stays
    // at 1.
    List->GetColors()->SetThumbSelectedBk(RGB(1, 2, 3));
    EXPECT_EQ(List->Invalidations, 1);

    TTwThumbsListViewColors defaults;
    // In index order, 19 entries for indexes 0 to 18. The loop runs to Count, so a colour added to
    // the class needs an entry here, or the loop reads past the end.
    const TColor expected[] = {6846584,     12246493,        6846584,   clHighlight, 6846584,  clHighlight, 14479086,
                               6846584,     12246493,        6846584,   clHighlight, 6846584,  clHighlight, 14479086,
                               clHighlight, clHighlightText, clBtnFace, clBtnText,   8421504};
    for (int i = 0; i < TTwThumbsListViewColors::Count; ++i) EXPECT_EQ(defaults.GetColor(i), expected[i]) << i;

    TTwThumbsListViewColors source;
    // Each index gets its own value, so a colour that is left out or copied to the wrong place
    // shows up.
    for (int i = 0; i < TTwThumbsListViewColors::Count; ++i) source.SetColor(i, 1000 + i);
    List->Invalidations = 0;
    List->SetColors(source);
    // All the colours change, yet the copy must repaint once and not once for each colour.
    EXPECT_EQ(List->Invalidations, 1);
    for (int i = 0; i < TTwThumbsListViewColors::Count; ++i) EXPECT_EQ(List->GetColors()->GetColor(i), 1000 + i) << i;
    // Ties three named getters to their indexes: 0, 17 and the last, 18.
    EXPECT_EQ(List->GetColors()->GetThumbBorder(), 1000);
    EXPECT_EQ(List->GetColors()->GetTextInactive(), 1017);
    EXPECT_EQ(List->GetColors()->GetThumbImageFrame(), 1018);
}

TEST_F(ThumbsPaint, WhatTheCellsLeaveIsTheControlsColour) {
    SetState(-1, -1, false);
    const TGrabbedImage picture = Grab("around");
    // Right of the last column (which ends at 4 * 78 + 2 + 68 = 382), below
    // the last row (whose captions end at 104 + 2 + 83 = 189), and between cells.
    for (TPoint p : {TPoint{383, 30}, TPoint{399, 150}, TPoint{30, 200}, TPoint{200, 299}, TPoint{74, 30},
                     TPoint{30, 100}, TPoint{10, 75}})
        EXPECT_EQ(Bgr(picture, p.X, p.Y), ColorToRGB(KControl)) << p.X << "," << p.Y;
    // The cells keep their own colours: the fill came after them.
    EXPECT_EQ(Bgr(picture, 2 + 60, 2 + 30), ColorToRGB(KNoThumbBk));
    EXPECT_EQ(Bgr(picture, CellAt(7).X + 60, CellAt(7).Y + 30), ColorToRGB(KNoThumbBk));
    // One paint draws each visible cell once.
    std::vector<int> drawn(8, 0);
    // Takes the place of the fixture's handler and counts the requests, one for each time a cell
    // is drawn. It still supplies the pictures, so the cells look as before.
    List->OnGetItemThumbnail = [&](TComponent*, int32_t Index, void*, TBitmap*& Picture) {
        ++drawn[static_cast<size_t>(Index)];
        if (Index == 3 || Index == 4) Picture = Thumb.get();
    };
    GrabControl(List);
    // Comparing with eight ones catches a cell left out as well as one drawn twice.
    EXPECT_EQ(drawn, std::vector<int>(8, 1));
    // While updating nothing is painted but the layer's fill.
    List->BeginUpdate();
    // A colour unlike any cell's makes the fill recognisable: the pixel that was item 0's
    // background must turn blue while the update lasts and white again after EndUpdate.
    List->SetColor(clBlue);
    const TGrabbedImage updating = GrabControl(List);
    EXPECT_EQ(Bgr(updating, 2 + 60, 2 + 30), ColorToRGB(clBlue));
    List->EndUpdate();
    const TGrabbedImage after = GrabControl(List);
    EXPECT_EQ(Bgr(after, 2 + 60, 2 + 30), ColorToRGB(KNoThumbBk));
}

TEST_F(ThumbsPaint, StyleFacesByStateAndListsAndStyleGoingAway) {
    auto style = qntest::MaskedStyle(8);
    // Check boxes, focus outlines and image lists are switched off so that nothing is drawn over
    // the top rows of the box, which are compared pixel by pixel.
    List->SetOptions(tlvoTextHCenter);
    List->SetLargeImages(nullptr);
    List->SetStateImages(nullptr);
    List->SetSmallImages(nullptr);
    List->SetTwStyle(style.get());
    // The eight states get eight different faces, so choosing the wrong one cannot pass unnoticed.
    List->SetTwFaceNoThumb(bfHot);
    List->SetTwFaceNoThumbSelected(bfPressed);
    List->SetTwFaceNoThumbFocused(bfFocused);
    List->SetTwFaceNoThumbInactive(bfDisabled);
    List->SetTwFaceThumb(bfDefault);
    List->SetTwFaceThumbSelected(bfPressedHot);
    List->SetTwFaceThumbFocused(bfFocusedHot);
    List->SetTwFaceThumbInactive(bfNormal);
    // The rows also fix the precedence: focused goes before selected while the control has the
    // focus, and without it the inactive face is used whether or not the item is focused.
    struct TRow {
        const char* Name;
        int32_t Focused, Selected;
        bool C;
        int32_t Item;
        TButtonFace Face;
        TColor Background;
    } const rows[] = {
        {"plain", -1, -1, false, 0, bfHot, KNoThumbBk},
        {"selected", -1, 1, true, 1, bfPressed, KNoThumbActiveBk},
        {"focused", 1, 1, true, 1, bfFocused, KNoThumbActiveBk},
        {"inactive", -1, 1, false, 1, bfDisabled, KNoThumbInactiveBk},
        {"inactive focused", 1, 1, false, 1, bfDisabled, KNoThumbInactiveBk},
        {"thumbnail", -1, -1, false, 3, bfDefault, KThumbBk},
        {"thumbnail selected", -1, 3, true, 3, bfPressedHot, KThumbSelectedBk},
        {"thumbnail focused", 3, 3, true, 3, bfFocusedHot, KThumbSelectedBk},
        {"thumbnail inactive", -1, 3, false, 3, bfNormal, KThumbInactiveBk},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        SetState(row.Focused, row.Selected, row.C);
        const TGrabbedImage picture = Grab(std::string("face-") + row.Name);
        // The face as DrawButton paints it on the state's background; the
        // thumbnail covers rows 18 and below.
        auto expected = Solid(68, 64, row.Background);
        style->DrawButton(expected->GetCanvas(), nullptr, {0, 0, 68, 64}, row.Face, "", 0, blGlyphLeft, -1, 0, 0);
        TCanvas c;
        c.DrawOn(expected.get());
        const TPoint at = CellAt(row.Item);
        // Adds up the differing pixels, so a wrong face gives one failure and not up to 18 * 68 =
        // 1224 of them.
        int bad = 0;
        for (int32_t y = 0; y < 18; ++y)
            for (int32_t x = 0; x < 68; ++x) bad += Bgr(picture, at.X + x, at.Y + y) != ColorToRGB(c.GetPixel(x, y));
        EXPECT_EQ(bad, 0);
    }
    // Without the style the plain frame comes back; without the lists no icon, no state image.
    List->SetLargeImages(Large);
    List->SetStateImages(States);
    SetState(-1, -1, false);
    // The style is destroyed while the list still refers to it; the list must drop its pointer and
    // go back to the plain frame.
    style.reset();
    EXPECT_EQ(List->GetTwStyle(), nullptr);
    TGrabbedImage picture = Grab("style-gone");
    EXPECT_EQ(Bgr(picture, 2, 2 + 30), ColorToRGB(KNoThumbBorder));
    EXPECT_EQ(Bgr(picture, 2 + 34, 2 + 32), ColorToRGB(KIcon));
    EXPECT_EQ(Bgr(picture, 2 + 10, 2 + 10), ColorToRGB(KState));
    // Destroyed while still assigned, like the style. The fixture's own Large and States dangle
    // from here on and must not be used again.
    delete Large;
    delete States;
    EXPECT_EQ(List->GetLargeImages(), nullptr);
    EXPECT_EQ(List->GetStateImages(), nullptr);
    picture = Grab("lists-gone");
    // Where the icon and the state image were, only the box's background is left.
    EXPECT_EQ(Bgr(picture, 2 + 34, 2 + 32), ColorToRGB(KNoThumbBk));
    EXPECT_EQ(Bgr(picture, 2 + 10, 2 + 10), ColorToRGB(KNoThumbBk));
}

TEST_F(ThumbsPaint, ImageListAndStyleChangesRepaint) {
    auto style = qntest::MaskedStyle(8);
    List->SetTwStyle(style.get());
    // Reset after the style is set, so a repaint caused by that call is not counted.
    List->Invalidations = 0;
    Large->Change();
    EXPECT_EQ(List->Invalidations, 1);
    style->SetFontShadowOffset(3);
    // At least one more than after Change; how many repaints a single style change causes is left
    // open.
    EXPECT_GE(List->Invalidations, 2);
    List->SetTwStyle(nullptr);
    List->Invalidations = 0;
    style->SetFontShadowOffset(4);
    // The style is still alive and changing, but the list no longer listens to it.
    EXPECT_EQ(List->Invalidations, 0);  // the link went with the style
}

}  // namespace
