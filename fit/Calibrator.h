#pragma once

#include "fit/FovConvergence.h"
#include "fov/FovCamera.h"
#include "fov/GridImage.h"
#include "imageset/ImageEntry.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

// One picture's grid with its first pose through a copy of camera, or nothing
// when the grid is rejected (or allocation fails). Pictures may be built on
// several threads at once.
std::optional<GridImage> buildFovView(const cv::Mat& picture, const std::vector<cv::Point2f>& corners,
                                      bool found, const FovCamera& camera);

// The whole damped Gauss-Newton step of the FOV method, before runFovStep
// takes its fraction of it.
struct FovStepDelta {
    std::vector<Twist> poses;     // one per picture, in order; applied on the left of the pose
    cv::Vec<double, 5> camera;    // fx, fy, cx, cy, w
    double rms = 0.0;             // error of the state the step starts from; NaN without corners
};

// Solves (I + Σ JᵀJ) δ = Σ Jᵀe over every picture's pose and the camera, the
// identity being a fixed damping of 1 on every unknown. Each picture's pose
// block is eliminated first, so the cost grows linearly with the pictures.
// A block that cannot be factorised (only a non-finite state gives one) makes
// the whole step NaN. The camera is written only in its cached last-projection
// values.
FovStepDelta solveFovStep(const std::vector<GridImage>& gridImages, FovCamera& camera);

// Up to this many corner sets the corner methods keep the library's own fit,
// so that their results stay exactly the library's. Its normal equations are
// dense over every board pose and solved by SVD, so its cost grows with the
// cube of the sets: 378 took 88 s and 2000 did not finish in 45 minutes.
constexpr std::size_t kLibraryFitMaxSets = 100;

// The calibration state that both methods share. The calibration command
// copies the grid settings and the picture size in, resets the state of the
// chosen method and fills it again; the other method's state is left alone.
class Calibrator {
public:
    Calibrator();
    Calibrator(const Calibrator&) = delete;
    Calibrator& operator=(const Calibrator&) = delete;

    // method 1 resets the FOV state; 0 empties zhangCorners.
    void resetForMethod();
    // Camera back to defaultFovParameters (w 0 when zeroDistortion), sized to
    // imageWidth x imageHeight.
    void resetFov();

    // Pinhole with radial k1, k2 and tangential p1, p2 distortion fitted to
    // zhangCorners. Returns the rms reprojection error in pixels, or -1 when
    // the corner sets do not match the grid, the library rejects them or the
    // fit is not finite; the outputs are written only on success.
    double calibrateZhang(double& fx, double& fy, double& cx, double& cy,
                          double& k1, double& k2, double& p1, double& p2);

    // Builds the grid of one picture and keeps it, with its first pose, when the
    // grid is usable; the caller is not told which.
    void addFovView(const ImageEntry& entry);
    // One damped Gauss-Newton step over the camera and every picture's pose;
    // rms receives the error of the state the step started from.
    void runFovStep();

    int imageWidth = 640;
    int imageHeight = 480;
    int method = 0;  // 0 Zhang, 1 FOV
    bool zeroDistortion = false;
    // Corners far off the fit are left out of it (see OutlierRejection.h).
    // Zhang's are judged anew at every fit; FOV's stay marked on the grid
    // corners, judged each time the loop settles (outlierSettle), until the
    // FOV state is reset.
    bool rejectOutliers = false;
    FovConvergence outlierSettle;
    bool outliersJudged = false;
    // Never used as constructed: the command sets them from the dialog first.
    int innerRows = 8;
    int innerCols = 5;
    double cellSize = 26.0;  // millimetres
    // One corner set per picture the Zhang method uses, copied from the entries
    // so that a later detection does not change a calibration.
    std::vector<std::vector<cv::Point2f>> zhangCorners;
    // Asked before each iteration of a corner fit the program solves itself
    // (more than libraryFitMaxSets corner sets), with the iterations done and
    // the rms they reached: true ends the fit with the last iteration's
    // figures. Also how a front end follows the fit. May be empty.
    std::function<bool(int iterations, double rms)> stopFit;
    // Beyond this many corner sets the corner methods use their own solver
    // (kLibraryFitMaxSets; tests lower it to compare the two).
    std::size_t libraryFitMaxSets = kLibraryFitMaxSets;
    FovCamera camera;
    std::vector<GridImage> gridImages;  // pictures the FOV method accepted, in command order
    // Written by every FOV step; NaN until the first one.
    double rms = std::numeric_limits<double>::quiet_NaN();
};

// The settings and picture size of source, no picture's data.
void copyCalibratorSettings(const Calibrator& source, Calibrator& copy);

// A private copy of the Zhang inputs of source (settings, picture size,
// corner sets), to calibrate on a worker thread while the window goes on
// using source.
std::shared_ptr<Calibrator> copyZhangInputs(const Calibrator& source);
// The same for the FOV state: settings, camera and grids (with their poses
// and outlier marks).
std::shared_ptr<Calibrator> copyFovState(const Calibrator& source);
