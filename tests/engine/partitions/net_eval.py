#!/usr/bin/env python3
"""Evaluates a weight file (.NNF) on input vectors, independently of the
engine: one line of 14 space-separated hex doubles per vector on standard
input, the output as a hex double per line on standard output."""
import struct
import sys


def f(s):
    return 0.5 * s / (abs(s) + 20) + 0.5


def main(path):
    data = open(path, "rb").read()
    version, h, i = struct.unpack_from("<iii", data, 0)
    w = struct.unpack_from(f"<{h * (i + 1) + h + 1}d", data, 12)
    hidden = [w[j * (i + 1):(j + 1) * (i + 1)] for j in range(h)]
    out_w = w[h * (i + 1):]
    for line in sys.stdin:
        x = [float.fromhex(t) for t in line.split()]
        outs = []
        for n in hidden:
            s = n[i]
            for k in range(i):
                s += n[k] * x[k]
            outs.append(f(s))
        s = out_w[h]
        for j in range(h):
            s += out_w[j] * outs[j]
        print(f(s).hex())


if __name__ == "__main__":
    main(sys.argv[1])
