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
fi
