#include "imageset/PgrCamera.h"

#include <cstdio>

namespace {

constexpr unsigned kCameraIndex = 0;

}  // namespace

void reportPgrError(camsdk::Error error)
{
    error.printTrace();
}

PgrCamera::~PgrCamera()
{
    disconnect();
}

bool PgrCamera::connect()
{
    if (connected)
        return true;

    camsdk::BusManager bus;
    unsigned cameraCount = 0;
    camsdk::Error error = bus.cameraCount(&cameraCount);
    if (error.failed()) {
        reportPgrError(error);
        return false;
    }
    if (cameraCount == 0)
        return false;

    camsdk::CameraId id;
    error = bus.cameraFromIndex(kCameraIndex, &id);
    if (error.failed()) {
        reportPgrError(error);
        return false;
    }
    error = cam.connect(id);
    if (error.failed()) {
        reportPgrError(error);
        return false;
    }
    // The camera stays bound when its mode cannot be set; connected stays
    // false, and the next connect or the camera's own end releases it.
    error = cam.setVideoMode(camsdk::kVga8BitAt30Fps);
    if (error.failed()) {
        reportPgrError(error);
        return false;
    }
    connected = true;
    return true;
}

bool PgrCamera::startCapture()
{
    if (capturing)
        return true;
    if (!connect())
        return false;
    const camsdk::Error error = cam.startCapture();
    if (error.failed()) {
        reportPgrError(error);
        return false;
    }
    capturing = true;
    return true;
}

cv::Mat PgrCamera::grabFrame()
{
    if (!connected || !capturing)
        return cv::Mat();
    const camsdk::Error error = cam.retrieveBuffer(&rawImage);
    if (error.failed()) {
        std::fputs("Error on PGR Camera: grabbing image\n", stdout);
        std::fflush(stdout);
        return cv::Mat();
    }
    // A failed conversion leaves bgrImage empty, so the caller gets an empty
    // frame rather than the previous one passed off as new.
    rawImage.convert(camsdk::PixelFormat::Bgr8, &bgrImage);
    if (bgrImage.empty())
        return cv::Mat();
    return cv::Mat(bgrImage.rows(), bgrImage.cols(), CV_8UC3, bgrImage.data());
}

bool PgrCamera::stopCapture()
{
    if (capturing) {
        const camsdk::Error error = cam.stopCapture();
        if (error.failed()) {
            reportPgrError(error);
            return false;
        }
        capturing = false;
    }
    return true;
}

bool PgrCamera::disconnect()
{
    if (connected) {
        stopCapture();
        const camsdk::Error error = cam.disconnect();
        if (error.failed()) {
            reportPgrError(error);
            return false;
        }
        connected = false;
    }
    return true;
}
