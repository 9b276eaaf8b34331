#pragma once

#include "fit/Calibrator.h"
#include "fit/CornerFitting.h"

#include <opencv2/core.hpp>

#include <vector>

// Corners that do not belong to the model's fit: a speck of dust on the board
// or a reflection moves one by a pixel or two, and a least-squares fit bends
// every parameter towards it.
//
// The rule: σ is the rms of the inliers' residual components (x and y
// counted apart). When any inlier's component exceeds 5σ, every inlier with
// a component above 4σ becomes an outlier. A caller solves again without the
// outliers and asks again, until no new one appears: only gross outliers are
// caught, and a clean set loses nothing.
constexpr double kOutlierTrigger = 5.0;
constexpr double kOutlierCut = 4.0;
// σ is taken as at least this: a corner model sharp to a hundredth of a pixel
// on clean pictures would otherwise lose corners only 0.05 px off, and mark
// them as if dust lay there. No real detector is this precise.
constexpr double kOutlierSigmaFloorPx = 0.02;

// residuals and outlier hold one entry per corner of each view; outlier is
// grown to that shape when it is smaller. Marks are only ever added; a
// residual that is not finite (a corner the model cannot place) is neither
// counted nor marked. Returns how many corners it newly marked.
int markOutliers(const std::vector<std::vector<cv::Point2d>>& residuals, std::vector<std::vector<bool>>& outlier);

// The corner method's fit (fitCorners), solved again and again without the
// outliers until none is new.
struct CornerOutlierFit {
    CornerFit fit;                             // the last solve, on the inliers
    std::vector<std::vector<bool>> outlier;   // per corner set, per corner
    int outliers = 0;
    int solves = 0;
};
CornerOutlierFit fitCornersRejectingOutliers(const Calibrator& calibrator);
// The fit the calibrator's settings ask for: with calibrator.rejectOutliers
// the one above, else one solve on every corner (no marks).
CornerOutlierFit fitCornersAsSet(const Calibrator& calibrator);

// Judges the corners of the FOV state as it stands, marking GridCorner::outlier
// on the grids; corners the model cannot place are not judged. Returns how many
// it newly marked.
int markFovOutliers(Calibrator& calibrator);

// Measured minus projected, per corner of every set, for a fitted corner
// method (NaN for a set the fit dropped); empty when the fit failed.
std::vector<std::vector<cv::Point2d>> cornerResiduals(const Calibrator& calibrator, const CornerFit& fit);
