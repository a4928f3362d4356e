/*
 * Lays out a key to the icons, state pictures and name colours at pixel positions written out in
 * the constructor. The captions are labels, while the pictures are drawn by two paint boxes whose
 * OnPaint handlers take them from the image lists of the shared resources module. Nothing but
 * position ties a picture to its caption: both handlers step 20 pixels a row, so label tops, index
 * arrays and loop counts must change together.
 */
#include "diskmere/UfmLegend.h"

#include <QWidget>

#include "diskmere/UdmResources.h"

namespace diskmere {

namespace {

// The overlay pictures of a lost folder, a deleted item and a lost or raw
// file, and the state pictures from "cross-linked with a normal file" to
// "corrupted", in the order of their captions.
constexpr int32_t OverlayPictures[3] = {1, 0, 3};
constexpr int32_t StatePictures[4] = {1, 2, 3, 4};
constexpr int32_t PictureSize = 16;

TFont CaptionFont(TColor Color, TFontStyles Style) {
    TFont font;
    font.Name = "Arial";
    font.Height = -11;
    font.Color = Color;
    font.Style = Style;
    return font;
}

TLabel* MakeLabel(TForm* Form, const std::string& Caption, int32_t Left, int32_t Top, int32_t Width, int32_t Height,
                  TColor Color = clBlack, TFontStyles Style = 0) {
    auto* label = new TLabel(Form);
    label->SetParent(Form);
    label->SetAutoSize(false);
    // The height decides the wrapping: 14-pixel labels stay on one line, and only the 56-pixel
    // text about lost files wraps.
    label->SetWordWrap(Height > 14);
    label->ShowAccelChar = false;
    label->SetTransparent(true);
    label->SetFont(CaptionFont(Color, Style));
    label->SetBounds(Left, Top, Width, Height);
    label->SetCaption(Caption);
    return label;
}

}  // namespace

TfmLegend::TfmLegend(TComponent* AOwner) : TForm(AOwner) {
    SetCaption("Icons Legend");
    SetBorderStyle(bsToolWindow);
    BorderIcons = biSystemMenu | biMinimize;
    Position = poMainFormCenter;
    SetColor(clWhite);
    SetClientSize(182, 321);

    IconsLabel = MakeLabel(this, "Icons:", 8, 8, 166, 14, clBlack, fsBold);
    OverlaysBox = new TPaintBox(this);
    OverlaysBox->SetParent(this);
    OverlaysBox->SetBounds(8, 26, PictureSize, 96);
    OverlaysBox->OnPaint = [this](TComponent* Sender) { OverlaysBoxPaint(Sender); };
    LostFolderLabel = MakeLabel(this, " Unknown (Lost) folder ", 26, 28, 156, 14);
    DeletedLabel = MakeLabel(this, " Deleted file/folder ", 26, 48, 156, 14);
    LostFileLabel = MakeLabel(
        this, " Lost or RAW file.\r\nRAW files are the files that are not referenced by file system structures.", 26,
        68, 156, 56);

    StateLabel = MakeLabel(this, "File State:", 8, 132, 166, 14, clBlack, fsBold);
    StatesBox = new TPaintBox(this);
    StatesBox->SetParent(this);
    StatesBox->SetBounds(8, 150, PictureSize, 80);
    StatesBox->OnPaint = [this](TComponent* Sender) { StatesBoxPaint(Sender); };
    XNormalLabel = MakeLabel(this, "Crosslinked with normal file", 26, 152, 156, 14);
    XLostLabel = MakeLabel(this, "Crosslinked with lost file", 26, 172, 156, 14);
    XDeletedLabel = MakeLabel(this, "Crosslinked with deleted file", 26, 192, 156, 14);
    CorruptedLabel = MakeLabel(this, "File is definitely corrupted", 26, 212, 156, 14);

    ColorsLabel = MakeLabel(this, "File Name Colors:", 8, 240, 166, 14, clBlack, fsBold);
    CompressedLabel = MakeLabel(this, "Compressed file", 12, 260, 162, 14, clBlue);
    EncryptedLabel = MakeLabel(this, "Encrypted file", 12, 280, 162, 14, clGreen);
    DeletedColorLabel = MakeLabel(this, "Deleted or Lost file", 12, 300, 162, 14, clGray);
}

void TfmLegend::CreateWnd() {
    TForm::CreateWnd();
    QWidget* w = Widget();
    // The flag concerns top-level windows, so a form without a widget or embedded in another one
    // is left alone.
    if (!w || !w->isWindow()) return;
    const bool visible = w->isVisible();
    w->setWindowFlags(w->windowFlags() | Qt::WindowStaysOnTopHint);
    // Qt hides a widget when its window flags are changed, so one that was visible has to be shown
    // again.
    if (visible) w->show();
}

void TfmLegend::OverlaysBoxPaint(TComponent*) {
    TdmResources* resources = dmResources();
    if (!resources || !resources->ilQnOverlays) return;
    // The box starts at 26, so the pictures land at 26, 46 and 66 in the form, two pixels above
    // their captions at 28, 48 and 68.
    for (int32_t i = 0; i < 3; ++i)
        resources->ilQnOverlays->Draw(OverlaysBox->GetCanvas(), 0, 20 * i, OverlayPictures[i]);
}

void TfmLegend::StatesBoxPaint(TComponent*) {
    TdmResources* resources = dmResources();
    if (!resources || !resources->ilQnFilesStates) return;
    // With the box at 150, the fourth picture (i = 3) is drawn at 210, beside the "corrupted"
    // caption at 212.
    for (int32_t i = 0; i < 4; ++i)
        resources->ilQnFilesStates->Draw(StatesBox->GetCanvas(), 0, 20 * i, StatePictures[i]);
}

// Legend must be null or point to a live window. Once it is set, Owner is ignored and the same
// window is shown again.
void ShowLegend(TComponent* Owner, TfmLegend*& Legend) {
    if (!Legend) Legend = new TfmLegend(Owner);
    Legend->Show();
}

}  // namespace diskmere
