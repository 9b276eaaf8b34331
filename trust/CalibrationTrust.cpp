/*
 * Tests a finished calibration by refitting its pictures in two halves and by looking for a
 * pattern in its residuals, then puts the findings into words. assessCalibration runs the measures
 * in turn, repeats them on a fit without outlier rejection where corners had been left out, and
 * hands the filled CalibrationTrust to trustWarnings last. Every refit works on a fresh Calibrator
 * with copied settings, so the caller's calibrator is only read. Pictures are matched by index:
 * entry k of the calibrator's corner sets or grids must belong to result.views[k]. A measure that
 * cannot be formed stays kNotKnown, which trustWarnings tests for as NaN.
 */
#include "trust/CalibrationTrust.h"

#include "fit/FovSteps.h"
#include "lens/LensMethods.h"
#include "lens/LensModel.h"
#include "platform/CFormat.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <memory>
#include <utility>

namespace {

// Fewer pictures leave a half that cannot fix the camera.
constexpr std::size_t kMinPicturesToSplit = 4;

// Indices of the used views in name order, split alternately.
std::vector<std::size_t> halfOf(const CalibrationResult& result, int half)
{
    // half is 0 or 1. Used views named c, a, b, d at indices 0 to 3 sort to 1, 2, 0, 3; half 0
    // takes 1 and 0, half 1 takes 2 and 3.
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < result.views.size(); ++k)
        if (result.views[k].used)  // the fisheye fit may have dropped some
            order.push_back(k);
    // Stable, so that views of the same name keep their order and the split comes out the same
    // each time.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return result.views[a].name < result.views[b].name; });
    std::vector<std::size_t> chosen;
    for (std::size_t k = static_cast<std::size_t>(half); k < order.size(); k += 2)
        chosen.push_back(order[k]);
    // Back to view order, so a half presents its pictures to the fit in the same sequence as the
    // whole set did.
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

// The assessment's own fits end when it is stopped, whatever stopped the
// fit it assesses.
std::function<bool(int, double)> assessmentStop(const std::function<bool()>& stopped)
{
    // An empty function has to stay empty: wrapped in the lambda below it would look callable and
    // throw std::bad_function_call when called.
    if (!stopped)
        return {};
    return [stopped](int, double) { return stopped(); };
}

// Fits the chosen pictures on their own. The indices in chosen address both result.views and the
// calibrator's sets. A stopped fit comes back as an empty result, which crossValidate takes as a
// failed half.
CalibrationResult fitHalf(const Calibrator& calibrator, const CalibrationResult& result,
                          const std::vector<std::size_t>& chosen, const std::function<bool()>& stopped)
{
    Calibrator half;
    copyCalibratorSettings(calibrator, half);
    // Set after the settings are copied, so that this stop holds whatever the copy brought along.
    half.stopFit = assessmentStop(stopped);
    std::vector<std::string> names;
    for (std::size_t index : chosen)
        names.push_back(result.views[index].name);
    if (fitsCorners(result.method)) {
        for (std::size_t index : chosen)
            half.zhangCorners.push_back(calibrator.zhangCorners[index]);
        CalibrationResult halfResult = cornerCalibrationResult(half, names);
        // Asked again after the fit, because a fit cut short may still hand back numbers that must
        // not be compared.
        return stopped && stopped() ? CalibrationResult() : halfResult;
    }
    // From the whole set's state: it is near each half's optimum, so the
    // loop settles in a few hundred steps instead of thousands.
    half.camera = calibrator.camera;
    half.camera.recompute();
    for (std::size_t index : chosen)
        half.gridImages.push_back(calibrator.gridImages[index]);
    const int steps = runFovUntilSettled(half, stopped);
    if (stopped && stopped())
        return CalibrationResult();
    return fovCalibrationResult(half, names, steps);
}

// The rms of |Δq| / √(σ₀² + σ₁²) over the grid points where both halves
// map the direction and both deviations are known.
double disagreementOf(const CalibrationResult& first, const CalibrationResult& second)
{
    // One step for both halves, so that entry k of either grid stands for the same pixel; the size
    // check below catches halves whose grids differ.
    const int step = uncertaintyGridStep(first.imageSize);
    const ProjectionUncertainty firstSpread = projectionUncertainty(first, step);
    const ProjectionUncertainty secondSpread = projectionUncertainty(second, step);
    const std::unique_ptr<LensModel> firstLens = lensModelOf(first);
    const std::unique_ptr<LensModel> secondLens = lensModelOf(second);
    if (!firstSpread.valid() || !secondSpread.valid() || !firstLens || !secondLens ||
        firstSpread.values.size() != secondSpread.values.size())
        return kNotKnown;
    const cv::Mat& firstValues = firstSpread.fixedFrameValues;
    const cv::Mat& secondValues = secondSpread.fixedFrameValues;
    // Filled row by row to match the single-index at<double>(k) below. For 640 x 480 the step is
    // 16 and a row has 40 points, so k = 41 is pixel (16, 16).
    std::vector<cv::Vec2d> pixels;
    for (int r = 0; r < firstValues.rows; ++r)
        for (int c = 0; c < firstValues.cols; ++c)
            pixels.emplace_back(c * step, r * step);
    std::vector<cv::Vec3d> directions;
    std::vector<bool> mapped;
    // Each grid pixel goes out through the first half's lens and back through the second's; how
    // far it lands from where it started is the difference Δq.
    firstLens->unproject(pixels, directions, mapped);
    const LensModel::Projection second_uv = secondLens->project(directions, false);
    double sum = 0.0;
    long count = 0;
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        const double a = firstValues.at<double>(static_cast<int>(k));
        const double b = secondValues.at<double>(static_cast<int>(k));
        // The halves share no picture, so their variances add. Deviations of 0.3 and 0.4 px give
        // 0.25, and a shift of 1 px then adds 1 / 0.25 = 4 to the sum.
        const double spread = a * a + b * b;
        // A deviation unknown in either half makes the sum NaN and drops the point; a sum of 0
        // would divide by zero.
        if (!mapped[k] || !second_uv.mapped[k] || !std::isfinite(spread) || !(spread > 0.0))
            continue;
        const cv::Vec2d apart = second_uv.pixels[k] - pixels[k];
        sum += apart.dot(apart) / spread;
        ++count;
    }
    return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : kNotKnown;
}

}  // namespace

CrossValidation crossValidate(const Calibrator& calibrator, const CalibrationResult& result,
                              const std::function<bool()>& stopped)
{
    CrossValidation out;
    const std::size_t sets =
        fitsCorners(result.method) ? calibrator.zhangCorners.size() : calibrator.gridImages.size();
    // The counts must match because halfOf's indices into the views are also used on the
    // calibrator's sets.
    if (!result.valid() || result.views.size() != sets || sets < kMinPicturesToSplit)
        return out;
    try {
        for (int half = 0; half < 2; ++half) {
            out.halves[half] = fitHalf(calibrator, result, halfOf(result, half), stopped);
            // One half alone says nothing, so a failed or stopped half discards both.
            if (!out.halves[half].valid())
                return CrossValidation();
        }
        out.difference = compareModels(out.halves[0], out.halves[1]);
        out.disagreement = disagreementOf(out.halves[0], out.halves[1]);
        return out;
    } catch (const std::exception&) {
        // A new object rather than out, which may already hold a fitted half.
        return CrossValidation();
    }
}

// Works in two passes: the first finds the inliers' rms, which sets the clip, and the second
// places the clipped residuals on each board's grid and compares neighbours.
ResidualStructure residualStructure(const CalibrationResult& result)
{
    ResidualStructure out;
    // σ of the inliers first: every residual, the outliers' too, is then
    // clipped to kClipSigmas σ. A wrong model's largest residuals, which
    // outlier rejection may have cut, still count with their direction, and
    // a speck of dust counts no more than a large residual of noise would.
    constexpr double kClipSigmas = 3.0;
    double sumOfSquares = 0.0;
    long inliers = 0;
    for (const ViewResult& view : result.views) {
        const std::size_t count = std::min(view.measured.size(), view.projected.size());
        for (std::size_t k = 0; view.used && k < count; ++k) {
            const cv::Point2d residual = view.measured[k] - view.projected[k];
            // The outlier flags may be fewer than the points; a point without a flag counts as an
            // inlier.
            if ((k < view.outlier.size() && view.outlier[k]) || !std::isfinite(residual.dot(residual)))
                continue;
            sumOfSquares += residual.dot(residual);
            ++inliers;
        }
    }
    if (inliers == 0)
        return out;
    // This is the rms length of the residual vectors, not of single coordinates: lengths 5 and 0
    // give √(25 / 2) ≈ 3.54.
    out.rms = std::sqrt(sumOfSquares / static_cast<double>(inliers));
    const double clip = kClipSigmas * out.rms;

    double alike = 0.0;
    double size = 0.0;
    for (const ViewResult& view : result.views) {
        const std::size_t count = std::min(view.measured.size(), view.projected.size());
        if (!view.used || view.boardPoints.size() != count)
            continue;
        // The board's square: the smallest step between its points.
        double square = HUGE_VAL;
        for (std::size_t k = 1; k < count; ++k) {
            const double step = cv::norm(view.boardPoints[k] - view.boardPoints[k - 1]);
            // Repeated points would give a step of 0, and the grid positions below are divided by
            // this square.
            if (step > 1e-9)
                square = std::min(square, step);
        }
        // With fewer than two distinct points the square is still infinite and the board has no
        // neighbours to compare.
        if (!std::isfinite(square))
            continue;
        std::map<std::pair<long, long>, cv::Point2d> residualAt;
        for (std::size_t k = 0; k < count; ++k) {
            cv::Point2d residual = view.measured[k] - view.projected[k];
            const double length = std::sqrt(residual.dot(residual));
            if (!std::isfinite(length))
                continue;
            // Shortens the residual but keeps its direction: with a clip of 1.5, a length of 6 is
            // scaled by 0.25.
            if (length > clip)
                residual *= clip / length;
            // Rounding to whole squares makes neighbours findable by key: with 26 mm squares the
            // point (52, 26) gets key (2, 1). Of two points on one key the later one stays.
            residualAt[{std::lround(view.boardPoints[k].x / square), std::lround(view.boardPoints[k].y / square)}] =
                residual;
        }
        // Looks only one step up in x and one in y, so each pair is counted once; a block of 2 x 2
        // corners gives 4 pairs.
        for (const auto& [at, residual] : residualAt)
            for (const std::pair<long, long>& next : {std::make_pair(at.first + 1, at.second),
                                                      std::make_pair(at.first, at.second + 1)}) {
                const auto found = residualAt.find(next);
                if (found == residualAt.end())
                    continue;
                alike += residual.dot(found->second);
                // The mean of the two squared lengths is never below the size of their dot
                // product, which keeps the correlation within -1 and 1. Residuals (1, 0) and (0.8,
                // 0.6) add 0.8 to alike and 1 to size.
                size += 0.5 * (residual.dot(residual) + found->second.dot(found->second));
                ++out.pairs;
            }
    }
    // Pairs of zero residuals alone would give 0 / 0, so the correlation then stays unknown.
    if (out.pairs > 0 && size > 0.0)
        out.correlation = alike / size;
    return out;
}

CalibrationTrust assessCalibration(const Calibrator& calibrator, const CalibrationResult& result,
                                   const std::function<bool()>& stopped)
{
    CalibrationTrust trust;
    if (!result.valid())
        return trust;
    // These two need no refit and do not ask stopped, so they are filled in even when the
    // assessment is stopped during the fits that follow.
    trust.uncertainty = projectionUncertainty(result);
    trust.residuals = residualStructure(result);
    trust.crossValidation = crossValidate(calibrator, result, stopped);
    // Without a rejected corner the second fit would only repeat the first.
    if (calibrator.rejectOutliers && outlierCount(result) > 0) {
        Calibrator plain;
        copyCalibratorSettings(calibrator, plain);
        plain.rejectOutliers = false;
        plain.stopFit = assessmentStop(stopped);
        std::vector<std::string> names;
        // Every view is named, used or not, because the sets are copied whole and names must stay
        // in step with them.
        for (const ViewResult& view : result.views)
            names.push_back(view.name);
        CalibrationResult plainResult;
        if (!fitsCorners(result.method)) {
            plain.camera = calibrator.camera;
            plain.camera.recompute();
            plain.gridImages = calibrator.gridImages;
            // The copied grids still carry the flags of the earlier rejection; clearing them
            // brings every corner back into the fit.
            for (GridImage& grid : plain.gridImages)
                for (GridCorner& corner : grid.corners)
                    corner.outlier = false;
            const int steps = runFovUntilSettled(plain, stopped);
            plainResult = fovCalibrationResult(plain, names, steps);
        } else {
            plain.zhangCorners = calibrator.zhangCorners;
            plainResult = cornerCalibrationResult(plain, names);
        }
        if (plainResult.valid() && !(stopped && stopped())) {
            trust.plainResiduals = residualStructure(plainResult);
            // Given plain and its own result, so that the halves too are fitted from the state and
            // settings of the fit without rejection.
            trust.plainDisagreement = crossValidate(plain, plainResult, stopped).disagreement;
        }
    }
    // Must come last, as it reads the fields filled above.
    trust.warnings = trustWarnings(result, trust);
    return trust;
}

std::vector<std::string> trustWarnings(const CalibrationResult& result, const CalibrationTrust& trust)
{
    std::vector<std::string> warnings;
    std::vector<std::string> signs;
    // NaN is replaced by 0 first, since std::max with a NaN depends on the order of its arguments.
    // One unknown value and one of 4.2 give 4.2; two unknowns give 0 and no sign.
    const double disagreement = std::max(std::isnan(trust.crossValidation.disagreement) ? 0.0
                                                                                      : trust.crossValidation.disagreement,
                                         std::isnan(trust.plainDisagreement) ? 0.0 : trust.plainDisagreement);
    if (disagreement > kMisfitDisagreement)
        signs.push_back(formatCLocale("its two halves disagree %.1f times more than their uncertainty allows",
                                      disagreement));
    // Both limits must be passed: a correlation of 0.2 over 100 pairs reaches only 0.2 · 10 = 2
    // and is put down to noise, over 400 pairs it reaches 4 and counts. An unknown correlation
    // fails the comparison.
    const auto structured = [](const ResidualStructure& residuals) {
        return residuals.correlation > kMisfitCorrelation &&
               residuals.correlation * std::sqrt(static_cast<double>(residuals.pairs)) > kMisfitSignificance;
    };
    // The plain fit's residuals are quoted only when they alone show the structure.
    const ResidualStructure& residuals =
        structured(trust.residuals) || !structured(trust.plainResiduals) ? trust.residuals : trust.plainResiduals;
    if (structured(residuals))
        signs.push_back(formatCLocale("its residuals are structured (correlation %.2f between neighbouring "
                                      "corners)",
                                      residuals.correlation));
    if (!signs.empty()) {
        std::string text = std::string("the ") + methodName(result.method) + " model does not fit this lens: ";
        for (std::size_t k = 0; k < signs.size(); ++k)
            text += (k ? ", and " : "") + signs[k];
        // With the distortion held at 0 no method can bend: that is the
        // thing to change, not the method.
        bool distortionHeld = false;
        // A single deviation of exactly 0 from entry 4 on is enough; with four entries or fewer
        // the advice stays with the method.
        for (std::size_t k = 4; k < result.stddev.size(); ++k)
            distortionHeld = distortionHeld || result.stddev[k] == 0.0;
        warnings.push_back(text + (distortionHeld ? "; untick Use Zero Distortion"
                                                  : std::string("; try ") + lensMethod(result.method).misfitAdvice()));
    }
    // Halves fitted but not weighed against their uncertainty leave the
    // misfit unjudged: silence would read as a pass.
    if (trust.crossValidation.valid() && std::isnan(trust.crossValidation.disagreement))
        warnings.push_back(formatCLocale("whether the %s model fits this lens was not judged: the uncertainty of a "
                                         "half of the pictures could not be worked out, so their difference (%.3g "
                                         "px at most) cannot be weighed against it",
                                         methodName(result.method), trust.crossValidation.difference.largest));
    const std::string uncertain = uncertaintyWarning(trust.uncertainty, result.imageSize);
    if (!uncertain.empty())
        warnings.push_back(uncertain);
    return warnings;
}
