#!/usr/bin/env bash
# Remakes the PostScript and EPS files of this folder with the producers Debian ships:
# python3-matplotlib, asymptote, a2ps, enscript, groff, ghostscript (ps2write, eps2write) and
# texlive's latex + dvips with the Type 1 Computer Modern fonts. Run it from anywhere.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export SOURCE_DATE_EPOCH=1700000000

# A short text for the listing and typesetting producers.
cat > listing.c <<'TXT'
/* A listing: fixed columns, tabs and a long line. */
#include <stdio.h>

int main(void) {
	int total = 0;
	for (int k = 0; k < 10; ++k) {
		total += k * k;	/* squares */
	}
	printf("total = %d\n", total);
	return 0;
}
TXT

# Matplotlib: one figure with TrueType text as Type 42 and once as Type 3.
for t in 42 3; do
  /usr/bin/python3 - "$t" <<'PY'
import sys
import matplotlib
matplotlib.use("ps")
import matplotlib.pyplot as plt
t = int(sys.argv[1])
matplotlib.rcParams["ps.fonttype"] = t
matplotlib.rcParams["svg.hashsalt"] = "eps"
fig, ax = plt.subplots(figsize=(3, 2))
ax.plot([0, 1, 2, 3], [1, 3, 2, 4], "o-", color="tab:blue")
ax.bar([0.5, 1.5, 2.5], [1, 2, 1.5], width=0.4, color="tab:orange")
ax.set_title("Sales by quarter")
ax.set_xlabel("quarter")
ax.set_ylabel("units")
fig.tight_layout()
fig.savefig(f"matplotlib_type{t}.eps")
PY
done

# Asymptote: shapes, a gradient and a label.
cat > shapes.asy <<'ASY'
size(150, 100);
fill(box((0, 0), (4, 2)), lightyellow);
draw(box((0, 0), (4, 2)), blue + 1bp);
filldraw(circle((1, 1), 0.7), red, black);
axialshade(box((2.2, 0.3), (3.8, 1.7)), green, (2.2, 0), blue, (3.8, 0));
draw((0, 0) -- (4, 2), dashed);
label("Asymptote", (2, 2.3));
ASY
asy -f eps -o asymptote shapes.asy

# Asymptote's latticeshade: a function-based shading over a 2 x 2 table of colours, read between them.
cat > lattice.asy <<'ASY'
size(60, 60);
latticeshade(unitsquare, new pen[][] {{red, green}, {blue, yellow}});
ASY
asy -f eps -o asymptote_lattice lattice.asy

# a2ps and enscript listings on A4 (enscript's turned to landscape, two columns).
a2ps -q --medium=A4 -o a2ps.ps listing.c
enscript -q -M A4 -r -2 -o enscript.ps listing.c

# groff: a short ms document with A4 paper and no bounding box.
cat > note.ms <<'MS'
.TL
A Short Note
.PP
The quick brown fox jumps over the lazy dog. We take away our words and set
them again, so that the spaces between words show in the output.
.PP
A second paragraph in
.B bold
and
.I italic
type, with a few more words to fill the line.
MS
groff -ms -dpaper=a4 -P-pa4 -Tps note.ms > groff.ps

# Ghostscript's own writers, on a small page of shapes, text and an image.
cat > page.ps <<'PS'
%!PS
<< /PageSize [300 200] >> setpagedevice
0.9 0.2 0.2 setrgbcolor 20 20 120 80 rectfill
0 0 1 setrgbcolor 4 setlinewidth 160 20 moveto 280 100 lineto stroke
/Times-Roman findfont 18 scalefont setfont 0 setgray 20 140 moveto (Ghostscript writes this) show
gsave 160 110 translate 100 60 scale
8 8 8 [8 0 0 -8 0 8] {<00ff00ff00ff00ffff00ff00ff00ff00>} image grestore
showpage
PS
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=ps2write -sOutputFile=ps2write.ps page.ps
cat > card.eps <<'PS'
%!PS-Adobe-3.0 EPSF-3.0
%%BoundingBox: 0 0 240 150
0.3 0.3 0.3 setrgbcolor 2 setlinewidth 5 5 230 140 rectstroke
/Helvetica-Bold findfont 16 scalefont setfont 20 110 moveto (Visiting Card) show
/Helvetica findfont 10 scalefont setfont 20 90 moveto (someone@example.org) show
gsave 150 20 translate 70 70 scale
16 16 8 [16 0 0 -16 0 16] {<
0011223344556677 8899aabbccddeeff 0011223344556677 8899aabbccddeeff
>} image grestore
showpage
PS
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=eps2write -sOutputFile=eps2write.eps card.eps

# A tiling pattern through eps2write: its prologue turns the page's transfer functions into
# procedures that name a local `M` after the content operator `M` is defined.
cat > tile.eps <<'PS'
%!PS-Adobe-3.0 EPSF-3.0
%%BoundingBox: 0 0 60 40
<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10
   /PaintProc { pop 1 0 0 setrgbcolor 0 0 5 5 rectfill } >> matrix makepattern setpattern
5 5 50 30 rectfill
PS
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=eps2write -sOutputFile=eps2write_pattern.eps tile.eps

# TeX math through dvips with the Type 1 fonts embedded.
cat > math.tex <<'TEX'
\documentclass{article}
\pagestyle{empty}
\begin{document}
The sum $\sum_{n=1}^{\infty} \frac{1}{n^2} = \frac{\pi^2}{6}$ and
$\sqrt{\alpha + \beta} \le \gamma$ hold for $x \in \mathbf{R}$.
\[ \int_0^\infty e^{-x^2}\,dx = \frac{\sqrt{\pi}}{2} \]
\end{document}
TEX
latex -interaction=batchmode math.tex > /dev/null
dvips -q -E -Ppdf -o dvips_math.eps math.dvi

# A TikZ pattern through dvips: pgf defines the pattern's procedure in globaldict inside a save.
cat > tikzpat.tex <<'TEX'
\documentclass{article}
\usepackage{tikz}
\usetikzlibrary{patterns}
\pagestyle{empty}
\begin{document}
\begin{tikzpicture}
\fill[pattern=north east lines,pattern color=orange] (0,0) rectangle (2,1);
\end{tikzpicture}
\end{document}
TEX
latex -interaction=batchmode tikzpat.tex > /dev/null
dvips -q -o dvips_tikz_pattern.ps tikzpat.dvi

# A TikZ picture of the standalone class through dvips: with the fadings library, pgf draws its
# fading forms (meant for pdfmark) before the page's setpagedevice, which erases them.
cat > tikzstand.tex <<'TEX'
\documentclass[tikz,border=4pt]{standalone}
\usetikzlibrary{fadings}
\begin{document}
\begin{tikzpicture}
\shade[left color=red,right color=blue] (0,0) rectangle (2,1);
\draw[line width=0.1pt] (0,-0.2) -- (2,-0.2);
\fill[green!60!black] (2.6,0.5) circle (0.4);
\end{tikzpicture}
\end{document}
TEX
latex -interaction=batchmode tikzstand.tex > /dev/null
dvips -q -o dvips_tikz_standalone.ps tikzstand.dvi

for f in matplotlib_type42.eps matplotlib_type3.eps asymptote.eps asymptote_lattice.eps a2ps.ps enscript.ps groff.ps ps2write.ps \
         eps2write.eps eps2write_pattern.eps dvips_math.eps dvips_tikz_pattern.ps \
         dvips_tikz_standalone.ps; do
  cp "$f" "$here/$f"
done
ls -l "$here"
