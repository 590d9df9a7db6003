#!/usr/bin/env bash
# Formats every C and C++ file of the tree with the project's .clang-format; with --check, lists the
# files that differ from it and fails instead.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$tool" ] || { echo "format: clang-format is not installed (bash scripts/install-deps.sh)" >&2; exit 2; }
check=false
[ "${1:-}" = "--check" ] && check=true
tmp=$(mktemp); trap 'rm -f "$tmp"' EXIT
bad=()
while IFS= read -r f; do
    # builtintrust.cpp.in and the like are C++ with CMake placeholders.
    "$tool" --style=file --assume-filename="${f%.in}" "$f" > "$tmp"
    cmp -s "$tmp" "$f" && continue
    if $check; then bad+=("$f"); else cat "$tmp" > "$f"; fi
done < <(git ls-files '*.c' '*.cpp' '*.h' '*.cpp.in')
[ ${#bad[@]} -eq 0 ] && exit 0
printf 'format: not formatted: %s\n' "${bad[@]}" >&2
echo "format: bash scripts/format.sh formats them" >&2
exit 1
