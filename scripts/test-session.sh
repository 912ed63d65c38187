#!/usr/bin/env bash
# Runs a command inside the test session: a temporary HOME, a private D-Bus session with an
# unlocked keyring and a virtual X server. Tests that need the credential store or a display
# rely on it.
set -euo pipefail

if [ -z "${TOLV_TEST_SESSION:-}" ]; then
  export TOLV_TEST_SESSION=1
  sandbox=$(mktemp -d)
  trap 'rm -rf "$sandbox"' EXIT
  export HOME="$sandbox/home" XDG_DATA_HOME="$sandbox/data" XDG_CONFIG_HOME="$sandbox/config"
  export XDG_RUNTIME_DIR="$sandbox/run"
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  # A plain user's Git identity, as on any developer machine; nothing else is configured.
  git config --global user.name "Tolv Test"
  git config --global user.email "test@example.invalid"
  # Not exec: the trap removes the sandbox once the session ends.
  dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
  exit
fi

eval "$(printf 'tolv-test' | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
export GNOME_KEYRING_CONTROL
exec "$@"
