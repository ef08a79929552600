#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch root with dpkg-deb -x
# and runs the unpacked program end to end in a pseudo-terminal.
# Arguments: the build directory, the end-to-end test binary.
set -euo pipefail
build="$1"
e2e="$2"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >/dev/null
deb=$(ls "$scratch"/out/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
grep -q 'libtinfo6' <<<"$depends" || { echo "no terminfo library among the dependencies"; exit 1; }
grep -q 'ncurses-base' <<<"$depends" || { echo "no terminfo database among the dependencies"; exit 1; }
dpkg-deb -x "$deb" "$scratch/root"
for f in usr/bin/quorvane-apply usr/bin/quorvane-visit usr/share/man/man1/quorvane-apply.1; do
  [ -e "$scratch/root/$f" ] || { echo "missing from the package: $f"; exit 1; }
done
man -l "$scratch/root/usr/share/man/man1/quorvane-apply.1" >/dev/null 2>&1 || true
QV_BINARY_UNDER_TEST="$scratch/root/usr/bin/quorvane-apply" \
  "$e2e" --gtest_filter='EndToEnd.StartScreen*:EndToEnd.SavedFileIsTheScreenAsShown:EndToEnd.EachKindFromTheMenu'
