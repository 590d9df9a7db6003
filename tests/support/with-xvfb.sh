#!/usr/bin/env bash
# with-xvfb.sh [--tray] CMD...   runs CMD on a private Xvfb. Xvfb picks a free display itself
# (-displayfd), so this is safe under ctest -j. --tray also starts trayer as the system tray host.
set -euo pipefail
tray=0; [ "${1:-}" = --tray ] && { tray=1; shift; }
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$dir/dpy" >"$dir/xvfb.log" 2>&1 &
xpid=$!; tpid=
cleanup() { [ -n "$tpid" ] && kill "$tpid" 2>/dev/null; kill "$xpid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
for _ in $(seq 600); do [ -s "$dir/dpy" ] && break; sleep 0.05; done
[ -s "$dir/dpy" ] || { echo "Xvfb did not start:" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
DISPLAY=":$(tr -dc 0-9 < "$dir/dpy")"; export DISPLAY
unset QT_QPA_PLATFORM
if [ $tray = 1 ]; then
  trayer --edge top --align right --widthtype pixel --width 120 --height 24 >"$dir/trayer.log" 2>&1 &
  tpid=$!
  for _ in $(seq 600); do xwininfo -root -tree 2>/dev/null | grep -qi trayer && break; sleep 0.05; done
  xwininfo -root -tree 2>/dev/null | grep -qi trayer || { echo "trayer did not start:" >&2; cat "$dir/trayer.log" >&2; exit 1; }
fi
"$@"
