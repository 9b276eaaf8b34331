// Grid building per picture and the joint optimisation step, on rendered
// chessboards through a field-of-view lens (w = 0.9).
#include "fit/Calibrator.h"
#include "fov/GridImage.h"
#include "fov/Measurement.h"
#include "results/CalibrationResult.h"

#include "tests/support/FovBoardRender.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <vector>

namespace {

struct DetectedPicture {
    cv::Mat picture;
    std::vector<cv::Point2f> corners;
};

// One rendered picture per size, made once.
const DetectedPicture& pictureOfSize(int width, int height)
{
    static std::map<std::pair<int, int>, DetectedPicture> cache;
    const auto key = std::make_pair(width, height);
    auto found = cache.find(key);
    if (found == cache.end()) {
        FovLens lens;
        lens.size = cv::Size(width, height);
        const ChessboardTarget board = fovTestBoard(6, 9);
        const FovBoardView view =
            renderFovBoard(board, lens, fovBoardPoses(board, lens, 1, 11)[0]);
        found = cache.emplace(key, DetectedPicture{view.picture, perturbedCorners(view.truth, 0.5, 3)})
                    .first;
    }
    return found->second;
}

void BM_BuildFromEntry(benchmark::State& state)
{
    const DetectedPicture& detected = pictureOfSize(int(state.range(0)), int(state.range(1)));
    std::size_t corners = 0;
    for (auto _ : state) {
        GridImage grid;
        const bool used = grid.buildFromEntry(detected.picture, detected.corners, true);
        benchmark::DoNotOptimize(used);
        corners = grid.corners.size();
    }
    state.counters["corners"] = double(corners);
}
BENCHMARK(BM_BuildFromEntry)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// Ten built and posed pictures, repeated to the number asked for: the step's
// cost depends on the corners and poses, not on which picture they came from.
const std::vector<GridImage>& tenBuiltViews()
{
    static const std::vector<GridImage> views = [] {
        const FovLens lens;
        const ChessboardTarget board = fovTestBoard(6, 9);
        Calibrator calibrator;
        calibrator.method = 1;
        calibrator.resetForMethod();
        std::uint64_t seed = 100;
        for (const cv::Affine3d& pose : fovBoardPoses(board, lens, 10, 17)) {
            const FovBoardView view = renderFovBoard(board, lens, pose, 0.7, 1.0, ++seed);
            calibrator.addFovView(foundEntry(view.picture, perturbedCorners(view.truth, 0.5, seed)));
        }
        return calibrator.gridImages;
    }();
    return views;
}

void fillCalibrator(Calibrator& calibrator, int pictures)
{
    const std::vector<GridImage>& built = tenBuiltViews();
    calibrator.method = 1;
    calibrator.resetForMethod();
    for (int i = 0; i < pictures; ++i)
        calibrator.gridImages.push_back(built[std::size_t(i) % built.size()]);
}

void BM_RunFovStep(benchmark::State& state)
{
    Calibrator calibrator;
    fillCalibrator(calibrator, int(state.range(0)));
    for (auto _ : state) {
        calibrator.runFovStep();
        benchmark::DoNotOptimize(calibrator.rms);
    }
    state.counters["pictures"] = double(state.range(0));
}
BENCHMARK(BM_RunFovStep)->Arg(10)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

// What the Results window costs the FOV loop: the state's result, computed at
// most five times a second while the steps run (compare with BM_RunFovStep).
void BM_FovCalibrationResult(benchmark::State& state)
{
    Calibrator calibrator;
    fillCalibrator(calibrator, int(state.range(0)));
    const std::vector<std::string> names(calibrator.gridImages.size(), "view.png");
    for (auto _ : state) {
        CalibrationResult result = fovCalibrationResult(calibrator, names, 1);
        benchmark::DoNotOptimize(result.rms);
    }
    state.counters["pictures"] = double(state.range(0));
}
BENCHMARK(BM_FovCalibrationResult)->Arg(10)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

// The step as the whole normal matrix solved at once, the way it was computed
// before the poses were eliminated one by one: the yardstick for BM_RunFovStep.
// Cubic in the pictures, so only the smaller counts.
void BM_DenseFovStepReference(benchmark::State& state)
{
    Calibrator calibrator;
    fillCalibrator(calibrator, int(state.range(0)));
    const int views = int(calibrator.gridImages.size());
    const int cameraBlock = 6 * views;
    const int n = cameraBlock + 5;
    for (auto _ : state) {
        cv::Mat normal = cv::Mat::eye(n, n, CV_64F);
        cv::Mat rhs = cv::Mat::zeros(n, 1, CV_64F);
        for (int i = 0; i < views; ++i) {
            const int poseBlock = 6 * i;
            for (const Measurement& m : measureView(calibrator.gridImages[i], calibrator.camera)) {
                const cv::Matx<double, 6, 6> posePose = m.poseJacobian.t() * m.poseJacobian;
                const cv::Matx<double, 5, 5> cameraCamera = m.cameraJacobian.t() * m.cameraJacobian;
                const cv::Matx<double, 6, 5> poseCamera = m.poseJacobian.t() * m.cameraJacobian;
                const cv::Vec<double, 6> poseRhs = m.poseJacobian.t() * m.error;
                const cv::Vec<double, 5> cameraRhs = m.cameraJacobian.t() * m.error;
                for (int j = 0; j < 6; ++j) {
                    double* row = normal.ptr<double>(poseBlock + j);
                    for (int k = 0; k < 6; ++k)
                        row[poseBlock + k] += posePose(j, k);
                    for (int k = 0; k < 5; ++k) {
                        row[cameraBlock + k] += poseCamera(j, k);
                        normal.at<double>(cameraBlock + k, poseBlock + j) += poseCamera(j, k);
                    }
                    rhs.at<double>(poseBlock + j) += poseRhs[j];
                }
                for (int j = 0; j < 5; ++j) {
                    double* row = normal.ptr<double>(cameraBlock + j);
                    for (int k = 0; k < 5; ++k)
                        row[cameraBlock + k] += cameraCamera(j, k);
                    rhs.at<double>(cameraBlock + j) += cameraRhs[j];
                }
            }
        }
        cv::Mat inverse;
        cv::invert(normal, inverse, cv::DECOMP_LU);
        const cv::Mat delta = inverse * rhs;
        benchmark::DoNotOptimize(delta.data);
    }
    state.counters["pictures"] = double(state.range(0));
}
BENCHMARK(BM_DenseFovStepReference)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
