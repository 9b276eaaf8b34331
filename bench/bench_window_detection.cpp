// Detect Corners in the window against the same detection as orvelle-calibrate
// drives it, on one set of pictures in one run: the window shows every
// picture as its result arrives, and must neither slow the workers down nor
// keep a core busy of its own while they run. Read the ratio of the two
// times, and the window thread's CPU share (its CPU time over the wall time
// of the detection; a thread that only waits stays near 0).
#include "app/OrvelleDlg.h"
#include "capture/Detection.h"
#include "imageset/ImageWindow.h"
#include "platform/WorkerPool.h"
#include "resources/DialogTemplate.h"
#include "tests/support/ChessboardRender.h"

#include <QApplication>
#include <QLineEdit>

#include "bench/OffscreenMain.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <ctime>
#include <vector>

namespace {

constexpr int kPictures = 48;

// A 7 x 10 board in 48 poses at the size given: what a session with a camera
// of that size gives.
const std::vector<cv::Mat>& pictures(const cv::Size& size)
{
    static std::map<std::pair<int, int>, std::vector<cv::Mat>> made;
    std::vector<cv::Mat>& set = made[{size.width, size.height}];
    if (set.empty()) {
        ChessboardTarget target;
        target.gridRows = 7;
        target.gridCols = 10;
        RenderOptions options;
        options.size = size;
        options.blurSigma = 0.7;
        options.noiseSigma = 1.0;
        const double focal = 0.9375 * size.width;
        const RenderLens lens = pinholeLens(focal, focal, 0.5 * size.width - 0.5, 0.5 * size.height - 0.5);
        for (const cv::Affine3d& pose : boardViewingPoses(target, kPictures, focal, size, 3))
            set.push_back(renderChessboard(target, lens, pose, options).picture);
    }
    return set;
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

cv::Size sizeOf(const benchmark::State& state)
{
    return cv::Size(int(state.range(0)), int(state.range(1)));
}

// The window: the pictures as list lines, Detect Corners clicked.
void BM_DetectInTheWindow(benchmark::State& state)
{
    const std::vector<cv::Mat>& set = pictures(sizeOf(state));
    double windowCpu = 0.0;
    double wall = 0.0;
    int found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        COrvelleDlg dialog;
        static_cast<QLineEdit*>(dialog.control(IDC_GRID_ROWS))->setText(QStringLiteral("7"));
        static_cast<QLineEdit*>(dialog.control(IDC_GRID_COLS))->setText(QStringLiteral("10"));
        for (const cv::Mat& picture : set)
            dialog.AppendImage("board.png", picture);
        // As after loading: the picture window is open already.
        dialog.ShowImage(set.back());
        QApplication::processEvents();
        state.ResumeTiming();
        const double cpuBefore = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        dialog.OnDetectCorners();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        windowCpu += threadCpuSeconds() - cpuBefore;
        state.PauseTiming();
        found = 0;
        for (const ImageEntry& entry : dialog.m_images)
            found += entry.found ? 1 : 0;
        destroyImageWindows();
        state.ResumeTiming();
    }
    state.counters["found"] = found;
    state.counters["window_cpu_share"] = wall > 0 ? windowCpu / wall : 0.0;
}

// A picture that keeps the detector busy (a hard one, or a grid that does not
// match): the window only waits, and should cost next to nothing meanwhile.
void BM_WindowWhileTheDetectorIsBusy(benchmark::State& state)
{
    const std::vector<cv::Mat>& set = pictures(cv::Size(640, 480));
    double windowCpu = 0.0;
    double wall = 0.0;
    for (auto _ : state) {
        COrvelleDlg dialog;
        dialog.m_detect = [](const cv::Mat&, int gridRows, int gridCols) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            CornerDetection none;
            none.gridRows = gridRows;
            none.gridCols = gridCols;
            return none;
        };
        for (int i = 0; i < 4; ++i)
            dialog.AppendImage("board.png", set[size_t(i)]);
        dialog.ShowImage(set[0]);
        QApplication::processEvents();
        const double cpuBefore = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        dialog.OnDetectCorners();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        windowCpu += threadCpuSeconds() - cpuBefore;
        destroyImageWindows();
    }
    state.counters["window_cpu_share"] = wall > 0 ? windowCpu / wall : 0.0;
}

// The front end's road: every core, a few pictures ahead, results taken in
// order by the one thread that prints them.
void BM_DetectAsTheFrontEnd(benchmark::State& state)
{
    const std::vector<cv::Mat>& set = pictures(sizeOf(state));
    int found = 0;
    for (auto _ : state) {
        WorkerPool pool;
        OrderedResults<CornerDetection> results(pool, set.size(), 2 * pool.threadCount(),
                                                [&set](size_t i) { return detectChessboardCorners(set[i], 7, 10); });
        found = 0;
        for (size_t i = 0; i < set.size(); ++i)
            found += results.takeNext().found ? 1 : 0;
    }
    state.counters["found"] = found;
}

BENCHMARK(BM_DetectInTheWindow)->Args({640, 480})->Args({1920, 1080})->ArgNames({"w", "h"})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WindowWhileTheDetectorIsBusy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DetectAsTheFrontEnd)->Args({640, 480})->Args({1920, 1080})->ArgNames({"w", "h"})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    return runBenchmarksWithWidgets(argc, argv);
}
