#include "fov/FovCamera.h"

#include <algorithm>
#include <cmath>

const double defaultFovParameters[5] = {0.5, 0.75, 0.5, 0.5, 0.1};

namespace {

// Below this undistorted radius the projection takes the factor as 1: the
// arctangent quotient loses its digits there and the factor is 1 to about
// (r * w)^2 / 3 anyway.
constexpr double projectionLinearRadius = 0.001;
// Within this distorted radius the unprojection takes the point as undistorted
// (tan(rd w) / rd has the same cancellation).
constexpr double unprojectionLinearRadius = 0.01;
// Below this radius the point derivative holds the factor constant: its
// derivative divides by r^2.
constexpr double jacobianLinearRadius = 0.01;
// Forward-difference step of the parameter derivatives, in normalised units
// (fx, fy, cx, cy) and radians (w).
constexpr double parameterStep = 0.001;
// Points up to this multiple of the image corner's radius still count as valid.
constexpr double radiusLimitFactor = 1.5;

}  // namespace

FovCamera::FovCamera()
    : fx(defaultFovParameters[0]),
      fy(defaultFovParameters[1]),
      cx(defaultFovParameters[2]),
      cy(defaultFovParameters[3]),
      w(defaultFovParameters[4]),
      imageSize(640.0, 480.0)
{
    recompute();
}

void FovCamera::recompute()
{
    const double width = imageSize[0];
    const double height = imageSize[1];
    focalPx = cv::Vec2d(fx * width, fy * height);
    centrePx = cv::Vec2d(cx * width - 0.5, cy * height - 0.5);
    invFocalPx = cv::Vec2d(1.0 / focalPx[0], 1.0 / focalPx[1]);
    wInForce = w;

    if (w == 0.0) {
        invW = 0.0;
        distTan = 0.0;
        invDistTan = 0.0;  // unused while w is 0; kept defined
        distortionOn = 0.0;
    } else {
        const double t = std::tan(w * 0.5);
        distTan = 2.0 * t;
        invDistTan = 1.0 / (2.0 * t);
        invW = 1.0 / w;
        distortionOn = 1.0;
    }

    // Distorted normalised distance from the principal point to the farther
    // image edge in x and in y, then undistorted.
    const double gx = std::max(cx, 1.0 - cx) / fx;
    const double gy = std::max(cy, 1.0 - cy) / fy;
    double r = std::sqrt(gx * gx + gy * gy);
    if (w != 0.0)
        r = std::tan(r * w) * invDistTan;
    largestRadius = r;
    radiusLimit = radiusLimitFactor * r;
}

cv::Vec2d FovCamera::planeToImage(const cv::Vec2d& planePoint)
{
    const double x = planePoint[0];
    const double y = planePoint[1];
    lastPlanePoint = planePoint;
    const double r = std::sqrt(x * x + y * y);
    lastRadius = r;
    lastOutOfRange = r > radiusLimit;

    // rd / r with rd = atan(2 r tan(w / 2)) / w.
    double s = 1.0;
    if (!(r < projectionLinearRadius || wInForce == 0.0))
        s = std::atan(r * distTan) * invW / r;
    lastFactor = s;
    lastDistortedPoint = cv::Vec2d(s * x, s * y);

    lastImagePoint = cv::Vec2d(focalPx[0] * lastDistortedPoint[0] + centrePx[0],
                               focalPx[1] * lastDistortedPoint[1] + centrePx[1]);
    return lastImagePoint;
}

cv::Vec2d FovCamera::imageToPlane(const cv::Vec2d& imagePoint)
{
    lastImagePoint = imagePoint;
    const double xd = (imagePoint[0] - centrePx[0]) * invFocalPx[0];
    const double yd = (imagePoint[1] - centrePx[1]) * invFocalPx[1];
    lastDistortedPoint = cv::Vec2d(xd, yd);

    // r = tan(rd w) / (2 tan(w / 2)).
    const double rd = std::sqrt(xd * xd + yd * yd);
    const double r = wInForce == 0.0 ? rd : std::tan(rd * wInForce) * invDistTan;
    lastRadius = r;

    const double k = rd > unprojectionLinearRadius ? r / rd : 1.0;
    lastFactor = 1.0 / k;
    lastPlanePoint = cv::Vec2d(k * xd, k * yd);
    return lastPlanePoint;
}

cv::Matx22d FovCamera::jacobianByPlanePoint() const
{
    const double x = lastPlanePoint[0];
    const double y = lastPlanePoint[1];
    const double s = lastFactor;
    const double a = distortionOn * lastRadius;

    // Derivatives of s = atan(a T) / (w a) by x and y, through
    // ds/da = T / (w a (1 + a^2 T^2)) - s / a and da/dx = x / a.
    double sx = 0.0;
    double sy = 0.0;
    if (!(a < jacobianLinearRadius)) {
        const double tanTerm = distTan;
        const double a2 = a * a;
        const double f = a2 * (a2 * tanTerm * tanTerm + 1.0);
        sx = x * tanTerm * invW / f - s * x / a2;
        sy = y * tanTerm * invW / f - s * y / a2;
    }
    return cv::Matx22d(focalPx[0] * (s + x * sx), focalPx[0] * x * sy,
                       focalPx[1] * y * sx, focalPx[1] * (s + y * sy));
}

cv::Matx<double, 2, 5> FovCamera::jacobianByParameters()
{
    const cv::Vec2d planePoint = lastPlanePoint;
    double* const parameters[5] = {&fx, &fy, &cx, &cy, &w};
    double saved[5];
    for (int k = 0; k < 5; ++k)
        saved[k] = *parameters[k];
    auto restore = [&] {
        for (int k = 0; k < 5; ++k)
            *parameters[k] = saved[k];
    };

    const cv::Vec2d base = planeToImage(planePoint);
    cv::Matx<double, 2, 5> jacobian = cv::Matx<double, 2, 5>::zeros();
    for (int k = 0; k < 5; ++k) {
        // Without distortion in force w has no derivative, so it cannot leave 0.
        if (k == 4 && wInForce == 0.0)
            continue;
        restore();
        *parameters[k] = saved[k] + parameterStep;
        recompute();
        const cv::Vec2d moved = planeToImage(planePoint);
        jacobian(0, k) = (moved[0] - base[0]) / parameterStep;
        jacobian(1, k) = (moved[1] - base[1]) / parameterStep;
        // Assign the saved values back rather than subtract the step, so the
        // parameters return bit for bit.
        restore();
        recompute();
    }
    return jacobian;
}
