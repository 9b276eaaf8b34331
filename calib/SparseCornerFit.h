#pragma once

#include "calib/CalibrationResult.h"

#include <vector>

// The library's fit of calibrator.method (Zhang, rational or fisheye), same
// model, same held terms, same cost (the sum of squared corner residuals),
// minimised here by Levenberg-Marquardt with every board pose eliminated from
// the normal equations (Schur complement): a step costs time and memory
// linear in the sets. It starts where the library does (the library's
// first camera and a pose per set from it) and runs until the step no
// longer moves the parameters by a measurable part of their uncertainty.
// The deviations come from the same normal equations, undamped, over
// 2 · corners − unknowns. Between iterations calibrator.stopFit is asked:
// true ends the fit with the last accepted iteration's figures (fit.stopped).
// outliers as for fitZhang. Never throws.
ZhangFit fitCornersSparse(const Calibrator& calibrator, const std::vector<std::vector<bool>>* outliers = nullptr);
