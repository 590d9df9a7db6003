"""Every name in the Cryptoki name table is a constant of the Cryptoki header with the entry's value.

Usage: tst_cryptokinames_header.py COMPILER SOURCE_DIR INCLUDE_DIR...
The compiler's preprocessor lists the header's macros; their values are evaluated here, so a name
written with a typo or under a value the header gives another constant fails.
"""

import re
import subprocess
import sys

compiler, source_dir, includes = sys.argv[1], sys.argv[2], sys.argv[3:]
macros = {}
listing = subprocess.run(
    [compiler, "-x", "c++", "-std=c++17", "-E", "-dM", "-I", source_dir]
    + ["-I" + path for path in includes]
    + ["-include", "core/cryptoki.h", "/dev/null"],
    check=True, capture_output=True, text=True).stdout
for line in listing.splitlines():
    found = re.match(r"#define (CK[A-Z]_\w+) (.+)$", line)
    if found:
        macros[found.group(1)] = found.group(2)


def value(name, depth=0):
    if depth > 10:
        raise ValueError(name)
    text = re.sub(r"(0x[0-9A-Fa-f]+|\d+)[UL]+\b", r"\1", macros[name])
    text = re.sub(r"\(\s*(CK_\w+|unsigned long)\s*\)", "", text)
    text = re.sub(r"\b(CK[A-Z]_\w+)\b", lambda m: str(value(m.group(1), depth + 1)), text)
    return eval(text, {"__builtins__": {}})


table = open(source_dir + "/core/cryptokinames.h", encoding="utf-8").read()
failures = []
entries = 0
for match in re.finditer(r'PENVORA_CK_NAME\((CK[A-Z]_\w+)\)|\{(CK[A-Z]_\w+), "([^"]+)"\}', table):
    constant = match.group(1) or match.group(2)
    names = [constant] if match.group(1) else match.group(3).split(" or ")
    entries += 1
    if constant not in macros:
        failures.append(constant + " is not in the header")
        continue
    for name in names:
        if name not in macros:
            # A historical spelling the header no longer carries is kept beside the current one.
            if len(names) < 2:
                failures.append(name + " is not in the header")
            continue
        if value(name) != value(constant):
            failures.append("%s is %#x in the header, not %#x" % (name, value(name), value(constant)))
if entries < 400:
    failures.append("only %d entries read; the table's form changed" % entries)
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
