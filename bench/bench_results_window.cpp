// What the Results window costs the FOV loop it follows: one update of the
// window with a result of n pictures, at most five of which come per second.
#include "app/ResultsWindow.h"

#include <QApplication>

#include "bench/OffscreenMain.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// A result of n used pictures of 54 corners, residuals of a fraction of a
// pixel, errors spread so that some pictures are marked.
CalibrationResult fovResultOf(int pictures)
{
    CalibrationResult result;
    result.method = kMethodFov;
    result.imageSize = cv::Size(640, 480);
    result.rms = 0.05;
    result.parameterNames = {"fx", "fy", "cx", "cy", "w"};
    result.parameters = {352.0, 355.2, 323.2, 235.2, 0.9};
    result.stddev = {0.1, 0.1, 0.2, 0.2, 0.001};
    result.cameraMatrix = cv::Matx33d(352.0, 0, 322.7, 0, 355.2, 234.7, 0, 0, 1);
    result.steps = 100;
    for (int i = 0; i < pictures; ++i) {
        ViewResult view;
        view.name = "view" + std::to_string(i) + ".png";
        view.used = true;
        view.rms = 0.03 + 0.04 * std::fabs(std::sin(i * 1.7));
        for (int k = 0; k < 54; ++k) {
            const cv::Point2d corner(40 + 10 * (k % 9), 40 + 10 * (k / 9));
            view.measured.push_back(corner);
            view.projected.push_back(corner + cv::Point2d(0.03 * std::sin(k), 0.03 * std::cos(k)));
        }
        result.views.push_back(view);
    }
    return result;
}

void BM_ResultsWindowUpdate(benchmark::State& state)
{
    CResultsWindow window;
    window.setVisible(true);
    CalibrationResult result = fovResultOf(int(state.range(0)));
    int step = 0;
    for (auto _ : state) {
        result.steps = ++step;  // a new state each time, as the loop sends
        result.rms = 0.05 + 1e-6 * step;
        window.setResult(result);
        if (state.range(1))
            QApplication::processEvents();  // the repaint it causes
    }
    state.counters["pictures"] = double(state.range(0));
}
BENCHMARK(BM_ResultsWindowUpdate)
    ->ArgsProduct({{10, 100, 400}, {0, 1}})
    ->ArgNames({"pictures", "repaint"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return runBenchmarksWithWidgets(argc, argv);
}
