#!/usr/bin/env bash
# The command host and the main test program load no window library (GTK, WebKitGTK,
# appindicator, X11); the window program does.
# Usage: linked_libraries_test.sh <tolv-host> <tolv_tests> <tolv>
set -euo pipefail
window_libraries='libgtk-|libgdk-|libwebkit2gtk|libjavascriptcoregtk|appindicator|libX11\.'
passed=0
failed=0
for program in "$1" "$2"; do
  libraries=$(ldd "$program")
  if found=$(grep -E "$window_libraries" <<<"$libraries"); then
    failed=$((failed + 1))
    echo "FAILED: $program loads window libraries:"
    echo "$found"
  else
    passed=$((passed + 1))
  fi
done
libraries=$(ldd "$3")
if grep -qE 'libwebkit2gtk' <<<"$libraries"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAILED: $3 does not load WebKitGTK (is this the window program?)"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
