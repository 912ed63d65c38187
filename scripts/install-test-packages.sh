#!/usr/bin/env bash
# What only the tests need: the filter drivers the tests run as users run them (git-lfs,
# git-crypt), and the browser tests' npm packages, exactly as locked (again only when the
# lockfile changed).
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
for p in git-lfs git-crypt; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
