#!/usr/bin/env bash
# The installed bundle: a valid desktop entry, an install into a temporary prefix that holds the
# programs, the entry and the icons, and a Debian package of the same files with its dependencies.
# Usage: install_test.sh <source folder> <build folder>
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}

check "the desktop entry validates" desktop-file-validate "$source_dir/packaging/com.tolv.studio.desktop"

prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log"
icon_files=(
  share/icons/hicolor/scalable/apps/com.tolv.studio.svg
  share/icons/hicolor/512x512/apps/com.tolv.studio.png
)
for size in 16 24 32 48 64 128 256; do
  icon_files+=("share/icons/hicolor/${size}x${size}/apps/com.tolv.studio.png")
done
for program in bin/tolv bin/tolv-host; do
  check "$program is installed" test -x "$prefix/$program"
done
check "the desktop entry is installed" cmp -s "$source_dir/packaging/com.tolv.studio.desktop" \
  "$prefix/share/applications/com.tolv.studio.desktop"
check "the installed entry validates" desktop-file-validate "$prefix/share/applications/com.tolv.studio.desktop"
for icon in "${icon_files[@]}"; do
  check "$icon is installed" test -s "$prefix/$icon"
done
# Each PNG's header names the size of the folder it is installed in.
for size in 16 24 32 48 64 128 256 512; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/com.tolv.studio.png"
  dimensions=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
  check "the ${size}x${size} icon is ${size}x${size} (is $dimensions)" test "$dimensions" = "${size}x${size}"
done
echo '{"id":1,"cmd":"no_such_command","args":{}}' | HOME="$work" "$prefix/bin/tolv-host" >"$work/host.out"
check "the installed command host answers" grep -q '"id":1' "$work/host.out"

# The package: built from the same install rules, with the runtime libraries as dependencies.
(cd "$work" && cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; failed=$((failed + 1)); }
deb=$(ls "$work"/package/tolv-studio_*.deb 2>/dev/null | head -n1 || true)
check "the package is built" test -n "$deb"
if [ -n "$deb" ]; then
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libgit2 libgtk-3 libwebkit2gtk-4.1 libsecret-1 libcurl git; do
    check "the package depends on $library" grep -q "$library" <<<"$depends"
  done
  contents=$(dpkg-deb -c "$deb")
  for file in usr/bin/tolv usr/bin/tolv-host usr/share/applications/com.tolv.studio.desktop "${icon_files[@]/#/usr/}" \
      usr/share/doc/tolv-studio/copyright usr/share/doc/tolv-studio/changelog.gz; do
    check "the package holds /$file" grep -q "\./$file\$" <<<"$contents"
  done
  maintainer=$(dpkg-deb -f "$deb" Maintainer)
  check "the maintainer is a name and an address (is \"$maintainer\")" grep -Eq '^[^<>]+ <[^<>@ ]+@[^<> ]+>$' <<<"$maintainer"
  # Debian's own checks of a package: no error (the warnings left are the missing manual pages).
  lintian_passes() {
    lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || { grep -v '^running with root' "$work/lintian.log"; return 1; }
  }
  check "lintian reports no error" lintian_passes
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
