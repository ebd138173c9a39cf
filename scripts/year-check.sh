#!/usr/bin/env bash
# What a year of data costs the real program, against an empty start, on a
# virtual display (scripts/idle-check.sh for each): milliseconds from the
# launch to the island and to the memory store's records being read (the
# memory commands wait for them), and the main process's private memory
# once it has settled. The year is written through the program's own write
# paths by bench_memory_year, ending yesterday, and kept for the next run
# while it is that recent.
# Usage: scripts/year-check.sh [--runs N] [--settle S] [--year DIR] [--json FILE]
#   --runs N    starts measured of each kind (default 3);
#   --settle S  seconds after the last start before memory is read (default 20);
#   --year DIR  where the year is kept (default build/year-data);
#   --json FILE the figures as JSON too (scripts/bench.sh keeps them).
# Needs a program and benchmarks built (./scripts/build.sh -DTALVEX_BUILD_BENCH=ON).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TALVEX_BUILD_DIR:-$root/build}"
bench="$build/bench/memory_year/bench_memory_year"
[ -x "$bench" ] || { echo "year-check: build the benchmarks first ($bench is missing)" >&2; exit 1; }

runs=3 settle=20 year="$build/year-data" json=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift ;;
    --settle) settle="$2"; shift ;;
    --year) year="$2"; shift ;;
    --json) json="$2"; shift ;;
    *) echo "year-check: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

# A kept year older than a day has aged: the retention would remove its
# first day, so it is written again.
now_ms="$(date +%s%3N)"
if [ -f "$year/end_ms" ] && [ $((now_ms - $(cut -d' ' -f1 "$year/end_ms"))) -gt $((2 * 86400000)) ]; then
  rm -rf "$year"
fi
if [ ! -f "$year/end_ms" ]; then
  echo "year-check: writing a year of data into $year (some minutes)"
  TALVEX_YEAR_DIR="$year" TALVEX_YEAR_ENDS_AT="$now_ms" "$bench" --benchmark_filter=BM_YearActivityDbOpen >/dev/null
fi
records="$(cut -d' ' -f2 "$year/end_ms")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The program's data root: the memory store and the activity database where
# it keeps them.
mkdir -p "$work/root/data/data"
cp -a "$year/voice_memory" "$work/root/data/voice_memory"
cp -a "$year/data-root/data/." "$work/root/data/data/"

check() {
  TALVEX_BUILD_DIR="$build" "$root/scripts/idle-check.sh" --runs "$runs" --settle "$settle" --idle 5 "$@"
}
echo "== empty"
check --json "$work/empty.json"
echo "== a year ($records memory records)"
check --data "$work/root" --json "$work/year.json"

# field FILE NAME: the numbers of the JSON array NAME, one a line.
field() { sed -n "s/.*\"$2\": \[\([^]]*\)\].*/\1/p" "$1" | tr ',' '\n' | grep -v '^ *null *$' || true; }
median() { sort -n | awk '{v[NR] = $1} END {if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }
main_mb() { sed -n "s/.*\"main_$2_mb\": \([0-9.]*\).*/\1/p" "$1"; }

empty_start="$(field "$work/empty.json" start_ms | median)"
year_start="$(field "$work/year.json" start_ms | median)"
year_store="$(field "$work/year.json" store_loaded_ms | median)"
empty_mb="$(main_mb "$work/empty.json" private)" year_mb="$(main_mb "$work/year.json" private)"
empty_anon="$(main_mb "$work/empty.json" anonymous)" year_anon="$(main_mb "$work/year.json" anonymous)"
ratio="$(awk -v a="$year_start" -v b="$empty_start" 'BEGIN {printf "%.2f", a / b}')"
extra="$(awk -v a="$year_mb" -v b="$empty_mb" 'BEGIN {printf "%.1f", a - b}')"
extra_anon="$(awk -v a="$year_anon" -v b="$empty_anon" 'BEGIN {printf "%.1f", a - b}')"
echo "year-check: island after a median $year_start ms with a year, $empty_start ms empty ($ratio x);" \
  "memory store read after ${year_store:-?} ms; main process private memory $year_mb MB against $empty_mb MB" \
  "($extra MB more), of it anonymous $year_anon MB against $empty_anon MB ($extra_anon MB more)"
if [ -n "$json" ]; then
  printf '{"records": %s, "start_ratio": %s, "main_private_extra_mb": %s, "main_anonymous_extra_mb": %s, "store_loaded_median_ms": %s, "empty": %s, "year": %s}\n' \
    "$records" "$ratio" "$extra" "$extra_anon" "${year_store:-null}" "$(cat "$work/empty.json")" "$(cat "$work/year.json")" >"$json"
  echo "year-check: figures in $json"
fi
