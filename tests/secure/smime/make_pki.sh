#!/usr/bin/env bash
# Makes a small PKI with the openssl tool in the given folder: a company root
# and CA (P-256), end-entity certificates of several kinds under it, a P-521
# CA, a self-signed end entity, and revocation lists made by `openssl ca`.
set -euo pipefail
cd "$1"
key() { openssl genpkey -algorithm EC -pkeyopt "ec_paramgen_curve:${2:-P-256}" -out "$1.key" 2>/dev/null; }
cat > ext.cnf <<'CNF'
[ca]
basicConstraints=critical,CA:true
keyUsage=critical,keyCertSign,cRLSign
[smime]
basicConstraints=CA:false
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=emailProtection
subjectAltName=email:Anna@Example.ORG,email:second@example.org
[noeku]
basicConstraints=CA:false
keyUsage=critical,digitalSignature
subjectAltName=email:bert@example.org
[tlsclient]
basicConstraints=CA:false
keyUsage=critical,digitalSignature
extendedKeyUsage=clientAuth
subjectAltName=email:tls@example.org
[plain]
basicConstraints=CA:false
keyUsage=critical,digitalSignature
CNF
# issue NAME ISSUER SECTION SUBJECT DAYS [extra x509 arguments]
issue() {
  local name=$1 issuer=$2 section=$3 subject=$4 days=$5
  shift 5
  openssl req -new -utf8 -key "$name.key" -subj "$subject" -out "$name.csr" 2>/dev/null
  openssl x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -set_serial "0x$(openssl rand -hex 8)" \
    -days "$days" -extfile ext.cnf -extensions "$section" -out "$name.pem" "$@" 2>/dev/null
  openssl x509 -in "$name.pem" -outform DER -out "$name.der"
}
key croot
openssl req -x509 -new -key croot.key -subj "/CN=Firma Wurzel" -days 3650 -out croot.pem \
  -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl x509 -in croot.pem -outform DER -out croot.der
key inter
issue inter croot ca "/O=Firma/CN=Firma CA" 3650
key inter521 P-521
issue inter521 croot ca "/CN=Firma CA P-521" 3650
for name in smime noeku tls short revoked sha1 subjectmail under521 utf8; do key "$name"; done
issue smime inter smime "/CN=Anna/O=Firma" 365
issue noeku inter noeku "/CN=Bert" 365
issue tls inter tlsclient "/CN=Client" 365
issue short inter smime "/CN=Kurz" 1
issue revoked inter smime "/CN=Widerrufen" 365
issue sha1 inter smime "/CN=Alt" 365 -sha1
issue subjectmail inter plain "/CN=Carl/emailAddress=Carl@Example.ORG" 365
issue under521 inter521 smime "/CN=Unter P-521" 365
issue utf8 inter plain $'/CN=J\xc3\xbcrgen M\xc3\xbcller/O=A\\+B, "C"' 365
key self
openssl req -x509 -new -key self.key -subj "/CN=Selbst" -days 365 -out self.pem \
  -addext keyUsage=critical,digitalSignature -addext "subjectAltName=email:self@example.org" 2>/dev/null
openssl x509 -in self.pem -outform DER -out self.der
# Revocation lists: the company CA's names the revoked certificate; the
# root's names nothing of interest (another issuer's list).
for ca in inter croot; do
  mkdir -p "$ca-db"
  : > "$ca-db/index.txt"
  cat > "$ca-db/ca.cnf" <<CNF
[ca]
default_ca=sect
[sect]
database=$PWD/$ca-db/index.txt
new_certs_dir=$PWD/$ca-db
certificate=$PWD/$ca.pem
private_key=$PWD/$ca.key
default_md=sha256
default_crl_days=1
CNF
done
openssl ca -batch -config inter-db/ca.cnf -revoke revoked.pem 2>/dev/null
openssl ca -batch -config inter-db/ca.cnf -gencrl -out inter.crl.pem 2>/dev/null
openssl ca -batch -config croot-db/ca.cnf -gencrl -out croot.crl.pem 2>/dev/null
for ca in inter croot; do openssl crl -in "$ca.crl.pem" -outform DER -out "$ca.crl"; done
