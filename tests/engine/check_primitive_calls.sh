#!/bin/sh
# The engine reaches the primitive library only through its primitive
# wrappers (engine/primitives.*) and its transform set (engine/transform_set.*):
# no other engine source may call a Dsp operation.
# Usage: check_primitive_calls.sh <engine directory>
dir=${1:?usage: check_primitive_calls.sh <engine directory>}
found=$(grep -nE '\bDsp[A-Z][A-Za-z0-9_]*[[:space:]]*\(' "$dir"/*.h "$dir"/*.cpp \
  | grep -vE '^[^:]*/(primitives|transform_set)\.(h|cpp):' \
  | grep -vE '^[^:]*:[0-9]+:[[:space:]]*//')
if [ -n "$found" ]; then
  echo "Dsp operations called outside the wrapper and transform-set files:"
  echo "$found"
  exit 1
fi
echo "no Dsp operation called outside the wrapper and transform-set files"
