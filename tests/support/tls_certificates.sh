#!/usr/bin/env bash
# Makes the certificates of the TLS tests in <dir>:
#   ca.pem                     a test CA
#   server.pem, server-key.pem a server certificate signed by it, for localhost and 127.0.0.1
#   wrong-host.pem, wrong-host-key.pem
#                              one signed by it for another host name (wrong-host.invalid)
#   other-ca.pem               a second CA that signed nothing of the above
# The keys of the CAs are thrown away. Existing files are replaced.
#
#   tls_certificates.sh <dir>
set -euo pipefail

die() {
    echo "tls_certificates: $*" >&2
    exit 1
}

(($# == 1)) || die "usage: $0 <dir>"
dir=$1
command -v openssl >/dev/null 2>&1 || die "openssl is not installed (Debian package openssl)"
mkdir -p -- "$dir"

work=$(mktemp -d) || die "cannot create a temporary directory"
trap 'rm -rf -- "$work"' EXIT

# A self-signed CA: <name>.pem, its key in the working directory.
make_ca() {
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Quendrix test $1" \
        -keyout "$work/$1-key.pem" -out "$work/$1.pem" 2>"$work/openssl.log" ||
        die "cannot make the CA $1: $(cat "$work/openssl.log")"
}

make_ca ca
make_ca other-ca

# A certificate signed by the test CA: <name>.pem and <name>-key.pem, for the host <cn> with
# the alternative names <san>.
make_server() {
    local name=$1 cn=$2 san=$3
    openssl req -newkey rsa:2048 -nodes -subj "/CN=$cn" \
        -keyout "$work/$name-key.pem" -out "$work/$name.csr" 2>"$work/openssl.log" ||
        die "cannot make the key of $name: $(cat "$work/openssl.log")"
    printf 'subjectAltName = %s\nbasicConstraints = CA:FALSE\n' "$san" >"$work/$name.ext"
    openssl x509 -req -in "$work/$name.csr" -CA "$work/ca.pem" -CAkey "$work/ca-key.pem" -CAcreateserial \
        -days 3650 -extfile "$work/$name.ext" -out "$work/$name.pem" 2>"$work/openssl.log" ||
        die "cannot sign the certificate $name: $(cat "$work/openssl.log")"
    # The servers read their keys as the users they run as.
    chmod 644 "$work/$name-key.pem"
}

make_server server localhost "DNS:localhost, IP:127.0.0.1"
make_server wrong-host wrong-host.invalid "DNS:wrong-host.invalid"

cp -f -- "$work/ca.pem" "$work/other-ca.pem" "$work/server.pem" "$work/server-key.pem" "$work/wrong-host.pem" \
    "$work/wrong-host-key.pem" "$dir/"
echo "tls_certificates: made in $dir"
