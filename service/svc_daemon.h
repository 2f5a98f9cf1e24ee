// Detaching into a daemon that holds the pid lock file.
#ifndef QUARIX_SERVICE_SVC_DAEMON_H
#define QUARIX_SERVICE_SVC_DAEMON_H

#include "service/svc_platform.h"

// What detaching left to the daemon.
struct SvcDaemon {
    bool detached = false;  // this is the forked child in a session of its own
    int nullFd = -1;        // "/dev/null", for the standard descriptors later
    int pidFd = -1;         // the pid file, locked by this process; never closed
};

// Detaches the process and takes the pid lock file pidPath (none when null or
// empty).  Under process 1 it returns at once.  Otherwise the parent exits 0,
// and the child goes on in a new session in "/" with the file-creation mask
// 027, holding the lock of the pid file, which holds exactly its process id and
// "\n"; SIGHUP, SIGTSTP, SIGTTOU, SIGTTIN and SIGPIPE are ignored, SIGCHLD has
// its default action.  The pid file is never opened through a link, and must
// be a regular file of the process's effective user in a directory that no
// other user can write (or one with the sticky bit).  A failure is logged and printed and ends the process with
// status 1; a pid file locked by a running daemon ends it with status 0 after
// "Quarixd is already running under PID %d\n".
[[nodiscard]] SvcDaemon SvcDaemonize(const SvcPlatform *platform, const char *pidPath);

// Removes the pid file at pidPath when this process holds its lock and the
// path still names that very file (not one that a later daemon made after
// ours was deleted).
void SvcDaemonRemovePidFile(const SvcDaemon *daemon, const char *pidPath);

// Puts "/dev/null" on standard input, output and error once the daemon has
// nothing more to print, so that it no longer holds its starter's terminal or
// pipe.
void SvcDaemonReleaseConsole(SvcDaemon *daemon);

#endif
