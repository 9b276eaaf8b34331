/*
 * Finds corners that lie too far from the fitted model, for both the corner methods and the FOV
 * fit. Each path gathers residuals in one shape, an entry per corner of each view, and hands them
 * with the marks so far to markOutliers. The corner path loops here, feeding the marks back into
 * fitCorners until a pass adds none. The FOV path makes a single pass and stores the marks on the
 * grid corners; runFovCalibrationStep calls it once the estimate has settled.
 */
#include "fit/OutlierRejection.h"

#include "fit/FovSteps.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// No solve should need more: each one removes at least one corner.
constexpr int kMaxSolves = 50;

}  // namespace

// The first pass takes σ and the largest component from the unmarked corners, the second marks
// against that one σ, so the order of the corners has no effect. With n components counted, none
// can exceed σ·√n: 12 corners give 24 components and at most 4.9σ, so a set that small never
// reaches the trigger.
int markOutliers(const std::vector<std::vector<cv::Point2d>>& residuals, std::vector<std::vector<bool>>& outlier)
{
    outlier.resize(std::max(outlier.size(), residuals.size()));
    double sumSquares = 0;
    double largest = 0;
    long components = 0;
    for (size_t view = 0; view < residuals.size(); ++view) {
        outlier[view].resize(std::max(outlier[view].size(), residuals[view].size()), false);
        for (size_t i = 0; i < residuals[view].size(); ++i) {
            const cv::Point2d& r = residuals[view][i];
            if (outlier[view][i] || !std::isfinite(r.x) || !std::isfinite(r.y))
                continue;
            sumSquares += r.x * r.x + r.y * r.y;
            largest = std::max({largest, std::abs(r.x), std::abs(r.y)});
            components += 2;
        }
    }
    if (components == 0)
        return 0;
    // An rms of 0.005 px is raised to 0.02: the trigger then needs a component above 0.10 px, and
    // the cut takes those above 0.08 px.
    const double sigma = std::max(kOutlierSigmaFloorPx, std::sqrt(sumSquares / static_cast<double>(components)));
    // Not a number anywhere means nothing can be judged.
    if (!std::isfinite(sigma) || !(largest > kOutlierTrigger * sigma))
        return 0;
    int marked = 0;
    for (size_t view = 0; view < residuals.size(); ++view)
        for (size_t i = 0; i < residuals[view].size(); ++i) {
            const cv::Point2d& r = residuals[view][i];
            // The cut lies below the trigger, so the corner that set it off is marked too and the
            // count is at least 1 from here.
            if (!outlier[view][i] && std::max(std::abs(r.x), std::abs(r.y)) > kOutlierCut * sigma) {
                outlier[view][i] = true;
                ++marked;
            }
        }
    return marked;
}

std::vector<std::vector<cv::Point2d>> cornerResiduals(const Calibrator& calibrator, const CornerFit& fit)
{
    std::vector<std::vector<cv::Point2d>> residuals;
    if (!fit.fitted || fit.rotations.size() != calibrator.zhangCorners.size())
        return residuals;
    try {
        const std::vector<cv::Point3d> modelGrid(fit.modelGrid.begin(), fit.modelGrid.end());
        for (size_t view = 0; view < calibrator.zhangCorners.size(); ++view) {
            // A set the fit dropped projects to NaN: none of it is judged.
            const std::vector<cv::Point2d> projected = projectFitView(fit, view, modelGrid);
            const std::vector<cv::Point2f>& measured = calibrator.zhangCorners[view];
            std::vector<cv::Point2d> viewResiduals(measured.size());
            for (size_t i = 0; i < measured.size() && i < projected.size(); ++i)
                viewResiduals[i] = cv::Point2d(measured[i]) - projected[i];
            residuals.push_back(std::move(viewResiduals));
        }
    } catch (const std::exception&) {
        // A partial list would give a σ of only some views; an empty one makes markOutliers return
        // 0, which ends the solving loop with the fit as it is.
        residuals.clear();
    }
    return residuals;
}

CornerOutlierFit fitCornersRejectingOutliers(const Calibrator& calibrator)
{
    CornerOutlierFit result;
    for (const std::vector<cv::Point2f>& corners : calibrator.zhangCorners)
        result.outlier.emplace_back(corners.size(), false);
    for (;;) {
        result.fit = fitCorners(calibrator, &result.outlier);
        ++result.solves;
        // A stopped fit is not judged: its residuals are not the model's.
        if (!result.fit.fitted || result.fit.stopped || result.solves >= kMaxSolves)
            break;
        // The solve limit is checked before new marks are added, so the marks returned are the
        // ones the last fit left out.
        const int marked = markOutliers(cornerResiduals(calibrator, result.fit), result.outlier);
        if (marked == 0)
            break;
        result.outliers += marked;
    }
    return result;
}

CornerOutlierFit fitCornersAsSet(const Calibrator& calibrator)
{
    if (calibrator.rejectOutliers)
        return fitCornersRejectingOutliers(calibrator);
    CornerOutlierFit result;
    result.fit = fitCorners(calibrator);
    result.solves = 1;
    for (const std::vector<cv::Point2f>& corners : calibrator.zhangCorners)
        result.outlier.emplace_back(corners.size(), false);
    return result;
}

int markFovOutliers(Calibrator& calibrator)
{
    std::vector<std::vector<cv::Point2d>> residuals;
    std::vector<std::vector<bool>> outlier;
    FovCamera camera = calibrator.camera;  // projections write its cache
    camera.recompute();
    for (const GridImage& grid : calibrator.gridImages) {
        std::vector<cv::Point2d> viewResiduals;
        std::vector<bool> viewOutliers;
        for (const GridCorner& corner : grid.corners) {
            // Earlier marks go in with the residuals, so they stay out of σ and survive the
            // write-back below.
            viewOutliers.push_back(corner.outlier);
            cv::Vec2d projected;
            viewResiduals.push_back(fovCornerPixel(corner, grid.pose, camera, projected)
                                        ? cv::Point2d(corner.imagePos[0] - projected[0],
                                                      corner.imagePos[1] - projected[1])
                                        : cv::Point2d(kNotKnown, kNotKnown));
        }
        residuals.push_back(std::move(viewResiduals));
        outlier.push_back(std::move(viewOutliers));
    }
    const int marked = markOutliers(residuals, outlier);
    for (std::size_t view = 0; view < calibrator.gridImages.size(); ++view) {
        std::vector<GridCorner>& corners = calibrator.gridImages[view].corners;
        for (std::size_t i = 0; i < corners.size(); ++i)
            corners[i].outlier = outlier[view][i];
    }
    return marked;
}
