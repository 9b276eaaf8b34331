/*
 * Turns calibrations into CalibrationResult values and derives pictures, comparisons and warnings
 * from them. cornerCalibrationResult runs the corner fit itself, while fovCalibrationResult fits
 * nothing and computes its statistics from the camera and poses the calibrator holds at that
 * moment. Figures that cannot be computed are set to kNotKnown, and what went wrong in a corner
 * fit travels in the notes, which calibrationWarnings puts first. undistortionMap and
 * undistortedPicture share one cache of maps without a lock, so both belong on the same thread.
 */
#include "results/CalibrationResult.h"

#include "fit/FovSteps.h"
#include "fit/OutlierRejection.h"
#include "fov/Measurement.h"
#include "lens/LensModel.h"
#include "platform/CFormat.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <utility>

namespace {

using Matx66d = cv::Matx<double, 6, 6>;
using Matx65d = cv::Matx<double, 6, 5>;
using Matx55d = cv::Matx<double, 5, 5>;
using Matx44d = cv::Matx<double, 4, 4>;

std::string viewName(const std::vector<std::string>& names, std::size_t index)
{
    // The list of names may be shorter than the list of pictures; a picture beyond its end gets an
    // empty name.
    return index < names.size() ? names[index] : std::string();
}

double rootMeanSquare(double sumOfSquares, std::size_t count)
{
    // With nothing measured the figure is unknown, not 0, which would read as a perfect fit.
    return count > 0 ? std::sqrt(sumOfSquares / static_cast<double>(count)) : kNotKnown;
}

// The inverse of a symmetric positive definite matrix, or false when
// Cholesky finds it is not (a pose or camera parameter the data do not fix).
template <int n>
bool invertPositiveDefinite(const cv::Matx<double, n, n>& matrix, cv::Matx<double, n, n>& inverse)
{
    return cv::solve(matrix, cv::Matx<double, n, n>::eye(), inverse, cv::DECOMP_CHOLESKY);
}

// ---- Undistortion maps

// The model and output size a map was built for, compared exactly.
std::vector<double> mapKey(const CalibrationResult& result, cv::Size size)
{
    // Only the distortion varies in length, and vectors of different lengths never compare equal,
    // so the numbers after it cannot be mistaken for coefficients. A NaN does not equal itself, so
    // a model holding one misses the cache each time. A new model parameter that affects the map
    // has to be added here, or a stale map would be returned.
    std::vector<double> key = {static_cast<double>(result.method), static_cast<double>(size.width),
                               static_cast<double>(size.height)};
    for (int k = 0; k < 9; ++k)
        key.push_back(result.cameraMatrix.val[k]);
    key.insert(key.end(), result.distortion.begin(), result.distortion.end());
    const FovCamera& camera = result.fovCamera;
    for (double value : {camera.fx, camera.fy, camera.cx, camera.cy, camera.w, camera.imageSize[0], camera.imageSize[1]})
        key.push_back(value);
    return key;
}

// The last few maps with the model each was built for: a map the library
// cannot build costs a projection per pixel, and the Results window asks again on every update of
// the FOV loop although the picture's model changes only while it runs, and
// may show the Zhang and the FOV view side by side. Only the window's thread
// calls undistortedPicture, so the cache has no lock.
struct CachedMap {
    std::vector<double> key;
    cv::Mat map;
};
constexpr std::size_t kCachedMaps = 4;

// Returns a reference to the front entry, which is good only until the next call, since that call
// may reorder the cache or drop the entry. The front is the map used last, so the back is the one
// to give up.
const cv::Mat& cachedUndistortionMap(const CalibrationResult& result, cv::Size size)
{
    static std::deque<CachedMap> cache;
    std::vector<double> key = mapKey(result, size);
    for (auto it = cache.begin(); it != cache.end(); ++it)
        if (it->key == key) {
            // The entry is moved out before the erase, which invalidates the iterator; the return
            // that follows keeps the loop from using it again.
            if (it != cache.begin()) {
                CachedMap hit = std::move(*it);
                cache.erase(it);
                cache.push_front(std::move(hit));
            }
            return cache.front().map;
        }
    // Built before the cache is touched, so an exception from the lens method leaves the cached
    // maps as they were.
    cv::Mat map = lensMethod(result.method).undistortionMap(result, size);
    // With A, B, C and D cached, A the latest, a new E makes the order E, A, B, C and drops D.
    cache.push_front({std::move(key), map});
    if (cache.size() > kCachedMaps)
        cache.pop_back();
    return cache.front().map;
}

}  // namespace

bool calibrationSucceeded(const CalibrationResult& result)
{
    // The negated comparison rejects NaN along with negative values, because any comparison with
    // NaN is false. Infinity passes it and is caught by isfinite.
    if (!result.valid() || !(result.rms >= 0.0) || !std::isfinite(result.rms))
        return false;
    return std::all_of(result.parameters.begin(), result.parameters.end(),
                       [](double value) { return std::isfinite(value); });
}

int outlierCount(const CalibrationResult& result)
{
    int count = 0;
    // A view without rejected corners may have an empty flag list, which adds 0.
    for (const ViewResult& view : result.views)
        count += static_cast<int>(std::count(view.outlier.begin(), view.outlier.end(), true));
    return count;
}

// Runs the fit, then builds the result in stages: notes on dropped pictures and on how the fit
// ended, standard deviations, one view per picture, and the figures last. A failed fit returns
// early with its notes, and an exception on the way returns a fresh result instead of one half
// filled.
CalibrationResult cornerCalibrationResult(Calibrator& calibrator, const std::vector<std::string>& names)
{
    CalibrationResult result;
    // A calibrator set to a method that does not fit corners is treated as Zhang's, here and in
    // the result's method.
    const int method = fitsCorners(calibrator.method) ? calibrator.method : kMethodZhang;
    result.method = method;
    result.imageSize = cv::Size(calibrator.imageWidth, calibrator.imageHeight);
    const CornerOutlierFit outlierFit = fitCornersAsSet(calibrator);
    const CornerFit& fit = outlierFit.fit;
    // The pictures the fit dropped are named whether or not it then succeeded.
    for (std::size_t k = 0; k < fit.droppedSets.size() && k < fit.dropped.size(); ++k) {
        // The reason is split at its first ": " so that the picture's name can replace the part
        // before it. "set 2: no pose" with the name a.png becomes "a.png was left out: no pose",
        // and without a name "set 2 was left out: no pose". A reason without a colon is dropped
        // when there is a name and stands in for it when there is none.
        const std::string& why = fit.dropped[k];
        const std::size_t colon = why.find(": ");
        const std::string name = viewName(names, fit.droppedSets[k]);
        result.notes.push_back((name.empty() ? why.substr(0, colon) : name) + " was left out" +
                               (colon == std::string::npos ? std::string() : ": " + why.substr(colon + 2)));
    }
    // A stopped fit is reported as stopped even if it is also marked unconverged, so one of the
    // two notes appears at most. Neither ends the function: the figures still follow if the fit
    // has any.
    if (fit.stopped) {
        result.stoppedAtIteration = fit.iterations;
        result.notes.push_back(formatCLocale("the fit was stopped after %d iterations, before it settled: its figures "
                                             "are those of the last iteration, not the best fit",
                                             fit.iterations));
    } else if (fit.unconverged)
        result.notes.push_back(formatCLocale("the fit did not settle within %d iterations: its figures are those of "
                                             "the last iteration, not the best fit",
                                             fit.iterations));
    // NaN fails too, as in the result text.
    if (!fit.fitted || !(fit.rms >= 0.0)) {
        if (!fit.failure.empty())
            result.notes.push_back(fit.failure);
        return result;
    }

    try {
        const std::vector<std::string> parameterNames = lensMethod(method).parameterNames();
        // The names begin with the four shape parameters and the rest are distortion terms, so
        // nine names mean five terms. Names, parameters and standard deviations below all rely on
        // this order.
        const int terms = static_cast<int>(parameterNames.size()) - 4;
        const cv::Matx33d K = fit.cameraMatrix;
        std::vector<double> distortion;
        for (int k = 0; k < terms; ++k)
            distortion.push_back(fit.distortion.at<double>(k));
        std::size_t usedSets = 0;
        // setUsed may be shorter than the list of corner sets; a set beyond its end counts as
        // unused.
        for (std::size_t i = 0; i < calibrator.zhangCorners.size(); ++i)
            usedSets += i < fit.setUsed.size() && fit.setUsed[i] ? 1 : 0;
        // Entries that the fit gives no deviation for stay unknown.
        std::vector<double> stddev(4 + terms, kNotKnown);
        if (fit.deviationsPerResidual) {
            for (int k = 0; k < 4 + terms && k < static_cast<int>(fit.stdDeviationsIntrinsics.total()); ++k)
                stddev[k] = fit.stdDeviationsIntrinsics.at<double>(k);
        } else {
            // The library (4.6) divides the sum of squared errors by corners −
            // unknowns although every corner gives two residuals, so its
            // deviations come out √2 or more too large; they are taken to
            // 2 · corners − unknowns degrees of freedom, as the FOV method's
            // are. Its unknowns: 6 per picture and the intrinsics it did not
            // hold.
            const double cornerCount = static_cast<double>(usedSets) * static_cast<double>(fit.modelGrid.size()) -
                                       outlierFit.outliers;
            // For 10 pictures of 40 corners without outliers and five free distortion terms there
            // are 400 corners and 60 + 9 = 69 unknowns, so the factor is the root of 331 / 731,
            // about 0.67. More corners than unknowns keeps both the numerator and the denominator
            // positive; otherwise the deviations are unknown.
            const double unknowns = 6.0 * static_cast<double>(usedSets) + (calibrator.zeroDistortion ? 4.0 : 4.0 + terms);
            const double toTwoPerCorner =
                cornerCount > unknowns ? std::sqrt((cornerCount - unknowns) / (2.0 * cornerCount - unknowns))
                                       : kNotKnown;
            for (int k = 0; k < 4 + terms && k < static_cast<int>(fit.stdDeviationsIntrinsics.total()); ++k)
                stddev[k] = fit.stdDeviationsIntrinsics.at<double>(k) * toTwoPerCorner;
        }
        // Terms held at zero were not estimated, so their deviation is exactly 0, not unknown, and
        // the later warnings do not call them undetermined.
        if (calibrator.zeroDistortion)
            for (int k = 4; k < 4 + terms; ++k)
                stddev[k] = 0.0;

        // The library's own errors are in double, so is the projection here.
        std::vector<cv::Point3d> modelGrid(fit.modelGrid.begin(), fit.modelGrid.end());
        std::vector<ViewResult> views;
        for (std::size_t i = 0; i < calibrator.zhangCorners.size(); ++i) {
            ViewResult view;
            view.name = viewName(names, i);
            view.used = i < fit.setUsed.size() && fit.setUsed[i];
            // An unused picture still gets an entry, so the index of a view stays the index of its
            // picture.
            if (!view.used) {
                views.push_back(std::move(view));
                continue;
            }
            if (static_cast<int>(i) < static_cast<int>(fit.perViewErrors.total()))
                view.rms = fit.perViewErrors.at<double>(static_cast<int>(i));
            const std::vector<cv::Point2f>& corners = calibrator.zhangCorners[i];
            view.measured.assign(corners.begin(), corners.end());
            view.projected = projectFitView(fit, i, modelGrid);
            cv::Mat rotation;
            // The fit keeps the pose as a rotation vector; the view stores the equivalent 3 x 3
            // matrix.
            cv::Rodrigues(fit.rotations[i], rotation);
            view.posed = true;
            view.camFromBoardRotation = cv::Matx33d(rotation);
            view.camFromBoardTranslation = cv::Vec3d(fit.translations[i]);
            view.boardPoints = modelGrid;
            // Flags are copied only if the whole fit rejected something, so an empty list stands
            // for no outliers.
            if (outlierFit.outliers > 0 && i < outlierFit.outlier.size())
                view.outlier = outlierFit.outlier[i];
            views.push_back(std::move(view));
        }

        result.rms = fit.rms;
        result.parameterNames = parameterNames;
        result.parameters = {K(0, 0), K(1, 1), K(0, 2), K(1, 2)};
        result.parameters.insert(result.parameters.end(), distortion.begin(), distortion.end());
        result.stddev = std::move(stddev);
        result.cameraMatrix = K;
        result.distortion = std::move(distortion);
        result.views = std::move(views);
        return result;
    } catch (const std::exception&) {
        // Starts afresh so that figures already moved into the result cannot be taken for a
        // finished calibration; the notes are kept because they still explain what happened.
        CalibrationResult failed;
        failed.method = method;
        failed.imageSize = result.imageSize;
        failed.notes = result.notes;
        return failed;
    }
}

// Evaluates the calibrator's current state without changing it. One pass over the pictures gathers
// the squared errors and the blocks of the normal equations, and also lists the corners for
// display. The variances then come from the reduced camera block, scaled by the error per degree
// of freedom.
CalibrationResult fovCalibrationResult(const Calibrator& calibrator,
                                       const std::vector<std::string>& names, int steps)
{
    CalibrationResult result;
    result.method = kMethodFov;
    result.imageSize = cv::Size(calibrator.imageWidth, calibrator.imageHeight);
    result.steps = steps;
    const double width = calibrator.imageWidth;
    const double height = calibrator.imageHeight;
    FovCamera camera = calibrator.camera;  // projections write its cache
    // The step cannot move a w of 0 (its derivative is 0 there), so w is held
    // then whether or not distortion was switched off.
    const bool wHeld = calibrator.zeroDistortion || camera.w == 0.0;

    // The same blocks as the step's normal equations (see solveFovStep), but
    // undamped: U_i, W_i per picture and V for the camera, reduced to the
    // camera's Schur complement S = V - Σ W_iᵀ U_i⁻¹ W_i. S⁻¹ is the camera
    // block of (JᵀJ)⁻¹, whatever the poses are.
    Matx55d schur = Matx55d::zeros();
    double errorSum = 0.0;
    std::size_t measured = 0;
    std::size_t posedViews = 0;
    bool factorised = true;
    try {
        for (std::size_t i = 0; i < calibrator.gridImages.size(); ++i) {
            const GridImage& grid = calibrator.gridImages[i];
            const std::vector<Measurement> measurements = measureView(grid, camera);
            Matx66d posePose = Matx66d::zeros();
            Matx65d poseCamera = Matx65d::zeros();
            for (const Measurement& m : measurements) {
                posePose += m.poseJacobian.t() * m.poseJacobian;
                poseCamera += m.poseJacobian.t() * m.cameraJacobian;
                schur += m.cameraJacobian.t() * m.cameraJacobian;
                errorSum += m.error.dot(m.error);
            }
            measured += measurements.size();
            // A picture without measurements has an all-zero pose block that cannot be inverted.
            // It is skipped, and its pose is not counted among the unknowns either.
            if (!measurements.empty()) {
                ++posedViews;
                Matx66d posePoseInverse;
                // The inversion stands on the left of the && so that it runs for every measured
                // picture, even after an earlier one failed. One failure is enough to leave the
                // reduced block unused below.
                factorised = invertPositiveDefinite(posePose, posePoseInverse) && factorised;
                schur -= poseCamera.t() * posePoseInverse * poseCamera;
            }

            ViewResult view;
            view.name = viewName(names, i);
            view.used = true;
            double viewSum = 0.0;
            std::size_t inliers = 0;
            bool anyOutlier = false;
            for (const GridCorner& corner : grid.corners) {
                cv::Vec2d projected;
                // A corner that cannot be projected is left out of all the lists at once, so
                // measured, projected, boardPoints and outlier keep matching indices.
                if (!fovCornerPixel(corner, grid.pose, camera, projected))
                    continue;
                const cv::Point2d at(corner.imagePos[0], corner.imagePos[1]);
                view.measured.push_back(at);
                view.projected.emplace_back(projected[0], projected[1]);
                view.boardPoints.emplace_back(corner.gridPos[0], corner.gridPos[1], 0.0);
                view.outlier.push_back(corner.outlier);
                anyOutlier = anyOutlier || corner.outlier;
                // Rejected corners are listed so that they can be shown, but they do not count
                // towards the picture's error.
                if (corner.outlier)
                    continue;
                const cv::Point2d residual = at - view.projected.back();
                viewSum += residual.dot(residual);
                ++inliers;
            }
            // Keeps the convention that an empty list means no outliers.
            if (!anyOutlier)
                view.outlier.clear();
            view.rms = rootMeanSquare(viewSum, inliers);
            view.posed = true;
            view.camFromBoardRotation = grid.pose.rotation;
            view.camFromBoardTranslation = grid.pose.translation;
            result.views.push_back(std::move(view));
        }
    } catch (const std::exception&) {
        // Only allocation can fail (a very long list of pictures): the
        // figures that need every picture are then not known.
        result.views.clear();
        // Zero measurements make the rms unknown, and the degrees of freedom negative, so the
        // error variance is unknown too.
        measured = 0;
        factorised = false;
    }

    const int cameraUnknowns = wHeld ? 4 : 5;
    // Each measurement gives two residuals, each measured picture takes six pose unknowns, and the
    // camera takes four or five. Ten pictures of 40 measurements with w free leave 800 - 60 - 5 =
    // 735.
    const double freedom = 2.0 * static_cast<double>(measured) -
                           6.0 * static_cast<double>(posedViews) - cameraUnknowns;
    const double sigmaSquared = freedom > 0.0 ? errorSum / freedom : kNotKnown;
    cv::Vec<double, 5> variance = cv::Vec<double, 5>::all(kNotKnown);
    if (factorised) {
        // With w held, its row and column are removed before inverting. At w = 0 its derivative
        // vanishes, so the full 5 x 5 block could not be inverted and would cost the other four
        // their deviations as well.
        if (wHeld) {
            Matx44d inverse;
            if (invertPositiveDefinite(schur.get_minor<4, 4>(0, 0), inverse))
                for (int k = 0; k < 4; ++k)
                    variance[k] = sigmaSquared * inverse(k, k);
            variance[4] = 0.0;
        } else {
            Matx55d inverse;
            if (invertPositiveDefinite(schur, inverse))
                for (int k = 0; k < 5; ++k)
                    variance[k] = sigmaSquared * inverse(k, k);
        }
    } else if (wHeld) {
        // A held w has no spread, even when the poses could not be reduced and the other four stay
        // unknown.
        variance[4] = 0.0;
    }

    result.rms = rootMeanSquare(errorSum, measured);
    result.parameterNames = {"fx", "fy", "cx", "cy", "w"};
    // The camera stores fractions of the picture size, so an fx of 0.8 in a picture 640 wide is
    // 512 pixels; w has no such unit and is passed on as it is.
    result.parameters = {camera.fx * width, camera.fy * height, camera.cx * width,
                         camera.cy * height, camera.w};
    const double scale[5] = {width, height, width, height, 1.0};
    result.stddev.resize(5);
    // A deviation scales with its parameter, so it takes the same factor as the value above.
    for (int k = 0; k < 5; ++k)
        result.stddev[k] = std::sqrt(variance[k]) * scale[k];
    // The model's pixel origin is the centre of the top-left pixel; the
    // fractions times the size are half a pixel further on.
    result.cameraMatrix = cv::Matx33d(camera.fx * width, 0.0, camera.cx * width - 0.5, 0.0,
                                      camera.fy * height, camera.cy * height - 0.5, 0.0, 0.0, 1.0);
    // The calibrator's own camera, not the local copy whose cache the projections have written.
    result.fovCamera = calibrator.camera;
    return result;
}

cv::Mat undistortionMap(const CalibrationResult& result, cv::Size size)
{
    if (!result.valid() || size.width < 1 || size.height < 1)
        return cv::Mat();
    try {
        // Copying a cv::Mat shares its pixels, so without the clone a caller writing into the map
        // would change the cached one.
        return cachedUndistortionMap(result, size).clone();
    } catch (const std::exception&) {
        return cv::Mat();
    }
}

cv::Mat undistortedPicture(const CalibrationResult& result, const cv::Mat& picture)
{
    if (!result.valid() || picture.empty())
        return cv::Mat();
    try {
        // The reference is used up before anything can call the cache again, so no clone is
        // needed.
        const cv::Mat& map = cachedUndistortionMap(result, picture.size());
        cv::Mat undistorted;
        // Pixels of the output that the map sends outside the picture come out black.
        cv::remap(picture, undistorted, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                  cv::Scalar::all(0));
        return undistorted;
    } catch (const std::exception&) {
        return cv::Mat();
    }
}

// Follows pixels of the first model out to viewing directions and back into both models, and
// measures how far apart the two land. The order matters: points are picked where the first model
// has a direction, so swapping the arguments can change what is compared or left out. Unequal
// picture sizes or an invalid model return the empty difference.
ModelDifference compareModels(const CalibrationResult& first, const CalibrationResult& second, int gridStep)
{
    ModelDifference difference;
    const cv::Size size = first.imageSize;
    if (gridStep < 1 || size.width < 1 || size.height < 1 || !first.valid() || !second.valid() ||
        second.imageSize != size)
        return difference;

    try {
        const std::unique_ptr<LensModel> firstLens = lensModelOf(first);
        const std::unique_ptr<LensModel> secondLens = lensModelOf(second);
        if (!firstLens || !secondLens)
            return difference;
        // One grid point at the centre of every gridStep x gridStep cell.
        const int cellsAcross = (size.width + gridStep - 1) / gridStep;
        // Rounded up so that a partial cell at the edge counts: 480 rows in steps of 100 give 5
        // cells, the last covering rows 400 to 479.
        const int cellsDown = (size.height + gridStep - 1) / gridStep;
        auto cellStart = [gridStep](int cell) {
            return cell * gridStep;
        };
        auto cellEnd = [gridStep](int cell, int limit) {
            return std::min((cell + 1) * gridStep, limit);
        };
        // Pixel centres have whole coordinates, so a cell over 0 to 99 has its centre at 0.5 * (0
        // + 100 - 1) = 49.5. The points run row by row, the order in which the loop below indexes
        // them.
        std::vector<cv::Vec2d> gridPoints;
        gridPoints.reserve(static_cast<std::size_t>(cellsAcross) * cellsDown);
        for (int r = 0; r < cellsDown; ++r)
            for (int c = 0; c < cellsAcross; ++c)
                gridPoints.emplace_back(0.5 * (cellStart(c) + cellEnd(c, size.width) - 1),
                                        0.5 * (cellStart(r) + cellEnd(r, size.height) - 1));

        std::vector<cv::Vec3d> directions;
        std::vector<bool> firstMaps;
        firstLens->unproject(gridPoints, directions, firstMaps);
        // The first model projects the directions again instead of reusing the grid points, so
        // both pixels belong to exactly the same direction and a small error in unprojecting does
        // not count as a difference.
        const LensModel::Projection firstPixels = firstLens->project(directions, false);
        const LensModel::Projection secondPixels = secondLens->project(directions, false);

        // Cells that are not compared stay NaN, which sets them apart from cells where the models
        // agree and the distance is 0.
        difference.map = cv::Mat(size, CV_32F, cv::Scalar::all(std::nanf("")));
        double sumOfSquares = 0.0;
        double largest = 0.0;
        for (int r = 0; r < cellsDown; ++r)
            for (int c = 0; c < cellsAcross; ++c) {
                const std::size_t i = static_cast<std::size_t>(r) * cellsAcross + c;
                if (!firstMaps[i] || !secondPixels.mapped[i]) {
                    ++difference.leftOut;
                    continue;
                }
                const double apart = cv::norm(firstPixels.pixels[i] - secondPixels.pixels[i]);
                ++difference.compared;
                sumOfSquares += apart * apart;
                largest = std::max(largest, apart);
                // The last row and column of cells may be smaller; cellEnd stops at the picture's
                // edge, so the rectangle stays inside the map.
                const cv::Rect cell(cellStart(c), cellStart(r), cellEnd(c, size.width) - cellStart(c),
                                    cellEnd(r, size.height) - cellStart(r));
                difference.map(cell).setTo(cv::Scalar::all(apart));
            }
        // When no point could be compared, the maximum and rms keep their defaults instead of
        // reading 0 or dividing by zero.
        if (difference.compared > 0) {
            difference.largest = largest;
            difference.rms = std::sqrt(sumOfSquares / difference.compared);
        }
        return difference;
    } catch (const std::exception&) {
        return ModelDifference();
    }
}

ZhangResult zhangResultOf(const CalibrationResult& result)
{
    ZhangResult fitted;
    const std::vector<double>& p = result.parameters;
    // The first eight parameters are read by position, so a shorter list gives the default result;
    // later ones are not carried over.
    if (!result.valid() || !givesZhangFigures(result.method) || p.size() < 8)
        return fitted;
    fitted.rms = result.rms;
    fitted.fx = p[0];
    fitted.fy = p[1];
    fitted.cx = p[2];
    fitted.cy = p[3];
    fitted.k1 = p[4];
    fitted.k2 = p[5];
    fitted.p1 = p[6];
    fitted.p2 = p[7];
    return fitted;
}

namespace {

constexpr double kDegreesPerRadian = 180.0 / CV_PI;

// The angle between two unit-length directions, robust near 0 and 180 degrees.
double degreesBetween(const cv::Vec3d& a, const cv::Vec3d& b)
{
    // The arc cosine of the dot product alone would lose precision near 0 and 180 degrees, where
    // the cosine barely changes. Perpendicular directions give atan2(1, 0), which is 90 degrees.
    return std::atan2(cv::norm(a.cross(b)), a.dot(b)) * kDegreesPerRadian;
}

// The angle of the rotation that turns one board orientation into the other.
double rotationDegreesBetween(const cv::Matx33d& a, const cv::Matx33d& b)
{
    // The transpose of a rotation is its inverse, so this product is what remains between the two
    // orientations.
    const cv::Matx33d relative = a.t() * b;
    // The trace of a rotation is 1 + 2 cos(angle): a trace of 1 means 90 degrees and 3 means none.
    // Rounding can push the cosine slightly past 1, where acos would return NaN, hence the clamp.
    const double cosine = std::clamp((cv::trace(relative) - 1.0) / 2.0, -1.0, 1.0);
    return std::acos(cosine) * kDegreesPerRadian;
}

// The board's normal is its z axis seen from the camera.
cv::Vec3d boardNormal(const ViewResult& view)
{
    // The third column of the rotation is where it sends the vector (0, 0, 1).
    const cv::Matx33d& R = view.camFromBoardRotation;
    return cv::Vec3d(R(0, 2), R(1, 2), R(2, 2));
}

bool samePose(const ViewResult& a, const ViewResult& b, const DeterminationLimits& limits)
{
    // The permitted shift is a share of the farther board's distance. With a share of 0.05 and
    // boards 1000 and 900 away, a shift below 50 still counts as the same place, provided the
    // rotation is below its limit too.
    const double distance = std::max(cv::norm(a.camFromBoardTranslation), cv::norm(b.camFromBoardTranslation));
    return rotationDegreesBetween(a.camFromBoardRotation, b.camFromBoardRotation) < limits.samePoseDegrees &&
           cv::norm(a.camFromBoardTranslation - b.camFromBoardTranslation) <
               limits.samePoseDistanceShare * distance;
}

std::string plural(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A fitted model may stop short of the picture: a fisheye or rational
// polynomial that turns back on itself beyond the boards gives no viewing
// direction for the pixels past its turn, and an exported model is then
// useless there, however well it fits the boards. Judged on a 33 x 33 grid
// over the picture, its corners and edges included.
std::string unmappedWarning(const CalibrationResult& result)
{
    const cv::Size size = result.imageSize;
    const std::unique_ptr<LensModel> lens = lensModelOf(result);
    // An empty string means that there is nothing to warn about, which includes a model that
    // cannot be built and a picture too small for the grid.
    if (!lens || size.width < 2 || size.height < 2)
        return "";
    constexpr int kSteps = 32;
    std::vector<cv::Vec2d> pixels;
    for (int i = 0; i <= kSteps; ++i)
        for (int j = 0; j <= kSteps; ++j)
            pixels.emplace_back((size.width - 1.0) * j / kSteps, (size.height - 1.0) * i / kSteps);
    std::vector<cv::Vec3d> directions;
    std::vector<bool> mapped;
    lens->unproject(pixels, directions, mapped);
    const std::size_t unmapped = static_cast<std::size_t>(std::count(mapped.begin(), mapped.end(), false));
    if (unmapped == 0)
        return "";
    static const char* const kCorners[4] = {"top-left", "top-right", "bottom-left", "bottom-right"};
    // Indices into the row-by-row grid of 33 x 33 points: 0, 32, 1056 and 1088. They depend on the
    // loop order above.
    const std::size_t cornerAt[4] = {0, kSteps, kSteps * (kSteps + 1), (kSteps + 1) * (kSteps + 1) - 1};
    std::vector<std::string> corners;
    for (int k = 0; k < 4; ++k)
        if (!mapped[cornerAt[k]])
            corners.push_back(kCorners[k]);
    std::string where;
    if (corners.size() == 4)
        where = "near all four corners";
    else if (corners.empty())
        where = "inside the picture";
    else {
        where = "near the ";
        // One corner gives "near the top-left corner"; three give "near the top-left, top-right
        // and bottom-left corners".
        for (std::size_t k = 0; k < corners.size(); ++k)
            where += (k == 0 ? "" : k + 1 == corners.size() ? " and " : ", ") + corners[k];
        where += corners.size() == 1 ? " corner" : " corners";
    }
    // The share is of the 1089 grid points, so 109 unmapped points read as 10%.
    return formatCLocale("the %s model gives no viewing direction for %.2g%% of the picture (%s): it turns back "
                         "or ends before the picture does and cannot be used there; add pictures with the board "
                         "there, or choose another model",
                         methodName(result.method), 100.0 * unmapped / pixels.size(), where.c_str());
}

}  // namespace

std::vector<std::string> calibrationWarnings(const CalibrationResult& result, const DeterminationLimits& limits)
{
    // The pictures a fit left out come first, and are said of a failed fit too.
    std::vector<std::string> warnings = result.notes;
    // A failed fit has its notes but no figures to judge, so the checks below are skipped.
    if (!result.valid())
        return warnings;
    std::vector<const ViewResult*> posed;
    for (const ViewResult& view : result.views)
        if (view.used && view.posed)
            posed.push_back(&view);

    std::vector<const ViewResult*> distinct;
    // A pose is kept if it matches none kept so far, so each is compared with the kept poses, not
    // with its neighbour. If B is close to A, and C is close to B but not to A, then A and C are
    // kept and count as two.
    for (const ViewResult* view : posed) {
        const bool seen = std::any_of(distinct.begin(), distinct.end(), [&](const ViewResult* kept) {
            return samePose(*kept, *view, limits);
        });
        if (!seen)
            distinct.push_back(view);
    }
    if (!posed.empty() && static_cast<int>(distinct.size()) < limits.minDistinctPoses)
        warnings.push_back("only " + plural(distinct.size(), "distinct board pose", "distinct board poses") +
                           " among " + plural(posed.size(), "picture", "pictures") + " (at least " +
                           std::to_string(limits.minDistinctPoses) +
                           " are needed): move the board between pictures");

    if (posed.size() >= 2) {
        // The largest angle between any two boards, so one tilted board among many parallel ones
        // is enough to pass. A single picture has no pair and is not judged here.
        double spread = 0.0;
        for (std::size_t i = 0; i < posed.size(); ++i)
            for (std::size_t j = i + 1; j < posed.size(); ++j)
                spread = std::max(spread, degreesBetween(boardNormal(*posed[i]), boardNormal(*posed[j])));
        if (spread < limits.minNormalSpreadDegrees)
            warnings.push_back(formatCLocale("the boards of the %zu pictures all face within %.1f degrees of each "
                                             "other (%g or more are needed): tilt the board in different "
                                             "directions between pictures",
                                             posed.size(), spread, limits.minNormalSpreadDegrees));
    }

    static const char* const kShapeParameters[] = {"fx", "fy", "cx", "cy"};
    for (std::size_t k = 0; k < result.parameters.size() && k < result.stddev.size(); ++k) {
        const std::string& name = k < result.parameterNames.size() ? result.parameterNames[k] : std::string("?");
        const double value = result.parameters[k];
        const double deviation = result.stddev[k];
        // Applies to the distortion terms as well, and skips the share test, which a NaN would
        // pass silently.
        if (!std::isfinite(deviation)) {
            warnings.push_back(name + " is not determined: its standard deviation is not finite");
            continue;
        }
        // Only the shape parameters are judged by share: a distortion term near 0 can be well
        // fixed and still have a deviation larger than its value.
        const bool judged = std::any_of(std::begin(kShapeParameters), std::end(kShapeParameters),
                                        [&](const char* shape) { return name == shape; });
        // With a share of 0.01, an fx of 800 is reported once its deviation exceeds 8. A value of
        // 0 is reported for any positive deviation, and its percentage is given as infinite to
        // avoid dividing by zero.
        if (judged && deviation > limits.maxStddevShare * std::abs(value))
            warnings.push_back(formatCLocale("%s = %.6g is poorly determined: its standard deviation %.3g is "
                                             "%.1f%% of it (more than %g%%)",
                                             name.c_str(), value, deviation,
                                             value != 0.0 ? 100.0 * deviation / std::abs(value) : HUGE_VAL,
                                             100.0 * limits.maxStddevShare));
    }
    const std::string unmapped = unmappedWarning(result);
    if (!unmapped.empty())
        warnings.push_back(unmapped);
    // The lens method adds its own checks last, after those that apply to all methods.
    for (const std::string& model : lensMethod(result.method).warnings(result))
        warnings.push_back(model);
    return warnings;
}
