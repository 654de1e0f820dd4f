#!/usr/bin/env bash
# Makes S/MIME mail with GnuPG's gpgsm in the given folder, which already
# holds the certificates of make_mail_pki.sh (root.pem, own1.pem):
#   gpgsm-self.der       a self-signed signer gpgsm made ("Gpgsm Selbst",
#                        selbst@example.org)
#   gpgsm-signed.eml     multipart/signed over part.eml by that signer, its
#                        certificate carried in the signature
#   gpgsm-encrypted.eml  application/pkcs7-mime: part.eml encrypted to own1
# gpgsm signs and encrypts only with certificates whose root is in its
# trustlist; both roots are put there. Its agent is ended at the end.
set -euo pipefail
cd "$1"
home="$PWD/gpgsm"
rm -rf "$home"
mkdir -m 700 "$home"
echo allow-loopback-pinentry > "$home/gpg-agent.conf"
trap 'gpgconf --homedir "$home" --kill all >/dev/null 2>&1 || true' EXIT
g() { gpgsm --homedir "$home" --batch --disable-crl-checks --disable-policy-checks "$@"; }
fpr_of() { g --with-colons --list-keys "$1" 2>/dev/null | awk -F: '/^fpr/ { print $10; exit }'; }

printf 'Content-Type: text/plain; charset=utf-8\r\n\r\nHallo von gpgsm\r\n' > part.eml
cat > self.req <<'REQ'
Key-Type: RSA
Key-Length: 2048
Key-Usage: sign, encrypt
Serial: random
Name-DN: CN=Gpgsm Selbst
Name-Email: selbst@example.org
REQ
echo | g --pinentry-mode loopback --passphrase-fd 0 --gen-key --output gpgsm-self.der self.req 2>/dev/null
g --import gpgsm-self.der root.pem own1.pem 2>/dev/null
self=$(fpr_of selbst@example.org)
root=$(openssl x509 -in root.pem -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
own1=$(fpr_of eins@example.org)
printf '%s S relax\n%s S relax\n' "$self" "$root" > "$home/trustlist.txt"
gpgconf --homedir "$home" --reload gpg-agent

g --detach-sign --include-certs -1 --base64 -u "$self" -o signature.b64 part.eml 2>/dev/null
{
  printf 'Content-Type: multipart/signed; protocol="application/pkcs7-signature"; micalg=sha-256;\r\n'
  printf ' boundary="gs"\r\n\r\n--gs\r\n'
  cat part.eml
  printf '\r\n--gs\r\nContent-Type: application/pkcs7-signature; name=smime.p7s\r\n'
  printf 'Content-Transfer-Encoding: base64\r\n\r\n'
  cat signature.b64
  printf '\r\n--gs--\r\n'
} > gpgsm-signed.eml

g --encrypt --base64 -r "$own1" -o envelope.b64 part.eml 2>/dev/null
{
  printf 'Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m\r\n'
  printf 'Content-Transfer-Encoding: base64\r\n\r\n'
  cat envelope.b64
} > gpgsm-encrypted.eml
