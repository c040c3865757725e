#!/bin/bash
# Writes the imported document (JSON and notes) of every page of every PDF of the corpora and the
# PDF test fixtures, live and as outlines, one file each, so two builds' imports can be compared:
#   bench/pdf/import_json.sh BENCH_PDF_PAGES OUT_DIR      then      diff -r OLD_DIR NEW_DIR
set -u
if [[ $# -ne 2 || "$1" == -h || "$1" == --help ]]; then
  echo "usage: bench/pdf/import_json.sh BENCH_PDF_PAGES OUT_DIR   (then diff -r OLD_DIR NEW_DIR)"
  [[ $# -eq 1 && ( "$1" == -h || "$1" == --help ) ]] && exit 0 || exit 2
fi
bin=$1 out=$2
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
mkdir -p "$out"
for f in "$root"/tests/corpora/pdf*/*.pdf "$root"/tests/engine/pdf/fixtures/*.pdf; do
  name=$(basename "$(dirname "$f")")_$(basename "$f" .pdf)
  pages=$(pdfinfo "$f" 2>/dev/null | awk '/^Pages:/ {print $2}')
  [ -n "$pages" ] && [ "$pages" -ge 1 ] || pages=1
  for mode in live outlines; do
    "$bin" "$f" 1 "$pages" "$mode" "$out/$name.$mode.json" > /dev/null 2> "$out/$name.$mode.err"
    echo "exit $?" >> "$out/$name.$mode.err"
  done
done
