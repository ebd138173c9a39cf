#!/usr/bin/env bash
# Runs a sound-server integration test (the program's path, then its
# arguments: test_pulse, or ctest with its test names) against a throwaway
# PulseAudio daemon: a null sink "Speakers" and
# two microphones remapped from its monitor, so what is played to the sink
# can be recorded. Nothing of the user's sound server is touched: the daemon
# lives in a scratch folder removed afterwards.
set -euo pipefail
test_bin="$(command -v "$1" || realpath "$1")"
shift
scratch="$(mktemp -d)"
export XDG_RUNTIME_DIR="$scratch/run" HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" TALVEX_PULSE_TEST=1
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
cleanup() {
  pulseaudio --kill 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
cat >"$scratch/talvex.pa" <<'PA'
load-module module-native-protocol-unix
load-module module-null-sink sink_name=speakers rate=48000 sink_properties=device.description=Speakers
load-module module-remap-source source_name=mic master=speakers.monitor source_properties=device.description=Microphone
load-module module-remap-source source_name=mic2 master=speakers.monitor source_properties=device.description=Headset
set-default-sink speakers
set-default-source mic
PA
pulseaudio -n -F "$scratch/talvex.pa" --daemonize=yes --exit-idle-time=-1 --log-target=file:"$scratch/pulse.log"
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
"$test_bin" "$@"
