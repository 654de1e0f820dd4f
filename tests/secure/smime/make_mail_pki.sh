#!/usr/bin/env bash
# Makes RSA certificates for signed and encrypted mail with the openssl tool
# in the given folder: a company root, a signer under it, two own recipient
# certificates, a stranger, Carl with a P-256 key, a self-signed signer, and
# PKCS#8 DER keys. With
# LIST_URL set, "listed" and "gone" name it as their revocation list, "late"
# names LIST_URL-late, and list.der (made by `openssl ca`) names "gone" and
# "late" as revoked.
set -euo pipefail
. "$(dirname "$0")/../../support/openssl_ca.sh"
cd "$1"
# key NAME: an RSA key, or a P-256 key with KEY=ec
key() {
  if [ "${KEY:-rsa}" = ec ]; then
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null
  else
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null
  fi
  openssl pkcs8 -topk8 -nocrypt -in "$1.key" -outform DER -out "$1.p8"
}
cat > ext.cnf <<'CNF'
[smime]
basicConstraints=CA:false
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=emailProtection
subjectAltName=email:$ENV::MAIL
[listed]
basicConstraints=CA:false
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=emailProtection
subjectAltName=email:$ENV::MAIL
crlDistributionPoints=URI:$ENV::LIST_URL
CNF
# issue NAME SUBJECT MAIL DAYS [SECTION]
issue() {
  key "$1"
  openssl req -new -key "$1.key" -subj "$2" -out "$1.csr" 2>/dev/null
  MAIL=$3 LIST_URL=${LIST_URL:-http://unused/} openssl x509 -req -in "$1.csr" -CA root.pem -CAkey root.key -set_serial "0x$(openssl rand -hex 8)" \
    -days "$4" -extfile ext.cnf -extensions "${5:-smime}" -out "$1.pem" 2>/dev/null
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}
key root
openssl req -x509 -new -key root.key -subj "/CN=Firma Wurzel RSA" -days 3650 -out root.pem \
  -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl x509 -in root.pem -outform DER -out root.der
issue anna "/CN=Anna" anna@example.org 30
issue own1 "/CN=Eins" eins@example.org 365
issue own2 "/CN=Zwei" zwei@example.org 365
issue stranger "/CN=Fremd" fremd@example.org 365
KEY=ec issue carl "/CN=Carl" carl@example.org 365
key self
openssl req -x509 -new -key self.key -subj "/CN=Selbst" -days 365 -out self.pem \
  -addext keyUsage=critical,digitalSignature -addext "subjectAltName=email:self@example.org" 2>/dev/null
openssl x509 -in self.pem -outform DER -out self.der
if [ -n "${LIST_URL:-}" ]; then
  issue listed "/CN=Liste" listed@example.org 30 listed
  issue gone "/CN=Weg" gone@example.org 30 listed
  LIST_URL=$LIST_URL-late issue late "/CN=Spaet" late@example.org 30 listed
  openssl_ca_config db root.pem root.key
  openssl ca -batch -config db/ca.cnf -revoke gone.pem 2>/dev/null
  openssl ca -batch -config db/ca.cnf -revoke late.pem 2>/dev/null
  openssl ca -batch -config db/ca.cnf -gencrl -out list.pem 2>/dev/null
  openssl crl -in list.pem -outform DER -out list.der
fi
