// Zhang's pinhole camera with radial k1 k2 and tangential p1 p2
// distortion, fitted by cv::calibrateCamera: the model of "Calibrate (Zhang)".
#include "lens/LensMethods.h"
#include "lens/PinholeLens.h"

#include <opencv2/calib3d.hpp>

namespace {

// k3 to k6 stay at their start value 0: a 4-coefficient model is what the
// result reports, and the higher terms only chase noise on a flat target.
constexpr int kZhangFlags = cv::CALIB_FIX_K3 | cv::CALIB_FIX_K4 | cv::CALIB_FIX_K5;
constexpr int kNoDistortionFlags = cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K1 | cv::CALIB_FIX_K2;
static_assert(kZhangFlags == 6272 && (kZhangFlags | kNoDistortionFlags) == 6376, "Zhang flags changed");

class ZhangLensMethod final : public LensMethod {
public:
    const char* name() const override { return "zhang"; }
    const char* title() const override { return "Zhang"; }
    const char* phrase() const override { return "the pinhole model"; }
    std::vector<std::string> parameterNames() const override
    {
        return {"fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2"};
    }
    LensAbilities abilities() const override
    {
        LensAbilities can;
        can.fitsCorners = true;
        can.turnsBack = true;  // k1 r² + k2 r⁴ can fold the picture's edge back
        return can;
    }
    // A wide lens needs a model that bends further.
    const char* misfitAdvice() const override { return "Calibrate (FOV) or the fisheye model"; }

    std::unique_ptr<LensModel> model(const FittedLens& lens) const override { return pinholeModel(lens); }
    cv::Mat undistortionMap(const FittedLens& lens, cv::Size size) const override
    {
        return pinholeUndistortionMap(lens, size);
    }
    std::vector<std::string> warnings(const FittedLens&) const override { return {}; }

    bool libraryFits() const override { return true; }
    CornerFit fitByLibrary(const CornerSets& sets) const override
    {
        return fitPinholeByLibrary(sets, kZhangFlags | (sets.zeroDistortion ? kNoDistortionFlags : 0), 4);
    }
    const CornerProjection* cornerProjection() const override { return &projection_; }
    std::vector<cv::Point2d> projectFitView(const CornerFit& fit, std::size_t view,
                                            const std::vector<cv::Point3d>& boardPoints) const override
    {
        return projectPinholeView(fit, view, boardPoints);
    }

    // OpenCV's files name the pinhole lenses as ROS does, so that their
    // distortion_model can be copied across unchanged.
    LensSpellings spellings() const override
    {
        return {{"plumb_bob"}, {"plumb_bob"}, {"radtan"}, {"OPENCV"}, {"LENSMODEL_OPENCV4"}};
    }
    void writeOpenCv(cv::FileStorage& storage, const FittedLens& lens) const override
    {
        // The file has always carried plumb_bob's five terms, k3 held at 0.
        std::vector<double> terms = lens.distortion;
        terms.push_back(0.0);
        storage << "distortion_coefficients" << cv::Mat(terms);
    }
    RosLens ros(const FittedLens& lens) const override
    {
        std::vector<double> terms = lens.distortion;
        terms.push_back(0.0);
        return {"# plumb_bob with k3 = 0.", terms};
    }
    KalibrLens kalibr(const FittedLens& lens) const override
    {
        KalibrLens out;
        out.intrinsics = pinholeIntrinsics(lens);
        out.distortionTerms = lens.distortion;
        return out;
    }
    std::vector<double> colmap(const FittedLens& lens) const override { return colmapOpenCvParameters(lens); }
    MrcalLens mrcal(const FittedLens& lens) const override
    {
        return {"# intrinsics are fx, fy, cx, cy, k1, k2, p1, p2", mrcalOpenCvIntrinsics(lens)};
    }

private:
    PinholeProjection projection_{4};
};

}  // namespace

const LensMethod& zhangLensMethod()
{
    static const ZhangLensMethod method;
    return method;
}
