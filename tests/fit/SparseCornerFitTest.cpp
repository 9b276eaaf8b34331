#include "capture/Detection.h"
#include "fit/CornerFitting.h"
#include "results/CalibrationResult.h"
#include "session/CalibrationCommand.h"
#include "tests/support/ChessboardRender.h"
#include "tests/support/FovBoardRender.h"
#include "tests/support/LensTruth.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Agreement with the library's fit, relative to each parameter's size.
constexpr double kSameParameter = 1e-6;
// Where the cost is flat at its floor, agreement in units of a parameter's
// standard deviation.
constexpr double kFlatFloor = 1e-4;
// The library's deviations come from its last iteration's normal equations,
// ours from the solution's.
constexpr double kSameDeviation = 1e-3;

// The detector's corners of pictures of a 5 x 7 board through a lens.
struct RenderedSet {
    cv::Size size;
    ChessboardTarget board = fovTestBoard(5, 7);
    std::vector<std::vector<cv::Point2f>> corners;
};

RenderedSet renderSet(const RenderLens& lens, cv::Size size, double focalPx, int count, uint64_t seed)
{
    RenderedSet set;
    set.size = size;
    set.board.marginSquares = 0.5;
    const BoardPoseRange range{1.0, 0.25, 0.5, 12.0};
    uint64_t noiseSeed = seed;
    for (const cv::Affine3d& pose : lensBoardPoses(set.board, lens, size, focalPx, count, seed, range)) {
        const FovBoardView view = renderLensBoard(set.board, lens, size, pose, 0.7, 1.0, noiseSeed++);
        ImageEntry entry;
        entry.picture = view.picture;
        storeDetection(entry, detectChessboardCorners(entry.picture, set.board.gridRows, set.board.gridCols));
        if (entry.found)
            set.corners.push_back(entry.corners);
    }
    return set;
}

// A pinhole lens with moderate radial distortion, for the pinhole models.
const RenderedSet& pinholeSet()
{
    static const RenderedSet set = [] {
        RadialLens lens;
        lens.a[0] = -0.05;
        lens.b[0] = 0.05;
        lens.b[1] = 0.0;
        return renderSet(radialRenderLens(lens), lens.size, lens.fx, 104, 11);
    }();
    return set;
}

// The wide lens of the FOV tests (about 120 degrees across), for the fisheye.
const RenderedSet& wideSet()
{
    static const RenderedSet set = [] {
        const FovLens lens;
        return renderSet(fovRenderLens(lens), lens.size, lens.fx * lens.size.width, 104, 5);
    }();
    return set;
}

std::unique_ptr<Calibrator> calibratorFor(int method, const RenderedSet& set, std::size_t count,
                                          bool zeroDistortion = false, bool rejectOutliers = false)
{
    auto calibrator = std::make_unique<Calibrator>();
    GridSetup setup;
    setup.gridRows = set.board.gridRows;
    setup.gridCols = set.board.gridCols;
    setup.cellSizeMm = set.board.squareSize;
    setup.zeroDistortion = zeroDistortion;
    setup.rejectOutliers = rejectOutliers;
    prepareCalibrator(*calibrator, method, setup, cv::Mat(set.size, CV_8UC3));
    calibrator->zhangCorners.assign(set.corners.begin(),
                                    set.corners.begin() + static_cast<std::ptrdiff_t>(std::min(count, set.corners.size())));
    return calibrator;
}

double relativeGap(double ours, double theirs)
{
    return std::abs(ours - theirs) / std::max(std::abs(theirs), 1e-300);
}

}  // namespace

// The same model and cost as the library's fit, solved with each pose
// eliminated: on Zhang's and the fisheye model, from a few pictures to the
// most the library is used for, with and without held terms and the outlier
// loop, both land on the same parameters, errors and deviations.
TEST(SparseCornerFit, AgreesWithTheLibrarysFitOnRenderedSets)
{
    ASSERT_GE(pinholeSet().corners.size(), 100u);
    ASSERT_GE(wideSet().corners.size(), 100u);
    struct Case {
        int method;
        const RenderedSet& set;
        std::size_t pictures;
        bool zeroDistortion;
        bool rejectOutliers;
    };
    const Case cases[] = {
        {kMethodZhang, pinholeSet(), 20, false, false}, {kMethodZhang, pinholeSet(), 100, false, false},
        {kMethodZhang, pinholeSet(), 40, true, false},  {kMethodZhang, pinholeSet(), 60, false, true},
        {kMethodFisheye, wideSet(), 20, false, false},  {kMethodFisheye, wideSet(), 100, false, false},
        {kMethodFisheye, wideSet(), 30, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(methodName(c.method)) + ", " + std::to_string(c.pictures) + " pictures" +
                     (c.zeroDistortion ? ", zero distortion" : "") + (c.rejectOutliers ? ", outliers rejected" : ""));
        std::unique_ptr<Calibrator> library = calibratorFor(c.method, c.set, c.pictures, c.zeroDistortion, c.rejectOutliers);
        std::unique_ptr<Calibrator> sparse = calibratorFor(c.method, c.set, c.pictures, c.zeroDistortion, c.rejectOutliers);
        sparse->libraryFitMaxSets = 0;
        const CalibrationResult theirs = cornerCalibrationResult(*library, viewNames(c.pictures));
        const CalibrationResult ours = cornerCalibrationResult(*sparse, viewNames(c.pictures));
        ASSERT_TRUE(theirs.valid());
        ASSERT_TRUE(ours.valid());
        EXPECT_TRUE(ours.notes.empty()) << ours.notes.front();
        ASSERT_EQ(ours.parameters.size(), theirs.parameters.size());
        double worstParameter = 0.0, worstDeviation = 0.0;
        for (std::size_t k = 0; k < ours.parameters.size(); ++k) {
            SCOPED_TRACE(ours.parameterNames[k]);
            if (c.zeroDistortion && k >= 4) {
                EXPECT_EQ(ours.parameters[k], 0.0);
                EXPECT_EQ(ours.stddev[k], 0.0);
                continue;
            }
            // A parameter smaller than its own deviation (p1 here, 1/136 of
            // it) has no digit known: its gap is judged against the
            // deviation, to 1e-5 of it, where the library's own end point
            // wanders.
            const bool known = theirs.stddev[k] < std::abs(theirs.parameters[k]);
            const double parameterGap = std::abs(ours.parameters[k] - theirs.parameters[k]) /
                                        (known ? std::abs(theirs.parameters[k]) : 10.0 * theirs.stddev[k]);
            const double deviationGap = relativeGap(ours.stddev[k], theirs.stddev[k]);
            EXPECT_LE(parameterGap, kSameParameter) << ours.parameters[k] << " against " << theirs.parameters[k];
            EXPECT_LE(deviationGap, kSameDeviation) << ours.stddev[k] << " against " << theirs.stddev[k];
            worstParameter = std::max(worstParameter, parameterGap);
            worstDeviation = std::max(worstDeviation, deviationGap);
        }
        EXPECT_LE(relativeGap(ours.rms, theirs.rms), kSameParameter);
        ASSERT_EQ(ours.views.size(), theirs.views.size());
        for (std::size_t v = 0; v < ours.views.size(); ++v) {
            EXPECT_LE(std::abs(ours.views[v].rms - theirs.views[v].rms), 1e-6) << ours.views[v].name;
            EXPECT_EQ(ours.views[v].outlier, theirs.views[v].outlier) << ours.views[v].name;
        }
        std::printf("%s, %zu pictures%s%s: rms %.6f, largest relative gap to the library: parameters %.2g, "
                    "deviations %.2g\n",
                    methodName(c.method), c.pictures, c.zeroDistortion ? ", zero distortion" : "",
                    c.rejectOutliers ? ", outliers rejected" : "", ours.rms, worstParameter, worstDeviation);
    }
}

namespace {

struct LibraryRational {
    cv::Matx33d K;
    cv::Mat distortion;
    double rms = 0.0;
};

// The library's rational fit run until it stops by itself (the program's
// own call stops at 30 iterations, short of that on this model), from its
// own start or from a camera 2 % off.
LibraryRational libraryRational(const Calibrator& calibrator, const CornerFit& shape, bool fromElsewhere)
{
    std::vector<std::vector<cv::Point3f>> objectPoints(calibrator.zhangCorners.size(), shape.modelGrid);
    LibraryRational fit;
    cv::Mat K = cv::Mat::eye(3, 3, CV_64F);
    fit.distortion = cv::Mat::zeros(8, 1, CV_64F);
    int flags = cv::CALIB_RATIONAL_MODEL;
    if (fromElsewhere) {
        K = (cv::Mat_<double>(3, 3) << 510, 0, 325, 0, 490, 235, 0, 0, 1);
        flags |= cv::CALIB_USE_INTRINSIC_GUESS;
    }
    std::vector<cv::Mat> rotations, translations;
    fit.rms = cv::calibrateCamera(objectPoints, calibrator.zhangCorners,
                                  cv::Size(calibrator.imageWidth, calibrator.imageHeight), K, fit.distortion,
                                  rotations, translations, flags,
                                  cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 1000, DBL_EPSILON));
    fit.K = cv::Matx33d(K);
    return fit;
}

std::vector<double> parametersOf(const cv::Matx33d& K, const cv::Mat& distortion)
{
    std::vector<double> values{K(0, 0), K(1, 1), K(0, 2), K(1, 2)};
    for (int k = 0; k < 8; ++k)
        values.push_back(distortion.at<double>(k));
    return values;
}

}  // namespace

// The rational model's numerator and denominator nearly cancel: the cost is
// flat at its floor in double precision over a stretch of their terms, and
// the library, judging its steps by the cost, stops anywhere on it: from two
// starts its terms differ by up to 2.4e-5 of their size here, by other
// amounts on another machine. The program's fit follows the gradient to the
// minimum (from two starts, 1e-8). So each parameter is within 1e-6 of its
// size of the library's, or, where the library cannot pin it down that
// well, within 1e-4 of its standard deviation (the gaps seen were up to
// 1.3e-5 of it); the costs are equal. (At 100 pictures the library, run to
// its end twice, takes half a minute, several minutes under the address
// checker; there the gap was 4.4e-6 of the size, 1.3e-5 of the deviation.)
TEST(SparseCornerFit, AgreesWithTheLibrarysRationalFitAsCloselyAsTheLibraryAgreesWithItself)
{
    for (std::size_t pictures : {20u, 60u}) {
        SCOPED_TRACE(std::to_string(pictures) + " pictures");
        std::unique_ptr<Calibrator> calibrator = calibratorFor(kMethodRational, pinholeSet(), pictures);
        const CornerFit ours = fitCornersOwn(*calibrator);
        ASSERT_TRUE(ours.fitted);
        ASSERT_FALSE(ours.unconverged);
        const LibraryRational theirs = libraryRational(*calibrator, ours, false);
        const LibraryRational elsewhere = libraryRational(*calibrator, ours, true);
        const std::vector<double> ourValues = parametersOf(cv::Matx33d(ours.cameraMatrix), ours.distortion);
        const std::vector<double> theirValues = parametersOf(theirs.K, theirs.distortion);
        const std::vector<double> elsewhereValues = parametersOf(elsewhere.K, elsewhere.distortion);
        double worstGap = 0.0, worstSpread = 0.0, worstInDeviations = 0.0;
        for (std::size_t k = 0; k < ourValues.size(); ++k) {
            const double deviation = ours.stdDeviationsIntrinsics.at<double>(static_cast<int>(k));
            const double gap = std::abs(ourValues[k] - theirValues[k]);
            EXPECT_LE(gap, std::max(kSameParameter * std::abs(theirValues[k]), kFlatFloor * deviation))
                << "parameter " << k << ": " << ourValues[k] << " against " << theirValues[k] << " (and "
                << elsewhereValues[k] << " from elsewhere), deviation " << deviation;
            worstGap = std::max(worstGap, relativeGap(ourValues[k], theirValues[k]));
            worstSpread = std::max(worstSpread, relativeGap(elsewhereValues[k], theirValues[k]));
            worstInDeviations = std::max(worstInDeviations, gap / deviation);
        }
        // Equal costs, to their rounding (a sum of thousands of squares).
        EXPECT_LE(relativeGap(ours.rms, theirs.rms), 1e-11);
        std::printf("rational, %zu pictures: largest relative gap to the library %.2g (%.2g of a deviation), the "
                    "library's own spread %.2g, rms %.17g against %.17g\n",
                    pictures, worstGap, worstInDeviations, worstSpread, ours.rms, theirs.rms);
    }
}

// The switch sits at the library's limit: up to it the results are exactly
// the library's, above it the fit is the program's own.
TEST(SparseCornerFit, TakesOverAboveTheLibrarysLimit)
{
    std::unique_ptr<Calibrator> atLimit = calibratorFor(kMethodZhang, pinholeSet(), kLibraryFitMaxSets);
    ASSERT_EQ(atLimit->zhangCorners.size(), kLibraryFitMaxSets);
    const CornerFit library = fitCorners(*atLimit);
    ASSERT_TRUE(library.fitted);
    EXPECT_EQ(library.iterations, 0);
    EXPECT_EQ(library.rms, fitCornersByLibrary(*atLimit).rms);

    std::unique_ptr<Calibrator> beyond = calibratorFor(kMethodZhang, pinholeSet(), kLibraryFitMaxSets + 1);
    ASSERT_EQ(beyond->zhangCorners.size(), kLibraryFitMaxSets + 1);
    const CornerFit own = fitCorners(*beyond);
    ASSERT_TRUE(own.fitted);
    EXPECT_GT(own.iterations, 0);
    EXPECT_FALSE(own.unconverged);
}

// Stop, or a first Ctrl+C, ends the fit between iterations: the result is
// the last iteration's, complete, and says it is not the best fit.
TEST(SparseCornerFit, StopEndsTheFitWithTheLastIterationsFigures)
{
    std::unique_ptr<Calibrator> settled = calibratorFor(kMethodRational, pinholeSet(), 30);
    settled->libraryFitMaxSets = 0;
    const CalibrationResult best = cornerCalibrationResult(*settled, viewNames(30));
    ASSERT_TRUE(best.valid());

    std::unique_ptr<Calibrator> stopped = calibratorFor(kMethodRational, pinholeSet(), 30);
    stopped->libraryFitMaxSets = 0;
    int asked = 0;
    std::vector<double> followed;
    stopped->stopFit = [&asked, &followed](int iterations, double rms) {
        EXPECT_EQ(iterations, asked);
        followed.push_back(rms);
        return ++asked > 2;
    };
    const CornerFit fit = fitCornersOwn(*stopped);
    ASSERT_TRUE(fit.fitted);
    EXPECT_TRUE(fit.stopped);
    EXPECT_EQ(fit.iterations, 2);
    // The rms it was told of is the state's, falling.
    ASSERT_EQ(followed.size(), 3u);
    EXPECT_GE(followed[0], followed[1]);
    EXPECT_GE(followed[1], followed[2]);
    EXPECT_GT(followed[0], followed[2]);
    EXPECT_DOUBLE_EQ(followed[2], fit.rms);
    followed.clear();

    asked = 0;
    const CalibrationResult result = cornerCalibrationResult(*stopped, viewNames(30));
    ASSERT_TRUE(result.valid());
    EXPECT_GT(result.rms, best.rms);
    ASSERT_EQ(result.views.size(), 30u);
    for (double deviation : result.stddev)
        EXPECT_TRUE(std::isfinite(deviation));
    ASSERT_EQ(result.notes.size(), 1u);
    EXPECT_EQ(result.notes[0], "the fit was stopped after 2 iterations, before it settled: its figures are those of "
                               "the last iteration, not the best fit");
}
