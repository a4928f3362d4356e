#!/usr/bin/env python3
"""Builds, from a seed, the disk images of the whole-recovery tests and a
manifest of everything put on them.

    make_recovery_disks.py OUTDIR [--seed N] [--only mbr,gpt,hfs,hfsplus] [--pictures]

Writes into OUTDIR:
  mbr.img      a DOS partition table (sfdisk) holding FAT12, FAT16 and NTFS
  gpt.img      a GUID partition table (sgdisk) holding FAT32 and NTFS
  hfs.img      a plain HFS volume (hformat, hcopy, hdel)
  hfsplus.img  an Apple partition map with an HFS+ volume (xorriso -hfsplus)
  manifest.json, and the same as tab-separated lines in manifest.txt
Each volume is made in a file of its own and copied to its partition. FAT
volumes are filled with mtools (long names, files removed with mdel and
folders with mdeltree, removed long names split by a folder cluster
boundary); NTFS volumes through an ntfs-3g FUSE mount (nested
folders, removed files and folders, compressed, sparse and fragmented files,
named streams, non-ASCII names). Without /dev/fuse the NTFS volumes are left
out of the images and the manifest says "ntfs_filled": false. With
--pictures the FAT16 and NTFS volumes also hold a folder of pictures made by
ImageMagick (JPEG and PNG, two of them removed); without it the disks are
as before, since real pictures change what a scan for lost partitions finds.

The manifest lists for every volume its file system, first sector, sector
count and label, and for every item made: path (with "/"), "dir" or
"file", whether it was removed, and for files the size and SHA-256 of the
content and of each named stream. The same seed gives the same names,
contents and layout; only the time stamps differ between runs.
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "fixtures", "ntfs"))
from make_ntfs_image import try_mount, unmount  # noqa: E402

MIB = 2048  # sectors
CLUSTER = 4096
FILE_ATTRIBUTE_DIRECTORY = 0x10
FILE_ATTRIBUTE_COMPRESSED = 0x800


def run(args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def sha(data):
    return hashlib.sha256(data).hexdigest()


class Volume:
    """One volume of the manifest and the items put on it."""

    def __init__(self, fs, start, sectors, label):
        self.fs, self.start, self.sectors, self.label = fs, start, sectors, label
        self.items = {}

    def dir(self, path):
        self.items[path] = {"path": path, "type": "dir", "deleted": False}

    def file(self, path, data, streams=None, kind="plain"):
        e = {"path": path, "type": "file", "deleted": False, "size": len(data), "sha256": sha(data), "kind": kind}
        if streams:
            e["streams"] = {n: {"size": len(v), "sha256": sha(v)} for n, v in streams.items()}
        self.items[path] = e

    def removed(self, path):
        """Marks path and everything below it removed."""
        for p, e in self.items.items():
            if p == path or p.startswith(path + "/"):
                e["deleted"] = True

    def json(self):
        return {"fs": self.fs, "start": self.start, "sectors": self.sectors, "label": self.label,
                "items": sorted(self.items.values(), key=lambda e: e["path"])}


def content(rng, size, text=False):
    if text:
        words = ["alpha", "bravo", "delta", "echo", "kilo", "lima", "oscar", "tango", "zulu"]
        out = bytearray()
        while len(out) < size:
            out += (" ".join(rng.choice(words) for _ in range(12)) + "\n").encode()
        return bytes(out[:size])
    return rng.randbytes(size)


# ---- pictures ----

# Pictures made by ImageMagick: four flat quarters of distinct colours each,
# so that a scaled copy of one still shows its colours at known points. The
# name, format and the colours of the top left, top right, bottom left and
# bottom right quarters.
PICTURES = [("Camera/sunrise.jpg", ["#e03020", "#f0c040", "#2050d0", "#30a040"]),
            ("Camera/HARBOUR.JPG", ["#20a0e0", "#102060", "#e0e0e0", "#a03090"]),
            ("Camera/Four Squares.png", ["#ff0000", "#00ff00", "#0000ff", "#ffff00"]),
            ("Camera/Removed Picture.jpg", ["#f08000", "#008080", "#800000", "#c0c0ff"])]
REMOVED_PICTURES = ["Camera/Four Squares.png", "Camera/Removed Picture.jpg"]
WITH_PICTURES = False  # set by --pictures


def picture(tmp, path, colours, width=160, height=120):
    """The bytes of one picture: JPEG or PNG by the name's extension, without
    time stamps or other metadata, so the same colours give the same bytes."""
    out = os.path.join(tmp, "picture" + os.path.splitext(path)[1].lower())
    w, h = width // 2, height // 2
    args = ["convert", "-size", "%dx%d" % (width, height), "xc:" + colours[0]]
    for (x, y), c in zip([(w, 0), (0, h), (w, h)], colours[1:]):
        args += ["-fill", c, "-draw", "rectangle %d,%d %d,%d" % (x, y, x + w - 1, y + h - 1)]
    args += ["-strip", "-quality", "95", "-sampling-factor", "1x1", "-define", "png:exclude-chunks=date,time", out]
    run(args)
    with open(out, "rb") as f:
        data = f.read()
    os.remove(out)
    return data


def add_pictures(mkdir, put, remove, tmp):
    """The pictures' folder and files through the volume's own writers; the
    removed ones removed at once, before anything else takes its clusters."""
    if not WITH_PICTURES:
        return
    mkdir("Camera")
    for path, colours in PICTURES:
        put(path, picture(tmp, path, colours), "picture")
    for path in REMOVED_PICTURES:
        remove(path)


# ---- FAT ----

def make_fat(image, bits, sectors, hidden, label, rng, vol):
    if os.path.exists(image):
        os.remove(image)
    spc = {12: 4, 16: 2, 32: 1}[bits]
    run(["mkfs.fat", "-C", "-F", str(bits), "-S", "512", "-s", str(spc), "-h", str(hidden), "-n", label,
         "-i", "%08X" % rng.getrandbits(32), image, str(sectors // 2)])
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")
    tmp = os.path.dirname(image)

    def mt(*args):
        run(list(args[:1]) + ["-i", image] + list(args[1:]), env=env)

    def put(path, data, kind="plain"):
        src = os.path.join(tmp, "fat.src")
        with open(src, "wb") as f:
            f.write(data)
        mt("mcopy", src, "::/" + path)
        vol.file(path, data, kind=kind)

    def mkdir(path):
        mt("mmd", "::/" + path)
        vol.dir(path)

    cl = 512 * spc
    for d in ["Documents", "Documents/Reports 2026", "Documents/Reports 2026/Quarter One", "Pictures",
              "Old Stuff", "Old Stuff/Nested Deep", "Scratch Area"]:
        mkdir(d)
    for i in range(1, 7):
        put("Documents/Report Number %d.txt" % i, content(rng, rng.randrange(100, 6 * cl), text=True))
    for i in range(1, 9):
        put("Documents/Reports 2026/Quarter One/Page %02d of the report.txt" % i,
            content(rng, rng.randrange(50, 3 * cl), text=True))
    for i in range(1, 5):
        put("Pictures/Holiday Photo %d.jpg" % i, content(rng, rng.randrange(2 * cl, 9 * cl)))
    for i in range(1, 4):
        put("Old Stuff/Old Letter %d.txt" % i, content(rng, rng.randrange(200, 4 * cl), text=True))
        put("Old Stuff/Nested Deep/Deep File %d.txt" % i, content(rng, rng.randrange(200, 3 * cl), text=True))
    put("Scratch Area/Scratch Data.bin", content(rng, 3 * cl + 17))
    put("Read Me First.txt", content(rng, 2100, text=True))
    put("PLAIN.TXT", content(rng, 600, text=True))
    put("Empty File.txt", b"", kind="empty")
    # A fragmented file: a hole left by a removed file is filled first, the
    # rest goes after the last cluster in use.
    # (The filler sits in another folder: mtools gives a new entry the first
    # free slot, which would wipe a removed entry of the same folder.)
    put("Documents/Reports 2026/Filler Between.bin", content(rng, 2 * cl))
    put("Kept After Filler.bin", content(rng, cl + 5))
    mt("mdel", "::/Documents/Reports 2026/Filler Between.bin")
    vol.removed("Documents/Reports 2026/Filler Between.bin")
    put("Fragmented Photo.jpg", content(rng, 7 * cl + 99), kind="fragmented")
    put("Removed Root File.txt", content(rng, 1700, text=True))
    # Two removed files whose long names (two pieces each, then the short
    # entry) a folder cluster boundary splits: after both pieces, and between
    # them. Empty 8.3 files (one entry each) fill the folder up to there.
    # Their contents come from a generator of their own, so that the volumes
    # made after this one keep the contents the seed gave them before.
    own = random.Random("%s/split names" % label)
    per = cl // 32  # entries per folder cluster
    mkdir("Split Names")
    fillers = []

    def fill(n):
        for _ in range(n):
            name = "F%03d.TXT" % len(fillers)
            src = os.path.join(tmp, name)
            open(src, "wb").close()
            fillers.append(src)
            vol.file("Split Names/" + name, b"", kind="empty")

    fill(per - 4)  # ".", ".." and these end two entries before the boundary
    mt("mcopy", *fillers, "::/Split Names/")
    put("Split Names/Split After Pieces.bin", content(own, cl + 11))
    first = len(fillers)
    fill(per - 2)  # up to one entry before the next boundary
    mt("mcopy", *fillers[first:], "::/Split Names/")
    put("Split Names/Split Between Pieces.bin", content(own, 2 * cl - 3))
    for f in fillers:
        os.remove(f)
    if bits == 16:
        add_pictures(mkdir, put, lambda p: (mt("mdel", "::/" + p), vol.removed(p)), tmp)
    # Removals last, so that nothing later takes their clusters.
    for p in ["Documents/Report Number 2.txt", "Documents/Report Number 5.txt", "Removed Root File.txt",
              "Pictures/Holiday Photo 3.jpg", "Split Names/Split After Pieces.bin",
              "Split Names/Split Between Pieces.bin"]:
        mt("mdel", "::/" + p)
        vol.removed(p)
    for p in ["Old Stuff", "Scratch Area"]:
        mt("mdeltree", "::/" + p)
        vol.removed(p)


# ---- NTFS ----

def make_ntfs(image, sectors, hidden, label, rng, vol):
    with open(image, "wb") as f:
        f.truncate(sectors * 512)
    run(["mkntfs", "-F", "-Q", "-q", "-s", "512", "-c", str(CLUSTER), "-p", str(hidden), "-H", "255", "-S", "63",
         "-L", label, image])
    mnt = os.path.join(os.path.dirname(image), "mnt")
    os.makedirs(mnt, exist_ok=True)
    proc = try_mount(image, mnt)
    if proc is None:
        return False
    try:
        fill_ntfs(mnt, rng, vol)
    finally:
        unmount(proc, mnt)
    return True


def fill_ntfs(mnt, rng, vol):
    def write(path, data, streams=None, kind="plain", mode="wb"):
        full = os.path.join(mnt, path)
        with open(full, mode) as f:
            f.write(data)
        for name, value in (streams or {}).items():
            # ntfs-3g shows named streams as "user." extended attributes.
            os.setxattr(full, "user." + name, value)
        vol.file(path, data, streams, kind)

    def mkdir(path):
        os.mkdir(os.path.join(mnt, path))
        vol.dir(path)

    for d in ["Projects", "Projects/2026", "Projects/2026/Reports", "Projects/2026/Reports/Quarter 1",
              "Projects/Archive", "Photos", "Photos/Trip", "Ελληνικά", "Temporary"]:
        mkdir(d)
    for i in range(1, 13):
        write("Projects/2026/Reports/Quarter 1/report_%02d.txt" % i,
              content(rng, rng.choice([90, 700, 3000, 9000, 20000]), text=True))
    for i in range(1, 6):
        write("Projects/Archive/archive_%d.bin" % i, content(rng, rng.randrange(5000, 60000)))
    for i in range(1, 7):
        write("Photos/Trip/IMG_%04d.jpg" % (1000 + i), content(rng, rng.randrange(20000, 120000)))
    for i in range(1, 6):
        write("Temporary/temp_%d.tmp" % i, content(rng, rng.randrange(2000, 30000)))
    write("Ελληνικά/αρχείο.txt", "Καλημέρα κόσμε\n".encode() * 40)
    write("日本語のファイル.txt", "こんにちは世界\n".encode() * 30)
    write("Überlänge naïve café.txt", content(rng, 4321, text=True))
    write("small resident.txt", b"a file that fits in its record\n")

    # Named streams, one of them non-resident.
    write("with streams.txt", b"the unnamed stream\n" * 10,
          {"summary": b"a short named stream\n", "thumbnail": content(rng, 9000)}, kind="streams")

    # A fragmented file: another file's clusters lie between its two writes.
    frag = content(rng, 3 * CLUSTER)
    write("fragmented.bin", frag, kind="fragmented")
    write("between.bin", content(rng, 2 * CLUSTER))
    more = content(rng, 5 * CLUSTER + 123)
    with open(os.path.join(mnt, "fragmented.bin"), "ab") as f:
        f.write(more)
    vol.file("fragmented.bin", frag + more, kind="fragmented")

    # A sparse file: data, a hole of 1 MiB, data.
    head, tail = content(rng, CLUSTER), content(rng, 5000)
    with open(os.path.join(mnt, "sparse.bin"), "wb") as f:
        f.write(head)
        f.seek(1 << 20)
        f.write(tail)
    vol.file("sparse.bin", head + bytes((1 << 20) - len(head)) + tail, kind="sparse")

    # A compressed folder: compressible, incompressible and mixed content.
    mkdir("Compressed")
    os.setxattr(os.path.join(mnt, "Compressed"), "system.ntfs_attrib_be",
                struct.pack(">I", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_COMPRESSED))
    text = content(rng, 150000, text=True)
    write("Compressed/text.txt", text, kind="compressed")
    write("Compressed/random.bin", content(rng, 70000), kind="compressed")
    write("Compressed/mixed.bin", text[:40000] + content(rng, 30000) + bytes(80000) + text[:20000],
          kind="compressed")

    add_pictures(mkdir, lambda p, d, k: write(p, d, kind=k),
                 lambda p: (os.remove(os.path.join(mnt, p)), vol.removed(p)), os.path.dirname(mnt))
    # Files and a folder removed last, so that nothing later reuses them.
    for p in ["Projects/2026/Reports/Quarter 1/report_03.txt", "Projects/2026/Reports/Quarter 1/report_08.txt",
              "Photos/Trip/IMG_1002.jpg", "Photos/Trip/IMG_1005.jpg", "Projects/Archive/archive_4.bin"]:
        os.remove(os.path.join(mnt, p))
        vol.removed(p)
    for name in sorted(os.listdir(os.path.join(mnt, "Temporary"))):
        os.remove(os.path.join(mnt, "Temporary", name))
    os.rmdir(os.path.join(mnt, "Temporary"))
    vol.removed("Temporary")


# ---- disks with partition tables ----

def place(disk, image, start):
    with open(image, "rb") as src, open(disk, "r+b") as dst:
        dst.seek(start * 512)
        shutil.copyfileobj(src, dst, 1 << 20)


def make_mbr(out, rng, tmp, fuse):
    disk = os.path.join(out, "mbr.img")
    layout = [("FAT12", 2048, 4 * MIB, "1"), ("FAT16", 6 * MIB, 12 * MIB, "6"), ("NTFS", 18 * MIB, 28 * MIB, "7")]
    size = 48 * MIB
    with open(disk, "wb") as f:
        f.truncate(size * 512)
    table = "label: dos\nlabel-id: 0x%08x\n" % rng.getrandbits(32)
    table += "".join("start=%d, size=%d, type=%s\n" % (s, n, t) for _, s, n, t in layout)
    subprocess.run(["sfdisk", "-q", disk], input=table.encode(), check=True, stdout=subprocess.DEVNULL)
    vols = []
    for fs, start, n, _ in layout:
        vol = Volume(fs, start, n, {"FAT12": "SMALLVOL", "FAT16": "MIDVOL", "NTFS": "MbrData"}[fs])
        img = os.path.join(tmp, "vol.img")
        if fs == "NTFS":
            if not fuse or not make_ntfs(img, n, start, vol.label, rng, vol):
                continue
        else:
            make_fat(img, int(fs[3:]), n, start, vol.label, rng, vol)
        place(disk, img, start)
        os.remove(img)
        vols.append(vol)
    return {"image": "mbr.img", "table": "dos", "sectors": size, "volumes": [v.json() for v in vols]}


def make_gpt(out, rng, tmp, fuse):
    disk = os.path.join(out, "gpt.img")
    layout = [("FAT32", 2048, 34 * MIB, "0700"), ("NTFS", 35 * MIB, 20 * MIB, "0700")]
    size = 56 * MIB
    with open(disk, "wb") as f:
        f.truncate(size * 512)
    guid = "%08X-%04X-%04X-%04X-%012X" % (rng.getrandbits(32), rng.getrandbits(16), rng.getrandbits(16),
                                         rng.getrandbits(16), rng.getrandbits(48))
    args = ["sgdisk", "-U", guid]
    for i, (fs, start, n, code) in enumerate(layout, 1):
        args += ["-n", "%d:%d:%d" % (i, start, start + n - 1), "-t", "%d:%s" % (i, code), "-c", "%d:%s" % (i, fs)]
    run(args + [disk])
    vols = []
    for fs, start, n, _ in layout:
        vol = Volume(fs, start, n, {"FAT32": "BIGVOL", "NTFS": "GptData"}[fs])
        img = os.path.join(tmp, "vol.img")
        if fs == "NTFS":
            if not fuse or not make_ntfs(img, n, start, vol.label, rng, vol):
                continue
        else:
            make_fat(img, 32, n, start, vol.label, rng, vol)
        place(disk, img, start)
        os.remove(img)
        vols.append(vol)
    return {"image": "gpt.img", "table": "gpt", "sectors": size, "volumes": [v.json() for v in vols]}


# ---- HFS and HFS+ ----

def make_hfs(out, rng, tmp):
    img = os.path.join(out, "hfs.img")
    sectors = 8 * MIB
    with open(img, "wb") as f:
        f.truncate(sectors * 512)
    env = dict(os.environ, HOME=tmp)  # hfsutils keeps its current volume in $HOME/.hcwd
    vol = Volume("HFS", 0, sectors, "Recovery HFS")
    run(["hformat", "-l", vol.label, img], env=env)

    def put(path, data):
        src = os.path.join(tmp, "hfs.src")
        with open(src, "wb") as f:
            f.write(data)
        run(["hcopy", "-r", src, ":" + path.replace("/", ":")], env=env)
        vol.file(path, data)

    for d in ["Letters", "Letters/Old", "Pictures"]:
        run(["hmkdir", ":" + d.replace("/", ":")], env=env)
        vol.dir(d)
    put("Read Me", content(rng, 900, text=True))
    for i in range(1, 13):
        put("Letters/Letter number %d" % i, content(rng, rng.randrange(100, 9000), text=True))
    for i in range(1, 4):
        put("Letters/Old/Old letter %d" % i, content(rng, rng.randrange(100, 3000), text=True))
    for i in range(1, 5):
        put("Pictures/Picture %d" % i, content(rng, rng.randrange(20000, 90000)))
    for p in ["Letters/Letter number 4", "Pictures/Picture 2"]:
        run(["hdel", ":" + p.replace("/", ":")], env=env)
        vol.removed(p)
    run(["humount"], env=env)
    return {"image": "hfs.img", "table": "none", "sectors": sectors, "volumes": [vol.json()]}


def apple_hfs_partition(img):
    """First sector and sector count of the Apple_HFS entry of an Apple map."""
    with open(img, "rb") as f:
        data = f.read(64 * 1024)
    block = struct.unpack_from(">H", data, 2)[0]
    for i in range(1, 64):
        at = i * block
        if at + 80 > len(data) or data[at:at + 2] != b"PM":
            break
        start, count = struct.unpack_from(">II", data, at + 8)
        if data[at + 48:at + 80].rstrip(b"\0") == b"Apple_HFS":
            return start * block // 512, count * block // 512
    raise SystemExit("no Apple_HFS partition in " + img)


def make_hfsplus(out, rng, tmp):
    img = os.path.join(out, "hfsplus.img")
    tree = os.path.join(tmp, "tree")
    vol = Volume("HFS+", 0, 0, "RECOVERYHFSP")

    def put(path, data):
        full = os.path.join(tree, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        vol.file(stored(path), data)

    # HFS+ keeps names decomposed (NFD): the manifest lists them as stored.
    def stored(path):
        return unicodedata.normalize("NFD", path)

    os.makedirs(tree)
    for d in ["Music", "Music/Albums", "Documents"]:
        os.makedirs(os.path.join(tree, d), exist_ok=True)
        vol.dir(stored(d))
    put("Read Me.txt", content(rng, 1200, text=True))
    put("Documents/Café naïve.txt", content(rng, 3000, text=True))
    for i in range(1, 41):
        put("Documents/A document with a long name, number %d.txt" % i, content(rng, rng.randrange(10, 5000), text=True))
    for i in range(1, 5):
        put("Music/Albums/Track %02d.mp3" % i, content(rng, rng.randrange(30000, 150000)))
    run(["xorriso", "-as", "mkisofs", "-quiet", "-hfsplus", "-V", vol.label, "-o", img, tree])
    vol.start, vol.sectors = apple_hfs_partition(img)
    return {"image": "hfsplus.img", "table": "apm", "sectors": vol.sectors, "volumes": [vol.json()]}


def write_lines(path, fuse, disks):
    """The manifest as tab-separated lines, for readers without JSON."""
    with open(path, "w", encoding="utf-8") as f:
        f.write("ntfs_filled\t%d\n" % fuse)
        for d in disks:
            f.write("disk\t%s\t%s\t%d\n" % (d["image"], d["table"], d["sectors"]))
            for v in d["volumes"]:
                f.write("volume\t%s\t%d\t%d\t%s\n" % (v["fs"], v["start"], v["sectors"], v["label"]))
                for e in v["items"]:
                    f.write("item\t%s\t%d\t%d\t%s\t%s\n" % (e["type"], e["deleted"], e.get("size", 0),
                                                            e.get("sha256", "-"), e["path"]))
                    for n, st in sorted(e.get("streams", {}).items()):
                        f.write("stream\t%s\t%d\t%s\n" % (n, st["size"], st["sha256"]))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=46)
    ap.add_argument("--only", default="mbr,gpt,hfs,hfsplus")
    ap.add_argument("--pictures", action="store_true", help="a folder of pictures on the FAT16 and NTFS volumes")
    a = ap.parse_args()
    global WITH_PICTURES
    WITH_PICTURES = a.pictures
    os.makedirs(a.out, exist_ok=True)
    fuse = os.path.exists("/dev/fuse") and shutil.which("ntfs-3g") is not None
    # Each disk has a seed of its own, drawn whether it is made or not, so a
    # disk's contents do not depend on which others are made.
    rng = random.Random(a.seed)
    seeds = {name: rng.getrandbits(64) for name in ["mbr", "gpt", "hfs", "hfsplus"]}
    makers = {"mbr": lambda r, t: make_mbr(a.out, r, t, fuse), "gpt": lambda r, t: make_gpt(a.out, r, t, fuse),
              "hfs": lambda r, t: make_hfs(a.out, r, t), "hfsplus": lambda r, t: make_hfsplus(a.out, r, t)}
    disks = []
    for name in a.only.split(","):
        with tempfile.TemporaryDirectory(dir=a.out) as tmp:
            disks.append(makers[name](random.Random(seeds[name]), tmp))
    with open(os.path.join(a.out, "manifest.json"), "w") as f:
        json.dump({"seed": a.seed, "ntfs_filled": fuse, "disks": disks}, f, indent=1, ensure_ascii=False)
    write_lines(os.path.join(a.out, "manifest.txt"), fuse, disks)
    print("ok")


if __name__ == "__main__":
    main()
