#include "trust/CalibrationTrust.h"

#include "capture/Detection.h"
#include "fit/OutlierRejection.h"
#include "lens/LensModel.h"
#include "session/CalibrationCommand.h"
#include "tests/support/ChessboardRender.h"
#include "tests/support/FovBoardRender.h"
#include "tests/support/LensTruth.h"
#include "tests/support/NumericDiff.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <utility>
#include <string>
#include <vector>

namespace {

std::vector<std::string> viewNames(std::size_t count)
{
    std::vector<std::string> names;
    for (std::size_t k = 0; k < count; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "view%02zu.png", k);
        names.push_back(name);
    }
    return names;
}

void printTrust(const char* what, const CalibrationResult& result, const CalibrationTrust& trust,
                const TruthError& truth)
{
    std::printf("%s: rms %.4f px, truth largest %.3f rms %.3f px; uncertainty worst %.3f px at (%.0f, %.0f), "
                "distance %.3g; halves largest %.3f rms %.3f, disagreement %.2f; residual correlation %.3f "
                "(%ld pairs, rms %.4f)\n",
                what, result.rms, truth.largest, truth.rms, trust.uncertainty.worst, trust.uncertainty.worstAt.x,
                trust.uncertainty.worstAt.y, trust.uncertainty.distance, trust.crossValidation.difference.largest,
                trust.crossValidation.difference.rms, trust.crossValidation.disagreement,
                trust.residuals.correlation, trust.residuals.pairs, trust.residuals.rms);
    for (const std::string& warning : trust.warnings)
        std::printf("  warning: %s\n", warning.c_str());
}

bool warnsOfMisfit(const CalibrationTrust& trust)
{
    for (const std::string& warning : trust.warnings)
        if (warning.find("does not fit this lens") != std::string::npos)
            return true;
    return false;
}

// Pictures of a 6 x 9 board through a FOV lens (w 0: a pinhole), spread
// over the picture, rendered with noise of noiseSigma grey levels, detected
// as the program detects them and handed to a calibrator of the method.
struct RenderedSet {
    FovLens lens;
    ChessboardTarget board = fovTestBoard(6, 9);
    std::vector<ImageEntry> entries;
    std::vector<std::vector<cv::Point2d>> truth;  // per picture, detector order
};

// A speck of dust on the board: a dark spot 1.5 px off an inner corner.
struct Speck {
    std::size_t view, corner;
    double towardsRadians;
};

RenderedSet renderSet(const FovLens& lens, int count, uint64_t poseSeed, double noiseSigma, uint64_t noiseSeed,
                      const std::vector<Speck>& specks = {})
{
    RenderedSet set;
    set.lens = lens;
    for (const cv::Affine3d& pose : fovBoardPoses(set.board, lens, count, poseSeed)) {
        FovBoardView view = renderFovBoard(set.board, lens, pose, 0.7, noiseSigma, noiseSeed++);
        for (const Speck& speck : specks)
            if (speck.view == set.entries.size()) {
                const cv::Point2d at = view.truth[speck.corner] +
                                       1.5 * cv::Point2d(std::cos(speck.towardsRadians), std::sin(speck.towardsRadians));
                constexpr int shift = 4;
                cv::circle(view.picture, cv::Point(cvRound(at.x * 16), cvRound(at.y * 16)), 20, cv::Scalar::all(30),
                           cv::FILLED, cv::LINE_AA, shift);
            }
        set.truth.push_back(view.truth);
        ImageEntry entry;
        entry.picture = view.picture;
        storeDetection(entry, detectChessboardCorners(view.picture, set.board.gridRows, set.board.gridCols));
        set.entries.push_back(entry);
    }
    return set;
}

CalibrationResult calibrateSet(Calibrator& calibrator, int method, const RenderedSet& set,
                               bool rejectOutliers = false, bool zeroDistortion = false)
{
    GridSetup setup;
    setup.rejectOutliers = rejectOutliers;
    setup.zeroDistortion = zeroDistortion;
    setup.gridRows = set.board.gridRows;
    setup.gridCols = set.board.gridCols;
    setup.cellSizeMm = set.board.squareSize;
    prepareCalibrator(calibrator, method, setup, cv::Mat(set.lens.size, CV_8UC3));
    for (const ImageEntry& entry : set.entries)
        addCalibrationView(calibrator, entry);
    if (method == kMethodZhang)
        return cornerCalibrationResult(calibrator, viewNames(calibrator.zhangCorners.size()));
    const int steps = runFovUntilSettled(calibrator);
    return fovCalibrationResult(calibrator, viewNames(calibrator.gridImages.size()), steps);
}

// The map from the reference's board coordinates of a view to the solve's:
// the FOV method numbers its grid from the corner nearest the picture's
// centre, which noise can change, so the two are matched by where their
// corners lie in the picture. A signed permutation of x and y with an offset;
// z turns with it so that the frame stays right-handed.
struct BoardMap {
    cv::Matx33d rotation = cv::Matx33d::eye();
    cv::Vec3d offset;
    cv::Vec3d operator()(const cv::Vec3d& point) const { return rotation * point + offset; }
};

BoardMap matchBoards(const ViewResult& reference, const ViewResult& solve)
{
    // Least squares of solve = A · reference + o over corners within 1 px;
    // both count in the same unit (squares or millimetres).
    cv::Mat lhs, rhs;
    for (std::size_t k = 0; k < reference.measured.size(); ++k)
        for (std::size_t j = 0; j < solve.measured.size(); ++j)
            if (cv::norm(reference.measured[k] - solve.measured[j]) < 1.0) {
                const cv::Point3d& from = reference.boardPoints[k];
                lhs.push_back(cv::Mat(cv::Matx13d(from.x, from.y, 1.0)));
                rhs.push_back(cv::Mat(cv::Matx12d(solve.boardPoints[j].x, solve.boardPoints[j].y)));
            }
    cv::Mat solution;
    cv::solve(lhs, rhs, solution, cv::DECOMP_SVD);
    BoardMap map;
    const double scale = std::max(std::abs(solution.at<double>(0, 0)), std::abs(solution.at<double>(1, 0)));
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c)
            map.rotation(c, r) = std::round(solution.at<double>(r, c) / scale);
        map.offset[r] = solution.at<double>(2, r);
    }
    map.rotation(2, 2) = map.rotation(0, 0) * map.rotation(1, 1) - map.rotation(0, 1) * map.rotation(1, 0);
    return map;
}

// Where a solve maps the points that a reference solve sees at pixels: each
// point (at distance from the camera) is carried into every board's frame by
// the reference's poses and back by the solve's, and the solve's camera
// projects their mean (the same tie to the boards as the reported
// uncertainty's).
std::vector<cv::Vec2d> projectThroughBoards(const CalibrationResult& reference, const CalibrationResult& solve,
                                            const std::vector<cv::Vec2d>& pixels, double distance)
{
    const std::unique_ptr<LensModel> referenceLens = lensModelOf(reference);
    const std::unique_ptr<LensModel> solveLens = lensModelOf(solve);
    std::vector<BoardMap> maps;
    for (std::size_t i = 0; i < reference.views.size(); ++i)
        maps.push_back(matchBoards(reference.views[i], solve.views[i]));
    std::vector<cv::Vec3d> directions;
    std::vector<bool> mapped;
    referenceLens->unproject(pixels, directions, mapped);
    std::vector<cv::Vec3d> means;
    for (const cv::Vec3d& direction : directions) {
        const cv::Vec3d point = direction * (distance / cv::norm(direction));
        cv::Vec3d sum(0, 0, 0);
        for (std::size_t i = 0; i < reference.views.size(); ++i) {
            const ViewResult& from = reference.views[i];
            const ViewResult& to = solve.views[i];
            const cv::Vec3d onBoard = maps[i](from.camFromBoardRotation.t() * (point - from.camFromBoardTranslation));
            sum += to.camFromBoardRotation * onBoard + to.camFromBoardTranslation;
        }
        means.push_back(sum * (1.0 / static_cast<double>(reference.views.size())));
    }
    return solveLens->project(means, false).pixels;
}

}  // namespace

TEST(CalibrationTrust, WideLensFittedByZhangWarnsAndFovFitsWithoutWarning)
{
    const RenderedSet set = renderSet(FovLens(), 12, 7, 1.0, 40);  // w 0.9 at 640 x 480
    const RenderLens truth = fovRenderLens(set.lens);

    Calibrator zhang;
    const CalibrationResult zhangResult = calibrateSet(zhang, kMethodZhang, set);
    ASSERT_TRUE(zhangResult.valid());
    const CalibrationTrust zhangTrust = assessCalibration(zhang, zhangResult);
    const TruthError zhangError = errorAgainstTruth(zhangResult, truth);
    printTrust("wide lens, zhang", zhangResult, zhangTrust, zhangError);
    EXPECT_GT(zhangError.largest, 100.0) << "the set no longer shows the wrong model";
    EXPECT_TRUE(warnsOfMisfit(zhangTrust));

    Calibrator fov;
    const CalibrationResult fovResult = calibrateSet(fov, kMethodFov, set);
    const CalibrationTrust fovTrust = assessCalibration(fov, fovResult);
    const TruthError fovError = errorAgainstTruth(fovResult, truth);
    printTrust("wide lens, fov", fovResult, fovTrust, fovError);
    EXPECT_LT(fovError.largest, 0.2);
    EXPECT_TRUE(fovTrust.warnings.empty());
    EXPECT_TRUE(calibrationWarnings(fovResult).empty());
    ASSERT_TRUE(fovTrust.crossValidation.valid());
    EXPECT_LT(fovTrust.crossValidation.disagreement, 2.0);
}

TEST(CalibrationTrust, CleanPinholeSetHasNoWarning)
{
    FovLens lens;
    lens.w = 0.0;
    const RenderedSet set = renderSet(lens, 20, 2, 1.0, 300);
    Calibrator zhang;
    const CalibrationResult result = calibrateSet(zhang, kMethodZhang, set);
    const CalibrationTrust trust = assessCalibration(zhang, result);
    const TruthError error = errorAgainstTruth(result, fovRenderLens(lens));
    printTrust("pinhole, zhang", result, trust, error);
    EXPECT_TRUE(trust.warnings.empty());
    EXPECT_TRUE(calibrationWarnings(result).empty());
    EXPECT_LT(trust.uncertainty.worst, kUncertainWarningPx);
    EXPECT_LT(error.largest, 0.5);
}

// Dust on three corners in each of three pictures. Both methods find the
// specks (the FOV method rebuilds the corners from the pictures itself), and
// the Zhang fit without them is back within 0.5 px of the lens everywhere.
TEST(CalibrationTrust, OutlierRejectionFindsSpecksAndTheFitReturnsToTheTruth)
{
    FovLens lens;
    lens.w = 0.0;
    std::vector<Speck> specks;
    for (std::size_t view : {1u, 4u, 8u})
        for (std::size_t k = 0; k < 3; ++k)
            specks.push_back({view, 5 + 9 * k, 0.7 + 1.1 * k + 0.5 * view});
    const RenderedSet set = renderSet(lens, 20, 2, 1.0, 300, specks);
    const RenderLens truth = fovRenderLens(lens);

    Calibrator plain;
    const CalibrationResult plainResult = calibrateSet(plain, kMethodZhang, set);
    const TruthError plainError = errorAgainstTruth(plainResult, truth);
    Calibrator rejecting;
    const CalibrationResult result = calibrateSet(rejecting, kMethodZhang, set, true);
    const TruthError error = errorAgainstTruth(result, truth);
    std::printf("specks, zhang: rms %.4f -> %.4f px; largest error over the picture %.3f -> %.3f px; "
                "%d outliers\n",
                plainResult.rms, result.rms, plainError.largest, error.largest, outlierCount(result));

    // Every speck that moved its corner beyond the trigger (5σ, σ at least
    // the floor) is found, and every corner found is truly off: by more than
    // 2.5 times the fit's rms.
    const auto expectOutliersAreReal = [&](const CalibrationResult& fit, const char* method, int leastMoved) {
        int found = 0;
        for (std::size_t view = 0; view < fit.views.size(); ++view)
            for (std::size_t k = 0; k < fit.views[view].outlier.size(); ++k) {
                if (!fit.views[view].outlier[k])
                    continue;
                ++found;
                double offTruth = HUGE_VAL;
                for (const cv::Point2d& corner : set.truth[view])
                    offTruth = std::min(offTruth, cv::norm(fit.views[view].measured[k] - corner));
                EXPECT_GT(offTruth, 2.5 * fit.rms) << method << " marked corner " << k << " of picture " << view;
            }
        int moved = 0;
        for (const Speck& speck : specks) {
            const ViewResult& view = fit.views[speck.view];
            for (std::size_t k = 0; k < view.measured.size(); ++k)
                if (cv::norm(view.measured[k] - set.truth[speck.view][speck.corner]) < 3.0 &&
                    cv::norm(view.measured[k] - set.truth[speck.view][speck.corner]) >
                        kOutlierTrigger * std::max(fit.rms, kOutlierSigmaFloorPx)) {
                    ++moved;
                    EXPECT_TRUE(k < view.outlier.size() && view.outlier[k])
                        << method << ": the speck at corner " << speck.corner << " of picture " << speck.view;
                }
        }
        std::printf("specks, %s: rms %.4f px, %d corners moved by specks, %d outliers\n", method, fit.rms, moved,
                    found);
        EXPECT_GE(moved, leastMoved) << method << ": the specks no longer spoil the corners";
    };
    expectOutliersAreReal(result, "zhang", 9);
    EXPECT_LT(error.largest, 0.5);
    EXPECT_GT(plainError.largest, 2 * error.largest);
    EXPECT_FALSE(warnsOfMisfit(assessCalibration(rejecting, result)));

    // FOV rebuilds the corners from the pictures with its own corner model.
    Calibrator fov;
    expectOutliersAreReal(calibrateSet(fov, kMethodFov, set, true), "fov", 3);
}

// The spread of the projection over fits of one set re-rendered with other
// noise agrees with the uncertainty each fit reports. The noise is strong (6
// grey levels) so that it, and not the detector's bias, which is the same in
// every rendering, makes the corners' error: the reported σ honestly carries
// that bias too, and at 1 grey level comes out about 3 times the spread.
// ORVELLE_MONTE_CARLO_SEEDS asks for a longer run (README).
TEST(CalibrationTrust, ReportedUncertaintyMatchesTheSpreadOverNoiseSeeds)
{
    int seeds = 8;
    if (const char* asked = std::getenv("ORVELLE_MONTE_CARLO_SEEDS"))
        seeds = std::max(4, std::atoi(asked));
    constexpr double kNoise = 6.0;
    constexpr double kFactor = 1.5;
    const std::vector<cv::Vec2d> pixels = {{320, 240}, {100, 80}, {600, 400}, {20, 460}};
    for (int method : {kMethodZhang, kMethodFov}) {
        FovLens lens;
        lens.w = method == kMethodFov ? 0.9 : 0.0;
        Calibrator referenceCalibrator;
        const CalibrationResult reference =
            calibrateSet(referenceCalibrator, method, renderSet(lens, 10, 5, kNoise, 1000));
        ASSERT_TRUE(reference.valid());
        const ProjectionUncertainty reported = projectionUncertainty(reference, 20);
        std::vector<std::vector<cv::Vec2d>> samples(pixels.size());
        for (int seed = 1; seed <= seeds; ++seed) {
            Calibrator calibrator;
            const CalibrationResult solve =
                calibrateSet(calibrator, method, renderSet(lens, 10, 5, kNoise, 1000 + 100 * seed));
            ASSERT_EQ(solve.views.size(), reference.views.size());
            const std::vector<cv::Vec2d> projected =
                projectThroughBoards(reference, solve, pixels, reported.distance);
            for (std::size_t k = 0; k < pixels.size(); ++k)
                samples[k].push_back(projected[k]);
        }
        for (std::size_t k = 0; k < pixels.size(); ++k) {
            cv::Vec2d mean(0, 0);
            for (const cv::Vec2d& q : samples[k])
                mean += q * (1.0 / samples[k].size());
            cv::Matx22d covariance = cv::Matx22d::zeros();
            for (const cv::Vec2d& q : samples[k])
                covariance += (q - mean) * (q - mean).t() * (1.0 / (samples[k].size() - 1.0));
            cv::Vec2d eigenvalues;
            cv::eigen(covariance, eigenvalues);
            const double spread = std::sqrt(eigenvalues[0]);
            const double claimed = reported.values.at<double>(static_cast<int>(pixels[k][1]) / reported.step,
                                                              static_cast<int>(pixels[k][0]) / reported.step);
            std::printf("%s at (%.0f, %.0f): spread over %d seeds %.4f px, reported %.4f px (ratio %.2f)\n",
                        method == kMethodFov ? "fov" : "zhang", pixels[k][0], pixels[k][1], seeds, spread, claimed,
                        claimed / spread);
            EXPECT_LT(claimed, kFactor * spread);
            EXPECT_GT(claimed, spread / kFactor);
        }
    }
}

TEST(CalibrationTrust, UncertaintyWarningNamesWhereItIsWorst)
{
    const cv::Size size(640, 480);
    struct Case {
        double worst;
        cv::Point2d at;
        const char* warning;
    };
    const Case cases[] = {
        {0.4, {0, 0}, ""},
        {0.6, {0, 0}, "the calibration is uncertain near the top-left corner: add pictures with the board there"},
        {2.0, {639, 479}, "the calibration is uncertain near the bottom-right corner: add pictures with the board there"},
        {0.9, {320, 10}, "the calibration is uncertain near the top edge: add pictures with the board there"},
        {0.9, {600, 240}, "the calibration is uncertain near the right edge: add pictures with the board there"},
        {0.9, {320, 240}, "the calibration is uncertain near the centre: add pictures with the board there"},
        {1.0, {0, 479}, "the calibration is uncertain near all four corners: add pictures with the board there"},
    };
    for (const Case& c : cases) {
        ProjectionUncertainty uncertainty;
        uncertainty.worst = c.worst;
        uncertainty.worstAt = c.at;
        // The corners at half the worst, or all four near it in the last case.
        for (double& corner : uncertainty.corners)
            corner = c.worst == 1.0 ? 0.95 : c.worst / 2;
        EXPECT_EQ(uncertaintyWarning(uncertainty, size), c.warning);
    }
}

// The hand-written chain of the lens models' derivatives against central
// differences, for both methods, with distortion and without.
TEST(CalibrationTrust, LensModelDerivativesMatchCentralDifferences)
{
    CalibrationResult zhang;
    zhang.method = kMethodZhang;
    zhang.imageSize = cv::Size(640, 480);
    zhang.parameters = {500, 510, 320, 240, -0.2, 0.05, 0.001, -0.002};
    zhang.stddev.assign(8, 1.0);
    zhang.cameraMatrix = cv::Matx33d(500, 0, 320, 0, 510, 240, 0, 0, 1);
    zhang.distortion = {-0.2, 0.05, 0.001, -0.002};
    CalibrationResult fov;
    fov.method = kMethodFov;
    fov.imageSize = cv::Size(640, 480);
    fov.fovCamera.w = 0.9;
    fov.fovCamera.recompute();
    fov.parameters = {352, 355, 323, 235, 0.9};
    fov.stddev.assign(5, 1.0);
    for (const CalibrationResult& result : {zhang, fov}) {
        const std::unique_ptr<LensModel> lens = lensModelOf(result);
        ASSERT_TRUE(lens);
        for (const cv::Vec3d& point : {cv::Vec3d(0.3, -0.2, 2.0), cv::Vec3d(-1.0, 0.7, 1.5), cv::Vec3d(0, 0, 1)}) {
            const LensModel::Projection at = lens->project({point}, true);
            ASSERT_TRUE(at.mapped[0]);
            const cv::Matx23d numeric = numeric_diff::centralDifference(
                [&](const cv::Vec3d& p) { return lens->project({p}, false).pixels[0]; }, point, 1e-6);
            EXPECT_MATX_NEAR(cv::Matx23d(at.d_uv_d_point), numeric, 1e-5, 1e-6) << result.method;
        }
    }
}
// The misfit rule on the sets that come nearest its limits: right models
// whose halves happen to disagree most, and wide-lens Zhang fits whose
// halves agree or whose residuals are least structured.
TEST(CalibrationTrust, MisfitRuleSeparatesRightAndWrongModels)
{
    struct Case {
        int method;
        double w;
        int seed;
        bool reject;          // outliers left out: the plain fit is judged too
        bool zeroDistortion;  // then the advice is to let the lens bend
        const char* advice;   // "" for no misfit warning
    };
    const Case cases[] = {
        {kMethodZhang, 0.0, 5, false, false, ""},
        {kMethodFov, 0.9, 1, false, false, ""},
        {kMethodFov, 0.9, 1, true, false, ""},
        {kMethodZhang, 0.9, 1, false, false, "; try Calibrate (FOV) or the fisheye model"},
        {kMethodZhang, 0.9, 2, false, false, "; try Calibrate (FOV) or the fisheye model"},
        {kMethodZhang, 0.9, 6, false, false, "; try Calibrate (FOV) or the fisheye model"},
        {kMethodZhang, 0.9, 1, true, false, "; try Calibrate (FOV) or the fisheye model"},
        {kMethodZhang, 0.9, 2, true, false, "; try Calibrate (FOV) or the fisheye model"},
        {kMethodFov, 0.9, 2, false, true, "; untick Use Zero Distortion"},
    };
    for (const Case& c : cases) {
        FovLens lens;
        lens.w = c.w;
        Calibrator calibrator;
        const CalibrationResult result = calibrateSet(
            calibrator, c.method, renderSet(lens, 8 + 2 * c.seed, c.seed, 1.0, 500 + c.seed), c.reject, c.zeroDistortion);
        const CalibrationTrust trust = assessCalibration(calibrator, result);
        std::printf("%s on w %.1f, seed %d%s%s: disagreement %.2f (plain %.2f), correlation %.3f (plain %.3f) over "
                    "%ld pairs, %d outliers\n",
                    c.method == kMethodFov ? "fov" : "zhang", c.w, c.seed, c.reject ? ", rejecting" : "",
                    c.zeroDistortion ? ", zero distortion" : "", trust.crossValidation.disagreement,
                    trust.plainDisagreement, trust.residuals.correlation, trust.plainResiduals.correlation,
                    trust.residuals.pairs, outlierCount(result));
        std::string misfit;
        for (const std::string& warning : trust.warnings)
            if (warning.find("does not fit this lens") != std::string::npos)
                misfit = warning;
        SCOPED_TRACE(misfit);
        EXPECT_EQ(!misfit.empty(), *c.advice != '\0') << "seed " << c.seed << ", w " << c.w;
        if (*c.advice) {
            EXPECT_EQ(misfit.substr(misfit.size() - std::string(c.advice).size()), c.advice);
        }
    }
}

// Halves fitted whose uncertainty could not be worked out leave the misfit
// unjudged, and the warnings say so rather than pass the model.
TEST(CalibrationTrust, HalvesThatCannotBeWeighedSayTheMisfitWasNotJudged)
{
    CalibrationResult result;
    result.method = kMethodRational;
    for (double disagreement : {1.0, kNotKnown}) {
        CalibrationTrust trust;
        trust.crossValidation.difference.map = cv::Mat(48, 64, CV_32F, cv::Scalar(0.5));
        trust.crossValidation.difference.largest = 2.73;
        trust.crossValidation.disagreement = disagreement;
        const std::vector<std::string> warnings = trustWarnings(result, trust);
        if (std::isnan(disagreement)) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0], "whether the rational model fits this lens was not judged: the uncertainty of a "
                                   "half of the pictures could not be worked out, so their difference (2.73 px at "
                                   "most) cannot be weighed against it");
        } else {
            EXPECT_TRUE(warnings.empty()) << warnings[0];
        }
    }
}
