/*
 * Fits and applies the library's pinhole camera for the models that differ only in how many
 * distortion terms they use. fitPinholeByLibrary runs the library's complete calibration, while
 * PinholeProjection gives a separate solver its starting values, projections and derivatives. Once
 * a lens is fitted, PinholeModel projects and unprojects with it. Parameters are ordered fx fy cx
 * cy and then the terms throughout, which matches the library's jacobian columns and lets one
 * index serve both.
 */
#include "lens/PinholeLens.h"

#include "platform/CFormat.h"

#include <opencv2/calib3d.hpp>

#include <cfloat>
#include <exception>
#include <utility>

namespace {

// Iterate to the 30-step limit unless the parameters stop moving at all.
const cv::TermCriteria kLibraryCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, DBL_EPSILON);

// Columns of cv::projectPoints' jacobian: rotation, translation, fx fy, cx cy,
// then the distortion terms in the order given.
constexpr int kPoseColumn = 0;
// Parameter j of the list is column 6 + j: fx is column 6, cy is 9 and the first distortion term
// is 10.
constexpr int kIntrinsicColumn = 6;

bool allFinite(const cv::Mat& values)
{
    // The quiet argument makes a NaN or an infinity return false instead of throwing.
    return cv::checkRange(values, true, nullptr, -DBL_MAX, DBL_MAX);
}

cv::Matx33d cameraMatrixOf(const std::vector<double>& p)
{
    // The list puts both focal lengths first, so p[2], the centre's x, belongs in the first row
    // and p[1] in the second.
    return cv::Matx33d(p[0], 0.0, p[2], 0.0, p[1], p[3], 0.0, 0.0, 1.0);
}

cv::Mat termsOf(const std::vector<double>& p, int terms)
{
    cv::Mat out(terms, 1, CV_64F);
    // p must hold at least 4 + terms values; nothing here checks its length.
    for (int k = 0; k < terms; ++k)
        out.at<double>(k) = p[static_cast<std::size_t>(4 + k)];
    return out;
}

// Pinhole with the library's distortion terms, through its own projection
// and its derivatives.
class PinholeModel : public LensModel {
public:
    // The camera matrix and the terms are copied, so the model does not depend on the lens staying
    // alive.
    explicit PinholeModel(const FittedLens& lens)
        : LensModel(freeParametersOf(lens)), cameraMatrix_(lens.cameraMatrix), distortion_(lens.distortion)
    {
    }

    Projection project(const std::vector<cv::Vec3d>& pointsInCam, bool withDerivatives) const override
    {
        const int n = static_cast<int>(pointsInCam.size());
        Projection out = emptyProjection(n, withDerivatives);
        if (n == 0)
            return out;
        // The points are already in the camera's frame, so the library gets a zero rotation and
        // translation and applies only the camera itself.
        std::vector<cv::Point3d> points(pointsInCam.begin(), pointsInCam.end());
        std::vector<cv::Point2d> pixels;
        cv::Mat jacobian;
        const cv::Mat distortion(distortion_, true);
        if (withDerivatives)
            cv::projectPoints(points, cv::Vec3d::all(0.0), cv::Vec3d::all(0.0), cameraMatrix_, distortion, pixels,
                              jacobian);
        else
            cv::projectPoints(points, cv::Vec3d::all(0.0), cv::Vec3d::all(0.0), cameraMatrix_, distortion, pixels);
        takeLibraryPixels(pointsInCam, pixels, out);
        if (withDerivatives) {
            // With the pose at the identity, the translation's columns are
            // the point's.
            jacobian.colRange(3, 6).copyTo(out.d_uv_d_point);
            // free_ picks the columns of the parameters that moved. If k1 is held and k2 is free,
            // column 10 is skipped and column 11 moves up into its place, so the result has no
            // empty columns for held parameters.
            for (int j = 0; j < freeParameterCount(); ++j)
                jacobian.col(kIntrinsicColumn + free_[j]).copyTo(out.d_uv_d_params.col(j));
        }
        return out;
    }

protected:
    std::vector<cv::Vec3d> unprojectUnchecked(const std::vector<cv::Vec2d>& pixels) const override
    {
        std::vector<cv::Point2d> distorted(pixels.begin(), pixels.end());
        std::vector<cv::Point2d> plane;
        // The library's default of 5 iterations leaves strong distortion far
        // from converged; the reprojection check judges whether it got there.
        cv::undistortPoints(distorted, plane, cameraMatrix_, cv::Mat(distortion_, true), cv::noArray(), cv::noArray(),
                            cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-6));
        // With no new camera matrix given, undistortPoints returns x/z and y/z rather than pixels,
        // which is what the directions are built from.
        return directionsOfPlanePoints(plane);
    }

private:
    cv::Matx33d cameraMatrix_;
    std::vector<double> distortion_;
};

}  // namespace

// Builds one list of board points per picture, drops the marked corners, runs the calibration and
// copies its results into a CornerFit. fitted is set only after the results pass their check, so a
// return before that point leaves it untouched.
CornerFit fitPinholeByLibrary(const CornerSets& sets, int flags, int terms)
{
    CornerFit fit;
    if (!cornerSetsFitGrid(sets))
        return fit;
    const std::vector<std::vector<cv::Point2f>>& zhangCorners = *sets.corners;
    const CornerMarks* outliers = sets.outliers;

    try {
        cv::Mat cameraMatrix = cv::Mat::eye(3, 3, CV_64F);
        cv::Mat distortion = cv::Mat::zeros(8, 1, CV_64F);

        std::vector<cv::Point3f> modelGrid;
        for (const cv::Point3d& point : boardGrid(sets, BoardPrecision::Single))
            modelGrid.emplace_back(point);
        std::vector<std::vector<cv::Point3f>> objectPoints(zhangCorners.size(), modelGrid);
        std::vector<std::vector<cv::Point2f>> imagePoints;
        // Without marks imagePoints stays empty and the caller's corners go to the library
        // directly. With marks both lists are rebuilt, since the library pairs board point and
        // corner by position.
        if (outliers) {
            imagePoints.resize(zhangCorners.size());
            for (size_t view = 0; view < zhangCorners.size(); ++view) {
                const std::vector<bool>& marks = (*outliers)[view];
                objectPoints[view].clear();
                // marks, the grid and the picture's corners share one index, so leaving out corner
                // i must skip it in both lists.
                for (size_t i = 0; i < marks.size(); ++i)
                    if (!marks[i]) {
                        objectPoints[view].push_back(modelGrid[i]);
                        imagePoints[view].push_back(zhangCorners[view][i]);
                    }
                // Three remaining corners end the whole fit, four let it go on; the picture is not
                // dropped on its own. The message counts pictures from 1.
                if (objectPoints[view].size() < 4) {
                    fit.failure = formatCLocale("picture %zu keeps %zu corners once its outliers are left out, "
                                                "and the fit needs at least 4 in each",
                                                view + 1, objectPoints[view].size());
                    return fit;
                }
            }
        }

        // The extended call runs the same iterations as the plain one; asking
        // for the deviations and per-view errors only adds a last evaluation
        // at the solution.
        std::vector<cv::Mat> rotations, translations;
        cv::Mat stdDeviationsIntrinsics, stdDeviationsExtrinsics, perViewErrors;
        const double error = cv::calibrateCamera(
            objectPoints, outliers ? imagePoints : zhangCorners, sets.imageSize, cameraMatrix, distortion, rotations,
            translations, stdDeviationsIntrinsics, stdDeviationsExtrinsics, perViewErrors, flags, kLibraryCriteria);
        // The library may hand back fewer than the 8 coefficients it was given
        // (5 in the 4.x series) when it fits fewer.
        if (!allFinite(cameraMatrix) || !allFinite(distortion) || distortion.total() < static_cast<std::size_t>(terms)) {
            fit.failure = "the image library's fit came out not finite";
            return fit;
        }

        fit.fitted = true;
        // Outliers are left out corner by corner, so each set still took part and has a pose at
        // its own index.
        fit.setUsed.assign(zhangCorners.size(), true);
        fit.rms = error;
        fit.cameraMatrix = cameraMatrix;
        // This keeps the full length the library returned, which can exceed terms; the poses were
        // fitted together with all of these coefficients.
        fit.distortion = distortion;
        fit.rotations = std::move(rotations);
        fit.translations = std::move(translations);
        fit.stdDeviationsIntrinsics = stdDeviationsIntrinsics;
        fit.perViewErrors = perViewErrors;
        // The grid can be moved out now because objectPoints held copies of it.
        fit.modelGrid = std::move(modelGrid);
        return fit;
    } catch (const cv::Exception& error) {
        // A new CornerFit is returned so that no partly filled result goes out with the failure.
        // cv::Exception derives from std::exception and has to be caught first for its shorter
        // reason to be used.
        CornerFit failed;
        failed.failure = "the image library's fit failed: " + error.err;  // its reason, without its source file
        return failed;
    } catch (const std::exception& error) {
        CornerFit failed;
        failed.failure = std::string("the image library's fit failed: ") + error.what();
        return failed;
    }
}

// turned holds board points already rotated into the camera's orientation, so the library adds
// only the translation. The rotation columns therefore describe a small further turn applied after
// the set's rotation, not a change of the set's own rotation vector.
void PinholeProjection::project(const std::vector<double>& intrinsics, const cv::Mat& turned,
                                const cv::Vec3d& translation, cv::Mat& projected, cv::Mat* d_uv_d_intrinsics,
                                cv::Mat* d_uv_d_pose) const
{
    const cv::Matx33d K = cameraMatrixOf(intrinsics);
    const cv::Mat distortion = termsOf(intrinsics, terms_);
    const cv::Vec3d noTurn(0.0, 0.0, 0.0);
    // Pose derivatives come only together with the intrinsics' ones: without d_uv_d_intrinsics,
    // d_uv_d_pose is left as it was.
    if (!d_uv_d_intrinsics) {
        cv::projectPoints(turned, noTurn, translation, K, distortion, projected);
        return;
    }
    // Both outputs become column ranges of this one matrix. They share its memory, which reference
    // counting keeps alive, and their rows are not contiguous. With 8 terms the intrinsics take
    // columns 6 to 17.
    cv::Mat jacobian;
    cv::projectPoints(turned, noTurn, translation, K, distortion, projected, jacobian);
    *d_uv_d_intrinsics = jacobian.colRange(kIntrinsicColumn, kIntrinsicColumn + 4 + terms_);
    if (d_uv_d_pose)
        *d_uv_d_pose = jacobian.colRange(kPoseColumn, kPoseColumn + 6);
}

// The library's start: its closed-form camera from the sets' homographies
// (fx and fy apart, the centre at the picture's) and a pose per set from
// that camera without distortion.
bool PinholeProjection::start(const CornerSetPoints& sets, std::vector<double>& intrinsics,
                              std::vector<cv::Mat>& rotations, std::vector<cv::Mat>& translations) const
{
    // The distortion terms start at 0, in keeping with the poses below, which are found without
    // distortion.
    intrinsics.assign(static_cast<std::size_t>(4 + terms_), 0.0);
    const cv::Matx33d K(cv::initCameraMatrix2D(sets.objectPointsSingle, sets.imagePointsSingle, sets.size, 0.0));
    intrinsics[0] = K(0, 0);
    intrinsics[1] = K(1, 1);
    intrinsics[2] = K(0, 2);
    intrinsics[3] = K(1, 2);
    // Boards all parallel to the picture do not determine a focal length, so the closed form can
    // yield an unusable one. The outputs may be partly written when this returns false and must
    // not be used then.
    if (!std::isfinite(K(0, 0)) || !std::isfinite(K(1, 1)) || !(K(0, 0) > 0.0) || !(K(1, 1) > 0.0))
        return false;
    rotations.resize(sets.objectPointsSingle.size());
    translations.resize(sets.objectPointsSingle.size());
    // One set without a pose fails the whole start, because the solver needs a starting pose at
    // every index.
    for (std::size_t k = 0; k < rotations.size(); ++k)
        if (!cv::solvePnP(sets.objectPointsSingle[k], sets.imagePointsSingle[k], K, cv::noArray(), rotations[k],
                          translations[k], false, cv::SOLVEPNP_ITERATIVE))
            return false;
    return true;
}

std::unique_ptr<LensModel> pinholeModel(const FittedLens& lens)
{
    return std::make_unique<PinholeModel>(lens);
}

std::vector<cv::Point2d> projectPinholeView(const CornerFit& fit, std::size_t view,
                                            const std::vector<cv::Point3d>& boardPoints)
{
    std::vector<cv::Point2d> projected;
    // view is not checked against the fit's poses; a fit that failed has none to index.
    cv::projectPoints(boardPoints, fit.rotations[view], fit.translations[view], fit.cameraMatrix, fit.distortion,
                      projected);
    return projected;
}

cv::Mat pinholeUndistortionMap(const FittedLens& lens, cv::Size size)
{
    cv::Mat map, unused;
    // Passing the same camera matrix as the new one keeps the focal lengths and the centre, so
    // only the distortion is removed. In CV_32FC2 both coordinates sit in the first map, and the
    // second stays empty.
    cv::initUndistortRectifyMap(lens.cameraMatrix, cv::Mat(lens.distortion, true), cv::noArray(), lens.cameraMatrix,
                                size, CV_32FC2, map, unused);
    return map;
}
