/*
 * Drives the camera wrapper through connecting, capturing, grabbing and releasing against Aravis's
 * simulated camera, and checks its two state flags, its frames and what it prints. Conditions on
 * the bus are set before connecting, because they shape the camera that gets bound; disturbances
 * of a running camera go through the wrapper's public layer object instead. Standard output is
 * part of the contract: an absent camera is silent, a failed grab prints one fixed line, and other
 * layer failures print a trace.
 */
#include "imageset/PgrCamera.h"

#include "tests/camera/FakeCameraFixture.h"

#include <memory>

namespace {

// Compared as the whole output, so a trace printed beside it fails the test too.
constexpr const char* kGrabError = "Error on PGR Camera: grabbing image\n";

using PgrCameraTest = FakeCameraTest;

TEST_F(PgrCameraTest, StatesFollowConnectStartStopDisconnect)
{
    PgrCamera pgr;
    // Captured until the end of the test, so the complete round of state changes has to pass
    // without printing.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(pgr.connected);
    EXPECT_FALSE(pgr.capturing);
    EXPECT_TRUE(pgr.grabFrame().empty());

    ASSERT_TRUE(pgr.connect());
    EXPECT_TRUE(pgr.connected);
    EXPECT_FALSE(pgr.capturing);
    // Asking for a state already reached succeeds and changes nothing; the repeated start, stop
    // and disconnect below follow the same rule.
    EXPECT_TRUE(pgr.connect());
    EXPECT_TRUE(pgr.grabFrame().empty());  // connected but not capturing: no frame, no message

    ASSERT_TRUE(pgr.startCapture());
    EXPECT_TRUE(pgr.connected && pgr.capturing);
    EXPECT_TRUE(pgr.startCapture());
    // Reads the acquisition state from the device's side, so the flags are not merely checked
    // against themselves. The pointer is not used after the disconnect below.
    ArvFakeCamera* fakeCamera = camsdk::fake::fakeCameraOf(pgr.cam);
    ASSERT_NE(fakeCamera, nullptr);
    EXPECT_EQ(arv_fake_camera_get_acquisition_status(fakeCamera), 1u);
    EXPECT_FALSE(pgr.grabFrame().empty());

    ASSERT_TRUE(pgr.stopCapture());
    EXPECT_TRUE(pgr.connected);
    EXPECT_FALSE(pgr.capturing);
    EXPECT_EQ(arv_fake_camera_get_acquisition_status(fakeCamera), 0u);
    EXPECT_TRUE(pgr.stopCapture());
    EXPECT_TRUE(pgr.grabFrame().empty());

    ASSERT_TRUE(pgr.startCapture());  // a stopped camera starts again
    EXPECT_FALSE(pgr.grabFrame().empty());

    // The watch must be set while the camera still exists. It turns null only at finalisation, so
    // a reference left behind anywhere would show as alive after the disconnect.
    const ObjectWatch boundCamera(pgr.cam.native().camera);
    ASSERT_TRUE(pgr.disconnect());  // stops capture first
    EXPECT_FALSE(pgr.connected);
    EXPECT_FALSE(pgr.capturing);
    EXPECT_FALSE(boundCamera.alive());
    EXPECT_TRUE(pgr.disconnect());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(PgrCameraTest, DestructorStopsCaptureAndReleasesTheCamera)
{
    auto pgr = std::make_unique<PgrCamera>();
    // Starting without a connect first is enough: it connects by itself.
    ASSERT_TRUE(pgr->startCapture());
    ArvFakeCamera* fakeCamera = camsdk::fake::fakeCameraOf(pgr->cam);
    ASSERT_NE(fakeCamera, nullptr);
    g_object_ref(fakeCamera);  // outlives the device, to read its state afterwards
    const ObjectWatch boundCamera(pgr->cam.native().camera);
    EXPECT_EQ(arv_fake_camera_get_acquisition_status(fakeCamera), 1u);

    pgr.reset();
    EXPECT_EQ(arv_fake_camera_get_acquisition_status(fakeCamera), 0u);
    EXPECT_FALSE(boundCamera.alive());
    g_object_unref(fakeCamera);
}

// The frame is BGR over the layer's own memory, the same memory every time,
// and carries the picture the camera saw, pixel for pixel.
TEST_F(PgrCameraTest, FramesAreBgrOverTheLayerBufferAndShowTheBoard)
{
    const BoardView view = renderBoardView();
    // Must come before the start, which is what connects the camera and takes the picture over.
    camsdk::fake::renderOnConnect(view.grey);
    PgrCamera pgr;
    ASSERT_TRUE(pgr.startCapture());

    const unsigned char* firstAddress = nullptr;
    for (int frame = 0; frame < 3; ++frame) {
        const cv::Mat bgr = pgr.grabFrame();
        ASSERT_EQ(bgr.type(), CV_8UC3);
        ASSERT_EQ(bgr.size(), cv::Size(640, 480));
        // The returned matrix is only a header over the wrapper's buffer, so a later grab
        // overwrites a frame still held; a caller that wants to keep one has to clone it.
        EXPECT_EQ(bgr.data, pgr.bgrImage.data());
        // Rows are packed without padding: 640 pixels of 3 bytes give 1920 bytes a row.
        EXPECT_EQ(bgr.step[0], 640u * 3u);
        if (firstAddress == nullptr)
            firstAddress = bgr.data;
        EXPECT_EQ(bgr.data, firstAddress);

        std::vector<cv::Mat> channels;
        cv::split(bgr, channels);
        // The largest difference in a channel is 0, so blue, green and red each repeat the grey
        // picture exactly.
        for (const cv::Mat& channel : channels)
            EXPECT_EQ(cv::norm(channel, view.grey, cv::NORM_INF), 0.0);
        const double worst = boardErrorInFrame(bgr, view);
        EXPECT_GE(worst, 0.0) << "no board found";
        EXPECT_LT(worst, 0.3);
    }
}

TEST_F(PgrCameraTest, NoCameraOnTheBusFailsSilently)
{
    camsdk::fake::useNoInterface();
    PgrCamera pgr;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(pgr.connect());
    // Starting has to connect first, so it fails for the same reason and is just as quiet.
    EXPECT_FALSE(pgr.startCapture());
    EXPECT_TRUE(pgr.grabFrame().empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(pgr.connected);
    EXPECT_FALSE(pgr.capturing);
}

TEST_F(PgrCameraTest, LayerFailureInConnectPrintsItsTrace)
{
    // A sensor of 320 x 240 makes the layer refuse the video mode during the connect, so a camera
    // is there but cannot be set up.
    camsdk::fake::sensorSizeOnConnect(320, 240);
    PgrCamera pgr;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(pgr.connect());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Camera error: InvalidArgument\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("operation: Camera::setVideoMode\n"), std::string::npos) << printed;
    EXPECT_FALSE(pgr.connected);

    testing::internal::CaptureStdout();
    // The failed connect left the wrapper unconnected, so starting tries the connect again and
    // meets the same refusal.
    EXPECT_FALSE(pgr.startCapture());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Camera::setVideoMode"), std::string::npos);
    EXPECT_FALSE(pgr.capturing);

    camsdk::fake::resetConnectSettings();  // the next connect binds a fresh, full-size camera
    EXPECT_TRUE(pgr.startCapture());
}

// A grab that times out, or whose buffer failed, prints the one fixed line
// (no trace) and gives an empty frame.
TEST_F(PgrCameraTest, FailedGrabPrintsTheFixedLineAndGivesNoFrame)
{
    struct Case {
        const char* name;
        bool (*disturb)(camsdk::Camera&);
    };
    // Each case disturbs a camera that is already capturing: the first slows the frames and cuts
    // the wait to 50 ms, the second changes the frame width to 800 under the running stream.
    const Case cases[] = {
        {"timeout", [](camsdk::Camera& c) { c.setRetrieveTimeout(std::chrono::milliseconds(50));
                                            return camsdk::fake::slowDownFrames(c); }},
        {"buffer status", [](camsdk::Camera& c) { return camsdk::fake::setFrameWidth(c, 800); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PgrCamera pgr;
        ASSERT_TRUE(pgr.startCapture());
        ASSERT_TRUE(c.disturb(pgr.cam));
        std::string printed = "none";
        cv::Mat frame(1, 1, CV_8UC3);
        // Frames delivered before the disturbance may still come out good, so up to ten grabs are
        // allowed. With two such frames, attempts 0 and 1 succeed and attempt 2 ends the loop. The
        // 1 x 1 frame above only lets the loop begin, and the output kept is that of the last
        // attempt.
        for (int attempt = 0; attempt < 10 && !frame.empty(); ++attempt) {
            testing::internal::CaptureStdout();
            frame = pgr.grabFrame();
            printed = testing::internal::GetCapturedStdout();
        }
        EXPECT_TRUE(frame.empty());
        EXPECT_EQ(printed, kGrabError);
        // A failed grab does not end the capture; the caller may grab again or stop.
        EXPECT_TRUE(pgr.capturing);
    }
}

// A camera that went away underneath: stopping and releasing it fail, and
// each failure prints the layer's trace.
TEST_F(PgrCameraTest, StopAndDisconnectFailuresPrintTraces)
{
    PgrCamera pgr;
    ASSERT_TRUE(pgr.startCapture());
    // Disconnects the layer behind the wrapper's back, so both of its flags stay true while no
    // camera is bound.
    ASSERT_TRUE(pgr.cam.disconnect().ok());

    testing::internal::CaptureStdout();
    EXPECT_FALSE(pgr.stopCapture());
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, camsdk::Error(camsdk::ErrorType::NotConnected, "Camera::stopCapture",
                                     "no camera is connected").trace());
    // A stop that failed leaves the flag set.
    EXPECT_TRUE(pgr.capturing);

    testing::internal::CaptureStdout();
    // Still marked as capturing, it tries to stop first; that failure does not cut the disconnect
    // short, so both traces appear.
    EXPECT_FALSE(pgr.disconnect());
    printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("operation: Camera::stopCapture\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("operation: Camera::disconnect\n"), std::string::npos) << printed;
    EXPECT_TRUE(pgr.connected);

    testing::internal::CaptureStdout();
    // With both flags still set the grab reaches the layer and reports its failure, unlike a grab
    // on an idle wrapper, which returns empty without a message.
    EXPECT_TRUE(pgr.grabFrame().empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kGrabError);

    pgr.connected = pgr.capturing = false;  // nothing left for the destructor to report
}

}  // namespace
