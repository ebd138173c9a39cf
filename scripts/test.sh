#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, with what the tests
# need started for them: a virtual display (Xvfb), a private D-Bus session
# with a throwaway keyring, and a throwaway sound server. Extra arguments go
# to CMake's configure step (for example -DTALVEX_SANITIZE=ON); arguments for
# ctest go in TALVEX_CTEST_ARGS, split at spaces (for example "-R ^island").
# A skipped case is reported by ctest as a skip, and each is listed with its
# reason at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${TALVEX_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$@"
cd "$dir"
read -ra ctest_args <<<"${TALVEX_CTEST_ARGS:-}"
status=0
xvfb-run -a -s "-screen 0 1280x800x24" \
  "$root/scripts/keyring-test.sh" "$root/scripts/pulse-test.sh" \
  ctest --output-on-failure -j"$(nproc)" "${ctest_args[@]}" || status=$?
if grep -q '^talvex-skipped: ' Testing/Temporary/LastTest.log 2>/dev/null; then
  echo "Skipped cases:"
  grep '^talvex-skipped: ' Testing/Temporary/LastTest.log | sed 's/^talvex-skipped: /  /' | sort -u
fi
exit "$status"
