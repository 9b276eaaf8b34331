#pragma once

// The Aravis objects behind a camsdk::Camera. Only the layer's own sources and
// its test helpers include this; the program sees CameraSdk.h alone.

#include "platform/camera/CameraSdk.h"

#include <arv.h>

namespace camsdk {

struct Camera::Native {
    ArvCamera* camera = nullptr;  // owned reference; null when disconnected
    ArvStream* stream = nullptr;  // owned reference; null unless capturing
    // Bytes allocated for each stream buffer: the bound on how much of a
    // frame may be read when the buffer does not report its own size.
    std::size_t bufferSize = 0;
    std::chrono::milliseconds retrieveTimeout{1000};
};

// Runs on every camera right after connect has bound it, before anything is
// configured. Only test helpers install one (to shape a simulated camera);
// the program never does. Null for none.
using ConnectObserver = void (*)(Camera& camera);
void setConnectObserver(ConnectObserver observer);

}  // namespace camsdk
