#include "fit/FovSteps.h"

#include "fit/OutlierRejection.h"

int runFovCalibrationStep(Calibrator& calibrator)
{
    if (calibrator.zeroDistortion) {
        calibrator.camera.w = 0.0;
        calibrator.camera.recompute();
    }
    calibrator.runFovStep();
    if (!calibrator.rejectOutliers || !calibrator.outlierSettle.update(calibrator.camera) ||
        calibrator.outliersJudged)
        return 0;
    // A fit still on its way leaves residuals that are large for that
    // reason alone: the corners are judged only once it has settled.
    calibrator.outliersJudged = true;
    const int marked = markFovOutliers(calibrator);
    if (marked > 0) {
        calibrator.outlierSettle.restart();
        calibrator.outliersJudged = false;
    }
    return marked;
}

bool FovRun::step()
{
    const int marked = runFovCalibrationStep(calibrator_);
    settled_ = convergence_.update(calibrator_.camera);
    if (marked > 0) {
        convergence_.restart();
        settled_ = false;
    }
    if (settled_ && settledAt_ == 0)
        settledAt_ = convergence_.steps();
    return settled_;
}

int runFovUntilSettled(Calibrator& calibrator, const std::function<bool()>& stopped)
{
    FovRun run(calibrator);
    while (run.steps() < kFovAutoStepCap && !(stopped && stopped()))
        if (run.step())
            break;
    return run.steps();
}

// measureView leaves a corner out when its depth is not above this (in
// squares) or its plane point lies outside the camera's valid zone; the
// per-picture residuals follow the same rule so that they are the corners the
// fit measures.
constexpr double kFitMinDepth = 0.001;

bool fovCornerPixel(const GridCorner& corner, const RigidTransform& camFromBoard, FovCamera& camera,
                    cv::Vec2d& projected)
{
    const cv::Vec3d pointOnBoard(corner.gridPos[0], corner.gridPos[1], 0.0);
    const cv::Vec3d pointInCam = camFromBoard.rotation * pointOnBoard + camFromBoard.translation;
    if (!(pointInCam[2] > kFitMinDepth))
        return false;
    const double invDepth = 1.0 / pointInCam[2];
    projected = camera.planeToImage(cv::Vec2d(pointInCam[0] * invDepth, pointInCam[1] * invDepth));
    return !camera.lastOutOfRange && camera.lastRadius <= camera.radiusLimit;
}
