/*
 * Searches the files of the opened volumes by name, date, type, size and state. Execute calls
 * Prepare, which fills the location list and creates the result page, and then runs the dialog.
 * "Find" turns the controls into a TSearchCriteria, walks the chosen folders and adds each match
 * to the page while the dialog is still open. If something was found, the page goes to the caller;
 * otherwise Execute deletes it. The check boxes for type, date, size and other parameters show or
 * hide their controls, and Realign closes the gaps.
 */
#include "diskmere/UfmSearchDlg.h"

#include <algorithm>
#include <memory>

#include "controls/TwSysImageList.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/FileStateDisplay.h"
#include "diskmere/UdmResources.h"
#include "diskmere/UfrSearchResult.h"
#include "engine/QnFilesProcessingRoot.h"
#include "platform/CodePages.h"
#include "platform/Exceptions.h"
#include "platform/FormatText.h"
#include "session/QnClient.h"
#include "session/QnClientTypes.h"
#include "ui/Dialogs.h"

namespace diskmere {

// Plain text is wrapped in asterisks, so foo becomes *foo*, while text with ?, * or : is taken as
// a mask already. Text in quotes is used without the wrapping, with a doubled quote standing for
// one: "a""b" gives a"b. Whatever follows the closing quote is dropped, and a missing closing
// quote takes everything to the end.
WideString SearchMaskOfQuery(const WideString& Query) {
    const WideString star = u"*";
    if (Query.empty() || Query == u"*.*") return star;
    if (Query[0] == u'"') {
        WideString part;
        for (size_t i = 1; i < Query.size(); ++i) {
            if (Query[i] == u'"') {
                if (i + 1 < Query.size() && Query[i + 1] == u'"') {
                    part += u'"';
                    ++i;
                    continue;
                }
                break;
            }
            part += Query[i];
        }
        // Empty quotes yield no mask, so such a query goes on to be treated as ordinary text.
        if (!part.empty()) return part;
    }
    if (Query.find_first_of(u"?*:") != WideString::npos) return Query;
    return star + Query + star;
}

namespace {

constexpr int32_t Margin = 8, Row = 24;

// Creates a control and places it. Parent is the container its position is relative to; Owner is
// passed to the constructor and stays the dialog even for controls inside a panel.
template <class T>
T* Make(TWinControl* Parent, TComponent* Owner, int32_t Left, int32_t Top, int32_t Width, int32_t Height,
        const std::string& Caption = {}) {
    auto* c = new T(Owner);
    c->SetBounds(Left, Top, Width, Height);
    if (!Caption.empty()) c->SetCaption(Caption);
    c->SetParent(Parent);
    return c;
}

}  // namespace

// Controls placed directly on the form get a top of 0, because Realign works out their real
// position; those inside the panels keep the coordinates given here.
TfmSearchDlg::TfmSearchDlg(TComponent* AOwner) : TfmBaseDlg(AOwner) {
    SetCaption("Search for Files and Folders");
    const int32_t w = 320 - 2 * Margin;
    QueryLabel = Make<TLabel>(this, this, Margin, Margin, w, 16, "File name, part of file name or file mask:");
    QueryEdit = Make<TEdit>(this, this, Margin, 0, w, 21);
    cbAutoSelect = Make<TCheckBox>(this, this, Margin, 0, w, 17, "Auto select files.");
    LocationLabel = Make<TLabel>(this, this, Margin, 0, w, 16, "Where to search:");
    LocationCombo = Make<TComboBox>(this, this, Margin, 0, w, 22);
    LocationCombo->SetStyle(csOwnerDrawFixed);
    LocationCombo->SetItemHeight(18);
    AdditionalLabel = Make<TLabel>(this, this, Margin, 0, w, 16, "Additional Search Parameters:");
    TypeCB = Make<TCheckBox>(this, this, Margin, 0, w, 17, "Type");
    FileTypeCombo = Make<TComboBox>(this, this, Margin + 16, 0, w - 16, 22);
    FileTypeCombo->SetStyle(csOwnerDrawFixed);
    FileTypeCombo->DropDownCount = 16;
    FileTypeCombo->SetVisible(false);
    DateCB = Make<TCheckBox>(this, this, Margin, 0, w, 17, "Date");
    // Holds the combo box and four rows 24 apart: the last row starts at 24 + 3 * 24 = 96 and ends
    // at 117, within the height of 122.
    DatePanel = Make<TPanel>(this, this, Margin + 16, 0, w - 16, 4 * Row + 26);
    DatePanel->BevelOuter = bvNone;
    DatePanel->SetVisible(false);
    DateWichCombo = Make<TComboBox>(DatePanel, this, 0, 0, 120, 22);
    DateWichCombo->SetStyle(csDropDownList);
    for (const char* t : {"Modified", "Created", "Accessed"}) DateWichCombo->Items.Add(t);
    DateLastMonthRB = Make<TRadioButton>(DatePanel, this, 0, 26, 60, 17, "in last");
    MonthEdit = Make<TEdit>(DatePanel, this, 64, 24, 60, 21);
    MonthUpDown = Make<TUpDown>(DatePanel, this, 124, 24, 16, 21);
    MonthUpDown->SetMin(1);
    MonthUpDown->SetMax(32000);
    MonthUpDown->SetAssociate(MonthEdit);
    MonthUpDown->SetPosition(1);
    Make<TLabel>(DatePanel, this, 146, 27, 60, 16, "month.");
    DateLastDaysRB = Make<TRadioButton>(DatePanel, this, 0, 26 + Row, 60, 17, "in last");
    DaysEdit = Make<TEdit>(DatePanel, this, 64, 24 + Row, 60, 21);
    DaysUpDown = Make<TUpDown>(DatePanel, this, 124, 24 + Row, 16, 21);
    DaysUpDown->SetMin(1);
    DaysUpDown->SetMax(31);
    DaysUpDown->SetAssociate(DaysEdit);
    DaysUpDown->SetPosition(1);
    Make<TLabel>(DatePanel, this, 146, 27 + Row, 60, 16, "days.");
    DateCustomRB = Make<TRadioButton>(DatePanel, this, 0, 26 + 2 * Row, 60, 17, "from");
    DateFromDTP = Make<TDateTimePicker>(DatePanel, this, 64, 24 + 2 * Row, 100, 21);
    TimeFromDTP = Make<TDateTimePicker>(DatePanel, this, 168, 24 + 2 * Row, 100, 21);
    Make<TLabel>(DatePanel, this, 20, 27 + 3 * Row, 40, 16, "up to");
    DateTillDTP = Make<TDateTimePicker>(DatePanel, this, 64, 24 + 3 * Row, 100, 21);
    TimeTillDTP = Make<TDateTimePicker>(DatePanel, this, 168, 24 + 3 * Row, 100, 21);
    for (TDateTimePicker* p : {TimeFromDTP, TimeTillDTP}) p->SetKind(dtkTime);
    DateLastMonthRB->SetChecked(true);
    SizeCB = Make<TCheckBox>(this, this, Margin, 0, w, 17, "Size");
    SizePanel = Make<TPanel>(this, this, Margin + 16, 0, w - 16, 26);
    SizePanel->BevelOuter = bvNone;
    SizePanel->SetVisible(false);
    SizeWichCombo = Make<TComboBox>(SizePanel, this, 0, 0, 100, 22);
    SizeWichCombo->SetStyle(csDropDownList);
    for (const char* t : {"less than", "more than"}) SizeWichCombo->Items.Add(t);
    SizeEdit = Make<TEdit>(SizePanel, this, 106, 0, 70, 21);
    SizeUpDown = Make<TUpDown>(SizePanel, this, 176, 0, 16, 21);
    SizeUpDown->SetMin(0);
    SizeUpDown->SetMax(32000);
    SizeUpDown->Increment = 10;
    SizeUpDown->Wrap = true;
    // No separators, since SizeEditChange accepts only text that reads as one number to its end.
    SizeUpDown->SetThousands(false);
    SizeUpDown->SetAssociate(SizeEdit);
    SizeUpDown->SetPosition(0);
    Make<TLabel>(SizePanel, this, 198, 3, 30, 16, "Kb");
    AdditionalCB = Make<TCheckBox>(this, this, Margin, 0, w, 17, "Other Parameters");
    AddPanel = Make<TPanel>(this, this, Margin + 16, 0, w - 16, 5 * 20);
    AddPanel->BevelOuter = bvNone;
    AddPanel->SetVisible(false);
    // The order matters: Prepare cuts the panel to a height of 40 in undelete mode, which leaves
    // just these first two rows of 20.
    CaseCB = Make<TCheckBox>(AddPanel, this, 0, 0, w - 16, 17, "Case sensitive");
    IncludeEncCB = Make<TCheckBox>(AddPanel, this, 0, 20, w - 16, 17, "Include encrypted files");
    IncludeDelCB = Make<TCheckBox>(AddPanel, this, 0, 40, w - 16, 17, "Include Deleted  files/folders");
    IncludeUnkCB = Make<TCheckBox>(AddPanel, this, 0, 60, w - 16, 17, "Include Unknown (Lost) files/folders");
    IncludeNormalCB = Make<TCheckBox>(AddPanel, this, 0, 80, w - 16, 17, "Include Normal files/folders");
    for (TCheckBox* c : {IncludeEncCB, IncludeDelCB, IncludeUnkCB, IncludeNormalCB}) c->SetChecked(true);
    FindButton = Make<TTwButton>(this, this, 0, 0, 75, 25, "Find");
    FindButton->SetDefault(true);
    CancelButton = Make<TTwButton>(this, this, 0, 0, 75, 25, "Cancel");
    CancelButton->Cancel = true;
    CancelButton->ModalResult = mrCancel;
    if (TdmCommon* common = dmCommon())
        for (TTwButton* b : {FindButton, CancelButton}) b->SetTwStyle(common->ButtonStyle);

    TypeCB->OnClick = [this](TComponent* S) { TypeCBClick(S); };
    DateCB->OnClick = [this](TComponent* S) { DateCBClick(S); };
    SizeCB->OnClick = [this](TComponent* S) { SizeCBClick(S); };
    AdditionalCB->OnClick = [this](TComponent* S) { AdditionalCBClick(S); };
    for (TRadioButton* r : {DateLastMonthRB, DateLastDaysRB, DateCustomRB})
        r->OnClick = [this](TComponent* S) { DateRBClick(S); };
    for (TEdit* e : {MonthEdit, DaysEdit, SizeEdit})
        e->OnKeyPress = [this](TComponent* S, char16_t& K) { MonthEditKeyPress(S, K); };
    SizeEdit->OnChange = [this](TComponent* S) { SizeEditChange(S); };
    SizeEdit->OnExit = [this](TComponent* S) { SizeEditExit(S); };
    OnShow = [this](TComponent* S) { FormShow(S); };
    FindButton->OnClick = [this](TComponent* S) { FindButtonClick(S); };
    FileTypeCombo->OnDrawItem = [this](TWinControl* C, int32_t I, TRect R, TOwnerDrawState S) {
        FileTypeComboDrawItem(C, I, R, S);
    };
    LocationCombo->OnDrawItem = [this](TWinControl* C, int32_t I, TRect R, TOwnerDrawState S) {
        LocationComboDrawItem(C, I, R, S);
    };
    // No click has happened yet, so the handler is called once to disable the inputs of the two
    // date ranges not chosen.
    DateRBClick(DateLastMonthRB);
    Realign();
    ScaleToScreen();
}

void TfmSearchDlg::FormShow(TComponent*) { Realign(); }

// Stacks the visible controls from the top and fits the window's height to them. With the heights
// set in the constructor, the query label stands at 8, the edit at 8 + 16 + 2 = 26 and the check
// box at 26 + 21 + 4 = 51. It has to run after every change of visibility or of a panel's height.
void TfmSearchDlg::Realign() {
    int32_t top = Margin;
    const auto place = [&](TControl* C, int32_t Gap) {
        // A hidden control takes neither its height nor its gap, so what follows moves up.
        if (!C->GetVisible()) return;
        C->SetTop(top);
        top += C->GetHeight() + Gap;
    };
    place(QueryLabel, 2);
    place(QueryEdit, 4);
    place(cbAutoSelect, 8);
    place(LocationLabel, 2);
    place(LocationCombo, 8);
    place(AdditionalLabel, 4);
    place(TypeCB, 2);
    place(FileTypeCombo, 4);
    place(DateCB, 2);
    place(DatePanel, 4);
    place(SizeCB, 2);
    place(SizePanel, 4);
    place(AdditionalCB, 2);
    place(AddPanel, 4);
    top += 6;
    // Right-aligned, with the margin beside and between the buttons: 320 - 2 * 83 = 154 for Find
    // and 320 - 83 = 237 for Cancel.
    FindButton->SetBounds(320 - 2 * (75 + Margin), top, 75, 25);
    CancelButton->SetBounds(320 - 75 - Margin, top, 75, 25);
    SetClientSize(320, top + 25 + Margin);
}

namespace {

// The day of Day at the time of day of Time.
TDateTime DayWithTime(TDateTime Day, TDateTime Time) {
    // The variable unused takes the parts not wanted from each decoding: the time of Day and the
    // date of Time.
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0, unused = 0;
    DecodeDateTime(Day, y, m, d, unused, unused, unused, unused);
    DecodeDateTime(Time, unused, unused, unused, h, n, s, ms);
    TDateTime value = 0;
    // Should the parts not combine to a valid moment, Day is returned as it came.
    return TryEncodeDateTime(y, m, d, h, n, s, ms, value) ? value : Day;
}

// Fills the item's rectangle and draws Image (when any) 1 pixel from the
// left and centred, with Overlay (a picture of the same list, when any) over it.
void DrawComboItem(TComboBox* Combo, TRect Rect, int32_t Image, int32_t Overlay) {
    TCanvas* canvas = Combo->GetCanvas();
    if (!canvas) return;
    canvas->FillRect(Rect);
    TdmResources* r = dmResources();
    TTwSysImageList* images = r ? r->TwSysImageListSmall : nullptr;
    if (images && Image >= 0) {
        // Centres the picture in the row: one 16 high in a row of 18 starts 1 below the top.
        const int32_t top = Rect.Top + (Rect.Bottom - Rect.Top - images->GetHeight()) / 2;
        images->Draw(canvas, Rect.Left + 1, top, Image);
        if (Overlay >= 0) images->Draw(canvas, Rect.Left + 1, top, Overlay);
    }
}

}  // namespace

// Relies on the order in which TypeCBClick fills the list: 0 is everything and has no picture, 1
// files, 2 folders, and from 3 on come the types of the image list, so item 5 is type 2.
void TfmSearchDlg::FileTypeComboDrawItem(TWinControl*, int32_t Index, TRect Rect, TOwnerDrawState) {
    TdmResources* r = dmResources();
    TTwSysImageList* images = r ? r->TwSysImageListSmall : nullptr;
    int32_t image = -1;
    if (images && Index == 1) image = images->GetStandardImageIndex(TTwSysImageList::siUnknownFile);
    if (images && Index == 2) image = images->GetStandardImageIndex(TTwSysImageList::siClosedFolder);
    if (images && Index >= 3) image = images->GetTypeImageIndex(Index - 3);
    DrawComboItem(FileTypeCombo, Rect, image, -1);
    // Leaves 5 between picture and text; without a picture the text starts 2 from the left.
    TRect text{image >= 0 && images ? Rect.Left + 1 + images->GetWidth() + 5 : Rect.Left + 2, Rect.Top, Rect.Right,
               Rect.Bottom};
    if (TCanvas* canvas = FileTypeCombo->GetCanvas())
        canvas->DrawText(FileTypeCombo->Items[Index], text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
}

void TfmSearchDlg::LocationComboDrawItem(TWinControl*, int32_t Index, TRect Rect, TOwnerDrawState) {
    TdmResources* r = dmResources();
    TTwSysImageList* images = r ? r->TwSysImageListSmall : nullptr;
    // Prepare stores the folder with each item; "(Everywhere)" has none, so it gets no picture.
    // The cast holds only as long as nothing but TST_Folder pointers are stored there.
    auto* folder = static_cast<TST_Folder*>(LocationCombo->Items.GetObject(Index));
    int32_t image = -1, overlay = -1;
    if (images && folder) {
        // A folder owned directly by a volume is one of its roots and is drawn as a drive, or with
        // a picture of its own when it is the raw root. Other folders get the folder picture and,
        // where their state calls for one, an overlay.
        if (dynamic_cast<TSR_Volume*>(folder->GetOwner())) {
            image = folder->GetRaw() ? images->GetAdditionalImageIndex(2)
                                     : images->GetStandardImageIndex(TTwSysImageList::siDrive);
        } else {
            image = images->GetStandardImageIndex(TTwSysImageList::siClosedFolder);
            const int32_t o = OverlayAdditionalIndex(folder, false);
            if (o >= 0) overlay = images->GetAdditionalImageIndex(o);
        }
    }
    DrawComboItem(LocationCombo, Rect, image, overlay);
    TRect text{image >= 0 && images ? Rect.Left + 1 + images->GetWidth() + 5 : Rect.Left + 2, Rect.Top, Rect.Right,
               Rect.Bottom};
    if (TCanvas* canvas = LocationCombo->GetCanvas())
        canvas->DrawText(LocationCombo->Items[Index], text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
}

void TfmSearchDlg::TypeCBClick(TComponent*) {
    // The list is filled the first time the box is ticked and then kept, so hiding the combo box
    // does not lose the selection.
    if (TypeCB->GetChecked() && FileTypeCombo->Items.Count() == 0) {
        for (const char* t : {"(All Files and Folders)", "Files", "Folders"}) FileTypeCombo->Items.Add(t);
        if (TdmResources* r = dmResources(); r && r->TwSysImageListSmall)
            for (int32_t i = 0; i < r->TwSysImageListSmall->GetTypesCount(); ++i)
                FileTypeCombo->Items.Add(r->TwSysImageListSmall->GetTypeName(i));
        FileTypeCombo->SetItemIndex(0);
    }
    FileTypeCombo->SetVisible(TypeCB->GetChecked());
    Realign();
}

void TfmSearchDlg::DateCBClick(TComponent*) {
    // Nothing is selected until the first tick; a later one keeps the user's choice.
    if (DateCB->GetChecked() && DateWichCombo->GetItemIndex() < 0) DateWichCombo->SetItemIndex(0);
    DatePanel->SetVisible(DateCB->GetChecked());
    Realign();
}

void TfmSearchDlg::SizeCBClick(TComponent*) {
    if (SizeCB->GetChecked() && SizeWichCombo->GetItemIndex() < 0) SizeWichCombo->SetItemIndex(0);
    SizePanel->SetVisible(SizeCB->GetChecked());
    Realign();
}

void TfmSearchDlg::AdditionalCBClick(TComponent*) {
    AddPanel->SetVisible(AdditionalCB->GetChecked());
    Realign();
}

// Leaves only the inputs of the selected range enabled. The radio buttons share this handler, and
// it asks each for its state instead of using the sender.
void TfmSearchDlg::DateRBClick(TComponent*) {
    const bool month = DateLastMonthRB->GetChecked(), days = DateLastDaysRB->GetChecked();
    MonthEdit->SetEnabled(month);
    MonthUpDown->SetEnabled(month);
    DaysEdit->SetEnabled(days);
    DaysUpDown->SetEnabled(days);
    for (TDateTimePicker* p : {DateFromDTP, TimeFromDTP, DateTillDTP, TimeTillDTP})
        p->SetEnabled(DateCustomRB->GetChecked());
}

// Lets digits pass, and the control codes 3, 8 and 22 (Ctrl+C, Backspace and Ctrl+V); setting Key
// to 0 drops anything else. Pasted text is not checked here, which for the size is left to
// SizeEditChange.
void TfmSearchDlg::MonthEditKeyPress(TComponent*, char16_t& Key) {
    if ((Key >= u'0' && Key <= u'9') || Key == 3 || Key == 8 || Key == 22) return;
    Key = 0;
}

// Keeps FSizeKb at the last usable number while the user types. Text that is not a number, such as
// "12a", is replaced at once by that number, whereas an empty edit counts as 0 and may stay empty
// until the edit is left.
void TfmSearchDlg::SizeEditChange(TComponent*) {
    const std::string text = SizeEdit->GetText();
    if (text.empty()) {
        FSizeKb = 0;
        return;
    }
    size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        // The text is not empty at this point, so a count of 0 is sure to fail the comparison
        // below.
        used = 0;
    }
    if (used != text.size() || text.size() > 18) {
        SizeEdit->SetText(std::to_string(FSizeKb));
        return;
    }
    // A number outside this range stays in the edit but is not taken over: after 300000000, one
    // more 0 leaves FSizeKb at 300000000, and SizeEditExit puts that back.
    if (value >= 0 && value <= 2147483632) FSizeKb = static_cast<int32_t>(value);
}

void TfmSearchDlg::SizeEditExit(TComponent*) { SizeEdit->SetText(std::to_string(FSizeKb)); }

// Sets the dialog up for one search and must run before it is shown, since FindButtonClick writes
// into the page created here.
void TfmSearchDlg::Prepare(TQnClient* Client, TFiles* Files, TST_Folder* StartFolder, TComponent* Owner) {
    FClient = Client;
    FFiles = Files;
    if (Client && Client->ClientType() == CLIENT_TYPE_QN_UNDELETE) {
        // Undelete mode fixes these three filters and hides them, so only case and encrypted files
        // remain to choose.
        IncludeDelCB->SetChecked(true);
        IncludeUnkCB->SetChecked(true);
        IncludeNormalCB->SetChecked(false);
        for (TCheckBox* c : {IncludeDelCB, IncludeUnkCB, IncludeNormalCB}) c->SetVisible(false);
        AddPanel->SetHeight(40);
    }
    LocationCombo->Items.Clear();
    LocationCombo->Items.Add("(Everywhere)");
    std::vector<TST_Folder*> listed;
    const auto add = [&](TST_Folder* F) {
        // StartFolder may be null or a root that is listed already; neither adds an item.
        if (!F || std::find(listed.begin(), listed.end(), F) != listed.end()) return;
        WideString path;
        // A volume's root is listed by its name, any other folder by its path.
        if (dynamic_cast<TSR_Volume*>(F->GetOwner()))
            F->GetName(path);
        else
            F->GetPath(true, path);
        LocationCombo->Items.Add(Utf16ToUtf8(path), F);
        listed.push_back(F);
    };
    // All normal roots come before the raw roots, and the folder the search was started from comes
    // last.
    if (TFiles* files = FFiles) {
        for (int32_t i = 0; i < files->GetVolumesCount(); ++i) add(files->GetVolume(i)->GetRootFolder());
        for (int32_t i = 0; i < files->GetVolumesCount(); ++i) add(files->GetVolume(i)->GetRawRoot());
    }
    add(StartFolder);
    // The whole set of volumes is preselected, even when a StartFolder was given.
    LocationCombo->SetItemIndex(0);
    Realign();
    FResult = new TfrSearchResult(Owner);
}

// Returns the filled page, or null when the dialog ended without a match or was cancelled; the
// unused page is deleted here, so the caller has nothing to clean up.
TfrSearchResult* TfmSearchDlg::Execute(TQnClient* Client, TFiles* Files, TST_Folder* StartFolder,
                                       TComponent* Owner) {
    Prepare(Client, Files, StartFolder, Owner);
    if (ShowModal() == mrOk) {
        if (cbAutoSelect->GetChecked()) FResult->SelectAllFiles();
        return FResult;
    }
    delete FResult;
    FResult = nullptr;
    return nullptr;
}

// Builds the criteria, runs the search and closes the dialog with mrOk only if something was
// found. The masks and the page's fill state have to be ended on every path once they were begun.
void TfmSearchDlg::FindButtonClick(TComponent*) {
    TSearchCriteria c;
    WideString mask = SearchMaskOfQuery(Utf8ToUtf16(QueryEdit->GetText()));
    FCaptionText = Utf16ToUtf8(mask);
    if (DateCB->GetChecked()) {
        const int32_t which = DateWichCombo->GetItemIndex();
        // The list order and the codes differ: Modified gives 1, Created 3 and Accessed 2. With
        // nothing selected it is Modified.
        c.DateKind = which == 1 ? 3 : which == 2 ? 2 : 1;
        const TDateTime now = Now();
        if (DateLastMonthRB->GetChecked()) {
            c.DateTill = now;
            c.DateFrom = IncMonth(now, -MonthUpDown->GetPosition());
        } else if (DateLastDaysRB->GetChecked()) {
            c.DateTill = now;
            // A TDateTime counts days, so the number of days can be subtracted directly; months
            // vary in length and need IncMonth.
            c.DateFrom = now - DaysUpDown->GetPosition();
        } else {
            c.DateFrom = DayWithTime(DateFromDTP->GetDate(), TimeFromDTP->GetTime());
            c.DateTill = DayWithTime(DateTillDTP->GetDate(), TimeTillDTP->GetTime());
        }
    }
    if (TypeCB->GetChecked()) {
        const int32_t item = FileTypeCombo->GetItemIndex();
        // Again not the list order: item 0 gives 1, files 3 and folders 2, while a type from the
        // image list is set to 4 below.
        c.ItemKind = item == 1 ? 3 : item == 2 ? 2 : 1;
        TdmResources* r = dmResources();
        if (item >= 3 && r && r->TwSysImageListSmall) {
            TTwSysImageList* types = r->TwSysImageListSmall;
            c.ItemKind = 4;
            // With a type chosen, the caption names the type instead of the mask.
            FCaptionText = types->GetTypeName(item - 3);
            WideString masks;
            for (int32_t e = 0; e < types->GetTypeExtensionsCount(item - 3); ++e) {
                if (e > 0) masks += u':';
                // Makes one mask for each extension of the type, separated by colons: *foo* with
                // the extensions .a and .b becomes *foo*.a:*foo*.b.
                masks += mask + Utf8ToUtf16(types->GetTypeExtension(item - 3, e));
            }
            mask = masks;
        }
    }
    if (SizeCB->GetChecked()) {
        c.SizeKind = SizeWichCombo->GetItemIndex() == 1 ? 1 : 2;
        // A Kb counts as 1000 here, so 10 gives 10000. Widening first matters, as the largest
        // FSizeKb times 1000 does not fit into 32 bits.
        c.SizeLimit = static_cast<int64_t>(FSizeKb) * 1000;
    }
    const int32_t kind = FClient ? FClient->ClientType() : 0;
    if (AdditionalCB->GetChecked()) {
        c.CaseSensitive = CaseCB->GetChecked();
        c.IncludeEncrypted = IncludeEncCB->GetChecked();
        c.IncludeDeleted = IncludeDelCB->GetChecked();
        c.IncludeLost = IncludeUnkCB->GetChecked();
        c.IncludeNormal = IncludeNormalCB->GetChecked();
    } else {
        // With "Other Parameters" unticked, only the normal files depend on the kind of client;
        // the remaining filters keep the defaults of TSearchCriteria, whatever the hidden boxes
        // hold.
        c.IncludeNormal = kind == CLIENT_TYPE_QN_CLIENT || kind == CLIENT_TYPE_QN_MAC;
    }
    try {
        // Needs CaseSensitive, so the filters are read first. If the masks cannot be made, the
        // message is shown and the dialog stays open; the result page has not been touched yet.
        c.Masks = CreateFilterMasks(mask, c.CaseSensitive);
    } catch (const std::exception& e) {
        Application()->MessageBox(e.what(), Application()->Title, MB_OK | MB_ICONERROR);
        return;
    }
    FFound = false;
    FResult->BeginFill(kind == CLIENT_TYPE_QN_UNDELETE);
    // Called by SearchFolder for a match; besides adding the item it notes that the page is not
    // empty.
    const auto found = [this](TStaticLeaf* Item) {
        FResult->AddItem(Item);
        FFound = true;
    };
    try {
        const int32_t index = LocationCombo->GetItemIndex();
        // Item 0 is "(Everywhere)", and no selection is treated the same way.
        if (index <= 0) {
            if (TFiles* files = FFiles)
                for (int32_t i = 0; i < files->GetVolumesCount(); ++i) {
                    TSR_Volume* v = files->GetVolume(i);
                    if (v->GetRootFolder()) SearchFolder(c, *v->GetRootFolder(), found);
                    // The raw root is walked only when lost files are wanted. A raw root picked in
                    // the list is walked without this test.
                    if (v->GetRawRoot() && c.IncludeLost) SearchFolder(c, *v->GetRawRoot(), found);
                }
        } else if (auto* folder = static_cast<TST_Folder*>(LocationCombo->Items.GetObject(index))) {
            SearchFolder(c, *folder, found);
        }
    } catch (...) {
        // Ends the fill and frees the masks before passing the exception on, just as the normal
        // path does below.
        FResult->EndFill();
        FreeFilterMasks(c.Masks);
        throw;
    }
    FResult->EndFill();
    FreeFilterMasks(c.Masks);
    if (FFound) {
        ModalResult = mrOk;
    } else {
        Application()->MessageBox("No files/folders found matching your criterions.", Application()->Title,
                                  MB_OK | MB_ICONINFORMATION);
        // Without a match the dialog closes as cancelled, which makes Execute delete the empty
        // page.
        ModalResult = mrCancel;
    }
}

TfrSearchResult* ShowSearchDialog(TQnClient* Client, TFiles* Files, TST_Folder* StartFolder, TComponent* Owner,
                                  std::string& CaptionText) {
    // The dialog lasts for this call only. The page is created with the caller's Owner instead of
    // the dialog, so it can outlive it, but the caption text must be copied out before the return.
    auto dialog = std::make_unique<TfmSearchDlg>(nullptr);
    TfrSearchResult* page = dialog->Execute(Client, Files, StartFolder, Owner);
    CaptionText = page ? dialog->FCaptionText : std::string();
    return page;
}

}  // namespace diskmere
