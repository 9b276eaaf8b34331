#include "platform/camera/CameraSdk.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // cv::VideoCapture(0) with no video device goes on to OpenCV's gPhoto2
    // backend, which leaks the USB device list it gets from libusb on every
    // attempt. No camera that backend could find exists where these tests
    // run, so they leave it out and the sanitizer build stays clean. The
    // backends read this when the first capture device opens; a value set
    // from outside wins.
    setenv("OPENCV_VIDEOIO_PRIORITY_GPHOTO2", "0", 0);
    setenv("OPENCV_LOG_LEVEL", "ERROR", 0);

    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Aravis keeps its interfaces and device lists until told to let go; the
    // sanitizer build counts whatever is still held at exit as a leak.
    camsdk::shutdown();
    return result;
}
