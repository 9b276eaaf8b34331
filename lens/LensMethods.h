#pragma once

#include "lens/LensMethod.h"

#include <string>
#include <vector>

// The table of lens models: one row each, in the order of their ids. The id
// is what a result, the window's choosers and the Calibrator carry; 0 and 1
// are the modes of the two calibrate buttons (Zhang, FOV). A new model is one
// file of lens/ and one row here, at the end: the ids of the others, which
// the settings and the window rely on, stay.
#define ORVELLE_LENS_MODELS(X)        \
    X(Zhang, zhangLensMethod)         \
    X(Fov, fovLensMethod)             \
    X(Rational, rationalLensMethod)   \
    X(Fisheye, fisheyeLensMethod)     \
    X(DoubleSphere, doubleSphereLensMethod)

#define ORVELLE_LENS_ID(Name, function) kMethod##Name,
enum CalibrationMethod { ORVELLE_LENS_MODELS(ORVELLE_LENS_ID) kMethodCount };
#undef ORVELLE_LENS_ID

#define ORVELLE_LENS_FUNCTION(Name, function) const LensMethod& function();
ORVELLE_LENS_MODELS(ORVELLE_LENS_FUNCTION)
#undef ORVELLE_LENS_FUNCTION

bool isCalibrationMethod(int method);
// The model of an id; an id of no model is a caller's fault, answered with
// Zhang's model so that nothing reads past the table.
const LensMethod& lensMethod(int method);
// Every model, in the order of their ids.
std::vector<int> lensMethodIds();
// The models fitted once to the corners that have no calibrate button of
// their own (Zhang and FOV have): the window's lens row offers these.
std::vector<int> lensRowMethods();

// Fitted once to the detector's corners: every model but FOV.
bool fitsCorners(int method);
// Fitted step by step by the program's own corner model until stopped: FOV.
bool fitsStepByStep(int method);
// The model whose result is the classic eight figures (fx fy cx cy k1 k2
// p1 p2) that Calibrator::calibrateZhang returns and the Zhang result text
// and orvelle-calibrate's Zhang files carry.
bool givesZhangFigures(int method);
// The model's name ("zhang", "fov", ...); "" for no model.
const char* methodName(int method);
// The model's title ("Zhang", "FOV", ...); "" for no model.
const char* methodTitle(int method);
// The model of a name, or -1.
int parseMethodName(const std::string& name);
// Every name, "zhang|fov|..." for a usage line.
std::string methodNameList(const char* separator);
