// The virtual string tree: typed node data and its freeing, lazy children,
// the header's layout, painting, focus events, keys and scrolling.
#include <gtest/gtest.h>

#include "UITestSupport.h"
#include "ui/Grab.h"
#include "ui/ImgList.h"
#include "ui/Input.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"
#include "ui/VirtualTrees.h"

namespace {

// Counts its constructions and destructions.
struct TCounted {
    // Shared by every instance, so SetUp must zero them before each test. The last test's nodes
    // are gone by then, because its form went with its fixture.
    static inline int Made = 0, Gone = 0;
    std::string Name;
    // Only this constructor counts. A copy made by the compiler's own copy constructor would raise
    // Gone without Made, so comparing the two also shows up stray copies.
    TCounted() { ++Made; }
    ~TCounted() { ++Gone; }
};

// Gives each test a new form and a tree whose nodes carry a TCounted. The form is the owner of the
// tree, so tree is a raw pointer that dies with form.
struct VirtualTreesTest : ::testing::Test {
    void SetUp() override {
        TCounted::Made = TCounted::Gone = 0;
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(20, 20, 700, 600);
        tree = new TVirtualStringTree(form.get());
        tree->SetParent(form.get());
        tree->SetBounds(0, 0, 532, 504);
        tree->SetNodeDataType<TCounted>();
        // Column 0, or no column, shows the bare name. Later columns add their number, so "a" in
        // column 2 reads "a.2".
        tree->OnGetText = [this](TBaseVirtualTree*, TVirtualNode* Node, TColumnIndex Column, TVSTTextType,
                                 std::string& Text) {
            Text = tree->GetNodeData<TCounted>(Node)->Name + (Column > 0 ? "." + std::to_string(Column) : "");
        };
    }
    // The type must be registered before this runs, as in SetUp, because GetNodeData checks it. A
    // null Parent adds a top-level node.
    TVirtualNode* Add(TVirtualNode* Parent, const std::string& Name) {
        TVirtualNode* node = tree->AddChild(Parent);
        tree->GetNodeData<TCounted>(node)->Name = Name;
        return node;
    }
    std::unique_ptr<TForm> form;
    TVirtualStringTree* tree = nullptr;
};

TEST_F(VirtualTreesTest, TypedDataIsFreedOnceForEveryNodeWhicheverWayItGoes) {
    int freed = 0;
    // Runs before the node's data is destroyed, which the name, still filled in, proves. Handlers
    // may therefore read the data one last time.
    tree->OnFreeNode = [&](TBaseVirtualTree*, TVirtualNode* Node) {
        ++freed;
        EXPECT_FALSE(tree->GetNodeData<TCounted>(Node)->Name.empty());  // still whole
    };
    for (int i = 0; i < 3; ++i) {
        TVirtualNode* top = Add(nullptr, "t" + std::to_string(i));
        // Each top node gets two children with one grandchild each, so a whole branch is 1 + 2 + 2
        // = 5 nodes and three of them make 15.
        for (int j = 0; j < 2; ++j) Add(Add(top, "c"), "g");
    }
    ASSERT_EQ(TCounted::Made, 15);
    EXPECT_EQ(tree->GetRootNodeCount(), 3u);
    TVirtualNode* middle = tree->GetFirst()->NextSibling;
    EXPECT_EQ(middle->Index, 1u);
    // Levels count from 0 at the top, so a grandchild is at level 2.
    EXPECT_EQ(tree->GetNodeLevel(middle->FirstChild->FirstChild), 2u);
    tree->DeleteNode(middle);
    EXPECT_EQ(freed, 5);
    EXPECT_EQ(TCounted::Gone, 5);
    // The third branch has moved up into the gap, so the Index values stay without holes.
    EXPECT_EQ(tree->GetFirst()->NextSibling->Index, 1u);
    EXPECT_EQ(tree->GetRootNodeCount(), 2u);
    tree->DeleteChildren(tree->GetFirst());
    // The five from before and the first branch's four descendants. The branch's top node itself
    // stays.
    EXPECT_EQ(freed, 9);
    EXPECT_FALSE(tree->GetHasChildren(tree->GetFirst()));
    tree->Clear();
    // What was left is the first top node and the third branch of five: 9 + 6 = 15.
    EXPECT_EQ(freed, 15);
    EXPECT_EQ(TCounted::Gone, 15);
    for (int i = 0; i < 4; ++i) Add(nullptr, "again");
    // Done inside the test body while freed, which the handler holds by reference, still exists.
    // The four new nodes bring the count to 19.
    form.reset();  // the tree goes with its form
    EXPECT_EQ(freed, 19);
    EXPECT_EQ(TCounted::Made, TCounted::Gone);
}

TEST_F(VirtualTreesTest, NodeDataOfAnotherTypeIsACheckedFailure) {
    TVirtualNode* node = Add(nullptr, "a");
    // The type is checked on each call, so asking for the wrong one throws instead of reading the
    // bytes as something else. A null node throws the same error.
    EXPECT_THROW(tree->GetNodeData<int>(node), EVirtualTreeError);
    EXPECT_THROW(tree->GetNodeData<TCounted>(nullptr), EVirtualTreeError);
    EXPECT_EQ(tree->NodeDataSize, static_cast<int32_t>(sizeof(TCounted)));
}

TEST_F(VirtualTreesTest, ChildrenAreAskedForOnTheFirstExpansionOnly) {
    int asked = 0;
    bool allow = false;
    tree->OnExpanding = [&](TBaseVirtualTree*, TVirtualNode*, bool& Allowed) { Allowed = allow; };
    // Count is the answer: the tree itself makes that many children for the node. The test counts
    // how often it is asked.
    tree->OnInitChildren = [&](TBaseVirtualTree*, TVirtualNode*, uint32_t& Count) {
        ++asked;
        Count = 2;
    };
    // Replaces the fixture's handler, because the nodes here get no name. The text comes from the
    // level and the index instead.
    tree->OnGetText = [](TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex, TVSTTextType, std::string& Text) {
        Text = (Sender->GetNodeLevel(Node) ? "child " : "disk ") + std::to_string(Node->Index);
    };
    TVirtualNode* disk = tree->AddChild(nullptr);
    tree->AddChild(nullptr);
    // Marks the node as having children although none exist yet, which is what lets it be expanded
    // and its children be asked for then.
    tree->SetHasChildren(disk, true);
    tree->SetExpanded(disk, true);  // refused
    EXPECT_FALSE(tree->GetExpanded(disk));
    // OnExpanding is asked first. Its refusal stops the expansion before any child is requested.
    EXPECT_EQ(asked, 0);
    allow = true;
    form->Show();
    tree->SetFocus();
    tree->SetFocusedNode(disk);
    PressKey(tree, VK_RIGHT);
    EXPECT_TRUE(tree->GetExpanded(disk));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(disk->ChildCount, 2u);
    EXPECT_EQ(tree->DumpRows(), "[-] disk 0 @\n      child 0\n      child 1\n    disk 1\n");
    PressKey(tree, VK_RIGHT);  // expanded: to the first child
    PressKey(tree, VK_DOWN);
    // Right went to child 0 and Down to child 1, the last.
    EXPECT_EQ(tree->GetFocusedNode(), disk->LastChild);
    PressKey(tree, VK_LEFT);  // a child: to its parent
    EXPECT_EQ(tree->GetFocusedNode(), disk);
    PressKey(tree, VK_LEFT);  // collapses
    EXPECT_FALSE(tree->GetExpanded(disk));
    tree->SetExpanded(disk, true);
    // The children made the first time are kept through a collapse, so opening the node again does
    // not ask for them.
    EXPECT_EQ(asked, 1);
    // The star is new since the last dump: the arrow keys selected the disk as they moved the
    // focus, while SetFocusedNode had not.
    EXPECT_EQ(tree->DumpRows(), "[-] disk 0 * @\n      child 0\n      child 1\n    disk 1\n");
    // The numeric pad: "-" collapses, "+" expands, "*" expands everything below.
    PressKey(tree, VK_SUBTRACT);
    EXPECT_FALSE(tree->GetExpanded(disk));
    PressKey(tree, VK_ADD);
    EXPECT_TRUE(tree->GetExpanded(disk));
    tree->SetHasChildren(disk->FirstChild, true);
    PressKey(tree, VK_MULTIPLY);
    EXPECT_TRUE(tree->GetExpanded(disk->FirstChild));
    // The disk already has its children, so the one new question is for child 0, which was marked
    // as having some just before.
    EXPECT_EQ(asked, 2);
}

TEST_F(VirtualTreesTest, RightClickSelectsTheRowBeforeThePopupOnlyWhenAsked) {
    tree->DefaultNodeHeight = 20;
    for (int i = 0; i < 3; ++i) Add(nullptr, "row" + std::to_string(i));
    TPopupMenu menu(nullptr);
    menu.GetItems()->Add(new TMenuItem(nullptr));
    tree->PopupMenu = &menu;
    TVirtualNode* focusedAtPopup = nullptr;
    int popups = 0;
    // The open menu closes from a posted message, as a user's Escape would.
    const HWND closer = AllocateHWnd([&](TMessage&) { menu.CloseMenu(); });
    menu.OnPopup = [&](TComponent*) {
        ++popups;
        // Taken while the menu is opening. A check after the click could not tell whether the row
        // was focused before the popup or after it.
        focusedAtPopup = tree->GetFocusedNode();
        PostMessage(closer, WM_USER, 0, 0);
    };
    form->Show();
    tree->SetFocusedNode(tree->GetFirst());
    // With 20-pixel rows, y 45 is in the third row. The second right click uses the same spot
    // without moving the mouse again.
    Mouse()->MoveTo(tree, 30, 45);
    Mouse()->Click(mbRight);
    EXPECT_EQ(popups, 1);
    EXPECT_EQ(focusedAtPopup, tree->GetFirst());  // without the option the focus stays
    tree->TreeOptions.SelectionOptions = toRightClickSelect;
    Mouse()->Click(mbRight);
    EXPECT_EQ(popups, 2);
    EXPECT_EQ(focusedAtPopup, tree->GetFirst()->NextSibling->NextSibling);
    EXPECT_TRUE(tree->GetSelected(focusedAtPopup));
    // This fixture has no TearDown to take the shared mouse off the tree, so the test does it
    // itself.
    Mouse()->MoveTo({0, 0});
    DeallocateHWnd(closer);
}

TEST_F(VirtualTreesTest, HeaderColumnsSpringWithTheWidthAndDividersResizeWithinLimits) {
    tree->Header.SetHeight(24);
    tree->Header.SetOptions(hoVisible | hoColumnResize | hoAutoSpring);
    // The widths add up to 532, the width of the tree, so there is no slack when the resizing
    // starts.
    for (int w : {200, 120, 212}) tree->Header.Columns.Add()->SetWidth(w);
    TVirtualTreeColumn* spring = tree->Header.Columns.GetItem(2);
    // Only this column takes up changes of the tree's width. The other two keep their 200 and 120.
    spring->SetOptions(spring->GetOptions() | coAutoSpring);
    spring->MinWidth = 150;
    form->Show();
    EXPECT_EQ(tree->GetClientInWindow().Top, 24);
    EXPECT_EQ(tree->GetClientWidth(), 532);
    tree->SetWidth(632);
    // The tree grew by 100, and all of it went to the springing column: 212 + 100 = 312.
    EXPECT_EQ(spring->GetWidth(), 312);
    EXPECT_EQ(tree->Header.Columns.GetItem(0)->GetWidth(), 200);
    EXPECT_EQ(tree->Header.Columns.GetItem(1)->GetWidth(), 120);
    tree->SetWidth(300);
    // The fixed columns already need 320 of the 300 pixels, so nothing is left for the springing
    // one and MinWidth holds it at 150.
    EXPECT_EQ(spring->GetWidth(), 150);

    TVirtualTreeColumn* first = tree->Header.Columns.GetItem(0);
    first->MaxWidth = 350;
    std::vector<TColumnIndex> resized;
    tree->OnColumnResize = [&](TVTHeader*, TColumnIndex Column) { resized.push_back(Column); };
    Mouse()->MoveTo(tree, 200, -10);
    Mouse()->Down();
    // The divider starts at x 200, the right edge of column 0. The drag asks for a width of 400,
    // and MaxWidth stops it at 350.
    Mouse()->MoveTo(tree, 400, -10);
    Mouse()->Up();
    Mouse()->MoveTo({0, 0});
    EXPECT_EQ(first->GetWidth(), 350);
    ASSERT_FALSE(resized.empty());
    EXPECT_EQ(resized.back(), 0);
}

// Leaves 0xRRGGBB, so clRed reads back as 0xFF0000 and clBlue as 0x0000FF.
uint32_t Rgb(const TGrabbedImage& Image, int X, int Y) { return Image.Pixel(X, Y) & 0xFFFFFF; }

TEST_F(VirtualTreesTest, ImagesAskTheSelectedKindFirstAndSitCentredAndAutoResizeFillsTheWidth) {
    TImageList images(nullptr);
    images.SetSize(8, 8);
    for (TColor colour : {clRed, clBlue}) {
        auto picture = std::make_unique<TBitmap>(8, 8);
        picture->GetCanvas()->Brush.Color = colour;
        picture->GetCanvas()->FillRect({0, 0, 8, 8});
        images.Add(picture.get(), nullptr);
    }
    tree->Images = &images;
    tree->DefaultNodeHeight = 20;
    tree->Margin = 0;
    tree->TreeOptions.PaintOptions = 0;  // no root indent: the image starts at x 0
    std::vector<TVTImageKind> kinds;
    tree->OnGetImageIndex = [&](TBaseVirtualTree* Sender, TVirtualNode* Node, TVTImageKind Kind, TColumnIndex, bool&,
                                int32_t& Index) {
        kinds.push_back(Kind);
        // A selected node gets an index for ikSelected and for no other kind. The blue picture in
        // its row can therefore come only from that question.
        if (Kind == ikSelected) Index = 1;
        else if (!Sender->GetSelected(Node)) Index = 0;
    };
    Add(nullptr, "plain");
    TVirtualNode* chosen = Add(nullptr, "chosen");
    // Names the column that takes the width the others leave over. It can be set before the
    // columns exist.
    tree->Header.AutoSizeIndex = 1;
    tree->Header.SetOptions(hoVisible | hoAutoResize);
    tree->Header.SetHeight(20);
    tree->Header.Columns.Add()->SetWidth(100);
    tree->Header.Columns.Add()->SetWidth(100);
    form->Show();
    EXPECT_EQ(tree->Header.Columns.GetItem(1)->GetWidth(), 532 - 100);
    tree->SetSelected(chosen, true);
    // Drops the questions asked so far, so the count below covers the one grab.
    kinds.clear();
    const TGrabbedImage picture = GrabControl(tree);
    // An 8-pixel picture in a 20-pixel row starts at (20 - 8) / 2 = 6, below a 20-pixel header. So
    // y 5 of the row is still white and y 6 is red.
    EXPECT_EQ(Rgb(picture, 3, 20 + 10), 0xFF0000u);   // row 0: the normal picture, centred
    EXPECT_EQ(Rgb(picture, 3, 20 + 5), 0xFFFFFFu);
    EXPECT_EQ(Rgb(picture, 3, 20 + 6), 0xFF0000u);
    EXPECT_EQ(Rgb(picture, 3, 20 + 30), 0x0000FFu);  // row 1: the selected one
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), ikSelected), 2);  // the selected row, in each column
    EXPECT_EQ(tree->GetHitTestInfoAt(3, 10).HitPositions & hiOnNormalIcon, static_cast<uint32_t>(hiOnNormalIcon));
    tree->SetWidth(400);
    // Column 0 keeps its 100, and column 1 gets the rest of the new width, 400 - 100.
    EXPECT_EQ(tree->Header.Columns.GetItem(1)->GetWidth(), 300);
}

TEST_F(VirtualTreesTest, PaintingSelectionGridTreeLinesAndRowHeights) {
    tree->Header.SetHeight(24);
    tree->Header.SetOptions(hoVisible);
    for (int w : {200, 120, 212}) tree->Header.Columns.Add()->SetWidth(w);
    tree->DefaultNodeHeight = 48;
    // A TColor holds red in its lowest byte: 86 + 117 * 256 + 162 * 65536 = 10646870. The grab
    // gives the same colour as 0x5675A2, with red first.
    tree->Colors.FocusedSelectionColor = 10646870;
    tree->Colors.UnfocusedSelectionColor = 15325647;
    tree->Colors.GridLineColor = clRed;
    tree->TreeOptions.SelectionOptions = toFullRowSelect;
    tree->TreeOptions.PaintOptions = toShowHorzGridLines | toShowRoot | toShowButtons;
    TVirtualNode* a = Add(nullptr, "a");
    TVirtualNode* b = Add(nullptr, "b");
    Add(nullptr, "c");
    tree->SetNodeHeight(b, 70);
    // Something else on the form that can take the focus, placed to the right of the 532-pixel
    // tree. It brings out the unfocused selection colour later on.
    auto* other = new TEdit(form.get());
    other->SetParent(form.get());
    other->SetBounds(600, 0, 80, 20);
    form->Show();
    tree->SetFocus();
    tree->SetFocusedNode(b);
    tree->SetSelected(b, true);

    // Rows of 48, 70 and 48 below the 24-pixel header.
    EXPECT_EQ(tree->GetDisplayRect(a).Top + 24, 24);
    // Row b starts at 24 + 48 = 72, and the row after it at 72 + 70 = 142. GetDisplayRect counts
    // from below the header, hence the added 24.
    EXPECT_EQ(tree->GetDisplayRect(b).Top + 24, 72);
    EXPECT_EQ(tree->GetDisplayRect(b->NextSibling).Top + 24, 142);
    TGrabbedImage picture = GrabControl(tree);
    // One x from each of the three columns: with toFullRowSelect the selection covers the whole
    // row and not just the first cell.
    for (int x : {150, 300, 500}) EXPECT_EQ(Rgb(picture, x, 100), 0x5675A2u) << x;  // RGB(86, 117, 162)
    EXPECT_EQ(Rgb(picture, 150, 50), 0xFFFFFFu);  // row a: not selected
    // A grid line on the last row of each node.
    EXPECT_EQ(Rgb(picture, 300, 71), 0xFF0000u);
    // Row b ends at 72 + 70 - 1 = 141, and c at 142 + 48 - 1 = 189. The pixel above b's line is
    // still selection colour, so the line is one pixel thick.
    EXPECT_EQ(Rgb(picture, 300, 141), 0xFF0000u);
    EXPECT_EQ(Rgb(picture, 300, 189), 0xFF0000u);
    EXPECT_EQ(Rgb(picture, 300, 140), 0x5675A2u);
    other->SetFocus();
    picture = GrabControl(tree);
    for (int x : {150, 300, 500}) EXPECT_EQ(Rgb(picture, x, 100), 0xCFD9E9u) << x;  // RGB(207, 217, 233)

    // Tree lines in column 0's indent with the option, none without it.
    tree->Indent = 20;
    tree->Margin = 0;
    tree->Colors.TreeLineColor = clBlue;
    tree->TreeOptions.PaintOptions = toShowTreeLines | toShowRoot;
    // Counts tree line pixels in an x range of the rows, y 24 to 189, leaving the header out. The
    // selection and grid colours chosen above are not pure blue and do not count.
    auto blueIn = [&](const TGrabbedImage& Image, int X0, int X1) {
        int n = 0;
        for (int y = 24; y < 190; ++y)
            for (int x = X0; x < X1; ++x) n += Rgb(Image, x, y) == 0x0000FFu;
        return n;
    };
    // Only a lower bound, so the test does not depend on the exact pattern of the lines.
    EXPECT_GT(blueIn(GrabControl(tree), 0, 20), 20);
    tree->Indent = 4;
    tree->TreeOptions.PaintOptions = toShowRoot;
    EXPECT_EQ(blueIn(GrabControl(tree), 0, 20), 0);
}

TEST_F(VirtualTreesTest, OwnerDrawnHeaderClaimsTheBackgroundAndTheTreeStillDrawsTheTexts) {
    // Both this and the text recorder are shared by the whole process, so the test sets them back
    // to null at the end.
    SetFontMetricsService(std::make_shared<TFixedFontMetrics>(6, 13));
    auto recorder = std::make_shared<TTextRecorder>();
    SetTextRecorder(recorder);
    tree->Header.SetHeight(24);
    tree->Header.SetOptions(hoVisible | hoOwnerDraw);
    for (const char* text : {"Name", "Size"}) {
        TVirtualTreeColumn* c = tree->Header.Columns.Add();
        c->SetWidth(150);
        c->Text = text;
    }
    std::vector<TRect> textRects;
    // Elements is the answer: the handler claims the background alone, so the tree goes on drawing
    // the texts. Claiming more would make OnAdvancedHeaderDraw responsible for those parts too.
    tree->OnHeaderDrawQueryElements = [](TVTHeader*, THeaderPaintInfo&, uint32_t& Elements) { Elements = hpeBackground; };
    tree->OnAdvancedHeaderDraw = [&](TVTHeader*, THeaderPaintInfo& Info, uint32_t Elements) {
        ASSERT_EQ(Elements, static_cast<uint32_t>(hpeBackground));
        Info.TargetCanvas->Brush.Color = clRed;
        Info.TargetCanvas->FillRect(Info.PaintRectangle);
        // Column is null for the stretch right of the last column. That part is painted as well
        // but has no text rectangle to keep.
        if (Info.Column) textRects.push_back(Info.TextRectangle);
    };
    form->Show();
    recorder->Calls.clear();
    const TGrabbedImage picture = GrabControl(tree);
    // Both ends of each 150-pixel column, and then of the empty stretch from 300 to 531.
    for (int x : {2, 149, 150, 299, 300, 531}) EXPECT_EQ(Rgb(picture, x, 12), 0xFF0000u) << x;
    std::vector<TTextCall> header;
    // The recorder takes every text drawn, so the header's two are picked out by their wording.
    for (const TTextCall& call : recorder->Calls)
        if (call.Text == "Name" || call.Text == "Size") header.push_back(call);
    ASSERT_EQ(header.size(), 2u);
    ASSERT_EQ(textRects.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // The text the tree drew must start where the handler was told it would and stay within
        // that height, so a handler can place its own drawing by TextRectangle.
        EXPECT_EQ(header[i].Rect.Left, textRects[i].Left);
        EXPECT_GE(header[i].Rect.Top, textRects[i].Top);
        EXPECT_LE(header[i].Rect.Bottom, textRects[i].Bottom);
    }
    SetTextRecorder(nullptr);
    SetFontMetricsService(nullptr);
}

TEST_F(VirtualTreesTest, ClickThenDownFiresFocusAndChangeEventsInOrder) {
    tree->DefaultNodeHeight = 20;
    for (int i = 0; i < 5; ++i) Add(nullptr, "row" + std::to_string(i));
    std::vector<std::string> log;
    auto name = [&](TVirtualNode* Node) { return Node ? tree->GetNodeData<TCounted>(Node)->Name : std::string("-"); };
    tree->OnFocusChanging = [&](TBaseVirtualTree*, TVirtualNode*, TVirtualNode* New, TColumnIndex, TColumnIndex, bool&) {
        log.push_back("changing " + name(New));
    };
    tree->OnFocusChanged = [&](TBaseVirtualTree*, TVirtualNode* Node, TColumnIndex) { log.push_back("changed " + name(Node)); };
    tree->OnChange = [&](TBaseVirtualTree*, TVirtualNode* Node) { log.push_back("change " + name(Node)); };
    form->Show();
    ClickControl(tree, 30, 2 * 20 + 5);
    PressKey(tree, VK_DOWN);
    // For each step the focus is asked about, then moved, and then the selection changes. A
    // handler of OnChange can therefore rely on the new focus.
    EXPECT_EQ(log, (std::vector<std::string>{"changing row2", "changed row2", "change row2", "changing row3",
                                             "changed row3", "change row3"}));
    EXPECT_TRUE(tree->Focused());
    // A refused change keeps the focus; a click below the last row clears it.
    tree->OnFocusChanging = [](TBaseVirtualTree*, TVirtualNode*, TVirtualNode*, TColumnIndex, TColumnIndex, bool& Allowed) {
        Allowed = false;
    };
    PressKey(tree, VK_DOWN);
    EXPECT_EQ(name(tree->GetFocusedNode()), "row3");
    tree->OnFocusChanging = nullptr;
    // Five rows of 20 end at y 100, so y 300 is empty ground.
    ClickControl(tree, 30, 300);
    EXPECT_EQ(tree->GetFocusedNode(), nullptr);
    const THitInfo hit = tree->GetHitTestInfoAt(30, 5);
    EXPECT_EQ(name(hit.HitNode), "row0");
    EXPECT_TRUE(hit.HitPositions & hiOnItemLabel);
    EXPECT_TRUE(tree->GetHitTestInfoAt(30, 300).HitPositions & hiBelowItems);
}

// Every key that moves the focus takes the selection with it, as the
// arrows do: one selected row, the focused one.
TEST_F(VirtualTreesTest, NavigationKeysMoveTheSelectionWithTheFocus) {
    tree->DefaultNodeHeight = 48;
    // Ten rows of 48 fill the 480 pixels, which sets the page size for the steps below.
    tree->SetBounds(0, 0, 300, 480);
    tree->TreeOptions.SelectionOptions |= toFullRowSelect;
    for (int i = 0; i < 30; ++i) Add(nullptr, std::to_string(i));
    form->Show();
    tree->SetFocus();
    // The steps run on from one another. The first Down has no focused row to leave and lands on
    // row 0. A page moves nine rows, one fewer than fit, so PageDown goes from 0 to 9 and PageUp
    // from 10 to 1.
    const struct {
        uint16_t Key;
        const char* Name;
        uint32_t Row;
    } steps[] = {{VK_DOWN, "Down", 0}, {VK_END, "End", 29},   {VK_HOME, "Home", 0}, {VK_NEXT, "PageDown", 9},
                 {VK_DOWN, "Down", 10}, {VK_PRIOR, "PageUp", 1}, {VK_END, "End", 29}, {VK_UP, "Up", 28}};
    for (const auto& s : steps) {
        PressKey(tree, s.Key);
        SCOPED_TRACE(s.Name);
        // Stops here when nothing is focused, since the next lines read through the pointer.
        ASSERT_NE(tree->GetFocusedNode(), nullptr);
        EXPECT_EQ(tree->GetFocusedNode()->Index, s.Row);
        EXPECT_EQ(tree->GetFirstSelected(), tree->GetFocusedNode());
        // The first selected node is the focused one and no other follows it, so exactly one row
        // is selected.
        EXPECT_EQ(tree->GetNextSelected(tree->GetFocusedNode()), nullptr);
    }
}

TEST_F(VirtualTreesTest, RowsScrollWithTheBarsKeysAndScrollIntoView) {
    tree->DefaultNodeHeight = 48;
    tree->SetBounds(0, 0, 300, 480);
    tree->BeginUpdate();
    for (int i = 0; i < 100; ++i) Add(nullptr, std::to_string(i));
    tree->EndUpdate();
    form->Show();
    SCROLLINFO info;
    // Must be set before the call: it says which fields GetScrollInfo fills in.
    info.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(tree->GetHandle(), SB_VERT, info));
    // A hundred rows of 48 make 4800 pixels, and the range counts from 0, so the last position is
    // 4799. The page is the height of the client area.
    EXPECT_EQ(info.nMax, 4799);
    EXPECT_EQ(info.nPage, 480u);
    tree->SetFocus();
    PressKey(tree, VK_HOME);
    PressKey(tree, VK_NEXT);
    EXPECT_EQ(tree->GetFocusedNode()->Index, 9u);
    PressKey(tree, VK_NEXT);
    EXPECT_EQ(tree->GetFocusedNode()->Index, 18u);
    // In view: its row ends at the client's bottom.
    EXPECT_EQ(tree->GetDisplayRect(tree->GetFocusedNode()).Bottom, 480);
    TVirtualNode* row50 = tree->GetFirst();
    for (int i = 0; i < 50; ++i) row50 = row50->NextSibling;
    ASSERT_TRUE(tree->ScrollIntoView(row50, true));
    const TRect r = tree->GetDisplayRect(row50);
    // The second argument asks for the row to be centred, so it has (480 - 48) / 2 = 216 pixels
    // above it.
    EXPECT_EQ(r.Top, (480 - 48) / 2);
    GetScrollInfo(tree->GetHandle(), SB_VERT, info);
    // The offset is the bar's position with the sign turned round. Row 50 starts at 50 * 48 = 2400
    // and is shown at 216, so the position is 2184 and the offset -2184.
    EXPECT_EQ(info.nPos, -tree->GetOffsetY());
    // The wheel: three rows a notch.
    const int32_t before = tree->GetOffsetY();
    // A delta of -120 is one notch toward the user. It moves the rows up, so the offset falls by 3
    // * 48 = 144.
    WheelControl(tree, 10, 10, -120);
    EXPECT_EQ(tree->GetOffsetY(), before - 3 * 48);
    tree->Perform(WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(tree->GetOffsetY(), 0);
}

}  // namespace
