#pragma once

#include "results/CalibrationResult.h"
#include "trust/ProjectionUncertainty.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

// What the Results window draws into "image": maps of pixel values and a
// picture's corners with their residuals.

// The difference map as a colour picture (8-bit BGR) with a scale bar, for "image":
// the colour scale runs from 0 to the largest difference, written at the
// bar's top; left-out cells are black.
cv::Mat differenceColourMap(const ModelDifference& difference);
// Any map of pixel values (CV_32F, NaN where not known, shown black) the same
// way, its scale from 0 to top; cornerLabels, when given (4: top-left,
// top-right, bottom-left, bottom-right), are written into the corners.
cv::Mat heatColourMap(const cv::Mat& values, double top, const std::vector<std::string>& cornerLabels = {});

// The picture with the measured corners (green), the projected ones (red) and
// each residual drawn as an arrow magnified by factor, from the measured
// corner towards where the model would put it; an outlier's corner (thicker)
// and arrow are magenta.
cv::Mat residualPicture(const cv::Mat& picture, const ViewResult& view, double factor);

// The values over the whole picture (bilinear between grid points) as a
// colour picture with a scale bar in pixels from 0 to the worst value, the
// four corners' values written in the corners.
cv::Mat uncertaintyColourMap(const ProjectionUncertainty& uncertainty, cv::Size imageSize);
