#!/usr/bin/env bash
# Serves the program over ssh as docs/ssh.md says: sshd on loopback with a
# throwaway host key, a visitor account whose every login is forced into
# quorvane-visit; then a visitor connects with ssh -tt, fills in a form and
# saves it, and the file is checked.
# Arguments: the program, quorvane-visit, the end-to-end test binary.
set -euo pipefail
program="$1"
visit="$2"
e2e="$3"
sshd=/usr/sbin/sshd
[ -x "$sshd" ] && command -v ssh >/dev/null || { echo "sshd or ssh is not installed"; exit 1; }

scratch=$(mktemp -d)
chmod 755 "$scratch"
cleanup() {
  [ -f "$scratch/sshd.pid" ] && kill "$(cat "$scratch/sshd.pid")" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

if [ "$(id -u)" -eq 0 ]; then
  user=qv-visitor
  id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh "$user"
  usermod -p '*' "$user"  # no password, but not locked: keys may log in
  mkdir -p /run/sshd
else
  user=$(id -un)
fi

mkdir -p "$scratch/bin" "$scratch/visits" "$scratch/inbox"
cp "$program" "$visit" "$scratch/bin/"
chmod 755 "$scratch/bin"/*
chown "$user" "$scratch/visits" "$scratch/inbox"
ssh-keygen -q -t ed25519 -N '' -f "$scratch/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$scratch/client_key"
cp "$scratch/client_key.pub" "$scratch/authorized_keys"
chmod 644 "$scratch/authorized_keys"

port=$((20000 + RANDOM % 20000))
cat > "$scratch/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $scratch/host_key
PidFile $scratch/sshd.pid
AuthorizedKeysFile $scratch/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin no
AllowUsers $user
AcceptEnv LANG LC_*
DisableForwarding yes
PermitTTY yes
ForceCommand env QUORVANE_VISITS=$scratch/visits QUORVANE_INBOX=$scratch/inbox $scratch/bin/quorvane-visit
CONF
"$sshd" -f "$scratch/sshd_config" -E "$scratch/sshd.log"
for _ in $(seq 50); do [ -f "$scratch/sshd.pid" ] && break; sleep 0.1; done

export QV_SSH_COMMAND="/usr/bin/ssh -tt -F /dev/null -i $scratch/client_key -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o SendEnv=LANG -p $port $user@127.0.0.1"
export QV_SSH_VISITS="$scratch/visits" QV_SSH_INBOX="$scratch/inbox"
if ! "$e2e" --gtest_filter='OverSsh.*' --gtest_also_run_disabled_tests; then
  cat "$scratch/sshd.log"
  exit 1
fi
