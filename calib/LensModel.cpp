#include "calib/LensModel.h"

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <exception>

namespace {

// The method's fit leaves a corner out at or nearer than this depth (in the
// poses' units); the projections here follow it.
constexpr double kMinDepth = 0.001;

// Plane points (x/z, y/z) as camera-frame directions with z 1.
std::vector<cv::Vec3d> directionsOf(const std::vector<cv::Point2d>& plane)
{
    std::vector<cv::Vec3d> directions;
    directions.reserve(plane.size());
    for (const cv::Point2d& p : plane)
        directions.emplace_back(p.x, p.y, 1.0);
    return directions;
}

// The library's pixels into a projection: mapped in front of the camera,
// where they are finite.
void takePixels(const std::vector<cv::Vec3d>& pointsInCam, const std::vector<cv::Point2d>& pixels,
                LensModel::Projection& out)
{
    for (std::size_t k = 0; k < pointsInCam.size() && k < pixels.size(); ++k) {
        out.pixels[k] = cv::Vec2d(pixels[k].x, pixels[k].y);
        out.mapped[k] = pointsInCam[k][2] > kMinDepth && std::isfinite(pixels[k].x) && std::isfinite(pixels[k].y);
    }
}

std::vector<int> freeParametersOf(const CalibrationResult& result)
{
    std::vector<int> free;
    for (std::size_t k = 0; k < result.parameters.size(); ++k)
        if (!(k < result.stddev.size() && result.stddev[k] == 0.0))
            free.push_back(static_cast<int>(k));
    return free;
}

// Pinhole with k1 k2 p1 p2 (Zhang) or k1 k2 p1 p2 k3 k4 k5 k6 (rational),
// through the library's own projection and its derivatives.
class PinholeLens : public LensModel {
public:
    explicit PinholeLens(const CalibrationResult& result)
        : LensModel(freeParametersOf(result)), cameraMatrix_(result.cameraMatrix),
          distortion_(lensDistortion(result))
    {
    }

    Projection project(const std::vector<cv::Vec3d>& pointsInCam, bool withDerivatives) const override
    {
        const int n = static_cast<int>(pointsInCam.size());
        Projection out = emptyProjection(n, withDerivatives);
        if (n == 0)
            return out;
        std::vector<cv::Point3d> points(pointsInCam.begin(), pointsInCam.end());
        std::vector<cv::Point2d> pixels;
        cv::Mat jacobian;
        const cv::Mat distortion(distortion_, true);
        if (withDerivatives)
            cv::projectPoints(points, cv::Vec3d::all(0.0), cv::Vec3d::all(0.0), cameraMatrix_, distortion, pixels,
                              jacobian);
        else
            cv::projectPoints(points, cv::Vec3d::all(0.0), cv::Vec3d::all(0.0), cameraMatrix_, distortion, pixels);
        takePixels(pointsInCam, pixels, out);
        if (withDerivatives) {
            // The library's columns: rotation 0-2, translation 3-5, fx fy,
            // cx cy, then the distortion terms. With the pose at the identity,
            // the translation's columns are the point's.
            jacobian.colRange(3, 6).copyTo(out.d_uv_d_point);
            for (int j = 0; j < freeParameterCount(); ++j)
                jacobian.col(6 + free_[j]).copyTo(out.d_uv_d_params.col(j));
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
        return directionsOf(plane);
    }

private:
    cv::Matx33d cameraMatrix_;
    std::vector<double> distortion_;
};

// Kannala-Brandt (k1 to k4) through the library's fisheye projection. The
// model maps every point in front of the camera; its derivative columns are
// fx fy, cx cy, k1 to k4, the rotation, the translation and the skew.
class FisheyeLens : public LensModel {
public:
    explicit FisheyeLens(const CalibrationResult& result)
        : LensModel(freeParametersOf(result)), cameraMatrix_(result.cameraMatrix), distortion_(result.distortion)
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
        cv::fisheye::projectPoints(points, pixels, cv::Vec3d::all(0.0), cv::Vec3d::all(0.0), cameraMatrix_,
                                   distortion, 0.0, withDerivatives ? cv::OutputArray(jacobian) : cv::noArray());
        takePixels(pointsInCam, pixels, out);
        if (withDerivatives) {
            constexpr int kTranslationColumn = 11;
            jacobian.colRange(kTranslationColumn, kTranslationColumn + 3).copyTo(out.d_uv_d_point);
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
        cv::fisheye::undistortPoints(distorted, plane, cameraMatrix_, cv::Mat(distortion_, true), cv::noArray(),
                                     cv::noArray(),
                                     cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-10));
        return directionsOf(plane);
    }

private:
    cv::Matx33d cameraMatrix_;
    std::vector<double> distortion_;
};

// The FOV lens through its own projection; its parameters are the model's
// own (fx, fy, cx, cy as fractions of the picture size, and w).
class FovLens : public LensModel {
public:
    explicit FovLens(const CalibrationResult& result) : LensModel(freeParametersOf(result)), camera_(result.fovCamera)
    {
        camera_.recompute();
    }

    Projection project(const std::vector<cv::Vec3d>& pointsInCam, bool withDerivatives) const override
    {
        const int n = static_cast<int>(pointsInCam.size());
        Projection out = emptyProjection(n, withDerivatives);
        for (int k = 0; k < n; ++k) {
            const cv::Vec3d& p = pointsInCam[k];
            if (!(p[2] > kMinDepth))
                continue;
            const double invDepth = 1.0 / p[2];
            const cv::Vec2d pixel = camera_.planeToImage(cv::Vec2d(p[0] * invDepth, p[1] * invDepth));
            out.pixels[k] = pixel;
            out.mapped[k] = !camera_.lastOutOfRange && std::isfinite(pixel[0]) && std::isfinite(pixel[1]);
            if (!withDerivatives)
                continue;
            const cv::Matx22d d_uv_d_plane = camera_.jacobianByPlanePoint();
            const cv::Matx23d d_plane_d_point(invDepth, 0.0, -p[0] * invDepth * invDepth, 0.0, invDepth,
                                              -p[1] * invDepth * invDepth);
            const cv::Matx23d d_uv_d_point = d_uv_d_plane * d_plane_d_point;
            // Last: it projects again with moved parameters, over the cache
            // the point derivative reads.
            const cv::Matx<double, 2, 5> d_uv_d_camera = camera_.jacobianByParameters();
            for (int r = 0; r < 2; ++r) {
                for (int c = 0; c < 3; ++c)
                    out.d_uv_d_point.at<double>(2 * k + r, c) = d_uv_d_point(r, c);
                for (int j = 0; j < freeParameterCount(); ++j)
                    out.d_uv_d_params.at<double>(2 * k + r, j) = d_uv_d_camera(r, free_[j]);
            }
        }
        return out;
    }

protected:
    std::vector<cv::Vec3d> unprojectUnchecked(const std::vector<cv::Vec2d>& pixels) const override
    {
        std::vector<cv::Vec3d> directions;
        directions.reserve(pixels.size());
        for (const cv::Vec2d& pixel : pixels) {
            const cv::Vec2d plane = camera_.imageToPlane(pixel);
            directions.emplace_back(plane[0], plane[1], 1.0);
        }
        return directions;
    }

private:
    // Its projections write its cache of the last point: one thread per lens.
    mutable FovCamera camera_;
};

}  // namespace

LensModel::Projection LensModel::emptyProjection(int n, bool withDerivatives) const
{
    Projection out;
    out.pixels.assign(static_cast<std::size_t>(n), cv::Vec2d(kNotKnown, kNotKnown));
    out.mapped.assign(static_cast<std::size_t>(n), false);
    if (withDerivatives) {
        out.d_uv_d_point = cv::Mat::zeros(2 * n, 3, CV_64F);
        out.d_uv_d_params = cv::Mat::zeros(2 * n, freeParameterCount(), CV_64F);
    }
    return out;
}

void LensModel::unproject(const std::vector<cv::Vec2d>& pixels, std::vector<cv::Vec3d>& directions,
                          std::vector<bool>& mapped) const
{
    directions = unprojectUnchecked(pixels);
    const Projection back = project(directions, false);
    mapped.assign(pixels.size(), false);
    for (std::size_t k = 0; k < pixels.size(); ++k)
        mapped[k] = back.mapped[k] && std::isfinite(directions[k][0]) && std::isfinite(directions[k][1]) &&
                    cv::norm(back.pixels[k] - pixels[k]) <= kUnprojectionTolerancePx;
}

std::unique_ptr<LensModel> lensModelOf(const CalibrationResult& result)
{
    if (!result.valid())
        return nullptr;
    try {
        if (result.method == kMethodFov)
            return std::make_unique<FovLens>(result);
        if (result.method == kMethodFisheye)
            return std::make_unique<FisheyeLens>(result);
        return std::make_unique<PinholeLens>(result);
    } catch (const std::exception&) {
        return nullptr;
    }
}
