#!/usr/bin/env bash
# Makes the RSA certificates of the outgoing S/MIME tests with the openssl
# tool in the given folder: a root, under it Anna (signer) and Bert
# (recipient) with RSA keys, Carl with a P-256 key; each as NAME.pem/.der and
# its key as NAME.key (PEM) and NAME.p8 (PKCS#8 DER).
set -euo pipefail
cd "$1"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out root.key 2>/dev/null
openssl req -x509 -new -key root.key -subj "/CN=Test Wurzel RSA" -days 3650 -out root.pem \
  -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
# person NAME ADDRESS KEY-ARGUMENTS...
person() {
  local name=$1 address=$2
  shift 2
  openssl genpkey "$@" -out "$name.key" 2>/dev/null
  openssl req -new -key "$name.key" -subj "/CN=$name" -out "$name.csr" 2>/dev/null
  printf '[person]\nbasicConstraints=CA:false\nkeyUsage=critical,digitalSignature,keyEncipherment,keyAgreement\nextendedKeyUsage=emailProtection\nsubjectAltName=email:%s\n' "$address" > "$name.cnf"
  openssl x509 -req -in "$name.csr" -CA root.pem -CAkey root.key -set_serial "0x$(openssl rand -hex 8)" -days 365 \
    -extfile "$name.cnf" -extensions person -out "$name.pem" 2>/dev/null
  openssl x509 -in "$name.pem" -outform DER -out "$name.der"
  openssl pkcs8 -topk8 -nocrypt -in "$name.key" -outform DER -out "$name.p8"
}
person anna anna@example.org -algorithm RSA -pkeyopt rsa_keygen_bits:2048
person bert bert@example.org -algorithm RSA -pkeyopt rsa_keygen_bits:2048
person carl carl@example.org -algorithm EC -pkeyopt ec_paramgen_curve:P-256
