#!/bin/bash
# Remakes cmake/link_order.txt, the functions an import runs, which the release link places side by
# side (cmake/link_order.cmake): the pages of code a process touches are then few, not spread over
# the whole program.
#   bench/pdf/link_order.sh BUILD [OUT]
# BUILD holds bench/pdf/bench_pdf_pages. Each file of tests/corpora/pdf and of real/pdf-small beside
# the project (first pages up to 3) and the text pages of bench/render/page_hashes.sh are imported
# under callgrind, live and as outlines, with a warm private font cache; OUT (default
# cmake/link_order.txt) gets every function of the program that ran: first those that ran in the most
# imports (start-up, catalogue, the interpreter's core), so that an import touches the fewest pages,
# then by instructions.
# The files measured by bench/pdf/mutool_ratio.sh (real/pdf) are left out, so that the bench does
# not measure the files the order was made from.
set -eu
[[ $# -ge 1 && "$1" != -h && "$1" != --help ]] || { echo "usage: bench/pdf/link_order.sh BUILD [OUT]"; [[ $# -ge 1 ]] && exit 0 || exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$1/bench/pdf/bench_pdf_pages" out=${2:-"$root/cmake/link_order.txt"}
[[ -x "$bin" ]] || { echo "no $bin"; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind is missing (Debian's valgrind)"; exit 2; }
command -v qpdf >/dev/null || { echo "qpdf is missing (Debian's qpdf)"; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"
files=("$root"/tests/corpora/pdf/*.pdf)
[[ -d "$root/../shared/corpora/real/pdf-small" ]] && files+=("$root"/../shared/corpora/real/pdf-small/*.pdf)
rows=()
for f in "${files[@]}"; do
  n=$(qpdf --show-npages "$f" 2>/dev/null || echo 1)
  rows+=("$f 1 $(( n < 3 ? n : 3 ))")
done
for row in "/usr/share/R/doc/manual/R-intro.pdf 5" "/usr/share/doc/bash/bashref.pdf 21"; do
  read -r f p <<<"$row"
  [[ -f "$f" ]] && rows+=("$f $p $p")
done
"$bin" "${files[0]}" 1 1 live >/dev/null 2>&1 || true  # fills the font caches
i=0
for row in "${rows[@]}"; do
  read -r f first last <<<"$row"
  for mode in live outlines; do
    valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/cg.$i" \
      "$bin" "$f" "$first" "$last" "$mode" >/dev/null 2>&1 || echo "failed: $f $mode" >&2
    i=$((i + 1))
  done
done
# Each function of the program that ran: the runs it ran in and its self instructions over them.
for cg in "$work"/cg.*; do
  callgrind_annotate --threshold=100 "$cg" 2>/dev/null | grep -F "[$(realpath "$bin")]" |
    sed -E 's/^ *([0-9,]+) .* [^ ]*:([^ :]+) \[[^]]*\]$/\1 \2/' | tr -d , | sed -E "s/'[0-9]+$//" |
    sed -E 's/\.localalias$//' | grep -E ' [A-Za-z_.$][A-Za-z0-9_.$]*$' | awk '!seen[$2]++' || true
done | awk '{runs[$2] += 1; ir[$2] += $1} END {for (f in ir) print runs[f], ir[f], f}' | sort -k1,1nr -k2,2nr -k3,3 |
  # A complete-object constructor or destructor (C1, D1) is often an alias in the section of the
  # base-object one (C2, D2): both names are listed.
  awk '{print $3; alt = $3; if (sub(/C1E/, "C2E", alt) || sub(/D1E/, "D2E", alt)) print alt}' |
  awk '!seen[$0]++' > "$out"
echo "$(wc -l < "$out") functions in $out"
