#!/usr/bin/env bash
# The Debian packages as a sponsor checks them, on one Debian release, in a
# throwaway root of that release (mmdebstrap, removed at the end), so that
# what this machine has installed is neither used nor changed: the upstream
# tarball made by tools/make-orig (the same bytes twice), the source package
# made from it by dpkg-buildpackage -S, both binary packages built from that
# source package with no network and built again elsewhere to the same
# bytes, the release's own lintian on them, the packages' own tests
# (debian/tests, through autopkgtest), what they install, the service left
# disabled and its life through the maintainer scripts, piuparts (install,
# upgrade from an earlier version, purge); hardening-check on the built
# programs. See in_root.sh. Needs root, git and mmdebstrap (else status
# 77). Arguments: the source directory (a git checkout: what it holds now,
# committed or not, less what git ignores) and the release (bookworm,
# trixie or sid).
#
# What is cached between runs, in QV_PACKAGE_CACHE (/var/cache/quorvane-tests),
# never in the tree: a root of the release with the tools and the build and
# test dependencies, by release and package list, made again after a week,
# and brought up to date (apt-get dist-upgrade) before each use; a minimal
# root for piuparts, the same way; and the packages apt fetched, which apt
# checks against the release's index before it uses one. With
# QV_PACKAGE_OUT set to a directory, the packages built and the logs are
# kept there.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
release=$2
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "skipped: making a root to build and install in needs root"; exit 77; }
command -v mmdebstrap >/dev/null || { echo "skipped: no mmdebstrap"; exit 77; }
git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1 || { echo "skipped: not a git checkout"; exit 77; }

case $release in
  # Debian 12 and 13 have no libjs-xterm with what the page uses: the page's
  # terminal is the release carried in web/vendor.
  bookworm | trixie) profiles=pkg.quorvane-apply.vendored-xterm ;;
  *) profiles= ;;
esac
mirror=http://deb.debian.org/debian
# Unstable's Release file is valid for a week only: a mirror that lags (or a
# machine whose clock runs ahead) would stop apt for no fault of the package.
aptopts=()
[ "$release" != sid ] || aptopts=(--aptopt='Acquire::Check-Valid-Until "false"')

scratch=$(mktemp -d "/tmp/qv-pkg-$release.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
started=$(date +%s)
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
upstream=${version%-*}
arch=$(dpkg --print-architecture)

# The tree as it stands, as a commit of its own (a scratch index, so that
# the checkout's is left as it is), and the upstream tarball made from it
# twice: the same bytes.
mkdir -p "$scratch/work/src" "$scratch/again" "$scratch/out"
commit=$(
  cd "$source_dir"
  export GIT_INDEX_FILE=$scratch/index
  git read-tree HEAD && git add -A . && tree=$(git write-tree)
  GIT_AUTHOR_DATE=$(git log -1 --format=%cI) GIT_COMMITTER_DATE=$(git log -1 --format=%cI) \
    git commit-tree -p HEAD -m "the tree as tested" "$tree"
)
orig=$("$source_dir/tools/make-orig" "$commit" "$scratch/work/src")
"$source_dir/tools/make-orig" "$commit" "$scratch/again" >/dev/null
cmp -s "$orig" "$scratch/again/$(basename "$orig")" || { echo "tools/make-orig made different bytes twice"; exit 1; }
git -C "$source_dir" archive --format=tar "$commit" debian | tar -C "$scratch/work/src" -x
cp "$here/in_root.sh" "$scratch/work/"

# The cached roots: by release and what they hold.
cache=${QV_PACKAGE_CACHE:-/var/cache/quorvane-tests}
mkdir -p "$cache/$release-archives"
tools="build-essential fakeroot debhelper lintian autopkgtest piuparts devscripts iproute2 apt-utils pkgconf"
build_deps="cmake ninja-build libncurses-dev libwebsockets-dev libuv1-dev brotli libgtest-dev libvterm-dev libpng-dev"
test_deps="libwebsockets-evlib-uv python3 python3-websocket python3-pyte python3-selenium chromium chromium-driver nginx openssl"
[ -z "$profiles" ] && build_deps="$build_deps libjs-xterm"
cached_root() {  # variant, packages, suffix: the path of a root tarball, made when missing or a week old
  local key path
  key=$(echo "$release $1 $2 ${aptopts[*]} $(mmdebstrap --version)" | sha256sum | cut -c1-16)
  path=$cache/$release-$1-$key.$3
  (
    flock 9
    if [ -z "$(find "$path" -mtime -7 2>/dev/null)" ]; then
      # Only roots a week old go: a root of another package list may be in
      # use by a run of another checkout, which reads it while it builds.
      find "$cache" -maxdepth 1 -name "$release-$1-*.tar*" -mtime +7 -delete
      mmdebstrap --variant="$1" --quiet ${2:+--include="${2// /,}"} "${aptopts[@]}" \
        --skip=download/empty --skip=cleanup/apt/cache \
        --setup-hook="mkdir -p \"\$1/var/cache/apt/archives\"; cp -l $cache/$release-archives/*.deb \"\$1/var/cache/apt/archives/\" 2>/dev/null || true" \
        --customize-hook="cp -n \"\$1\"/var/cache/apt/archives/*.deb $cache/$release-archives/ 2>/dev/null || true" \
        --customize-hook='rm -f "$1"/var/cache/apt/archives/*.deb' \
        --format=tar "$release" "$path.partial" "$mirror" >"$scratch/cache-$1.log" 2>&1 ||
        { echo "making the $release root failed:" >&2; tail -20 "$scratch/cache-$1.log" >&2; exit 1; }
      case $path in *.gz) gzip -1 "$path.partial" && mv "$path.partial.gz" "$path" ;; *) mv "$path.partial" "$path" ;; esac
    fi
  ) 9>"$cache/$release-$1.lock"
  echo "$path"
}
base=$(cached_root apt "$tools $build_deps $test_deps" tar)
# piuparts's root, unpacked with tar -z: with systemd, which quorvane-web's
# account is made with, so that what systemd leaves when purged is not
# taken for the packages'.
minbase=$(cached_root minbase systemd tar.gz)
cp "$minbase" "$scratch/work/minbase.tar.gz"
prepared=$(date +%s)

# The root, from the cached one, with the packages fetched before offered to
# its apt (only read: apt fetches what is missing or does not match) and the
# ones it fetched kept for the next run.
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
# Files go in and out of the root by plain commands on this side (the root
# is a directory here: root mode), never by mmdebstrap's tar-in, sync-in or
# sync-out: those feed tar through a pipe they flush only at the end, and
# when tar has already stopped at the archive's end marker the flush of the
# padding after it kills their helper with SIGPIPE ("special hook failed
# with exit code 13"), now and then, more often on a busy machine.
throwaway_root() {
mmdebstrap --mode=root --variant=custom --quiet --skip=update --skip=cleanup/apt/cache "${aptopts[@]}" \
  --setup-hook="tar --numeric-owner --xattrs --xattrs-include='*' -C \"\$1\" -xf $base" \
  --setup-hook="mkdir -p \"\$1/var/cache/apt/archives\"; cp -l $cache/$release-archives/*.deb \"\$1/var/cache/apt/archives/\" 2>/dev/null || true" \
  --customize-hook="mkdir \"\$1/build\" && cp -a $scratch/work/. \"\$1/build/\"" \
  --customize-hook="chroot \"\$1\" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin JOBS=$jobs RELEASE=$release MIRROR=$mirror PROFILES=$profiles sh /build/in_root.sh $version $arch || touch \"\$1/build/out/failed\"" \
  --customize-hook="cp -n \"\$1\"/var/cache/apt/archives/*.deb $cache/$release-archives/ 2>/dev/null || true" \
  --customize-hook="cp -a \"\$1/build/out/.\" $scratch/out/" \
  "$release" /dev/null "$mirror" >"$scratch/root.log" 2>&1
}
status=0
throwaway_root || status=$?
cat "$scratch/out/report" 2>/dev/null || true
keep() { [ -z "${QV_PACKAGE_OUT:-}" ] || { mkdir -p "$QV_PACKAGE_OUT" && cp -r "$scratch/out/"* "$QV_PACKAGE_OUT/"; }; }
[ "$status" -eq 0 ] || { echo "the throwaway root failed (status $status):"; tail -60 "$scratch/root.log"; keep; exit 1; }
[ ! -e "$scratch/out/failed" ] || { keep; exit 1; }

# The release's own lintian, run in the root: no error and no warning but
# the one only an upload can clear (a first upload closes the bug that
# announced the package).
echo "lintian ($release):"
cat "$scratch/out/lintian.txt"
if grep -E '^[EW]: ' "$scratch/out/lintian.txt" | grep -qv ' initial-upload-closes-no-bugs'; then keep; exit 1; fi

# The programs as built: every hardening feature. Debian 12's C start files
# carry no IBT/SHSTK property, so no program linked there shows control-flow
# protection: that one check is left out.
for package in quorvane-apply quorvane-web; do
  dpkg-deb -x "$scratch/out/${package}_${version}_$arch.deb" "$scratch/unpacked"
done
for program in "$scratch/unpacked/usr/bin/quorvane-apply" "$scratch/unpacked/usr/bin/quorvane-web"; do
  hardening-check --nocfprotection --quiet "$program" || { hardening-check "$program"; keep; exit 1; }
done
keep
ended=$(date +%s)
echo "$release: roots ready in $((prepared - started)) s, built, checked and tested in $((ended - prepared)) s"
echo "$release: the source package from the upstream tarball, built offline twice to the same bytes," \
  "lintian clean, tested installed, piuparts clean, purged; hardened"
