#include "fov/Measurement.h"

namespace {

// Points at or nearer than this depth (in squares) have no usable projection:
// the plane point divides by the depth.
constexpr double minDepth = 0.001;

}  // namespace

std::vector<Measurement> measureView(const GridImage& view, FovCamera& camera)
{
    std::vector<Measurement> measurements;
    measurements.reserve(view.corners.size());
    const RigidTransform& camFromBoard = view.pose;
    for (const GridCorner& corner : view.corners) {
        if (corner.outlier)
            continue;
        const cv::Vec3d pointOnBoard(corner.gridPos[0], corner.gridPos[1], 0.0);
        const cv::Vec3d pointInCam =
            camFromBoard.rotation * pointOnBoard + camFromBoard.translation;
        if (!(pointInCam[2] > minDepth))
            continue;

        const double invDepth = 1.0 / pointInCam[2];
        const cv::Vec2d planePoint(pointInCam[0] * invDepth, pointInCam[1] * invDepth);
        const cv::Vec2d projected = camera.planeToImage(planePoint);
        if (camera.lastOutOfRange || !(camera.lastRadius <= camera.radiusLimit))
            continue;

        Measurement measurement;
        measurement.error = corner.imagePos - projected;

        // Chain rule: twist -> motion of the camera-frame point -> plane point
        // -> pixel. Generator k moves the point by the unit vector k (k < 3)
        // or by axis(k - 3) x P.
        const cv::Matx22d d_uv_d_plane = camera.jacobianByPlanePoint();
        const cv::Vec3d& p = pointInCam;
        const cv::Vec3d motions[6] = {
            {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0},   {0.0, 0.0, 1.0},
            {0.0, -p[2], p[1]}, {p[2], 0.0, -p[0]}, {-p[1], p[0], 0.0},
        };
        for (int k = 0; k < 6; ++k) {
            const cv::Vec3d& m = motions[k];
            const cv::Vec2d d_plane(invDepth * (m[0] - invDepth * p[0] * m[2]),
                                    invDepth * (m[1] - invDepth * p[1] * m[2]));
            const cv::Vec2d column = d_uv_d_plane * d_plane;
            measurement.poseJacobian(0, k) = column[0];
            measurement.poseJacobian(1, k) = column[1];
        }
        // Last: it re-projects with perturbed parameters and so overwrites the
        // cached values that the point derivative above reads.
        measurement.cameraJacobian = camera.jacobianByParameters();
        measurements.push_back(measurement);
    }
    return measurements;
}
