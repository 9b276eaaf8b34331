#include "cli/Signals.h"

#include "platform/AtomicFile.h"

#include <cstring>

namespace {

// A long FOV run, or a long fit of many pictures, must be stoppable without
// losing its work. While the steps (or the fit's iterations) run, the first
// SIGINT or SIGTERM only asks the loop to stop after the current step; the
// handler does nothing but set the flag, the one thing it may safely do. A
// second signal gets the default action back and is raised again: it stays
// pending while the handler runs and ends the process as soon as the handler
// returns, so the shell sees a death by that signal (130 for SIGINT) and a
// calling script stops too. Outside the loop a signal ends the run as its
// default action would: detection has nothing worth keeping.
volatile sig_atomic_t g_stopStepsRequested = 0;

// Only calls that are safe inside a signal handler.
void restoreDefaultAction(int signalNumber)
{
    struct sigaction defaultAction;
    std::memset(&defaultAction, 0, sizeof defaultAction);
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(signalNumber, &defaultAction, nullptr);
}

void onStopStepsSignal(int signalNumber)
{
    if (!g_stopStepsRequested) {
        g_stopStepsRequested = 1;
        return;
    }
    restoreDefaultAction(signalNumber);
    removeTemporaryFilesFromSignal();
    raise(signalNumber);
}

// A signal that ends the run (outside the FOV steps, or a second one) ends
// it as the default action would, so that the shell sees the death by that
// signal, but first removes a temporary file a write has open.
void onEndingSignal(int signalNumber)
{
    removeTemporaryFilesFromSignal();
    restoreDefaultAction(signalNumber);
    raise(signalNumber);
}

}  // namespace

void installSignalHandling()
{
    // A reader that has gone must show as a failed write, not kill the run
    // before its files are written.
    std::signal(SIGPIPE, SIG_IGN);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction previous;
        if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;  // started ignored (nohup): stays ignored
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = onEndingSignal;
        sigemptyset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
}

StopStepsOnSignal::StopStepsOnSignal()
{
    g_stopStepsRequested = 0;
    for (size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = onStopStepsSignal;
        sigemptyset(&action.sa_mask);
        // Both blocked while the handler runs: a SIGTERM cannot land
        // between a SIGINT's reading and setting of the flag.
        for (int blocked : kSignals)
            sigaddset(&action.sa_mask, blocked);
        installed_[i] = sigaction(kSignals[i], nullptr, &previous_[i]) == 0 &&
                        previous_[i].sa_handler != SIG_IGN &&
                        sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

StopStepsOnSignal::~StopStepsOnSignal()
{
    for (size_t i = 0; i < kSignalCount; ++i)
        if (installed_[i])
            sigaction(kSignals[i], &previous_[i], nullptr);
}

bool StopStepsOnSignal::stopRequested() const
{
    return g_stopStepsRequested != 0;
}
