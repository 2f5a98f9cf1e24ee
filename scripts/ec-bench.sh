#!/usr/bin/env bash
# The echo benchmark in full, and the README's "Echo reduction" section made
# from what it measured.
#
#   scripts/ec-bench.sh [--no-readme]
#
# 1. Builds ec_bench and quarixd-sim (release configuration; installs the
#    peers with scripts/setup.sh).
# 2. Counts with callgrind the instructions of each implementation over the
#    first 10 s of the first scenario, less those of a pass-through run, per
#    channel-second.
# 3. Runs quarixd-sim on 16 channels for 20 s of signal in real time, with a
#    near-end talker, and keeps its summary lines.
# 4. Runs ec_bench over every scenario with those figures: prints the table,
#    writes build/ec-bench/ec_bench.csv and build/ec-bench/report.md.
# 5. Unless --no-readme, rewrites the README between its ec-bench markers.
set -euo pipefail
cd "$(dirname "$0")/.."

readme=1
[ "${1:-}" = --no-readme ] && readme=0

scripts/setup.sh
dir=build/release
out=build/ec-bench
mkdir -p "$out"
cmake -G Ninja -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$out/configure.log" 2>&1 ||
  { cat "$out/configure.log"; exit 1; }
cmake --build "$dir" -j "${JOBS:-4}" --target quarixd-sim >/dev/null
if ! cmake --build "$dir" -j "${JOBS:-4}" --target ec_bench >/dev/null 2>&1; then
  grep 'ec_bench' "$out/configure.log" || true
  echo "ec-bench: ec_bench could not be built"
  exit 1
fi
bench="$dir/bench/ec_bench"

# 2. Instructions per channel-second: callgrind counts EcBenchCountedRun alone
# (one call over the whole stretch; making the instance and the signals is
# outside it).
count_seconds=10
count() {
  valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.$1" --collect-atstart=no \
    --toggle-collect=EcBenchCountedRun "$bench" --count "$1" --seconds "$count_seconds" >/dev/null 2>&1
  awk '/^summary:/ { print $2 }' "$out/callgrind.$1"
}
echo "=== callgrind: instructions per channel-second"
floor=$(count pass)
extras=()
while read -r impl; do
  total=$(count "$impl")
  millions=$(awk -v n="$total" -v p="$floor" -v s="$count_seconds" 'BEGIN { printf "%.1f", (n - p) / s / 1e6 }')
  echo "  $impl: $millions M"
  extras+=(--instructions "$impl=$millions")
done < <("$bench" --list)

# 3. The card, as a user runs it.
sim_args=(--seconds 20 --near-end --enter-when-done -- -x -c 16)
echo "=== quarixd-sim ${sim_args[*]}"
"$dir/simcard/quarixd-sim" "${sim_args[@]}" >"$out/sim.txt" 2>&1 </dev/null
# CPU time per channel-second, in microseconds, to the load of 16 channels.
card_us=$(sed -n 's/.* \([0-9.]*\) us of CPU time.*/\1/p' "$out/sim.txt" | tail -1)
if [ -n "$card_us" ]; then
  extras+=(--card-load "$(awk -v us="$card_us" 'BEGIN { printf "%.2f", 16 * us / 1e4 }')")
fi

# 4. The benchmark.
echo "=== ec_bench"
"$bench" "${extras[@]}" --csv "$out/ec_bench.csv" --report "$out/report.md"

[ "$readme" = 1 ] || exit 0

# 5. The README section.
section="$out/readme-section.md"
{
  echo "Made by \`scripts/ec-bench.sh\` on $(date -u +%Y-%m-%d) ($(uname -m), $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1))."
  echo
  echo "### The simulated card"
  echo
  echo "\`quarixd-sim ${sim_args[*]}\`: 16 channels, each with its own echo path and a near-end"
  echo "talker, 20 s of signal in real time, the service's settings. Its summary lines as printed"
  echo "(the per-channel counts, levels and timings left out):"
  echo
  echo '```'
  if grep -q '^Echo figures, per channel' "$out/sim.txt"; then
    grep -E '^channel [0-9]+ \(echo path' "$out/sim.txt" || true
    echo
    sed -n '/^Echo figures, per channel/,$p' "$out/sim.txt"
  else
    grep -E '^channel [0-9]+|^  (echo reduction|near-end kept)|^Whole process' "$out/sim.txt" || true
  fi
  echo '```'
  echo
  echo "### Against speexdsp and WebRTC audio processing"
  echo
  echo "\`build/release/bench/ec_bench\`: every implementation from a fresh instance through each"
  echo "scenario, all figures in the telephone band (300 to 3400 Hz) with Sout aligned on the latency"
  echo "probed from each implementation's output (none is told the echo's delay). Combined figures"
  echo "count everything in Sout but the near end; linear ones, Sout less the near end and the line"
  echo "noise. Near-end SDR counts everything in Sout but the near end itself, so the phase shift"
  echo "of a canceller's input high-pass filter (ours and speexdsp have one) counts as distortion."
  echo "The table shows each figure's worst scenario (levels of echo left: quiet lines only;"
  echo "processor time: the mean); each peer is set beside the ours of its kind (ratios ours/peer"
  echo "for times and costs, differences ours - peer for levels). Instructions: callgrind over"
  echo "${count_seconds} s of \`d5-erl6\`, less a pass-through run. The goals are targets, not gates."
  echo "Each scenario's figures are in \`$out/ec_bench.csv\` after a run."
  echo
  cat "$out/report.md"
  echo
  echo "Where ours spends its instructions (callgrind, the ten functions of most instructions of their own;"
  echo "code inlined from a header counts under the header):"
  echo
  echo '```'
  callgrind_annotate --inclusive=no "$out/callgrind.ours" >"$out/callgrind.ours.txt" 2>/dev/null
  awk '/PROGRAM TOTALS/ { totals = 1; next }
       totals && /file:function/ { rows = 1; next }
       rows && /^-+$/ { next }
       rows && NF && printed < 10 { print; printed++ }' "$out/callgrind.ours.txt" |
    sed -e 's/ \[[^]]*\]$//' -e 's|[^ ]*/\([^/ ]*:\)|\1|' | cut -c1-150
  echo '```'
} >"$section"

begin='<!-- ec-bench: begin (made by scripts/ec-bench.sh; do not edit by hand) -->'
end='<!-- ec-bench: end -->'
grep -qF "$begin" README.md && grep -qF "$end" README.md || { echo "ec-bench: README has no ec-bench markers"; exit 1; }
awk -v begin="$begin" -v end="$end" -v file="$section" '
  $0 == begin { print; while ((getline line < file) > 0) print line; skip = 1; next }
  $0 == end { skip = 0 }
  !skip { print }' README.md >"$out/README.md"
mv "$out/README.md" README.md
echo "=== README: Echo reduction section rewritten"
