#!/bin/bash
# Runs a test inside a private D-Bus session in a throw-away home folder.
set -u
work=$(mktemp -d "${TMPDIR:-/tmp}/quelmar-bus.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$work/run"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS APPIMAGE
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
timeout -k 5 280 dbus-run-session -- "$@" 2> >(grep -v '^dbus-daemon\[' >&2)
