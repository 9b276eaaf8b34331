#pragma once

#include <utility>

// Runs f when the scope ends, however it ends: an exception caught at the
// command's boundary must not leave a run flag or a pointer to a gone run.
template <class F>
struct OnScopeExit {
    F f;
    ~OnScopeExit() { f(); }
};

template <class F>
OnScopeExit<F> onScopeExit(F f)
{
    return OnScopeExit<F>{std::move(f)};
}
