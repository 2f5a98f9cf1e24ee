#!/usr/bin/env bash
# Makes the example of the README's "Looking into a channel": runs the service
# on the simulated card in diagnostic mode (20 seconds, 2 channels, a
# near-end talker), then quarix-diag info, plot and replay on channel 1's
# file.  Rewrites the README's block between the diag-figure markers and the
# picture docs/diag-call.png.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -G Ninja -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/diag-figure.configure.log 2>&1 ||
  { mkdir -p build && cmake -G Ninja -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/diag-figure.configure.log 2>&1; } ||
  { cat build/diag-figure.configure.log; exit 1; }
cmake --build build/release --target quarixd-sim quarix-diag >/dev/null

root=$(pwd)
diag=$root/build/release/diag/quarix-diag
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build/release/simcard/quarixd-sim --root "$work/card" --seconds 20 --fast --near-end --enter-when-done --quiet \
  -- -x -d -c 2 >"$work/sim.txt"
file=$(ls "$work"/card/tmp/velmaro/quarix_diag_chan1_*.sec | head -1)
name=$(basename "$file")
mkdir -p docs
"$diag" plot "$file" -o docs/diag-call.png >/dev/null

# Each command as an engineer types it, in the file's directory.
show() {
  echo '```'
  echo "\$ quarix-diag $*"
  (cd "$(dirname "$file")" && "$diag" "$@" 2>&1) || true
  echo '```'
}
# The same, its table left out: the lines before it and the verdict after it.
show_verdict() {
  echo '```'
  echo "\$ quarix-diag $*"
  (cd "$(dirname "$file")" && "$diag" "$@" 2>&1) |
    awk '!table && NF == 0 { table = 1; print "  ..."; next }
         !table { print; next }
         table == 1 && NF == 0 { table = 2; next }
         table == 2 { print }' || true
  echo '```'
}

section=$work/section.md
{
  echo "Made by \`scripts/diag-figure.sh\` on $(date +%Y-%m-%d) from \`quarixd-sim --seconds 20 --near-end -- -x -d -c 2\`"
  echo "(channel 1: 8 ms bulk delay, ERL 9 dB, the service's 64 ms tail)."
  echo
  show info "$name"
  echo
  echo "![The call of channel 1: levels; echo reduction per second of far-end single talk, the near end's talk shaded; the canceller's events](docs/diag-call.png)"
  echo
  echo "The engine run again on the same Rin and Sin, first as the daemon ran it (the table of figures left"
  echo "out here: the same on both sides), then with a 128 ms tail:"
  echo
  show_verdict replay "$name" -o replayed.wav
  echo
  show replay "$name" --tail 128
} >"$section"

scripts/readme-block.sh '<!-- diag-figure: begin (made by scripts/diag-figure.sh; do not edit by hand) -->' \
  '<!-- diag-figure: end -->' "$section"
echo "diag-figure: README example and docs/diag-call.png rewritten"
