#!/usr/bin/env bash
# Installs dependencies, builds, and runs every test (the C++ suite, the window tests and the web
# interface's browser and unit tests, all through ctest). Tests that need the credential store or
# a display get a private D-Bus session with an unlocked keyring and a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# The browser tests' npm packages, exactly as locked (again only when the lockfile changed).
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
./scripts/build.sh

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
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi

eval "$(printf 'tolv-test' | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
export GNOME_KEYRING_CONTROL
cd build
ctest --output-on-failure --parallel "$(nproc)" "$@"
