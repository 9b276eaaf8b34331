/*
 * Checks RigidTransform::exponential and compose against independent references: a power series of
 * 4 x 4 matrices, OpenCV's own rotation from a vector, values worked by hand and a numeric
 * derivative. Twists keep the translation τ in elements 0 to 2 and the rotation ω in 3 to 5, and
 * the references depend on that order.
 */
#include "fov/RigidTransform.h"

#include "tests/support/NumericDiff.h"

#include <gtest/gtest.h>
#include <opencv2/core/affine.hpp>

#include <algorithm>
#include <cmath>

namespace {

// The bottom row stays 0 0 0 1 from eye(), which makes the product of two such matrices chain the
// transforms.
cv::Matx44d homogeneous(const RigidTransform& transform)
{
    cv::Matx44d m = cv::Matx44d::eye();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            m(r, c) = transform.rotation(r, c);
        m(r, 3) = transform.translation[r];
    }
    return m;
}

// exp of the 4 x 4 twist matrix [[ω]x τ; 0 0] by its power series, summed
// until the terms vanish: a reference that shares nothing with the closed
// forms under test. Converges fast for |ω| <= π and |τ| of a few units.
cv::Matx44d seriesExponential(const Twist& twist)
{
    cv::Matx44d generator = cv::Matx44d::zeros();
    generator(0, 1) = -twist[5];
    generator(0, 2) = twist[4];
    generator(1, 0) = twist[5];
    generator(1, 2) = -twist[3];
    generator(2, 0) = -twist[4];
    generator(2, 1) = twist[3];
    generator(0, 3) = twist[0];
    generator(1, 3) = twist[1];
    generator(2, 3) = twist[2];
    cv::Matx44d sum = cv::Matx44d::eye();
    cv::Matx44d term = cv::Matx44d::eye();
    for (int k = 1; k < 60; ++k) {
        // term becomes generator^k / k!: at k = 3 the square over 2 turns into the cube over 6.
        // For a turn of π the last term, k = 59, is near 1e-51, far below rounding.
        term = term * generator * (1.0 / k);
        sum += term;
    }
    return sum;
}

// The branch follows from the last three numbers: 0.6e-4, -0.7e-4 and 0.3e-4 give θ² = 0.94e-8.
// The axis (2, 3, 6) / 7 has length 1, since 4 + 9 + 36 = 49, so scaling it by π gives a half
// turn.
struct TwistCase {
    const char* name;
    Twist twist;
};

// One case per branch of θ²: below 1e-8, between 1e-8 and 1e-6, above; plus
// rotations of exactly 0, 1e-5 and π.
const TwistCase kTwists[] = {
    {"zero", Twist(0, 0, 0, 0, 0, 0)},
    {"pure translation", Twist(0.3, -2.0, 5.0, 0, 0, 0)},
    {"rotation 1e-5, first-order branch", Twist(1.0, 2.0, -3.0, 1e-5, 0, 0)},
    {"theta^2 just under 1e-8", Twist(1.0, 2.0, 3.0, 0.6e-4, -0.7e-4, 0.3e-4)},
    {"theta^2 between 1e-8 and 1e-6", Twist(-1.0, 0.5, 2.0, 3e-4, 4e-4, -2e-4)},
    {"theta^2 just under 1e-6", Twist(2.0, -1.0, 0.5, 0.0, 0.0, 0.99e-3)},
    {"theta^2 at 1e-6, closed form", Twist(2.0, -1.0, 0.5, 0.0, 1e-3, 0.0)},
    {"moderate rotation", Twist(0.5, 0.2, -0.1, 0.3, -0.4, 0.5)},
    {"rotation by pi about a skew axis", Twist(1.0, -2.0, 0.5, CV_PI * 2.0 / 7.0,
                                                  CV_PI * 3.0 / 7.0, CV_PI * 6.0 / 7.0)},
};

TEST(RigidTransformTest, ExponentialMatchesPowerSeriesInEveryBranch)
{
    for (const TwistCase& c : kTwists) {
        SCOPED_TRACE(c.name);
        const RigidTransform transform = RigidTransform::exponential(c.twist);
        const cv::Matx44d reference = seriesExponential(c.twist);
        const cv::Matx33d referenceRotation = reference.get_minor<3, 3>(0, 0);
        const cv::Vec3d referenceTranslation(reference(0, 3), reference(1, 3), reference(2, 3));
        EXPECT_MATX_NEAR(transform.rotation, referenceRotation, 1e-12, 1e-15);

        // Below θ² = 1e-8 the translation keeps only its first-order term;
        // the one left out is (θ² / 6) |τ| at most.
        const cv::Vec3d tau(c.twist[0], c.twist[1], c.twist[2]);
        const cv::Vec3d omega(c.twist[3], c.twist[4], c.twist[5]);
        const double thetaSq = omega.dot(omega);
        // The limit here must match the one inside exponential. With θ² = 0.94e-8 and |τ| = √14 =
        // 3.74 the bound is 5.9e-9, far above the 1e-14 floor used below.
        const double truncation = thetaSq < 1e-8 ? thetaSq * cv::norm(tau) / 6.0 : 0.0;
        EXPECT_MATX_NEAR(transform.translation, referenceTranslation, 1e-12,
                         std::max(1e-14, 1.01 * truncation));

        // A proper rotation, to rounding, about the axis ω by |ω|.
        EXPECT_MATX_NEAR(transform.rotation * transform.rotation.t(), cv::Matx33d::eye(), 0.0,
                         1e-14);
        // A reflection also passes the orthogonality check above; its determinant of -1 fails
        // here.
        EXPECT_NEAR(cv::determinant(transform.rotation), 1.0, 1e-14);
        EXPECT_MATX_NEAR(transform.rotation, cv::Affine3d(omega).rotation(), 0.0, 1e-14);
    }
}

TEST(RigidTransformTest, ExponentialOfZeroAndOfPureTranslation)
{
    const RigidTransform identity = RigidTransform::exponential(Twist::all(0.0));
    // Exact equality: at ω = 0 nothing may divide by θ or leave a rounding error.
    EXPECT_EQ(identity.rotation, cv::Matx33d::eye());
    EXPECT_EQ(identity.translation, cv::Vec3d(0, 0, 0));

    const RigidTransform shift = RigidTransform::exponential(Twist(0.3, -2.0, 5.0, 0, 0, 0));
    EXPECT_EQ(shift.rotation, cv::Matx33d::eye());
    EXPECT_EQ(shift.translation, cv::Vec3d(0.3, -2.0, 5.0));
}

TEST(RigidTransformTest, QuarterTurnAboutZ)
{
    // Turning while moving mixes x and y, so the translation is not (1, 2, 3). With sin θ / θ = (1
    // - cos θ) / θ = 2 / π = 0.63662, x = 0.63662 * (1 - 2) and y = 0.63662 * (1 + 2), while z,
    // along the axis, stays 3.
    const RigidTransform t = RigidTransform::exponential(Twist(1, 2, 3, 0, 0, CV_PI / 2));
    const cv::Matx33d quarterTurn(0, -1, 0, 1, 0, 0, 0, 0, 1);
    EXPECT_MATX_NEAR(t.rotation, quarterTurn, 0.0, 1e-15);
    EXPECT_MATX_NEAR(t.translation, cv::Vec3d(-0.636620, 1.909859, 3.0), 0.0, 1e-6);
}

TEST(RigidTransformTest, ComposeAppliesSecondArgumentFirst)
{
    const RigidTransform a = RigidTransform::exponential(Twist(0.5, -1.0, 2.0, 0.2, -0.3, 0.4));
    const RigidTransform b = RigidTransform::exponential(Twist(-2.0, 0.7, 1.0, -0.9, 0.1, 1.3));
    const RigidTransform ab = compose(a, b);
    EXPECT_MATX_NEAR(homogeneous(ab), homogeneous(a) * homogeneous(b), 1e-15, 1e-15);

    const cv::Vec3d p(0.3, -4.0, 2.5);
    const cv::Vec3d viaB = b.rotation * p + b.translation;
    const cv::Vec3d thenA = a.rotation * viaB + a.translation;
    EXPECT_MATX_NEAR(ab.rotation * p + ab.translation, thenA, 1e-15, 1e-14);

    const RigidTransform identity;
    // Zero tolerance: a default-constructed transform must be the exact identity. The measurement
    // tests lean on this when they set only a pose's translation.
    EXPECT_MATX_NEAR(homogeneous(compose(identity, a)), homogeneous(a), 0.0, 0.0);
    EXPECT_MATX_NEAR(homogeneous(compose(a, identity)), homogeneous(a), 0.0, 0.0);
}

// The generators behind the pose Jacobian: near δ = 0, exponential(δ) moves
// a point P by τ + ω × P.
TEST(RigidTransformTest, ExponentialDerivativeAtZeroIsTheGenerators)
{
    const cv::Vec3d p(0.7, -1.2, 3.0);
    const auto moved = [&](const Twist& delta) {
        const RigidTransform t = RigidTransform::exponential(delta);
        return cv::Vec3d(t.rotation * p + t.translation);
    };
    // A rotation step of 1e-5 gives θ² = 1e-10, so this differentiates the branch below 1e-8.
    const cv::Matx<double, 3, 6> numeric = centralDifference(moved, Twist::all(0.0), 1e-5);
    // Columns are τ, then ω. Column 3, a turn about x, is (1, 0, 0) × p = (0, -p[2], p[1]) = (0,
    // -3, -1.2).
    const cv::Matx<double, 3, 6> expected({1.0, 0.0, 0.0, 0.0, p[2], -p[1],
                                           0.0, 1.0, 0.0, -p[2], 0.0, p[0],
                                           0.0, 0.0, 1.0, p[1], -p[0], 0.0});
    EXPECT_MATX_NEAR(numeric, expected, 1e-8, 1e-9);
}

}  // namespace
