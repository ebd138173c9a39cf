#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, with what the tests
# need started for them, each group in a private D-Bus session of its own: a
# throwaway keyring for most, a throwaway sound server for those marked
# SOUND, a virtual display (Xvfb) for those marked DISPLAY, and both for the
# voice journey. Extra arguments
# go to CMake's configure step (for example -DTALVEX_SANITIZE=ON); arguments
# for ctest go in TALVEX_CTEST_ARGS, split at spaces (for example "-R ^island");
# CTEST_PARALLEL_LEVEL caps how many tests run at once (default: one per core).
# A skipped case is reported by ctest as a skip, and each is listed with its
# reason at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${TALVEX_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$@"
cd "$dir"
read -ra ctest_args <<<"${TALVEX_CTEST_ARGS:-}"
display=(xvfb-run -a -s "-screen 0 1280x800x24")
status=0
skipped="$(mktemp)"
out="$(mktemp)"
# Each group's session gets a runtime folder of its own, where the
# accessibility bus's launcher puts its socket: without one it is
# ~/.cache/at-spi/bus, which every other session on the machine takes over
# and removes in turn.
runtime="$(mktemp -d)"
trap 'rm -f "$skipped" "$out"; rm -rf "$runtime"' EXIT
session() {
  local dir
  dir="$(mktemp -d -p "$runtime")"
  chmod 700 "$dir"
  XDG_RUNTIME_DIR="$dir" dbus-run-session "$@"
}
passed=0 failed=0 skips=0
# run LABELS... -- SURROUNDINGS...: the tests of those labels, in what the
# surroundings start; their skipped cases are kept for the end.
run() {
  local labels=()
  while [ "$1" != "--" ]; do labels+=("$1"); shift; done
  shift
  "$@" ctest --output-on-failure -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}" "${labels[@]}" "${ctest_args[@]}" 2>&1 | tee "$out" ||
    status=1
  # ctest's own summary of this group, added up for the closing line; a
  # group whose tests are all left out of this tree prints none.
  local line total=0 bad=0 skip
  line="$(grep -Eo '[0-9]+ tests? failed out of [0-9]+' "$out" | tail -n 1)" || true
  if [ -n "$line" ]; then
    bad="${line%% *}"
    total="${line##* }"
  fi
  skip="$(grep -c '^[[:space:]]*[0-9]* - .* (Skipped)$' "$out")" || true
  passed=$((passed + total - bad - skip))
  failed=$((failed + bad))
  skips=$((skips + skip))
  grep '^talvex-skipped: ' Testing/Temporary/LastTest.log >>"$skipped" 2>/dev/null || true
}
run -LE '^(display|sound)$' -- "$root/scripts/keyring-test.sh"
run -L '^sound$' -LE '^display$' -- session -- "$root/scripts/pulse-test.sh"
run -L '^display$' -LE '^sound$' -- session -- "${display[@]}"
run -L '^display$' -L '^sound$' -- session -- "${display[@]}" "$root/scripts/pulse-test.sh"
if [ -s "$skipped" ]; then
  echo "Skipped cases:"
  sed 's/^talvex-skipped: /  /' "$skipped" | sort -u
fi
# One closing line for every group together, so the last group's summary
# (possibly "No tests were found" in a tree that leaves it out) is not read
# as the whole run's.
echo "tests: $passed passed, $failed failed, $skips skipped"
# A caller that runs several trees (.ci/run) adds the counts up.
[ -n "${TALVEX_TEST_COUNTS:-}" ] && echo "$passed $failed $skips" >>"$TALVEX_TEST_COUNTS"
exit "$status"
