/*
 * Checks that the calibrator recovers a known FOV lens, first from rendered and detected pictures
 * and then from exact projected corners. A test sets up its own calibrator through startFov, adds
 * views, repeats runFovStep and compares the camera with the lens that made the views. Setup has
 * to come before the views, because each new view gets its starting pose from the calibrator's
 * current camera. Further tests compare one step with a plain dense solve, cover empty, rejected
 * and broken input, and compare grids built on several threads with serial ones. No state is
 * shared between tests.
 */
#include "capture/Detection.h"
#include "fit/Calibrator.h"
#include "fov/Measurement.h"

#include "tests/support/FovBoardRender.h"
#include "tests/support/NumericDiff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

namespace {

struct Recovered {
    double fx, fy, cx, cy, w;  // pixels, except w
};

// Focal lengths and centre are stored as fractions of the image size, x values by width and y
// values by height. At 640 x 480, fx 0.55 becomes 352 pixels and fy 0.74 becomes 355.2. w has no
// pixel unit and passes through unscaled.
Recovered inPixels(const FovCamera& camera, const cv::Size& size)
{
    return {camera.fx * size.width, camera.fy * size.height, camera.cx * size.width,
            camera.cy * size.height, camera.w};
}

// Compares in pixels so that one tolerance fits all four scaled parameters whatever the image
// size. The checks are non-fatal, so a miss in one parameter still lets the others be checked and
// the summary line be printed.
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
        // Adding the count of entries so far gives each picture its own seed: with seed 21 the ten
        // pictures use 21 to 30.
        const FovBoardView view = renderFovBoard(board, lens, pose, 0.7, 1.0, seed + entries.size());
        ImageEntry entry;
        entry.picture = view.picture;
        storeDetection(entry, detectChessboardCorners(view.picture, board.gridRows, board.gridCols));
        entries.push_back(entry);
    }
    return entries;
}

// The reset comes last, after size, method and flag are in place. With zeroDistortion set, one
// test expects w to be exactly 0 straight after this call, before any step has run.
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
        // Stops at a missed detection here, where the cause is plain; otherwise it would show up
        // only as a grid missing from the count below.
        ASSERT_TRUE(entry.found);
        calibrator.addFovView(entry);
    }
    ASSERT_EQ(calibrator.gridImages.size(), 10u);
    for (const GridImage& view : calibrator.gridImages) {
        // A board of 6 x 9 squares has 5 x 8 = 40 inner corners, so each grid must be complete.
        EXPECT_EQ(view.corners.size(), 40u);
        EXPECT_GT(view.pose.translation[2], 0.0);
    }

    // A step applies only a tenth of its solved change, so the fit closes in gradually and needs
    // hundreds of steps. Near the solution the remaining error shrinks by a factor of 0.9 per step
    // at best.
    for (int step = 0; step < 500; ++step)
        calibrator.runFovStep();
    std::printf("rms after 500 steps: %.5f px\n", calibrator.rms);
    EXPECT_LT(calibrator.rms, 0.1);
    expectLens(calibrator.camera, truth, 0.5, 0.005);
}

// With zeroDistortion set, w has to stay at exactly 0 while the other four parameters are still
// fitted.
TEST(FovCalibrationTest, ZeroDistortionHoldsWAtExactlyZero)
{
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
        // Each place in these tests that writes w by hand calls recompute() before the camera is
        // used again.
        calibrator.camera.recompute();
        calibrator.runFovStep();
        ASSERT_EQ(calibrator.camera.w, 0.0) << "step " << step;
    }
    // Shows that the steps really moved the camera; a solver that changed nothing would also pass
    // the check on w.
    EXPECT_NE(calibrator.camera.fx, startFx);
    std::printf("rms after 500 steps: %.5f px\n", calibrator.rms);
    EXPECT_LT(calibrator.rms, 0.1);
    // A w tolerance of 0.0 accepts only exact equality with the true value, which is 0 here.
    expectLens(calibrator.camera, truth, 0.5, 0.0);
}

// Noise-free grids: every corner at the exact projection of its grid point
// through the lens, without pictures. The joint step must then converge to
// the truth itself.
void addExactViews(Calibrator& calibrator, const FovLens& lens, int count, uint64_t seed)
{
    // 6 x 8 squares give 5 x 7 = 35 inner corners per view.
    const ChessboardTarget board = fovTestBoard(6, 8);
    for (const cv::Affine3d& pose : fovBoardPoses(board, lens, count, seed)) {
        GridImage view;
        for (int gy = 0; gy < board.gridRows - 1; ++gy)
            for (int gx = 0; gx < board.gridCols - 1; ++gx) {
                GridCorner corner;
                corner.gridPos = cv::Vec2i(gx, gy);
                cv::Vec2d pixel;
                // Board coordinates are the grid indices themselves with z = 0, so one square has
                // side 1 and pose translations are measured in squares.
                projectFov(lens, pose * cv::Vec3d(gx, gy, 0.0), pixel);
                corner.imagePos = pixel;
                view.corners.push_back(corner);
            }
        // The pose starts from the calibrator's camera, not from the true lens, so the fit begins
        // with a real error to remove. The camera therefore has to be set up before this function
        // is called.
        view.initPose(calibrator.camera);
        calibrator.gridImages.push_back(view);
    }
}

// Divides by the number of measurements, not by the number of coordinates: a single corner off by
// (3, 4) gives sqrt(25 / 1) = 5. With no measurements this is 0.0 / 0, which is NaN.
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

    // Starts at infinity so that the first comparison passes with any finite rms.
    double previous = HUGE_VAL;
    for (int step = 0; step < 400; ++step) {
        const double before = rmsOfCurrentState(calibrator);
        calibrator.runFovStep();
        // rms describes the state the step started from.
        ASSERT_DOUBLE_EQ(calibrator.rms, before) << "step " << step;
        // A strict fall is asked only of the first 20 steps. Later the error approaches rounding
        // level, where it may go either way from one step to the next.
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
    // Starts from the mirrored value, set after the views are added so that their poses come from
    // the camera as startFov left it. The fit must end at +0.3, since expectLens would reject
    // -0.3.
    calibrator.camera.w = -0.3;
    calibrator.camera.recompute();
    for (int step = 0; step < 300; ++step) {
        calibrator.runFovStep();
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
    // One NaN summed into the shared camera equations would spread to all five camera parameters
    // and from there to the other poses. The remaining five exact views must still bring the
    // camera to the truth.
    calibrator.gridImages[2].pose.translation[0] = std::nan("");
    for (int step = 0; step < 400; ++step)
        calibrator.runFovStep();
    EXPECT_TRUE(std::isfinite(calibrator.rms));
    expectLens(calibrator.camera, truth, 1e-4, 1e-6);
}

// The damped normal equations I + Σ JᵀJ, Σ Jᵀe of all pictures as one dense
// matrix, each measurement's two rows scattered into its picture's six pose
// columns and the camera's five, solved by LU: the step without any use of
// the block structure. Order: every picture's twist, then fx, fy, cx, cy, w.
cv::Mat denseStep(const std::vector<GridImage>& views, FovCamera camera)
{
    // Six unknowns per picture plus five for the camera: 10 pictures give n = 65, where picture 3
    // owns columns 18 to 23 and the camera columns 60 to 64.
    const int n = 6 * int(views.size()) + 5;
    // Starting from the identity adds 1 to each diagonal entry and keeps the system solvable when
    // a Jacobian column is all zero. For w = 0 that unknown's equation reduces to 1 * x = 0, so
    // its change is 0.
    cv::Mat normal = cv::Mat::eye(n, n, CV_64F);
    cv::Mat rhs = cv::Mat::zeros(n, 1, CV_64F);
    for (std::size_t i = 0; i < views.size(); ++i) {
        // Maps the 11 local entries of a measurement row to global columns: 0 to 5 are this
        // picture's pose and 6 to 10 the camera. Two pictures are thus coupled only through the
        // camera columns.
        int columns[11];
        for (int k = 0; k < 6; ++k)
            columns[k] = 6 * int(i) + k;
        for (int k = 0; k < 5; ++k)
            columns[6 + k] = n - 5 + k;
        for (const Measurement& m : measureView(views[i], camera))
            for (int r = 0; r < 2; ++r) {
                double row[11];
                for (int k = 0; k < 6; ++k)
                    row[k] = m.poseJacobian(r, k);
                for (int k = 0; k < 5; ++k)
                    row[6 + k] = m.cameraJacobian(r, k);
                for (int a = 0; a < 11; ++a) {
                    rhs.at<double>(columns[a]) += row[a] * m.error[r];
                    for (int b = 0; b < 11; ++b)
                        normal.at<double>(columns[a], columns[b]) += row[a] * row[b];
                }
            }
    }
    cv::Mat delta;
    // A fatal ASSERT needs a function returning void, so a failed solve is recorded here and the
    // function still returns.
    EXPECT_TRUE(cv::solve(normal, rhs, delta, cv::DECOMP_LU));
    return delta;
}

// Lays out the structured result in the same order as denseStep, so the two can be compared entry
// by entry. The matrix starts uninitialised, and the two loops together fill all of its rows.
cv::Mat stacked(const FovStepDelta& delta)
{
    cv::Mat all(6 * int(delta.poses.size()) + 5, 1, CV_64F);
    for (std::size_t i = 0; i < delta.poses.size(); ++i)
        for (int k = 0; k < 6; ++k)
            all.at<double>(6 * int(i) + k) = delta.poses[i][k];
    for (int k = 0; k < 5; ++k)
        all.at<double>(all.rows - 5 + k) = delta.camera[k];
    return all;
}

// Checks the step in two stages: solveFovStep must agree with the dense solve within rounding, and
// runFovStep must then apply exactly a tenth of that solution.
TEST(FovCalibrationTest, StructuredStepEqualsTheDenseSolve)
{
    // Relative to each entry, with a floor of the same fraction of the
    // step's largest entry: entries near zero carry the rounding of the
    // large ones.
    constexpr double kRelativeTolerance = 1e-9;
    struct Case {
        const char* name;
        int pictures;
        bool zeroDistortion;
    };
    const Case cases[] = {
        {"10 pictures", 10, false},
        {"100 pictures", 100, false},
        // w = 0 takes the distortion column out of every Jacobian.
        {"10 pictures without distortion", 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FovLens truth;
        truth.w = 0.6;
        Calibrator calibrator;
        startFov(calibrator, truth, c.zeroDistortion);
        // The true lens keeps w = 0.6 here, so this case cannot fit exactly. That does not matter,
        // because the test compares two solutions of the same equations and not the recovered
        // lens.
        if (c.zeroDistortion) {
            calibrator.camera.w = 0.0;
            calibrator.camera.recompute();
        }
        addExactViews(calibrator, truth, c.pictures, 40 + c.pictures);
        ASSERT_EQ(int(calibrator.gridImages.size()), c.pictures);
        // One joint step first, so that the poses and the camera are no
        // longer where the picture set started them.
        calibrator.runFovStep();

        const cv::Mat dense = denseStep(calibrator.gridImages, calibrator.camera);
        // Solves on a copy of the camera, so the calibrator's own camera still holds the starting
        // state when runFovStep repeats the solve below.
        FovCamera camera = calibrator.camera;
        const FovStepDelta delta = solveFovStep(calibrator.gridImages, camera);
        ASSERT_EQ(int(delta.poses.size()), c.pictures);
        double largest = 0.0;
        cv::minMaxLoc(cv::abs(dense), nullptr, &largest);
        // Makes sure there is a real step to compare; with a change close to zero, agreement would
        // prove little.
        ASSERT_GT(largest, 1e-3);
        // With a largest entry of 0.5 the absolute floor is 5e-10, which lets tiny entries differ
        // by that much.
        EXPECT_MATX_NEAR(stacked(delta), dense, kRelativeTolerance, kRelativeTolerance * largest);
        if (c.zeroDistortion) {
            EXPECT_EQ(delta.camera[4], 0.0);
        }
        EXPECT_DOUBLE_EQ(delta.rms, rmsOfCurrentState(calibrator));

        // The step moves every pose on the left and the camera by a tenth
        // of it.
        std::vector<RigidTransform> expectedPoses;
        // The expected poses must be worked out before runFovStep, which overwrites the poses they
        // start from.
        for (std::size_t i = 0; i < delta.poses.size(); ++i)
            expectedPoses.push_back(compose(RigidTransform::exponential(0.1 * delta.poses[i]),
                                            calibrator.gridImages[i].pose));
        const cv::Vec<double, 5> before(calibrator.camera.fx, calibrator.camera.fy,
                                        calibrator.camera.cx, calibrator.camera.cy,
                                        calibrator.camera.w);
        calibrator.runFovStep();
        EXPECT_EQ(calibrator.rms, delta.rms);
        const cv::Vec<double, 5> after(calibrator.camera.fx, calibrator.camera.fy,
                                       calibrator.camera.cx, calibrator.camera.cy,
                                       calibrator.camera.w);
        // Exact equality, not a tolerance: the step has to do this same arithmetic on the same
        // solution, down to the last bit.
        EXPECT_EQ(after, before + 0.1 * delta.camera);
        for (std::size_t i = 0; i < expectedPoses.size(); ++i) {
            EXPECT_EQ(calibrator.gridImages[i].pose.rotation, expectedPoses[i].rotation) << i;
            EXPECT_EQ(calibrator.gridImages[i].pose.translation, expectedPoses[i].translation) << i;
        }
    }
}

TEST(FovCalibrationTest, StepWithoutPicturesMovesNothing)
{
    Calibrator calibrator;
    startFov(calibrator, FovLens(), false);
    const FovCamera before = calibrator.camera;
    calibrator.runFovStep();
    // With nothing measured the rms is NaN, which cannot be mistaken for the 0 of a perfect fit.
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
    // Uses the true corners with a small disturbance in place of a detection, so this test does
    // not depend on the detector.
    ImageEntry entry = foundEntry(view.picture, perturbedCorners(view.truth, 0.3, 1));

    Calibrator calibrator;
    startFov(calibrator, lens, false);
    // Differs from the usable entry only in the flag, so the flag alone must cause the rejection.
    ImageEntry notFound = entry;
    notFound.found = false;
    calibrator.addFovView(notFound);
    // Good corners on a uniformly grey picture: there are no edges to fit, so the picture has to
    // be turned down even though its corners are plausible.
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

// Bit for bit: every fitted number of every corner, the links and the pose.
void expectSameGrid(const GridImage& got, const GridImage& want)
{
    ASSERT_EQ(got.corners.size(), want.corners.size());
    for (std::size_t i = 0; i < got.corners.size(); ++i) {
        SCOPED_TRACE(i);
        const GridCorner& a = got.corners[i];
        const GridCorner& b = want.corners[i];
        EXPECT_EQ(a.imagePos, b.imagePos);
        EXPECT_EQ(a.edgeAngles[0], b.edgeAngles[0]);
        EXPECT_EQ(a.edgeAngles[1], b.edgeAngles[1]);
        EXPECT_EQ(a.mean, b.mean);
        EXPECT_EQ(a.gain, b.gain);
        EXPECT_EQ(a.gridPos, b.gridPos);
        for (int d = 0; d < 4; ++d)
            EXPECT_EQ(a.neighbours[d], b.neighbours[d]);
        EXPECT_EQ(a.gridSteps[0], b.gridSteps[0]);
        EXPECT_EQ(a.gridSteps[1], b.gridSteps[1]);
    }
    EXPECT_EQ(got.pose.rotation, want.pose.rotation);
    EXPECT_EQ(got.pose.translation, want.pose.translation);
}

// Builds each grid serially as a reference, then repeats the builds on four threads at once and
// demands identical results. State shared between builds could show up as a difference.
TEST(FovCalibrationTest, GridsBuiltOnSeveralThreadsAtOnceEqualSerialBuilds)
{
    const FovLens lens;
    const ChessboardTarget board = fovTestBoard(6, 9);
    std::vector<ImageEntry> entries;
    std::uint64_t seed = 60;
    for (const cv::Affine3d& pose : fovBoardPoses(board, lens, 6, 23)) {
        // Raises the seed before use, so the six pictures take 61 to 66, and the corner
        // disturbance below uses the same number as its picture.
        const FovBoardView view = renderFovBoard(board, lens, pose, 0.7, 1.0, ++seed);
        entries.push_back(foundEntry(view.picture, perturbedCorners(view.truth, 0.5, seed)));
    }
    ASSERT_EQ(entries.size(), 6u);
    // A rejected picture among them: its build ends early, while others fit.
    entries.push_back(foundEntry(cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(128)),
                                 entries[0].corners));

    Calibrator calibrator;
    startFov(calibrator, lens, false);
    std::vector<std::optional<GridImage>> serial;
    for (const ImageEntry& entry : entries)
        serial.push_back(buildFovView(entry.picture, entry.corners, entry.found, calibrator.camera));
    for (std::size_t k = 0; k + 1 < serial.size(); ++k)
        ASSERT_TRUE(serial[k]) << k;
    EXPECT_FALSE(serial.back());

    // Every thread builds every picture, each starting at a different one,
    // so that builds of different pictures and of the same picture overlap.
    constexpr int kThreads = 4;
    // All slots exist before the threads start, and each thread writes only to its own row. No
    // lock is needed and nothing is reallocated during the builds.
    std::vector<std::vector<std::optional<GridImage>>> parallel(
        kThreads, std::vector<std::optional<GridImage>>(entries.size()));
    // A starting gate: each thread counts itself in and then yields until the count reaches 0, so
    // no thread starts building before all four are running.
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            --waiting;
            while (waiting > 0)
                std::this_thread::yield();
            for (std::size_t j = 0; j < entries.size(); ++j) {
                // With 7 entries, threads 0 to 3 start at pictures 0, 2, 4 and 6, and the modulo
                // wraps each one round through all seven. Thread 3 thus begins with the rejected
                // picture.
                const std::size_t k = (j + std::size_t(t) * 2) % entries.size();
                parallel[t][k] = buildFovView(entries[k].picture, entries[k].corners,
                                              entries[k].found, calibrator.camera);
            }
        });
    // Joining makes the threads' results visible here, so they may be read without further
    // synchronisation.
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < kThreads; ++t)
        for (std::size_t k = 0; k < entries.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "thread " << t << ", picture " << k);
            // Fatal, so that the dereference below happens only when both builds produced a grid.
            ASSERT_EQ(bool(parallel[t][k]), bool(serial[k]));
            if (serial[k])
                expectSameGrid(*parallel[t][k], *serial[k]);
        }

    // The calibrator keeps exactly the grids that were built.
    for (const ImageEntry& entry : entries)
        calibrator.addFovView(entry);
    // Only the last entry is rejected, so index k means the same picture in gridImages and in
    // serial. A rejected picture placed earlier would shift the two lists against each other.
    ASSERT_EQ(calibrator.gridImages.size(), entries.size() - 1);
    for (std::size_t k = 0; k < calibrator.gridImages.size(); ++k)
        expectSameGrid(calibrator.gridImages[k], *serial[k]);
}

}  // namespace
