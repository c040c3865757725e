"""Command line: python -m scrivet_sr IN -o OUT [--scale N] [--mode on|auto|off] [--png-only];
python -m scrivet_sr --check OUT writes "ok" to OUT when everything the upscaler needs is there."""

import argparse
import sys

NEEDS = "NumPy and Pillow (Debian: python3-numpy python3-pil)"


def main(argv):
    parser = argparse.ArgumentParser(prog="scrivet_sr", description="scrivet's super-resolution pre-pass")
    parser.add_argument("input", nargs="?", help="picture to enlarge")
    parser.add_argument("-o", "--output", help="PNG file to write")
    parser.add_argument("--scale", type=int, default=4, help="enlargement (default 4)")
    parser.add_argument("--mode", choices=["on", "auto", "off"], default="on",
                        help="off: plain Lanczos resampling, no edge sharpening")
    parser.add_argument("--png-only", action="store_true", help="write PNG (the only format written)")
    parser.add_argument("--check", metavar="OUT", help="only check that the upscaler can run")
    args = parser.parse_args(argv)
    try:
        import numpy as np
        from PIL import Image
        from scrivet_sr.upscale import upscale
    except ImportError as e:
        print(f"scrivet_sr: needs {NEEDS}: {e}", file=sys.stderr)
        return 3
    if args.check:
        with open(args.check, "w", encoding="utf-8") as f:
            f.write("ok\n")
        return 0
    if not args.input or not args.output:
        parser.error("IN and -o OUT are needed")
    try:
        with Image.open(args.input) as picture:
            rgba = np.asarray(picture.convert("RGBA"))
        result = upscale(rgba, args.scale, 0.0 if args.mode == "off" else 1.0)
        Image.fromarray(result, mode="RGBA").save(args.output, format="PNG")
    except (OSError, ValueError) as e:
        print(f"scrivet_sr: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
