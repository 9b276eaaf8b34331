/*
 * Finds cameras, sets one up and copies single frames out of it through Aravis, reporting failures
 * as Error values. BusManager yields a CameraId, connect opens it, setVideoMode fixes region,
 * format and rate, startCapture queues buffers and starts the stream, and retrieveBuffer copies
 * out the newest complete frame. The state lies in Camera::Native: a non-null camera means
 * connected, a non-null stream means capturing, and the calls test these before they touch the
 * device. Both references are owned there, and the stream is released before the camera.
 */
#include "platform/camera/CameraNative.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

namespace camsdk {

namespace {

// Enough for the reader to fall one frame behind while the stream fills the
// next two, without holding much memory (4 VGA frames are 1.2 MB).
constexpr int kStreamBuffers = 4;

// Shared by the whole process, and atomic so that one thread may set it while another connects.
std::atomic<ConnectObserver> g_connectObserver{nullptr};

// Takes ownership of *error (Aravis hands out a GError to free) and turns it
// into one of ours; Ok when there is none.
Error takeGError(GError** error, ErrorType type, const char* operation)
{
    if (error == nullptr || *error == nullptr)
        return Error();
    std::string message = (*error)->message ? (*error)->message : "unknown failure";
    // Frees the error and sets the caller's pointer back to null, so the message has to be copied
    // out first and the same variable can go into the next Aravis call.
    g_clear_error(error);
    return Error(type, operation, std::move(message));
}

// Gives the detail text of an IncompleteFrame error. The default keeps the result a valid string
// for a status that has no case here.
const char* bufferStatusName(ArvBufferStatus status)
{
    switch (status) {
    case ARV_BUFFER_STATUS_SUCCESS: return "success";
    case ARV_BUFFER_STATUS_CLEARED: return "cleared";
    case ARV_BUFFER_STATUS_TIMEOUT: return "timeout before all packets arrived";
    case ARV_BUFFER_STATUS_MISSING_PACKETS: return "missing packets";
    case ARV_BUFFER_STATUS_WRONG_PACKET_ID: return "wrong packet id";
    case ARV_BUFFER_STATUS_SIZE_MISMATCH: return "frame larger than the buffer";
    case ARV_BUFFER_STATUS_FILLING: return "still filling";
    case ARV_BUFFER_STATUS_ABORTED: return "aborted";
    default: return "unknown";
    }
}

// Each format in kPreferredFormats needs a case here, or setVideoMode would choose one whose
// frames copyFrame then refuses. None stands for a format this layer cannot take.
PixelFormat fromArv(ArvPixelFormat format)
{
    switch (format) {
    case ARV_PIXEL_FORMAT_MONO_8: return PixelFormat::Mono8;
    case ARV_PIXEL_FORMAT_BAYER_RG_8: return PixelFormat::BayerRG8;
    case ARV_PIXEL_FORMAT_BAYER_GR_8: return PixelFormat::BayerGR8;
    case ARV_PIXEL_FORMAT_BAYER_GB_8: return PixelFormat::BayerGB8;
    case ARV_PIXEL_FORMAT_BAYER_BG_8: return PixelFormat::BayerBG8;
    case ARV_PIXEL_FORMAT_RGB_8_PACKED: return PixelFormat::Rgb8;
    case ARV_PIXEL_FORMAT_BGR_8_PACKED: return PixelFormat::Bgr8;
    default: return PixelFormat::None;
    }
}

// The 8-bit formats this layer can convert, best first: grey needs no
// demosaicing and is what the chessboard detector works on anyway.
const ArvPixelFormat kPreferredFormats[] = {
    ARV_PIXEL_FORMAT_MONO_8,      ARV_PIXEL_FORMAT_BAYER_RG_8,   ARV_PIXEL_FORMAT_BAYER_GR_8,
    ARV_PIXEL_FORMAT_BAYER_GB_8,  ARV_PIXEL_FORMAT_BAYER_BG_8,   ARV_PIXEL_FORMAT_BGR_8_PACKED,
    ARV_PIXEL_FORMAT_RGB_8_PACKED,
};

// Brings an offset down to a multiple of the camera's step: 324 with increment 8 gives 324 - 4 =
// 320. An increment of 1 or less returns the value unchanged, which also keeps a zero out of the
// division.
int roundDownTo(int value, int increment)
{
    return increment > 1 ? value - value % increment : value;
}

// Needs a connected camera. The stream is released and bufferSize zeroed even when stopping
// reports an error, so isCapturing is false afterwards either way; the error stays in *error for
// the caller to take or clear.
void stopStream(Camera::Native& native, GError** error)
{
    arv_camera_stop_acquisition(native.camera, error);
    // Unreferencing the stream ends its thread and frees every buffer it
    // still holds, queued or filled.
    g_clear_object(&native.stream);
    native.bufferSize = 0;
}

// Copies the frame out of a stream buffer whose status is success.
Error copyFrame(ArvBuffer* buffer, std::size_t bufferSize, Image* raw)
{
    const char* operation = "Camera::retrieveBuffer";
    const ArvBufferPayloadType payload = arv_buffer_get_payload_type(buffer);
    // Tested before the image getters below, which make sense only for a buffer with an image
    // part.
    if (payload != ARV_BUFFER_PAYLOAD_TYPE_IMAGE && payload != ARV_BUFFER_PAYLOAD_TYPE_EXTENDED_CHUNK_DATA)
        return Error(ErrorType::UnsupportedFormat, operation, "the buffer holds no image");

    const ArvPixelFormat arvFormat = arv_buffer_get_image_pixel_format(buffer);
    const PixelFormat format = fromArv(arvFormat);
    if (format == PixelFormat::None) {
        char text[64];
        std::snprintf(text, sizeof text, "pixel format 0x%08x", static_cast<unsigned>(arvFormat));
        return Error(ErrorType::UnsupportedFormat, operation, text);
    }
    const int width = arv_buffer_get_image_width(buffer);
    const int height = arv_buffer_get_image_height(buffer);
    // Protects the size arithmetic below too: with a height of 0, height - 1 would be negative and
    // become an enormous size_t.
    if (width <= 0 || height <= 0)
        return Error(ErrorType::IncompleteFrame, operation, "the frame has no pixels");

    gint paddingX = 0;
    gint paddingY = 0;
    arv_buffer_get_image_padding(buffer, &paddingX, &paddingY);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * bytesPerPixel(format);
    const std::size_t stride = rowBytes + static_cast<std::size_t>(std::max(paddingX, 0));
    // The last row needs no padding behind it. At one byte per pixel, 640 x 480 with 4 bytes of
    // row padding has a stride of 644 and needs 644 * 479 + 640 = 309116 bytes.
    const std::size_t needed = stride * static_cast<std::size_t>(height - 1) + rowBytes;

    std::size_t reported = 0;
    const void* pixels = arv_buffer_get_image_data(buffer, &reported);
    // Some producers (the simulated camera among them) report no size; the
    // buffer's allocation is then the bound.
    const std::size_t available = reported > 0 ? std::min(reported, bufferSize) : bufferSize;
    // Width, height and padding come with the frame, so they are held against the real allocation
    // before assign reads any pixel.
    if (pixels == nullptr || needed > available) {
        char text[128];
        std::snprintf(text, sizeof text, "a %d x %d frame needs %zu bytes, the buffer holds %zu", width,
                      height, needed, available);
        return Error(ErrorType::IncompleteFrame, operation, text);
    }
    return raw->assign(height, width, format, pixels, stride);
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators points out a new
// ErrorType without a name; a value outside the enumeration falls through to "Unknown".
const char* errorTypeName(ErrorType type)
{
    switch (type) {
    case ErrorType::Ok: return "Ok";
    case ErrorType::NotConnected: return "NotConnected";
    case ErrorType::NotCapturing: return "NotCapturing";
    case ErrorType::AlreadyCapturing: return "AlreadyCapturing";
    case ErrorType::InvalidArgument: return "InvalidArgument";
    case ErrorType::NoSuchCamera: return "NoSuchCamera";
    case ErrorType::DeviceError: return "DeviceError";
    case ErrorType::Timeout: return "Timeout";
    case ErrorType::IncompleteFrame: return "IncompleteFrame";
    case ErrorType::UnsupportedFormat: return "UnsupportedFormat";
    case ErrorType::OutOfMemory: return "OutOfMemory";
    }
    return "Unknown";
}

Error::Error(ErrorType type, std::string operation, std::string message)
    : type_(type), operation_(std::move(operation)), message_(std::move(message))
{
}

std::string Error::trace() const
{
    // An Ok result gives an empty string, so printTrace can be called on any result and prints
    // nothing when there was no failure.
    if (ok())
        return std::string();
    return std::string("Camera error: ") + errorTypeName(type_) + "\n  operation: " + operation_ +
           "\n  detail: " + message_ + "\n";
}

void Error::printTrace() const
{
    const std::string text = trace();
    std::fwrite(text.data(), 1, text.size(), stdout);
    // stdout may be fully buffered when it goes to a pipe or file; flushing lets the trace appear
    // now and not at exit.
    std::fflush(stdout);
}

// Replaces the earlier observer. Cameras already connected are not affected, because only connect
// reads it.
void setConnectObserver(ConnectObserver observer)
{
    g_connectObserver.store(observer);
}

// ---------------------------------------------------------------------------

Error BusManager::cameraCount(unsigned* count)
{
    if (count == nullptr)
        return Error(ErrorType::InvalidArgument, "BusManager::cameraCount", "no place for the count");
    // Searches anew on each call, so a camera plugged in since the last one is counted. The
    // indices for cameraFromIndex refer to this list.
    arv_update_device_list();
    searched_ = true;
    *count = arv_get_n_devices();
    return Error();
}

// Valid indices run from 0 to one below the count of the latest search. It searches only if this
// BusManager has not yet done so: a new search here could change the list between a caller's count
// and its loop over the indices. On failure *id keeps its old value.
Error BusManager::cameraFromIndex(unsigned index, CameraId* id)
{
    const char* operation = "BusManager::cameraFromIndex";
    if (id == nullptr)
        return Error(ErrorType::InvalidArgument, operation, "no place for the identifier");
    if (!searched_) {
        arv_update_device_list();
        searched_ = true;
    }
    const char* deviceId = index < arv_get_n_devices() ? arv_get_device_id(index) : nullptr;
    if (deviceId == nullptr) {
        return Error(ErrorType::NoSuchCamera, operation,
                     "no camera at index " + std::to_string(index) + " of the bus");
    }
    id->deviceId = deviceId;
    return Error();
}

// ---------------------------------------------------------------------------

Camera::Camera() : native_(std::make_unique<Native>()) {}

Camera::~Camera()
{
    // A destructor has nobody to report to, so an error from stopping is dropped. The stream goes
    // before the camera it was created from.
    if (native_->stream != nullptr) {
        GError* ignored = nullptr;
        stopStream(*native_, &ignored);
        g_clear_error(&ignored);
    }
    g_clear_object(&native_->camera);
}

// There are no separate flags for these two states: whoever sets or clears the pointers changes
// the answer here and with it which calls are allowed.
bool Camera::isConnected() const { return native_->camera != nullptr; }
bool Camera::isCapturing() const { return native_->stream != nullptr; }

void Camera::setRetrieveTimeout(std::chrono::milliseconds timeout)
{
    // retrieveBuffer casts this to an unsigned type, where a negative time would turn into an
    // enormous wait.
    native_->retrieveTimeout = std::max(timeout, std::chrono::milliseconds(0));
}

Error Camera::connect(const CameraId& id)
{
    const char* operation = "Camera::connect";
    if (id.deviceId.empty())
        return Error(ErrorType::InvalidArgument, operation, "empty camera identifier");
    // An open connection is given up before the new camera is tried, capture included, so a failed
    // connect leaves this object disconnected and not on its old camera.
    if (isConnected())
        disconnect();

    GError* error = nullptr;
    ArvCamera* camera = arv_camera_new(id.deviceId.c_str(), &error);
    if (camera == nullptr) {
        Error failure = takeGError(&error, ErrorType::DeviceError, operation);
        // A null camera that came without a GError would otherwise be returned as Ok.
        if (failure.ok())
            failure = Error(ErrorType::DeviceError, operation, "cannot open " + id.deviceId);
        return failure;
    }
    g_clear_error(&error);
    native_->camera = camera;
    if (ConnectObserver observer = g_connectObserver.load())
        observer(*this);
    return Error();
}

// Sets region, pixel format and frame rate in that order and returns at the first failure.
// Settings written before it stay in the camera, so an error can leave the mode half applied.
Error Camera::setVideoMode(const VideoMode& mode)
{
    const char* operation = "Camera::setVideoMode";
    if (!isConnected())
        return Error(ErrorType::NotConnected, operation, "no camera is connected");
    if (isCapturing())
        return Error(ErrorType::AlreadyCapturing, operation, "the mode cannot change while capturing");
    // The rate is tested as "not greater than zero" so that NaN, for which every comparison is
    // false, is refused as well.
    if (mode.width <= 0 || mode.height <= 0 || !(mode.framesPerSecond > 0.0))
        return Error(ErrorType::InvalidArgument, operation, "frame size and rate must be positive");

    ArvCamera* camera = native_->camera;
    GError* error = nullptr;

    gint sensorWidth = 0;
    gint sensorHeight = 0;
    arv_camera_get_sensor_size(camera, &sensorWidth, &sensorHeight, &error);
    if (error != nullptr || sensorWidth <= 0 || sensorHeight <= 0) {
        // Not every camera names its sensor size; the largest frame it
        // delivers is the same bound.
        g_clear_error(&error);
        gint low = 0;
        arv_camera_get_width_bounds(camera, &low, &sensorWidth, &error);
        if (error == nullptr)
            arv_camera_get_height_bounds(camera, &low, &sensorHeight, &error);
        if (error != nullptr)
            return takeGError(&error, ErrorType::DeviceError, operation);
    }
    // This also keeps the differences halved for the offsets below from being negative.
    if (sensorWidth < mode.width || sensorHeight < mode.height) {
        return Error(ErrorType::InvalidArgument, operation,
                     "the sensor (" + std::to_string(sensorWidth) + " x " + std::to_string(sensorHeight) +
                         ") is smaller than " + std::to_string(mode.width) + " x " +
                         std::to_string(mode.height));
    }

    // A window in the middle of a larger sensor keeps the optical axis near
    // the picture's centre. Offsets go to zero first so that the new width
    // and height never push the window past the sensor's edge.
    const bool offsets = arv_camera_is_region_offset_available(camera, &error) && error == nullptr;
    // A failed query counts as having no offsets: the window is then not centred, but the mode can
    // still be set. The error is cleared because GLib expects a null GError on entry to the next
    // call.
    g_clear_error(&error);
    int offsetX = 0;
    int offsetY = 0;
    if (offsets) {
        // Failures of these preparing calls are dropped one by one; a region that comes out wrong
        // in size is caught by the read-back further down.
        arv_camera_set_integer(camera, "OffsetX", 0, &error);
        g_clear_error(&error);
        arv_camera_set_integer(camera, "OffsetY", 0, &error);
        g_clear_error(&error);
        const int incrementX = arv_camera_get_x_offset_increment(camera, &error);
        g_clear_error(&error);
        const int incrementY = arv_camera_get_y_offset_increment(camera, &error);
        g_clear_error(&error);
        // The spare pixels are split evenly and rounded to the camera's step. A sensor 1288 wide
        // with a mode 640 wide gives (1288 - 640) / 2 = 324, and with a step of 8 the window
        // starts at 320.
        offsetX = roundDownTo((sensorWidth - mode.width) / 2, incrementX);
        offsetY = roundDownTo((sensorHeight - mode.height) / 2, incrementY);
    }
    arv_camera_set_integer(camera, "Width", mode.width, &error);
    // From here errors count. Each call is made only while error is still null, so the first
    // failure is the one reported.
    if (error == nullptr)
        arv_camera_set_integer(camera, "Height", mode.height, &error);
    if (error == nullptr && offsets) {
        // The offsets can move only after the window has shrunk: on a sensor 1288 wide, offset 320
        // with width 640 ends at 960, but with the full width it would reach past the edge.
        arv_camera_set_integer(camera, "OffsetX", offsetX, &error);
        if (error == nullptr)
            arv_camera_set_integer(camera, "OffsetY", offsetY, &error);
    }
    if (error != nullptr)
        return takeGError(&error, ErrorType::DeviceError, operation);

    gint x = 0, y = 0, width = 0, height = 0;
    // Reads back what the camera really set, since a camera may adjust a size to its own steps
    // without an error. Callers can then count on frames of exactly the size they asked for.
    arv_camera_get_region(camera, &x, &y, &width, &height, &error);
    if (error != nullptr)
        return takeGError(&error, ErrorType::DeviceError, operation);
    if (width != mode.width || height != mode.height) {
        return Error(ErrorType::InvalidArgument, operation,
                     "the camera delivers " + std::to_string(width) + " x " + std::to_string(height) +
                         " instead of " + std::to_string(mode.width) + " x " + std::to_string(mode.height));
    }

    guint formatCount = 0;
    // The returned array belongs to this function and is freed on both paths, before any further
    // return.
    gint64* offered = arv_camera_dup_available_pixel_formats(camera, &formatCount, &error);
    if (error != nullptr) {
        g_free(offered);
        return takeGError(&error, ErrorType::DeviceError, operation);
    }
    ArvPixelFormat chosen = 0;
    // The outer loop follows our order of preference, not the camera's: a camera offering RGB 8
    // and then Bayer RG 8 gets Bayer RG 8, which stands earlier in the list. Zero means nothing
    // has matched yet.
    for (ArvPixelFormat wanted : kPreferredFormats) {
        for (guint i = 0; i < formatCount && chosen == 0; ++i) {
            if (static_cast<ArvPixelFormat>(offered[i]) == wanted)
                chosen = wanted;
        }
        if (chosen != 0)
            break;
    }
    g_free(offered);
    if (chosen == 0)
        return Error(ErrorType::UnsupportedFormat, operation, "the camera offers no 8-bit format");
    arv_camera_set_pixel_format(camera, chosen, &error);
    if (error != nullptr)
        return takeGError(&error, ErrorType::DeviceError, operation);

    // A camera without a rate control runs at its own pace; that still gives
    // a live picture, so it is not a failure.
    const bool rateControl = arv_camera_is_frame_rate_available(camera, &error) && error == nullptr;
    g_clear_error(&error);
    if (rateControl) {
        arv_camera_set_frame_rate(camera, mode.framesPerSecond, &error);
        if (error != nullptr)
            return takeGError(&error, ErrorType::DeviceError, operation);
    }
    return Error();
}

// native_ is written only at the end, so after any failure the camera is still connected and not
// capturing, and the call can be tried again.
Error Camera::startCapture()
{
    const char* operation = "Camera::startCapture";
    if (!isConnected())
        return Error(ErrorType::NotConnected, operation, "no camera is connected");
    if (isCapturing())
        return Error(ErrorType::AlreadyCapturing, operation, "capture is already running");

    ArvCamera* camera = native_->camera;
    GError* error = nullptr;
    if (arv_camera_is_gv_device(camera)) {
        // The largest packet the network path carries; a failure leaves the
        // camera's default, which still streams.
        arv_camera_gv_auto_packet_size(camera, &error);
        g_clear_error(&error);
    }
    // Size of one frame under the present region and format, so the mode has to be set before this
    // call. setVideoMode refuses to run while capturing, which keeps the buffers large enough for
    // the whole capture.
    const guint payload = arv_camera_get_payload(camera, &error);
    if (error != nullptr)
        return takeGError(&error, ErrorType::DeviceError, operation);
    if (payload == 0)
        return Error(ErrorType::DeviceError, operation, "the camera reports an empty frame size");

    ArvStream* stream = arv_camera_create_stream(camera, nullptr, nullptr, &error);
    if (stream == nullptr) {
        Error failure = takeGError(&error, ErrorType::DeviceError, operation);
        return failure.ok() ? Error(ErrorType::DeviceError, operation, "cannot open a stream") : failure;
    }
    g_clear_error(&error);
    // The buffers are queued before acquisition starts, so the first frame already has a place to
    // go. The stream takes ownership of each one pushed.
    for (int i = 0; i < kStreamBuffers; ++i)
        arv_stream_push_buffer(stream, arv_buffer_new_allocate(payload));

    arv_camera_set_acquisition_mode(camera, ARV_ACQUISITION_MODE_CONTINUOUS, &error);
    if (error == nullptr)
        arv_camera_start_acquisition(camera, &error);
    if (error != nullptr) {
        // Releases the queued buffers together with the stream; native_ has not seen it yet.
        g_object_unref(stream);
        return takeGError(&error, ErrorType::DeviceError, operation);
    }
    // From here isCapturing is true, and stopStream is responsible for releasing the stream.
    native_->stream = stream;
    native_->bufferSize = payload;
    return Error();
}

// Waits up to the retrieve timeout for a first buffer, then empties the queue without waiting and
// copies the newest good frame. With good A, broken B and good C waiting, A is held, B goes back,
// C replaces A, and C is copied. A slow reader thus skips frames and does not fall further behind.
Error Camera::retrieveBuffer(Image* raw)
{
    const char* operation = "Camera::retrieveBuffer";
    if (raw == nullptr)
        return Error(ErrorType::InvalidArgument, operation, "no image to store the frame in");
    if (!isConnected())
        return Error(ErrorType::NotConnected, operation, "no camera is connected");
    if (!isCapturing())
        return Error(ErrorType::NotCapturing, operation, "capture is not running");

    ArvStream* stream = native_->stream;
    // Aravis counts in microseconds: the default of 1000 ms becomes 1000000.
    const guint64 timeoutUs = static_cast<guint64>(native_->retrieveTimeout.count()) * 1000u;
    ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream, timeoutUs);
    if (buffer == nullptr) {
        return Error(ErrorType::Timeout, operation,
                     "no frame within " + std::to_string(native_->retrieveTimeout.count()) + " ms");
    }

    // Keep the newest complete frame of those already waiting; every other
    // buffer goes straight back to be filled again.
    ArvBuffer* newest = nullptr;
    // Read only when newest is null. At least one buffer has failed by then, so the initial
    // success value is not what gets reported.
    ArvBufferStatus lastFailure = ARV_BUFFER_STATUS_SUCCESS;
    while (buffer != nullptr) {
        const ArvBufferStatus status = arv_buffer_get_status(buffer);
        if (status == ARV_BUFFER_STATUS_SUCCESS) {
            // The frame held so far is older than this one; it returns to the stream before its
            // pointer is overwritten, or the buffer would be lost to the stream.
            if (newest != nullptr)
                arv_stream_push_buffer(stream, newest);
            newest = buffer;
        } else {
            lastFailure = status;
            arv_stream_push_buffer(stream, buffer);
        }
        buffer = arv_stream_try_pop_buffer(stream);
    }
    if (newest == nullptr) {
        return Error(ErrorType::IncompleteFrame, operation,
                     std::string("buffer status: ") + bufferStatusName(lastFailure));
    }
    // The copy is ours; the buffer may be refilled the moment it is back.
    Error copied = copyFrame(newest, native_->bufferSize, raw);
    // Goes back whether or not the copy worked. Otherwise each refused frame would cost one of the
    // kStreamBuffers buffers, and the stream would soon have none to fill.
    arv_stream_push_buffer(stream, newest);
    return copied;
}

Error Camera::stopCapture()
{
    const char* operation = "Camera::stopCapture";
    if (!isConnected())
        return Error(ErrorType::NotConnected, operation, "no camera is connected");
    if (!isCapturing())
        return Error(ErrorType::NotCapturing, operation, "capture is not running");
    GError* error = nullptr;
    stopStream(*native_, &error);
    // Even when this returns an error, capture has ended and the stream is gone; the camera stays
    // connected, so startCapture may follow.
    return takeGError(&error, ErrorType::DeviceError, operation);
}

// Ends a running capture first, so callers need not call stopCapture. An error from stopping is
// dropped, because the camera is released in any case and the result is Ok.
Error Camera::disconnect()
{
    if (!isConnected())
        return Error(ErrorType::NotConnected, "Camera::disconnect", "no camera is connected");
    if (isCapturing()) {
        GError* ignored = nullptr;
        stopStream(*native_, &ignored);
        g_clear_error(&ignored);
    }
    g_clear_object(&native_->camera);
    return Error();
}

// Takes down state that Aravis keeps for the whole process, not for one Camera, so it belongs
// after the last use of any camera or BusManager.
void shutdown()
{
    arv_shutdown();
}

}  // namespace camsdk
