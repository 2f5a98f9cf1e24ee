#!/usr/bin/env bash
# Runs the service on the simulated card: installs what the build needs, builds
# quarixd-sim, and runs it in console mode on 4 channels with 20 seconds of
# signal, as fast as the service answers (far-end speech through each
# channel's echo path, with a near-end talker).  Enter is pressed for you once
# every channel has played its signal; then the card prints, per channel, what
# it saw and a line of what it measured in Sout.
# Extra arguments go to quarixd-sim after its defaults, so that they override
# them (e.g. --seconds 60, --engine pass; see simcard/sim_main.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -G Ninja -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/run-sim.configure.log 2>&1 ||
  { mkdir -p build && cmake -G Ninja -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/run-sim.configure.log 2>&1; } ||
  { cat build/run-sim.configure.log; exit 1; }
cmake --build build/release --target quarixd-sim >/dev/null
exec build/release/simcard/quarixd-sim --seconds 20 --fast --near-end --enter-when-done "$@" -- -x -c 4
