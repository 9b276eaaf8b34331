#include "capture/Detection.h"
#include "export/CalibrationReport.h"
#include "results/CalibrationResult.h"
#include "session/CalibrationCommand.h"
#include "tests/support/ChessboardRender.h"
#include "tests/support/FovBoardRender.h"
#include "tests/support/JsonReadBack.h"
#include "tests/support/LensTruth.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

ChessboardTarget smallBoard()
{
    ChessboardTarget board = fovTestBoard(5, 7);
    board.marginSquares = 0.5;
    return board;
}
const BoardPoseRange kEverywhere{1.0, 0.25, 0.5, 12.0};

// Pictures of a 5 x 7 board of unit squares through a lens, detected as the
// program detects them.
struct LensSet {
    RenderLens lens;
    cv::Size size;
    // Small, on a narrow paper margin, so that boards reach into the
    // picture's corners.
    ChessboardTarget board = smallBoard();
    std::vector<ImageEntry> entries;
    // The same pictures with the render's exact corners: what the model
    // can do when the detector adds nothing.
    std::vector<ImageEntry> exact;
};

LensSet renderSet(const RenderLens& lens, cv::Size size, double focalPx, int count, uint64_t seed)
{
    LensSet set;
    set.lens = lens;
    set.size = size;
    uint64_t noiseSeed = seed;
    for (const cv::Affine3d& pose : lensBoardPoses(set.board, lens, size, focalPx, count, seed, kEverywhere)) {
        ImageEntry entry;
        const FovBoardView view = renderLensBoard(set.board, lens, size, pose, 0.7, 1.0, noiseSeed++);
        entry.picture = view.picture;
        storeDetection(entry, detectChessboardCorners(entry.picture, set.board.gridRows, set.board.gridCols));
        if (!entry.found)
            continue;
        set.entries.push_back(entry);
        entry.corners.assign(view.truth.begin(), view.truth.end());
        set.exact.push_back(entry);
    }
    return set;
}

CalibrationResult calibrate(int method, const LensSet& set, bool exactCorners = false, bool zeroDistortion = false)
{
    Calibrator calibrator;
    GridSetup setup;
    setup.gridRows = set.board.gridRows;
    setup.gridCols = set.board.gridCols;
    setup.cellSizeMm = set.board.squareSize;
    setup.zeroDistortion = zeroDistortion;
    prepareCalibrator(calibrator, method, setup, cv::Mat(set.size, CV_8UC3));
    for (const ImageEntry& entry : exactCorners ? set.exact : set.entries)
        addCalibrationView(calibrator, entry);
    return cornerCalibrationResult(calibrator, viewNames(set.entries.size()));
}

// A method against Zhang on one set, both from the exact corners (the
// models alone, over the whole picture, the corners no board reached
// included) and from the detector's (where the boards were seen: beyond,
// the fit only extrapolates; the library's corner refinement stops within
// 0.1 px, and its bias on bent corners is what the fit then follows).
struct Accuracy {
    TruthError exact, zhangExact, detected, zhangDetected;
    CalibrationResult result, zhang;  // from the detector's corners
};

Accuracy accuracyOf(int method, const LensSet& set, const RenderLens& truth, const char* what)
{
    Accuracy out;
    out.exact = errorAgainstTruth(calibrate(method, set, true), truth);
    out.zhangExact = errorAgainstTruth(calibrate(kMethodZhang, set, true), truth);
    out.result = calibrate(method, set);
    out.zhang = calibrate(kMethodZhang, set);
    out.detected = alignedErrorAgainstTruth(out.result, truth, measuredHull(out.result));
    out.zhangDetected = errorAgainstTruth(out.zhang, truth);
    std::printf("%s, %zu pictures, largest distance from the truth over the whole picture with exact corners: "
                "%s %.4f px, zhang %.2f px; with the detector's, where the boards were seen: %s %.4f px (%.4f rms, "
                "fit rms %.4f), zhang over the whole picture %.2f px\n",
                what, set.entries.size(), methodName(method), out.exact.largest, out.zhangExact.largest,
                methodName(method), out.detected.largest, out.detected.rms, out.result.rms,
                out.zhangDetected.largest);
    return out;
}

bool allFinite(const std::vector<double>& values)
{
    for (double value : values)
        if (!std::isfinite(value))
            return false;
    return true;
}

}  // namespace

// The wide lens of the FOV tests (w 0.9, about 120 degrees across the
// diagonal): Kannala-Brandt's odd polynomial in the angle follows it over
// the whole picture, corners included; Zhang's two radial terms cannot.
TEST(LensMethods, FisheyeFitsTheWideLensAcrossThePictureWhereZhangCannot)
{
    const FovLens lens;
    const RenderLens truth = fovRenderLens(lens);
    const LensSet set = renderSet(truth, lens.size, lens.fx * lens.size.width, 30, 7);
    ASSERT_GE(set.entries.size(), 16u);

    const Accuracy accuracy = accuracyOf(kMethodFisheye, set, truth, "wide lens");
    EXPECT_LT(accuracy.exact.largest, 0.1);
    EXPECT_GT(accuracy.zhangExact.largest, 100.0);
    EXPECT_LT(accuracy.detected.largest, 0.3);
    EXPECT_GT(accuracy.zhangDetected.largest, 100.0);
    const CalibrationResult& fisheye = accuracy.result;
    const CalibrationResult& zhang = accuracy.zhang;
    ASSERT_TRUE(fisheye.valid());

    // Everything a person reads of it: one line per parameter, deviations
    // for every free one, every picture used with its error and residuals.
    EXPECT_EQ(fisheye.parameterNames, (std::vector<std::string>{"fx", "fy", "cx", "cy", "k1", "k2", "k3", "k4"}));
    EXPECT_TRUE(allFinite(fisheye.stddev));
    for (double deviation : fisheye.stddev)
        EXPECT_GT(deviation, 0.0);
    EXPECT_EQ(lensResultText(fisheye, "\n"),
              std::string("rms = ") + cv::format("%f", fisheye.rms) + "\nfx = " + cv::format("%f", fisheye.parameters[0]) +
                  "\nfy = " + cv::format("%f", fisheye.parameters[1]) + "\ncx = " +
                  cv::format("%f", fisheye.parameters[2]) + "\ncy = " + cv::format("%f", fisheye.parameters[3]) +
                  "\nk1 = " + cv::format("%f", fisheye.parameters[4]) + "\nk2 = " +
                  cv::format("%f", fisheye.parameters[5]) + "\nk3 = " + cv::format("%f", fisheye.parameters[6]) +
                  "\nk4 = " + cv::format("%f", fisheye.parameters[7]));
    for (const ViewResult& view : fisheye.views) {
        EXPECT_TRUE(view.used);
        EXPECT_LT(view.rms, 0.2);
        EXPECT_EQ(view.measured.size(), view.projected.size());
    }
    EXPECT_TRUE(fisheye.notes.empty());

    // The undistorted view is the library's own fisheye map.
    const cv::Mat map = undistortionMap(fisheye, lens.size);
    cv::Mat planes[2], expected;
    cv::fisheye::initUndistortRectifyMap(fisheye.cameraMatrix, fisheye.distortion, cv::Matx33d::eye(),
                                         fisheye.cameraMatrix, lens.size, CV_32F, planes[0], planes[1]);
    cv::merge(planes, 2, expected);
    EXPECT_EQ(cv::norm(map, expected, cv::NORM_INF), 0.0);
    // And the two fits of the same pictures compare, method against method.
    const ModelDifference difference = compareModels(fisheye, zhang);
    EXPECT_GT(difference.largest, 50.0);
}

// A lens of about 185 degrees across the diagonal, through the double
// sphere's own formulas: its fit (the program's own, the library has none)
// finds the lens over the whole picture and its six parameters, where
// Zhang's polynomial is far off.
TEST(LensMethods, DoubleSphereFitsItsLensAcrossThePicture)
{
    const DoubleSphereTruth lens;
    const RenderLens truth = doubleSphereRenderLens(lens);
    const LensSet set = renderSet(truth, lens.size, lens.fx, 30, 5);
    ASSERT_GE(set.entries.size(), 16u);

    const Accuracy accuracy = accuracyOf(kMethodDoubleSphere, set, truth, "double sphere lens");
    EXPECT_LT(accuracy.exact.largest, 0.05);
    EXPECT_LT(accuracy.detected.largest, 0.3);
    EXPECT_GT(accuracy.zhangExact.largest, 50.0);
    const CalibrationResult exact = calibrate(kMethodDoubleSphere, set, true);
    ASSERT_TRUE(exact.valid());
    const std::vector<double> expected = {lens.fx, lens.fy, lens.cx, lens.cy, lens.xi, lens.alpha};
    const std::vector<double> tolerance = {0.05, 0.05, 0.05, 0.05, 1e-4, 1e-4};
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(exact.parameters[k], expected[k], tolerance[k]) << exact.parameterNames[k];

    const CalibrationResult& fitted = accuracy.result;
    ASSERT_TRUE(fitted.valid());
    EXPECT_EQ(fitted.parameterNames, (std::vector<std::string>{"fx", "fy", "cx", "cy", "xi", "alpha"}));
    EXPECT_EQ(fitted.distortion, (std::vector<double>{fitted.parameters[4], fitted.parameters[5]}));
    EXPECT_TRUE(allFinite(fitted.stddev));
    for (double deviation : fitted.stddev)
        EXPECT_GT(deviation, 0.0);
    for (const ViewResult& view : fitted.views) {
        EXPECT_TRUE(view.used);
        EXPECT_LT(view.rms, 0.2);
    }
    EXPECT_TRUE(fitted.notes.empty());
    // Every pixel of the picture has a viewing direction: nothing warns of
    // a model that stops short of it.
    for (const std::string& warning : calibrationWarnings(fitted))
        EXPECT_EQ(warning.find("no viewing direction"), std::string::npos) << warning;
    // Its undistorted view is its own projection of the pinhole's directions.
    const cv::Mat map = undistortionMap(fitted, lens.size);
    ASSERT_EQ(map.type(), CV_32FC2);
    const cv::Vec2f centre = map.at<cv::Vec2f>(lens.size.height / 2, lens.size.width / 2);
    EXPECT_LT(cv::norm(cv::Vec2d(centre[0], centre[1]) - cv::Vec2d(lens.size.width / 2, lens.size.height / 2)), 3.0);
}

// The double sphere follows the wide FOV lens of the other tests where the
// boards were seen, though it is not that lens: two parameters bend it as
// far.
TEST(LensMethods, DoubleSphereFollowsTheFovLensWhereTheBoardsWere)
{
    const FovLens lens;
    const RenderLens truth = fovRenderLens(lens);
    const LensSet set = renderSet(truth, lens.size, lens.fx * lens.size.width, 30, 7);
    ASSERT_GE(set.entries.size(), 16u);
    const CalibrationResult fitted = calibrate(kMethodDoubleSphere, set);
    ASSERT_TRUE(fitted.valid());
    const TruthError error = alignedErrorAgainstTruth(fitted, truth, measuredHull(fitted));
    std::printf("double sphere on the FOV lens: %.4f px largest, %.4f px rms where the boards were, fit rms %.4f\n",
                error.largest, error.rms, fitted.rms);
    EXPECT_LT(error.largest, 0.5);
    EXPECT_LT(fitted.rms, 0.2);
}

TEST(LensMethods, RationalFitsStrongRadialDistortionAcrossThePicture)
{
    const RadialLens lens;
    const RenderLens truth = radialRenderLens(lens);
    const LensSet set = renderSet(truth, lens.size, lens.fx, 30, 3);
    ASSERT_GE(set.entries.size(), 16u);

    const Accuracy accuracy = accuracyOf(kMethodRational, set, truth, "strong radial distortion");
    EXPECT_LT(accuracy.exact.largest, 0.1);
    EXPECT_GT(accuracy.zhangExact.largest, 1.0);
    EXPECT_LT(accuracy.detected.largest, 0.15);
    const CalibrationResult& rational = accuracy.result;
    ASSERT_TRUE(rational.valid());

    // The report carries the method and its twelve parameters by name, in order.
    const std::string json = calibrationReportJson(rational);
    EXPECT_NE(json.find("\"method\": \"rational\""), std::string::npos);
    std::string keys;
    for (const std::string& name : rational.parameterNames)
        keys += name + " ";
    EXPECT_EQ(keys, "fx fy cx cy k1 k2 p1 p2 k3 k4 k5 k6 ");
    EXPECT_TRUE(allFinite(rational.stddev));
    const cv::Mat map = undistortionMap(rational, lens.size);
    cv::Mat expected, unused;
    cv::initUndistortRectifyMap(rational.cameraMatrix, rational.distortion, cv::noArray(), rational.cameraMatrix,
                                lens.size, CV_32FC2, expected, unused);
    EXPECT_EQ(cv::norm(map, expected, cv::NORM_INF), 0.0);
}

namespace {

// Corner sets of a 6 x 9 board (26 mm squares) through a known fisheye lens,
// the library's own projection with Gaussian noise: fast, and exact about
// what the fit should give back.
struct FisheyeTruth {
    cv::Matx33d K{300, 0, 320, 0, 300, 240, 0, 0, 1};
    cv::Vec4d D{0.05, -0.01, 0.003, -0.0005};
};

std::vector<cv::Point3d> boardGrid()
{
    std::vector<cv::Point3d> grid;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 8; ++j)
            grid.emplace_back(j * 26.0, i * 26.0, 0.0);
    return grid;
}

std::vector<cv::Point2f> fisheyeCorners(const FisheyeTruth& lens, const cv::Vec3d& rotation,
                                        const cv::Vec3d& translation, double noise, cv::RNG& rng)
{
    std::vector<cv::Point2d> pixels;
    cv::fisheye::projectPoints(boardGrid(), pixels, rotation, translation, lens.K, lens.D);
    std::vector<cv::Point2f> corners;
    for (const cv::Point2d& p : pixels)
        corners.emplace_back(static_cast<float>(p.x + rng.gaussian(noise)), static_cast<float>(p.y + rng.gaussian(noise)));
    return corners;
}

// views good poses, varied near the camera.
void addGoodViews(Calibrator& calibrator, const FisheyeTruth& lens, int views, double noise, cv::RNG& rng)
{
    for (int v = 0; v < views; ++v) {
        const cv::Vec3d rotation(rng.uniform(-0.5, 0.5), rng.uniform(-0.5, 0.5), rng.uniform(-0.3, 0.3));
        const cv::Vec3d translation(rng.uniform(-150.0, 50.0), rng.uniform(-100.0, 0.0), rng.uniform(200.0, 400.0));
        calibrator.zhangCorners.push_back(fisheyeCorners(lens, rotation, translation, noise, rng));
    }
}

void prepareFisheye(Calibrator& calibrator, bool zeroDistortion = false)
{
    GridSetup setup;
    setup.gridRows = 6;
    setup.gridCols = 9;
    setup.zeroDistortion = zeroDistortion;
    prepareCalibrator(calibrator, kMethodFisheye, setup, cv::Mat(480, 640, CV_8UC3));
}

}  // namespace

// A board 10 m away and nearly edge-on: its corners are real, but its pose is
// so weakly held that the library's conditioning check throws, and names a
// good wide view instead of it. The fit leaves out that picture, by name,
// and goes on; with too few pictures left it says so instead of a number.
TEST(LensMethods, FisheyeNamesAndLeavesOutThePictureItCannotCondition)
{
    const FisheyeTruth lens;
    cv::RNG rng(1);
    Calibrator calibrator;
    prepareFisheye(calibrator);
    addGoodViews(calibrator, lens, 10, 0.1, rng);
    calibrator.zhangCorners.insert(calibrator.zhangCorners.begin() + 3,
                                   fisheyeCorners(lens, cv::Vec3d(1.5, 0, 0), cv::Vec3d(-91, -52, 20000), 0.1, rng));
    // The library on its own gives up, naming another picture.
    std::vector<std::vector<cv::Point3d>> objectPoints(calibrator.zhangCorners.size(), boardGrid());
    std::vector<std::vector<cv::Point2d>> imagePoints;
    for (const std::vector<cv::Point2f>& corners : calibrator.zhangCorners)
        imagePoints.emplace_back(corners.begin(), corners.end());
    cv::Mat K, D;
    std::vector<cv::Mat> rotations, translations;
    std::string refusal;
    try {
        cv::fisheye::calibrate(objectPoints, imagePoints, cv::Size(640, 480), K, D, rotations, translations,
                               cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC | cv::fisheye::CALIB_CHECK_COND |
                                   cv::fisheye::CALIB_FIX_SKEW);
    } catch (const cv::Exception& error) {
        refusal = error.what();
    }
    EXPECT_NE(refusal.find("CALIB_CHECK_COND"), std::string::npos);
    EXPECT_EQ(refusal.find("input array 3 "), std::string::npos) << "the library blames the right picture: " << refusal;

    const CalibrationResult result = cornerCalibrationResult(calibrator, viewNames(calibrator.zhangCorners.size()));
    ASSERT_TRUE(result.valid());
    ASSERT_EQ(result.notes.size(), 1u);
    EXPECT_EQ(result.notes[0].rfind("view3.png was left out: ", 0), 0u) << result.notes[0];
    const std::vector<std::string> warnings = calibrationWarnings(result);
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings[0], result.notes[0]);
    ASSERT_EQ(result.views.size(), 11u);
    for (std::size_t k = 0; k < result.views.size(); ++k)
        EXPECT_EQ(result.views[k].used, k != 3) << k;
    EXPECT_TRUE(allFinite(result.parameters));
    EXPECT_TRUE(allFinite(result.stddev));
    EXPECT_NEAR(result.parameters[0], 300.0, 1.0);
    EXPECT_NEAR(result.parameters[2], 320.0, 1.0);
    EXPECT_EQ(lensResultText(result, "\n").find("nan"), std::string::npos);

    // Three pictures, one of them that board: two are too few to go on.
    Calibrator few;
    prepareFisheye(few);
    addGoodViews(few, lens, 2, 0.1, rng);
    few.zhangCorners.push_back(fisheyeCorners(lens, cv::Vec3d(1.5, 0, 0), cv::Vec3d(-91, -52, 20000), 0.1, rng));
    const CalibrationResult failed = cornerCalibrationResult(few, viewNames(3));
    EXPECT_FALSE(failed.valid());
    EXPECT_EQ(lensResultText(failed, "\n"), "failed!");
    ASSERT_FALSE(failed.notes.empty());
    const std::string reasons = failed.notes.back();
    EXPECT_NE(reasons.find("fisheye"), std::string::npos) << reasons;
}

// The deviations the fisheye fit works out itself (the library gives none)
// against the spread of the parameters over noise draws.
TEST(LensMethods, FisheyeDeviationsMatchTheSpreadOverNoise)
{
    const FisheyeTruth lens;
    const int trials = 40;
    std::vector<std::vector<double>> values;
    std::vector<double> reported(8, 0.0);
    for (int trial = 0; trial < trials; ++trial) {
        cv::RNG poses(7);  // the same poses every time; only the noise moves
        cv::RNG noise(static_cast<uint64_t>(100 + trial));
        Calibrator calibrator;
        prepareFisheye(calibrator);
        for (int v = 0; v < 12; ++v) {
            const cv::Vec3d rotation(poses.uniform(-0.5, 0.5), poses.uniform(-0.5, 0.5), poses.uniform(-0.3, 0.3));
            const cv::Vec3d translation(poses.uniform(-150.0, 50.0), poses.uniform(-100.0, 0.0),
                                        poses.uniform(200.0, 400.0));
            calibrator.zhangCorners.push_back(fisheyeCorners(lens, rotation, translation, 0.2, noise));
        }
        const CalibrationResult result = cornerCalibrationResult(calibrator, viewNames(12));
        ASSERT_TRUE(result.valid());
        values.push_back(result.parameters);
        for (int k = 0; k < 8; ++k)
            reported[k] += result.stddev[k] / trials;
    }
    for (int k = 0; k < 8; ++k) {
        double mean = 0.0, spread = 0.0;
        for (const std::vector<double>& v : values)
            mean += v[k] / trials;
        for (const std::vector<double>& v : values)
            spread += (v[k] - mean) * (v[k] - mean) / (trials - 1);
        spread = std::sqrt(spread);
        std::printf("parameter %d: spread %.4g, reported %.4g (ratio %.2f)\n", k, spread, reported[k],
                    reported[k] / spread);
        // 40 draws pin a deviation to about ±25 %.
        EXPECT_GT(reported[k] / spread, 0.65) << k;
        EXPECT_LT(reported[k] / spread, 1.5) << k;
    }
}

// "Use Zero Distortion" holds every term of either lens at 0, and says so
// with deviations of 0.
TEST(LensMethods, ZeroDistortionHoldsEveryTerm)
{
    const FisheyeTruth lens;
    for (int method : {kMethodRational, kMethodFisheye}) {
        cv::RNG rng(3);
        Calibrator calibrator;
        GridSetup setup;
        setup.gridRows = 6;
        setup.gridCols = 9;
        setup.zeroDistortion = true;
        prepareCalibrator(calibrator, method, setup, cv::Mat(480, 640, CV_8UC3));
        addGoodViews(calibrator, lens, 8, 0.1, rng);
        const CalibrationResult result = cornerCalibrationResult(calibrator, viewNames(8));
        ASSERT_TRUE(result.valid()) << methodName(method);
        ASSERT_EQ(result.parameters.size(), method == kMethodRational ? 12u : 8u);
        for (std::size_t k = 4; k < result.parameters.size(); ++k) {
            EXPECT_EQ(result.parameters[k], 0.0) << methodName(method) << " " << result.parameterNames[k];
            EXPECT_EQ(result.stddev[k], 0.0) << methodName(method) << " " << result.parameterNames[k];
        }
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_GT(result.stddev[k], 0.0) << methodName(method);
    }
}

namespace {

// A 640 x 480 result of method with focal length f, principal point (cx, cy)
// and the distortion terms, every deviation 0.1 px or unit.
CalibrationResult handModel(int method, double f, double cx, double cy, const std::vector<double>& distortion)
{
    CalibrationResult result;
    result.method = method;
    result.imageSize = cv::Size(640, 480);
    result.cameraMatrix = cv::Matx33d(f, 0, cx, 0, f, cy, 0, 0, 1);
    result.distortion = distortion;
    result.parameters = {f, f, cx, cy};
    result.parameters.insert(result.parameters.end(), distortion.begin(), distortion.end());
    result.stddev.assign(result.parameters.size(), 0.1);
    for (std::size_t k = 0; k < result.parameters.size(); ++k)
        result.parameterNames.push_back("p" + std::to_string(k));
    return result;
}

// The warnings on result that hold text, joined.
std::string warningsSaying(const char* text, const CalibrationResult& result)
{
    std::string said;
    for (const std::string& warning : calibrationWarnings(result))
        if (warning.find(text) != std::string::npos)
            said += warning;
    return said;
}

}  // namespace

// A rational model whose denominator reaches 0 inside the picture (its
// numerator with it: the two cancel on a lens with little distortion) is
// said, with the ring's radius; the same cancelling pair beyond the
// picture's corners, or a lens that merely bends, is not.
TEST(LensMethods, ARationalModelThatDividesByZeroInsideThePictureIsWarnedOf)
{
    struct Case {
        const char* what;
        double focal;
        std::vector<double> distortion;  // k1 k2 p1 p2 k3 k4 k5 k6
        const char* ring;                // nullptr: no such warning
    };
    const Case cases[] = {
        {"a barrel lens", 300.0, {-0.05, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, nullptr},
        {"a lens bent by the denominator", 300.0, {0.0, 0.0, 0.0, 0.0, 0.0, 0.2, 0.01, 0.0}, nullptr},
        // N = 1 - 10 r², D = 1 - 9.99 r²: 1 to a hundredth but at r = 0.3164.
        {"a cancelling pair inside", 300.0, {-10.0, 0.0, 0.0, 0.0, 0.0, -9.99, 0.0, 0.0}, "ring 95 px"},
        {"the same pair at r = 2, beyond the corners", 300.0, {-0.25, 0.0, 0.0, 0.0, 0.0, -0.25, 0.0, 0.0}, nullptr},
        // The library's fit of 100 pictures of a lens without distortion.
        {"a fit of a lens without distortion",
         600.0,
         {-3.659649, -51.510889, 0.0, 0.0, 7.442709, -3.662788, -51.458157, 7.217238},
         "ring 198 px"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string said =
            warningsSaying("divides by zero", handModel(kMethodRational, c.focal, 319.5, 239.5, c.distortion));
        if (!c.ring) {
            EXPECT_EQ(said, "");
            continue;
        }
        EXPECT_EQ(said.rfind("the rational model divides by zero on a ", 0), 0u) << said;
        EXPECT_NE(said.find(c.ring), std::string::npos) << said;
        EXPECT_NE(said.find("use Calibrate (Zhang)"), std::string::npos) << said;
    }
}

// A fit whose polynomial turns back inside the picture gives no direction
// for the pixels beyond the turn: said once, naming where.
TEST(LensMethods, AModelThatStopsShortOfThePictureIsWarnedOf)
{
    struct Case {
        int method;
        std::vector<double> distortion;
        const char* where;  // nullptr: no such warning
    };
    const Case cases[] = {
        {kMethodFisheye, {0.05, -0.01, 0.003, -0.0005}, nullptr},
        {kMethodFisheye, {-0.3, 0.0, 0.0, 0.0}, "(near all four corners)"},
        {kMethodRational, {-0.05, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, nullptr},
        {kMethodRational, {-0.6, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, "(near all four corners)"},
        // Off-centre: only the corner farthest from the principal point lies
        // beyond the quarter turn (471 px) that the plane of directions ends at.
        {kMethodFisheye, {0.0, 0.0, 0.0, 0.0}, "(near the bottom-right corner)"},
    };
    for (const Case& c : cases) {
        const double cx = c.where && std::string(c.where).find("bottom-right") != std::string::npos ? 250.0 : 319.5;
        const double cy = cx == 250.0 ? 190.0 : 239.5;
        const std::string said =
            warningsSaying("gives no viewing direction", handModel(c.method, 300.0, cx, cy, c.distortion));
        SCOPED_TRACE(std::string(methodName(c.method)) + " k1 " + std::to_string(c.distortion[0]));
        if (!c.where) {
            EXPECT_EQ(said, "");
            continue;
        }
        EXPECT_EQ(said.rfind(std::string("the ") + methodName(c.method) + " model gives no viewing direction for ", 0),
                  0u)
            << said;
        EXPECT_NE(said.find(c.where), std::string::npos) << said;
    }
}
