#pragma once

#include "calib/CalibrationResult.h"
#include "tests/support/ChessboardRender.h"

#include <opencv2/core.hpp>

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
