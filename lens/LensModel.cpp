/*
 * Holds what the lens models share: preparing and filling projections, checking unprojections, and
 * building an undistortion map through a model's own projection. A model supplies project and
 * unprojectUnchecked, and unproject runs the second and then the first to decide which directions
 * count. lensModelOf is the way from a fitted lens to its model, with null for a lens that gives
 * none.
 */
#include "lens/LensModel.h"

#include "lens/LensMethods.h"

#include <cmath>
#include <exception>

std::vector<cv::Vec3d> directionsOfPlanePoints(const std::vector<cv::Point2d>& plane)
{
    std::vector<cv::Vec3d> directions;
    directions.reserve(plane.size());
    for (const cv::Point2d& p : plane)
        directions.emplace_back(p.x, p.y, 1.0);
    return directions;
}

void takeLibraryPixels(const std::vector<cv::Vec3d>& pointsInCam, const std::vector<cv::Point2d>& pixels,
                       LensModel::Projection& out)
{
    // out must already be sized for the points, as emptyProjection leaves it; the loop checks the
    // two inputs' lengths but not out's.
    for (std::size_t k = 0; k < pointsInCam.size() && k < pixels.size(); ++k) {
        out.pixels[k] = cv::Vec2d(pixels[k].x, pixels[k].y);
        // Finite pixels are not enough: dividing by z sends (-1, 0, -2), behind the camera, to the
        // same 0.5 as (1, 0, 2), so the depth is tested too.
        out.mapped[k] = pointsInCam[k][2] > kLensMinDepth && std::isfinite(pixels[k].x) && std::isfinite(pixels[k].y);
    }
}

std::vector<int> LensModel::freeParametersOf(const FittedLens& lens)
{
    std::vector<int> free;
    // A parameter with no deviation recorded counts as free, and so does one whose deviation is
    // NaN. Deviations of 1.2, 0.9, 0, 0.4 for four parameters give the indices 0, 1, 3.
    for (std::size_t k = 0; k < lens.parameters.size(); ++k)
        if (!(k < lens.stddev.size() && lens.stddev[k] == 0.0))
            free.push_back(static_cast<int>(k));
    return free;
}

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
    // The inverse may stop short of a solution, so each direction is projected again and compared
    // with its pixel: coming back 0.02 px away is refused. A NaN distance fails the comparison as
    // well.
    const Projection back = project(directions, false);
    mapped.assign(pixels.size(), false);
    for (std::size_t k = 0; k < pixels.size(); ++k)
        mapped[k] = back.mapped[k] && std::isfinite(directions[k][0]) && std::isfinite(directions[k][1]) &&
                    cv::norm(back.pixels[k] - pixels[k]) <= kUnprojectionTolerancePx;
}

std::unique_ptr<LensModel> lensModelOf(const FittedLens& lens)
{
    // The id is checked here because lensMethod would hand an unknown one to Zhang's model, which
    // would read the parameters as its own.
    if (!lens.valid() || !isCalibrationMethod(lens.method))
        return nullptr;
    try {
        return lensMethod(lens.method).model(lens);
    } catch (const std::exception&) {
        return nullptr;
    }
}

cv::Mat modelUndistortionMap(const LensModel& model, const cv::Matx33d& cameraMatrix, cv::Size size)
{
    // Far enough outside any picture that bilinear sampling sees only the
    // black border.
    constexpr float kNoSource = -1000.0f;
    cv::Mat map(size, CV_32FC2);
    std::vector<cv::Vec3d> row(static_cast<std::size_t>(size.width));
    for (int v = 0; v < size.height; ++v) {
        // Without skew y depends on the row alone, so it is computed once per row: v 340 with cy
        // 240 and fy 500 gives 0.2.
        const double y = (v - cameraMatrix(1, 2)) / cameraMatrix(1, 1);
        for (int u = 0; u < size.width; ++u)
            row[static_cast<std::size_t>(u)] = cv::Vec3d((u - cameraMatrix(0, 2)) / cameraMatrix(0, 0), y, 1.0);
        // Projecting a whole row per call keeps the buffers to one row's size and still spares a
        // virtual call per pixel.
        const LensModel::Projection projected = model.project(row, false);
        cv::Vec2f* out = map.ptr<cv::Vec2f>(v);
        for (int u = 0; u < size.width; ++u)
            out[u] = projected.mapped[static_cast<std::size_t>(u)]
                         ? cv::Vec2f(static_cast<float>(projected.pixels[static_cast<std::size_t>(u)][0]),
                                     static_cast<float>(projected.pixels[static_cast<std::size_t>(u)][1]))
                         : cv::Vec2f(kNoSource, kNoSource);
    }
    return map;
}
