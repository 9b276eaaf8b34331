#pragma once

#include "calib/Calibrator.h"
#include "imageset/ImageEntry.h"

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

// The parts of a calibration run that need no window, shared by the dialog and
// the command-line front end.

// The dialog's grid settings; rows and columns count squares.
struct GridSetup {
    int gridRows = 5;
    int gridCols = 8;
    double cellSizeMm = 26.0;
    bool zeroDistortion = false;
};

enum CalibrationMethod { kMethodZhang = 0, kMethodFov = 1 };

// A square of no size scales the board to a point and a negative one mirrors
// it, so only finite sizes above 0 calibrate; both front ends refuse the rest
// with this message.
extern const char* const kCellSizeMessage;
bool isUsableCellSize(double cellSizeMm);

// Copies the settings and the size of firstPicture (the first picture of the
// set, whatever its state) into the calibrator, then resets the state of the
// chosen method.
void prepareCalibrator(Calibrator& calibrator, int method, const GridSetup& setup,
                       const cv::Mat& firstPicture);

// The calibration takes its picture size from the first picture, so a used
// picture of any other size would be fitted with a wrong principal point and
// focal length, and the fit would still report success. Returns "" when every
// used size is calibrationSize, else the refusal both front ends show, e.g.
// "Pictures of different sizes: 320 x 240 (first picture), 640 x 480 (3
// pictures). Calibrating needs one size." Sizes are listed with the first
// picture's first, then in the order they were met.
std::string pictureSizeRefusal(cv::Size calibrationSize, const std::vector<cv::Size>& usedSizes);

// Hands one picture to the method in calibrator.method: a copy of its corners
// for Zhang, a rebuilt grid with its first pose for FOV. Returns whether the
// picture counts as used, which is whether its board was found; an FOV picture
// counts even when its grid cannot be rebuilt and the method discards it.
bool addCalibrationView(Calibrator& calibrator, const ImageEntry& entry);

struct ZhangResult {
    double rms = -1.0;  // negative or NaN: the calibration failed
    double fx = 0, fy = 0, cx = 0, cy = 0;
    double k1 = 0, k2 = 0, p1 = 0, p2 = 0;

    // Written as a test that NaN fails.
    bool succeeded() const { return rms >= 0.0; }
};

ZhangResult runZhangCalibration(Calibrator& calibrator);

// A private copy of the Zhang inputs of source (settings, picture size,
// corner sets), to calibrate on a worker thread while the window goes on
// using source.
std::shared_ptr<Calibrator> copyZhangInputs(const Calibrator& source);

// "rms = ...", fx, fy, cx, cy, k1, k2, p1, p2 with six decimals, one per line,
// or "failed!". lineBreak: "\r\n" in the result box, "\n" on a terminal.
// Numbers always use the C locale's decimal point.
std::string zhangResultText(const ZhangResult& result, const char* lineBreak);

// One pass of the FOV loop: w is pinned to 0 again first when distortion is
// off, then one optimisation step runs. Afterwards calibrator.rms is the error
// of the parameters the step started from; the camera holds the updated ones.
void runFovCalibrationStep(Calibrator& calibrator);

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

private:
    bool havePrevious_ = false;
    cv::Vec<double, 5> previous_;
    int quietSteps_ = 0;
    int steps_ = 0;
};

// "rms = ...", then fx, fy, cx, cy in pixels (the normalised parameters times
// the picture width or height, so cx and cy are not shifted by the half-pixel
// origin) and w unscaled, six decimals, one per line. Same line breaks and
// locale rule as zhangResultText.
std::string fovResultText(const Calibrator& calibrator, const char* lineBreak);
