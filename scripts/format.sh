#!/usr/bin/env bash
# Formats every C and C++ file of the tree with the project's .clang-format; with --check, lists the
# files that differ from it and fails instead.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$tool" ] || { echo "format: clang-format is not installed (bash scripts/install-deps.sh)" >&2; exit 2; }
mode=format
[ "${1:-}" = "--check" ] && mode=check
bad=$(mktemp); trap 'rm -f "$bad"' EXIT
# One file: builtintrust.cpp.in and the like are C++ with CMake placeholders.
one() {
    tmp=$(mktemp)
    "$FORMAT_TOOL" --style=file --assume-filename="${1%.in}" "$1" > "$tmp"
    if ! cmp -s "$tmp" "$1"; then
        if [ "$FORMAT_MODE" = check ]; then echo "$1" >> "$FORMAT_BAD"; else cat "$tmp" > "$1"; fi
    fi
    rm -f "$tmp"
}
export -f one
export FORMAT_TOOL=$tool FORMAT_MODE=$mode FORMAT_BAD=$bad
git ls-files -z '*.c' '*.cpp' '*.h' '*.cpp.in' \
    | xargs -0 -P "$(nproc)" -n 8 bash -c 'for f in "$@"; do one "$f"; done' _
[ -s "$bad" ] || exit 0
sort "$bad" | sed 's/^/format: not formatted: /' >&2
echo "format: bash scripts/format.sh formats them" >&2
exit 1
