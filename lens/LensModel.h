#pragma once

#include "lens/FittedLens.h"

#include <opencv2/core.hpp>

#include <memory>
#include <utility>
#include <vector>

// A fitted lens as the trust measures see it: where it puts a camera-frame
// point, how that pixel moves with the point and with each fitted parameter,
// and which viewing direction a pixel belongs to. Every lens model gives one
// (LensMethod::model), so that the uncertainty, the cross-validation and the
// model comparison are written once for every lens.
//
// Pixels put the centre of the top-left pixel at (0, 0).
class LensModel {
public:
    virtual ~LensModel() = default;

    // The parameters the fit moved, in the result's order; the ones it held
    // (zero distortion, a w of 0) are left out.
    int freeParameterCount() const { return static_cast<int>(free_.size()); }

    // For every camera-frame point: its pixel, whether the model maps it, and
    // (when asked for) d(u, v)/d(point) as rows 2k, 2k + 1 of a 2n x 3 matrix
    // and d(u, v)/d(free parameters) as the same rows of a 2n x free matrix,
    // both CV_64F.
    struct Projection {
        std::vector<cv::Vec2d> pixels;
        std::vector<bool> mapped;
        cv::Mat d_uv_d_point;
        cv::Mat d_uv_d_params;
    };
    virtual Projection project(const std::vector<cv::Vec3d>& pointsInCam, bool withDerivatives) const = 0;

    // The viewing direction of every pixel, and whether the model has one: a
    // direction counts only when projecting it gives the pixel back to
    // within kUnprojectionTolerancePx. Directions are camera-frame vectors
    // with z 1, or of unit length for a model that sees 90 degrees or more
    // from its axis, where z is 0 or less.
    static constexpr double kUnprojectionTolerancePx = 0.01;
    void unproject(const std::vector<cv::Vec2d>& pixels, std::vector<cv::Vec3d>& directions,
                   std::vector<bool>& mapped) const;

protected:
    explicit LensModel(std::vector<int> free) : free_(std::move(free)) {}
    // The parameters of lens that moved: a parameter counts as held when its
    // standard deviation is exactly 0, the result's convention for a
    // parameter the fit did not move.
    static std::vector<int> freeParametersOf(const FittedLens& lens);
    virtual std::vector<cv::Vec3d> unprojectUnchecked(const std::vector<cv::Vec2d>& pixels) const = 0;
    // n points, none mapped yet, derivatives (when asked for) all 0.
    Projection emptyProjection(int n, bool withDerivatives) const;
    // Indices, into the method's own parameter list, of the free parameters.
    std::vector<int> free_;
};

// The model of a valid fitted lens (its LensMethod's), or nothing for an
// invalid one.
std::unique_ptr<LensModel> lensModelOf(const FittedLens& lens);

// The library's pixels into a projection: mapped in front of the camera,
// where they are finite.
void takeLibraryPixels(const std::vector<cv::Vec3d>& pointsInCam, const std::vector<cv::Point2d>& pixels,
                       LensModel::Projection& out);
// For every pixel of a pinhole picture with cameraMatrix: where model puts
// its viewing direction, CV_32FC2, far outside any picture where the model
// maps none. The undistortion map of a model the library has no map of.
cv::Mat modelUndistortionMap(const LensModel& model, const cv::Matx33d& cameraMatrix, cv::Size size);
// Plane points (x/z, y/z) as camera-frame directions with z 1.
std::vector<cv::Vec3d> directionsOfPlanePoints(const std::vector<cv::Point2d>& plane);
// The fits leave a corner out at or nearer than this depth (in the poses'
// units); the projections follow them.
constexpr double kLensMinDepth = 0.001;
