// The check boxes that owner-drawn lists paint for their rows: 13 x 13
// pixels, in a flat look and an XP look, unchecked, checked or mixed, and
// a pressed face while the mouse is down on the box.
#pragma once

#include <cstdint>

#include "ui/Graphics.h"
#include "ui/ImgList.h"

constexpr int32_t KCheckBoxSize = 13;

enum TCheckBoxLook { cblFlat, cblXP };
enum TCheckBoxMark { cbmUnchecked, cbmChecked, cbmMixed };

// Flat: a clBtnShadow frame round a clWindow face (clBtnFace while
// pressed), the mark in clWindowText, a mixed box's mark in clBtnShadow.
// XP: a dark blue frame, a grey-beige inner ring round a white face (both
// darker while pressed), a green mark; mixed fills a green square. The box
// is drawn with its top left at (X, Y) through the canvas's origin and clip.
void DrawCheckBox(TCanvas* Canvas, int32_t X, int32_t Y, TCheckBoxLook Look, TCheckBoxMark Mark, bool Pressed);

// The check boxes of a look as image list pictures, in the order owner-drawn
// lists index them: unchecked, checked, mixed, each normal, hot, pressed and
// disabled (hot looks as normal here; disabled has the pressed face and a
// clBtnShadow mark). The list is emptied and sized 13 x 13 first.
constexpr int32_t KCheckImagesPerMark = 4;
void MakeCheckImages(TCustomImageList* List, TCheckBoxLook Look);
