#!/usr/bin/env bash
# Installs dependencies, builds, and runs every test inside the test session.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
cd build
exec ../scripts/test-session.sh ctest --output-on-failure --parallel "$(nproc)" "$@"
