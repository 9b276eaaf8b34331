#pragma once

#include "lens/CornerFit.h"

#include <opencv2/core.hpp>

#include <vector>

// Fits the model to the corner sets: the sum of squared corner
// residuals minimised by Levenberg-Marquardt with every board pose
// eliminated from the normal equations (Schur complement), so that a step
// costs time and memory linear in the sets. For the models the library
// fits it starts where the library does and reaches the same minimum; it
// runs until the step no longer moves the parameters by a measurable part
// of their uncertainty. With sets.zeroDistortion the model's terms are held
// at 0. The deviations come from the same normal equations, undamped, over
// 2 · corners − unknowns. Between iterations sets.stopFit is asked: true
// ends the fit with the last accepted iteration's figures (fit.stopped). A
// failure names the fit by modelName ("the fisheye fit failed: ..."); the
// caller sets fit.method. Never throws.
CornerFit fitCornersSparse(const CornerSets& sets, const CornerProjection& projection, const char* modelName);
