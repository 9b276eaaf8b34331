/*
 * Compares what a calibration reports with figures computed separately: errors per picture,
 * standard deviations, undistortion maps, differences between two models, the JSON report and the
 * warnings. Rendered boards pass through the real corner detector into a Calibrator;
 * cornerCalibrationResult() then gives the Zhang result directly, while the FOV path runs its
 * steps before fovCalibrationResult() reads the state. The two fixtures detect their views once
 * and share them through a function's static variable, so tests must not alter them. zhangModel()
 * and fovModel() build results without pictures for tests that need only a lens.
 */
#include "capture/Detection.h"
#include "export/CalibrationReport.h"
#include "fit/Calibrator.h"
#include "fov/Measurement.h"
#include "results/CalibrationResult.h"
#include "session/CalibrationCommand.h"

#include "tests/support/ChessboardRender.h"
#include "tests/support/FovBoardRender.h"
#include "tests/support/JsonReadBack.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---- Rendered views shared by the suites

// The Zhang views: the dialog's default 5 x 8 board through a pinhole.
constexpr double kZhangFx = 480.0;
constexpr double kZhangFy = 482.0;
// The two focal lengths differ and the centre is off the middle of the 640 x 480 picture, so
// swapping the axes would change the expected numbers.
constexpr double kZhangCx = 322.0;
constexpr double kZhangCy = 238.0;
// Six views of 4 x 7 inner corners give 168 corners, or 336 coordinates, for 8 intrinsics and 36
// pose numbers.
constexpr int kZhangViews = 6;

// The renders, the detector and the calibrator all take the board from here, so their corner
// counts and cell size agree.
ChessboardTarget zhangBoard()
{
    return ChessboardTarget();  // 5 x 8 squares of 26 mm
}

// The corners the detector finds in kZhangViews renders of one set of poses,
// with noiseSigma grey levels of noise from seed; empty when a board is missed.
std::vector<std::vector<cv::Point2f>> detectedZhangViews(double noiseSigma, uint64_t seed)
{
    const ChessboardTarget target = zhangBoard();
    RenderOptions options;
    options.blurSigma = 1.0;
    options.noiseSigma = noiseSigma;
    const RenderLens lens = pinholeLens(kZhangFx, kZhangFy, kZhangCx, kZhangCy);
    std::vector<std::vector<cv::Point2f>> sets;
    int index = 0;
    // The arguments are the same in each call, so two calls with different seeds see the same
    // poses and differ only in noise.
    for (const cv::Affine3d& pose :
         boardViewingPoses(target, kZhangViews, kZhangFx, options.size, 11)) {
        // Each view gets noise of its own: seed 3 gives 300 to 305. Different seeds cannot share a
        // value while there are at most 100 views.
        options.seed = seed * 100 + index++;
        const ChessboardPicture view = renderChessboard(target, lens, pose, options);
        const CornerDetection detection =
            detectChessboardCorners(view.picture, target.gridRows, target.gridCols);
        // One missed board empties the whole answer, so callers need only compare the size with
        // kZhangViews and cannot end up with corners paired to the wrong view.
        if (!detection.found)
            return {};
        sets.push_back(detection.corners);
    }
    return sets;
}

// Only fills in the inputs; the fit happens later, in calibrateZhang() or
// cornerCalibrationResult().
void prepareZhang(Calibrator& calibrator, const std::vector<std::vector<cv::Point2f>>& sets,
                  bool zeroDistortion)
{
    const ChessboardTarget target = zhangBoard();
    calibrator.imageWidth = 640;
    calibrator.imageHeight = 480;
    calibrator.method = kMethodZhang;
    // The target counts squares and the calibrator counts the corners between them: 5 x 8 squares
    // give 4 x 7 corners.
    calibrator.innerRows = target.gridRows - 1;
    calibrator.innerCols = target.gridCols - 1;
    calibrator.cellSize = target.squareSize;
    calibrator.zeroDistortion = zeroDistortion;
    calibrator.zhangCorners = sets;
}

// The library called directly with the inputs the calibration is meant to
// pass: model grid rows outer and x fastest in float millimetres, identity and
// 8 zeros to start, k3..k5 fixed (and k1, k2, p1, p2 too without distortion),
// 30 iterations or machine epsilon.
struct DirectZhang {
    // Negative until a calibration has run, which the caller can check since a real RMS is never
    // below zero.
    double rms = -1.0;
    cv::Mat cameraMatrix, distortion;
    std::vector<cv::Mat> rvecs, tvecs;
    // Filled only by the extended call and left empty by the plain one.
    cv::Mat stdDeviationsIntrinsics, perViewErrors;
    std::vector<cv::Point3f> grid;
};

// Calls cv::calibrateCamera in one of its two forms on the calibrator's own corners. The plain
// form is the reference for the parameters; the extended one also gives the deviations and the
// errors per view.
DirectZhang directZhang(const Calibrator& calibrator, bool extended)
{
    DirectZhang out;
    const float cell = static_cast<float>(calibrator.cellSize);
    // The points must come in the order of the detected corners, because the library pairs them by
    // index. With 7 corners in a row and 26 mm cells, index 9 is row 1, column 2, at (52, 26, 0).
    for (int i = 0; i < calibrator.innerRows; ++i)
        for (int j = 0; j < calibrator.innerCols; ++j)
            out.grid.emplace_back(static_cast<float>(j) * cell, static_cast<float>(i) * cell, 0.0f);
    const std::vector<std::vector<cv::Point3f>> objectPoints(calibrator.zhangCorners.size(),
                                                             out.grid);
    out.cameraMatrix = cv::Mat::eye(3, 3, CV_64F);
    out.distortion = cv::Mat::zeros(8, 1, CV_64F);
    // 6272 is 128 + 2048 + 4096, OpenCV's flags for fixing k3, k4 and k5. 6376 adds 8 + 32 + 64,
    // which hold the tangential terms at zero and fix k1 and k2.
    const int flags = calibrator.zeroDistortion ? 6376 : 6272;
    // The 3 combines the library's count and epsilon criteria, so whichever is met first ends the
    // fit.
    const cv::TermCriteria criteria(3, 30, DBL_EPSILON);
    const cv::Size size(calibrator.imageWidth, calibrator.imageHeight);
    if (extended) {
        cv::Mat extrinsicDeviations;
        out.rms =
            cv::calibrateCamera(objectPoints, calibrator.zhangCorners, size, out.cameraMatrix,
                                out.distortion, out.rvecs, out.tvecs, out.stdDeviationsIntrinsics,
                                extrinsicDeviations, out.perViewErrors, flags, criteria);
    } else {
        out.rms = cv::calibrateCamera(objectPoints, calibrator.zhangCorners, size, out.cameraMatrix,
                                      out.distortion, out.rvecs, out.tvecs, flags, criteria);
    }
    return out;
}

// The FOV views: a 6 x 9 board through the field-of-view lens, grids rebuilt
// by the program from the detector's corners.
std::vector<ImageEntry> detectedFovViews(const FovLens& lens, int count, double noiseSigma,
                                         uint64_t poseSeed, uint64_t noiseSeed)
{
    const ChessboardTarget board = fovTestBoard(6, 9);
    std::vector<ImageEntry> entries;
    for (const cv::Affine3d& pose : fovBoardPoses(board, lens, count, poseSeed)) {
        // The number of entries so far serves as the view's index, which gives each view its own
        // noise: noise seed 2 yields 200, 201 and so on.
        const FovBoardView view =
            renderFovBoard(board, lens, pose, 0.7, noiseSigma, noiseSeed * 100 + entries.size());
        ImageEntry entry;
        entry.picture = view.picture;
        // A missed board is not dropped here, so the list always has one entry per pose. The tests
        // find out by counting calibrator.gridImages after prepareFov().
        storeDetection(entry,
                       detectChessboardCorners(view.picture, board.gridRows, board.gridCols));
        entries.push_back(entry);
    }
    return entries;
}

// Sets the size, the method and the distortion switch, then calls resetForMethod(), and only then
// adds the views. Keep that order when adding another input.
void prepareFov(Calibrator& calibrator, const FovLens& lens, bool zeroDistortion,
                const std::vector<ImageEntry>& entries)
{
    calibrator.imageWidth = lens.size.width;
    calibrator.imageHeight = lens.size.height;
    calibrator.method = kMethodFov;
    calibrator.zeroDistortion = zeroDistortion;
    calibrator.resetForMethod();
    for (const ImageEntry& entry : entries)
        calibrator.addFovView(entry);
}

// Steps as the loop runs them until the estimate settles; returns the count.
int runFovToConvergence(Calibrator& calibrator, int stepCap)
{
    // The loop has no counter of its own: it relies on update() to move steps() on. A run that
    // reaches stepCap returns that number and is not marked as a failure.
    FovConvergence convergence;
    while (convergence.steps() < stepCap) {
        runFovCalibrationStep(calibrator);
        if (convergence.update(calibrator.camera))
            break;
    }
    return convergence.steps();
}

// Copies a fitted camera into the renderer's lens type, so that a test can project with the
// renderer's formula. Both hold fractions of the picture, so no scaling is needed.
FovLens lensOf(const FovCamera& camera)
{
    FovLens lens;
    lens.fx = camera.fx;
    lens.fy = camera.fy;
    lens.cx = camera.cx;
    lens.cy = camera.cy;
    lens.w = camera.w;
    lens.size = cv::Size(int(camera.imageSize[0]), int(camera.imageSize[1]));
    return lens;
}

// A result with only the model filled in, as the comparison and the
// undistortion read it.
CalibrationResult zhangModel(const cv::Matx33d& cameraMatrix, const cv::Vec4d& distortion,
                             cv::Size size)
{
    CalibrationResult result;
    result.method = kMethodZhang;
    result.imageSize = size;
    result.cameraMatrix = cameraMatrix;
    result.distortion = {distortion[0], distortion[1], distortion[2], distortion[3]};
    // The names and parameters run in the same order, and they repeat the numbers in cameraMatrix
    // and distortion, so all of them have to come from the same arguments.
    result.parameterNames = {"fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2"};
    result.parameters = {cameraMatrix(0, 0), cameraMatrix(1, 1), cameraMatrix(0, 2),
                         cameraMatrix(1, 2), distortion[0],      distortion[1],
                         distortion[2],      distortion[3]};
    return result;
}

// The FOV result of a calibrator holding only the lens: no pictures.
CalibrationResult fovModel(const FovLens& lens)
{
    Calibrator calibrator;
    calibrator.imageWidth = lens.size.width;
    calibrator.imageHeight = lens.size.height;
    calibrator.camera.fx = lens.fx;
    calibrator.camera.fy = lens.fy;
    calibrator.camera.cx = lens.cx;
    calibrator.camera.cy = lens.cy;
    calibrator.camera.w = lens.w;
    calibrator.camera.imageSize = cv::Vec2d(lens.size.width, lens.size.height);
    // Called after the camera's fields are set and before the result is made, so that derived
    // values belong to this lens.
    calibrator.camera.recompute();
    // No pictures, no names and no steps: the result describes the lens, while its rms and
    // deviations stay unknown, as the report test checks.
    return fovCalibrationResult(calibrator, {}, 0);
}

cv::Matx33d pixelCameraMatrix(const FovLens& lens)
{
    // The lens counts fractions from the picture's edge, the matrix counts pixels from the centre
    // of the first one. A cx of 0.5 at width 640 becomes 319.5.
    const double w = lens.size.width, h = lens.size.height;
    return cv::Matx33d(lens.fx * w, 0.0, lens.cx * w - 0.5, 0.0, lens.fy * h, lens.cy * h - 0.5,
                       0.0, 0.0, 1.0);
}

// The gap as a share of the larger size: 100 and 101 give about 0.0099. DBL_MIN keeps two zeros
// from dividing zero by zero, so their gap is 0.
double relativeGap(double a, double b)
{
    return std::abs(a - b) / std::max({std::abs(a), std::abs(b), DBL_MIN});
}

// Divides by n - 1, since the mean comes from the same values, and so needs at least two of them.
// For 1, 2, 3 the mean is 2, the squares add up to 2 and the result is 1.
double sampleStandardDeviation(const std::vector<double>& values)
{
    double mean = 0.0;
    for (double v : values)
        mean += v;
    mean /= values.size();
    double sum = 0.0;
    for (double v : values)
        sum += (v - mean) * (v - mean);
    return std::sqrt(sum / (values.size() - 1));
}

// Takes a copy because it sorts, which leaves the caller's order alone. Needs at least one value;
// for 20 values it returns the mean of those at 9 and 10.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The inverse of the undamped normal matrix JᵀJ of every pose and the free
// intrinsics (fx fy cx cy, then k1 k2 p1 p2 unless distortion is off, first
// in that order), J from the library's own projection derivatives.
cv::Mat zhangNormalInverse(const Calibrator& calibrator, const DirectZhang& direct,
                           bool zeroDistortion)
{
    const std::vector<cv::Point3d> grid(direct.grid.begin(), direct.grid.end());
    const int views = int(calibrator.zhangCorners.size());
    const int intrinsics = zeroDistortion ? 4 : 8;
    // With six views that is 8 + 36 = 44 unknowns, or 40 without distortion.
    const int n = intrinsics + 6 * views;
    cv::Mat normal = cv::Mat::zeros(n, n, CV_64F);
    for (int i = 0; i < views; ++i) {
        std::vector<cv::Point2d> projected;
        // Columns: rvec 3, tvec 3, fx fy, cx cy, the distortion coefficients.
        cv::Mat jacobian;
        // Run at the solution the library found, since the deviations describe the fit's behaviour
        // around that point.
        cv::projectPoints(grid, direct.rvecs[i], direct.tvecs[i], direct.cameraMatrix,
                          direct.distortion, projected, jacobian);
        for (int r = 0; r < jacobian.rows; ++r) {
            const double* d = jacobian.ptr<double>(r);
            // One coordinate depends only on the shared intrinsics and on the pose of its own
            // view, so each row has at most 14 entries that can differ from zero, kept with their
            // column numbers.
            std::vector<std::pair<int, double>> row;
            for (int c = 0; c < intrinsics; ++c)
                row.emplace_back(c, d[6 + c]);
            // The six pose columns of view i start at intrinsics + 6 * i. With 8 intrinsics, the x
            // translation of view 2 lands in column 8 + 12 + 3 = 23.
            for (int c = 0; c < 6; ++c)
                row.emplace_back(intrinsics + 6 * i + c, d[c]);
            // Adds the row's outer product with itself; summed over all rows this is JᵀJ, without
            // storing the whole J.
            for (const auto& a : row)
                for (const auto& b : row)
                    normal.at<double>(a.first, b.first) += a.second * b.second;
        }
    }
    cv::Mat inverse;
    cv::invert(normal, inverse, cv::DECOMP_SVD);
    return inverse;
}

// ---- Zhang

class ZhangResultTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so the views are rendered and detected a single
    // time.
    static void SetUpTestSuite() { sets() = detectedZhangViews(0.0, 1); }
    // A static inside a function gives all tests the same vector. The reference can be written
    // through, so tests must only read it, or one test would change the input of the next.
    static std::vector<std::vector<cv::Point2f>>& sets()
    {
        static std::vector<std::vector<cv::Point2f>> cornerSets;
        return cornerSets;
    }
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can index all
        // kZhangViews sets.
        ASSERT_EQ(sets().size(), size_t(kZhangViews)) << "a rendered board was missed";
    }
};

// The calibration goes through the extended call so that the Results window
// gets the deviations; the result text must not move by it.
TEST_F(ZhangResultTest, CalibrateZhangEqualsTheLibrarysPlainCall)
{
    // Each fit is checked with free distortion and with distortion switched off, since the two use
    // different flags.
    for (const bool zeroDistortion : {false, true}) {
        SCOPED_TRACE(zeroDistortion ? "zero distortion" : "with distortion");
        Calibrator calibrator;
        prepareZhang(calibrator, sets(), zeroDistortion);
        const DirectZhang direct = directZhang(calibrator, false);
        ASSERT_GE(direct.rms, 0.0);
        const cv::Mat& K = direct.cameraMatrix;
        // The order is that of got below: the rms first, then the arguments calibrateZhang()
        // fills.
        const double expected[9] = {direct.rms,
                                    K.at<double>(0, 0),
                                    K.at<double>(1, 1),
                                    K.at<double>(0, 2),
                                    K.at<double>(1, 2),
                                    direct.distortion.at<double>(0),
                                    direct.distortion.at<double>(1),
                                    direct.distortion.at<double>(2),
                                    direct.distortion.at<double>(3)};

        double got[9];
        // The rms is the return value, and the eight parameters come back through references in
        // the order of names.
        got[0] = calibrator.calibrateZhang(got[1], got[2], got[3], got[4], got[5], got[6], got[7],
                                           got[8]);
        const CalibrationResult result = cornerCalibrationResult(calibrator, {});
        ASSERT_TRUE(result.valid());
        ASSERT_EQ(result.parameters.size(), 8u);
        const char* const names[9] = {"rms", "fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2"};
        for (int k = 0; k < 9; ++k) {
            EXPECT_LE(relativeGap(got[k], expected[k]), 1e-12)
                << names[k] << " " << got[k] << " " << expected[k];
            // The result's parameters hold no rms, so they sit one place lower: k = 1 is fx, at
            // parameters[0].
            const double inResult = k == 0 ? result.rms : result.parameters[k - 1];
            // Exact equality, because the result must carry the very numbers calibrateZhang()
            // returns and not merely close ones.
            EXPECT_EQ(inResult, got[k]) << names[k];
        }
        // Terms that are switched off must be exactly zero and not just small.
        if (zeroDistortion) {
            for (int k = 5; k < 9; ++k)
                EXPECT_EQ(got[k], 0.0) << names[k];
        }
    }
}

// Per-picture errors against the test's own projection of the board with the
// library's poses, and the deviations against the inverse of the normal
// matrix built here.
TEST_F(ZhangResultTest, PerPictureErrorsAndDeviationsEqualADirectComputation)
{
    for (const bool zeroDistortion : {false, true}) {
        SCOPED_TRACE(zeroDistortion ? "zero distortion" : "with distortion");
        Calibrator calibrator;
        prepareZhang(calibrator, sets(), zeroDistortion);
        std::vector<std::string> names;
        for (int i = 0; i < kZhangViews; ++i)
            names.push_back("view" + std::to_string(i) + ".png");
        // calibrateZhang() is not called first: the calibrator holds only inputs here, and this
        // call has to do the fit itself.
        const CalibrationResult result = cornerCalibrationResult(calibrator, names);
        // The extended form is needed for the errors per view and the deviations used below.
        const DirectZhang direct = directZhang(calibrator, true);
        ASSERT_TRUE(result.valid());
        ASSERT_EQ(result.views.size(), size_t(kZhangViews));
        EXPECT_EQ(result.method, kMethodZhang);
        EXPECT_EQ(result.imageSize, cv::Size(640, 480));
        EXPECT_EQ(cv::norm(cv::Mat(result.cameraMatrix), direct.cameraMatrix, cv::NORM_INF), 0.0);

        const std::vector<cv::Point3d> grid(direct.grid.begin(), direct.grid.end());
        double totalSum = 0.0;
        size_t totalCount = 0;
        for (int i = 0; i < kZhangViews; ++i) {
            const ViewResult& view = result.views[i];
            EXPECT_EQ(view.name, names[i]);
            EXPECT_TRUE(view.used);
            std::vector<cv::Point2d> projected;
            // The library's poses and lens give the reference projection, so a view whose pose
            // went to the wrong picture would show up at once.
            cv::projectPoints(grid, direct.rvecs[i], direct.tvecs[i], direct.cameraMatrix,
                              direct.distortion, projected);
            ASSERT_EQ(view.measured.size(), sets()[i].size());
            ASSERT_EQ(view.projected.size(), projected.size());
            double sum = 0.0;
            for (size_t k = 0; k < projected.size(); ++k) {
                EXPECT_EQ(view.measured[k], cv::Point2d(sets()[i][k]));
                EXPECT_NEAR(view.projected[k].x, projected[k].x, 1e-9);
                EXPECT_NEAR(view.projected[k].y, projected[k].y, 1e-9);
                const cv::Point2d residual = view.measured[k] - projected[k];
                sum += residual.dot(residual);
            }
            totalSum += sum;
            totalCount += projected.size();
            // The mean is taken over corners and not over coordinates: if each corner were off by
            // (0.3, 0.4), the rms would be 0.5.
            EXPECT_NEAR(view.rms, std::sqrt(sum / projected.size()), 1e-9);
            EXPECT_EQ(view.rms, direct.perViewErrors.at<double>(i));
        }
        // The total comes from all squared distances together and not from averaging the rms of
        // the views.
        EXPECT_NEAR(result.rms, std::sqrt(totalSum / totalCount), 1e-9);

        ASSERT_EQ(result.stddev.size(), 8u);
        // Must match the size of the matrix zhangNormalInverse() builds, as it gives the degrees
        // of freedom below.
        const int unknowns = 6 * kZhangViews + (zeroDistortion ? 4 : 8);
        const cv::Mat covariance = zhangNormalInverse(calibrator, direct, zeroDistortion);
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(result.parameterNames[k]);
            // A fixed term has no uncertainty of its own. It also has no column in the matrix:
            // without distortion, index 4 belongs already to the first view's pose.
            if (zeroDistortion && k >= 4) {
                EXPECT_EQ(result.stddev[k], 0.0);
                continue;
            }
            const double inverse = covariance.at<double>(k, k);
            // The variance of one coordinate is the squared sum over coordinates minus unknowns: 2
            // * 168 - 44 = 292 with distortion. The library's figure below uses 168 - 44 = 124
            // instead, so it is larger by sqrt(292 / 124), about 1.53.
            const double expected = std::sqrt(inverse * totalSum / (2.0 * totalCount - unknowns));
            EXPECT_LE(relativeGap(result.stddev[k], expected), 1e-6)
                << result.stddev[k] << " " << expected;
            // The library's own figure divides by corners − unknowns; were
            // that to change, the result would have to follow.
            const double library = std::sqrt(inverse * totalSum / (double(totalCount) - unknowns));
            EXPECT_LE(relativeGap(direct.stdDeviationsIntrinsics.at<double>(k), library), 1e-6);
        }
    }
}

// ---- FOV

class FovResultTest : public ::testing::Test {
protected:
    // Six views with one grey level of noise, detected once for the suite. The deviations would
    // mean little on residuals of zero.
    static void SetUpTestSuite() { entries() = detectedFovViews(FovLens(), 6, 1.0, 21, 1); }
    // Works as in the Zhang fixture: one shared list that the tests only read.
    static std::vector<ImageEntry>& entries()
    {
        static std::vector<ImageEntry> views;
        return views;
    }
};

// The per-picture residuals are the model's own projection of every grid
// corner the fit measures, computed here through the lens formula of the
// renderer; rms is the current state's, not the figure the last step left.
TEST_F(FovResultTest, PerPictureErrorsAreTheModelsOwnProjection)
{
    Calibrator calibrator;
    prepareFov(calibrator, FovLens(), false, entries());
    // A view whose grid was not found would be missing here, and the indices below would then pair
    // names with the wrong pictures.
    ASSERT_EQ(calibrator.gridImages.size(), 6u);
    for (int step = 0; step < 60; ++step)
        runFovCalibrationStep(calibrator);
    const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f"};
    const CalibrationResult result = fovCalibrationResult(calibrator, names, 60);

    ASSERT_TRUE(result.valid());
    EXPECT_EQ(result.method, kMethodFov);
    EXPECT_EQ(result.steps, 60);
    EXPECT_EQ(result.imageSize, cv::Size(640, 480));
    const FovCamera& camera = calibrator.camera;
    // These are the plain fractions times the picture size, without the half pixel that the camera
    // matrix below subtracts: a cx of 0.5 is 320 in the list and 319.5 in the matrix.
    const std::vector<double> inPixels = {camera.fx * 640, camera.fy * 480, camera.cx * 640,
                                          camera.cy * 480, camera.w};
    EXPECT_EQ(result.parameters, inPixels);
    EXPECT_EQ(result.parameterNames, (std::vector<std::string> {"fx", "fy", "cx", "cy", "w"}));
    const cv::Matx33d expectedMatrix(camera.fx * 640, 0, camera.cx * 640 - 0.5, 0, camera.fy * 480,
                                     camera.cy * 480 - 0.5, 0, 0, 1);
    EXPECT_EQ(cv::norm(result.cameraMatrix - expectedMatrix, cv::NORM_INF), 0.0);

    // The fitted camera and not the lens that drew the pictures, since residuals belong to the
    // estimate.
    const FovLens lens = lensOf(camera);
    ASSERT_EQ(result.views.size(), 6u);
    double totalSum = 0.0;
    size_t totalCount = 0;
    for (size_t i = 0; i < result.views.size(); ++i) {
        const ViewResult& view = result.views[i];
        const GridImage& grid = calibrator.gridImages[i];
        EXPECT_EQ(view.name, names[i]);
        EXPECT_TRUE(view.used);
        // Every corner of these views lies well inside the lens's zone.
        ASSERT_EQ(view.measured.size(), grid.corners.size());
        ASSERT_EQ(view.projected.size(), grid.corners.size());
        double sum = 0.0;
        for (size_t k = 0; k < grid.corners.size(); ++k) {
            const GridCorner& corner = grid.corners[k];
            cv::Vec2d expected;
            // The pose takes the grid position, lying in the plane z = 0, into the camera's frame
            // before the lens formula is applied.
            ASSERT_TRUE(
                projectFov(lens,
                           grid.pose.rotation * cv::Vec3d(corner.gridPos[0], corner.gridPos[1], 0) +
                               grid.pose.translation,
                           expected));
            EXPECT_EQ(view.measured[k], cv::Point2d(corner.imagePos[0], corner.imagePos[1]));
            EXPECT_NEAR(view.projected[k].x, expected[0], 1e-9);
            EXPECT_NEAR(view.projected[k].y, expected[1], 1e-9);
            const cv::Point2d residual = view.measured[k] - cv::Point2d(expected[0], expected[1]);
            // Squared distances are summed per view and carried into the totals, as in the Zhang
            // test, so the overall rms weighs each corner equally.
            sum += residual.dot(residual);
        }
        EXPECT_NEAR(view.rms, std::sqrt(sum / grid.corners.size()), 1e-9);
        totalSum += sum;
        totalCount += grid.corners.size();
    }
    EXPECT_NEAR(result.rms, std::sqrt(totalSum / totalCount), 1e-9);
    // The last step's figure describes the state before it, which is worse.
    EXPECT_LT(result.rms, calibrator.rms);
}

// The deviations against the dense undamped normal matrix of every pose and
// the camera, inverted whole: the Schur complement must give its camera block.
TEST_F(FovResultTest, DeviationsEqualTheInverseOfTheWholeNormalMatrix)
{
    for (const bool zeroDistortion : {false, true}) {
        SCOPED_TRACE(zeroDistortion ? "zero distortion" : "with distortion");
        Calibrator calibrator;
        prepareFov(calibrator, FovLens(), zeroDistortion, entries());
        ASSERT_EQ(calibrator.gridImages.size(), 6u);
        // The estimate is settled by many steps first; the comparison itself holds for whatever
        // state the result is read from.
        for (int step = 0; step < 100; ++step)
            runFovCalibrationStep(calibrator);
        const CalibrationResult result = fovCalibrationResult(calibrator, {}, 100);

        const int cameraUnknowns = zeroDistortion ? 4 : 5;
        // Six poses and the camera: 36 + 5 = 41 unknowns, or 40 without distortion. Unlike in
        // zhangNormalInverse(), the camera's columns come last.
        const int n = 6 * int(calibrator.gridImages.size()) + cameraUnknowns;
        cv::Mat normal = cv::Mat::zeros(n, n, CV_64F);
        double errorSum = 0.0;
        int count = 0;
        // A copy, so the calibrator's own camera stays as the result saw it.
        FovCamera camera = calibrator.camera;
        for (size_t i = 0; i < calibrator.gridImages.size(); ++i)
            for (const Measurement& m : measureView(calibrator.gridImages[i], camera)) {
                errorSum += m.error.dot(m.error);
                ++count;
                // Each corner gives two rows, one per picture coordinate, and each row touches
                // only its own view's six columns and the camera's.
                for (int r = 0; r < 2; ++r) {
                    std::vector<std::pair<int, double>> row;
                    for (int k = 0; k < 6; ++k)
                        row.emplace_back(6 * int(i) + k, m.poseJacobian(r, k));
                    for (int k = 0; k < cameraUnknowns; ++k)
                        row.emplace_back(n - cameraUnknowns + k, m.cameraJacobian(r, k));
                    for (const auto& a : row)
                        for (const auto& b : row)
                            normal.at<double>(a.first, b.first) += a.second * b.second;
                }
            }
        cv::Mat covariance;
        // With DECOMP_SVD cv::invert returns the smallest singular value over the largest, and 0
        // for a singular matrix. A value above zero therefore means that the views determine every
        // unknown.
        ASSERT_GT(cv::invert(normal, covariance, cv::DECOMP_SVD), 0.0);
        // Scales the inverse by the variance of one coordinate. The matrix has two rows per
        // corner, so the degrees of freedom are 2 * count - n.
        covariance *= errorSum / (2.0 * count - n);
        EXPECT_NEAR(result.rms, std::sqrt(errorSum / count), 1e-12);

        ASSERT_EQ(result.stddev.size(), 5u);
        // The fit works in fractions of the picture and the result speaks in pixels, so the
        // deviations of fx and cx grow by 640 and those of fy and cy by 480; w has no such unit.
        const double scale[5] = {640, 480, 640, 480, 1};
        for (int k = 0; k < cameraUnknowns; ++k) {
            const int at = n - cameraUnknowns + k;
            const double expected = std::sqrt(covariance.at<double>(at, at)) * scale[k];
            EXPECT_LE(relativeGap(result.stddev[k], expected), 1e-6)
                << result.parameterNames[k] << " " << result.stddev[k] << " " << expected;
        }
        // The list keeps its five entries when distortion is off; w then stands there as a fixed
        // zero with no deviation.
        if (zeroDistortion) {
            EXPECT_EQ(result.parameters[4], 0.0);
            EXPECT_EQ(result.stddev[4], 0.0);
        }
    }
}

// ---- Honest standard deviations: the spread of the estimates over renders
// that differ only in their noise against the deviation the program reports.

constexpr int kNoiseSeeds = 20;
// The spread may lie between 1 / 1.5 and 1.5 times the reported deviation. With 20 runs the spread
// itself is uncertain by about 1 / sqrt(2 * 19), or 16 %, so a much tighter factor would fail by
// chance.
constexpr double kHonestyFactor = 1.5;
// The renderer and the corner fits leave a bias of a few hundredths of a
// pixel that is the same in every render: it adds to the residuals, and so to
// the reported deviations, but not to the spread. Noise of 10 grey levels
// (on a contrast of 190) makes it the smaller part.
constexpr double kNoiseGreyLevels = 10.0;

// Takes one row per run and one column per parameter, in the order of names. For each parameter
// the scatter of the estimates is held against the deviation the runs reported.
void expectHonest(const std::vector<std::string>& names,
                  const std::vector<std::vector<double>>& estimates,
                  const std::vector<std::vector<double>>& reported)
{
    for (size_t k = 0; k < names.size(); ++k) {
        std::vector<double> values, sigmas;
        for (size_t run = 0; run < estimates.size(); ++run) {
            values.push_back(estimates[run][k]);
            sigmas.push_back(reported[run][k]);
        }
        const double spread = sampleStandardDeviation(values);
        // The median keeps a single run with an odd deviation from deciding the comparison.
        const double sigma = median(sigmas);
        // Printed on success too, so that a ratio drifting towards a limit can be seen before it
        // fails.
        std::printf("%-3s spread %.6g  reported %.6g  ratio %.3f\n", names[k].c_str(), spread,
                    sigma, spread / sigma);
        // Checked from both sides, as a deviation reported too large is as wrong as one too small.
        // For a sigma of 0.2 the spread must lie between 0.133 and 0.3.
        EXPECT_LE(spread, kHonestyFactor * sigma) << names[k];
        EXPECT_GE(spread, sigma / kHonestyFactor) << names[k];
    }
}

TEST(HonestDeviations, FovSpreadOverNoiseMatchesTheReportedDeviations)
{
    const FovLens truth;
    std::vector<std::vector<double>> estimates, reported;
    for (int seed = 1; seed <= kNoiseSeeds; ++seed) {
        // The pose seed stays 21 and only the noise seed changes; other poses would add
        // differences that the deviations do not describe.
        const std::vector<ImageEntry> entries =
            detectedFovViews(truth, 6, kNoiseGreyLevels, 21, seed);
        Calibrator calibrator;
        prepareFov(calibrator, truth, false, entries);
        ASSERT_EQ(calibrator.gridImages.size(), 6u) << "seed " << seed;
        // Each run goes on until it settles or reaches 3000 steps. An estimate stopped early would
        // carry its remaining distance into the spread.
        const int steps = runFovToConvergence(calibrator, 3000);
        const CalibrationResult result = fovCalibrationResult(calibrator, {}, steps);
        estimates.push_back(result.parameters);
        reported.push_back(result.stddev);
    }
    expectHonest({"fx", "fy", "cx", "cy", "w"}, estimates, reported);
}

TEST(HonestDeviations, ZhangSpreadOverNoiseMatchesTheReportedDeviations)
{
    std::vector<std::vector<double>> estimates, reported;
    for (int seed = 1; seed <= kNoiseSeeds; ++seed) {
        Calibrator calibrator;
        prepareZhang(calibrator, detectedZhangViews(kNoiseGreyLevels, seed), false);
        // A missed board makes the list empty, so the run stops here and never reaches the fit.
        ASSERT_EQ(calibrator.zhangCorners.size(), size_t(kZhangViews)) << "seed " << seed;
        const CalibrationResult result = cornerCalibrationResult(calibrator, {});
        ASSERT_TRUE(result.valid());
        estimates.push_back(result.parameters);
        reported.push_back(result.stddev);
    }
    // All eight parameters are compared, the tangential terms included, since distortion was left
    // free in each run.
    expectHonest({"fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2"}, estimates, reported);
}

// ---- Undistortion

// Bilinear sample of a CV_32FC2 map at a pixel position.
cv::Vec2d sampleMap(const cv::Mat& map, const cv::Vec2d& at)
{
    // Stops at the last but one column and row, so that the neighbour at + 1 exists; the map must
    // be at least 2 x 2. A position outside is extrapolated from the border cell: x = 639.2 in a
    // map 640 wide uses x0 = 638 with a weight of 1.2.
    const int x0 = std::clamp(int(std::floor(at[0])), 0, map.cols - 2);
    const int y0 = std::clamp(int(std::floor(at[1])), 0, map.rows - 2);
    // These are the weights inside the cell and not focal lengths.
    const double fx = at[0] - x0, fy = at[1] - y0;
    const cv::Vec2f a = map.at<cv::Vec2f>(y0, x0), b = map.at<cv::Vec2f>(y0, x0 + 1);
    const cv::Vec2f c = map.at<cv::Vec2f>(y0 + 1, x0), d = map.at<cv::Vec2f>(y0 + 1, x0 + 1);
    return cv::Vec2d(a) * ((1 - fx) * (1 - fy)) + cv::Vec2d(b) * (fx * (1 - fy)) +
           cv::Vec2d(c) * ((1 - fx) * fy) + cv::Vec2d(d) * (fx * fy);
}

// Where the undistorted picture shows a point of the picture: the output
// pixel whose map entry is that point, by Newton's method on the
// interpolated map.
bool throughMap(const cv::Mat& map, const cv::Vec2d& inPicture, cv::Vec2d& inOutput)
{
    // The map tells where an output pixel comes from, so finding the output pixel of a detected
    // corner means inverting it. The corner's own position is the first guess.
    cv::Vec2d q = inPicture;
    for (int iteration = 0; iteration < 50; ++iteration) {
        const cv::Vec2d miss = sampleMap(map, q) - inPicture;
        if (cv::norm(miss) < 1e-6)
            break;
        // Differences over half a pixel to each side follow the slope of the interpolated map
        // around q.
        const double h = 0.5;
        const cv::Vec2d du =
            (sampleMap(map, q + cv::Vec2d(h, 0)) - sampleMap(map, q - cv::Vec2d(h, 0))) / (2 * h);
        const cv::Vec2d dv =
            (sampleMap(map, q + cv::Vec2d(0, h)) - sampleMap(map, q - cv::Vec2d(0, h))) / (2 * h);
        // The columns are the derivatives by the output's u and v, so its inverse turns a miss in
        // the picture into a correction in the output.
        const cv::Matx22d jacobian(du[0], dv[0], du[1], dv[1]);
        q -= jacobian.inv() * miss;
    }
    inOutput = q;
    // Looser than the 1e-6 that ends the loop, so a search that used up its 50 rounds still counts
    // when it came close. inOutput is written either way and means nothing when this returns
    // false.
    return cv::norm(sampleMap(map, q) - inPicture) < 1e-4;
}

// RMS distance of points from their least-squares line.
double lineFitRms(const std::vector<cv::Vec2d>& points)
{
    cv::Vec2d mean(0, 0);
    for (const cv::Vec2d& p : points)
        mean += p;
    mean /= double(points.size());
    cv::Matx22d scatter = cv::Matx22d::zeros();
    for (const cv::Vec2d& p : points)
        scatter += (p - mean) * (p - mean).t();
    cv::Vec2d eigenvalues;
    // cv::eigen sorts the values in falling order, so the second is the mean squared distance
    // across the best line. Three points on a line give 0; the max() below catches a tiny negative
    // value from rounding.
    cv::eigen(scatter * (1.0 / points.size()), eigenvalues);
    return std::sqrt(std::max(eigenvalues[1], 0.0));
}

// Every row and column of corners that the detector finds in pictures through
// a strong FOV lens is straight once taken through the undistortion map.
TEST(Undistortion, FovMapStraightensTheLinesOfTheBoard)
{
    const FovLens lens;  // w 0.9
    const CalibrationResult result = fovModel(lens);
    const cv::Mat map = undistortionMap(result, lens.size);
    ASSERT_EQ(map.type(), CV_32FC2);
    ASSERT_EQ(map.size(), lens.size);

    const ChessboardTarget board = fovTestBoard(6, 9);
    // Gives the layout of the detector's corner list, which the index arithmetic below depends on.
    const cv::Size pattern = chessboardPatternSize(board.gridRows, board.gridCols);
    double worstBefore = 0.0, worstAfter = 0.0;
    for (const cv::Affine3d& pose : fovBoardPoses(board, lens, 3, 5)) {
        const FovBoardView view = renderFovBoard(board, lens, pose);
        const CornerDetection detection =
            detectChessboardCorners(view.picture, board.gridRows, board.gridCols);
        ASSERT_TRUE(detection.found);
        ASSERT_EQ(int(detection.corners.size()), pattern.area());
        std::vector<cv::Vec2d> undistorted;
        for (const cv::Point2f& corner : detection.corners) {
            cv::Vec2d out;
            // Fatal because a corner that could not be taken through the map would leave its row
            // and column wrong.
            ASSERT_TRUE(throughMap(map, cv::Vec2d(corner.x, corner.y), out));
            undistorted.push_back(out);
        }
        // Rows run along the pattern's width, columns down its height.
        for (int line = 0; line < pattern.height + pattern.width; ++line) {
            const bool row = line < pattern.height;
            const int count = row ? pattern.width : pattern.height;
            std::vector<cv::Vec2d> before, after;
            for (int k = 0; k < count; ++k) {
                const int index =
                    row ? line * pattern.width + k : k * pattern.width + (line - pattern.height);
                before.emplace_back(detection.corners[index].x, detection.corners[index].y);
                after.push_back(undistorted[index]);
            }
            // The worst line over all views is kept, so one bent row cannot hide behind many
            // straight ones.
            worstBefore = std::max(worstBefore, lineFitRms(before));
            worstAfter = std::max(worstAfter, lineFitRms(after));
        }
    }
    std::printf("worst line fit: %.3f px in the picture, %.4f px undistorted\n", worstBefore,
                worstAfter);
    // Without a clear bend to begin with, straight lines afterwards would prove nothing.
    EXPECT_GT(worstBefore, 1.0);  // the lens bends them visibly
    EXPECT_LT(worstAfter, 0.1);

    // The cache follows the model: without distortion the map is the identity.
    FovLens pinhole = lens;
    pinhole.w = 0.0;
    // The size is the same as in the first call and only the lens differs, so a map kept from that
    // call would fail here. An identity also means that the output uses the same camera matrix as
    // the picture.
    const cv::Mat identity = undistortionMap(fovModel(pinhole), lens.size);
    double largest = 0.0;
    for (int v = 0; v < identity.rows; ++v)
        for (int u = 0; u < identity.cols; ++u)
            largest = std::max(largest,
                               cv::norm(cv::Vec2d(identity.at<cv::Vec2f>(v, u)) - cv::Vec2d(u, v)));
    EXPECT_LT(largest, 1e-3);
}

TEST(Undistortion, ZhangMapAgreesWithTheLibrarysUndistortion)
{
    const cv::Size size(640, 480);
    const cv::Matx33d K(500, 0, 320.5, 0, 505, 240.5, 0, 0, 1);
    // In the pincushion case the output pixel (0, 0) lies at about (-0.641, -0.476), so r² is
    // 0.638 and the factor 1 + 0.3 * 0.638 = 1.191. Its source is then near (-61, -46), outside
    // the picture, and the pixel turns black. The barrel case pulls the same pixel inwards, to a
    // column near 40.
    const struct {
        const char* what;
        cv::Vec4d distortion;
        bool cornersBlack;  // the output's corners see beyond the picture
    } cases[] = {
        {"barrel", {-0.25, 0.08, 0.001, -0.002}, false},
        {"pincushion", {0.3, 0.0, 0.0, 0.0}, true},
    };
    // On a white picture a black pixel can only come from a source outside it.
    const cv::Mat white(size, CV_8UC3, cv::Scalar::all(255));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CalibrationResult result = zhangModel(K, c.distortion, size);
        const cv::Mat map = undistortionMap(result, size);
        ASSERT_EQ(map.type(), CV_32FC2);
        int checked = 0;
        for (int v = 0; v < size.height; v += 16)
            for (int u = 0; u < size.width; u += 16) {
                const cv::Vec2f source = map.at<cv::Vec2f>(v, u);
                // Entries that point outside the picture are passed over here; what they lead to
                // is checked by the black corner below.
                if (!cv::Rect2f(0, 0, size.width - 1, size.height - 1)
                         .contains(cv::Point2f(source[0], source[1])))
                    continue;
                // Goes the other way round: the source pixel is undistorted by the library, and
                // with K as the last matrix the answer is in pixels again, so it must be the
                // output pixel we started from.
                std::vector<cv::Point2d> in = {cv::Point2d(source[0], source[1])}, out;
                cv::undistortPoints(
                    in, out, K, c.distortion, cv::noArray(), K,
                    cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 200, 1e-12));
                EXPECT_NEAR(out[0].x, u, 1e-3) << "at " << u << ", " << v;
                EXPECT_NEAR(out[0].y, v, 1e-3) << "at " << u << ", " << v;
                ++checked;
            }
        // The grid has 40 x 30 = 1200 points, and more than half of them must have been compared.
        EXPECT_GT(checked, 600);

        const cv::Mat undistorted = undistortedPicture(result, white);
        ASSERT_EQ(undistorted.size(), size);
        ASSERT_EQ(undistorted.type(), CV_8UC3);
        // Compares two truth values: the corner must be black in the pincushion case and must not
        // be in the barrel case.
        EXPECT_EQ(undistorted.at<cv::Vec3b>(0, 0) == cv::Vec3b(0, 0, 0), c.cornersBlack);
        EXPECT_EQ(undistorted.at<cv::Vec3b>(240, 320), cv::Vec3b(255, 255, 255));
    }
}

// ---- Comparing the two models

// k1 k2 p1 p2 distortion of a normalised point.
cv::Vec2d zhangDistort(const cv::Vec2d& p, const cv::Vec4d& d)
{
    // Written out here so that the expected values do not come from the program's own code. With
    // k1 = -0.2 alone, the point (0.5, 0) has r² = 0.25 and a factor of 0.95, and moves to (0.475,
    // 0).
    const double x = p[0], y = p[1], r2 = x * x + y * y;
    const double radial = 1 + d[0] * r2 + d[1] * r2 * r2;
    return cv::Vec2d(x * radial + 2 * d[2] * x * y + d[3] * (r2 + 2 * x * x),
                     y * radial + d[2] * (r2 + 2 * y * y) + 2 * d[3] * x * y);
}

// The normalised point that the distortion takes to distorted, by Newton's
// method with a numeric derivative; false when it does not get there.
bool zhangUndistort(const cv::Vec2d& distorted, const cv::Vec4d& d, cv::Vec2d& point)
{
    // The distorted point is a good first guess while the distortion is mild. Where no point leads
    // to it, the loop runs out and the last line returns false.
    point = distorted;
    for (int iteration = 0; iteration < 100; ++iteration) {
        const cv::Vec2d miss = zhangDistort(point, d) - distorted;
        if (cv::norm(miss) < 1e-14)
            return true;
        const double h = 1e-7;
        const cv::Vec2d dx =
            (zhangDistort(point + cv::Vec2d(h, 0), d) - zhangDistort(point - cv::Vec2d(h, 0), d)) /
            (2 * h);
        const cv::Vec2d dy =
            (zhangDistort(point + cv::Vec2d(0, h), d) - zhangDistort(point - cv::Vec2d(0, h), d)) /
            (2 * h);
        // Newton's step: the two numeric derivatives are the columns of the matrix, and its
        // inverse turns the remaining miss into a correction of the point.
        point -= cv::Matx22d(dx[0], dy[0], dx[1], dy[1]).inv() * miss;
    }
    return cv::norm(zhangDistort(point, d) - distorted) < 1e-12;
}

// Counts the pixels marked as having no difference. The map has to be CV_32F, since it is read as
// float.
int countNaN(const cv::Mat& map)
{
    int count = 0;
    for (int v = 0; v < map.rows; ++v)
        for (int u = 0; u < map.cols; ++u)
            count += std::isnan(map.at<float>(v, u)) ? 1 : 0;
    return count;
}

TEST(ModelComparison, IdenticalModelsDifferByNothing)
{
    FovLens lens;
    // With w = 0 the FOV lens is a plain pinhole, so a Zhang model with the same matrix and no
    // distortion is the same camera. pixelCameraMatrix() must apply the half pixel for the two to
    // agree.
    lens.w = 0.0;
    const ModelDifference difference = compareModels(
        zhangModel(pixelCameraMatrix(lens), cv::Vec4d::all(0.0), lens.size), fovModel(lens), 8);
    // One comparison per cell of 8 x 8 pixels: 640 / 8 by 480 / 8.
    EXPECT_EQ(difference.compared, 80 * 60);
    EXPECT_EQ(difference.leftOut, 0);
    EXPECT_LT(difference.largest, 1e-9);
    EXPECT_LT(difference.rms, 1e-9);
    ASSERT_EQ(difference.map.size(), lens.size);
    ASSERT_EQ(difference.map.type(), CV_32F);
    double largestInMap = 0.0;
    cv::minMaxLoc(difference.map, nullptr, &largestInMap);
    EXPECT_LT(largestInMap, 1e-9);
    EXPECT_EQ(countNaN(difference.map), 0);
}

// The difference at the centre of every 16-pixel cell, computed here from the
// two lens formulas, fills the cell.
TEST(ModelComparison, KnownPairEqualsADirectComputation)
{
    FovLens lens;
    lens.w = 0.5;
    const cv::Vec4d distortion(-0.2, 0.05, 0.0005, -0.0003);
    const cv::Matx33d K = pixelCameraMatrix(lens);
    const int step = 16;
    const ModelDifference difference =
        compareModels(zhangModel(K, distortion, lens.size), fovModel(lens), step);
    ASSERT_EQ(difference.map.size(), lens.size);
    EXPECT_EQ(difference.leftOut, 0);
    EXPECT_EQ(difference.compared, 40 * 30);

    double sum = 0.0, largest = 0.0;
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 40; ++c) {
            // The centre of a cell that covers pixels 0 to 15 is 7.5, midway between the first and
            // the last.
            const cv::Vec2d pixel(c * step + 7.5, r * step + 7.5);
            const cv::Vec2d distorted((pixel[0] - K(0, 2)) / K(0, 0),
                                      (pixel[1] - K(1, 2)) / K(1, 1));
            cv::Vec2d direction;
            // The pixel is read as a Zhang picture point and turned into a direction by removing
            // the distortion. The FOV lens then projects that direction, and the distance between
            // the two pixels is the difference.
            ASSERT_TRUE(zhangUndistort(distorted, distortion, direction));
            const cv::Vec2d throughFov = planeToPixelFov(lens, direction);
            const double expected = cv::norm(throughFov - pixel);
            sum += expected * expected;
            largest = std::max(largest, expected);
            // Every pixel of the cell carries it.
            for (const cv::Point& at : {cv::Point(c * step, r * step),
                                        cv::Point(c * step + step - 1, r * step + step - 1)})
                EXPECT_NEAR(difference.map.at<float>(at), expected, 1e-5 * std::max(1.0, expected))
                    << at;
        }
    // The same sums as for the map, so the summary figures are checked apart from the rounding to
    // float in the map.
    EXPECT_NEAR(difference.largest, largest, 1e-6);
    EXPECT_NEAR(difference.rms, std::sqrt(sum / (40 * 30)), 1e-6);
    // Makes sure the test does not pass on two models that hardly differ.
    EXPECT_GT(largest, 5.0);  // a pair that differs in earnest
}

// Directions either model cannot map are left out of the figures, counted and
// NaN in the map: Zhang where its distortion folds over (no direction reaches
// the picture's corners), FOV beyond its valid zone.
TEST(ModelComparison, DirectionsEitherModelCannotMapAreLeftOut)
{
    FovLens lens;
    lens.w = 0.0;
    const cv::Matx33d K = pixelCameraMatrix(lens);
    FovLens longer = lens;  // its valid zone ends inside the picture's
    // A focal length 2.5 times as long makes the FOV model's zone smaller than the range of
    // directions the Zhang picture covers.
    longer.fx *= 2.5;
    longer.fy *= 2.5;
    const struct {
        const char* what;
        cv::Vec4d distortion;
        FovLens fov;
    } cases[] = {
        {"Zhang folds over", {-0.6, 0.0, 0.0, 0.0}, lens},
        {"outside the FOV zone", {0.0, 0.0, 0.0, 0.0}, longer},
    };
    // 640 x 480 pixels in cells of 8 x 8 make 4800 cells, and each is either compared or left out.
    const int step = 8, cells = 80 * 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ModelDifference difference =
            compareModels(zhangModel(K, c.distortion, lens.size), fovModel(c.fov), step);
        EXPECT_GT(difference.leftOut, 0);
        EXPECT_GT(difference.compared, 0);
        EXPECT_EQ(difference.compared + difference.leftOut, cells);
        EXPECT_TRUE(std::isfinite(difference.largest));
        // The corner is farthest from the centre and so among the first cells to be lost in both
        // cases, while the middle of the picture stays comparable.
        EXPECT_TRUE(std::isnan(difference.map.at<float>(0, 0)));
        EXPECT_FALSE(std::isnan(difference.map.at<float>(240, 320)));
        // A cell that is left out is NaN in all its 8 x 8 = 64 pixels, and no other pixel is.
        EXPECT_EQ(countNaN(difference.map), difference.leftOut * step * step);

        // Which cells: the FOV model's own zone, or no direction at all for Zhang
        // (r (1 + k1 r²) peaks at 2 / 3 of 1 / sqrt(-3 k1)).
        FovCamera camera = fovModel(c.fov).fovCamera;
        // For k1 = -0.6 this is 2 / 3 / sqrt(1.8), about 0.497: no direction is drawn farther out
        // than that. In the case without distortion the min() puts -1e-12 in place of zero, which
        // avoids dividing by zero and gives a radius near 385000 that no pixel reaches.
        const double foldRadius = 2.0 / 3.0 / std::sqrt(-3.0 * std::min(c.distortion[0], -1e-12));
        for (int r = 0; r < 60; ++r)
            for (int col = 0; col < 80; ++col) {
                const cv::Vec2d distorted((col * step + 3.5 - K(0, 2)) / K(0, 0),
                                          (r * step + 3.5 - K(1, 2)) / K(1, 1));
                bool cannot = cv::norm(distorted) > foldRadius;
                // Without distortion the normalised pixel is the direction itself, so the FOV
                // camera can be asked directly.
                if (c.distortion[0] == 0.0) {
                    camera.planeToImage(distorted);
                    // The flag speaks of the last call only, so it must be read right after
                    // planeToImage() and before the next cell.
                    cannot = camera.lastOutOfRange;
                }
                if (cannot) {
                    EXPECT_TRUE(std::isnan(difference.map.at<float>(r * step, col * step)))
                        << r << " " << col;
                }
            }
    }
}

// ---- Report

// The document as python3's json module reads it.
JsonDocument readBack(const std::string& json)
{
    TempDir dir;
    // The stream is a temporary that closes at the end of this statement, so the document is
    // complete on disk before the next step reads it. The folder lives until the function returns.
    std::ofstream(dir.file("report.json"), std::ios::binary) << json;
    JsonDocument document;
    std::string error;
    // ADD_FAILURE lets the function go on to return a value, which a fatal assertion could not do
    // here. Callers therefore check that the document is not empty before using it.
    if (!readJsonBack(dir.file("report.json"), document, error))
        ADD_FAILURE() << "python3 refused the document: " << error << "\n" << json;
    return document;
}

double numberAt(const JsonDocument& document, const std::string& path)
{
    return jsonNumber(document, path);
}

TEST(Report, ReadsBackWithEveryKeyAndValue)
{
    // Detected corners of rendered views, named the hard way.
    Calibrator calibrator;
    prepareZhang(calibrator, detectedZhangViews(0.0, 1), false);
    ASSERT_EQ(calibrator.zhangCorners.size(), size_t(kZhangViews));
    // Quotes, backslashes, control characters and text beyond ASCII each need care in JSON. The
    // last name holds bytes that are not valid UTF-8.
    const std::vector<std::string> names = {"say \"cheese\".png",
                                            "back\\slash.png",
                                            "\"카메라\" back\\slash.png",
                                            "tab\tand\nnewline.png",
                                            "bell\x07.png",
                                            "latin1 \xe9t\xe9.png"};
    CalibrationResult result = cornerCalibrationResult(calibrator, names);
    ASSERT_TRUE(result.valid());
    // A view is unused by default, so this seventh entry stands for a picture whose board was not
    // used.
    ViewResult unused;
    unused.name = "blank.png";
    result.views.push_back(unused);

    const JsonDocument document = readBack(calibrationReportJson(result));
    ASSERT_FALSE(document.empty());
    // For an object the reader gives its keys joined by commas, so this checks the order as well
    // as the presence of each key. For an array it gives the length.
    EXPECT_EQ(document.at("").value,
              "method,image_width,image_height,rms,parameters,stddev,camera_matrix,warnings,views");
    // Strings are compared in hex, byte for byte, so escapes and control characters cannot be
    // mistaken.
    EXPECT_EQ(document.at("/method").value, hexOf("zhang"));
    EXPECT_EQ(numberAt(document, "/image_width"), 640.0);
    EXPECT_EQ(numberAt(document, "/image_height"), 480.0);
    // Exact equality on purpose: numbers must be written with enough digits to come back as the
    // same double.
    EXPECT_EQ(numberAt(document, "/rms"), result.rms);
    EXPECT_EQ(document.at("/parameters").value, "fx,fy,cx,cy,k1,k2,p1,p2");
    EXPECT_EQ(document.at("/stddev").value, "fx,fy,cx,cy,k1,k2,p1,p2");
    for (size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(numberAt(document, "/parameters/" + result.parameterNames[k]),
                  result.parameters[k]);
        EXPECT_EQ(numberAt(document, "/stddev/" + result.parameterNames[k]), result.stddev[k]);
    }
    EXPECT_EQ(document.at("/camera_matrix").value, "3");
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(
                numberAt(document, "/camera_matrix/" + std::to_string(r) + "/" + std::to_string(c)),
                result.cameraMatrix(r, c));

    EXPECT_EQ(document.at("/views").value, "7");
    for (size_t i = 0; i < result.views.size(); ++i) {
        SCOPED_TRACE(i);
        const ViewResult& view = result.views[i];
        const std::string at = "/views/" + std::to_string(i);
        // Text in another encoding cannot be told apart; its bytes become U+FFFD.
        const std::string expectedName =
            i == 5 ? "latin1 \xef\xbf\xbdt\xef\xbf\xbd.png" : view.name;
        EXPECT_EQ(document.at(at + "/file").value, hexOf(expectedName));
        EXPECT_EQ(document.at(at + "/used").value, view.used ? "true" : "false");
        // A picture that was not used has neither errors nor corners, and the report leaves those
        // keys out altogether instead of writing null.
        if (!view.used) {
            EXPECT_EQ(document.at(at).value, "file,used");
            continue;
        }
        EXPECT_EQ(document.at(at).value, "file,used,rms,corners");
        EXPECT_EQ(numberAt(document, at + "/rms"), view.rms);
        ASSERT_EQ(document.at(at + "/corners").value, std::to_string(view.measured.size()));
        for (size_t k = 0; k < view.measured.size(); ++k) {
            EXPECT_EQ(numberAt(document, at + "/corners/" + std::to_string(k) + "/0"),
                      view.measured[k].x);
            EXPECT_EQ(numberAt(document, at + "/corners/" + std::to_string(k) + "/1"),
                      view.measured[k].y);
        }
    }

    // FOV: steps, and what is not known (no pictures) is null.
    FovLens lens;
    // Made without pictures, so there are no residuals to give an rms or deviations. The document
    // must still be valid JSON, which has no way to write NaN or infinity.
    const CalibrationResult fov = fovModel(lens);
    const JsonDocument fovDocument = readBack(calibrationReportJson(fov));
    ASSERT_FALSE(fovDocument.empty());
    EXPECT_EQ(fovDocument.at("").value,
              "method,image_width,image_height,rms,parameters,stddev,camera_matrix,steps,warnings,views");
    EXPECT_EQ(fovDocument.at("/method").value, hexOf("fov"));
    EXPECT_EQ(fovDocument.at("/rms").kind, "null");
    EXPECT_EQ(fovDocument.at("/parameters").value, "fx,fy,cx,cy,w");
    EXPECT_EQ(numberAt(fovDocument, "/parameters/w"), lens.w);
    // The report gives the parameter list's cx, the fraction times 640, and not the matrix entry
    // that is half a pixel less.
    EXPECT_EQ(numberAt(fovDocument, "/parameters/cx"), lens.cx * 640);
    EXPECT_EQ(fovDocument.at("/stddev/fx").kind, "null");
    EXPECT_EQ(numberAt(fovDocument, "/steps"), 0.0);
    EXPECT_EQ(fovDocument.at("/views").value, "0");
}

TEST(Report, PerViewTableHasOneLinePerPicture)
{
    CalibrationResult result;
    ViewResult used, unused, unknown;
    used.name = "left01.jpg";
    used.used = true;
    used.rms = 0.25;
    unused.name = "left 02.jpg";
    unknown.name = "left03.jpg";
    // Used but with its rms never set, which must print as a dash and not as a number.
    unknown.used = true;
    result.views = {used, unused, unknown};
    // One line per picture with the fields separated by tabs, so the space in the second name does
    // no harm. The rms has six decimals.
    EXPECT_EQ(perViewTable(result),
              "left01.jpg\tused\t0.250000\nleft 02.jpg\tnot used\t-\nleft03.jpg\tused\t-\n");
}

}  // namespace

namespace {

// A used view whose board is tilted by tiltDegrees about the axis at
// axisDegrees in its plane, 500 mm in front of the camera plus shift.
ViewResult posedView(double tiltDegrees, double axisDegrees, cv::Vec3d shift = cv::Vec3d())
{
    ViewResult view;
    view.used = true;
    view.posed = true;
    const double axis = axisDegrees * CV_PI / 180.0;
    cv::Mat rotation;
    // A rotation vector is the axis times the angle in radians. Because the axis lies in the
    // board's plane, the board's normal leaves the optical axis by exactly tiltDegrees.
    cv::Rodrigues(cv::Vec3d(std::cos(axis), std::sin(axis), 0.0) * (tiltDegrees * CV_PI / 180.0), rotation);
    view.camFromBoardRotation = cv::Matx33d(rotation);
    // At 500 mm a sideways shift of 5 mm is 1 % of the distance, which the cases below use.
    view.camFromBoardTranslation = cv::Vec3d(0.0, 0.0, 500.0) + shift;
    return view;
}

}  // namespace

// The limits of each cause, on their two sides, and the terms exempt from
// the share rule.
TEST(Warnings, EachCauseAtItsLimit)
{
    // Three boards tilted by 20 degrees towards directions 120 degrees apart: their normals are
    // about 34 degrees from each other, far from the limits on poses.
    const std::vector<ViewResult> spread = {posedView(20, 0), posedView(20, 120), posedView(20, 240)};
    // Builds a result that gives no warning unless the views or deviations passed in cause one. A
    // deviation of 1 is 0.2 % of fx = 500 and about 0.4 % of cy = 240.
    auto result = [](std::vector<ViewResult> views, std::vector<double> stddev = {1, 1, 1, 1, 0.1, 0.1, 0.1, 0.1}) {
        CalibrationResult made = zhangModel(cv::Matx33d(500, 0, 320, 0, 500, 240, 0, 0, 1),
                                            cv::Vec4d(0.001, 0.0, 0.0, 0.0), cv::Size(640, 480));
        made.views = std::move(views);
        made.stddev = std::move(stddev);
        return made;
    };
    struct Case {
        const char* name;
        CalibrationResult result;
        std::vector<std::string> expected;  // the start of each warning
    };
    // The cases sit just inside and just outside each limit. Poses count as distinct beyond 1
    // degree or 1 % of the distance: a shift of 4.5 mm is 0.9 % of 500 and 5.5 mm is 1.1 %. The
    // share rule starts above 5 %: 25.5 / 500 is 5.1 %, while 11.76 / 240 is 4.9 %. k1 is exempt
    // from that rule, though a deviation that is not finite is still reported for it.
    const Case cases[] = {
        {"well posed", result(spread), {}},
        {"unused and unposed views do not count",
         result({posedView(20, 0), posedView(20, 120), ViewResult(), [] {
                     // A pose that would count as the third distinct one if the view were used, so
                     // the case fails if the flag is ignored.
                     ViewResult unused = posedView(20, 240);
                     unused.used = false;
                     return unused;
                 }()}),
         {"only 2 distinct board poses among 2 pictures"}},
        {"a view again, 0.9 degrees and 0.9 % off",
         result({spread[0], spread[1], posedView(20.9, 0, cv::Vec3d(4.5, 0, 0))}),
         {"only 2 distinct board poses among 3 pictures (at least 3 are needed)"}},
        {"turned 1.1 degrees further: another pose",
         result({spread[0], spread[1], posedView(21.1, 0)}), {}},
        {"moved 1.1 % of the distance: another pose",
         result({spread[0], spread[1], posedView(20, 0, cv::Vec3d(5.5, 0, 0))}), {}},
        {"normals within 4.9 degrees",
         result({posedView(0, 0), posedView(4.9, 0), posedView(4.9, 60)}),
         {"the boards of the 3 pictures all face within 4.9 degrees of each other (5 or more are needed)"}},
        {"normals 5.1 degrees apart", result({posedView(0, 0), posedView(5.1, 0), posedView(2, 90)}), {}},
        {"fx deviation of 5.1 %", result(spread, {25.5, 1, 1, 1, 0.1, 0.1, 0.1, 0.1}),
         {"fx = 500 is poorly determined: its standard deviation 25.5 is 5.1% of it (more than 5%)"}},
        {"cy deviation of 4.9 %", result(spread, {1, 1, 1, 11.76, 0.1, 0.1, 0.1, 0.1}), {}},
        {"k1 a hundred times its value", result(spread, {1, 1, 1, 1, 0.1, 0.1, 0.1, 0.1}), {}},
        {"deviations not finite", result(spread, {1, 1, kNotKnown, 1, HUGE_VAL, 0.1, 0.1, 0.1}),
         {"cx is not determined: its standard deviation is not finite",
          "k1 is not determined: its standard deviation is not finite"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> warnings = calibrationWarnings(c.result);
        // Fatal, because the loop below indexes both lists by the same number; on failure the
        // first warning is printed.
        ASSERT_EQ(warnings.size(), c.expected.size()) << (warnings.empty() ? "" : warnings[0]);
        // Only the start of each warning is compared: rfind with position 0 finds a match at the
        // beginning or not at all, so the advice that follows may change freely.
        for (size_t i = 0; i < warnings.size(); ++i)
            EXPECT_EQ(warnings[i].rfind(c.expected[i], 0), 0u) << warnings[i];
    }
    // An empty result has no views and no parameters to complain about, and must give no warnings.
    EXPECT_TRUE(calibrationWarnings(CalibrationResult()).empty());
}
