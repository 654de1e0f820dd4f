#!/usr/bin/env bash
# Runs a command in a private desktop session, so no test touches the
# user's: a throw-away home folder with its own XDG folders, a private D-Bus
# session (dbus-run-session) and in it a gnome-keyring of its own, unlocked
# with a throw-away password. No display is offered, so unlock prompts are
# dismissed at once. With --display the command also gets a private X
# display (Xvfb) and the settings of the gui tests (WebDriver automation).
#   private_session.sh [--display] COMMAND [ARG ...]
# cmake/testing.cmake runs every test that needs a bus or a keyring here
# (quelmar_test ... BUS, quelmar_session_test); QUELMAR_SESSION_SECONDS
# bounds the command's run (default 280 s).
set -uo pipefail
display=false
if [ "${1:-}" = --display ]; then
  display=true
  shift
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/quelmar-session.XXXXXX")
# Processes of this run (the web view's helper processes can outlive the
# program by a moment); they carry QUELMAR_SESSION_RUN, this shell does not.
leftover_pids() {
  grep -lsxzF "QUELMAR_SESSION_RUN=$work" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
  return 0
}
cleanup() {
  local status=$? pids
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  pids=$(leftover_pids)
  [ -n "$pids" ] && kill $pids 2>/dev/null
  for _ in $(seq 50); do
    pids=$(leftover_pids)
    [ -z "$pids" ] && break
    sleep 0.1
  done
  [ -n "$pids" ] && kill -9 $pids 2>/dev/null
  for _ in $(seq 20); do
    rm -rf "$work" 2>/dev/null && break
    sleep 0.1
  done
  exit "$status"
}
trap cleanup EXIT

export HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL APPIMAGE
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The policy file of this run: empty (no policy) unless a test writes its own,
# never the machine's /etc/quelmar-mail/policy.json.
export QUELMAR_POLICY_FILE="$work/policy.json"
printf '{}' >"$QUELMAR_POLICY_FILE"
# What this script starts ends with it, even when it is killed (SIGKILL runs
# no trap): the kernel sends SIGTERM when this shell is gone.
die_with_session=(setpriv --pdeathsig TERM --)

if $display; then
  exec 3>"$work/display"
  "${die_with_session[@]}" Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
  export NO_AT_BRIDGE=1 QUELMAR_TEST_AUTOMATION=1 GDK_BACKEND=x11
fi

QUELMAR_SESSION_RUN=$work "${die_with_session[@]}" timeout -k 5 "${QUELMAR_SESSION_SECONDS:-280}" dbus-run-session -- bash -c '
  printf %s quelmar-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 97
  exec "$@"' private-session "$@" \
  2> >(grep -v -e '^dbus-daemon\[' -e SystemPrompter -e 'Failed to set fd limit' -e 'cannot open display' >&2)
