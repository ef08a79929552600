#!/bin/sh
# Run inside the package test's throwaway root (see deb_test.sh), in /build:
# the build dependencies, the source and binary packages built with no
# network, the packages' own tests through autopkgtest, then the installed
# files, the service, and a purge. What the test reads lands in /build/out.
# Arguments: the source tree's name, the version, the architecture.
set -eu
tree=$1 version=$2 arch=$3
out=/build/out
mkdir -p "$out"
export DEBIAN_FRONTEND=noninteractive
cd /build
say() { printf '%s\n' "$*" >>"$out/report"; }
fail() { say "FAILED: $*"; exit 1; }

apt-get update -qq
apt-get build-dep -y -qq --no-install-recommends "./$tree" >/dev/null || fail "the build dependencies"
(cd "$tree" && DEB_BUILD_OPTIONS="parallel=$JOBS" unshare -n dpkg-buildpackage -us -uc) >"$out/build.log" 2>&1 ||
  { tail -40 "$out/build.log" >>"$out/report"; fail "dpkg-buildpackage with no network"; }
cp ./*.deb ./*.dsc ./*.changes ./*.buildinfo ./*.debian.tar.* ./*.orig.tar.* "$out/"
for p in quorvane-apply quorvane-web; do
  say "$p: $(dpkg-deb -f "${p}_${version}_$arch.deb" Depends)"
done

apt-get install -y -qq --no-install-recommends autopkgtest >/dev/null || fail "installing autopkgtest"
autopkgtest "quorvane-apply_${version}_$arch.changes" -- null >"$out/autopkgtest.log" 2>&1 ||
  { tail -40 "$out/autopkgtest.log" >>"$out/report"; fail "autopkgtest"; }
sed -n '/@@@@@@@@ summary/,/^autopkgtest /p' "$out/autopkgtest.log" >>"$out/report"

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
asked() { grep -q -- "$1" /build/systemctl.log 2>/dev/null; }
: >/build/systemctl.log
stubbed_apt install "./quorvane-web_${version}_$arch.deb" "./quorvane-apply_${version}_$arch.deb" ||
  fail "installing the packages with systemd's stand-in"
asked 'is-enabled' || fail "installing never asked systemd about the service (the stand-in not reached, or the scripts never start it)"
! asked 'start quorvane-web' || fail "installing started the service"
touch /build/active
: >/build/systemctl.log
stubbed dpkg -i "./quorvane-web_${version}_$arch.deb" || fail "the upgrade"
asked 'restart quorvane-web.service' || fail "the upgrade did not restart the running service"
: >/build/systemctl.log
stubbed_apt remove quorvane-web || fail "removing quorvane-web"
asked 'stop quorvane-web.service' || fail "removing quorvane-web did not stop the service"
stubbed_apt purge quorvane-web quorvane-apply || fail "the last purge"
rm -rf /run/systemd/system /build/active
[ ! -e /build/policy-rc.d ] || mv /build/policy-rc.d /usr/sbin/policy-rc.d
say "the service: not started on install, restarted on upgrade, stopped on removal"
