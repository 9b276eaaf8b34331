#pragma once

#include "lens/CornerFit.h"
#include "lens/FittedLens.h"
#include "lens/LensModel.h"

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

// Everything the program knows of one lens model, in one place: what it is
// called, what it can do, how it projects, how it is fitted, what to try
// when it does not fit, and how each file format spells it. Each model is
// one file of lens/ that implements this; LensMethods.h lists them. Every
// other part of the program asks the model, never compares its id.
//
// Adding a model:
//   1. a file lens/<Name>Lens.cpp with a class derived from LensMethod that
//      implements every function below (the compiler names one forgotten),
//      and a function returning its one instance;
//   2. a row in ORVELLE_LENS_MODELS (LensMethods.h);
//   3. the file in lens/CMakeLists.txt;
//   4. a test of its projection's derivatives and of a fit to rendered
//      pictures through a known lens of that model (tests/lens/).
// The window's lens row, --method, the Results window, the trust, the
// report and every export then know it.

// What a model can do, asked instead of its id.
struct LensAbilities {
    // Fitted once to the detector's corners; otherwise fitted step by step
    // by the program's own corner model (FOV).
    bool fitsCorners = false;
    // Its polynomial can turn back within the picture, leaving pixels with
    // no viewing direction.
    bool turnsBack = false;
    // A denominator of the model can reach 0 within the picture.
    bool dividesByZero = false;
    // It maps directions 90 degrees or more from the axis.
    bool seesBehind = false;
};

// How a file format names the model, or why it has none.
struct Spelling {
    const char* name = nullptr;     // the format's name for the model; nullptr: it has none
    const char* missing = nullptr;  // then why, as the refusal says it
};
// The json report holds every model, so it has no field.
struct LensSpellings {
    Spelling openCv, ros, kalibr, colmap, mrcal;
};

// A model in a ROS camera_info file.
struct RosLens {
    std::string comment;        // one "# ..." line naming D's terms
    std::vector<double> terms;  // D
};
// A model as a Kalibr camera: camera_model and intrinsics, then
// distortion_model (Spelling::name) and distortion_coeffs.
struct KalibrLens {
    // The header's line naming the intrinsics.
    std::string intrinsicsComment = "# intrinsics [fu, fv, pu, pv] in pixels; pixel centres at whole coordinates:";
    std::vector<std::string> comments;  // "# ..." lines after the header
    const char* cameraModel = "pinhole";
    std::vector<double> intrinsics;
    std::vector<double> distortionTerms;
};
// A model as an mrcal camera model: the lensmodel's intrinsics.
struct MrcalLens {
    std::string comment;  // the "# intrinsics are ..." line
    std::vector<double> intrinsics;
};

class LensMethod {
public:
    virtual ~LensMethod() = default;

    // "zhang", "double-sphere": --method, the report's and the exports' method.
    virtual const char* name() const = 0;
    // "Zhang", "Double sphere": what the window calls it.
    virtual const char* title() const = 0;
    // "the rational model": what the status row says is being fitted.
    virtual const char* phrase() const = 0;
    // fx fy cx cy and then the model's terms, in the result's order.
    virtual std::vector<std::string> parameterNames() const = 0;
    virtual LensAbilities abilities() const = 0;
    // What to try when the model does not fit a lens, as the warning ends:
    // "try Calibrate (FOV) or the fisheye model".
    virtual const char* misfitAdvice() const = 0;

    // The model with its fitted parameters, for projecting and unprojecting.
    virtual std::unique_ptr<LensModel> model(const FittedLens& lens) const = 0;
    // Where the same camera without distortion (fitted focal lengths and
    // principal point) samples the picture for each of its pixels, CV_32FC2,
    // far outside the picture where no ray reaches.
    virtual cv::Mat undistortionMap(const FittedLens& lens, cv::Size size) const = 0;
    // What the model itself warns of beyond the shared rules ("" parts left
    // out), e.g. a ring where its denominator reaches 0.
    virtual std::vector<std::string> warnings(const FittedLens& lens) const = 0;

    // How the model is fitted to the detector's corners (fit/CornerFitting.h
    // chooses): the image library's own fit, where it has one, and the model
    // as the program's own solver sees it. A model fitted step by step (FOV)
    // has neither.
    virtual bool libraryFits() const = 0;
    // Never throws; a model the library does not fit answers with a failure.
    virtual CornerFit fitByLibrary(const CornerSets& sets) const = 0;
    // Null for a model fitted step by step.
    virtual const CornerProjection* cornerProjection() const = 0;
    // Where a fit of this model puts boardPoints of corner set view, the
    // set's pose taken from the fit, computed as the fit computes its
    // residuals. Called for a set the fit used.
    virtual std::vector<cv::Point2d> projectFitView(const CornerFit& fit, std::size_t view,
                                                    const std::vector<cv::Point3d>& boardPoints) const = 0;

    // How each export format names the model, or refuses it.
    virtual LensSpellings spellings() const = 0;
    // The model's keys of an OpenCV FileStorage file, after distortion_model.
    virtual void writeOpenCv(cv::FileStorage& storage, const FittedLens& lens) const = 0;
    // The formats' numbers; asked only of a model the format holds.
    virtual RosLens ros(const FittedLens& lens) const = 0;
    virtual KalibrLens kalibr(const FittedLens& lens) const = 0;
    // COLMAP's PARAMS, in its pixel convention (the top-left pixel's centre at 0.5).
    virtual std::vector<double> colmap(const FittedLens& lens) const = 0;
    virtual MrcalLens mrcal(const FittedLens& lens) const = 0;

    // The model's terms after fx fy cx cy.
    std::size_t termCount() const { return parameterNames().size() - 4; }
};

// Pieces the models' files share.
// fx fy cx cy of the camera matrix (pixel centres at whole coordinates).
std::vector<double> pinholeIntrinsics(const FittedLens& lens);
// COLMAP's OpenCV models: fx fy cx cy in its convention, then the terms in
// the library's order, which is COLMAP's too.
std::vector<double> colmapOpenCvParameters(const FittedLens& lens);
// mrcal's LENSMODEL_OPENCV*: fx fy cx cy, then the terms in the library's order.
std::vector<double> mrcalOpenCvIntrinsics(const FittedLens& lens);
