#pragma once

#include <opencv2/core.hpp>

// A pose update (τx, τy, τz, ωx, ωy, ωz): translation part first, rotation
// part (axis times angle, radians) second.
using Twist = cv::Vec<double, 6>;

// Maps a board point into the camera frame: R·p + t, in chessboard squares.
struct RigidTransform {
    cv::Matx33d rotation = cv::Matx33d::eye();
    cv::Vec3d translation = cv::Vec3d(0, 0, 0);

    // The SE(3) exponential: the transform reached by moving along the twist
    // for unit time. Small angles use truncated series, so the result stays
    // accurate where sin θ / θ and (1 - cos θ) / θ² lose their digits.
    static RigidTransform exponential(const Twist& twist);
};

// Applies b first and a second.
RigidTransform compose(const RigidTransform& a, const RigidTransform& b);
