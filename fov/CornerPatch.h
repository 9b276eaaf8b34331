#pragma once

#include "fov/ImageBuffer.h"

#include <opencv2/core.hpp>

#include <cstdint>

// One chessboard corner: an X-junction of two straight edges. Six doubles in
// this order; a GridCorner starts with the same block.
struct CornerParams {
    double x = 0.0;  // position in picture pixels, origin at the centre of the top-left pixel
    double y = 0.0;
    double edgeAngles[2] = {0.0, 0.0};  // edge directions in radians
    double mean = 0.0;                  // grey level added everywhere
    double gain = 0.0;                  // signed contrast: model = mean + gain * template
};

// 100 x 100 floats: +1 in the top-left and bottom-right quadrants, -1 in the
// other two. Built once, by the first CornerPatch, and kept for the life of
// the program; read-only afterwards.
const ImageBuffer<float>& unitCornerTemplate();

// Fits the corner model to a square window of a grey picture: the ideal sign
// pattern warped by the two edge directions, anti-aliased by half-sampling
// from double resolution, blurred, and cropped; damped Gauss-Newton on all six
// parameters.
class CornerPatch {
public:
    // side: N, the window side in pixels (20 for the grid's corners).
    explicit CornerPatch(int side);

    // The whole fit. On success the block receives the fitted parameters; on
    // rejection it is left unchanged.
    bool refine(CornerParams& corner, const ImageBuffer<std::uint8_t>& grey);
    // Template and its derivatives for params.edgeAngles. Allocates nothing
    // (except once after the patch was copied: copies share their images until
    // the first render makes each one's own).
    void render();
    // One Gauss-Newton step; the length of the position update, or -1 when
    // the window does not fit into the picture.
    double fitStep(const ImageBuffer<std::uint8_t>& grey);

    CornerParams params;
    ImageBuffer<float> templateImage;        // N x N, the rendered template T
    ImageBuffer<cv::Vec2d> positionGradient; // N x N, (dT/dx, dT/dy)
    ImageBuffer<cv::Vec2d> angleGradient;    // N x N, (dT/dedgeAngles[0], dT/dedgeAngles[1])
    double residual = 0.0;  // mean |picture - model| of the last fitStep, before its update

    int side() const { return side_; }

private:
    // Steps 2 to 5 of a rendering into bordered_: warp at double resolution,
    // half-sample, blur.
    void renderBordered(double angle0, double angle1);

    int side_;
    // Scratch images kept between calls so that render() does not allocate.
    ImageBuffer<float> bordered_;
    ImageBuffer<float> doubleResolution_;
    ImageBuffer<float> blurScratch_;
};
