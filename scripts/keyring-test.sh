#!/usr/bin/env bash
# Runs a program (its path, then its arguments: test_keyring, or ctest with
# its test names) in a private D-Bus session with a throwaway gnome-keyring,
# unlocked with a random password. Nothing of the user's keyring is touched:
# the keyring lives in a scratch folder removed afterwards.
set -euo pipefail
test_bin="$(command -v "$1" || realpath "$1")"
shift
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run" TALVEX_KEYRING_TEST=1
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- bash -c '
  set -euo pipefail
  head -c 24 /dev/urandom | base64 | tr -d "\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # The daemon claims its bus name shortly after it returns.
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      break
    fi
    sleep 0.1
  done
  exec "$0" "$@"
' "$test_bin" "$@"
