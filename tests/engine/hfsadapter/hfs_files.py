#!/usr/bin/env python3
"""The files of an HFS or HFS+ image as the HFS files processing should
rebuild them, read through the volume's own pointers, and damaged copies of
such images for its tests.

    hfs_files.py records <image>
        volume <offset> <block size> <total blocks> <catalog node size>
        file <id> <parent> <name> <data size> <runs>
        dir <id> <parent> <name>
    Names are hexadecimal UTF-16 joined by '.', runs "start:count,..." in
    allocation blocks: the catalog record's extents followed by those of
    the extents-overflow records of the fork, in the order of their start.

    hfs_files.py damage <image> <out> <case> <file name> [<file name 2>]
        dupleaf    the catalog leaf holding the file copied into the data
                   blocks of the second file
        olddate    the same, with the file's modification date in the copy
                   made 1000 seconds older
        cut8 / cut10
                   the file's (20 blocks, one extent) catalog extent cut to
                   8 blocks and an extents-overflow leaf node written into
                   the second file's data blocks with one record for the
                   file starting at block 8 (the other 12 blocks) or at
                   block 10 (the last 10 blocks)
        lost       like cut8, and the file's catalog record wiped (its
                   thread stays)
        atend / pastend
                   the file's first extent moved to end at the last block
                   of the volume, or one block past it
        moved      the catalog leaf holding the file copied into the data
                   blocks of the second file, then the file's record wiped
                   from the original leaf
    The sector of each copied node is printed as "copy <sector>".
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'fixtures', 'hfs'))
import hfs_nodes  # noqa: E402

be16, be32 = hfs_nodes.be16, hfs_nodes.be32


def header_of(img, fork, base, block):
    at = next(fork.byte_ranges(base, block))[0]
    return be16(img, at + 14 + 18), be32(img, at + 14 + 22)


def nodes(img, fork, base, block):
    node_size, count = header_of(img, fork, base, block)
    for n in range(count):
        at = hfs_nodes.node_image_offset(fork, base, block, n, node_size)
        if at is None or img[at + 8] != 0xFF or be16(img, at + 10) == 0:
            continue
        yield at, img[at:at + node_size]


def leaf_records(img, plus, base, block, cat):
    """(image offset, record bytes) of the catalog leaf records."""
    for at, node in nodes(img, cat, base, block):
        for off, size in hfs_nodes.record_table(node):
            yield at, at + 14 + off, node[14 + off:14 + off + size]


def file_key(plus, r):
    parent, name, ks = (hfs_nodes.plus_key if plus else hfs_nodes.hfs_key)(r)
    return parent, name, ks


def records(path):
    img = open(path, 'rb').read()
    plus, base, block, cat, ext = hfs_nodes.volume(img)
    node_size, _n = header_of(img, cat, base, block)
    total = total_blocks(img, plus, base)
    print('volume %d %d %d %d' % (base, block, total, node_size))
    overflow = {}
    for _at, node in nodes(img, ext, base, block):
        for off, size in hfs_nodes.record_table(node):
            r = node[14 + off:14 + off + size]
            if plus:
                fork, ident, start = r[2], be32(r, 4), be32(r, 8)
                exts = [struct.unpack_from('>II', r, 12 + 8 * i) for i in range(8)]
            else:
                fork, ident, start = r[1], be32(r, 2), be16(r, 6)
                exts = [struct.unpack_from('>HH', r, 8 + 4 * i) for i in range(3)]
            overflow.setdefault((ident, fork), []).append((start, [e for e in exts if e[1]]))
    for _node, _at, r in leaf_records(img, plus, base, block, cat):
        parent, name, ks = file_key(plus, r)
        d = r[ks:]
        kind = be16(d, 0) if plus else d[0]
        if kind == 1:
            ident = be32(d, 8) if plus else be32(d, 6)
            print('dir %d %d %s' % (ident, parent, hfs_nodes.hexname(hfs_nodes.display_name(name))))
        elif kind == 2:
            if plus:
                ident = be32(d, 8)
                f = hfs_nodes.hfsplus_fork(d, 88)
                size, run_list = f.size, hfs_nodes.hfsplus_fork_runs(f)[0]
            else:
                ident, size = be32(d, 20), be32(d, 26)
                run_list = []
                for i in range(3):
                    s, c = struct.unpack_from('>HH', d, 74 + 4 * i)
                    if c:
                        run_list.append((s, c))
            for _start, exts in sorted(overflow.get((ident, 0), [])):
                run_list.extend(exts)
            print('file %d %d %s %d %s' % (ident, parent, hfs_nodes.hexname(hfs_nodes.display_name(name)), size,
                                           ','.join('%d:%d' % r for r in run_list) or '-'))


def total_blocks(img, plus, base):
    # The HFS+ header lies 1024 bytes into the volume; the MDB of the HFS
    # images made here 1024 bytes into the image, before block 0.
    return be32(img, base + 1024 + 44) if plus else be16(img, 1024 + 18)


def find_file(img, plus, base, block, cat, wanted):
    """(leaf offset, record offset, key size) of the file record named wanted."""
    for node_at, rec_at, r in leaf_records(img, plus, base, block, cat):
        parent, name, ks = file_key(plus, r)
        d = r[ks:]
        kind = be16(d, 0) if plus else d[0]
        if kind == 2 and ''.join(chr(u) for u in name) == wanted:
            return node_at, rec_at, ks, len(r)
    raise SystemExit('no file ' + wanted)


def first_extent_at(img, plus, rec_at, ks):
    """Image offset of the data fork's first extent (start, count) fields."""
    return rec_at + ks + (88 + 16 if plus else 74)


def damage(path, out, case, name, name2=None):
    img = bytearray(open(path, 'rb').read())
    plus, base, block, cat, ext = hfs_nodes.volume(img)
    node_size, _n = header_of(img, cat, base, block)
    node_at, rec_at, ks, rec_len = find_file(img, plus, base, block, cat, name)
    ext_at = first_extent_at(img, plus, rec_at, ks)
    fmt = '>II' if plus else '>HH'
    start, count = struct.unpack_from(fmt, img, ext_at)
    spare = None
    if name2 is not None:
        _n2, rec2, ks2, _l2 = find_file(img, plus, base, block, cat, name2)
        s2, _c2 = struct.unpack_from(fmt, img, first_extent_at(img, plus, rec2, ks2))
        spare = base + s2 * block
    if case in ('dupleaf', 'olddate', 'moved'):
        img[spare:spare + node_size] = img[node_at:node_at + node_size]
        print('copy %d' % (spare // 512))
        if case == 'olddate':
            date_at = spare + (rec_at - node_at) + ks + (16 if plus else 48)
            struct.pack_into('>I', img, date_at, be32(img, date_at) - 1000)
        if case == 'moved':
            img[rec_at:rec_at + rec_len] = bytes(rec_len)
    elif case in ('cut8', 'cut10', 'lost'):
        if count != 20:
            raise SystemExit('the file has %d blocks in its first extent' % count)
        struct.pack_into(fmt, img, ext_at, start, 8)
        at = 10 if case == 'cut10' else 8
        ext_node_size, _ = header_of(img, ext, base, block)
        ident = be32(img, rec_at + ks + 8)
        node = bytearray(ext_node_size)
        node[8], node[9] = 0xFF, 1
        struct.pack_into('>H', node, 10, 1)
        recd = struct.pack('>HBBII', 10, 0, 0, ident, at) + struct.pack('>II', start + at, 20 - at) + bytes(56)
        node[14:14 + len(recd)] = recd
        struct.pack_into('>HH', node, ext_node_size - 4, 14 + len(recd), 14)
        img[spare:spare + ext_node_size] = node
        print('copy %d' % (spare // 512))
        if case == 'lost':
            img[rec_at:rec_at + rec_len] = bytes(rec_len)
    elif case in ('atend', 'pastend'):
        total = total_blocks(img, plus, base)
        new_start = total - count + (1 if case == 'pastend' else 0)
        struct.pack_into(fmt, img, ext_at, new_start, count)
        print('start %d' % new_start)
    else:
        raise SystemExit('unknown case ' + case)
    open(out, 'wb').write(img)


if __name__ == '__main__':
    if sys.argv[1] == 'records':
        records(sys.argv[2])
    else:
        damage(*sys.argv[2:])
