#!/bin/sh
# The README's install and uninstall, as an operator types them, with the
# build under test in place of build/release and a scratch prefix in place
# of /usr/local: every program, manual page and guide is put in place, and
# the README's removal command, read from the README itself, leaves nothing.
# Arguments: the source tree, the build tree.
set -eu
source=$1 build=$2
scratch=$(mktemp -d /tmp/qv-install.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/usr/local
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/quorvane-apply bin/quorvane-visit bin/quorvane-mail \
         share/man/man1/quorvane-apply.1 share/man/man1/quorvane-visit.1 share/man/man1/quorvane-mail.1 \
         share/doc/quorvane-apply/ssh.md share/doc/quorvane-apply/mail.md; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
if [ -e "$prefix/bin/quorvane-web" ]; then
  for f in share/man/man1/quorvane-web.1 share/doc/quorvane-apply/web.md \
           share/doc/quorvane-apply/nginx-quorvane-web.conf; do
    [ -e "$prefix/$f" ] || { echo "not installed beside the gateway: $f"; exit 1; }
  done
fi
# The removal command as the README gives it, run without sudo on the
# manifest of the build under test.
remove=$(grep -F 'install_manifest.txt' "$source/README.md" | grep -E '^sudo ' | head -n 1)
[ -n "$remove" ] || { echo "README gives no removal command"; exit 1; }
remove=${remove#sudo }
(cd "$build/.." && eval "$(printf '%s' "$remove" | sed "s|build/release/|$build/|")")
left=$(find "$prefix" -type f -o -type l)
[ -z "$left" ] || { echo "left after removal:"; echo "$left"; exit 1; }
echo "installed and removed: $(wc -l <"$build/install_manifest.txt") files"
