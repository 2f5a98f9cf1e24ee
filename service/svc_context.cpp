/*
 * Defines the process-wide flags: daemon mode starts at 1, every other flag at 0.
 */
#include "service/svc_context.h"

std::atomic<int> svcDaemonMode{1};
std::atomic<int> svcDiagnosticMode{0};
std::atomic<int> svcExitStatus{0};
std::atomic<int> svcTerminate{0};
std::atomic<int> svcShutdown{0};
std::atomic<int> svcCaughtSignal{0};
