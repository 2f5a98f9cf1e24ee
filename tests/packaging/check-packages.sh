#!/usr/bin/env bash
# Checks the Debian packages scripts/package.sh made, from the .deb files
# themselves: control fields, the file list, the conffiles, the maintainer
# scripts, and the packaged `quarixd -v` run from the unpacked package.
# Usage: tests/packaging/check-packages.sh [PACKAGE_DIR]   (default build/packages)
# The i386 program runs natively where the kernel executes 32-bit programs,
# else through $QUARIX_I386_EMULATOR (scripts/test.sh's launcher) or qemu-i386.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
root=$(pwd)
dir=${1:-$root/build/packages}
version=$(sed -n 's/^project(quarixd VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
# The service's own version string, which `quarixd -v` prints.
service_version=$(sed -n 's/.*kSvcServiceVersion\[\] = "\([^"]*\)".*/\1/p' service/svc_main.h)
# ... and the echo canceller's, its second line.
engine_version=$(sed -n 's/.*kVersionText\[\] = "\([^"]*\)".*/\1/p' engine/instance/api.cpp)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# What every package holds, files and links (directories aside).
expected_files="./etc/default/quarixd
./etc/quarixd.conf
./lib/systemd/system/quarixd.service
./usr/bin/quarix-diag
./usr/lib/sysusers.d/quarixd.conf
./usr/lib/tmpfiles.d/quarixd.conf
./usr/sbin/quarixd
./usr/share/doc/quarixd/README.md
./usr/share/doc/quarixd/changelog.gz
./usr/share/doc/quarixd/copyright
./usr/share/doc/quarixd/docs/diag-call.png
./usr/share/man/man1/quarix-diag.1.gz
./usr/share/man/man8/quarixd.8.gz"

. tests/packaging/run-i386.sh

# The package installed, removed and purged with "dpkg --root" into a
# throwaway root, its maintainer scripts run from this machine with DPKG_ROOT
# set (--force-script-chrootless), as where systemd runs: in a mount namespace
# of the check's own, /run is an empty tmpfs with /run/systemd/system made in
# it.  systemctl and deb-systemd-invoke are stand-ins that record any call
# (there must be none: they would act on the running system); the real
# systemd-sysusers, systemd-tmpfiles and deb-systemd-helper run only when
# aimed at the root (--root=ROOT, DPKG_ROOT=ROOT), else their stand-ins record
# the call and refuse.  Needs root and unshare; skipped, with the reason,
# where they are not to be had.
dpkg_root_check() {
  local deb=$1 arch=$2
  if [ "$(id -u)" != 0 ] || ! unshare --mount --propagation private true 2>/dev/null; then
    echo "skipped: $arch: dpkg --root install (needs root and a mount namespace)"
    return
  fi
  local r="$work/$arch-root" bin="$work/$arch-rootbin" calls="$work/$arch-rootcalls" tool real
  mkdir -p "$r/var/lib/dpkg/info" "$r/var/lib/dpkg/updates" "$r/etc" "$bin"
  : >"$r/var/lib/dpkg/status"
  : >"$calls"
  [ "$arch" = "$(dpkg --print-architecture)" ] || dpkg --root="$r" --add-architecture "$arch"
  for tool in systemctl deb-systemd-invoke; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 0\n' "$tool" "$calls" >"$bin/$tool"
  done
  for tool in systemd-sysusers systemd-tmpfiles deb-systemd-helper; do
    real=$(command -v "$tool") || { echo "skipped: $arch: dpkg --root install ($tool not found)"; return; }
    printf '#!/bin/sh\ncase "$*" in *--root="%s"*) exec "%s" "$@" ;; esac\n[ "$DPKG_ROOT" = "%s" ] && [ %s = deb-systemd-helper ] && exec "%s" "$@"\necho "refused: %s $* (DPKG_ROOT=$DPKG_ROOT)" >>"%s"\nexit 1\n' \
      "$r" "$real" "$r" "$tool" "$real" "$tool" "$calls" >"$bin/$tool"
  done
  chmod +x "$bin"/*
  local step out
  for step in "-i $deb" "-r quarixd" "--purge quarixd"; do
    # shellcheck disable=SC2086
    out=$(unshare --mount --propagation private sh -c 'mount -t tmpfs quarix-check /run && mkdir -p /run/systemd/system && "$@"' sh \
          env PATH="$bin:$PATH" dpkg --root="$r" --log="$work/$arch-dpkg.log" --force-script-chrootless --force-depends \
          $step 2>&1) || fail "$arch: dpkg --root $step failed: $out"
    case "$step" in
      -i*)
        local gid
        gid=$(awk -F: '$1 == "quarixd" { print $3 }' "$r/etc/group")
        [ -n "$gid" ] && [ "$gid" -lt 1000 ] || fail "$arch: dpkg --root: no system group quarixd in the root's /etc/group"
        [ "$(stat -c '%u %g %a' "$r/tmp/velmaro" 2>&1)" = "0 $gid 2750" ] ||
          fail "$arch: dpkg --root: the root's /tmp/velmaro is '$(stat -c '%u %g %a' "$r/tmp/velmaro" 2>&1)', not '0 $gid 2750'"
        [ "$(readlink "$r/etc/systemd/system/multi-user.target.wants/quarixd.service")" = /lib/systemd/system/quarixd.service ] ||
          fail "$arch: dpkg --root: the unit is not enabled in the root"
        ;;
      -r*)
        [ -f "$r/etc/quarixd.conf" ] && [ ! -e "$r/usr/sbin/quarixd" ] || fail "$arch: dpkg --root: remove did not keep just the configuration"
        ;;
      --purge*)
        [ -e "$r/etc/quarixd.conf" ] || [ -e "$r/etc/default/quarixd" ] && fail "$arch: dpkg --root: purge left the configuration"
        [ -e "$r/etc/systemd/system/multi-user.target.wants/quarixd.service" ] && fail "$arch: dpkg --root: purge left the unit enabled"
        grep -q '^quarixd:' "$r/etc/group" || fail "$arch: dpkg --root: purge removed the group"
        ;;
    esac
  done
  [ -s "$calls" ] && fail "$arch: dpkg --root reached the running system: $(cat "$calls")"
  rm -rf "$r"
}

check() {
  local arch=$1 qarch=$2
  local deb="$dir/quarixd_${version}_${arch}.deb"
  echo "--- $deb"
  [ -f "$deb" ] || { fail "$deb missing"; return; }
  dpkg-deb --info "$deb" >/dev/null || { fail "$deb: not a package"; return; }

  # Control fields.
  local field want
  for field in Package:quarixd Version:"$version" Architecture:"$arch" Section:comm Priority:optional \
               Recommends:gnuplot-nox; do
    want=${field#*:}
    [ "$(dpkg-deb -f "$deb" "${field%%:*}")" = "$want" ] || fail "$arch: ${field%%:*} is not '$want'"
  done
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  grep -Eq '(^|, )libc6 \(>= [0-9.]+\)' <<<"$depends" || fail "$arch: Depends '$depends' has no versioned libc6"
  grep -q 'libsndfile1' <<<"$depends" || fail "$arch: Depends '$depends' lacks libsndfile1 (quarix-diag's)"
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "$arch: no Maintainer"
  [[ "$(dpkg-deb -f "$deb" Installed-Size)" =~ ^[1-9][0-9]*$ ]] || fail "$arch: Installed-Size missing"
  [ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "$arch: no Description"

  # Files: exactly the expected ones, owned by root, programs executable.
  local listing files
  listing=$(dpkg-deb -c "$deb")
  files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | LC_ALL=C sort)
  [ "$files" = "$expected_files" ] || fail "$arch: files differ from the expected list:
$(diff <(echo "$expected_files") <(echo "$files"))"
  awk '$2 != "root/root" { exit 1 }' <<<"$listing" || fail "$arch: files not owned by root/root"
  for f in ./usr/sbin/quarixd ./usr/bin/quarix-diag; do
    grep -Eq "^-rwxr-xr-x .* $f\$" <<<"$listing" || fail "$arch: $f not mode 0755"
  done

  # Control archive: conffiles, maintainer scripts, md5sums.
  local ctrl="$work/$arch-control"
  mkdir -p "$ctrl"
  dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$ctrl" || { fail "$arch: control archive unreadable"; return; }
  [ "$(cat "$ctrl/conffiles")" = $'/etc/quarixd.conf\n/etc/default/quarixd' ] ||
    fail "$arch: conffiles are not /etc/quarixd.conf and /etc/default/quarixd"
  local s
  for s in postinst prerm postrm; do
    [ -x "$ctrl/$s" ] || { fail "$arch: $s missing or not executable"; continue; }
    sh -n "$ctrl/$s" || fail "$arch: $s does not parse"
    head -2 "$ctrl/$s" | grep -qx 'set -e' || fail "$arch: $s does not start with set -e"
    # Every systemctl call guarded by a running systemd, none left to fail.
    awk '/systemctl/ && !/\|\| true/ { bad = 1 } END { exit bad }' "$ctrl/$s" ||
      fail "$arch: $s calls systemctl without '|| true'"
    grep -q 'systemctl\|deb-systemd-invoke' "$ctrl/$s" && ! grep -q '\[ -d /run/systemd/system \]' "$ctrl/$s" &&
      fail "$arch: $s calls systemctl without checking that systemd runs"
    # ... and never under dpkg --root, where the running systemd is not the
    # root's.
    grep '\[ -d /run/systemd/system \]' "$ctrl/$s" | grep -vq '\[ -z "${DPKG_ROOT:-}" \]' &&
      fail "$arch: $s checks for a running systemd without checking DPKG_ROOT"
  done

  # The maintainer scripts run against stand-ins of the systemd helpers
  # (never the real ones: nothing on this machine changes), once with helpers
  # that succeed and once with helpers that all fail, as where systemd is not
  # running: the scripts finish with status 0 and make the calls debhelper's
  # scripts make.
  # systemd-sysusers and systemd-tmpfiles are stand-ins too (the real ones
  # would make the group and the directory on this machine); only the first
  # three fail with STUB_FAIL, as a failed systemd-sysusers fails configure
  # (checked after).
  local stubs="$work/$arch-stubs" log="$work/$arch-calls" mode
  mkdir -p "$stubs"
  for tool in systemd-sysusers systemd-tmpfiles; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n[ "$STUB_SYSUSERS_FAIL" = 1 ] && exit 1\nexit 0\n' "$tool" "$log" >"$stubs/$tool"
    chmod +x "$stubs/$tool"
  done
  for tool in deb-systemd-helper deb-systemd-invoke systemctl; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n[ "$STUB_FAIL" = 1 ] && exit 1\ncase "$*" in *was-enabled*) exit "${STUB_WAS_ENABLED:-0}" ;; esac\nexit 0\n' \
      "$tool" "$log" >"$stubs/$tool"
    chmod +x "$stubs/$tool"
  done
  for mode in 0 1; do
    for run in "postinst configure" "prerm remove" "postrm remove" "postrm purge" "postinst configure 1.0"; do
      : >"$log"
      # shellcheck disable=SC2086
      STUB_FAIL=$mode PATH="$stubs:$PATH" sh "$ctrl/${run%% *}" ${run#* } >/dev/null 2>&1 ||
        fail "$arch: '$run' failed with helpers that $([ $mode = 1 ] && echo fail || echo succeed)"
    done
  done
  : >"$log"
  PATH="$stubs:$PATH" sh "$ctrl/postinst" configure >/dev/null 2>&1
  grep -qx 'deb-systemd-helper unmask quarixd.service' "$log" && grep -qx 'deb-systemd-helper enable quarixd.service' "$log" ||
    fail "$arch: postinst configure does not unmask and enable the unit: $(cat "$log")"
  # The group first, then the directory of that group.
  [ "$(grep -n 'systemd-sysusers\|systemd-tmpfiles' "$log" | cut -d: -f2-)" = $'systemd-sysusers quarixd.conf\nsystemd-tmpfiles --create quarixd.conf' ] ||
    fail "$arch: postinst configure does not make the group, then the directory: $(cat "$log")"
  STUB_SYSUSERS_FAIL=1 PATH="$stubs:$PATH" sh "$ctrl/postinst" configure >/dev/null 2>&1 &&
    fail "$arch: postinst configure succeeds without the group quarixd"
  : >"$log"
  STUB_WAS_ENABLED=1 PATH="$stubs:$PATH" sh "$ctrl/postinst" configure >/dev/null 2>&1
  grep -q 'enable quarixd.service' "$log" && fail "$arch: postinst enables a unit the administrator disabled"
  if [ -d /run/systemd/system ]; then
    : >"$log"
    PATH="$stubs:$PATH" sh "$ctrl/postinst" configure >/dev/null 2>&1
    grep -qx 'deb-systemd-invoke start quarixd.service' "$log" || fail "$arch: postinst does not start the unit"
    : >"$log"
    PATH="$stubs:$PATH" sh "$ctrl/prerm" remove >/dev/null 2>&1
    grep -qx 'deb-systemd-invoke stop quarixd.service' "$log" || fail "$arch: prerm does not stop the unit"
  fi
  if [ -x /usr/bin/deb-systemd-helper ]; then
    : >"$log"
    PATH="$stubs:$PATH" sh "$ctrl/postrm" purge >/dev/null 2>&1
    grep -qx 'deb-systemd-helper purge quarixd.service' "$log" || fail "$arch: postrm purge does not purge the unit's state"
  fi

  dpkg_root_check "$deb" "$arch"

  # The files as unpacked: md5sums right, man pages valid gzip, the unit and
  # the packaged daemon.
  local data="$work/$arch-data"
  mkdir -p "$data"
  dpkg-deb -x "$deb" "$data" || { fail "$arch: data archive unreadable"; return; }
  (cd "$data" && md5sum --quiet -c "$ctrl/md5sums") || fail "$arch: md5sums do not match the files"
  for f in "$data"/usr/share/man/man*/*.gz "$data/usr/share/doc/quarixd/changelog.gz"; do
    gzip -t "$f" || fail "$arch: $f is no valid gzip file"
  done
  grep -qxF "ExecStart=/bin/sh -c '/usr/sbin/quarixd \$\$QUARIXD_OPTIONS; exit \$\$?'" "$data/lib/systemd/system/quarixd.service" ||
    fail "$arch: the unit does not start /usr/sbin/quarixd through the shell"
  grep -q "^Copyright: 2007 Velmaro" "$data/usr/share/doc/quarixd/copyright" ||
    fail "$arch: copyright names no copyright holder"
  zcat "$data/usr/share/doc/quarixd/changelog.gz" | head -1 | grep -q "^quarixd ($version) " ||
    fail "$arch: changelog is not for version $version"

  local out
  if [ "$arch" = i386 ]; then
    out=$(run_i386 "$data/usr/sbin/quarixd" -v 2>&1)
  else
    out=$("$data/usr/sbin/quarixd" -v 2>&1)
  fi
  grep -qF "Service version:  $service_version ($qarch)," <<<"$out" ||
    fail "$arch: packaged quarixd -v does not show '$service_version ($qarch)':
$out"
  grep -qF "QUARIX echo canceller version:  $engine_version" <<<"$out" ||
    fail "$arch: packaged quarixd -v does not show the engine's '$engine_version'"
  # Both pages relate the package's version to the texts quarixd -v prints.
  local page text
  for page in man8/quarixd.8.gz man1/quarix-diag.1.gz; do
    text=$(zcat "$data/usr/share/man/$page" | sed 's/\\-/-/g')
    for want in "package quarixd $version" "$service_version" "$engine_version"; do
      grep -qF "$want" <<<"$text" || fail "$arch: $page does not name '$want'"
    done
  done
  # The programs are of the package's architecture and stripped (readelf
  # comes with the compiler's binutils).
  local machine
  machine=$([ "$arch" = i386 ] && echo 'Intel 80386' || echo 'Advanced Micro Devices X86-64')
  for f in usr/sbin/quarixd usr/bin/quarix-diag; do
    readelf -h "$data/$f" | grep -q "Machine: *$machine" || fail "$arch: /$f is not a $arch program"
    readelf -S "$data/$f" | grep -q '\.debug_info\|\.symtab' && fail "$arch: /$f is not stripped"
  done
}

[ -n "$version" ] && [ -n "$service_version" ] && [ -n "$engine_version" ] || { echo "FAIL: no version found in the sources"; exit 1; }
check amd64 x86-64
check i386 x86
if [ $failures -ne 0 ]; then
  echo "check-packages: $failures failure(s)"
  exit 1
fi
echo "check-packages: both packages passed"
