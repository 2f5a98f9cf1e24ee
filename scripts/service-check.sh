#!/usr/bin/env bash
# Runs the packaged service under a real systemd: boots systemd in a
# systemd-nspawn container over a throwaway overlay of this machine's root,
# installs the amd64 package there with apt and checks, with the time of each
# step:
#   1. the unit enabled and started on install (the detached daemon is the
#      unit's main process and the process the pid file names);
#   2. without a card, the clean failure ("could not open handle to device
#      /dev/quarix0", the channel reported not running) and the restart
#      limit: five starts, then "Start request repeated too quickly";
#   3. the unit's daemon mode on the simulated card (below): running, with
#      diagnostic files in /tmp/velmaro of the group quarixd, which a member
#      of the group reads and another user cannot;
#   4. a quarixd started by hand meanwhile says "Quarixd is already running
#      under PID N" with the unit's main process and leaves, the running one
#      undisturbed;
#   5. systemctl stop: status 0 (SIGUSR1), the pid file gone;
#   6. remove with the service running: stopped, configuration kept; purge:
#      configuration gone, the group kept (dpkg --remove and --purge, which
#      run the same maintainer scripts as apt's remove and purge without
#      apt's own ten seconds of reading the machine's package lists).
# Without a card the daemon ends about two seconds after its start, so steps
# 3 to 6 run the unit's daemon mode on the simulated card: a drop-in
# (/etc/systemd/system/quarixd.service.d/ in the container) puts
# `quarixd-sim --root / --seconds 3600 -- $QUARIXD_OPTIONS` in the daemon's
# place, through the unit's own shell.  With the root "/" the simulator's
# service core uses the daemon's real paths (/var/run/quarixd.pid,
# /etc/quarixd.conf, /tmp/velmaro) and only the card, its devices and the
# system log (the file /var/log/quarixd.log) are its own; it detaches, takes
# the pid file and stops on SIGUSR1 exactly as quarixd does.  Step 2 shortens
# the wait between restarts to 1 s by a drop-in of its own (the unit's 5 s
# would make the check 20 s longer); the limit itself is the unit's.
#
# Usage: scripts/service-check.sh [PACKAGE]
#   (default build/packages/quarixd_<version>_amd64.deb; build it with
#   scripts/package.sh release)
# Exit status 0: passed; 1: a check failed; 77: skipped, the reason printed
# (not root, no systemd-nspawn, no overlay or mount namespace, not a Debian
# amd64 root with the package's dependencies).
# Nothing outside the overlay changes: the script runs in mount and process
# namespaces of its own (unshare), the overlay's upper layer is a tmpfs, the
# container has a network of its own (loopback only), and when the script
# ends, also on a failure or a signal, the container and its processes end
# with the namespace and the mounts go with it.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$(pwd)

skip() { echo "service-check: skipped: $*"; exit 77; }

if [ "${QUARIX_SERVICE_CHECK_INNER:-}" != 1 ]; then
  version=$(sed -n 's/^project(quarixd VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
  deb=$(realpath -m "${1:-$root/build/packages/quarixd_${version}_amd64.deb}")
  [ -f "$deb" ] || { echo "service-check: $deb missing (scripts/package.sh release makes it)"; exit 1; }
  [ "$(id -u)" = 0 ] || skip "not root (systemd-nspawn and the overlay mount need root)"
  for tool in systemd-nspawn unshare nsenter apt-get; do
    command -v "$tool" >/dev/null || skip "$tool not found (scripts/setup.sh installs systemd-container)"
  done
  [ "$(dpkg --print-architecture 2>/dev/null)" = amd64 ] || skip "the machine's root is not Debian amd64"
  grep -qw overlay /proc/filesystems || skip "no overlay file system in this kernel"
  unshare --mount --pid --fork --mount-proc true 2>/dev/null || skip "no mount and process namespace to be had (unshare)"
  sim=$root/build/release/simcard/quarixd-sim
  # Built (or found current) whenever its build directory is there, so that
  # the container runs the simulator of this checkout.
  if [ -f "$root/build/release/CMakeCache.txt" ] || [ ! -x "$sim" ]; then
    cmake --build "$root/build/release" -j3 --target quarixd-sim >/dev/null ||
      { echo "service-check: cannot build $sim"; exit 1; }
  fi
  # The namespaces end with their first process, taking every process in them
  # (the container too) and every mount: nothing stays behind, even when this
  # script is killed.
  QUARIX_SERVICE_CHECK_INNER=1 QUARIX_SERVICE_CHECK_DEB=$deb QUARIX_SERVICE_CHECK_SIM=$sim \
    exec unshare --mount --propagation private --pid --fork --kill-child --mount-proc "$0"
fi

# ---------------------------------------------------------------------------
# Inside the namespaces (process 1 of the process namespace).
deb=$QUARIX_SERVICE_CHECK_DEB
sim=$QUARIX_SERVICE_CHECK_SIM
start=$(date +%s.%N)
failures=0
now() { awk -v s="$start" -v n="$(date +%s.%N)" 'BEGIN { printf "%5.1f", n - s }'; }
say() { echo "[$(now) s] $*"; }
fail() { echo "[$(now) s] FAIL: $*"; failures=$((failures + 1)); }

scratch=$(mktemp -d /tmp/quarix-service-check.XXXXXX) || exit 1
leader=""
nspawn=""
# Ends the container (all of it ends with its process 1, systemd-nspawn's
# child) and takes the mounts down.
cleanup() {
  if [ -n "$nspawn" ]; then
    pkill -KILL -P "$nspawn" 2>/dev/null
    kill -KILL "$nspawn" 2>/dev/null
    wait "$nspawn" 2>/dev/null
  fi
  umount "$scratch/root" 2>/dev/null
  umount "$scratch" 2>/dev/null
  rmdir "$scratch" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

mount -t tmpfs -o mode=0755,size=1g quarix-check "$scratch" || { echo "service-check: tmpfs mount failed"; exit 1; }
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
mount -t overlay quarix-check -o lowerdir=/,upperdir="$scratch/upper",workdir="$scratch/work" "$scratch/root" ||
  skip "the overlay of / cannot be mounted"
c=$scratch/root
# A machine of its own (a fresh machine id), none of this machine's services
# but what the container's boot needs, and the package and the simulator in
# the container's files.
: >"$c/etc/machine-id"
cp "$deb" "$c/root/quarixd.deb"
mkdir -p "$c/usr/local/lib/quarixd-check"
cp "$sim" "$c/usr/local/lib/quarixd-check/quarixd-sim"
rm -f "$c/etc/systemd/system/multi-user.target.wants/"* 2>/dev/null
# A policy-rc.d (a container image's "start nothing") would keep the
# package's scripts from starting the unit, as on no real server.
rm -f "$c/usr/sbin/policy-rc.d"
# No manual page index rebuilt at every apt run (seconds each).
rm -f "$c/var/lib/man-db/auto-update"

say "booting systemd in the container"
systemd-nspawn --quiet --register=no --keep-unit --private-network -D "$c" --boot --console=passive \
  >"$scratch/console.log" 2>&1 &
nspawn=$!
# The container's process 1: systemd-nspawn's child once it runs systemd.
for _ in $(seq 100); do
  leader=$(pgrep -x -P "$nspawn" systemd | head -1)
  [ -n "$leader" ] && break
  sleep 0.1
done
# A machine where systemd does not come up in a container (before anything
# of the package is there) is one that does not allow the check.
[ -n "$leader" ] || skip "systemd-nspawn did not start the container: $(tail -3 "$scratch/console.log" | tr '\n' ' ')"

# A command in the container, as its root.
inside() { nsenter --target "$leader" --all env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C "$@"; }
prop() { inside systemctl show -P "$1" quarixd.service; }
# Waits up to $1 seconds for a condition (the rest), true when it came.
await() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.1
  done
}
state_is() { [ "$(prop ActiveState)" = "$1" ]; }
# /run and /tmp are the container's own mounts: read in the container.
pidfile() { inside cat /run/quarixd.pid 2>/dev/null; }

booted() { inside systemctl is-system-running >/dev/null 2>&1 || [ "$(inside systemctl is-system-running 2>/dev/null)" = degraded ]; }
await 60 booted || skip "systemd did not finish booting in the container: $(inside systemctl --failed --no-legend 2>&1 | tr '\n' ' ')"
say "systemd up in the container: $(inside systemctl is-system-running 2>&1)"

# The unit's journal, the messages alone (read whole, then searched: a
# search that stops early would fail the pipe).
journal() { inside journalctl --no-pager -q -o cat -u quarixd.service "$@"; }
journal_has() { grep -qF -- "$1" <<<"$(journal)"; }
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "--- the unit's journal in the container"
    inside journalctl --no-pager -q -u quarixd.service | tail -60
    echo "--- /var/log/quarixd.log (the simulator's system log)"
    inside tail -20 /var/log/quarixd.log 2>/dev/null
    echo "service-check: $failures failure(s), $(now | tr -d " ") s"
    exit 1
  fi
  echo "service-check: passed in $(now | tr -d " ") s"
  exit 0
}

# Step 2's shorter wait, in place before the install starts the unit.
mkdir -p "$c/etc/systemd/system/quarixd.service.d"
printf '[Service]\nRestartSec=1s\n' >"$c/etc/systemd/system/quarixd.service.d/check-restart.conf"

# 1. Install: enabled and started.
say "apt-get install ./quarixd.deb"
if ! inside apt-get install -y -q --no-install-recommends -o Dpkg::Options::=--force-unsafe-io /root/quarixd.deb >"$scratch/apt.log" 2>&1; then
  cat "$scratch/apt.log"; fail "apt-get install failed"; finish
fi
[ "$(inside systemctl is-enabled quarixd.service)" = enabled ] || fail "the unit is not enabled after the install"
# The start without a card lasts about two seconds: the daemon detached, the
# unit's main process, named by the pid file.
main_named() {
  local main; main=$(prop MainPID)
  [ "$main" != 0 ] && [ "$(pidfile)" = "$main" ]
}
if journal_has "starting QUARIX8-" && { main_named || [ "$(prop NRestarts)" -gt 0 ] || ! state_is active; }; then
  say "started on install: $(journal | grep -m1 'starting QUARIX8-')"
else
  fail "the unit was not started on install: $(prop ActiveState)"
fi
if await 10 main_named; then
  main=$(prop MainPID)
  say "running: main process $main, named by /run/quarixd.pid"
else
  fail "no start where the pid file names the unit's main process"
fi

# 2. No card: the clean failure, five starts, the limit.
limit_hit() { state_is failed && journal_has "Start request repeated too quickly"; }
if await 40 limit_hit; then
  say "failed for good: ActiveState=failed after $(prop NRestarts) restarts, 'Start request repeated too quickly'"
else
  fail "no restart limit: ActiveState=$(prop ActiveState) Result=$(prop Result) NRestarts=$(prop NRestarts)"
fi
starts=$(journal | grep -c "starting QUARIX8-")
[ "$starts" = 5 ] || fail "$starts starts before the limit, not 5"
journal_has "could not open handle to device /dev/quarix0" || fail "no 'could not open handle to device /dev/quarix0'"
journal_has "Channel thread #0 is not running, exiting" || fail "no 'Channel thread #0 is not running'"
inside test -e /run/quarixd.pid && fail "/run/quarixd.pid left after the failed unit"
say "journal: $starts starts, $(journal | grep -c 'could not open handle to device /dev/quarix0') 'could not open handle to device /dev/quarix0', 'Start request repeated too quickly'"

# 3. The daemon mode on the simulated card, with diagnostic files.
rm "$c/etc/systemd/system/quarixd.service.d/check-restart.conf"
cat >"$c/etc/systemd/system/quarixd.service.d/simulated-card.conf" <<'EOF'
[Service]
ExecStart=
ExecStart=/bin/sh -c '/usr/local/lib/quarixd-check/quarixd-sim --root / --seconds 3600 --quiet -- $$QUARIXD_OPTIONS; exit $$?'
ReadWritePaths=/var/log
EOF
sed -i 's/^QUARIXD_OPTIONS=.*/QUARIXD_OPTIONS="-c 2 -d"/' "$c/etc/default/quarixd"
inside systemctl daemon-reload
inside systemctl reset-failed quarixd.service
say "systemctl start quarixd (simulated card, -c 2 -d)"
inside systemctl start quarixd.service || fail "systemctl start failed"
main=$(prop MainPID)
[ "$(pidfile)" = "$main" ] || fail "/run/quarixd.pid does not name the main process $main"
sleep 2.5  # past the daemon's check of its channels (about 2 s)
if state_is active && [ "$(prop MainPID)" = "$main" ]; then
  say "running: main process $main ($(inside ps -o comm= -p "$main")), parent $(inside ps -o ppid= -p "$main" | tr -d ' ')"
else
  fail "the service on the simulated card is not running: $(prop ActiveState)"
fi
velmaro=$(inside stat -c '%U:%G %a' /tmp/velmaro)
[ "$velmaro" = "root:quarixd 2750" ] || fail "/tmp/velmaro is '$velmaro', not 'root:quarixd 2750'"
files=$(inside sh -c 'ls /tmp/velmaro/quarix_diag_chan*.sec 2>/dev/null' | wc -l)
file=$(inside sh -c 'ls /tmp/velmaro/quarix_diag_chan0_*.sec | head -1')
modes=$(inside sh -c 'stat -c "%U:%G %a" /tmp/velmaro/*.sec | sort -u')
[ "$files" = 2 ] && [ "$modes" = "root:quarixd 640" ] ||
  fail "diagnostic files: $files, '$modes' (want 2, 'root:quarixd 640')"
inside useradd -M -G quarixd qoperator && inside useradd -M qother || fail "useradd failed"
if inside runuser -u qoperator -- quarix-diag info "$file" >"$scratch/info.txt" 2>&1; then
  say "a member of quarixd reads $file: $(grep -m1 -i 'blocks\|records' "$scratch/info.txt" | head -c 100)"
else
  fail "a member of quarixd cannot read $file: $(cat "$scratch/info.txt")"
fi
# Refused for want of the right, and for nothing else: ls's status 2 with
# "Permission denied" on the directory (a missing user or command, a missing
# directory or a crash is another status or message).
refusal=$(inside runuser -u qother -- ls /tmp/velmaro 2>&1 >/dev/null); status=$?
if [ "$status" = 2 ] && [ "$refusal" = "ls: cannot open directory '/tmp/velmaro': Permission denied" ]; then
  say "a user outside quarixd cannot list /tmp/velmaro: $refusal"
else
  fail "a user outside quarixd listing /tmp/velmaro: status $status, '$refusal' (want 2, Permission denied)"
fi

# 4. A second daemon by hand: refused, the first undisturbed.
say "quarixd -c 2 started by hand"
out=$(inside /usr/sbin/quarixd -c 2 2>&1); status=$?
say "it printed: $(tr '\n' ' ' <<<"$out")(status $status)"
grep -qx "Quarixd is already running under PID $main" <<<"$out" && [ "$status" = 0 ] ||
  fail "the second daemon was not refused with the running PID $main"
sleep 2.5  # a second daemon that had started would hold a channel by now
if state_is active && [ "$(prop MainPID)" = "$main" ] && [ "$(pidfile)" = "$main" ] &&
   [ "$(inside pgrep -c -x quarixd)" = 0 ]; then
  say "the service undisturbed: main process $main, the pid file its, no other quarixd"
else
  fail "the running service was disturbed: $(prop ActiveState), MainPID $(prop MainPID), pid file $(pidfile)"
fi

# 5. An orderly stop.
say "systemctl stop quarixd"
inside systemctl stop quarixd.service || fail "systemctl stop failed"
stopped="$(prop ActiveState) Result=$(prop Result) status=$(prop ExecMainStatus)"
[ "$stopped" = "inactive Result=success status=0" ] || fail "after the stop: $stopped"
inside grep -q "caught SIGUSR1" /var/log/quarixd.log || fail "the daemon did not see SIGUSR1"
inside test -e /run/quarixd.pid && fail "/run/quarixd.pid left after the stop"
say "stopped: $stopped"

# 6. Remove while running, then purge.
inside systemctl start quarixd.service || fail "systemctl start (before the remove) failed"
say "dpkg --remove quarixd (service running, main process $(prop MainPID))"
inside dpkg --force-unsafe-io --remove quarixd >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log"; fail "dpkg --remove failed"; }
[ "$(inside pgrep -c -f quarixd-sim)" = 0 ] || fail "the daemon runs on after the remove"
[ -e "$c/usr/sbin/quarixd" ] && fail "/usr/sbin/quarixd left after the remove"
[ -f "$c/etc/quarixd.conf" ] && [ -f "$c/etc/default/quarixd" ] || fail "the remove took the configuration"
say "removed: $(prop ActiveState), configuration kept"
inside dpkg --force-unsafe-io --purge quarixd >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log"; fail "dpkg --purge failed"; }
[ -e "$c/etc/quarixd.conf" ] || [ -e "$c/etc/default/quarixd" ] && fail "the purge left the configuration"
inside getent group quarixd >/dev/null || fail "the purge removed the group quarixd"
say "purged: configuration gone, the group quarixd kept"
finish
