#!/usr/bin/env bash
# Runs the keyring test binary against real Secret Service set-ups, each on its own private
# session bus under its own temporary HOME:
#   unlocked  a throw-away gnome-keyring unlocked with a known password
#   absent    a bus on which nothing offers the Secret Service
#   locked    the same keyring started again without unlocking (no prompt can be answered)
#   silent    a service that takes every call and never answers
# Usage: run-keyring-tests.sh <keyring_test binary> [gtest arguments]
set -euo pipefail

binary="$(realpath "$1")"
shift
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
step_timeout=120

work="$(mktemp -d /tmp/quorvin-keyring.XXXXXX)"
chmod 700 "$work"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

# A private bus without <servicedir>: nothing is started on demand, so only what a step
# starts itself answers.
cat >"$work/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

# Runs inside dbus-run-session: starts the keyring as asked, runs the binary, stops the keyring.
cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -euo pipefail
mode="$1" binary="$2" here="$3"
shift 3
keyring_pid=""
stop_keyring() {
  if [[ -n $keyring_pid ]] && kill -0 "$keyring_pid" 2>/dev/null; then
    kill "$keyring_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$keyring_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$keyring_pid" 2>/dev/null || true
  fi
  keyring_pid=""
}
trap stop_keyring EXIT

start_keyring() {  # $1: "unlock", "locked" or "silent"
  case "$1" in
    unlock)
      printf 'throw-away-password' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
      ;;
    locked) gnome-keyring-daemon --foreground --components=secrets </dev/null >/dev/null 2>&1 & ;;
    silent) /usr/bin/python3 "$here/silent_secret_service.py" </dev/null & ;;
  esac
  keyring_pid=$!
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      return 0
    fi
    sleep 0.1
  done
  echo "gnome-keyring-daemon did not come up" >&2
  return 1
}

case "$mode" in
  unlocked) start_keyring unlock ;;
  seed)
    # Leaves a login keyring with one item behind, then the next step starts it locked.
    start_keyring unlock
    printf 'seeded' | secret-tool store --label=seed xdg:schema app.quorvin.desktop \
      service app.quorvin.desktop user remembered-login
    stop_keyring
    exit 0
    ;;
  locked) start_keyring locked ;;
  silent) start_keyring silent ;;
  absent) ;;
esac
case "$mode" in
  unlocked) filter='Keyring*' ;;
  absent) filter='NoSecretService.*' ;;
  locked) filter='LockedKeyring.*' ;;
  silent) filter='SilentSecretService.*' ;;
esac
QUORVIN_KEYRING="$mode" "$binary" --gtest_filter="$filter" "$@"
INSIDE
chmod +x "$work/inside.sh"

run_step() {  # $1: home name, $2: mode, rest: gtest arguments
  local home="$work/$1" mode="$2"
  shift 2
  mkdir -p -m 700 "$home" "$home/runtime"
  echo "== keyring: $mode"
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL \
    HOME="$home" XDG_RUNTIME_DIR="$home/runtime" XDG_DATA_HOME="$home/.local/share" \
    XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" NO_AT_BRIDGE=1 \
    timeout --kill-after=5 "$step_timeout" \
    dbus-run-session --config-file="$work/session.conf" -- "$work/inside.sh" "$mode" "$binary" "$here" "$@"
}

status=0
run_step unlocked unlocked "$@" || status=1
run_step absent absent "$@" || status=1
run_step locked seed || status=1
run_step locked locked "$@" || status=1
run_step silent silent "$@" || status=1
exit "$status"
