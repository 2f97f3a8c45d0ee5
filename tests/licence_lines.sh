#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source, build and script file of the project carries the licence's SPDX line.
#   tests/licence_lines.sh PROJECT_DIR
set -eu
cd "$1"
tag='SPDX-License-Identifier: GPL-3.0-or-later'
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files --cached --others --exclude-standard)
else
  files=$(find . -path './build*' -prune -o -type f -print | sed 's|^\./||')
fi
missing=$(printf '%s\n' "$files" | grep -E '\.(cpp|h|cmake|sh|supp|desktop|svg|1|1\.in|xml\.in)$|(^|/)CMakeLists\.txt$|^(scripts|bench|\.ci)/[^./]+$' |
          while read -r f; do [ -f "$f" ] && ! head -n 3 "$f" | grep -q "$tag" && echo "$f"; done || true)
if [ -n "$missing" ]; then
  echo "without the line '$tag' in their first three lines:"
  echo "$missing"
  exit 1
fi
