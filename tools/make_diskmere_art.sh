#!/bin/sh
# Draws the disk module's glyph lists and pictures with ImageMagick, from
# plain shapes (no text, no time stamps: a second run writes the same bytes).
# Glyph strips stand on fuchsia (#FF00FF), the lists' transparent colour, and
# are drawn without antialiasing so that no edge pixel mixes with it.
#   ButtonsImagesNormal.png, ButtonsImagesHot.png, ButtonsImagesDisabled.png
#       8 glyphs of 30 x 27: 0 start, 1 rescan, 2 back, 3 open, 4 save,
#       5 cancel, 6 done, 7 search
#   ilFilesToolBarNormal.png, ilFilesToolBarHot.png, ilFilesToolBarDisabled.png
#       6 glyphs of 24 x 18: 0 check all, 1 check none, 2 columns,
#       3 locate, 4 thumbnails, 5 find
#   DropDownImageList.png   1 glyph of 5 x 5, the drop-down arrow
#   CheckboxNormal.png, CheckboxHot.png, CheckboxDisabled.png
#       3 glyphs of 24 x 24: 0 unchecked, 1 checked, 2 partly checked
#   HddImageList.png        44 pictures of 32 x 32: 0 fixed disk, 1 disk
#       image, 2 removable disk, 3 previous session (partition modes),
#       4 volume, 5 user volume, 6 lost volume, 7 previous session, 8 disk
#       copy, 9 volume on a disk copy, 10 volume on a disk image; 11..21 the
#       same on the focused selection colour, 22..32 on the unfocused one,
#       33..43 on the partitions layout's gutter
#   ImageList1.png          1 picture of 64 x 64, the fixed disk
#   ilQnOverlays.png        4 overlays of 16 x 16: 0 deleted, 1 lost folder,
#       2 raw-files root, 3 lost file
#   ilQnFilesStates.png     5 pictures of 16 x 16: 0 none, 1 cross-linked
#       with a normal file, 2 with a lost one, 3 with a deleted one, 4 corrupted
#   NoPreview.png           96 x 96 picture with alpha: a page without a preview
#   Information.png         32 x 32 picture with alpha: the information sign
#   ReadError.png           32 x 32 picture with alpha: a disk with a warning sign
#   ErrorSign.png           32 x 32 picture with alpha: the error sign
#   OptionsHint.png         32 x 32 picture with alpha: the lamp beside the
#       explanations of the recovery settings
#   AreaStyles.png          8 faces of 36 x 34 side by side: the header band of
#       the disk-image wizard's pages (every face the same light band with an
#       etched bottom edge)
#   WizardDiskImage.png     48 x 48 picture with alpha: the disk image at the
#       right of the wizard's header band
#   SlicesWarning.png       32 x 32 picture with alpha: the warning sign of the
#       wizard's slices page
#   SliceMissing.png        1 glyph of 16 x 16: the mark of a slice that cannot
#       be read
#   ScanCategory1.png .. ScanCategory5.png
#                           11 x 11 solid squares in the scan map's category
#                           colours, for its legend and counters
#   LayoutStyle.png         3 faces of 12 x 10 of the partitions layout:
#       0 the gutter, 1 the disk area, 2 an item's body
#   LayoutHeaders.png       4 faces of 14 x 15, the layout's item headers by
#       kind: 0 not FAT, 1 FAT 32, 2 FAT 16, 3 other FAT
#   TwButtonStyle2.png      3 faces of 9 x 7 of the partitions page's panel
#       button: normal, hot, pressed
#   CollapseImages.png      2 glyphs of 5 x 7 of that button: 0 open arrow,
#       1 close arrow
#   SmallPrtImageList.png   2 pictures of 16 x 16 of a partition: 0 plain,
#       1 on the focused selection colour
# Usage: tools/make_diskmere_art.sh [output folder]   (default src/diskmere/art)
set -eu
out=${1:-src/diskmere/art}
png_opts="-define png:exclude-chunk=date,time"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
command -v convert >/dev/null || { echo "make_diskmere_art.sh: convert is missing (scripts/setup installs imagemagick)" >&2; exit 1; }
key='#FF00FF'

# glyph W H FILE DRAW...: a W x H glyph on fuchsia, drawn by the arguments.
glyph() {
    w=$1 h=$2 file=$3
    shift 3
    convert -size "${w}x${h}" "xc:$key" +antialias "$@" -alpha off "$tmp/$file.png"
}
# strip OUTPUT FILE...: the glyphs side by side.
strip() {
    target=$1
    shift
    files=""
    for f in "$@"; do files="$files $tmp/$f.png"; done
    # shellcheck disable=SC2086
    convert $files +append +repage -alpha off $png_opts "PNG24:$out/$target"
}

# The buttons' glyphs in one colour.
buttons() {
    c=$1
    glyph 30 27 b0 -fill "$c" -draw 'polygon 10,6 22,13 10,20'
    glyph 30 27 b1 -fill none -stroke "$c" -strokewidth 3 -draw 'arc 7,5 23,21 200,520' \
        -stroke none -fill "$c" -draw 'polygon 15,2 21,6 15,10'
    glyph 30 27 b2 -fill "$c" -draw 'polygon 20,6 8,13 20,20'
    glyph 30 27 b3 -fill "$c" -draw 'polygon 5,8 12,8 14,10 25,10 25,21 5,21'
    glyph 30 27 b4 -fill "$c" -draw 'rectangle 6,5 24,22' -fill "$key" -draw 'rectangle 9,5 21,11' \
        -draw 'rectangle 10,15 20,22'
    glyph 30 27 b5 -stroke "$c" -strokewidth 4 -draw 'line 9,7 21,19' -draw 'line 21,7 9,19'
    glyph 30 27 b6 -fill none -stroke "$c" -strokewidth 4 -draw 'polyline 7,13 12,18 23,7'
    glyph 30 27 b7 -fill none -stroke "$c" -strokewidth 3 -draw 'circle 13,11 13,5' -draw 'line 17,15 23,21'
    strip "$2" b0 b1 b2 b3 b4 b5 b6 b7
}
buttons '#FFFFFF' ButtonsImagesNormal.png
buttons '#FFF0A0' ButtonsImagesHot.png
buttons '#A0A0A0' ButtonsImagesDisabled.png

# The tool bar's glyphs in one colour.
tools() {
    c=$1
    glyph 24 18 t0 -fill none -stroke "$c" -draw 'rectangle 5,3 18,14' -strokewidth 2 -draw 'polyline 8,8 11,11 16,5'
    glyph 24 18 t1 -fill none -stroke "$c" -draw 'rectangle 5,3 18,14'
    glyph 24 18 t2 -fill "$c" -draw 'rectangle 4,3 19,4' -draw 'rectangle 4,7 19,8' -draw 'rectangle 4,11 19,12' \
        -draw 'rectangle 9,3 10,14'
    glyph 24 18 t3 -fill "$c" -draw 'polygon 4,9 10,4 10,14' -draw 'polygon 20,9 14,4 14,14'
    glyph 24 18 t4 -fill "$c" -draw 'rectangle 4,2 10,7' -draw 'rectangle 13,2 19,7' -draw 'rectangle 4,10 10,15' \
        -draw 'rectangle 13,10 19,15'
    glyph 24 18 t5 -fill none -stroke "$c" -strokewidth 2 -draw 'circle 10,7 10,3' -draw 'line 13,10 18,15'
    strip "$2" t0 t1 t2 t3 t4 t5
}
tools '#203050' ilFilesToolBarNormal.png
tools '#FFFFFF' ilFilesToolBarHot.png
tools '#A0A0A0' ilFilesToolBarDisabled.png

glyph 5 5 dd -fill '#000000' -draw 'polygon 0,1 4,1 2,3'
strip DropDownImageList.png dd

# The check boxes of the check-box style in one colour set: box, edge, mark.
checks() {
    glyph 24 24 k0 -fill "$1" -stroke "$2" -draw 'rectangle 5,5 18,18'
    glyph 24 24 k1 -fill "$1" -stroke "$2" -draw 'rectangle 5,5 18,18' -fill none -stroke "$3" -strokewidth 2 \
        -draw 'polyline 8,11 11,14 16,8'
    glyph 24 24 k2 -fill "$1" -stroke "$2" -draw 'rectangle 5,5 18,18' -stroke none -fill "$3" -draw 'rectangle 8,8 15,15'
    strip "$4" k0 k1 k2
}
checks '#FFFFFF' '#1C355F' '#1C355F' CheckboxNormal.png
checks '#FFFFFF' '#FFFFFF' '#2A4F8F' CheckboxHot.png
checks '#F0F0F0' '#A0A0A0' '#A0A0A0' CheckboxDisabled.png

# device KIND BACK FILE: picture KIND of the device list on BACK.
device() {
    case $1 in
        0) set -- "$@" -fill '#A9B2BE' -stroke '#4A5560' -draw 'roundrectangle 3,9 28,24 3,3' -draw 'line 5,19 26,19' \
               -stroke none -fill '#30C030' -draw 'rectangle 22,21 25,22' ;;
        1) set -- "$@" -fill '#FFFFFF' -stroke '#4A5560' -draw 'polygon 7,3 20,3 26,9 26,29 7,29' \
               -fill '#C0D0E8' -draw 'circle 16,18 16,11' -fill '#FFFFFF' -draw 'circle 16,18 16,16' ;;
        2) set -- "$@" -fill '#A9B2BE' -stroke '#4A5560' -draw 'roundrectangle 8,6 23,26 3,3' \
               -fill '#4A5560' -draw 'rectangle 12,2 19,6' -stroke none -fill '#30C030' -draw 'rectangle 14,21 17,22' ;;
        3|7) set -- "$@" -fill '#FFFFFF' -stroke '#2A4F8F' -strokewidth 2 -draw 'circle 16,16 16,4' \
               -draw 'line 16,16 16,8' -draw 'line 16,16 22,16' ;;
        4) set -- "$@" -fill '#3A68B8' -stroke '#1C355F' -draw 'rectangle 3,10 28,22' ;;
        5) set -- "$@" -fill '#3A68B8' -stroke '#1C355F' -draw 'rectangle 3,10 28,22' \
               -fill '#30C030' -draw 'circle 24,24 24,19' ;;
        6) set -- "$@" -fill '#B0B8C8' -stroke '#606878' -draw 'rectangle 3,10 28,22' \
               -stroke '#D02020' -strokewidth 3 -draw 'line 11,12 20,21' -draw 'line 20,12 11,21' ;;
        8) set -- "$@" -fill '#C8D0DA' -stroke '#4A5560' -draw 'roundrectangle 7,4 29,17 3,3' \
               -fill '#A9B2BE' -draw 'roundrectangle 2,13 24,27 3,3' ;;
        9) set -- "$@" -fill '#3A68B8' -stroke '#1C355F' -draw 'rectangle 3,10 28,22' \
               -fill '#C8D0DA' -stroke '#4A5560' -draw 'rectangle 19,18 29,28' -draw 'rectangle 16,21 26,31' ;;
        10) set -- "$@" -fill '#3A68B8' -stroke '#1C355F' -draw 'rectangle 3,10 28,22' \
               -fill '#FFFFFF' -stroke '#4A5560' -draw 'polygon 18,16 25,16 29,20 29,30 18,30' ;;
    esac
    back=$2 file=$3
    shift 3
    convert -size 32x32 "xc:$back" +antialias "$@" -alpha off "$tmp/$file.png"
}
files=""
for back in "$key" '#5675A2' '#CFD9E9' '#F4F4F4'; do
    k=0
    while [ $k -le 10 ]; do
        device $k "$back" "h$back$k"
        files="$files h$back$k"
        k=$((k + 1))
    done
done
# shellcheck disable=SC2086
strip HddImageList.png $files

convert "$tmp/h${key}0.png" -filter point -resize 200% -alpha off $png_opts "PNG24:$out/ImageList1.png"

# The overlays and file states, 16 x 16.
glyph 16 16 o0 -stroke '#D02020' -strokewidth 2 -draw 'line 1,9 6,14' -draw 'line 6,9 1,14'
glyph 16 16 o1 -fill '#E0A000' -draw 'circle 4,11 4,8'
glyph 16 16 o2 -fill '#2A4F8F' -draw 'rectangle 0,10 6,15'
glyph 16 16 o3 -fill '#E0A000' -stroke '#805000' -draw 'rectangle 0,9 5,15'
strip ilQnOverlays.png o0 o1 o2 o3
glyph 16 16 s0
glyph 16 16 s1 -fill none -stroke '#2A4F8F' -strokewidth 2 -draw 'circle 6,8 6,4' -draw 'circle 10,8 10,4'
glyph 16 16 s2 -fill none -stroke '#E0A000' -strokewidth 2 -draw 'circle 6,8 6,4' -draw 'circle 10,8 10,4'
glyph 16 16 s3 -fill none -stroke '#D02020' -strokewidth 2 -draw 'circle 6,8 6,4' -draw 'circle 10,8 10,4'
glyph 16 16 s4 -fill '#D02020' -draw 'polygon 8,1 15,14 1,14' -fill "$key" -draw 'rectangle 7,5 8,10' \
    -draw 'rectangle 7,12 8,13'
strip ilQnFilesStates.png s0 s1 s2 s3 s4

# Pictures with alpha.
convert -size 96x96 xc:none -fill '#FFFFFF' -stroke '#9DB0CC' -strokewidth 2 \
    -draw 'polygon 22,10 60,10 76,26 76,86 22,86' -fill '#DCE4F0' -draw 'polygon 60,10 60,26 76,26' \
    -fill none -stroke '#C0C8D4' -strokewidth 3 -draw 'line 34,42 64,72' -draw 'line 64,42 34,72' \
    $png_opts "PNG32:$out/NoPreview.png"
convert -size 32x32 xc:none -fill '#2A4F8F' -draw 'circle 16,16 16,2' -fill '#FFFFFF' \
    -draw 'rectangle 14,13 18,25' -draw 'circle 16,8 16,6' $png_opts "PNG32:$out/Information.png"
convert -size 32x32 xc:none -fill '#A9B2BE' -stroke '#4A5560' -draw 'roundrectangle 1,6 26,20 3,3' \
    -draw 'line 3,15 24,15' -fill '#FFD040' -stroke '#805000' -draw 'polygon 20,13 31,31 9,31' \
    -stroke none -fill '#303030' -draw 'rectangle 19,18 21,25' -draw 'rectangle 19,27 21,29' \
    $png_opts "PNG32:$out/ReadError.png"
convert -size 32x32 xc:none -fill '#D02020' -stroke '#801010' -draw 'circle 16,16 16,2' \
    -stroke '#FFFFFF' -strokewidth 4 -draw 'line 10,10 22,22' -draw 'line 22,10 10,22' \
    $png_opts "PNG32:$out/ErrorSign.png"
convert -size 32x32 xc:none -fill '#FFE070' -stroke '#B08000' -draw 'circle 16,12 16,3' \
    -fill '#C0C8D4' -stroke '#606878' -draw 'rectangle 12,21 20,28' -draw 'line 12,24 20,24' \
    -stroke '#FFFFFF' -strokewidth 2 -draw 'line 13,8 15,6' \
    $png_opts "PNG32:$out/OptionsHint.png"

# The disk-image wizard. The header faces stretch around (18, 20): the band
# fades from white and ends in an etched line.
convert -size 36x34 gradient:'#FFFFFF-#E4ECF7' -fill '#9DB0CC' -draw 'rectangle 0,32 35,32' \
    -fill '#FFFFFF' -draw 'rectangle 0,33 35,33' -alpha off "$tmp/area.png"
convert "$tmp/area.png" "$tmp/area.png" "$tmp/area.png" "$tmp/area.png" "$tmp/area.png" "$tmp/area.png" \
    "$tmp/area.png" "$tmp/area.png" +append +repage -alpha off $png_opts "PNG24:$out/AreaStyles.png"
convert -size 48x48 xc:none -fill '#FFFFFF' -stroke '#4A5560' -strokewidth 2 -draw 'polygon 9,3 30,3 40,13 40,45 9,45' \
    -fill '#DCE4F0' -draw 'polygon 30,3 30,13 40,13' -fill '#C0D0E8' -stroke '#2A4F8F' -draw 'circle 24,29 24,18' \
    -fill '#FFFFFF' -draw 'circle 24,29 24,26' $png_opts "PNG32:$out/WizardDiskImage.png"
convert -size 32x32 xc:none -fill '#FFD040' -stroke '#805000' -draw 'polygon 16,2 30,29 2,29' \
    -stroke none -fill '#303030' -draw 'rectangle 15,10 17,21' -draw 'rectangle 15,24 17,26' \
    $png_opts "PNG32:$out/SlicesWarning.png"
glyph 16 16 m0 -fill '#D02020' -draw 'circle 8,8 8,1' -stroke '#FFFFFF' -strokewidth 2 -draw 'line 5,5 11,11' \
    -draw 'line 11,5 5,11'
strip SliceMissing.png m0

# The scan map's category colours as solid squares.
k=1
for c in '#196B9F' '#DA2533' '#42A0FF' '#FF9E00' '#00BC00'; do
    convert -size 11x11 "xc:$c" -alpha off $png_opts "PNG24:$out/ScanCategory$k.png"
    k=$((k + 1))
done

# The partitions page's faces: cells side by side, each a fill with its
# edge lines (the faces stretch from their centre, so the edges stay put).
face() {
    w=$1 h=$2 file=$3 fill=$4
    shift 4
    convert -size "${w}x${h}" "xc:$fill" +antialias "$@" -alpha off "$tmp/$file.png"
}
face 12 10 l0 '#E4EAF4' -stroke '#9DB0CC' -draw 'line 11,0 11,9'
face 12 10 l1 '#F7F9FC' -stroke '#9DB0CC' -draw 'line 0,0 11,0' -draw 'line 0,9 11,9'
face 12 10 l2 '#FFFFFF' -fill none -stroke '#7F9DB9' -draw 'rectangle 0,-1 11,9'
strip LayoutStyle.png l0 l1 l2
header() {
    face 14 15 "$1" "$2" -fill none -stroke "$3" -draw 'rectangle 0,0 13,14' -stroke "$4" -draw 'line 1,1 12,1'
}
header e0 '#3A68B8' '#1C355F' '#7FA2DC'
header e1 '#2E9A3C' '#17501E' '#7CCB86'
header e2 '#E08A20' '#7A4A0E' '#F2BE7C'
header e3 '#C9A818' '#6E5C0C' '#E8D57A'
strip LayoutHeaders.png e0 e1 e2 e3
face 9 7 c0 '#C8D4E6' -fill none -stroke '#7F9DB9' -draw 'rectangle 0,0 8,6'
face 9 7 c1 '#DCE6F4' -fill none -stroke '#5675A2' -draw 'rectangle 0,0 8,6'
face 9 7 c2 '#A9B8D0' -fill none -stroke '#5675A2' -draw 'rectangle 0,0 8,6'
strip TwButtonStyle2.png c0 c1 c2
glyph 5 7 a0 -fill '#1C355F' -draw 'polygon 4,0 1,3 4,6'
glyph 5 7 a1 -fill '#1C355F' -draw 'polygon 0,0 3,3 0,6'
strip CollapseImages.png a0 a1
glyph 16 16 p0 -fill '#3A68B8' -stroke '#1C355F' -draw 'rectangle 1,4 14,11' -stroke none -fill '#7FA2DC' \
    -draw 'rectangle 3,6 8,7'
glyph 16 16 p1 -fill '#FFFFFF' -stroke '#FFFFFF' -draw 'rectangle 1,4 14,11' -stroke none -fill '#3A68B8' \
    -draw 'rectangle 3,6 8,7'
strip SmallPrtImageList.png p0 p1
