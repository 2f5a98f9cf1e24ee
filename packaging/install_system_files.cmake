# Installs the sample configuration, the options file and the systemd unit.
# Runs at install time, where CMAKE_INSTALL_PREFIX is the prefix of this
# install; DESTDIR, when set, is put in front of every destination by
# file(INSTALL).  Set by the install rules before: QUARIX_PACKAGING_SOURCE_DIR,
# QUARIX_PACKAGING_BINARY_DIR, QUARIX_SYSCONFDIR and QUARIX_SBINDIR (as
# GNUInstallDirs has them, usually relative), QUARIX_SYSTEMD_UNITDIR (may be
# empty).

set(prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/+$" "\\1" prefix "${prefix}")

# A directory of the install: an absolute one as it is, a relative one under
# the prefix.
function(quarix_under_prefix out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  elseif(prefix STREQUAL "/")
    set(${out} "/${dir}" PARENT_SCOPE)
  else()
    set(${out} "${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# The configuration directory as GNUInstallDirs makes it absolute: /etc for
# the prefixes / and /usr, /etc/opt/NAME for /opt/NAME, PREFIX/etc otherwise.
if(IS_ABSOLUTE "${QUARIX_SYSCONFDIR}")
  set(sysconfdir "${QUARIX_SYSCONFDIR}")
elseif(prefix MATCHES "^/usr$")
  set(sysconfdir "/${QUARIX_SYSCONFDIR}")
elseif(prefix MATCHES "^/opt/")
  set(sysconfdir "/${QUARIX_SYSCONFDIR}${prefix}")
else()
  quarix_under_prefix(sysconfdir "${QUARIX_SYSCONFDIR}")
endif()

# The unit's directory: Debian's /lib/systemd/system for the prefix /usr.
if(NOT QUARIX_SYSTEMD_UNITDIR STREQUAL "")
  quarix_under_prefix(unitdir "${QUARIX_SYSTEMD_UNITDIR}")
elseif(prefix MATCHES "^/usr$")
  set(unitdir "/lib/systemd/system")
else()
  quarix_under_prefix(unitdir "lib/systemd/system")
endif()

quarix_under_prefix(sbindir "${QUARIX_SBINDIR}")

# The diagnostic group (sysusers.d) and directory (tmpfiles.d), read by
# systemd-sysusers and systemd-tmpfiles: under PREFIX/lib, /usr/lib for the
# prefix /usr.
quarix_under_prefix(libdir "lib")
file(INSTALL DESTINATION "${libdir}/sysusers.d" TYPE FILE
     FILES "${QUARIX_PACKAGING_SOURCE_DIR}/quarixd.sysusers" RENAME quarixd.conf)
file(INSTALL DESTINATION "${libdir}/tmpfiles.d" TYPE FILE
     FILES "${QUARIX_PACKAGING_SOURCE_DIR}/quarixd.tmpfiles" RENAME quarixd.conf)

file(INSTALL DESTINATION "${sysconfdir}" TYPE FILE
     FILES "${QUARIX_PACKAGING_SOURCE_DIR}/quarixd.conf")
file(INSTALL DESTINATION "${sysconfdir}/default" TYPE FILE
     FILES "${QUARIX_PACKAGING_SOURCE_DIR}/quarixd.default" RENAME quarixd)

# The unit names the installed program and options file.
file(READ "${QUARIX_PACKAGING_SOURCE_DIR}/quarixd.service.in" unit)
string(REPLACE "@QUARIXD_EXECUTABLE@" "${sbindir}/quarixd" unit "${unit}")
string(REPLACE "@QUARIXD_DEFAULT_FILE@" "${sysconfdir}/default/quarixd" unit "${unit}")
# Written first under a name of its own for this prefix and DESTDIR, so that
# two installs at once do not write each other's unit.
string(MD5 key "${prefix}|$ENV{DESTDIR}|${sbindir}|${sysconfdir}")
set(made "${QUARIX_PACKAGING_BINARY_DIR}/install/${key}/quarixd.service")
file(WRITE "${made}" "${unit}")
file(INSTALL DESTINATION "${unitdir}" TYPE FILE FILES "${made}")
