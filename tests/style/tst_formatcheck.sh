#!/usr/bin/env bash
# tst_formatcheck.sh SOURCE_DIR: in a scratch repository with the tree's .clang-format, the format check
# fails on a misformatted file and names it alone, and passes once the formatter has run.
set -euo pipefail
src=${1:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts"
cp "$src/.clang-format" "$work/"
cp "$src/scripts/format.sh" "$work/scripts/"
cd "$work"
git init -q .
printf 'int  main( ){return 0;}\n' > bad.cpp
printf 'int main()\n{\n    return 0;\n}\n' > good.cpp
git add .
if bash scripts/format.sh --check 2> err; then
    echo "the check passed a misformatted file" >&2
    exit 1
fi
grep -qx 'format: not formatted: bad.cpp' err || { echo "bad.cpp not named:" >&2; cat err >&2; exit 1; }
if grep -q good.cpp err; then
    echo "a formatted file was named" >&2
    exit 1
fi
bash scripts/format.sh
bash scripts/format.sh --check
echo "format check: fails on bad.cpp, passes after formatting"
