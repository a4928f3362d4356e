/*
 * Lets the user choose a font and stores it in TFontDialog. Execute sends a request to the current
 * service, which answers with a font or nothing; the Qt service runs a TFontForm for it. In the
 * form the controls hold the choice and FFont keeps the starting font. CurrentFont combines the
 * two, and the sample, the Apply button and the final answer all come from it. Applied fonts reach
 * TFontDialog through a callback while the dialog is still open.
 */
#include "ui/FontDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/Forms.h"

namespace {

// The sixteen colours of the effects' colour list.
struct TNamedColour {
    const char* Name;
    // Red is in the lowest byte and blue in the third: 0x0000FF is Red, 0xFF0000 Blue.
    TColor Colour;
};
// A colour's place here is also its index in the colour box, and CurrentFont limits that index to
// 0..15, so a change in the number of entries must be made there too.
constexpr TNamedColour KColours[] = {
    {"Black", 0x000000},  {"Maroon", 0x000080}, {"Green", 0x008000},   {"Olive", 0x008080},
    {"Navy", 0x800000},   {"Purple", 0x800080}, {"Teal", 0x808000},    {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0x0000FF},    {"Lime", 0x00FF00},    {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00},   {"White", 0xFFFFFF},
};
// Suggestions only: the size box is editable and takes other sizes as well.
constexpr int KSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};

// The style names a family offers: its own faces without simulations, else
// the four every family can be drawn in.
QStringList StylesOf(const QString& Family, bool NoSimulations) {
    QStringList styles;
    if (NoSimulations && QFontDatabase::hasFamily(Family)) styles = QFontDatabase::styles(Family);
    // Also reached with NoSimulations when the family is not installed or lists no faces, so the
    // style box is never empty.
    if (styles.isEmpty()) styles = {"Regular", "Italic", "Bold", "Bold Italic"};
    return styles;
}

// Asks the font database about a face it knows. StylesOf may offer names the family does not have,
// and those are judged by their wording: "Bold Italic" counts as bold.
bool StyleIsBold(const QString& Family, const QString& Style) {
    if (QFontDatabase::hasFamily(Family) && QFontDatabase::styles(Family).contains(Style))
        return QFontDatabase::bold(Family, Style);
    return Style.contains("Bold", Qt::CaseInsensitive);
}

// Works like StyleIsBold, with the database first and the wording second. The size 10 is there
// only because the call needs one; just the slant is read.
bool StyleIsItalic(const QString& Family, const QString& Style) {
    // Oblique faces count as italic ones.
    if (QFontDatabase::hasFamily(Family) && QFontDatabase::styles(Family).contains(Style))
        return QFontDatabase::font(Family, Style, 10).style() != QFont::StyleNormal;
    return Style.contains("Italic", Qt::CaseInsensitive) || Style.contains("Oblique", Qt::CaseInsensitive);
}

// The dialog window. Its widgets are created without a parent and become the form's when setLayout
// installs the grid, so the form then deletes them.
class TFontForm : public QDialog {
public:
    TFontForm(const TFontDialogRequest& Request, const TFontApplyCall& Apply)
        : FOptions(Request.Options), FFont(Request.Font) {
        setWindowTitle("Font");
        setObjectName("FontDialog");
        auto* grid = new QGridLayout;
        auto* familyLabel = new QLabel("&Font:");
        auto* styleLabel = new QLabel("Font st&yle:");
        auto* sizeLabel = new QLabel("&Size:");
        grid->addWidget(familyLabel, 0, 0);
        grid->addWidget(styleLabel, 0, 1);
        grid->addWidget(sizeLabel, 0, 2);
        FFamily = new QComboBox;
        // When the font must exist, the box is a plain list and no other name can be typed.
        FFamily->setEditable(!(FOptions & fdForceFontExist));
        for (const std::string& family : InstalledFontFamilies()) FFamily->addItem(QString::fromStdString(family));
        // The font the dialog starts from stays choosable as it is named.
        const QString start = QString::fromStdString(FFont.Name);
        // Without this entry the search below would give -1 for a font that is not installed, and
        // no family would be selected.
        if (FFamily->findText(start) < 0) FFamily->insertItem(0, start);
        FFamily->setCurrentIndex(FFamily->findText(start));
        FStyle = new QComboBox;
        FSize = new QComboBox;
        FSize->setEditable(true);
        // The validator lets unfinished input such as an empty text stand, so CurrentFont checks
        // the range again.
        FSize->setValidator(new QIntValidator(1, 1638, FSize));
        for (int size : KSizes) FSize->addItem(QString::number(size));
        // Sets the edit text, so a size missing from the list, such as 13, is shown too.
        FSize->setCurrentText(QString::number(FFont.GetSize()));
        familyLabel->setBuddy(FFamily);
        styleLabel->setBuddy(FStyle);
        sizeLabel->setBuddy(FSize);
        grid->addWidget(FFamily, 1, 0);
        grid->addWidget(FStyle, 1, 1);
        grid->addWidget(FSize, 1, 2);

        auto* effects = new QGroupBox("Effects");
        auto* effectsLayout = new QVBoxLayout(effects);
        FStrikeOut = new QCheckBox("Stri&keout");
        FUnderline = new QCheckBox("&Underline");
        FColour = new QComboBox;
        for (const TNamedColour& c : KColours) FColour->addItem(c.Name);
        effectsLayout->addWidget(FStrikeOut);
        effectsLayout->addWidget(FUnderline);
        auto* colourLabel = new QLabel("&Color:");
        colourLabel->setBuddy(FColour);
        effectsLayout->addWidget(colourLabel);
        effectsLayout->addWidget(FColour);
        // The group is only hidden: its controls still exist, but CurrentFont ignores them without
        // fdEffects.
        effects->setVisible(FOptions & fdEffects);
        FStrikeOut->setChecked(FFont.Style & fsStrikeOut);
        FUnderline->setChecked(FFont.Style & fsUnderline);
        const auto colour = std::find_if(std::begin(KColours), std::end(KColours),
                                         [&](const TNamedColour& c) { return c.Colour == FFont.Color; });
        FColour->setCurrentIndex(colour == std::end(KColours) ? 0 : static_cast<int>(colour - std::begin(KColours)));
        grid->addWidget(effects, 2, 0);

        auto* sampleBox = new QGroupBox("Sample");
        auto* sampleLayout = new QVBoxLayout(sampleBox);
        FSample = new QLabel("AaBbYyZz");
        FSample->setObjectName("Sample");
        FSample->setAlignment(Qt::AlignCenter);
        FSample->setMinimumSize(160, 60);
        sampleLayout->addWidget(FSample);
        grid->addWidget(sampleBox, 2, 1, 1, 2);

        auto* buttons = new QDialogButtonBox;
        buttons->addButton("OK", QDialogButtonBox::AcceptRole)->setDefault(true);
        buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
        if (FOptions & fdApplyButton) {
            QPushButton* apply = buttons->addButton("&Apply", QDialogButtonBox::ApplyRole);
            // Apply is captured by copy, so it stays usable as long as the button does. The form
            // stays open after the click.
            QObject::connect(apply, &QPushButton::clicked, this, [this, Apply] {
                if (Apply) Apply(CurrentFont());
            });
        }
        QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        grid->addWidget(buttons, 3, 0, 1, 3);
        setLayout(grid);

        // The boxes get their first values before the handlers are connected, so filling them does
        // not redraw the sample; the call at the end draws it once.
        FillStyles();
        QObject::connect(FFamily, &QComboBox::currentTextChanged, this, [this] {
            // The styles come first because the sample reads the style box, which would still list
            // the old family's faces.
            FillStyles();
            ShowSample();
        });
        for (QComboBox* box : {FStyle, FSize, FColour})
            QObject::connect(box, &QComboBox::currentTextChanged, this, [this] { ShowSample(); });
        for (QCheckBox* box : {FStrikeOut, FUnderline})
            QObject::connect(box, &QCheckBox::toggled, this, [this] { ShowSample(); });
        ShowSample();
    }

    // What the dialog shows now, over the font it started from.
    TFont CurrentFont() const {
        // Starting from a copy keeps the properties of the font that have no control here.
        TFont font = FFont;
        const QString family = FFamily->currentText().trimmed();
        // A blank family box keeps the starting name.
        if (!family.isEmpty()) font.Name = family.toStdString();
        const QString style = FStyle->currentText();
        // All four bits are cleared so that an unticked box or a plainer style can take one away.
        // Without the effects group, underline and strikeout are put back from FFont below.
        font.Style &= static_cast<TFontStyles>(~(fsBold | fsItalic | fsUnderline | fsStrikeOut));
        if (StyleIsBold(family, style)) font.Style |= fsBold;
        if (StyleIsItalic(family, style)) font.Style |= fsItalic;
        if (FOptions & fdEffects) {
            if (FUnderline->isChecked()) font.Style |= fsUnderline;
            if (FStrikeOut->isChecked()) font.Style |= fsStrikeOut;
            font.Color = KColours[std::clamp(FColour->currentIndex(), 0, 15)].Colour;
        } else {
            font.Style |= FFont.Style & (fsUnderline | fsStrikeOut);
        }
        bool ok = false;
        const int size = FSize->currentText().toInt(&ok);
        // A size that is empty or outside 1..1638 leaves the starting size in place.
        if (ok && size > 0 && size <= 1638) font.SetSize(size);
        return font;
    }

private:
    void FillStyles() {
        const QString family = FFamily->currentText();
        const QStringList styles = StylesOf(family, FOptions & fdNoSimulations);
        // Clearing and refilling would otherwise fire currentTextChanged and draw samples from a
        // half-filled list. The block lasts to the end of the method, so selecting the style is
        // silent too, and the caller redraws the sample.
        const QSignalBlocker block(FStyle);
        FStyle->clear();
        FStyle->addItems(styles);
        // The face nearest the font's own bold and italic.
        int best = 0;
        // Takes the first style that matches FFont in both respects, else the first in the list.
        // For a bold upright font and the four standard styles, Regular and Italic fail and Bold,
        // index 2, is taken.
        for (int i = 0; i < styles.size(); ++i)
            if (StyleIsBold(family, styles[i]) == bool(FFont.Style & fsBold) &&
                StyleIsItalic(family, styles[i]) == bool(FFont.Style & fsItalic)) {
                best = i;
                break;
            }
        FStyle->setCurrentIndex(best);
    }

    void ShowSample() {
        const TFont font = CurrentFont();
        QFont sample(QString::fromStdString(font.Name));
        // Only the size of Height counts, not its sign: -13 and 13 both give 13 pixels. The lower
        // limit matters because Qt does not accept a pixel size of 0; the upper one keeps the
        // sample from growing without end.
        sample.setPixelSize(std::clamp(font.Height < 0 ? -font.Height : font.Height, 1, 200));
        sample.setBold(font.Style & fsBold);
        sample.setItalic(font.Style & fsItalic);
        sample.setUnderline(font.Style & fsUnderline);
        sample.setStrikeOut(font.Style & fsStrikeOut);
        FSample->setFont(sample);
        const TColor rgb = font.Color;
        QPalette palette = FSample->palette();
        // Takes the bytes apart from the lowest up: Maroon, 0x000080, gives red 128, green 0, blue
        // 0.
        palette.setColor(QPalette::WindowText, QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF));
        FSample->setPalette(palette);
    }

    TFontDialogOptions FOptions;
    TFont FFont;
    QComboBox* FFamily;
    QComboBox* FStyle;
    QComboBox* FSize;
    QCheckBox* FStrikeOut;
    QCheckBox* FUnderline;
    QComboBox* FColour;
    QLabel* FSample;
};

class TQtFontDialogs : public TFontDialogService {
public:
    std::optional<TFont> Show(const TFontDialogRequest& Request, const TFontApplyCall& Apply) override {
        TFontForm form(Request, Apply);
        if (form.exec() != QDialog::Accepted) return std::nullopt;
        // The form is closed but not yet destroyed, so its controls can still be read.
        return form.CurrentFont();
    }
};

std::shared_ptr<TFontDialogService> GService;

}  // namespace

std::optional<TFont> TScriptedFontDialogs::Show(const TFontDialogRequest& Request, const TFontApplyCall& Apply) {
    Shown.push_back(Request);
    if (Scripts.empty()) return std::nullopt;
    // Copied, because pop_front destroys the queue's own entry.
    const TFontDialogScript script = Scripts.front();
    Scripts.pop_front();
    // The applied fonts are played only if the request asks for an Apply button, as a user could
    // press it only then.
    if (Request.Options & fdApplyButton)
        for (const TFont& font : script.Applied)
            if (Apply) Apply(font);
    return script.Chosen;
}

// Makes the Qt service on first use or after a null was set; the reference holds only until
// another service is set.
TFontDialogService& FontDialogService() {
    if (!GService) GService = std::make_shared<TQtFontDialogs>();
    return *GService;
}

void SetFontDialogService(std::shared_ptr<TFontDialogService> Service) { GService = std::move(Service); }

std::vector<std::string> InstalledFontFamilies() {
    std::vector<std::string> out;
    for (const QString& family : QFontDatabase::families()) out.push_back(family.toStdString());
    // Sorting also brings equal names together, which std::unique needs, as it removes only
    // neighbouring duplicates.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

TFontDialog::TFontDialog(TComponent* AOwner) : TComponent(AOwner) {}

bool TFontDialog::Execute() {
    TFontDialogRequest request{Font, Options};
    // A handler is enough to get the button; the flag goes into the request, and Options itself
    // stays unchanged.
    if (OnApply) request.Options |= fdApplyButton;
    const std::optional<TFont> chosen = FontDialogService().Show(request, [this](const TFont& Applied) {
        // Set before the handler runs, so OnApply finds the applied font in Font. It also stays
        // there if the dialog is cancelled afterwards.
        Font = Applied;
        if (OnApply) OnApply(this, nullptr);
    });
    if (!chosen) return false;
    Font = *chosen;
    return true;
}
