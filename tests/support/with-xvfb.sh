#!/usr/bin/env bash
# with-xvfb.sh [--tray] [--compositor] CMD...   runs CMD on a private Xvfb. Xvfb picks a free display
# itself (-displayfd), so this is safe under ctest -j. --tray also starts trayer as the system tray host;
# --compositor starts xcompmgr, so that translucent windows are drawn over what lies behind them.
set -euo pipefail
tray=0; compositor=0
while :; do
  case "${1:-}" in
    --tray) tray=1; shift ;;
    --compositor) compositor=1; shift ;;
    *) break ;;
  esac
done
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$dir/dpy" >"$dir/xvfb.log" 2>&1 &
xpid=$!; tpid=; cpid=
cleanup() {
  [ -n "$tpid" ] && kill "$tpid" 2>/dev/null; [ -n "$cpid" ] && kill "$cpid" 2>/dev/null
  kill "$xpid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$dir"
}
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
if [ $compositor = 1 ]; then
  xcompmgr >"$dir/xcompmgr.log" 2>&1 &
  cpid=$!
  # It names its window once it holds the compositing selection.
  for _ in $(seq 600); do xwininfo -root -children 2>/dev/null | grep -q '"xcompmgr"' && break; sleep 0.05; done
  xwininfo -root -children 2>/dev/null | grep -q '"xcompmgr"' || { echo "xcompmgr did not start:" >&2; cat "$dir/xcompmgr.log" >&2; exit 1; }
fi
"$@"
