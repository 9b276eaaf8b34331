#pragma once

#include "platform/camera/CameraNative.h"
#include "platform/camera/FakeBus.h"
#include "tests/support/ChessboardRender.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Aravis's simulated camera alone on the bus; whatever a test shaped is
// forgotten afterwards.
class FakeCameraTest : public testing::Test {
protected:
    void SetUp() override { camsdk::fake::useFakeCameraOnly(); }
    void TearDown() override
    {
        camsdk::fake::resetConnectSettings();
        camsdk::fake::useFakeCameraOnly();
    }
};

// A 5 x 8 board seen from a repeatable pose, as the camera would see it.
struct BoardView {
    cv::Mat grey;                        // 640 x 480, CV_8UC1
    std::vector<cv::Point2d> corners;    // truth, detector order
    cv::Size innerCorners{7, 4};         // across, down
};

inline BoardView renderBoardView()
{
    const ChessboardTarget target;  // 5 x 8 squares
    const RenderOptions options;    // 640 x 480
    const double focal = 520.0;
    const auto poses = boardViewingPoses(target, 1, focal, options.size, 7);
    const ChessboardPicture picture =
        renderChessboard(target, pinholeLens(focal, focal, 319.5, 239.5), poses.at(0), options);
    EXPECT_TRUE(picture.cornersInside);
    BoardView view;
    cv::extractChannel(picture.picture, view.grey, 0);
    view.corners = picture.corners;
    view.innerCorners = cv::Size(target.gridCols - 1, target.gridRows - 1);
    return view;
}

// Largest distance from a detected corner to the truth; negative when the
// board is not found in the BGR frame.
inline double boardErrorInFrame(const cv::Mat& bgr, const BoardView& view)
{
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::Point2f> found;
    if (!cv::findChessboardCorners(grey, view.innerCorners, found) || found.size() != view.corners.size())
        return -1.0;
    cv::cornerSubPix(grey, found, cv::Size(5, 5), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.01));
    double worst = 0.0;
    for (std::size_t i = 0; i < found.size(); ++i)
        worst = std::max(worst, cv::norm(cv::Point2d(found[i]) - view.corners[i]));
    return worst;
}

// Becomes null when the watched GObject is finalised.
class ObjectWatch {
public:
    explicit ObjectWatch(gpointer object) : object_(object)
    {
        if (object_ != nullptr)
            g_object_add_weak_pointer(G_OBJECT(object_), &object_);
    }
    ~ObjectWatch()
    {
        if (object_ != nullptr)
            g_object_remove_weak_pointer(G_OBJECT(object_), &object_);
    }
    ObjectWatch(const ObjectWatch&) = delete;
    ObjectWatch& operator=(const ObjectWatch&) = delete;
    bool alive() const { return object_ != nullptr; }

private:
    gpointer object_;
};
