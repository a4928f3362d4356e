/*
 * Asks what to do about a file that couldn't be saved and returns the answer as an action. Prepare
 * fills in the texts, enables the permitted buttons and lets Arrange size the form to fit them.
 * Each button's modal result is its action plus a fixed base, which AnswerOf turns back into the
 * action. ShowSaveErrorDlg ties these steps together and hands back an edited name only for a
 * retry.
 */
#include "launcher/UfmSaveErrorDlg.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "launcher/HostDialogs.h"
#include "platform/CodePages.h"

namespace kestrune {

namespace {

// A button's modal result carries its action above the standard results.
constexpr TModalResult ActionResultBase = 100;

constexpr int32_t Margin = 8;
constexpr int32_t ButtonWidth = 75, ButtonHeight = 25, ButtonGap = 6;
constexpr int32_t FieldLeft = 56, FieldHeight = 21, RowHeight = 26;

}  // namespace

std::string FormatSizeInBytes(int64_t Size) {
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive value
    // doesn't fit the signed type.
    const uint64_t magnitude = Size < 0 ? uint64_t(0) - uint64_t(Size) : uint64_t(Size);
    const std::string digits = std::to_string(magnitude);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, itself included, are a multiple of
        // three. For 1234567 that is at i = 1 (6 left) and i = 4 (3 left), giving "1,234,567". The
        // test i > 0 stops a leading comma in "123".
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return (Size < 0 ? "-" : "") + grouped + " bytes";
}

TfmSaveErrorDlg::TfmSaveErrorDlg(TComponent* AOwner) : TForm(AOwner) {
    SetBorderStyle(bsDialog);
    BorderIcons = biSystemMenu;
    Position = poMainFormCenter;

    lblText1 = MakeDialogLabel(this, "", Margin, Margin);
    // The label is centred in the width that Arrange gives it later; most positions of 0 here are
    // placeholders that it replaces as well.
    lblText1->SetAlignment(taCenter);
    lblPath = MakeDialogLabel(this, "Path", Margin, 0);
    edPath = MakeDialogEdit(this, FieldLeft, 0, 100);
    edPath->SetReadOnly(true);
    edPath->SetBorderStyle(bsNone);
    edPath->SetParentColor(true);
    edPath->TabStop = false;
    lblName = MakeDialogLabel(this, "Name", Margin, 0);
    // The module's buffer holds this many UTF-16 units, the edit counts in them.
    edName = MakeDialogEdit(this, FieldLeft, 0, 100, int32_t(PluginFileNameCapacity - 1));

    gbSizes = new TGroupBox(this);
    gbSizes->SetParent(this);
    lblSourceSize = MakeDialogLabel(gbSizes, "Source Size:", Margin, 18);
    lblDestSize = MakeDialogLabel(gbSizes, "Destination Size:", Margin, 18 + 20);
    lblSourceSizeValue = MakeDialogLabel(gbSizes, "", 0, 18);
    lblDestSizeValue = MakeDialogLabel(gbSizes, "", 0, 18 + 20);
    for (TLabel* value : {lblSourceSizeValue, lblDestSizeValue}) value->SetAlignment(taRightJustify);

    const struct {
        TTwButton** Button;
        const char* Caption;
        TOnErrorAction Action;
    } buttons[] = {
        {&btnRetry, "Retry", eaRetry},         {&btnOverwrite, "Overwrite", eaOverwrite},
        {&btnOverwriteAll, "Overwrite All", eaOverwriteAll}, {&btnSkip, "Skip", eaSkip},
        {&btnSkipAll, "Skip All", eaSkipAll},  {&btnCancel, "Cancel", eaAbort},
    };
    // The table holds the addresses of the button members, so the loop both creates and assigns
    // them. Tag keeps the bare action for Prepare, ModalResult the shifted one for AnswerOf.
    for (const auto& b : buttons) {
        *b.Button = MakeDialogButton(this, b.Caption, 0, 0, ButtonWidth, ButtonHeight);
        (*b.Button)->ModalResult = ActionResultBase + b.Action;
        (*b.Button)->Tag = b.Action;
    }
    btnRetry->SetDefault(true);
}

void TfmSaveErrorDlg::Prepare(const std::string& Caption, const std::string& Text1, const std::string& Text2,
                              const std::u16string& FileName, bool FileNameReadOnly, bool ShowSizes,
                              int64_t SourceSize, int64_t DestSize, TOnErrorActions Actions) {
    SetCaption(Caption);
    lblText1->SetCaption(Text1);
    edPath->SetText(Text2);
    edName->SetText(Utf16ToUtf8(FileName));
    edName->SetReadOnly(FileNameReadOnly);
    lblSourceSizeValue->SetCaption(FormatSizeInBytes(SourceSize));
    lblDestSizeValue->SetCaption(FormatSizeInBytes(DestSize));
    // Actions is a bit set in which bit n permits the action with value n. Retry and Cancel alone
    // would be (1 << eaRetry) | (1 << eaAbort).
    for (TTwButton* button : Buttons()) button->SetEnabled((Actions >> button->Tag) & 1);
    // Arrange measures the texts, so they must all be set by now.
    Arrange(ShowSizes);
    // An editable name gets the focus for typing; otherwise it goes to Retry.
    SetActiveControl(FileNameReadOnly ? static_cast<TWinControl*>(btnRetry) : edName);
}

void TfmSaveErrorDlg::Arrange(bool ShowSizes) {
    const TFont& measure = GetFont();
    // Six buttons and five gaps make 6 * 75 + 5 * 6 = 480. Another button in the row needs these
    // counts changed.
    const int32_t buttonsWidth = 6 * ButtonWidth + 5 * ButtonGap;
    // The path and the name each show whole when the dialog is wide enough.
    const int32_t pathWidth = std::max(FontMetrics().TextWidth(measure, edPath->GetText()),
                                       FontMetrics().TextWidth(measure, edName->GetText()) + 8);
    // The content is at least as wide as the button row, 480, and at most four times that, 1920. A
    // pathWidth of 500 gives 48 + 500 = 548 and a form width of 564, which leaves the fields
    // exactly 500.
    const int32_t contentWidth =
        std::min(std::max({buttonsWidth, lblText1->GetWidth(), FieldLeft - Margin + pathWidth}), 4 * buttonsWidth);
    const int32_t width = contentWidth + 2 * Margin;

    int32_t top = Margin;
    // With automatic sizing on, the label would shrink back to its text and the centring would
    // have no effect. Its height is still the one measured from the text.
    lblText1->SetAutoSize(false);
    lblText1->SetBounds(Margin, top, contentWidth, lblText1->GetHeight());
    top += lblText1->GetHeight() + Margin;
    for (auto [label, field] : {std::pair{lblPath, edPath}, std::pair{lblName, edName}}) {
        label->SetTop(top + 3);
        field->SetBounds(FieldLeft, top, width - Margin - FieldLeft, FieldHeight);
        top += RowHeight;
    }
    // When hidden, the box takes no room and the buttons move up.
    gbSizes->SetVisible(ShowSizes);
    if (ShowSizes) {
        top += 4;
        gbSizes->SetBounds(Margin, top, contentWidth, 64);
        for (TLabel* value : {lblSourceSizeValue, lblDestSizeValue}) {
            value->SetAutoSize(false);
            // The position is relative to the group box. With a content width of 480 the value
            // runs from 108 to 472, 8 short of the right edge, where its text is aligned.
            value->SetBounds(Margin + 100, value->GetTop(), contentWidth - 2 * Margin - 100, value->GetHeight());
        }
        top += gbSizes->GetHeight();
    }
    top += Margin;
    // The row is aligned to the right margin: at the smallest width, 496, it starts at 8.
    int32_t left = width - Margin - buttonsWidth;
    for (TTwButton* button : Buttons()) {
        button->SetBounds(left, top, ButtonWidth, ButtonHeight);
        left += ButtonWidth + ButtonGap;
    }
    SetClientSize(width, top + ButtonHeight + Margin);
}

// A result outside the range of actions, such as one from closing the window without a button,
// counts as eaAbort. The test relies on eaSkip being the lowest action and eaAbort the highest, so
// a new action must lie between them.
TOnErrorAction TfmSaveErrorDlg::AnswerOf(TModalResult Result) {
    if (Result >= ActionResultBase + eaSkip && Result <= ActionResultBase + eaAbort)
        return static_cast<TOnErrorAction>(Result - ActionResultBase);
    return eaAbort;
}

TOnErrorAction ShowSaveErrorDlg(const std::string& Caption, const std::string& Text1, const std::string& Text2,
                                std::u16string& FileName, bool FileNameReadOnly, bool ShowSizes, int64_t SourceSize,
                                int64_t DestSize, TOnErrorActions Actions) {
    auto dialog = std::make_unique<TfmSaveErrorDlg>(nullptr);
    dialog->Prepare(Caption, Text1, Text2, FileName, FileNameReadOnly, ShowSizes, SourceSize, DestSize, Actions);
    const TOnErrorAction answer = TfmSaveErrorDlg::AnswerOf(dialog->ShowModal());
    // For other answers an edited name is dropped and FileName stays as the caller passed it.
    if (answer == eaRetry) FileName = Utf8ToUtf16(dialog->edName->GetText());
    return answer;
}

}  // namespace kestrune
