#!/usr/bin/env bash
# Builds and tests every configuration: x86-64, x86-64 with AddressSanitizer and
# UndefinedBehaviorSanitizer, and i386.  Ends with one summary line each.
# Usage: scripts/test.sh [config...]   (configs: release asan i386 tsan package)
# tsan builds with ThreadSanitizer the tests that start threads and runs those
# labelled "threads" (the engine's instances in threads, the golden hashes
# and the service's channel threads); a run that matches no test fails.
# The i386 programs run natively where the kernel executes 32-bit programs and
# under qemu-i386 (user-mode emulation) where it does not;
# QUARIX_EMULATE_I386=1 forces the emulated run.
# package builds the Debian packages of both deliverables with
# scripts/package.sh (reusing build/release and build/i386, building them when
# missing; lintian errors fail it), checks them with
# tests/packaging/check-packages.sh, checks that they are the same bytes when
# scripts/package.sh runs on its own in a fresh clone
# (tests/packaging/check-reproducible.sh), and runs the amd64 one under
# systemd in a container with scripts/service-check.sh (about a minute;
# skipped with its reason where the machine allows no container).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh || { echo "setup failed"; exit 1; }
mkdir -p "$root/build"

configs=("$@")
[ ${#configs[@]} -eq 0 ] && configs=(release asan i386 tsan package)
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
if [[ " ${configs[*]} " == *" i386 "* || " ${configs[*]} " == *" package "* ]]; then
  if [ "${QUARIX_EMULATE_I386:-0}" = 1 ] || ! runs_i386; then
    scripts/setup.sh emulator || { echo "setup of the i386 emulator failed"; exit 1; }
    command -v qemu-i386 >/dev/null || { echo "qemu-i386 not found"; exit 1; }
    # qemu-i386 behind a native launcher that makes the test a child subreaper.
    i386_emulator="$root/build/i386-emulator"
    gcc -O2 -Wall -o "$i386_emulator" scripts/i386-emulator.c || { echo "i386 emulator launcher failed"; exit 1; }
    i386_how=" (qemu-i386)"
  fi
fi

skip_list() {
  awk -v cfg="$1" '
    FNR == NR { if (match($0, /Test +#[0-9]+: [^ ]+ .*\*\*\*Skipped/)) { split(substr($0, RSTART), f, " "); skipped[f[3]] = 1 }; next }
    /^[0-9]+\/[0-9]+ Test: / { name = $3; out = 0; next }
    /^Output:$/ { out = 1; printed = ""; gtest = ""; grab = 0; next }
    /^<end of output>$/ {
      if (name in skipped) {
        reason = gtest != "" ? gtest : printed
        print "  skipped in " cfg ": " name ":" (reason != "" ? reason : " (no reason printed)")
        delete skipped[name]
      }
      out = 0; next
    }
    !out || /^-+$/ && printed == "" { next }
    /: Skipped$/ { grab = 1; next }
    /^\[  SKIPPED \]/ { grab = 0; next }
    grab && NF { gtest = gtest " " $0; next }
    NF { printed = printed " " $0 }
    END { for (n in skipped) print "  skipped in " cfg ": " n ": (no output found)" }' "$2" "$3" 2>/dev/null | sort -u
}

declare -A summary
status=0
for cfg in "${configs[@]}"; do
  dir="$root/build/$cfg"
  if [ "$cfg" = package ]; then
    echo "=== package: build and check the Debian packages"
    log="$root/build/package.log"
    if ! scripts/package.sh all >"$log" 2>&1; then
      cat "$log"; summary[$cfg]="FAILED (scripts/package.sh)"; status=1; continue
    fi
    grep -E '^(W|E): |^package ' "$log"
    if ! QUARIX_I386_EMULATOR="$i386_emulator" tests/packaging/check-packages.sh >>"$log" 2>&1; then
      grep -E 'FAIL|^---' "$log"; summary[$cfg]="FAILED (tests/packaging/check-packages.sh)"; status=1
    elif ! QUARIX_I386_EMULATOR="$i386_emulator" tests/packaging/check-reproducible.sh >"$root/build/reproducible.log" 2>&1; then
      cat "$root/build/reproducible.log"; summary[$cfg]="FAILED (tests/packaging/check-reproducible.sh)"; status=1
    else
      grep -E '^(amd64|i386|check-reproducible)' "$root/build/reproducible.log"
      summary[$cfg]="passed (amd64 and i386 packages checked, the same bytes from a fresh clone; lintian: $(grep -c '^W: ' "$log") warning(s), no error)"
    fi
    grep -E '^skipped: ' "$log" | sed 's/^/  package: /'
    # The amd64 package under systemd, in a container (skipped, with the
    # reason, where the machine does not allow it).
    echo "=== package: the service under systemd (scripts/service-check.sh)"
    scripts/service-check.sh >"$root/build/service-check.log" 2>&1
    case $? in
      0) summary[$cfg]+="; under systemd: $(tail -1 "$root/build/service-check.log" | sed 's/^service-check: //')" ;;
      77) summary[$cfg]+="; under systemd: $(grep -m1 '^service-check: skipped' "$root/build/service-check.log" | sed 's/^service-check: //')" ;;
      *) cat "$root/build/service-check.log"; summary[$cfg]+="; FAILED under systemd (scripts/service-check.sh)"; status=1 ;;
    esac
    continue
  fi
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
    targets=(--target engine_tests e2e_tests service_channel_tests)
    tests=(-L threads --no-tests=error)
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
  # The service never joins its channel threads (it ends with them still
  # marked running, by design), so ThreadSanitizer's thread-leak report at a
  # daemon's exit is no finding; races still halt the program.
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:report_thread_leaks=0
  if ctest --test-dir "$dir" -j "$jobs" --output-on-failure "${tests[@]}" >"$dir/ctest.log" 2>&1; then
    summary[$cfg]="passed ($(grep -E 'tests passed' "$dir/ctest.log" | tail -1))"
  else
    cat "$dir/ctest.log" | grep -v '^ *[0-9]*/[0-9]* Test *#[0-9]*: .* Passed' | tail -200
    summary[$cfg]="FAILED ($(grep -E 'tests passed' "$dir/ctest.log" | tail -1))"
    status=1
  fi
  # Every skipped test with its reason: the names from ctest's own lines (a
  # skip by exit status reads as passed in its log), the reason from the
  # test's output: GoogleTest's message after "Skipped", else what the test
  # printed.
  skip_list "$cfg" "$dir/ctest.log" "$dir/Testing/Temporary/LastTest.log"
done

echo
for cfg in "${configs[@]}"; do
  how=""
  [ "$cfg" = i386 ] || [ "$cfg" = package ] && how="$i386_how"
  echo "summary $cfg$how: ${summary[$cfg]:-not run}"
done
exit $status
