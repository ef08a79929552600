#!/usr/bin/env bash
# The Debian packages as a sponsor checks them, in a throwaway Debian 12
# root of their own (mmdebstrap, removed at the end), so that what this
# machine has installed is neither used nor changed: the source package and
# both binary packages built there from the Build-Depends alone and with no
# network, lintian on them, the packages' own tests (debian/tests, through
# autopkgtest on that root), what they install, the service left disabled
# and its life through the maintainer scripts (see in_root.sh), and a purge;
# hardening-check on the built programs. Needs root and
# mmdebstrap (else status 77). Argument: the source directory. With
# QV_PACKAGE_OUT set to a directory, the packages built and the logs of the
# build and of autopkgtest are kept there.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "skipped: making a root to build and install in needs root"; exit 77; }
command -v mmdebstrap >/dev/null || { echo "skipped: no mmdebstrap"; exit 77; }

scratch=$(mktemp -d /tmp/qv-pkg.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
upstream=${version%-*}
arch=$(dpkg --print-architecture)

# The source as the project keeps it: the files git knows, or the whole tree
# less what builds leave where there is no git.
tree=$scratch/work/quorvane-apply-$upstream
mkdir -p "$tree" "$scratch/out"
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    (cd "$source_dir" && tar --null --ignore-failed-read -T - -c 2>/dev/null) | tar -C "$tree" -x
else
  tar -C "$source_dir" --exclude=./build --exclude=./.git --exclude="./obj-*" -c . | tar -C "$tree" -x
fi
tar -C "$scratch/work" --exclude="quorvane-apply-$upstream/debian" -czf \
  "$scratch/work/quorvane-apply_$upstream.orig.tar.gz" "quorvane-apply-$upstream"
cp "$here/in_root.sh" "$scratch/work/"

# Packages already fetched on this machine are offered to the new root's apt
# by hard links into its cache (only read; apt fetches what is missing or
# does not match), which saves most of the download.
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
status=0
mmdebstrap --variant=apt --quiet --skip=download/empty \
  --include=build-essential,ca-certificates \
  --setup-hook='mkdir -p "$1/var/cache/apt/archives"; cp -l /var/cache/apt/archives/*.deb "$1/var/cache/apt/archives/" 2>/dev/null || true' \
  --customize-hook='mkdir "$1/build"' --customize-hook="sync-in $scratch/work /build" \
  --customize-hook="chroot \"\$1\" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin JOBS=$jobs sh /build/in_root.sh quorvane-apply-$upstream $version $arch || touch \"\$1/build/out/failed\"" \
  --customize-hook="sync-out /build/out $scratch/out" \
  bookworm /dev/null >"$scratch/root.log" 2>&1 || status=$?
cat "$scratch/out/report" 2>/dev/null || true
[ "$status" -eq 0 ] || { echo "the throwaway root failed (status $status):"; tail -60 "$scratch/root.log"; exit 1; }
keep() { [ -z "${QV_PACKAGE_OUT:-}" ] || { mkdir -p "$QV_PACKAGE_OUT" && cp "$scratch/out/"* "$QV_PACKAGE_OUT/"; }; }
[ ! -e "$scratch/out/failed" ] || { keep; exit 1; }

# lintian on the source package and both binaries: no error and no warning
# but the one only an upload can clear (a first upload closes the bug that
# announced the package).
changes=$scratch/out/quorvane-apply_${version}_$arch.changes
status=0
# lintian's own scratch files go in ours, removed with it.
mkdir -p "$scratch/lintian-tmp"
report=$(TMPDIR=$scratch/lintian-tmp lintian "$changes" 2>&1) || status=$?
echo "lintian (status $status):"
echo "$report"
[ "$status" -le 1 ] || exit 1
if grep -E '^[EW]: ' <<<"$report" | grep -qv ' initial-upload-closes-no-bugs'; then exit 1; fi

# The programs as built: every hardening feature. Debian 12's C start files
# carry no IBT/SHSTK property, so no program linked there shows control-flow
# protection: that one check is left out.
for package in quorvane-apply quorvane-web; do
  dpkg-deb -x "$scratch/out/${package}_${version}_$arch.deb" "$scratch/unpacked"
done
for program in "$scratch/unpacked/usr/bin/quorvane-apply" "$scratch/unpacked/usr/bin/quorvane-web"; do
  hardening-check --nocfprotection --quiet "$program" || { hardening-check "$program"; exit 1; }
done
keep
echo "built offline, lintian clean, tested installed, purged; hardened"
