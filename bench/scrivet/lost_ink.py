#!/usr/bin/python3
# Ink the trace loses: the clean picture's ink pixels (grey < 192) that lie more than a pixel from any
# ink of the render (a noisy or JPEG copy's trace is held against the clean picture it came from), per
# picture and mode, with the biggest clump of them (8-connected) and where it lies.
#   bench/scrivet/lost_ink.py SCRIVET OUT.tsv [IMAGE...]   (default: bench/scrivet/trace-corpus.txt)
#   bench/scrivet/lost_ink.py --diff BEFORE.tsv AFTER.tsv
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from scipy import ndimage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus_table import ROOT, clean_of, flat, rgba  # noqa: E402


def ink(a):
    return flat(a).mean(axis=2) * 255.0 < 192


def row(tool, path, mode, tmp):
    clean = ink(rgba(clean_of(path)))
    h, w = clean.shape
    base = os.path.join(tmp, f"{os.path.basename(path)}.{mode}")
    svg, png = base + ".svg", base + ".png"
    threads = ["--threads", os.environ["SCRIVET_THREADS"]] if os.environ.get("SCRIVET_THREADS") else []
    subprocess.run([tool, path, "-o", svg, "-q", "--mode", mode] + threads, check=True)
    subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), "-o", png, svg], check=True)
    near = ndimage.binary_dilation(ink(rgba(png)), structure=np.ones((3, 3)))
    lost = clean & ~near
    label, n = ndimage.label(lost, structure=np.ones((3, 3)))
    clump, at = 0, "-"
    if n:
        sizes = np.bincount(label.ravel())[1:]
        k = int(np.argmax(sizes))
        clump = int(sizes[k])
        ys, xs = np.nonzero(label == k + 1)
        at = f"{int(np.median(xs))},{int(np.median(ys))}"
    return [os.path.relpath(path, ROOT), mode, str(int(clean.sum())), str(int(lost.sum())), str(n), str(clump), at]


def run(tool, out, images):
    if not images:
        with open(os.path.join(ROOT, "bench/scrivet/trace-corpus.txt")) as f:
            images = [os.path.join(ROOT, l.strip()) for l in f if l.strip() and not l.startswith("#")]
    jobs = [(p, m) for p in images for m in ("quality", "fast")]
    with tempfile.TemporaryDirectory() as tmp, ThreadPoolExecutor(3) as pool:
        rows = list(pool.map(lambda job: row(tool, job[0], job[1], tmp), jobs))
    lines = ["picture\tmode\tink\tlost\tclumps\tbiggest\tat"] + ["\t".join(r) for r in rows]
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


def diff(before, after):
    def read(p):
        with open(p) as f:
            return {(l[0], l[1]): l for l in (l.rstrip("\n").split("\t") for l in list(f)[1:])}

    a, b = read(before), read(after)
    print("picture\tmode\tlost\tbiggest")
    for k in sorted(a):
        if k in b and a[k][3:6] != b[k][3:6]:
            print(f"{os.path.basename(k[0])}\t{k[1]}\t{a[k][3]} -> {b[k][3]}\t{a[k][5]} -> {b[k][5]} at {b[k][6]}")


USAGE = """usage: lost_ink.py SCRIVET OUT.tsv [IMAGE...]   the clean ink each trace loses
       lost_ink.py --diff BEFORE.tsv AFTER.tsv    the rows that changed between two runs"""

if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
        print(USAGE)
    elif len(sys.argv) >= 4 and sys.argv[1] == "--diff":
        diff(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 3 and not sys.argv[1].startswith("-"):
        run(sys.argv[1], sys.argv[2], sys.argv[3:])
    else:
        sys.exit(USAGE)
