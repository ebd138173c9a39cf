#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) into build-fuzz/
# (or $TALVEX_FUZZ_BUILD_DIR, which may be a sanitizer build already configured
# with -DTALVEX_FUZZ=ON) and runs each for SECONDS (default 60), seeded from
# fuzz/corpus/<target>, $TALVEX_FUZZ_PARALLEL at a time (default 1). Further
# arguments pick targets by name.
# New inputs collect in build-fuzz/corpus/<target>; an input that crashes or
# breaks a property is saved as build-fuzz/crashes/<target>/crash-*: copy it
# into fuzz/corpus/<target>/ with the fix, so every test run replays it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${TALVEX_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
[ $# -gt 0 ] && shift
"$root/scripts/install-deps.sh"
if [ ! -f "$dir/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVEX_WERROR="${TALVEX_WERROR:-OFF}" \
    -DTALVEX_FUZZ=ON -DTALVEX_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$dir" -j"${TALVEX_JOBS:-$(nproc)}" --target fuzz

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(cd "$root/fuzz/corpus" && ls -1)
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export dir seconds root

# Runs one target; prints one line, or the line and the log's tail on a fault.
run_one() {
  local t="$1" log="$dir/crashes/$1/last-run.log"
  mkdir -p "$dir/corpus/$t" "$dir/crashes/$t"
  if "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$dir/crashes/$t/" "$dir/corpus/$t" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
    echo "fuzz $t: $(grep -E '^#[0-9]+' "$log" | tail -1 | awk '{print $1}' | tr -d '#') runs, no fault"
  else
    echo "fuzz $t: FAILED (log: $log)"
    tail -40 "$log"
    return 1
  fi
}
export -f run_one
results="$(printf '%s\n' "${targets[@]}" | xargs -P "${TALVEX_FUZZ_PARALLEL:-1}" -I{} bash -c 'run_one "$1" || true' _ {})"
echo "$results"
failed="$(grep -c ': FAILED' <<<"$results" || true)"
echo "fuzz: $(( ${#targets[@]} - failed )) passed, $failed failed"
[ "$failed" -eq 0 ]
