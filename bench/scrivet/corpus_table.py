#!/usr/bin/python3
# The trace corpus in both modes, one row per picture and mode: ink pieces of the render (grey < 192,
# 8-connected) against the picture's, mean error of the render against the clean picture (a noisy or
# JPEG copy is compared with the clean one it came from, an aliased render with the anti-aliased one),
# SVG bytes and a hash of them, so that two runs show which pictures changed at all.
# Then the trace's CPU time (user + system, all threads, decoding included) and its shapes (primitives
# and subpaths).
#   bench/scrivet/corpus_table.py SCRIVET OUT.tsv [IMAGE...]   (default: bench/scrivet/trace-corpus.txt)
#   bench/scrivet/corpus_table.py --diff BEFORE.tsv AFTER.tsv
#   bench/scrivet/corpus_table.py --medians RUN.tsv             (per mode, and against VTracer's rows)
#   bench/scrivet/corpus_table.py --bars RUN.tsv                (the traces outside the corpus's bars)
#   bench/scrivet/corpus_table.py --versus RUN.tsv              (per picture against VTracer's rows)
# SCRIVET_THREADS=N passes --threads N; SCRIVET_VTRACER_DIR=DIR (bench/scrivet/vtracer/install fills
# it) adds VTracer's rows (mode "vtracer", its own trace time without node's start).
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


PRIMITIVE = re.compile(rb"<(rect|circle|ellipse|polygon)[\s/>]")
PATH_DATA = re.compile(rb'\sd="([^"]*)"')


def shapes(svg):
    # As the road tests count them: each primitive, and each subpath of a path.
    return len(PRIMITIVE.findall(svg)) + sum(d.count(b"M") + d.count(b"m") for d in PATH_DATA.findall(svg))


def clean_of(path):
    # An aliased render (-al) is compared with the anti-aliased picture of the same art.
    return re.sub(r"-(n8|n16|n24|q30|al)\.(png|jpg)$", r".png", path)


def cpu_run(args):
    p = subprocess.Popen(args)
    _, status, use = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise subprocess.CalledProcessError(p.returncode, args)
    return (use.ru_utime + use.ru_stime) * 1000.0


def vtracer_run(path, svg, tmp):
    im = Image.open(path).convert("RGBA")
    raw, ms = svg + ".rgba", svg + ".ms"
    with open(raw, "wb") as f:
        f.write(im.tobytes())
    script = os.path.join(ROOT, "bench/scrivet/vtracer/trace.cjs")
    subprocess.run(["node", script, os.environ["SCRIVET_VTRACER_DIR"], raw, str(im.width), str(im.height), svg, ms],
                   check=True)
    return float(open(ms).read())


def row(tool, path, mode, tmp):
    src = rgba(path)
    clean = rgba(clean_of(path))
    h, w = src.shape[:2]
    # Two folders may ship pictures of the same name, and rows run side by side.
    tag = hashlib.sha1(os.path.abspath(path).encode()).hexdigest()[:8]
    base = os.path.join(tmp, f"{tag}-{os.path.basename(path)}.{mode}")
    svg, png = base + ".svg", base + ".png"
    if mode == "vtracer":
        cpu = vtracer_run(path, svg, tmp)
    else:
        threads = ["--threads", os.environ["SCRIVET_THREADS"]] if os.environ.get("SCRIVET_THREADS") else []
        cpu = cpu_run([tool, path, "-o", svg, "-q", "--mode", mode] + threads)
    subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), "-o", png, svg], check=True)
    data = open(svg, "rb").read()
    r = rgba(png)
    err = np.abs(flat(clean) - flat(r)).mean() * 255.0
    return [os.path.relpath(path, ROOT), mode, str(pieces(src)), str(pieces(r)), f"{err:.3f}", str(len(data)),
            hashlib.sha256(data).hexdigest()[:12], f"{cpu:.0f}", str(shapes(data))]


def run(tool, out, images):
    if not images:
        with open(os.path.join(ROOT, "bench/scrivet/trace-corpus.txt")) as f:
            images = [os.path.join(ROOT, l.strip()) for l in f if l.strip() and not l.startswith("#")]
    with tempfile.TemporaryDirectory() as tmp, ThreadPoolExecutor(3) as pool:
        modes = ("quality", "fast") + (("vtracer",) if os.environ.get("SCRIVET_VTRACER_DIR") else ())
        jobs = [pool.submit(row, tool, p, m, tmp) for p in images for m in modes]
        rows = [j.result() for j in jobs]
    with open(out, "w") as f:
        f.write("picture\tmode\tsource\tpieces\terror\tbytes\thash\tcpu_ms\tshapes\n")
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


def medians(path):
    with open(path) as f:
        rows = [l.rstrip("\n").split("\t") for l in f][1:]
    by = {}
    for r in rows:
        by.setdefault(r[1], {})[r[0]] = r
    vt = by.get("vtracer", {})
    print("mode\ttraces\terror\tbytes\tcpu_ms\terror/vtracer\tbytes/vtracer\tcpu/vtracer\tno worse error")
    for mode in ("quality", "fast", "vtracer"):
        m = by.get(mode)
        if not m:
            continue
        med = lambda k: float(np.median([float(r[k]) for r in m.values()]))
        line = f"{mode}\t{len(m)}\t{med(4):.3f}\t{med(5):.0f}\t{med(7):.0f}"
        both = [p for p in m if p in vt]
        if vt and mode != "vtracer" and both:
            ratio = lambda k: float(np.median([float(m[p][k]) / max(float(vt[p][k]), 1e-9) for p in both]))
            better = sum(float(m[p][4]) <= float(vt[p][4]) for p in both)
            line += f"\t{ratio(4):.2f}\t{ratio(5):.2f}\t{ratio(7):.2f}\t{better} of {len(both)}"
        print(line)


def versus(path):
    """Per picture and mode: CPU, bytes and error against VTracer's on the same picture, then the
    medians of the ratios."""
    with open(path) as f:
        rows = {(l[0], l[1]): l for l in (l.rstrip("\n").split("\t") for l in list(f)[1:])}
    print("picture\tmode\tcpu_ms\tvtracer_ms\tcpu/vtracer\tbytes\tvtracer_bytes\terror\tvtracer_error")
    ratios = {}
    for (pic, mode), r in sorted(rows.items()):
        vt = rows.get((pic, "vtracer"))
        if mode == "vtracer" or not vt:
            continue
        cpu = float(r[7]) / max(float(vt[7]), 1e-9)
        ratios.setdefault(mode, []).append((cpu, int(r[5]) / max(int(vt[5]), 1), float(r[4]) / max(float(vt[4]), 1e-9)))
        print(f"{os.path.basename(pic)}\t{mode}\t{r[7]}\t{float(vt[7]):.0f}\t{cpu:.2f}\t{r[5]}\t{vt[5]}\t{r[4]}\t{vt[4]}")
    for mode, rs in ratios.items():
        med = lambda k: float(np.median([x[k] for x in rs]))
        print(f"# {mode}: median cpu/vtracer {med(0):.2f}, bytes/vtracer {med(1):.2f}, error/vtracer {med(2):.2f} "
              f"over {len(rs)} pictures")


def bars(path):
    """The corpus's bars, per mode: a render's ink pieces within 10 % of the clean source's (not for
    photos; an aliased render's own); a noisy or JPEG copy's trace within 1.2x of the clean trace's
    bytes and, for noise, 1.25x its shapes; error no worse than VTracer's on the same picture."""
    with open(path) as f:
        rows = {(l[0], l[1]): l for l in (l.rstrip("\n").split("\t") for l in list(f)[1:])}
    out = []
    for (pic, mode), r in sorted(rows.items()):
        if mode == "vtracer":
            continue
        # An aliased render's ink is its own (its producer paints every pixel a shape touches), and so
        # are its bytes: it is no copy of the clean picture's.
        c = r if pic.endswith("-al.png") else rows.get((clean_of(pic), mode), r)
        src = int(c[2])
        why = []
        # Ink pieces say nothing of a photo.
        if not os.path.basename(pic).startswith("photo-") and abs(int(r[3]) - src) > 0.1 * src:
            why.append(f"pieces {r[3]} against {src}")
        if c is not r and int(r[5]) > 1.2 * int(c[5]):
            why.append(f"bytes {int(r[5]) / int(c[5]):.2f}x")
        if c is not r and "-n" in os.path.basename(pic) and len(r) > 8 and int(r[8]) > 1.25 * int(c[8]):
            why.append(f"shapes {int(r[8]) / int(c[8]):.2f}x")
        vt = rows.get((pic, "vtracer"))
        if vt and float(r[4]) > float(vt[4]):
            why.append(f"error {r[4]} against VTracer's {vt[4]}")
        if why:
            out.append(f"{os.path.basename(pic)}\t{mode}\t" + "; ".join(why))
    print("\n".join(out))
    print(f"{len(out)} of {sum(m != 'vtracer' for _, m in rows)} traces outside a bar")


USAGE = """usage: corpus_table.py SCRIVET OUT.tsv [IMAGE...]   trace the corpus (default: bench/scrivet/trace-corpus.txt)
       corpus_table.py --diff BEFORE.tsv AFTER.tsv    the rows that changed between two runs
       corpus_table.py --medians RUN.tsv              medians per mode, and against VTracer's rows
       corpus_table.py --bars RUN.tsv                 the traces outside the corpus's bars
       corpus_table.py --versus RUN.tsv               per picture, CPU, bytes and error against VTracer's
SCRIVET_THREADS=N passes --threads N; SCRIVET_VTRACER_DIR=DIR adds VTracer's rows."""

def main(argv):
    if len(argv) > 1 and argv[1] in ("-h", "--help"):
        print(USAGE)
        return
    if len(argv) < 3 or (argv[1] == "--diff" and len(argv) < 4):
        sys.exit(USAGE)
    if argv[1] == "--diff":
        diff(argv[2], argv[3])
    elif argv[1] == "--medians":
        medians(argv[2])
    elif argv[1] == "--bars":
        bars(argv[2])
    elif argv[1] == "--versus":
        versus(argv[2])
    else:
        run(argv[1], argv[2], argv[3:])


# A script that imports this module for its measures must not start a run with its own arguments.
if __name__ == "__main__":
    main(sys.argv)
