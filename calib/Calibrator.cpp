/*
 * Resets the calibration state and runs the pinhole fit on the collected corner sets, with four or
 * eight distortion coefficients. The sets and optional outlier marks are checked against the grid,
 * then paired index by index with a generated flat board and handed to cv::calibrateCamera. The
 * outcome travels as a ZhangFit whose fitted flag must be read before its matrices, because bad
 * input and library exceptions end in an unfitted result, not a throw. calibrateZhang unpacks such
 * a result into plain numbers. The FOV state is separate, and resetFov rebuilds it from the
 * default parameters.
 */
#include "calib/Calibrator.h"

#include "calib/CalibrationCommand.h"
#include "calib/CalibrationResult.h"
#include "calib/OutlierRejection.h"

#include <opencv2/calib3d.hpp>

#include <cfloat>
#include <climits>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

namespace {

// k3 to k6 stay at their start value 0: a 4-coefficient model is what the
// result reports, and the higher terms only chase noise on a flat target.
constexpr int kZhangFlags = cv::CALIB_FIX_K3 | cv::CALIB_FIX_K4 | cv::CALIB_FIX_K5;
// k3 is not held here, so the model is free of distortion only together with flags that hold the
// higher terms.
constexpr int kNoDistortionFlags =
    cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K1 | cv::CALIB_FIX_K2;
// 128 + 2048 + 4096 = 6272, and the three zero-distortion bits add 8 + 32 + 64 = 104.
static_assert(kZhangFlags == 6272 && (kZhangFlags | kNoDistortionFlags) == 6376,
              "Zhang flags changed");

// k1 to k6 and p1 p2; the thin prism and tilt terms stay 0.
constexpr int kRationalFlags = cv::CALIB_RATIONAL_MODEL;
// The rational model frees k3 to k6, so a distortion-free fit has to hold these as well as k1, k2,
// p1 and p2.
constexpr int kNoRationalDistortionFlags = kNoDistortionFlags | cv::CALIB_FIX_K3 | cv::CALIB_FIX_K4 |
                                           cv::CALIB_FIX_K5 | cv::CALIB_FIX_K6;

// Iterate to the 30-step limit unless the parameters stop moving at all.
const cv::TermCriteria kZhangCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30,
                                      DBL_EPSILON);

bool allFinite(const cv::Mat& values)
{
    return cv::checkRange(values, true, nullptr, -DBL_MAX, DBL_MAX);
}

}  // namespace

Calibrator::Calibrator()
{
    resetFov();
}

// Any method other than FOV takes the second branch; the data of the other family is left alone.
void Calibrator::resetForMethod()
{
    if (method == kMethodFov)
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
    camera.imageSize = cv::Vec2d(imageWidth, imageHeight);
    camera.recompute();
    // The poses in these views were estimated against the old camera, so views must be added again
    // after a reset.
    gridImages.clear();
    outlierSettle = FovConvergence();
    outliersJudged = false;
}

// True only if there is at least one set and each holds exactly innerRows * innerCols corners, 54
// for 6 x 9. Marks, when given, must match set by set and corner by corner; a null outliers means
// nothing is marked. The fits rely on this to use one index for marks, corners and board points.
bool cornerSetsFitGrid(const Calibrator& calibrator, const std::vector<std::vector<bool>>* outliers)
{
    // The library throws on inconsistent input; the commonest case is a grid
    // changed after detection, so the corner sets no longer fit the model.
    const int innerRows = calibrator.innerRows;
    const int innerCols = calibrator.innerCols;
    const std::vector<std::vector<cv::Point2f>>& zhangCorners = calibrator.zhangCorners;
    if (innerRows < 1 || innerCols < 1 || zhangCorners.empty())
        return false;
    // Widened before multiplying: 50000 x 50000 is 2.5e9, beyond a 32-bit int.
    const int64_t pointCount = static_cast<int64_t>(innerRows) * innerCols;
    if (pointCount > INT_MAX || (outliers && outliers->size() != zhangCorners.size()))
        return false;
    for (std::size_t set = 0; set < zhangCorners.size(); ++set)
        if (static_cast<int64_t>(zhangCorners[set].size()) != pointCount ||
            (outliers && (*outliers)[set].size() != zhangCorners[set].size()))
            return false;
    return true;
}

// Runs row by row with x along the columns, so point k lies in row k / innerCols and column k %
// innerCols. The corners must be stored in this same order, since the fits pair them by index.
std::vector<cv::Point3d> libraryBoardGrid(const Calibrator& calibrator)
{
    std::vector<cv::Point3d> grid;
    const float cell = static_cast<float>(calibrator.cellSize);
    for (int i = 0; i < calibrator.innerRows; ++i)
        for (int j = 0; j < calibrator.innerCols; ++j) {
            // Fisheye points keep double precision. The others are multiplied in float, so
            // fitZhang's later narrowing to Point3f changes nothing.
            if (calibrator.method == kMethodFisheye)
                grid.emplace_back(j * calibrator.cellSize, i * calibrator.cellSize, 0.0);
            else
                grid.emplace_back(static_cast<float>(j) * cell, static_cast<float>(i) * cell, 0.0f);
        }
    return grid;
}

ZhangFit fitZhang(const Calibrator& calibrator, const std::vector<std::vector<bool>>* outliers)
{
    ZhangFit fit;
    if (!cornerSetsFitGrid(calibrator, outliers))
        return fit;
    const std::vector<std::vector<cv::Point2f>>& zhangCorners = calibrator.zhangCorners;

    try {
        cv::Mat cameraMatrix = cv::Mat::eye(3, 3, CV_64F);
        cv::Mat distortion = cv::Mat::zeros(8, 1, CV_64F);
        const bool rational = calibrator.method == kMethodRational;
        int flags = rational ? kRationalFlags : kZhangFlags;
        if (calibrator.zeroDistortion)
            flags |= rational ? kNoRationalDistortionFlags : kNoDistortionFlags;

        std::vector<cv::Point3f> modelGrid;
        for (const cv::Point3d& point : libraryBoardGrid(calibrator))
            modelGrid.emplace_back(point);
        std::vector<std::vector<cv::Point3f>> objectPoints(zhangCorners.size(), modelGrid);
        std::vector<std::vector<cv::Point2f>> imagePoints;
        if (outliers) {
            imagePoints.resize(zhangCorners.size());
            for (size_t view = 0; view < zhangCorners.size(); ++view) {
                const std::vector<bool>& marks = (*outliers)[view];
                objectPoints[view].clear();
                for (size_t i = 0; i < marks.size(); ++i)
                    if (!marks[i]) {
                        objectPoints[view].push_back(modelGrid[i]);
                        imagePoints[view].push_back(zhangCorners[view][i]);
                    }
                // Four points are the least that fix the homography of a flat board. One view
                // below that fails the whole fit; no view is dropped here.
                if (objectPoints[view].size() < 4)
                    return fit;
            }
        }

        // The extended call runs the same iterations as the plain one; asking
        // for the deviations and per-view errors only adds a last evaluation
        // at the solution.
        std::vector<cv::Mat> rotations, translations;
        cv::Mat stdDeviationsIntrinsics, stdDeviationsExtrinsics, perViewErrors;
        const double error = cv::calibrateCamera(
            objectPoints, outliers ? imagePoints : zhangCorners, cv::Size(calibrator.imageWidth, calibrator.imageHeight),
            cameraMatrix, distortion, rotations, translations, stdDeviationsIntrinsics,
            stdDeviationsExtrinsics, perViewErrors, flags, kZhangCriteria);
        // The library may hand back fewer than the 8 coefficients it was given
        // (5 in the 4.x series); the first four are k1, k2, p1, p2 either way.
        if (!allFinite(cameraMatrix) || !allFinite(distortion) || distortion.total() < (rational ? 8u : 4u))
            return fit;

        fit.fitted = true;
        fit.method = rational ? kMethodRational : kMethodZhang;
        fit.setUsed.assign(zhangCorners.size(), true);
        fit.rms = error;
        fit.cameraMatrix = cameraMatrix;
        fit.distortion = distortion;
        fit.rotations = std::move(rotations);
        fit.translations = std::move(translations);
        fit.stdDeviationsIntrinsics = stdDeviationsIntrinsics;
        fit.perViewErrors = perViewErrors;
        fit.modelGrid = std::move(modelGrid);
        return fit;
    } catch (const std::exception&) {
        // A fresh object, because fitted may already be true in fit when a later assignment runs
        // out of memory.
        return ZhangFit();
    }
}

// Returns the RMS error in pixels, or -1, which no real RMS can be. On -1 the eight references
// keep their old values.
double Calibrator::calibrateZhang(double& fx, double& fy, double& cx, double& cy,
                                  double& k1, double& k2, double& p1, double& p2)
{
    const ZhangFit fit = fitZhangAsSet(*this).fit;
    // A rational or fisheye result has coefficients these eight outputs cannot carry, so even a
    // successful one is refused.
    if (fit.method != kMethodZhang)
        return -1.0;
    if (!fit.fitted)
        return -1.0;
    fx = fit.cameraMatrix.at<double>(0, 0);
    fy = fit.cameraMatrix.at<double>(1, 1);
    cx = fit.cameraMatrix.at<double>(0, 2);
    cy = fit.cameraMatrix.at<double>(1, 2);
    k1 = fit.distortion.at<double>(0);
    k2 = fit.distortion.at<double>(1);
    p1 = fit.distortion.at<double>(2);
    p2 = fit.distortion.at<double>(3);
    return fit.rms;
}
