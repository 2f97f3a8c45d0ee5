#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Lists the functions longer than MAX lines (from the line of their name to their closing
# brace) in the C++ files of the folders given; fails when there is any.
#   tests/function_lengths.sh MAX FOLDER...
set -eu
max=$1; shift
ctags --languages=C++ --c++-kinds=f --fields=+ne --output-format=json -R -f - "$@" |
  python3 -c '
import json, sys
limit = int(sys.argv[1])
long = []
for line in sys.stdin:
    tag = json.loads(line)
    if "end" in tag:
        length = tag["end"] - tag["line"] + 1
        if length > limit:
            scope = tag.get("scope", "").split("::")[-1]
            name = (scope + "::" if scope and not scope.startswith("__anon") else "") + tag["name"]
            long.append((length, tag["path"], tag["line"], name))
for length, path, line, name in sorted(long, reverse=True):
    print(f"{path}:{line}: {name} is {length} lines")
sys.exit(1 if long else 0)
' "$max"
