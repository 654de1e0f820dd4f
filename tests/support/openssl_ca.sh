# Sourced by the fixture scripts that run `openssl ca`: writes the
# configuration of a CA database in folder $1 for the certificate $2 and key
# $3 (PEM files, relative to the current folder), lists valid for one day.
openssl_ca_config() {
  mkdir -p "$1"
  : > "$1/index.txt"
  cat > "$1/ca.cnf" <<CNF
[ca]
default_ca=sect
[sect]
database=$PWD/$1/index.txt
new_certs_dir=$PWD/$1
certificate=$PWD/$2
private_key=$PWD/$3
default_md=sha256
default_crl_days=1
CNF
}
