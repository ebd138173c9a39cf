#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. The lists live
# in scripts/deps/*.txt, one package per line, "#" starts a comment.
# Idempotent: packages already present are left alone.
set -euo pipefail
cd "$(dirname "$0")/deps"
mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' ./*.txt | grep -v '^$' | sort -u)
missing=()
for pkg in "${wanted[@]}"; do
  # A Node.js installed from elsewhere brings its own npm.
  [ "$pkg" = npm ] && command -v npm >/dev/null && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
