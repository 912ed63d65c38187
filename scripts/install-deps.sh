#!/usr/bin/env bash
# Installs every build, run and test dependency of Tolv. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgit2-dev nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev
  libssl-dev libbrotli-dev libspdlog-dev libfmt-dev libsecret-1-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev libxtst-dev
  libgtest-dev libgmock-dev
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools desktop-file-utils lintian
  chromium python3
  xdotool imagemagick  # the window memory benchmark clicks and watches the window with these
)
# Node.js (with npm) drives the browser tests; keep a preinstalled one.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

"$(dirname "$0")/apt-install-missing.sh" "${packages[@]}"
