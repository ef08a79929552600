#!/bin/sh
# Run inside the package test's throwaway root (see deb_test.sh), in /build:
# the source package made from the upstream tarball and debian/ in src/,
# its build dependencies, the binary packages built from it with no network
# in one/ and again in two/ (another path, time zone and umask) to the same
# bytes, lintian, the packages' own tests through autopkgtest, then the
# installed files, the service, a purge, and piuparts. What the test reads
# lands in /build/out. Arguments: the version, the architecture; in the
# environment RELEASE, MIRROR, PROFILES (the build profiles) and JOBS.
set -eu
version=$1 arch=$2
upstream=${version%-*}
out=/build/out
mkdir -p "$out"
export DEBIAN_FRONTEND=noninteractive
cd /build
say() { printf '%s\n' "$*" >>"$out/report"; }
fail() { say "FAILED ($RELEASE): $*"; exit 1; }
took() { say "$RELEASE: $1 in $(( $(date +%s) - $2 )) s"; }

# The cached root brought up to date first: what the release has today.
apt-get update -qq || fail "apt-get update"
apt-get dist-upgrade -y -qq >/dev/null || fail "bringing the root up to date"

# The source package, as a sponsor makes it from the upstream tarball.
(cd src && tar -xzf "quorvane-apply_$upstream.orig.tar.gz" && mv debian "quorvane-apply-$upstream/" &&
  cd "quorvane-apply-$upstream" && dpkg-buildpackage -S -us -uc -d) >"$out/source.log" 2>&1 ||
  { tail -20 "$out/source.log" >>"$out/report"; fail "dpkg-buildpackage -S"; }
dsc=src/quorvane-apply_$version.dsc
apt-get build-dep -y -qq --no-install-recommends ${PROFILES:+-P "$PROFILES"} "./$dsc" >/dev/null ||
  fail "the build dependencies"

# The binary packages from the source package, with no network; then again
# from another path, in another time zone, with another umask, and without
# the unit tests (which change nothing built): the same bytes.
build() {  # directory, build options, then settings for env
  dir=$1 options=$2; shift 2
  mkdir -p "$dir" && dpkg-source -x "$dsc" "$dir/quorvane-apply-$upstream" >/dev/null
  (cd "$dir/quorvane-apply-$upstream" &&
    env DEB_BUILD_PROFILES="$PROFILES" DEB_BUILD_OPTIONS="parallel=$JOBS $options" "$@" unshare -n dpkg-buildpackage -us -uc -b)
}
start=$(date +%s)
build /build/one "" >"$out/build.log" 2>&1 ||
  { tail -40 "$out/build.log" >>"$out/report"; fail "dpkg-buildpackage -b with no network"; }
took "the build (unit tests included)" "$start"
start=$(date +%s)
mkdir -p /build/two/elsewhere
(umask 0002 && build /build/two/elsewhere nocheck TZ=Pacific/Kiritimati LC_ALL=C.UTF-8) >"$out/build-again.log" 2>&1 ||
  { tail -40 "$out/build-again.log" >>"$out/report"; fail "the second build"; }
took "the second build" "$start"
for p in quorvane-apply quorvane-web; do
  deb=${p}_${version}_$arch.deb
  cmp -s "one/$deb" "two/elsewhere/$deb" || {
    (dpkg-deb -c "one/$deb"; dpkg-deb -c "two/elsewhere/$deb") | sort | uniq -u | head -20 >>"$out/report"
    fail "$deb is not the same built twice"
  }
  say "$p: $(dpkg-deb -f "one/$deb" Depends)"
done
say "$RELEASE: built twice to the same bytes"
cp src/*.dsc src/*.debian.tar.* src/*.orig.tar.* src/*_source.changes one/*.deb one/*.buildinfo one/*.changes "$out/"

lintian --version >"$out/lintian.txt"
lintian --display-level '>=warning' "src/quorvane-apply_${version}_source.changes" \
  "one/quorvane-apply_${version}_$arch.changes" >>"$out/lintian.txt" 2>&1 || true

start=$(date +%s)
autopkgtest --no-built-binaries "$dsc" one/*.deb -- null >"$out/autopkgtest.log" 2>&1 ||
  { tail -40 "$out/autopkgtest.log" >>"$out/report"; fail "autopkgtest"; }
sed -n '/@@@@@@@@ summary/,$p' "$out/autopkgtest.log" >>"$out/report"
took "autopkgtest" "$start"
cd /build/one
# Installed: what each package holds, the account, the unit, left disabled.
apt-get install -y -qq "./quorvane-web_${version}_$arch.deb" "./quorvane-apply_${version}_$arch.deb" >/dev/null ||
  fail "installing the packages"
unitdir=$(pkg-config --variable=systemdsystemunitdir systemd 2>/dev/null || echo /lib/systemd/system)
for f in /usr/bin/quorvane-apply /usr/bin/quorvane-visit /usr/bin/quorvane-mail /usr/share/man/man1/quorvane-apply.1.gz \
         /usr/share/man/man1/quorvane-visit.1.gz /usr/share/doc/quorvane-apply/copyright \
         /usr/share/doc/quorvane-apply/README.md* /usr/share/doc/quorvane-apply/changelog* \
         /usr/share/doc/quorvane-apply/ssh.md*; do
  dpkg -S "$f" 2>/dev/null | grep -q '^quorvane-apply: ' || fail "quorvane-apply does not hold $f"
done
for f in /usr/bin/quorvane-web /usr/share/man/man1/quorvane-web.1.gz "$unitdir/quorvane-web.service" \
         /usr/lib/sysusers.d/quorvane-web.conf /usr/share/quorvane-apply/web/index.html \
         /usr/share/quorvane-apply/web/xterm.js /usr/share/doc/quorvane-web/web.md* \
         /usr/share/doc/quorvane-web/README.Debian* /usr/share/doc/quorvane-web/examples/nginx-quorvane-web.conf; do
  dpkg -S "$f" 2>/dev/null | grep -q '^quorvane-web: ' || fail "quorvane-web does not hold $f"
done
getent passwd quorvane-web >/dev/null || fail "the account quorvane-web was not made"
systemd-analyze verify "$unitdir/quorvane-web.service" >>"$out/report" 2>&1 || fail "the unit"
enabled=$(systemctl is-enabled quorvane-web.service 2>&1 || true)
[ "$enabled" = disabled ] || fail "quorvane-web.service after installing is '$enabled', not disabled"
say "quorvane-web.service: $enabled"
# Without systemd, its init script: installed, and no runlevel starts it.
dpkg -S /etc/init.d/quorvane-web 2>/dev/null | grep -q '^quorvane-web: ' || fail "quorvane-web does not hold its init script"
! ls /etc/rc[2345].d/S*quorvane-web >/dev/null 2>&1 || fail "the init script is enabled after installing"
ls /etc/rc2.d/K*quorvane-web >/dev/null 2>&1 || fail "the init script is not registered (disabled) with update-rc.d"

files=$(dpkg-query -L quorvane-apply quorvane-web)
apt-get purge -y -qq quorvane-web quorvane-apply >/dev/null || fail "the purge"
for p in quorvane-apply quorvane-web; do
  state=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  case $state in "" | "un "*) ;; *) fail "after the purge dpkg still has $p: $state" ;; esac
done
left=$(echo "$files" | while read -r f; do
  if { [ -f "$f" ] || [ -L "$f" ]; } && [ ! -d "$f" ]; then echo "$f"; fi
done)
[ -z "$left" ] || fail "left behind by the purge: $left"
# What README.Debian says the purge keeps.
getent passwd quorvane-web >/dev/null || fail "the purge removed the account quorvane-web"
say "installed, tested and purged in the throwaway root"

# The service's life through the packages' own maintainer scripts. No
# systemd runs in this root: a systemctl of the test's own stands in for it,
# logs what it is asked, calls the unit disabled and, once /build/active is
# there, running. Installing starts nothing; an upgrade restarts the
# running service; removing the package stops it.
mkdir -p /run/systemd/system /build/stub
cat >/build/stub/systemctl <<'STUB'
#!/bin/sh
echo "$*" >>/build/systemctl.log
case " $* " in
  *" is-enabled "*) echo disabled; exit 1 ;;
  *" is-active "*) [ -e /build/active ] || exit 3 ;;
esac
exit 0
STUB
chmod +x /build/stub/systemctl
[ ! -e /usr/sbin/policy-rc.d ] || mv /usr/sbin/policy-rc.d /build/policy-rc.d
# apt runs dpkg with a PATH of its own: the stand-in goes first in both.
stub_path=/build/stub:/usr/sbin:/usr/bin:/sbin:/bin
stubbed() { PATH=$stub_path "$@" >/dev/null 2>&1; }
stubbed_apt() { stubbed apt-get -o DPkg::Path="$stub_path" -y -qq "$@"; }
asked() { grep -Eq -- "$1" /build/systemctl.log 2>/dev/null; }
: >/build/systemctl.log
stubbed_apt install "./quorvane-web_${version}_$arch.deb" "./quorvane-apply_${version}_$arch.deb" ||
  fail "installing the packages with systemd's stand-in"
asked 'is-enabled' || fail "installing never asked systemd about the service (the stand-in not reached, or the scripts never start it)"
! asked '(^| )start( |.* )quorvane-web' || fail "installing started the service"
touch /build/active
: >/build/systemctl.log
stubbed dpkg -i "./quorvane-web_${version}_$arch.deb" || fail "the upgrade"
# (Each call names the package's units together: the service and its sweep.)
asked '(^| )restart( |.* )quorvane-web\.service' || fail "the upgrade did not restart the running service"
: >/build/systemctl.log
stubbed_apt remove quorvane-web || fail "removing quorvane-web"
asked '(^| )stop( |.* )quorvane-web\.service' || fail "removing quorvane-web did not stop the service"
stubbed_apt purge quorvane-web quorvane-apply || fail "the last purge"
rm -rf /run/systemd/system /build/active
[ ! -e /build/policy-rc.d ] || mv /build/policy-rc.d /usr/sbin/policy-rc.d
say "the service: not started on install, restarted on upgrade, stopped on removal"

# piuparts on a minimal root of the release: installed and purged, and
# upgraded from an earlier version. This is the packages' first release,
# so the earlier version is this one under the number 0.81-1, with the
# same maintainer scripts, offered in a repository of the test's own.
start=$(date +%s)
mkdir -p /build/earlier
for p in quorvane-apply quorvane-web; do
  dpkg-deb -R "${p}_${version}_$arch.deb" "/build/earlier/$p"
  sed -i -e "s/^Version: .*/Version: 0.81-1/" -e "s/quorvane-apply (= $version)/quorvane-apply (= 0.81-1)/" \
    "/build/earlier/$p/DEBIAN/control"
  dpkg-deb -b "/build/earlier/$p" "/build/earlier/${p}_0.81-1_$arch.deb" >/dev/null
  rm -r "/build/earlier/$p"
done
(cd /build/earlier && dpkg-scanpackages . >Packages 2>/dev/null)
piuparts --basetgz=/build/minbase.tar.gz --distribution="$RELEASE" --mirror="$MIRROR main" \
  --extra-repo="deb [trusted=yes] file:///build/earlier ./" --bindmount=/build/earlier \
  --tmpdir=/build "quorvane-apply_${version}_$arch.changes" >"$out/piuparts.log" 2>&1 ||
  { tail -40 "$out/piuparts.log" >>"$out/report"; fail "piuparts"; }
grep -E "PASS: " "$out/piuparts.log" | sed "s/^.*PASS: /piuparts: PASS: /" >>"$out/report" || true
took "piuparts" "$start"

