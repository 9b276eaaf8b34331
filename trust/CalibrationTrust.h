#pragma once

#include "fit/Calibrator.h"
#include "results/CalibrationResult.h"
#include "trust/ProjectionUncertainty.h"

#include <functional>
#include <string>
#include <vector>

// Whether a calibration can be trusted beyond its small error: where in the
// picture it is known (the projection uncertainty), whether two halves of the
// pictures give the same camera (cross-validation), and whether the lens
// model fits the lens at all.

// The used pictures in name order, split alternately (first, third, … and
// second, fourth, …), each half calibrated by the same method with the same
// settings, and the two compared.
struct CrossValidation {
    CalibrationResult halves[2];
    ModelDifference difference;  // halves[0]'s directions, projected by both
    // How far apart the halves are against how far apart two fits of one
    // camera from as many pictures would be: the rms, over the uncertainty
    // grid, of |Δq| / √(σ₀² + σ₁²), σ each half's fixed-frame deviation there.
    // About 1 (at most √2) when the model fits the lens.
    double disagreement = kNotKnown;
    bool valid() const { return !difference.map.empty(); }
};

// calibrator holds the fitted state of result's method: Zhang's corner sets,
// or FOV's grids and camera (each half's loop starts from it and runs until
// it settles, or until stopped returns true). Invalid with fewer than 4 used
// pictures, or when a half cannot be fitted.
CrossValidation crossValidate(const Calibrator& calibrator, const CalibrationResult& result,
                              const std::function<bool()>& stopped = {});

// How alike the residuals of neighbouring corners are: over every pair of
// corners one square apart on a board, Σ rᵢ·rⱼ / Σ (|rᵢ|² + |rⱼ|²)/2, each
// residual (outliers' too) clipped to 3 times the inliers' rms.
// Noise gives about 0 (±1/√pairs); a model that cannot bend like the lens
// leaves smooth residuals and a value towards 1.
struct ResidualStructure {
    double correlation = kNotKnown;
    long pairs = 0;
    double rms = kNotKnown;  // of the inliers' residuals, pixels
};
ResidualStructure residualStructure(const CalibrationResult& result);

// The rule for "the model does not fit this lens". Either sign is enough:
// - the halves disagree by more than kMisfitDisagreement times what two fits
//   of one camera would (mrcal's reasoning: if the model fits, the
//   cross-validation difference is of the order of the uncertainty; much
//   more is model error, which more pictures would not shrink). With the
//   worst-direction σ, a fitting model gives E[z²] ≤ 2 at each point, but a
//   few parameters drive z over the whole picture, so its rms scatters: 0.3
//   to 2.1 over twelve rendered sets fitted by the right model;
// - the residuals of neighbouring corners are alike: correlation above
//   kMisfitCorrelation and kMisfitSignificance times its spread under noise
//   (1/√pairs). The detector's errors are independent or slightly opposed
//   between neighbours (-0.11 to 0 on those sets); a model that cannot bend
//   like the lens leaves residuals that vary smoothly over the board.
constexpr double kMisfitDisagreement = 3.0;
constexpr double kMisfitCorrelation = 0.1;
constexpr double kMisfitSignificance = 3.0;

struct CalibrationTrust {
    ProjectionUncertainty uncertainty;
    CrossValidation crossValidation;
    ResidualStructure residuals;
    // When outliers were left out: the same signs of the fit on every corner.
    // Leaving out corners trims a wrong model's largest residuals, which are
    // its signs, so a misfit either fit shows is said.
    double plainDisagreement = kNotKnown;
    ResidualStructure plainResiduals;
    // The uncertainty's and the misfit's, on top of calibrationWarnings.
    std::vector<std::string> warnings;
};

// All of the above for a result and the calibrator that produced it.
CalibrationTrust assessCalibration(const Calibrator& calibrator, const CalibrationResult& result,
                                   const std::function<bool()>& stopped = {});

// The warnings of trust for result, the misfit first ("" parts left out):
//   "the calibration is uncertain near the top-left corner: add pictures with the board there"
//   "the zhang model does not fit this lens: its two halves disagree 9.3 times more than
//    their uncertainty allows, and its residuals are structured (correlation 0.84);
//    try Calibrate (FOV) or the fisheye model"
std::vector<std::string> trustWarnings(const CalibrationResult& result, const CalibrationTrust& trust);
