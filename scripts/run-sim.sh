#!/usr/bin/env bash
# Runs the service on the simulated card: installs what the build needs, builds
# quarixd-sim, and runs it in console mode on 4 channels with 20 seconds of
# signal, as fast as the service answers (far-end speech through each
# channel's echo path, with a near-end talker).  Enter is pressed for you once
# every channel has played its signal; then the card prints, per channel, what
# it saw and a line of what it measured in Sout.
# Extra arguments go to quarixd-sim after its defaults, so that they override
# them (e.g. --seconds 60, --engine pass; see simcard/sim_main.cpp).
# "--diag DIR" (first) runs the service in diagnostic mode (quarixd -d) and
# keeps the channels' diagnostic files in DIR, for quarix-diag (also built).
# "--truth TDIR" (among the extra arguments) has the card write what it knows
# of each channel, block by block, to TDIR/chan<N>.truth (simcard/truth.h).
set -euo pipefail
cd "$(dirname "$0")/.."

diag=""
if [ "${1:-}" = --diag ]; then
  [ $# -ge 2 ] || { echo "usage: scripts/run-sim.sh [--diag DIR] [quarixd-sim options]" >&2; exit 2; }
  diag=$2
  shift 2
fi

scripts/setup.sh
cmake -G Ninja -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/run-sim.configure.log 2>&1 ||
  { mkdir -p build && cmake -G Ninja -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/run-sim.configure.log 2>&1; } ||
  { cat build/run-sim.configure.log; exit 1; }
if [ -z "$diag" ]; then
  cmake --build build/release --target quarixd-sim >/dev/null
  exec build/release/simcard/quarixd-sim --seconds 20 --fast --near-end --enter-when-done "$@" -- -x -c 4
fi

cmake --build build/release --target quarixd-sim quarix-diag >/dev/null
mkdir -p "$diag"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
status=0
build/release/simcard/quarixd-sim --seconds 20 --fast --near-end --enter-when-done --root "$root" "$@" -- -x -c 4 -d ||
  status=$?
shopt -s nullglob
files=("$root"/tmp/velmaro/*.sec)
if [ ${#files[@]} -gt 0 ]; then
  mv "${files[@]}" "$diag"/
  echo
  echo "Diagnostic files in $diag (look into them with build/release/diag/quarix-diag info FILE):"
  for f in "${files[@]}"; do echo "  $diag/$(basename "$f")"; done
fi
exit $status
