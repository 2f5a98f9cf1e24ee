// Every message of the service goes through here.  A message that both modes
// can give has two texts side by side: the system log's (daemon mode) and the
// console's (standard output).  The console text takes the same values as the
// log text, or the first of them.
#ifndef QUARIX_SERVICE_SVC_REPORT_H
#define QUARIX_SERVICE_SVC_REPORT_H

#include "service/svc_platform.h"

struct SvcMessage {
    int level;                // syslog priority in daemon mode
    const char *logText;      // format for the system log
    const char *consoleText;  // format for standard output
};

// Daemon mode: formats logText and logs it at level; console mode: formats
// consoleText and prints it.
void SvcReport(const SvcPlatform *platform, const SvcMessage &message, ...);

// Logs logText at level and prints consoleText, whatever the mode: for the
// messages of detaching, which the starter's terminal must see as well.
void SvcReportAndPrint(const SvcPlatform *platform, const SvcMessage &message, ...);

// Printed on standard output in both modes.
void SvcPrint(const SvcPlatform *platform, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

#endif
