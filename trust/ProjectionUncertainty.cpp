#include "trust/ProjectionUncertainty.h"

#include "lens/LensModel.h"
#include "platform/CFormat.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

// The derivation.
//
// The fit's unknowns are b = (camera c, poses δ_1 … δ_N), each pose moved by
// a twist on the left (T_i ← exp(δ_i) T_i), the same parametrisation for
// both methods (any other one gives the same covariance to first order). At
// the optimum Cov(b) = σ² H⁻¹ with H = JᵀJ over the inlier corners:
//
//   H = [ U  B ]   U = diag(U_i), U_i = Σ J_poseᵀ J_pose of picture i,
//       [ Bᵀ V ]   B = (W_1; …; W_N), W_i = Σ J_poseᵀ J_camera, V = Σ J_cameraᵀ J_camera.
//
// A query: pixel q₀ is unprojected through the fitted camera to the point p
// at the boards' typical distance. A fit from other noise would have its
// camera frame somewhere slightly else: its principal point and its board
// rotations trade off. Following mrcal, the point is tied to the boards
// rather than to that frame: p goes into every board's frame with the fitted
// pose, comes back with the perturbed pose, and the perturbed camera projects
// the mean of the N points:
//
//   q(b) = project(c, (1/N) Σ_i exp(δ_i) p),
//   ∂q/∂c = G_c,   ∂q/∂δ_i = (1/N) D M(p) =: g  (the same for every i),
//
// D = ∂q/∂p and M(p) = [I | e_k × p] the point's motion under the twist.
// With the Schur complement S = V − Σ W_iᵀ U_i⁻¹ W_i, the block inverse of H
// gives
//
//   Cov(q) / σ² = Σ_i g U_i⁻¹ gᵀ + E S⁻¹ Eᵀ,  E = Σ_i g U_i⁻¹ W_i − G_c
//               = g P gᵀ + E S⁻¹ Eᵀ,  P = Σ_i U_i⁻¹,  E = g Q − G_c,  Q = Σ_i U_i⁻¹ W_i,
//
// so P, Q and S⁻¹ are formed once and each grid point costs a few small
// products, whatever the number of pictures. With the frame held fixed
// instead (g = 0) it is G_c S⁻¹ G_cᵀ, the marginal covariance of the camera.

namespace {

using Matx66d = cv::Matx<double, 6, 6>;
using Matx36d = cv::Matx<double, 3, 6>;
using Matx26d = cv::Matx<double, 2, 6>;

// The point's motion under the six twist generators: translations along the
// axes, then rotations about them (as in the FOV method's measurement).
Matx36d pointMotion(const cv::Vec3d& p)
{
    const double values[18] = {1, 0, 0, 0, p[2], -p[1],  //
                               0, 1, 0, -p[2], 0, p[0],  //
                               0, 0, 1, p[1], -p[0], 0};
    return Matx36d(values);
}

cv::Matx23d rowsOf(const cv::Mat& matrix, int k)
{
    cv::Matx23d rows;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            rows(r, c) = matrix.at<double>(2 * k + r, c);
    return rows;
}

// The standard deviation along the worst direction of a 2 x 2 covariance.
double worstDeviation(const cv::Mat& covariance)
{
    const double a = covariance.at<double>(0, 0);
    const double b = covariance.at<double>(0, 1);
    const double d = covariance.at<double>(1, 1);
    const double largest = 0.5 * (a + d) + std::sqrt(0.25 * (a - d) * (a - d) + b * b);
    return largest >= 0.0 ? std::sqrt(largest) : kNotKnown;
}

struct FitCovariance {
    double sigmaSquared = kNotKnown;
    int views = 0;
    Matx66d sumPoseInverse = Matx66d::zeros();  // P
    cv::Mat sumPoseInverseByCamera;             // Q, 6 x free
    cv::Mat cameraCovariance;                   // S⁻¹, free x free (σ² not applied)
    double distance = kNotKnown;
};

bool formCovariance(const CalibrationResult& result, const LensModel& lens, FitCovariance& fit)
{
    const int free = lens.freeParameterCount();
    cv::Mat cameraCamera = cv::Mat::zeros(free, free, CV_64F);  // V, then S
    fit.sumPoseInverseByCamera = cv::Mat::zeros(6, free, CV_64F);
    double sumOfSquares = 0.0;
    long inliers = 0;
    std::vector<double> distances;
    for (const ViewResult& view : result.views) {
        if (!view.used || !view.posed || view.boardPoints.size() != view.measured.size() || view.measured.empty())
            continue;
        std::vector<cv::Vec3d> pointsInCam;
        cv::Vec3d centre(0, 0, 0);
        for (const cv::Point3d& point : view.boardPoints) {
            pointsInCam.push_back(view.camFromBoardRotation * cv::Vec3d(point) + view.camFromBoardTranslation);
            centre += cv::Vec3d(point);
        }
        centre *= 1.0 / static_cast<double>(view.boardPoints.size());
        distances.push_back(cv::norm(view.camFromBoardRotation * centre + view.camFromBoardTranslation));

        const LensModel::Projection projection = lens.project(pointsInCam, true);
        Matx66d posePose = Matx66d::zeros();
        cv::Mat poseCamera = cv::Mat::zeros(6, free, CV_64F);
        int counted = 0;
        for (std::size_t k = 0; k < pointsInCam.size(); ++k) {
            const bool outlier = k < view.outlier.size() && view.outlier[k];
            if (outlier || !projection.mapped[k])
                continue;
            const Matx26d poseRows = rowsOf(projection.d_uv_d_point, static_cast<int>(k)) * pointMotion(pointsInCam[k]);
            const cv::Mat cameraRows = projection.d_uv_d_params.rowRange(2 * static_cast<int>(k), 2 * static_cast<int>(k) + 2);
            posePose += poseRows.t() * poseRows;
            poseCamera += cv::Mat(poseRows.t()) * cameraRows;
            cameraCamera += cameraRows.t() * cameraRows;
            const cv::Vec2d residual = cv::Vec2d(view.measured[k].x, view.measured[k].y) - projection.pixels[k];
            sumOfSquares += residual.dot(residual);
            ++counted;
        }
        if (counted == 0)
            continue;
        Matx66d poseInverse;
        if (!cv::solve(posePose, Matx66d::eye(), poseInverse, cv::DECOMP_CHOLESKY))
            return false;
        const cv::Mat poseInverseByCamera = cv::Mat(poseInverse) * poseCamera;
        cameraCamera -= poseCamera.t() * poseInverseByCamera;
        fit.sumPoseInverse += poseInverse;
        fit.sumPoseInverseByCamera += poseInverseByCamera;
        inliers += counted;
        ++fit.views;
    }
    const double freedom = 2.0 * static_cast<double>(inliers) - 6.0 * fit.views - free;
    if (fit.views == 0 || !(freedom > 0.0))
        return false;
    fit.sigmaSquared = sumOfSquares / freedom;
    if (free > 0 && cv::invert(cameraCamera, fit.cameraCovariance, cv::DECOMP_CHOLESKY) == 0.0)
        return false;
    if (free == 0)
        fit.cameraCovariance = cv::Mat::zeros(0, 0, CV_64F);
    std::nth_element(distances.begin(), distances.begin() + distances.size() / 2, distances.end());
    fit.distance = distances[distances.size() / 2];
    return std::isfinite(fit.sigmaSquared) && std::isfinite(fit.distance) && fit.distance > 0.0;
}

// Both deviations at each pixel; NaN where the model maps no direction.
void deviationsAt(const LensModel& lens, const FitCovariance& fit, const std::vector<cv::Vec2d>& pixels,
                  std::vector<double>& tied, std::vector<double>& fixedFrame)
{
    tied.assign(pixels.size(), kNotKnown);
    fixedFrame.assign(pixels.size(), kNotKnown);
    std::vector<cv::Vec3d> directions;
    std::vector<bool> mapped;
    lens.unproject(pixels, directions, mapped);
    std::vector<cv::Vec3d> points(pixels.size(), cv::Vec3d(0, 0, 1));
    for (std::size_t k = 0; k < pixels.size(); ++k)
        if (mapped[k])
            points[k] = directions[k] * (fit.distance / cv::norm(directions[k]));
    const LensModel::Projection projection = lens.project(points, true);
    const double share = 1.0 / fit.views;
    const cv::Mat& cameraCovariance = fit.cameraCovariance;
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        if (!mapped[k] || !projection.mapped[k])
            continue;
        const int row = 2 * static_cast<int>(k);
        const Matx26d g = share * (rowsOf(projection.d_uv_d_point, static_cast<int>(k)) * pointMotion(points[k]));
        const cv::Mat cameraRows = projection.d_uv_d_params.rowRange(row, row + 2);
        cv::Mat covariance = cv::Mat(g * fit.sumPoseInverse * g.t());
        cv::Mat fixedCovariance = cv::Mat::zeros(2, 2, CV_64F);
        if (!cameraCovariance.empty()) {
            const cv::Mat e = cv::Mat(g) * fit.sumPoseInverseByCamera - cameraRows;
            covariance += e * cameraCovariance * e.t();
            fixedCovariance = cameraRows * cameraCovariance * cameraRows.t();
        }
        tied[k] = worstDeviation(covariance * fit.sigmaSquared);
        fixedFrame[k] = worstDeviation(fixedCovariance * fit.sigmaSquared);
    }
}

}  // namespace

int uncertaintyGridStep(cv::Size imageSize)
{
    return std::max(1, static_cast<int>(std::lround(std::max(imageSize.width, imageSize.height) / 40.0)));
}

ProjectionUncertainty projectionUncertainty(const CalibrationResult& result, int step)
{
    ProjectionUncertainty out;
    const cv::Size size = result.imageSize;
    if (size.width < 1 || size.height < 1)
        return out;
    try {
        const std::unique_ptr<LensModel> lens = lensModelOf(result);
        FitCovariance fit;
        if (!lens || !formCovariance(result, *lens, fit))
            return out;
        out.step = step > 0 ? step : uncertaintyGridStep(size);
        out.distance = fit.distance;
        const int cols = (size.width - 1) / out.step + 1;
        const int rows = (size.height - 1) / out.step + 1;
        std::vector<cv::Vec2d> pixels;
        pixels.reserve(static_cast<std::size_t>(rows) * cols + 4);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                pixels.emplace_back(c * out.step, r * out.step);
        const double right = size.width - 1.0;
        const double bottom = size.height - 1.0;
        const cv::Vec2d cornerPixels[4] = {{0, 0}, {right, 0}, {0, bottom}, {right, bottom}};
        for (const cv::Vec2d& corner : cornerPixels)
            pixels.push_back(corner);

        std::vector<double> tied, fixedFrame;
        deviationsAt(*lens, fit, pixels, tied, fixedFrame);
        out.values = cv::Mat(rows, cols, CV_64F);
        out.fixedFrameValues = cv::Mat(rows, cols, CV_64F);
        double worst = -1.0;
        for (std::size_t k = 0; k < pixels.size(); ++k) {
            if (k < static_cast<std::size_t>(rows) * cols) {
                out.values.at<double>(static_cast<int>(k)) = tied[k];
                out.fixedFrameValues.at<double>(static_cast<int>(k)) = fixedFrame[k];
            } else {
                out.corners[k - static_cast<std::size_t>(rows) * cols] = tied[k];
            }
            if (std::isfinite(tied[k]) && tied[k] > worst) {
                worst = tied[k];
                out.worstAt = cv::Point2d(pixels[k][0], pixels[k][1]);
            }
        }
        if (worst >= 0.0)
            out.worst = worst;
        return out;
    } catch (const std::exception&) {
        return ProjectionUncertainty();
    }
}

std::string uncertaintyWarning(const ProjectionUncertainty& uncertainty, cv::Size imageSize)
{
    if (!(uncertainty.worst > kUncertainWarningPx) || imageSize.width < 1 || imageSize.height < 1)
        return std::string();
    // The picture in thirds: a corner, an edge or the middle.
    const int across = std::min(2, static_cast<int>(3.0 * uncertainty.worstAt.x / imageSize.width));
    const int down = std::min(2, static_cast<int>(3.0 * uncertainty.worstAt.y / imageSize.height));
    static const char* const kPlaces[3][3] = {
        {"the top-left corner", "the top edge", "the top-right corner"},
        {"the left edge", "the centre", "the right edge"},
        {"the bottom-left corner", "the bottom edge", "the bottom-right corner"},
    };
    // Where the picture's corners are all about as bad, none is to blame alone.
    const bool everyCorner = std::all_of(std::begin(uncertainty.corners), std::end(uncertainty.corners),
                                         [&](double value) { return value >= 0.9 * uncertainty.worst; });
    const bool atACorner = across != 1 && down != 1;
    return std::string("the calibration is uncertain near ") +
           (atACorner && everyCorner ? "all four corners" : kPlaces[down][across]) +
           ": add pictures with the board there";
}
