#!/usr/bin/env bash
# Builds the whole suite with the address and undefined-behaviour sanitizers into
# ./build-sanitize, runs every test (the browser and window tests included) inside the test
# session, and ends with what the sanitizers found. Slow; not part of CI.
# Leak reports are off: libgit2 and the web view's libraries leak on their own.
# Suppressions (scripts/ubsan-suppressions.txt) name only frames of libraries built without the
# sanitizers, never the project's code.
#
# `run-sanitizers.sh thread [ctest arguments]` builds with ThreadSanitizer into ./build-tsan
# instead and runs the tests of work side by side: the concurrency primitives, the command host
# and dispatcher under concurrent calls, the kill table, the stress of mixed reads and writes, that
# of configuration reads beside its writes and that of tree diffs side by side, the filter
# drivers' pool of long-running processes and the Git folders' creation modes under writes side
# by side, the lock-creation watch, the write markers and the index lock (or the tests the ctest
# arguments pick; a parameterised suite's names start with its instantiation's,
# "Rows/Suite.Test/Row"). libgit2 and the system libraries are not instrumented: their own memory
# accesses go unseen, only their locks and allocations are. Suppressions (scripts/tsan-suppressions.txt) name only frames of those
# libraries, never the project's code.
# The rows that end the host with SIGTERM are left out: ThreadSanitizer holds a signal's handler
# until the call it interrupted returns, and a read restarted on an idle pipe never returns. So are
# the quit rows whose write waits on what only quitting ends (an open of a FIFO with no reader, a
# stopped git): the host never hears the signal.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
[ "${1:-}" = "thread" ] || ./scripts/install-test-packages.sh

jobs="${TOLV_JOBS:-3}"
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# An empty folder for the reports, in the build folder the script is in: $reports.
fresh_reports() {
  reports="$PWD/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
}

# Lists the reports that sanitizer $1 left in $reports, each with its first lines matching the
# pattern $2; fails when there is any.
list_reports() {
  local name="$1" pattern="$2" found report
  found=$(find "$reports" -type f | sort)
  if [ -z "$found" ]; then
    echo "$name: nothing found."
    return 0
  fi
  echo "$name: $(echo "$found" | wc -l) report(s) in $reports:"
  for report in $found; do
    echo "== $report"
    grep -m 3 -E "$pattern" "$report" || head -n 3 "$report"
  done
  return 1
}

if [ "${1:-}" = "thread" ]; then
  shift
  flags="-fsanitize=thread -fno-omit-frame-pointer"
  # -O1 keeps the stress test's load near a real one's; line tables are enough for the traces.
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" "${launcher[@]}" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
  cmake --build build-tsan --parallel "$jobs" --target tolv_tests tolv-host
  cd build-tsan
  fresh_reports
  export TSAN_OPTIONS="log_path=$reports/tsan:second_deadlock_stack=1:history_size=4:suppressions=$PWD/../scripts/tsan-suppressions.txt"
  [ "$#" -gt 0 ] || set -- -R '^([A-Za-z0-9_]+/)?(FifoMutex|BlockingPool|BackgroundTask|CommandHost|DispatcherTest|OperationKill|KilledWrites|ReplayCrash|SubmoduleAddKill|RewrittenUnderDiff|KeptIndex|ReadsBesideWriters|ParallelIndexes|RenameScores|SignatureHashes|TreeDiffThreads|AnswerEncoding|SharedReads|BusyCommands|Libgit2SettingHold|TeamMetrics|CollectTags|QuitDuringWrites|KilledWriteLocks|KeptGraphWalkStress|KeptPacks|KeptPacksStress|ConfigReadsBesideWrites|FilterProcessPool|GitFolderModesStress|LockCreationWatch|WriteMarker|IndexWriteLock|WritesBesideUserGit)[.]' \
    -E '[.].*(OnSigterm|OnCtrlCOrHangUp)$|^QuitDuringWrites[.](WriteStuckOnAFifoEndsWhenQuittingIsAskedTwice|RebaseRollbackAfterItsGitWasKilledHoldingItsLock)$'
  status=0
  ctest --output-on-failure --parallel "$jobs" "$@" || status=$?
  list_reports "ThreadSanitizer" "WARNING: ThreadSanitizer|SUMMARY:" || status=1
  exit "$status"
fi

flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

# Debug without optimisation builds fastest; line tables are enough for the stack traces.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-sanitize --parallel "$jobs"
cd build-sanitize

# Every instrumented process, the command hosts and windows that tests start included, writes its
# report to a file of its own here: a report on a child's standard error would be lost in the
# test's capture.
fresh_reports
export ASAN_OPTIONS="detect_leaks=0:detect_odr_violation=2:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$reports/ubsan:suppressions=$PWD/../scripts/ubsan-suppressions.txt"

status=0
../scripts/test-session.sh ctest --output-on-failure --parallel "$jobs" "$@" || status=$?

list_reports "Sanitizers" "ERROR: AddressSanitizer|runtime error:|SUMMARY:" || status=1
exit "$status"
