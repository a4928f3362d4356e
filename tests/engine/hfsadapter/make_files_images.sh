#!/bin/sh
# Builds the images of the HFS files-processing tests:
#   plus.iso  xorriso -hfsplus: nested folders, an empty folder, a file of
#             exactly 20 allocation blocks ("twenty.bin") and one of 8
#             ("spare.bin") whose blocks the damage cases overwrite
#   hfs.img   hformat/hcopy, 800 KiB: a folder with a file, and a file of 10
#             extents (3 in its catalog record, 7 in extents-overflow
#             records), made by filling the volume and deleting every
#             other small file before copying it in
#   make_files_images.sh <work folder>
set -eu
work=$1
mkdir -p "$work"
tree=$work/tree
rm -rf "$tree"
mkdir -p "$tree/Sub/Deep" "$tree/Many" "$tree/Empty"
printf 'hello hfs+\n' > "$tree/Read Me.txt"
head -c 70000 /dev/zero | tr '\0' 'P' > "$tree/Sub/big data.bin"
printf 'deep\n' > "$tree/Sub/Deep/note.txt"
head -c 40960 /dev/zero | tr '\0' 'T' > "$tree/twenty.bin"
head -c 16384 /dev/zero | tr '\0' 'S' > "$tree/spare.bin"
i=1
while [ $i -le 40 ]; do
  printf '%s\n' "$i" > "$tree/Many/A catalog entry with a long name, number $i.txt"
  i=$((i + 1))
done
xorriso -as mkisofs -quiet -hfsplus -V FILESHFS -o "$work/plus.iso" "$tree" >/dev/null 2>&1

HOME=$work/hfswork
export HOME
mkdir -p "$HOME"
img=$work/hfs.img
rm -f "$img"
dd if=/dev/zero of="$img" bs=512 count=1600 status=none
hformat -l "Files Vol" "$img" >/dev/null
printf 'note in a folder\n' > "$HOME/note"
hmkdir ":Folder"
hcopy -r "$HOME/note" ":Folder:note"
printf 'read me\n' > "$HOME/readme"
hcopy -r "$HOME/readme" ":Read Me"
i=1
while [ $i -le 24 ]; do
  printf 'small %s\n' "$i" > "$HOME/s"
  hcopy -r "$HOME/s" ":s$i"
  i=$((i + 1))
done
free=$(hvol | sed -n 's/.*has \([0-9]*\) bytes free.*/\1/p')
head -c "$free" /dev/zero | tr '\0' 'F' > "$HOME/fill"
hcopy -r "$HOME/fill" ":fill"
i=1
while [ $i -le 24 ]; do
  hdel ":s$i"
  i=$((i + 2))
done
head -c 5000 /dev/zero | tr '\0' 'X' > "$HOME/frag"
hcopy -r "$HOME/frag" ":Fragmented"
humount >/dev/null
