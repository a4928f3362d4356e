// The file viewer: one recovered file as text lines of a chosen line format
// and code page, and as a picture when the content is one. The window reads
// the file through a buffered stream and owns the file's stream from
// Execute on; it frees itself when it is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "controls/PvPageControl.h"
#include "controls/TwScrollBox.h"
#include "controls/TwXPToolBar.h"
#include "diskmere/viewer/JvxRichView.h"
#include "diskmere/viewer/MSConverters.h"
#include "diskmere/viewer/UnicodeTextViewer.h"
#include "engine/base/QnStreams64.h"
#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/FontDialogs.h"
#include "ui/Forms.h"
#include "ui/Menus.h"
#include "ui/StatusBar.h"
#include "ui/StdCtrls.h"

// One entry of the built-in code-page table: the number and its name, which
// begins with a blank.
struct TCodePageName {
    int32_t Number;
    const char* Name;
};
constexpr size_t CodePageNamesCount = 128;
// The table, in ascending order of number.
const TCodePageName* CodePageNames();
// The name of CodePage in the table, or null.
const char* CodePageName(int32_t CodePage);

// The code page chosen last in any viewer (-1: UTF-16); a new viewer starts
// with it. At first the system's ANSI code page.
int32_t GetLastCodePage();
void SetLastCodePage(int32_t Value);

// The viewers read the registered converters once, at the first Word
// document; after this call they read them again at the next one.
void ForgetViewerConverters();

// What the first bytes of a file that is no picture make of it.
enum TViewerDocumentKind { vdkNone, vdkWordDocument, vdkRichText };
// Head: the file's first 512 bytes (zero-filled past its end); Size: its size.
TViewerDocumentKind DocumentKindOf(const uint8_t (&Head)[512], int64_t Size);

class TfmViewer : public TForm {
public:
    // The "Formats" item of format I has Tag I; "Code Pages" items have
    // the page's number, "Unicode" -1.
    static constexpr int32_t FormattedTextFormat = 2;
    static constexpr int64_t FormattedTextLimit = 2000000;

    explicit TfmViewer(TComponent* AOwner);
    ~TfmViewer() override;

    // Shows the window (not modally) for Stream, which it owns from now on
    // whatever happens.
    void Execute(TStream64* Stream, const std::string& FileName);
    // Shows the file again in the current format and code page; the first
    // time also as a picture, or looks whether it is a document.
    void Browse(bool First);
    void OnProgress(void* Sender, bool& Cancel, int64_t Position, int64_t Max);

    // The format and code page chosen (as by their menu items).
    void SelectFormat(int32_t Index);
    void SelectCodePage(int32_t CodePage);
    void SelectFontClick();

    int32_t GetCurFormat() const { return CurFormat; }
    int32_t GetCurCP() const { return CurCP; }
    bool GetCanceled() const { return Canceled; }
    TViewerDocumentKind GetDocumentKind() const { return FDocumentKind; }
    // The item of MIFormats (MICPs) whose Tag is Tag, or null.
    TMenuItem* FormatItem(int32_t Tag) const;
    TMenuItem* CodePageItem(int32_t Tag) const;
    TStream64* GetSourceStream() const { return SStrm.get(); }

    TStatusBar* StatusBar;
    TPvPageControl* Pages;
    TPvTabSheet* tsText;
    TPvTabSheet* tsPicture;
    TPvTabSheet* tsAdditional;
    // The document page's box and view; made with the first document shown.
    TSpecialScrollBox* sbDocument = nullptr;
    TJvxRichView* rvDocument = nullptr;
    TTwXPToolBar* ToolBar;
    TToolButton* tbSelectFont;
    TToolButton* tbFormats;
    TToolButton* tbCodePages;
    TToolButton* tbCancel;
    TLabel* lbNotPreviewableTop;
    TLabel* lbNotPreviewableBottom;
    TUnicodeTextViewer* UTV;
    TTwScrollBox* sbPicture;
    TPanel* pnPicture;
    TImage* Image;
    TPopupMenu* MIFormats;
    TPopupMenu* MICPs;
    TFontDialog* FontDialog;

protected:
    void KeyDown(uint16_t& Key, uint32_t Shift) override;

private:
    void FillFormatsMenu();
    void FillCodePagesMenu();
    void CheckCurrentItems();
    void SetBusy(bool Busy);
    bool ShowPicture();
    void LookForDocument();
    // The Word document's rich text into OutStream, by the registered
    // converters; false when none converts it.
    bool ConvertWordDocument(TStream64& OutStream);
    // Shows the rich text of Stream on the document page.
    void ShowDocument(TStream64& Stream);
    void DocumentKeyDown(uint16_t& Key, uint32_t Shift);
    void FitFormToPicture(int32_t Width, int32_t Height);
    void PagesResize();
    void TextPageResize();

    std::unique_ptr<TStream64> SStrm;
    std::unique_ptr<TBufferedReadStream64> BStrm;
    std::string FileName;
    int32_t CurCP = -1;
    int32_t CurFormat = 0;
    bool Canceled = false;
    TViewerDocumentKind FDocumentKind = vdkNone;
};
