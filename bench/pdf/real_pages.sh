#!/bin/bash
# Import time and peak memory on real pages against the interpreter's structured-text run of the
# same pages, in one binary (same baseline), and `mutool draw -F stext` beside it.
#   bench/pdf/real_pages.sh BUILD_DIR [REPEATS] FILE:FIRST:LAST ...
# Default files: pgfmanual.pdf (PGFMANUAL=path, from texlive-pictures-doc) pages 181-200 and
# bashref.pdf pages 21-40. Prints the best time and the largest peak of REPEATS runs (default 5).
set -eu
if [[ $# -lt 1 || "$1" == -h || "$1" == --help ]]; then
  echo "usage: bench/pdf/real_pages.sh BUILD_DIR [REPEATS] FILE:FIRST:LAST ..."
  [[ $# -ge 1 ]] && exit 0 || exit 2
fi
bin="$1/bench/pdf/bench_pdf_pages"
shift
reps=5
if [[ $# -gt 0 && "$1" =~ ^[0-9]+$ ]]; then reps=$1; shift; fi
sets=("$@")
if [[ ${#sets[@]} -eq 0 ]]; then
  sets=("${PGFMANUAL:-/tmp/pdfin_docs/pgfmanual.pdf}:181:200" "/usr/share/doc/bash/bashref.pdf:21:40")
fi
uptime
for s in "${sets[@]}"; do
  IFS=: read -r file first last <<<"$s"
  [[ -f "$file" ]] || { echo "missing $file"; continue; }
  declare -A best=() peak=()
  for ((r = 0; r < reps; ++r)); do
    for mode in stext live outlines; do
      read -r _ ms _ mb _ < <("$bin" "$file" "$first" "$last" "$mode")
      if [[ -z "${best[$mode]:-}" ]] || (( $(echo "$ms < ${best[$mode]}" | bc) )); then best[$mode]=$ms; fi
      if [[ -z "${peak[$mode]:-}" ]] || (( $(echo "$mb > ${peak[$mode]}" | bc) )); then peak[$mode]=$mb; fi
    done
  done
  mu=$( { /usr/bin/time -f "%M" mutool draw -q -F stext -o /dev/null "$file" "$first-$last" >/dev/null; } 2>&1 | tail -1)
  printf '%s pages %s-%s\n' "$(basename "$file")" "$first" "$last"
  for mode in stext live outlines; do
    printf '  %-8s %8.1f ms (%.2fx)  %6.1f MB (%.2fx)\n' "$mode" "${best[$mode]}" \
      "$(echo "${best[$mode]} / ${best[stext]}" | bc -l)" "${peak[$mode]}" "$(echo "${peak[$mode]} / ${peak[stext]}" | bc -l)"
  done
  printf '  mutool draw -F stext peak %.1f MB\n' "$(echo "$mu / 1024" | bc -l)"
  unset best peak
done
uptime
