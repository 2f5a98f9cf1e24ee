#!/usr/bin/env bash
# Builds the Debian packages of both deliverables:
#   build/packages/quarixd_<version>_amd64.deb   from build/release (x86-64)
#   build/packages/quarixd_<version>_i386.deb    from build/i386
# from the build directories scripts/test.sh makes (configured here the same
# way, and the two programs built, when they are missing), then runs lintian on
# each package when it is installed: an error fails the script, warnings are
# listed (each one left is explained in packaging/README.md, "Lintian").
# The packages are reproducible: every date comes from the last commit
# (SOURCE_DATE_EPOCH when set), so a fresh clone and the tree scripts/test.sh
# built give the same bytes (tests/packaging/check-reproducible.sh).
# Usage: scripts/package.sh [release|i386|all]   (default all)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# The project's own placeholder (lintian refuses a host without a domain).
maintainer="quarixd developers <quarixd@example.org>"
version=$(sed -n 's/^project(quarixd VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }
out="$root/build/packages"

case "${1:-all}" in
  release) configs=(release) ;;
  i386) configs=(i386) ;;
  all) configs=(release i386) ;;
  *) echo "usage: scripts/package.sh [release|i386|all]" >&2; exit 2 ;;
esac

# Every date in the packages and the programs' "built on": the last commit's,
# or SOURCE_DATE_EPOCH when set; the build's own rule (cmake/source_date.cmake)
# says what it is outside a git checkout.
SOURCE_DATE_EPOCH=$(cmake -P cmake/source_date.cmake) || exit 1
export SOURCE_DATE_EPOCH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The build directory of a configuration, configured as scripts/test.sh does
# (test.sh adds the i386 emulator for its tests; the packages do not need it),
# and its two programs built.  It is configured again every time, also when
# scripts/test.sh made it: the build's date is taken at configure, and a
# directory configured at an earlier commit would carry that commit's date into
# the package (a new date rebuilds only the two files that print it).
# CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default: every core).
build() {
  local cfg=$1 dir="$root/build/$1"
  local args=(-G Ninja -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  [ "$cfg" = i386 ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake" -DQUARIX_BENCH=OFF)
  mkdir -p "$root/build"
  [ -f "$dir/CMakeCache.txt" ] || echo "package: configuring $dir"
  cmake "${args[@]}" >"$root/build/$cfg.package-configure.log" 2>&1 ||
    { cat "$root/build/$cfg.package-configure.log"; return 1; }
  cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target quarixd quarix-diag
}

# /usr/share/doc/quarixd/copyright in Debian's machine-readable format.  The
# project has no licence file: the only notice is the one `quarixd -l` prints,
# given here word for word, and no licence is granted beyond it.
write_copyright() {
  cat >"$1" <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: quarixd
Upstream-Contact: $maintainer
Comment: The project ships no licence file.  The notice below is the one
 quarixd -l prints; no licence is known beyond it.

Files: *
Copyright: 2007 Velmaro
License: no-licence
 This product includes software developed by the OpenSSL Project
 for use in the OpenSSL Toolkit (http://www.openssl.org/).
 Copyright (c) 1998-2006 The OpenSSL Project.  All rights reserved.

License: no-licence
 quarixd, the Velmaro echo cancellation service.
 Copyright (C) 2007 Velmaro.  All rights reserved.
 .
 No licence file comes with the project: no licence is granted beyond the
 notice above.
EOF
}

# The debhelper-style maintainer scripts for the unit, the diagnostic group
# and directory, written by hand so that the build needs no debhelper (the
# snippets of Debian 12's debhelper: postinst-sysusers, postinst-init-tmpfiles,
# postinst-systemd-enable and -restart, prerm-systemd, postrm-systemd).  None
# fails where systemd is not running (a container, a chroot): every systemctl
# call is guarded.  Under "dpkg --root" (DPKG_ROOT set) nothing reaches the
# running system: the group, the directory and the unit's links go into
# DPKG_ROOT (systemd-sysusers and systemd-tmpfiles --root; deb-systemd-helper
# reads DPKG_ROOT itself), and systemctl and deb-systemd-invoke are not
# called at all.  Purge keeps the group quarixd, as Debian packages keep their
# system users and groups: files of that group may remain (diagnostic files
# in /tmp/velmaro), and a later group given the same number would read them.
write_scripts() {
  local d=$1
  cat >"$d/postinst" <<'EOF'
#!/bin/sh
set -e

if [ "$1" = "configure" ] || [ "$1" = "abort-upgrade" ] || [ "$1" = "abort-deconfigure" ] || [ "$1" = "abort-remove" ] ; then
	# The group quarixd (sysusers.d/quarixd.conf), before the directory of
	# that group; without it the package is not configured.
	systemd-sysusers ${DPKG_ROOT:+--root="$DPKG_ROOT"} quarixd.conf

	# /tmp/velmaro, root:quarixd 2750 (tmpfiles.d/quarixd.conf), now rather
	# than at the next boot.
	if [ -x "$(command -v systemd-tmpfiles)" ]; then
		systemd-tmpfiles ${DPKG_ROOT:+--root="$DPKG_ROOT"} --create quarixd.conf >/dev/null || true
	fi
fi

if [ "$1" = "configure" ] || [ "$1" = "abort-upgrade" ] || [ "$1" = "abort-deconfigure" ] || [ "$1" = "abort-remove" ] ; then
	# The unit is enabled on the first install and kept as the administrator
	# left it afterwards (a unit disabled by hand stays disabled):
	# was-enabled answers yes for a unit it has never seen.
	deb-systemd-helper unmask 'quarixd.service' >/dev/null || true

	if deb-systemd-helper --quiet was-enabled 'quarixd.service'; then
		deb-systemd-helper enable 'quarixd.service' >/dev/null || true
	else
		deb-systemd-helper update-state 'quarixd.service' >/dev/null || true
	fi
fi

if [ "$1" = "configure" ] || [ "$1" = "abort-upgrade" ] || [ "$1" = "abort-deconfigure" ] || [ "$1" = "abort-remove" ] ; then
	if [ -z "${DPKG_ROOT:-}" ] && [ -d /run/systemd/system ]; then
		systemctl --system daemon-reload >/dev/null || true
		if [ -n "$2" ]; then
			_dh_action=restart
		else
			_dh_action=start
		fi
		deb-systemd-invoke $_dh_action 'quarixd.service' >/dev/null || true
	fi
fi

exit 0
EOF
  cat >"$d/prerm" <<'EOF'
#!/bin/sh
set -e

if [ -z "${DPKG_ROOT:-}" ] && [ -d /run/systemd/system ] && [ "$1" = remove ]; then
	deb-systemd-invoke stop 'quarixd.service' >/dev/null || true
fi

exit 0
EOF
  cat >"$d/postrm" <<'EOF'
#!/bin/sh
set -e

if [ "$1" = "remove" ] && [ -z "${DPKG_ROOT:-}" ] && [ -d /run/systemd/system ]; then
	systemctl --system daemon-reload >/dev/null || true
fi

if [ "$1" = "remove" ]; then
	if [ -x "/usr/bin/deb-systemd-helper" ]; then
		deb-systemd-helper mask 'quarixd.service' >/dev/null || true
	fi
fi

if [ "$1" = "purge" ]; then
	if [ -x "/usr/bin/deb-systemd-helper" ]; then
		deb-systemd-helper purge 'quarixd.service' >/dev/null || true
		deb-systemd-helper unmask 'quarixd.service' >/dev/null || true
	fi
	# /etc/quarixd.conf and /etc/default/quarixd are conffiles: dpkg
	# removes them, and the copies it made beside them, on purge itself.
	# The group quarixd and /tmp/velmaro stay.
	if [ -z "${DPKG_ROOT:-}" ] && [ -d /run/systemd/system ]; then
		systemctl --system daemon-reload >/dev/null || true
	fi
fi

exit 0
EOF
  chmod 0755 "$d/postinst" "$d/prerm" "$d/postrm"
}

# The Depends line of the package's programs, from dpkg-shlibdeps (which wants
# a debian/control of a source package around it).
depends_of() {
  local arch=$1; shift
  local src="$work/shlibdeps-$arch"
  mkdir -p "$src/debian"
  printf 'Source: quarixd\nMaintainer: %s\n\nPackage: quarixd\nArchitecture: %s\n' "$maintainer" "$arch" >"$src/debian/control"
  local line binary args=()
  for binary in "$@"; do args+=("-e$binary"); done
  if ! line=$(cd "$src" && DEB_HOST_ARCH=$arch dpkg-shlibdeps -O "${args[@]}" 2>"$src/errors"); then
    cat "$src/errors" >&2
    echo "package: dpkg-shlibdeps failed for $arch (are the $arch libraries installed? scripts/setup.sh installs them)" >&2
    return 1
  fi
  sed -n 's/^shlibs:Depends=//p' <<<"$line"
}

package() {
  local cfg=$1 arch
  case "$cfg" in release) arch=amd64 ;; i386) arch=i386 ;; esac
  local dir="$root/build/$cfg" stage="$work/$arch"
  build "$cfg"

  echo "=== package $arch: staging from $dir"
  DESTDIR="$stage" cmake --install "$dir" --prefix /usr --strip >"$work/install-$arch.log" ||
    { cat "$work/install-$arch.log"; return 1; }

  local doc="$stage/usr/share/doc/quarixd"
  find "$stage/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +
  write_copyright "$doc/copyright"
  # The version has no Debian revision (a native package): its changelog is
  # changelog.gz.
  {
    printf 'quarixd (%s) unstable; urgency=medium\n\n' "$version"
    printf '  * quarixd %s, packaged from the project'"'"'s own build.\n\n' "$version"
    printf ' -- %s  %s\n' "$maintainer" "$(date -u -R -d "@$SOURCE_DATE_EPOCH")"
  } | gzip -9n >"$doc/changelog.gz"

  mkdir -p "$stage/DEBIAN"
  printf '/etc/quarixd.conf\n/etc/default/quarixd\n' >"$stage/DEBIAN/conffiles"
  write_scripts "$stage/DEBIAN"

  # Modes as a package wants them, whatever the umask was; every date the
  # last commit's.
  find "$stage" -type d -exec chmod 0755 {} +
  find "$stage" -type f -exec chmod 0644 {} +
  chmod 0755 "$stage/usr/sbin/quarixd" "$stage/usr/bin/quarix-diag" "$stage"/DEBIAN/{postinst,prerm,postrm}

  local depends
  depends=$(depends_of "$arch" "$stage/usr/sbin/quarixd" "$stage/usr/bin/quarix-diag")
  [ -n "$depends" ] || { echo "package: no dependencies found for $arch" >&2; return 1; }
  local size
  size=$(du -sk --apparent-size --exclude=DEBIAN "$stage" | cut -f1)

  cat >"$stage/DEBIAN/control" <<EOF
Package: quarixd
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $depends, systemd | systemd-standalone-sysusers | systemd-sysusers
Recommends: gnuplot-nox
Section: comm
Priority: optional
Description: echo cancellation service for telephony cards
 quarixd cancels the line echo on the channels of Velmaro telephony
 cards.  It runs as a daemon (the systemd unit quarixd.service, enabled
 on install), configured by /etc/quarixd.conf and its options in
 /etc/default/quarixd.
 .
 quarix-diag reads the diagnostic files the daemon writes: summaries,
 events, the calls' sound as WAV files and plots (with gnuplot).
EOF
  (cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
    xargs -0 md5sum >DEBIAN/md5sums)
  chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/conffiles" "$stage/DEBIAN/md5sums"
  find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

  mkdir -p "$out"
  local deb="$out/quarixd_${version}_${arch}.deb"
  dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
  echo "package $arch: $deb"

  if command -v lintian >/dev/null; then
    local report
    report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v "^running with root privileges") || true
    [ -z "$report" ] || printf '%s\n' "$report"
    if grep -q '^E: ' <<<"$report"; then
      echo "package $arch: lintian reports errors" >&2
      return 1
    fi
    echo "package $arch: lintian: $(grep -c '^W: ' <<<"$report" || true) warning(s), no error"
  else
    echo "package $arch: lintian is not installed; not checked"
  fi
}

for cfg in "${configs[@]}"; do
  package "$cfg"
done
