#!/bin/bash
# Import CPU time and peak memory on real pages from commercial producers against `mutool draw -F
# stext` on the same pages: its peak memory measured on mutool itself, its CPU time on the same
# structured-text run in this binary (mutool's own is counted in 10 ms steps).
#   bench/pdf/real_corpus.sh BUILD_DIR [PAGES] [DIR]
# PAGES: the first pages of each file (default 3); DIR: default ../shared/corpora/real/pdf beside
# the project. Prints per file the best CPU time and the largest peak of 3 runs of each mode, their
# ratios to mutool's, and the medians of the ratios.
set -eu
if [[ $# -lt 1 || "$1" == -h || "$1" == --help ]]; then
  echo "usage: bench/pdf/real_corpus.sh BUILD_DIR [PAGES] [DIR]"
  [[ $# -ge 1 ]] && exit 0 || exit 2
fi
bin="$1/bench/pdf/bench_pdf_pages"
pages=${2:-3}
dir=${3:-"$(cd "$(dirname "$0")/../.." && pwd)/../shared/corpora/real/pdf"}
command -v mutool >/dev/null || { echo "mutool is missing (Debian's mupdf-tools)"; exit 2; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is missing (Debian's time)"; exit 2; }
[[ -d "$dir" ]] || { echo "no $dir"; exit 2; }
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
median() { sort -g | awk '{a[NR]=$1} END {if (NR == 0) print 0; else if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
declare -a r_live_cpu=() r_out_cpu=() r_live_mem=() r_out_mem=()
printf '%-44s %9s %9s %9s %7s %7s %7s  %s\n' file mutool-ms live-ms outl-ms mut-MB live-MB outl-MB "ratios cpu live/outl, mem live/outl"
for f in "$dir"/*.pdf; do
  n=$(qpdf --show-npages "$f" 2>/dev/null || echo 1)
  last=$(( n < pages ? n : pages ))
  best_mu=; peak_mu=
  for r in 1 2 3; do
    /usr/bin/time -f "%M" -o "$tmp" mutool draw -q -F stext -o /dev/null "$f" "1-$last" >/dev/null 2>&1
    m=$(tail -1 "$tmp")
    [[ -z "$peak_mu" ]] || (( m > peak_mu )) && peak_mu=$m
    # mutool's CPU time is counted in 10 ms steps: the same interpreter run in this binary counts it
    # to the microsecond.
    read -r _ _ _ _ _ c _ < <("$bin" "$f" 1 "$last" stext)
    [[ -z "$best_mu" ]] || (( $(echo "$c < $best_mu" | bc) )) && best_mu=$c
  done
  declare -A cpu=() mem=()
  for mode in live outlines; do
    for r in 1 2 3; do
      read -r _ _ _ mb _ c _ < <("$bin" "$f" 1 "$last" "$mode")
      [[ -z "${cpu[$mode]:-}" ]] || (( $(echo "$c < ${cpu[$mode]}" | bc) )) && cpu[$mode]=$c
      [[ -z "${mem[$mode]:-}" ]] || (( $(echo "$mb > ${mem[$mode]}" | bc) )) && mem[$mode]=$mb
    done
  done
  mu_mb=$(echo "$peak_mu / 1024" | bc -l)
  lc=$(echo "${cpu[live]} / $best_mu" | bc -l); oc=$(echo "${cpu[outlines]} / $best_mu" | bc -l)
  lm=$(echo "${mem[live]} / $mu_mb" | bc -l); om=$(echo "${mem[outlines]} / $mu_mb" | bc -l)
  r_live_cpu+=("$lc"); r_out_cpu+=("$oc"); r_live_mem+=("$lm"); r_out_mem+=("$om")
  printf '%-44s %9.1f %9.1f %9.1f %7.1f %7.1f %7.1f  %.2f %.2f  %.2f %.2f\n' "$(basename "$f" | cut -c1-44)" "$best_mu" \
    "${cpu[live]}" "${cpu[outlines]}" "$mu_mb" "${mem[live]}" "${mem[outlines]}" "$lc" "$oc" "$lm" "$om"
  unset cpu mem
done
printf 'median ratio to mutool: CPU live %.2f, outlines %.2f; peak memory live %.2f, outlines %.2f\n' \
  "$(printf '%s\n' "${r_live_cpu[@]}" | median)" "$(printf '%s\n' "${r_out_cpu[@]}" | median)" \
  "$(printf '%s\n' "${r_live_mem[@]}" | median)" "$(printf '%s\n' "${r_out_mem[@]}" | median)"
