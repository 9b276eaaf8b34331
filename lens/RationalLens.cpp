// The library's rational pinhole model: k1 k2 p1 p2 k3 k4 k5 k6, the radius
// scaled by (1 + k1 r² + k2 r⁴ + k3 r⁶) / (1 + k4 r² + k5 r⁴ + k6 r⁶)
// (CALIB_RATIONAL_MODEL).
#include "lens/LensMethods.h"
#include "lens/PinholeLens.h"
#include "platform/CFormat.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>

namespace {

// k1 to k6 and p1 p2; the thin prism and tilt terms stay 0.
constexpr int kRationalFlags = cv::CALIB_RATIONAL_MODEL;
constexpr int kNoDistortionFlags = cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K1 | cv::CALIB_FIX_K2 |
                                   cv::CALIB_FIX_K3 | cv::CALIB_FIX_K4 | cv::CALIB_FIX_K5 | cv::CALIB_FIX_K6;

// The rational model scales a direction's radius r by N / D, N = 1 + k1 r²
// + k2 r⁴ + k3 r⁶ and D = 1 + k4 r² + k5 r⁴ + k6 r⁶. On a lens with little
// distortion N and D cancel whatever their terms, and a fit may end far
// along that valley where D reaches 0 inside the picture, its N with it: a
// ring of directions there projects anywhere (hundreds of pixels off), while
// every pixel still unprojects and the boards on either side of the ring fit
// well. The reach is the picture's farthest corner, as the pinhole part sees
// it or as the model unprojects it, whichever lies farther.
std::string poleWarning(const FittedLens& result)
{
    const std::vector<double>& terms = result.distortion;
    const cv::Size size = result.imageSize;
    if (terms.size() != 8 || size.width < 2 || size.height < 2)
        return "";
    const cv::Matx33d& k = result.cameraMatrix;
    const std::vector<cv::Vec2d> corners = {
        {0.0, 0.0}, {size.width - 1.0, 0.0}, {0.0, size.height - 1.0}, {size.width - 1.0, size.height - 1.0}};
    double reach = 0.0;  // squared radius
    for (const cv::Vec2d& corner : corners) {
        const double x = (corner[0] - k(0, 2)) / k(0, 0), y = (corner[1] - k(1, 2)) / k(1, 1);
        reach = std::max(reach, x * x + y * y);
    }
    if (const std::unique_ptr<LensModel> lens = pinholeModel(result)) {
        std::vector<cv::Vec3d> directions;
        std::vector<bool> mapped;
        lens->unproject(corners, directions, mapped);
        for (std::size_t i = 0; i < directions.size(); ++i)
            if (mapped[i] && directions[i][2] > 0.0)
                reach = std::max(reach, (directions[i][0] * directions[i][0] + directions[i][1] * directions[i][1]) /
                                            (directions[i][2] * directions[i][2]));
    }
    // D is a cubic in r²: its smallest root within the reach, found exactly
    // (a narrow dip below 0 escapes any sampling).
    cv::Mat roots;
    const int count = cv::solveCubic(cv::Mat(std::vector<double>{terms[7], terms[6], terms[5], 1.0}), roots);
    double ring = HUGE_VAL;  // squared radius
    for (int i = 0; i < count; ++i) {
        const double root = roots.at<double>(i);
        if (root > 0.0 && root <= reach)
            ring = std::min(ring, root);
    }
    if (std::isfinite(ring))
        return formatCLocale("the rational model divides by zero on a ring %.0f px from the principal point, "
                             "inside the picture: its numerator and denominator cancel each other, so the lens "
                             "shows too little distortion for its eight terms, and directions near that ring "
                             "project anywhere; use Calibrate (Zhang), or tick Use Zero Distortion",
                             std::sqrt(ring) * k(0, 0));
    return "";
}

class RationalLensMethod final : public LensMethod {
public:
    const char* name() const override { return "rational"; }
    const char* title() const override { return "Rational"; }
    const char* phrase() const override { return "the rational model"; }
    std::vector<std::string> parameterNames() const override
    {
        return {"fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2", "k3", "k4", "k5", "k6"};
    }
    LensAbilities abilities() const override
    {
        LensAbilities can;
        can.fitsCorners = true;
        can.turnsBack = true;
        can.dividesByZero = true;
        return can;
    }
    // On a wide lens its eight terms only follow the boards.
    const char* misfitAdvice() const override { return "Calibrate (FOV) or the fisheye model"; }

    std::unique_ptr<LensModel> model(const FittedLens& lens) const override { return pinholeModel(lens); }
    cv::Mat undistortionMap(const FittedLens& lens, cv::Size size) const override
    {
        return pinholeUndistortionMap(lens, size);
    }
    std::vector<std::string> warnings(const FittedLens& lens) const override
    {
        const std::string ring = poleWarning(lens);
        return ring.empty() ? std::vector<std::string>() : std::vector<std::string>{ring};
    }

    bool libraryFits() const override { return true; }
    CornerFit fitByLibrary(const CornerSets& sets) const override
    {
        return fitPinholeByLibrary(sets, kRationalFlags | (sets.zeroDistortion ? kNoDistortionFlags : 0), 8);
    }
    const CornerProjection* cornerProjection() const override { return &projection_; }
    std::vector<cv::Point2d> projectFitView(const CornerFit& fit, std::size_t view,
                                            const std::vector<cv::Point3d>& boardPoints) const override
    {
        return projectPinholeView(fit, view, boardPoints);
    }

    LensSpellings spellings() const override
    {
        return {{"rational_polynomial"},
                {"rational_polynomial"},
                {nullptr, "Kalibr has no rational distortion model"},
                {"FULL_OPENCV"},
                {"LENSMODEL_OPENCV8"}};
    }
    void writeOpenCv(cv::FileStorage& storage, const FittedLens& lens) const override
    {
        storage << "distortion_coefficients" << cv::Mat(lens.distortion);
    }
    RosLens ros(const FittedLens& lens) const override
    {
        return {"# rational_polynomial: D is k1 k2 p1 p2 k3 k4 k5 k6.", lens.distortion};
    }
    KalibrLens kalibr(const FittedLens&) const override { return {}; }
    std::vector<double> colmap(const FittedLens& lens) const override { return colmapOpenCvParameters(lens); }
    MrcalLens mrcal(const FittedLens& lens) const override
    {
        return {"# intrinsics are fx, fy, cx, cy, k1, k2, p1, p2, k3, k4, k5, k6", mrcalOpenCvIntrinsics(lens)};
    }

private:
    PinholeProjection projection_{8};
};

}  // namespace

const LensMethod& rationalLensMethod()
{
    static const RationalLensMethod method;
    return method;
}
