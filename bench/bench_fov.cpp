// Grid building per picture and the joint optimisation step, on rendered
// chessboards through a field-of-view lens (w = 0.9).
#include "calib/Calibrator.h"
#include "fov/GridImage.h"

#include "tests/support/FovBoardRender.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <vector>

namespace {

// One rendered picture per size, made once.
const ImageEntry& pictureOfSize(int width, int height)
{
    static std::map<std::pair<int, int>, ImageEntry> cache;
    const auto key = std::make_pair(width, height);
    auto found = cache.find(key);
    if (found == cache.end()) {
        FovLens lens;
        lens.size = cv::Size(width, height);
        const ChessboardTarget board = fovTestBoard(6, 9);
        const FovBoardView view =
            renderFovBoard(board, lens, fovBoardPoses(board, lens, 1, 11)[0]);
        found = cache.emplace(key, foundEntry(view.picture, perturbedCorners(view.truth, 0.5, 3)))
                    .first;
    }
    return found->second;
}

void BM_BuildFromEntry(benchmark::State& state)
{
    const ImageEntry& entry = pictureOfSize(int(state.range(0)), int(state.range(1)));
    std::size_t corners = 0;
    for (auto _ : state) {
        GridImage grid;
        const bool used = grid.buildFromEntry(entry);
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

void BM_RunFovStep(benchmark::State& state)
{
    const std::vector<GridImage>& built = tenBuiltViews();
    Calibrator calibrator;
    calibrator.method = 1;
    calibrator.resetForMethod();
    for (int i = 0; i < state.range(0); ++i)
        calibrator.gridImages.push_back(built[std::size_t(i) % built.size()]);
    for (auto _ : state) {
        calibrator.runFovStep();
        benchmark::DoNotOptimize(calibrator.rms);
    }
    state.counters["pictures"] = double(state.range(0));
}
BENCHMARK(BM_RunFovStep)->Arg(10)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
