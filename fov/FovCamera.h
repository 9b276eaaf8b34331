#pragma once

#include <opencv2/core.hpp>

// Starting parameters in parameter order fx, fy, cx, cy, w (normalised by the
// picture size; w in radians).
extern const double defaultFovParameters[5];

// Pinhole with separate focal lengths and the field-of-view (arctangent) radial
// distortion. Pixel origin at the centre of the top-left pixel.
class FovCamera {
public:
    FovCamera();

    void recompute();
    cv::Vec2d planeToImage(const cv::Vec2d& planePoint);
    cv::Vec2d imageToPlane(const cv::Vec2d& imagePoint);
    // Rows u, v; columns x, y. Valid right after planeToImage only.
    cv::Matx22d jacobianByPlanePoint() const;
    // Rows u, v; columns fx, fy, cx, cy, w. Forward differences of the
    // projection of lastPlanePoint.
    cv::Matx<double, 2, 5> jacobianByParameters();

    // Public parameters: the owner writes them, then calls recompute().
    double fx, fy, cx, cy, w;

    // Cache of the last projection or unprojection; only jacobianByPlanePoint
    // reads it from outside.
    cv::Vec2d lastPlanePoint;
    cv::Vec2d lastImagePoint;
    cv::Vec2d lastDistortedPoint;
    double lastRadius = 0.0;
    double lastFactor = 1.0;
    bool lastOutOfRange = false;

    // Derived by recompute() from the parameters and imageSize.
    double largestRadius = 0.0;
    double radiusLimit = 0.0;
    double distTan = 0.0;
    double invDistTan = 0.0;
    double wInForce = 0.0;
    double invW = 0.0;
    double distortionOn = 0.0;
    cv::Vec2d centrePx;
    cv::Vec2d focalPx;
    cv::Vec2d invFocalPx;

    cv::Vec2d imageSize;  // width, height in pixels; public, owner-written
};
