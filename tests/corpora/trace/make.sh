#!/bin/sh
# Remakes the tracer's road corpus from Debian producers: line-art maps cut from Asymptote's world map
# example, a TikZ diagram and lettering with thin outlines (pdflatex), a contour map (Matplotlib), two
# flags and a cartoon (SVG drawn here, rendered by librsvg), a logo of flat letters in a 1.2 px dark
# outline (rendered by Inkscape at 512 px), all at 150 dpi or their own pixel size;
# then for every picture but the hairline map noisy copies (uniform noise of +-8, +-16 and +-24 levels a channel, fixed
# seeds) and a JPEG copy at quality 30; and two of the JPEG copies cut by a few pixels after decoding
# (saved losslessly, so their blocks no longer start at the corner), each beside the same cut of the clean
# picture. Then four of the pictures rendered without anti-aliasing. Last, a small photo (Matplotlib's
# sample of Grace Hopper, a public-domain U.S. Navy portrait), kept clean only.
# Needs: asymptote, texlive-pictures (TikZ), poppler-utils, ghostscript, python3-matplotlib, python3-pil,
# python3-numpy, librsvg2-bin, openclipart-svg, desktop-base, inkscape, fonts-dejavu-core, imagemagick.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
py=/usr/bin/python3

# World map line art: the example's coastlines on white, its graticule in grey, two windows of it.
cp /usr/share/doc/asymptote/examples/worldmap.asy /usr/share/doc/asymptote/examples/worldmap.dat .
sed -i -e 's/bbox(1mm,darkblue,Fill(lightblue))/bbox(1mm,white,Fill(white))/' \
       -e 's/,white);/,gray);/' -e 's/1.5bp+white/1.5bp+gray/' worldmap.asy
asy -f pdf worldmap.asy
pdftoppm -r 150 -png -x 500 -y 60 -W 320 -H 260 worldmap.pdf map-europe
pdftoppm -r 150 -png -x 220 -y 150 -W 300 -H 340 worldmap.pdf map-americas
# The same map drawn in hairlines (0.4 bp, under a pixel at 150 dpi); kept clean only.
sed 's/1bp+black/0.4bp+black/' worldmap.asy > hairmap.asy
asy -f pdf hairmap.asy
pdftoppm -r 150 -png -x 700 -y 40 -W 300 -H 260 hairmap.pdf map-hair

# A TikZ diagram and outlined lettering.
cat > diagram.tex <<'TEX'
\documentclass[border=4pt]{standalone}
\usepackage{tikz}
\usetikzlibrary{arrows.meta,positioning,shapes.geometric}
\begin{document}
\begin{tikzpicture}[font=\sffamily\small, >=Stealth, node distance=9mm and 12mm,
  box/.style={draw, rounded corners=2pt, minimum width=18mm, minimum height=7mm, fill=yellow!20},
  dec/.style={draw, diamond, aspect=2, inner sep=1pt, fill=cyan!15}]
  \node[box] (a) {Scan};
  \node[dec, right=of a] (b) {Clean?};
  \node[box, right=of b] (c) {Trace};
  \node[box, below=of b] (d) {Denoise};
  \node[box, below=of c] (e) {Fit};
  \draw[->] (a) -- (b);
  \draw[->] (b) -- node[above] {yes} (c);
  \draw[->] (b) -- node[left] {no} (d);
  \draw[->] (d) -| (c);
  \draw[->] (c) -- (e);
  \draw[dashed] (a.south) .. controls +(0,-1.5) and +(-1,0) .. (d.west);
\end{tikzpicture}
\end{document}
TEX
cat > lettering.tex <<'TEX'
\documentclass[border=3pt]{standalone}
\usepackage{tikz}
\usepackage[T1]{fontenc}
\usepackage{helvet}
\begin{document}
\begin{tikzpicture}
  \fill[orange!15] (-0.2,-0.5) rectangle (6.2,1.3);
  \node[anchor=west, font=\fontsize{40}{40}\bfseries\sffamily, text=red!70!black] at (0,0.4)
    {\pdfliteral{2 Tr 0.6 w 0.1 0.1 0.1 RG}Loom\pdfliteral{0 Tr}};
\end{tikzpicture}
\end{document}
TEX
for t in diagram lettering; do pdflatex -interaction=batchmode "$t.tex" >/dev/null; done
pdftoppm -r 150 -png -singlefile diagram.pdf diagram
pdftoppm -r 150 -png -singlefile lettering.pdf lettering

# A contour map.
$py - <<'PY'
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
x, y = np.meshgrid(np.linspace(-3, 3, 300), np.linspace(-2, 2, 200))
z = np.exp(-(x - 1) ** 2 - y ** 2) + 0.8 * np.exp(-(x + 1.2) ** 2 - (y - 0.6) ** 2 * 2) - 0.5 * np.exp(-(x * 0.5) ** 2 - (y + 1.2) ** 2)
fig = plt.figure(figsize=(2.4, 1.6), dpi=150)
ax = fig.add_axes([0, 0, 1, 1])
ax.contour(x, y, z, levels=9, colors="k", linewidths=0.8)
ax.set_axis_off()
fig.savefig("contours.png", dpi=150, facecolor="white")
PY

# Two flags and a cartoon drawn as SVG.
cat > flag-nordic.svg <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="264" height="192" viewBox="0 0 22 16">
<rect width="22" height="16" fill="#c8102e"/><rect x="6" width="4" height="16" fill="#fff"/>
<rect y="6" width="22" height="4" fill="#fff"/><rect x="7" width="2" height="16" fill="#00205b"/>
<rect y="7" width="22" height="2" fill="#00205b"/></svg>
SVG
cat > flag-stars.svg <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="300" height="180" viewBox="0 0 300 180">
<rect width="300" height="180" fill="#fff"/>
<g fill="#b22234"><rect y="0" width="300" height="20"/><rect y="40" width="300" height="20"/>
<rect y="80" width="300" height="20"/><rect y="120" width="300" height="20"/><rect y="160" width="300" height="20"/></g>
<rect width="120" height="100" fill="#3c3b6e"/>
<g fill="#fff"><path id="s" d="M20,12 l4.7,14.5 -12.3,-9 h15.2 l-12.3,9z"/>
<use href="#s" x="40"/><use href="#s" x="80"/><use href="#s" x="20" y="25"/><use href="#s" x="60" y="25"/>
<use href="#s" y="50"/><use href="#s" x="40" y="50"/><use href="#s" x="80" y="50"/></g>
<circle cx="215" cy="110" r="34" fill="#f4c430" stroke="#333" stroke-width="3"/></svg>
SVG
cat > cartoon.svg <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="280" height="240" viewBox="0 0 280 240">
<rect width="280" height="240" fill="#bfe3f2"/><path d="M0,190 C80,170 200,200 280,180 V240 H0z" fill="#7cc26b" stroke="#234" stroke-width="2.5"/>
<circle cx="230" cy="45" r="22" fill="#ffd84a" stroke="#234" stroke-width="2.5"/>
<ellipse cx="130" cy="150" rx="62" ry="48" fill="#f29e4c" stroke="#234" stroke-width="3"/>
<circle cx="130" cy="82" r="38" fill="#f29e4c" stroke="#234" stroke-width="3"/>
<path d="M100,56 L92,22 L118,46z M160,56 L168,22 L142,46z" fill="#f29e4c" stroke="#234" stroke-width="3" stroke-linejoin="round"/>
<circle cx="116" cy="78" r="9" fill="#fff" stroke="#234" stroke-width="2"/><circle cx="144" cy="78" r="9" fill="#fff" stroke="#234" stroke-width="2"/>
<circle cx="118" cy="80" r="4" fill="#234"/><circle cx="142" cy="80" r="4" fill="#234"/>
<path d="M122,98 Q130,106 138,98" fill="none" stroke="#234" stroke-width="2.5" stroke-linecap="round"/>
<path d="M88,94 L60,90 M88,100 L62,104 M172,94 L200,90 M172,100 L198,104" stroke="#234" stroke-width="1.5"/>
<path d="M190,160 C230,150 240,120 225,105" fill="none" stroke="#234" stroke-width="7" stroke-linecap="round"/>
<path d="M190,160 C230,150 240,120 225,105" fill="none" stroke="#f29e4c" stroke-width="3" stroke-linecap="round"/></svg>
SVG
for s in flag-nordic flag-stars cartoon; do rsvg-convert -b white -o "$s.png" "$s.svg"; done

# Pictures from openclipart-svg and desktop-base, rendered by librsvg: two outline maps drawn in
# hairlines (kept clean, with a JPEG copy only: their noisy copies would be large), a flag, a cartoon
# and a wallpaper.
oc=/usr/share/openclipart/svg
rsvg-convert -b white -w 600 -o map-australia.png "$oc/geography/australia-outline-with-boundaries.svg"
rsvg-convert -b white -w 600 -o map-norway.png "$oc/geography/map_of_norway_jarno_vasa_01.svg"
rsvg-convert -b white -w 300 -o flag-brazil.png "$oc/signs_and_symbols/flags/brazil_flag_rob_lucas_01.svg"
rsvg-convert -b white -w 300 -o cartoon-cat.png "$oc/animals/mammals/cartoon_cat_gerald_g._01.svg"
rsvg-convert -b white -w 320 -o wallpaper.png /usr/share/desktop-base/active-theme/wallpaper/contents/images/1280x800.svg

# A logo: flat-coloured letters in a thin dark outline, whose shades are blends of it and its neighbours.
cat > logo-outlined.svg <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="512" height="200" viewBox="0 0 512 200">
<rect width="512" height="200" fill="#fbe9d9"/>
<g font-family="DejaVu Sans" font-weight="bold" stroke="#1a1a1a" stroke-width="1.2" stroke-linejoin="round">
<text x="256" y="128" font-size="136" text-anchor="middle" fill="#b3261e">Loom</text>
<text x="256" y="184" font-size="44" text-anchor="middle" fill="#2e6f73">TEXTILES</text>
</g></svg>
SVG
inkscape --export-type=png --export-filename=logo-outlined.png -w 512 logo-outlined.svg >/dev/null 2>&1

for f in map-europe-1 map-americas-1 map-hair-1; do mv "$f.png" "${f%-1}.png"; done
# A sign: large black letters on a yellow plate in a black rim (ImageMagick's text drawing); its only
# copies are JPEGs at quality 85 (below) and 30.
convert -size 560x200 xc:white -fill '#f2c500' -stroke black -strokewidth 6 \
  -draw 'roundrectangle 8,8 551,191 20,20' -stroke none -fill black \
  -font /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf -pointsize 110 -gravity center -annotate +0+0 EXIT \
  -depth 8 -type TrueColor sign.png
# The copies: uniform noise with fixed seeds, and JPEG at quality 30 (4:2:0, as cameras and the web save).
$py - map-hair map-europe map-americas diagram lettering contours flag-nordic flag-stars cartoon \
    map-australia map-norway flag-brazil cartoon-cat wallpaper logo-outlined sign <<'PY'
import sys
import numpy as np
from PIL import Image
for k, name in enumerate(sys.argv[1:]):
    im = Image.open(name + ".png").convert("RGB")
    im.save(name + ".png", optimize=True)
    if name == "map-hair":
        continue
    if name == "sign":
        im.save(name + "-q85.jpg", quality=85)
        continue
    if name in ("map-australia", "map-norway"):
        im.save(name + "-q30.jpg", quality=30)
        continue
    a = np.asarray(im).astype(np.int16)
    for amp in (8, 16, 24):
        rng = np.random.default_rng(1000 * amp + k)
        n = rng.integers(-amp, amp + 1, size=a.shape, dtype=np.int16)
        Image.fromarray(np.clip(a + n, 0, 255).astype(np.uint8)).save(f"{name}-n{amp}.png", optimize=True)
    im.save(name + "-q30.jpg", quality=30)
# Cut off the left and the top: flag-brazil by 5 and 3 pixels, map-norway by 3 and 3.
for name, cx, cy in (("flag-brazil", 5, 3), ("map-norway", 3, 3)):
    for src, out in ((name + "-q30.jpg", f"{name}-c{cx}{cy}-q30.png"), (name + ".png", f"{name}-c{cx}{cy}.png")):
        im = Image.open(src).convert("RGB")
        im.crop((cx, cy, im.width, im.height)).save(out, optimize=True)
PY
# The sign's copy at quality 30 by ImageMagick (4:2:0), its plate flat round the letters' blocks.
convert sign.png -quality 30 sign-q30.jpg
# Aliased renders of the same art (no anti-aliasing), each compared with its anti-aliased picture: the
# cartoon and the starred flag through a PDF by Ghostscript's png16m, the Europe map and the diagram
# by pdftoppm with anti-aliasing off. Both paint every pixel a shape touches. Kept clean only.
for s in cartoon flag-stars; do
  rsvg-convert -f pdf -o "$s-al.pdf" "$s.svg"
  gs -q -dNOPAUSE -dBATCH -sDEVICE=png16m -r96 -o "$s-al.png" "$s-al.pdf"
done
pdftoppm -r 150 -png -aa no -aaVector no -singlefile -x 500 -y 60 -W 320 -H 260 worldmap.pdf map-europe-al
pdftoppm -r 150 -png -aa no -aaVector no -singlefile diagram.pdf diagram-al
$py - cartoon-al flag-stars-al map-europe-al diagram-al <<'PY'
import sys
from PIL import Image
for name in sys.argv[1:]:
    Image.open(name + ".png").convert("RGB").save(name + ".png", optimize=True)
PY
# The photo at 160 px high, where its grain, hair and cloth are a few pixels across.
$py - <<'PY'
from PIL import Image
im = Image.open("/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg").convert("RGB")
im.resize((round(im.width * 160 / im.height), 160), Image.LANCZOS).save("photo-hopper.png", optimize=True)
PY
cp ./*.png ./*.jpg "$here/"
ls -l "$here"
