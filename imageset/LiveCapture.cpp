/*
 * Chooses one source of live frames and hides its kind behind LiveSource. openLiveSource tries the
 * machine-vision camera first, then an OpenCV capture device, and hands ownership to the matching
 * wrapper. Standard exceptions end here: opening turns them into null, grabbing into an empty
 * frame.
 */
#include "imageset/LiveCapture.h"

#include "imageset/PgrCamera.h"

#include <opencv2/videoio.hpp>

#include <exception>

namespace {

constexpr int kFallbackDevice = 0;

class MachineVisionSource : public LiveSource {
public:
    explicit MachineVisionSource(std::unique_ptr<PgrCamera> camera) : camera_(std::move(camera)) {}

    cv::Mat grab() override
    {
        try {
            return camera_->grabFrame();
        } catch (const std::exception&) {
            return cv::Mat();
        }
    }

private:
    std::unique_ptr<PgrCamera> camera_;
};

// The capture device goes before the machine-vision camera whose start
// failed: members end in reverse order, the camera (still possibly bound)
// last.
class CaptureDeviceSource : public LiveSource {
public:
    CaptureDeviceSource(std::unique_ptr<PgrCamera> unusedCamera, std::unique_ptr<cv::VideoCapture> device)
        : unusedCamera_(std::move(unusedCamera)), device_(std::move(device))
    {
    }

    cv::Mat grab() override
    {
        cv::Mat frame;
        try {
            *device_ >> frame;
        } catch (const std::exception&) {
            // A throw may come after frame was filled, so it is emptied to read as no frame.
            frame.release();
        }
        return frame;
    }

private:
    std::unique_ptr<PgrCamera> unusedCamera_;
    std::unique_ptr<cv::VideoCapture> device_;
};

}  // namespace

std::unique_ptr<LiveSource> openLiveSource()
{
    try {
        auto camera = std::make_unique<PgrCamera>();
        // False covers an empty bus as well as a failed connect, video mode or stream start;
        // camera keeps ownership for the fallback below.
        if (camera->startCapture())
            return std::make_unique<MachineVisionSource>(std::move(camera));

        auto device = std::make_unique<cv::VideoCapture>(kFallbackDevice);
        if (!device->isOpened()) {
            // Closes the device before camera, which is destroyed on return.
            device.reset();
            return nullptr;
        }
        return std::make_unique<CaptureDeviceSource>(std::move(camera), std::move(device));
    } catch (const std::exception&) {
        return nullptr;
    }
}
