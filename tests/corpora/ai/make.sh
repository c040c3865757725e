#!/bin/sh
# Remakes the Illustrator-shaped corpus. No program that writes Illustrator files installs on
# Debian, so make.py writes each file itself: a one-page PDF whose page draws the art (the reference)
# and keeps the same art as Illustrator private data, or an EPS file whose PostScript body draws it. Needs python3 and fonts-urw-base35 (the
# Helvetica metrics of the text page).
set -e
cd "$(dirname "$0")"
python3 make.py

# The one Illustrator writer Debian has: Ghostscript's ps2ai.ps, run by pstoedit, writes the older
# PostScript format (Illustrator 3). Its reference is Ghostscript's reading of the same file.
if command -v pstoedit > /dev/null; then
  work=$(mktemp -d)
  cat > "$work/art.ps" <<'PS'
%!PS
<< /PageSize [300 200] >> setpagedevice
0.2 0.4 0.8 setrgbcolor 20 20 120 80 rectfill
0.9 0.6 0.1 setrgbcolor newpath 220 100 50 0 360 arc closepath fill
0 setgray 3 setlinewidth 20 150 moveto 100 190 200 110 280 160 curveto stroke
/Helvetica findfont 18 scalefont setfont 30 120 moveto (Badge 42) show
showpage
PS
  pstoedit -q -f ps2ai "$work/art.ps" ps2ai.ai
  rm -rf "$work"

  # GNU libplot (pstoedit's plot-ai) writes Illustrator 5 layers into a body whose procsets it
  # doesn't include: no PostScript reader draws it, the layers are all there is. Its text would be
  # of the legacy kind, so its source has none; the source is kept as the reference.
  cat > libplot.ps <<'PS'
%!PS
<< /PageSize [300 200] >> setpagedevice
0.2 0.4 0.8 setrgbcolor 20 20 120 80 rectfill
0.9 0.6 0.1 setrgbcolor newpath 220 100 50 0 360 arc closepath fill
0 setgray 3 setlinewidth 20 150 moveto 100 190 200 110 280 160 curveto stroke
showpage
PS
  pstoedit -q -f plot-ai libplot.ps libplot.ai
  # libplot stamps the time it wrote the file: keep the file the same from run to run.
  sed -i 's/^%%CreationDate: .*/%%CreationDate: (1 Jan 2026) (00:00:00)/' libplot.ai
fi
