#!/usr/bin/env bash
# wine-smoke.sh WINDOWS_BUILD_DIR WORK_DIR -- runs the Windows module under Wine. A certificate and key
# made by openssl are imported into the "CurrentUser\My" store of a fresh Wine prefix (the key into the
# CryptoAPI provider; Wine's CNG key storage is not faithful enough to test); a Cryptoki client lists the
# module's slot, token and objects and signs a SHA-256 DigestInfo with CKM_RSA_PKCS; the signature must
# verify against the certificate, and the module's own log must tell the calls. Exits 77 (skipped) only
# when Wine is not installed.
set -euo pipefail
BUILD=${1:?}; WORK=${2:?}
for tool in wine wineboot wineserver; do
  command -v "$tool" >/dev/null || { echo "wine-smoke: $tool is not installed (scripts/install-deps.sh installs it)"; exit 77; }
done
fail() { echo "wine-smoke: $*" >&2; exit 1; }

rm -rf "$WORK"; mkdir -p "$WORK"; cd "$WORK"
# Wine links the prefix's user folders into the home and writes menu entries there: a home of its own.
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/home/.config XDG_DATA_HOME=$WORK/home/.local/share
export XDG_CACHE_HOME=$WORK/home/.cache
export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
# The prefix is large and only this run's: its server and processes end, then it goes.
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX" "$HOME"' EXIT
windowsPath() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
# Console programs under Wine end their lines with CR LF.
runWine() { timeout 60 wine "$@"; }

timeout 120 wineboot -i >wineboot.log 2>&1 || { cat wineboot.log >&2; fail "wineboot -i failed"; }

openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=Wine Smoke" -keyout key.pem -out cert.pem -days 30 2>/dev/null
openssl pkcs12 -export -inkey key.pem -in cert.pem -passout pass:smoke -out identity.pfx
runWine "$BUILD/storeimport.exe" identity.pfx smoke | tr -d "\r" | tee import.txt
grep -q '^imported: Wine Smoke container=.* provider=Microsoft Enhanced Cryptographic Provider v1.0 type=1 keyspec=1$' \
  import.txt || fail "the key was not imported into the CryptoAPI provider"

printf 'Signed under Wine' >data.bin
# The DER head of a SHA-256 DigestInfo, written by the shell itself, then the digest.
{ printf '\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20'
  openssl dgst -sha256 -binary data.bin; } >digestinfo.bin
LUMTREE11_LOG_FILE_PATH=$(windowsPath "$WORK/lumtree11.log") \
  runWine "$BUILD/cryptokiclient.exe" "$BUILD/lumtree11/Lumtree11-x64.dll" digestinfo.bin signature.bin cert.der \
  | tr -d "\r" | tee client.txt || { cat lumtree11.log >&2 2>/dev/null; fail "the client failed"; }

echo "--- the module's log"
cat lumtree11.log || fail "the module wrote no log"
thumbprint=$(openssl x509 -in cert.pem -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
grep -q '^token: CurrentUser\\My, ' client.txt || fail "no token of the user's store"
for class in certificate private-key; do
  grep -q "^object: $class label=$thumbprint id=$thumbprint\$" client.txt || fail "no $class object of the certificate"
done
openssl x509 -in cert.pem -outform DER | cmp -s - cert.der || fail "the certificate object is not the imported certificate"
openssl pkeyutl -verify -certin -inkey cert.pem -in digestinfo.bin -sigfile signature.bin
for line in 'C_Initialize entered' 'Initializing CAPI provider' 'C_Sign exited with CKR_OK' 'C_Finalize exited with CKR_OK'; do
  grep -q "$line" lumtree11.log || fail "the module's log lacks \"$line\""
done
echo "wine-smoke: signed through Lumtree11-x64.dll under $(wine --version)"
