#include "fit/Calibrator.h"

#include "fov/Measurement.h"
#include "fov/RigidTransform.h"

#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>
#include <utility>

namespace {

// Fraction of the Gauss-Newton step that is taken: with the fixed damping it
// keeps the joint iteration stable from the rough first poses, at the price
// of many steps.
constexpr double kStepFraction = 0.1;

using Matx66d = cv::Matx<double, 6, 6>;
using Matx65d = cv::Matx<double, 6, 5>;
using Matx55d = cv::Matx<double, 5, 5>;
using Vec6d = cv::Vec<double, 6>;
using Vec5d = cv::Vec<double, 5>;

// What back-substitution needs of one picture once its pose is eliminated:
// δpose = poseRhs - poseByCamera · δcamera, with U the picture's damped
// pose-pose block, W its pose-camera block and b its pose right side.
struct EliminatedPose {
    Matx65d poseByCamera;  // U⁻¹ W
    Vec6d poseRhs;         // U⁻¹ b
};

bool allFinite(const FovStepDelta& delta)
{
    for (const Twist& twist : delta.poses)
        for (int k = 0; k < 6; ++k)
            if (!std::isfinite(twist[k]))
                return false;
    for (int k = 0; k < 5; ++k)
        if (!std::isfinite(delta.camera[k]))
            return false;
    return true;
}

}  // namespace

std::optional<GridImage> buildFovView(const cv::Mat& picture, const std::vector<cv::Point2f>& corners,
                                      bool found, const FovCamera& camera)
{
    try {
        GridImage gridImage;
        if (!gridImage.buildFromEntry(picture, corners, found))
            return std::nullopt;
        // The pose's unprojections write the camera's cache; a copy keeps
        // callers on other threads apart.
        FovCamera poseCamera = camera;
        gridImage.initPose(poseCamera);
        return gridImage;
    } catch (const std::exception&) {
        // Only allocation can fail here (a huge picture); the picture is
        // then not used, as if its grid had been rejected.
        return std::nullopt;
    }
}

void Calibrator::addFovView(const ImageEntry& entry)
{
    std::optional<GridImage> gridImage =
        buildFovView(entry.picture, entry.corners, entry.found, camera);
    if (!gridImage)
        return;
    try {
        gridImages.push_back(std::move(*gridImage));
    } catch (const std::exception&) {
        // Only the list's growth can fail; push_back then leaves the list as
        // it was and the picture is not used.
    }
}

FovStepDelta solveFovStep(const std::vector<GridImage>& gridImages, FovCamera& camera)
{
    // The normal matrix is [U_i on the diagonal, W_i; W_iᵀ, V]. Eliminating
    // every pose leaves the 5 x 5 Schur complement S = V - Σ W_iᵀ U_i⁻¹ W_i
    // with right side b_c - Σ W_iᵀ U_i⁻¹ b_i. The identity damping keeps every
    // U_i and S at least I, so Cholesky serves throughout.
    const std::size_t views = gridImages.size();
    std::vector<EliminatedPose> eliminated(views);
    Matx55d schur = Matx55d::eye();  // V, reduced to S picture by picture
    Vec5d reducedRhs = Vec5d::all(0.0);
    double errorSum = 0.0;
    int count = 0;
    bool factorised = true;
    for (std::size_t i = 0; i < views; ++i) {
        Matx66d posePose = Matx66d::eye();
        Matx65d poseCamera = Matx65d::zeros();
        Vec6d poseRhs = Vec6d::all(0.0);
        for (const Measurement& m : measureView(gridImages[i], camera)) {
            posePose += m.poseJacobian.t() * m.poseJacobian;
            poseCamera += m.poseJacobian.t() * m.cameraJacobian;
            poseRhs += m.poseJacobian.t() * m.error;
            schur += m.cameraJacobian.t() * m.cameraJacobian;
            reducedRhs += m.cameraJacobian.t() * m.error;
            ++count;
            errorSum += m.error.dot(m.error);
        }

        // U⁻¹ [W | b] in one factorisation.
        Matx66d coupling;
        for (int r = 0; r < 6; ++r) {
            for (int c = 0; c < 5; ++c)
                coupling(r, c) = poseCamera(r, c);
            coupling(r, 5) = poseRhs[r];
        }
        Matx66d solved;
        factorised = cv::solve(posePose, coupling, solved, cv::DECOMP_CHOLESKY) && factorised;
        EliminatedPose& pose = eliminated[i];
        for (int r = 0; r < 6; ++r) {
            for (int c = 0; c < 5; ++c)
                pose.poseByCamera(r, c) = solved(r, c);
            pose.poseRhs[r] = solved(r, 5);
        }
        schur -= poseCamera.t() * pose.poseByCamera;
        reducedRhs -= poseCamera.t() * pose.poseRhs;
    }

    FovStepDelta delta;
    // 0 / 0 = NaN when no corner could be measured.
    delta.rms = std::sqrt(errorSum / count);
    factorised = cv::solve(schur, reducedRhs, delta.camera, cv::DECOMP_CHOLESKY) && factorised;
    if (!factorised)
        delta.camera = Vec5d::all(std::numeric_limits<double>::quiet_NaN());
    delta.poses.resize(views);
    for (std::size_t i = 0; i < views; ++i)
        delta.poses[i] = eliminated[i].poseRhs - eliminated[i].poseByCamera * delta.camera;
    return delta;
}

void Calibrator::runFovStep()
{
    if (zeroDistortion) {
        camera.w = 0.0;
        camera.recompute();
    }

    try {
        const FovStepDelta delta = solveFovStep(gridImages, camera);
        rms = delta.rms;
        // A non-finite step would poison every later one; it only arises from
        // a state that is already broken, and then nothing is moved.
        if (!allFinite(delta))
            return;

        for (std::size_t i = 0; i < gridImages.size(); ++i) {
            const Twist update = kStepFraction * delta.poses[i];
            gridImages[i].pose = compose(RigidTransform::exponential(update), gridImages[i].pose);
        }
        camera.fx += kStepFraction * delta.camera[0];
        camera.fy += kStepFraction * delta.camera[1];
        camera.cx += kStepFraction * delta.camera[2];
        camera.cy += kStepFraction * delta.camera[3];
        camera.w += kStepFraction * delta.camera[4];
        // The model depends on w only through w² (atan(2 r tan(w/2)) / w is
        // even in w), so -w is the same lens; keeping w >= 0 makes the
        // reported value unique.
        if (camera.w < 0.0)
            camera.w = -camera.w;
        camera.recompute();
    } catch (const std::exception&) {
        // Only allocation can fail (a very long list of pictures); the step
        // then changes nothing.
    }
}
