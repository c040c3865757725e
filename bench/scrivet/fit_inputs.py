#!/usr/bin/python3
# What the curve fit is given: the planar map's edges of each picture (SCRIVET_DUMP_MAP, quality mode)
# beside its clean picture's. Per picture the edges, the measured points, the median sigma of the points
# that have one (under 0.3 px; the others are 0.5 and more, a frame or a soft edge) and the points'
# scatter across the edge: each point's offset from the least-squares parabola through its eight
# neighbours and itself, taken where all nine have a sigma, scaled by the leverage of the centre. A
# noisy copy whose scatter stays its clean picture's while its sigmas grow has points as good as the
# clean ones and sigmas that say more noise than is left in them.
#   bench/scrivet/fit_inputs.py SCRIVET IMAGE...
import os
import re
import struct
import subprocess
import sys
import tempfile

import numpy as np

MEASURED = 0.3
HALF = 4


def read_map(path):
    data = open(path, "rb").read()
    _, _, _, count = struct.unpack_from("<4I", data, 0)
    at, edges = 16, []
    for _ in range(count):
        at += 9  # left, right, closed
        (n,) = struct.unpack_from("<I", data, at)
        at += 4
        edges.append(np.frombuffer(data, dtype="<f4", count=3 * n, offset=at).reshape(n, 3).astype(np.float64))
        at += 12 * n
    return edges


def dump(tool, image, tmp):
    out = os.path.join(tmp, os.path.basename(image) + ".map")
    env = dict(os.environ, SCRIVET_DUMP_MAP=out)
    subprocess.run([tool, "--threads", "1", "-q", image, "-o", os.path.join(tmp, "unused.svg")], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return read_map(out)


def scatter(edges):
    t = np.arange(-HALF, HALF + 1, dtype=np.float64)
    basis = np.stack([np.ones_like(t), t, t * t], axis=1)
    hat = basis @ np.linalg.pinv(basis)
    keep = np.sqrt(1.0 - hat[HALF, HALF])
    out = []
    for e in edges:
        for k in range(HALF, len(e) - HALF):
            w = e[k - HALF:k + HALF + 1]
            chord = w[-1, :2] - w[0, :2]
            length = np.hypot(*chord)
            if (w[:, 2] >= MEASURED).any() or length < 1e-6:
                continue
            normal = np.array([-chord[1], chord[0]]) / length
            offset = (w[:, :2] - w[HALF, :2]) @ normal
            out.append((offset - hat @ offset)[HALF] / keep)
    return float(np.sqrt(np.mean(np.square(out)))) if out else float("nan")


def summary(edges):
    sigmas = np.concatenate([e[:, 2] for e in edges]) if edges else np.zeros(0)
    measured = sigmas[sigmas < MEASURED]
    median = float(np.median(measured)) if measured.size else float("nan")
    return f"{len(edges)}\t{sigmas.size}\t{median:.3f}\t{scatter(edges):.3f}"


def main(tool, images):
    print("picture\tedges\tpoints\tsigma\tscatter\tclean_edges\tclean_points\tclean_sigma\tclean_scatter")
    with tempfile.TemporaryDirectory() as tmp:
        for image in images:
            clean = re.sub(r"-(n8|n16|n24|q30)\.(png|jpg)$", r".png", image)
            row = summary(dump(tool, image, tmp))
            print(f"{os.path.basename(image)}\t{row}\t{summary(dump(tool, clean, tmp)) if clean != image else ''}")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: fit_inputs.py SCRIVET IMAGE...")
    main(sys.argv[1], sys.argv[2:])
