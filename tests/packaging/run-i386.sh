# Sourced by the package checks: run_i386 PROGRAM ARGS... runs a packaged
# i386 program natively where the kernel executes 32-bit programs, else
# through $QUARIX_I386_EMULATOR (scripts/test.sh's launcher) or qemu-i386.
run_i386() {
  if "$@" 2>/dev/null; then return 0; fi
  local emulator=${QUARIX_I386_EMULATOR:-}
  [ -z "$emulator" ] && command -v qemu-i386 >/dev/null && emulator=qemu-i386
  [ -n "$emulator" ] || { echo "no way to run an i386 program here (no qemu-i386)" >&2; return 1; }
  "$emulator" "$@"
}
