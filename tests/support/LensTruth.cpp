/*
 * Measures how far a fitted lens model lands from a known true lens, and builds true lenses to
 * measure against. Both measures collect grid pixels with the true lens's ray for each, project
 * the rays through the fitted model and compare the pixels; the aligned one first turns the rays
 * by a rotation fitted to the same pairs. Pixels and rays stay paired by index throughout. Each
 * render lens is a pair of closures over a copy of its parameters, its inverse found numerically
 * from the forward formula.
 */
#include "tests/support/LensTruth.h"

#include "tests/support/FixtureCache.h"

#include "lens/LensModel.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// The grid points (every 8 pixels) inside region, or everywhere when it is
// empty, that the true lens sees, with its unit ray for each.
void truthRays(const CalibrationResult& result, const RenderLens& truth, const std::vector<cv::Point2f>& region,
               std::vector<cv::Vec2d>& pixels, std::vector<cv::Vec3d>& rays)
{
    for (int v = 0; v < result.imageSize.height; v += 8)
        for (int u = 0; u < result.imageSize.width; u += 8) {
            cv::Vec3d ray;
            // The polygon test gives 0 on an edge, so points on the region's border count as
            // inside.
            const bool inside =
                region.empty() ||
                cv::pointPolygonTest(region, cv::Point2f(static_cast<float>(u), static_cast<float>(v)), false) >= 0;
            if (inside && truth.unproject(cv::Vec2d(u, v), ray)) {
                pixels.emplace_back(u, v);
                rays.push_back(ray * (1.0 / cv::norm(ray)));
            }
        }
}

TruthError tally(const LensModel& lens, const std::vector<cv::Vec3d>& rays, const std::vector<cv::Vec2d>& pixels)
{
    TruthError error;
    const LensModel::Projection projected = lens.project(rays, false);
    double sum = 0.0;
    for (std::size_t k = 0; k < rays.size(); ++k) {
        // A model that cannot map a direction the lens sees is as wrong as it gets.
        const double apart = projected.mapped[k] ? cv::norm(projected.pixels[k] - pixels[k]) : 1e4;
        // Two points 3 and 4 pixels off give largest 4 and rms sqrt(25 / 2), about 3.54. One
        // unmapped ray among the 4800 grid points of a 640x480 picture lifts rms to at least 144.
        error.largest = std::max(error.largest, apart);
        sum += apart * apart;
        ++error.compared;
    }
    // With nothing compared both errors stay 0, so a caller has to look at compared before taking
    // 0 for a perfect fit.
    error.rms = error.compared ? std::sqrt(sum / error.compared) : 0.0;
    return error;
}

// The turn of the camera frame that brings the model's projections of the
// rays closest to their pixels: Gauss-Newton over a small turn on the left.
cv::Matx33d bestTurn(const LensModel& lens, const std::vector<cv::Vec3d>& rays, const std::vector<cv::Vec2d>& pixels)
{
    cv::Matx33d rotation = cv::Matx33d::eye();
    for (int iteration = 0; iteration < 10; ++iteration) {
        std::vector<cv::Vec3d> turned;
        for (const cv::Vec3d& ray : rays)
            turned.push_back(rotation * ray);
        const LensModel::Projection projected = lens.project(turned, true);
        cv::Matx33d normal = cv::Matx33d::zeros();
        cv::Vec3d gradient(0, 0, 0);
        for (std::size_t k = 0; k < turned.size(); ++k) {
            // Unmapped rays have no usable pixel or derivative, so they do not steer the turn;
            // tally still charges them in full.
            if (!projected.mapped[k])
                continue;
            const cv::Vec3d& p = turned[k];
            // d(R p)/d(turn) = -[p]x
            const cv::Matx33d minusCross(0, p[2], -p[1], -p[2], 0, p[0], p[1], -p[0], 0);
            cv::Matx23d d_uv_d_point;
            // The derivatives stack two rows per ray, u then v: ray 3 has rows 6 and 7.
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 3; ++c)
                    d_uv_d_point(r, c) = projected.d_uv_d_point.at<double>(2 * static_cast<int>(k) + r, c);
            const cv::Matx23d jacobian = d_uv_d_point * minusCross;
            normal += jacobian.t() * jacobian;
            gradient += jacobian.t() * (pixels[k] - projected.pixels[k]);
        }
        cv::Vec3d turn;
        // Fails when the pairs do not fix all three angles, for example when no ray was mapped and
        // normal is zero; the rotation reached so far is then returned.
        if (!cv::solve(normal, gradient, turn, cv::DECOMP_CHOLESKY))
            break;
        cv::Matx33d step;
        cv::Rodrigues(turn, step);
        // The Jacobian is taken at the already turned rays, so the step has to multiply from the
        // left.
        rotation = step * rotation;
        if (cv::norm(turn) < 1e-12)
            break;
    }
    return rotation;
}

}  // namespace

TruthError errorAgainstTruth(const CalibrationResult& result, const RenderLens& truth)
{
    const std::unique_ptr<LensModel> lens = lensModelOf(result);
    // No model for this result: compared stays 0.
    if (!lens)
        return TruthError();
    std::vector<cv::Vec2d> pixels;
    std::vector<cv::Vec3d> rays;
    truthRays(result, truth, {}, pixels, rays);
    return tally(*lens, rays, pixels);
}

std::vector<cv::Point2f> measuredHull(const CalibrationResult& result)
{
    std::vector<cv::Point2f> points, hull;
    for (const ViewResult& view : result.views)
        if (view.used)
            for (const cv::Point2d& corner : view.measured)
                points.emplace_back(static_cast<float>(corner.x), static_cast<float>(corner.y));
    if (points.size() >= 3)
        cv::convexHull(points, hull);
    return hull;
}

TruthError alignedErrorAgainstTruth(const CalibrationResult& result, const RenderLens& truth,
                                    const std::vector<cv::Point2f>& region, double* rotationDegrees)
{
    const std::unique_ptr<LensModel> lens = lensModelOf(result);
    // An empty region has to stop here, because truthRays would take it for the whole picture.
    // rotationDegrees is not written on this path.
    if (!lens || region.size() < 3)
        return TruthError();
    std::vector<cv::Vec2d> pixels;
    std::vector<cv::Vec3d> rays;
    truthRays(result, truth, region, pixels, rays);
    // The turn is fitted and judged on the same pairs; the true rays are turned into the fitted
    // camera's frame, and the model itself stays unchanged.
    const cv::Matx33d rotation = bestTurn(*lens, rays, pixels);
    for (cv::Vec3d& ray : rays)
        ray = rotation * ray;
    // A rotation vector's length is its angle in radians.
    if (rotationDegrees) {
        cv::Vec3d angle;
        cv::Rodrigues(rotation, angle);
        *rotationDegrees = cv::norm(angle) * 180.0 / CV_PI;
    }
    return tally(*lens, rays, pixels);
}

RenderLens radialRenderLens(const RadialLens& lens)
{
    RenderLens render;
    render.project = [lens](const cv::Vec3d& p, cv::Vec2d& pixel) {
        // Written as a negation so that a NaN depth is refused along with points at or behind the
        // camera.
        if (!(p[2] > 1e-9))
            return false;
        const double x = p[0] / p[2], y = p[1] / p[2];
        const double f = lens.factor(x * x + y * y);
        // With the default lens, p = (0.5, 0, 1) has r² = 0.25 and factor 0.975 / 1.05125 =
        // 0.9275, so u = 500 * 0.5 * 0.9275 + 319.5, about 551.4. Pixels outside the picture are
        // returned too.
        pixel = cv::Vec2d(lens.fx * x * f + lens.cx, lens.fy * y * f + lens.cy);
        return true;
    };
    render.unproject = [lens](const cv::Vec2d& pixel, cv::Vec3d& ray) {
        const double xd = (pixel[0] - lens.cx) / lens.fx, yd = (pixel[1] - lens.cy) / lens.fy;
        const double rd = std::hypot(xd, yd);
        // Newton on r f(r²) = rd, from r = rd. It converges in a handful of
        // steps; once a step no longer moves r beyond its rounding, the rest
        // of the 50 would only repeat it (this runs for every traced sample
        // of every render through this lens). The check below still judges
        // the root.
        double r = rd;
        for (int k = 0; k < 50; ++k) {
            const double h = 1e-7;
            const double g = r * lens.factor(r * r) - rd;
            const double slope = ((r + h) * lens.factor((r + h) * (r + h)) - (r - h) * lens.factor((r - h) * (r - h))) /
                                 (2.0 * h);
            // Where the distorted radius no longer grows with r, a step would lead away from the
            // wanted branch, so the pixel counts as unseen.
            if (!(slope > 0.0))
                return false;
            const double step = g / slope;
            r -= step;
            if (std::abs(step) <= 1e-15 * std::max(r, 1.0))
                break;
        }
        // Radial distortion keeps the direction from the centre, so only the length is rescaled;
        // at the centre itself rd is 0 and the ray is (0, 0, 1).
        const double scale = rd > 0.0 ? r / rd : 1.0;
        ray = cv::Vec3d(xd * scale, yd * scale, 1.0);
        return std::abs(r * lens.factor(r * r) - rd) < 1e-9;
    };
    render.key = "radial";
    // Every parameter that shapes the lens goes into the key. A field added to RadialLens belongs
    // here too, or two different lenses would share one key.
    for (double value : {lens.fx, lens.fy, lens.cx, lens.cy, lens.a[0], lens.a[1], lens.a[2], lens.b[0], lens.b[1],
                         lens.b[2], double(lens.size.width), double(lens.size.height)})
        render.key += ' ' + exactText(value);
    return render;
}

namespace {

// The radius on the normalised picture of a direction at angle theta from
// the axis, and whether the model maps it (z > -w2 d1).
bool doubleSphereRadius(const DoubleSphereTruth& lens, double theta, double& radius)
{
    // Works on a unit direction. With the default lens at 90 degrees, x = 1 and z = 0 give
    // zShifted = -0.18, d2 = 1.016, denominator 0.526 and radius 1.90. w2 is about 0.582, so the
    // model maps directions up to some 125.6 degrees from the axis.
    const double x = std::sin(theta), z = std::cos(theta);
    const double zShifted = lens.xi + z;  // d1 = 1
    const double d2 = std::sqrt(x * x + zShifted * zShifted);
    const double denominator = lens.alpha * d2 + (1.0 - lens.alpha) * zShifted;
    const double w1 = lens.alpha <= 0.5 ? lens.alpha / (1.0 - lens.alpha) : (1.0 - lens.alpha) / lens.alpha;
    const double w2 = (w1 + lens.xi) / std::sqrt(2.0 * w1 * lens.xi + lens.xi * lens.xi + 1.0);
    // Written even when the direction is not mapped; only the return value tells whether it
    // counts.
    radius = x / denominator;
    return z > -w2 && denominator > 0.0;
}

}  // namespace

RenderLens doubleSphereRenderLens(const DoubleSphereTruth& lens)
{
    RenderLens render;
    render.project = [lens](const cv::Vec3d& p, cv::Vec2d& pixel) {
        const double d1 = cv::norm(p);
        if (!(d1 > 1e-9))
            return false;
        // Rounding can push the ratio just past 1, where acos would give NaN.
        const double theta = std::acos(std::clamp(p[2] / d1, -1.0, 1.0));
        double radius = 0.0;
        if (!doubleSphereRadius(lens, theta, radius))
            return false;
        const double sideways = std::hypot(p[0], p[1]);
        // On the axis the direction around it is undefined, but the radius is 0 there, so any
        // choice gives the centre.
        const double cosPhi = sideways > 0.0 ? p[0] / sideways : 1.0, sinPhi = sideways > 0.0 ? p[1] / sideways : 0.0;
        pixel = cv::Vec2d(lens.fx * radius * cosPhi + lens.cx, lens.fy * radius * sinPhi + lens.cy);
        return true;
    };
    render.unproject = [lens](const cv::Vec2d& pixel, cv::Vec3d& ray) {
        const double mx = (pixel[0] - lens.cx) / lens.fx, my = (pixel[1] - lens.cy) / lens.fy;
        const double wanted = std::hypot(mx, my);
        // The radius grows with the angle up to the edge of what the lens
        // maps (z = -w2 d1); bisection finds the angle of the wanted radius.
        const double w1 = lens.alpha <= 0.5 ? lens.alpha / (1.0 - lens.alpha) : (1.0 - lens.alpha) / lens.alpha;
        const double w2 = (w1 + lens.xi) / std::sqrt(2.0 * w1 * lens.xi + lens.xi * lens.xi + 1.0);
        // Stays just inside the limit, since the mapping test is strict and high itself must pass
        // it.
        double low = 0.0, high = std::acos(std::clamp(-w2, -1.0, 1.0)) - 1e-9, radius = 0.0;
        // Pixels farther out than the largest radius the lens reaches have no ray.
        if (!doubleSphereRadius(lens, high, radius) || radius < wanted)
            return false;
        // Twelve halvings shrink the default lens's 2.19 radians to about 0.0005, close enough for
        // Newton to start.
        for (int k = 0; k < 12; ++k) {
            const double middle = 0.5 * (low + high);
            doubleSphereRadius(lens, middle, radius);
            (radius < wanted ? low : high) = middle;
        }
        // Newton from inside the bracket, which it then keeps to.
        double theta = 0.5 * (low + high);
        for (int k = 0; k < 6; ++k) {
            constexpr double h = 1e-7;
            double ahead = 0.0, behind = 0.0;
            doubleSphereRadius(lens, theta, radius);
            doubleSphereRadius(lens, theta + h, ahead);
            doubleSphereRadius(lens, theta - h, behind);
            const double slope = (ahead - behind) / (2.0 * h);
            if (!(slope > 0.0))
                break;
            theta = std::clamp(theta - (radius - wanted) / slope, low, high);
        }
        const double cosPhi = wanted > 0.0 ? mx / wanted : 1.0, sinPhi = wanted > 0.0 ? my / wanted : 0.0;
        // Already unit length, with z negative beyond 90 degrees, which a ray scaled to z = 1
        // could not express.
        ray = cv::Vec3d(std::sin(theta) * cosPhi, std::sin(theta) * sinPhi, std::cos(theta));
        return true;
    };
    return render;
}

std::vector<std::string> viewNames(std::size_t count)
{
    std::vector<std::string> names;
    for (std::size_t k = 0; k < count; ++k)
        names.push_back("view" + std::to_string(k) + ".png");
    return names;
}
