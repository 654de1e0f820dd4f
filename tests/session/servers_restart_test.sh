#!/bin/bash
# Sessions on two stand-ins saved by the test process, restored by a second
# process with the keyring of the first. Run inside tests/support/private_session.sh.
set -eu
test_binary=$1 tool=$2
dir=$(mktemp -d "${TMPDIR:-/tmp}/quelmar-servers-restart.XXXXXX")
trap 'rm -rf "$dir"' EXIT
QUELMAR_TEST_KEEP_SESSION="$dir/sitzung.bin" "$test_binary" \
  --gtest_filter=ServersPeerTest.SignInOnAThenBAndBackToAWithoutSigningInAgain >"$dir/log" 2>&1 ||
  { cat "$dir/log"; exit 1; }
expected='{"jar":{"sid":"b1"},"resting":[{"csrf":"t1","extra":"x","sid":"a1"}],"signed_in":2}'
got=$("$tool" "$dir/sitzung.bin")
if [ "$got" != "$expected" ]; then echo "restored: $got"; exit 1; fi
if grep -q -e a1 -e b1 "$dir/sitzung.bin"; then echo "cookies in clear"; exit 1; fi
echo ok
