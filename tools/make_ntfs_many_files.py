#!/usr/bin/env python3
"""Makes an NTFS volume holding many files, for the tree and saving benchmarks.

    make_ntfs_many_files.py IMAGE MIB FOLDERS PER_FOLDER [BYTES]

mkntfs formats IMAGE (MIB mebibytes, 4 KiB clusters); an ntfs-3g FUSE mount
fills it with FOLDERS folders of PER_FOLDER files each, or with PER_FOLDER
files in the root when FOLDERS is 0; every tenth file is then removed.
When all files go into one folder, the $MFT is first grown to its final
size by as many files spread over folders, which are then removed: else the
$MFT and the folder's index buffers grow through each other and ntfs-3g
gives up (no space left) at about 51,000 entries. The files are empty, or
each BYTES of random content. Exits with 2 when no FUSE mount is possible.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "ntfs"))
from make_ntfs_image import try_mount, unmount  # noqa: E402


def main():
    image, mib, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    size = int(sys.argv[5]) if len(sys.argv) > 5 else 0
    with open(image, "wb") as f:
        f.truncate(mib << 20)
    subprocess.run(["mkntfs", "-F", "-Q", "-q", "-s", "512", "-c", "4096", "-L", "Many", image], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as tmp:
        mnt = os.path.join(tmp, "mnt")
        os.mkdir(mnt)
        proc = try_mount(image, mnt, "no_detach")
        if proc is None:
            sys.exit(2)
        try:
            if folders == 0:
                pre = os.path.join(mnt, "pre")
                os.mkdir(pre)
                for d in range(100):
                    os.mkdir(os.path.join(pre, "%02d" % d))
                    for i in range((per + 99) // 100):
                        open(os.path.join(pre, "%02d" % d, "%06d" % i), "wb").close()
                shutil.rmtree(pre)
            made = []
            for d in range(max(folders, 1)):
                where = os.path.join(mnt, "folder_%03d" % d) if folders else mnt
                if folders:
                    os.mkdir(where)
                for i in range(per):
                    path = os.path.join(where, "file_%06d.txt" % i)
                    with open(path, "wb") as f:
                        f.write(os.urandom(size))
                    made.append(path)
            for path in made[::10]:
                os.remove(path)
        finally:
            unmount(proc, mnt, timeout=300)


if __name__ == "__main__":
    main()
