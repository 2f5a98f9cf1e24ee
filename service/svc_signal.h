// The five signals that stop the service.  The handler only writes lock-free
// atomics: the exit status (a later signal's status wins), the terminate flag
// and the arrival of the signal; the main thread reports each caught signal
// afterwards, in the order they arrived.
#ifndef QUARIX_SERVICE_SVC_SIGNAL_H
#define QUARIX_SERVICE_SVC_SIGNAL_H

#include <csignal>

// Records the signal's exit status and its arrival and raises svcTerminate.
extern "C" void SvcSignalHandler(int signalNumber);

// Installs SvcSignalHandler for SIGUSR1, SIGUSR2, SIGALRM, SIGINT and SIGTERM,
// in that order: it stays installed, and calls that the system restarts after
// a handler are restarted.
void SvcSignalInstall();

// The five handled signals, for a thread that must leave them to the main
// thread.
void SvcSignalSet(sigset_t *set);

// The next caught signal not yet taken, in the order of arrival; 0 when there
// is none.  Only one thread takes.
[[nodiscard]] int SvcSignalNextCaught();

// "SIGINT" and so on for the handled signals, "signal" for any other.
const char *SvcSignalName(int signalNumber);

#endif
