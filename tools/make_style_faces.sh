#!/bin/sh
# Draws the face strips of the launcher's button styles with ImageMagick:
# 24-bit BMPs, one cell per face side by side in face order (normal, hot,
# pressed, pressed hot, disabled, focused, focused hot).
#   ButtonStyle.bmp, ButtonsBoldStyle.bmp: 7 cells of 28 x 28
#   ProgressBarStyle.bmp: 2 cells of 8 x 23 (trough, indicator)
# Usage: tools/make_style_faces.sh [output folder]   (default src/controls/faces)
set -eu
out=${1:-src/controls/faces}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
back='#D4D0C8'  # the window face around the rounded button

# cell NAME TOP BOTTOM BORDER [RING]: a rounded 28 x 28 button, a vertical
# gradient from TOP to BOTTOM, a one-pixel BORDER and an optional inner RING.
cell() {
    convert -size 28x28 "gradient:$2-$3" "$tmp/grad.png"
    convert -size 28x28 xc:black -fill white -draw 'roundrectangle 1,1 26,26 5,5' "$tmp/mask.png"
    convert -size 28x28 "xc:$back" "$tmp/grad.png" "$tmp/mask.png" -composite \
        -fill none -stroke "$4" -draw 'roundrectangle 1,1 26,26 5,5' "$tmp/cell.png"
    if [ $# -ge 5 ]; then
        convert "$tmp/cell.png" -fill none -stroke "$5" -draw 'roundrectangle 3,3 24,24 3,3' "$tmp/cell.png"
    fi
    mv "$tmp/cell.png" "$tmp/$1.png"
}

cell normal '#4F7FC9' '#2A4F8F' '#1C355F'
cell hot '#6F9FE9' '#3A68B8' '#1C355F'
cell pressed '#23457D' '#3E6AB0' '#10203F'
cell pressedhot '#2B5290' '#5580C8' '#10203F'
cell disabled '#B8B8B8' '#9A9A9A' '#7F7F7F'
cell focused '#4F7FC9' '#2A4F8F' '#1C355F' '#FFFFFF'
cell focusedhot '#6F9FE9' '#3A68B8' '#1C355F' '#FFFFFF'

strip() {
    convert "$tmp/normal.png" "$tmp/hot.png" "$tmp/pressed.png" "$tmp/pressedhot.png" \
        "$tmp/disabled.png" "$tmp/focused.png" "$tmp/focusedhot.png" +append \
        -alpha off -type TrueColor "BMP3:$1"
}
strip "$out/ButtonStyle.bmp"
strip "$out/ButtonsBoldStyle.bmp"

# The progress bar: a sunken trough and a green indicator, 8 x 23 each.
convert -size 8x23 xc:'#F4F4F4' -fill none -stroke '#808080' -draw 'rectangle 0,0 7,22' "$tmp/trough.png"
convert -size 8x23 gradient:'#7FE07F'-'#2F9F2F' -fill none -stroke '#1F6F1F' -draw 'line 0,0 7,0' \
    -draw 'line 0,22 7,22' "$tmp/bar.png"
convert "$tmp/trough.png" "$tmp/bar.png" +append -alpha off -type TrueColor "BMP3:$out/ProgressBarStyle.bmp"
