/*
 * Builds the pages for opening a disk image and for correcting one that failed to open. Pages of
 * plain text hand their wording to a shared text page, while pages asking for a file derive from a
 * base that creates the name edit, the browse button and the dialog. That base does not position
 * its controls, so each derived constructor has to call PlaceFileControls. The pages open or
 * remove nothing themselves: they hold the user's choice in public controls for the caller to
 * read.
 */
#include "diskmere/UfriwOpenPages.h"

#include "diskmere/UdmCommon.h"

namespace diskmere {

namespace {

constexpr int32_t BodyTop = ImgHeaderHeight + 17;
constexpr int32_t LastLineTop = ImgFrameHeight - 40;
constexpr int32_t EditHeight = 21;
constexpr int32_t BrowseWidth = 34;

}  // namespace

// The body and the last line are kept in BodyLabel and LastLabel, so their text can still be
// changed after construction. An empty Body is accepted, and TfriwcrsDone passes one.
TfrImgTextPage::TfrImgTextPage(TComponent* AOwner, const std::string& Title, const std::string& SubTitle,
                               const std::string& Body, const std::string& Last)
    : TfrImgBase(AOwner) {
    SetTitle(Title, SubTitle);
    BodyLabel = AddText(Body, BodyTop);
    LastLabel = AddText(Last, LastLineTop, 16);
}

TfriwosWelcome::TfriwosWelcome(TComponent* AOwner)
    : TfrImgTextPage(AOwner, "Open Disk Image Wizard.", "Welcome to Quillonade\u2122 Open Disk Image Wizard.",
                     "This Wizard helps you to open Disk Images created using Quillonade Client.",
                     "To continue, click Next.") {}

// ---- the file name ----

TfrImgFileSelect::TfrImgFileSelect(TComponent* AOwner) : TfrImgBase(AOwner) {
    FileNameLabel = new TLabel(this);
    FileNameLabel->SetParent(this);
    FileNameLabel->SetTransparent(true);
    FileNameLabel->SetCaption("Disk Image file name:");

    FileNameEdit = new TEdit(this);
    FileNameEdit->SetParent(this);
    FileNameEdit->TabStop = true;

    SelectFileButton = new TTwButton(this);
    SelectFileButton->SetParent(this);
    SelectFileButton->SetCaption("...");
    // The button keeps its default style when there is no common module.
    if (TdmCommon* common = dmCommon()) SelectFileButton->SetTwStyle(common->ButtonStyle);
    // A derived class can assign another handler, but one that removes OpenDialog has to, because
    // this one uses it without a test.
    SelectFileButton->OnClick = [this](TComponent* Sender) { SelectFileButtonClick(Sender); };

    OpenDialog = new TOpenDialog(this);
    OpenDialog->Title = "Open Disk Image";
    OpenDialog->Filter = DiskImageOpenFilter;
    OpenDialog->DefaultExt = DiskImageExt;
}

// The right edge is fixed by the frame and Left moves just the left one: a page that indents by 20
// pixels gets an edit 20 pixels narrower, with the button in the same place.
void TfrImgFileSelect::PlaceFileControls(int32_t Left, int32_t Top) {
    FileNameLabel->SetBounds(Left, Top, 200, 13);
    const int32_t browseLeft = ImgFrameWidth - ImgMargin - BrowseWidth;
    // The edit ends 6 pixels before the button.
    FileNameEdit->SetBounds(Left, Top + 18, browseLeft - 6 - Left, EditHeight);
    // The button is 2 pixels taller and starts 1 higher, so it is centred on the edit: Top + 17 to
    // Top + 40 around Top + 18 to Top + 39.
    SelectFileButton->SetBounds(browseLeft, Top + 17, BrowseWidth, EditHeight + 2);
}

// The edit gives the dialog its starting name and takes the chosen one back; on cancel it keeps
// its text. Whether the file exists is not tested here, as a name can also be typed directly.
void TfrImgFileSelect::SelectFileButtonClick(TComponent*) {
    OpenDialog->FileName = FileNameEdit->GetText();
    if (OpenDialog->Execute()) FileNameEdit->SetText(OpenDialog->FileName);
}

TfriwSelectFile::TfriwSelectFile(TComponent* AOwner) : TfrImgFileSelect(AOwner) {
    SetTitle("Disk Image File.", "Specify Disk Image file you want to open.");
    HintLabel = AddText("To open Disk Image specify its file name with path and click Next.", BodyTop);
    PlaceFileControls(ImgMargin, BodyTop + 40);
}

TfriwosDone::TfriwosDone(TComponent* AOwner)
    : TfrImgTextPage(AOwner, "Open Disk Image Wizard.", "Disk Image has been successfully opened.",
                     "You can start working with opened Disk Image  in the Quillonade\u2122 Client.",
                     "Click Finish to close wizard.") {}

// ---- correcting an image ----

TfriwcrsWelcome::TfriwcrsWelcome(TComponent* AOwner)
    : TfrImgTextPage(AOwner, "Open Disk Image Wizard.",
                     "Quillonade\u2122 Client has encountered error while opening Disk Image.",
                     "This Wizard helps you to correct errors and open Disk Image.", "To continue, click Next.") {}

// Two radio buttons with the same parent exclude each other. The file controls are indented below
// the first because they belong to that choice.
TfriwcrsSelectFile::TfriwcrsSelectFile(TComponent* AOwner) : TfrImgFileSelect(AOwner) {
    SetTitle("Disk Image File.", "Specify what action to perform with Disk Image.");
    HintLabel = AddText(
        "You can try to reopen Disk Image or remove it from the Disk Images list. Please, choose appropriate action "
        "and click Next.",
        BodyTop);
    OpenRB = new TRadioButton(this);
    OpenRB->SetParent(this);
    OpenRB->SetBounds(ImgMargin, BodyTop + 40, 300, 17);
    OpenRB->SetCaption("Open Disk Image:");
    OpenRB->TabStop = true;
    PlaceFileControls(ImgMargin + 20, BodyTop + 62);
    RemoveRB = new TRadioButton(this);
    RemoveRB->SetParent(this);
    RemoveRB->SetBounds(ImgMargin, BodyTop + 116, 400, 17);
    RemoveRB->SetCaption("Don't try to open this Disk Image anymore.");
    // Checked before the handlers are attached, so ActionClick does not run during construction.
    // It need not, as the file controls have not been disabled and opening is the initial choice.
    OpenRB->SetChecked(true);
    OpenRB->OnClick = [this](TComponent* Sender) { ActionClick(Sender); };
    RemoveRB->OnClick = [this](TComponent* Sender) { ActionClick(Sender); };
}

// Serves both buttons and looks at the state instead of the sender, so the order of the clicks
// does not matter. Choosing removal greys the file controls but keeps the name, which is there
// again when the user switches back.
void TfriwcrsSelectFile::ActionClick(TComponent*) {
    const bool open = !RemoveRB->GetChecked();
    for (TControl* c : {static_cast<TControl*>(FileNameLabel), static_cast<TControl*>(FileNameEdit),
                        static_cast<TControl*>(SelectFileButton)})
        c->SetEnabled(open);
}

TfriwcrsDone::TfriwcrsDone(TComponent* AOwner)
    : TfrImgTextPage(AOwner, "Correct Disk Image Wizard.", "Disk Image has been successfully opened.", "",
                     "Click Finish to close wizard.") {}

// The constructor starts with the text for an opened image, so a caller that removed it has to
// call this before showing the page. Both texts are set here, which lets the page be reused for
// either outcome.
void TfriwcrsDone::SetRemoved(bool Removed) {
    SubTitleLabel->SetCaption(Removed ? "Disk Image has been successfully removed."
                                      : "Disk Image has been successfully opened.");
}

}  // namespace diskmere
