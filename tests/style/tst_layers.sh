#!/usr/bin/env bash
# tst_layers.sh SOURCE_DIR: the layer guard passes the source tree, and in a scratch tree fails on an
# include that reaches a higher folder, by name or by a relative path, naming the including file.
set -euo pipefail
src=${1:?}
guard="$src/cmake/layers.cmake"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -DlayersRoot="$src" -P "$guard"

mkdir -p "$work/core" "$work/protocol" "$work/ui/widgets" "$work/api"
printf '#include "core/a.h"\n' > "$work/core/a.cpp"
printf '#include "core/a.h"\n#include "protocol/p.h"\n' > "$work/protocol/p.cpp"
printf '#include "ui_form.h"\n#include "protocol/p.h"\n#include "../titlebar.h"\n' > "$work/ui/widgets/w.cpp"
printf '\n' > "$work/ui/titlebar.h"
cmake -DlayersRoot="$work" -P "$guard"

expectRefused() { # file, planted line, the message's start
    cp "$work/$1" "$work/$1.keep"
    printf '%s\n' "$2" >> "$work/$1"
    if cmake -DlayersRoot="$work" -P "$guard" 2> "$work/err"; then
        echo "the guard passed $1 with: $2" >&2
        exit 1
    fi
    grep -q "$3" "$work/err" || { echo "$1 not named:" >&2; cat "$work/err" >&2; exit 1; }
    mv "$work/$1.keep" "$work/$1"
}
expectRefused core/a.cpp '#include "ui/msgbox.h"' 'core/a.cpp includes "ui/msgbox.h" of ui/'
expectRefused protocol/p.cpp '#  include "api/penvora.h"' 'protocol/p.cpp includes "api/penvora.h" of api/'
expectRefused ui/widgets/w.cpp '#include "../../api/penvora.h"' 'ui/widgets/w.cpp includes "api/penvora.h" of api/'
echo "layer guard: passes the tree, refuses upward includes"
