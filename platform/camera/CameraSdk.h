#pragma once

// The program's machine-vision camera layer: a bus of GenICam cameras (GigE
// Vision and USB3 Vision, through Aravis), one camera streaming 8-bit frames,
// frames held in memory of our own, and an error value that every operation
// returns. Nothing here throws and nothing here shows a window: callers decide
// what a failure means and print the error's trace.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace camsdk {

enum class ErrorType {
    Ok = 0,
    NotConnected,       // the operation needs a connected camera
    NotCapturing,       // the operation needs a running capture
    AlreadyCapturing,
    InvalidArgument,
    NoSuchCamera,       // no camera at that index of the bus
    DeviceError,        // the camera or Aravis refused the request
    Timeout,            // no frame arrived in time
    IncompleteFrame,    // a frame arrived but its buffer status is not success
    UnsupportedFormat,  // a pixel format this layer cannot hold or convert
    OutOfMemory,
};

const char* errorTypeName(ErrorType type);

// The outcome of one operation. A default-constructed error is Ok; a failed
// one names the operation that failed and carries the lower layer's message.
class Error {
public:
    Error() = default;
    Error(ErrorType type, std::string operation, std::string message);

    ErrorType type() const { return type_; }
    bool ok() const { return type_ == ErrorType::Ok; }
    bool failed() const { return !ok(); }
    const std::string& operation() const { return operation_; }
    const std::string& message() const { return message_; }

    // Three lines, each ending in a newline:
    //   Camera error: <type name>
    //     operation: <operation>
    //     detail: <message>
    // Empty for Ok.
    std::string trace() const;
    // Writes trace() to standard output and flushes it.
    void printTrace() const;

private:
    ErrorType type_ = ErrorType::Ok;
    std::string operation_;
    std::string message_;
};

inline bool operator==(const Error& error, ErrorType type) { return error.type() == type; }
inline bool operator!=(const Error& error, ErrorType type) { return error.type() != type; }

enum class PixelFormat {
    None,
    Mono8,
    BayerRG8,  // named by the colours of the top-left 2 x 2 cell, row by row
    BayerGR8,
    BayerGB8,
    BayerBG8,
    Rgb8,      // packed, R first
    Bgr8,      // packed, B first
};

// 0 for None.
int bytesPerPixel(PixelFormat format);

// A frame in memory owned by this object, rows packed without gaps.
// Assigning or converting into a frame of the same size reuses the memory, so
// the address of the first byte stays the same from frame to frame.
class Image {
public:
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    PixelFormat format() const { return format_; }
    std::size_t stride() const { return static_cast<std::size_t>(cols_) * bytesPerPixel(format_); }
    std::size_t dataSize() const { return pixels_.size(); }
    const unsigned char* data() const { return pixels_.empty() ? nullptr : pixels_.data(); }
    unsigned char* data() { return pixels_.empty() ? nullptr : pixels_.data(); }
    bool empty() const { return pixels_.empty(); }

    // Copies rows x cols pixels whose rows start sourceStride bytes apart.
    // On failure the image is left empty.
    Error assign(int rows, int cols, PixelFormat format, const void* pixels, std::size_t sourceStride);
    void clear();

    // Converts into *out, reusing its memory. Only Bgr8 is a supported target.
    // On failure *out is left empty, so a stale frame is never mistaken for a
    // new one.
    Error convert(PixelFormat target, Image* out) const;

private:
    int rows_ = 0;
    int cols_ = 0;
    PixelFormat format_ = PixelFormat::None;
    std::vector<unsigned char> pixels_;
};

// Names one camera on the bus; empty means none.
struct CameraId {
    std::string deviceId;
};

// The cameras reachable now. The first question to a bus manager searches the
// enabled interfaces (on a network that takes about a second); cameraCount
// always searches again.
class BusManager {
public:
    Error cameraCount(unsigned* count);
    Error cameraFromIndex(unsigned index, CameraId* id);

private:
    bool searched_ = false;
};

struct VideoMode {
    int width;
    int height;
    double framesPerSecond;
};

// 640 x 480, 8 bits per sample, 30 frames per second.
constexpr VideoMode kVga8BitAt30Fps{640, 480, 30.0};

class Camera {
public:
    Camera();
    ~Camera();  // stops capture and releases the camera, silently
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // Binds this object to the camera; a camera bound before is released first.
    Error connect(const CameraId& id);
    // Centres a window of the mode's size on the sensor and picks an 8-bit
    // format: Mono8 when the camera offers it, else a Bayer or RGB one. The
    // frame rate is set when the camera lets it be set.
    Error setVideoMode(const VideoMode& mode);
    Error startCapture();
    // Waits for a frame and copies the newest one into *raw; older frames
    // queued meanwhile are dropped, so a slow reader shows the present. Every
    // stream buffer goes back to the stream before this returns.
    Error retrieveBuffer(Image* raw);
    Error stopCapture();
    Error disconnect();

    bool isConnected() const;
    bool isCapturing() const;

    // How long retrieveBuffer waits for a frame (1 s unless set).
    void setRetrieveTimeout(std::chrono::milliseconds timeout);

    struct Native;
    // The Aravis objects behind this camera, for the layer's test helpers.
    Native& native() { return *native_; }

private:
    std::unique_ptr<Native> native_;
};

// Releases Aravis's global state; call once, when no camera is left.
void shutdown();

}  // namespace camsdk
