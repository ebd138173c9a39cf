#!/usr/bin/env bash
# Speed and weight of the real program on a virtual display (1512 x 982):
#   - start: milliseconds from the launch to the island's window on screen;
#   - idle CPU: CPU time used by the program's whole process tree (main, web
#     and network processes) over an idle interval, as % of one core, read
#     from /proc, so the figure holds on a loaded machine too;
#   - memory: PSS of each of those processes and in all, after the idle run,
#     and their private memory: PSS shares the pages of a library among all
#     the processes on the machine that map it, so it drops while another
#     program of the same libraries runs; private memory does not.
#   - the memory store: milliseconds from the launch until its records are
#     read (the memory commands wait for it), from the program's log.
# Usage: scripts/idle-check.sh [--wm] [--runs N] [--settle S] [--idle S] [--pulse] [--threads] [--data DIR] [--json FILE]
#   --wm        with a window manager (openbox);
#   --runs N    starts measured (default 3; the idle run is the last one's);
#   --settle S  seconds after the last start before the idle interval
#               (default 70: past the island's attention pulse, which a
#               first start shows for its first minute; 10 measures it);
#   --idle S    the idle interval (default 30);
#   --pulse     also an interval as long during the pulse, from 12 s after
#               the last start, before the idle one (of the same start);
#   --threads   the main process's busiest threads and their wake-ups too;
#   --data DIR  every start finds a copy of DIR as its data root (as
#               scripts/year-check.sh lays out a year of data), not an
#               empty one;
#   --json FILE the figures as JSON too (scripts/bench.sh keeps them).
# Needs a built program (./scripts/build.sh), Xvfb and xdotool.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TALVEX_BUILD_DIR:-$root/build}"
program="$build/src/app/talvex"
[ -x "$program" ] || { echo "idle-check: build the program first ($program is missing)" >&2; exit 1; }
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "idle-check: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

wm=0 runs=3 settle=70 idle=30 pulse=0 threads=0 data="" json=""
while [ $# -gt 0 ]; do
  case "$1" in
    --wm) wm=1 ;;
    --runs) runs="$2"; shift ;;
    --settle) settle="$2"; shift ;;
    --idle) idle="$2"; shift ;;
    --pulse) pulse=1 ;;
    --threads) threads=1 ;;
    --data) data="$2"; shift ;;
    --json) json="$2"; shift ;;
    *) echo "idle-check: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
if [ "$wm" = 1 ]; then command -v openbox >/dev/null || { echo "idle-check: openbox is missing" >&2; exit 1; }; fi

# shellcheck source=virtual-display.sh
. "$root/scripts/virtual-display.sh"
work="$(mktemp -d)"
xvfb_pid="" wm_pid="" app_pid=""
stop_app() {
  stop_group "$app_pid"
  app_pid=""
}
cleanup() {
  stop_app
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_display 1512 982
if [ "$wm" = 1 ]; then
  openbox >/dev/null 2>&1 &
  wm_pid=$!
  sleep 1
fi

clk_tck="$(getconf CLK_TCK)"
now_ms() { date +%s%3N; }

# Every process of the program's group (the session bus too, which idles).
tree_pids() { pgrep -g "$app_pid" || true; }

# pid name utime+stime (clock ticks) of every process in the tree.
process_ticks() {
  local pid stat
  for pid in $(tree_pids); do
    stat="$(cat "/proc/$pid/stat" 2>/dev/null)" || continue
    # Fields after the command's closing parenthesis: utime is the 12th.
    set -- ${stat##*) }
    echo "$pid $(cat "/proc/$pid/comm" 2>/dev/null | tr ' ' _) $((${12} + ${13}))"
  done
}

# A fresh data root, before the clock starts.
prepare_data() {
  rm -rf "$work/data"
  if [ -n "$data" ]; then cp -a "$data" "$work/data"; fi
}

start_app() {
  NO_AT_BRIDGE=1 TALVEX_DATA_ROOT="$work/data" TALVEX_LOG="info,talvex_lib::features::voice_memory::load=debug" \
    setsid dbus-run-session -- "$program" >"$work/log.txt" 2>&1 &
  app_pid=$!
}

# Milliseconds until the island is mapped; empty when it never shows.
time_to_island() {
  local begun="$1"
  for _ in $(seq 2000); do
    if xdotool search --onlyvisible --name '^Talvex island$' >/dev/null 2>&1; then
      echo $(($(now_ms) - begun))
      return
    fi
    sleep 0.005
  done
}

main_pid() {
  local pid
  for pid in $(tree_pids); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = talvex ] && { echo "$pid"; return; }
  done
}

# name pid PSS-kB private-kB anonymous-kB for every process of the tree
# that holds memory. Private memory counts the pages of a file mapped by
# this process alone too (the memory store's database), which the system
# can take back; anonymous memory is the process's own.
pss_table() {
  local pid name
  for pid in $(tree_pids); do
    name="$(cat "/proc/$pid/comm" 2>/dev/null)" || continue
    awk -v name="$name" -v pid="$pid" '/^Pss:/ {pss = $2} /^Private_(Clean|Dirty):/ {own += $2} /^Anonymous:/ {anon = $2}
      END {if (pss != "") print name, pid, pss, own, anon + 0}' "/proc/$pid/smaps_rollup" 2>/dev/null || true
  done
}

# tid name ticks voluntary+involuntary switches, for the main process
# (shell built-ins only, so the snapshot is quick).
thread_table() {
  local pid="$1" dir stat comm switches key value
  for dir in /proc/"$pid"/task/*; do
    stat="$(<"$dir/stat")" 2>/dev/null || continue
    switches=0
    while read -r key value _; do
      case "$key" in voluntary_ctxt_switches: | nonvoluntary_ctxt_switches:) switches=$((switches + value)) ;; esac
    done <"$dir/status"
    comm="${stat#*(}"
    comm="${comm%%)*}"
    set -- ${stat##*) }
    echo "${dir##*/} ${comm// /_} $((${12} + ${13})) $switches"
  done
}

# Milliseconds from `begun` until the log says the memory store is read;
# empty when it has not said so within 60 s.
time_to_store() {
  local begun="$1" stamp
  for _ in $(seq 1200); do
    stamp="$(grep -a -m1 'Voice memory store loaded' "$work/log.txt" 2>/dev/null | cut -d' ' -f1)" || true
    if [ -n "$stamp" ]; then
      echo $(($(date -d "$stamp" +%s%3N) - begun))
      return
    fi
    sleep 0.05
  done
}

echo "idle-check: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), window manager: $([ "$wm" = 1 ] && echo openbox || echo none)${data:+, data from $data}"
starts=() stores=()
for run in $(seq "$runs"); do
  [ -n "$app_pid" ] && stop_app
  prepare_data
  begun="$(now_ms)"
  start_app
  ms="$(time_to_island "$begun")"
  [ -n "$ms" ] || { echo "idle-check: the island never showed (log: $(tail -5 "$work/log.txt"))" >&2; exit 1; }
  starts+=("$ms")
  store="$(time_to_store "$begun")"
  stores+=("${store:-null}")
  echo "start $run: island on screen after $ms ms, memory store read after ${store:-(never)} ms"
done

# measure NAME: the tree's CPU over the next --idle seconds, as % of one
# core, into $cpu and $work/NAME.cpu, with each process's and (--threads)
# each of the main process's threads' share beside it.
measure() {
  local name="$1" pid t0 t1 before after
  pid="$(main_pid)"
  # Each snapshot right after its clock reading; the threads' come after.
  t0="$(now_ms)"
  process_ticks | sort >"$work/processes-before"
  [ "$threads" = 1 ] && thread_table "$pid" | sort >"$work/threads-before"
  sleep "$idle"
  t1="$(now_ms)"
  process_ticks | sort >"$work/processes-after"
  [ "$threads" = 1 ] && thread_table "$pid" | sort >"$work/threads-after"
  before="$(awk '{s += $3} END {print s + 0}' "$work/processes-before")"
  after="$(awk '{s += $3} END {print s + 0}' "$work/processes-after")"
  cpu="$(awk -v d=$((after - before)) -v hz="$clk_tck" -v ms=$((t1 - t0)) 'BEGIN {printf "%.2f", 100 * d / hz / (ms / 1000)}')"
  echo "$cpu" >"$work/$name.cpu"
  echo "$name: $((after - before)) ticks of CPU in $((t1 - t0)) ms = $cpu % of one core (load $(cut -d' ' -f1-3 /proc/loadavg))"

  join "$work/processes-before" "$work/processes-after" |
    awk -v hz="$clk_tck" -v ms=$((t1 - t0)) '{printf "%s %s %.2f\n", $2, $1, 100 * ($5 - $3) / hz / (ms / 1000)}' >"$work/$name.processes"
  awk -v name="$name" '{printf "%s: %-22s %6.2f %% of one core\n", name, $1, $3}' "$work/$name.processes"
  if [ "$threads" = 1 ]; then
    join "$work/threads-before" "$work/threads-after" |
      awk '{printf "%8d ticks %8d switches  %s\n", $6 - $3, $7 - $4, $2}' | sort -k1 -n -r | head -15 >"$work/$name.threads"
    echo "threads of the main process over the $name interval (ticks, context switches):"
    cat "$work/$name.threads"
  fi
}

if [ "$pulse" = 1 ]; then
  sleep 12
  measure pulse
  rest=$((settle - 12 - idle))
  [ "$rest" -gt 0 ] && sleep "$rest"
else
  sleep "$settle"
fi
measure idle

pss_table >"$work/memory"
awk '{printf "memory: %-22s %6.1f MB PSS %6.1f MB private %6.1f MB anonymous\n", $1, $3 / 1024, $4 / 1024, $5 / 1024
  total += $3; own += $4; anon += $5}
  END {printf "memory: in all %21.1f MB PSS %6.1f MB private %6.1f MB anonymous\n", total / 1024, own / 1024, anon / 1024}' "$work/memory"

# One interval's figures as a JSON object.
interval_json() {
  local name="$1"
  printf '{"cpu_percent": %s, "processes": [' "$(cat "$work/$name.cpu")"
  awk '{printf "%s{\"name\": \"%s\", \"pid\": %s, \"cpu_percent\": %s}", (NR > 1 ? ", " : ""), $1, $2, $3}' \
    "$work/$name.processes"
  printf ']'
  if [ -f "$work/$name.threads" ]; then
    printf ', "main_threads": ['
    awk '{printf "%s{\"name\": \"%s\", \"ticks\": %s, \"switches\": %s}", (NR > 1 ? ", " : ""), $5, $1, $3}' \
      "$work/$name.threads"
    printf ']'
  fi
  printf '}'
}
if [ -n "$json" ]; then
  {
    printf '{"cores": %s, "window_manager": %s, "start_ms": [%s], "store_loaded_ms": [%s], "idle_seconds": %s, "settle_seconds": %s, ' \
      "$(nproc)" "$([ "$wm" = 1 ] && echo true || echo false)" "$(IFS=,; echo "${starts[*]}")" "$(IFS=,; echo "${stores[*]}")" "$idle" "$settle"
    [ "$pulse" = 1 ] && printf '"pulse": %s, ' "$(interval_json pulse)"
    printf '"idle": %s, ' "$(interval_json idle)"
    awk '{total += $3; own += $4} $1 == "talvex" {main = $4; main_anon = $5}
      END {printf "\"memory_pss_mb\": %.1f, \"memory_private_mb\": %.1f, \"main_private_mb\": %.1f, \"main_anonymous_mb\": %.1f}\n",
        total / 1024, own / 1024, main / 1024, main_anon / 1024}' "$work/memory"
  } >"$json"
  echo "idle-check: figures in $json"
fi
