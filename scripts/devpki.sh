#!/usr/bin/env bash
# devpki.sh OUTDIR [POLICY]  -- the development PKI of a build that names no trust anchors.
#
# Made once at configure time into the build folder (its private keys never leave it). The build
# compiles group1.pem and group2.pem in as trust-anchor groups and policy.txt as the required
# certificate policy; the tests sign server messages with the signers below.
#
#   group 1: root1 (self-signed) issues its signers directly           group1.pem = root1
#   group 2: root2 (self-signed) -> int2 (intermediate) -> signers      group2.pem = root2, int2
#   rogue:   a root that is compiled in nowhere
#
# Every <name> has <name>.pem, <name>.der and <name>.key. Signers carry POLICY unless noted:
#   signer1        issued by root1
#   signer2        issued by int2                      signer2b  a second one, for two-signer messages
#   expired2       int2, valid 2020-2021               notyet2   int2, valid from 2090
#   nopol2         int2, no certificate policies       otherpol2 int2, another policy first, POLICY second
#   revoked2       int2, revoked (keyCompromise) in int2's database
#   root2signer    issued by root2 directly (admitted by group 2, but not int2's to revoke)
#   untrusted      issued by rogue
#   oldint2        root2, intermediate that expired in 2021; oldsigner2 issued by it
#   impostor       self-signed with int2's subject name;  impostorsigner issued by it
#   ocsp2          int2's delegated OCSP responder (OCSPSigning)
#   ocsp2noeku     issued by int2 without OCSPSigning (not authorised to answer for int2)
#   rogueocsp      rogue's delegated OCSP responder
#   sha1signer2, md5signer2  int2, certificate signed with SHA-1 / MD5     rsa1024signer2  int2, 1024-bit key
#   rsa1024ocsp2   int2's delegated OCSP responder with a 1024-bit key
#   weakroot       a self-signed root with a 1024-bit key (compiled in nowhere); weakrootsigner issued by it
#   rsa2047signer2 int2, 2047-bit RSA key               rsa2047ocsp2  int2's delegated responder, 2047-bit key
#   pss2047signer2, pss2048signer2  int2, RSA-PSS keys of 2047 / 2048 bits
#   int2047        root2, intermediate with a 2047-bit key; int2047signer issued by it
#   weakroot2047   a self-signed root with a 2047-bit key (compiled in nowhere); weakroot2047signer issued by it
#   reasons2       int2, CRL distribution points split by reasons: one for keyCompromise, one for the others
#   reasonsrevoked2  the same, revoked (superseded) in int2's database
#   dp2            int2, one CRL distribution point for all reasons
# crl-int2.der: int2's CRL (revokes revoked2), valid for ten years; response-signing-certificate.json:
# signer2 with that CRL, as a host passes it.
# CA databases: ca/<ca>/index.txt (what `openssl ocsp -index` reads); openssl.cnf section ca_any
# with CA_DIR=ca/<ca> issues, revokes and makes CRLs for any of them.
set -euo pipefail

OUT=${1:?usage: devpki.sh OUTDIR [POLICY]}
POLICY=${2:-2.999.1.1}
OTHER_POLICY=2.999.1.2
CA_START=20190101000000Z
START=20240101000000Z
END=20491231235959Z

ossl() {
  local o
  if ! o=$(openssl "$@" 2>&1); then echo "openssl $* failed:" >&2; echo "$o" >&2; exit 1; fi
}

rm -rf "$OUT"; mkdir -p "$OUT"; cd "$OUT"

cat > openssl.cnf <<EOF
[ req ]
distinguished_name = dn
prompt             = no
[ dn ]
CN = unused

[ ca_any ]
dir              = \$ENV::CA_DIR
database         = \$dir/index.txt
serial           = \$dir/serial
crlnumber        = \$dir/crlnumber
new_certs_dir    = \$dir
certificate      = \$dir/ca.pem
private_key      = \$dir/ca.key
default_md       = sha256
policy           = pol_any
copy_extensions  = none
default_crl_days = 30
crl_extensions   = crl_ext

[ pol_any ]
organizationName = optional
commonName       = supplied

[ root_ext ]
basicConstraints       = critical, CA:TRUE
keyUsage               = critical, keyCertSign, cRLSign
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always

[ int_ext ]
basicConstraints       = critical, CA:TRUE, pathlen:0
keyUsage               = critical, keyCertSign, cRLSign
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
certificatePolicies    = ${POLICY}

[ signer_ext ]
basicConstraints       = critical, CA:FALSE
keyUsage               = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
certificatePolicies    = ${POLICY}

[ nopol_ext ]
basicConstraints       = critical, CA:FALSE
keyUsage               = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always

[ otherpol_ext ]
basicConstraints       = critical, CA:FALSE
keyUsage               = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
certificatePolicies    = ${OTHER_POLICY}, ${POLICY}

[ ocsp_ext ]
basicConstraints       = critical, CA:FALSE
keyUsage               = critical, digitalSignature
extendedKeyUsage       = critical, OCSPSigning
noCheck                = ignored
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always

[ reasons_ext ]
basicConstraints       = critical, CA:FALSE
keyUsage               = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
certificatePolicies    = ${POLICY}
crlDistributionPoints  = dp_keycompromise, dp_otherreasons
[ dp_keycompromise ]
fullname               = URI:http://crl.penvora.test/int2-keycompromise.crl
reasons                = keyCompromise
[ dp_otherreasons ]
fullname               = URI:http://crl.penvora.test/int2-otherreasons.crl
reasons                = CACompromise, affiliationChanged, superseded, cessationOfOperation, certificateHold, privilegeWithdrawn, AACompromise

[ dp_ext ]
basicConstraints       = critical, CA:FALSE
keyUsage               = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
certificatePolicies    = ${POLICY}
crlDistributionPoints  = URI:http://crl.penvora.test/int2-all.crl

[ crl_ext ]
authorityKeyIdentifier = keyid:always
EOF
export OPENSSL_CONF="$PWD/openssl.cnf" CA_DIR=.

serial=1000
newca() {   # newca NAME: the database of a CA; serials differ between CAs
  mkdir -p "ca/$1"; : > "ca/$1/index.txt"; echo "unique_subject = no" > "ca/$1/index.txt.attr"
  echo "$serial" > "ca/$1/serial"; echo 1000 > "ca/$1/crlnumber"; serial=$((serial + 1000))
}
# KEY_BITS and ISSUE_MD, when set, give weaker keys and certificate signatures; KEY_ALG RSA-PSS keys
key() { ossl genpkey -algorithm "${KEY_ALG:-RSA}" -pkeyopt rsa_keygen_bits:"${KEY_BITS:-2048}" -out "$1.key"; }
# issue NAME SUBJECT EXTENSIONS ISSUER [START END]
issue() {
  key "$1"
  ossl req -new -key "$1.key" -subj "$2" -out "$1.csr"
  CA_DIR="ca/$4" ossl ca -batch -notext -config openssl.cnf -name ca_any -extensions "$3" -md "${ISSUE_MD:-sha256}" \
      -startdate "${5:-$START}" -enddate "${6:-$END}" -in "$1.csr" -out "$1.pem"
  rm -f "$1.csr"
}
# root NAME SUBJECT: a self-signed CA with a database of its own
root() {
  newca "$1"; key "$1"
  ossl req -new -key "$1.key" -subj "$2" -out "$1.csr"
  CA_DIR="ca/$1" ossl ca -batch -notext -config openssl.cnf -name ca_any -selfsign -keyfile "$1.key" \
      -extensions root_ext -startdate "$CA_START" -enddate "$END" -in "$1.csr" -out "$1.pem"
  rm -f "$1.csr"
  cp "$1.pem" "ca/$1/ca.pem"; cp "$1.key" "ca/$1/ca.key"
}
# subca NAME SUBJECT ISSUER [START END]
subca() {
  newca "$1"; issue "$1" "$2" int_ext "$3" "${4:-$CA_START}" "${5:-$END}"
  cp "$1.pem" "ca/$1/ca.pem"; cp "$1.key" "ca/$1/ca.key"
}

root  root1 "/O=Penvora Development/CN=Penvora Dev Root One"
root  root2 "/O=Penvora Development/CN=Penvora Dev Root Two"
root  rogue "/O=Penvora Development/CN=Penvora Dev Rogue Root"
subca int2 "/O=Penvora Development/CN=Penvora Dev Issuing CA Two" root2
subca oldint2 "/O=Penvora Development/CN=Penvora Dev Old Issuing CA" root2 20200101000000Z 20210101000000Z
# same subject as int2, own key: only a signature check tells its certificates apart
root  impostor "/O=Penvora Development/CN=Penvora Dev Issuing CA Two"

issue signer1        "/O=Penvora Development/CN=Server Signer One"    signer_ext   root1
issue signer2        "/O=Penvora Development/CN=Server Signer Two"    signer_ext   int2
issue signer2b       "/O=Penvora Development/CN=Server Signer Two B"  signer_ext   int2
issue expired2       "/O=Penvora Development/CN=Expired Signer"       signer_ext   int2 20200101000000Z 20210101000000Z
issue notyet2        "/O=Penvora Development/CN=Future Signer"        signer_ext   int2 20900101000000Z 20950101000000Z
issue nopol2         "/O=Penvora Development/CN=No Policy Signer"     nopol_ext    int2
issue otherpol2      "/O=Penvora Development/CN=Two Policies Signer"  otherpol_ext int2
issue revoked2       "/O=Penvora Development/CN=Revoked Signer"       signer_ext   int2
issue root2signer    "/O=Penvora Development/CN=Root Two Signer"      signer_ext   root2
issue untrusted      "/O=Penvora Development/CN=Untrusted Signer"     signer_ext   rogue
issue oldsigner2     "/O=Penvora Development/CN=Old CA Signer"        signer_ext   oldint2
issue impostorsigner "/O=Penvora Development/CN=Impostor Signer"      signer_ext   impostor
issue ocsp2          "/O=Penvora Development/CN=OCSP Responder Two"   ocsp_ext     int2
issue ocsp2noeku     "/O=Penvora Development/CN=Unauthorised Responder" nopol_ext  int2
issue rogueocsp      "/O=Penvora Development/CN=Rogue OCSP Responder" ocsp_ext     rogue
ISSUE_MD=sha1 issue sha1signer2 "/O=Penvora Development/CN=SHA-1 Signed Signer" signer_ext int2
ISSUE_MD=md5 issue md5signer2    "/O=Penvora Development/CN=MD5 Signed Signer"   signer_ext int2
KEY_BITS=1024 issue rsa1024signer2 "/O=Penvora Development/CN=Small Key Signer"  signer_ext int2
KEY_BITS=1024 issue rsa1024ocsp2 "/O=Penvora Development/CN=Small Key Responder" ocsp_ext   int2
KEY_BITS=1024 root weakroot      "/O=Penvora Development/CN=Penvora Dev Small Key Root"
issue weakrootsigner "/O=Penvora Development/CN=Small Key Root Signer"           signer_ext weakroot
KEY_BITS=2047 issue rsa2047signer2 "/O=Penvora Development/CN=2047-bit Key Signer" signer_ext int2
KEY_BITS=2047 issue rsa2047ocsp2 "/O=Penvora Development/CN=2047-bit Key Responder" ocsp_ext int2
KEY_ALG=RSA-PSS KEY_BITS=2047 issue pss2047signer2 "/O=Penvora Development/CN=2047-bit PSS Key Signer" signer_ext int2
KEY_ALG=RSA-PSS issue pss2048signer2 "/O=Penvora Development/CN=2048-bit PSS Key Signer" signer_ext int2
KEY_BITS=2047 subca int2047 "/O=Penvora Development/CN=Penvora Dev 2047-bit Issuing CA" root2
issue int2047signer  "/O=Penvora Development/CN=2047-bit CA Signer"              signer_ext int2047
KEY_BITS=2047 root weakroot2047 "/O=Penvora Development/CN=Penvora Dev 2047-bit Root"
issue weakroot2047signer "/O=Penvora Development/CN=2047-bit Root Signer"        signer_ext weakroot2047
issue reasons2       "/O=Penvora Development/CN=Reasons Split Signer"         reasons_ext int2
issue reasonsrevoked2 "/O=Penvora Development/CN=Reasons Split Revoked Signer" reasons_ext int2
issue dp2            "/O=Penvora Development/CN=Distribution Point Signer"    dp_ext     int2
CA_DIR=ca/int2 ossl ca -batch -config openssl.cnf -name ca_any -revoke revoked2.pem -crl_reason keyCompromise
CA_DIR=ca/int2 ossl ca -batch -config openssl.cnf -name ca_any -revoke reasonsrevoked2.pem -crl_reason superseded
CA_DIR=ca/root2 ossl ca -batch -config openssl.cnf -name ca_any -revoke root2signer.pem -crl_reason keyCompromise

for f in *.pem; do ossl x509 -in "$f" -outform DER -out "${f%.pem}.der"; done

# long-lived revocation data for running the built system by hand; tests make fresh ones
CA_DIR=ca/int2 ossl ca -batch -config openssl.cnf -name ca_any -gencrl -crldays 3650 -out crl-int2.pem
ossl crl -in crl-int2.pem -outform DER -out crl-int2.der
rm -f crl-int2.pem
printf '{"Certificate": "%s", "Crl": "%s"}\n' "$(base64 -w0 signer2.der)" "$(base64 -w0 crl-int2.der)" \
    > response-signing-certificate.json
cp root1.pem group1.pem
cat root2.pem int2.pem > group2.pem
printf '%s' "$POLICY" > policy.txt

chk() { "$@" >/dev/null 2>&1 || { echo "devpki self-check failed: $*" >&2; exit 1; }; }
nchk() { if "$@" >/dev/null 2>&1; then echo "devpki self-check should have failed: $*" >&2; exit 1; fi; }
chk  openssl verify -CAfile root1.pem signer1.pem
chk  openssl verify -CAfile root2.pem -untrusted int2.pem signer2.pem
nchk openssl verify -CAfile root2.pem -untrusted int2.pem untrusted.pem
nchk openssl verify -CAfile root2.pem -untrusted oldint2.pem oldsigner2.pem
touch complete
