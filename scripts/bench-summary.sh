#!/usr/bin/env bash
# The headline figures of a bench.sh run as one JSON object on stdout, from
# the JSON files it left in DIR (build-bench/ by default); a file that is
# missing gives null for its figures.
# Usage: scripts/bench-summary.sh [DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build-bench}"
command -v jq >/dev/null || { echo "bench-summary: jq is missing" >&2; exit 1; }
or_null() { if [[ -f "$1" ]]; then cat "$1"; else echo null; fi; }
jq -n \
  --argjson island "$(or_null "$dir/island.json")" \
  --argjson memory "$(or_null "$dir/memory_engine.json")" \
  --argjson idle "$(or_null "$dir/idle.json")" \
  --argjson bar "$(or_null "$dir/bar.json")" \
  --argjson year "$(or_null "$dir/year.json")" '
  def runs($b): if $b == null then [] else [$b.benchmarks[] | select(.run_type == "iteration")] end;
  def named($b; $prefix): [runs($b)[] | select(.name | startswith($prefix))];
  {
    eye_pulse_frame_us: [named($island; "BM_EyePulseFrame/")[] | {(.name): .cpu_time}] | add,
    upsert_p50_ms: [named($memory; "BM_Upsert/")[] | {(.name): .p50_ms}] | add,
    upsert_cpu_p50_ms: [named($memory; "BM_Upsert/")[] | {(.name): .cpu_p50_ms}] | add,
    recall_p50_ms: [named($memory; "BM_Recall/")[] | {(.name): .p50_ms}] | add,
    recall_least_times_fts5: [named($memory; "BM_Fts5Reference/")[] | {(.name): .least_times_faster}] | add,
    recall_with_writer: [named($memory; "BM_RecallWhileUpserting/")[] | {(.name): {p50_ms, p99_ms}}] | add,
    idle_cpu_percent: (if $idle == null then null else {pulse: $idle.pulse.cpu_percent, idle: $idle.idle.cpu_percent} end),
    bar_interactive_median_ms: (if $bar == null then null else $bar.median_ms end),
    bar_bundle_gzip_bytes: (if $bar == null then null else $bar.bundle_gzip_bytes end),
    year_start_ratio: (if $year == null then null else $year.start_ratio end),
    year_main_private_extra_mb: (if $year == null then null else $year.main_private_extra_mb end)
  }'
