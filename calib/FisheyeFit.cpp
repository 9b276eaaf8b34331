/*
 * Fits the fisheye model to the corner sets, leaving out sets that the library cannot handle, and
 * chooses which fitter a calibration uses. fitFisheye filters out marked corners, then repeats
 * attemptFisheye on a shrinking list of sets until one attempt passes or too few remain. The
 * result is spread back to the original set numbering before fisheyeDeviations computes errors and
 * standard deviations from it. projectFitView relies on that numbering and on empty rotations for
 * the sets left out. Library exceptions become failure texts rather than leaving the fit.
 */
#include "calib/CalibrationCommand.h"
#include "calib/CalibrationResult.h"
#include "calib/SparseCornerFit.h"
#include "platform/CFormat.h"

#include <opencv2/calib3d.hpp>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace {

// The library's own default: it stops when the parameters stop moving.
const cv::TermCriteria kFisheyeCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, DBL_EPSILON);
// Fewer sets than this leave the fisheye's eight intrinsics poorly held.
constexpr std::size_t kMinFisheyeSets = 3;
// Looking for the one set to blame costs a fit per set; beyond this many
// the library's word is taken.
constexpr std::size_t kMaxLeaveOneOutSets = 60;

// Columns of cv::fisheye::projectPoints' jacobian: fx fy, cx cy, k1 to k4,
// then the rotation and the translation, then the skew.
constexpr int kFisheyeIntrinsicColumns = 8;
// Six columns, 8 to 13. Column 14, the skew, is not read because the fit holds the skew fixed.
constexpr int kFisheyePoseColumn = 8;

bool allFinite(const cv::Mat& values)
{
    return !values.empty() && cv::checkRange(values, true, nullptr, -DBL_MAX, DBL_MAX);
}

// The outer index is the original corner set, the inner one the point pair. Marked corners are
// already gone, so sets may differ in length.
struct FisheyeInput {
    std::vector<std::vector<cv::Point3d>> objectPoints;
    std::vector<std::vector<cv::Point2d>> imagePoints;
};

struct FisheyeAttempt {
    bool fitted = false;
    int rejectedSet = -1;  // the library's conditioning check named this set (index into the attempt's sets)
    std::string reason;    // why it did not fit
    double rms = 0.0;      // the library's, for a fit
    cv::Mat K, D;
    // Indexed by position in the attempt's list of sets, not by original set number.
    std::vector<cv::Mat> rotations, translations;
};

// The index the library's conditioning check names ("... for input array 3").
int conditionedSet(const std::string& message)
{
    const std::string marker = "input array ";
    const std::size_t at = message.find(marker);
    if (message.find("CALIB_CHECK_COND") == std::string::npos || at == std::string::npos)
        return -1;
    // Stays -1 if no number follows the marker. The value is not range-checked here; the caller
    // does that.
    int index = -1;
    return std::sscanf(message.c_str() + at + marker.size(), "%d", &index) == 1 ? index : -1;
}

// Fits just the listed sets and puts any trouble in reason. It serves both the main fit and the
// leave-one-out trials, so a failed calibration has to come back as a value.
FisheyeAttempt attemptFisheye(const FisheyeInput& input, const std::vector<std::size_t>& sets, cv::Size size,
                              bool zeroDistortion)
{
    FisheyeAttempt attempt;
    std::vector<std::vector<cv::Point3d>> objectPoints;
    std::vector<std::vector<cv::Point2d>> imagePoints;
    for (std::size_t set : sets) {
        objectPoints.push_back(input.objectPoints[set]);
        imagePoints.push_back(input.imagePoints[set]);
    }
    // CALIB_CHECK_COND makes the library throw on a badly conditioned pose, and that exception is
    // how a set gets named.
    int flags = cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC | cv::fisheye::CALIB_CHECK_COND | cv::fisheye::CALIB_FIX_SKEW;
    if (zeroDistortion)
        flags |= cv::fisheye::CALIB_FIX_K1 | cv::fisheye::CALIB_FIX_K2 | cv::fisheye::CALIB_FIX_K3 |
                 cv::fisheye::CALIB_FIX_K4;
    cv::Mat K = cv::Mat::eye(3, 3, CV_64F);
    cv::Mat D = cv::Mat::zeros(4, 1, CV_64F);
    std::vector<cv::Mat> rotations, translations;
    try {
        attempt.rms = cv::fisheye::calibrate(objectPoints, imagePoints, size, K, D, rotations, translations, flags,
                               kFisheyeCriteria);
    } catch (const cv::Exception& error) {
        attempt.rejectedSet = conditionedSet(error.what());
        attempt.reason = error.err.empty() ? std::string(error.what()) : error.err;
        return attempt;
    } catch (const std::exception& error) {
        attempt.reason = error.what();
        return attempt;
    }
    bool posesFinite = rotations.size() == sets.size() && translations.size() == sets.size();
    for (std::size_t k = 0; posesFinite && k < sets.size(); ++k)
        posesFinite = allFinite(rotations[k]) && allFinite(translations[k]);
    // Written as !(x > 0) so that NaN is refused along with zero and negative focal lengths.
    if (!allFinite(K) || !allFinite(D) || D.total() < 4 || !posesFinite || !(K.at<double>(0, 0) > 0.0) ||
        !(K.at<double>(1, 1) > 0.0) || !std::isfinite(attempt.rms)) {
        attempt.reason = "its parameters came out not finite";
        return attempt;
    }
    attempt.fitted = true;
    attempt.K = K;
    attempt.D = D.reshape(1, 4);
    attempt.rotations = std::move(rotations);
    attempt.translations = std::move(translations);
    return attempt;
}

// Standard deviations of fx fy cx cy k1..k4 from the undamped normal
// equations at the solution, each set's pose eliminated (Schur complement),
// with sigma² over 2 · corners − unknowns, as for the other methods. Held
// terms get 0.
cv::Mat fisheyeDeviations(const FisheyeInput& input, const ZhangFit& fit, bool zeroDistortion, double& sumOfSquares,
                          std::vector<double>& perSetRms)
{
    // With distortion held, only the first four columns (fx fy cx cy) count as unknowns.
    const int p = zeroDistortion ? 4 : kFisheyeIntrinsicColumns;
    cv::Mat schur = cv::Mat::zeros(p, p, CV_64F);
    std::size_t corners = 0, sets = 0;
    sumOfSquares = 0.0;
    perSetRms.assign(input.objectPoints.size(), kNotKnown);
    for (std::size_t set = 0; set < input.objectPoints.size(); ++set) {
        if (!fit.setUsed[set])
            continue;
        std::vector<cv::Point2d> projected;
        cv::Mat jacobian;
        cv::fisheye::projectPoints(input.objectPoints[set], projected, fit.rotations[set], fit.translations[set],
                                   fit.cameraMatrix, fit.distortion, 0.0, jacobian);
        double setSum = 0.0;
        for (std::size_t k = 0; k < projected.size(); ++k) {
            const cv::Point2d residual = input.imagePoints[set][k] - projected[k];
            setSum += residual.dot(residual);
        }
        perSetRms[set] = std::sqrt(setSum / static_cast<double>(projected.size()));
        sumOfSquares += setSum;
        corners += projected.size();
        ++sets;
        const cv::Mat intrinsics = jacobian.colRange(0, p);
        const cv::Mat pose = jacobian.colRange(kFisheyePoseColumn, kFisheyePoseColumn + 6);
        const cv::Mat posePose = pose.t() * pose;
        const cv::Mat poseIntrinsics = pose.t() * intrinsics;
        cv::Mat posePoseInverse;
        if (!cv::invert(posePose, posePoseInverse, cv::DECOMP_CHOLESKY))
            return cv::Mat(kFisheyeIntrinsicColumns, 1, CV_64F, cv::Scalar::all(kNotKnown));
        // Takes away what the pose could absorb. In scalars, with 5 for the intrinsics, 2 for the
        // coupling and 4 for the pose, 5 - 2 * 2 / 4 = 4 remains; without the subtraction the
        // deviations would come out too small.
        schur += intrinsics.t() * intrinsics - poseIntrinsics.t() * posePoseInverse * poseIntrinsics;
    }
    cv::Mat deviations = cv::Mat::zeros(kFisheyeIntrinsicColumns, 1, CV_64F);
    // Two residuals per corner, less six unknowns per pose and p intrinsics: 3 sets of 54 corners
    // give 324 - 18 - 8 = 298. With 3 sets of 4 corners it is 24 - 18 - 8 = -2, and the deviations
    // become kNotKnown.
    const double freedom = 2.0 * static_cast<double>(corners) - 6.0 * static_cast<double>(sets) - p;
    cv::Mat inverse;
    // Cholesky inversion returns 0 when the matrix is not positive definite; the entries of
    // inverse are then not read.
    const bool solved = cv::invert(schur, inverse, cv::DECOMP_CHOLESKY) != 0.0;
    for (int k = 0; k < p; ++k)
        deviations.at<double>(k) = solved && freedom > 0.0 && inverse.at<double>(k, k) >= 0.0
                                       ? std::sqrt(sumOfSquares / freedom * inverse.at<double>(k, k))
                                       : kNotKnown;
    return deviations;
}

std::string setLabel(std::size_t set)
{
    return formatCLocale("corner set %zu", set);
}

}  // namespace

// The method is kMethodFisheye even in an unfitted result. A fit that ends for lack of sets still
// lists those dropped on the way, in dropped and droppedSets, which grow in step.
ZhangFit fitFisheye(const Calibrator& calibrator, const std::vector<std::vector<bool>>* outliers)
{
    ZhangFit fit;
    fit.method = kMethodFisheye;
    if (!cornerSetsFitGrid(calibrator, outliers))
        return fit;
    const std::vector<std::vector<cv::Point2f>>& zhangCorners = calibrator.zhangCorners;

    try {
        const std::vector<cv::Point3d> modelGrid = libraryBoardGrid(calibrator);
        FisheyeInput input;
        for (std::size_t set = 0; set < zhangCorners.size(); ++set) {
            std::vector<cv::Point3d> objectPoints;
            std::vector<cv::Point2d> imagePoints;
            for (std::size_t i = 0; i < zhangCorners[set].size(); ++i)
                if (!outliers || !(*outliers)[set][i]) {
                    objectPoints.push_back(modelGrid[i]);
                    imagePoints.emplace_back(zhangCorners[set][i]);
                }
            // A set thinned out below four corners ends the whole fit, so input keeps one entry
            // per original set and the indices stay aligned.
            if (objectPoints.size() < 4)
                return fit;
            input.objectPoints.push_back(std::move(objectPoints));
            input.imagePoints.push_back(std::move(imagePoints));
        }

        const cv::Size size(calibrator.imageWidth, calibrator.imageHeight);
        // Original numbers of the sets still in play. After set 1 of 0 1 2 3 is dropped, position
        // 1 holds set 2, so an index from the library must go through this list.
        std::vector<std::size_t> sets;
        for (std::size_t set = 0; set < zhangCorners.size(); ++set)
            sets.push_back(set);
        FisheyeAttempt attempt;
        // Each pass fits, gives up or removes one set, so the loop ends.
        for (;;) {
            if (sets.size() < kMinFisheyeSets) {
                fit.failure = formatCLocale("the fisheye fit needs at least %zu pictures it can use, and has %zu",
                                            kMinFisheyeSets, sets.size());
                return fit;
            }
            attempt = attemptFisheye(input, sets, size, calibrator.zeroDistortion);
            if (attempt.fitted)
                break;
            // The set the library names is not always the one to blame: a
            // board seen far away or edge-on spoils the first estimate of the
            // camera, and the check then fails on a good wide view. The set
            // whose absence alone lets the fit pass, with the smallest error,
            // is the one to leave out; the named one when no single set is.
            const std::string reason = attempt.reason;
            // The index was parsed from message text, so its range is checked before it is used on
            // sets.
            const bool named = attempt.rejectedSet >= 0 && attempt.rejectedSet < static_cast<int>(sets.size());
            std::size_t culprit = sets.size();
            double culpritRms = HUGE_VAL;
            // With just three sets a trial would run on two, below the minimum. At the upper limit
            // one pass may add 60 fits to the failed one.
            if (sets.size() > kMinFisheyeSets && sets.size() <= kMaxLeaveOneOutSets)
                for (std::size_t k = 0; k < sets.size(); ++k) {
                    std::vector<std::size_t> without = sets;
                    without.erase(without.begin() + static_cast<std::ptrdiff_t>(k));
                    const FisheyeAttempt trial = attemptFisheye(input, without, size, calibrator.zeroDistortion);
                    if (trial.fitted && trial.rms < culpritRms) {
                        culprit = k;
                        culpritRms = trial.rms;
                    }
                }
            std::string why;
            if (culprit < sets.size())
                why = named ? "the fisheye fit cannot determine its board pose: the library's conditioning check "
                              "fails with it and passes without it"
                            : "the fisheye fit fails with it (" + reason + ") and succeeds without it";
            else if (named) {
                culprit = static_cast<std::size_t>(attempt.rejectedSet);
                why = "the fisheye fit cannot determine its board pose (the library's conditioning check "
                      "rejected it)";
            } else {
                fit.failure = "the fisheye fit failed: " + reason;
                return fit;
            }
            // Label and number are taken before the erase, which shifts the later positions.
            fit.dropped.push_back(setLabel(sets[culprit]) + ": " + why);
            fit.droppedSets.push_back(sets[culprit]);
            sets.erase(sets.begin() + static_cast<std::ptrdiff_t>(culprit));
        }

        fit.cameraMatrix = attempt.K;
        fit.distortion = attempt.D;
        // Back to original numbering: with sets 0 2 3 left, attempt.rotations[1] goes to slot 2,
        // and slot 1 keeps an empty matrix, the mark of a set left out.
        fit.setUsed.assign(zhangCorners.size(), false);
        fit.rotations.assign(zhangCorners.size(), cv::Mat());
        fit.translations.assign(zhangCorners.size(), cv::Mat());
        for (std::size_t k = 0; k < sets.size(); ++k) {
            fit.setUsed[sets[k]] = true;
            fit.rotations[sets[k]] = attempt.rotations[k];
            fit.translations[sets[k]] = attempt.translations[k];
        }
        double sumOfSquares = 0.0;
        std::vector<double> perSetRms;
        // Reads setUsed, the poses and the camera from fit, so these must be filled in first.
        fit.stdDeviationsIntrinsics = fisheyeDeviations(input, fit, calibrator.zeroDistortion, sumOfSquares, perSetRms);
        fit.deviationsPerResidual = true;
        std::size_t corners = 0;
        for (std::size_t set : sets)
            corners += input.objectPoints[set].size();
        fit.rms = std::sqrt(sumOfSquares / static_cast<double>(corners));
        if (!std::isfinite(fit.rms)) {
            fit.failure = "the fisheye fit failed: its error came out not finite";
            return fit;
        }
        // Copied, because perSetRms goes away with this block while the fit lives on.
        fit.perViewErrors = cv::Mat(perSetRms, true);
        std::vector<cv::Point3f> grid;
        for (const cv::Point3d& point : modelGrid)
            grid.emplace_back(static_cast<float>(point.x), static_cast<float>(point.y), 0.0f);
        fit.modelGrid = std::move(grid);
        fit.fitted = true;
        return fit;
    } catch (const std::exception& error) {
        // Built anew so that nothing half filled, the list of dropped sets included, reaches the
        // caller.
        ZhangFit failed;
        failed.method = kMethodFisheye;
        failed.failure = std::string("the fisheye fit failed: ") + error.what();
        return failed;
    }
}

// The size test comes before the method test, so a large problem goes to the sparse fit whatever
// the method. A count equal to libraryFitMaxSets still uses the library, and there the rational
// model shares fitZhang.
ZhangFit fitCorners(const Calibrator& calibrator, const std::vector<std::vector<bool>>* outliers)
{
    if (calibrator.zhangCorners.size() > calibrator.libraryFitMaxSets)
        return fitCornersSparse(calibrator, outliers);
    return calibrator.method == kMethodFisheye ? fitFisheye(calibrator, outliers) : fitZhang(calibrator, outliers);
}

// Gives one image point per board point, in the same order. All of them are kNotKnown if the fit
// failed, the view is out of range or its set was left out; an empty board gives an empty list
// without calling the library.
std::vector<cv::Point2d> projectFitView(const ZhangFit& fit, std::size_t view,
                                        const std::vector<cv::Point3d>& boardPoints)
{
    std::vector<cv::Point2d> projected;
    if (!fit.fitted || view >= fit.rotations.size() || fit.rotations[view].empty() || boardPoints.empty())
        return std::vector<cv::Point2d>(boardPoints.size(), cv::Point2d(kNotKnown, kNotKnown));
    if (fit.method == kMethodFisheye)
        cv::fisheye::projectPoints(boardPoints, projected, fit.rotations[view], fit.translations[view],
                                   fit.cameraMatrix, fit.distortion);
    else
        cv::projectPoints(boardPoints, fit.rotations[view], fit.translations[view], fit.cameraMatrix,
                          fit.distortion, projected);
    return projected;
}
