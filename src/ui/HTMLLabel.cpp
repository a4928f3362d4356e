/*
 * Turns a caption with a few HTML-like tags into styled text on a canvas. Pieces cuts the caption
 * into words, blanks and line breaks, LayOut measures these and places them as runs, and Paint
 * draws each run after StyleRun has set its font. Nothing is cached: every paint parses and lays
 * out the caption again with the current font and width.
 */
#include "ui/HTMLLabel.h"

#include <cctype>

namespace {

std::string Lower(std::string Text) {
    for (char& c : Text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return Text;
}

// A word or a run of blanks in one style, or a line break.
struct TPiece {
    std::string Text;
    TFontStyles Style = 0;
    bool Break = false;
    int32_t Link = -1;
};

// Splits the caption at tags and blanks; unknown tags are dropped, a "<"
// that starts no tag is text.
std::vector<TPiece> Pieces(const std::string& Caption) {
    std::vector<TPiece> out;
    TFontStyles style = 0;
    int32_t link = -1, links = 0;
    std::string word;
    const auto flush = [&] {
        // A piece takes the style and link in force now, so the pending word must be flushed
        // before a tag changes either.
        if (!word.empty()) out.push_back({word, style, false, link});
        word.clear();
    };
    for (size_t i = 0; i < Caption.size();) {
        const char c = Caption[i];
        if (c == '<') {
            // Only a "<" with no ">" anywhere after it falls through and becomes text.
            const size_t end = Caption.find('>', i);
            if (end != std::string::npos) {
                flush();
                const std::string tag = Lower(Caption.substr(i + 1, end - i - 1));
                if (tag == "b") style |= fsBold;
                else if (tag == "/b") style &= static_cast<TFontStyles>(~fsBold);
                else if (tag == "u") style |= fsUnderline;
                else if (tag == "/u") style &= static_cast<TFontStyles>(~fsUnderline);
                else if (tag == "link") link = links++;
                else if (tag == "/link") link = -1;
                else if (tag == "br" || tag == "br/" || tag == "br /") out.push_back({{}, style, true, -1});
                i = end + 1;
                continue;
            }
        }
        // Line ends in the caption vanish without leaving a blank: "a", newline, "b" gives the
        // single word "ab".
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        // Words and blanks go separately, so that lines break between them.
        if (!word.empty() && (c == ' ') != (word.back() == ' ')) flush();
        word += c;
        ++i;
    }
    flush();
    return out;
}

}  // namespace

THTMLLabel::THTMLLabel(TComponent* AOwner) : TGraphicControl(AOwner) { SetBounds(0, 0, 100, 17); }

std::vector<THTMLLabel::TRun> THTMLLabel::LayOut() const {
    std::vector<TRun> runs;
    // This canvas has no surface; it serves only to measure text.
    TCanvas canvas;
    canvas.Font = GetFont();
    const int32_t lineHeight = canvas.TextHeight("Wg");
    int32_t x = 0, y = 0;
    const auto newLine = [&] {
        x = 0;
        y += lineHeight;
    };
    for (const TPiece& piece : Pieces(GetCaption())) {
        if (piece.Break) {
            newLine();
            continue;
        }
        // Styles are added to the label's own, so "</b>" cannot switch off bold that the label's
        // font already has.
        canvas.Font.Style = GetFont().Style | piece.Style;
        const bool blank = piece.Text.front() == ' ';
        if (blank && x == 0) continue;  // a line starts with a word
        const int32_t width = canvas.TextWidth(piece.Text);
        // With 6-pixel characters and FWidth 60, "hello world" reaches 36 after the blank, and 36
        // + 30 > 60 moves "world" down. A word too wide for an empty line is not split, since x is
        // 0.
        if (FWrap && !blank && x > 0 && x + width > FWidth) {
            newLine();
            // The blank before the broken word stays on the line before.
            if (!runs.empty() && runs.back().Y != y) {
                TRun& last = runs.back();
                while (!last.Text.empty() && last.Text.back() == ' ') last.Text.pop_back();
                canvas.Font.Style = GetFont().Style | last.Style;
                // The width is measured again in the run's own style, because the trimmed blanks
                // were counted in it.
                last.Width = canvas.TextWidth(last.Text);
                canvas.Font.Style = GetFont().Style | piece.Style;
                if (last.Text.empty()) runs.pop_back();
            }
        }
        if (!runs.empty() && runs.back().Y == y && runs.back().Style == piece.Style && runs.back().Link == piece.Link) {
            runs.back().Text += piece.Text;
            runs.back().Width += width;
        } else {
            runs.push_back({piece.Text, piece.Style, x, y, width, piece.Link});
        }
        x += width;
    }
    return runs;
}

void THTMLLabel::SetCaption(const std::string& Value) {
    TGraphicControl::SetCaption(Value);
    Invalidate();
}

void THTMLLabel::Paint() {
    TCanvas* canvas = GetCanvas();
    if (!Transparent) {
        canvas->Brush.Style = bsSolid;
        canvas->Brush.Color = GetColor();
        canvas->FillRect({0, 0, FWidth, FHeight});
    }
    canvas->Brush.Style = bsClear;
    canvas->Font = GetFont();
    for (const TRun& run : LayOut()) {
        StyleRun(canvas, run);
        canvas->TextOut(run.X, run.Y, run.Text);
    }
}

void THTMLLabel::StyleRun(TCanvas* Canvas, const TRun& Run) const {
    Canvas->Font = GetFont();
    // Must merge styles as LayOut does, or the drawn text would not fit the measured positions.
    Canvas->Font.Style = GetFont().Style | Run.Style;
}
