#!/usr/bin/python3
# The trace corpus in both modes, one row per picture and mode: ink pieces of the render (grey < 192,
# 8-connected) against the picture's, mean error of the render against the clean picture (a noisy or
# JPEG copy is compared with the clean one it came from), SVG bytes and a hash of them, so that two
# runs show which pictures changed at all.
#   bench/scrivet/corpus_table.py SCRIVET OUT.tsv [IMAGE...]   (default: bench/scrivet/trace-corpus.txt)
#   bench/scrivet/corpus_table.py --diff BEFORE.tsv AFTER.tsv
import hashlib
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from PIL import Image
from scipy import ndimage

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def rgba(path):
    return np.asarray(Image.open(path).convert("RGBA")).astype(np.float64) / 255.0


def flat(a):
    return a[..., :3] * a[..., 3:4] + (1 - a[..., 3:4])


def pieces(a):
    _, n = ndimage.label(flat(a).mean(axis=2) * 255.0 < 192, structure=np.ones((3, 3)))
    return n


def clean_of(path):
    return re.sub(r"-(n8|n16|n24|q30)\.(png|jpg)$", r".png", path)


def row(tool, path, mode, tmp):
    src = rgba(path)
    clean = rgba(clean_of(path))
    h, w = src.shape[:2]
    base = os.path.join(tmp, f"{os.path.basename(path)}.{mode}")
    svg, png = base + ".svg", base + ".png"
    subprocess.run([tool, path, "-o", svg, "-q", "--mode", mode], check=True)
    subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), "-o", png, svg], check=True)
    data = open(svg, "rb").read()
    r = rgba(png)
    err = np.abs(flat(clean) - flat(r)).mean() * 255.0
    return [os.path.relpath(path, ROOT), mode, str(pieces(src)), str(pieces(r)), f"{err:.3f}", str(len(data)),
            hashlib.sha256(data).hexdigest()[:12]]


def run(tool, out, images):
    if not images:
        with open(os.path.join(ROOT, "bench/scrivet/trace-corpus.txt")) as f:
            images = [os.path.join(ROOT, l.strip()) for l in f if l.strip() and not l.startswith("#")]
    with tempfile.TemporaryDirectory() as tmp, ThreadPoolExecutor(3) as pool:
        jobs = [pool.submit(row, tool, p, m, tmp) for p in images for m in ("quality", "fast")]
        rows = [j.result() for j in jobs]
    with open(out, "w") as f:
        f.write("picture\tmode\tsource\tpieces\terror\tbytes\thash\n")
        for r in rows:
            f.write("\t".join(r) + "\n")


def diff(before, after):
    def read(p):
        with open(p) as f:
            lines = [l.rstrip("\n").split("\t") for l in f][1:]
        return {(l[0], l[1]): l for l in lines}

    a, b = read(before), read(after)
    same = 0
    print("picture\tmode\tsource\tpieces\terror\tbytes")
    for k in sorted(a):
        if k not in b:
            continue
        x, y = a[k], b[k]
        if x[6] == y[6]:
            same += 1
            continue
        print(f"{os.path.basename(k[0])}\t{k[1]}\t{x[2]}\t{x[3]} -> {y[3]}\t{x[4]} -> {y[4]}\t{x[5]} -> {y[5]}")
    print(f"{same} of {len(a)} traces byte for byte the same")


if sys.argv[1] == "--diff":
    diff(sys.argv[2], sys.argv[3])
else:
    run(sys.argv[1], sys.argv[2], sys.argv[3:])
