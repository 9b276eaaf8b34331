#pragma once

// Grey pictures of one chessboard corner (an X-junction of two straight edges)
// with known truth, drawn independently of the program's own corner model:
// each pixel is the mean of samplesPerSide² point samples of the ideal sign
// pattern, then optionally blurred and given Gaussian noise (fixed seed).

#include "fov/ImageBuffer.h"

#include <opencv2/core.hpp>

#include <cstdint>

struct CornerScene {
    cv::Size size{64, 64};
    // Pixel coordinates, origin at the centre of the top-left pixel.
    cv::Point2d corner{31.5, 31.5};
    // Directions of the two edges in radians. A sample at corner + s·e0 + t·e1
    // is mean + gain where s and t have the same sign, mean - gain otherwise:
    // the same sign convention as CornerParams.
    double edgeAngles[2] = {0.0, CV_PI / 2};
    double mean = 128.0;
    double gain = 60.0;  // signed
    int samplesPerSide = 16;
    double blurSigma = 0.0;   // pixels, after sampling; 0 for none
    double noiseSigma = 0.0;  // grey levels; 0 for none
    std::uint64_t seed = 1;
};

// CV_8UC1, values rounded and saturated.
cv::Mat renderCorner(const CornerScene& scene);

// The picture as the corner fit reads it (a copy).
ImageBuffer<std::uint8_t> toImageBuffer(const cv::Mat& grey8u);
