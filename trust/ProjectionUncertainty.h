#pragma once

#include "results/CalibrationResult.h"

#include <opencv2/core.hpp>

#include <string>

// How far, in pixels, the fitted camera could be wrong about where it maps a
// viewing direction, at every point of the picture: a fit is only known where
// boards were seen, however small its error.
//
// The values are standard deviations along the worst direction (the square
// root of the larger eigenvalue of the 2 x 2 covariance of the pixel), for a
// direction at the boards' typical distance, from the fit's whole covariance
// σ² (JᵀJ)⁻¹ over the free intrinsics and every board pose. σ² is the inlier
// residuals' sum of squares over 2 · corners − unknowns, as for the
// parameters' standard deviations.
struct ProjectionUncertainty {
    int step = 0;                 // pixels between grid points; the first is at (0, 0)
    double distance = kNotKnown;  // of the direction from the camera, in the poses' units
    // CV_64F, one value per grid point (x = column · step, y = row · step, up
    // to the picture's last pixel); NaN where the model maps no direction.
    cv::Mat values;
    double worst = kNotKnown;     // over the grid and the four corners
    cv::Point2d worstAt;          // the pixel of the worst value
    // At the top-left, top-right, bottom-left and bottom-right pixel.
    double corners[4] = {kNotKnown, kNotKnown, kNotKnown, kNotKnown};
    // With the camera frame held where it is (no mean over the boards): the
    // spread of a fixed camera-frame direction, what two separate fits of
    // one camera are compared against. Same grid.
    cv::Mat fixedFrameValues;
    bool valid() const { return !values.empty(); }
};

// Grid points about every 1/40 of the picture's longer side.
int uncertaintyGridStep(cv::Size imageSize);

// From the result's used, posed views (their board points, measured corners
// and outlier marks) and its model. Invalid (empty values) when the result
// has no model, too few corners for the unknowns, or a covariance that
// cannot be formed.
ProjectionUncertainty projectionUncertainty(const CalibrationResult& result, int step = 0);

// Above this anywhere inside the picture, a warning names where.
constexpr double kUncertainWarningPx = 0.5;

// "" when the worst value is at most kUncertainWarningPx, else
// "the calibration is uncertain near the top-left corner: add pictures with the board there"
// (a corner or an edge of the picture, the centre, or "all four corners" when
// the worst is at a corner and every corner is within 10 % of it).
std::string uncertaintyWarning(const ProjectionUncertainty& uncertainty, cv::Size imageSize);
