// Stand-in for detaching into a daemon until it lands.
#ifndef QUARIX_SERVICE_DAEMON_STUB_H
#define QUARIX_SERVICE_DAEMON_STUB_H

#include "service/svc_platform.h"

// Detaches the process and takes the pid lock file pidPath.  For now it returns
// at once, as for a process that already runs under init: no fork, no new
// session, no pid file.
void SvcDaemonize(const SvcPlatform *platform, const char *pidPath);

#endif
