#!/usr/bin/env bash
# Runs the service on the simulated card: installs what the build needs, builds
# quarixd-sim, and runs it in console mode on 4 channels with 3 seconds of
# signal in real time (far-end speech through each channel's echo path, with a
# near-end talker).  Enter is pressed for you once every channel has played its
# signal; then the card prints, per channel, what it measured.
# Extra arguments go to quarixd-sim before its defaults (see simcard/sim_main.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -G Ninja -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/run-sim.configure.log 2>&1 ||
  { mkdir -p build && cmake -G Ninja -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/run-sim.configure.log 2>&1; } ||
  { cat build/run-sim.configure.log; exit 1; }
cmake --build build/release --target quarixd-sim >/dev/null
exec build/release/simcard/quarixd-sim "$@" --seconds 3 --near-end --enter-when-done -- -x -c 4
