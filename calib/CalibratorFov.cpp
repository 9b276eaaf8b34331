#include "calib/Calibrator.h"

#include "fov/Measurement.h"
#include "fov/RigidTransform.h"

#include <cmath>
#include <cstddef>
#include <exception>

namespace {

// Fraction of the Gauss-Newton step that is taken: with the fixed damping it
// keeps the joint iteration stable from the rough first poses, at the price
// of many steps.
constexpr double kStepFraction = 0.1;
constexpr int kPoseSize = 6;
constexpr int kCameraSize = 5;

}  // namespace

void Calibrator::addFovView(const ImageEntry& entry)
{
    const std::size_t before = gridImages.size();
    try {
        GridImage gridImage;
        if (!gridImage.buildFromEntry(entry))
            return;
        gridImages.push_back(gridImage);
        gridImages.back().initPose(camera);
    } catch (const std::exception&) {
        // Only allocation can fail here (a huge picture); the picture is
        // then not used, as if its grid had been rejected.
        if (gridImages.size() > before)
            gridImages.erase(gridImages.begin() + std::ptrdiff_t(before), gridImages.end());
    }
}

void Calibrator::runFovStep()
{
    const int views = int(gridImages.size());
    const int cameraBlock = kPoseSize * views;
    const int n = cameraBlock + kCameraSize;

    if (zeroDistortion) {
        camera.w = 0.0;
        camera.recompute();
    }

    try {
        // Normal equations of all corners of all pictures; the identity start
        // is a fixed damping of 1 on every unknown.
        cv::Mat normal = cv::Mat::eye(n, n, CV_64F);
        cv::Mat rhs = cv::Mat::zeros(n, 1, CV_64F);
        double errorSum = 0.0;
        int count = 0;
        for (int i = 0; i < views; ++i) {
            const int poseBlock = kPoseSize * i;
            const std::vector<Measurement> measurements = measureView(gridImages[i], camera);
            for (const Measurement& m : measurements) {
                const cv::Matx<double, 6, 6> posePose = m.poseJacobian.t() * m.poseJacobian;
                const cv::Matx<double, 5, 5> cameraCamera =
                    m.cameraJacobian.t() * m.cameraJacobian;
                const cv::Matx<double, 6, 5> poseCamera = m.poseJacobian.t() * m.cameraJacobian;
                const cv::Vec<double, 6> poseRhs = m.poseJacobian.t() * m.error;
                const cv::Vec<double, 5> cameraRhs = m.cameraJacobian.t() * m.error;
                for (int j = 0; j < kPoseSize; ++j) {
                    double* row = normal.ptr<double>(poseBlock + j);
                    for (int k = 0; k < kPoseSize; ++k)
                        row[poseBlock + k] += posePose(j, k);
                    for (int k = 0; k < kCameraSize; ++k) {
                        row[cameraBlock + k] += poseCamera(j, k);
                        normal.at<double>(cameraBlock + k, poseBlock + j) += poseCamera(j, k);
                    }
                    rhs.at<double>(poseBlock + j) += poseRhs[j];
                }
                for (int j = 0; j < kCameraSize; ++j) {
                    double* row = normal.ptr<double>(cameraBlock + j);
                    for (int k = 0; k < kCameraSize; ++k)
                        row[cameraBlock + k] += cameraCamera(j, k);
                    rhs.at<double>(cameraBlock + j) += cameraRhs[j];
                }
                ++count;
                errorSum += m.error.dot(m.error);
            }
        }
        // The error of the state this step starts from; 0 / 0 = NaN when no
        // corner could be measured.
        rms = std::sqrt(errorSum / count);

        cv::Mat inverse;
        cv::invert(normal, inverse, cv::DECOMP_LU);
        const cv::Mat delta = inverse * rhs;
        // A non-finite step would poison every later one; it only arises from
        // a state that is already broken, and then nothing is moved.
        if (!cv::checkRange(delta))
            return;
        const cv::Mat step = kStepFraction * delta;

        for (int i = 0; i < views; ++i) {
            const double* twist = step.ptr<double>(kPoseSize * i);
            const Twist update(twist[0], twist[1], twist[2], twist[3], twist[4], twist[5]);
            gridImages[i].pose = compose(RigidTransform::exponential(update), gridImages[i].pose);
        }
        const double* cameraStep = step.ptr<double>(cameraBlock);
        camera.fx += cameraStep[0];
        camera.fy += cameraStep[1];
        camera.cx += cameraStep[2];
        camera.cy += cameraStep[3];
        camera.w += cameraStep[4];
        // The model depends on w only through w² (atan(2 r tan(w/2)) / w is
        // even in w), so -w is the same lens; keeping w >= 0 makes the
        // reported value unique.
        if (camera.w < 0.0)
            camera.w = -camera.w;
        camera.recompute();
    } catch (const std::exception&) {
        // Only allocation of the normal equations can fail (very many
        // pictures); the step then changes nothing.
    }
}
