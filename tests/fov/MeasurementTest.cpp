/*
 * Checks measureView, which turns the corners of a view into measurements holding an error and two
 * derivatives. Expected values come from projectCorner, a plain projection written here,
 * differentiated numerically for the pose. A projection leaves state in the camera that
 * jacobianByParameters() then reads, so the error and skip tests project through a second camera
 * with the same parameters.
 */
#include "fov/Measurement.h"

#include "tests/support/NumericDiff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

GridCorner cornerAt(int gx, int gy, const cv::Vec2d& imagePos)
{
    GridCorner corner;
    corner.gridPos = cv::Vec2i(gx, gy);
    corner.imagePos = imagePos;
    return corner;
}

FovCamera cameraWithW(double w)
{
    FovCamera camera;
    camera.fx = 0.55;
    camera.fy = 0.72;
    camera.cx = 0.51;
    camera.cy = 0.49;
    camera.w = w;
    camera.recompute();
    return camera;
}

// Takes grid steps as board units in the plane z = 0. Nothing guards the division by depth, so
// callers pass only corners with a usable depth.
cv::Vec2d projectCorner(FovCamera& camera, const RigidTransform& camFromBoard,
                        const GridCorner& corner)
{
    const cv::Vec3d p = camFromBoard.rotation * cv::Vec3d(corner.gridPos[0], corner.gridPos[1], 0.0) +
                        camFromBoard.translation;
    return camera.planeToImage(cv::Vec2d(p[0] / p[2], p[1] / p[2]));
}

// The pose derivative of every measurement, against a central difference of
// the projection under compose(exponential(δ), pose), with and without
// distortion.
TEST(MeasurementTest, PoseJacobianMatchesCentralDifference)
{
    GridImage view;
    view.pose = compose(RigidTransform::exponential(Twist(0.0, 0.0, 0.0, 0.3, -0.2, 0.4)),
                        RigidTransform());
    view.pose.translation = cv::Vec3d(-1.0, -0.5, 6.0);
    view.corners = {cornerAt(0, 0, {300.0, 200.0}), cornerAt(3, 1, {420.0, 260.0}),
                    cornerAt(-2, 4, {150.0, 400.0}), cornerAt(5, -3, {600.0, 40.0})};

    for (const double w : {0.0, 0.9}) {
        SCOPED_TRACE(w);
        FovCamera camera = cameraWithW(w);
        const std::vector<Measurement> measurements = measureView(view, camera);
        // measureView may drop corners; equal sizes let index i pair a measurement with its
        // corner.
        ASSERT_EQ(measurements.size(), view.corners.size());
        for (std::size_t i = 0; i < view.corners.size(); ++i) {
            SCOPED_TRACE(i);
            const auto projected = [&](const Twist& delta) {
                // The step goes on the left, in camera coordinates; on the right it would give the
                // derivative for a step in board coordinates, a different matrix.
                const RigidTransform moved = compose(RigidTransform::exponential(delta), view.pose);
                return projectCorner(camera, moved, view.corners[i]);
            };
            const cv::Matx<double, 2, 6> numeric =
                centralDifference(projected, Twist::all(0.0), 1e-6);
            EXPECT_MATX_NEAR(measurements[i].poseJacobian, numeric, 1e-6, 1e-6);
        }
    }
}

// On the optical axis the lens holds its distortion factor constant.
TEST(MeasurementTest, PoseJacobianOnTheOpticalAxis)
{
    GridImage view;
    view.pose.translation = cv::Vec3d(0.0, 0.0, 4.0);
    // At (0, 0, 4) this corner has plane point (0, 0), where a ratio of distorted to undistorted
    // radius is 0 / 0. A sideways step of 1e-6 moves it by only 2.5e-7.
    view.corners = {cornerAt(0, 0, {330.0, 230.0})};
    FovCamera camera = cameraWithW(0.9);
    const std::vector<Measurement> measurements = measureView(view, camera);
    ASSERT_EQ(measurements.size(), 1u);
    const auto projected = [&](const Twist& delta) {
        return projectCorner(camera, compose(RigidTransform::exponential(delta), view.pose),
                             view.corners[0]);
    };
    EXPECT_MATX_NEAR(measurements[0].poseJacobian,
                     centralDifference(projected, Twist::all(0.0), 1e-6), 1e-6, 1e-6);
}

// The error is measured minus projected, and the camera derivative is the
// camera's own, taken at the corner's plane point (not at whatever the
// camera projected last).
TEST(MeasurementTest, ErrorAndCameraJacobianBelongToTheCorner)
{
    GridImage view;
    view.pose = RigidTransform::exponential(Twist(0.5, -1.0, 5.0, 0.1, 0.2, -0.1));
    view.corners = {cornerAt(0, 0, {300.0, 200.0}), cornerAt(2, 3, {420.0, 260.0})};
    FovCamera camera = cameraWithW(0.6);
    const std::vector<Measurement> measurements = measureView(view, camera);
    ASSERT_EQ(measurements.size(), 2u);

    FovCamera reference = cameraWithW(0.6);
    for (std::size_t i = 0; i < 2; ++i) {
        const cv::Vec2d projected = projectCorner(reference, view.pose, view.corners[i]);
        // Exact equality, so measureView has to round as projectCorner does; a rearranged but
        // mathematically equal formula could fail here.
        EXPECT_EQ(measurements[i].error, view.corners[i].imagePos - projected);
        // Reads what projectCorner just left in the reference camera, so no other projection may
        // come between.
        EXPECT_EQ(measurements[i].cameraJacobian, reference.jacobianByParameters());
    }
    // The camera's parameters are untouched.
    EXPECT_EQ(camera.w, 0.6);
    EXPECT_EQ(camera.fx, 0.55);
}

struct SkipCase {
    const char* name;
    cv::Vec3d translation;
    std::vector<int> keptCorners;
};

// Corners 0 at (0, 0), 1 at (1000, 0) and 2 at (1, 1) on a board facing the
// camera at the translation's depth.
TEST(MeasurementTest, CornersWithoutAUsableProjectionAreLeftOut)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The next double above 0.001: a depth at the limit is dropped, this one is kept.
    const double justDeeper = std::nextafter(0.001, 1.0);
    // At depth 5 corner 1 has plane x = 1000 / 5 = 200 and is dropped, while corner 2 sits at
    // (0.2, 0.2). At depth -5 corner 2 would be just as near the axis, so only the sign of the
    // depth rules it out. A NaN in x leaves the depth at 5, so the plane point needs a check that
    // NaN fails.
    const SkipCase cases[] = {
        {"in front: the far corner is out of range", {0.0, 0.0, 5.0}, {0, 2}},
        {"depth exactly 0.001", {0.0, 0.0, 0.001}, {}},
        {"depth just above 0.001: only the axis point is in range", {0.0, 0.0, justDeeper}, {0}},
        {"behind the camera", {0.0, 0.0, -5.0}, {}},
        {"NaN across the axis (depth finite)", {nan, 0.0, 5.0}, {}},
        {"NaN depth", {0.0, 0.0, nan}, {}},
    };
    for (const SkipCase& c : cases) {
        SCOPED_TRACE(c.name);
        GridImage view;
        view.pose.translation = c.translation;
        view.corners = {cornerAt(0, 0, {10.0, 20.0}), cornerAt(1000, 0, {30.0, 40.0}),
                        cornerAt(1, 1, {50.0, 60.0})};
        FovCamera camera = cameraWithW(0.3);
        const std::vector<Measurement> measurements = measureView(view, camera);
        ASSERT_EQ(measurements.size(), c.keptCorners.size());
        FovCamera reference = cameraWithW(0.3);
        for (std::size_t k = 0; k < c.keptCorners.size(); ++k) {
            // Measurement k belongs to keptCorners[k], not to corner k: in the first case k = 1 is
            // corner 2.
            const GridCorner& corner = view.corners[c.keptCorners[k]];
            EXPECT_EQ(measurements[k].error,
                      corner.imagePos - projectCorner(reference, view.pose, corner));
        }
    }
}

}  // namespace
