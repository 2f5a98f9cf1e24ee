// The handler of the five signals that stop the service.
#ifndef QUARIX_SERVICE_SVC_SIGNAL_H
#define QUARIX_SERVICE_SVC_SIGNAL_H

// Records the signal's exit status and the signal itself and raises
// svcTerminate.  It only writes lock-free atomics; the main thread reports the
// signal when it leaves its supervision loop.
extern "C" void SvcSignalHandler(int signalNumber);

// "SIGINT" and so on for the handled signals, "signal" for any other.
const char *SvcSignalName(int signalNumber);

#endif
