#!/usr/bin/env bash
# Pictures of the main screens from the real program on a virtual display,
# written under build/screens/ (or $TALVEX_BUILD_DIR/screens):
#   bar-first-run.png, bar-collapsed.png, bar-expanded.png, bar-voice.png
#   (the popover scrolled to its voice panel), bar-eye.png (the tall eye
#   view), bar-privacy.png
#   (and the first three again in the dark, *-dark.png),
#   island.png (the island as it starts) and island-answer.png (after a
#   request typed into it), and bar-and-island.png (both, side by side);
#   the dashboard's sections: dashboard-today.png, dashboard-search.png,
#   dashboard-memory.png, dashboard-characters.png, dashboard-settings.png
#   (with some activity and a character card made up for them when sqlite3
#   is there); dashboard-extensions.png (an extension installed),
#   dashboard-settings-<group>.png for every settings group (and
#   dashboard-settings-<group>-scrolled.png, scrolled by the wheel), and connect.png
#   (the connect window), each opened at its route.
# `screens.sh dashboard` takes only the pictures opened at a route.
# TALVEX_SCREENS_DIR writes them elsewhere; TALVEX_SCREENS_COMPOSITOR names a
# compositing manager (xcompmgr) to run on the display; the program takes
# its language from the environment (LANGUAGE=de for the German screens).
# TALVEX_SCREENS_WIDTH and TALVEX_SCREENS_HEIGHT size the screen (default
# 1512x982); with GDK_SCALE=2 the program draws at twice the scale and the
# clicks and crops follow.
# Needs a built program (./scripts/build.sh), Xvfb, xdotool and ImageMagick.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TALVEX_BUILD_DIR:-$root/build}"
program="$build/src/app/talvex"
out="${TALVEX_SCREENS_DIR:-$build/screens}"
# shellcheck source=virtual-display.sh
. "$root/scripts/virtual-display.sh"
work="$(mktemp -d)"
[ -x "$program" ] || { echo "screens: build the program first ($program is missing)" >&2; exit 1; }
for tool in Xvfb xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "screens: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
mkdir -p "$out"
width="${TALVEX_SCREENS_WIDTH:-1512}"
height="${TALVEX_SCREENS_HEIGHT:-982}"
scale="${GDK_SCALE:-1}"
case "$scale" in [1-9]) ;; *) echo "screens: GDK_SCALE must be a whole number from 1 to 9" >&2; exit 1 ;; esac
# A length in the page's pixels as the screen's.
px() { echo $(($1 * scale)); }

xvfb_pid=""
app_pid=""
compositor_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -- "-$app_pid" 2>/dev/null || true
  [ -n "$compositor_pid" ] && kill "$compositor_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_display "$width" "$height"
if [ -n "${TALVEX_SCREENS_COMPOSITOR:-}" ]; then
  "$TALVEX_SCREENS_COMPOSITOR" >/dev/null 2>&1 &
  compositor_pid=$!
fi
# A desktop to sit on. Under a compositor as a window at the bottom: one
# painted on the root window is drawn over by the compositor, which then
# left what a shrunk window had shown in place.
convert -size "${width}x${height}" gradient:'#7189a8'-'#2b3647' "$work/desktop.png"
if [ -n "${TALVEX_SCREENS_COMPOSITOR:-}" ]; then
  display -borderwidth 0 -geometry +0+0 -immutable "$work/desktop.png" &
else
  display -window root "$work/desktop.png" &
fi
sleep 1.5

# Starts the program with a fresh data folder; $1 is "island", "bar" or
# "bar-dark" (the desktop asking for dark), or "dashboard" with the route in $2.
start() {
  rm -rf "$work/data"
  local surface=()
  [ "$1" = bar ] && surface=(env TALVEX_ISLAND=0)
  [ "$1" = bar-dark ] && surface=(env TALVEX_ISLAND=0 GTK_THEME=Adwaita:dark)
  if [ "$1" = dashboard ]; then
    surface=(env TALVEX_ISLAND=0 TALVEX_WEB_CONSOLE=1 "TALVEX_OPEN_DASHBOARD=$2")
    # An installed extension that brings a background.
    local ext="$work/data/data/extensions/acme/notes"
    mkdir -p "$ext/backgrounds"
    printf '%s' '{"name":"notes","displayName":"Notes","version":"1.2.0","publisher":"acme","description":"Notes beside your work.","contributes":{"backgrounds":{}}}' >"$ext/package.json"
    convert -size 320x200 gradient:'#f6a35b'-'#6a3d9a' "$ext/backgrounds/evening_sky.png"
  fi
  # In a process group of its own, so the stop ends the program and its
  # session bus together.
  NO_AT_BRIDGE=1 TALVEX_DATA_ROOT="$work/data" setsid "${surface[@]}" dbus-run-session -- "$program" \
    >"$work/log-$1.txt" 2>&1 &
  app_pid=$!
}

stop() {
  stop_group "$app_pid"
  app_pid=""
}

# Waits until a window of that name is mapped; answers its id.
window_of() {
  local id=""
  for _ in $(seq 100); do
    id="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)"
    [ -n "$id" ] && break
    sleep 0.2
  done
  [ -n "$id" ] || { echo "screens: no window named $1 (see $work/log-*.txt)" >&2; exit 1; }
  echo "$id"
}

# x y width height of a window on the screen.
geometry() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}

# The top of the screen around the bar, with a margin; $2 is the height in
# the page's pixels.
shot() {
  local name="$1" h cw
  h="$(px "$2")"
  cw="$(px 880)"
  [ "$cw" -gt "$width" ] && cw="$width"
  [ "$h" -gt "$height" ] && h="$height"
  # The pointer away, so no tooltip shows.
  xdotool mousemove $((width - 5)) $((height - 5))
  sleep "${3:-1}"
  import -window root "$work/full.png"
  convert "$work/full.png" -crop "${cw}x${h}+$(((width - cw) / 2))+0" +repage "$out/$name.png"
  echo "screens: $out/$name.png"
}

# Clicks at a point of a window, in its own coordinates (the page's pixels).
click_in() {
  read -r wx wy _ _ < <(geometry "$1")
  xdotool mousemove $((wx + $(px "$2"))) $((wy + $(px "$3"))) click 1
}

# A window's width in the page's pixels.
width_of() {
  read -r _ _ ww _ < <(geometry "$1")
  echo $((ww / scale))
}

if [ "${1:-all}" != dashboard ]; then
# The bar: the first run shows by itself on a fresh start.
start bar
bar="$(window_of 'Talvex - AI Assistant')"
sleep 2
shot bar-first-run 640 1
# Escape folds it back to the strip (the first run shows again next time).
click_in "$bar" 380 60
xdotool key Escape
shot bar-collapsed 120 1.5
# The eye shortcut grows the bar into its tall eye view, and folds it again.
xdotool key super+shift+e
shot bar-eye 340 1.5
xdotool key super+shift+e
sleep 1
bw="$(width_of "$bar")"
# The strip's right end: the menu, then the expand button.
click_in "$bar" $((bw - 12 - 15 - 30 - 8)) 46
shot bar-expanded 600 1.5
# Further down the popover: the voice panel.
read -r wx wy _ _ < <(geometry "$bar")
xdotool mousemove $((wx + $(px 380))) $((wy + $(px 300))) click --repeat 12 5
shot bar-voice 600 1.5
click_in "$bar" $((bw - 12 - 15 - 30 - 8)) 46
sleep 1
# The ask field has the keys; Tab reaches the microphone, the speaker, then privacy.
click_in "$bar" 300 46
xdotool key Tab Tab Tab space
shot bar-privacy 120 1.5
stop

# The same in the dark.
start bar-dark
bar="$(window_of 'Talvex - AI Assistant')"
sleep 2
shot bar-first-run-dark 640 1
click_in "$bar" 380 60
xdotool key Escape
shot bar-collapsed-dark 120 1.5
click_in "$bar" $((bw - 12 - 15 - 30 - 8)) 46
shot bar-expanded-dark 600 1.5
stop

# The island: as it starts, then answering a request typed into it.
start island
bar="$(window_of 'Talvex - AI Assistant')"
sleep 2
# The first run shows over the island on a fresh start: fold it away.
click_in "$bar" 380 60
xdotool key Escape
shot island 120 2
# Into its ask field at its foot: a collapsed island opens at a click on
# its top first (a card, as the missing agent tool's, opens it by itself).
island="$(window_of 'Talvex island')"
read -r ix iy iw ih < <(geometry "$island")
if [ "$ih" -lt "$(px 120)" ]; then
  xdotool mousemove $((width / 2)) 10 click 1
  sleep 1
  read -r ix iy iw ih < <(geometry "$island")
fi
xdotool mousemove $((ix + iw / 2)) $((iy + ih - $(px 35))) click 1
sleep 0.5
xdotool type --delay 30 "what is on my screen?"
xdotool key Return
shot island-answer 360 2
stop

# The dashboard, opened from the bar's menu, each section in turn.
window_shot() {
  xdotool mousemove $((width - 5)) $((height - 5))
  sleep "${3:-1}"
  read -r wx wy ww wh < <(geometry "$2")
  import -window root "$work/full.png"
  convert "$work/full.png" -crop "${ww}x${wh}+${wx}+${wy}" +repage "$out/$1.png"
  echo "screens: $out/$1.png"
}
start bar
bar="$(window_of 'Talvex - AI Assistant')"
sleep 2
click_in "$bar" 380 60
xdotool key Escape
sleep 1
# Made-up activity: frames to find and the day's sessions.
db="$work/data/data/data/memory.sqlite"
if command -v sqlite3 >/dev/null && [ -f "$db" ]; then
  now=$(($(date +%s) * 1000))
  sqlite3 "$db" <<SQL
INSERT INTO frames(app_name,window_name,full_text,captured_ms) VALUES
  ('Mail','Inbox','The invoice for March is attached; please pay the invoice by Friday.',$((now - 600000))),
  ('Editor','budget.md','Budget review: travel, the invoice from the printer, and hosting.',$((now - 3600000)));
INSERT INTO activity_sessions(app_name,window_title,document,started_ms,ended_ms,duration_secs) VALUES
  ('Editor','budget.md',NULL,$((now - 7200000)),$((now - 5400000)),1800),
  ('Mail','Inbox',NULL,$((now - 5400000)),$((now - 4800000)),600),
  ('Browser','Docs',NULL,$((now - 4800000)),$((now - 2400000)),2400);
SQL
fi
# A character card (JSON; the dashboard journey test imports a PNG one).
card_json='{"name":"Mira","description":"A careful navigator.","spec":"chara_card_v2","spec_version":"2.0","data":{"name":"Mira","description":"A careful navigator.","personality":"calm","scenario":"","first_mes":"Hello there.","mes_example":"","creator_notes":"","system_prompt":"","post_history_instructions":"","tags":["guide"],"creator":"screens","character_version":"1","alternate_greetings":[],"extensions":{}}}'
printf %s "$card_json" >"$work/mira.json"
bw="$(width_of "$bar")"
click_in "$bar" $((bw - 27)) 46
sleep 0.5
xdotool key Return
dash="$(window_of '^Talvex$')"
window_shot dashboard-today "$dash" 5
xdotool type --delay 30 "invoice"
window_shot dashboard-search "$dash" 1.5
xdotool key ctrl+2
sleep 1
xdotool type --delay 30 "budget"
xdotool key Return
window_shot dashboard-memory "$dash" 1.5
xdotool key ctrl+3
sleep 1.5
xdotool key Tab Tab
xdotool type --delay 10 "$work/mira.json"
xdotool key Return
window_shot dashboard-characters "$dash" 2
xdotool key ctrl+5
window_shot dashboard-settings "$dash" 1.5
stop

convert "$out/bar-collapsed.png" "$out/island-answer.png" -background '#2b3647' -gravity north +append "$out/bar-and-island.png"
echo "screens: $out/bar-and-island.png"

fi

# The dashboard's sections, each opened at its route.
# $3: the section's name as the page says it showed (the connect window
# says nothing).
dashboard_shot() {
  local name="$1" route="$2" section="${3:-}"
  start dashboard "$route"
  local dash bar
  bar="$(window_of 'Talvex - AI Assistant')"
  dash="$(window_of '^Talvex$')"
  for _ in $(seq 150); do
    grep -q "page: $section shown" "$work/log-dashboard.txt" && break
    sleep 0.2
  done
  # The bar's first run folded away, as on a second start.
  click_in "$bar" 380 60
  xdotool key Escape
  # Above the bar (no window manager raises it), the pointer away.
  xdotool windowraise "$dash"
  xdotool mousemove $((width - 5)) $((height - 5))
  sleep 2
  read -r dx dy dw dh < <(geometry "$dash")
  import -window root "$work/full.png"
  convert "$work/full.png" -crop "${dw}x${dh}+${dx}+${dy}" +repage "$out/$name.png"
  echo "screens: $out/$name.png"
  [ -n "$section" ] && { grep -o "page: $section shown [0-9]* ms" "$work/log-dashboard.txt" | tail -1 || true; }
  # The same section scrolled by the wheel to what lies below the window.
  if [ "${4:-}" = scrolled ]; then
    xdotool mousemove $((dx + dw - $(px 12))) $((dy + dh / 2)) click --repeat 10 5
    xdotool mousemove $((width - 5)) $((height - 5))
    sleep 1
    import -window root "$work/full.png"
    convert "$work/full.png" -crop "${dw}x${dh}+${dx}+${dy}" +repage "$out/$name-scrolled.png"
    echo "screens: $out/$name-scrolled.png"
  fi
  stop
}
dashboard_shot dashboard-extensions /extensions views/extensions
for group in voice agent privacy look keys about; do
  dashboard_shot "dashboard-settings-$group" "/settings?group=$group" "settings/$group" scrolled
done
dashboard_shot connect /connect-connector/gmail
