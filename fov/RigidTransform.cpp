#include "fov/RigidTransform.h"

#include <cmath>

namespace {

constexpr double oneSixth = 1.0 / 6.0;
constexpr double oneTwentyFourth = 1.0 / 24.0;
// Below this θ² the rotation and translation series stop after the first
// term that matters: the next ones are under 1e-16 relative.
constexpr double firstOrderAngleSq = 1e-8;
// Below this θ² the closed forms of α, β and γ cancel too many digits;
// their Taylor series are used instead.
constexpr double seriesAngleSq = 1e-6;

}  // namespace

RigidTransform RigidTransform::exponential(const Twist& twist)
{
    const cv::Vec3d tau(twist[0], twist[1], twist[2]);
    const cv::Vec3d omega(twist[3], twist[4], twist[5]);
    const double thetaSq = omega.dot(omega);
    const double theta = std::sqrt(thetaSq);
    const cv::Vec3d omegaCrossTau = omega.cross(tau);

    // R = I + α [ω]x + β [ω]x², translation = V τ with
    // V = I + β [ω]x + γ [ω]x².
    double alpha;
    double beta;
    RigidTransform result;
    if (thetaSq < firstOrderAngleSq) {
        alpha = 1.0 - thetaSq * oneSixth;
        beta = 0.5;
        result.translation = tau + 0.5 * omegaCrossTau;
    } else {
        double gamma;
        if (thetaSq < seriesAngleSq) {
            gamma = (1.0 - 0.05 * thetaSq) * oneSixth;
            alpha = 1.0 - thetaSq * gamma;
            beta = 0.5 - thetaSq * oneTwentyFourth;
        } else {
            alpha = std::sin(theta) / theta;
            beta = (1.0 - std::cos(theta)) / thetaSq;
            gamma = (1.0 - alpha) / thetaSq;
        }
        const cv::Vec3d omegaCrossOmegaCrossTau = omega.cross(omegaCrossTau);
        result.translation = tau + beta * omegaCrossTau + gamma * omegaCrossOmegaCrossTau;
    }

    const double wx = omega[0];
    const double wy = omega[1];
    const double wz = omega[2];
    result.rotation = cv::Matx33d(
        1.0 - beta * (wy * wy + wz * wz), beta * wx * wy - alpha * wz, alpha * wy + beta * wx * wz,
        beta * wx * wy + alpha * wz, 1.0 - beta * (wx * wx + wz * wz), beta * wy * wz - alpha * wx,
        beta * wx * wz - alpha * wy, beta * wy * wz + alpha * wx, 1.0 - beta * (wx * wx + wy * wy));
    return result;
}

RigidTransform compose(const RigidTransform& a, const RigidTransform& b)
{
    RigidTransform result;
    result.rotation = a.rotation * b.rotation;
    result.translation = a.rotation * b.translation + a.translation;
    return result;
}
