// Inside the layer only: a canvas's surface, origin and clip, and the
// pixel access every drawing routine of the layer shares.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRegion>

#include <cstdint>
#include <vector>

#include "ui/Graphics.h"

namespace qnui {

struct TCanvasData {
    QImage* Image = nullptr;
    QPoint Org;       // surface = logical + Org
    QRegion Clip;     // on the surface, when Clipped
    bool Clipped = false;
    struct TSaved {
        QPoint Org;
        QRegion Clip;
        bool Clipped;
    };
    std::vector<TSaved> Saved;
    int32_t StretchMode = COLORONCOLOR;
};

// Pixels as 0xAABBGGRR: a TColor with alpha on top. Mono images read as
// black or white and take the nearer of the two.
uint32_t ReadPixel(const QImage& Image, int X, int Y);
void WritePixel(QImage& Image, int X, int Y, uint32_t Pixel);
// The colour with alpha 255.
uint32_t Opaque(TColor Color);

// Source's SourceRect stretched onto Dest's DestRect (surface coordinates)
// by the mean of the source pixels each target pixel covers, each channel
// rounded down (Stretch.cpp).
void HalftoneCopy(const TCanvasData& Dest, const QRect& DestRect, const QImage& Source, const QRect& SourceRect);

// Saves the canvas's origin and clip and puts them back when it goes,
// whatever a handler called meanwhile throws.
struct TSavedDC {
    explicit TSavedDC(TCanvas& ACanvas) : Canvas(ACanvas), Saved(ACanvas.SaveDC()) {}
    ~TSavedDC() { Canvas.RestoreDC(Saved); }
    TSavedDC(const TSavedDC&) = delete;
    TSavedDC& operator=(const TSavedDC&) = delete;
    TCanvas& Canvas;
    int32_t Saved;
};

struct TCanvasAccess {
    static TCanvasData& Data(TCanvas& Canvas) { return *Canvas.FData; }
    static const TCanvasData& Data(const TCanvas& Canvas) { return *Canvas.FData; }
};

}  // namespace qnui
