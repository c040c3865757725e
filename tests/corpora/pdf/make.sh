#!/bin/bash
# Remakes the PDF import corpus from everyday producers (Debian packages: libreoffice, chromium,
# inkscape, python3-matplotlib, groff, ghostscript, img2pdf). Run from anywhere; writes next to itself.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$here/src
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work SOURCE_DATE_EPOCH=1700000000

# LibreOffice Writer, Draw and Impress.
for f in writer.html draw.fodg impress.fodp; do cp "$src/$f" "$work/"; done
(cd "$work" && soffice --headless --convert-to pdf:writer_pdf_Export writer.html >/dev/null 2>&1)
(cd "$work" && soffice --headless --convert-to pdf:draw_pdf_Export draw.fodg >/dev/null 2>&1)
(cd "$work" && soffice --headless --convert-to pdf:impress_pdf_Export impress.fodp >/dev/null 2>&1)
cp "$work/writer.pdf" "$here/lo_writer.pdf"
cp "$work/draw.pdf" "$here/lo_draw.pdf"
cp "$work/impress.pdf" "$here/lo_impress.pdf"

# Chromium (Skia) printing a page.
sandbox=()
[ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
chromium --headless "${sandbox[@]}" --disable-gpu --no-pdf-header-footer --print-to-pdf="$here/chromium.pdf" \
  "file://$src/chromium.html" >/dev/null 2>&1

# Inkscape (cairo).
inkscape "$src/inkscape.svg" --export-type=pdf --export-filename="$here/inkscape.pdf" >/dev/null 2>&1

# Matplotlib.
/usr/bin/python3 "$src/mpl_figure.py" "$here/matplotlib.pdf"

# groff (gropdf) with tbl, eqn and pic: the standard fonts are named, not embedded.
groff -t -e -p -ms -Tpdf "$src/groff.ms" > "$here/groff.pdf"

# Ghostscript pdfwrite, fonts left unembedded, zero-width lines.
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dEmbedAllFonts=false -dSubsetFonts=false \
  -sOutputFile="$here/gs_pdfwrite.pdf" "$src/gs.ps"

# Ghostscript pdfwrite keeping a bitmap font as Type 3 glyphs that paint stencils.
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$here/gs_type3.pdf" "$src/gs_type3.ps"

# img2pdf wrapping a JPEG that Ghostscript draws.
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=jpeg -r36 -dJPEGQ=60 -sOutputFile="$work/page.jpg" "$src/gs.ps"
img2pdf --producer "" --creationdate "2023-11-14" --moddate "2023-11-14" -o "$here/img2pdf.pdf" "$work/page.jpg"

# Matplotlib's default Type 3 text: glyph procedures that fill DejaVu Sans outlines.
/usr/bin/python3 "$src/mpl_type3.py" "$here/mpl_type3.pdf"

# TeX's bitmap fonts as Type 3 glyphs that paint stencils: pdfTeX with an empty font map (PK fonts
# at 600 dpi, made by mktexpk), and latex + dvips with an empty map through Ghostscript's ps2pdf.
cp "$src/tex_type3.tex" "$work/"
: > "$work/empty.map"
(cd "$work" && pdflatex -interaction=batchmode '\pdfmapfile{empty.map}\pdfpkresolution=600\input{tex_type3}' >/dev/null)
cp "$work/tex_type3.pdf" "$here/tex_type3.pdf"
(cd "$work" && latex -interaction=batchmode tex_type3.tex >/dev/null && dvips -q -u /dev/null -D 600 -o tex_type3.ps tex_type3.dvi &&
  ps2pdf tex_type3.ps dvips_type3.pdf)
cp "$work/dvips_type3.pdf" "$here/dvips_type3.pdf"
ls -l "$here"/*.pdf
