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
# build-bench/year.json; TALVEX_BENCH_YEAR=0 leaves it out. And the bar's
# shown-to-interactive time (scripts/bar-interactive.sh), which needs the
# page tests: they are built in the tree with tests ($TALVEX_BAR_BUILD_DIR,
# build/ by default, configured by ./scripts/build.sh) into
# build-bench/bar.json; TALVEX_BENCH_BAR=0 leaves it out. Last, the headline
# figures of all of them in one object, build-bench/summary.json, for a
# later change to be held against.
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
if [[ "${TALVEX_BENCH_BAR:-1}" != 0 ]]; then
  bar_dir="${TALVEX_BAR_BUILD_DIR:-$root/build}"
  if [[ -f "$bar_dir/build.ninja" ]] && command -v Xvfb >/dev/null; then
    echo "== bar"
    cmake --build "$bar_dir" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target test_webview_pages web_pages
    TALVEX_BUILD_DIR="$bar_dir" "$root/scripts/bar-interactive.sh" --json "$dir/bar.json"
  else
    echo "== bar: left out (it needs a tree with tests in $bar_dir and Xvfb)"
  fi
fi
"$root/scripts/bench-summary.sh" "$dir" >"$dir/summary.json"
echo "== summary: $dir/summary.json"
cat "$dir/summary.json"
