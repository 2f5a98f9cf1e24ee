#!/bin/sh
# The engine reaches the primitive library only through its primitive
# wrappers (engine/math/primitives.*) and its transform set
# (engine/math/transform_set.*):
# no other engine source may name a library operation, whether it calls it
# directly, through the tracing call macro or through the dispatch table.
# Usage: check_primitive_calls.sh <engine directory> [<library directory>]
dir=${1:?usage: check_primitive_calls.sh <engine directory> [<library directory>]}
lib=${2:-$dir/../dsp}
names=$(mktemp) || exit 2
trap 'rm -f "$names"' EXIT
# Every operation the library declares (its operation list and its headers),
# and the dispatch table and processor-level index themselves.
{
  grep -ohE '^DSP_(OP|DIRECT)\(([0-9]+, *)?Dsp[A-Za-z0-9_]+' "$lib"/core/ops.def | grep -oE 'Dsp[A-Za-z0-9_]+$'
  grep -rhoE '\bDsp[A-Za-z0-9_]+[[:space:]]*\(' --include='*.h' "$lib" | grep -oE 'Dsp[A-Za-z0-9_]+'
  echo DspDispatchTable
  echo DspCpuVariant
} | grep -v '^DspStatus' | sort -u >"$names"
if ! grep -q '^DspCopyI16$' "$names"; then
  echo "no library operations found under $lib"
  exit 2
fi
found=$(grep -rsnwF -f "$names" --include='*.h' --include='*.cpp' "$dir" \
  | grep -vE '^[^:]*/(primitives|transform_set)\.(h|cpp):' \
  | grep -vE '^[^:]*:[0-9]+:[[:space:]]*//')
if [ -n "$found" ]; then
  echo "Dsp operations called outside the wrapper and transform-set files:"
  echo "$found"
  exit 1
fi
echo "no Dsp operation called outside the wrapper and transform-set files"
