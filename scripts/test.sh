#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Extra arguments go
# to CMake's configure step (for example -DTALVEX_SANITIZE=ON).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$@"
cd "${TALVEX_BUILD_DIR:-$root/build}"
ctest --output-on-failure -j"$(nproc)"
