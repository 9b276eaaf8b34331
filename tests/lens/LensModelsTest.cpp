/*
 * Checks the lens models against separate arithmetic: central differences for their derivatives,
 * double sphere formulas written out in the test support, and OpenCV's pinhole projection. Three
 * of the four tests loop over lensMethodIds(), so a model added to that list is tested as soon as
 * sampleLens() has numbers for it. sampleLens() fills a FittedLens, lensModelOf() turns it into
 * the LensModel under test, and lensMethod(id).cornerProjection() gives the projection used by the
 * corner fit. A FittedLens holds the same numbers in more than one field, so a test that changes a
 * parameter changes each copy.
 */
#include "lens/LensMethods.h"
#include "tests/support/LensTruth.h"
#include "tests/support/NumericDiff.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// A fitted lens of each model, with distortion, every parameter free.
FittedLens sampleLens(int method)
{
    // The focal lengths and centre go into cameraMatrix and into parameters, and each distortion
    // term goes into distortion and into parameters. The tests below rely on the copies agreeing.
    FittedLens lens;
    lens.method = method;
    lens.imageSize = cv::Size(640, 480);
    lens.parameterNames = lensMethod(method).parameterNames();
    const double fx = 320.0, fy = 325.0, cx = 321.5, cy = 238.0;
    lens.cameraMatrix = cv::Matx33d(fx, 0, cx, 0, fy, cy, 0, 0, 1);
    // A method with no case here keeps an empty distortion, and its parameters then end after cy.
    switch (method) {
    case kMethodZhang:
        lens.distortion = {-0.2, 0.05, 0.001, -0.002};
        break;
    case kMethodRational:
        lens.distortion = {-0.1, 0.01, 0.001, -0.002, 0.001, 0.2, 0.02, 0.001};
        break;
    case kMethodFisheye:
        lens.distortion = {0.05, -0.01, 0.003, -0.001};
        break;
    case kMethodDoubleSphere:
        lens.distortion = {-0.18, 0.59};
        break;
    case kMethodFov:
        // The FOV camera holds fractions of the picture, counted from its edge, while cx and cy
        // above count from the centre of the first pixel; hence the half pixel. fx becomes 320 /
        // 640 = 0.5, and cx becomes (321.5 + 0.5) / 640 = 0.503125.
        lens.fovCamera.fx = fx / 640.0;
        lens.fovCamera.fy = fy / 480.0;
        lens.fovCamera.cx = (cx + 0.5) / 640.0;
        lens.fovCamera.cy = (cy + 0.5) / 480.0;
        lens.fovCamera.w = 0.9;
        lens.fovCamera.imageSize = cv::Vec2d(640, 480);
        // Called once the fields above are set, so that what the camera derives from them belongs
        // to this lens and not to its defaults.
        lens.fovCamera.recompute();
        break;
    }
    lens.parameters = {fx, fy, cx, cy};
    // FOV leaves distortion empty, so w is added here and the insert below adds nothing: five
    // parameters. Double sphere skips this and gets its two terms from the insert: six parameters.
    if (method == kMethodFov)
        lens.parameters.push_back(lens.fovCamera.w);
    lens.parameters.insert(lens.parameters.end(), lens.distortion.begin(), lens.distortion.end());
    // One deviation per parameter, so the two lists have the same length; the value 1 is only a
    // filler.
    lens.stddev.assign(lens.parameters.size(), 1.0);
    return lens;
}

// Points in front of the camera, up to about 55 degrees from the axis.
const std::vector<cv::Vec3d> kPoints = {cv::Vec3d(0.3, -0.2, 2.0), cv::Vec3d(-1.0, 0.7, 1.5), cv::Vec3d(0, 0, 1),
                                        cv::Vec3d(0.9, 0.4, 0.9)};

}  // namespace

// What every model must say of itself; a model that forgets a fact fails here
// by name rather than answering as another model would.
TEST(LensModels, EveryModelStatesEveryFact)
{
    // The sets live outside the loop: insert() reports false when an earlier model already gave
    // the same name or title.
    std::set<std::string> names, titles;
    for (int method : lensMethodIds()) {
        const LensMethod& lens = lensMethod(method);
        SCOPED_TRACE(lens.name());
        EXPECT_TRUE(names.insert(lens.name()).second);
        EXPECT_TRUE(titles.insert(lens.title()).second);
        // The name must lead back to the same id, which ties the text form of a method to its
        // number.
        EXPECT_EQ(parseMethodName(lens.name()), method);
        EXPECT_NE(std::string(lens.phrase()), "");
        EXPECT_NE(std::string(lens.misfitAdvice()), "");
        const std::vector<std::string> parameters = lens.parameterNames();
        // Fatal on purpose: the next check reads the first four names, which is out of bounds on a
        // shorter list.
        ASSERT_GE(parameters.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(parameters.begin(), parameters.begin() + 4),
                  (std::vector<std::string>{"fx", "fy", "cx", "cy"}));
        // Fitted to corners exactly when the program's own fit can take it.
        EXPECT_EQ(lens.abilities().fitsCorners, lens.cornerProjection() != nullptr);
        // An implication: a model the library can fit must also count as fitted to corners, but a
        // model fitted to corners need not be one the library fits.
        EXPECT_TRUE(!lens.libraryFits() || lens.abilities().fitsCorners);
        if (lens.cornerProjection()) {
            EXPECT_EQ(static_cast<std::size_t>(lens.cornerProjection()->termCount()), lens.termCount());
        }
        const LensSpellings spellings = lens.spellings();
        // For each of the five outside formats a model gives either a name, and then no missing
        // text, or a missing text that is not empty. Giving both or neither fails.
        for (const Spelling& spelling : {spellings.openCv, spellings.ros, spellings.kalibr, spellings.colmap,
                                         spellings.mrcal})
            EXPECT_TRUE(spelling.name ? !spelling.missing : spelling.missing && *spelling.missing);
        // A null pointer fails here, so each method must be able to build a model from a lens
        // filled in by sampleLens().
        EXPECT_TRUE(lens.model(sampleLens(method)));
    }
    EXPECT_EQ(parseMethodName("double-sphere"), kMethodDoubleSphere);
    // Names are matched with their case, and an unknown name gives -1.
    EXPECT_EQ(parseMethodName("Zhang"), -1);
    EXPECT_EQ(methodNameList("|"), "zhang|fov|rational|fisheye|double-sphere");
    // The buttons' modes keep their models; the lens row offers the others
    // that are fitted to corners.
    EXPECT_EQ(std::string(methodName(0)), "zhang");
    EXPECT_EQ(std::string(methodName(1)), "fov");
    EXPECT_EQ(lensRowMethods(), (std::vector<int>{kMethodRational, kMethodFisheye, kMethodDoubleSphere}));
}

// Every model's hand-written or library derivatives against central
// differences, by the point and by each parameter.
TEST(LensModels, DerivativesMatchCentralDifferences)
{
    for (int method : lensMethodIds()) {
        SCOPED_TRACE(methodName(method));
        // The unchanged lens is the centre of the differences; moved() below works on copies of
        // it.
        const FittedLens lens = sampleLens(method);
        const std::unique_ptr<LensModel> model = lensModelOf(lens);
        ASSERT_TRUE(model);
        for (const cv::Vec3d& point : kPoints) {
            // The second argument asks for the derivatives. The shifted calls below pass false
            // because they need only pixels.
            const LensModel::Projection at = model->project({point}, true);
            ASSERT_TRUE(at.mapped[0]) << point;
            const cv::Matx23d numeric = numeric_diff::centralDifference(
                [&](const cv::Vec3d& p) { return model->project({p}, false).pixels[0]; }, point, 1e-6);
            EXPECT_MATX_NEAR(cv::Matx23d(at.d_uv_d_point), numeric, 1e-5, 1e-6) << point;
            // FOV's parameters are its own fractions; the others move with
            // the result's parameters, fx fy cx cy and the terms.
            if (method == kMethodFov)
                continue;
            // The columns follow lens.parameters: 0 to 3 are fx, fy, cx, cy, and column j from 4
            // on is distortion[j - 4].
            for (int j = 0; j < at.d_uv_d_params.cols; ++j) {
                // The first four parameters are in the hundreds, the terms at most 0.59 in size,
                // so the terms need a much smaller step to stay within the range where the
                // projection is nearly linear.
                const double step = j < 4 ? 1e-3 : 1e-6;
                // Projects the point with parameter j moved by the given amount. The move is made
                // in parameters and again in cameraMatrix or distortion, so the result does not
                // depend on which copy the model reads.
                auto moved = [&](double by) {
                    FittedLens shifted = lens;
                    shifted.parameters[j] += by;
                    if (j < 4)
                        shifted.cameraMatrix = cv::Matx33d(shifted.parameters[0], 0, shifted.parameters[2], 0,
                                                           shifted.parameters[1], shifted.parameters[3], 0, 0, 1);
                    else
                        shifted.distortion[j - 4] += by;
                    return lensModelOf(shifted)->project({point}, false).pixels[0];
                };
                // The central difference (f(+h) - f(-h)) / 2h; for h = 1e-3 the factor is 500.
                const cv::Vec2d numericColumn = (moved(step) - moved(-step)) * (0.5 / step);
                // With a single point the derivative has two rows, u in row 0 and v in row 1.
                const cv::Vec2d analytic(at.d_uv_d_params.at<double>(0, j), at.d_uv_d_params.at<double>(1, j));
                EXPECT_MATX_NEAR(analytic, numericColumn, 1e-5, 1e-6) << lens.parameterNames[j] << " at " << point;
            }
        }
    }
}

// The program's own corner fit takes each model's projection of turned
// board points with the derivatives by the intrinsics and by the pose (a
// turn on the left, then the translation): checked the same way.
TEST(LensModels, CornerProjectionDerivativesMatchCentralDifferences)
{
    // The points count as already rotated, so project() is left with the translation. With z = 300
    // added their depths are 305, 290 and 300, well in front of the camera. The last point is the
    // board's origin, which a turn cannot move, so its derivatives by the turn must be zero.
    const cv::Mat turned = (cv::Mat_<cv::Vec3d>(3, 1) << cv::Vec3d(-40, 30, 5), cv::Vec3d(60, -20, -10),
                            cv::Vec3d(0, 0, 0));
    const cv::Vec3d translation(10.0, -5.0, 300.0);
    for (int method : lensMethodIds()) {
        const CornerProjection* projection = lensMethod(method).cornerProjection();
        // A null projection means the model is not fitted to corners, so there is nothing to
        // compare.
        if (!projection)
            continue;
        SCOPED_TRACE(methodName(method));
        const FittedLens lens = sampleLens(method);
        std::vector<double> intrinsics = {lens.parameters[0], lens.parameters[1], lens.parameters[2],
                                          lens.parameters[3]};
        // The fit's intrinsics are fx fy cx cy followed by the distortion terms, which is why the
        // derivative must have 4 + termCount() columns.
        intrinsics.insert(intrinsics.end(), lens.distortion.begin(), lens.distortion.end());
        cv::Mat projected, dIntrinsics, dPose;
        projection->project(intrinsics, turned, translation, projected, &dIntrinsics, &dPose);
        ASSERT_EQ(dIntrinsics.cols, 4 + projection->termCount());
        ASSERT_EQ(dPose.cols, 6);
        // Returns the pixels as one column u0, v0, u1, v1 and so on, the row order of the
        // derivative matrices, so that a difference of two calls can be compared with a column
        // directly.
        auto pixelsAt = [&](const std::vector<double>& p, const cv::Mat& points, const cv::Vec3d& t) {
            cv::Mat out;
            projection->project(p, points, t, out, nullptr, nullptr);
            return cv::Mat(out.reshape(1, 2 * out.rows));
        };
        for (int j = 0; j < dIntrinsics.cols; ++j) {
            const double step = j < 4 ? 1e-3 : 1e-6;
            std::vector<double> plus = intrinsics, minus = intrinsics;
            plus[j] += step;
            minus[j] -= step;
            const cv::Mat numeric = (pixelsAt(plus, turned, translation) - pixelsAt(minus, turned, translation)) /
                                    (2.0 * step);
            // The tolerance grows with the column: if the largest entry is 99, a gap of up to 1e-3
            // passes, while a column of zeros must match within 1e-5.
            EXPECT_LT(cv::norm(numeric, dIntrinsics.col(j), cv::NORM_INF), 1e-5 * (1.0 + cv::norm(numeric, cv::NORM_INF)))
                << "intrinsic " << j;
        }
        for (int j = 0; j < 6; ++j) {
            const double step = 1e-6;
            auto moved = [&](double by) {
                // Columns 0 to 2 are the turn and 3 to 5 the translation; j = 4, for example,
                // moves the y offset and leaves the rotation at zero.
                cv::Vec3d rotation(0, 0, 0), offset(0, 0, 0);
                (j < 3 ? rotation : offset)[j % 3] = by;
                cv::Matx33d R;
                cv::Rodrigues(rotation, R);
                cv::Mat points;
                cv::transform(turned, points, R);
                // The small turn is applied to the points before the translation is added, so it
                // pivots about the board's origin and not about the camera.
                return pixelsAt(intrinsics, points, translation + offset);
            };
            const cv::Mat numeric = (moved(step) - moved(-step)) / (2.0 * step);
            EXPECT_LT(cv::norm(numeric, dPose.col(j), cv::NORM_INF), 1e-5 * (1.0 + cv::norm(numeric, cv::NORM_INF)))
                << "pose " << j;
        }
    }
}

// The double sphere's closed forms against the paper's formulas written out
// apart (tests/support/LensTruth): the same pixel for a point, the same
// direction for a pixel, beyond 90 degrees from the axis too, and the
// pinhole when ξ = 0 and α = 0.
TEST(LensModels, DoubleSphereProjectsAndUnprojectsAsItsFormulasSay)
{
    const DoubleSphereTruth truth;
    const RenderLens render = doubleSphereRenderLens(truth);
    FittedLens lens = sampleLens(kMethodDoubleSphere);
    // The truth's numbers replace those of sampleLens() in all three places: matrix, parameters
    // and distortion.
    lens.cameraMatrix = cv::Matx33d(truth.fx, 0, truth.cx, 0, truth.fy, truth.cy, 0, 0, 1);
    lens.parameters = {truth.fx, truth.fy, truth.cx, truth.cy, truth.xi, truth.alpha};
    lens.distortion = {truth.xi, truth.alpha};
    const std::unique_ptr<LensModel> model = lensModelOf(lens);
    ASSERT_TRUE(lensMethod(kMethodDoubleSphere).abilities().seesBehind);

    int behind = 0, compared = 0;
    // Theta takes 32 values from 0 to 3.1 and phi 9 from 0 to 5.6, so 288 directions run from
    // straight ahead to almost straight behind.
    for (double theta = 0.0; theta < CV_PI; theta += 0.1)
        for (double phi = 0.0; phi < 2.0 * CV_PI; phi += 0.7) {
            // A unit vector. It is projected at three times its length, and the direction that
            // comes back is normalised before the comparison, so distance must not matter.
            const cv::Vec3d point(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
            cv::Vec2d expected;
            const bool mapped = render.project(point * 3.0, expected);
            const LensModel::Projection projected = model->project({point * 3.0}, false);
            // Both sides must also agree on which directions have no pixel; those are then
            // skipped.
            ASSERT_EQ(projected.mapped[0], mapped) << "theta " << theta;
            if (!mapped)
                continue;
            ++compared;
            EXPECT_LT(cv::norm(projected.pixels[0] - expected), 1e-9);
            std::vector<cv::Vec3d> directions;
            std::vector<bool> unprojected;
            model->unproject({projected.pixels[0]}, directions, unprojected);
            ASSERT_TRUE(unprojected[0]) << "theta " << theta;
            EXPECT_LT(cv::norm(cv::normalize(directions[0]) - point), 1e-9) << "theta " << theta;
            behind += point[2] <= 0.0 ? 1 : 0;
        }
    EXPECT_GT(behind, 10);  // the lens sees past 90 degrees, and those are checked too
    // Guards against a loop that passes by skipping: more than 150 of the 288 directions must have
    // been compared.
    EXPECT_GT(compared, 150);

    // With both terms zero the double sphere's denominator is just z, which is the pinhole. The
    // points in kPoints all have positive z, so cv::projectPoints can serve as the reference.
    lens.distortion = {0.0, 0.0};
    lens.parameters[4] = lens.parameters[5] = 0.0;
    std::vector<cv::Point2d> pinhole;
    const std::vector<cv::Point3d> points(kPoints.begin(), kPoints.end());
    cv::projectPoints(points, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), lens.cameraMatrix, cv::noArray(), pinhole);
    const LensModel::Projection projected = lensModelOf(lens)->project(kPoints, false);
    for (std::size_t k = 0; k < kPoints.size(); ++k)
        EXPECT_LT(cv::norm(projected.pixels[k] - cv::Vec2d(pinhole[k].x, pinhole[k].y)), 1e-9);
}
