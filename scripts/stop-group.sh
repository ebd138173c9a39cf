# Sourced by the scripts that run the program on a virtual display.
# stop_group PGID: ends the program's process group (the program and its
# session bus) and waits until all of it is gone, so its windows are gone
# too before the next start is looked for or timed: the session bus ends
# first, the program's orderly exit takes longer.
stop_group() {
  local group="$1"
  [ -n "$group" ] || return 0
  kill -- "-$group" 2>/dev/null || true
  wait "$group" 2>/dev/null || true
  for _ in $(seq 400); do
    pgrep -g "$group" >/dev/null || return 0
    sleep 0.025
  done
  pkill -KILL -g "$group" 2>/dev/null || true
}
