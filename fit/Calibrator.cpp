/*
 * Keeps the state a calibration starts from: it resets the data of the chosen method, hands out a
 * corner fit as plain numbers, and makes separate copies for work elsewhere. Both copy functions
 * take the settings first and then add the data of their own method.
 */
#include "fit/Calibrator.h"

#include "fit/OutlierRejection.h"
#include "lens/LensMethods.h"

Calibrator::Calibrator()
{
    resetFov();
}

void Calibrator::resetForMethod()
{
    if (fitsStepByStep(method))
        resetFov();
    else
        zhangCorners.clear();
}

void Calibrator::resetFov()
{
    camera.fx = defaultFovParameters[0];
    camera.fy = defaultFovParameters[1];
    camera.cx = defaultFovParameters[2];
    camera.cy = defaultFovParameters[3];
    camera.w = defaultFovParameters[4];
    if (zeroDistortion) {
        camera.w = 0.0;
        camera.recompute();
    }
    // The size comes from imageWidth and imageHeight as they are now, so they must be set before
    // the reset.
    camera.imageSize = cv::Vec2d(imageWidth, imageHeight);
    camera.recompute();
    gridImages.clear();
    // The outlier marks went with the grids, so the record of judging them must start over too.
    outlierSettle = FovConvergence();
    outliersJudged = false;
}

double Calibrator::calibrateZhang(double& fx, double& fy, double& cx, double& cy,
                                  double& k1, double& k2, double& p1, double& p2)
{
    const CornerFit fit = fitCornersAsSet(*this).fit;
    // Leaving before the first assignment keeps the caller's eight values untouched on failure.
    if (!givesZhangFigures(fit.method) || !fit.fitted)
        return -1.0;
    fx = fit.cameraMatrix.at<double>(0, 0);
    fy = fit.cameraMatrix.at<double>(1, 1);
    cx = fit.cameraMatrix.at<double>(0, 2);
    cy = fit.cameraMatrix.at<double>(1, 2);
    // The first four distortion terms are read in the order k1, k2, p1, p2.
    k1 = fit.distortion.at<double>(0);
    k2 = fit.distortion.at<double>(1);
    p1 = fit.distortion.at<double>(2);
    p2 = fit.distortion.at<double>(3);
    return fit.rms;
}

void copyCalibratorSettings(const Calibrator& source, Calibrator& copy)
{
    copy.imageWidth = source.imageWidth;
    copy.imageHeight = source.imageHeight;
    copy.method = source.method;
    copy.zeroDistortion = source.zeroDistortion;
    copy.rejectOutliers = source.rejectOutliers;
    copy.innerRows = source.innerRows;
    copy.innerCols = source.innerCols;
    copy.cellSize = source.cellSize;
    copy.stopFit = source.stopFit;
    copy.libraryFitMaxSets = source.libraryFitMaxSets;
    // Only the camera's size is taken here, not its lens parameters; copyFovState therefore
    // assigns the whole camera after this call.
    copy.camera.imageSize = source.camera.imageSize;
    copy.camera.recompute();
}

std::shared_ptr<Calibrator> copyZhangInputs(const Calibrator& source)
{
    auto copy = std::make_shared<Calibrator>();
    copyCalibratorSettings(source, *copy);
    copy->zhangCorners = source.zhangCorners;
    return copy;
}

std::shared_ptr<Calibrator> copyFovState(const Calibrator& source)
{
    auto copy = std::make_shared<Calibrator>();
    copyCalibratorSettings(source, *copy);
    copy->camera = source.camera;
    copy->gridImages = source.gridImages;
    copy->rms = source.rms;
    return copy;
}
