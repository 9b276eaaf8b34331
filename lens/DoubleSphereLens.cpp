// The double sphere camera (Usenko, Demmel and Cremers, 3DV 2018): a point
// is projected onto two unit spheres whose centres are ξ apart, then onto
// the picture by a pinhole shifted by α / (1 − α). Six parameters, fx fy cx
// cy ξ α, projection and unprojection in closed form, and fields of view
// past 180 degrees. The image library has no fit of it: the program's own
// corner fit fits it.
#include "lens/LensMethods.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct DoubleSphere {
    double fx, fy, cx, cy, xi, alpha;
};

// Reads six values by position with no size check, so p must hold at least fx fy cx cy ξ α;
// parametersOf sees to that for a FittedLens.
DoubleSphere doubleSphereOf(const std::vector<double>& p)
{
    return {p[0], p[1], p[2], p[3], p[4], p[5]};
}

// Where the model maps a point, if it does: the point lies inside the cone
// the model projects (z > −w₂·d₁) and the denominator is positive. With
// derivatives, d(u, v)/d(point) and d(u, v)/d(fx fy cx cy ξ α).
struct PointProjection {
    // Filled in even for a point that is not mapped, and then possibly not finite, so mapped must
    // be read first.
    cv::Vec2d pixel;
    bool mapped = false;
    // Both derivative matrices stay at zero when derivatives are not asked for, or when d1 or d2
    // is zero.
    cv::Matx23d d_uv_d_point;
    cv::Matx<double, 2, 6> d_uv_d_params;
};

// Both projections of this lens go through here. With fx 100, cx 0, ξ 0 and α 0.5, the point (1,
// 0, 0) has d1 = d2 = 1 and a shifted z of 0, so the denominator is 0.5 and u is 200, which is 2 f
// tan(45°).
PointProjection projectPoint(const DoubleSphere& m, const cv::Vec3d& p, bool withDerivatives)
{
    PointProjection out;
    const double x = p[0], y = p[1], z = p[2];
    const double d1 = std::sqrt(x * x + y * y + z * z);
    const double zShifted = m.xi * d1 + z;
    const double d2 = std::sqrt(x * x + y * y + zShifted * zShifted);
    const double denominator = m.alpha * d2 + (1.0 - m.alpha) * zShifted;
    // The two forms meet at α = 0.5, where both give 1. Switching there keeps the ratio at most 1
    // for α from 0 to 1 and avoids dividing by zero at α = 1.
    const double w1 = m.alpha <= 0.5 ? m.alpha / (1.0 - m.alpha) : (1.0 - m.alpha) / m.alpha;
    // The cosine limit of the cone. With ξ 0 it equals w1: α 0 gives 0, so only points with z > 0
    // pass as in a pinhole, and α 0.5 gives 1, so only the axis straight behind is left out.
    const double w2 = (w1 + m.xi) / std::sqrt(2.0 * w1 * m.xi + m.xi * m.xi + 1.0);
    const double inverse = 1.0 / denominator;
    out.pixel = cv::Vec2d(m.fx * x * inverse + m.cx, m.fy * y * inverse + m.cy);
    // A point at the camera centre fails on d1, and a NaN fails the comparisons or the finite
    // checks, so neither counts as mapped.
    out.mapped = d1 > 0.0 && z > -w2 * d1 && denominator > 0.0 && std::isfinite(out.pixel[0]) &&
                 std::isfinite(out.pixel[1]);
    // The derivatives divide by d1 and d2. d2 can vanish away from the centre too: with ξ = 1, a
    // point straight behind has a shifted z of d1 − d1 = 0.
    if (!withDerivatives || !(d1 > 0.0) || !(d2 > 0.0))
        return out;
    // Each term's derivative by the point, then the denominator's.
    const cv::Vec3d d_d1 = p * (1.0 / d1);
    const cv::Vec3d d_zShifted = m.xi * d_d1 + cv::Vec3d(0.0, 0.0, 1.0);
    // The shifted z depends on x and y as well through d1, so its whole gradient enters here, not
    // just the z component.
    const cv::Vec3d d_d2 = (cv::Vec3d(x, y, 0.0) + zShifted * d_zShifted) * (1.0 / d2);
    const cv::Vec3d d_denominator = m.alpha * d_d2 + (1.0 - m.alpha) * d_zShifted;
    const double inverse2 = inverse * inverse;
    for (int c = 0; c < 3; ++c) {
        // Quotient rule on fx · x / denominator: the plain inverse appears only for the
        // numerator's own coordinate, while the second term covers the denominator's change along
        // each axis.
        out.d_uv_d_point(0, c) = m.fx * ((c == 0 ? inverse : 0.0) - x * inverse2 * d_denominator[c]);
        out.d_uv_d_point(1, c) = m.fy * ((c == 1 ? inverse : 0.0) - y * inverse2 * d_denominator[c]);
    }
    // A unit of ξ moves the shifted z by d1, and d2 by that times zShifted / d2; the two are
    // weighted as in the denominator.
    const double denominator_d_xi = m.alpha * zShifted * d1 / d2 + (1.0 - m.alpha) * d1;
    // The denominator is linear in α, so its slope is just the difference of the two blended
    // depths.
    const double denominator_d_alpha = d2 - zShifted;
    out.d_uv_d_params = cv::Matx<double, 2, 6>::zeros();
    out.d_uv_d_params(0, 0) = x * inverse;
    out.d_uv_d_params(1, 1) = y * inverse;
    out.d_uv_d_params(0, 2) = 1.0;
    out.d_uv_d_params(1, 3) = 1.0;
    out.d_uv_d_params(0, 4) = -m.fx * x * inverse2 * denominator_d_xi;
    out.d_uv_d_params(1, 4) = -m.fy * y * inverse2 * denominator_d_xi;
    out.d_uv_d_params(0, 5) = -m.fx * x * inverse2 * denominator_d_alpha;
    out.d_uv_d_params(1, 5) = -m.fy * y * inverse2 * denominator_d_alpha;
    return out;
}

// The viewing direction of a pixel in closed form, scaled to z = 1 in
// front of the camera and to unit length at or beyond 90 degrees; NaN where
// the model maps no direction to the pixel.
cv::Vec3d unprojectPixel(const DoubleSphere& m, const cv::Vec2d& pixel)
{
    // Undoes the pinhole step. Continuing the example in projectPoint, u 200 gives mx = 2 and r2 =
    // 4, hence spread 1, mz 0, root 4 and k 0.5: the direction (1, 0, 0) comes back.
    const double mx = (pixel[0] - m.cx) / m.fx;
    const double my = (pixel[1] - m.cy) / m.fy;
    const double r2 = mx * mx + my * my;
    // Negative only for α above 0.5 and far from the centre: at α 0.75 the limit is r2 = 2, beyond
    // which no direction reaches the pixel.
    const double spread = 1.0 - (2.0 * m.alpha - 1.0) * r2;
    if (spread < 0.0)
        return cv::Vec3d(kNaN, kNaN, kNaN);
    const double mz = (1.0 - m.alpha * m.alpha * r2) / (m.alpha * std::sqrt(spread) + 1.0 - m.alpha);
    // With ξ between −1 and 1 this is a sum of terms that are not negative, so the test below can
    // reject only for a larger |ξ|.
    const double root = mz * mz + (1.0 - m.xi * m.xi) * r2;
    if (root < 0.0)
        return cv::Vec3d(kNaN, kNaN, kNaN);
    const double k = (mz * m.xi + std::sqrt(root)) / (mz * mz + r2);
    const cv::Vec3d direction(k * mx, k * my, k * mz - m.xi);
    // Compared with the direction's length, so the test depends on the angle alone; it keeps the
    // division by z away from values near zero close to 90 degrees.
    constexpr double kInFront = 1e-6;
    return direction[2] > kInFront * cv::norm(direction) ? direction * (1.0 / direction[2])
                                                         : direction * (1.0 / cv::norm(direction));
}

// Puts a lens into the order doubleSphereOf reads. The resize fixes the length at six: terms that
// are absent become 0, and ξ = α = 0 makes the denominator plain z, a pinhole.
std::vector<double> parametersOf(const FittedLens& lens)
{
    std::vector<double> p = {lens.cameraMatrix(0, 0), lens.cameraMatrix(1, 1), lens.cameraMatrix(0, 2),
                             lens.cameraMatrix(1, 2)};
    p.insert(p.end(), lens.distortion.begin(), lens.distortion.end());
    p.resize(6, 0.0);
    return p;
}

// Takes its parameters out of the lens once, on construction, so a later change to the lens does
// not reach model_. Projection and unprojection then use the same six numbers.
class DoubleSphereModel : public LensModel {
public:
    explicit DoubleSphereModel(const FittedLens& lens)
        : LensModel(freeParametersOf(lens)), model_(doubleSphereOf(parametersOf(lens)))
    {
    }

    Projection project(const std::vector<cv::Vec3d>& pointsInCam, bool withDerivatives) const override
    {
        const int n = static_cast<int>(pointsInCam.size());
        Projection out = emptyProjection(n, withDerivatives);
        for (int k = 0; k < n; ++k) {
            const PointProjection point = projectPoint(model_, pointsInCam[k], withDerivatives);
            out.pixels[k] = point.pixel;
            out.mapped[k] = point.mapped;
            if (!withDerivatives)
                continue;
            // Point k owns rows 2k (u) and 2k + 1 (v) of both derivative matrices.
            for (int r = 0; r < 2; ++r) {
                for (int c = 0; c < 3; ++c)
                    out.d_uv_d_point.at<double>(2 * k + r, c) = point.d_uv_d_point(r, c);
                // Only the free parameters get a column, in the order of free_, whose entries
                // index fx fy cx cy ξ α. If it held 0, 1 and 4, the columns would be fx, fy and ξ.
                for (int j = 0; j < freeParameterCount(); ++j)
                    out.d_uv_d_params.at<double>(2 * k + r, j) = point.d_uv_d_params(r, free_[j]);
            }
        }
        return out;
    }

protected:
    // Gives one direction per pixel in the same order; a pixel without a direction keeps its place
    // as NaN, so indices still match.
    std::vector<cv::Vec3d> unprojectUnchecked(const std::vector<cv::Vec2d>& pixels) const override
    {
        std::vector<cv::Vec3d> directions;
        directions.reserve(pixels.size());
        for (const cv::Vec2d& pixel : pixels)
            directions.push_back(unprojectPixel(model_, pixel));
        return directions;
    }

private:
    DoubleSphere model_;
};

// [a]×, so that a × b = [a]× b.
cv::Matx33d crossMatrix(const cv::Vec3d& a)
{
    // For a = (0, 0, 1) and b = (1, 0, 0) the product is (0, 1, 0), as z × x = y.
    return cv::Matx33d(0.0, -a[2], a[1], a[2], 0.0, -a[0], -a[1], a[0], 0.0);
}

// A stereographic lens (ξ 0, α ½: the radius is 2 f tan(θ / 2)) lies
// between the pinhole and the widest fisheye, so the fit starts there.
constexpr double kStartXi = 0.0;
// With these values the denominator is (d1 + z) / 2, so u − cx is 2 f x / (d1 + z).
constexpr double kStartAlpha = 0.5;

// Holds no state: the intrinsics come in with each call, so one object can serve several fits.
// start() tries its focal lengths through poses(), which scores them with project().
class DoubleSphereProjection : public CornerProjection {
public:
    int termCount() const override { return 2; }
    BoardPrecision boardPrecision() const override { return BoardPrecision::Double; }

    void project(const std::vector<double>& intrinsics, const cv::Mat& turned, const cv::Vec3d& translation,
                 cv::Mat& projected, cv::Mat* d_uv_d_intrinsics, cv::Mat* d_uv_d_pose) const override
    {
        const DoubleSphere model = doubleSphereOf(intrinsics);
        const int n = turned.rows;
        projected.create(n, 1, CV_64FC2);
        if (d_uv_d_intrinsics)
            d_uv_d_intrinsics->create(2 * n, 6, CV_64F);
        if (d_uv_d_pose)
            d_uv_d_pose->create(2 * n, 6, CV_64F);
        for (int k = 0; k < n; ++k) {
            // Kept apart from the translation because the turn's derivative needs R·p alone; the
            // translation is added only for the projection.
            const cv::Vec3d board = turned.at<cv::Vec3d>(k);
            const PointProjection point = projectPoint(model, board + translation, d_uv_d_intrinsics != nullptr);
            // A point the model does not map is no corner of this lens: NaN
            // makes the cost refuse the step that led there.
            projected.at<cv::Vec2d>(k) = point.mapped ? point.pixel : cv::Vec2d(kNaN, kNaN);
            if (!d_uv_d_intrinsics)
                continue;
            // exp(δω)·R·p + t moves by δω × (R·p) = −[R·p]× δω.
            const cv::Matx23d d_uv_d_turn = point.d_uv_d_point * -crossMatrix(board);
            for (int r = 0; r < 2; ++r) {
                // All six parameters get a column here, unlike in DoubleSphereModel, which picks
                // out the free ones.
                for (int c = 0; c < 6; ++c)
                    d_uv_d_intrinsics->at<double>(2 * k + r, c) = point.d_uv_d_params(r, c);
                if (!d_uv_d_pose)
                    continue;
                for (int c = 0; c < 3; ++c) {
                    d_uv_d_pose->at<double>(2 * k + r, c) = d_uv_d_turn(r, c);
                    // The point moves one for one with the translation, so the derivative by the
                    // point serves unchanged.
                    d_uv_d_pose->at<double>(2 * k + r, 3 + c) = point.d_uv_d_point(r, c);
                }
            }
        }
    }

    // Of two stereographic starts, the pinhole focal length from the sets'
    // homographies (right for a narrow lens) and the larger side over π
    // (the library's fisheye start), the one whose poses place the corners
    // better; each pose from the corners that start straightens.
    bool start(const CornerSetPoints& sets, std::vector<double>& intrinsics, std::vector<cv::Mat>& rotations,
               std::vector<cv::Mat>& translations) const override
    {
        // Pixel centres lie at whole coordinates: a width of 640 spans 0 to 639, so its middle is
        // 319.5.
        const double centreX = sets.size.width / 2.0 - 0.5, centreY = sets.size.height / 2.0 - 0.5;
        std::vector<double> focals = {std::max(sets.size.width, sets.size.height) / CV_PI};
        try {
            const cv::Matx33d K(
                cv::initCameraMatrix2D(sets.objectPointsSingle, sets.imagePointsSingle, sets.size, 0.0));
            // The two focal lengths are merged by their geometric mean, since both candidates
            // start with fx = fy: 800 and 1250 give 1000.
            if (std::isfinite(K(0, 0)) && K(0, 0) > 0.0 && std::isfinite(K(1, 1)) && K(1, 1) > 0.0)
                focals.push_back(std::sqrt(K(0, 0) * K(1, 1)));
        } catch (const cv::Exception&) {
            // A set the homographies cannot take leaves the fisheye start.
        }
        // Stays infinite unless some candidate succeeds; the caller's outputs are written only
        // then, and the return value tells which happened.
        double bestCost = HUGE_VAL;
        for (double focal : focals) {
            const std::vector<double> candidate = {focal, focal, centreX, centreY, kStartXi, kStartAlpha};
            std::vector<cv::Mat> candidateRotations, candidateTranslations;
            double cost = 0.0;
            // poses() runs first and sets the cost that is compared after it. On a tie the earlier
            // candidate, the fisheye start, stays.
            if (!poses(sets, candidate, candidateRotations, candidateTranslations, cost) || !(cost < bestCost))
                continue;
            bestCost = cost;
            intrinsics = candidate;
            rotations = std::move(candidateRotations);
            translations = std::move(candidateTranslations);
        }
        return std::isfinite(bestCost);
    }

private:
    // For each set, straightens the corners into a pinhole plane, solves the pose there and adds
    // the squared pixel errors of the full model. One set without a pose refuses the whole
    // candidate. The cost is added to, not reset, so the caller passes it in as 0.
    bool poses(const CornerSetPoints& sets, const std::vector<double>& intrinsics, std::vector<cv::Mat>& rotations,
               std::vector<cv::Mat>& translations, double& cost) const
    {
        const DoubleSphere model = doubleSphereOf(intrinsics);
        rotations.resize(sets.objectPoints.size());
        translations.resize(sets.objectPoints.size());
        for (std::size_t k = 0; k < sets.objectPoints.size(); ++k) {
            std::vector<cv::Point3d> board;
            std::vector<cv::Point2d> plane;
            for (int i = 0; i < sets.imagePoints[k].rows; ++i) {
                // The negated comparison below also skips a NaN direction. Its 0.1 is the cosine
                // of about 84 degrees from the axis.
                const cv::Vec3d direction = unprojectPixel(model, sets.imagePoints[k].at<cv::Vec2d>(i));
                // The plane of a pinhole holds directions well in front only.
                if (!(direction[2] > 0.1 * cv::norm(direction)))
                    continue;
                // Pushed together with its plane point, so the pairs still match after skipped
                // corners.
                board.push_back(sets.objectPoints[k].at<cv::Vec3d>(i));
                plane.emplace_back(direction[0] / direction[2], direction[1] / direction[2]);
            }
            // The plane coordinates are already free of focal length and centre, hence the
            // identity camera matrix and no distortion. The range checks come last because they
            // look at the pose just solved.
            if (board.size() < 4 ||
                !cv::solvePnP(board, plane, cv::Matx33d::eye(), cv::noArray(), rotations[k], translations[k], false,
                              cv::SOLVEPNP_ITERATIVE) ||
                !cv::checkRange(rotations[k]) || !cv::checkRange(translations[k]))
                return false;
            cv::Matx33d R;
            cv::Rodrigues(rotations[k], R);
            cv::Mat turned, projected;
            cv::transform(sets.objectPoints[k], turned, R);
            // Scores all corners of the set, including those skipped for the pose. One the model
            // does not map projects to NaN, which carries into the cost and makes the final check
            // return false.
            project(intrinsics, turned, cv::Vec3d(translations[k].reshape(1, 3)), projected, nullptr, nullptr);
            const cv::Mat residuals = sets.imagePoints[k] - projected;
            // The dot product sums over both channels, so a corner off by (3, 4) pixels adds 25.
            cost += residuals.dot(residuals);
        }
        return std::isfinite(cost);
    }
};

class DoubleSphereLensMethod final : public LensMethod {
public:
    const char* name() const override { return "double-sphere"; }
    const char* title() const override { return "Double sphere"; }
    const char* phrase() const override { return "the double-sphere model"; }
    std::vector<std::string> parameterNames() const override { return {"fx", "fy", "cx", "cy", "xi", "alpha"}; }
    LensAbilities abilities() const override
    {
        LensAbilities can;
        can.fitsCorners = true;
        // projectPoint accepts z down to −w₂·d₁, so with a positive w₂ points behind the camera
        // have pixels too.
        can.seesBehind = true;
        return can;
    }
    // Two terms cannot follow a lens whose distortion changes sign or
    // wavers; the polynomial models can.
    const char* misfitAdvice() const override { return "the fisheye or the rational model"; }

    std::unique_ptr<LensModel> model(const FittedLens& lens) const override
    {
        return std::make_unique<DoubleSphereModel>(lens);
    }
    cv::Mat undistortionMap(const FittedLens& lens, cv::Size size) const override
    {
        return modelUndistortionMap(DoubleSphereModel(lens), lens.cameraMatrix, size);
    }
    std::vector<std::string> warnings(const FittedLens&) const override { return {}; }

    bool libraryFits() const override { return false; }
    // Leaves the defaults, fitted false and rms −1, and adds only the reason; the fit itself works
    // through cornerProjection().
    CornerFit fitByLibrary(const CornerSets&) const override
    {
        CornerFit fit;
        fit.failure = "the image library has no double-sphere fit";
        return fit;
    }
    // Points into this object, which keeps ownership; the pointer lasts as long as the method
    // does.
    const CornerProjection* cornerProjection() const override { return &projection_; }
    // The view must be a set the fit kept, as a dropped one has an empty pose. A point the model
    // does not map comes out as NaN.
    std::vector<cv::Point2d> projectFitView(const CornerFit& fit, std::size_t view,
                                            const std::vector<cv::Point3d>& boardPoints) const override
    {
        std::vector<double> intrinsics = {fit.cameraMatrix.at<double>(0, 0), fit.cameraMatrix.at<double>(1, 1),
                                          fit.cameraMatrix.at<double>(0, 2), fit.cameraMatrix.at<double>(1, 2),
                                          fit.distortion.at<double>(0), fit.distortion.at<double>(1)};
        cv::Matx33d R;
        cv::Rodrigues(fit.rotations[view], R);
        cv::Mat turned, projected;
        // The vector becomes an n x 1 matrix of three channels, the shape project() expects.
        cv::transform(cv::Mat(boardPoints, true), turned, R);
        projection_.project(intrinsics, turned, cv::Vec3d(fit.translations[view].reshape(1, 3)), projected, nullptr,
                            nullptr);
        std::vector<cv::Point2d> out(boardPoints.size());
        for (std::size_t k = 0; k < out.size(); ++k) {
            const cv::Vec2d pixel = projected.at<cv::Vec2d>(static_cast<int>(k));
            out[k] = cv::Point2d(pixel[0], pixel[1]);
        }
        return out;
    }

    LensSpellings spellings() const override
    {
        // Entries go by position; where the name is null, the text beside it says why there is
        // none.
        return {{"double_sphere"},
                {nullptr, "ROS camera_info has no double-sphere distortion model"},
                {"none"},
                {nullptr, "COLMAP has no double-sphere camera model"},
                {nullptr, "mrcal has no double-sphere lens model"}};
    }
    void writeOpenCv(cv::FileStorage& storage, const FittedLens& lens) const override
    {
        // Written before the coefficients so that the explanation stands above them in the file.
        for (const char* line : {"Double sphere lens model (Usenko, Demmel and Cremers, 2018): distortion_coefficients",
                                 "are xi alpha; for a camera-frame point (X, Y, Z):",
                                 "  d1 = sqrt(X^2 + Y^2 + Z^2), Z' = xi d1 + Z, d2 = sqrt(X^2 + Y^2 + Z'^2),",
                                 "  u = fx X / (alpha d2 + (1 - alpha) Z') + cx, v = fy Y / (...) + cy."})
            storage.writeComment(line);
        storage << "distortion_coefficients" << cv::Mat(lens.distortion);
    }
    // Stays empty, in line with the null ROS name in spellings(); colmap() and mrcal() do the
    // same.
    RosLens ros(const FittedLens&) const override { return {}; }
    KalibrLens kalibr(const FittedLens& lens) const override
    {
        KalibrLens out;
        out.intrinsicsComment = "# intrinsics [xi, alpha, fu, fv, pu, pv], fu to pv in pixels; pixel centres at "
                                "whole coordinates:";
        out.comments = {"# ds (double sphere): d1 = |p|, z' = xi d1 + z, d2 = |(x, y, z')|,",
                        "# u = fu x / (alpha d2 + (1 - alpha) z') + pu."};
        out.cameraModel = "ds";
        const std::vector<double> p = parametersOf(lens);
        // Here the model's terms come first: fx 800, fy 801, cx 320, cy 240, ξ −0.2, α 0.6 are
        // written as −0.2, 0.6, 800, 801, 320, 240.
        out.intrinsics = {p[4], p[5], p[0], p[1], p[2], p[3]};
        return out;
    }
    std::vector<double> colmap(const FittedLens&) const override { return {}; }
    MrcalLens mrcal(const FittedLens&) const override { return {}; }

private:
    DoubleSphereProjection projection_;
};

}  // namespace

const LensMethod& doubleSphereLensMethod()
{
    // Built on the first call and shared by all callers, so references to it, and the projection
    // pointer it hands out, stay valid until the program's static objects are destroyed.
    static const DoubleSphereLensMethod method;
    return method;
}
