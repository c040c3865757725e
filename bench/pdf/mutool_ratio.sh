#!/bin/bash
# Our import against `mutool draw -F stext` on the same pages, whole process against whole process
# (start-up, font catalogue and exit included): user+system CPU and peak resident set of each.
#   bench/pdf/mutool_ratio.sh BUILD [OLD_BUILD] [-r RUNS] [-p PAGES] [-d DIR]
# BUILD (and OLD_BUILD) hold bench/pdf/bench_pdf_pages; BUILD also bench/pdf/bench_pdf_process.
# RUNS rounds (default 5), in each round mutool, then each mode of the new and the old build
# alternating, per file, so both builds meet the same load. PAGES: the first pages of each file
# (default 3). DIR: default ../shared/corpora/real/pdf beside the project. Per file the least CPU
# time (a loaded machine only adds to it) and the largest peak of the runs; then the medians over the
# files of the ratios to mutool.
# Each build gets its own empty font caches (a build's first process fills them; the warm-up run
# of each file is not counted), so other programs on the machine sharing the user's cache do not
# refill it between runs.
set -eu
usage() { echo "usage: bench/pdf/mutool_ratio.sh BUILD [OLD_BUILD] [-r RUNS] [-p PAGES] [-d DIR]"; }
[[ $# -ge 1 && "$1" != -h && "$1" != --help ]] || { usage; [[ $# -ge 1 ]] && exit 0 || exit 2; }
new=$1; shift
old=
if [[ $# -gt 0 && "$1" != -* ]]; then old=$1; shift; fi
runs=5 pages=3 dir="$(cd "$(dirname "$0")/../.." && pwd)/../shared/corpora/real/pdf"
while [[ $# -gt 0 ]]; do
  case $1 in
    -r) runs=$2; shift 2 ;;
    -p) pages=$2; shift 2 ;;
    -d) dir=$2; shift 2 ;;
    *) usage; exit 2 ;;
  esac
done
proc="$new/bench/pdf/bench_pdf_process"
command -v mutool >/dev/null || { echo "mutool is missing (Debian's mupdf-tools)"; exit 2; }
command -v qpdf >/dev/null || { echo "qpdf is missing (Debian's qpdf)"; exit 2; }
[[ -d "$dir" ]] || { echo "no $dir"; exit 2; }
builds=(new) ; bin_new="$new/bench/pdf/bench_pdf_pages"
[[ -n "$old" ]] && { builds+=(old); bin_old="$old/bench/pdf/bench_pdf_pages"; }
for b in "${builds[@]}"; do v=bin_$b; [[ -x "${!v}" ]] || { echo "no ${!v}"; exit 2; }; done
[[ -x "$proc" ]] || { echo "no $proc (build the bench_pdf_process target)"; exit 2; }
# A freshly linked program's cached pages are as the linker wrote them, and a fault maps more of them
# than of pages read in by readahead (up to 1 MB more peak for the same binary): each build's program
# is dropped from the page cache first, to be read in as an installed program is.
for b in "${builds[@]}"; do
  v=bin_$b
  python3 -c 'import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY); os.fdatasync(fd); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)' "${!v}" ||
    echo "could not drop ${!v} from the page cache"
done
caches=$(mktemp -d)
trap 'rm -rf "$caches"' EXIT
median() { sort -g | awk '{a[NR]=$1} END {if (NR == 0) print 0; else if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
# One measured process: "CPU_MS PEAK_MB".
measure() {
  local b=$1 mode=$2 f=$3 last=$4
  if [[ $b == mutool ]]; then
    "$proc" mutool draw -q -F stext -o /dev/null "$f" "1-$last"
  else
    local v=bin_$b
    XDG_CACHE_HOME="$caches/$b" "$proc" "${!v}" "$f" 1 "$last" "$mode"
  fi
}
cols=(mutool new_live new_outlines)
[[ -n "$old" ]] && cols+=(old_live old_outlines)
declare -A ratios=()
uptime
printf '%-36s' file
for c in "${cols[@]}"; do printf ' %13s' "$c"; done
printf '   (least CPU ms / peak MB; ratio to mutool)\n'
for f in "$dir"/*.pdf; do
  n=$(qpdf --show-npages "$f" 2>/dev/null || echo 1)
  last=$(( n < pages ? n : pages ))
  for b in "${builds[@]}"; do for m in live outlines; do measure "$b" "$m" "$f" "$last" >/dev/null || true; done; done
  declare -A cpu=() mem=()
  for ((r = 0; r < runs; ++r)); do
    for c in "${cols[@]}"; do
      if [[ $c == mutool ]]; then out=$(measure mutool - "$f" "$last") || { echo "mutool failed on $f"; continue; }
      else out=$(measure "${c%%_*}" "${c#*_}" "$f" "$last") || { echo "$c failed on $f"; continue; }
      fi
      read -r ms mb <<<"$out"
      cpu[$c]="${cpu[$c]:-} $ms"
      if [[ -z "${mem[$c]:-}" ]] || (( $(echo "$mb > ${mem[$c]}" | bc) )); then mem[$c]=$mb; fi
    done
  done
  printf '%-36s' "$(basename "$f" .pdf | cut -c1-36)"
  declare -A best=()
  for c in "${cols[@]}"; do
    best[$c]=$(printf '%s\n' ${cpu[$c]} | sort -g | head -n 1)
    printf ' %7.1f/%5.1f' "${best[$c]}" "${mem[$c]}"
  done
  printf '\n%-36s' ""
  for c in "${cols[@]}"; do
    [[ $c == mutool ]] && { printf ' %13s' ""; continue; }
    rc=$(echo "${best[$c]} / ${best[mutool]}" | bc -l); rm=$(echo "${mem[$c]} / ${mem[mutool]}" | bc -l)
    ratios[cpu_$c]="${ratios[cpu_$c]:-} $rc"; ratios[mem_$c]="${ratios[mem_$c]:-} $rm"
    printf '   %5.2f/%5.2f' "$rc" "$rm"
  done
  printf '\n'
  unset cpu mem best
done
for c in "${cols[@]}"; do
  [[ $c == mutool ]] && continue
  printf 'median ratio to mutool, %-13s CPU %.2f, peak memory %.2f\n' "$c:" \
    "$(printf '%s\n' ${ratios[cpu_$c]} | median)" "$(printf '%s\n' ${ratios[mem_$c]} | median)"
done
uptime
