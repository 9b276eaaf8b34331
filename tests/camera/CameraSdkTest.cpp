/*
 * Exercises the camera wrapper against a simulated Aravis camera, from error texts and pixel
 * conversion to listing and streaming. The image tests need no camera: they load raw bytes with
 * assign, convert them and look at the result. The streaming tests follow the order the wrapper
 * enforces, which is connect, setVideoMode, startCapture, then retrieveBuffer. The fake's picture
 * and sensor size are set before connect, while its frame rate and frame width are changed on a
 * camera that is already capturing.
 */
#include "tests/camera/FakeCameraFixture.h"

#include <array>
#include <cstring>

using camsdk::ErrorType;
using camsdk::PixelFormat;

namespace {

TEST(CameraError, TraceNamesTypeOperationAndDetail)
{
    // A default Error stands for success, so there is nothing to trace. The retry loops further
    // down rely on this when they start from a fresh Error.
    EXPECT_EQ(camsdk::Error().trace(), "");

    const camsdk::Error error(ErrorType::Timeout, "Camera::retrieveBuffer", "no frame within 1000 ms");
    EXPECT_EQ(error.trace(),
              "Camera error: Timeout\n  operation: Camera::retrieveBuffer\n  detail: no frame within 1000 ms\n");

    // The trace has to go to standard output; written to standard error, it would leave the
    // captured text empty.
    testing::internal::CaptureStdout();
    error.printTrace();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), error.trace());
}

// A uniform colour, laid out in each format: after conversion every pixel
// away from the border must be that colour in BGR order. A Bayer name read
// the wrong way round swaps red and blue or turns them green.
TEST(CameraImage, ConvertsEveryFormatToBgr)
{
    // Three different values, so that any swap of channels changes the result.
    const cv::Vec3b bgr(10, 100, 200);
    const int rows = 8, cols = 8;
    struct Case {
        PixelFormat format;
        const char* mosaic;  // Bayer cell, row by row; null for packed formats
    };
    const Case cases[] = {
        {PixelFormat::BayerRG8, "RGGB"}, {PixelFormat::BayerGR8, "GRBG"}, {PixelFormat::BayerGB8, "GBRG"},
        {PixelFormat::BayerBG8, "BGGR"}, {PixelFormat::Rgb8, nullptr},    {PixelFormat::Bgr8, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        const int channels = camsdk::bytesPerPixel(c.format);
        std::vector<unsigned char> pixels(rows * cols * channels);
        for (int r = 0; r < rows; ++r) {
            for (int col = 0; col < cols; ++col) {
                unsigned char* p = &pixels[(r * cols + col) * channels];
                if (c.mosaic != nullptr) {
                    // The cell repeats every two rows and columns. For GRBG, row 3 and column 2
                    // give index 1 * 2 + 0 = 2, which is B, so the byte is 10.
                    const char colour = c.mosaic[(r % 2) * 2 + col % 2];
                    *p = colour == 'B' ? bgr[0] : colour == 'G' ? bgr[1] : bgr[2];
                } else if (c.format == PixelFormat::Rgb8) {
                    p[0] = bgr[2], p[1] = bgr[1], p[2] = bgr[0];
                } else {
                    p[0] = bgr[0], p[1] = bgr[1], p[2] = bgr[2];
                }
            }
        }
        camsdk::Image raw, out;
        ASSERT_TRUE(raw.assign(rows, cols, c.format, pixels.data(), cols * channels).ok());
        ASSERT_TRUE(raw.convert(PixelFormat::Bgr8, &out).ok());
        ASSERT_EQ(out.format(), PixelFormat::Bgr8);
        // This Mat only wraps the memory of out, so out must stay alive and unchanged while it is
        // in use.
        const cv::Mat result(out.rows(), out.cols(), CV_8UC3, out.data());
        // Near the edge the Bayer interpolation lacks neighbours on one side. Cutting 2 pixels all
        // round leaves the middle 4 x 4 of the 8 x 8 picture, where a uniform colour must come
        // back exactly.
        const cv::Mat inner = result(cv::Rect(2, 2, cols - 4, rows - 4));
        EXPECT_EQ(cv::norm(inner, cv::Mat(inner.size(), CV_8UC3, cv::Scalar(bgr)), cv::NORM_INF), 0.0);
    }

    // Grey must land unchanged in all three channels, including the end values 0 and 255. The
    // index i * 3 + k also relies on the converted rows being packed, 6 bytes for 2 pixels.
    camsdk::Image grey, out;
    const std::array<unsigned char, 4> greyPixels{0, 77, 255, 3};
    ASSERT_TRUE(grey.assign(2, 2, PixelFormat::Mono8, greyPixels.data(), 2).ok());
    ASSERT_TRUE(grey.convert(PixelFormat::Bgr8, &out).ok());
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(out.data()[i * 3 + k], greyPixels[i]);
    }
}

TEST(CameraImage, PaddedRowsArePackedAndMemoryIsReused)
{
    // 3 x 2 grey pixels in rows of 4 bytes: the last 2 of each row are padding.
    const unsigned char padded[] = {1, 2, 99, 99, 3, 4, 99, 99, 5, 6, 99, 99};
    camsdk::Image raw, bgr;
    ASSERT_TRUE(raw.assign(3, 2, PixelFormat::Mono8, padded, 4).ok());
    ASSERT_EQ(raw.dataSize(), 6u);
    // The 99s mark the padding: a copy that ignored the row length would begin 1 2 99 99.
    EXPECT_EQ(std::memcmp(raw.data(), "\1\2\3\4\5\6", 6), 0);

    ASSERT_TRUE(raw.convert(PixelFormat::Bgr8, &bgr).ok());
    const unsigned char* rawAddress = raw.data();
    const unsigned char* bgrAddress = bgr.data();
    const unsigned char next[] = {7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(raw.assign(3, 2, PixelFormat::Mono8, next, 2).ok());
    ASSERT_TRUE(raw.convert(PixelFormat::Bgr8, &bgr).ok());
    // A frame of the same size reuses the memory already held, so a pointer kept from data() shows
    // the next frame's bytes after the next assign or convert.
    EXPECT_EQ(raw.data(), rawAddress);
    EXPECT_EQ(bgr.data(), bgrAddress);
    // Byte 15 is the first channel of the sixth and last pixel; 12 shows that the reused memory
    // holds the new frame, not the old one.
    EXPECT_EQ(bgr.data()[3 * 5], 12);

    // Converting an image into itself works from a copy.
    ASSERT_TRUE(raw.convert(PixelFormat::Bgr8, &raw).ok());
    EXPECT_EQ(raw.format(), PixelFormat::Bgr8);
    EXPECT_EQ(raw.data()[3 * 5 + 2], 12);
}

TEST(CameraImage, FailuresLeaveNoStaleFrame)
{
    const unsigned char pixels[] = {1, 2, 3, 4};
    camsdk::Image raw, out;
    ASSERT_TRUE(raw.assign(2, 2, PixelFormat::Mono8, pixels, 2).ok());
    ASSERT_TRUE(raw.convert(PixelFormat::Bgr8, &out).ok());

    // Mono8 is no conversion target, not even for a Mono8 image. out still held the picture
    // converted above, and the failure must empty it so that a caller cannot go on using an old
    // frame.
    EXPECT_EQ(raw.convert(PixelFormat::Mono8, &out), ErrorType::UnsupportedFormat);
    EXPECT_TRUE(out.empty());

    // Fills out again, so that the next check for emptiness is not met by the failure before it.
    ASSERT_TRUE(raw.convert(PixelFormat::Bgr8, &out).ok());
    EXPECT_EQ(camsdk::Image().convert(PixelFormat::Bgr8, &out), ErrorType::InvalidArgument);
    EXPECT_TRUE(out.empty());

    // A row length of 1 byte is too short for 2 grey pixels. A failed assign empties the image
    // too, although raw held a good frame.
    EXPECT_EQ(raw.assign(2, 2, PixelFormat::Mono8, pixels, 1), ErrorType::InvalidArgument);  // rows overlap
    EXPECT_TRUE(raw.empty());
    EXPECT_EQ(raw.assign(0, 2, PixelFormat::Mono8, pixels, 2), ErrorType::InvalidArgument);
    EXPECT_EQ(raw.assign(2, 2, PixelFormat::None, pixels, 2), ErrorType::InvalidArgument);
    EXPECT_EQ(raw.assign(2, 2, PixelFormat::Mono8, nullptr, 2), ErrorType::InvalidArgument);
}

using CameraBus = FakeCameraTest;

TEST_F(CameraBus, ListsTheSimulatedCameraOrNothing)
{
    camsdk::BusManager bus;
    unsigned count = 0;
    ASSERT_TRUE(bus.cameraCount(&count).ok());
    EXPECT_EQ(count, 1u);
    camsdk::CameraId id;
    ASSERT_TRUE(bus.cameraFromIndex(0, &id).ok());
    EXPECT_EQ(id.deviceId, "Fake_1");
    // Valid indexes run from 0 to count - 1, so with one camera index 1 is already out of range.
    EXPECT_EQ(bus.cameraFromIndex(1, &id), ErrorType::NoSuchCamera);

    camsdk::fake::useNoInterface();
    camsdk::BusManager emptyBus;
    // A bus without cameras is a successful count of 0, not an error; only asking for a camera
    // fails. count still holds 1 from above, so the call has to write the 0 itself.
    ASSERT_TRUE(emptyBus.cameraCount(&count).ok());
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(camsdk::BusManager().cameraFromIndex(0, &id), ErrorType::NoSuchCamera);
}

using CameraStream = FakeCameraTest;

// Walks through the states of one camera: unconnected, connected, capturing and disconnected
// again. Each refusal has its own error type, so a caller can tell a missing connect from a
// missing startCapture.
TEST_F(CameraStream, OperationsOutOfOrderFailWithTheirReason)
{
    camsdk::Camera camera;
    camsdk::Image raw;
    EXPECT_EQ(camera.setVideoMode(camsdk::kVga8BitAt30Fps), ErrorType::NotConnected);
    EXPECT_EQ(camera.startCapture(), ErrorType::NotConnected);
    EXPECT_EQ(camera.retrieveBuffer(&raw), ErrorType::NotConnected);
    EXPECT_EQ(camera.stopCapture(), ErrorType::NotConnected);
    EXPECT_EQ(camera.disconnect(), ErrorType::NotConnected);
    // An empty id is refused as a bad argument, whereas a well-formed id that matches no device
    // fails as a device error. Neither leaves the camera half connected.
    EXPECT_EQ(camera.connect(camsdk::CameraId{}), ErrorType::InvalidArgument);
    EXPECT_EQ(camera.connect(camsdk::CameraId{"No_such_camera"}), ErrorType::DeviceError);
    EXPECT_FALSE(camera.isConnected());

    ASSERT_TRUE(camera.connect(camsdk::CameraId{"Fake_1"}).ok());
    EXPECT_EQ(camera.retrieveBuffer(&raw), ErrorType::NotCapturing);
    EXPECT_EQ(camera.stopCapture(), ErrorType::NotCapturing);
    EXPECT_EQ(camera.setVideoMode(camsdk::VideoMode{0, 480, 30.0}), ErrorType::InvalidArgument);
    ASSERT_TRUE(camera.setVideoMode(camsdk::kVga8BitAt30Fps).ok());
    ASSERT_TRUE(camera.startCapture().ok());
    EXPECT_EQ(camera.startCapture(), ErrorType::AlreadyCapturing);
    // The mode cannot change during capture, not even to the one already set.
    EXPECT_EQ(camera.setVideoMode(camsdk::kVga8BitAt30Fps), ErrorType::AlreadyCapturing);
    EXPECT_EQ(camera.retrieveBuffer(nullptr), ErrorType::InvalidArgument);
    // Disconnecting in the middle of a capture is allowed and ends the capture too, so stopCapture
    // need not come first.
    EXPECT_TRUE(camera.disconnect().ok());
    EXPECT_FALSE(camera.isCapturing());
    EXPECT_FALSE(camera.isConnected());
}

TEST_F(CameraStream, VgaModeIsCentredGreyAt30AndFramesArriveWhole)
{
    const BoardView view = renderBoardView();
    camsdk::fake::renderOnConnect(view.grey);
    camsdk::Camera camera;
    ASSERT_TRUE(camera.connect(camsdk::CameraId{"Fake_1"}).ok());
    ASSERT_TRUE(camera.setVideoMode(camsdk::kVga8BitAt30Fps).ok());

    // Reads the settings back through Aravis itself, so the checks see what the device was given
    // rather than what the wrapper remembers.
    ArvCamera* arvCamera = camera.native().camera;
    gint x = 0, y = 0, width = 0, height = 0;
    arv_camera_get_region(arvCamera, &x, &y, &width, &height, nullptr);
    // The simulated sensor is 2048 x 2048, which puts the centred 640 x 480 region at (704, 784).
    EXPECT_EQ(cv::Rect(x, y, width, height), cv::Rect((2048 - 640) / 2, (2048 - 480) / 2, 640, 480));
    EXPECT_EQ(arv_camera_get_pixel_format(arvCamera, nullptr), ARV_PIXEL_FORMAT_MONO_8);
    EXPECT_NEAR(arv_camera_get_frame_rate(arvCamera, nullptr), 30.0, 0.01);

    ASSERT_TRUE(camera.startCapture().ok());
    camsdk::Image raw;
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(camera.retrieveBuffer(&raw).ok());
        ASSERT_EQ(raw.format(), PixelFormat::Mono8);
        ASSERT_EQ(cv::Size(raw.cols(), raw.rows()), cv::Size(640, 480));
        const cv::Mat frameGrey(raw.rows(), raw.cols(), CV_8UC1, raw.data());
        // The largest difference over all pixels must be 0, so a shifted, cut or partly filled
        // frame fails.
        EXPECT_EQ(cv::norm(frameGrey, view.grey, cv::NORM_INF), 0.0);
    }
}

TEST_F(CameraStream, SensorSmallerThanTheModeIsRefused)
{
    // Has to come before connect, because the size applies to the camera opened next.
    camsdk::fake::sensorSizeOnConnect(320, 240);
    camsdk::Camera camera;
    ASSERT_TRUE(camera.connect(camsdk::CameraId{"Fake_1"}).ok());
    const camsdk::Error error = camera.setVideoMode(camsdk::kVga8BitAt30Fps);
    EXPECT_EQ(error, ErrorType::InvalidArgument);
    EXPECT_NE(error.message().find("320 x 240"), std::string::npos) << error.message();
    // The refusal costs only the mode: the camera stays connected.
    EXPECT_TRUE(camera.isConnected());
}

TEST_F(CameraStream, MissingFramesTimeOut)
{
    camsdk::Camera camera;
    ASSERT_TRUE(camera.connect(camsdk::CameraId{"Fake_1"}).ok());
    ASSERT_TRUE(camera.setVideoMode(camsdk::kVga8BitAt30Fps).ok());
    ASSERT_TRUE(camera.startCapture().ok());
    ASSERT_TRUE(camsdk::fake::slowDownFrames(camera));
    // 50 ms is well below the half second between slowed frames, so a wait must run out once the
    // early frames are used up.
    camera.setRetrieveTimeout(std::chrono::milliseconds(50));

    // Frames already on their way still arrive; then one every half second.
    camsdk::Image raw;
    camsdk::Error error;
    // Stops at the first failure. If ten frames arrived in a row, error would still be ok and the
    // check below would fail.
    for (int attempt = 0; attempt < 10 && error.ok(); ++attempt)
        error = camera.retrieveBuffer(&raw);
    EXPECT_EQ(error, ErrorType::Timeout);
    EXPECT_NE(error.trace().find("no frame within 50 ms"), std::string::npos) << error.trace();
}

// A frame whose buffer status is not success is refused, and its buffer goes
// back to the stream: once frames fit again, they flow, even after more
// failures than the stream has buffers.
TEST_F(CameraStream, FramesThatDoNotFitAreRefusedAndTheirBuffersReturn)
{
    const BoardView view = renderBoardView();
    camsdk::fake::renderOnConnect(view.grey);
    camsdk::Camera camera;
    ASSERT_TRUE(camera.connect(camsdk::CameraId{"Fake_1"}).ok());
    ASSERT_TRUE(camera.setVideoMode(camsdk::kVga8BitAt30Fps).ok());
    ASSERT_TRUE(camera.startCapture().ok());
    camsdk::Image raw;
    ASSERT_TRUE(camera.retrieveBuffer(&raw).ok());

    // The stream's buffers were made for 640 x 480 = 307200 bytes; at 800 pixels wide a frame
    // needs 384000 and no longer fits.
    ASSERT_TRUE(camsdk::fake::setFrameWidth(camera, 800));
    camsdk::Error error;
    for (int attempt = 0; attempt < 10 && error.ok(); ++attempt)
        error = camera.retrieveBuffer(&raw);
    ASSERT_EQ(error, ErrorType::IncompleteFrame);
    EXPECT_NE(error.message().find("larger than the buffer"), std::string::npos) << error.message();
    for (int failure = 0; failure < 10; ++failure)
        EXPECT_EQ(camera.retrieveBuffer(&raw), ErrorType::IncompleteFrame);

    ASSERT_TRUE(camsdk::fake::setFrameWidth(camera, 640));
    // The reverse of the loop above: error enters as IncompleteFrame and the loop runs until a
    // frame succeeds, since oversized frames may still be waiting in the stream.
    for (int attempt = 0; attempt < 10 && error.failed(); ++attempt)
        error = camera.retrieveBuffer(&raw);
    ASSERT_TRUE(error.ok()) << error.trace();
    const cv::Mat frameGrey(raw.rows(), raw.cols(), CV_8UC1, raw.data());
    EXPECT_EQ(cv::norm(frameGrey, view.grey, cv::NORM_INF), 0.0);
}

}  // namespace
