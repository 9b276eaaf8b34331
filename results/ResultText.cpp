/*
 * Turns calibration figures into "name = value" lines, with the caller's line break between them
 * and none after the last. The two corner-method texts test for success first; the FOV text reads
 * the calibrator's current state directly.
 */
#include "results/ResultText.h"

#include "platform/CFormat.h"
#include "results/CalibrationResult.h"

std::string zhangResultText(const ZhangResult& result, const char* lineBreak)
{
    // A default-constructed result, with rms -1, also ends here; an rms of exactly 0 passes.
    if (!result.succeeded())
        return "failed!";
    const char* br = lineBreak;
    return formatCLocale("rms = %lf%sfx = %lf%sfy = %lf%scx = %lf%scy = %lf%s"
                         "k1 = %lf%sk2 = %lf%sp1 = %lf%sp2 = %lf",
                         result.rms, br, result.fx, br, result.fy, br, result.cx, br, result.cy,
                         br, result.k1, br, result.k2, br, result.p1, br, result.p2);
}

std::string lensResultText(const CalibrationResult& result, const char* lineBreak)
{
    if (!calibrationSucceeded(result))
        return "failed!";
    std::string text = formatCLocale("rms = %lf", result.rms);
    // The break leads each line, so the text needs no trimming. The shorter list ends the loop, so
    // a value without a name is not printed.
    for (std::size_t k = 0; k < result.parameters.size() && k < result.parameterNames.size(); ++k)
        text += lineBreak + result.parameterNames[k] + formatCLocale(" = %lf", result.parameters[k]);
    return text;
}

std::string fovResultText(const Calibrator& calibrator, const char* lineBreak)
{
    const FovCamera& camera = calibrator.camera;
    const char* br = lineBreak;
    // For a 640 x 480 picture, cx = cy = 0.5 prints 320.000000 and 240.000000, where
    // CalibrationResult's pixel convention has 319.5 and 239.5.
    return formatCLocale("rms = %lf%sfx = %lf%sfy = %lf%scx = %lf%scy = %lf%sw = %lf",
                         calibrator.rms, br, calibrator.imageWidth * camera.fx, br,
                         calibrator.imageHeight * camera.fy, br, calibrator.imageWidth * camera.cx,
                         br, calibrator.imageHeight * camera.cy, br, camera.w);
}
