// The virtual string tree as the result pages' lists use it: check boxes,
// stable sorting and header clicks, incremental search, multiple selection,
// hidden and dragged columns, state, overlay and ghosted images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "PixelMap.h"
#include "UITestSupport.h"
#include "ui/CheckBoxDraw.h"
#include "ui/Grab.h"
#include "ui/ImgList.h"
#include "ui/Input.h"
#include "ui/Menus.h"
#include "ui/VirtualTrees.h"

namespace {

using Rows = std::vector<std::string>;

// The data each node of these tests carries. Add fills it in, and the text, sort and search
// handlers read it back through GetNodeData. Size stays 0 unless a test sorts by it or shows it.
struct TRow {
    std::string Name;
    int Size = 0;
};

// One letter for each colour a check box may be drawn in, so that a picture can be compared with
// the golden file as text and a failure reads as a small drawing. The 'f' doubles as the ground of
// the loose bitmaps below.
const qntest::TLegend KBoxLegend = {
    {RGB(28, 81, 128), 'b'},  {RGB(220, 220, 215), 'r'}, {RGB(176, 176, 167), 'R'}, {RGB(222, 222, 216), 'P'},
    {clWindow, 'w'},          {RGB(33, 161, 33), 'g'},   {clBtnShadow, 's'},         {clBtnFace, 'f'},
    {clWindowText, 'k'},
};

// Masks off the top byte, which leaves 0xRRGGBB. That is the reverse of TColor's byte order: a
// cell filled with clBlue reads back as 0x0000FF.
uint32_t Rgb(const TGrabbedImage& Image, int X, int Y) { return Image.Pixel(X, Y) & 0xFFFFFF; }

// Reads the golden file on the first call and keeps the map for the rest of the run. The keys are
// names such as "flat checked", so the cases that look them up must be spelled the same way.
const std::map<std::string, Rows>& Golden() {
    static const auto golden = qntest::ReadGolden(std::string(QN_TEST_DIR) + "/golden/CheckBoxes.txt");
    return golden;
}

// Saves a grab where QN_UI_GRABS names a folder, to look at.
void Keep(TWinControl* Control, const std::string& Name) {
    if (const char* dir = std::getenv("QN_UI_GRABS")) GrabControlToPNG(Control, std::string(dir) + "/" + Name + ".png");
}

// Gives each test a new form and tree with plain geometry, so that the pixel and click positions
// in the tests can be worked out by hand.
struct VirtualTreesListTest : ::testing::Test {
    void SetUp() override {
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(20, 20, 500, 400);
        tree = new TVirtualStringTree(form.get());
        tree->SetParent(form.get());
        tree->SetBounds(0, 0, 400, 300);
        // Has to come before the first Add, because Add writes through GetNodeData<TRow>, which
        // depends on the type registered here.
        tree->SetNodeDataType<TRow>();
        // Row n covers client y 20n to 20n + 19, so clicks at y 10, 30, 50 and 70 fall in rows 0,
        // 1, 2 and 3.
        tree->DefaultNodeHeight = 20;
        tree->Margin = 0;
        tree->TreeOptions.PaintOptions = 0;  // no indent: a top-level row's parts start at x 0
        // Column 0, and the negative column of a tree without columns, shows the name, column 1
        // the size, and later columns the name with their number. A row {"n", 7} with three
        // columns reads n, 7, n.2.
        tree->OnGetText = [this](TBaseVirtualTree*, TVirtualNode* Node, TColumnIndex Column, TVSTTextType,
                                 std::string& Text) {
            const TRow* row = tree->GetNodeData<TRow>(Node);
            Text = Column <= 0 ? row->Name : Column == 1 ? std::to_string(row->Size) : row->Name + "." + std::to_string(Column);
        };
    }
    // The mouse and the key states are shared by the whole process, so a Ctrl left down here would
    // change the clicks of the next test. The point 0, 0 lies outside the form, which starts at
    // 20, 20. The form itself goes later, with the fixture.
    void TearDown() override {
        Mouse()->MoveTo({0, 0});
        SetKeyState(VK_CONTROL, false);
        SetKeyState(VK_SHIFT, false);
    }
    // A null Parent adds a top-level node. The tree owns the node returned, so the pointer is good
    // until that node is deleted or the tree cleared.
    TVirtualNode* Add(TVirtualNode* Parent, const std::string& Name, int Size = 0) {
        TVirtualNode* node = tree->AddChild(Parent);
        *tree->GetNodeData<TRow>(node) = {Name, Size};
        return node;
    }
    // A null node gives "-", so event handlers can log it without a check of their own.
    std::string Name(TVirtualNode* Node) { return Node ? tree->GetNodeData<TRow>(Node)->Name : "-"; }
    // Joins the names of the direct children in sibling order, with no separator and without going
    // deeper. A null Parent means the top level.
    std::string Names(TVirtualNode* Parent) {
        std::string out;
        for (TVirtualNode* n = tree->GetFirstChild(Parent); n; n = n->NextSibling) out += Name(n);
        return out;
    }
    // A click at a row's client point with keys held (ssCtrl, ssShift).
    void ClickAt(int X, int Y, uint32_t Keys = 0, TMouseButton Button = mbLeft) {
        // The keys go down before the mouse moves, so the move and the click both see them, and
        // they come up again afterwards so that the next click starts plain. A negative Y reaches
        // the header, which lies above the client area.
        SetKeyState(VK_CONTROL, Keys & ssCtrl);
        SetKeyState(VK_SHIFT, Keys & ssShift);
        Mouse()->MoveTo(tree, X, Y);
        Mouse()->Click(Button);
        SetKeyState(VK_CONTROL, false);
        SetKeyState(VK_SHIFT, false);
    }
    std::unique_ptr<TForm> form;
    // The form is the owner and frees the tree, hence the raw pointer with no delete.
    TVirtualStringTree* tree = nullptr;
};

TEST_F(VirtualTreesListTest, CheckBoxesToggleOnAClickOrSpaceThatOnCheckingAllows) {
    tree->TreeOptions.MiscOptions = toCheckSupport;
    TVirtualNode* a = Add(nullptr, "a");
    TVirtualNode* b = Add(nullptr, "b");
    TVirtualNode* c = Add(nullptr, "c");
    Add(nullptr, "none");
    tree->SetCheckType(a, ctCheckBox);
    tree->SetCheckType(b, ctTriStateCheckBox);
    tree->SetCheckType(c, ctCheckBox);
    std::vector<std::string> log;
    bool allow = true;
    // The handler gets the state the box is about to take, and the log keeps its number: 2 for
    // checked, 0 for unchecked. Since allow is captured by reference, the test can start refusing
    // later without a new handler.
    tree->OnChecking = [&](TBaseVirtualTree*, TVirtualNode* Node, TCheckState& NewState, bool& Allowed) {
        log.push_back("checking " + Name(Node) + " " + std::to_string(NewState));
        Allowed = allow;
    };
    tree->OnChecked = [&](TBaseVirtualTree*, TVirtualNode* Node) { log.push_back("checked " + Name(Node)); };
    tree->SetCheckState(b, csMixedNormal);  // code: no event
    tree->SetCheckState(c, csCheckedNormal);
    EXPECT_TRUE(log.empty());
    form->Show();
    // The dump shows [ ] for unchecked, [~] for mixed and [x] for checked. The node that was given
    // no check type has no box at all.
    EXPECT_EQ(tree->DumpRows(), "    [ ] a\n    [~] b\n    [x] c\n    none\n");
    EXPECT_TRUE(tree->GetHitTestInfoAt(7, 10).HitPositions & hiOnItemCheckbox);
    EXPECT_FALSE(tree->GetHitTestInfoAt(7, 70).HitPositions & hiOnItemCheckbox);  // no box: a label

    // Press and release on a's box: pressed while the button is down, then checked.
    Mouse()->MoveTo(tree, 7, 10);
    Mouse()->Down();
    EXPECT_EQ(tree->GetCheckState(a), csUncheckedPressed);
    // The press changes the look alone. OnChecking is asked on the release, which is why the log
    // is still empty here.
    EXPECT_TRUE(log.empty());
    Mouse()->Up();
    EXPECT_EQ(tree->GetCheckState(a), csCheckedNormal);
    EXPECT_EQ(log, (std::vector<std::string>{"checking a 2", "checked a"}));
    EXPECT_EQ(tree->GetFocusedNode(), nullptr);  // a box click leaves the focus alone
    // Mixed becomes checked; checked becomes unchecked.
    log.clear();
    ClickAt(7, 30);
    ClickAt(7, 30);
    EXPECT_EQ(log, (std::vector<std::string>{"checking b 2", "checked b", "checking b 0", "checked b"}));
    EXPECT_EQ(tree->GetCheckState(b), csUncheckedNormal);

    // Released outside the box, or refused: nothing changes.
    log.clear();
    Mouse()->MoveTo(tree, 7, 10);
    Mouse()->Down();
    // The release at x 100 is still in a's row but far outside its box, so the click is given up
    // and the pressed look goes back to checked.
    Mouse()->MoveTo(tree, 100, 10);
    Mouse()->Up();
    EXPECT_EQ(tree->GetCheckState(a), csCheckedNormal);
    allow = false;
    ClickAt(7, 50);
    EXPECT_EQ(tree->GetCheckState(c), csCheckedNormal);
    // The single entry proves two things: the abandoned click on a never asked OnChecking, and the
    // refused one on c asked but was not followed by OnChecked. The proposed state is 0 because c
    // was checked.
    EXPECT_EQ(log, (std::vector<std::string>{"checking c 0"}));

    // Space on the focused node.
    allow = true;
    log.clear();
    tree->SetFocus();
    // The box clicks left no node focused, so one must be focused by hand before Space has
    // something to act on.
    tree->SetFocusedNode(a);
    PressKey(tree, VK_SPACE);
    EXPECT_EQ(tree->GetCheckState(a), csUncheckedNormal);
    EXPECT_EQ(log, (std::vector<std::string>{"checking a 0", "checked a"}));
    // Without check support the boxes are gone and a click there selects.
    tree->TreeOptions.MiscOptions = 0;
    // In the dump @ marks the focused node and * a selected one. Node a has no *, because focusing
    // it from code did not select it.
    EXPECT_EQ(tree->DumpRows(), "    a @\n    b\n    c\n    none\n");
    ClickAt(7, 30);
    EXPECT_EQ(tree->GetFocusedNode(), b);
    // b was unchecked before the option went off. It still is, so the click at the old box
    // position selected the row and did not toggle the stored state.
    EXPECT_EQ(tree->GetCheckState(b), csUncheckedNormal);
}

TEST_F(VirtualTreesListTest, CheckBoxPixelsMatchTheGoldenMapsInTheTreeToo) {
    // Name serves both as the label in failure messages and as the key into the golden map.
    struct Case {
        const char* Name;
        TCheckBoxLook Look;
        TCheckBoxMark Mark;
        bool Pressed;
    };
    const std::vector<Case> cases = {
        {"flat unchecked", cblFlat, cbmUnchecked, false}, {"flat checked", cblFlat, cbmChecked, false},
        {"flat mixed", cblFlat, cbmMixed, false},         {"flat checked pressed", cblFlat, cbmChecked, true},
        {"xp unchecked", cblXP, cbmUnchecked, false},     {"xp checked", cblXP, cbmChecked, false},
        {"xp mixed", cblXP, cbmMixed, false},             {"xp unchecked pressed", cblXP, cbmUnchecked, true},
    };
    // Collects each map as drawn, under its case name in brackets. It is printed when something
    // failed, so the whole set can be compared by eye.
    std::ostringstream actual;
    for (const Case& c : cases) {
        auto bitmap = qntest::Filled(15, 15, clBtnFace);
        // With this origin the point 0, 0 lands on pixel 1, 1, which leaves a one-pixel frame of
        // clBtnFace around the 13-pixel box. Drawing that ignored the origin would put the box's
        // top edge into the first row and fail the check on map.front().
        bitmap->GetCanvas()->SetWindowOrg(-1, -1);  // the origin is honoured
        DrawCheckBox(bitmap->GetCanvas(), 0, 0, c.Look, c.Mark, c.Pressed);
        const Rows map = qntest::PixelMap(*bitmap, 15, 15, KBoxLegend);
        EXPECT_EQ(map.front(), std::string(15, 'f')) << c.Name;  // nothing outside the box
        Rows box;
        // Cuts the frame away: rows and columns 1 to 13 are the box itself.
        for (int y = 1; y <= KCheckBoxSize; ++y) box.push_back(map[y].substr(1, KCheckBoxSize));
        actual << "[" << c.Name << "]\n";
        for (const auto& row : box) actual << row << "\n";
        // A name the golden file lacks compares against an empty map, so it fails under its own
        // name and the remaining cases still run.
        EXPECT_EQ(box, Golden().count(c.Name) ? Golden().at(c.Name) : Rows{}) << c.Name;
    }
    if (HasFailure()) std::cout << actual.str();

    // In the tree: centred in the 16-pixel slot, (20 - 13) / 2 down in each row.
    tree->TreeOptions.MiscOptions = toCheckSupport;
    for (const char* name : {"on", "off"}) tree->SetCheckType(Add(nullptr, name), ctCheckBox);
    tree->SetCheckState(tree->GetFirst(), csCheckedNormal);
    form->Show();
    for (TCheckImageKind kind : {ckFlat, ckXP}) {
        tree->CheckImageKind = kind;
        const TGrabbedImage picture = GrabControl(tree);
        const std::string look = kind == ckXP ? "xp" : "flat";
        // The box starts at x (16 - 13) / 2 = 1 and y (20 - 13) / 2 = 3. The second row is 20
        // lower, so its box starts at y 23.
        EXPECT_EQ(qntest::PixelMap(picture, 1, 3, 13, 13, KBoxLegend), Golden().at(look + " checked")) << look;
        EXPECT_EQ(qntest::PixelMap(picture, 1, 23, 13, 13, KBoxLegend), Golden().at(look + " unchecked")) << look;
        Keep(tree, "checkboxes-" + look);
    }
}

TEST_F(VirtualTreesListTest, SortingIsStableBothWaysAndSortsEachLevelOnItsOwn) {
    // Sizes for a to f. Each size occurs twice, so every sort has ties that show whether equal
    // rows keep their order.
    const int sizes[] = {3, 1, 2, 1, 3, 2};
    for (int i = 0; i < 6; ++i) Add(nullptr, std::string(1, static_cast<char>('a' + i)), sizes[i]);
    std::vector<TColumnIndex> asked;
    tree->OnCompareNodes = [&](TBaseVirtualTree*, TVirtualNode* A, TVirtualNode* B, TColumnIndex Column, int32_t& Result) {
        asked.push_back(Column);
        const TRow* a = tree->GetNodeData<TRow>(A);
        const TRow* b = tree->GetNodeData<TRow>(B);
        // Column 1 compares the sizes alone and returns 0 for a tie. The names must not break ties
        // here, or an unstable sort would go unnoticed.
        Result = Column == 1 ? a->Size - b->Size : a->Name.compare(b->Name);
    };
    tree->SortTree(1, sdAscending);
    // Size 1 gives b d, size 2 gives c f and size 3 gives a e, each pair in the order it was
    // added.
    EXPECT_EQ(Names(nullptr), "bdcfae");
    EXPECT_EQ(std::count(asked.begin(), asked.end(), 1), static_cast<long>(asked.size()));
    tree->SortTree(1, sdDescending);
    // The sizes run 3, 2, 1, but inside each pair the order is still a e, c f, b d. Simply
    // reversing the ascending list would give eafcdb, which is not stable.
    EXPECT_EQ(Names(nullptr), "aecfbd");
    uint32_t index = 0;
    // Sorting relinks the nodes, so their Index values have to be numbered afresh from 0.
    for (TVirtualNode* n = tree->GetFirst(); n; n = n->NextSibling) EXPECT_EQ(n->Index, index++);
    // A list already in order, ties included, stays as it is after one
    // comparison of each neighbouring pair.
    asked.clear();
    tree->SortTree(1, sdDescending);
    EXPECT_EQ(Names(nullptr), "aecfbd");
    // Six nodes have five neighbouring pairs.
    EXPECT_EQ(asked.size(), 5u);
    // A comparison that throws leaves every sibling link whole.
    int calls = 0;
    const auto byKey = tree->OnCompareNodes;
    tree->OnCompareNodes = [&](TBaseVirtualTree*, TVirtualNode*, TVirtualNode*, TColumnIndex, int32_t& Result) {
        // The first three answers would reorder the list, and the fourth call throws in the middle
        // of the sort. The old order must survive, both in the sibling links and in the rows
        // shown.
        if (++calls == 4) throw std::runtime_error("no order");
        Result = -1;
    };
    EXPECT_THROW(tree->SortTree(0, sdAscending), std::runtime_error);
    EXPECT_EQ(Names(nullptr), "aecfbd");
    EXPECT_EQ(tree->DumpRows(), "    a\n    e\n    c\n    f\n    b\n    d\n");
    tree->OnCompareNodes = byKey;

    // Three levels: each sibling list sorted by name, every child under its own parent.
    tree->Clear();
    TVirtualNode* z = Add(nullptr, "z");
    TVirtualNode* y = Add(nullptr, "y");
    for (const char* name : {"zc", "za", "zb"}) Add(z, name);
    // Mind the names: the variable ya holds the node called "yb", the one that gets children of
    // its own.
    TVirtualNode* ya = Add(y, "yb");
    Add(y, "ya");
    for (const char* name : {"yb3", "yb1", "yb2"}) Add(ya, name);
    // Nothing has been expanded yet, so this also shows that the sort reaches the children of
    // collapsed nodes.
    tree->SortTree(0, sdAscending);
    EXPECT_EQ(Names(nullptr), "yz");
    EXPECT_EQ(Names(y), "yayb");
    EXPECT_EQ(Names(ya), "yb1yb2yb3");
    EXPECT_EQ(Names(z), "zazbzc");
    EXPECT_EQ(ya->Parent, y);
    // Sort orders one list only.
    tree->Sort(z, 0, sdDescending);
    EXPECT_EQ(Names(z), "zczbza");
    EXPECT_EQ(Names(y), "yayb");
    tree->FullExpand();
    tree->Header.Columns.Add();
    tree->Header.SetSortColumn(0);
    tree->Header.SetSortDirection(sdDescending);
    // Setting the header's sort column and direction marks the order but moves no rows here: y
    // still stands before z under "descending", and only z's children follow the earlier Sort
    // call.
    EXPECT_EQ(tree->DumpRows(),
              "sort: column 0 descending\n[-] y\n      ya\n  [-] yb\n        yb1\n        yb2\n        yb3\n"
              "[-] z\n      zc\n      zb\n      za\n");
}

TEST_F(VirtualTreesListTest, HeaderClicksTellColumnButtonAndKeysAndTheSortGlyphPoints) {
    // Every character is now 6 wide and 13 high, so "Size" measures 4 * 6 = 24 pixels on any
    // machine. The service is shared, so the test puts it back to null at its end.
    SetFontMetricsService(std::make_shared<TFixedFontMetrics>(6, 13));
    tree->Header.SetHeight(20);
    tree->Header.SetOptions(hoVisible | hoColumnResize | hoShowSortGlyphs);
    for (const char* text : {"Name", "Size", "Count"}) {
        TVirtualTreeColumn* c = tree->Header.Columns.Add();
        c->SetWidth(100);
        c->Text = text;
    }
    std::vector<TVTHeaderHitInfo> clicks;
    tree->OnHeaderClick = [&](TVTHeader*, const TVTHeaderHitInfo& Info) { clicks.push_back(Info); };
    Add(nullptr, "row", 5);
    form->Show();
    // With three columns of 100, x 150 falls in column 1, x 250 in column 2 and x 20 in column 0.
    // A y of -10 is the middle of the 20-pixel header.
    ClickAt(150, -10);
    ClickAt(250, -10, 0, mbRight);
    ClickAt(20, -10, ssCtrl);
    ClickAt(20, 10);  // a row: no header click
    // The header's own menu opens on a right click there; it closes from a posted message.
    TPopupMenu menu(nullptr);
    menu.GetItems()->Add(new TMenuItem(nullptr));
    tree->Header.PopupMenu = &menu;
    int popups = 0;
    // Nothing else in the test closes the menu, so OnPopup posts a message to this window and its
    // handler does.
    const HWND closer = AllocateHWnd([&](TMessage&) { menu.CloseMenu(); });
    menu.OnPopup = [&](TComponent*) {
        ++popups;
        PostMessage(closer, WM_USER, 0, 0);
    };
    ClickAt(250, -10, 0, mbRight);
    ClickAt(250, 10, 0, mbRight);  // the rows have none
    EXPECT_EQ(popups, 1);
    DeallocateHWnd(closer);
    // The menu is a local and the tree outlives it, so the header must let go of its pointer
    // before the test ends.
    tree->Header.PopupMenu = nullptr;
    // Three clicks from above and the right click that opened the menu. The last is dropped, so
    // the indexes below match the first three.
    ASSERT_EQ(clicks.size(), 4u);
    clicks.pop_back();
    EXPECT_EQ(clicks[0].Column, 1);
    EXPECT_EQ(clicks[0].Button, mbLeft);
    EXPECT_EQ(clicks[1].Column, 2);
    EXPECT_EQ(clicks[1].Button, mbRight);
    EXPECT_EQ(clicks[2].Column, 0);
    EXPECT_EQ(clicks[2].Shift, ssCtrl);
    EXPECT_EQ(clicks[2].X, 20);
    // A divider drag resizes and clicks nothing.
    Mouse()->MoveTo(tree, 100, -10);
    Mouse()->Down();
    // The divider between columns 0 and 1 stands at x 100. Moving it 30 to the right makes column
    // 0 100 + 30 = 130 wide.
    Mouse()->MoveTo(tree, 130, -10);
    Mouse()->Up();
    EXPECT_EQ(tree->Header.Columns.GetItem(0)->GetWidth(), 130);
    EXPECT_EQ(clicks.size(), 3u);
    // Back to 100, because the glyph positions below count on column 1 starting at x 100.
    tree->Header.Columns.GetItem(0)->SetWidth(100);

    // The glyph: 6 pixels right of "Size" (24 wide from x 104), 4 rows high, centred.
    tree->Header.SetSortColumn(1);
    auto shadow = [](const TGrabbedImage& Image, int X, int Y) { return Rgb(Image, X, Y) == 0x808080u; };
    TGrabbedImage picture = GrabControl(tree);
    Keep(tree, "sort-ascending");
    // The glyph starts at 104 + 24 + 6 = 134 and is 7 wide, so its tip is at x 137. Four rows
    // centred in 20 start at (20 - 4) / 2 = 8 and end at 11.
    EXPECT_TRUE(shadow(picture, 137, 8));  // the tip on top
    EXPECT_FALSE(shadow(picture, 134, 8));
    EXPECT_TRUE(shadow(picture, 134, 11));
    EXPECT_TRUE(shadow(picture, 140, 11));
    tree->Header.SetSortDirection(sdDescending);
    picture = GrabControl(tree);
    EXPECT_TRUE(shadow(picture, 134, 8));
    EXPECT_TRUE(shadow(picture, 137, 11));  // the tip below
    EXPECT_FALSE(shadow(picture, 134, 11));
    int others = 0;  // no glyph on the other columns
    // A glyph beside "Name" would cover x 34 to 40, and one beside "Count", 30 wide, x 240 to 246,
    // so the samples at 40 and 240 would touch it. Only y 3 to 16 count, which leaves out the
    // header's edges.
    for (int y = 0; y < 20; ++y)
        for (int x : {40, 50, 60, 240, 250, 260}) others += shadow(picture, x, y) && y > 2 && y < 17;
    EXPECT_EQ(others, 0);
    tree->Header.SetOptions(hoVisible);
    picture = GrabControl(tree);
    EXPECT_FALSE(shadow(picture, 134, 8));
    SetFontMetricsService(nullptr);
}

TEST_F(VirtualTreesListTest, IncrementalSearchFocusesTheFirstVisibleMatchWithinTheTimeOut) {
    TVirtualNode* alpha = Add(nullptr, "alpha");
    TVirtualNode* beta = Add(nullptr, "beta");
    TVirtualNode* bear = Add(nullptr, "bear");
    TVirtualNode* beatrice = Add(nullptr, "beatrice");
    TVirtualNode* gamma = Add(alpha, "Gamma");  // under a collapsed node
    // Hides the one name that would match "bea" before "beatrice" does.
    tree->SetIsVisible(bear, false);
    tree->IncrementalSearch = isVisibleOnly;
    // A Result of 0 means a match. The name is cut to the length of the typed text and compared
    // without regard to case, so "beatrice" matches "BEAT", while a name shorter than the text
    // does not.
    tree->OnIncrementalSearch = [&](TBaseVirtualTree*, TVirtualNode* Node, const std::string& Text, int32_t& Result) {
        const std::string name = Name(Node).substr(0, Text.size());
        Result = strcasecmp(name.c_str(), Text.c_str());
    };
    std::vector<std::string> focused;
    tree->OnFocusChanged = [&](TBaseVirtualTree*, TVirtualNode* Node, TColumnIndex) { focused.push_back(Name(Node)); };
    form->Show();
    tree->SetFocus();
    PressKey(tree, 'B');
    EXPECT_EQ(tree->GetFocusedNode(), beta);
    for (uint16_t key : {'E', 'A', 'T'}) {
        // Each pause is just under the 1000 ms limit, yet together they come to 2997 ms. The text
        // still grows, so the time counts from the last key and not from the first.
        qntest::Clock().Advance(999);
        PressKey(tree, key);
    }
    EXPECT_EQ(tree->GetSearchText(), "beat");
    EXPECT_EQ(tree->GetFocusedNode(), beatrice);
    EXPECT_TRUE(tree->GetSelected(beatrice));
    qntest::Clock().Advance(1000);
    PressKey(tree, 'A');  // a new search, from the focused node round to the top
    EXPECT_EQ(tree->GetSearchText(), "a");
    EXPECT_EQ(tree->GetFocusedNode(), alpha);
    // Typing "be" still matches the focused beta, so no event comes. "bea" moves on to beatrice,
    // and "beat" stays there.
    EXPECT_EQ(focused, (std::vector<std::string>{"beta", "beatrice", "alpha"}));  // never "bear"
    qntest::Clock().Advance(1000);
    PressKey(tree, 'G');  // only under a collapsed node: no match
    EXPECT_EQ(tree->GetFocusedNode(), alpha);
    EXPECT_FALSE(tree->GetExpanded(alpha));

    // Over all nodes the match's parents open.
    tree->IncrementalSearch = isAll;
    qntest::Clock().Advance(1000);
    PressKey(tree, 'G');
    EXPECT_EQ(tree->GetFocusedNode(), gamma);
    EXPECT_TRUE(tree->GetExpanded(alpha));
    tree->IncrementalSearch = isNone;
    qntest::Clock().Advance(1000);
    PressKey(tree, 'B');
    EXPECT_EQ(tree->GetFocusedNode(), gamma);
}

TEST_F(VirtualTreesListTest, MultipleSelectionTogglesWithCtrlAndExtendsFromTheAnchorWithShift) {
    for (int i = 0; i < 7; ++i) Add(nullptr, "r" + std::to_string(i));
    // A child of the collapsed r0. It tells the two forms of SelectAll apart further down.
    TVirtualNode* hidden = Add(tree->GetFirst(), "child");  // not shown: its parent is collapsed
    tree->TreeOptions.SelectionOptions = toMultiSelect;
    int changes = 0;
    tree->OnChange = [&](TBaseVirtualTree*, TVirtualNode*) { ++changes; };
    // Lists the selected names in row order, whatever the order in which they were selected.
    auto selected = [&] {
        std::string out;
        for (TVirtualNode* n = tree->GetFirstSelected(); n; n = tree->GetNextSelected(n)) out += Name(n) + " ";
        return out;
    };
    form->Show();
    ClickAt(30, 1 * 20 + 5, ssCtrl);
    ClickAt(30, 3 * 20 + 5, ssCtrl);
    EXPECT_EQ(selected(), "r1 r3 ");
    // The last Ctrl click set the anchor at r3. The Shift click replaces the selection with the
    // rows from there to r5, so r1 drops out.
    ClickAt(30, 5 * 20 + 5, ssShift);
    EXPECT_EQ(selected(), "r3 r4 r5 ");
    EXPECT_EQ(tree->GetSelectedCount(), 3u);
    EXPECT_EQ(tree->DumpRows(), "[+] r0\n    r1\n    r2\n    r3 *\n    r4 *\n    r5 * @\n    r6\n");
    tree->SetFocus();
    PressKey(tree, VK_DOWN, ssShift);
    EXPECT_EQ(selected(), "r3 r4 r5 r6 ");
    PressKey(tree, VK_HOME, ssShift);  // the anchor stays at r3
    // The range now runs upward from the same anchor, and r4 to r6 are released.
    EXPECT_EQ(selected(), "r0 r1 r2 r3 ");
    ClickAt(30, 2 * 20 + 5, ssCtrl);  // Ctrl toggles off
    EXPECT_EQ(selected(), "r0 r1 r3 ");
    // With true, only the visible rows are taken, which makes seven. With false, the child under
    // the collapsed r0 joins them, which makes eight.
    tree->SelectAll(true);
    EXPECT_EQ(tree->GetSelectedCount(), 7u);
    EXPECT_FALSE(tree->GetSelected(hidden));
    tree->SelectAll(false);
    EXPECT_EQ(tree->GetSelectedCount(), 8u);
    // A plain click, and a plain arrow, select one row.
    changes = 0;
    ClickAt(30, 4 * 20 + 5);
    EXPECT_EQ(selected(), "r4 ");
    // Going from eight selected rows to one raises a single OnChange, not one for each row
    // released.
    EXPECT_EQ(changes, 1);
    PressKey(tree, VK_UP);
    EXPECT_EQ(selected(), "r3 ");
    // A right click on a selected row keeps the selection.
    tree->TreeOptions.SelectionOptions = toMultiSelect | toRightClickSelect;
    // The plain Up key left the anchor at r3, so this selects r3 and r4 for the right click to
    // land on.
    ClickAt(30, 4 * 20 + 5, ssShift);
    ClickAt(30, 3 * 20 + 5, 0, mbRight);
    EXPECT_EQ(selected(), "r3 r4 ");
    // One selected row without the option, whatever the keys.
    tree->TreeOptions.SelectionOptions = 0;
    ClickAt(30, 1 * 20 + 5, ssCtrl);
    EXPECT_EQ(selected(), "r1 ");
    // Without toMultiSelect, SelectAll leaves the one selected row as it was.
    tree->SelectAll(false);
    EXPECT_EQ(selected(), "r1 ");
}

TEST_F(VirtualTreesListTest, HiddenColumnsTakeNoPlaceAndDraggedColumnsKeepTheirIndex) {
    tree->Header.SetHeight(20);
    tree->Header.SetOptions(hoVisible | hoDragMove);
    for (int i = 0; i < 3; ++i) tree->Header.Columns.Add()->SetWidth(100);
    Add(nullptr, "n", 7);
    // Indexed by column, not by position, so the colour found at an x tells which column was
    // painted there even after a drag. The stripe is the top three pixels of a cell, hence the
    // checks at y 21, just below the 20-pixel header.
    const TColor fills[] = {clRed, RGB(0, 255, 0), clBlue};
    tree->OnBeforeCellPaint = [&](TBaseVirtualTree*, TCanvas* Canvas, TVirtualNode*, TColumnIndex Column, const TRect& Cell) {
        Canvas->Brush.Color = fills[Column];
        Canvas->FillRect({Cell.Left, Cell.Top, Cell.Right, Cell.Top + 3});
    };
    std::vector<TColumnIndex> clicked;
    tree->OnHeaderClick = [&](TVTHeader*, const TVTHeaderHitInfo& Info) { clicked.push_back(Info.Column); };
    std::vector<std::pair<TColumnIndex, int32_t>> dragged;
    tree->OnColumnDragged = [&](TVTHeader*, TColumnIndex Column, int32_t Old) { dragged.push_back({Column, Old}); };
    form->Show();

    TVirtualTreeColumn* middle = tree->Header.Columns.GetItem(1);
    middle->SetOptions(middle->GetOptions() & ~coVisible);
    EXPECT_EQ(tree->Header.Columns.TotalWidth(), 200);
    // With the middle column hidden, column 2 moves left to x 100 to 199. The y is written as the
    // window's 25 less the header's 20.
    EXPECT_EQ(tree->GetHitTestInfoAt(150, 25 - 20).HitColumn, 2);
    ClickAt(150, -10);
    EXPECT_EQ(clicked, std::vector<TColumnIndex>{2});
    EXPECT_EQ(tree->DumpRows(), "    n | n.2\n");
    TGrabbedImage picture = GrabControl(tree);
    EXPECT_EQ(Rgb(picture, 150, 21), 0x0000FFu);
    EXPECT_EQ(Rgb(picture, 250, 21), 0xFFFFFFu);  // no third cell
    middle->SetOptions(middle->GetOptions() | coVisible);
    EXPECT_EQ(tree->DumpRows(), "    n | 7 | n.2\n");

    // Header 2 dragged onto the left half of header 0: it goes first.
    Mouse()->MoveTo(tree, 250, -10);
    Mouse()->Down();
    Mouse()->MoveTo(tree, 200, -10);
    Mouse()->MoveTo(tree, 20, -10);
    Mouse()->Up();
    EXPECT_EQ(clicked.size(), 1u);  // a drag is no click
    ASSERT_EQ(dragged.size(), 1u);
    // The pair is the column's index and its old position, both 2 for the third column.
    EXPECT_EQ(dragged[0], std::make_pair(TColumnIndex(2), int32_t(2)));
    // Index and position part ways here: the column with index 2 stands at position 0, and
    // position 1 holds index 0.
    EXPECT_EQ(tree->Header.Columns.GetItem(2)->GetPosition(), 0);
    EXPECT_EQ(tree->Header.Columns.ColumnFromPosition(1), 0);
    EXPECT_EQ(tree->DumpRows(), "    n.2 | n | 7\n");
    std::vector<TColumnIndex> visible;
    for (TVirtualTreeColumn* c : tree->Header.Columns.GetVisibleColumns()) visible.push_back(c->GetIndex());
    EXPECT_EQ(visible, (std::vector<TColumnIndex>{2, 0, 1}));
    picture = GrabControl(tree);
    Keep(tree, "dragged-columns");
    EXPECT_EQ(Rgb(picture, 50, 21), 0x0000FFu);
    EXPECT_EQ(Rgb(picture, 150, 21), 0xFF0000u);
    EXPECT_EQ(Rgb(picture, 250, 21), 0x00FF00u);
    EXPECT_EQ(tree->GetHitTestInfoAt(50, 5).HitColumn, 2);
    ClickAt(50, -10);
    EXPECT_EQ(clicked.back(), 2);
    // Dropped on the right half of the last column: it goes last; without hoDragMove nothing moves.
    Mouse()->MoveTo(tree, 50, -10);
    Mouse()->Down();
    // The last place, x 200 to 299, now belongs to column 1, and x 290 is in its right half. The
    // drop therefore restores the first order.
    Mouse()->MoveTo(tree, 290, -10);
    Mouse()->Up();
    EXPECT_EQ(tree->DumpRows(), "    n | 7 | n.2\n");
    tree->Header.SetOptions(hoVisible);
    Mouse()->MoveTo(tree, 250, -10);
    Mouse()->Down();
    Mouse()->MoveTo(tree, 20, -10);
    Mouse()->Up();
    EXPECT_EQ(tree->DumpRows(), "    n | 7 | n.2\n");
    EXPECT_EQ(dragged.size(), 2u);
}

TEST_F(VirtualTreesListTest, StateOverlayAndGhostedImagesSitInTheirSlots) {
    TImageList images(nullptr), states(nullptr);
    images.SetSize(8, 8);
    states.SetSize(8, 8);
    images.Add(qntest::Filled(8, 8, clRed).get(), nullptr);
    auto mark = qntest::Filled(8, 8, clWhite);  // the overlay: its right half, blue
    mark->GetCanvas()->Brush.Color = clBlue;
    mark->GetCanvas()->FillRect({4, 0, 8, 8});
    // White is the mask colour and becomes transparent, so only the blue right half will cover the
    // picture below it.
    images.AddMasked(mark.get(), clWhite);
    // Picture 1 becomes overlay 0. The 0 that OnGetImageIndex gives for ikOverlay therefore names
    // the overlay, not the red picture 0.
    ASSERT_TRUE(images.Overlay(1, 0));
    states.Add(qntest::Filled(8, 8, RGB(0, 255, 0)).get(), nullptr);
    tree->Images = &images;
    tree->StateImages = &states;
    tree->TreeOptions.MiscOptions = toCheckSupport;
    TVirtualNode* marked = Add(nullptr, "marked");
    TVirtualNode* ghost = Add(nullptr, "ghost");
    tree->SetCheckType(marked, ctCheckBox);
    tree->OnGetImageIndex = [&](TBaseVirtualTree*, TVirtualNode* Node, TVTImageKind Kind, TColumnIndex, bool& Ghosted,
                                int32_t& Index) {
        // An index of -1 means no picture, and such a picture takes up no slot either.
        if (Kind == ikState) Index = Node == marked ? 0 : -1;
        else if (Kind == ikOverlay) Index = Node == marked ? 0 : -1;
        else if (Kind == ikNormal) {
            Index = 0;
            Ghosted = Node == ghost;
        }
    };
    form->Show();
    const TGrabbedImage picture = GrabControl(tree);
    Keep(tree, "images");
    // Row 0: box 0..16, state picture 16..24, picture 24..32 with the overlay's right half.
    EXPECT_EQ(Rgb(picture, 20, 10), 0x00FF00u);
    // The overlay's left half is transparent, so the red picture shows at x 25. Its blue half
    // covers x 28 to 31.
    EXPECT_EQ(Rgb(picture, 25, 10), 0xFF0000u);
    EXPECT_EQ(Rgb(picture, 30, 10), 0x0000FFu);
    EXPECT_EQ(Rgb(picture, 33, 10), 0xFFFFFFu);
    // Row 1: no box, no state: the picture at 0, half white.
    EXPECT_EQ(Rgb(picture, 3, 30), 0xFF7F7Fu);
    // Taking out hiOnItem leaves the bit for the part that was hit, and the equality shows that no
    // second part claims the same point.
    EXPECT_EQ(tree->GetHitTestInfoAt(3, 10).HitPositions & ~hiOnItem, static_cast<uint32_t>(hiOnItemCheckbox));
    EXPECT_EQ(tree->GetHitTestInfoAt(20, 10).HitPositions & ~hiOnItem, static_cast<uint32_t>(hiOnStateIcon));
    EXPECT_EQ(tree->GetHitTestInfoAt(28, 10).HitPositions & ~hiOnItem, static_cast<uint32_t>(hiOnNormalIcon));
    EXPECT_EQ(tree->GetHitTestInfoAt(40, 10).HitPositions & ~hiOnItem, static_cast<uint32_t>(hiOnItemLabel));
    EXPECT_EQ(tree->GetHitTestInfoAt(3, 30).HitPositions & ~hiOnItem, static_cast<uint32_t>(hiOnNormalIcon));
}

}  // namespace
