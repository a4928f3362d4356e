#!/bin/sh
# Makes, in folder $1, mixed.img: a 90 MiB MBR disk (sfdisk) with three
# volumes, each filled with folders and JPEGs of irregular sizes:
#   FAT16 (mkfs.fat -F 16 -s 4, mtools)  at sector 2048,   32768 sectors;
#   FAT32 (mkfs.fat -F 32 -s 1, mtools)  at sector 36864,  77824 sectors;
#   NTFS  (mkntfs, 512-byte clusters, the size Windows gives a volume of
#         this size) at sector 116736, 65536 sectors,
#         filled through an ntfs-3g mount (ntfscp when no FUSE mount works).
# volumes.txt lists "name start sectors" of each volume.
set -eu
export MTOOLS_SKIP_CHECK=1
cd "$1"

i=0
while [ $i -lt 12 ]; do
    convert -size $((50 + 27 * i))x$((30 + 19 * i)) plasma:fractal -seed $((i + 3)) -quality 85 p$i.jpg
    i=$((i + 1))
done

truncate -s 90M mixed.img
printf 'label: dos\nstart=2048, size=32768, type=6\nstart=36864, size=77824, type=c\nstart=116736, size=65536, type=7\n' |
    sfdisk -q mixed.img
rm -f volumes.txt

fat_volume() {  # name, start, sectors, mkfs.fat options
    name=$1 start=$2 sectors=$3
    shift 3
    rm -f vol.img
    mkfs.fat "$@" -i 1234ABCD -C vol.img $((sectors / 2)) >/dev/null
    n=1
    while [ $n -le 16 ]; do
        mmd -i vol.img ::/DIR$n
        mcopy -i vol.img p$((n % 12)).jpg ::/DIR$n/PIC$n.JPG
        n=$((n + 1))
    done
    dd if=vol.img of=mixed.img bs=512 seek=$start conv=notrunc status=none
    echo "$name $start $sectors" >> volumes.txt
    rm -f vol.img
}
fat_volume fat16 2048 32768 -F 16 -s 4 -h 2048
fat_volume fat32 36864 77824 -F 32 -s 1 -h 36864

truncate -s 32M vol.img
mkntfs -F -Q -q -s 512 -c ${NTFS_CLUSTER:-512} -p 116736 -H 255 -S 63 -L QN vol.img >/dev/null 2>&1
mkdir -p mnt
filled=no
if [ -e /dev/fuse ]; then
    ntfs-3g vol.img mnt -o no_detach >/dev/null 2>&1 &
    pid=$!
    n=0
    while [ $n -lt 100 ] && ! mountpoint -q mnt; do sleep 0.05; n=$((n + 1)); done
    if mountpoint -q mnt; then
        d=1
        while [ $d -le 8 ]; do
            mkdir mnt/folder_$d
            f=1
            while [ $f -le 30 ]; do
                echo "file $f of folder $d" > mnt/folder_$d/a_file_with_a_long_name_$f.txt
                f=$((f + 1))
            done
            cp p$((d % 12)).jpg mnt/folder_$d/picture_$d.jpg
            d=$((d + 1))
        done
        umount mnt
        filled=yes
    fi
    wait $pid || true
fi
if [ $filled = no ]; then
    i=0
    while [ $i -lt 12 ]; do ntfscp -f -q vol.img p$i.jpg p$i.jpg; i=$((i + 1)); done
fi
rmdir mnt
dd if=vol.img of=mixed.img bs=512 seek=116736 conv=notrunc status=none
echo "ntfs 116736 65536" >> volumes.txt
rm -f vol.img p*.jpg
