#!/bin/sh
# Draws the face strips of the launcher's button styles with ImageMagick:
# 24-bit BMPs, one cell per face side by side in face order (normal, hot,
# pressed, pressed hot, disabled, focused, focused hot).
#   ButtonStyle.bmp, ButtonsBoldStyle.bmp: 7 cells of 28 x 28
#   ProgressBarStyle.bmp: 2 cells of 8 x 23 (trough, indicator)
# and of the disk module's data modules (five faces: normal, hot, pressed,
# pressed hot, disabled; three: normal, hot, pressed):
#   CheckboxStyle.bmp: 7 cells of 28 x 28, flat on the page colour
#   MinorButtonsStyle.bmp: 5 cells of 22 x 22, fuchsia around the button
#   MinorButtonStyleDropDown.bmp, MinorButtonStyleDropDownArrow.bmp: 5 cells
#     of 18 x 22 and 8 x 22, the two halves of a drop-down button
#   PageControlPageArea.bmp (1 of 9 x 9), PageControlInactiveTab.bmp (3 of
#     13 x 19), PageControlActiveTab.bmp (1 of 13 x 22), PageControlScroll.bmp
#     (5 of 23 x 23)
#   GroupStyle.bmp: 1 cell of 20 x 20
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

# The disk module's styles. rface NAME W H TOP BOTTOM BORDER BACK [RADIUS]: a
# rounded W x H face, a vertical gradient from TOP to BOTTOM with a one-pixel
# BORDER, on BACK outside its corners.
page='#E9EEF6'  # the pages' colour
rface() {
    r=${8:-3}
    convert -size "$2x$3" "gradient:$4-$5" "$tmp/grad.png"
    convert -size "$2x$3" xc:black -fill white -draw "roundrectangle 0,0 $(($2 - 1)),$(($3 - 1)) $r,$r" "$tmp/mask.png"
    convert -size "$2x$3" "xc:$7" "$tmp/grad.png" "$tmp/mask.png" -composite \
        -fill none -stroke "$6" -draw "roundrectangle 0,0 $(($2 - 1)),$(($3 - 1)) $r,$r" "$tmp/$1.png"
}
# flat NAME W H BACK: a face of one colour.
flat() { convert -size "$2x$3" "xc:$4" "$tmp/$1.png"; }
# join OUTPUT NAME...: the cells side by side.
join() {
    target=$1
    shift
    files=""
    for n in "$@"; do files="$files $tmp/$n.png"; done
    # shellcheck disable=SC2086
    convert $files +append -alpha off -type TrueColor "BMP3:$out/$target"
}

# The check box: the box itself is a glyph; hot and pressed lay a blue band
# under the white caption, the focused faces a dotted ring.
flat c0 28 28 "$page"
rface c1 28 28 '#6F9FE9' '#3A68B8' '#2A4F8F' "$page"
rface c2 28 28 '#3A68B8' '#2A4F8F' '#1C355F' "$page"
rface c3 28 28 '#4F7FC9' '#2A4F8F' '#1C355F' "$page"
flat c4 28 28 "$page"
convert "$tmp/c0.png" -fill none -stroke '#7F9DB9' -draw 'stroke-dasharray 1 1 rectangle 1,1 26,26' "$tmp/c5.png"
convert "$tmp/c1.png" -fill none -stroke '#FFFFFF' -draw 'stroke-dasharray 1 1 rectangle 2,2 25,25' "$tmp/c6.png"
join CheckboxStyle.bmp c0 c1 c2 c3 c4 c5 c6

# minor W H PREFIX BACK: the five faces of a small tool button.
minor() {
    rface "${3}0" "$1" "$2" '#FFFFFF' '#DCE4F0' '#9DB0CC' "$4"
    rface "${3}1" "$1" "$2" '#6F9FE9' '#3A68B8' '#2A4F8F' "$4"
    rface "${3}2" "$1" "$2" '#2A4F8F' '#3A68B8' '#1C355F' "$4"
    rface "${3}3" "$1" "$2" '#3A68B8' '#5580C8' '#1C355F' "$4"
    rface "${3}4" "$1" "$2" '#F2F2F2' '#E2E2E2' '#C0C0C0' "$4"
    join "$5" "${3}0" "${3}1" "${3}2" "${3}3" "${3}4"
}
minor 22 22 m '#FF00FF' MinorButtonsStyle.bmp
minor 18 22 d "$page" MinorButtonStyleDropDown.bmp
minor 8 22 a "$page" MinorButtonStyleDropDownArrow.bmp

# The page control: a white page with a blue-grey edge, the tabs (the
# inactive ones darker, hot lighter) and the scroll buttons.
convert -size 9x9 xc:'#FFFFFF' -fill none -stroke '#7F9DB9' -draw 'rectangle 0,0 8,8' "$tmp/p0.png"
join PageControlPageArea.bmp p0
rface t0 13 19 '#F4F6FA' '#D6DEEA' '#8FA5C3' "$page"
rface t1 13 19 '#FFFFFF' '#E6EEFA' '#6F8FBF' "$page"
rface t2 13 19 '#D6DEEA' '#C6D0E0' '#8FA5C3' "$page"
join PageControlInactiveTab.bmp t0 t1 t2
rface ta 13 22 '#FFFFFF' '#FFFFFF' '#7F9DB9' "$page"
join PageControlActiveTab.bmp ta
minor 23 23 s "$page" PageControlScroll.bmp

# The group header of the resource data module.
rface g0 20 20 '#F7F9FC' '#D8E1EE' '#A9B9D0' "$page"
join GroupStyle.bmp g0
