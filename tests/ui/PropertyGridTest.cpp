// The property inspector: nested categories in insertion order, folding,
// selection events, read-only and fixed-edit items, bound values, the
// in-place edit with its validator, check-box Booleans, the painted grid,
// and a fill of ten thousand rows.
#include <gtest/gtest.h>

#include <cstdlib>

#include "UITestSupport.h"
#include "ui/Grab.h"
#include "ui/Input.h"
#include "ui/PropertyGrid.h"
#include "ui/StdCtrls.h"

namespace {

// Counts its paints.
class TCountingInspector : public TJvInspector {
public:
    using TJvInspector::TJvInspector;
    // Public so that a test can zero it once the form has settled and then count only the paints
    // that follow.
    int Paints = 0;

protected:
    // Adds one for each call, however many rows the base class then draws, so the count tells
    // repaints apart, not rows.
    void Paint() override {
        ++Paints;
        TJvInspector::Paint();
    }
};

// Builds a fresh form for each test, with the inspector on the left and a plain edit beside it.
// The inspector covers x 0 to 359 and the edit starts at 365, so a click meant for one cannot land
// on the other. The last test depends on the height of 300: at 16 pixels a row it holds 18 full
// rows and a cut one.
struct JvInspectorTest : ::testing::Test {
    void SetUp() override {
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(20, 20, 420, 360);
        inspector = new TCountingInspector(form.get());
        inspector->SetParent(form.get());
        inspector->SetBounds(0, 0, 360, 300);
        other = new TEdit(form.get());
        other->SetParent(form.get());
        other->SetBounds(365, 0, 50, 20);
    }
    // The form goes first: its getters read the test's locals.
    void TearDown() override {
        form.reset();
        qntest::Settle();
    }

    // Client point in the middle of an item's row, at X.
    int32_t RowY(const TJvCustomInspectorItem* Item) const {
        // The rectangle is asked for at the time of the call because folding and scrolling move
        // rows. A 16 pixel row with its top at 32 gives 32 + 8 = 40.
        const TRect r = inspector->ItemRect(Item);
        return r.Top + r.Height() / 2;
    }
    // Presses keys in the open in-place edit, so an edit has to be open first. Key codes for
    // letters are those of the capitals, which is why 'a' is sent as 'A', while digits go through
    // unchanged. It suits letters and digits; other characters have key codes of their own.
    void Type(const std::string& Letters) {
        for (char c : Letters) PressKey(inspector->GetEditCtrl(), static_cast<uint16_t>(c >= 'a' ? c - 'a' + 'A' : c));
    }

    // Owns the form. The two pointers below were created with the form as their owner, so a test
    // must not delete them itself.
    std::unique_ptr<TForm> form;
    TCountingInspector* inspector = nullptr;
    TEdit* other = nullptr;
};

// Drops the top byte of the grabbed pixel, so that it compares directly with 0xRRGGBB constants
// and with what Grabbed returns.
uint32_t Rgb(const TGrabbedImage& Image, int X, int Y) { return Image.Pixel(X, Y) & 0xFFFFFF; }
// A BGR colour as the grab's 0xRRGGBB.
uint32_t Grabbed(TColor Color) {
    // ColorToRGB comes first because system colours such as clBtnFace are not plain colour values;
    // only its result has red, green and blue bytes to reorder.
    const uint32_t bgr = ColorToRGB(Color);
    return (GetRValue(bgr) << 16) | (GetGValue(bgr) << 8) | GetBValue(bgr);
}

// Names are added out of alphabetical order, Zeta before Beta and Alpha after "Files list", and
// plain rows are mixed with categories. A grid that sorted its items or grouped the categories
// would fail the first dump.
TEST_F(JvInspectorTest, NestedCategoriesKeepInsertionOrderAndFoldExactlyTheirRows) {
    auto* disk = new TJvInspectorCustomCategoryItem(inspector->Root(), "Disk");
    new TJvInspectorStringItem(disk, "Zeta", std::string("z"));
    auto* volumes = new TJvInspectorCustomCategoryItem(disk, "Volumes");
    new TJvInspectorStringItem(volumes, "Size", std::string("1"));
    auto* files = new TJvInspectorCustomCategoryItem(volumes, "Files list");
    new TJvInspectorStringItem(files, "File 1", std::string("a.img"));
    new TJvInspectorStringItem(volumes, "Alpha", std::string("2"));
    new TJvInspectorStringItem(disk, "Beta", std::string("b"));
    auto* second = new TJvInspectorCustomCategoryItem(inspector->Root(), "Group");
    new TJvInspectorStringItem(second, "Id", std::string("7"));
    // Each category is opened explicitly, since a row shows in the dump only when all the
    // categories above it are open.
    for (auto* c : {disk, volumes, files, second})
        c->SetExpanded(true);
    // The dump indents two spaces a level and marks an open category with [-]. A folded one shows
    // as [+], as the later dumps expect.
    const std::string all =
        "[-] Disk\n"
        "  Zeta = z\n"
        "  [-] Volumes\n"
        "    Size = 1\n"
        "    [-] Files list\n"
        "      File 1 = a.img\n"
        "    Alpha = 2\n"
        "  Beta = b\n"
        "[-] Group\n"
        "  Id = 7\n";
    EXPECT_EQ(inspector->DumpText(), all);
    // Levels count from the invisible root at -1, so top categories are 0: Disk 0, Volumes 1,
    // "Files list" 2, "File 1" 3.
    EXPECT_EQ(files->GetItems(0)->GetLevel(), 3);
    EXPECT_EQ(files->GetLevel(), 2);
    EXPECT_EQ(inspector->Root()->GetLevel(), -1);
    // The index is the place among the parent's own children: Zeta 0, Volumes 1, Beta 2. Rows
    // nested inside Volumes do not count.
    EXPECT_EQ(volumes->GetIndex(), 1);

    // "Files list" stays open inside the folded Volumes. That is why opening Volumes again must
    // bring back the full dump and not a partly folded one.
    volumes->SetExpanded(false);
    EXPECT_EQ(inspector->DumpText(),
              "[-] Disk\n  Zeta = z\n  [+] Volumes\n  Beta = b\n[-] Group\n  Id = 7\n");
    volumes->SetExpanded(true);
    EXPECT_EQ(inspector->DumpText(), all);
    volumes->SetHidden(true);  // the row and everything below it
    // Item 2 is Beta. Hiding Volumes has not shifted the indexes: hidden items keep their place
    // among the children, which the next dump confirms.
    disk->GetItems(2)->SetHidden(true);
    EXPECT_EQ(inspector->DumpText(), "[-] Disk\n  Zeta = z\n[-] Group\n  Id = 7\n");
    volumes->SetHidden(false);
    disk->GetItems(2)->SetHidden(false);
    EXPECT_EQ(inspector->DumpText(), all);

    // Keys and the glyph fold the selected category the same way.
    form->Show();
    inspector->SetFocus();
    inspector->SetSelected(volumes);
    // Each key starts from the state opposite to the one it should produce, so a key that did
    // nothing would fail its check.
    PressKey(inspector, VK_LEFT);
    EXPECT_FALSE(volumes->GetExpanded());
    PressKey(inspector, VK_RIGHT);
    EXPECT_TRUE(volumes->GetExpanded());
    PressKey(inspector, VK_SUBTRACT);
    EXPECT_FALSE(volumes->GetExpanded());
    PressKey(inspector, VK_ADD);
    EXPECT_TRUE(volumes->GetExpanded());
    // Asked for after Volumes is open again, because "Files list" needs a row on screen to have a
    // glyph. The assert stops the test before it clicks into an empty rectangle.
    const TRect glyph = inspector->GlyphRect(files);
    ASSERT_GT(glyph.Width(), 0);
    ClickControl(inspector, glyph.Left + 4, glyph.Top + 4);
    EXPECT_FALSE(files->GetExpanded());
    EXPECT_EQ(inspector->GetSelected(), files);
    ClickControl(inspector, 200, RowY(files));  // on the band, not the glyph: selects only
    EXPECT_FALSE(files->GetExpanded());
    // "Files list" is folded, so Down skips "File 1" and reaches Alpha. The two Ups then pass the
    // folded category and reach Size.
    PressKey(inspector, VK_DOWN);
    EXPECT_EQ(inspector->GetSelected()->GetDisplayName(), "Alpha");
    PressKey(inspector, VK_UP);
    PressKey(inspector, VK_UP);
    EXPECT_EQ(inspector->GetSelected()->GetDisplayName(), "Size");

    // A collapse hides the selection: its category takes it over.
    disk->SetExpanded(false);
    // Size was selected, two levels below Disk. Its own parent Volumes is out of sight as well, so
    // the selection climbs to the category that was folded and not just to the nearest parent.
    EXPECT_EQ(inspector->GetSelected(), disk);
    EXPECT_EQ(inspector->DumpText(), "[+] Disk\n[-] Group\n  Id = 7\n");
}

// Updates nest: the repaint is held back until the outermost EndUpdate, and everything done in
// between costs a single paint.
TEST_F(JvInspectorTest, ClearInsideAnUpdateRepaintsOnceAtTheEnd) {
    // Rows enough for the bar before and after: its coming or going is the layer's own repaint.
    auto* category = new TJvInspectorCustomCategoryItem(inspector->Root(), "Old");
    category->SetExpanded(true);
    // The category and 30 rows need 31 * 16 = 496 pixels, more than the 300 available. The refill
    // needs 51 * 16 = 816, so the scroll bar is there both times.
    for (int i = 0; i < 30; ++i) new TJvInspectorStringItem(category, "Row", std::string("x"));
    form->Show();
    qntest::Settle();
    // Zeroed after settling, so that the paints from showing the form are not counted.
    inspector->Paints = 0;
    inspector->BeginUpdate();
    inspector->Clear();
    auto* fresh = new TJvInspectorCustomCategoryItem(inspector->Root(), "New");
    for (int i = 0; i < 50; ++i) new TJvInspectorStringItem(fresh, std::to_string(i), std::string("v"));
    fresh->SetExpanded(true);
    inspector->BeginUpdate();  // nested
    // Closes the inner update while the outer one is still open. Settling afterwards gives a
    // premature repaint the chance to show up in the count.
    inspector->EndUpdate();
    qntest::Settle();
    EXPECT_EQ(inspector->Paints, 0);
    inspector->EndUpdate();
    qntest::Settle();
    EXPECT_EQ(inspector->Paints, 1);
    // 50 rows and their category.
    EXPECT_EQ(inspector->GetVisibleCount(), 51);
}

// Three ways for a value to be closed to typing: the read-only flag, the fixed-edit flag and a
// getter without a setter. All three are dumped as (ro), but they differ in whether an edit opens.
TEST_F(JvInspectorTest, ReadOnlyFixedEditAndBoundItems) {
    uint32_t field = 4096;
    auto* volume = new TJvInspectorCustomCategoryItem(inspector->Root(), "Volume");
    volume->SetExpanded(true);
    auto* text = new TJvInspectorStringItem(volume, "Label", std::string("DATA"));
    text->SetReadOnly(true);
    auto* fixed = new TJvInspectorStringItem(volume, "Serial", std::string("1234-ABCD"));
    // The flag is added to those already set; assigning iifEditFixed alone would clear the others.
    fixed->SetFlags(fixed->GetFlags() | iifEditFixed);
    // The getter holds a reference to the local, so a later change to the field shows without
    // telling the inspector. The local must therefore exist whenever the item is read or painted.
    auto* bound = new TJvInspectorCardinalItem(volume, "Sectors", [&] { return field; });
    EXPECT_TRUE(bound->GetReadOnly());  // no setter
    EXPECT_EQ(inspector->DumpText(),
              "[-] Volume\n  Label = DATA (ro)\n  Serial = 1234-ABCD (ro)\n  Sectors = 4096 (ro)\n");
    form->Show();
    inspector->SetFocus();

    // Read-only: neither Enter nor a double click opens an edit.
    inspector->SetSelected(text);
    PressKey(inspector, VK_RETURN);
    EXPECT_EQ(inspector->GetEditCtrl(), nullptr);
    // X 250 is in the value cell, to the right of the divider at 160.
    Mouse()->MoveTo(inspector, 250, RowY(text));
    Mouse()->DoubleClick();
    EXPECT_EQ(inspector->GetEditCtrl(), nullptr);
    // The direct call is refused too, so the rule does not rest on the key and mouse handling
    // alone.
    EXPECT_FALSE(inspector->BeginEdit());

    // Fixed edit: the edit opens with the text, typing changes nothing, Enter closes it.
    inspector->SetSelected(fixed);
    PressKey(inspector, VK_RETURN);
    // Use this pointer only while the edit is open: after the closing Enter, GetEditCtrl returns
    // null.
    TEdit* edit = inspector->GetEditCtrl();
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->GetReadOnly());
    EXPECT_EQ(edit->GetText(), "1234-ABCD");
    EXPECT_TRUE(edit->Focused());
    Type("x");
    EXPECT_EQ(edit->GetText(), "1234-ABCD");
    PressKey(edit, VK_RETURN);
    EXPECT_EQ(inspector->GetEditCtrl(), nullptr);
    EXPECT_TRUE(inspector->Focused());
    EXPECT_EQ(fixed->GetDisplayValue(), "1234-ABCD");

    // Bound: the field's decimal value, followed on the next paint.
    field = 4294967295u;
    const TGrabbedImage picture = GrabControl(inspector);  // paints from the getter
    (void)picture;
    // The largest 32-bit unsigned value; a conversion through a signed type would show -1.
    EXPECT_EQ(bound->GetDisplayValue(), "4294967295");
    EXPECT_NE(inspector->DumpText().find("Sectors = 4294967295 (ro)"), std::string::npos);
}

// Follows typed text through validator, setter and change event, with a counter for each. A
// refusal must stop after the validator, and Escape must not even reach it.
TEST_F(JvInspectorTest, EditWritesThroughTheValidatorAndTheSetterOnce) {
    int32_t total = 100;
    int setterCalls = 0, changes = 0, validations = 0;
    auto* partition = new TJvInspectorCustomCategoryItem(inspector->Root(), "FAT Partition 1");
    partition->SetExpanded(true);
    // Has a getter and no setter, which is why the dump below marks it (ro) although no flag is
    // set.
    new TJvInspectorStringItem(partition, "File system", [] { return std::string("FAT 32"); });
    auto* clusters = new TJvInspectorIntegerItem(partition, "Total clusters", [&] { return total; },
                                                 [&](const int32_t& Value) {
                                                     ++setterCalls;
                                                     total = Value;
                                                 });
    // The empty text is tested separately because find_first_not_of also returns npos for it,
    // which would let it pass as all digits.
    clusters->OnValidateValue = [&](TJvCustomInspectorItem* Item, std::string& NewValue, bool& Allow) {
        ++validations;
        EXPECT_EQ(Item, clusters);
        Allow = !NewValue.empty() && NewValue.find_first_not_of("0123456789") == std::string::npos;
    };
    inspector->OnItemValueChanged = [&](TComponent* Sender, TJvCustomInspectorItem* Item) {
        EXPECT_EQ(Sender, inspector);
        EXPECT_EQ(Item, clusters);
        ++changes;
    };
    EXPECT_EQ(inspector->DumpText(), "[-] FAT Partition 1\n  File system = FAT 32 (ro)\n  Total clusters = 100\n");
    form->Show();
    inspector->SetFocus();
    inspector->SetSelected(clusters);

    // Refused by the validator: the old value stays, nothing fires.
    PressKey(inspector, VK_RETURN);
    // An assert, because the lines after it use the edit through this pointer.
    ASSERT_NE(inspector->GetEditCtrl(), nullptr);
    EXPECT_EQ(inspector->GetEditCtrl()->GetText(), "100");
    Type("12a");  // replaces the selected text
    EXPECT_EQ(inspector->GetEditCtrl()->GetText(), "12a");
    // The 'a' makes the validator refuse. Enter closes the edit all the same, so the user is not
    // held in it until the text is right.
    PressKey(inspector->GetEditCtrl(), VK_RETURN);
    EXPECT_EQ(inspector->GetEditCtrl(), nullptr);
    EXPECT_EQ(total, 100);
    EXPECT_EQ(setterCalls, 0);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(validations, 1);

    // Accepted: the setter once, the change event once.
    PressKey(inspector, VK_RETURN);
    Type("120");
    PressKey(inspector->GetEditCtrl(), VK_RETURN);
    EXPECT_EQ(total, 120);
    EXPECT_EQ(setterCalls, 1);
    EXPECT_EQ(changes, 1);
    EXPECT_NE(inspector->DumpText().find("Total clusters = 120\n"), std::string::npos);

    // Escape: everything as it was.
    PressKey(inspector, VK_RETURN);
    Type("999");
    PressKey(inspector->GetEditCtrl(), VK_ESCAPE);
    EXPECT_EQ(inspector->GetEditCtrl(), nullptr);
    EXPECT_EQ(total, 120);
    EXPECT_EQ(setterCalls, 1);
    EXPECT_EQ(changes, 1);
    // Still 2, one for the refused text and one for the accepted: the cancelled 999 was not
    // validated.
    EXPECT_EQ(validations, 2);

    // A double click opens it too; the focus going elsewhere writes it.
    Mouse()->MoveTo(inspector, 250, RowY(clusters));
    Mouse()->DoubleClick();
    ASSERT_NE(inspector->GetEditCtrl(), nullptr);
    Type("77");
    // Losing the focus writes like Enter does: 77 passes the validator, reaches the setter and
    // raises the second change event.
    other->SetFocus();
    qntest::Settle();
    EXPECT_EQ(inspector->GetEditCtrl(), nullptr);
    EXPECT_EQ(total, 77);
    EXPECT_EQ(changes, 2);
}

// Feeds text straight to SetDisplayValue with no edit or form shown, so it is the items' own
// parsing and range checks that are tested.
TEST_F(JvInspectorTest, TypedTextBecomesAValueOnlyWhenItFitsTheType) {
    uint32_t u = 5;
    int32_t i = 5;
    int64_t l = 5;
    auto* root = inspector->Root();
    auto* cardinal = new TJvInspectorCardinalItem(root, "u", [&] { return u; }, [&](const uint32_t& V) { u = V; });
    auto* integer = new TJvInspectorIntegerItem(root, "i", [&] { return i; }, [&](const int32_t& V) { i = V; });
    auto* big = new TJvInspectorInt64Item(root, "l", [&] { return l; }, [&](const int64_t& V) { l = V; });
    auto* flag = new TJvInspectorBooleanItem(root, "b", false);
    // These names replace True and False for display and for input alike: "yes" is taken in any
    // case, while "True" is refused in the table below.
    flag->TrueName = "Yes";
    flag->FalseName = "-";
    // Written is the expected return value, and Shown the text read back afterwards. They are
    // separate because accepted text is normalised: " 12 " reads back as "12" and "+7" as "7".
    struct TCase {
        TJvCustomInspectorItem* Item;
        const char* Text;
        bool Written;
        const char* Shown;
    };
    // The order matters: a refused row expects the value left by the last accepted row for the
    // same item. 4294967296 and 2147483648 are each one above their type's maximum, so they must
    // be refused and not wrap around.
    const TCase cases[] = {
        {cardinal, "4294967295", true, "4294967295"},
        {cardinal, "4294967296", false, "4294967295"},
        {cardinal, "-1", false, "4294967295"},
        {cardinal, " 12 ", true, "12"},
        {cardinal, "", false, "12"},
        {cardinal, "0x10", false, "12"},
        {integer, "-2147483648", true, "-2147483648"},
        {integer, "2147483648", false, "-2147483648"},
        {integer, "+-3", false, "-2147483648"},
        {integer, "+", false, "-2147483648"},
        {integer, "+7", true, "7"},
        {big, "9000000000", true, "9000000000"},
        {big, "9e9", false, "9000000000"},
        {flag, "yes", true, "Yes"},
        {flag, "True", false, "Yes"},
        {flag, "-", true, "-"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(c.Item->SetDisplayValue(c.Text), c.Written) << c.Item->GetName() << " " << c.Text;
        EXPECT_EQ(c.Item->GetDisplayValue(), c.Shown) << c.Item->GetName() << " " << c.Text;
    }
}

// A check box replaces the text edit: a click on the box or Space flips the value, and Enter opens
// nothing. The read-only twin can be selected but keeps its value.
TEST_F(JvInspectorTest, CheckBoxBooleansToggleOnTheirBoxAndSpaceOnlyWhenEditable) {
    bool useFirst = true;
    bool found = true;
    int changes = 0;
    auto* partition = new TJvInspectorCustomCategoryItem(inspector->Root(), "FAT Partition 1");
    partition->SetExpanded(true);
    auto* editable = new TJvInspectorBooleanItem(partition, "Use first FAT", [&] { return useFirst; },
                                                 [&](const bool& V) { useFirst = V; });
    auto* display = new TJvInspectorBooleanItem(partition, "Found FAT1", [&] { return found; });
    for (auto* b : {editable, display}) {
        b->TrueName = "Yes";
        b->FalseName = "-";
        b->SetShowAsCheckbox(true);
    }
    inspector->OnItemValueChanged = [&](TComponent*, TJvCustomInspectorItem*) { ++changes; };
    EXPECT_EQ(inspector->DumpText(),
              "[-] FAT Partition 1\n  Use first FAT = Yes [x]\n  Found FAT1 = Yes (ro) [x]\n");
    form->Show();
    inspector->SetFocus();

    // The box starts 3 pixels right of the divider at 160. Being 13 pixels wide, it has its centre
    // 6 pixels in, where the click lands.
    const TRect box = inspector->CheckBoxRect(editable);
    ASSERT_EQ(box.Width(), 13);
    EXPECT_EQ(box.Left, 163);
    ClickControl(inspector, box.Left + 6, box.Top + 6);
    EXPECT_FALSE(useFirst);
    EXPECT_EQ(inspector->GetSelected(), editable);
    // Right is 163 + 13 = 176, so this click at 196 is still in the value cell of the same row.
    ClickControl(inspector, box.Right + 20, box.Top + 6);  // beside the box: selects only
    EXPECT_FALSE(useFirst);
    PressKey(inspector, VK_SPACE);
    EXPECT_TRUE(useFirst);
    // One for the click on the box and one for Space; the click beside it added none.
    EXPECT_EQ(changes, 2);
    PressKey(inspector, VK_RETURN);  // no text edit for a check box
    EXPECT_EQ(inspector->GetEditCtrl(), nullptr);

    const TRect roBox = inspector->CheckBoxRect(display);
    ClickControl(inspector, roBox.Left + 6, roBox.Top + 6);
    EXPECT_EQ(inspector->GetSelected(), display);
    PressKey(inspector, VK_SPACE);
    EXPECT_TRUE(found);
    EXPECT_EQ(changes, 2);

    // The boxes as drawn: frame, face and mark.
    found = false;
    // By now the editable value is true again and the read-only one has just been set to false, so
    // one grab covers a marked and an unmarked box.
    const TGrabbedImage picture = GrabControl(inspector);
    auto map = [&](const TRect& Box) {
        std::string rows;
        for (int y = Box.Top; y < Box.Bottom; ++y) {
            for (int x = Box.Left; x < Box.Right; ++x) {
                const uint32_t p = Rgb(picture, x, y);
                // The first match decides the character. A colour that is none of the four becomes
                // '?', so an unexpected shade shows up in the failed comparison.
                rows += p == Grabbed(clBtnShadow) ? 'o' : p == 0xFFFFFFu ? '.' : p == Grabbed(clBtnFace) ? ',' : p == 0u ? '#' : '?';
            }
            rows += '\n';
        }
        return rows;
    };
    EXPECT_EQ(map(inspector->CheckBoxRect(editable)),
              "ooooooooooooo\n"
              "o...........o\n"
              "o...........o\n"
              "o........#..o\n"
              "o.......##..o\n"
              "o..#...###..o\n"
              "o..##.###...o\n"
              "o..#####....o\n"
              "o...###.....o\n"
              "o....#......o\n"
              "o...........o\n"
              "o...........o\n"
              "ooooooooooooo\n");
    // A read-only box has the button face colour inside instead of white, and no mark since the
    // value is now false.
    EXPECT_EQ(map(inspector->CheckBoxRect(display)),
              "ooooooooooooo\n"
              "o,,,,,,,,,,,o\n"
              "o,,,,,,,,,,,o\n"
              "o,,,,,,,,,,,o\n"
              "o,,,,,,,,,,,o\n"
              "o,,,,,,,,,,,o\n"
              "o,,,,,,,,,,,o\n"
              "o,,,,,,,,,,,o\n"
              "o,,,,,,,,,,,o\n"
              "o,,,,,,,,,,,o\n"
              "o,,,,,,,,,,,o\n"
              "o,,,,,,,,,,,o\n"
              "ooooooooooooo\n");
}

TEST_F(JvInspectorTest, EverySelectionChangeFiresAndTheParentChainIsReadable) {
    auto* file = new TJvInspectorCustomCategoryItem(inspector->Root(), "File \"a.txt\"");
    new TJvInspectorStringItem(file, "Name", std::string("a.txt"));
    auto* streams = new TJvInspectorCustomCategoryItem(file, "Data Streams");
    new TJvInspectorStringItem(streams, "Main Stream", std::string(""));
    auto* named = new TJvInspectorCustomCategoryItem(streams, "Stream \"x\"");
    auto* size = new TJvInspectorStringItem(named, "Size", std::string("5 bytes"));
    for (auto* c : {file, streams, named}) c->SetExpanded(true);
    std::vector<std::string> log;
    // The handler reads the selection back from the inspector, so the new selection must already
    // be in place when the event fires.
    inspector->OnItemSelected = [&](TComponent* Sender) {
        EXPECT_EQ(Sender, inspector);
        TJvCustomInspectorItem* s = inspector->GetSelected();
        log.push_back(s ? s->GetDisplayName() + "@" + std::to_string(s->GetLevel()) : "-");
    };
    form->Show();
    inspector->SetFocus();
    ClickControl(inspector, 100, RowY(size));
    ClickControl(inspector, 100, RowY(size));  // the same: no change
    PressKey(inspector, VK_UP);
    PressKey(inspector, VK_HOME);
    inspector->SetSelected(named);
    streams->SetExpanded(false);  // the selection's category takes it
    // Removes Name, which moves "Data Streams" down to index 0. The same call repeated therefore
    // deletes the selected category.
    file->Delete(0);              // not the selection: nothing
    file->Delete(0);              // the selection goes with its row
    inspector->SetSelected(file);
    inspector->Clear();
    // Ten actions leave eight entries: the repeated click and the deletion of Name do not change
    // the selection. "-" stands for no selection, after the selected row was deleted and after
    // Clear.
    EXPECT_EQ(log, (std::vector<std::string>{"Size@3", "Stream \"x\"@2", "File \"a.txt\"@0", "Stream \"x\"@2",
                                             "Data Streams@1", "-", "File \"a.txt\"@0", "-"}));

    // The chain from a selected row up to the file's category.
    auto* again = new TJvInspectorCustomCategoryItem(inspector->Root(), "File");
    auto* list = new TJvInspectorCustomCategoryItem(again, "Data Streams");
    new TJvInspectorCustomCategoryItem(list, "Main Stream");
    auto* second = new TJvInspectorCustomCategoryItem(list, "Stream \"x\"");
    auto* row = new TJvInspectorStringItem(second, "Flags", std::string(""));
    for (auto* c : {again, list, second}) c->SetExpanded(true);
    inspector->SetSelected(row);
    TJvCustomInspectorItem* s = inspector->GetSelected();
    EXPECT_EQ(s->GetLevel(), 3);
    EXPECT_EQ(s->GetParent()->GetParent(), list);
    EXPECT_EQ(s->GetParent()->GetIndex(), 1);
    // From Flags at level 3, four steps up pass levels 2, 1 and 0 and end at the root, so code
    // that walks up the chain can stop there.
    EXPECT_EQ(s->GetParent()->GetParent()->GetParent()->GetParent(), inspector->Root());
}

TEST_F(JvInspectorTest, GrabShowsTheBandTheSelectedRowAndTheDivider) {
    int32_t value = 3;
    auto* category = new TJvInspectorCustomCategoryItem(inspector->Root(), "NTFS Partition 1");
    category->SetExpanded(true);
    auto* shown = new TJvInspectorStringItem(category, "Rank", std::string("100%"));
    shown->SetReadOnly(true);
    auto* edited = new TJvInspectorIntegerItem(category, "Total clusters", [&] { return value; },
                                               [&](const int32_t& V) { value = V; });
    form->Show();
    inspector->SetSelected(shown);
    const TGrabbedImage picture = GrabControl(inspector);
    // Only the success of writing the picture is checked; the colour checks below use the grab in
    // memory.
    ASSERT_TRUE(GrabControlToPNG(inspector, ::testing::TempDir() + "JvInspector.png"));
    // The band is given in BGR order: 15325904 is 0xE9DAD0, which Grabbed turns into 0xD0DAE9.
    const uint32_t band = Grabbed(15325904), silver = 0xC0C0C0u, white = 0xFFFFFFu;
    EXPECT_EQ(inspector->GetDividerPos(), 160);
    EXPECT_EQ(inspector->GetItemHeight(), 16);
    // Row 0: the category, across the whole width.
    for (int x : {20, 200, 300, 359}) EXPECT_EQ(Rgb(picture, x, 1), band) << x;
    // Row 1 (selected): gutter, silver name cell, the divider at 160, white value cell.
    EXPECT_EQ(Rgb(picture, 5, 20), band);
    // Row 1 covers y 16 to 31. Samples at x 159, 160 and 161 together pin the divider to a width
    // of one pixel.
    for (int x : {17, 150, 159}) EXPECT_EQ(Rgb(picture, x, 17), silver) << x;
    EXPECT_EQ(Rgb(picture, 160, 17), band);
    EXPECT_EQ(Rgb(picture, 161, 17), white);
    EXPECT_EQ(Rgb(picture, 355, 20), white);
    EXPECT_EQ(Rgb(picture, 200, 31), band);  // the line under the row
    // Row 2 (editable, not selected): white name cell, the same divider.
    EXPECT_EQ(Rgb(picture, 150, 33), white);
    EXPECT_EQ(Rgb(picture, 160, 33), band);
    // Below the rows: background.
    EXPECT_EQ(Rgb(picture, 100, 100), white);
    EXPECT_EQ(inspector->ItemRect(edited).Top, 32);

    // The divider follows a drag, and the grid with it.
    Mouse()->MoveTo(inspector, 100, 40);
    EXPECT_EQ(CurrentCursor(), crDefault);
    Mouse()->MoveTo(inspector, 160, 40);
    EXPECT_EQ(CurrentCursor(), crSizeWE);
    Mouse()->Down();
    // A drag of 60 pixels moves the divider from 160 to 220. Y 40 lies in row 2, which is not
    // selected, so a drag that also selected would be caught by the last check.
    Mouse()->MoveTo(inspector, 220, 40);
    Mouse()->Up();
    EXPECT_EQ(inspector->GetDividerPos(), 220);
    EXPECT_EQ(Rgb(GrabControl(inspector), 220, 33), band);
    EXPECT_EQ(inspector->GetSelected(), shown);  // the drag selects nothing
}

// Counts getter calls to show that the cost of painting follows the rows in view and not the 10000
// in the list.
TEST_F(JvInspectorTest, TenThousandRowsFillInOneUpdateAndPaintOnlyWhatShows) {
    // A catalog file layout of a fragmented file: one run a row.
    int reads = 0;
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (uint32_t i = 0; i < 10000; ++i) runs.push_back({1000 + 3 * i, 1 + i % 5});
    form->Show();
    qntest::Settle();
    inspector->BeginUpdate();
    auto* layout = new TJvInspectorCustomCategoryItem(inspector->Root(), "Catalog file layout (Cluster; Count)");
    // The index is captured by value because the loop variable changes and is gone when the getter
    // runs; the runs and the counter are captured by reference.
    for (size_t i = 0; i < runs.size(); ++i)
        new TJvInspectorStringItem(layout, std::to_string(i), [&, i] {
            ++reads;
            return "( " + std::to_string(runs[i].first) + "; " + std::to_string(runs[i].second) + " )";
        });
    layout->SetExpanded(true);
    qntest::Settle();
    // Neither filling nor expanding asks for a value; the reads are left to painting.
    EXPECT_EQ(reads, 0);
    inspector->EndUpdate();
    EXPECT_EQ(inspector->GetVisibleCount(), 10001);
    SCROLLINFO info;
    info.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(inspector->GetHandle(), SB_VERT, info));
    // The scroll range is inclusive, so 10001 rows give positions 0 to 10000.
    EXPECT_EQ(info.nMax, 10000);
    EXPECT_EQ(static_cast<int32_t>(info.nPage), inspector->RowsInView());
    EXPECT_EQ(inspector->RowsInView(), 300 / 16);
    EXPECT_LT(inspector->GetClientWidth(), 360);  // the bar took its room

    // Zeroed again, so that reads made since EndUpdate do not count towards the grab.
    reads = 0;
    GrabControl(inspector);
    // 18 full rows take 288 of the 300 pixels, and a 19th shows in the remaining 12.
    const int shown = 300 / 16 + 1;  // the last row is cut
    EXPECT_EQ(reads, shown - 1);  // the category row reads nothing
    inspector->Perform(WM_VSCROLL, SB_BOTTOM, 0);
    // The last page starts at 10001 - 18 = 9983, so the final row is shown in full.
    EXPECT_EQ(inspector->GetTopIndex(), 10001 - 300 / 16);
    reads = 0;
    GrabControl(inspector);
    // Rows 9983 to 10000 are 18 value rows. The category is scrolled away, and no row is left for
    // the strip at the bottom.
    EXPECT_EQ(reads, 300 / 16);
    // The wheel: three rows a notch; End selects the last run.
    WheelControl(inspector, 10, 10, 120);
    EXPECT_EQ(inspector->GetTopIndex(), 10001 - 300 / 16 - 3);
    inspector->SetFocus();
    PressKey(inspector, VK_END);
    EXPECT_EQ(inspector->GetSelected()->GetDisplayName(), "9999");
    // Run 9999 starts at 1000 + 3 * 9999 = 30997 and has the length 1 + 9999 % 5 = 5.
    EXPECT_EQ(inspector->GetSelected()->GetDisplayValue(), "( 30997; 5 )");
    // The wheel had moved the top to 9980, so selecting the last row must also scroll it back
    // fully into view.
    EXPECT_EQ(inspector->GetTopIndex(), 10001 - 300 / 16);
}

}  // namespace
