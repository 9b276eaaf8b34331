/*
 * Checks the path from chessboard picture to result text for two calibration methods, Zhang and
 * FOV. Rendered boards are detected into an ImageEntry, prepareCalibrator puts settings and
 * picture size into a Calibrator, and addCalibrationView files each entry under the active method:
 * corner sets for Zhang, rebuilt grids for FOV. Preparing comes before adding views, because it
 * empties the active method's list. Later tests fix the printed format and failure rule of the
 * results, the FOV step with w free or pinned to zero, and the count of quiet steps that ends the
 * FOV loop.
 */
#include "capture/Detection.h"
#include "fit/Calibrator.h"
#include "results/CalibrationResult.h"
#include "session/CalibrationCommand.h"

#include "tests/support/ChessboardRender.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The focal lengths and centre are fractions of the picture size, so these values hold for
// pictures of different sizes. w is passed in because it starts at 0.1 normally and at 0 with zero
// distortion.
void expectDefaultFovParameters(const FovCamera& camera, double expectedW)
{
    EXPECT_EQ(camera.fx, 0.5);
    EXPECT_EQ(camera.fy, 0.75);
    EXPECT_EQ(camera.cx, 0.5);
    EXPECT_EQ(camera.cy, 0.5);
    EXPECT_EQ(camera.w, expectedW);
}

// Moves every camera parameter and the error away from their start values.
void disturbFovState(Calibrator& calibrator)
{
    calibrator.camera.fx = 0.61;
    calibrator.camera.fy = 0.82;
    calibrator.camera.cx = 0.47;
    calibrator.camera.cy = 0.53;
    calibrator.camera.w = 0.33;
    // Brings the values derived from the parameters, such as wInForce and focalPx, into step with
    // the numbers just written.
    calibrator.camera.recompute();
    // One empty grid is enough for a test to tell a cleared list (size 0) from an untouched one
    // (size 1).
    calibrator.gridImages.emplace_back();
    calibrator.rms = 1.5;
}

// Renders one board from a seeded pose and runs the real detector on it. A missed board is not
// reported here, so callers check entry.found or the return value of addCalibrationView.
ImageEntry renderedEntry(uint64_t seed)
{
    ChessboardTarget target;  // 5 x 8 squares, the dialog's default
    RenderOptions options;
    options.blurSigma = 1.0;
    // The pose is chosen for the same 480 px focal length that the lens below renders with; change
    // both together or the board may no longer fit the view.
    const cv::Affine3d pose = boardViewingPoses(target, 1, 480.0, options.size, seed)[0];
    ImageEntry entry;
    entry.picture =
        renderChessboard(target, pinholeLens(480.0, 480.0, 319.5, 239.5), pose, options).picture;
    storeDetection(entry, detectChessboardCorners(entry.picture, 5, 8));
    return entry;
}

TEST(Calibrator, StartsWithTheDefaultLensAt640x480)
{
    Calibrator calibrator;
    expectDefaultFovParameters(calibrator.camera, 0.1);
    EXPECT_EQ(calibrator.camera.imageSize, cv::Vec2d(640.0, 480.0));
    EXPECT_EQ(calibrator.imageWidth, 640);
    EXPECT_EQ(calibrator.imageHeight, 480);
    EXPECT_EQ(calibrator.method, kMethodZhang);
    EXPECT_FALSE(calibrator.zeroDistortion);
    EXPECT_TRUE(calibrator.zhangCorners.empty());
    EXPECT_TRUE(calibrator.gridImages.empty());
}

// Runs with and without distortion, because zeroDistortion survives the reset and decides which w
// the camera restarts from.
TEST(Calibrator, ResetFovRestoresTheStartLensAndEmptiesTheGrids)
{
    for (const bool zeroDistortion : {false, true}) {
        SCOPED_TRACE(zeroDistortion ? "zero distortion" : "with distortion");
        Calibrator calibrator;
        disturbFovState(calibrator);
        calibrator.zeroDistortion = zeroDistortion;
        calibrator.imageWidth = 1280;
        calibrator.imageHeight = 720;

        calibrator.resetFov();

        expectDefaultFovParameters(calibrator.camera, zeroDistortion ? 0.0 : 0.1);
        EXPECT_EQ(calibrator.camera.wInForce, calibrator.camera.w);  // recomputed
        EXPECT_EQ(calibrator.camera.imageSize, cv::Vec2d(1280.0, 720.0));
        // Shows that the new size reached the derived values: 0.5 * 1280 = 640 and 0.75 * 720 =
        // 540.
        EXPECT_EQ(calibrator.camera.focalPx, cv::Vec2d(640.0, 540.0));
        EXPECT_TRUE(calibrator.gridImages.empty());
    }
}

// Zhang keeps its state in zhangCorners, so its reset must leave the disturbed FOV camera, the
// grid and the error as they were.
TEST(Calibrator, ResetForZhangTouchesOnlyTheCornerSets)
{
    Calibrator calibrator;
    disturbFovState(calibrator);
    calibrator.zhangCorners.push_back({{1.0f, 2.0f}});
    calibrator.method = kMethodZhang;

    calibrator.resetForMethod();

    EXPECT_TRUE(calibrator.zhangCorners.empty());
    EXPECT_EQ(calibrator.gridImages.size(), 1u);
    EXPECT_EQ(calibrator.camera.w, 0.33);
    EXPECT_EQ(calibrator.rms, 1.5);
}

TEST(PrepareCalibrator, CopiesTheSettingsAndTheFirstPictureSize)
{
    const struct {
        int method;
        bool zeroDistortion;
    } cases[] = {{kMethodZhang, false}, {kMethodFov, false}, {kMethodFov, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method) +
                     (c.zeroDistortion ? ", zero distortion" : ""));
        Calibrator calibrator;
        disturbFovState(calibrator);
        calibrator.zhangCorners.push_back({{1.0f, 2.0f}});
        GridSetup setup;
        setup.gridRows = 7;
        setup.gridCols = 10;
        setup.cellSizeMm = 30.5;
        setup.zeroDistortion = c.zeroDistortion;

        // cv::Mat takes rows before columns, so this picture is 800 wide and 600 high; swapped
        // sizes would show in the checks below.
        prepareCalibrator(calibrator, c.method, setup, cv::Mat(600, 800, CV_8UC3));

        EXPECT_EQ(calibrator.method, c.method);
        EXPECT_EQ(calibrator.zeroDistortion, c.zeroDistortion);
        // The setup counts squares while the calibrator counts inner corners, one fewer each way:
        // 7 x 10 squares give 6 x 9 corners.
        EXPECT_EQ(calibrator.innerRows, 6);
        EXPECT_EQ(calibrator.innerCols, 9);
        EXPECT_EQ(calibrator.cellSize, 30.5);
        EXPECT_EQ(calibrator.imageWidth, 800);
        EXPECT_EQ(calibrator.imageHeight, 600);
        // Both methods size the camera; only FOV resets its parameters.
        EXPECT_EQ(calibrator.camera.imageSize, cv::Vec2d(800.0, 600.0));
        // For Zhang fx is still the disturbed 0.61, giving 488 px; for FOV it is back at 0.5,
        // giving 400 px. Either way the pixel value must follow the new width.
        EXPECT_EQ(calibrator.camera.focalPx[0], calibrator.camera.fx * 800.0);
        if (c.method == kMethodFov) {
            expectDefaultFovParameters(calibrator.camera, c.zeroDistortion ? 0.0 : 0.1);
            EXPECT_TRUE(calibrator.gridImages.empty());
            // Preparing for one method leaves the other method's views alone.
            EXPECT_EQ(calibrator.zhangCorners.size(), 1u);
        } else {
            EXPECT_EQ(calibrator.camera.w, 0.33);
            EXPECT_EQ(calibrator.gridImages.size(), 1u);
            EXPECT_TRUE(calibrator.zhangCorners.empty());
        }
    }
}

// Inner corners are squares minus one, and INT_MIN - 1 overflows a signed int. A result wrapped to
// a huge positive count would look like a usable board, so the counts must stay below 1.
TEST(PrepareCalibrator, TheSmallestIntGridDoesNotWrap)
{
    Calibrator calibrator;
    GridSetup setup;
    setup.gridRows = INT_MIN;
    setup.gridCols = INT_MIN;
    prepareCalibrator(calibrator, kMethodZhang, setup, cv::Mat(480, 640, CV_8UC3));
    EXPECT_LT(calibrator.innerRows, 1);
    EXPECT_LT(calibrator.innerCols, 1);
    // Two corner sets are present, though empty, so the fit is not turned down merely for having
    // no views.
    calibrator.zhangCorners.assign(2, {});
    double fx, fy, cx, cy, k1, k2, p1, p2;
    // The eight outputs are uninitialised and must not be read after this call; -1 is the failure
    // value.
    EXPECT_EQ(calibrator.calibrateZhang(fx, fy, cx, cy, k1, k2, p1, p2), -1.0);
}

TEST(AddCalibrationView, AnEntryWithoutABoardIsNotUsed)
{
    for (const int method : {kMethodZhang, kMethodFov}) {
        Calibrator calibrator;
        calibrator.method = method;
        ImageEntry entry = renderedEntry(2);
        ASSERT_TRUE(entry.found);
        // The flag decides, not the presence of corners: stale ones must not enter the fit under
        // either method.
        entry.found = false;  // corners from an earlier run stay in the entry

        EXPECT_FALSE(addCalibrationView(calibrator, entry));
        EXPECT_TRUE(calibrator.zhangCorners.empty());
        EXPECT_TRUE(calibrator.gridImages.empty());
    }
}

TEST(AddCalibrationView, ZhangKeepsACopyOfTheCorners)
{
    Calibrator calibrator;
    calibrator.method = kMethodZhang;
    ImageEntry entry = renderedEntry(2);
    ASSERT_TRUE(entry.found);
    const std::vector<cv::Point2f> detected = entry.corners;

    EXPECT_TRUE(addCalibrationView(calibrator, entry));
    // Overwrites the entry after it was added. If the calibrator shared the entry's corners, the
    // comparison with the earlier copy would fail.
    entry.corners.assign(3, cv::Point2f(0.0f, 0.0f));  // a later detection

    ASSERT_EQ(calibrator.zhangCorners.size(), 1u);
    EXPECT_EQ(calibrator.zhangCorners[0], detected);
    EXPECT_TRUE(calibrator.gridImages.empty());
}

TEST(AddCalibrationView, FovKeepsTheRebuiltGridOfAFoundBoard)
{
    Calibrator calibrator;
    calibrator.method = kMethodFov;
    const ImageEntry entry = renderedEntry(2);
    ASSERT_TRUE(entry.found);

    EXPECT_TRUE(addCalibrationView(calibrator, entry));

    ASSERT_EQ(calibrator.gridImages.size(), 1u);
    // Rebuilding may find more corners than the detector did, but must not end with fewer.
    EXPECT_GE(calibrator.gridImages[0].corners.size(), entry.corners.size());
    EXPECT_TRUE(calibrator.zhangCorners.empty());
    // The first pose puts the board in front of the camera.
    EXPECT_GT(calibrator.gridImages[0].pose.translation[2], 0.0);
}

TEST(AddCalibrationView, FovCountsAFoundBoardEvenWhenItsGridIsRejected)
{
    Calibrator calibrator;
    calibrator.method = kMethodFov;
    ImageEntry entry = renderedEntry(2);
    // Corners that claim a board where the paper is blank.
    entry.picture = cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(200));

    // The return value says that the entry held a board, not that a grid was stored. Code that
    // needs the number of usable FOV views has to look at gridImages.
    EXPECT_TRUE(addCalibrationView(calibrator, entry));
    EXPECT_TRUE(calibrator.gridImages.empty());
}

TEST(ResultText, ZhangSixDecimalsPerLineOrFailed)
{
    ZhangResult result;
    result.rms = 0.25;
    result.fx = 512.5;
    result.fy = 510.0;
    result.cx = 320.125;
    result.cy = 240.0;
    result.k1 = -0.1;
    result.k2 = 0.015;
    result.p1 = 0.0;
    result.p2 = -0.0005;
    // The separator stands between lines and not after the last one, so the text ends with the p2
    // value.
    EXPECT_EQ(zhangResultText(result, "\r\n"),
              "rms = 0.250000\r\nfx = 512.500000\r\nfy = 510.000000\r\ncx = 320.125000\r\n"
              "cy = 240.000000\r\nk1 = -0.100000\r\nk2 = 0.015000\r\np1 = 0.000000\r\n"
              "p2 = -0.000500");
    EXPECT_EQ(zhangResultText(result, "\n"),
              "rms = 0.250000\nfx = 512.500000\nfy = 510.000000\ncx = 320.125000\n"
              "cy = 240.000000\nk1 = -0.100000\nk2 = 0.015000\np1 = 0.000000\np2 = -0.000500");

    // -0.5 shows that a negative error other than -1 fails too. NaN needs its own case because it
    // compares false with every number, so a plain "rms < 0" test would let it through.
    for (const double failed : {-1.0, -0.5, kNaN}) {
        result.rms = failed;
        EXPECT_FALSE(result.succeeded());
        EXPECT_EQ(zhangResultText(result, "\r\n"), "failed!");
    }
    // Zero is the boundary and counts as success: a perfect fit is not a failure.
    result.rms = 0.0;
    EXPECT_TRUE(result.succeeded());
}

// One rule says whether a fit gave a camera, for the window and the front
// end alike: a parameter or an error that is not finite is a failure, never
// a "nan" line in the result box.
TEST(ResultText, ALensResultWithANumberThatIsNotFiniteFailed)
{
    CalibrationResult result;
    result.method = kMethodDoubleSphere;
    result.rms = 0.125;
    // Names and parameters are matched by position, so both lists need the same order; index 4,
    // which the broken cases overwrite, is xi.
    result.parameterNames = {"fx", "fy", "cx", "cy", "xi", "alpha"};
    result.parameters = {300.0, 301.0, 320.0, 240.0, -0.2, 0.6};
    EXPECT_TRUE(calibrationSucceeded(result));
    EXPECT_EQ(lensResultText(result, "\n"), "rms = 0.125000\nfx = 300.000000\nfy = 301.000000\ncx = 320.000000\n"
                                            "cy = 240.000000\nxi = -0.200000\nalpha = 0.600000");
    struct Case {
        const char* what;
        double rms;
        double xi;
    };
    for (const Case& c : {Case{"rms not a number", kNaN, -0.2}, Case{"rms negative", -1.0, -0.2},
                          Case{"rms infinite", HUGE_VAL, -0.2}, Case{"a parameter not a number", 0.125, kNaN},
                          Case{"a parameter infinite", 0.125, -HUGE_VAL}}) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy of the good result, so exactly the listed value can
        // cause the failure.
        CalibrationResult broken = result;
        broken.rms = c.rms;
        broken.parameters[4] = c.xi;
        EXPECT_FALSE(calibrationSucceeded(broken));
        EXPECT_EQ(lensResultText(broken, "\n"), "failed!");
    }
    // A result that no fit has filled in must not pass as a camera.
    EXPECT_FALSE(calibrationSucceeded(CalibrationResult()));
}

TEST(ResultText, FovShowsFractionsTimesThePictureSize)
{
    Calibrator calibrator;
    calibrator.imageWidth = 800;
    calibrator.imageHeight = 600;
    calibrator.rms = 0.3125;
    // With an 800 x 600 picture the text shows 0.6 * 800 = 480, 0.8 * 600 = 480, 0.5 * 800 = 400
    // and 0.25 * 600 = 150. w has no pixel unit and is printed unscaled.
    calibrator.camera.fx = 0.6;
    calibrator.camera.fy = 0.8;
    calibrator.camera.cx = 0.5;
    calibrator.camera.cy = 0.25;
    calibrator.camera.w = 0.875;

    // cx and cy are W·cx and H·cy, not the half-pixel shifted centre.
    EXPECT_EQ(fovResultText(calibrator, "\r\n"),
              "rms = 0.312500\r\nfx = 480.000000\r\nfy = 480.000000\r\ncx = 400.000000\r\n"
              "cy = 150.000000\r\nw = 0.875000");
    EXPECT_EQ(fovResultText(calibrator, "\n"),
              "rms = 0.312500\nfx = 480.000000\nfy = 480.000000\ncx = 400.000000\n"
              "cy = 150.000000\nw = 0.875000");
}

TEST(FovCalibrationStep, ZeroDistortionPinsWToZeroWhileTheRestMoves)
{
    for (const bool zeroDistortion : {false, true}) {
        SCOPED_TRACE(zeroDistortion ? "zero distortion" : "with distortion");
        Calibrator calibrator;
        GridSetup setup;
        setup.zeroDistortion = zeroDistortion;
        const ImageEntry first = renderedEntry(2);
        // Has to precede the two views below: preparing for FOV empties gridImages and would
        // discard them.
        prepareCalibrator(calibrator, kMethodFov, setup, first.picture);
        ASSERT_TRUE(addCalibrationView(calibrator, first));
        ASSERT_TRUE(addCalibrationView(calibrator, renderedEntry(5)));
        ASSERT_EQ(calibrator.gridImages.size(), 2u);
        // Even a w that something else changed is pinned again by the step.
        calibrator.camera.w = 0.2;
        calibrator.camera.recompute();
        const double fxBefore = calibrator.camera.fx;

        for (int step = 0; step < 3; ++step) {
            runFovCalibrationStep(calibrator);
            EXPECT_TRUE(std::isfinite(calibrator.rms));
            // Comparing two booleans tests both directions: w is exactly 0 after each step when
            // pinned, and must not be 0 when distortion is allowed.
            EXPECT_EQ(calibrator.camera.w == 0.0, zeroDistortion) << calibrator.camera.w;
        }
        // Guards against a step that pins w by doing nothing at all: the focal length still has to
        // move.
        EXPECT_NE(calibrator.camera.fx, fxBefore);
        const std::string text = fovResultText(calibrator, "\n");
        // Takes what follows the last newline, which is the w line, so the shown text is held to
        // the same rule as the camera.
        EXPECT_EQ(text.substr(text.rfind('\n') + 1) == "w = 0.000000", zeroDistortion) << text;
    }
}

}  // namespace

// The FOV loop's convergence mark: ten quiet steps in a row, where quiet is a
// move of at most 1e-6 of each camera parameter's size (sizes under 1 count
// as 1); a larger move or a NaN starts the count again.
TEST(FovConvergence, TenQuietStepsInARow)
{
    struct Case {
        const char* name;
        std::vector<double> fxSeries;  // fx after each step; the other parameters stay
        bool converged;
    };
    // The first state has nothing to be compared with, so eleven states make ten moves.
    const std::vector<double> still(11, 0.9);
    // The drift adds up to 9e-6 over the series, well past the limit, yet it converges: each state
    // is measured against the one before it, not against the first.
    std::vector<double> creeping(11, 0.9);
    for (size_t i = 0; i < creeping.size(); ++i)
        creeping[i] += 0.9e-6 * double(i);  // moves just under the limit
    std::vector<double> jolt = still;
    // The jump up and the return at index 7 both exceed 1e-6, so only three quiet moves (7 to 10)
    // follow.
    jolt[6] += 1.1e-6;
    std::vector<double> withNan = still;
    // The moves into and out of index 3 are both NaN, which leaves six quiet ones, from index 4 to
    // 10.
    withNan[3] = std::nan("");
    const Case cases[] = {
        {"eleven equal states: ten quiet steps", still, true},
        {"ten equal states: nine", std::vector<double>(10, 0.9), false},
        {"moves under the limit", creeping, true},
        {"one move over the limit", jolt, false},
        {"a NaN", withNan, false},
    };
    for (const Case& c : cases) {
        FovConvergence convergence;
        FovCamera camera;
        bool converged = false;
        for (double fx : c.fxSeries) {
            camera.fx = fx;
            // Keeps the answer of the last update, so a case passes on where its series ends.
            converged = convergence.update(camera);
        }
        EXPECT_EQ(converged, c.converged) << c.name;
        // steps() counts the updates, including those that restart the quiet count.
        EXPECT_EQ(convergence.steps(), int(c.fxSeries.size())) << c.name;
    }
}
