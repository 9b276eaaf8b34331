#pragma once

// The live view's machine-vision camera: camera 0 of the bus, 640 x 480 grey
// at 30 frames per second, each frame handed out as 8-bit BGR. Every operation
// reports failure by returning false; a failure of the camera layer prints its
// trace on standard output.

#include "platform/camera/CameraSdk.h"

#include <opencv2/core.hpp>

class PgrCamera {
public:
    PgrCamera() = default;
    ~PgrCamera();  // runs disconnect, which stops capture first
    PgrCamera(const PgrCamera&) = delete;
    PgrCamera& operator=(const PgrCamera&) = delete;

    // Binds camera 0 of the bus and sets its video mode. No camera on the
    // bus is a silent failure: the caller then tries another source.
    bool connect();
    // Connects when needed, then starts the stream.
    bool startCapture();
    // The next frame as 8-bit BGR over bgrImage's memory, without a copy: it
    // stays valid until the next grabFrame or the end of this object. Empty
    // when not capturing or when no frame could be retrieved.
    cv::Mat grabFrame();
    bool stopCapture();
    // Stops capture first (its outcome does not matter here).
    bool disconnect();

    camsdk::Camera cam;
    camsdk::Image bgrImage;  // the frame grabFrame hands out lies here
    camsdk::Image rawImage;  // each frame as the camera delivered it
    bool connected = false;
    bool capturing = false;
};

// Prints the error's trace on standard output.
void reportPgrError(camsdk::Error error);
