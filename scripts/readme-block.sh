#!/usr/bin/env bash
# Puts the text of FILE into README.md between the marker lines BEGIN and END
# (both kept), in place of what stood there; the README's generated blocks
# (scripts/ec-bench.sh, scripts/diag-figure.sh) go through it.
# Usage: scripts/readme-block.sh BEGIN END FILE
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 3 ] || { echo "usage: scripts/readme-block.sh BEGIN END FILE" >&2; exit 2; }
begin=$1 end=$2 file=$3
grep -qxF "$begin" README.md && grep -qxF "$end" README.md || { echo "README.md has no block '$begin'" >&2; exit 1; }
new=$(mktemp README.md.XXXXXX)
awk -v begin="$begin" -v end="$end" -v file="$file" '
  $0 == begin { print; while ((getline line < file) > 0) print line; skip = 1; next }
  $0 == end { skip = 0 }
  !skip { print }' README.md >"$new"
chmod --reference=README.md "$new"
mv "$new" README.md
