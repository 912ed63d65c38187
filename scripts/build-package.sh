#!/usr/bin/env bash
# Installs dependencies, builds Tolv and makes its Debian package in ./build (tolv-studio_*.deb).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
cd build
cpack -G DEB
