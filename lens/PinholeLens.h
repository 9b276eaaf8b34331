#pragma once

#include "lens/CornerFit.h"
#include "lens/LensMethod.h"

#include <memory>
#include <vector>

// The library's pinhole camera with its distortion terms in the library's
// order, shared by the models that are that camera with more or fewer terms
// (Zhang: k1 k2 p1 p2; rational: k1 k2 p1 p2 k3 k4 k5 k6).

// cv::calibrateCamera with flags, the terms after fx fy cx cy being the
// first `terms` the library returns. Never throws.
CornerFit fitPinholeByLibrary(const CornerSets& sets, int flags, int terms);

// The library's projection and its derivatives, for the program's own fit:
// its closed-form camera from the sets' homographies as the start.
class PinholeProjection : public CornerProjection {
public:
    explicit PinholeProjection(int terms) : terms_(terms) {}
    int termCount() const override { return terms_; }
    BoardPrecision boardPrecision() const override { return BoardPrecision::Single; }
    void project(const std::vector<double>& intrinsics, const cv::Mat& turned, const cv::Vec3d& translation,
                 cv::Mat& projected, cv::Mat* d_uv_d_intrinsics, cv::Mat* d_uv_d_pose) const override;
    bool start(const CornerSetPoints& sets, std::vector<double>& intrinsics, std::vector<cv::Mat>& rotations,
               std::vector<cv::Mat>& translations) const override;

private:
    int terms_;
};

std::unique_ptr<LensModel> pinholeModel(const FittedLens& lens);
std::vector<cv::Point2d> projectPinholeView(const CornerFit& fit, std::size_t view,
                                            const std::vector<cv::Point3d>& boardPoints);
cv::Mat pinholeUndistortionMap(const FittedLens& lens, cv::Size size);
