#pragma once

#include "results/CalibrationResult.h"
#include "tests/support/ChessboardRender.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// How far a fitted model puts viewing directions from where the true lens
// puts them, over a grid every 8 pixels across the whole picture: the
// corners the boards never reached count as much as the middle.
struct TruthError {
    double largest = 0.0;
    double rms = 0.0;
    int compared = 0;
};

TruthError errorAgainstTruth(const CalibrationResult& result, const RenderLens& truth);

// The same over the grid points inside region (a polygon in pixels, e.g. the
// hull of every measured corner: where the boards were seen), after turning
// the fitted camera frame by the rotation that brings the two closest there.
// Pictures of flat boards fix a lens only up to such a turn (a shift of the
// principal point and a turn of every pose trade off), so the lens itself is
// judged without it; rotationDegrees receives the turn.
TruthError alignedErrorAgainstTruth(const CalibrationResult& result, const RenderLens& truth,
                                    const std::vector<cv::Point2f>& region, double* rotationDegrees = nullptr);

// The convex hull of every measured corner of the result's used views.
std::vector<cv::Point2f> measuredHull(const CalibrationResult& result);

// A pinhole lens with strong radial distortion in the rational form
// r' = r (1 + a1 r² + a2 r⁴ + a3 r⁶) / (1 + b1 r² + b2 r⁴ + b3 r⁶), written
// out here from its formula so that it checks the library's model rather
// than repeating it.
struct RadialLens {
    double fx = 500.0, fy = 500.0, cx = 319.5, cy = 239.5;
    double a[3] = {-0.1, 0.0, 0.0};
    double b[3] = {0.2, 0.02, 0.0};
    cv::Size size{640, 480};

    double factor(double r2) const
    {
        return (1.0 + r2 * (a[0] + r2 * (a[1] + r2 * a[2]))) / (1.0 + r2 * (b[0] + r2 * (b[1] + r2 * b[2])));
    }
};

RenderLens radialRenderLens(const RadialLens& lens);

// A double sphere lens (Usenko, Demmel and Cremers 2018), written out here
// from the paper's formulas: d1 = |p|, z' = xi d1 + z, d2 = |(x, y, z')|,
// u = fx x / (alpha d2 + (1 - alpha) z') + cx. Unprojection solves the
// projection numerically (bisection on the angle from the axis), apart from
// the closed form the program uses.
struct DoubleSphereTruth {
    double fx = 190.0, fy = 192.0, cx = 321.0, cy = 238.5;
    double xi = -0.18, alpha = 0.59;
    cv::Size size{640, 480};
};

RenderLens doubleSphereRenderLens(const DoubleSphereTruth& lens);

// "view0.png" to "view<count-1>.png": names for corner sets in tests.
std::vector<std::string> viewNames(std::size_t count);
