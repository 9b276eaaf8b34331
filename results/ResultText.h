#pragma once

#include "fit/Calibrator.h"

#include <string>

// The result box's text, the window's and orvelle-calibrate's alike. Numbers
// always use the C locale's decimal point; lineBreak is "\r\n" in the result
// box, "\n" on a terminal.

struct ZhangResult {
    double rms = -1.0;  // negative or NaN: the calibration failed
    double fx = 0, fy = 0, cx = 0, cy = 0;
    double k1 = 0, k2 = 0, p1 = 0, p2 = 0;

    // Written as a test that NaN fails.
    bool succeeded() const { return rms >= 0.0; }
};

// "rms = ...", fx, fy, cx, cy, k1, k2, p1, p2 with six decimals, one per line,
// or "failed!". lineBreak: "\r\n" in the result box, "\n" on a terminal.
// Numbers always use the C locale's decimal point.
std::string zhangResultText(const ZhangResult& result, const char* lineBreak);

// A corner method's result text: "rms = ..." and then one line per
// parameter, "name = value" with six decimals, in the result's order, or
// "failed!" when the calibration did not succeed (calibrationSucceeded).
// For a Zhang result it is zhangResultText's.
struct CalibrationResult;
std::string lensResultText(const CalibrationResult& result, const char* lineBreak);

// "rms = ...", then fx, fy, cx, cy in pixels (the normalised parameters times
// the picture width or height, so cx and cy are not shifted by the half-pixel
// origin) and w unscaled, six decimals, one per line. Same line breaks and
// locale rule as zhangResultText.
std::string fovResultText(const Calibrator& calibrator, const char* lineBreak);
