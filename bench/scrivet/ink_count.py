#!/usr/bin/python3
# Connected ink pieces (grey < 192, 8-connected, over white) of pictures and of their traces in both
# modes, rendered back with rsvg-convert: finds line art whose lines the trace breaks apart.
#   bench/scrivet/ink_count.py SCRIVET IMAGE...
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image
from scipy import ndimage


def pieces(path):
    im = Image.open(path).convert("RGBA")
    a = np.asarray(im).astype(np.float64) / 255.0
    grey = (a[..., :3].mean(axis=2) * a[..., 3] + (1 - a[..., 3])) * 255.0
    _, n = ndimage.label(grey < 192, structure=np.ones((3, 3)))
    return n, im.size


def main():
    usage = "usage: ink_count.py SCRIVET IMAGE..."
    if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
        print(usage)
        return
    if len(sys.argv) < 3:
        sys.exit(usage)
    tool, images = sys.argv[1], sys.argv[2:]
    print("picture\tsource\tquality\tfast\tq-bytes\tf-bytes\tq-ms\tf-ms")
    with tempfile.TemporaryDirectory() as tmp:
        for path in images:
            src, (w, h) = pieces(path)
            row = [path, str(src)]
            sizes, times = [], []
            for mode in ("quality", "fast"):
                svg, png = f"{tmp}/t.svg", f"{tmp}/t.png"
                t = time.monotonic()
                subprocess.run([tool, path, "-o", svg, "-q", "--mode", mode], check=True)
                times.append(str(round((time.monotonic() - t) * 1000)))
                subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), "-o", png, svg], check=True)
                row.append(str(pieces(png)[0]))
                sizes.append(str(len(open(svg, "rb").read())))
            print("\t".join(row + sizes + times), flush=True)


main()
