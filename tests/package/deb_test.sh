#!/usr/bin/env bash
# The Debian package as its maintainer checks it: dpkg-buildpackage in a copy
# of the tree, lintian, apt install, the installed program end to end,
# hardening-check, a purge that leaves nothing. Needs root (else status 77).
# Arguments: the source directory, the end-to-end test binary.
set -euo pipefail
source_dir="$1"
e2e="$2"
package=quorvane-apply
[ "$(id -u)" -eq 0 ] || { echo "skipped: installing the package needs root"; exit 77; }

scratch=$(mktemp -d)
installed=no
cleanup() {
  status=$?
  if [ "$installed" = yes ]; then
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 purge -y -qq "$package" >/dev/null || status=1
  fi
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT

# Built in a copy, so that nothing is written beside the checkout.
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
tree="$scratch/$package-${version%-*}"
mkdir "$tree"
tar -C "$source_dir" --exclude=./build --exclude=./.git --exclude="./obj-*" -c . | tar -C "$tree" -x
(cd "$tree" && DEB_BUILD_OPTIONS=parallel=4 dpkg-buildpackage -us -uc -b >"$scratch/build.log" 2>&1) ||
  { tail -40 "$scratch/build.log"; exit 1; }
deb="$scratch/${package}_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).deb"
dpkg-deb -I "$deb" | sed -n 's/^ \(Depends\|Recommends\|Section\): /\1: /p'

# No error and no warning but the one only an upload can clear: a first
# upload to the archive closes the bug that announced the package.
status=0
report=$(lintian "$scratch/${package}_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).changes" 2>&1) || status=$?
echo "lintian (status $status):"
echo "$report"
[ "$status" -le 1 ] || exit 1
if grep -E '^[EW]: ' <<<"$report" | grep -qv ' initial-upload-closes-no-bugs'; then exit 1; fi

mkdir -p /run/lock
# One package test at a time on a machine: they install the same package.
exec 9>/run/lock/$package-package-test
flock 9
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
  echo "$package is installed already: the test would replace it; purge it first"
  exit 1
fi
installed=yes
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq "$deb" >/dev/null
files=$(dpkg-query -L "$package")
for f in /usr/bin/quorvane-apply /usr/bin/quorvane-visit /usr/share/man/man1/quorvane-apply.1.gz \
         /usr/share/man/man1/quorvane-visit.1.gz /usr/share/doc/$package/copyright \
         /usr/bin/quorvane-web /usr/share/man/man1/quorvane-web.1.gz /lib/systemd/system/quorvane-web.service \
         /usr/lib/sysusers.d/quorvane-web.conf /usr/share/quorvane-apply/web/index.html \
         /usr/share/quorvane-apply/web/xterm.js; do
  [ -e "$f" ] || { echo "not installed: $f"; exit 1; }
done
getent passwd quorvane-web >/dev/null || { echo "the service's account quorvane-web was not made"; exit 1; }
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify /lib/systemd/system/quorvane-web.service
fi
# The installed gateway on its built-in defaults (the installed visit and
# page): a visitor applies from a scripted browser tab.
(cd "$source_dir/tests/web" && env -u QV_VISIT -u QV_PAGE QV_WEB=/usr/bin/quorvane-web PYTHONDONTWRITEBYTECODE=1 \
   /usr/bin/python3 -W ignore -m unittest protocol_test.Application.test_a_visitor_applies_and_is_told_what_reached_the_group)

QV_BINARY_UNDER_TEST=/usr/bin/quorvane-apply "$e2e" \
  --gtest_filter='EndToEnd.StartScreen*:EndToEnd.SavedFileIsTheScreenAsShown:EndToEnd.EachKindFromTheMenu:Arguments.*'

# Debian 12's C start files carry no IBT/SHSTK property, so no program
# linked there shows control-flow protection: that one check is left out.
for program in /usr/bin/quorvane-apply /usr/bin/quorvane-web; do
  hardening-check "$program" || true
  hardening-check --nocfprotection --quiet "$program"
done

DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 purge -y -qq "$package" >/dev/null
installed=no
status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
case "$status" in
  "" | *" not-installed") ;;
  *) echo "after the purge dpkg still has it: $status"; exit 1 ;;
esac
left=()
while read -r f; do
  # /lib, a link to /usr/lib on a merged /usr, is a directory, not a file.
  if { [ -f "$f" ] || [ -L "$f" ]; } && [ ! -d "$f" ]; then left+=("$f"); fi
done <<<"$files"
if [ -d "/usr/share/doc/$package" ]; then left+=("/usr/share/doc/$package"); fi
[ ${#left[@]} -eq 0 ] || { echo "left behind by the purge: ${left[*]}"; exit 1; }
echo "built, lintian clean, installed, run, hardened, purged"
