// Kannala-Brandt, as the image library's cv::fisheye: the radius in the
// picture is an odd polynomial in the angle from the axis,
// theta_d = theta (1 + k1 theta^2 + k2 theta^4 + k3 theta^6 + k4 theta^8).
#include "lens/LensMethods.h"
#include "platform/CFormat.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>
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
constexpr int kFisheyePoseColumn = 8;

// An empty matrix is refused as well as one holding NaN or infinity, so a caller that gets true
// may go on to read elements.
bool allFinite(const cv::Mat& values)
{
    return !values.empty() && cv::checkRange(values, true, nullptr, -DBL_MAX, DBL_MAX);
}

// Both outer vectors are indexed by the original set number, and within a set entry k of one pairs
// with entry k of the other. Sets that are later dropped stay in here; only the list of indices
// passed to attemptFisheye shrinks.
struct FisheyeInput {
    std::vector<std::vector<cv::Point3d>> objectPoints;
    std::vector<std::vector<cv::Point2d>> imagePoints;
};

// The outcome of one calibration over a chosen list of sets. K, D and the poses are filled only
// when fitted is true. The poses are numbered by position in that list, not by original set
// number, so they must be mapped back through the list.
struct FisheyeAttempt {
    bool fitted = false;
    int rejectedSet = -1;  // the library's conditioning check named this set (index into the attempt's sets)
    std::string reason;    // why it did not fit
    double rms = 0.0;      // the library's, for a fit
    cv::Mat K, D;
    std::vector<cv::Mat> rotations, translations;
};

// The index the library's conditioning check names ("... for input array 3").
int conditionedSet(const std::string& message)
{
    // Both the flag's name and the marker must be present; otherwise the answer is -1, meaning no
    // set is named. A text with CALIB_CHECK_COND and "input array 3" gives 3, since sscanf reads
    // the digits right after the marker and ignores what follows.
    const std::string marker = "input array ";
    const std::size_t at = message.find(marker);
    if (message.find("CALIB_CHECK_COND") == std::string::npos || at == std::string::npos)
        return -1;
    int index = -1;
    return std::sscanf(message.c_str() + at + marker.size(), "%d", &index) == 1 ? index : -1;
}

// Runs the library's calibration on the listed sets only. Exceptions from the calibration become a
// reason in the result, so the caller can try many subsets in a row and compare them without
// handling errors itself.
FisheyeAttempt attemptFisheye(const FisheyeInput& input, const std::vector<std::size_t>& sets, cv::Size size,
                              bool zeroDistortion)
{
    FisheyeAttempt attempt;
    std::vector<std::vector<cv::Point3d>> objectPoints;
    std::vector<std::vector<cv::Point2d>> imagePoints;
    // The library numbers its input from zero in the order given here, so an index it reports is a
    // position in sets, not a set number.
    for (std::size_t set : sets) {
        objectPoints.push_back(input.objectPoints[set]);
        imagePoints.push_back(input.imagePoints[set]);
    }
    // Poses are refitted after each intrinsic step, badly conditioned sets raise an exception
    // instead of passing quietly, and skew stays at zero, which the projections elsewhere in this
    // code assume. No intrinsic guess flag is given, so the library makes its own start and the
    // identity K is not one.
    int flags = cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC | cv::fisheye::CALIB_CHECK_COND | cv::fisheye::CALIB_FIX_SKEW;
    // A coefficient fixed by these flags is set to zero and kept there, which leaves a pure
    // equidistant lens with only fx, fy, cx and cy free.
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
        // The set index is parsed from the full what() text, while the reason shown to people
        // prefers the shorter err when there is one.
        attempt.rejectedSet = conditionedSet(error.what());
        attempt.reason = error.err.empty() ? std::string(error.what()) : error.err;
        return attempt;
    } catch (const std::exception& error) {
        attempt.reason = error.what();
        return attempt;
    }
    // The counts are compared first, because the loop below indexes both pose lists by position in
    // sets.
    bool posesFinite = rotations.size() == sets.size() && translations.size() == sets.size();
    for (std::size_t k = 0; posesFinite && k < sets.size(); ++k)
        posesFinite = allFinite(rotations[k]) && allFinite(translations[k]);
    // A calibration can return without throwing and still be useless. The order matters: K and D
    // are known to be non-empty before elements are read. Writing !(x > 0) instead of x <= 0 makes
    // a NaN focal length fail too.
    if (!allFinite(K) || !allFinite(D) || D.total() < 4 || !posesFinite || !(K.at<double>(0, 0) > 0.0) ||
        !(K.at<double>(1, 1) > 0.0) || !std::isfinite(attempt.rms)) {
        attempt.reason = "its parameters came out not finite";
        return attempt;
    }
    attempt.fitted = true;
    attempt.K = K;
    // Whether the library hands D back as a row or a column, this makes it 4 x 1; the check on
    // total() above ensures there are four values to arrange.
    attempt.D = D.reshape(1, 4);
    attempt.rotations = std::move(rotations);
    attempt.translations = std::move(translations);
    return attempt;
}

// Standard deviations of fx fy cx cy k1..k4 from the undamped normal
// equations at the solution, each set's pose eliminated (Schur complement),
// with sigma² over 2 · corners − unknowns, as for the other methods. Held
// terms get 0.
cv::Mat fisheyeDeviations(const FisheyeInput& input, const CornerFit& fit, bool zeroDistortion, double& sumOfSquares,
                          std::vector<double>& perSetRms)
{
    // With zero distortion the k columns are left out of the equations altogether. Keeping them
    // would treat held terms as unknowns and widen the deviations of fx, fy, cx and cy.
    const int p = zeroDistortion ? 4 : kFisheyeIntrinsicColumns;
    cv::Mat schur = cv::Mat::zeros(p, p, CV_64F);
    std::size_t corners = 0, sets = 0;
    sumOfSquares = 0.0;
    // Sets the fit did not use keep kNotKnown, so the list still has one entry per original set.
    perSetRms.assign(input.objectPoints.size(), kNotKnown);
    for (std::size_t set = 0; set < input.objectPoints.size(); ++set) {
        // Must come before the projection: an unused set has empty pose matrices.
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
        // The jacobian has two rows per corner, u then v. Only the first p columns are taken as
        // intrinsics, while the pose always starts at column 8, whatever p is.
        const cv::Mat intrinsics = jacobian.colRange(0, p);
        const cv::Mat pose = jacobian.colRange(kFisheyePoseColumn, kFisheyePoseColumn + 6);
        const cv::Mat posePose = pose.t() * pose;
        const cv::Mat poseIntrinsics = pose.t() * intrinsics;
        cv::Mat posePoseInverse;
        if (!cv::invert(posePose, posePoseInverse, cv::DECOMP_CHOLESKY))
            return cv::Mat(kFisheyeIntrinsicColumns, 1, CV_64F, cv::Scalar::all(kNotKnown));
        // A pose affects only its own set's corners, so each can be eliminated alone and the
        // remainders summed. The matrix to invert stays p x p however many sets there are, and its
        // inverse still carries the uncertainty that the unknown poses add to the intrinsics.
        schur += intrinsics.t() * intrinsics - poseIntrinsics.t() * posePoseInverse * poseIntrinsics;
    }
    cv::Mat deviations = cv::Mat::zeros(kFisheyeIntrinsicColumns, 1, CV_64F);
    // Each corner gives two residuals and each used set costs six pose unknowns. Three sets of 54
    // corners with all eight intrinsics leave 2 * 162 - 18 - 8 = 298.
    const double freedom = 2.0 * static_cast<double>(corners) - 6.0 * static_cast<double>(sets) - p;
    cv::Mat inverse;
    const bool solved = cv::invert(schur, inverse, cv::DECOMP_CHOLESKY) != 0.0;
    // Only the first p entries are written, so with zero distortion k1 to k4 keep the zeros from
    // above. A singular matrix, no spare residuals or a negative variance gives kNotKnown rather
    // than a misleading number.
    for (int k = 0; k < p; ++k)
        deviations.at<double>(k) = solved && freedom > 0.0 && inverse.at<double>(k, k) >= 0.0
                                       ? std::sqrt(sumOfSquares / freedom * inverse.at<double>(k, k))
                                       : kNotKnown;
    return deviations;
}

// The number is the zero-based index, so the first set reads "corner set 0".
std::string setLabel(std::size_t set)
{
    return formatCLocale("corner set %zu", set);
}

// Fits all sets, dropping one at a time while the library refuses them, then rebuilds the result
// in original set numbering. fit.fitted is set only at the very end, so each earlier return hands
// back an unfitted result, even where some fields are already filled.
CornerFit fitFisheyeByLibrary(const CornerSets& cornerSets)
{
    CornerFit fit;
    if (!cornerSetsFitGrid(cornerSets))
        return fit;
    const std::vector<std::vector<cv::Point2f>>& zhangCorners = *cornerSets.corners;
    const CornerMarks* outliers = cornerSets.outliers;

    try {
        const std::vector<cv::Point3d> modelGrid = boardGrid(cornerSets, BoardPrecision::Double);
        FisheyeInput input;
        for (std::size_t set = 0; set < zhangCorners.size(); ++set) {
            std::vector<cv::Point3d> objectPoints;
            std::vector<cv::Point2d> imagePoints;
            // Corner i of a set belongs to board point i, so a marked corner is skipped in both
            // lists together to keep them paired. The used sets may therefore have different
            // numbers of points.
            for (std::size_t i = 0; i < zhangCorners[set].size(); ++i)
                if (!outliers || !(*outliers)[set][i]) {
                    objectPoints.push_back(modelGrid[i]);
                    imagePoints.emplace_back(zhangCorners[set][i]);
                }
            // Too few remaining corners in a single set ends the whole fit here; such a set is not
            // put on the dropped list.
            if (objectPoints.size() < 4)
                return fit;
            input.objectPoints.push_back(std::move(objectPoints));
            input.imagePoints.push_back(std::move(imagePoints));
        }

        const cv::Size size = cornerSets.imageSize;
        // Holds original set numbers, in ascending order. Attempts speak in positions in this
        // list: once set 1 has been dropped from four, it is {0, 2, 3}, and a rejected index of 1
        // means original set 2.
        std::vector<std::size_t> sets;
        for (std::size_t set = 0; set < zhangCorners.size(); ++set)
            sets.push_back(set);
        FisheyeAttempt attempt;
        // Each pass either leaves the loop or erases exactly one set, so it ends at the latest
        // when fewer than kMinFisheyeSets remain.
        for (;;) {
            if (sets.size() < kMinFisheyeSets) {
                fit.failure = formatCLocale("the fisheye fit needs at least %zu pictures it can use, and has %zu",
                                            kMinFisheyeSets, sets.size());
                return fit;
            }
            attempt = attemptFisheye(input, sets, size, cornerSets.zeroDistortion);
            if (attempt.fitted)
                break;
            // The set the library names is not always the one to blame: a
            // board seen far away or edge-on spoils the first estimate of the
            // camera, and the check then fails on a good wide view. The set
            // whose absence alone lets the fit pass, with the smallest error,
            // is the one to leave out; the named one when no single set is.
            const std::string reason = attempt.reason;
            // The index was read out of a message text, so it is checked against the list before
            // being used as a position.
            const bool named = attempt.rejectedSet >= 0 && attempt.rejectedSet < static_cast<int>(sets.size());
            // The size of the list stands for "no culprit found", as it is one past the last valid
            // position.
            std::size_t culprit = sets.size();
            double culpritRms = HUGE_VAL;
            // With exactly three sets a trial would run on two, below the minimum, so the search
            // is skipped. A named set is then still dropped, and the next pass reports that only
            // two are left.
            if (sets.size() > kMinFisheyeSets && sets.size() <= kMaxLeaveOneOutSets)
                for (std::size_t k = 0; k < sets.size(); ++k) {
                    std::vector<std::size_t> without = sets;
                    without.erase(without.begin() + static_cast<std::ptrdiff_t>(k));
                    const FisheyeAttempt trial = attemptFisheye(input, without, size, cornerSets.zeroDistortion);
                    // Starting from HUGE_VAL lets the first trial that fits become the candidate.
                    // The strict comparison keeps the earlier set on a tie, so the choice is
                    // repeatable.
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
            // Both records need the original number, so they are made before the erase shifts the
            // positions.
            fit.dropped.push_back(setLabel(sets[culprit]) + ": " + why);
            fit.droppedSets.push_back(sets[culprit]);
            sets.erase(sets.begin() + static_cast<std::ptrdiff_t>(culprit));
        }

        fit.cameraMatrix = attempt.K;
        fit.distortion = attempt.D;
        // From here everything is indexed by original set number again. With {0, 2, 3} surviving,
        // attempt.rotations[1] goes to fit.rotations[2], and entry 1 stays an empty matrix with
        // setUsed false.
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
        // Reads the camera, the distortion, setUsed and the poses from fit, so all of these must
        // be in place first.
        fit.stdDeviationsIntrinsics = fisheyeDeviations(input, fit, cornerSets.zeroDistortion, sumOfSquares, perSetRms);
        fit.deviationsPerResidual = true;
        std::size_t corners = 0;
        for (std::size_t set : sets)
            corners += input.objectPoints[set].size();
        // The mean is taken over corners, not over coordinates: two corners that miss by (3, 4)
        // and (0, 0) pixels give sqrt(25 / 2), about 3.54. perSetRms follows the same convention.
        fit.rms = std::sqrt(sumOfSquares / static_cast<double>(corners));
        if (!std::isfinite(fit.rms)) {
            fit.failure = "the fisheye fit failed: its error came out not finite";
            return fit;
        }
        // Copies the values, because perSetRms is local and a plain Mat header would point into
        // freed memory. Rows of dropped sets hold kNotKnown.
        fit.perViewErrors = cv::Mat(perSetRms, true);
        std::vector<cv::Point3f> grid;
        for (const cv::Point3d& point : modelGrid)
            grid.emplace_back(static_cast<float>(point.x), static_cast<float>(point.y), 0.0f);
        fit.modelGrid = std::move(grid);
        fit.fitted = true;
        return fit;
    } catch (const std::exception& error) {
        // A fresh result is returned so that nothing half filled before the exception reaches the
        // caller.
        CornerFit failed;
        failed.failure = std::string("the fisheye fit failed: ") + error.what();
        return failed;
    }
}


// Through the library's fisheye projection. The model maps every point in
// front of the camera; its derivative columns are fx fy, cx cy, k1 to k4,
// the rotation, the translation and the skew.
class FisheyeModel : public LensModel {
public:
    // The distortion is brought to exactly four terms, the number the library's fisheye functions
    // require; missing ones become zero, which means no bending from that term.
    explicit FisheyeModel(const FittedLens& lens)
        : LensModel(freeParametersOf(lens)), cameraMatrix_(lens.cameraMatrix), distortion_(lens.distortion)
    {
        distortion_.resize(4, 0.0);
    }

    Projection project(const std::vector<cv::Vec3d>& pointsInCam, bool withDerivatives) const override
    {
        const int n = static_cast<int>(pointsInCam.size());
        Projection out = emptyProjection(n, withDerivatives);
        if (n == 0)
            return out;
        const std::vector<cv::Point3d> points(pointsInCam.begin(), pointsInCam.end());
        std::vector<cv::Point2d> pixels;
        cv::Mat jacobian;
        const cv::Mat distortion(distortion_, true);
        // The points are already in camera coordinates, hence the zero rotation and translation.
        // The jacobian is requested only when derivatives are wanted.
        cv::fisheye::projectPoints(points, pixels, cv::Vec3d::all(0.0), cv::Vec3d::all(0.0), cameraMatrix_,
                                   distortion, 0.0, withDerivatives ? cv::OutputArray(jacobian) : cv::noArray());
        takeLibraryPixels(pointsInCam, pixels, out);
        if (withDerivatives) {
            constexpr int kTranslationColumn = 11;
            // With no rotation, moving the translation and moving the point shift the pixel
            // equally, so the translation columns serve as the derivative by the point. They start
            // at 11: eight intrinsics, then three for rotation.
            jacobian.colRange(kTranslationColumn, kTranslationColumn + 3).copyTo(out.d_uv_d_point);
            // free_[j] is used directly as a jacobian column, which works because the parameters
            // and the intrinsic columns share the order fx fy cx cy k1 to k4. Each col(j) is a
            // view, so d_uv_d_params must already have its full size.
            for (int j = 0; j < freeParameterCount(); ++j)
                jacobian.col(free_[j]).copyTo(out.d_uv_d_params.col(j));
        }
        return out;
    }

protected:
    std::vector<cv::Vec3d> unprojectUnchecked(const std::vector<cv::Vec2d>& pixels) const override
    {
        const std::vector<cv::Point2d> distorted(pixels.begin(), pixels.end());
        std::vector<cv::Point2d> plane;
        // Inverting the polynomial has no closed form, so the library iterates, up to 100 times or
        // until the change falls below 1e-10. Without a new camera matrix the results stay on the
        // normalised plane, as directionsOfPlanePoints takes them.
        cv::fisheye::undistortPoints(distorted, plane, cameraMatrix_, cv::Mat(distortion_, true), cv::noArray(),
                                     cv::noArray(),
                                     cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-10));
        return directionsOfPlanePoints(plane);
    }

private:
    cv::Matx33d cameraMatrix_;
    std::vector<double> distortion_;
};

// cv::fisheye::projectPoints' jacobian: fx fy, cx cy, k1 to k4, rotation,
// translation, skew.
constexpr int kProjectionIntrinsicColumn = 0;
constexpr int kProjectionPoseColumn = 8;

class FisheyeProjection : public CornerProjection {
public:
    int termCount() const override { return 4; }
    BoardPrecision boardPrecision() const override { return BoardPrecision::Double; }

    // p holds fx fy cx cy k1 k2 k3 k4. The board points arrive already rotated, so the library
    // gets a zero rotation, and the rotation columns are the derivatives for a small extra turn
    // applied after the present one. d_uv_d_pose is written only when d_uv_d_intrinsics is
    // requested too.
    void project(const std::vector<double>& p, const cv::Mat& turned, const cv::Vec3d& translation,
                 cv::Mat& projected, cv::Mat* d_uv_d_intrinsics, cv::Mat* d_uv_d_pose) const override
    {
        const cv::Matx33d K(p[0], 0.0, p[2], 0.0, p[1], p[3], 0.0, 0.0, 1.0);
        cv::Mat distortion(4, 1, CV_64F);
        for (int k = 0; k < 4; ++k)
            distortion.at<double>(k) = p[static_cast<std::size_t>(4 + k)];
        const cv::Vec3d noTurn(0.0, 0.0, 0.0);
        if (!d_uv_d_intrinsics) {
            cv::fisheye::projectPoints(turned, projected, noTurn, translation, K, distortion);
            return;
        }
        cv::Mat jacobian;
        cv::fisheye::projectPoints(turned, projected, noTurn, translation, K, distortion, 0.0, jacobian);
        *d_uv_d_intrinsics = jacobian.colRange(kProjectionIntrinsicColumn, kProjectionIntrinsicColumn + 8);
        if (d_uv_d_pose)
            *d_uv_d_pose = jacobian.colRange(kProjectionPoseColumn, kProjectionPoseColumn + 6);
    }

    // The library's start: a focal length of the larger side over π, the
    // centre at the picture's, no distortion, and a pose per set from the
    // points that camera straightens.
    bool start(const CornerSetPoints& sets, std::vector<double>& intrinsics, std::vector<cv::Mat>& rotations,
               std::vector<cv::Mat>& translations) const override
    {
        intrinsics.assign(8, 0.0);
        // With r = f theta, this focal length makes the larger side span 180 degrees. A 1920 x
        // 1080 picture gets about 611.2, and a centre of (959.5, 539.5), as pixel centres lie at
        // whole coordinates.
        const double focal = std::max(sets.size.width, sets.size.height) / CV_PI;
        const cv::Matx33d K(focal, 0.0, sets.size.width / 2.0 - 0.5, 0.0, focal, sets.size.height / 2.0 - 0.5, 0.0,
                            0.0, 1.0);
        intrinsics[0] = K(0, 0);
        intrinsics[1] = K(1, 1);
        intrinsics[2] = K(0, 2);
        intrinsics[3] = K(1, 2);
        rotations.resize(sets.objectPoints.size());
        translations.resize(sets.objectPoints.size());
        for (std::size_t k = 0; k < rotations.size(); ++k) {
            cv::Mat straightened;
            // The result is on the normalised plane, which is why solvePnP below takes an identity
            // camera and no distortion.
            cv::fisheye::undistortPoints(sets.imagePoints[k], straightened, K, cv::Mat::zeros(4, 1, CV_64F));
            // One set without a pose fails the whole start; the outputs may then be partly filled
            // and should not be used.
            if (!cv::solvePnP(sets.objectPoints[k], straightened, cv::Matx33d::eye(), cv::noArray(), rotations[k],
                              translations[k], false, cv::SOLVEPNP_ITERATIVE))
                return false;
        }
        return true;
    }
};

class FisheyeLensMethod final : public LensMethod {
public:
    const char* name() const override { return "fisheye"; }
    const char* title() const override { return "Fisheye"; }
    const char* phrase() const override { return "the fisheye model"; }
    std::vector<std::string> parameterNames() const override
    {
        // This order is shared with the library's jacobian columns, the vector p in
        // FisheyeProjection and the deviations from fisheyeDeviations, so it cannot be changed
        // here alone.
        return {"fx", "fy", "cx", "cy", "k1", "k2", "k3", "k4"};
    }
    LensAbilities abilities() const override
    {
        LensAbilities can;
        can.fitsCorners = true;
        can.turnsBack = true;
        can.seesBehind = false;  // the angle from the axis stays below 90 degrees: theta = atan(r)
        return can;
    }
    // A narrow lens the fisheye polynomial bends wrongly needs a pinhole one.
    const char* misfitAdvice() const override { return "the rational model"; }

    std::unique_ptr<LensModel> model(const FittedLens& lens) const override
    {
        return std::make_unique<FisheyeModel>(lens);
    }
    cv::Mat undistortionMap(const FittedLens& lens, cv::Size size) const override
    {
        // The fisheye map comes as two planes only.
        cv::Mat planes[2], map;
        // The lens's own camera matrix also serves as the output camera, so the straightened
        // picture keeps its focal length and centre; the identity means no rectifying turn.
        cv::fisheye::initUndistortRectifyMap(lens.cameraMatrix, cv::Mat(lens.distortion, true), cv::Matx33d::eye(),
                                             lens.cameraMatrix, size, CV_32F, planes[0], planes[1]);
        // Interleaves the x and y planes into one two-channel float map, so each output pixel
        // holds the source position to sample.
        cv::merge(planes, 2, map);
        return map;
    }
    std::vector<std::string> warnings(const FittedLens&) const override { return {}; }

    bool libraryFits() const override { return true; }
    CornerFit fitByLibrary(const CornerSets& sets) const override { return fitFisheyeByLibrary(sets); }
    // Points at a member of this object, so it is valid only as long as the method object, which
    // fisheyeLensMethod keeps for the whole run.
    const CornerProjection* cornerProjection() const override { return &projection_; }
    // The view is an original set number and must be one with setUsed true, since a dropped set
    // has no pose to project with.
    std::vector<cv::Point2d> projectFitView(const CornerFit& fit, std::size_t view,
                                            const std::vector<cv::Point3d>& boardPoints) const override
    {
        std::vector<cv::Point2d> projected;
        cv::fisheye::projectPoints(boardPoints, projected, fit.rotations[view], fit.translations[view],
                                   fit.cameraMatrix, fit.distortion);
        return projected;
    }

    // The library's namespace whose projection takes the coefficients;
    // ROS's and Kalibr's equidistant are the same model.
    LensSpellings spellings() const override
    {
        return {{"fisheye"},
                {"equidistant"},
                {"equidistant"},
                {"OPENCV_FISHEYE"},
                {nullptr, "mrcal has no Kannala-Brandt lens model"}};
    }
    void writeOpenCv(cv::FileStorage& storage, const FittedLens& lens) const override
    {
        for (const char* line : {"Kannala-Brandt lens model: distortion_coefficients are k1 k2 k3 k4 of",
                                 "cv::fisheye (project with cv::fisheye::projectPoints, not cv::projectPoints):",
                                 "  theta = atan(r),",
                                 "  theta_d = theta (1 + k1 theta^2 + k2 theta^4 + k3 theta^6 + k4 theta^8)."})
            storage.writeComment(line);
        storage << "distortion_coefficients" << cv::Mat(lens.distortion);
    }
    RosLens ros(const FittedLens& lens) const override
    {
        return {"# equidistant (Kannala-Brandt): D is k1 k2 k3 k4.", lens.distortion};
    }
    KalibrLens kalibr(const FittedLens& lens) const override
    {
        KalibrLens out;
        out.comments = {"# equidistant: theta = atan(r), r_d = theta (1 + k1 theta^2 + k2 theta^4 + k3 theta^6",
                        "# + k4 theta^8) on the normalised plane."};
        const cv::Matx33d& k = lens.cameraMatrix;
        // Kept in the order fx fy cx cy, read from the matrix by row and column, so cx is k(0, 2)
        // and cy is k(1, 2).
        out.intrinsics = {k(0, 0), k(1, 1), k(0, 2), k(1, 2)};
        out.distortionTerms = lens.distortion;
        return out;
    }
    std::vector<double> colmap(const FittedLens& lens) const override { return colmapOpenCvParameters(lens); }
    // Empty to agree with spellings(), which gives a reason instead of a name for mrcal.
    MrcalLens mrcal(const FittedLens&) const override { return {}; }

private:
    FisheyeProjection projection_;
};

}  // namespace

const LensMethod& fisheyeLensMethod()
{
    // Built on the first call, which the language makes thread-safe, and never copied, so
    // references and the projection pointer stay valid until the program exits.
    static const FisheyeLensMethod method;
    return method;
}
