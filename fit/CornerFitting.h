#pragma once

#include "fit/Calibrator.h"
#include "lens/CornerFit.h"

#include <vector>

// Which solver fits a lens model to the detector's corners. Up to
// calibrator.libraryFitMaxSets corner sets the image library's own fit, so
// that results stay exactly the library's; beyond, or for a model the
// library has no fit of, the program's own (SparseCornerFit.h), whose cost
// grows linearly with the sets where the library's grows with their cube.

// The corner sets of calibrator as a fit takes them (borrowing its corners
// and outliers: both must outlive the result).
CornerSets cornerSetsOf(const Calibrator& calibrator, const CornerMarks* outliers);

// Whether fitCorners hands calibrator's sets to the program's own solver:
// then it runs long enough to be followed and stopped (calibrator.stopFit).
bool fitsWithOwnSolver(const Calibrator& calibrator);

// The fit of calibrator.method's model (Zhang's for a model fitted step by
// step), marked corners left out. Never throws.
CornerFit fitCorners(const Calibrator& calibrator, const CornerMarks* outliers = nullptr);
// Either solver by name, whatever the number of sets: the library's (a
// failure for a model it does not fit) and the program's own.
CornerFit fitCornersByLibrary(const Calibrator& calibrator, const CornerMarks* outliers = nullptr);
CornerFit fitCornersOwn(const Calibrator& calibrator, const CornerMarks* outliers = nullptr);

// Where a fit puts the board points of corner set view (NaN for a dropped one).
std::vector<cv::Point2d> projectFitView(const CornerFit& fit, std::size_t view,
                                        const std::vector<cv::Point3d>& boardPoints);
