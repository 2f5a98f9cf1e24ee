#!/usr/bin/env bash
# Soaks the service on the simulated card: MINUTES (default 60) of signal on 16
# channels as fast as they are answered, near-end talker on, a re-initialisation
# every 180 frames per channel (staggered across the channels), in the sanitizer
# configuration.  It samples the resident memory of the process while it runs
# and ends with one line: frames and Sout samples per channel, re-initialisations,
# resident memory after warm-up and at the end of the run, sanitizer reports,
# exit status.  The run is the time from "Hit <enter>" (every channel started)
# to "Done!" (the service ends); warm-up is its first quarter.  It fails when memory grew by
# more than 2 MB after warm-up, when a count differs from the plan, on any
# sanitizer report or on a non-zero exit status.
#
# Usage: scripts/soak.sh [MINUTES]
# The environment can change the run: SOAK_SIM (a quarixd-sim to run instead of
# building the sanitizer one), SOAK_EMULATOR (a program that runs it, as
# qemu-i386 for an i386 build on a kernel without 32-bit support: its memory is
# then the emulator's), SOAK_REINIT_EVERY (frames), SOAK_ENGINE (real or pass),
# SOAK_SAMPLE_SECONDS (between memory samples).
set -uo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-60}
channels=16
frameSamples=160
reinitEvery=${SOAK_REINIT_EVERY:-180}
engine=${SOAK_ENGINE:-real}
growthLimitKb=${SOAK_GROWTH_LIMIT_KB:-2048}
if ! [[ $minutes =~ ^[0-9]+$ && $minutes -gt 0 && $reinitEvery =~ ^[0-9]+$ && $reinitEvery -gt 0 ]]; then
  echo "usage: scripts/soak.sh [MINUTES]   (whole minutes of signal, 1 or more)" >&2
  exit 2
fi
interval=${SOAK_SAMPLE_SECONDS:-$([ "$minutes" -ge 5 ] && echo 2 || echo 0.02)}

sim=${SOAK_SIM:-}
if [ -z "$sim" ]; then
  scripts/setup.sh || exit 1
  dir=build/asan
  args=(-G Ninja -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARIX_SANITIZE=ON -DQUARIX_BENCH=OFF)
  mkdir -p build
  cmake "${args[@]}" >build/soak.configure.log 2>&1 || { cat build/soak.configure.log; exit 1; }
  cmake --build "$dir" --target quarixd-sim >/dev/null || exit 1
  sim=$dir/simcard/quarixd-sim
fi

work=$(mktemp -d /tmp/quarix-soak.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
# The sanitizer keeps freed blocks in a quarantine before reusing them, which
# grows the resident size with every re-initialisation's released transform
# set; the soak measures growth, so the quarantine is off here (use-after-free
# is caught by the sanitizer configuration's tests).
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}:quarantine_size_mb=0"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

frames=$((minutes * 60 * 8000 / frameSamples))
startMs=$(($(date +%s%N) / 1000000))
${SOAK_EMULATOR:-} "$sim" --fast --engine "$engine" --frames "$frames" --frame-samples "$frameSamples" --near-end \
  --reinit-every "$reinitEvery" --enter-when-done -- -x -c "$channels" >"$work/out" 2>"$work/err" &
pid=$!
# Samples of the run: milliseconds since the start, resident kB.
phase=starting
while kill -0 "$pid" 2>/dev/null && [ $phase != done ]; do
  [ $phase = starting ] && grep -q '^Hit <enter>' "$work/out" && phase=running
  grep -q '^Done!' "$work/out" && phase=done
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
  [ $phase = running ] && [ -n "$rss" ] && echo "$(($(date +%s%N) / 1000000 - startMs)) $rss" >>"$work/rss"
  sleep "$interval"
done
wait "$pid"
status=$?
[ -s "$work/rss" ] || echo "0 0" >"$work/rss"
read -r warmKb endKb samples < <(awk '{ t[NR] = $1; r[NR] = $2 }
  END { w = NR; for (i = NR; i >= 1; --i) if (t[i] - t[1] >= (t[NR] - t[1]) / 4) w = i; print r[w], r[NR], NR }' "$work/rss")

# Per channel from the card's summary: frames read, Sout samples, priority events.
awk '/^channel [0-9]+ / { c = $2 } /^  frames read / { f[c] = $3 } /^  Sout samples / { s[c] = $3 }
  /^  priority events / { p[c] = $3 } END { for (j = 0; j < '"$channels"'; ++j) print j, f[j] + 0, s[j] + 0, p[j] + 0 }' \
  "$work/out" >"$work/counts"
wrong=0
reinits=0
while read -r j f s p; do
  phase=$((reinitEvery * j / channels))
  [ "$f" -eq "$frames" ] && [ "$s" -eq $((frames * frameSamples)) ] &&
    [ "$p" -eq $(((frames + phase) / reinitEvery)) ] || wrong=$((wrong + 1))
  reinits=$((reinits + p))
done <"$work/counts"
reports=$(grep -cE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$work/err")
growthKb=$((endKb - warmKb))

verdict=PASSED
{ [ "$status" -eq 0 ] && [ "$wrong" -eq 0 ] && [ "$reports" -eq 0 ] && [ "$samples" -ge 3 ] &&
  [ "$growthKb" -le "$growthLimitKb" ]; } || verdict=FAILED
[ "$verdict" = PASSED ] || { cat "$work/out"; head -50 "$work/err"; } >&2
printf 'soak %s: %d min of signal on %d channels (%s engine): %d frames and %d Sout samples per channel%s, ' \
  "$verdict" "$minutes" "$channels" "$engine" "$frames" "$((frames * frameSamples))" \
  "$([ "$wrong" -eq 0 ] && echo "" || echo " expected, $wrong channel(s) differ")"
printf '%d re-initialisations (every %d frames), resident %d kB after warm-up and %d kB at the end (%+d kB, %d samples), ' \
  "$reinits" "$reinitEvery" "$warmKb" "$endKb" "$growthKb" "$samples"
printf '%d sanitizer reports, exit status %d\n' "$reports" "$status"
[ "$verdict" = PASSED ]
