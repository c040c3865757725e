#!/bin/bash
# Whole processes, one page at 300 dpi on one thread: `render_page NAME 1 1 fresh nohash` (start, import of
# the page from the file, a fresh renderer's drawing, exit) against `pdftoppm -r 300` of the same
# page, each started anew, alternating, RUNS times each (default 7). Prints per page the least and
# the median user+system CPU of each side and their ratios. With OLD_BUILD_DIR, that build's
# render_page runs in the same rounds too, and its ratios follow. Each build has its own empty font
# caches (the font registry cache is the build's own; filled by a first unmeasured run).
#   bench/render/vs_pdftoppm.sh BUILD_DIR [RUNS] [OLD_BUILD_DIR]
set -eu
if [[ $# -lt 1 || "$1" == -h || "$1" == --help ]]; then
  echo "usage: bench/render/vs_pdftoppm.sh BUILD_DIR [RUNS] [OLD_BUILD_DIR]"
  [[ $# -ge 1 ]] && exit 0 || exit 2
fi
bin="$1/bench/render/render_page"
runs=${2:-7}
old_bin=${3:+$3/bench/render/render_page}
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v pdftoppm >/dev/null || { echo "pdftoppm is missing (Debian's poppler-utils)"; exit 2; }
[[ -x "$bin" ]] || { echo "no $bin (build the render_page target)"; exit 2; }
[[ -z "$old_bin" || -x "$old_bin" ]] || { echo "no $old_bin"; exit 2; }
caches=$(mktemp -d)
trap 'rm -rf "$caches"' EXIT
# name (as render_page knows it), file, one-based page: the same pages as its table.
pages=(
  "text_r_intro /usr/share/R/doc/manual/R-intro.pdf 5"
  "a4_groff $root/tests/corpora/pdf/groff.pdf 1"
  "text_bashref /usr/share/doc/bash/bashref.pdf 21"
)
# The command's user+system CPU in ms, as the shell counts its children (to the millisecond; time(1)
# counts in 10 ms steps).
cpu() {
  local t
  t=$( ( "$@" >/dev/null 2>&1 || exit 1; times ) | tail -1) || return 1
  awk '{ for (i = 1; i <= 2; ++i) { split($i, p, /[ms]/); s += p[1] * 60 + p[2] } printf "%.0f\n", s * 1000 }' <<<"$t"
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
uptime
printf '%-14s %9s %9s %9s %9s %7s %7s' page ours-min ours-med ppm-min ppm-med min med
[[ -n "$old_bin" ]] && printf ' %9s %9s %7s %7s' old-min old-med min med
printf '\n'
for row in "${pages[@]}"; do
  read -r name file page <<<"$row"
  if [[ ! -f "$file" ]]; then echo "$name: no $file"; continue; fi
  XDG_CACHE_HOME="$caches/new" "$bin" "$name" 1 1 fresh nohash >/dev/null 2>&1 || { echo "$name: render_page failed"; continue; }
  [[ -n "$old_bin" ]] && { XDG_CACHE_HOME="$caches/old" "$old_bin" "$name" 1 1 fresh nohash >/dev/null 2>&1 || { echo "$name: old render_page failed"; continue; }; }
  pdftoppm -r 300 -f "$page" -l "$page" "$file" >/dev/null 2>&1 || { echo "$name: pdftoppm failed"; continue; }
  ours=() theirs=() olds=()
  for ((r = 0; r < runs; r++)); do
    ours+=("$(XDG_CACHE_HOME="$caches/new" cpu "$bin" "$name" 1 1 fresh nohash)") || { echo "$name: render_page failed"; continue 2; }
    theirs+=("$(cpu pdftoppm -r 300 -f "$page" -l "$page" "$file")") || { echo "$name: pdftoppm failed"; continue 2; }
    if [[ -n "$old_bin" ]]; then
      olds+=("$(XDG_CACHE_HOME="$caches/old" cpu "$old_bin" "$name" 1 1 fresh nohash)") || { echo "$name: old render_page failed"; continue 2; }
    fi
  done
  om=$(printf '%s\n' "${ours[@]}" | sort -g | head -1); od=$(printf '%s\n' "${ours[@]}" | median)
  tm=$(printf '%s\n' "${theirs[@]}" | sort -g | head -1); td=$(printf '%s\n' "${theirs[@]}" | median)
  printf '%-14s %9s %9s %9s %9s %7.2f %7.2f' "$name" "$om" "$od" "$tm" "$td" "$(echo "$om / $tm" | bc -l)" \
    "$(echo "$od / $td" | bc -l)"
  if [[ -n "$old_bin" ]]; then
    xm=$(printf '%s\n' "${olds[@]}" | sort -g | head -1); xd=$(printf '%s\n' "${olds[@]}" | median)
    printf ' %9s %9s %7.2f %7.2f' "$xm" "$xd" "$(echo "$xm / $tm" | bc -l)" "$(echo "$xd / $td" | bc -l)"
  fi
  printf '\n'
done
uptime
