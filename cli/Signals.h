#pragma once

#include <csignal>
#include <cstddef>

// For the whole run: a signal that ends it first removes the temporary file
// of a write in progress, and a reader that has gone shows as a failed write.
void installSignalHandling();

// Installs the steps' handler for its lifetime and puts back what was there.
// A signal the run was started with ignored (nohup, a background job of a
// non-interactive shell) stays ignored.
class StopStepsOnSignal {
public:
    StopStepsOnSignal();
    ~StopStepsOnSignal();
    StopStepsOnSignal(const StopStepsOnSignal&) = delete;
    StopStepsOnSignal& operator=(const StopStepsOnSignal&) = delete;

    bool stopRequested() const;

private:
    static constexpr size_t kSignalCount = 2;
    static constexpr int kSignals[kSignalCount] = {SIGINT, SIGTERM};
    struct sigaction previous_[kSignalCount];
    bool installed_[kSignalCount] = {false, false};
};
