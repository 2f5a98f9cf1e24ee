#!/usr/bin/env bash
# How fast quarix-diag goes through a channel-hour: makes a one-hour TDM FULL
# diagnostic file with quarixd-sim (a few minutes), then reports for
#   cat FILE >/dev/null, quarix-diag info FILE, quarix-diag csv FILE >/dev/null
#   and quarix-diag replay FILE
# the exit status, the wall time, MB/s of the file and the peak memory, with
# the file in the page cache (cat reads it once first, untimed).  Not part of
# the test suite.
#
#   scripts/diag-speed.sh [BUILD_DIR [FILE]]
#
# BUILD_DIR defaults to build/release (configured and built here when
# needed).  FILE: an existing diagnostic file to measure; a path that does not
# exist yet is where the one-hour file is made and kept for the next run.
# Without FILE the file is made in a temporary directory and removed.
#
# Time and memory come from /usr/bin/time -f '%e %M' (Debian's package
# "time") when it is there; otherwise the wall clock is bash's
# EPOCHREALTIME and the peak memory is VmHWM of the command's
# /proc/PID/status, sampled every 5 ms while it runs (so it may miss a
# rise in the last moments).  The script says which.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
file=${2:-}
diag=$build/diag/quarix-diag
sim=$build/simcard/quarixd-sim

if [[ ! -f $build/CMakeCache.txt ]]; then
  mkdir -p "$build"
  cmake -G Ninja -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/diag-speed.configure.log" 2>&1 ||
    { cat "$build/diag-speed.configure.log"; exit 1; }
fi
cmake --build "$build" --target quarix-diag quarixd-sim >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/quarix-diag-speed.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [[ -z $file || ! -e $file ]]; then
  echo "making a one-hour TDM FULL file with quarixd-sim (takes a while)..." >&2
  start=$EPOCHREALTIME
  "$sim" --root "$work/card" --fast --seconds 3600 --near-end --enter-when-done -- -x -d -c 1 \
    </dev/null >"$work/sim.log" 2>&1 || { cat "$work/sim.log" >&2; exit 1; }
  made=("$work"/card/tmp/velmaro/quarix_diag_chan0_*.sec)
  [[ -f ${made[0]} ]] || { echo "quarixd-sim left no diagnostic file" >&2; exit 1; }
  echo "made in $(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }') s" >&2
  if [[ -n $file ]]; then
    mv "${made[0]}" "$file"
  else
    file=${made[0]}
  fi
fi
[[ -f $file ]] || { echo "$file: not a file" >&2; exit 1; }
file=$(realpath "$file")
diag=$(realpath "$diag")
bytes=$(stat -c %s "$file")

# Runs "$@" with standard output as given by $out; sets status, seconds, peak_kb.
out=/dev/null
if [[ -x /usr/bin/time ]]; then
  clock="/usr/bin/time -f '%e %M' (wall seconds, peak resident set)"
  measure() {
    status=0
    /usr/bin/time -o "$work/time" -f '%e %M' "$@" >"$out" 2>"$work/stderr" || status=$?
    read -r seconds peak_kb < <(tail -n 1 "$work/time")
  }
else
  clock="bash's EPOCHREALTIME, VmHWM of /proc/PID/status sampled every 5 ms"
  measure() {
    local start pid hwm state key value
    status=0
    peak_kb=  # none when it ended before the first look
    start=$EPOCHREALTIME
    "$@" >"$out" 2>"$work/stderr" &
    pid=$!
    # Until it has ended: a zombie's status has no memory lines.
    while :; do
      hwm=
      state=Z
      while read -r key value _; do
        case $key in
          State:) state=$value ;;
          VmHWM:) hwm=$value ;;
        esac
      done 2>/dev/null <"/proc/$pid/status" || true
      [[ $state == Z ]] && break
      [[ -n $hwm && $hwm -gt ${peak_kb:-0} ]] && peak_kb=$hwm
      sleep 0.005
    done
    wait "$pid" || status=$?
    seconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
  }
fi

row() {
  local label=$1
  shift
  measure "$@"
  awk -v label="$label" -v status="$status" -v s="$seconds" -v kb="$peak_kb" -v bytes="$bytes" 'BEGIN {
    rate = s > 0 && status == 0 ? sprintf("%.0f", bytes / 1e6 / s) : "-"
    peak = kb == "" ? "-" : sprintf("%.1f", kb / 1024)
    printf "%-36s %6s %9.2f %9s %9s\n", label, status, s, rate, peak
  }'
  if [[ $status -ne 0 ]]; then sed -n '1,3s/^/    /p' "$work/stderr"; fi
}

cat "$file" >/dev/null  # into the page cache
printf 'file: %s (%.1f MB)\n' "$file" "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')"
printf 'measured with %s; the page cache warm\n' "$clock"
printf '%-36s %6s %9s %9s %9s\n' command status seconds MB/s 'peak MB'
row "cat FILE >/dev/null" cat "$file"
row "quarix-diag info FILE" "$diag" info "$file"
row "quarix-diag csv FILE >/dev/null" "$diag" csv "$file"
(cd "$work" && row "quarix-diag replay FILE" "$diag" replay "$file")
