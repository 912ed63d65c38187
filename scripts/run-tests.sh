#!/usr/bin/env bash
# Installs dependencies, builds, and runs every test (the C++ suite, the window tests and the web
# interface's browser and unit tests, all through ctest) inside the test session.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/install-test-packages.sh
./scripts/build.sh
cd build
exec ../scripts/test-session.sh ctest --output-on-failure --parallel "$(nproc)" "$@"
