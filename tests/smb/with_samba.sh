#!/usr/bin/env bash
# Runs a command against a real SMB server: smbd on the loopback interface of a private network
# namespace (nothing leaves the machine), GVfs under a private D-Bus session, and a private
# runtime folder. The server has two shares: "photo" for user root (password "pw", holding
# a.txt) and "guest" open to guests. Usage: with_samba.sh <command> [args...]
set -euo pipefail

if [ "${ORVANTA_IN_NETNS:-}" != 1 ]; then
  exec env ORVANTA_IN_NETNS=1 unshare --net -- "$0" "$@"
fi

ip link set lo up
work=$(mktemp -d)
cleanup() {
  set +e
  if [ -n "${smbd_pid:-}" ]; then
    kill "$smbd_pid" 2>/dev/null
    wait "$smbd_pid" 2>/dev/null
  fi
  fusermount3 -u -z "$work/run/gvfs" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work"/{private,lock,state,cache,pid,ncalrpc,photo,guest,run}
# The guest share is served as "nobody", who must be able to pass through the work folder.
chmod 755 "$work"
chmod 700 "$work/run" "$work/private"
echo "hello from the share" > "$work/photo/a.txt"
echo "guest file" > "$work/guest/g.txt"
chmod 777 "$work/guest"
cat > "$work/smb.conf" <<CONF
[global]
  interfaces = lo
  bind interfaces only = yes
  smb ports = 445
  disable netbios = yes
  private dir = $work/private
  lock directory = $work/lock
  state directory = $work/state
  cache directory = $work/cache
  pid directory = $work/pid
  ncalrpc dir = $work/ncalrpc
  passdb backend = tdbsam:$work/private/passdb.tdb
  map to guest = Bad User
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
  server min protocol = SMB2_02
  log file = $work/smbd.log
[photo]
  path = $work/photo
  valid users = root
  read only = no
[guest]
  path = $work/guest
  guest ok = yes
  read only = yes
CONF
printf 'pw\npw\n' | smbpasswd -c "$work/smb.conf" -s -a root >/dev/null
setsid smbd --foreground --no-process-group -s "$work/smb.conf" </dev/null >"$work/smbd.out" 2>&1 &
smbd_pid=$!  # its own session: when it stops it signals its whole process group
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/445) 2>/dev/null && break
  sleep 0.1
done

export XDG_RUNTIME_DIR="$work/run"
export ORVANTA_SMB_SERVER=127.0.0.1
status=0
dbus-run-session -- bash -c '
  /usr/libexec/gvfsd --replace >/dev/null 2>&1 &
  /usr/libexec/gvfsd-fuse "$XDG_RUNTIME_DIR/gvfs" -f >/dev/null 2>&1 &
  for _ in $(seq 100); do gdbus call --session --dest org.gtk.vfs.Daemon --object-path /org/gtk/vfs/Daemon \
      --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && break; sleep 0.1; done
  sleep 0.5
  "$@"' with-samba "$@" || status=$?
exit "$status"
