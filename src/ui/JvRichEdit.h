// A read-only rich edit over a Qt text document: rich text (or plain text)
// loaded from a stream, word wrap, and the messages a rich edit answers for
// its text and its scrolling by line, by page and to either end.
#pragma once

#include <cstdint>

#include "ui/Controls.h"
#include "ui/RtfReader.h"

class TStream64;

// Messages of the edit controls.
constexpr uint32_t EM_GETSEL = 0x00B0;
constexpr uint32_t EM_SCROLL = 0x00B5;
constexpr uint32_t EM_LINESCROLL = 0x00B6;
constexpr uint32_t EM_LINELENGTH = 0x00C1;
constexpr uint32_t EM_GETLINE = 0x00C4;
constexpr uint32_t EM_GETFIRSTVISIBLELINE = 0x00CE;
constexpr uint32_t EM_EXGETSEL = 0x0434;
constexpr uint32_t EM_GETSELTEXT = 0x043E;
constexpr uint32_t EM_STREAMOUT = 0x044A;
constexpr uint32_t EM_GETTEXTRANGE = 0x044B;
constexpr uint32_t EM_GETTEXTEX = 0x045E;

class TJvRichEdit;

// The edit's text as lines: loading replaces it.
class TJvRichEditLines {
public:
    explicit TJvRichEditLines(TJvRichEdit* Owner) : FOwner(Owner) {}
    // Rich text when the stream begins with "{\rtf", else plain text read
    // as UTF-8; at most RtfMaxBytes from the stream's position.
    void LoadFromStream(TStream64& Stream);

private:
    TJvRichEdit* FOwner;
};

class TJvRichEdit : public TWinControl {
public:
    explicit TJvRichEdit(TComponent* AOwner);
    ~TJvRichEdit() override;

    TJvRichEditLines Lines{this};
    bool GetReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value);
    bool GetWordWrap() const { return FWordWrap; }
    void SetWordWrap(bool Value);
    // Shows the document in place of the present text.
    void SetDocument(const TRtfDocument& Document);
    const TRtfDocument& GetDocument() const { return FDocument; }

    // The first line (of the laid-out text) at the top of the view.
    int32_t GetFirstVisibleLine() const;
    // Scrolls by Lines laid-out lines (negative: up); answers the lines moved.
    int32_t ScrollLines(int32_t Lines);
    void ScrollPage(bool Down);
    void ScrollToTop();
    void ScrollToBottom();
    int32_t GetLineCount() const;

    void Dispatch(TMessage& Message) override;

protected:
    QWidget* CreateFace(QWidget* Parent) override;
    void BoundsChanged() override;
    // Whether the view lets the user work with its text (select, copy, a menu).
    virtual bool TextInteraction() const { return true; }

private:
    void ApplyLook();
    void Rebuild();
    TRtfDocument FDocument;
    bool FReadOnly = false;
    bool FWordWrap = true;
};
