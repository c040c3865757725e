#!/bin/bash
# The hashes of page_hashes for every file of the real corpora (real/pdf, real/pdf-small), first
# pages up to 3, and the text pages of bench/render/vs_pdftoppm.sh, live and as outlines, one line each, so that two builds can be compared with diff:
#   bench/render/page_hashes.sh BUILD_DIR OUT_FILE [CORPUS_DIR]
set -u
if [[ $# -lt 2 || "$1" == -h || "$1" == --help ]]; then
  echo "usage: bench/render/page_hashes.sh BUILD_DIR OUT_FILE [CORPUS_DIR]"
  [[ $# -ge 1 && ( "$1" == -h || "$1" == --help ) ]] && exit 0 || exit 2
fi
bin="$1/bench/render/page_hashes" out=$2
real=${3:-"$(cd "$(dirname "$0")/../.." && pwd)/../shared/corpora/real"}
[[ -x "$bin" ]] || { echo "no $bin (build the page_hashes target)"; exit 2; }
[[ -d "$real/pdf" ]] || { echo "no $real/pdf"; exit 2; }
: > "$out"
for f in "$real"/pdf/*.pdf "$real"/pdf-small/*.pdf; do
  n=$(qpdf --show-npages "$f" 2>/dev/null || echo 1)
  last=$(( n < 3 ? n : 3 ))
  for mode in live outlines; do
    "$bin" "$f" 1 "$last" "$mode" 2>/dev/null | sed "s|^|$(basename "$f") $mode |" >> "$out" || echo "$(basename "$f") $mode failed" >> "$out"
  done
done
root=$(cd "$(dirname "$0")/../.." && pwd)
for row in "/usr/share/R/doc/manual/R-intro.pdf 5" "$root/tests/corpora/pdf/groff.pdf 1" "/usr/share/doc/bash/bashref.pdf 21"; do
  read -r f p <<<"$row"
  [[ -f "$f" ]] || { echo "$(basename "$f") missing" >> "$out"; continue; }
  for mode in live outlines; do
    "$bin" "$f" "$p" "$p" "$mode" 2>/dev/null | sed "s|^|$(basename "$f"):$p $mode |" >> "$out" || echo "$(basename "$f") $mode failed" >> "$out"
  done
done
