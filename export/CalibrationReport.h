#pragma once

#include "results/CalibrationResult.h"

#include <string>

// The --report document (JSON): method, image_width, image_height, rms,
// parameters and stddev (objects keyed by the parameter names), camera_matrix
// (3 x 3 rows), views (file, used, and for used pictures rms and corners as
// [[u, v], ...] of the measured corners), warnings (calibrationWarnings, an
// array of strings, empty when there is none), and for FOV steps. Numbers keep
// every digit (they read back as the same doubles); what is not known is
// null. Names pass as UTF-8; a byte that is not UTF-8 becomes U+FFFD.
// With trust, also outliers (the total; per used view, outliers: indices into
// its corners), projection_uncertainty (step, distance, values as rows over
// the grid, worst), cross_validation (largest, rms, disagreement) and
// trust's warnings after calibrationWarnings.
struct CalibrationTrust;
std::string calibrationReportJson(const CalibrationResult& result, const CalibrationTrust* trust = nullptr);
// The per-picture table for --per-view: one line per picture, name, "used"
// or "not used" and rms with six decimals ("-" when not known), separated by
// tabs.
std::string perViewTable(const CalibrationResult& result);
