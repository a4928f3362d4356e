#!/usr/bin/env python3
"""Writes PageControl.txt: the pictures a 240 x 80 classic page control with
the tabs "One", "Two" and "Three" (6 pixels a character, 13 high) must show,
the middle tab active and the first one hot, worked out here from the page
control's drawing rules and not from the control's code.

Legend: w highlight (clBtnHighlight), s shadow (clBtnShadow), f the control's
and the sheets' colour (clBtnFace), y the hot inactive tab (TabInactiveHighlightColor).
Captions are recorded by the test, not rasterised, so they leave no pixels.
"""
import os

W, H = 240, 80
TAB_HEIGHT, BORDER, BORDER_SPACE, TEXT_SPACE, ACTIVE_SPACE, RAISE = 20, 1, 2, 2, 4, 2
CAPTIONS = ["One", "Two", "Three"]
ACTIVE, HOT = 1, 0
ADVANCE = 6


class Picture:
    def __init__(self, w, h, c):
        self.w, self.h = w, h
        self.px = [[c] * w for _ in range(h)]

    def plot(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def fill(self, l, t, r, b, c):  # right and bottom left out
        for y in range(t, b):
            for x in range(l, r):
                self.plot(x, y, c)

    def line(self, x0, y0, x1, y1, c):  # the end point left out; axis or 45 degrees only
        dx, dy = x1 - x0, y1 - y0
        n = max(abs(dx), abs(dy))
        assert dx == 0 or dy == 0 or abs(dx) == abs(dy)
        sx = (dx > 0) - (dx < 0)
        sy = (dy > 0) - (dy < 0)
        for i in range(n):
            self.plot(x0 + i * sx, y0 + i * sy, c)

    def polyline(self, pts, c):
        for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
            self.line(x0, y0, x1, y1, c)

    def blit(self, src, y):
        for row in range(src.h):
            for x in range(src.w):
                self.plot(x, y + row, src.px[row][x])


def widths():
    return [len(c) * ADVANCE + 2 * TEXT_SPACE for c in CAPTIONS]


def layout(angled, top):
    """Tab rectangles in client coordinates (first visible tab 0)."""
    rects, x = [], ACTIVE_SPACE
    for i, w in enumerate(widths()):
        if angled:
            right, advance = x + w + BORDER + TAB_HEIGHT + 2 * BORDER_SPACE, w + BORDER + TAB_HEIGHT // 2 + 2 * BORDER_SPACE
        else:
            right, advance = x + w + 2 * (BORDER + BORDER_SPACE), w + 2 * (BORDER + BORDER_SPACE) + 2
        left = x
        if i == ACTIVE:
            left, right = left - ACTIVE_SPACE, right + ACTIVE_SPACE
        if top:
            t, b = (0 if i == ACTIVE else RAISE), TAB_HEIGHT
        else:
            t, b = H - TAB_HEIGHT, (H - 1 if i == ACTIVE else H - RAISE - 1)
        rects.append((left, t, right, b))
        x += advance
    return rects


def tab(p, rect, active, fill, angled, top):
    l, t, r, b = rect
    if not angled:
        p.fill(l, t, r, b, fill)
        if top:
            if active:
                p.line(l, b, r, b, fill)
            p.polyline([(l, b if active else b - 1), (l, t), (r - 1, t)], "w")
            p.line(r - 1, t, r - 1, b + 1 if active else b, "s")
        else:
            if active:
                p.line(l, t - 1, r, t - 1, fill)
            p.line(l, t - 1 if active else t, l, b, "w")
            p.polyline([(l, b), (r - 1, b), (r - 1, t - 2 if active else t - 1)], "s")
        return
    h = b - t
    p.fill(l, t, r - h, b, fill)
    for i in range(h):
        if top:
            p.line(r - h + i, t + i, r - h + i, b, fill)
        else:
            p.line(r - h + i, t, r - h + i, b - i + 1, fill)
    if top:
        if active:
            p.line(l, b, r, b, fill)
        p.polyline([(l, b if active else b - 1), (l, t), (r - h, t), (r, b)], "w")
        p.line(r - h + 1, t, r + 1, b, "s")
    else:
        if active:
            p.line(l, t - 1, r, t - 1, fill)
        p.line(l, t - 1 if active else t, l, b, "w")
        p.polyline([(l, b), (r - h, b), (r + 1, t - 1)], "s")


def control(angled, top):
    row_h = BORDER + TAB_HEIGHT
    shift = 0 if top else H - TAB_HEIGHT - BORDER
    p = Picture(W, H, "?")  # what the control leaves unpainted stays unknown
    row = Picture(W, row_h, "f")
    # The frame round the pages, one pixel wide: not filled.
    if top:
        rt, rb = BORDER + TAB_HEIGHT, H - 1
        p.polyline([(W - 1, rt), (W - 1, rb), (-1, rb)], "s")
        p.line(0, rb - 1, 0, rt - 1, "w")
        row.line(0, row_h - 1, W, row_h - 1, "w")
    else:
        rb = H - 1 - TAB_HEIGHT - BORDER
        p.polyline([(0, rb), (0, 0), (W - 1, 0)], "w")
        p.line(W - 1, 0, W - 1, rb + 1, "s")
        row.line(0, 0, W, 0, "s")
    rects = [(l, t - shift, r, b - shift) for (l, t, r, b) in layout(angled, top)]
    for i in reversed(range(len(rects))):
        if i != ACTIVE:
            tab(row, rects[i], False, "y" if i == HOT else "f", angled, top)
    if top:
        row.line(0, row_h - 2, W, row_h - 2, "s")
    tab(row, rects[ACTIVE], True, "f", angled, top)
    p.blit(row, shift)
    # The active sheet over the pages' area.
    page_top = BORDER + TAB_HEIGHT if top else BORDER
    p.fill(BORDER, page_top, W - BORDER, page_top + H - TAB_HEIGHT - 2 * BORDER, "f")
    return p


def main():
    out = ["# Made by make_page_control_maps.py; legend: w highlight, s shadow, f face, y hot inactive tab"]
    for name, angled, top in [("normal top", False, True), ("normal bottom", False, False), ("angled top", True, True)]:
        out.append("[%s]" % name)
        out.extend("".join(r) for r in control(angled, top).px)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "PageControl.txt")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
