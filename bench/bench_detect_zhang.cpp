// Detection of one picture at two common sizes, and the Zhang fit over a
// small and a large set of views.

#include "capture/Detection.h"
#include "fit/Calibrator.h"
#include "fit/CornerFitting.h"
#include "results/CalibrationResult.h"
#include "session/CalibrationCommand.h"

#include "tests/support/ChessboardRender.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// The dialog's default board, 5 x 8 squares of 26 mm.
const ChessboardTarget kTarget;

// A picture of the board as a camera with a 60-degree-ish horizontal view
// sees it, rendered once per size.
const cv::Mat& boardPicture(cv::Size size)
{
    static std::map<std::pair<int, int>, cv::Mat> pictures;
    cv::Mat& picture = pictures[{size.width, size.height}];
    if (picture.empty()) {
        const double focal = 0.8 * size.width;
        RenderOptions options;
        options.size = size;
        options.blurSigma = 1.0;
        options.noiseSigma = 2.0;
        const cv::Affine3d pose = boardViewingPoses(kTarget, 1, focal, size, 3)[0];
        picture = renderChessboard(kTarget,
                                   pinholeLens(focal, focal, 0.5 * size.width - 0.5,
                                               0.5 * size.height - 0.5),
                                   pose, options)
                      .picture;
    }
    return picture;
}

void BM_DetectChessboardCorners(benchmark::State& state)
{
    const cv::Mat& picture =
        boardPicture(cv::Size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
    for (auto _ : state) {
        CornerDetection detection =
            detectChessboardCorners(picture, kTarget.gridRows, kTarget.gridCols);
        if (!detection.found) {
            state.SkipWithError("board not found");
            break;
        }
        benchmark::DoNotOptimize(detection);
    }
}
BENCHMARK(BM_DetectChessboardCorners)
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);

// Views as exact projections of the inner corners with 0.05 px of noise, the
// detector's typical error: the fit's cost does not depend on where the
// corners came from.
std::vector<std::vector<cv::Point2f>> projectedViews(int count)
{
    const cv::Size size(640, 480);
    const double focal = 500.0;
    const RenderLens lens = pinholeLens(focal, focal * 1.01, 323.0, 236.0);
    cv::RNG rng(17);
    std::vector<std::vector<cv::Point2f>> views;
    for (const cv::Affine3d& pose : boardViewingPoses(kTarget, count, focal, size, 5)) {
        std::vector<cv::Point2f> corners;
        for (const cv::Point3d& corner : boardInnerCorners(kTarget)) {
            cv::Vec2d pixel;
            lens.project(pose * cv::Vec3d(corner.x, corner.y, corner.z), pixel);
            corners.emplace_back(static_cast<float>(pixel[0] + rng.gaussian(0.05)),
                                 static_cast<float>(pixel[1] + rng.gaussian(0.05)));
        }
        views.push_back(std::move(corners));
    }
    return views;
}

void BM_CalibrateZhang(benchmark::State& state)
{
    Calibrator calibrator;
    calibrator.innerRows = kTarget.gridRows - 1;
    calibrator.innerCols = kTarget.gridCols - 1;
    calibrator.cellSize = kTarget.squareSize;
    calibrator.zhangCorners = projectedViews(static_cast<int>(state.range(0)));
    double fx, fy, cx, cy, k1, k2, p1, p2;
    for (auto _ : state) {
        const double rms = calibrator.calibrateZhang(fx, fy, cx, cy, k1, k2, p1, p2);
        if (rms < 0.0) {
            state.SkipWithError("calibration failed");
            break;
        }
        benchmark::DoNotOptimize(rms);
    }
    state.counters["views"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_CalibrateZhang)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond);

// The whole result a person sees (fit, per-picture errors and residuals,
// deviations) for each one-shot method, the same corners for all: what
// choosing rational or fisheye over Zhang costs.
void BM_CornerMethodResult(benchmark::State& state)
{
    Calibrator calibrator;
    calibrator.method = static_cast<int>(state.range(0));
    calibrator.innerRows = kTarget.gridRows - 1;
    calibrator.innerCols = kTarget.gridCols - 1;
    calibrator.cellSize = kTarget.squareSize;
    calibrator.zhangCorners = projectedViews(static_cast<int>(state.range(1)));
    const std::vector<std::string> names(calibrator.zhangCorners.size(), "view.png");
    for (auto _ : state) {
        const CalibrationResult result = cornerCalibrationResult(calibrator, names);
        if (!result.valid()) {
            state.SkipWithError("calibration failed");
            break;
        }
        benchmark::DoNotOptimize(result.rms);
    }
    state.SetLabel(methodName(calibrator.method));
}
BENCHMARK(BM_CornerMethodResult)
    ->ArgsProduct({{kMethodZhang, kMethodRational, kMethodFisheye}, {10, 40}})
    ->ArgNames({"method", "views"})
    ->Unit(benchmark::kMillisecond);

// A fit of many pictures, the same corners for both: the library's, whose
// normal equations are dense over every board pose, against the program's
// own, which eliminates each pose (what fitCorners uses above 100 pictures).
// The library only up to 500 pictures: at 1000 it runs for tens of minutes.
void BM_FitManyPictures(benchmark::State& state)
{
    const bool own = state.range(0) == 1;
    Calibrator calibrator;
    calibrator.innerRows = kTarget.gridRows - 1;
    calibrator.innerCols = kTarget.gridCols - 1;
    calibrator.cellSize = kTarget.squareSize;
    calibrator.zhangCorners = projectedViews(static_cast<int>(state.range(1)));
    for (auto _ : state) {
        const CornerFit fit = own ? fitCornersOwn(calibrator) : fitCornersByLibrary(calibrator);
        if (!fit.fitted) {
            state.SkipWithError("calibration failed");
            break;
        }
        benchmark::DoNotOptimize(fit.rms);
    }
    state.SetLabel(own ? "own fit" : "library's fit");
}
BENCHMARK(BM_FitManyPictures)
    ->Args({0, 200})
    ->Args({1, 200})
    ->Args({0, 500})
    ->Args({1, 500})
    ->Args({1, 1000})
    ->ArgNames({"own", "views"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
