#!/usr/bin/env bash
# Builds the benchmarks in Release into build-bench/ (or $TALVEX_BUILD_DIR)
# and runs them; each one's results are also written as JSON beside them
# (build-bench/memory_engine.json for bench_memory_engine). Extra arguments go
# to every benchmark (e.g. --benchmark_filter=...).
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
