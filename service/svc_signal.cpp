#include "service/svc_signal.h"

#include "service/svc_context.h"

#include <atomic>
#include <cstring>

namespace {

struct SignalRow {
    int number;
    const char *name;
    int exitStatus;
};

// In the order of installation.
constexpr SignalRow kSignals[] = {
    {SIGUSR1, "SIGUSR1", 0}, {SIGUSR2, "SIGUSR2", 1}, {SIGALRM, "SIGALRM", 1},
    {SIGINT, "SIGINT", 1},   {SIGTERM, "SIGTERM", 1},
};

// Arrivals not yet reported: the handler claims a slot by counting and fills
// it; the taker empties slots in order.  More than kArrivalSlots signals that
// nobody has taken yet overwrite the oldest.
constexpr unsigned kArrivalSlots = 64;
std::atomic<unsigned> arrivalCount{0};
std::atomic<int> arrivals[kArrivalSlots];
unsigned taken = 0;  // the taker's own position

static_assert(std::atomic<unsigned>::is_always_lock_free);

}  // namespace

extern "C" void SvcSignalHandler(int signalNumber) {
    for (const SignalRow &row : kSignals) {
        if (row.number != signalNumber) continue;
        svcExitStatus.store(row.exitStatus);
        svcCaughtSignal.store(signalNumber);
        const unsigned slot = arrivalCount.fetch_add(1) % kArrivalSlots;
        arrivals[slot].store(signalNumber);
        svcTerminate.store(1);
        return;
    }
}

void SvcSignalInstall() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SvcSignalHandler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const SignalRow &row : kSignals) (void)sigaction(row.number, &action, nullptr);
}

void SvcSignalSet(sigset_t *set) {
    sigemptyset(set);
    for (const SignalRow &row : kSignals) sigaddset(set, row.number);
}

int SvcSignalNextCaught() {
    const unsigned count = arrivalCount.load();
    if (count - taken > kArrivalSlots) taken = count - kArrivalSlots;  // the oldest were lost
    if (taken == count) return 0;
    // A handler that has counted but not yet filled its slot (in another
    // thread) leaves it empty: the arrival is taken on a later call.
    const int signalNumber = arrivals[taken % kArrivalSlots].exchange(0);
    if (signalNumber != 0) ++taken;
    return signalNumber;
}

const char *SvcSignalName(int signalNumber) {
    for (const SignalRow &row : kSignals) {
        if (row.number == signalNumber) return row.name;
    }
    return "signal";
}
