// Cost of the sub-pixel corner fit per corner, next to cv::cornerSubPix on the
// same picture and the same starting points, and of one template rendering.
//
// The picture tiles 16 independent corner renders (edges 30 to 120 degrees
// apart, both polarities, noise of 2 grey levels) 64 pixels apart; every
// start is 0.6 and 0.45 pixels off the truth, as a detector's position is.

#include "fov/CornerPatch.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/CornerRender.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

constexpr double degree = CV_PI / 180.0;
constexpr int tile = 64;
constexpr int tilesPerSide = 4;

struct CornerSet {
    cv::Mat picture;  // CV_8UC1
    ImageBuffer<std::uint8_t> grey;
    std::vector<CornerParams> starts;
    std::vector<cv::Point2f> subPixStarts;
};

const CornerSet& cornerSet()
{
    static const CornerSet set = [] {
        CornerSet s;
        s.picture = cv::Mat(tile * tilesPerSide, tile * tilesPerSide, CV_8UC1);
        const double separations[] = {30.0, 60.0, 90.0, 120.0};
        for (int k = 0; k < tilesPerSide * tilesPerSide; ++k) {
            const int column = k % tilesPerSide, row = k / tilesPerSide;
            CornerScene scene;
            scene.size = cv::Size(tile, tile);
            scene.corner = cv::Point2d(31.0 + 0.13 * k, 32.0 - 0.07 * k);
            scene.edgeAngles[0] = (10.0 + 7.0 * k) * degree;
            scene.edgeAngles[1] = scene.edgeAngles[0] + separations[k % 4] * degree;
            scene.gain = k % 2 ? -50.0 : 60.0;
            scene.mean = 120.0;
            scene.blurSigma = 0.8;
            scene.noiseSigma = 2.0;
            scene.seed = std::uint64_t(k + 1);
            renderCorner(scene).copyTo(s.picture(cv::Rect(column * tile, row * tile, tile, tile)));

            CornerParams start;
            start.x = column * tile + scene.corner.x + 0.6;
            start.y = row * tile + scene.corner.y - 0.45;
            start.edgeAngles[0] = scene.edgeAngles[0] + 4 * degree;
            start.edgeAngles[1] = scene.edgeAngles[1] - 3 * degree;
            start.mean = 100.0;
            start.gain = scene.gain > 0 ? 40.0 : -40.0;
            s.starts.push_back(start);
            s.subPixStarts.emplace_back(float(start.x), float(start.y));
        }
        s.grey = toImageBuffer(s.picture);
        return s;
    }();
    return set;
}

// As the grid builder uses it: a new patch for every corner tried.
void BM_RefinePerCorner(benchmark::State& state)
{
    const CornerSet& set = cornerSet();
    long accepted = 0;
    for (auto _ : state) {
        for (const CornerParams& start : set.starts) {
            CornerParams corner = start;
            CornerPatch patch(20);
            accepted += patch.refine(corner, set.grey);
            benchmark::DoNotOptimize(corner);
        }
    }
    state.SetItemsProcessed(state.iterations() * long(set.starts.size()));
    state.counters["accepted"] = double(accepted) / double(state.iterations());
    state.counters["us_per_corner"] = benchmark::Counter(
        double(state.iterations() * set.starts.size()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RefinePerCorner)->Unit(benchmark::kMicrosecond);

// All 16 corners in one call, as the detection refines a picture's corners.
void BM_CornerSubPixPerCorner(benchmark::State& state)
{
    const CornerSet& set = cornerSet();
    std::vector<cv::Point2f> corners;
    for (auto _ : state) {
        corners = set.subPixStarts;
        cv::cornerSubPix(set.picture, corners, cv::Size(5, 5), cv::Size(-1, -1),
                         cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.1));
        benchmark::DoNotOptimize(corners.data());
    }
    state.SetItemsProcessed(state.iterations() * long(set.starts.size()));
    state.counters["us_per_corner"] = benchmark::Counter(
        double(state.iterations() * set.starts.size()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CornerSubPixPerCorner)->Unit(benchmark::kMicrosecond);

void BM_Render(benchmark::State& state)
{
    CornerPatch patch(20);
    patch.params.edgeAngles[0] = 0.3;
    patch.params.edgeAngles[1] = 1.7;
    patch.render();
    const long before = allocationsSoFar();
    for (auto _ : state) {
        patch.render();
        benchmark::DoNotOptimize(patch.templateImage.data());
    }
    state.counters["allocations_per_render"] =
        double(allocationsSoFar() - before) / double(state.iterations());
}
BENCHMARK(BM_Render)->Unit(benchmark::kMicrosecond);

}  // namespace
