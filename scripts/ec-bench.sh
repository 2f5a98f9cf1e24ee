#!/usr/bin/env bash
# The echo benchmark in full, and the README's "Echo reduction" section made
# from what it measured.
#
#   scripts/ec-bench.sh [--no-readme] [--seconds S] [--before REV]
#
# --seconds S cuts every run to S seconds (the scenarios, the counted stretch
# and the card's run): a quick check of the whole, whose figures are not the
# README's.  --before REV names the commit whose README holds the figures
# the new ones are set against, goal by goal (HEAD unless said otherwise).
#
# 1. Builds ec_bench and quarixd-sim (release configuration; installs the
#    peers and the recorded speech with scripts/setup.sh).
# 2. Counts with callgrind the instructions of each implementation over the
#    first 10 s of the first scenario, less those of a pass-through run, per
#    channel-second.
# 3. Runs quarixd-sim on 16 channels for 20 s of signal in real time, with a
#    near-end talker, and keeps its summary lines.
# 4. Runs ec_bench over every scenario with those figures: prints the table,
#    writes build/ec-bench/ec_bench.csv and build/ec-bench/report.md.
# 5. Sets each goal's figure beside the one in the README of REV
#    (build/ec-bench/before-after.md).
# 6. Unless --no-readme, rewrites the README between its ec-bench markers.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/ec-bench.sh [--no-readme] [--seconds S] [--before REV]" >&2; exit 2; }
readme=1
seconds=
before=HEAD
while [ $# -gt 0 ]; do
  case "$1" in
    --no-readme) readme=0 ;;
    --seconds) [ $# -ge 2 ] || usage; seconds=$2; shift ;;
    --before) [ $# -ge 2 ] || usage; before=$2; shift ;;
    *) usage ;;
  esac
  shift
done
if [ -n "$seconds" ]; then
  awk -v s="$seconds" 'BEGIN { exit !(s + 0 >= 2 && s + 0 <= 600) }' || { echo "ec-bench: --seconds takes 2 to 600"; exit 2; }
fi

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
[ -n "$seconds" ] && count_seconds=$(awk -v s="$seconds" 'BEGIN { print (s < 10 ? s : 10) }')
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
sim_args=(--seconds "${seconds:-20}" --near-end --enter-when-done -- -x -c 16)
echo "=== quarixd-sim ${sim_args[*]}"
"$dir/simcard/quarixd-sim" "${sim_args[@]}" >"$out/sim.txt" 2>&1 </dev/null
# CPU time per channel-second, in microseconds, to the load of 16 channels.
card_us=$(sed -n 's/.* \([0-9.]*\) us of CPU time.*/\1/p' "$out/sim.txt" | tail -1)
if [ -n "$card_us" ]; then
  extras+=(--card-load "$(awk -v us="$card_us" 'BEGIN { printf "%.2f", 16 * us / 1e4 }')")
fi

# 4. The benchmark.
echo "=== ec_bench"
[ -n "$seconds" ] && extras+=(--seconds "$seconds")
"$bench" "${extras[@]}" --csv "$out/ec_bench.csv" --report "$out/report.md"

# 5. Each goal before (the README of $before) and after (this run, synthetic
# talkers as before; recorded speech beside them).  A goal's cell reads
# "ours <= 1 s: met (0.20, d100-erl12-mulaw-low)".
goal_re='ours(-linear|-service)? [<>]=? [^:;|]*: (met|MISSED) \\([^)]*\\)'
goals() {
  awk -F '|' -v re="$goal_re" '
    /^\| / && NF > 3 {
      label = $2; gsub(/^ +| +$/, "", label); sub(/ \([^()]*\)$/, "", label)
      cell = $(NF - 1)
      while (match(cell, re)) {
        goal = substr(cell, RSTART, RLENGTH); cell = substr(cell, RSTART + RLENGTH)
        split(goal, part, ": "); value = substr(goal, length(part[1]) + 3)
        verdict = value; sub(/ .*/, "", verdict); sub(/^[^(]*\(/, "", value); sub(/\)$/, "", value)
        printf "%s, %s\t%s (%s)\n", label, part[1], value, verdict
      }
    }'
}
old_readme=$(git show "$before:README.md" 2>/dev/null || true)
# Before: the synthetic talkers' goals only (the recorded speech's follow
# under their own heading and name the same goals).
printf '%s\n' "$old_readme" | sed -n '/<!-- ec-bench: begin/,/<!-- ec-bench: end/p' |
  sed '/^#### Recorded speech/,$d' | goals >"$out/goals.before"
sed -n '1,/^#### Recorded speech/p' "$out/report.md" | goals >"$out/goals.after"
sed -n '/^#### Recorded speech/,$p' "$out/report.md" | goals >"$out/goals.speech"
awk -F '\t' '
  FILENAME == ARGV[1] { before[$1] = $2; next }
  FILENAME == ARGV[2] { after[$1] = $2; if (!($1 in seen)) { order[++n] = $1; seen[$1] = 1 }; next }
  { speech[$1] = $2; if (!($1 in seen)) { order[++n] = $1; seen[$1] = 1 } }
  END {
    for (i = 1; i <= n; ++i) {
      g = order[i]
      printf "- %s: before %s, after %s; on recorded speech %s\n", g,
        (g in before ? before[g] : "not measured"), (g in after ? after[g] : "not measured"),
        (g in speech ? speech[g] : "not measured")
    }
  }' "$out/goals.before" "$out/goals.after" "$out/goals.speech" >"$out/before-after.md"
echo "=== goals, before ($before) and after"
cat "$out/before-after.md"

[ "$readme" = 1 ] || exit 0

# 6. The README section.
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
  echo "probed from each implementation's output (none is told the echo's delay). \`ours\` and"
  echo "\`ours-linear\` run a 128 ms tail like the peers; \`ours-service\` is the engine as \`quarixd\`"
  echo "runs it, at the service's own settings (its 64 ms tail included). Each line is run twice:"
  echo "with synthetic talkers, and with recorded speech (8 kHz recordings of several talkers from"
  echo "Debian's codec2-examples, the far end and the near end never the same talker), but the lines"
  echo "of a strongly voiced synthetic far end and of a composite source (voice, noise and silence"
  echo "repeated every 350 ms, every other period inverted), which a recording would replace."
  echo "Combined figures count everything in Sout but the near end; linear ones, Sout less the near"
  echo "end and the line noise. Near-end SDR counts everything in Sout but the near end itself, so"
  echo "the phase shift of a canceller's input high-pass filter (ours and speexdsp have one) counts"
  echo "as distortion. A near-end frame is down when the least-squares gain of the near end in Sout"
  echo "over its 100 ms is more than 6 dB down (frames more than 20 dB under the near end's mean do"
  echo "not count). Each table shows each figure's worst scenario (levels of echo left: quiet"
  echo "lines only; the near end's gain and its frames down in double talk: every scenario, the echo"
  echo "beyond the tail included; processor time: the mean); an echo beyond an implementation's own tail counts as"
  echo "beyond the tail for it. Each peer is set beside the ours of its kind (ratios ours/peer for times and costs,"
  echo "differences ours - peer for levels); a figure that could not be formed says why. Instructions:"
  echo "callgrind over ${count_seconds} s of \`d5-erl6\`, less a pass-through run. The goals are targets,"
  echo "not gates. The filter's life is read from the engine's diagnostic records of a run of its"
  echo "own. Each scenario's figures are in \`$out/ec_bench.csv\` after a run."
  echo
  if [ -s "$out/before-after.md" ]; then
    echo "Each goal's figure before (the README of \`$(git rev-parse --short "$before" 2>/dev/null || echo "$before")\`) and after (this run, on"
    echo "synthetic talkers as before, and on recorded speech beside them):"
    echo
    cat "$out/before-after.md"
    echo
  fi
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

scripts/readme-block.sh '<!-- ec-bench: begin (made by scripts/ec-bench.sh; do not edit by hand) -->' \
  '<!-- ec-bench: end -->' "$section"
echo "=== README: Echo reduction section rewritten"
