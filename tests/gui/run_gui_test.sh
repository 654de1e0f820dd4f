#!/usr/bin/env bash
# Runs one gui test binary on a private X display (Xvfb) inside a private
# D-Bus session, with a throw-away home folder so no user data is touched.
set -euo pipefail
test_binary=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/quelmar-gui.XXXXXX")
# Processes of this run (the web view's helper processes can outlive the
# program by a moment); they carry QUELMAR_GUI_RUN, this shell does not.
leftover_pids() {
  grep -lsxzF "QUELMAR_GUI_RUN=$work" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
  return 0
}
cleanup() {
  local status=$? pids
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  pids=$(leftover_pids)
  [ -n "$pids" ] && kill $pids 2>/dev/null || true
  for _ in $(seq 50); do
    pids=$(leftover_pids)
    [ -z "$pids" ] && break
    sleep 0.1
  done
  [ -n "$pids" ] && kill -9 $pids 2>/dev/null || true
  for _ in $(seq 20); do
    rm -rf "$work" 2>/dev/null && break
    sleep 0.1
  done
  exit "$status"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
export XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export NO_AT_BRIDGE=1 QUELMAR_TEST_AUTOMATION=1 GDK_BACKEND=x11
# The program keeps its vault key in the Secret Service keyring: the session
# gets its own gnome-keyring, unlocked with a throw-away password.
QUELMAR_GUI_RUN=$work dbus-run-session -- bash -c '
  printf %s quelmar-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 97
  exec "$@"' gui-session "$test_binary" "$@" 2> >(grep -v -e '^dbus-daemon\[' -e 'SystemPrompter' >&2)
