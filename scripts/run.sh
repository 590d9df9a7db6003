#!/usr/bin/env bash
# Install what is needed, build what runs (the programs, the library, the module, the translations and
# Penvora.conf; no tests), and start the tray program from build/bin. One line for each step.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { printf 'run.sh: %s\n' "$*"; }

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    say "PenvoraTray needs a display: DISPLAY is not set (start it from a desktop session)" >&2
    exit 1
fi

say "checking the Debian packages (scripts/install-deps.sh; asks for sudo when one is missing)"
bash scripts/install-deps.sh
say "configuring build/ (the first time also makes a development PKI and update key, about 15 s)"
log=$(mktemp); trap 'rm -f "$log"' EXIT
cmake --preset default >"$log" 2>&1 || { cat "$log" >&2; say "configuring failed" >&2; exit 1; }
say "building the programs, the library, the module, the translations and Penvora.conf into build/bin"
cmake --build --preset default --target penvora_run -j "$(nproc)"

# The port of the tray's WebSocket server, once one of its sockets listens.
listening_port() {
    local inodes row
    inodes=" $(find "/proc/$1/fd" -lname 'socket:*' -printf '%l ' 2>/dev/null | tr -dc '0-9 ') "
    row=$(awk -v inodes="$inodes" '$4 == "0A" && index(inodes, " " $10 " ") { print $2; exit }' /proc/net/tcp)
    [ -n "$row" ] && echo $((16#${row#*:}))
}

say "starting build/bin/PenvoraTray"
build/bin/PenvoraTray "$@" &
tray=$!
trap 'kill -TERM "$tray" 2>/dev/null || true' INT TERM
port=
for _ in $(seq 100); do
    kill -0 "$tray" 2>/dev/null || break
    port=$(listening_port "$tray") && break
    sleep 0.1
done
if [ -n "$port" ]; then
    say "the tray runs (process $tray) and serves pages on ws://127.0.0.1:$port"
    say "its icon is in the system tray (notification area) of your desktop panel; right-click it for About, Check for updates, Diagnostics, Settings and Quit"
    say "to stop it: Quit in that menu, or Ctrl+C here"
fi
set +e
wait "$tray"; code=$?
# Ctrl+C interrupts the first wait; the second one takes the tray's own exit code.
kill -0 "$tray" 2>/dev/null && { wait "$tray"; code=$?; }
exit "$code"
