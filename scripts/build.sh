#!/usr/bin/env bash
# Configures and builds into build/ (or $TALVEX_BUILD_DIR), passing any extra
# arguments to CMake's configure step. Warnings are errors only with
# TALVEX_WERROR=ON (CI sets it), so a newer compiler's warning never stops a
# user's build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${TALVEX_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${TALVEX_BUILD_TYPE:-RelWithDebInfo}" -DTALVEX_WERROR="${TALVEX_WERROR:-OFF}" "$@" >/dev/null
cmake --build "$dir" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
