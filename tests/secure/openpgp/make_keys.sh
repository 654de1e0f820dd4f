#!/usr/bin/env bash
# Makes OpenPGP keys with gpg in the given folder (its own GNUPGHOME):
#   rsa      RSA with an RSA subkey, no passphrase, user id "Anna Beispiel <Anna@Example.ORG>"
#   ed       ed25519 with a cv25519 subkey, passphrase "geheim"
#   old      ed25519 made in 2020, expired since 2021
#   nouid    an RSA key whose user id holds no address
# For each: NAME.sec.asc, NAME.pub.asc, NAME.fpr (gpg --with-colons) and
# NAME.uid. broken.pub.asc is rsa's public key with a flipped byte in the
# subkey's binding signature.
set -euo pipefail
out=$1
# gpg fails now and then on a loaded machine (its agent starting late): a
# failed run starts once more from a new key ring (every file it writes is
# written afresh), and a second failure shows gpg's own words.
if [ -z "${MAKE_KEYS_AGAIN:-}" ]; then
  MAKE_KEYS_AGAIN=1 "$0" "$out" 2>/dev/null && exit 0
  GNUPGHOME="$out/gnupg" gpgconf --kill all 2>/dev/null || true
  rm -rf "$out/gnupg"
  MAKE_KEYS_AGAIN=2 exec "$0" "$out"
fi
export GNUPGHOME="$out/gnupg"
mkdir -p -m 700 "$GNUPGHOME"
gpgconf --launch gpg-agent
errors=/dev/null
if [ "$MAKE_KEYS_AGAIN" = 2 ]; then errors=/dev/stderr; fi
gen() {
  local name=$1 uid=$2 algo=$3 subalgo=$4 pass=$5
  shift 5
  gpg --batch --quiet --pinentry-mode loopback --passphrase "$pass" "$@" --quick-gen-key "$uid" "$algo" sign,cert "${EXPIRE:-never}" 2>"$errors"
  local fpr
  fpr=$(gpg --with-colons --list-keys "=$uid" | awk -F: '$1=="fpr"{print $10; exit}')
  gpg --batch --quiet --pinentry-mode loopback --passphrase "$pass" "$@" --quick-add-key "$fpr" "$subalgo" encr "${EXPIRE:-never}" 2>"$errors"
  echo "$fpr" >"$out/$name.fpr"
  echo "$uid" >"$out/$name.uid"
  gpg --batch --pinentry-mode loopback --passphrase "$pass" --armor --export-secret-keys "$fpr" >"$out/$name.sec.asc"
  gpg --batch --armor --export "$fpr" >"$out/$name.pub.asc"
  gpg --batch --export "$fpr" >"$out/$name.pub.gpg"
}
gen rsa "Anna Beispiel <Anna@Example.ORG>" rsa2048 rsa2048 ""
gen ed "Bert <bert@example.org>" ed25519 cv25519 geheim
EXPIRE=1y gen old "Olga <olga@example.org>" ed25519 cv25519 "" --faked-system-time 20200101T000000
gen nouid "Nur ein Name" rsa2048 rsa2048 ""
python3 - "$out" <<'PY'
import base64, sys
out = sys.argv[1]
data = bytearray(open(f"{out}/rsa.pub.gpg", "rb").read())
data[-10] ^= 0x01  # inside the last packet: the subkey's binding signature
def crc24(b):
    crc = 0xB704CE
    for byte in b:
        crc ^= byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF
body = base64.b64encode(bytes(data)).decode()
lines = [body[i:i + 64] for i in range(0, len(body), 64)]
checksum = base64.b64encode(crc24(data).to_bytes(3, "big")).decode()
text = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n" + "\n".join(lines) + "\n=" + checksum + "\n-----END PGP PUBLIC KEY BLOCK-----\n"
open(f"{out}/broken.pub.asc", "w").write(text)
PY
gpgconf --kill all 2>/dev/null || true
