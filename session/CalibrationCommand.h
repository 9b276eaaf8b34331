#pragma once

#include "fit/Calibrator.h"
#include "fit/FovConvergence.h"
#include "fit/FovSteps.h"
#include "imageset/ImageEntry.h"
#include "lens/LensMethods.h"
#include "results/ResultText.h"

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

// Corners pair with the board they were found for: a grid typed since
// detection would make a corner fit fail and FOV run on the old board under
// the new name. Returns why entry cannot be calibrated with the grid
// gridRows x gridCols (squares), or "" when it can.
std::string gridChangedRefusal(const ImageEntry& entry, int gridRows, int gridCols);

// Hands one picture to the method in calibrator.method: a copy of its corners
// for Zhang, a rebuilt grid with its first pose for FOV. Returns whether the
// picture counts as used, which is whether its board was found; an FOV picture
// counts even when its grid cannot be rebuilt and the method discards it.
bool addCalibrationView(Calibrator& calibrator, const ImageEntry& entry);

ZhangResult runZhangCalibration(Calibrator& calibrator);

