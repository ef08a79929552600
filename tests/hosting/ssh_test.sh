#!/usr/bin/env bash
# Serves the program over ssh as docs/ssh.md sets it up, on loopback with a
# throwaway host key: a keyed account and an open-access one (no password at
# all, let in by sshd's PAM stack alone), the wrapper as their login shell,
# an sshd with the hardened defaults and one with tight limits; then runs the
# visitors and the refusals of the ssh_tests binary against them.
# Arguments: the build directory (quorvane-apply, quorvane-visit), ssh_tests.
# Exits 77 (skipped) where sshd or root is missing.
set -euo pipefail
build="$1"
tests="$2"
sshd=/usr/sbin/sshd
for tool in "$sshd" ssh sftp scp sshpass setpriv flock; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root (test accounts, sshd with PAM)"; exit 77; }

# The accounts, their group and the PAM service are the machine's: named
# after this build directory, so that two checkouts test at once, and one
# run at a time for each. Names stay within useradd's 32 characters.
id=$(printf '%s' "$(cd "$build" && pwd -P)" | sha256sum | cut -c1-8)
visitor=qv-visitor-$id open=qv-open-$id readers=qv-inbox-$id service=quorvane-sshd-test-$id
accounts=("$visitor" "$open")
exec 9>"/run/lock/$service.lock"
flock -w 300 9

scratch=$(mktemp -d /tmp/qv-ssh-XXXXXX)
chmod 755 "$scratch"
pam=/etc/pam.d/$service
# Everything made on the machine goes at the end: the servers, the accounts,
# their group and the PAM service.
cleanup() {
  for pid in "$scratch"/*.pid; do [ -f "$pid" ] && kill "$(cat "$pid")" 2>/dev/null || true; done
  for pid in "$scratch"/*.pid; do
    [ -f "$pid" ] || continue
    for _ in $(seq 100); do kill -0 "$(cat "$pid" 2>/dev/null)" 2>/dev/null || break; sleep 0.1; done
  done
  for user in "${accounts[@]}"; do
    id "$user" >/dev/null 2>&1 || continue
    # A visit still ending is waited for; one that will not is killed.
    for _ in $(seq 100); do pgrep -u "$user" >/dev/null || break; sleep 0.1; done
    pkill -KILL -u "$user" 2>/dev/null || true
    userdel "$user" 2>/dev/null || true
  done
  groupdel "$readers" 2>/dev/null || true
  rm -f "$pam" "$pam.new"
  rm -rf "$scratch"
}
trap cleanup EXIT

getent group "$readers" >/dev/null || groupadd --system "$readers"
mkdir -p "$scratch/bin"
cp "$build/quorvane-apply" "$build/quorvane-visit" "$build/quorvane-mail" "$build/quorvane-deliver" \
  "$build/quorvane-visit-sh" "$scratch/bin/"
chmod 755 "$scratch/bin" "$scratch/bin"/*
for user in "${accounts[@]}"; do
  # As docs/ssh.md makes the account: its home made empty, not from the
  # skeleton; an account left by an earlier run is set up the same way.
  id "$user" >/dev/null 2>&1 ||
    useradd --system --no-create-home --home-dir "$scratch/$user" --shell "$scratch/bin/quorvane-visit" "$user"
  # No password anyone can type (so su refuses), the wrapper as the login shell.
  usermod -p '*' -s "$scratch/bin/quorvane-visit" -d "$scratch/$user" "$user"
  install -d -o "$user" -g "$(id -gn "$user")" -m 700 "$scratch/$user"
  install -d -o "$user" -g "$readers" -m 2770 "$scratch/inbox-$user"
  # The notify command records each call and then fails: nothing may be lost.
  install -d -o "$user" -m 755 "$scratch/notify-$user"
  # It also records the limit of docs/ssh.md it runs under.
  printf '#!/bin/sh\necho "$1" >> "$(dirname "$0")/log"\nulimit -v > "$(dirname "$0")/limit"\nexit 1\n' \
    > "$scratch/notify-$user/notify"
  chmod 755 "$scratch/notify-$user/notify"
  # The sendmail keeps each message it is given, with its arguments first.
  printf '#!/bin/sh\n{ echo "$*"; cat; } > "$(dirname "$0")/mail-$$"\n' > "$scratch/notify-$user/sendmail"
  chmod 755 "$scratch/notify-$user/sendmail"
done

# sshd's PAM service is named after the program: a link of our own name
# reads /etc/pam.d/$service, the stack docs/ssh.md gives sshd.
ln -s "$sshd" "$scratch/$service"
cat > "$pam.new" <<PAM
# quorvane-apply's ssh test: $open is let in without a password by sshd alone.
auth [success=done default=ignore] pam_succeed_if.so quiet user = $open
@include common-auth
@include common-account
@include common-session-noninteractive
session required pam_limits.so conf=$scratch/limits.conf
PAM
mv "$pam.new" "$pam"
# The limits of docs/ssh.md, for the test's accounts, in a file of its own.
for user in "${accounts[@]}"; do
  printf '%s  hard  maxlogins  100\n%s  hard  nproc      1000\n%s  hard  as         262144\n' \
    "$user" "$user" "$user"
done > "$scratch/limits.conf"
mkdir -p /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$scratch/host_key"
# The visitor's key and its line, made as docs/ssh.md makes them.
ssh-keygen -q -t ed25519 -N '' -C 'quorvane visitor' -f "$scratch/quorvane-visitor"
printf 'restrict,pty %s\n' "$(cat "$scratch/quorvane-visitor.pub")" >> "$scratch/authorized_keys"
chmod 644 "$scratch/authorized_keys"

# A port nothing listens on, below the range the kernel takes its clients'
# ports from (a hundred ssh clients hold ports there, which sshd could not
# bind).
free_port() {
  local port low
  low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null) || low=32768
  [ "$low" -gt 11000 ] || low=32768
  for _ in $(seq 100); do
    port=$((10000 + RANDOM % (low - 10000)))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
  return 1
}

# write_config NAME PORT GLOBAL-SETTINGS: the sshd_config of docs/ssh.md,
# for both accounts, after the hardened defaults of a server.
write_config() {
  local name="$1" port="$2" extra="$3"
  {
    cat <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $scratch/host_key
PidFile $scratch/$name.pid
AuthorizedKeysFile $scratch/authorized_keys
StrictModes no
UsePAM yes
PasswordAuthentication no
KbdInteractiveAuthentication no
AuthenticationMethods publickey
PermitRootLogin no
AllowUsers ${accounts[*]}
Subsystem sftp /usr/lib/openssh/sftp-server
CONF
    echo "$extra"
    for user in "${accounts[@]}"; do
      cat <<CONF
Match User $user
    ForceCommand $scratch/bin/quorvane-visit
    PermitTTY yes
    DisableForwarding yes
    PermitTunnel no
    PermitUserRC no
    MaxSessions 1
    AcceptEnv LANG LC_*
    # A hundred visitors from loopback: the hour's budget of one address raised.
    SetEnv QUORVANE_INBOX=$scratch/inbox-$user QUORVANE_NOTIFY=$scratch/notify-$user/notify QUORVANE_VISITS=$scratch/$user/visits QUORVANE_MAIL_TO=group@quorvane.test QUORVANE_MAIL_FROM=apply@ssh.quorvane.test QUORVANE_SENDMAIL=$scratch/notify-$user/sendmail QUORVANE_MAX_PER_HOUR=1000
CONF
      if [ "$user" = "$open" ]; then
        printf '    %s\n' 'PasswordAuthentication yes' 'PermitEmptyPasswords yes' \
          'KbdInteractiveAuthentication no' 'AuthenticationMethods none'
      fi
    done
  } > "$scratch/$name.conf"
}

# start_sshd NAME GLOBAL-SETTINGS: an sshd on a free port; prints the port.
start_sshd() {
  local port
  for _ in 1 2 3 4 5; do
    port=$(free_port) || return 1
    write_config "$1" "$port" "$2"
    rm -f "$scratch/$1.log"
    # sshd goes into the background before it binds its port: it is
    # listening once it has written its pid file, and has failed when its
    # log says it could not bind (another program took the port meanwhile).
    # Bounds far past what a loaded machine takes: the wait ends at either.
    "$scratch/$service" -f "$scratch/$1.conf" -E "$scratch/$1.log" || continue
    for _ in $(seq 300); do
      [ -f "$scratch/$1.pid" ] && { echo "$port"; return 0; }
      grep -q 'Cannot bind' "$scratch/$1.log" 2>/dev/null && break
      sleep 0.1
    done
  done
  return 1
}
port=$(start_sshd main 'MaxStartups 200:30:300') || { echo "sshd did not start"; tail -n 20 "$scratch"/*.log; exit 1; }
# Reloaded as docs/ssh.md says a machine without systemd does: sshd -t, then
# SIGHUP; it listens again with the configuration read anew.
"$scratch/$service" -t -f "$scratch/main.conf"
kill -HUP "$(cat "$scratch/main.pid")"
for _ in $(seq 300); do
  sleep 0.1
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
done
limited_port=$(start_sshd limited 'PerSourceMaxStartups 1
ChannelTimeout session:*=4s
ClientAliveInterval 15
ClientAliveCountMax 2
LoginGraceTime 20') || { echo "sshd did not start"; tail -n 20 "$scratch"/*.log; exit 1; }

export QV_SSH_DIR="$scratch" QV_SSH_PORT="$port" QV_SSH_LIMITED_PORT="$limited_port"
export QV_SSH_VISITOR="$visitor" QV_SSH_OPEN="$open" QV_SSH_READERS="$readers"
if ! "$tests"; then
  tail -n 40 "$scratch"/*.log
  exit 1
fi
limit=$(cat "$scratch/notify-$visitor/limit")
[ "$limit" = 262144 ] || { echo "the visits ran without the limits of docs/ssh.md: as $limit"; exit 1; }
