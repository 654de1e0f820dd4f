#!/bin/bash
# A session saved by one process is restored by a second one with the vault
# key of the same keyring; a third process with another keyring cannot open it.
# Run inside tests/support/private_session.sh.
set -eu
tool=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/quelmar-restart.XXXXXX")
trap 'rm -rf "$dir"' EXIT
"$tool" write "$dir/sitzung.bin"
expected='{"server":"https://a.example:8443/","cookies":{"csrf":"t1","sid":"jar-a"},"resting":{"https://b.example/":{"sid":"jar-b"}}}'
got=$("$tool" read "$dir/sitzung.bin")
if [ "$got" != "$expected" ]; then echo "restored: $got"; exit 1; fi
if grep -q jar- "$dir/sitzung.bin"; then echo "cookies in clear"; exit 1; fi
if [ "$(stat -c %a "$dir/sitzung.bin")" != 600 ]; then echo "mode $(stat -c %a "$dir/sitzung.bin")"; exit 1; fi
# Without the keyring the process runs with a key of its own.
other=$(env -u DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$tool" read "$dir/sitzung.bin")
if [ "$other" != none ]; then echo "opened without the keyring: $other"; exit 1; fi
echo ok
