#include "capture/Detection.h"
#include "fit/Calibrator.h"

#include "tests/support/ChessboardRender.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// The camera every view is rendered through, in pixels (pixel centres at
// whole coordinates, as the detector reports them).
constexpr double kTrueFx = 500.0;
constexpr double kTrueFy = 505.0;
constexpr double kTrueCx = 323.5;
constexpr double kTrueCy = 236.5;

// A 10 x 7 board seen 20 times: enough corners that the detector's own
// sub-pixel error (about 0.04 px rms on clean renders) averages out of the
// intrinsics. Over pose seeds 1 to 8 the largest error of fx, fy, cx or cy was
// 0.20 px and the median about 0.12 px; seed 4 gives 0.075 px.
constexpr int kGridRows = 7;
constexpr int kGridCols = 10;
constexpr int kViewCount = 20;
constexpr uint64_t kPoseSeed = 4;
constexpr double kCellMm = 26.0;

constexpr double kRecoveryTolerancePx = 0.2;
constexpr double kSameCallsTolerance = 1e-9;

struct Intrinsics {
    double rms = -1.0;
    double fx = 0, fy = 0, cx = 0, cy = 0, k1 = 0, k2 = 0, p1 = 0, p2 = 0;
};

// The library used directly, with the arguments the calibration is meant to
// pass: model grid rows outer and x fastest in float millimetres, identity
// and 8 zeros to start, k3..k5 fixed, and everything else fixed too without
// distortion; 30 iterations or machine epsilon.
Intrinsics referenceCalibration(const std::vector<std::vector<cv::Point2f>>& corners,
                                int innerRows, int innerCols, float cell, cv::Size pictureSize,
                                bool zeroDistortion)
{
    std::vector<cv::Point3f> grid;
    for (int i = 0; i < innerRows; ++i)
        for (int j = 0; j < innerCols; ++j)
            grid.emplace_back(static_cast<float>(j) * cell, static_cast<float>(i) * cell, 0.0f);
    const std::vector<std::vector<cv::Point3f>> objectPoints(corners.size(), grid);
    cv::Mat cameraMatrix = cv::Mat::eye(3, 3, CV_64F);
    cv::Mat distortion = cv::Mat::zeros(8, 1, CV_64F);
    std::vector<cv::Mat> rvecs, tvecs;
    Intrinsics out;
    out.rms = cv::calibrateCamera(objectPoints, corners, pictureSize, cameraMatrix, distortion,
                                  rvecs, tvecs, zeroDistortion ? 6376 : 6272,
                                  cv::TermCriteria(3, 30, 2.220446049250313e-16));
    out.fx = cameraMatrix.at<double>(0, 0);
    out.fy = cameraMatrix.at<double>(1, 1);
    out.cx = cameraMatrix.at<double>(0, 2);
    out.cy = cameraMatrix.at<double>(1, 2);
    out.k1 = distortion.at<double>(0);
    out.k2 = distortion.at<double>(1);
    out.p1 = distortion.at<double>(2);
    out.p2 = distortion.at<double>(3);
    return out;
}

Intrinsics calibrate(Calibrator& calibrator)
{
    Intrinsics out;
    out.rms = calibrator.calibrateZhang(out.fx, out.fy, out.cx, out.cy, out.k1, out.k2, out.p1,
                                        out.p2);
    return out;
}

void expectSame(const Intrinsics& actual, const Intrinsics& expected, double tolerance)
{
    EXPECT_NEAR(actual.rms, expected.rms, tolerance);
    EXPECT_NEAR(actual.fx, expected.fx, tolerance);
    EXPECT_NEAR(actual.fy, expected.fy, tolerance);
    EXPECT_NEAR(actual.cx, expected.cx, tolerance);
    EXPECT_NEAR(actual.cy, expected.cy, tolerance);
    EXPECT_NEAR(actual.k1, expected.k1, tolerance);
    EXPECT_NEAR(actual.k2, expected.k2, tolerance);
    EXPECT_NEAR(actual.p1, expected.p1, tolerance);
    EXPECT_NEAR(actual.p2, expected.p2, tolerance);
}

// Rendered and detected once for the whole suite: rendering is the slow part.
class ZhangCalibration : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ChessboardTarget target;
        target.gridRows = kGridRows;
        target.gridCols = kGridCols;
        target.squareSize = kCellMm;
        RenderOptions options;
        options.blurSigma = 1.0;
        const RenderLens lens = pinholeLens(kTrueFx, kTrueFy, kTrueCx, kTrueCy);
        for (const cv::Affine3d& pose :
             boardViewingPoses(target, kViewCount, kTrueFx, options.size, kPoseSeed)) {
            const ChessboardPicture view = renderChessboard(target, lens, pose, options);
            const CornerDetection detection =
                detectChessboardCorners(view.picture, kGridRows, kGridCols);
            if (detection.found)
                cornerSets().push_back(detection.corners);
        }
    }

    static std::vector<std::vector<cv::Point2f>>& cornerSets()
    {
        static std::vector<std::vector<cv::Point2f>> sets;
        return sets;
    }

    void SetUp() override
    {
        ASSERT_EQ(cornerSets().size(), static_cast<size_t>(kViewCount))
            << "the detector missed rendered boards";
        calibrator_.innerRows = kGridRows - 1;
        calibrator_.innerCols = kGridCols - 1;
        calibrator_.cellSize = kCellMm;
        calibrator_.zhangCorners = cornerSets();
    }

    Calibrator calibrator_;
};

TEST_F(ZhangCalibration, EqualsTheLibraryCalledDirectly)
{
    const struct {
        bool zeroDistortion;
        cv::Size pictureSize;  // need not be the rendered one: the first picture's is used
        double cellMm;
    } cases[] = {
        {false, {640, 480}, kCellMm},
        {true, {640, 480}, kCellMm},
        {false, {800, 600}, 30.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zeroDistortion ? "zero distortion, " : "") +
                     std::to_string(c.pictureSize.width) + " wide, cell " +
                     std::to_string(c.cellMm));
        calibrator_.zeroDistortion = c.zeroDistortion;
        calibrator_.imageWidth = c.pictureSize.width;
        calibrator_.imageHeight = c.pictureSize.height;
        calibrator_.cellSize = c.cellMm;

        const Intrinsics actual = calibrate(calibrator_);
        const Intrinsics expected =
            referenceCalibration(cornerSets(), kGridRows - 1, kGridCols - 1,
                                 static_cast<float>(c.cellMm), c.pictureSize, c.zeroDistortion);
        ASSERT_GE(actual.rms, 0.0);
        expectSame(actual, expected, kSameCallsTolerance);
        if (c.zeroDistortion) {
            // Fixed at their start value 0, not merely small.
            EXPECT_EQ(actual.k1, 0.0);
            EXPECT_EQ(actual.k2, 0.0);
            EXPECT_EQ(actual.p1, 0.0);
            EXPECT_EQ(actual.p2, 0.0);
        }
    }
    // Nothing of the Calibrator is written.
    EXPECT_EQ(calibrator_.zhangCorners, cornerSets());
}

TEST_F(ZhangCalibration, RecoversTheRenderingCamera)
{
    const Intrinsics fitted = calibrate(calibrator_);

    ASSERT_GE(fitted.rms, 0.0);
    EXPECT_LT(fitted.rms, 0.1);
    EXPECT_NEAR(fitted.fx, kTrueFx, kRecoveryTolerancePx);
    EXPECT_NEAR(fitted.fy, kTrueFy, kRecoveryTolerancePx);
    EXPECT_NEAR(fitted.cx, kTrueCx, kRecoveryTolerancePx);
    EXPECT_NEAR(fitted.cy, kTrueCy, kRecoveryTolerancePx);
}

// Exact projections of the board's corners: enough for input checks, and
// no rendering.
std::vector<std::vector<cv::Point2f>> projectedCornerSets(int count)
{
    ChessboardTarget target;
    target.gridRows = kGridRows;
    target.gridCols = kGridCols;
    const RenderLens lens = pinholeLens(kTrueFx, kTrueFy, kTrueCx, kTrueCy);
    std::vector<std::vector<cv::Point2f>> sets;
    for (const cv::Affine3d& pose :
         boardViewingPoses(target, count, kTrueFx, cv::Size(640, 480), kPoseSeed)) {
        std::vector<cv::Point2f> corners;
        for (const cv::Point3d& corner : boardInnerCorners(target)) {
            cv::Vec2d pixel;
            lens.project(pose * cv::Vec3d(corner.x, corner.y, corner.z), pixel);
            corners.emplace_back(static_cast<float>(pixel[0]), static_cast<float>(pixel[1]));
        }
        sets.push_back(corners);
    }
    return sets;
}

// Every inconsistent input gives -1 and leaves the outputs as they were,
// whether it is caught before the library or the library refuses it.
TEST(ZhangCalibrationInput, InconsistentInputGivesMinusOneAndWritesNothing)
{
    const std::vector<std::vector<cv::Point2f>> goodSets = projectedCornerSets(4);
    Calibrator calibrator;
    calibrator.innerRows = kGridRows - 1;
    calibrator.innerCols = kGridCols - 1;
    calibrator.zhangCorners = goodSets;
    double fx, fy, cx, cy, k1, k2, p1, p2;
    ASSERT_GE(calibrator.calibrateZhang(fx, fy, cx, cy, k1, k2, p1, p2), 0.0);

    const std::vector<cv::Point2f> oneSet = goodSets.front();
    const std::vector<cv::Point2f> samePoint(oneSet.size(), cv::Point2f(5.0f, 5.0f));
    struct Case {
        const char* what;
        int innerRows, innerCols;
        std::vector<std::vector<cv::Point2f>> corners;
    };
    const Case cases[] = {
        // The grid fields changed after detection.
        {"grid one column wider", kGridRows - 1, kGridCols, goodSets},
        {"one short set", kGridRows - 1, kGridCols - 1, {oneSet, {oneSet.begin(), oneSet.end() - 1}}},
        {"empty grid", 0, 0, {{}, {}}},
        {"negative grid", -3, -9, goodSets},
        // 65536² wraps to 0 in 32 bits and would match the empty sets.
        {"overflowing grid", 65536, 65536, {{}, {}}},
        {"no corner sets", kGridRows - 1, kGridCols - 1, {}},
        // The fit itself comes out NaN.
        {"every corner at one point", kGridRows - 1, kGridCols - 1, {samePoint, samePoint}},
        // Three collinear points a picture: the library refuses them.
        {"a single row of three", 1, 3,
         {{{1.f, 1.f}, {2.f, 1.f}, {3.f, 1.f}}, {{1.f, 2.f}, {2.f, 2.f}, {3.f, 2.f}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calibrator.innerRows = c.innerRows;
        calibrator.innerCols = c.innerCols;
        calibrator.zhangCorners = c.corners;
        Intrinsics untouched;
        untouched.fx = untouched.fy = untouched.cx = untouched.cy = 7.0;
        untouched.k1 = untouched.k2 = untouched.p1 = untouched.p2 = 7.0;
        Intrinsics out = untouched;
        out.rms = calibrator.calibrateZhang(out.fx, out.fy, out.cx, out.cy, out.k1, out.k2,
                                             out.p1, out.p2);
        EXPECT_EQ(out.rms, -1.0);
        untouched.rms = -1.0;
        expectSame(out, untouched, 0.0);
    }
}

}  // namespace
