#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Throw-away certificates for TLS tests, made with the openssl program in DIR:
#   ca.pem, ca.key                 a test authority (trusted by the tests only)
#   localhost.pem, localhost.key   server certificate for localhost, 127.0.0.1 and ::1 (by ca)
#   renewed.pem, renewed.key       another server certificate for localhost and 127.0.0.1 (by ca)
#   other.pem, other.key           server certificate for other.example (by ca)
#   rogue-ca.pem                   another authority nobody trusts
#   rogue.pem, rogue.key           server certificate for localhost and 127.0.0.1 (by rogue-ca)
#   expired.pem, expired.key       server certificate for localhost, 127.0.0.1 (by ca), expired
#   future.pem, future.key         the same, valid only from 2099 on
#   self.pem, self.key             self-signed certificate for localhost and 127.0.0.1
#   wild.pem, wild.key             server certificate for *.wild.example (by ca)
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

# server_dated name ca subject-alt-names start end: as server, with a validity period of its own
server_dated() {
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$1.key" -out "$1.csr" -subj "/CN=${3%%,*}" 2>/dev/null
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nkeyUsage=digitalSignature\n' \
        "$3" >"$1.ext"
    mkdir -p "$1.ca"
    : >"$1.ca/index.txt"
    printf '[ca]\ndefault_ca=t\n[t]\ndatabase=%s\nnew_certs_dir=%s\nserial=%s\ndefault_md=sha256\npolicy=p\nunique_subject=no\n[p]\ncommonName=supplied\n' \
        "$1.ca/index.txt" "$1.ca" "$1.ca/serial" >"$1.ca/ca.cnf"
    echo 01 >"$1.ca/serial"
    openssl ca -batch -notext -config "$1.ca/ca.cnf" -cert "$2.pem" -keyfile "$2.key" \
        -in "$1.csr" -out "$1.pem" -startdate "$4" -enddate "$5" -extfile "$1.ext" 2>/dev/null
    rm -rf "$1.csr" "$1.ext" "$1.ca"
}

authority ca "Kuvertix Test CA"
authority rogue-ca "Rogue Test CA"
server localhost ca "DNS:localhost,IP:127.0.0.1,IP:::1"
server renewed ca "DNS:localhost,IP:127.0.0.1"
server other ca "DNS:other.example"
server rogue rogue-ca "DNS:localhost,IP:127.0.0.1"
server wild ca "DNS:*.wild.example"
server_dated expired ca "DNS:localhost,IP:127.0.0.1" 20200101000000Z 20200102000000Z
server_dated future ca "DNS:localhost,IP:127.0.0.1" 20990101000000Z 20990102000000Z
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout self.key -out self.pem -days 2 -subj "/CN=localhost" \
    -addext subjectAltName=DNS:localhost,IP:127.0.0.1 2>/dev/null
chmod 644 ./*.pem ./*.key
