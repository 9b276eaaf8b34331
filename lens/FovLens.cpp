// The field-of-view lens (Devernay and Faugeras): the radius on the
// normalised plane becomes atan(2 r tan(w / 2)) / w, fitted step by step by
// the program's own corner model: the model of "Calibrate (FOV)".
#include "lens/LensMethods.h"

#include <cmath>

namespace {

// Far enough outside any picture that bilinear sampling sees only the black
// border.
constexpr float kNoSource = -1000.0f;

// The FOV lens through its own projection; its parameters are the model's
// own (fx, fy, cx, cy as fractions of the picture size, and w).
class FovModel : public LensModel {
public:
    explicit FovModel(const FittedLens& lens) : LensModel(freeParametersOf(lens)), camera_(lens.fovCamera)
    {
        camera_.recompute();
    }

    Projection project(const std::vector<cv::Vec3d>& pointsInCam, bool withDerivatives) const override
    {
        const int n = static_cast<int>(pointsInCam.size());
        Projection out = emptyProjection(n, withDerivatives);
        for (int k = 0; k < n; ++k) {
            const cv::Vec3d& p = pointsInCam[k];
            if (!(p[2] > kLensMinDepth))
                continue;
            const double invDepth = 1.0 / p[2];
            const cv::Vec2d pixel = camera_.planeToImage(cv::Vec2d(p[0] * invDepth, p[1] * invDepth));
            out.pixels[k] = pixel;
            out.mapped[k] = !camera_.lastOutOfRange && std::isfinite(pixel[0]) && std::isfinite(pixel[1]);
            if (!withDerivatives)
                continue;
            const cv::Matx22d d_uv_d_plane = camera_.jacobianByPlanePoint();
            const cv::Matx23d d_plane_d_point(invDepth, 0.0, -p[0] * invDepth * invDepth, 0.0, invDepth,
                                              -p[1] * invDepth * invDepth);
            const cv::Matx23d d_uv_d_point = d_uv_d_plane * d_plane_d_point;
            // Last: it projects again with moved parameters, over the cache
            // the point derivative reads.
            const cv::Matx<double, 2, 5> d_uv_d_camera = camera_.jacobianByParameters();
            for (int r = 0; r < 2; ++r) {
                for (int c = 0; c < 3; ++c)
                    out.d_uv_d_point.at<double>(2 * k + r, c) = d_uv_d_point(r, c);
                for (int j = 0; j < freeParameterCount(); ++j)
                    out.d_uv_d_params.at<double>(2 * k + r, j) = d_uv_d_camera(r, free_[j]);
            }
        }
        return out;
    }

protected:
    std::vector<cv::Vec3d> unprojectUnchecked(const std::vector<cv::Vec2d>& pixels) const override
    {
        std::vector<cv::Vec3d> directions;
        directions.reserve(pixels.size());
        for (const cv::Vec2d& pixel : pixels) {
            const cv::Vec2d plane = camera_.imageToPlane(pixel);
            directions.emplace_back(plane[0], plane[1], 1.0);
        }
        return directions;
    }

private:
    // Its projections write its cache of the last point: one thread per lens.
    mutable FovCamera camera_;
};

// For every pixel of the pinhole output: its plane point through the output
// camera matrix, then where the lens puts that plane point.
cv::Mat fovUndistortionMap(const FittedLens& result, cv::Size size)
{
    FovCamera camera = result.fovCamera;  // planeToImage writes its cache
    camera.recompute();
    const cv::Matx33d& K = result.cameraMatrix;
    const double invFx = 1.0 / K(0, 0);
    const double invFy = 1.0 / K(1, 1);
    cv::Mat map(size, CV_32FC2);
    for (int v = 0; v < size.height; ++v) {
        cv::Vec2f* row = map.ptr<cv::Vec2f>(v);
        const double y = (v - K(1, 2)) * invFy;
        for (int u = 0; u < size.width; ++u) {
            const double x = (u - K(0, 2)) * invFx;
            const cv::Vec2d source = camera.planeToImage(cv::Vec2d(x, y));
            const bool mapped =
                !camera.lastOutOfRange && std::isfinite(source[0]) && std::isfinite(source[1]);
            row[u] = mapped
                         ? cv::Vec2f(static_cast<float>(source[0]), static_cast<float>(source[1]))
                         : cv::Vec2f(kNoSource, kNoSource);
        }
    }
    return map;
}

class FovLensMethod final : public LensMethod {
public:
    const char* name() const override { return "fov"; }
    const char* title() const override { return "FOV"; }
    const char* phrase() const override { return "the FOV model"; }
    std::vector<std::string> parameterNames() const override { return {"fx", "fy", "cx", "cy", "w"}; }
    LensAbilities abilities() const override
    {
        LensAbilities can;
        can.fitsCorners = false;
        can.seesBehind = false;  // its valid zone ends before 90 degrees
        return can;
    }
    // A narrow lens the single w bends wrongly.
    const char* misfitAdvice() const override { return "Calibrate (Zhang)"; }

    std::unique_ptr<LensModel> model(const FittedLens& lens) const override { return std::make_unique<FovModel>(lens); }
    cv::Mat undistortionMap(const FittedLens& lens, cv::Size size) const override
    {
        return fovUndistortionMap(lens, size);
    }
    std::vector<std::string> warnings(const FittedLens&) const override { return {}; }

    // Fitted step by step from its own corner model and grids, not from the
    // detector's corners.
    bool libraryFits() const override { return false; }
    CornerFit fitByLibrary(const CornerSets&) const override
    {
        CornerFit fit;
        fit.failure = "the FOV model is fitted step by step, not to the detector's corners";
        return fit;
    }
    const CornerProjection* cornerProjection() const override { return nullptr; }
    std::vector<cv::Point2d> projectFitView(const CornerFit&, std::size_t,
                                            const std::vector<cv::Point3d>& boardPoints) const override
    {
        return std::vector<cv::Point2d>(boardPoints.size(), cv::Point2d(kNotKnown, kNotKnown));
    }

    LensSpellings spellings() const override
    {
        return {{"fov"},
                {nullptr, "ROS camera_info has no FOV distortion model"},
                {"fov"},
                {"FOV"},
                {nullptr, "mrcal has no FOV lens model"}};
    }
    void writeOpenCv(cv::FileStorage& storage, const FittedLens& lens) const override
    {
        const FovCamera& camera = lens.fovCamera;
        for (const char* line :
             {"FOV lens model (pixel centres at whole coordinates, top-left pixel (0, 0)):",
              "  (x, y) = (X / Z, Y / Z), r = sqrt(x^2 + y^2),",
              "  r_d = atan(2 r tan(w / 2)) / w (r_d = r when w = 0),",
              "  u = fx W x r_d / r + cx W - 0.5, v = fy H y r_d / r + cy H - 0.5,",
              "  fov_parameters = fx fy cx cy w: fractions of the width W and height H, w in radians;",
              "  camera_matrix holds fx W, fy H, cx W - 0.5, cy H - 0.5."})
            storage.writeComment(line);
        const cv::Matx<double, 5, 1> parameters(camera.fx, camera.fy, camera.cx, camera.cy, camera.w);
        storage << "fov_w" << camera.w;
        storage << "fov_parameters" << cv::Mat(parameters);
    }
    RosLens ros(const FittedLens&) const override { return {}; }
    KalibrLens kalibr(const FittedLens& lens) const override
    {
        KalibrLens out;
        out.comments = {"# fov: r_d = atan(2 r tan(w / 2)) / w on the normalised plane, w in radians."};
        out.intrinsics = pinholeIntrinsics(lens);
        out.distortionTerms = {lens.fovCamera.w};
        return out;
    }
    std::vector<double> colmap(const FittedLens& lens) const override
    {
        // The result text's fractions times the size are already in COLMAP's
        // convention (the top-left pixel's centre at 0.5).
        const FovCamera& camera = lens.fovCamera;
        const double width = lens.imageSize.width;
        const double height = lens.imageSize.height;
        return {camera.fx * width, camera.fy * height, camera.cx * width, camera.cy * height, camera.w};
    }
    MrcalLens mrcal(const FittedLens&) const override { return {}; }
};

}  // namespace

const LensMethod& fovLensMethod()
{
    static const FovLensMethod method;
    return method;
}
