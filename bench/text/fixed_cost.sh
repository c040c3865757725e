#!/bin/bash
# What a whole process costs before and after a change, old and new builds alternating in the same
# minute: the import of small live-text cards (bench_pdf_pages FILE 1 1 live) against `mutool draw
# -F stext` of the same page (first a page of one line of Helvetica, made here: nearly all of its
# cost is the process's fixed cost, the font catalogue's start included), and text pages imported and drawn at 300 dpi on one thread
# (render_page NAME 1 1 fresh nohash) against `pdftoppm -r 300`. Prints the least and the median
# user+system CPU in ms of RUNS runs (default 9) of each; with `callgrind`, the instruction counts of
# one run of each build instead (repeatable on a loaded machine).
#   bench/text/fixed_cost.sh OLD_BUILD NEW_BUILD [RUNS | callgrind]
# Each build's programs run once first: a build's first process fills the per-user font caches
# (and a process of another program of the same build refills them).
set -eu
if [[ $# -lt 2 || "$1" == -h || "$1" == --help ]]; then
  echo "usage: bench/text/fixed_cost.sh OLD_BUILD NEW_BUILD [RUNS | callgrind]"
  [[ $# -ge 1 && ( "$1" == -h || "$1" == --help ) ]] && exit 0 || exit 2
fi
old=$1 new=$2 mode=${3:-9}
root=$(cd "$(dirname "$0")/../.." && pwd)
real=$root/../shared/corpora/real/pdf
cards=(shota-munemoto_business-card-business-card Khaleel315_Business-Card-business-card
       Preclinica-Services_business_card-Preclinica_Services_Business_Card)
pages=("text_r_intro /usr/share/R/doc/manual/R-intro.pdf 5" "a4_groff $root/tests/corpora/pdf/groff.pdf 1"
       "text_bashref /usr/share/doc/bash/bashref.pdf 21")
for b in "$old" "$new"; do
  for p in bench/pdf/bench_pdf_pages bench/render/render_page; do
    [[ -x "$b/$p" ]] || { echo "no $b/$p (build the bench_pdf_pages and render_page targets)"; exit 2; }
  done
done
cpu() {
  local t
  t=$( ( "$@" >/dev/null 2>&1 || exit 1; times ) | tail -1) || return 1
  awk '{ for (i = 1; i <= 2; ++i) { split($i, p, /[ms]/); s += p[1] * 60 + p[2] } printf "%.0f\n", s * 1000 }' <<<"$t"
}
instructions() {
  local f
  f=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" >/dev/null 2>"$f" || { rm -f "$f"; return 1; }
  awk '/Collected/ {print $4}' "$f"
  rm -f "$f"
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
least_median() { printf '%s/%s' "$(printf '%s\n' "$@" | sort -g | head -1)" "$(printf '%s\n' "$@" | median)"; }
# One row: a label, then the old, new and reference commands separated by "--".
row() {
  local label=$1 i
  shift
  local -a a=() b=() c=() o=() n=() r=()
  while [[ $1 != -- ]]; do a+=("$1"); shift; done; shift
  while [[ $1 != -- ]]; do b+=("$1"); shift; done; shift
  c=("$@")
  "${a[@]}" >/dev/null 2>&1 || true
  "${b[@]}" >/dev/null 2>&1 || true
  if [[ $mode == callgrind ]]; then
    printf '%-14s %14s %14s %14s\n' "$label" "$(instructions "${a[@]}")" "$(instructions "${b[@]}")" \
      "$(instructions "${c[@]}")"
    return
  fi
  for ((i = 0; i < mode; i++)); do
    o+=("$(cpu "${a[@]}")"); n+=("$(cpu "${b[@]}")"); r+=("$(cpu "${c[@]}")")
  done
  printf '%-14s %14s %14s %14s\n' "$label" "$(least_median "${o[@]}")" "$(least_median "${n[@]}")" \
    "$(least_median "${r[@]}")"
}
if [[ $mode == callgrind ]]; then
  printf '%-14s %14s %14s %14s   %s\n' item old new reference "(instructions of one run)"
else
  printf '%-14s %14s %14s %14s   %s\n' item old new reference "(least/median CPU ms of $mode)"
fi
tiny=$(mktemp --suffix=.pdf)
trap 'rm -f "$tiny"' EXIT
python3 - "$tiny" <<'PY'
import sys
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>"]
text = b"BT /F1 18 Tf 20 40 Td (Hello, tiny page) Tj ET"
objs.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text))
objs.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
out, offsets = b"%PDF-1.4\n", []
for i, o in enumerate(objs):
    offsets.append(len(out))
    out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, o)
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "wb").write(out)
PY
row tiny_helvetica "$old/bench/pdf/bench_pdf_pages" "$tiny" 1 1 live -- \
  "$new/bench/pdf/bench_pdf_pages" "$tiny" 1 1 live -- mutool draw -q -F stext -o /dev/null "$tiny" 1
if [[ -d "$real" ]]; then
  for c in "${cards[@]}"; do
    [[ -f "$real/$c.pdf" ]] || continue
    row "${c:0:14}" "$old/bench/pdf/bench_pdf_pages" "$real/$c.pdf" 1 1 live -- \
      "$new/bench/pdf/bench_pdf_pages" "$real/$c.pdf" 1 1 live -- mutool draw -q -F stext -o /dev/null "$real/$c.pdf" 1
  done
else
  echo "no $real: the cards are skipped"
fi
for p in "${pages[@]}"; do
  read -r name file page <<<"$p"
  [[ -f "$file" ]] || { echo "$name: no $file"; continue; }
  row "$name" "$old/bench/render/render_page" "$name" 1 1 fresh nohash -- \
    "$new/bench/render/render_page" "$name" 1 1 fresh nohash -- pdftoppm -r 300 -f "$page" -l "$page" "$file"
done
