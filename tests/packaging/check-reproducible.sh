#!/usr/bin/env bash
# Checks that the Debian packages are the same bytes whatever the flow that
# built them, after scripts/package.sh has made both in build/packages (the
# README's flow: scripts/test.sh, then the packages from its build
# directories):
#  - the packaged `quarixd -v` of both architectures says "built on" the
#    source date (the last commit's, or SOURCE_DATE_EPOCH), computed here with
#    date(1), not the compile time;
#  - scripts/package.sh on its own, in a fresh clone of the checkout (HEAD and
#    the working tree's uncommitted changes to tracked files) at another path
#    with no build directory, makes the amd64 package: it is the same file,
#    byte for byte;
#  - the i386 package made a second time from the same build directory, under
#    another umask, is the same file.
# The fresh clone builds only the amd64 programs: the date and the paths are
# set by the same CMake rule for both architectures, and a second i386 build
# would double the check's time (CI runs it on 2 cores).
# Usage: tests/packaging/check-reproducible.sh [PACKAGE_DIR]   (default build/packages)
# The i386 program runs natively where the kernel executes 32-bit programs,
# else through $QUARIX_I386_EMULATOR (scripts/test.sh's launcher) or qemu-i386.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
root=$(pwd)
dir=${1:-$root/build/packages}
version=$(sed -n 's/^project(quarixd VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
epoch=$(cmake -P cmake/source_date.cmake) || { echo "FAIL: no source date"; exit 1; }
# __DATE__ and __TIME__ as the compiler writes them ("Dec  3 2026" "17:41:26").
built_on=$(LC_ALL=C date -u -d "@$epoch" '+%b %e %Y %H:%M:%S')

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

. tests/packaging/run-i386.sh

# Two packages the same file; else what differs in them.
same() {
  local what=$1 a=$2 b=$3
  echo "$what: $(sha256sum <"$a" | cut -d' ' -f1) $a"
  echo "$what: $(sha256sum <"$b" | cut -d' ' -f1) $b"
  cmp -s "$a" "$b" && return 0
  fail "$what: the two packages differ"
  local side
  for side in a b; do
    mkdir -p "$work/diff-$side"
    dpkg-deb -R "${!side}" "$work/diff-$side" 2>/dev/null
  done
  diff -r "$work/diff-a" "$work/diff-b" | head -20
  diff <(dpkg-deb -c "$a") <(dpkg-deb -c "$b") | head -20
  rm -rf "$work/diff-a" "$work/diff-b"
}

amd64="$dir/quarixd_${version}_amd64.deb"
i386="$dir/quarixd_${version}_i386.deb"
for deb in "$amd64" "$i386"; do
  [ -f "$deb" ] || { echo "FAIL: $deb missing (run scripts/package.sh first)"; exit 1; }
done

# The stamp in both programs.
for deb in "$amd64" "$i386"; do
  data="$work/data-$(basename "$deb")"
  mkdir -p "$data" && dpkg-deb -x "$deb" "$data" || { fail "$deb: data archive unreadable"; continue; }
  if [ "$deb" = "$i386" ]; then
    out=$(run_i386 "$data/usr/sbin/quarixd" -v 2>&1)
  else
    out=$("$data/usr/sbin/quarixd" -v 2>&1)
  fi
  grep -qF "), built on $built_on" <<<"$out" ||
    fail "$(basename "$deb"): quarixd -v is not built on $built_on (source date $epoch):
$(grep 'built on' <<<"$out")"
done

# The i386 package again from the same build directory.
cp "$i386" "$work/i386-first.deb"
if (umask 077 && scripts/package.sh i386) >"$work/again.log" 2>&1; then
  same "i386, packaged twice" "$work/i386-first.deb" "$i386"
else
  cat "$work/again.log"; fail "scripts/package.sh i386 failed the second time"
fi

# The amd64 package from a fresh clone: package.sh on its own.
if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" != "$(pwd -P)" ] ||
   ! git -C "$root" rev-parse --verify -q HEAD >/dev/null; then
  echo "check-reproducible: skipped the fresh clone: $root is not a git checkout"
else
  clone="$work/clone"
  start=$SECONDS
  if git clone -q --shared --no-checkout "$root" "$clone" &&
     git -C "$clone" checkout -q --detach "$(git -C "$root" rev-parse HEAD)" &&
     git -C "$root" diff HEAD --binary >"$work/changes.diff" &&
     { [ ! -s "$work/changes.diff" ] || git -C "$clone" apply "$work/changes.diff"; }; then
    [ -s "$work/changes.diff" ] && echo "check-reproducible: the fresh clone has the working tree's uncommitted changes"
    if "$clone/scripts/package.sh" release >"$work/clone.log" 2>&1; then
      same "amd64, after scripts/test.sh and from a fresh clone" "$amd64" \
        "$clone/build/packages/quarixd_${version}_amd64.deb"
    else
      cat "$work/clone.log"; fail "scripts/package.sh release failed in a fresh clone"
    fi
  else
    fail "could not make a fresh clone of $root"
  fi
  echo "check-reproducible: the fresh clone's package took $((SECONDS - start)) s"
fi

if [ $failures -ne 0 ]; then
  echo "check-reproducible: $failures failure(s)"
  exit 1
fi
echo "check-reproducible: the same bytes from both flows, built on $built_on"
