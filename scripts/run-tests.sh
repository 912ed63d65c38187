#!/usr/bin/env bash
# Installs dependencies, builds, and runs every test (the C++ suite, the window tests and the web
# interface's browser and unit tests, all through ctest) inside the test session.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# The browser tests' npm packages, exactly as locked (again only when the lockfile changed).
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
./scripts/build.sh
cd build
exec ../scripts/test-session.sh ctest --output-on-failure --parallel "$(nproc)" "$@"
