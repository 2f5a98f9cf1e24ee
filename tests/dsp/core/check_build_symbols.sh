#!/bin/sh
# Usage: check_build_symbols.sh <build> <object>[:<object>...]
# Fails when an object compiled for processor build <build> defines a global
# or weak symbol outside namespace dsp::<build>: such a symbol (an inline
# function, a template instance) could be picked by the linker for another
# build, running one build's instructions on a processor that lacks them.
# The exceptions: the i386 position-independent-code thunks (the same two
# instructions in every build) and the pointer to the C++ exception
# personality routine that an object with unwinding code carries (data, the
# same in every object).
build=$1
objects=$(echo "$2" | tr ':' ' ')
status=0
for object in $objects; do
  leaked=$(nm -C --defined-only "$object" | awk '$2 ~ /^[A-Zuvw]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }' |
           grep -v -e "^dsp::$build::" -e "^__x86\.get_pc_thunk\." -e "^DW\.ref\.__gxx_personality_v0$")
  if [ -n "$leaked" ]; then
    echo "$object defines symbols outside dsp::$build::"
    echo "$leaked"
    status=1
  fi
done
[ $status -eq 0 ] && echo "build $build: no symbol outside dsp::$build:: in $(echo $objects | wc -w) objects"
exit $status
