#!/usr/bin/env bash
# Builds the pages into $TALVEX_WEB_OUT (default web/dist): installs the
# locked packages when the lock file changed since the last install, then
# the two Vite builds. Run by the CMake build; safe to run by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install.sh
npx --no-install vite build --logLevel warn
npx --no-install vite build --config vite.overlay.config.ts --logLevel warn
