#!/usr/bin/env bash
# Makes certificates with CRL distribution points and revocation lists with
# the openssl tool in the given folder: a CA, "four" (four points: one
# repeated, one LDAP, one upper-case scheme), "five" (five http points),
# "none" (no points), "twice" (the extension twice, one point each), "gone"
# (revoked) and "kept"; list.der and list.pem (CRLF line ends) name "gone".
set -euo pipefail
. "$(dirname "$0")/../../support/openssl_ca.sh"
cd "$1"
cat > ext.cnf <<'CNF'
[four]
crlDistributionPoints=dp_a,dp_ldap,dp_a2,dp_b
[five]
crlDistributionPoints=dp_1,dp_2,dp_3,dp_4,dp_5
[none]
basicConstraints=CA:false
[dp_a]
fullname=URI:http://lists.example/a.crl
[dp_ldap]
fullname=URI:ldap://lists.example/cn=a,URI:HTTP://lists.example/upper.crl
[dp_a2]
fullname=URI:http://lists.example/a.crl
[dp_b]
fullname=URI:https://lists.example/b.crl
[dp_1]
fullname=URI:http://l/1
[dp_2]
fullname=URI:http://l/2
[dp_3]
fullname=URI:http://l/3
[dp_4]
fullname=URI:http://l/4
[dp_5]
fullname=URI:http://l/5
[served]
crlDistributionPoints=URI:$ENV::LIST_URL
CNF
# openssl writes an extension only once: the second list of points goes in
# under an unassigned number that is renamed to the points' own below.
url=http://lists.example/twice.crl
url_hex=$(printf %s "$url" | od -An -tx1 | tr -d ' \n')
cat >> ext.cnf <<CNF
[twice]
crlDistributionPoints=URI:http://lists.example/once.crl
2.5.29.99=DER:30$(printf %02x $((${#url} + 8)))30$(printf %02x $((${#url} + 6)))a0$(printf %02x $((${#url} + 4)))a1$(printf %02x $((${#url} + 2)))86$(printf %02x ${#url})$url_hex
CNF
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ca.key 2>/dev/null
openssl req -x509 -new -key ca.key -subj "/CN=Listen CA" -days 3650 -out ca.pem \
  -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
issue() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null
  openssl req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr" 2>/dev/null
  LIST_URL=${LIST_URL:-http://unused/} openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key \
    -set_serial "0x$(openssl rand -hex 8)" -days 365 -extfile ext.cnf -extensions "$2" -out "$1.pem" 2>/dev/null
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}
issue four four
issue five five
issue none none
issue twice twice
python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); open(sys.argv[1], "wb").write(d.replace(bytes.fromhex("0603551d63"), bytes.fromhex("0603551d1f")))' twice.der
# Signed again (by its own key: openssl signs only a self-signed input with a CA).
openssl x509 -inform DER -in twice.der -signkey twice.key -days 365 -outform DER -out twice.signed.der 2>/dev/null
mv twice.signed.der twice.der
issue gone served
issue kept served
openssl_ca_config db ca.pem ca.key
openssl ca -batch -config db/ca.cnf -revoke gone.pem 2>/dev/null
openssl ca -batch -config db/ca.cnf -gencrl -out list.pem.lf 2>/dev/null
openssl crl -in list.pem.lf -outform DER -out list.der
sed 's/$/\r/' list.pem.lf > list.pem
