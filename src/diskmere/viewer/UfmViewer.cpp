/*
 * Shows one file in a window as text and, when the content allows, also as a picture or a rich
 * text document. Execute takes the stream, puts a buffered reader over it and calls Browse, which
 * loads the text view and on the first pass tries ShowPicture and, if no picture format matches,
 * LookForDocument. The picture and document steps share that one reader, so they rewind it before
 * they read. While a load runs, OnProgress lets messages through and passes on the Canceled flag,
 * and the Cancel button's enabled state marks the form as busy and keeps it from closing. Menu
 * choices of a format or code page load the text view again.
 */
#include "diskmere/viewer/UfmViewer.h"

#include <algorithm>
#include <cstring>

#include "engine/recognizers/OleDoc.h"
#include "platform/CodePageConversions.h"
#include "platform/CodePages.h"
#include "platform/FormatText.h"
#include "ui/Dialogs.h"
#include "ui/GraphicFormats.h"
#include "ui/WindowApi.h"

namespace {

constexpr int32_t BufferedStreamSize = 65536;
constexpr const char* NotPreviewableText = "This file format is not previewable. Displaying RAW file format only.";

// The converters for import, read from the registry at the first Word document.
std::unique_ptr<TRtfConverterList>& ImportConverterList() {
    // Null means not read yet: ConvertWordDocument fills the list when it finds it null, and
    // ForgetViewerConverters empties it again.
    static std::unique_ptr<TRtfConverterList> list;
    return list;
}

// One value for the whole process, set from the ANSI code page at the first call and from then on
// changed through SetLastCodePage.
int32_t& LastCodePageRef() {
    static int32_t value = static_cast<int32_t>(GetACP());
    return value;
}

// The extension of a file name with its dot ("" without one), as the
// run-time library's ExtractFileExt answers it.
std::string ExtensionOf(const std::string& FileName) {
    // Searching for separators together with the dot keeps a dot in a folder name from counting:
    // "a.b/readme" stops at the slash and gives "", while "x.tar.gz" gives ".gz".
    const size_t dot = FileName.find_last_of("./\\:");
    if (dot == std::string::npos || FileName[dot] != '.') return {};
    return FileName.substr(dot);
}

// Whether Text is a decimal integer as StrToInt reads one.
bool ParseInteger(const std::string& Text, int32_t& Value) {
    // Ten digits are enough for INT32_MAX and keep the 64-bit sum far from overflow. A sign or a
    // blank fails the digit test below, so negative numbers are refused.
    if (Text.empty() || Text.size() > 10) return false;
    int64_t v = 0;
    for (char c : Text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    // Ten digits can still be too large: "4294967295" is summed without overflow and refused here,
    // with Value left untouched.
    if (v > INT32_MAX) return false;
    Value = static_cast<int32_t>(v);
    return true;
}

// Looks only at the top level of the menu, and the first item with the tag wins.
TMenuItem* ItemWithTag(const TPopupMenu* Menu, int32_t Tag) {
    TMenuItem* root = Menu->GetItems();
    for (int32_t i = 0; i < root->GetCount(); ++i)
        if (root->GetItem(i)->Tag == Tag) return root->GetItem(i);
    return nullptr;
}

}  // namespace

void ForgetViewerConverters() { ImportConverterList().reset(); }

int32_t GetLastCodePage() { return LastCodePageRef(); }
void SetLastCodePage(int32_t Value) { LastCodePageRef() = Value; }

TViewerDocumentKind DocumentKindOf(const uint8_t (&Head)[512], int64_t Size) {
    // The size is rounded up to whole sectors, so 1000 bytes count as (1000 + 511) / 512 = 2; an
    // empty or negative size gives 0.
    const uint64_t sectors = Size > 0 ? (static_cast<uint64_t>(Size) + 511) / 512 : 0;
    if (IsThisOleDocFileHeader(Head, sectors, 512)) return vdkWordDocument;
    // Compares exactly five bytes, so Head needs no terminator.
    if (std::memcmp(Head, "{\\rtf", 5) == 0) return vdkRichText;
    return vdkNone;
}

// ---- the form ----

TfmViewer::TfmViewer(TComponent* AOwner) : TForm(AOwner) {
    SetCaption("File Viewer");
    SetBounds(0, 0, 589, 414);
    Position = poDesktopCenter;
    KeyPreview = true;
    AppWindow = true;

    StatusBar = new TStatusBar(this);
    StatusBar->SetParent(this);
    // The first panel takes the file name in Execute, the second the progress text in OnProgress.
    for (int32_t width : {300, 100, 50}) StatusBar->Panels.Add()->SetWidth(width);

    Pages = new TPvPageControl(this);
    Pages->SetParent(this);
    Pages->SetAlign(alClient);
    tsText = new TPvTabSheet(this);
    tsText->SetPageControl(Pages);
    tsText->SetCaption("Text");
    tsPicture = new TPvTabSheet(this);
    tsPicture->SetPageControl(Pages);
    tsPicture->SetCaption("Picture");
    tsAdditional = new TPvTabSheet(this);
    tsAdditional->SetPageControl(Pages);
    // The page stays hidden until ShowDocument has loaded something into it.
    tsAdditional->SetTabVisible(false);

    MIFormats = new TPopupMenu(this);
    MICPs = new TPopupMenu(this);

    ToolBar = new TTwXPToolBar(this);
    ToolBar->SetParent(tsText);
    ToolBar->SetFlat(true);
    ToolBar->SetEdgeBorders(0);
    ToolBar->SetBounds(0, 0, tsText->GetClientWidth(), 24);
    // Makes a tool button owned by the form and placed on the tool bar; a null Menu leaves it
    // without a drop-down.
    auto button = [this](const char* Caption, TToolButtonStyle Style, TPopupMenu* Menu) {
        auto* b = new TToolButton(this);
        b->SetParent(ToolBar);
        b->SetCaption(Caption);
        b->SetStyle(Style);
        if (Menu) b->SetDropdownMenu(Menu);
        return b;
    };
    tbSelectFont = button("Select Font", tbsButton, nullptr);
    tbFormats = button("Formats", tbsDropDown, MIFormats);
    tbCodePages = button("Code Pages", tbsDropDown, MICPs);
    tbCancel = button("Cancel", tbsButton, nullptr);
    tbCancel->SetEnabled(false);
    tbSelectFont->OnClick = [this](TComponent*) { SelectFontClick(); };
    // A press of the button part opens the menu as the arrow does.
    tbFormats->OnClick = [this](TComponent*) { tbFormats->CheckMenuDropdown(); };
    tbCodePages->OnClick = [this](TComponent*) { tbCodePages->CheckMenuDropdown(); };
    // The click only raises the flag. The load learns of it at its next progress call, when
    // OnProgress copies the flag into Cancel.
    tbCancel->OnClick = [this](TComponent*) { Canceled = true; };

    auto label = [this]() {
        auto* l = new TLabel(this);
        l->SetParent(tsText);
        l->SetCaption(NotPreviewableText);
        l->SetAutoSize(false);
        l->SetAlignment(taCenter);
        l->SetLayout(tlCenter);
        return l;
    };
    lbNotPreviewableTop = label();
    UTV = new TUnicodeTextViewer(this);
    UTV->SetParent(tsText);
    TFont courier = UTV->GetFont();
    courier.Name = "Courier New";
    UTV->SetFont(courier);
    lbNotPreviewableBottom = label();

    sbPicture = new TTwScrollBox(this);
    sbPicture->SetParent(tsPicture);
    sbPicture->SetAlign(alClient);
    sbPicture->AllowAutoScroll = false;
    pnPicture = new TPanel(this);
    pnPicture->SetParent(sbPicture);
    pnPicture->BevelOuter = bvNone;
    pnPicture->SetBounds(0, 0, 0, 0);
    Image = new TImage(this);
    Image->SetParent(pnPicture);
    Image->SetBounds(0, 0, 0, 0);

    FontDialog = new TFontDialog(this);
    FontDialog->Options = fdEffects | fdForceFontExist | fdNoSimulations | fdApplyButton;
    FontDialog->OnApply = [this](TComponent*, HWND) { UTV->SetFont(FontDialog->Font); };
    // The view takes the dialog's font, which starts as the view's own.
    FontDialog->Font = UTV->GetFont();
    UTV->SetFont(FontDialog->Font);

    RegisterPictureFormats();
    FillFormatsMenu();
    FillCodePagesMenu();

    tsText->OnResize = [this](TComponent*) { TextPageResize(); };
    OnCloseQuery = [this](TComponent*, bool& CanClose) {
        // A load that lets messages through runs below this call.
        CanClose = !tbCancel->GetEnabled();
    };
    OnClose = [](TComponent*, TCloseAction& Action) { Action = caFree; };
    Pages->SetActivePage(tsText);
    TextPageResize();
    AfterConstruction();
}

// The handlers capture this form, so they are cleared first; otherwise a resize or close event
// during teardown would run code on a half-destroyed object.
TfmViewer::~TfmViewer() {
    Destroying();
    tsText->OnResize = nullptr;
    OnCloseQuery = nullptr;
    OnClose = nullptr;
    // The view and the picture read the buffered stream: they let go first.
    if (UTV) UTV->BrowseBlank();
    // The buffered reader was built on a plain pointer to the source stream, so it has to go
    // before the stream it reads.
    BStrm.reset();
    SStrm.reset();
}

void TfmViewer::FillFormatsMenu() {
    // The formats are registered before the list is read, because the menu is filled from whatever
    // TextFormats holds at this moment.
    RegisterViewerFormats();
    const std::vector<TTextFormatEntry>& formats = TextFormats();
    for (size_t i = 0; i < formats.size(); ++i) {
        auto* item = new TMenuItem(this);
        item->Caption = formats[i].Name;
        // The tag is the format's index in TextFormats, and SelectFormat hands the same number to
        // the text view. Reordering that list would therefore also shift the meaning of
        // FormattedTextFormat.
        item->Tag = static_cast<int32_t>(i);
        item->RadioItem = true;
        item->OnClick = [this, item](TComponent*) {
            item->SetChecked(true);
            SelectFormat(static_cast<int32_t>(item->Tag));
        };
        MIFormats->GetItems()->Add(item);
    }
}

void TfmViewer::FillCodePagesMenu() {
    TMenuItem* root = MICPs->GetItems();
    auto makeItem = [this](const std::string& Caption, int32_t Tag) {
        auto* item = new TMenuItem(this);
        item->Caption = Caption;
        item->Tag = Tag;
        item->RadioItem = true;
        item->OnClick = [this, item](TComponent*) {
            item->SetChecked(true);
            SelectCodePage(static_cast<int32_t>(item->Tag));
        };
        return item;
    };
    // Tag -1 is smaller than any number ParseInteger accepts, so this item stays first through the
    // sorted insertion below.
    root->Add(makeItem("Unicode", -1));
    EnumSystemCodePages([&](uint32_t Page) {
        // The system hands the numbers out as texts.
        int32_t number = 0;
        // A number that does not fit the signed tag gets no item, and the enumeration is told to
        // go on.
        if (!ParseInteger(std::to_string(Page), number)) return true;
        const char* name = CodePageName(number);
        TMenuItem* item = makeItem(std::to_string(number) + "       " + (name ? name : ""), number);
        // Sorted after "Unicode": before the first item with a larger tag.
        int32_t at = root->GetCount();
        for (int32_t i = 0; i < root->GetCount(); ++i)
            if (root->GetItem(i)->Tag > number) {
                at = i;
                break;
            }
        // Inserts by taking off the items from position at, appending the new one and putting the
        // others back in their order. With tags -1, 437, 1252 and a new 850, at is 2: 1252 comes
        // off, 850 is added and 1252 follows it. Each removal moves the next item to the same
        // index, so the loop reads at every time.
        std::vector<TMenuItem*> tail;
        while (root->GetCount() > at) {
            tail.push_back(root->GetItem(at));
            root->Remove(tail.back());
        }
        root->Add(item);
        for (TMenuItem* rest : tail) root->Add(rest);
        return true;
    });
}

TMenuItem* TfmViewer::FormatItem(int32_t Tag) const { return ItemWithTag(MIFormats, Tag); }
TMenuItem* TfmViewer::CodePageItem(int32_t Tag) const { return ItemWithTag(MICPs, Tag); }

void TfmViewer::CheckCurrentItems() {
    // The current format or code page may have no menu item, as when the system did not list that
    // page; the lookup then gives null and nothing is checked.
    if (TMenuItem* item = FormatItem(CurFormat)) item->SetChecked(true);
    if (TMenuItem* item = CodePageItem(CurCP)) item->SetChecked(true);
}

void TfmViewer::TextPageResize() {
    const int32_t width = tsText->GetClientWidth(), height = tsText->GetClientHeight();
    const int32_t bar = ToolBar->GetHeight();
    // Hidden labels give their room to the text view. With a height of 400 and a bar of 24,
    // visible labels leave the view 342 from top 41; hidden ones leave it 376 from top 24.
    const int32_t labelHeight = lbNotPreviewableTop->GetVisible() ? 17 : 0;
    ToolBar->SetBounds(0, 0, width, bar);
    lbNotPreviewableTop->SetBounds(0, bar, width, 17);
    lbNotPreviewableBottom->SetBounds(0, std::max(bar, height - 17), width, 17);
    const int32_t top = bar + labelHeight;
    UTV->SetBounds(0, top, width, std::max(0, height - top - labelHeight));
}

// ---- showing a file ----

void TfmViewer::Execute(TStream64* Stream, const std::string& AFileName) {
    // Ownership is taken before anything that can throw, so the stream is freed even when the rest
    // of this call fails.
    SStrm.reset(Stream);
    SendMessage(GetHandle(), WM_SETREDRAW, 0, 0);
    // Painting comes back on every way out.
    struct TRedrawOn {
        TfmViewer* Form;
        ~TRedrawOn() { SendMessage(Form->GetHandle(), WM_SETREDRAW, 1, 0); }
    } redrawOn{this};
    BStrm = std::make_unique<TBufferedReadStream64>(SStrm.get(), BufferedStreamSize);
    FileName = AFileName;
    CurFormat = 0;
    // Format and code page must be set before Browse, which passes both to the text view.
    CurCP = GetLastCodePage();
    CheckCurrentItems();
    StatusBar->Panels.GetItem(0)->SetText(FileName);

    Browse(true);

    // Browse reports its outcome only through the page it left active, so what was shown is read
    // back from there.
    const bool pictureShown = Pages->GetActivePage() == tsPicture;
    const bool documentShown = Pages->GetActivePage() == tsAdditional && tsAdditional->GetTabVisible();
    const bool text = AnsiUpperCase(ExtensionOf(FileName)) == ".TXT";
    const bool hideLabels = pictureShown || documentShown || text;
    lbNotPreviewableTop->SetVisible(!hideLabels);
    lbNotPreviewableBottom->SetVisible(!hideLabels);
    TextPageResize();
    // What remains here is a file with the extension .txt in any case and no picture or document.
    // Below 2,000,000 bytes it is switched to the formatted text format, and SelectFormat then
    // loads the view a second time; at 2,000,000 bytes or more it keeps format 0.
    if (hideLabels && !pictureShown && !documentShown && SStrm->GetSize() < FormattedTextLimit) {
        if (TMenuItem* item = FormatItem(FormattedTextFormat)) item->SetChecked(true);
        SelectFormat(FormattedTextFormat);
    }

    Show();
    // Painting has to be on again before RedrawWindow, or nothing would be drawn. The guard sends
    // the same message once more on leaving, which changes nothing.
    SendMessage(GetHandle(), WM_SETREDRAW, 1, 0);
    RedrawWindow();
}

// The font, format and code page buttons are locked during a load because OnProgress lets messages
// through: a click handled there would start another Browse inside the running one.
void TfmViewer::SetBusy(bool Busy) {
    tbCancel->SetEnabled(Busy);
    tbSelectFont->SetEnabled(!Busy);
    tbFormats->SetEnabled(!Busy);
    tbCodePages->SetEnabled(!Busy);
}

void TfmViewer::Browse(bool First) {
    // A Cancel from an earlier load must not stop this one, so the flag is cleared before the view
    // starts.
    Canceled = false;
    SetBusy(true);
    UTV->Browse(BStrm.get(), CurFormat,
                [this](void* Sender, bool& Cancel, int64_t Position, int64_t Max) {
                    OnProgress(Sender, Cancel, Position, Max);
                },
                CurCP);
    if (!First) return;
    // True from ShowPicture means a picture class was found, not that a picture is visible. A
    // damaged picture therefore stays on the text page and is not examined as a document.
    if (!ShowPicture()) LookForDocument();
}

bool TfmViewer::ShowPicture() {
    const TGraphicClass* graphicClass = nullptr;
    try {
        BStrm->Seek64(0, soFromBeginning);
        // The content decides first and the extension only when the content is not recognized, so
        // a picture with a wrong extension still gets the class of its real format.
        graphicClass = GraphicClassFromContent(*BStrm);
        if (!graphicClass) {
            std::string ext = ExtensionOf(FileName);
            // The class lookup gets the extension without its dot: ".jpg" becomes "jpg".
            if (!ext.empty()) ext.erase(0, 1);
            graphicClass = GraphicClassFromExtension(ext);
        }
    } catch (...) {
        graphicClass = nullptr;
    }
    // The text page is made active before any return, so it is what the user sees unless a picture
    // or document is shown later.
    Pages->SetActivePage(tsText);
    if (!graphicClass) return false;

    std::unique_ptr<TGraphic> picture;
    try {
        picture = graphicClass->Create();
        // Recognizing the content may have moved the position, and the picture must load from the
        // first byte.
        BStrm->Seek64(0, soFromBeginning);
        picture->LoadFromStream(*BStrm);
        // A JPEG image can put off its decoding until the pixels are needed. Forcing it here makes
        // a decoding error arise inside this try block, where it is reported.
        if (auto* jpeg = dynamic_cast<TJPEGImage*>(picture.get())) jpeg->DIBNeeded();
    } catch (const EInvalidGraphic& e) {
        Application()->MessageBox(e.Message(), "Error", MB_OK | MB_ICONERROR);
    } catch (...) {
        Application()->MessageBox("Invalid file format.", "Error", MB_OK | MB_ICONERROR);
    }
    // What was decoded, even when the load failed part of the way.
    TBitmap* target = Image->GetPicture()->GetBitmap();
    // Starts as true so that a picture that was never created, or whose assignment throws, counts
    // as nothing decoded.
    bool empty = true;
    try {
        if (picture) {
            target->Assign(picture->GetBitmap());
            empty = target->Empty();
        }
    } catch (...) {
        empty = true;
    }
    if (empty) {
        // Nothing of it could be decoded: the file stays a text file.
        Image->GetPicture()->Clear();
        tsPicture->SetTabVisible(false);
        tsAdditional->SetTabVisible(false);
        return true;
    }
    const int32_t width = target->GetWidth(), height = target->GetHeight();
    Image->SetBounds(0, 0, width, height);
    pnPicture->SetBounds(0, 0, width, height);
    tsPicture->SetTabVisible(true);
    Pages->SetActivePage(tsPicture);
    tsAdditional->SetTabVisible(false);
    FitFormToPicture(width, height);
    return true;
}

// Grows the form until the picture fits, never below its starting size and not past the right or
// bottom screen edge unless the starting size already reaches further. Say a frame of 20 is
// measured as 37 while a 17 pixel scroll bar shows: a picture 800 wide gives 837 in the first
// pass, and once the bar is gone the second pass gives 820.
void TfmViewer::FitFormToPicture(int32_t PictureWidth, int32_t PictureHeight) {
    const int32_t startWidth = GetWidth(), startHeight = GetHeight();
    const int32_t screenWidth = Screen()->GetWidth(), screenHeight = Screen()->GetHeight();
    // The frame around the box's client area stays as it is. A second pass
    // takes back the room of scroll bars that the larger box no longer shows.
    for (int32_t pass = 0; pass < 2; ++pass) {
        const int32_t frameX = GetWidth() - sbPicture->GetClientWidth();
        const int32_t frameY = GetHeight() - sbPicture->GetClientHeight();
        int32_t width = std::max(startWidth, PictureWidth + frameX);
        int32_t height = std::max(startHeight, PictureHeight + frameY);
        // A form that starts left of the screen is treated as starting at 0. With a screen width
        // of 1920 and a left edge of 200 the width ends at 1720; a screen width of 0 sets no
        // limit.
        if (screenWidth > 0) width = std::min(width, std::max(startWidth, screenWidth - std::max(0, GetLeft())));
        if (screenHeight > 0) height = std::min(height, std::max(startHeight, screenHeight - std::max(0, GetTop())));
        if (width == GetWidth() && height == GetHeight()) break;
        SetBounds(GetLeft(), GetTop(), width, height);
    }
}

void TfmViewer::LookForDocument() {
    Image->GetPicture()->Clear();
    Image->SetBounds(0, 0, 0, 0);
    tsPicture->SetTabVisible(false);
    // The zero fill matters for files shorter than 512 bytes, because DocumentKindOf is given the
    // whole array.
    uint8_t head[512] = {};
    int64_t size = 0;
    try {
        size = BStrm->GetSize();
        BStrm->Seek64(0, soFromBeginning);
        int64_t got = 0;
        // A read may bring fewer bytes than asked for, so reading goes on until the array is full
        // or a read brings nothing.
        while (got < 512) {
            const int64_t n = BStrm->Read64(head + got, 512 - got);
            if (n <= 0) break;
            got += n;
        }
        BStrm->Seek64(0, soFromBeginning);
    } catch (...) {
        // An unreadable start is no document.
        std::memset(head, 0, sizeof head);
    }
    FDocumentKind = DocumentKindOf(head, size);
    // Hidden before the early returns, so a file that is no document, or one that no converter
    // takes, shows no empty page.
    tsAdditional->SetTabVisible(false);
    if (FDocumentKind == vdkNone) return;
    try {
        if (FDocumentKind == vdkWordDocument) {
            TMemoryStream64 converted;
            if (!ConvertWordDocument(converted)) return;
            // Conversion leaves the position behind the written text; without the rewind the view
            // would load from there.
            converted.Seek64(0, soFromBeginning);
            ShowDocument(converted);
        } else {
            BStrm->Seek64(0, soFromBeginning);
            ShowDocument(*BStrm);
        }
        BStrm->Seek64(0, soFromBeginning);
    } catch (...) {
        // A document that cannot be read leaves the text page as it is.
        tsAdditional->SetTabVisible(false);
        Pages->SetActivePage(tsText);
    }
}

// Every exception becomes false, so the cursor is restored and the shared reader rewound on
// success and failure alike.
bool TfmViewer::ConvertWordDocument(TStream64& OutStream) {
    const TCursor saved = Screen()->GetCursor();
    Screen()->SetCursor(crHourGlass);
    bool converted = false;
    try {
        std::unique_ptr<TRtfConverterList>& list = ImportConverterList();
        // The list is kept after this document, and later Word documents in any viewer use it
        // again.
        if (!list) list = std::make_unique<TRtfConverterList>(true);
        converted = WordDocToRTF(GetHandle(), *list, *BStrm, OutStream);
    } catch (...) {
        converted = false;
    }
    Screen()->SetCursor(saved);
    BStrm->Seek64(0, soFromBeginning);
    return converted;
}

void TfmViewer::ShowDocument(TStream64& Stream) {
    // Box and view are built once and used again for later documents. Both are owned by the form,
    // and the event handlers rely on rvDocument, which is set before this block ends.
    if (!sbDocument) {
        sbDocument = new TSpecialScrollBox(this);
        sbDocument->SetParent(tsAdditional);
        sbDocument->SetBorderStyle(bsNone);
        sbDocument->SetAutoScroll(false);
        sbDocument->HorzScrollBar.SetVisible(false);
        sbDocument->VertScrollBar.SetVisible(false);
        sbDocument->TabStop = true;
        sbDocument->SetAlign(alClient);
        sbDocument->OnKeyDown = [this](TComponent*, uint16_t& Key, uint32_t Shift) { DocumentKeyDown(Key, Shift); };
        sbDocument->OnMouseWheel = [this](TComponent*, uint32_t, int32_t WheelDelta, TPoint, bool& Handled) {
            // Each wheel event scrolls one line whatever the size of its delta; a negative delta
            // moves down.
            rvDocument->ScrollLines(WheelDelta < 0 ? 1 : -1);
            Handled = true;
        };
        rvDocument = new TJvxRichView(this);
        rvDocument->SetParent(sbDocument);
        rvDocument->SetAlign(alClient);
    }
    // Loading comes before the page is made visible, so an exception here reaches LookForDocument
    // with nothing half-loaded on show.
    rvDocument->Lines.LoadFromStream(Stream);
    tsAdditional->SetCaption("Document");
    tsAdditional->SetTabVisible(true);
    Pages->SetActivePage(tsAdditional);
}

// A handled key is set to 0 at the end so that it is not processed a second time. Home and End
// without Ctrl, and keys not listed, return early and keep their value.
void TfmViewer::DocumentKeyDown(uint16_t& Key, uint32_t Shift) {
    if (!rvDocument) return;
    const bool ctrl = (Shift & ssCtrl) != 0;
    switch (Key) {
        case VK_PRIOR:
            if (ctrl) rvDocument->ScrollToTop();
            else rvDocument->ScrollPage(false);
            break;
        case VK_NEXT:
            if (ctrl) rvDocument->ScrollToBottom();
            else rvDocument->ScrollPage(true);
            break;
        case VK_HOME:
            if (!ctrl) return;
            rvDocument->ScrollToTop();
            break;
        case VK_END:
            if (!ctrl) return;
            rvDocument->ScrollToBottom();
            break;
        case VK_UP: rvDocument->ScrollLines(-1); break;
        case VK_DOWN: rvDocument->ScrollLines(1); break;
        default: return;
    }
    Key = 0;
}

void TfmViewer::OnProgress(void*, bool& Cancel, int64_t Position, int64_t Max) {
    if (Position < Max) {
        // Position 500 of Max 2000 shows 25%. The test of Max prevents a division by zero, which a
        // negative Position with a Max of 0 would otherwise reach.
        const double percent = Max > 0 ? static_cast<double>(Position) * 100.0 / static_cast<double>(Max) : 0.0;
        StatusBar->Panels.GetItem(1)->SetText("Loading " + FormatFloat("##0", percent) + "%");
        // This is where a click on Cancel gets handled during a load, so Canceled is read only
        // after it.
        Application()->ProcessMessages();
        Cancel = Canceled;
        return;
    }
    StatusBar->Panels.GetItem(1)->SetText("Done.");
    // The only place that ends the busy state: the buttons come back, and the form can close
    // again, at the first call whose Position has reached Max.
    SetBusy(false);
}

// ---- menus and buttons ----

void TfmViewer::SelectFormat(int32_t Index) {
    // Choosing the current format again does not reload the file. SelectCodePage has no such test
    // and loads every time.
    if (Index == CurFormat) return;
    CurFormat = Index;
    if (TMenuItem* item = FormatItem(Index)) item->SetChecked(true);
    Browse(false);
}

void TfmViewer::SelectCodePage(int32_t CodePage) {
    // Stored for the process as well as for this form, so the next viewer opens with the same code
    // page.
    SetLastCodePage(CodePage);
    CurCP = CodePage;
    if (TMenuItem* item = CodePageItem(CodePage)) item->SetChecked(true);
    Browse(false);
}

void TfmViewer::SelectFontClick() {
    // The dialog's Apply button may already have changed the view's font, so the old one is kept
    // here and put back when the dialog is cancelled.
    const TFont previous = UTV->GetFont();
    FontDialog->Font = previous;
    if (FontDialog->Execute())
        UTV->SetFont(FontDialog->Font);
    else
        UTV->SetFont(previous);
}

void TfmViewer::KeyDown(uint16_t& Key, uint32_t Shift) {
    // KeyPreview lets the form see Escape before the focused control does. Close still asks
    // OnCloseQuery, so Escape during a load leaves the window open.
    if (Key == VK_ESCAPE) {
        Key = 0;
        Close();
        return;
    }
    TForm::KeyDown(Key, Shift);
}
