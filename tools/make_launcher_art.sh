#!/bin/sh
# Draws the launcher's own artwork with ImageMagick (no text: captions are
# drawn by the controls). Output, committed under src/launcher/art:
#   WholeHome3.png     800 x 500 home picture with alpha: a translucent band
#                      behind the button row and two link panels at the bottom
#   BigLogos.png       8 module logos of 64 x 64 side by side (PicClipBigLogos)
#   SubCatNormalStyle.bmp, SubCatDownStyle.bmp  3 faces of 146 x 36 (normal,
#                      hot, pressed) for the selected tab and for the others
#   HomeButtonStyle.bmp 3 faces of 90 x 76 for the home buttons
#   ButtonsImages*.png 29 x 29 glyphs (yes, no, arrow), normal, hot and disabled
# Usage: tools/make_launcher_art.sh [output folder]   (default src/launcher/art)
set -eu
# No time stamps in the PNGs, so that a second run writes the same bytes.
png_opts="-define png:exclude-chunk=date,time"
out=${1:-src/launcher/art}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The home picture: transparent, a soft band (alpha 96) behind the buttons
# at rows 170..280, two rounded link panels (alpha 160) at x 5..319 and
# 447..761, rows 352..449, and an opaque title bar at the top.
convert -size 800x500 xc:none \
    -fill 'rgba(255,255,255,0.38)' -draw 'rectangle 20,170 779,280' \
    -fill 'rgba(40,70,120,0.63)' -draw 'roundrectangle 5,352 319,449 10,10' \
    -draw 'roundrectangle 447,352 761,449 10,10' \
    -fill '#2A4F8F' -draw 'rectangle 0,0 799,64' \
    -fill '#F0C040' -draw 'circle 60,32 60,12' \
    $png_opts "PNG32:$out/WholeHome3.png"

# Logos: one coloured disc with a ring per module.
set -- '#3A6FC0' '#3FA03F' '#C08030' '#A040A0' '#D05050' '#808080' '#40A0A0' '#2050A0'
i=0
for colour in "$@"; do
    convert -size 64x64 xc:none -fill "$colour" -draw 'circle 32,32 32,4' \
        -fill none -stroke white -strokewidth 3 -draw 'circle 32,32 32,14' $png_opts "PNG32:$tmp/logo$i.png"
    i=$((i + 1))
done
convert "$tmp"/logo0.png "$tmp"/logo1.png "$tmp"/logo2.png "$tmp"/logo3.png "$tmp"/logo4.png \
    "$tmp"/logo5.png "$tmp"/logo6.png "$tmp"/logo7.png +append $png_opts "PNG32:$out/BigLogos.png"

# face W H TOP BOTTOM BORDER NAME: a rounded face with a vertical gradient.
face() {
    convert -size "$1x$2" "gradient:$3-$4" -fill none -stroke "$5" \
        -draw "roundrectangle 0,0 $(($1 - 1)),$(($2 - 1)) 4,4" "$tmp/$6.png"
}
# The selected tab is light, the others dark.
face 146 36 '#8FA7C7' '#5F7FA7' '#4F6F97' tab0
face 146 36 '#A7BFDF' '#7797BF' '#4F6F97' tab1
face 146 36 '#7F97B7' '#5F7FA7' '#4F6F97' tab2
convert "$tmp/tab0.png" "$tmp/tab1.png" "$tmp/tab2.png" +append -alpha off -type TrueColor "BMP3:$out/SubCatNormalStyle.bmp"
face 146 36 '#4F6F97' '#2F4F77' '#1F3F67' tab0
face 146 36 '#5F7FA7' '#3F5F87' '#1F3F67' tab1
face 146 36 '#2F4F77' '#3F5F87' '#1F3F67' tab2
convert "$tmp/tab0.png" "$tmp/tab1.png" "$tmp/tab2.png" +append -alpha off -type TrueColor "BMP3:$out/SubCatDownStyle.bmp"
face 90 76 '#4F7FC9' '#2A4F8F' '#1C355F' home0
face 90 76 '#6F9FE9' '#3A68B8' '#1C355F' home1
face 90 76 '#23457D' '#3E6AB0' '#10203F' home2
convert "$tmp/home0.png" "$tmp/home1.png" "$tmp/home2.png" +append -alpha off -type TrueColor \
    "BMP3:$out/HomeButtonStyle.bmp"

# glyphs COLOUR NAME: a tick, a cross and an arrow, 29 x 29 each.
glyphs() {
    convert -size 29x29 xc:none -fill none -stroke "$1" -strokewidth 3 -draw 'polyline 6,15 12,21 23,8' "$tmp/g0.png"
    convert -size 29x29 xc:none -fill none -stroke "$1" -strokewidth 3 -draw 'line 7,7 21,21' -draw 'line 21,7 7,21' "$tmp/g1.png"
    convert -size 29x29 xc:none -fill "$1" -draw 'polygon 9,6 22,14 9,22' "$tmp/g2.png"
    convert "$tmp/g0.png" "$tmp/g1.png" "$tmp/g2.png" +append $png_opts "PNG32:$out/$2.png"
}
glyphs '#FFFFFF' ButtonsImages
glyphs '#FFF0A0' ButtonsImagesHot
glyphs '#A0A0A0' ButtonsImagesDisabled
