// The service's entry: options, channel records, channel threads, supervision
// and shutdown.
#ifndef QUARIX_SERVICE_SVC_MAIN_H
#define QUARIX_SERVICE_SVC_MAIN_H

#include "service/svc_platform.h"

inline constexpr char kSvcServiceVersion[] = "QUARIX8-01.03.00-PR";

// Runs the service with the program's arguments on platform; returns the exit
// status of the program.
int SvcMain(int argc, char **argv, const SvcPlatform *platform);

// Makes the diagnostic directory (mode 0755) and opens it; -1 when it is
// missing or is not a directory of the service's own user that only this user
// may write (a link, someone else's, one writable by its group or by others).
int SvcDiagDirectoryMake(const char *path);

#endif
