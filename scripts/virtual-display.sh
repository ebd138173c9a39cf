# Sourced by the scripts that run the program on a virtual display.

# start_display WIDTH HEIGHT: an Xvfb of that size on a free display number,
# DISPLAY set to it and xvfb_pid to its process, once it answers. It is not
# reset when its last client leaves: that took the desktop's picture away
# between the steps, so the pictures showed black around the windows.
start_display() {
  local number=99
  while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
  export DISPLAY=":$number"
  Xvfb "$DISPLAY" -screen 0 "$1x$2x24" -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.05; done
}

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
