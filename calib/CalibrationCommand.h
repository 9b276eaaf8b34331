#pragma once

#include "calib/Calibrator.h"
#include "calib/FovConvergence.h"
#include "imageset/ImageEntry.h"
#include "lens/LensMethods.h"

#include <opencv2/core.hpp>

#include <functional>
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
    bool rejectOutliers = false;
};

// A square of no size scales the board to a point and a negative one mirrors
// it; beyond the sizes of real boards (0.01 mm to 10 m) the poses run so far
// or so near that the fit's numbers lose the camera (1e18 mm gave the
// picture's centre as the principal point, with deviations of 0). Both front
// ends refuse the rest with this message.
constexpr double kMinCellSizeMm = 0.01;
constexpr double kMaxCellSizeMm = 10000.0;
extern const char* const kCellSizeMessage;
bool isUsableCellSize(double cellSizeMm);
// A plain decimal number ("26", "26.5", ".5"; spaces around it allowed, no
// sign, exponent, hexadecimal, inf or nan) within the usable range.
bool parseCellSize(const std::string& text, double& cellSizeMm);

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

// A corner method's result text: "rms = ..." and then one line per
// parameter, "name = value" with six decimals, in the result's order, or
// "failed!" for an invalid result. For a Zhang result it is zhangResultText's.
struct CalibrationResult;
std::string lensResultText(const CalibrationResult& result, const char* lineBreak);

// The settings and picture size of source, no picture's data.
void copyCalibratorSettings(const Calibrator& source, Calibrator& copy);

// A private copy of the Zhang inputs of source (settings, picture size,
// corner sets), to calibrate on a worker thread while the window goes on
// using source.
std::shared_ptr<Calibrator> copyZhangInputs(const Calibrator& source);
// The same for the FOV state: settings, camera and grids (with their poses
// and outlier marks).
std::shared_ptr<Calibrator> copyFovState(const Calibrator& source);

// "rms = ...", fx, fy, cx, cy, k1, k2, p1, p2 with six decimals, one per line,
// or "failed!". lineBreak: "\r\n" in the result box, "\n" on a terminal.
// Numbers always use the C locale's decimal point.
std::string zhangResultText(const ZhangResult& result, const char* lineBreak);

// One pass of the FOV loop: w is pinned to 0 again first when distortion is
// off, then one optimisation step runs. Afterwards calibrator.rms is the error
// of the parameters the step started from; the camera holds the updated ones.
// With calibrator.rejectOutliers, each time the estimate settles the corners
// are judged (see OutlierRejection.h); returns how many became outliers, and
// a caller that waits for the estimate to settle must wait again when that
// is not 0.
int runFovCalibrationStep(Calibrator& calibrator);
// Steps until the estimate settles (with no new outlier on the way), for at
// most kFovAutoStepCap steps or until stopped returns true; returns the
// steps run.
int runFovUntilSettled(Calibrator& calibrator, const std::function<bool()>& stopped = {});

// "rms = ...", then fx, fy, cx, cy in pixels (the normalised parameters times
// the picture width or height, so cx and cy are not shifted by the half-pixel
// origin) and w unscaled, six decimals, one per line. Same line breaks and
// locale rule as zhangResultText.
std::string fovResultText(const Calibrator& calibrator, const char* lineBreak);
