#!/usr/bin/env bash
# Builds the whole suite with the address and undefined-behaviour sanitizers into
# ./build-sanitize and runs every test inside the test session. Slow; not part of CI.
# Leak reports are off: libgit2 and the web view's libraries leak on their own.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/install-test-packages.sh

jobs="${TOLV_JOBS:-3}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

export ASAN_OPTIONS="detect_leaks=0"
export UBSAN_OPTIONS="print_stacktrace=1"

# Debug without optimisation builds fastest; line tables are enough for the stack traces.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-sanitize --parallel "$jobs"
cd build-sanitize
exec ../scripts/test-session.sh ctest --output-on-failure --parallel "$jobs" "$@"
