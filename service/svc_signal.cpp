#include "service/svc_signal.h"

#include "service/svc_context.h"

#include <csignal>

namespace {
struct SignalRow {
    int number;
    const char *name;
    int exitStatus;
};

constexpr SignalRow kSignals[] = {
    {SIGINT, "SIGINT", 1},   {SIGUSR1, "SIGUSR1", 0}, {SIGUSR2, "SIGUSR2", 1},
    {SIGALRM, "SIGALRM", 1}, {SIGTERM, "SIGTERM", 1},
};
}  // namespace

extern "C" void SvcSignalHandler(int signalNumber) {
    for (const SignalRow &row : kSignals) {
        if (row.number == signalNumber) {
            svcExitStatus.store(row.exitStatus);
            svcCaughtSignal.store(signalNumber);
            svcTerminate.store(1);
            return;
        }
    }
}

const char *SvcSignalName(int signalNumber) {
    for (const SignalRow &row : kSignals) {
        if (row.number == signalNumber) return row.name;
    }
    return "signal";
}
