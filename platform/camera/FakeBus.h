#pragma once

// Test helpers: Aravis's simulated GigE Vision camera ("Fake_1") on the bus,
// shaped so that tests can see what the layer does with real frames, missing
// frames and broken ones. Linked into tests only; the program searches the
// real interfaces and never enables the simulated one.

#include "platform/camera/CameraSdk.h"

#include <opencv2/core.hpp>

#include <arv.h>

namespace camsdk::fake {

// The simulated camera is the only camera on the bus (the network and USB
// searches are off, which also saves the second a network search takes).
void useFakeCameraOnly();
// No interface is searched: the bus is empty.
void useNoInterface();

// Every simulated camera connected from now on renders this 8-bit grey
// picture into each frame, from the frame's top-left pixel; whatever the
// picture does not cover is mid grey. An empty picture gives plain mid grey.
void renderOnConnect(const cv::Mat& grey);
// Every simulated camera connected from now on reports a sensor of this size.
void sensorSizeOnConnect(int width, int height);
// Forgets both settings above; cameras already connected keep theirs.
void resetConnectSettings();

// The simulated camera behind a connected camsdk::Camera; null for a real one.
ArvFakeCamera* fakeCameraOf(Camera& camera);

// From the next frame on, the camera sends one frame every half second, so a
// short retrieve timeout runs out. Stopping capture afterwards can take up to
// that half second.
bool slowDownFrames(Camera& camera);
// Sets the frame width the simulated camera believes in. Wider than when
// capture started, its frames no longer fit the stream buffers and arrive
// with a failed status; back to the old width, they fit again.
bool setFrameWidth(Camera& camera, int width);

}  // namespace camsdk::fake
