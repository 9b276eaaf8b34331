/*
 * Shapes Aravis's simulated camera from test code. The settings made by renderOnConnect and
 * sensorSizeOnConnect live in file-level state behind one mutex, and updateObserverLocked installs
 * a connect observer that applies them, so they have to be made before the camera connects. Once a
 * camera renders, fillFromPicture reads the shared picture from Aravis's thread for its frames.
 * The helpers that take a Camera work on a connected one instead, by writing the simulated
 * camera's registers.
 */
#include "platform/camera/FakeBus.h"

#include "platform/camera/CameraNative.h"

#include <algorithm>
#include <mutex>

namespace camsdk::fake {

namespace {

// The simulated camera fills frames on its stream thread while a test sets
// the picture on its own: every access goes through the mutex.
std::mutex g_mutex;
cv::Mat g_picture;  // CV_8UC1
bool g_render = false;
int g_sensorWidth = 0;
int g_sensorHeight = 0;

constexpr unsigned char kMidGrey = 128;

void fillFromPicture(ArvBuffer* buffer, void* /*data*/, guint32 /*exposureUs*/, guint32 /*gain*/,
                     ArvPixelFormat format)
{
    // The cv::Mat below assumes one byte per pixel, so a frame in another format is left as it is.
    if (format != ARV_PIXEL_FORMAT_MONO_8)
        return;
    std::size_t reported = 0;
    auto* pixels = static_cast<unsigned char*>(const_cast<void*>(arv_buffer_get_data(buffer, &reported)));
    const int width = arv_buffer_get_image_width(buffer);
    const int height = arv_buffer_get_image_height(buffer);
    // The camera has checked that width x height bytes fit the buffer before
    // it asks for the pattern (the buffer itself reports no size yet).
    if (pixels == nullptr || width <= 0 || height <= 0)
        return;
    try {
        // Wraps the buffer's memory without copying it, so setTo and copyTo write straight into
        // the frame.
        cv::Mat frame(height, width, CV_8UC1, pixels);
        frame.setTo(kMidGrey);
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_picture.empty()) {
            // The overlap of frame and picture: a 640 x 480 frame and an 800 x 100 picture share
            // 640 x 100 pixels, and the rows below stay mid grey.
            const cv::Rect covered(0, 0, std::min(width, g_picture.cols), std::min(height, g_picture.rows));
            g_picture(covered).copyTo(frame(covered));
        }
    } catch (const std::exception&) {
        // A C callback on Aravis's thread: nothing may leave it.
    }
}

// A camera that is not simulated is left alone. The sensor size counts only when both sides are
// positive, while g_render alone decides on the pattern, so an empty picture still renders.
void shapeOnConnect(Camera& camera)
{
    ArvFakeCamera* fakeCamera = fakeCameraOf(camera);
    if (fakeCamera == nullptr)
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_sensorWidth > 0 && g_sensorHeight > 0) {
        arv_fake_camera_write_register(fakeCamera, ARV_FAKE_CAMERA_REGISTER_SENSOR_WIDTH,
                                       static_cast<guint32>(g_sensorWidth));
        arv_fake_camera_write_register(fakeCamera, ARV_FAKE_CAMERA_REGISTER_SENSOR_HEIGHT,
                                       static_cast<guint32>(g_sensorHeight));
    }
    if (g_render)
        arv_fake_camera_set_fill_pattern(fakeCamera, fillFromPicture, nullptr);
}

// The caller must hold g_mutex: it is not recursive, so it cannot be locked again here.
void updateObserverLocked()
{
    const bool shaping = g_render || (g_sensorWidth > 0 && g_sensorHeight > 0);
    setConnectObserver(shaping ? shapeOnConnect : nullptr);
}

}  // namespace

void useFakeCameraOnly()
{
    arv_disable_interface("GigEVision");
    arv_disable_interface("USB3Vision");
    arv_enable_interface("Fake");
}

void useNoInterface()
{
    arv_disable_interface("GigEVision");
    arv_disable_interface("USB3Vision");
    arv_disable_interface("Fake");
}

void renderOnConnect(const cv::Mat& grey)
{
    CV_Assert(grey.empty() || grey.type() == CV_8UC1);
    std::lock_guard<std::mutex> lock(g_mutex);
    // A deep copy, because the stream thread goes on reading the picture after the caller may have
    // changed its own.
    g_picture = grey.clone();
    g_render = true;
    updateObserverLocked();
}

void sensorSizeOnConnect(int width, int height)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sensorWidth = width;
    g_sensorHeight = height;
    updateObserverLocked();
}

void resetConnectSettings()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_picture.release();
    g_render = false;
    g_sensorWidth = 0;
    g_sensorHeight = 0;
    updateObserverLocked();
}

ArvFakeCamera* fakeCameraOf(Camera& camera)
{
    ArvCamera* arvCamera = camera.native().camera;
    if (arvCamera == nullptr)
        return nullptr;
    ArvDevice* device = arv_camera_get_device(arvCamera);
    // The cast below is valid for simulated devices only, so the type is checked first.
    if (device == nullptr || !ARV_IS_FAKE_DEVICE(device))
        return nullptr;
    return arv_fake_device_get_fake_camera(ARV_FAKE_DEVICE(device));
}

// The period register counts microseconds. False means that the camera is not simulated or the
// write was refused.
bool slowDownFrames(Camera& camera)
{
    ArvFakeCamera* fakeCamera = fakeCameraOf(camera);
    return fakeCamera != nullptr &&
           arv_fake_camera_write_register(fakeCamera, ARV_FAKE_CAMERA_REGISTER_ACQUISITION_FRAME_PERIOD_US,
                                          500000);
}

bool setFrameWidth(Camera& camera, int width)
{
    ArvFakeCamera* fakeCamera = fakeCameraOf(camera);
    // The width is tested before the cast, which would turn a negative one into a huge unsigned
    // number.
    return fakeCamera != nullptr && width > 0 &&
           arv_fake_camera_write_register(fakeCamera, ARV_FAKE_CAMERA_REGISTER_WIDTH, static_cast<guint32>(width));
}

}  // namespace camsdk::fake
