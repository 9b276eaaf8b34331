// The rendered calibration videos that guided capture is tested on: the truth
// they carry must be what a reader of the file sees.
#include "capture/Detection.h"

#include "tests/support/TempDir.h"
#include "tests/support/VideoRender.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The detector's corners on a clean held frame land this close to the
// projected truth (a few hundredths of a pixel typically; MJPG's blocks and
// the tilted views' blur take up most of the rest).
constexpr double kCornerTolerancePx = 0.3;

double diagonal(cv::Size size)
{
    return std::hypot(size.width, size.height);
}

// The four outermost inner corners of the board at pose.
std::vector<cv::Vec2d> outerCorners(const BoardVideoTruth& truth, const cv::Affine3d& pose)
{
    const double right = truth.target.gridCols - 2, bottom = truth.target.gridRows - 2;
    std::vector<cv::Vec2d> pixels;
    for (const cv::Vec3d& point : {cv::Vec3d(0, 0, 0), cv::Vec3d(right, 0, 0), cv::Vec3d(right, bottom, 0),
                                   cv::Vec3d(0, bottom, 0)}) {
        cv::Vec2d pixel;
        EXPECT_TRUE(projectFov(truth.lens, pose * point, pixel));
        pixels.push_back(pixel);
    }
    return pixels;
}

double largestOuterMove(const BoardVideoTruth& truth, const cv::Affine3d& a, const cv::Affine3d& b)
{
    const std::vector<cv::Vec2d> from = outerCorners(truth, a), to = outerCorners(truth, b);
    double largest = 0.0;
    for (size_t i = 0; i < from.size(); ++i)
        largest = std::max(largest, cv::norm(to[i] - from[i]));
    return largest;
}

TEST(BoardVideo, WrittenFileReadsBackWithItsFramesRateAndHeldCorners)
{
    struct Case {
        const char* name;
        bool fovLens;
        bool mjpg;
        double fps;
        double jitterPx;  // far above a hand's: a shift the wrong way would show
    };
    const Case cases[] = {
        {"FOV lens, FFV1", true, false, 15.0, 0.0},
        {"pinhole lens, MJPG, jitter", false, true, 30.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardVideoOptions options;
        options.fovLens = c.fovLens;
        options.mjpg = c.mjpg;
        options.fps = c.fps;
        options.jitterPx = c.jitterPx;
        options.stillPoses = 4;
        options.seed = 5;
        const TempDir folder;
        const std::string path = folder.file("board.avi");

        const WrittenBoardVideo written = writeBoardVideo(path, options);
        ASSERT_TRUE(written.ok);
        const BoardVideoTruth& truth = written.truth;
        ASSERT_EQ(truth.stretches.size(), 4u);

        cv::VideoCapture video(path, cv::CAP_FFMPEG);
        ASSERT_TRUE(video.isOpened());
        EXPECT_DOUBLE_EQ(video.get(cv::CAP_PROP_FPS), c.fps);
        EXPECT_EQ(video.get(cv::CAP_PROP_FRAME_COUNT), double(truth.frames.size()));
        int read = 0;
        int checked = 0;
        cv::Mat frame;
        while (video.read(frame)) {
            ASSERT_LT(read, int(truth.frames.size()));
            ASSERT_EQ(frame.size(), options.size);
            ASSERT_EQ(frame.type(), CV_8UC3);
            const BoardVideoFrame& seen = truth.frames[size_t(read)];
            // The middle and the last frame of every held stretch: the last is
            // the one whose exposure borders on the move.
            const bool judged = seen.stretch >= 0 &&
                                (read == truth.stretches[size_t(seen.stretch)].lastFrame ||
                                 read == (truth.stretches[size_t(seen.stretch)].firstFrame +
                                          truth.stretches[size_t(seen.stretch)].lastFrame) / 2);
            if (judged) {
                SCOPED_TRACE("frame " + std::to_string(read));
                const CornerDetection detection =
                    detectChessboardCorners(frame, truth.target.gridRows, truth.target.gridCols);
                ASSERT_TRUE(detection.found);
                ASSERT_EQ(detection.corners.size(), seen.corners.size());
                double worst = 0.0;
                for (size_t i = 0; i < seen.corners.size(); ++i)
                    worst = std::max(worst, cv::norm(cv::Point2d(detection.corners[i]) - seen.corners[i]));
                EXPECT_LT(worst, kCornerTolerancePx);
                ++checked;
            }
            ++read;
        }
        EXPECT_EQ(read, int(truth.frames.size()));
        EXPECT_EQ(checked, 8);
    }
}

TEST(BoardVideo, HeldPosesAreSpreadAndTheMovesBetweenThemAreFast)
{
    BoardVideoOptions options;
    const BoardVideoTruth truth = planBoardVideo(options);
    const cv::Size size = options.size;
    ASSERT_GE(truth.stretches.size(), 20u);
    ASSERT_LE(truth.stretches.size(), 28u);
    ASSERT_EQ(truth.frames.size(), size_t(truth.stretches.back().lastFrame + 1));

    // Held about a second, moved in about half of one; the frames agree.
    for (size_t k = 0; k < truth.stretches.size(); ++k) {
        const StillStretch& stretch = truth.stretches[k];
        const double held = (stretch.lastFrame - stretch.firstFrame + 1) / truth.fps;
        EXPECT_GE(held, 0.7 - 0.5 / truth.fps) << k;
        EXPECT_LE(held, 1.2 + 0.5 / truth.fps) << k;
        if (k + 1 < truth.stretches.size()) {
            const double moving = (truth.stretches[k + 1].firstFrame - stretch.lastFrame) / truth.fps;
            EXPECT_GE(moving, 0.3 - 0.5 / truth.fps) << k;
            EXPECT_LE(moving, 0.6 + 0.5 / truth.fps) << k;
        }
        for (int i = stretch.firstFrame; i <= stretch.lastFrame; ++i) {
            const BoardVideoFrame& frame = truth.frames[size_t(i)];
            EXPECT_EQ(frame.stretch, int(k));
            EXPECT_TRUE(frame.boardInside) << i;
            for (const cv::Point2d& corner : frame.corners)
                EXPECT_TRUE(cv::Rect2d(0, 0, size.width - 1, size.height - 1).contains(corner)) << i;
        }
    }

    // Every moving frame is well away from still: over the half second around
    // it an outer corner travels more than 2 % of the diagonal.
    const int quarter = int(std::lround(truth.fps / 4));
    for (int i = 0; i < int(truth.frames.size()); ++i) {
        if (truth.frames[size_t(i)].stretch >= 0)
            continue;
        EXPECT_TRUE(truth.frames[size_t(i)].corners.empty());
        const cv::Affine3d& before = truth.frames[size_t(std::max(i - quarter, 0))].camFromBoard;
        const cv::Affine3d& after =
            truth.frames[size_t(std::min(i + quarter, int(truth.frames.size()) - 1))].camFromBoard;
        EXPECT_GT(largestOuterMove(truth, before, after), 0.02 * diagonal(size)) << "frame " << i;
    }

    // Some moves take the board partly out of the picture, only moves do, and
    // each of them for a few frames.
    EXPECT_GE(truth.movesLeavingView.size(), 3u);
    for (int move : truth.movesLeavingView) {
        int outside = 0;
        for (int i = truth.stretches[size_t(move)].lastFrame + 1; i < truth.stretches[size_t(move) + 1].firstFrame; ++i)
            outside += truth.frames[size_t(i)].boardInside ? 0 : 1;
        EXPECT_GE(outside, 2) << "move after stretch " << move;
    }

    // Spread: board centres in every quarter of the picture and near its
    // centre, tilts between 10 and 45 degrees about axes all round, and
    // close-ups among them.
    int quarters[4] = {0, 0, 0, 0};
    int nearCentre = 0;
    int tiltDirections[4] = {0, 0, 0, 0};
    double smallest = 1.0, largest = 0.0;
    const cv::Vec3d boardCentre((truth.target.gridCols - 2) / 2.0, (truth.target.gridRows - 2) / 2.0, 0.0);
    for (const StillStretch& stretch : truth.stretches) {
        cv::Vec2d centre;
        ASSERT_TRUE(projectFov(truth.lens, stretch.camFromBoard * boardCentre, centre));
        const double x = centre[0] / size.width, y = centre[1] / size.height;
        ++quarters[(x < 0.5 ? 0 : 1) + (y < 0.5 ? 0 : 2)];
        nearCentre += std::abs(x - 0.5) < 0.1 && std::abs(y - 0.5) < 0.1 ? 1 : 0;
        const cv::Matx33d rotation = stretch.camFromBoard.rotation();
        const double tilt = std::acos(std::abs(rotation(2, 2))) * 180.0 / CV_PI;
        EXPECT_GE(tilt, 9.0);
        EXPECT_LE(tilt, 46.0);
        const double direction = std::atan2(rotation(1, 2), rotation(0, 2));
        ++tiltDirections[std::clamp(int((direction + CV_PI) / (CV_PI / 2)), 0, 3)];
        std::vector<cv::Point2f> quad;
        for (const cv::Vec2d& pixel : outerCorners(truth, stretch.camFromBoard))
            quad.emplace_back(float(pixel[0]), float(pixel[1]));
        const double share = cv::contourArea(quad) / size.area();
        smallest = std::min(smallest, share);
        largest = std::max(largest, share);
    }
    for (int q = 0; q < 4; ++q) {
        EXPECT_GE(quarters[q], 3) << "quarter " << q;
        EXPECT_GE(tiltDirections[q], 2) << "tilt direction " << q;
    }
    EXPECT_GE(nearCentre, 1);
    EXPECT_GT(largest, 2.0 * smallest);
}

TEST(BoardVideo, SameSeedSameVideoAnotherSeedAnother)
{
    BoardVideoOptions options;
    options.stillPoses = 6;
    const BoardVideoTruth first = planBoardVideo(options);
    const BoardVideoTruth again = planBoardVideo(options);
    options.seed = 2;
    const BoardVideoTruth other = planBoardVideo(options);
    ASSERT_EQ(first.frames.size(), again.frames.size());
    for (size_t i = 0; i < first.frames.size(); ++i)
        EXPECT_EQ(first.frames[i].corners, again.frames[i].corners) << i;
    EXPECT_NE(first.stretches[1].camFromBoard.translation(), other.stretches[1].camFromBoard.translation());
}

}  // namespace
