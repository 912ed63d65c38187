#!/usr/bin/env bash
# What only the tests need: the filter drivers the tests run as users run them (git-lfs,
# git-crypt), a FUSE file system that makes no unnamed files (bindfs) for the lock tests, and the
# browser tests' npm packages, exactly as locked (again only when the
# lockfile changed).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/apt-install-missing.sh git-lfs git-crypt bindfs

if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
