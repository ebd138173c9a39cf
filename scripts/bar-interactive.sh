#!/usr/bin/env bash
# How soon the bar takes keys: milliseconds from the start of the bar page's
# load to the moment its request field exists (the page's own
# performance.now()), as the bar journey of the page tests reports it, over
# several starts of the real page on a virtual display. Also the first
# script's size, gzipped, and the whole bundle's.
# Usage: scripts/bar-interactive.sh [--runs N] [--json FILE]   (default 7 runs)
# Needs a tree built with its tests (./scripts/build.sh), Xvfb and dbus-run-session.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TALVEX_BUILD_DIR:-$root/build}"
runs=7
json=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --json) json="$2"; shift 2 ;;
    *) echo "bar-interactive: unknown argument $1" >&2; exit 2 ;;
  esac
done
pages="$build/tests/webview/test_webview_pages"
[ -x "$pages" ] || { echo "bar-interactive: build the page tests first ($pages is missing)" >&2; exit 1; }
figures=()
for _ in $(seq "$runs"); do
  line="$(NO_AT_BRIDGE=1 dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$pages" \
    --gtest_filter='*TheBarPageConductsTheIslandAndTheShell*' 2>&1 | grep -m1 'bar shown to interactive:' || true)"
  ms="$(sed -E 's/.*interactive: ([0-9]+) ms.*/\1/' <<<"$line")"
  [[ "$ms" =~ ^[0-9]+$ ]] || { echo "bar-interactive: a run reported no figure" >&2; exit 1; }
  echo "run: $line"
  figures+=("$ms")
done
sorted="$(printf '%s\n' "${figures[@]}" | sort -n | tr '\n' ' ')"
read -r -a s <<<"$sorted"
median="${s[$(( ${#s[@]} / 2 ))]}"
dist="$build/web/dist/assets"
first=$(gzip -c "$dist/main.js" | wc -c)
total=0
for f in "$dist"/*; do total=$(( total + $(gzip -c "$f" | wc -c) )); done
load="$(cut -d' ' -f1 /proc/loadavg)"
out="{\"runs\": ${#s[@]}, \"median_ms\": $median, \"min_ms\": ${s[0]}, \"max_ms\": ${s[-1]}, \"first_script_gzip_bytes\": $first, \"bundle_gzip_bytes\": $total, \"load\": $load}"
echo "$out"
[ -z "$json" ] || echo "$out" > "$json"
