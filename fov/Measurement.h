#pragma once

#include "fov/FovCamera.h"
#include "fov/GridImage.h"

#include <opencv2/core.hpp>

#include <vector>

// What one grid corner contributes to the joint optimisation.
struct Measurement {
    cv::Vec2d error;                         // measured minus projected pixel position (u, v)
    cv::Matx<double, 2, 6> poseJacobian;     // d(u, v) / d(twist) of the picture's pose
    cv::Matx<double, 2, 5> cameraJacobian;   // d(u, v) / d(fx, fy, cx, cy, w)
};

// One measurement per usable corner of the picture, in the order of its
// corners. A corner is left out when it is marked an outlier, when its
// camera-frame depth is not above 0.001 squares or when its plane point lies
// outside the camera's valid zone; the last two tests are written so that a
// non-finite pose or camera leaves it out too.
// The pose Jacobian belongs to an update applied on the left: a twist δ moves
// the pose T to compose(exponential(δ), T).
// The camera is written only in its cached last-projection values.
std::vector<Measurement> measureView(const GridImage& view, FovCamera& camera);
