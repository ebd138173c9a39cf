#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program in the foreground.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "${TALVEX_BUILD_DIR:-$root/build}/src/app/talvex" "$@"
