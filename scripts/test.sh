#!/usr/bin/env bash
# Builds and tests every configuration: x86-64, x86-64 with AddressSanitizer and
# UndefinedBehaviorSanitizer, and i386.  Ends with one summary line each.
# Usage: scripts/test.sh [config...]   (configs: release asan i386 tsan)
# tsan builds the engine's tests with ThreadSanitizer and runs those that
# start channels in several threads at once (the golden hashes among them).
# The i386 programs run natively where the kernel executes 32-bit programs and
# under qemu-i386 (user-mode emulation) where it does not;
# QUARIX_EMULATE_I386=1 forces the emulated run.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh || { echo "setup failed"; exit 1; }
mkdir -p "$root/build"

configs=("$@")
[ ${#configs[@]} -eq 0 ] && configs=(release asan i386 tsan)
jobs=$(nproc)

# Whether this machine executes a 32-bit program: build a tiny one and run it.
runs_i386() {
  local probe
  probe=$(mktemp -d) || return 1
  printf 'int main(void){return 0;}\n' >"$probe/probe.c"
  gcc -m32 "$probe/probe.c" -o "$probe/probe" >/dev/null 2>&1 && "$probe/probe" >/dev/null 2>&1
  local rc=$?
  rm -rf "$probe"
  return $rc
}

i386_emulator=""
i386_how=""
if [[ " ${configs[*]} " == *" i386 "* ]]; then
  if [ "${QUARIX_EMULATE_I386:-0}" = 1 ] || ! runs_i386; then
    scripts/setup.sh emulator || { echo "setup of the i386 emulator failed"; exit 1; }
    command -v qemu-i386 >/dev/null || { echo "qemu-i386 not found"; exit 1; }
    # qemu-i386 behind a native launcher that makes the test a child subreaper.
    i386_emulator="$root/build/i386-emulator"
    gcc -O2 -Wall -o "$i386_emulator" scripts/i386-emulator.c || { echo "i386 emulator launcher failed"; exit 1; }
    i386_how=" (qemu-i386)"
  fi
fi

declare -A summary
status=0
for cfg in "${configs[@]}"; do
  dir="$root/build/$cfg"
  args=(-G Ninja -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  case "$cfg" in
    release) ;;
    asan) args+=(-DQUARIX_SANITIZE=ON -DQUARIX_BENCH=OFF) ;;
    i386) args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake" -DQUARIX_BENCH=OFF
                 -DCMAKE_CROSSCOMPILING_EMULATOR="$i386_emulator") ;;
    tsan) args+=(-DQUARIX_SANITIZE_THREAD=ON -DQUARIX_BENCH=OFF) ;;
    *) echo "unknown configuration $cfg"; exit 2 ;;
  esac
  targets=()
  tests=()
  if [ "$cfg" = tsan ]; then
    targets=(--target engine_tests e2e_tests)
    tests=(-R 'Thread|GoldenHash')
  fi
  echo "=== $cfg: configure and build"
  if ! cmake "${args[@]}" >"$root/build/$cfg.configure.log" 2>&1; then
    cat "$root/build/$cfg.configure.log"; summary[$cfg]="FAILED (configure)"; status=1; continue
  fi
  if ! cmake --build "$dir" -j "$jobs" "${targets[@]}"; then
    summary[$cfg]="FAILED (build)"; status=1; continue
  fi
  echo "=== $cfg: test"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  if ctest --test-dir "$dir" -j "$jobs" --output-on-failure "${tests[@]}" >"$dir/ctest.log" 2>&1; then
    summary[$cfg]="passed ($(grep -E 'tests passed' "$dir/ctest.log" | tail -1))"
  else
    cat "$dir/ctest.log" | grep -v '^ *[0-9]*/[0-9]* Test *#[0-9]*: .* Passed' | tail -200
    summary[$cfg]="FAILED ($(grep -E 'tests passed' "$dir/ctest.log" | tail -1))"
    status=1
  fi
  # Every skipped test with its reason.
  awk -v cfg="$cfg" '
    /: Skipped$/ { reason = ""; grab = 1; next }
    grab && /^\[  SKIPPED \] [^ ]+ \(/ { print "  skipped in " cfg ": " $4 ":" reason; grab = 0; next }
    grab && NF { reason = reason " " $0 }' "$dir/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u
done

echo
for cfg in "${configs[@]}"; do
  how=""
  [ "$cfg" = i386 ] && how="$i386_how"
  echo "summary $cfg$how: ${summary[$cfg]:-not run}"
done
exit $status
