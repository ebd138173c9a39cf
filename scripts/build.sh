#!/usr/bin/env bash
# Configures and builds into build/ (or $TALVEX_BUILD_DIR), passing any extra
# arguments to CMake's configure step.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${TALVEX_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${TALVEX_BUILD_TYPE:-RelWithDebInfo}" -DTALVEX_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
