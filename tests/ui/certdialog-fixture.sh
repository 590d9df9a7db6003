#!/usr/bin/env bash
# certdialog-fixture.sh DIR -- certificates made by openssl on two SoftHSM2 tokens, for the certificate
# dialog's tests. A private SoftHSM2 configuration in DIR/softhsm2.conf:
#   "Dialog One": "Dialog CA" (CA), "One expired", "One valid", "One not yet valid", "One qualified"
#                 (qcStatements, serial 0A1BFF), "One qualified expired";
#   "Dialog Two": "Two a", "Two b" and a copy of "One valid".
# Each certificate is also left in DIR as <name>.pem, the name with blanks taken out ("Onevalid.pem").
# End-entity certificates are issued by "Dialog CA". The PIN is kept in DIR/pin.
set -euo pipefail
d=$1
module=${SOFTHSM2_MODULE:-/usr/lib/softhsm/libsofthsm2.so}
rm -rf "$d"; mkdir -p "$d/tokens" "$d/db"
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n' "$d" > "$d/softhsm2.conf"
export SOFTHSM2_CONF="$d/softhsm2.conf"
pin=$(printf '%08d' "$(od -An -N4 -tu4 /dev/urandom | tr -d ' ' | cut -c1-8)")
so=$(printf '%08d' "$(od -An -N4 -tu4 /dev/urandom | tr -d ' ' | cut -c1-8)")
printf '%s' "$pin" > "$d/pin"
softhsm2-util --init-token --free --label "Dialog One" --so-pin "$so" --pin "$pin" >/dev/null
softhsm2-util --init-token --free --label "Dialog Two" --so-pin "$so" --pin "$pin" >/dev/null

cd "$d"
ossl() { local o; if ! o=$(openssl "$@" 2>&1); then echo "openssl $* failed:" >&2; echo "$o" >&2; exit 1; fi; }
: > db/index.txt; echo "unique_subject = no" > db/index.txt.attr; echo 1000 > db/serial
cat > openssl.cnf <<EOF
[ ca ]
default_ca = dialog_ca
[ dialog_ca ]
database = db/index.txt
serial = db/serial
new_certs_dir = db
certificate = DialogCA.pem
private_key = ca.key
default_md = sha256
policy = any
copy_extensions = none
[ any ]
commonName = supplied
organizationName = optional
organizationalUnitName = optional
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ ca_ext ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ ee_ext ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
# QcCompliance (0.4.0.1862.1.1) in qcStatements
[ qc_ext ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
1.3.6.1.5.5.7.1.3 = DER:30:0a:30:08:06:06:04:00:8e:46:01:01
EOF

ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ca.key
ossl req -new -x509 -key ca.key -subj "/CN=Dialog CA/O=Penvora Tests" -days 3650 -config openssl.cnf \
    -extensions ca_ext -out DialogCA.pem

now=$(date -u +%s)
stamp() { date -u -d "@$1" +%Y%m%d%H%M%SZ; }
day=86400
# issue NAME START END EXTENSIONS [SERIAL]
issue() {
    local file=${1// /}
    [ -n "${5:-}" ] && echo "$5" > db/serial
    ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$file.key"
    ossl req -new -key "$file.key" -subj "/CN=$1/O=Penvora Tests/OU=Certificate dialog of the signing window" -config openssl.cnf \
        -out "$file.csr"
    ossl ca -batch -config openssl.cnf -notext -startdate "$2" -enddate "$3" -extensions "$4" \
        -in "$file.csr" -out "$file.pem"
    rm -f "$file.key" "$file.csr"
}
issue "One expired" 20200101000000Z 20210101000000Z ee_ext
issue "One valid" "$(stamp $((now - day)))" "$(stamp $((now + 30 * day)))" ee_ext
issue "One not yet valid" 20400101000000Z 20410101000000Z ee_ext
issue "One qualified" "$(stamp $((now - day)))" "$(stamp $((now + 30 * day)))" qc_ext 0A1BFF
issue "One qualified expired" 20200101000000Z 20210101000000Z qc_ext
issue "Two a" "$(stamp $((now - day)))" "$(stamp $((now + 30 * day)))" ee_ext
issue "Two b" "$(stamp $((now - day)))" "$(stamp $((now + 30 * day)))" ee_ext

# put LABEL ID FILE
put() {
    openssl x509 -in "$3" -outform DER -out cert.der
    pkcs11-tool --module "$module" --token-label "$1" --login --pin "$pin" --write-object cert.der --type cert \
        --id "$2" --label "${3%.pem}" >/dev/null
    rm -f cert.der
}
put "Dialog One" 01 DialogCA.pem
put "Dialog One" 02 Oneexpired.pem
put "Dialog One" 03 Onevalid.pem
put "Dialog One" 04 Onenotyetvalid.pem
put "Dialog One" 05 Onequalified.pem
put "Dialog One" 06 Onequalifiedexpired.pem
put "Dialog Two" 01 Twoa.pem
put "Dialog Two" 02 Twob.pem
put "Dialog Two" 03 Onevalid.pem
rm -rf db openssl.cnf ca.key
