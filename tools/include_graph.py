#!/usr/bin/env python3
"""Checks the include graph of the source tree.

Each folder of src/ is a node; a file's #include "a/b/c.h" of a header in
another folder is an edge from the file's folder to that folder. Fails (exit
status 1) when the folders form a cycle, when a file under src/engine or
src/rdr includes a user-interface toolkit header (Qt's, or anything of src/ui),
when a file under src/rdr includes a header of a folder other than those
below it (platform, engine and rdr itself), or when a file under
src/ravelcore includes a header of the source tree outside src/ravelcore,
src/platform and src/engine/base other than the two self-contained engine
headers the RAID engine library shares.

    include_graph.py <src folder>          check, print any cycle found
    include_graph.py <src folder> --edges  also print every edge
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)
SOURCE_ENDINGS = ('.h', '.hpp', '.cpp', '.cc')
# Headers of a user-interface toolkit: Qt's modules and classes.
TOOLKIT = re.compile(r'^(Qt[A-Za-z]*/|Q[A-Z][A-Za-z]*$|q[a-z]+\.h$)')
# Folders whose files include nothing of a user-interface toolkit.
TOOLKIT_FREE = ('engine/', 'rdr/')
# Folders whose files may include headers of the listed top-level folders only.
ALLOWED_BELOW = {'rdr': ('platform', 'engine', 'rdr')}

# What the RAID engine library may include: its own folder, the platform,
# the engine base, and of the disk engine only the HFS+ decomposition table
# and the LZNT1 decompressor. It has its own readers and RAID model.
RAVELCORE = 'ravelcore/'
RAVELCORE_FOLDERS = ('ravelcore/', 'platform/', 'engine/base/')
RAVELCORE_HEADERS = ('engine/hfs/QnHFSUnicode.h', 'engine/ntfs/QnNTfsLZNT1.h')


def resolve(src, folder, header):
    """The header's path under src, from the including file's folder or from
    src itself; None when it is not a file of the tree."""
    for candidate in (os.path.join(folder, header), header):
        path = os.path.normpath(candidate).replace(os.sep, '/')
        if not path.startswith('../') and os.path.isfile(os.path.join(src, path)):
            return path
    return None


def ravelcore_allows(header):
    return header.startswith(RAVELCORE_FOLDERS) or header in RAVELCORE_HEADERS


def folder_graph(src):
    edges = {}      # folder -> {folder: first (file, header) that makes the edge}
    toolkit = []    # (file, header) of toolkit-free files that include a toolkit
    upward = []     # (file, header) of files that include a folder not below them
    outside = []    # (file, header) of ravelcore files that include what they may not
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, '/')
            folder = os.path.dirname(rel)
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
            for kind, header in INCLUDE.findall(text):
                toolkit_free = rel.startswith(TOOLKIT_FREE)
                if toolkit_free and (TOOLKIT.match(header) or header.startswith('ui/')):
                    toolkit.append((rel, header))
                if kind == '"' and rel.startswith(RAVELCORE):
                    resolved = resolve(src, folder, header)
                    if resolved and not ravelcore_allows(resolved):
                        outside.append((rel, resolved))
                if kind != '"' or not os.path.isfile(os.path.join(src, header)):
                    continue
                target = os.path.dirname(header)
                allowed = ALLOWED_BELOW.get(rel.split('/')[0])
                if allowed is not None and target.split('/')[0] not in allowed:
                    upward.append((rel, header))
                if target != folder:
                    edges.setdefault(folder, {}).setdefault(target, (rel, header))
    return edges, toolkit, upward, outside


def cycles(edges):
    """The strongly connected components of more than one folder (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, {})):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    nodes = set(edges) | {w for targets in edges.values() for w in targets}
    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return found


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    src = argv[1]
    edges, toolkit, upward, outside = folder_graph(src)
    if '--edges' in argv:
        for a in sorted(edges):
            for b in sorted(edges[a]):
                print(f'{a} -> {b}  ({edges[a][b][0]} includes {edges[a][b][1]})')
    bad = False
    for component in cycles(edges):
        bad = True
        print('cycle between folders: ' + ', '.join(component))
        for a in component:
            for b in sorted(edges.get(a, {})):
                if b in component:
                    f, h = edges[a][b]
                    print(f'  {a} -> {b}: {f} includes {h}')
    for f, h in toolkit:
        bad = True
        print(f'user-interface toolkit in {f.split("/")[0]}: {f} includes {h}')
    for f, h in upward:
        bad = True
        print(f'folder above {f.split("/")[0]}: {f} includes {h}')
    for f, h in outside:
        bad = True
        print(f'outside what the RAID engine library may use: {f} includes {h}')
    if not bad:
        print(f'{len(edges)} folders with includes, no cycle, no toolkit header in the engine or rdr, '
              'no folder above rdr included by it, the RAID engine library within its folders')
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
