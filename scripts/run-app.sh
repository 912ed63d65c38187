#!/usr/bin/env bash
# Installs dependencies, builds and starts the Tolv window.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
exec ./build/tolv "$@"
