/*
 * Sends a calibrator's corner sets to one of two solvers, the library's or the program's own, and
 * projects board points through the fit that comes back. The calibrator's method is first mapped
 * to one that fits corners, and the fit is stamped with that method. projectFitView relies on the
 * stamp to find the lens again.
 */
#include "fit/CornerFitting.h"

#include "fit/SparseCornerFit.h"
#include "lens/LensMethods.h"

namespace {

// A calibrator prepared for a model fitted step by step still has corner
// sets fitted as Zhang's (its trust and the front ends ask for them).
int cornerMethodOf(const Calibrator& calibrator)
{
    return fitsCorners(calibrator.method) ? calibrator.method : kMethodZhang;
}

}  // namespace

CornerSets cornerSetsOf(const Calibrator& calibrator, const CornerMarks* outliers)
{
    CornerSets sets;
    sets.innerRows = calibrator.innerRows;
    sets.innerCols = calibrator.innerCols;
    sets.cellSize = calibrator.cellSize;
    sets.imageSize = cv::Size(calibrator.imageWidth, calibrator.imageHeight);
    sets.zeroDistortion = calibrator.zeroDistortion;
    // Corners and marks are pointed to, not copied, so the calibrator and the marks must outlive
    // the returned sets.
    sets.corners = &calibrator.zhangCorners;
    sets.outliers = outliers;
    sets.stopFit = calibrator.stopFit;
    return sets;
}

CornerFit fitCornersByLibrary(const Calibrator& calibrator, const CornerMarks* outliers)
{
    const int method = cornerMethodOf(calibrator);
    CornerFit fit = lensMethod(method).fitByLibrary(cornerSetsOf(calibrator, outliers));
    fit.method = method;
    return fit;
}

CornerFit fitCornersOwn(const Calibrator& calibrator, const CornerMarks* outliers)
{
    const int method = cornerMethodOf(calibrator);
    const LensMethod& lens = lensMethod(method);
    // The projection is dereferenced without a test, so a lens that reaches this solver must
    // supply one.
    CornerFit fit = fitCornersSparse(cornerSetsOf(calibrator, outliers), *lens.cornerProjection(), lens.name());
    fit.method = method;
    return fit;
}

bool fitsWithOwnSolver(const Calibrator& calibrator)
{
    // The limit itself still belongs to the library: with the default of 100, 100 sets go there
    // and 101 to the own solver.
    return !lensMethod(cornerMethodOf(calibrator)).libraryFits() ||
           calibrator.zhangCorners.size() > calibrator.libraryFitMaxSets;
}

CornerFit fitCorners(const Calibrator& calibrator, const CornerMarks* outliers)
{
    return fitsWithOwnSolver(calibrator) ? fitCornersOwn(calibrator, outliers)
                                         : fitCornersByLibrary(calibrator, outliers);
}

std::vector<cv::Point2d> projectFitView(const CornerFit& fit, std::size_t view,
                                        const std::vector<cv::Point3d>& boardPoints)
{
    // A view without a pose still yields one kNotKnown point per board point, so callers can index
    // the result like boardPoints; an empty board gives an empty list.
    if (!fit.fitted || view >= fit.rotations.size() || fit.rotations[view].empty() || boardPoints.empty())
        return std::vector<cv::Point2d>(boardPoints.size(), cv::Point2d(kNotKnown, kNotKnown));
    return lensMethod(fit.method).projectFitView(fit, view, boardPoints);
}
