#!/usr/bin/env bash
# pki-fixtures.sh DEVPKI OUTDIR  -- OCSP responses and CRLs about the dev PKI's signers, and a signed
# server answer.
#
# Made at test time (their validity windows are measured from now), with openssl; faketime moves the
# responder's clock for answers issued in the past or the future. OCSP files hold the DER
# BasicOCSPResponse (the signed inner structure), CRL files the DER CertificateList.
#
# OCSP about signer2, answered by int2's responder ocsp2 unless noted:
#   ocsp-good            now, nextUpdate in 1 day          ocsp-by-int2     good, signed by int2 itself
#   ocsp-23h / ocsp-25h  issued 23 / 25 hours ago           ocsp-nonext      no nextUpdate
#   ocsp-future30m / ocsp-future2h  issued 30 min / 2 h ahead
#   ocsp-next-past30m / ocsp-next-past2h  nextUpdate 30 min / 2 h ago (issued 3 h ago)
#   ocsp-nonext-25h      no nextUpdate, issued 25 hours ago
#   ocsp-revoked         about revoked2                     ocsp-unknown     the responder knows no signer2
#   ocsp-other           about signer2b only                ocsp-sha256id    CertID hashed with SHA-256
#   ocsp-noeku           signed by ocsp2noeku (not authorised)  ocsp-rogue   signed by rogue's responder
#   ocsp-full            ocsp-good as a complete OCSPResponse (status and type wrapper)
#   ocsp-group1          about signer1, signed by root1 itself (its certificate included)
#   ocsp-sha1 / ocsp-md5 ocsp-good signed with SHA-1 / MD5  ocsp-rsa1024  signed by rsa1024ocsp2 (1024-bit key)
#   ocsp-rsa2047         signed by rsa2047ocsp2 (2047-bit key)
# CRLs:
#   crl-int2             int2's, revokes revoked2, nextUpdate in 30 days
#   crl-int2-expired     nextUpdate two days ago           crl-int2-notyet  lastUpdate two hours ahead
#   crl-int2-nonext      crl-int2 without nextUpdate, signed again by int2
#   crl-int2-wrongkey    crl-int2 signed again by rogue's key
#   crl-root2            root2's, revokes root2signer      crl-root1        root1's, empty
#   crl-int2-sha1 / crl-int2-md5  crl-int2 signed with SHA-1 / MD5    crl-weakroot  weakroot's (1024-bit key)
#   crl-weakroot2047     weakroot2047's (2047-bit key)
#   crl-int2-keycompromise  int2's CRL of the keyCompromise distribution point of reasons2 and reasonsrevoked2
#                        (critical issuing distribution point naming it, no onlySomeReasons): it lists the
#                        keyCompromise revocations only, so not reasonsrevoked2 (superseded)
#   crl-int2-dpall       crl-int2 with a critical issuing distribution point naming dp2's point
# int2's CRLs of a limited scope or with extensions, made from a database where nothing is revoked, so
# that they leave out revoked2, which int2's full CRL revokes:
#   crl-int2-delta (critical deltaCRLIndicator)  crl-int2-onlyca / -onlyattr / -reasons / -indirect /
#   -dpname (issuing distribution point: only CA or attribute certificates, only keyCompromise, indirect,
#   a distribution point that the certificates do not name)  crl-int2-onlyuser (only end-entity
#   certificates)  crl-int2-critical / crl-int2-noncritical (an unknown extension, critical or not)
# Signed answer (signer2, attached, SHA-256): answer.xml signed as answer.der (DER CMS SignedData)
# and put in its envelope, envelope.xml.
set -euo pipefail

PKI=$(cd "${1:?usage: pki-fixtures.sh DEVPKI OUTDIR}" && pwd)
OUT=${2:?usage: pki-fixtures.sh DEVPKI OUTDIR}

ossl() {
  local o
  if ! o=$("$@" 2>&1); then echo "$* failed:" >&2; echo "$o" >&2; exit 1; fi
}

rm -rf "$OUT"; mkdir -p "$OUT"; cd "$OUT"
# the CA databases change when CRLs are made: work on a copy
cp -r "$PKI/ca" "$PKI/openssl.cnf" .
export OPENSSL_CONF="$PWD/openssl.cnf" CA_DIR=.
: > empty-index.txt

# basic FULL BASIC: the BasicOCSPResponse inside a complete OCSPResponse
basic() {
  local off
  off=$(openssl asn1parse -inform DER -in "$1" | awk -F: '/OCTET STRING/ { print $1 + 0; exit }')
  ossl openssl asn1parse -inform DER -in "$1" -strparse "$off" -noout -out "$2"
}
# respond NAME CERT ISSUER SIGNER [CLOCK] [openssl ocsp options...]
respond() {
  local name=$1 cert=$2 issuer=$3 signer=$4 clock=${5:-} index=ca/$3/index.txt
  shift 5 || shift $#
  ossl openssl ocsp -issuer "$PKI/$issuer.pem" -cert "$PKI/$cert.pem" -no_nonce -reqout "$name.req"
  [ "$signer" = unknown ] && { signer=ocsp2; index=empty-index.txt; }
  local cmd=(openssl ocsp -index "$index" -rsigner "$PKI/$signer.pem" -rkey "$PKI/$signer.key"
             -CA "$PKI/$issuer.pem" -rmd sha256 -reqin "$name.req" -respout "$name.full" "$@")
  if [ -n "$clock" ]; then ossl faketime -f "$clock" "${cmd[@]}"; else ossl "${cmd[@]}"; fi
  basic "$name.full" "$name.der"
  rm -f "$name.req"
}

respond ocsp-good         signer2  int2  ocsp2 "" -ndays 1
respond ocsp-by-int2      signer2  int2  int2  "" -ndays 1 -resp_no_certs
respond ocsp-23h          signer2  int2  ocsp2 "-23h" -ndays 2
respond ocsp-25h          signer2  int2  ocsp2 "-25h" -ndays 2
respond ocsp-nonext       signer2  int2  ocsp2 ""
respond ocsp-nonext-25h   signer2  int2  ocsp2 "-25h"
respond ocsp-future30m    signer2  int2  ocsp2 "+30m" -ndays 1
respond ocsp-future2h     signer2  int2  ocsp2 "+2h" -ndays 1
respond ocsp-next-past30m signer2  int2  ocsp2 "-3h" -nmin 150
respond ocsp-next-past2h  signer2  int2  ocsp2 "-3h" -nmin 60
respond ocsp-revoked      revoked2 int2  ocsp2 "" -ndays 1
respond ocsp-unknown      signer2  int2  unknown "" -ndays 1
respond ocsp-other        signer2b int2  ocsp2 "" -ndays 1
respond ocsp-noeku        signer2  int2  ocsp2noeku "" -ndays 1
respond ocsp-rogue        signer2  int2  rogueocsp "" -ndays 1
respond ocsp-group1       signer1  root1 root1 "" -ndays 1
respond ocsp-sha1         signer2  int2  ocsp2 "" -ndays 1 -rmd sha1
respond ocsp-md5          signer2  int2  ocsp2 "" -ndays 1 -rmd md5
respond ocsp-rsa1024      signer2  int2  rsa1024ocsp2 "" -ndays 1
respond ocsp-rsa2047      signer2  int2  rsa2047ocsp2 "" -ndays 1
ossl openssl ocsp -issuer "$PKI/int2.pem" -sha256 -cert "$PKI/signer2.pem" -no_nonce -reqout sha256.req
ossl openssl ocsp -index ca/int2/index.txt -rsigner "$PKI/ocsp2.pem" -rkey "$PKI/ocsp2.key" \
     -CA "$PKI/int2.pem" -rmd sha256 -ndays 1 -reqin sha256.req -respout ocsp-sha256id.full
basic ocsp-sha256id.full ocsp-sha256id.der
cp ocsp-good.full ocsp-full.der
rm -f ./*.full sha256.req

# crl NAME CA [CLOCK] options...
crl() {
  local name=$1 ca=$2 clock=$3; shift 3
  local cmd=(openssl ca -batch -config openssl.cnf -name ca_any -gencrl -out "$name.pem" "$@")
  if [ -n "$clock" ]; then ossl env CA_DIR="ca/$ca" faketime -f "$clock" "${cmd[@]}"
  else ossl env CA_DIR="ca/$ca" "${cmd[@]}"; fi
  ossl openssl crl -in "$name.pem" -outform DER -out "$name.der"
  rm -f "$name.pem"
}
crl crl-int2         int2  ""     -crldays 30
crl crl-int2-expired int2  "-3d"  -crlhours 24
crl crl-int2-notyet  int2  "+2h"  -crldays 30
crl crl-root2        root2 ""     -crldays 30
crl crl-root1        root1 ""     -crldays 30
crl crl-int2-sha1    int2  ""     -crldays 30 -md sha1
crl crl-int2-md5     int2  ""     -crldays 30 -md md5
crl crl-weakroot     weakroot ""  -crldays 30
crl crl-weakroot2047 weakroot2047 "" -crldays 30

mkdir -p ca/int2empty; cp ca/int2/ca.pem ca/int2/ca.key ca/int2/serial ca/int2/crlnumber ca/int2empty/
: > ca/int2empty/index.txt
cat >> openssl.cnf <<'EOF'
[ crl_delta ]
authorityKeyIdentifier   = keyid:always
2.5.29.27                = critical, DER:02:02:03:E8
[ crl_onlyca ]
issuingDistributionPoint = critical, @idp_onlyca
[ idp_onlyca ]
onlyCA                   = TRUE
[ crl_onlyattr ]
issuingDistributionPoint = critical, @idp_onlyattr
[ idp_onlyattr ]
onlyAA                   = TRUE
[ crl_reasons ]
issuingDistributionPoint = critical, @idp_reasons
[ idp_reasons ]
onlysomereasons          = keyCompromise
[ crl_indirect ]
issuingDistributionPoint = critical, @idp_indirect
[ idp_indirect ]
indirectCRL              = TRUE
[ crl_dpname ]
issuingDistributionPoint = critical, @idp_dpname
[ idp_dpname ]
fullname                 = URI:http://crl.penvora.test/int2.crl
[ crl_onlyuser ]
issuingDistributionPoint = critical, @idp_onlyuser
[ idp_onlyuser ]
onlyuser                 = TRUE
[ crl_critical ]
authorityKeyIdentifier   = keyid:always
1.3.6.1.4.1.99999.1      = critical, ASN1:NULL
[ crl_noncritical ]
authorityKeyIdentifier   = keyid:always
1.3.6.1.4.1.99999.1      = ASN1:NULL
[ crl_keycompromise ]
issuingDistributionPoint = critical, @idp_keycompromise
[ idp_keycompromise ]
fullname                 = URI:http://crl.penvora.test/int2-keycompromise.crl
[ crl_dpall ]
issuingDistributionPoint = critical, @idp_dpall
[ idp_dpall ]
fullname                 = URI:http://crl.penvora.test/int2-all.crl
EOF
for scope in delta onlyca onlyattr reasons indirect dpname onlyuser critical noncritical; do
  crl "crl-int2-$scope" int2empty "" -crldays 30 -crlexts "crl_$scope"
done
# the keyCompromise partition: int2's database with its keyCompromise revocations alone
mkdir -p ca/int2keycompromise; cp ca/int2/ca.pem ca/int2/ca.key ca/int2/serial ca/int2/crlnumber ca/int2keycompromise/
awk -F'\t' '$1 == "R" && $3 ~ /,keyCompromise$/' ca/int2/index.txt > ca/int2keycompromise/index.txt
crl crl-int2-keycompromise int2keycompromise "" -crldays 30 -crlexts crl_keycompromise
crl crl-int2-dpall int2 "" -crldays 30 -crlexts crl_dpall

# resign IN OUT KEY [drop-next]: the CRL's TBSCertList signed again with KEY (SHA-256 with RSA),
# without its nextUpdate when asked; openssl ca cannot make a CRL without nextUpdate
resign() {
  python3 - "$1" "$3.tbs" ${4:+drop} <<'EOF'
import sys
def tlv(d, i):
    tag, n = d[i], d[i + 1]; i += 2
    if n & 0x80:
        k = n & 0x7f; n = int.from_bytes(d[i:i + k], 'big'); i += k
    return tag, i, i + n
def enc(tag, body):
    n = len(body)
    if n < 0x80: return bytes([tag, n]) + body
    b = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([tag, 0x80 | len(b)]) + b + body
d = open(sys.argv[1], 'rb').read()
_, s, _ = tlv(d, 0)
_, ts, te = tlv(d, s)
fields, i = [], ts
while i < te:
    tag, b, e = tlv(d, i); fields.append(d[i:e]); i = e
if len(sys.argv) > 3:
    # version, signature, issuer, thisUpdate, nextUpdate: the fifth is a Time only when present
    if fields[4][0] in (0x17, 0x18): del fields[4]
open(sys.argv[2], 'wb').write(enc(0x30, b''.join(fields)))
alg = d[te:tlv(d, te)[2]]
open(sys.argv[2] + '.alg', 'wb').write(alg)
EOF
  ossl openssl dgst -sha256 -sign "$PKI/$3.key" -out "$3.sig" "$3.tbs"
  python3 - "$3.tbs" "$3.tbs.alg" "$3.sig" "$2" <<'EOF'
import sys
def enc(tag, body):
    n = len(body)
    if n < 0x80: return bytes([tag, n]) + body
    b = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([tag, 0x80 | len(b)]) + b + body
tbs, alg, sig = (open(f, 'rb').read() for f in sys.argv[1:4])
open(sys.argv[4], 'wb').write(enc(0x30, tbs + alg + enc(0x03, b'\x00' + sig)))
EOF
  rm -f "$3.tbs" "$3.tbs.alg" "$3.sig"
}
resign crl-int2.der crl-int2-nonext.der int2 drop-next
resign crl-int2.der crl-int2-wrongkey.der rogue

# openssl crl exits 0 on a bad signature too: read its verdict
verdict() { openssl crl -inform DER -in "$1" -CAfile "$PKI/int2.pem" -noout 2>&1; }
case "$(verdict crl-int2-nonext.der)" in "verify OK") ;; *) echo "pki fixtures: crl-int2-nonext does not verify" >&2; exit 1;; esac
case "$(verdict crl-int2-wrongkey.der)" in *"verify failure"*) ;; *) echo "pki fixtures: crl-int2-wrongkey verifies" >&2; exit 1;; esac
if openssl crl -inform DER -in crl-int2-nonext.der -noout -nextupdate | grep -q '=.*GMT'; then
  echo "pki fixtures: crl-int2-nonext still has a nextUpdate" >&2; exit 1
fi
printf '<Answer><Nonce>fixture</Nonce></Answer>' > answer.xml
ossl openssl cms -sign -nodetach -binary -md sha256 -in answer.xml -signer "$PKI/signer2.pem" \
     -inkey "$PKI/signer2.key" -outform DER -out answer.der
printf '<Response><Nonce>fixture</Nonce><Data>%s</Data></Response>' "$(base64 -w0 answer.der)" > envelope.xml

rm -rf ca openssl.cnf empty-index.txt
touch complete
