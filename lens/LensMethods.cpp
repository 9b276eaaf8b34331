/*
 * Maps a lens model's integer id to its one LensMethod object and answers questions about models
 * by id or by name. The function table here and the enum of ids both expand from
 * ORVELLE_LENS_MODELS, so a row's position in that list is its id. The three functions at the end
 * reorder or shift a fitted camera's numbers for the models that share the library's terms.
 */
#include "lens/LensMethods.h"

namespace {

// Only the function's address goes into the table, so a model's object is not touched until
// lensMethod calls that function.
#define ORVELLE_LENS_ROW(Name, function) &function,
const LensMethod& (*const kLensMethods[])() = {ORVELLE_LENS_MODELS(ORVELLE_LENS_ROW)};
#undef ORVELLE_LENS_ROW
static_assert(sizeof(kLensMethods) / sizeof(kLensMethods[0]) == kMethodCount, "one row per lens model");

// The two models with calibrate buttons of their own, by the buttons' modes.
constexpr int kZhangMode = 0;
constexpr int kFovMode = 1;
// Moving Zhang or Fov out of the first two rows stops the build here, before a button could start
// another model's fit.
static_assert(kMethodZhang == kZhangMode && kMethodFov == kFovMode, "the buttons' modes name these models");

}  // namespace

bool isCalibrationMethod(int method)
{
    return method >= 0 && method < kMethodCount;
}

const LensMethod& lensMethod(int method)
{
    // With five rows, ids 0 to 4 pass; -1 or 5 falls back to row 0.
    return kLensMethods[isCalibrationMethod(method) ? method : kMethodZhang]();
}

std::vector<int> lensMethodIds()
{
    std::vector<int> ids;
    for (int method = 0; method < kMethodCount; ++method)
        ids.push_back(method);
    return ids;
}

std::vector<int> lensRowMethods()
{
    std::vector<int> ids;
    for (int method = 0; method < kMethodCount; ++method)
        if (method != kZhangMode && method != kFovMode && lensMethod(method).abilities().fitsCorners)
            ids.push_back(method);
    return ids;
}

bool givesZhangFigures(int method)
{
    return method == kMethodZhang;
}

bool fitsStepByStep(int method)
{
    // The range check comes first because lensMethod would answer for Zhang on an unknown id. Such
    // an id is therefore false here and in fitsCorners, so neither is the plain negation of the
    // other.
    return isCalibrationMethod(method) && !lensMethod(method).abilities().fitsCorners;
}

bool fitsCorners(int method)
{
    return isCalibrationMethod(method) && lensMethod(method).abilities().fitsCorners;
}

const char* methodName(int method)
{
    return isCalibrationMethod(method) ? lensMethod(method).name() : "";
}

const char* methodTitle(int method)
{
    return isCalibrationMethod(method) ? lensMethod(method).title() : "";
}

int parseMethodName(const std::string& name)
{
    // The comparison is exact, case included. The -1 for an unknown name is an id that
    // isCalibrationMethod rejects.
    for (int method = 0; method < kMethodCount; ++method)
        if (name == lensMethod(method).name())
            return method;
    return -1;
}

std::string methodNameList(const char* separator)
{
    std::string list;
    for (int method = 0; method < kMethodCount; ++method)
        list += std::string(method ? separator : "") + lensMethod(method).name();
    return list;
}

std::vector<double> pinholeIntrinsics(const FittedLens& lens)
{
    const cv::Matx33d& k = lens.cameraMatrix;
    return {k(0, 0), k(1, 1), k(0, 2), k(1, 2)};
}

std::vector<double> colmapOpenCvParameters(const FittedLens& lens)
{
    const cv::Matx33d& k = lens.cameraMatrix;
    // Moving the origin by half a pixel changes the principal point alone: a cx of 320 becomes
    // 320.5, while the focal lengths stay.
    std::vector<double> parameters = {k(0, 0), k(1, 1), k(0, 2) + 0.5, k(1, 2) + 0.5};
    parameters.insert(parameters.end(), lens.distortion.begin(), lens.distortion.end());
    return parameters;
}

std::vector<double> mrcalOpenCvIntrinsics(const FittedLens& lens)
{
    std::vector<double> intrinsics = pinholeIntrinsics(lens);
    intrinsics.insert(intrinsics.end(), lens.distortion.begin(), lens.distortion.end());
    return intrinsics;
}
