#!/usr/bin/env bash
# Builds the benchmarks in Release into build-bench/ (or $TALVEX_BUILD_DIR)
# and runs them; each one's results are also written as JSON beside them
# (build-bench/memory_engine.json for bench_memory_engine, whose FTS5
# reference of each size also holds how many times faster each recall shape
# of that size ran, and the least of them). A year of data's
# start figures (the memory store's open, first recall and heap, the
# activity database's open and first search) are the counters in
# memory_year.json. Extra arguments go to every benchmark (e.g.
# --benchmark_filter=...). Then the program's idle CPU
# on a virtual display, during the island's first-minute pulse and past it,
# from one start (scripts/idle-check.sh, about two minutes), into
# build-bench/idle.json; TALVEX_BENCH_IDLE=0 leaves it out. And the real
# program's start with a year of data against an empty one (the island's
# time, the memory store's read, the main process's private memory:
# scripts/year-check.sh, some minutes the first time) into
# build-bench/year.json; TALVEX_BENCH_YEAR=0 leaves it out.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${TALVEX_BUILD_DIR:-$root/build-bench}"
TALVEX_BUILD_DIR="$dir" TALVEX_BUILD_TYPE="${TALVEX_BUILD_TYPE:-Release}" "$root/scripts/build.sh" \
  -DTALVEX_BUILD_BENCH=ON -DTALVEX_BUILD_TESTS=OFF
for bench in "$dir"/bench/*/bench_*; do
  [[ -x "$bench" ]] || continue
  name="$(basename "$bench")"
  echo "== $name"
  "$bench" --benchmark_out="$dir/${name#bench_}.json" --benchmark_out_format=json "$@"
done
if [[ "${TALVEX_BENCH_IDLE:-1}" != 0 ]]; then
  if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
    echo "== idle"
    TALVEX_BUILD_DIR="$dir" "$root/scripts/idle-check.sh" --runs 1 --pulse --settle 75 --threads --json "$dir/idle.json"
  else
    echo "== idle: left out (it needs Xvfb and xdotool)"
  fi
fi
if [[ "${TALVEX_BENCH_YEAR:-1}" != 0 ]]; then
  if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
    echo "== year"
    TALVEX_BUILD_DIR="$dir" "$root/scripts/year-check.sh" --json "$dir/year.json"
  else
    echo "== year: left out (it needs Xvfb and xdotool)"
  fi
fi
