#!/usr/bin/env bash
# Builds the whole suite with the address and undefined-behaviour sanitizers into
# ./build-sanitize, runs every test (the browser and window tests included) inside the test
# session, and ends with what the sanitizers found. Slow; not part of CI.
# Leak reports are off: libgit2 and the web view's libraries leak on their own.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/install-test-packages.sh

jobs="${TOLV_JOBS:-3}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# Debug without optimisation builds fastest; line tables are enough for the stack traces.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-sanitize --parallel "$jobs"
cd build-sanitize

# Every instrumented process, the command hosts and windows that tests start included, writes its
# report to a file of its own here: a report on a child's standard error would be lost in the
# test's capture.
reports="$PWD/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=0:detect_odr_violation=2:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$reports/ubsan"

status=0
../scripts/test-session.sh ctest --output-on-failure --parallel "$jobs" "$@" || status=$?

found=$(find "$reports" -type f | sort)
if [ -z "$found" ]; then
  echo "Sanitizers: nothing found."
else
  echo "Sanitizers: $(echo "$found" | wc -l) report(s) in $reports:"
  for report in $found; do
    echo "== $report"
    grep -m 3 -E "ERROR: AddressSanitizer|runtime error:|SUMMARY:" "$report" || head -n 3 "$report"
  done
  status=1
fi
exit "$status"
