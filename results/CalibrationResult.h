#pragma once

#include "fit/Calibrator.h"
#include "fit/CornerFitting.h"
#include "fov/FovCamera.h"
#include "fov/GridImage.h"
#include "fov/RigidTransform.h"
#include "lens/FittedLens.h"
#include "lens/LensMethods.h"
#include "results/ResultText.h"

#include <opencv2/core.hpp>

#include <limits>
#include <string>
#include <vector>

// What a finished calibration (or the FOV loop's current state) leaves for a
// person to judge it by: the parameters with their standard deviations, the
// error of every picture with its residuals, and the model itself for the
// undistorted view and the comparison of the two methods. Shared by the
// Results window and orvelle-calibrate's --report and --per-view.
//
// Pixel coordinates here put the centre of the top-left pixel at (0, 0), the
// camera-matrix convention (the FOV result text's cx, cy are half a pixel
// more: fractions times the size).

struct ViewResult {
    std::string name;       // the picture's list text (its file name, or "image%d.png")
    bool used = false;      // the method used the picture (FOV: its grid was accepted)
    double rms = kNotKnown;  // RMS reprojection error in pixels over its corners; used pictures only
    // The corners the fit measured (Zhang: the detector's; FOV: the rebuilt
    // grid's) and where the model puts the same board points, in pixels.
    std::vector<cv::Point2d> measured;
    std::vector<cv::Point2d> projected;
    // The board's pose as the fit left it, for used pictures: maps a board
    // point into the camera frame, R·p + t (Zhang: millimetres; FOV: squares).
    bool posed = false;
    cv::Matx33d camFromBoardRotation = cv::Matx33d::eye();
    cv::Vec3d camFromBoardTranslation;
    // Per measured corner: its point on the board (in the pose's units, z 0),
    // and whether the fit left it out as an outlier (empty: none was).
    std::vector<cv::Point3d> boardPoints;
    std::vector<bool> outlier;
};

// The fitted lens (its model, parameters and deviations) and how it was
// fitted: the error, what the fit left out, and every picture.
struct CalibrationResult : FittedLens {
    double rms = kNotKnown;
    // Pictures the fit had to leave out, one line each naming the picture and
    // why (the fisheye fit drops a picture it cannot condition); said with
    // the warnings.
    std::vector<std::string> notes;
    // The corner method's own fit was stopped after this many iterations,
    // before it settled (-1: it was not); notes says so too.
    int stoppedAtIteration = -1;
    int steps = 0;                                  // FOV steps run so far
    // Corners that detection refined with a window scaled to the squares
    // (their edges too soft for the small one), and in how many pictures.
    int softCorners = 0;
    int softPictures = 0;
    std::vector<ViewResult> views;                  // see the functions below for which pictures
};

// Whether the fit gave a camera: a valid result whose error and every
// parameter are finite. Both front ends judge by this one rule.
bool calibrationSucceeded(const CalibrationResult& result);

// The result of calibrator.method's corner fit (Zhang's for a model fitted
// step by step), through fitCorners as Calibrator::calibrateZhang, whose
// parameters it equals exactly. The per-picture errors are the fit's own; so
// are the standard deviations, but taken to sigma² = sum of squared
// residuals / (2 · corners − unknowns) like the FOV method's where the
// library divides by corners − unknowns. views: one per corner set of
// calibrator.zhangCorners, named by names (same length); a set the fit
// dropped is a view not used, named in notes. An invalid result (no
// parameters) when the fit fails, with notes saying why when that is known.
CalibrationResult cornerCalibrationResult(Calibrator& calibrator, const std::vector<std::string>& names);

// The FOV state as it stands: per-picture errors and residuals from the
// model's own projection of every grid corner of calibrator.gridImages
// (named by names, same length), the rms of the current state, and standard
// deviations from the undamped normal equations at the current state with
// sigma² = sum of squared residuals / (2 · corners − unknowns), unknowns
// being 6 per picture and the camera's 5 (4 while w is held at 0: zero
// distortion, or a w of exactly 0, which the step cannot move). Costs about
// one optimisation step.
CalibrationResult fovCalibrationResult(const Calibrator& calibrator, const std::vector<std::string>& names,
                                       int steps);

// The picture as the same camera without distortion would have taken it: same
// size, same focal lengths and principal point. Pixels no ray reaches are
// black. The FOV map is built from the model's own projection and kept until
// the model changes (a small cache holds the maps of the last few models and
// sizes; it has no lock: call from one thread, the window's). An empty
// picture for an empty picture or an invalid result.
cv::Mat undistortedPicture(const CalibrationResult& result, const cv::Mat& picture);
// Where undistortedPicture samples a picture of size for each of its pixels
// (CV_32FC2, pixels; far outside the picture where no ray reaches); a copy,
// the caller may write it.
cv::Mat undistortionMap(const CalibrationResult& result, cv::Size size);

// How far apart the two models put the same viewing direction: directions
// through a grid of points every gridStep pixels inside the picture (the
// centre of each gridStep x gridStep cell, taken through the first model),
// each projected by both. Directions that either model cannot map are left
// out and counted: the FOV model's beyond its valid zone, a direction whose
// pixel the first model does not give back to within 0.01 px. Nothing is
// compared (no map) unless both are valid results for one picture size; two
// results of one method compare too (the halves of a cross-validation).
struct ModelDifference {
    double largest = kNotKnown;  // pixels
    double rms = kNotKnown;      // pixels
    int compared = 0;
    int leftOut = 0;
    // CV_32F, the picture's size: each cell holds its point's difference, NaN
    // where it was left out.
    cv::Mat map;
};
ModelDifference compareModels(const CalibrationResult& first, const CalibrationResult& second, int gridStep = 8);
// The result text's numbers of a Zhang result; a failed fit gives "failed!".
ZhangResult zhangResultOf(const CalibrationResult& result);

// What makes a result poorly determined, however small its error. A fit can
// reproduce its corners closely and still leave the camera undetermined:
// one board pose seen again and again, or boards all turned the same way
// (the focal length and the principal point then trade off against the
// poses). Each limit is the point from which a person should take more or
// other pictures before trusting the figures.
struct DeterminationLimits {
    // Fewer distinct board poses than this among the used pictures is too few:
    // Zhang's closed form needs three planes for fx, fy, cx, cy.
    int minDistinctPoses = 3;
    // Two pictures show one pose when their boards' rotations differ by less
    // than this and their positions by less than the share of the distance.
    double samePoseDegrees = 1.0;
    double samePoseDistanceShare = 0.01;
    // Board normals that all lie within this angle of each other.
    double minNormalSpreadDegrees = 5.0;
    // A standard deviation above this share of its value, for fx, fy, cx and
    // cy. The distortion terms (k1, k2, p1, p2, w) are exempt: their values are
    // near zero for a good lens, where any deviation is a large share of them;
    // for those only a deviation that is not finite counts.
    double maxStddevShare = 0.05;
};

// Corners left out as outliers, over every view.
int outlierCount(const CalibrationResult& result);

// The result's notes (the pictures the fit left out, or why it failed;
// these also for an invalid result), then one line per cause, none for a
// well-posed result:
//   "only 1 distinct board pose among 5 pictures (at least 3 are needed): move
//    the board between pictures"
//   "the boards of the 2 pictures all face within 4.3 degrees of each other (5
//    or more are needed): tilt the board in different directions between
//    pictures"
//   "cy = 14.0627 is poorly determined: its standard deviation 196 is 1395.8%
//    of it (more than 5%)"
//   "k1 is not determined: its standard deviation is not finite"
//   "the fisheye model gives no viewing direction for 3.1% of the picture
//    (near all four corners): it turns back or ends before the picture does
//    and cannot be used there; add pictures with the board there, or choose
//    another model"
std::vector<std::string> calibrationWarnings(const CalibrationResult& result,
                                             const DeterminationLimits& limits = DeterminationLimits());
