#pragma once

#include <opencv2/core.hpp>

#include <memory>

// One opened source of live frames for the live view.
class LiveSource {
public:
    virtual ~LiveSource() = default;
    // The next frame; empty when the source delivers none. A machine-vision camera's frame shares
    // the camera layer's buffer and is valid until the next grab (the caller clones what it keeps).
    virtual cv::Mat grab() = 0;
};

// The machine-vision camera (bus index 0) started through PgrCamera, else cv::VideoCapture(0);
// null when neither opens (the caller then shows "Fail to connect camera!"). The returned source
// owns the PgrCamera (whose destructor stops capture and disconnects) or the capture device.
std::unique_ptr<LiveSource> openLiveSource();
