#pragma once

#include "fit/Calibrator.h"
#include "fit/FovConvergence.h"
#include "fov/FovCamera.h"
#include "fov/GridImage.h"
#include "fov/RigidTransform.h"

#include <functional>

// One pass of the FOV loop: w is pinned to 0 again first when distortion is
// off, then one optimisation step runs. Afterwards calibrator.rms is the error
// of the parameters the step started from; the camera holds the updated ones.
// With calibrator.rejectOutliers, each time the estimate settles the corners
// are judged (see OutlierRejection.h); returns how many became outliers, and
// a caller that waits for the estimate to settle must wait again when that
// is not 0.
int runFovCalibrationStep(Calibrator& calibrator);
// The pace of one FOV run, the same in the window, orvelle-calibrate and
// runFovUntilSettled: a step, then whether the estimate has settled. Corners
// newly left out as outliers change the fit, which must then settle again
// without them.
class FovRun {
public:
    explicit FovRun(Calibrator& calibrator) : calibrator_(calibrator) {}
    // Runs one step; returns settled().
    bool step();
    // The estimate settled at the last step, with no new outlier on the way.
    bool settled() const { return settled_; }
    int steps() const { return convergence_.steps(); }
    // The step at which it first settled; 0 before.
    int settledAt() const { return settledAt_; }

private:
    Calibrator& calibrator_;
    FovConvergence convergence_;
    bool settled_ = false;
    int settledAt_ = 0;
};

// Steps until the estimate settles (with no new outlier on the way), for at
// most kFovAutoStepCap steps or until stopped returns true; returns the
// steps run.
int runFovUntilSettled(Calibrator& calibrator, const std::function<bool()>& stopped = {});

// Where the FOV fit puts a grid corner of a picture posed camFromBoard, if it
// measures the corner at all (depth above 0.001 squares, inside the camera's
// valid zone). Writes the camera's cache.
bool fovCornerPixel(const GridCorner& corner, const RigidTransform& camFromBoard, FovCamera& camera,
                    cv::Vec2d& projected);
