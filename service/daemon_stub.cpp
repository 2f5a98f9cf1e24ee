/*
 * SvcDaemonize returns at once, without forking, starting a session or writing a pid file.
 */
#include "service/daemon_stub.h"

void SvcDaemonize(const SvcPlatform *, const char *) {}
