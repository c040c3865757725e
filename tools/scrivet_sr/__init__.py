"""scrivet's super-resolution pre-pass: a small edge-keeping upscaler (NumPy and Pillow).

`python -m scrivet_sr IN -o OUT --scale 4` enlarges IN and writes OUT as an 8-bit RGBA PNG.
"""
