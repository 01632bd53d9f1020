#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Throw-away certificates for TLS tests, made with the openssl program in DIR:
#   ca.pem, ca.key                 a test authority (trusted by the tests only)
#   localhost.pem, localhost.key   server certificate for localhost, 127.0.0.1 and ::1 (by ca)
#   renewed.pem, renewed.key       another server certificate for localhost and 127.0.0.1 (by ca)
#   other.pem, other.key           server certificate for other.example (by ca)
#   rogue-ca.pem                   another authority nobody trusts
#   rogue.pem, rogue.key           server certificate for localhost and 127.0.0.1 (by rogue-ca)
# Keys are P-256, certificates valid for two days. Nothing outside DIR is touched.
set -euo pipefail
dir=${1:?usage: test-certs.sh DIR}
mkdir -p "$dir"
cd "$dir"
export OPENSSL_CONF=/dev/null

authority() { # name subject
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=$2" \
        -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}

server() { # name ca subject-alt-names
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$1.key" -out "$1.csr" -subj "/CN=${3%%,*}" 2>/dev/null
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nkeyUsage=digitalSignature\n' \
        "$3" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial \
        -out "$1.pem" -days 2 -extfile "$1.ext" 2>/dev/null
    rm -f "$1.csr" "$1.ext"
}

authority ca "Kuvertix Test CA"
authority rogue-ca "Rogue Test CA"
server localhost ca "DNS:localhost,IP:127.0.0.1,IP:::1"
server renewed ca "DNS:localhost,IP:127.0.0.1"
server other ca "DNS:other.example"
server rogue rogue-ca "DNS:localhost,IP:127.0.0.1"
chmod 644 ./*.pem ./*.key
