#!/bin/bash
# Runs a command inside a private D-Bus session with its own gnome-keyring,
# unlocked with a throw-away password, in a throw-away home folder. No
# display is offered, so unlock prompts are dismissed at once.
set -u
work=$(mktemp -d "${TMPDIR:-/tmp}/quelmar-keyring.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$work/run"
export QUELMAR_TEST_KEYRING_PASSWORD="quelmar-test"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
timeout -k 5 280 dbus-run-session -- bash -c '
  printf %s "$QUELMAR_TEST_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 97
  "$@"' keyring-session "$@" 2>&1 | grep -v -e "Failed to set fd limit" -e "cannot open display" -e "SystemPrompter"
exit "${PIPESTATUS[0]}"
