#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine (both
# deliverables: x86-64 and i386 through multiarch).  Does nothing when all is there.
# Usage: scripts/setup.sh [emulator]   ("emulator" adds qemu-user, which runs the
# i386 programs where the kernel cannot execute 32-bit programs)
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# A fresh machine runs its own package updates at boot, and two set-ups may
# run at once: wait for the package manager's lock (up to lock_wait seconds)
# instead of failing.  apt-get waits for the dpkg lock itself
# (DPkg::Lock::Timeout); the lists lock of "update" and the set-up's own
# dpkg calls are retried here.
lock_wait=${QUARIX_SETUP_LOCK_WAIT:-300}
busy='Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock|dpkg frontend lock was locked|locked by another process'
with_lock() {
  local start=$SECONDS out status
  while :; do
    out=$("$@" 2>&1) && { [ -z "$out" ] || printf '%s\n' "$out"; return 0; }
    status=$?
    if grep -qE "$busy" <<<"$out" && (( SECONDS - start < lock_wait )); then
      echo "setup: the package manager is busy (another installation is running); waiting for it" >&2
      sleep 5
      continue
    fi
    printf '%s\n' "$out" >&2
    return $status
  done
}
apt_get() {
  with_lock $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@"
}

# The echo benchmark's peers (x86-64 only) and valgrind for its instruction
# counts come with the native packages.
# quarix-diag writes WAV files with libsndfile (both architectures) and draws
# with gnuplot.  scripts/package.sh computes the packages' dependencies with
# dpkg-shlibdeps (dpkg-dev) and checks them with lintian; the unit is checked
# with systemd-analyze (systemd) and the manual pages with groff (groff-base);
# scripts/service-check.sh boots the machine's own root under systemd-nspawn
# (systemd-container) to install the package there.  quarix-diag writes JSON
# with nlohmann-json (headers only, of every architecture, so the one package
# serves the i386 build too).
native=(cmake ninja-build g++ g++-multilib libgtest-dev libgmock-dev libbenchmark-dev libssl-dev libfftw3-dev libkissfft-dev
        pkg-config libspeexdsp-dev libwebrtc-audio-processing-dev valgrind libsndfile1-dev gnuplot-nox dpkg-dev lintian
        systemd systemd-container groff-base nlohmann-json3-dev)
foreign=(libgtest-dev:i386 libgmock-dev:i386 libssl-dev:i386 libsndfile1-dev:i386)
[ "${1:-}" = emulator ] && native+=(qemu-user)

missing=()
for p in "${native[@]}" "${foreign[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The echo benchmark's recorded speech (x86-64 only): codec2-examples' 8 kHz
# recordings of several talkers, read with libsndfile.  Not needed by the
# build or the tests: when it cannot be installed, ec_bench says so and runs
# its synthetic scenarios alone.
speech=(codec2-examples)
speech_missing=()
for p in "${speech[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    speech_missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && [ ${#speech_missing[@]} -eq 0 ] && exit 0

if [ ${#missing[@]} -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  with_lock $SUDO dpkg --add-architecture i386
fi
apt_get update -qq >/dev/null || [ ${#missing[@]} -eq 0 ]
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if [ ${#speech_missing[@]} -gt 0 ]; then
  echo "setup: installing ${speech_missing[*]} (the echo benchmark's recorded speech)"
  apt_get install -y -qq --no-install-recommends "${speech_missing[@]}" >/dev/null ||
    echo "setup: ${speech_missing[*]} not installed; ec_bench will run its synthetic scenarios alone"
fi
