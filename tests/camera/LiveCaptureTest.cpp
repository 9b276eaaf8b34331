/*
 * Arranges the simulated bus, then opens the live source and checks what comes back: nothing,
 * silently, when no camera exists, and otherwise BGR frames in which the rendered board is found
 * where it was drawn.
 */
#include "imageset/LiveCapture.h"

#include "tests/camera/FakeCameraFixture.h"

#include <unistd.h>

namespace {

using LiveCaptureTest = FakeCameraTest;

TEST_F(LiveCaptureTest, NoCameraAtAllGivesNoSource)
{
    if (access("/dev/video0", F_OK) == 0)
        GTEST_SKIP() << "a capture device is present";
    camsdk::fake::useNoInterface();
    testing::internal::CaptureStdout();
    const std::unique_ptr<LiveSource> source = openLiveSource();
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(LiveCaptureTest, MachineVisionCameraGivesBoardFrames)
{
    const BoardView view = renderBoardView();
    // The picture is picked up when a camera connects, so it has to be set before the source is
    // opened.
    camsdk::fake::renderOnConnect(view.grey);
    const std::unique_ptr<LiveSource> source = openLiveSource();
    ASSERT_NE(source, nullptr);

    const unsigned char* firstAddress = nullptr;
    for (int frame = 0; frame < 3; ++frame) {
        const cv::Mat bgr = source->grab();
        ASSERT_EQ(bgr.type(), CV_8UC3);
        ASSERT_EQ(bgr.size(), cv::Size(640, 480));
        if (firstAddress == nullptr)
            firstAddress = bgr.data;
        EXPECT_EQ(bgr.data, firstAddress);  // shared, not copied
        const double worst = boardErrorInFrame(bgr, view);
        // A board that is not found measures -1, which would pass the upper limit below by itself.
        EXPECT_GE(worst, 0.0) << "no board found";
        EXPECT_LT(worst, 0.3);
    }
}

}  // namespace
