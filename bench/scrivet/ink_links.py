#!/usr/bin/python3
# Where a trace's ink pieces (grey < 192, 8-connected, as corpus_table.py counts them) differ from the
# clean picture's, and how near the cut the picture's own count lies: the pixels whose crossing of the
# cut alone changes it ("hinges", within 25 levels), read in the copy and in each mode's render. A noisy
# or JPEG copy is held against the clean picture it came from.
#   bench/scrivet/ink_links.py SCRIVET IMAGE...
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy import ndimage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus_table import clean_of, flat, rgba  # noqa: E402

EIGHT = np.ones((3, 3))


def grey(path):
    return flat(rgba(path)).mean(axis=2) * 255.0


def label(g):
    return ndimage.label(g < 192, structure=EIGHT)


def hinges(g, within=25.0):
    ink = g < 192
    n = label(g)[1]
    out = []
    for y, x in zip(*np.nonzero(np.abs(g - 192) <= within)):
        ink[y, x] = not ink[y, x]
        m = ndimage.label(ink, structure=EIGHT)[1]
        ink[y, x] = not ink[y, x]
        if m != n:
            out.append((abs(g[y, x] - 192), int(x), int(y), m - n))
    return sorted(out)


def where(mask):
    ys, xs = np.nonzero(mask)
    return f"x{xs.min()}-{xs.max()} y{ys.min()}-{ys.max()} ({int(mask.sum())} px)"


def changes(clean, trace):
    lc, nc = label(clean)
    lt, nt = label(trace)
    out = []
    for k in range(1, nt + 1):
        own = lt == k
        under = set(np.unique(lc[own])) - {0}
        if not under:
            out.append(f"new {where(own)}, the clean picture at least {clean[own].min():.0f} there")
        elif len(under) > 1:
            out.append(f"joins {len(under)} clean pieces: {where(own)}")
    for j in range(1, nc + 1):
        own = lc == j
        parts = [k for k in np.unique(lt[own]) if k]
        if not parts:
            out.append(f"lost {where(own)}, darkest {clean[own].min():.0f}, the render at least {trace[own].min():.0f}")
            continue
        biggest = max(parts, key=lambda k: int((lt == k).sum()))
        out += [f"split off {where(lt == k)}" for k in parts if k != biggest]
    return nt, out


def main(argv):
    if len(argv) < 3 or argv[1] in ("-h", "--help"):
        sys.exit("usage: ink_links.py SCRIVET IMAGE...")
    tool = argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        for path in argv[2:]:
            clean, copy = grey(clean_of(path)), grey(path)
            h, w = clean.shape
            links = hinges(clean)
            renders = {}
            for mode in ("quality", "fast"):
                svg = os.path.join(tmp, f"{os.path.basename(path)}.{mode}.svg")
                subprocess.run([tool, path, "-o", svg, "-q", "--mode", mode, "--threads", "1"], check=True)
                subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), "-o", svg + ".png", svg], check=True)
                renders[mode] = grey(svg + ".png")
            print(f"{os.path.basename(path)}: clean {label(clean)[1]} pieces, the copy itself {label(copy)[1]}")
            for margin, x, y, step in links:
                side = "under" if clean[y, x] < 192 else "over"
                reads = ", ".join(f"{m} {r[y, x]:.0f}" for m, r in renders.items())
                print(f"  hinge ({x},{y}): {clean[y, x]:.0f}, {margin:.0f} {side} the cut ({step:+d} across it);"
                      f" copy {copy[y, x]:.0f}, {reads}")
            for mode, r in renders.items():
                n, out = changes(clean, r)
                print(f"  {mode}: {n} pieces" + "".join(f"\n    {o}" for o in out))


if __name__ == "__main__":
    main(sys.argv)
