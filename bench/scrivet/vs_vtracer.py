#!/usr/bin/python3
# Quality mode on one thread against VTracer, like with like: each side traces one picture in a fresh
# process and is timed around its trace call alone (the picture decoded before; ours through
# scrivet_oracle_bench, VTracer through vtracer/trace.cjs, which the bench runs). The two take turns,
# ROUNDS times a picture, and each one's best time is kept, so that a busy moment of the machine
# counts against neither. Prints one row a picture and the median of the ratios.
#   bench/scrivet/vs_vtracer.py ORACLE_BENCH OUT.tsv [ROUNDS] [IMAGE...]
# (default: 5 rounds over bench/scrivet/trace-corpus.txt without its photo; SCRIVET_VTRACER_DIR as for
# the bench).
import json
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def corpus():
    with open(os.path.join(ROOT, "bench/scrivet/trace-corpus.txt")) as f:
        lines = [l.strip() for l in f if l.strip() and not l.startswith("#")]
    return [os.path.join(ROOT, l) for l in lines if "photo" not in os.path.basename(l)]


def one_round(bench, image, tmp):
    listing = os.path.join(tmp, "list.txt")
    with open(listing, "w") as f:
        f.write(image + "\n")
    env = dict(os.environ, SCRIVET_ORACLE_CORPUS=listing)
    out = os.path.join(tmp, "out.json")
    subprocess.run([bench, "--benchmark_filter=^(Ours/quality/1-thread|VTracer)/", "--benchmark_format=json",
                    "--benchmark_out=" + out], env=env, check=True, stdout=subprocess.DEVNULL)
    ours = vt = None
    for b in json.load(open(out))["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit(f"{image}: {b.get('error_message')}")
        if b["name"].startswith("Ours/"):
            ours = b["real_time"]
        elif b["name"].startswith("VTracer/"):
            vt = b["real_time"]
    if ours is None or vt is None:
        sys.exit(f"{image}: no time for {'VTracer' if ours is not None else 'our trace'} (is VTracer installed?)")
    return ours, vt


USAGE = "usage: bench/scrivet/vs_vtracer.py ORACLE_BENCH OUT.tsv [ROUNDS] [IMAGE...]"


def main():
    if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
        print(USAGE)
        return
    if len(sys.argv) < 3:
        sys.exit(USAGE)
    bench, out = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    images = [os.path.abspath(p) for p in sys.argv[4:]] or corpus()
    rows = []
    with tempfile.TemporaryDirectory() as tmp, open(out, "w") as f:
        f.write("picture\tours_ms\tvtracer_ms\tratio\n")
        for i, image in enumerate(images, 1):
            times = [one_round(bench, image, tmp) for _ in range(rounds)]
            ours, vt = min(t[0] for t in times), min(t[1] for t in times)
            rows.append((image, ours, vt))
            name = os.path.relpath(image, ROOT)
            f.write(f"{name}\t{ours:.1f}\t{vt:.1f}\t{ours / vt:.2f}\n")
            f.flush()
            print(f"[{i}/{len(images)}] {name}: {ours:.1f} ms against {vt:.1f} ms ({ours / vt:.2f}x)", file=sys.stderr)
        ratios = [o / v for _, o, v in rows]
        summary = (f"median ratio {statistics.median(ratios):.2f}x over {len(rows)} pictures, "
                   f"{sum(r <= 3 for r in ratios)} at 3x or under; median times {statistics.median(o for _, o, _ in rows):.1f} "
                   f"and {statistics.median(v for _, _, v in rows):.1f} ms; sums {sum(o for _, o, _ in rows) / sum(v for _, _, v in rows):.2f}x")
        f.write("# " + summary + "\n")
        print(summary)


if __name__ == "__main__":
    main()
