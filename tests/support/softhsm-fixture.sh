#!/usr/bin/env bash
# softhsm-fixture.sh DIR -- a private SoftHSM2 configuration in DIR with the tokens the tests use:
#   "Penvora Test": RSA 2048 key pair with certificate (id 01, label "rsa"), EC P-256 key pair with
#                   certificate (id 02, label "ec"), data object (label "data");
#   "Penvora Second": an empty token.
# Public keys and certificates are left in DIR for checks; the PINs are made here and kept in DIR/pin
# and DIR/so-pin. Tests copy DIR/tokens before they change anything (see softhsmtoken.h).
set -euo pipefail
d=$1
module=${SOFTHSM2_MODULE:-/usr/lib/softhsm/libsofthsm2.so}
rm -rf "$d"; mkdir -p "$d/tokens"
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n' "$d" > "$d/softhsm2.conf"
export SOFTHSM2_CONF="$d/softhsm2.conf"
pin=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ' | cut -c1-8); so=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ' | cut -c1-8)
pin=$(printf '%08d' "$pin"); so=$(printf '%08d' "$so")
printf '%s' "$pin" > "$d/pin"; printf '%s' "$so" > "$d/so-pin"
softhsm2-util --init-token --free --label "Penvora Test" --so-pin "$so" --pin "$pin" >/dev/null
softhsm2-util --init-token --free --label "Penvora Second" --so-pin "$so" --pin "$pin" >/dev/null

tool() { pkcs11-tool --module "$module" --token-label "Penvora Test" --login --pin "$pin" "$@" >/dev/null; }
cd "$d"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key 2>/dev/null
for k in rsa ec; do
    openssl req -new -x509 -key $k.key -subj "/CN=Penvora test $k" -days 30 -outform DER -out $k.cert.der
    openssl pkey -in $k.key -pubout -out $k.pub.pem
    openssl pkey -in $k.key -pubout -outform DER -out $k.pub.der
    openssl pkcs8 -topk8 -nocrypt -in $k.key -outform DER -out $k.key.der
done
tool --write-object rsa.key.der --type privkey --id 01 --label rsa --usage-sign
tool --write-object rsa.pub.der --type pubkey --id 01 --label rsa --usage-sign
tool --write-object rsa.cert.der --type cert --id 01 --label rsa
tool --write-object ec.key.der --type privkey --id 02 --label ec --usage-sign
tool --write-object ec.pub.der --type pubkey --id 02 --label ec --usage-sign
tool --write-object ec.cert.der --type cert --id 02 --label ec
printf 'Penvora data object' > data.bin
tool --write-object data.bin --type data --label data
# The private keys live only on the token.
rm -f rsa.key ec.key rsa.key.der ec.key.der
