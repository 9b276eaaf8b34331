#pragma once

// Pictures drawn from a few numbers, so that a seed of a few hundred bytes
// stands for a whole chessboard and a mutation of one number still draws one.

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace scenes {

// Rounded and clamped into a grey level; NaN becomes black rather than an
// undefined conversion.
inline std::uint8_t toGrey(double value)
{
    if (!(value > 0.0))
        return 0;
    if (value >= 255.0)
        return 255;
    return std::uint8_t(value + 0.5);
}

// Linear ramp through an edge line, softnessPx wide on each side: the same
// shape the corner model's blurred template has across an edge.
inline double edgeRamp(double signedDistancePx, double softnessPx)
{
    return std::clamp(signedDistancePx / softnessPx, -1.0, 1.0);
}

// +1 inside even squares, -1 inside odd ones, a ramp across each line.
inline double squareWave(double u, double pxPerSquare, double softnessPx)
{
    const double k = std::floor(u);
    const double f = u - k;
    const double ramp = std::min(1.0, std::min(f, 1.0 - f) * pxPerSquare / softnessPx);
    return std::fmod(k, 2.0) == 0.0 ? ramp : -ramp;
}

// Grey level of an X-junction at centre with edge directions angle0 and angle1.
inline double xJunction(const cv::Vec2d& pixel, const cv::Vec2d& centre, double angle0,
                        double angle1, double dark, double light, double softnessPx)
{
    const cv::Vec2d d = pixel - centre;
    const double across0 = std::cos(angle0) * d[1] - std::sin(angle0) * d[0];
    const double across1 = std::cos(angle1) * d[1] - std::sin(angle1) * d[0];
    const double sign = edgeRamp(across0, softnessPx) * edgeRamp(across1, softnessPx);
    return 0.5 * (dark + light) + 0.5 * (light - dark) * sign;
}

}  // namespace scenes
