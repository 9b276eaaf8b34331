#pragma once

#include "fov/FovCamera.h"

#include <opencv2/core.hpp>

#include <limits>
#include <string>
#include <vector>

// What is not known: a figure the fit could not work out, a corner it could
// not place.
constexpr double kNotKnown = std::numeric_limits<double>::quiet_NaN();

// A lens model with its fitted parameters: what projecting, undistorting,
// comparing and exporting need of a calibration, whatever the pictures were.
//
// Pixel coordinates put the centre of the top-left pixel at (0, 0), the
// camera-matrix convention (the FOV result text's cx, cy are half a pixel
// more: fractions times the size).
struct FittedLens {
    int method = 0;  // its row in the table of lens models (LensMethods.h)
    cv::Size imageSize;
    // In the order and units of the result text: fx fy cx cy, then the
    // model's own terms (LensMethod::parameterNames).
    std::vector<std::string> parameterNames;
    std::vector<double> parameters;
    std::vector<double> stddev;  // same order; 0 for a parameter held fixed (zero distortion)
    cv::Matx33d cameraMatrix = cv::Matx33d::eye();  // pixel centres at whole coordinates
    // The model's terms after fx fy cx cy, as its projection takes them:
    // Zhang k1 k2 p1 p2; rational k1 k2 p1 p2 k3 k4 k5 k6; fisheye
    // k1 k2 k3 k4; double sphere xi alpha. Empty for FOV (see fovCamera).
    std::vector<double> distortion;
    FovCamera fovCamera;  // the FOV model itself, in its own units
    bool valid() const { return !parameters.empty(); }
};
