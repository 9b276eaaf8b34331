#include "fov/FovCamera.h"

#include "tests/support/NumericDiff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Central-difference step for plane points (depth-normalised units): small
// enough to stay clear of the 0.001 and 0.01 switches in every case below,
// large enough that rounding of pixel values near 1000 stays below 1e-9.
constexpr double planeStep = 1e-6;
// Analytic point Jacobian against the central difference.
constexpr double pointJacobianRel = 1e-6;
constexpr double pointJacobianAbs = 1e-6;  // pixels per plane unit
// Below a = 0.01 the factor's derivative is dropped on purpose; the entries
// it would add are of size (2/3)(r·distTan)² · focal < 1e-4 · focal there.
constexpr double constantFactorZoneRel = 1e-4;

bool bitIdentical(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <int N>
bool bitIdentical(const cv::Vec<double, N>& a, const cv::Vec<double, N>& b)
{
    return std::memcmp(a.val, b.val, sizeof a.val) == 0;
}

// A camera away from every symmetry: fx != fy, off-centre principal point,
// non-square picture.
FovCamera skewedCamera(double w)
{
    FovCamera camera;
    camera.fx = 0.61;
    camera.fy = 0.83;
    camera.cx = 0.47;
    camera.cy = 0.53;
    camera.w = w;
    camera.imageSize = cv::Vec2d(800.0, 600.0);
    camera.recompute();
    return camera;
}

cv::Vec2d atRadius(double r, double angle = 0.7) { return {r * std::cos(angle), r * std::sin(angle)}; }

// A worked number printed to the digit of size unit, rounded.
void expectDigits(double value, double printed, double unit, const char* what)
{
    EXPECT_NEAR(value, printed, 0.5 * unit) << what;
}

}  // namespace

TEST(FovCamera, DefaultsOn640x480GiveTheWorkedNumbers)
{
    FovCamera camera;
    EXPECT_EQ(camera.fx, 0.5);
    EXPECT_EQ(camera.fy, 0.75);
    EXPECT_EQ(camera.cx, 0.5);
    EXPECT_EQ(camera.cy, 0.5);
    EXPECT_EQ(camera.w, 0.1);
    EXPECT_EQ(camera.imageSize, cv::Vec2d(640.0, 480.0));

    EXPECT_EQ(camera.focalPx, cv::Vec2d(320.0, 360.0));
    EXPECT_EQ(camera.centrePx, cv::Vec2d(319.5, 239.5));
    EXPECT_EQ(camera.invFocalPx, cv::Vec2d(1.0 / 320.0, 1.0 / 360.0));
    EXPECT_EQ(camera.wInForce, 0.1);
    EXPECT_EQ(camera.invW, 10.0);
    EXPECT_EQ(camera.distortionOn, 1.0);
    expectDigits(camera.distTan, 0.1000834, 1e-7, "distTan");
    EXPECT_DOUBLE_EQ(camera.invDistTan, 1.0 / camera.distTan);
    expectDigits(camera.largestRadius, 1.206664, 1e-6, "largestRadius");
    expectDigits(camera.radiusLimit, 1.809996, 1e-6, "radiusLimit");
    EXPECT_DOUBLE_EQ(camera.radiusLimit, 1.5 * camera.largestRadius);

    const cv::Vec2d pixel = camera.planeToImage(cv::Vec2d(0.5, 0.25));
    expectDigits(pixel[0], 479.4667, 1e-4, "u");
    expectDigits(pixel[1], 329.4813, 1e-4, "v");
    expectDigits(camera.lastFactor, 0.999792, 1e-6, "lastFactor");
    EXPECT_FALSE(camera.lastOutOfRange);
    EXPECT_EQ(camera.lastImagePoint, pixel);
    EXPECT_EQ(camera.lastPlanePoint, cv::Vec2d(0.5, 0.25));
    EXPECT_DOUBLE_EQ(camera.lastRadius, std::sqrt(0.3125));
    EXPECT_EQ(camera.lastDistortedPoint,
              cv::Vec2d(camera.lastFactor * 0.5, camera.lastFactor * 0.25));
}

TEST(FovCamera, RecomputeWithZeroWIsAPinhole)
{
    FovCamera camera = skewedCamera(0.0);
    EXPECT_EQ(camera.distTan, 0.0);
    EXPECT_EQ(camera.invW, 0.0);
    EXPECT_EQ(camera.distortionOn, 0.0);
    EXPECT_EQ(camera.wInForce, 0.0);
    // Undistorted and distorted radius coincide: only the pinhole geometry.
    const double gx = 0.53 / 0.61, gy = 0.53 / 0.83;
    EXPECT_DOUBLE_EQ(camera.largestRadius, std::sqrt(gx * gx + gy * gy));

    for (const cv::Vec2d& p : {cv::Vec2d(0.0004, -0.0002), cv::Vec2d(0.003, 0.004), cv::Vec2d(-1.1, 0.6)}) {
        const cv::Vec2d pixel = camera.planeToImage(p);
        EXPECT_EQ(camera.lastFactor, 1.0);
        EXPECT_MATX_NEAR(camera.jacobianByPlanePoint(), cv::Matx22d(camera.focalPx[0], 0.0, 0.0, camera.focalPx[1]),
                         1e-15, 0.0);
        const cv::Matx<double, 2, 5> byParameters = camera.jacobianByParameters();
        EXPECT_EQ(byParameters(0, 4), 0.0);
        EXPECT_EQ(byParameters(1, 4), 0.0);
        // Also inside the 0.01 zone, where the unprojection takes the point as undistorted.
        EXPECT_MATX_NEAR(camera.imageToPlane(pixel), p, 1e-12, 1e-14);
    }
}

TEST(FovCamera, PrincipalPointIsTheImageOfTheAxis)
{
    FovCamera camera = skewedCamera(0.4);
    EXPECT_EQ(camera.planeToImage(cv::Vec2d(0.0, 0.0)), camera.centrePx);
    EXPECT_EQ(camera.lastFactor, 1.0);
    EXPECT_EQ(camera.imageToPlane(camera.centrePx), cv::Vec2d(0.0, 0.0));
    EXPECT_EQ(camera.lastFactor, 1.0);
}

TEST(FovCamera, SmallRadiusSwitches)
{
    FovCamera camera = skewedCamera(0.9);
    const double formulaFactorNearZero = camera.distTan / camera.w;  // limit of atan(r T) / (w r)

    // Projection: factor 1 strictly below r = 0.001, the arctangent formula from there on.
    const double justBelow = std::nextafter(0.001, 0.0);
    camera.planeToImage(cv::Vec2d(justBelow, 0.0));
    EXPECT_EQ(camera.lastFactor, 1.0);
    camera.planeToImage(cv::Vec2d(0.001, 0.0));
    EXPECT_DOUBLE_EQ(camera.lastFactor, std::atan(0.001 * camera.distTan) / (0.9 * 0.001));
    EXPECT_NEAR(camera.lastFactor, formulaFactorNearZero, 1e-6);

    // Unprojection: a distorted point within 0.01 of the principal point comes
    // back unchanged, one beyond is undistorted.
    const cv::Vec2d inside(camera.centrePx[0] + 0.0099 * camera.focalPx[0], camera.centrePx[1]);
    const cv::Vec2d plane = camera.imageToPlane(inside);
    EXPECT_EQ(camera.lastFactor, 1.0);
    EXPECT_NEAR(plane[0], 0.0099, 1e-15);
    EXPECT_EQ(camera.lastDistortedPoint, plane);
    const cv::Vec2d beyond(camera.centrePx[0] + 0.0101 * camera.focalPx[0], camera.centrePx[1]);
    camera.imageToPlane(beyond);
    EXPECT_NEAR(camera.lastPlanePoint[0], std::tan(0.0101 * 0.9) / camera.distTan, 1e-15);
    EXPECT_NEAR(camera.lastFactor, 0.0101 / camera.lastRadius, 1e-14);
}

TEST(FovCamera, OutOfRangeOnlyBeyondTheLimit)
{
    FovCamera camera;
    const double limit = camera.radiusLimit;
    camera.planeToImage(cv::Vec2d(limit, 0.0));
    EXPECT_FALSE(camera.lastOutOfRange);
    const double justBeyond = std::nextafter(limit, HUGE_VAL);
    const cv::Vec2d pixel = camera.planeToImage(cv::Vec2d(0.0, justBeyond));
    EXPECT_TRUE(camera.lastOutOfRange);
    EXPECT_DOUBLE_EQ(pixel[1], camera.centrePx[1] + camera.focalPx[1] * std::atan(justBeyond * camera.distTan) / camera.w);
    EXPECT_EQ(pixel[0], camera.centrePx[0]);

    // The unprojection leaves the flag alone.
    camera.imageToPlane(camera.centrePx);
    EXPECT_TRUE(camera.lastOutOfRange);
    camera.planeToImage(cv::Vec2d(0.1, 0.1));
    EXPECT_FALSE(camera.lastOutOfRange);
}

TEST(FovCamera, PointJacobianMatchesCentralDifferences)
{
    // Radii on both sides of 0.001 (projection switch) and 0.01 (derivative switch).
    const double radii[] = {0.0, 0.0005, 0.00098, 0.00102, 0.0098, 0.0102, 0.3, 1.2};
    for (double w : {0.0, 1e-6, 1e-2, 0.9}) {
        FovCamera camera = skewedCamera(w);
        for (double r : radii) {
            SCOPED_TRACE(testing::Message() << "w = " << w << ", r = " << r);
            const cv::Vec2d p = atRadius(r);
            const cv::Matx22d numeric = centralDifference(
                [&camera](const cv::Vec2d& q) { return camera.planeToImage(q); }, p, planeStep);
            camera.planeToImage(p);
            const cv::Matx22d analytic = camera.jacobianByPlanePoint();
            const bool constantFactor = camera.distortionOn * r < 0.01;
            if (constantFactor)
                EXPECT_MATX_NEAR(analytic, numeric, constantFactorZoneRel,
                                 constantFactorZoneRel * camera.focalPx[1]);
            else
                EXPECT_MATX_NEAR(analytic, numeric, pointJacobianRel, pointJacobianAbs);
        }
    }
}

TEST(FovCamera, ParameterJacobianIsAForwardDifferenceThatRestoresTheCamera)
{
    // u and v are linear in fx, fy, cx, cy, so there the forward step is exact
    // up to rounding. In w the forward step 0.001 leaves an error of
    // 0.0005 · d²u/dw² (0.5 % of the derivative near w = 0.1), so that column
    // is held to a bound made from the second difference.
    constexpr double linearColumnsRel = 1e-7;
    constexpr double linearColumnsAbs = 1e-6;  // pixels per unit
    constexpr double forwardStep = 0.001;
    constexpr double centralStep = 1e-6;
    for (double w : {0.0, 0.1, 0.9}) {
        for (const cv::Vec2d& p : {atRadius(0.0005), atRadius(0.02, 2.5), atRadius(0.4, -1.0), atRadius(1.1, 3.5)}) {
            SCOPED_TRACE(testing::Message() << "w = " << w << ", p = " << p);
            FovCamera camera = skewedCamera(w);
            const FovCamera before = camera;
            camera.planeToImage(p);
            const cv::Matx<double, 2, 5> analytic = camera.jacobianByParameters();

            auto projectWith = [&](const cv::Vec<double, 5>& parameters) {
                FovCamera moved = before;
                moved.fx = parameters[0];
                moved.fy = parameters[1];
                moved.cx = parameters[2];
                moved.cy = parameters[3];
                moved.w = parameters[4];
                moved.recompute();
                return moved.planeToImage(p);
            };
            const cv::Vec<double, 5> at(before.fx, before.fy, before.cx, before.cy, before.w);
            const cv::Matx<double, 2, 5> numeric = centralDifference(projectWith, at, centralStep);
            EXPECT_MATX_NEAR((analytic.get_minor<2, 4>(0, 0)), (numeric.get_minor<2, 4>(0, 0)),
                             linearColumnsRel, linearColumnsAbs);
            if (w == 0.0) {
                // No derivative by w while it is 0, so w cannot leave 0.
                EXPECT_EQ(analytic(0, 4), 0.0);
                EXPECT_EQ(analytic(1, 4), 0.0);
            } else {
                cv::Vec<double, 5> up = at, down = at;
                up[4] += forwardStep;
                down[4] -= forwardStep;
                const cv::Vec2d secondByW =
                    (projectWith(up) - 2.0 * projectWith(at) + projectWith(down)) / (forwardStep * forwardStep);
                for (int row = 0; row < 2; ++row)
                    EXPECT_NEAR(analytic(row, 4), numeric(row, 4),
                                0.6 * forwardStep * std::abs(secondByW[row]) + 1e-6)
                        << "row " << row;
            }

            // Parameters bit for bit; derived fields as well.
            EXPECT_TRUE(bitIdentical(cv::Vec<double, 5>(camera.fx, camera.fy, camera.cx, camera.cy, camera.w), at));
            EXPECT_TRUE(bitIdentical(camera.focalPx, before.focalPx));
            EXPECT_TRUE(bitIdentical(camera.centrePx, before.centrePx));
            EXPECT_TRUE(bitIdentical(camera.distTan, before.distTan));
            EXPECT_TRUE(bitIdentical(camera.radiusLimit, before.radiusLimit));
            EXPECT_TRUE(bitIdentical(camera.wInForce, before.wInForce));
        }
    }
}

TEST(FovCamera, ParameterJacobianRestoresParametersThatDoNotRoundTrip)
{
    // Just below a power of two, p + 0.001 - 0.001 != p in doubles: subtracting
    // the step back would drift the camera by an ulp per call.
    const cv::Vec<double, 5> parameters(0.12457192251378933, 0.7, 0.49957236960358603,
                                        0.49931976280919804, 0.12438430897051451);
    for (int k : {0, 2, 3, 4})
        ASSERT_NE(parameters[k] + 0.001 - 0.001, parameters[k]);
    FovCamera camera;
    camera.fx = parameters[0];
    camera.fy = parameters[1];
    camera.cx = parameters[2];
    camera.cy = parameters[3];
    camera.w = parameters[4];
    camera.recompute();
    for (int call = 0; call < 3; ++call) {
        camera.planeToImage(cv::Vec2d(0.2, -0.1));
        camera.jacobianByParameters();
    }
    EXPECT_TRUE(bitIdentical(cv::Vec<double, 5>(camera.fx, camera.fy, camera.cx, camera.cy, camera.w), parameters));
}

TEST(FovCamera, UnprojectionInvertsProjectionOutsideTheLinearZone)
{
    for (double w : {0.0, 0.1, 0.9}) {
        FovCamera camera = skewedCamera(w);
        const double limit = camera.radiusLimit;
        int tried = 0, skipped = 0;
        double worst = 0.0;
        for (double x = -limit; x <= limit; x += limit / 20.0) {
            for (double y = -limit; y <= limit; y += limit / 20.0) {
                const cv::Vec2d p(x, y);
                if (std::hypot(x, y) > limit)
                    continue;
                ++tried;
                camera.planeToImage(p);
                if (!(cv::norm(camera.lastDistortedPoint) > 0.01)) {
                    ++skipped;
                    continue;
                }
                const cv::Vec2d back = camera.imageToPlane(camera.lastImagePoint);
                worst = std::max(worst, cv::norm(back - p) / std::max(1.0, cv::norm(p)));
            }
        }
        SCOPED_TRACE(testing::Message() << "w = " << w);
        EXPECT_GT(tried, 1000);
        EXPECT_LE(skipped, 2);
        EXPECT_LT(worst, 1e-12);
    }
}

TEST(FovCamera, ProjectionInvertsUnprojectionOverThePicture)
{
    for (double w : {0.0, 0.1, 0.9}) {
        FovCamera camera = skewedCamera(w);
        int tried = 0, skipped = 0;
        double worst = 0.0;
        for (double u = -0.5; u <= 799.5; u += 16.0) {
            for (double v = -0.5; v <= 599.5; v += 16.0) {
                ++tried;
                const cv::Vec2d plane = camera.imageToPlane(cv::Vec2d(u, v));
                if (!(cv::norm(camera.lastDistortedPoint) > 0.01)) {
                    ++skipped;
                    continue;
                }
                const cv::Vec2d pixel = camera.planeToImage(plane);
                EXPECT_FALSE(camera.lastOutOfRange);
                worst = std::max(worst, cv::norm(pixel - cv::Vec2d(u, v)));
            }
        }
        SCOPED_TRACE(testing::Message() << "w = " << w);
        EXPECT_GT(tried, 1500);
        EXPECT_LE(skipped, 4);
        EXPECT_LT(worst, 1e-9);
    }
}
