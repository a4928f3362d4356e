// UTF-16 text calls and font metrics over the canvas's text.
#include "ui/WideText.h"

#include "platform/CodePages.h"
#include "ui/CanvasInternal.h"

// Carries UTF-16 text to the canvas's UTF-8 drawing and to the shared font-metrics service. The
// drawing and measuring functions pass their text through FromUTF16, where a null pointer or a
// count of zero or less gives an empty string. Functions that take a canvas answer failure when it
// is null, before touching anything. Measurements reach the caller's reference only after they
// have passed their checks.
std::string FromUTF16(const char16_t* Text, int32_t Count) {
    if (!Text || Count <= 0) return {};
    return Utf16ToUtf8(WideString(Text, static_cast<size_t>(Count)));
}

std::string FromUTF16(const std::u16string& Text) {
    return FromUTF16(Text.data(), static_cast<int32_t>(Text.size()));
}

bool GetTextMetrics(TCanvas* Canvas, TEXTMETRIC& Metrics) {
    if (!Canvas) return false;
    TFontMetricsService& service = FontMetrics();
    const TFont& font = Canvas->Font;
    TEXTMETRIC m;
    m.tmHeight = service.LineHeight(font);
    m.tmAscent = service.Ascent(font);
    m.tmDescent = m.tmHeight - m.tmAscent;
    m.tmAveCharWidth = service.AveCharWidth(font);
    m.tmMaxCharWidth = service.MaxCharWidth(font);
    m.tmExternalLeading = service.ExternalLeading(font);
    // Only a negative Height gives the character height in pixels, and internal leading is what
    // the line adds to it: Height -13 with a line of 16 gives 3. For a zero or positive Height it
    // stays 0.
    const int32_t pixels = font.Height < 0 ? -font.Height : 0;
    m.tmInternalLeading = pixels > 0 && m.tmHeight > pixels ? m.tmHeight - pixels : 0;
    // A negative measurement counts as failure, and Metrics keeps what the caller had in it.
    if (m.tmHeight < 0 || m.tmAveCharWidth < 0 || m.tmMaxCharWidth < 0) return false;
    Metrics = m;
    return true;
}

bool TextOutW(TCanvas* Canvas, int32_t X, int32_t Y, const char16_t* Text, int32_t Count) {
    if (!Canvas) return false;
    Canvas->TextOut(X, Y, FromUTF16(Text, Count));
    return true;
}

int32_t DrawTextW(TCanvas* Canvas, const char16_t* Text, int32_t Count, TRect& Rect, uint32_t Flags) {
    if (!Canvas) return 0;
    return Canvas->DrawText(FromUTF16(Text, Count), Rect, Flags);
}

bool GetTextExtentPoint32W(TCanvas* Canvas, const char16_t* Text, int32_t Count, TSize& Size) {
    if (!Canvas || Count < 0) return false;
    const std::string text = FromUTF16(Text, Count);
    const int32_t width = FontMetrics().TextWidth(Canvas->Font, text);
    const int32_t height = FontMetrics().LineHeight(Canvas->Font);
    if (width < 0 || height < 0) return false;
    Size = {width, height};
    return true;
}

namespace {

bool IsHighSurrogate(char16_t C) { return C >= 0xD800 && C < 0xDC00; }
bool IsLowSurrogate(char16_t C) { return C >= 0xDC00 && C < 0xE000; }

}  // namespace

bool ExtTextOutW(TCanvas* Canvas, int32_t X, int32_t Y, uint32_t Options, const TRect* Rect, const char16_t* Text,
                 int32_t Count, const int32_t* Dx) {
    if (!Canvas || Count < 0 || (Count > 0 && !Text)) return false;
    if ((Options & (ETO_OPAQUE | ETO_CLIPPED)) && !Rect) return false;
    const int32_t saved = Canvas->SaveDC();
    const TBrush brush = Canvas->Brush;
    struct TRestore {
        TCanvas* C;
        int32_t N;
        TBrush B;
        // Runs on each return below, so the brush and clip changes made here do not outlast the
        // call.
        ~TRestore() {
            C->Brush = B;
            C->RestoreDC(N);
        }
    } restore{Canvas, saved, brush};
    if (Options & ETO_OPAQUE) {
        Canvas->Brush.Style = bsSolid;
        Canvas->FillRect(*Rect);
    }
    if (Options & ETO_CLIPPED) Canvas->IntersectClipRect(Rect->Left, Rect->Top, Rect->Right, Rect->Bottom);
    // The rectangle is filled already: the characters go on it transparently.
    if (Options & ETO_OPAQUE) Canvas->Brush.Style = bsClear;
    if (!Dx) {
        Canvas->TextOut(X, Y, FromUTF16(Text, Count));
        return true;
    }
    int32_t x = X;
    for (int32_t i = 0; i < Count;) {
        // A pair counts as one character only when both halves lie within Count; a high surrogate
        // in the last place is drawn as a single unit.
        const int32_t units = IsHighSurrogate(Text[i]) && i + 1 < Count && IsLowSurrogate(Text[i + 1]) ? 2 : 1;
        Canvas->TextOut(x, Y, FromUTF16(Text + i, units));
        // A pair takes the advances of both its units: with X 100 and Dx {10, 6, 6, 10}, a letter,
        // a pair and a letter start at 100, 110 and 122.
        for (int32_t u = 0; u < units; ++u) x += Dx[i + u];
        i += units;
    }
    return true;
}

int32_t SelectClipRgn(TCanvas* Canvas, void* Region) {
    if (!Canvas || Region) return ERROR_REGION;
    qnui::TCanvasData& data = qnui::TCanvasAccess::Data(*Canvas);
    data.Clip = QRegion();
    data.Clipped = false;
    return SIMPLEREGION;
}
