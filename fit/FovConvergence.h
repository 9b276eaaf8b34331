#pragma once

#include "fov/FovCamera.h"

#include <opencv2/core.hpp>

// Whether the FOV estimate has settled: true once, for kFovSettledSteps steps
// in a row, no camera parameter (fx, fy, cx, cy as fractions of the picture
// size, and w) moved by more than kFovSettledChange times its size, sizes
// under 1 counting as 1 (w is often near 0). The steps take a tenth of the
// Gauss-Newton step, so what is left to go shrinks by about a tenth per step
// and a 1e-6 move means the estimate is within about 1e-5 of where it goes.
constexpr double kFovSettledChange = 1e-6;
constexpr int kFovSettledSteps = 10;
// orvelle-calibrate --steps auto stops here when the estimate never settles.
constexpr int kFovAutoStepCap = 20000;

class FovConvergence {
public:
    // Call after every step with the camera the step left; returns converged().
    bool update(const FovCamera& camera);
    bool converged() const { return quietSteps_ >= kFovSettledSteps; }
    int steps() const { return steps_; }
    // Waits for a new run of quiet steps, counting on: the fit itself changed
    // (corners were left out).
    void restart()
    {
        havePrevious_ = false;
        quietSteps_ = 0;
    }

private:
    bool havePrevious_ = false;
    cv::Vec<double, 5> previous_;
    int quietSteps_ = 0;
    int steps_ = 0;
};
