#!/usr/bin/env bash
# The Debian 12 packages this project builds and tests with. Idempotent and quiet: does nothing when
# everything is installed; prints apt's log only on failure.
set -euo pipefail
PKGS=(
  # libqt6svg6 carries the SVG image plugin that reads the theme icons.
  # git lists the files that the format check reads.
  cmake ninja-build g++ pkgconf python3 clang-format git
  qt6-base-dev qt6-base-dev-tools libxcb1-dev qt6-websockets-dev qt6-svg-dev libqt6svg6
  qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-translations-l10n
  # The themes ask for Arial: Liberation Sans has its metrics, so texts fit where the forms put them.
  fonts-liberation2
  libssl-dev libxml2-dev libxml2-utils libp11-kit-dev openssl
  softhsm2 opensc gnutls-bin
  xvfb xauth x11-utils trayer imagemagick xcompmgr
  python3-websockets chromium squid faketime xdotool
  # cross-builds the certificate-store module for Windows as a build check
  g++-mingw-w64-x86-64-posix
  # runs that module under Wine, with its CryptoAPI store and keys
  wine64 wine
)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^ii' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=; [ "$(id -u)" -ne 0 ] && SUDO=sudo
log=$(mktemp); trap 'rm -f "$log"' EXIT
run() { "$@" >>"$log" 2>&1 || { echo "install-deps: failed: $*" >&2; cat "$log" >&2; exit 1; }; }
run $SUDO apt-get update -q -o DPkg::Lock::Timeout=600
run $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    -o DPkg::Lock::Timeout=600 -o Dpkg::Use-Pty=0 "${missing[@]}"
