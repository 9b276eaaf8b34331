/*
 * Checks that calibrating the FOV lens model gets back a lens known in advance. Corners come from
 * two sources: boards rendered to pictures and run through the detector, and exact projections
 * with no picture behind them. startFov sets up a Calibrator for the lens's picture size, views
 * are added next, and runFovStep is then repeated while the tests watch the camera and rms. That
 * order matters, because a view gets its starting pose through the camera as it stands when it is
 * added. The remaining tests cover a negative w, a broken pose, an empty view list and unusable
 * pictures.
 */
#include "calib/Calibrator.h"
#include "calib/Detection.h"
#include "fov/Measurement.h"

#include "tests/support/FovBoardRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// FovCamera and FovLens hold focal lengths and centre as fractions of the picture size: fx 0.55 at
// 640 pixels wide is 352 pixels. In pixels, one tolerance fits all four values.
struct Recovered {
    double fx, fy, cx, cy, w;  // pixels, except w
};

Recovered inPixels(const FovCamera& camera, const cv::Size& size)
{
    return {camera.fx * size.width, camera.fy * size.height, camera.cx * size.width,
            camera.cy * size.height, camera.w};
}

// Both sides are scaled by truth.size, so the calibrator must have been started with the same lens
// size. The checks do not stop the test, so the printed line shows all five differences even when
// one is out of tolerance.
void expectLens(const FovCamera& camera, const FovLens& truth, double pixelTolerance,
                double wTolerance)
{
    const Recovered got = inPixels(camera, truth.size);
    const Recovered want = {truth.fx * truth.size.width, truth.fy * truth.size.height,
                            truth.cx * truth.size.width, truth.cy * truth.size.height, truth.w};
    EXPECT_NEAR(got.fx, want.fx, pixelTolerance);
    EXPECT_NEAR(got.fy, want.fy, pixelTolerance);
    EXPECT_NEAR(got.cx, want.cx, pixelTolerance);
    EXPECT_NEAR(got.cy, want.cy, pixelTolerance);
    EXPECT_NEAR(got.w, want.w, wTolerance);
    std::printf("recovered fx %.4f (%+.4f)  fy %.4f (%+.4f)  cx %.4f (%+.4f)  cy %.4f (%+.4f)  "
                "w %.6f (%+.6f)\n",
                got.fx, got.fx - want.fx, got.fy, got.fy - want.fy, got.cx, got.cx - want.cx,
                got.cy, got.cy - want.cy, got.w, got.w - want.w);
}

// Ten pictures of a 6 x 9 board through the lens, detected as the program
// detects them.
std::vector<ImageEntry> detectedViews(const FovLens& lens, uint64_t seed)
{
    const ChessboardTarget board = fovTestBoard(6, 9);
    std::vector<ImageEntry> entries;
    for (const cv::Affine3d& pose : fovBoardPoses(board, lens, 10, seed)) {
        // The seed moves on with the view: a call with seed 21 renders its ten pictures with 21 to
        // 30.
        const FovBoardView view = renderFovBoard(board, lens, pose, 0.7, 1.0, seed + entries.size());
        ImageEntry entry;
        entry.picture = view.picture;
        storeDetection(entry, detectChessboardCorners(view.picture, board.gridRows, board.gridCols));
        // Entries are kept whether or not the board was found, so callers have to look at found
        // themselves.
        entries.push_back(entry);
    }
    return entries;
}

// resetForMethod comes last because it has to see the size, method and flag set before it: with
// zeroDistortion on, w is expected to be 0 as soon as this returns.
void startFov(Calibrator& calibrator, const FovLens& lens, bool zeroDistortion)
{
    calibrator.imageWidth = lens.size.width;
    calibrator.imageHeight = lens.size.height;
    calibrator.method = 1;
    calibrator.zeroDistortion = zeroDistortion;
    calibrator.resetForMethod();
}

TEST(FovCalibrationTest, RecoversAKnownFovLensFromRenderedPictures)
{
    const FovLens truth;  // fx 0.55, fy 0.74, cx 0.505, cy 0.49, w 0.9 at 640 x 480
    const std::vector<ImageEntry> entries = detectedViews(truth, 21);
    ASSERT_EQ(entries.size(), 10u);

    Calibrator calibrator;
    startFov(calibrator, truth, false);
    for (const ImageEntry& entry : entries) {
        // addFovView drops entries whose board was not found, so this names a missed detection
        // before the count below falls short.
        ASSERT_TRUE(entry.found);
        calibrator.addFovView(entry);
    }
    ASSERT_EQ(calibrator.gridImages.size(), 10u);
    for (const GridImage& view : calibrator.gridImages) {
        // A 6 x 9 board has 5 x 8 = 40 inner corners, and a positive z puts the board in front of
        // the camera.
        EXPECT_EQ(view.corners.size(), 40u);
        EXPECT_GT(view.pose.translation[2], 0.0);
    }

    for (int step = 0; step < 500; ++step)
        calibrator.runFovStep();
    std::printf("rms after 500 steps: %.5f px\n", calibrator.rms);
    EXPECT_LT(calibrator.rms, 0.1);
    expectLens(calibrator.camera, truth, 0.5, 0.005);
}

TEST(FovCalibrationTest, ZeroDistortionHoldsWAtExactlyZero)
{
    // The rendered lens has no distortion either, so holding w at 0 costs nothing in fit and the
    // other four values can still reach the truth.
    FovLens truth;
    truth.w = 0.0;
    const std::vector<ImageEntry> entries = detectedViews(truth, 33);

    Calibrator calibrator;
    startFov(calibrator, truth, true);
    EXPECT_EQ(calibrator.camera.w, 0.0);
    for (const ImageEntry& entry : entries)
        calibrator.addFovView(entry);
    ASSERT_EQ(calibrator.gridImages.size(), 10u);

    const double startFx = calibrator.camera.fx;
    for (int step = 0; step < 500; ++step) {
        // As the calibration command does before every step.
        calibrator.camera.w = 0.0;
        calibrator.camera.recompute();
        calibrator.runFovStep();
        ASSERT_EQ(calibrator.camera.w, 0.0) << "step " << step;
    }
    // w would also stay at 0 if the step did nothing; a changed fx shows that the rest of the
    // camera is still being solved.
    EXPECT_NE(calibrator.camera.fx, startFx);
    std::printf("rms after 500 steps: %.5f px\n", calibrator.rms);
    EXPECT_LT(calibrator.rms, 0.1);
    // With a tolerance of 0.0, EXPECT_NEAR accepts no difference in w at all.
    expectLens(calibrator.camera, truth, 0.5, 0.0);
}

// Noise-free grids: every corner at the exact projection of its grid point
// through the lens, without pictures. The joint step must then converge to
// the truth itself.
void addExactViews(Calibrator& calibrator, const FovLens& lens, int count, uint64_t seed)
{
    const ChessboardTarget board = fovTestBoard(6, 8);
    for (const cv::Affine3d& pose : fovBoardPoses(board, lens, count, seed)) {
        GridImage view;
        // Inner corners only: 5 rows of 7, so 35 per view. The board lies in the plane z = 0 with
        // one square as the unit of length.
        for (int gy = 0; gy < board.gridRows - 1; ++gy)
            for (int gx = 0; gx < board.gridCols - 1; ++gx) {
                GridCorner corner;
                corner.gridPos = cv::Vec2i(gx, gy);
                cv::Vec2d pixel;
                projectFov(lens, pose * cv::Vec3d(gx, gy, 0.0), pixel);
                corner.imagePos = pixel;
                view.corners.push_back(corner);
            }
        // The pose is estimated through the calibrator's camera, not through the true lens, so it
        // is a first guess that the steps must improve together with the camera. startFov
        // therefore has to run before this function.
        view.initPose(calibrator.camera);
        calibrator.gridImages.push_back(view);
    }
}

// Works out the error apart from the calibrator, as a yardstick for its rms. The mean is taken per
// corner, not per coordinate: a corner off by (3, 4) pixels adds 25 to the sum and 1 to the count.
// Without measurements the result is 0/0, a NaN.
double rmsOfCurrentState(Calibrator& calibrator)
{
    double sum = 0.0;
    int count = 0;
    for (const GridImage& view : calibrator.gridImages)
        for (const Measurement& m : measureView(view, calibrator.camera)) {
            sum += m.error.dot(m.error);
            ++count;
        }
    return std::sqrt(sum / count);
}

TEST(FovCalibrationTest, JointStepConvergesOnExactGrids)
{
    FovLens truth;
    truth.w = 0.6;
    Calibrator calibrator;
    startFov(calibrator, truth, false);
    addExactViews(calibrator, truth, 6, 5);
    ASSERT_EQ(calibrator.gridImages.size(), 6u);

    // HUGE_VAL lets the first step pass the check for a falling rms.
    double previous = HUGE_VAL;
    for (int step = 0; step < 400; ++step) {
        const double before = rmsOfCurrentState(calibrator);
        calibrator.runFovStep();
        // rms describes the state the step started from.
        ASSERT_DOUBLE_EQ(calibrator.rms, before) << "step " << step;
        // A strict fall is asked of the early steps only; close to the minimum, rounding can make
        // rms stall or rise slightly.
        if (step < 20) {
            EXPECT_LT(calibrator.rms, previous) << "step " << step;
            previous = calibrator.rms;
        }
    }
    EXPECT_LT(calibrator.rms, 1e-6);
    expectLens(calibrator.camera, truth, 1e-5, 1e-7);
}

// The lens depends on w only through w², so a negative w is the same lens;
// the step reports the non-negative one.
TEST(FovCalibrationTest, DistortionParameterStaysNonNegative)
{
    FovLens truth;
    truth.w = 0.3;
    Calibrator calibrator;
    startFov(calibrator, truth, false);
    addExactViews(calibrator, truth, 5, 9);
    // The sign is flipped after the views were posed, so their starting poses do not depend on the
    // negative value.
    calibrator.camera.w = -0.3;
    calibrator.camera.recompute();
    for (int step = 0; step < 300; ++step) {
        calibrator.runFovStep();
        // Checked after each step, so a w that dips below 0 and recovers still fails.
        ASSERT_GE(calibrator.camera.w, 0.0) << "step " << step;
    }
    expectLens(calibrator.camera, truth, 1e-4, 1e-6);
}

TEST(FovCalibrationTest, BrokenPoseOfOnePictureLeavesTheOthersWorking)
{
    const FovLens truth;
    Calibrator calibrator;
    startFov(calibrator, truth, false);
    addExactViews(calibrator, truth, 6, 5);
    // One NaN in the pose spoils all errors of this view. Summed with the others it would turn rms
    // and the shared camera into NaN as well; the five intact views must be enough to reach the
    // lens.
    calibrator.gridImages[2].pose.translation[0] = std::nan("");
    for (int step = 0; step < 400; ++step)
        calibrator.runFovStep();
    EXPECT_TRUE(std::isfinite(calibrator.rms));
    expectLens(calibrator.camera, truth, 1e-4, 1e-6);
}

TEST(FovCalibrationTest, StepWithoutPicturesMovesNothing)
{
    Calibrator calibrator;
    startFov(calibrator, FovLens(), false);
    const FovCamera before = calibrator.camera;
    calibrator.runFovStep();
    // With nothing to average rms is NaN rather than 0, which would look like a perfect fit. Code
    // that shows or compares rms has to expect this.
    EXPECT_TRUE(std::isnan(calibrator.rms));
    EXPECT_EQ(calibrator.camera.fx, before.fx);
    EXPECT_EQ(calibrator.camera.fy, before.fy);
    EXPECT_EQ(calibrator.camera.cx, before.cx);
    EXPECT_EQ(calibrator.camera.cy, before.cy);
    EXPECT_EQ(calibrator.camera.w, before.w);
}

TEST(FovCalibrationTest, AddFovViewKeepsOnlyUsablePictures)
{
    const FovLens lens;
    const ChessboardTarget board = fovTestBoard(6, 9);
    const FovBoardView view = renderFovBoard(board, lens, fovBoardPoses(board, lens, 1, 2)[0]);
    ImageEntry entry = foundEntry(view.picture, perturbedCorners(view.truth, 0.3, 1));

    Calibrator calibrator;
    startFov(calibrator, lens, false);
    ImageEntry notFound = entry;
    notFound.found = false;
    calibrator.addFovView(notFound);
    // The corner positions here are good but the picture is flat grey, so the entry must be turned
    // down because of its pixels, not its found flag.
    calibrator.addFovView(foundEntry(cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(128)),
                                     entry.corners));
    EXPECT_TRUE(calibrator.gridImages.empty());

    calibrator.addFovView(entry);
    ASSERT_EQ(calibrator.gridImages.size(), 1u);
    // Posed through the camera as it stood: the board in front of it.
    EXPECT_GT(calibrator.gridImages[0].pose.translation[2], 0.0);
    EXPECT_NE(calibrator.gridImages[0].pose.translation, cv::Vec3d(0, 0, 0));

    calibrator.resetFov();
    EXPECT_TRUE(calibrator.gridImages.empty());
}

}  // namespace
