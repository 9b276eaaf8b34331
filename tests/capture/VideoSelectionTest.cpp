// Hand-held videos as phones and webcams record them (the board never rests,
// motion blur, a rolling shutter, H.264, exposure steps, portrait tags, slow
// motion), rendered through a known lens: the frames guided capture keeps
// must be the sharp ones, span the poses, and calibrate the lens.
#include "capture/Detection.h"
#include "capture/VideoFeed.h"

#include "tests/support/FixtureCache.h"
#include "tests/support/HandheldVideo.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The rendered video in a file of its own, read from the fixture cache.
std::string videoFile(const TempDir& dir, const std::string& name, const HandheldVideoOptions& options,
                      int rotation)
{
    std::ostringstream key;
    key << "handheld " << options.size.width << "x" << options.size.height << " fps " << exactText(options.fps)
        << " s " << exactText(options.seconds) << " poses " << options.poses << " speed "
        << exactText(options.speedShare) << " tilt " << exactText(options.tiltDegrees) << " exposure "
        << exactText(options.exposureSeconds) << " readout " << exactText(options.readoutSeconds) << " steps "
        << options.exposureSteps.size() << " out " << options.leavesPicture << " seed " << options.seed
        << " rotation " << rotation;
    for (const auto& step : options.exposureSteps)
        key << " " << exactText(step.first) << " " << exactText(step.second);
    const std::string path = dir.path() + "/" + name + ".mp4";
    const std::string bytes = cachedFileBytes(key.str(), [&] {
        const std::string scratch = dir.path() + "/render-" + name + ".mp4";
        const WrittenHandheldVideo written = writeHandheldVideo(scratch, options, rotation);
        if (!written.ok)
            return std::string();
        return readBytes(scratch);
    });
    writeBytes(path, bytes);
    return bytes.empty() ? std::string() : path;
}

// The video's frames as orvelle-calibrate --video and Open Video keep them.
VideoSelection selectRendered(const TempDir& dir, const std::string& name, const HandheldVideoOptions& options,
                              int rotation = 0)
{
    const std::string path = videoFile(dir, name, options, rotation);
    if (path.empty()) {
        ADD_FAILURE() << "no H.264 writer for " << name;
        return VideoSelection();
    }
    WorkerPool pool(2);
    return selectVideoFrames(path, options.target.gridRows, options.target.gridCols, pool);
}

struct LensCheck {
    double medianPx = 1e9;  // where the kept boards were seen
    double rms = 1e9;
    int views = 0;
    cv::Mat cameraMatrix;
    cv::Mat distortion;
};

// Calibrates OpenCV's model on the kept frames' corners as Detect Corners
// finds them, and compares it with the truth over the pixels that the kept
// boards covered: each truth ray projected through the fit.
LensCheck calibrateKept(const VideoSelection& selection, const HandheldVideoTruth& truth)
{
    const ChessboardTarget& target = truth.target;
    const cv::Size pattern = chessboardPatternSize(target.gridRows, target.gridCols);
    std::vector<cv::Point3f> board;
    for (int r = 0; r < pattern.height; ++r)
        for (int c = 0; c < pattern.width; ++c)
            board.emplace_back(static_cast<float>(c), static_cast<float>(r), 0.0f);
    std::vector<std::vector<cv::Point3f>> objects;
    std::vector<std::vector<cv::Point2f>> images;
    cv::Size size;
    for (const JudgedFrame& frame : selection.kept) {
        const CornerDetection found = detectChessboardCorners(frame.picture, target.gridRows, target.gridCols);
        if (!found.found)
            continue;
        objects.push_back(board);
        images.push_back(found.corners);
        size = frame.picture.size();
    }
    LensCheck check;
    check.views = static_cast<int>(images.size());
    if (images.size() < 3)
        return check;
    cv::Mat k, d;
    std::vector<cv::Mat> rvecs, tvecs;
    check.rms = cv::calibrateCamera(objects, images, size, k, d, rvecs, tvecs);
    check.cameraMatrix = k;
    check.distortion = d;
    // The fit and the truth may differ by a turn of the camera that the
    // boards' poses take up (a principal point a few pixels off is nearly
    // that): the truth's rays are turned to suit the fit first, as mrcal
    // compares two models, then projected through it.
    std::vector<cv::Point3f> rays;
    std::vector<cv::Point2f> pixels;
    for (const auto& corners : images)
        for (const cv::Point2f& corner : corners) {
            cv::Vec3d ray;
            if (!truth.lens.unproject(cv::Vec2d(corner.x, corner.y), ray))
                continue;
            ray *= 1000.0 / cv::norm(ray);
            rays.emplace_back(static_cast<float>(ray[0]), static_cast<float>(ray[1]), static_cast<float>(ray[2]));
            pixels.push_back(corner);
        }
    cv::Mat turn = cv::Mat::zeros(3, 1, CV_64F), shift = cv::Mat::zeros(3, 1, CV_64F);
    cv::solvePnP(rays, pixels, k, d, turn, shift, true, cv::SOLVEPNP_ITERATIVE);
    std::vector<cv::Point2f> fitted;
    cv::projectPoints(rays, turn, shift, k, d, fitted);
    std::vector<double> gaps;
    for (std::size_t i = 0; i < fitted.size(); ++i)
        gaps.push_back(cv::norm(fitted[i] - pixels[i]));
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    check.medianPx = gaps[gaps.size() / 2];
    return check;
}

TEST(VideoSelection, HandHeldVideosKeepTheirSharpFramesAndCalibrateTheLens)
{
    struct Case {
        const char* name;
        double fps;
        double seconds;
        double speedShare;
        double exposureSeconds;
        bool steps;
        bool leaves;
        int minKept;
    };
    // Phones and webcams at the speeds people move a board (1-7 % of the
    // diagonal per 0.5 s; the brisk end, so that a few seconds pass many
    // poses), exposures of 1/120 to 1/30 s; the webcam's light changing and
    // its board leaving the picture on the way; slow motion at 120 frames a
    // second.
    const Case cases[] = {
        {"phone", 30.0, 12.0, 0.06, 1.0 / 120.0, false, false, 12},
        {"webcam-slow-shutter-light-steps-board-leaving", 30.0, 12.0, 0.06, 1.0 / 30.0, true, true, 12},
        {"slow-motion", 120.0, 6.0, 0.06, 1.0 / 240.0, false, false, 10},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandheldVideoOptions options;
        options.size = cv::Size(640, 480);
        options.fps = c.fps;
        options.seconds = c.seconds;
        options.speedShare = c.speedShare;
        options.exposureSeconds = c.exposureSeconds;
        options.leavesPicture = c.leaves;
        if (c.steps)
            options.exposureSteps = {{3.0, 0.7}, {6.0, 1.15}, {9.0, 0.85}};
        const HandheldVideoTruth truth = planHandheldVideo(options);
        const VideoSelection selection = selectRendered(dir, c.name, options);
        ASSERT_TRUE(selection.opened);
        EXPECT_GE(static_cast<int>(selection.kept.size()), c.minKept);
        EXPECT_LE(selection.kept.size(), 40u);
        std::printf("%s: %zu kept\n", c.name, selection.kept.size());
        for (const JudgedFrame& frame : selection.kept) {
            ASSERT_LT(frame.index, static_cast<int>(truth.frames.size()));
            const HandheldFrame& shown = truth.frames[frame.index];
            EXPECT_FALSE(shown.corners.empty()) << "frame " << frame.index << " kept without the whole board";
            // A straight smear leaves a corner where it was at mid-exposure;
            // one this long still leaves the squares' edges apart.
            EXPECT_LE(shown.blurPx, 5.0) << "frame " << frame.index << " smeared";
            EXPECT_LE(shown.shutterResidualPx, 0.3) << "frame " << frame.index << " sheared";
        }
        const LensCheck lens = calibrateKept(selection, truth);
        EXPECT_LT(lens.medianPx, 0.5) << lens.views << " views, rms " << lens.rms << "\n"
                                      << lens.cameraMatrix << "\n" << lens.distortion.t() << "\ntruth "
                                      << truth.cameraMatrix << " " << cv::Mat(truth.distortion).t();
        for (const std::string& sentence : selection.missing)
            std::printf("%s: %s\n", c.name, sentence.c_str());
    }
}

TEST(VideoSelection, APortraitPhoneVideoGivesPortraitFrames)
{
    HandheldVideoOptions options;
    options.size = cv::Size(480, 640);  // as the phone shows it; stored turned, with its tag
    options.seconds = 8.0;
    options.speedShare = 0.06;
    TempDir dir;
    const VideoSelection selection = selectRendered(dir, "portrait", options, 90);
    ASSERT_FALSE(selection.kept.empty());
    EXPECT_EQ(selection.kept.front().picture.size(), options.size);
    const HandheldVideoTruth truth = planHandheldVideo(options);
    EXPECT_GE(selection.kept.size(), 12u);
    EXPECT_LT(calibrateKept(selection, truth).medianPx, 0.5);
}

TEST(VideoSelection, AVideoWithoutTiltSaysWhatToRecord)
{
    HandheldVideoOptions options;
    options.size = cv::Size(640, 480);
    options.tiltDegrees = 4.0;
    options.seconds = 6.0;
    TempDir dir;
    const VideoSelection selection = selectRendered(dir, "flat", options);
    std::string said;
    for (const std::string& sentence : selection.missing)
        said += sentence + "\n";
    EXPECT_NE(said.find("the board never tilts more than"), std::string::npos) << said;
    EXPECT_NE(said.find("tilt it 30-45 degrees toward each edge in turn"), std::string::npos) << said;
}

}  // namespace
