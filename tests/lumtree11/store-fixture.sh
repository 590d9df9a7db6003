#!/usr/bin/env bash
# store-fixture.sh OUTDIR -- a test CA and a folder store laid out as the module reads it.
#
# OUTDIR/ca.pem           the issuing CA (RSA)
# OUTDIR/data/Tarnwick/Penvora/CurrentUser/My/    (point XDG_DATA_HOME at OUTDIR/data)
#   1-rsa-cng.cer    DER, RSA 2048, serial 0x0102, key in CNG container "rsa-cng"
#   2-ec-cng.pem     PEM, P-256, key in CNG container "ec-cng"
#   3-nokey.cer      RSA certificate without a key-provider record
#   4-rsa-capi.cer   RSA 2048, key in the CryptoAPI "v1.0" provider's container "rsa-capi"
#   Keys/*.key       the containers' keys, mode 0600
# OUTDIR/locked.key      the rsa-cng key under a pass phrase
# OUTDIR/mismatch-cng.pem, mismatch-capi.pem (RSA) and mismatch-ec.pem (P-256): certificates outside the
#                        store, for tests that give them a key record pointing at a key of the other type
# OUTDIR/*.key, *.pem    the same keys and certificates for checking signatures
set -euo pipefail
OUT=${1:?usage: store-fixture.sh OUTDIR}
ossl() {
  local o
  if ! o=$(openssl "$@" 2>&1); then echo "openssl $* failed:" >&2; echo "$o" >&2; exit 1; fi
}
rm -rf "$OUT"; mkdir -p "$OUT"; cd "$OUT"
umask 077
STORE=data/Tarnwick/Penvora/CurrentUser/My
mkdir -p "$STORE/Keys"

cat > ext.cnf <<'CNF'
[ req ]
distinguished_name = dn
[ dn ]
[ ca ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign
[ ee ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
CNF
ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ca.key
ossl req -new -x509 -key ca.key -subj "/O=Example Test/CN=Store Test CA" -days 3650 -config ext.cnf \
     -extensions ca -out ca.pem

issue() { # NAME KEYFILE SUBJECT SERIAL
  ossl req -new -key "$2" -subj "$3" -config ext.cnf -out "$1.csr"
  ossl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -set_serial "$4" -days 3650 -extfile ext.cnf -extensions ee \
       -sha256 -out "$1.pem"
  rm -f "$1.csr"
}
ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa-cng.key
ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -pkeyopt ec_param_enc:named_curve -out ec-cng.key
ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out nokey.key
ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa-capi.key
issue rsa-cng rsa-cng.key "/O=Example Test/CN=Alice RSA" 0x0102
issue ec-cng ec-cng.key "/O=Example Test/CN=Alice EC" 0x0A0B0C
issue nokey nokey.key "/O=Example Test/CN=Bob Without Key" 0x77
issue rsa-capi rsa-capi.key "/O=Example Test/CN=Alice CAPI" 0x00F1
ossl pkey -in rsa-cng.key -aes-128-cbc -passout pass:secret -out locked.key
ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out mismatch-cng.key
ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out mismatch-capi.key
ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -pkeyopt ec_param_enc:named_curve -out mismatch-ec.key
issue mismatch-cng mismatch-cng.key "/O=Example Test/CN=Carol RSA" 0x0501
issue mismatch-capi mismatch-capi.key "/O=Example Test/CN=Carol CAPI" 0x0601
issue mismatch-ec mismatch-ec.key "/O=Example Test/CN=Carol EC" 0x0701

ossl x509 -in rsa-cng.pem -outform DER -out "$STORE/1-rsa-cng.cer"
cp ec-cng.pem "$STORE/2-ec-cng.pem"
ossl x509 -in nokey.pem -outform DER -out "$STORE/3-nokey.cer"
ossl x509 -in rsa-capi.pem -outform DER -out "$STORE/4-rsa-capi.cer"
printf 'container=rsa-cng\nprovider=Microsoft Software Key Storage Provider\ntype=0\nkeyspec=0\n' > "$STORE/1-rsa-cng.keyprov"
printf 'container=ec-cng\nprovider=Microsoft Software Key Storage Provider\ntype=0\n' > "$STORE/2-ec-cng.keyprov"
printf 'container=rsa-capi\nprovider=Microsoft Enhanced Cryptographic Provider v1.0\ntype=1\nkeyspec=1\n' > "$STORE/4-rsa-capi.keyprov"
cp rsa-cng.key ec-cng.key rsa-capi.key "$STORE/Keys/"
chmod 0600 "$STORE"/Keys/*.key
