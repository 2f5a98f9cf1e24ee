#!/usr/bin/env bash
# Builds and tests every configuration: x86-64, x86-64 with AddressSanitizer and
# UndefinedBehaviorSanitizer, and i386.  Ends with one summary line each.
# Usage: scripts/test.sh [config...]   (configs: release asan i386)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh || { echo "setup failed"; exit 1; }

configs=("$@")
[ ${#configs[@]} -eq 0 ] && configs=(release asan i386)
jobs=$(nproc)

declare -A summary
status=0
for cfg in "${configs[@]}"; do
  dir="$root/build/$cfg"
  args=(-G Ninja -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  case "$cfg" in
    release) ;;
    asan) args+=(-DQUARIX_SANITIZE=ON -DQUARIX_BENCH=OFF) ;;
    i386) args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake" -DQUARIX_BENCH=OFF) ;;
    *) echo "unknown configuration $cfg"; exit 2 ;;
  esac
  echo "=== $cfg: configure and build"
  if ! cmake "${args[@]}" >"$root/build/$cfg.configure.log" 2>&1 && ! { mkdir -p "$dir" && cmake "${args[@]}" >"$root/build/$cfg.configure.log" 2>&1; }; then
    cat "$root/build/$cfg.configure.log"; summary[$cfg]="FAILED (configure)"; status=1; continue
  fi
  if ! cmake --build "$dir" -j "$jobs"; then
    summary[$cfg]="FAILED (build)"; status=1; continue
  fi
  echo "=== $cfg: test"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  if ctest --test-dir "$dir" -j "$jobs" --output-on-failure >"$dir/ctest.log" 2>&1; then
    summary[$cfg]="passed ($(grep -E 'tests passed' "$dir/ctest.log" | tail -1))"
  else
    cat "$dir/ctest.log" | grep -v '^ *[0-9]*/[0-9]* Test *#[0-9]*: .* Passed' | tail -200
    summary[$cfg]="FAILED ($(grep -E 'tests passed' "$dir/ctest.log" | tail -1))"
    status=1
  fi
done

echo
for cfg in "${configs[@]}"; do
  echo "summary $cfg: ${summary[$cfg]:-not run}"
done
exit $status
