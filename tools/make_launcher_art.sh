#!/bin/sh
# Draws the launcher's artwork with ImageMagick from the scalable icons of the
# Adwaita icon theme (adwaita-icon-theme, CC-BY-SA-3.0 or LGPL-3; ImageMagick
# renders the SVG files through rsvg-convert of librsvg2-bin). The build runs
# it into its own tree; nothing it writes is committed. Output:
#   WholeHome3.png     800 x 500 home picture with alpha: a title bar, the
#                      module icons above the button row on a translucent band,
#                      and the two labelled link panels "My Account" (x 18..322)
#                      and "Support Center" (x 361..666), rows 362..449, where
#                      their clicks land
#   BigLogos.png       8 module logos of 64 x 64 side by side (PicClipBigLogos),
#                      a coloured disc with the module's icon, transparent corners
#   VersionImages.png  8 pictures of 16 x 16 for the version button: 5 up to
#                      date, 6 update available, 7 the same dimmed (its blink)
#   SubCatNormalStyle.bmp, SubCatDownStyle.bmp  3 faces of 146 x 36 (normal,
#                      hot, pressed) for the selected tab and for the others
#   HomeButtonStyle.bmp 3 faces of 90 x 76 for the home buttons
#   ButtonsImages*.png 29 x 29 glyphs (yes, no, arrow), normal, hot and disabled
# Usage: tools/make_launcher_art.sh OUTPUT-FOLDER [ICON-THEME-FOLDER]
set -eu
# No time stamps in the PNGs, so that a second run writes the same bytes.
png_opts="-define png:exclude-chunk=date,time"
out=$1
theme=${2:-/usr/share/icons/Adwaita/scalable}
font=DejaVu-Sans-Bold
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for tool in convert rsvg-convert; do
    command -v "$tool" >/dev/null || { echo "make_launcher_art.sh: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
[ -d "$theme" ] || { echo "make_launcher_art.sh: no icon theme at $theme (scripts/setup installs adwaita-icon-theme)" >&2; exit 1; }

# icon NAME SIZE COLOUR FILE: the theme's symbolic icon NAME (its folder and
# name, e.g. devices/drive-harddisk) as a SIZE x SIZE picture in COLOUR.
icon() {
    convert -background none -density 384 "$theme/$1-symbolic.svg" -resize "$2x$2" \
        -alpha set -fill "$3" -colorize 100 $png_opts "PNG32:$4"
}

# The module icons, by logo index (0 PC partition, 1 undelete, 2 CD/DVD,
# 3 e-mail, 4 photos, 5 Mac partition, 6 spare, 7 RAID).
set -- devices/drive-harddisk places/user-trash devices/media-optical-cd status/mail-unread \
    devices/camera-photo devices/computer places/folder devices/drive-multidisk
i=0
for name in "$@"; do
    icon "$name" 40 white "$tmp/icon$i.png"
    icon "$name" 36 '#2A4F8F' "$tmp/small$i.png"
    i=$((i + 1))
done

# Logos: the module's icon on a coloured disc with a light ring.
set -- '#3A6FC0' '#3FA03F' '#C08030' '#A040A0' '#D05050' '#707070' '#40A0A0' '#2050A0'
i=0
for colour in "$@"; do
    convert -size 64x64 xc:none -fill "$colour" -draw 'circle 32,32 32,2' \
        -fill none -stroke 'rgba(255,255,255,0.7)' -strokewidth 2 -draw 'circle 32,32 32,5' \
        "$tmp/icon$i.png" -gravity center -composite $png_opts "PNG32:$tmp/logo$i.png"
    i=$((i + 1))
done
convert "$tmp"/logo0.png "$tmp"/logo1.png "$tmp"/logo2.png "$tmp"/logo3.png "$tmp"/logo4.png \
    "$tmp"/logo5.png "$tmp"/logo6.png "$tmp"/logo7.png +append +repage $png_opts "PNG32:$out/BigLogos.png"

# The home picture. The buttons sit at x 45 + 98 k, rows 185..260; above each
# the icon of its module (PC partition, undelete, Mac partition, e-mail,
# CD/DVD, photos, RAID from left to right).
icon status/avatar-default 40 white "$tmp/account.png"
icon apps/help-contents 40 white "$tmp/support.png"
convert -size 800x500 xc:none \
    -fill 'rgba(255,255,255,0.30)' -draw 'roundrectangle 20,120 779,280 12,12' \
    -fill 'rgba(40,70,120,0.70)' -draw 'roundrectangle 18,362 322,449 10,10' \
    -draw 'roundrectangle 361,362 666,449 10,10' \
    -fill none -stroke 'rgba(255,255,255,0.55)' -strokewidth 2 -draw 'roundrectangle 19,363 321,448 10,10' \
    -draw 'roundrectangle 362,363 665,448 10,10' -stroke none \
    -fill '#2A4F8F' -draw 'rectangle 0,0 799,64' \
    -fill '#F0C040' -draw 'circle 40,32 40,14' \
    "$tmp/small0.png" -geometry +72+136 -composite \
    "$tmp/small1.png" -geometry +170+136 -composite \
    "$tmp/small5.png" -geometry +268+136 -composite \
    "$tmp/small3.png" -geometry +366+136 -composite \
    "$tmp/small2.png" -geometry +464+136 -composite \
    "$tmp/small4.png" -geometry +562+136 -composite \
    "$tmp/small7.png" -geometry +660+136 -composite \
    "$tmp/account.png" -geometry +38+385 -composite \
    "$tmp/support.png" -geometry +381+385 -composite \
    -font "$font" -pointsize 22 -fill white \
    -annotate +96+414 'My Account' -annotate +439+414 'Support Center' \
    -font DejaVu-Sans -pointsize 12 -fill 'rgba(255,255,255,0.85)' \
    -annotate +96+434 'Your licences and downloads' -annotate +439+434 'Guides, answers and help' \
    $png_opts "PNG32:$out/WholeHome3.png"

# The version button: pictures 5 (up to date), 6 (update available) and 7
# (update available, pale: its blink) of eight; the others stay empty. An
# image list knows only opaque and clear pixels: the edges are cut at half.
icon emblems/emblem-ok 16 '#2E8B3A' "$tmp/v5.png"
icon status/software-update-available 16 '#D86A10' "$tmp/v6.png"
icon status/software-update-available 16 '#EDC4A0' "$tmp/v7.png"
for v in 5 6 7; do convert "$tmp/v$v.png" -channel A -threshold 50% +channel $png_opts "PNG32:$tmp/v$v.png"; done
convert -size 16x16 xc:none $png_opts "PNG32:$tmp/v0.png"
convert "$tmp/v0.png" "$tmp/v0.png" "$tmp/v0.png" "$tmp/v0.png" "$tmp/v0.png" "$tmp/v5.png" "$tmp/v6.png" \
    "$tmp/v7.png" +append +repage $png_opts "PNG32:$out/VersionImages.png"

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
    convert "$tmp/g0.png" "$tmp/g1.png" "$tmp/g2.png" +append +repage $png_opts "PNG32:$out/$2.png"
}
glyphs '#FFFFFF' ButtonsImages
glyphs '#FFF0A0' ButtonsImagesHot
glyphs '#A0A0A0' ButtonsImagesDisabled
