#!/usr/bin/env bash
# Makes the OpenPGP keys of the outgoing PGP/MIME tests with gpg in the given
# folder (its own GNUPGHOME, which keeps every secret key for decrypting):
#   anna  ed25519 with a cv25519 subkey, passphrase "geheim" (the sender)
#   bert  RSA with an RSA encryption subkey
#   cora  ed25519 with four subkeys: encryption (revoked), encryption (expired
#         in 2020), signing only, encryption (the one to use; its key id in
#         cora.keyid, all four in cora.subkeys)
#   dora  RSA that signs and certifies, no subkey
#   eva   ed25519 with a signing subkey only
#   gina  ed25519 whose only encryption subkey expired in 2020
#   finn  ed25519 with two valid encryption subkeys (the first one's key id
#         in finn.keyid, the second one's in finn.second.keyid)
# For each NAME.pub.asc; anna.sec.asc.
set -euo pipefail
out=$1
# gpg fails now and then on a loaded machine (its agent starting late): a
# failed run starts once more from a new key ring (every file it writes is
# written afresh), and a second failure shows gpg's own words.
if [ -z "${MAKE_KEYS_AGAIN:-}" ]; then
  MAKE_KEYS_AGAIN=1 "$0" "$out" && exit 0
  GNUPGHOME="$out/gnupg" gpgconf --kill all 2>/dev/null || true
  rm -rf "$out/gnupg"
  MAKE_KEYS_AGAIN=2 exec "$0" "$out"
fi
export GNUPGHOME="$out/gnupg"
mkdir -p -m 700 "$GNUPGHOME"
log="$out/gpg.log"
if [ "$MAKE_KEYS_AGAIN" = 2 ]; then trap 'cat "$log" >&2' ERR; fi
gpgconf --launch gpg-agent
q() { gpg --batch --quiet --pinentry-mode loopback "$@" 2>>"$log"; }
fpr_of() { gpg --with-colons --list-keys "=$1" 2>/dev/null | awk -F: '$1=="fpr"{print $10; exit}'; }
# key NAME UID ALGO PASSPHRASE [extra gpg arguments]
key() {
  local name=$1 uid=$2 algo=$3 pass=$4
  shift 4
  q --passphrase "$pass" "$@" --quick-gen-key "$uid" "$algo" sign,cert never
  fpr=$(fpr_of "$uid")
  echo "$fpr" > "$out/$name.fpr"
}
export_public() { gpg --batch --armor --export "$(cat "$out/$1.fpr")" > "$out/$1.pub.asc"; }

key anna "Anna <anna@example.org>" ed25519 geheim
q --passphrase geheim --quick-add-key "$fpr" cv25519 encr never
gpg --batch --pinentry-mode loopback --passphrase geheim --armor --export-secret-keys "$fpr" > "$out/anna.sec.asc"
export_public anna

key bert "Bert <bert@example.org>" rsa2048 ""
q --passphrase "" --quick-add-key "$fpr" rsa2048 encr never
export_public bert

key cora "Cora <cora@example.org>" ed25519 "" --faked-system-time 20200101T000000
q --passphrase "" --faked-system-time 20200101T000000 --quick-add-key "$fpr" cv25519 encr never
q --passphrase "" --faked-system-time 20200101T000000 --quick-add-key "$fpr" cv25519 encr 1d
q --passphrase "" --quick-add-key "$fpr" ed25519 sign never
q --passphrase "" --quick-add-key "$fpr" cv25519 encr never
printf 'key 1\nrevkey\ny\n0\n\ny\nsave\n' |
  gpg --batch --pinentry-mode loopback --passphrase "" --command-fd 0 --edit-key "$fpr" >/dev/null 2>&1
gpg --with-colons --list-keys "$fpr" 2>/dev/null | awk -F: '$1=="sub"{print $5}' > "$out/cora.subkeys"
tail -1 "$out/cora.subkeys" > "$out/cora.keyid"
export_public cora

key dora "Dora <dora@example.org>" rsa2048 ""
export_public dora

key eva "Eva <eva@example.org>" ed25519 ""
q --passphrase "" --quick-add-key "$fpr" ed25519 sign never
export_public eva

key gina "Gina <gina@example.org>" ed25519 "" --faked-system-time 20200101T000000
q --passphrase "" --faked-system-time 20200101T000000 --quick-add-key "$fpr" cv25519 encr 1d
export_public gina

key finn "Finn <finn@example.org>" ed25519 ""
q --passphrase "" --quick-add-key "$fpr" cv25519 encr never
q --passphrase "" --quick-add-key "$fpr" cv25519 encr never
gpg --with-colons --list-keys "$fpr" 2>/dev/null | awk -F: '$1=="sub"{print $5}' > "$out/finn.subkeys"
head -1 "$out/finn.subkeys" > "$out/finn.keyid"
tail -1 "$out/finn.subkeys" > "$out/finn.second.keyid"
export_public finn
