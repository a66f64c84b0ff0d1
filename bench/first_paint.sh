#!/bin/sh
# The program's first paint over a large library (5,000 WADs, 2,000 sessions) against a plain Qt
# window holding a 5,000-row table, both in one virtual X server, each started RUNS times in
# turn. Prints the median of each figure (milliseconds from start: window mapped, first paint,
# picture settled; resident memory and processor time used once settled) and the ratios.
#
#   bench/first_paint.sh BUILD_DIR [RUNS]     (an optimised build: RelWithDebInfo or Release)
set -eu
. "$(dirname "$0")/xvfb.sh"
build=$(cd "$1" && pwd)
runs=${2:-5}
bench=$build/bench
program=$build/app/wadwick-gui/wadwick-gui
for f in "$bench/wadwick_bench_first_refresh" "$bench/wadwick_bench_table_window" \
         "$bench/wadwick_bench_paint_watch" "$program"; do
  [ -x "$f" ] || { echo "missing $f (build the bench targets and wadwick-gui)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wadwick-first-paint-XXXXXX")
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

"$bench/wadwick_bench_first_refresh" --write-library="$work/home"

start_xvfb "$work"
mkdir -m 700 "$work/runtime"
export DISPLAY QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/runtime
export XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config \
       XDG_CACHE_HOME=$work/home/cache TMPDIR=$work

: >"$work/program" ; : >"$work/table"
n=0
while [ $n -lt "$runs" ]; do
  "$bench/wadwick_bench_paint_watch" 60 "$program" >>"$work/program"
  "$bench/wadwick_bench_paint_watch" 60 "$bench/wadwick_bench_table_window" >>"$work/table"
  n=$((n + 1))
done

# The median of field $2 (mapped, painted, settled, rss_kb or cpu_ms) of the lines in file $1.
median() {
  sed -n "s/.*$2=\([0-9]*\).*/\1/p" "$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
printf '%-10s %8s %8s %8s %8s %8s\n' "" mapped painted settled rss_kB cpu_ms
for who in program table; do
  printf '%-10s %8s %8s %8s %8s %8s\n' "$who" "$(median "$work/$who" mapped)" \
    "$(median "$work/$who" painted)" "$(median "$work/$who" settled)" \
    "$(median "$work/$who" rss_kb)" "$(median "$work/$who" cpu_ms)"
done
for f in painted settled rss_kb cpu_ms; do
  awk -v a="$(median "$work/program" $f)" -v b="$(median "$work/table" $f)" -v f=$f \
    'BEGIN { printf "%s: program / table = %.2f\n", f, a / b }'
done
