// The real devices and system facilities, for the program's platform record.
#ifndef QUARIX_SERVICE_SVC_POSIX_H
#define QUARIX_SERVICE_SVC_POSIX_H

#include "service/svc_platform.h"

#if defined(__x86_64__)
inline constexpr char kSvcArchitecture[] = "x86-64";
#else
inline constexpr char kSvcArchitecture[] = "x86";
#endif

SvcDeviceOps SvcPosixDeviceOps();
// The system log is syslog with the identity "quarixd", standard output the
// console.
SvcSystemOps SvcPosixSystemOps();

#endif
