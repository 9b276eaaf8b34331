// Throughput on a realistic batch: 100 pictures of a 7 x 10 board through a
// wide field-of-view lens (w = 0.9), 640 x 480. Detection is timed on one
// thread and on every core, the way the batch front end drives it; the whole
// orvelle-calibrate process is timed for both methods, and, when
// ORVELLE_BASELINE_CALIBRATE names another build of it, that build too, so
// that two versions are compared within one run on the same machine state.

#include "capture/Detection.h"
#include "imageset/ImageSet.h"
#include "platform/WorkerPool.h"

#include "tests/support/FovBoardRender.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#ifndef ORVELLE_CALIBRATE_BINARY
#error "bench/CMakeLists.txt passes the path of orvelle-calibrate as ORVELLE_CALIBRATE_BINARY"
#endif

namespace {

constexpr int kGridRows = 7;
constexpr int kGridCols = 10;
constexpr int kPictureCount = 100;
constexpr uint64_t kPoseSeed = 2024;

// The rendered batch as PNG files view000.png ... in a folder of its own,
// made on first use and removed when the program ends.
class RenderedBatch {
public:
    RenderedBatch()
    {
        char pattern[] = "/tmp/orvelle-bench-XXXXXX";
        if (const char* made = mkdtemp(pattern))
            folder_ = made;
        if (folder_.empty())
            return;
        const FovLens lens;
        const ChessboardTarget board = fovTestBoard(kGridRows, kGridCols);
        const std::vector<cv::Affine3d> poses = fovBoardPoses(board, lens, kPictureCount, kPoseSeed);
        // Rendering supersamples every pixel 16 times; spread it over the cores
        // so that the benchmarks start sooner. Each picture has its own noise
        // seed, so the batch does not depend on the thread count.
        WorkerPool pool;
        std::vector<std::future<bool>> written;
        for (int i = 0; i < int(poses.size()); ++i) {
            const std::string path = file(i);
            written.push_back(pool.run([&board, &lens, pose = poses[i], path, i] {
                const FovBoardView view = renderFovBoard(board, lens, pose, 0.7, 1.0, 1000 + i);
                return cv::imwrite(path, view.picture);
            }));
        }
        bool allWritten = !written.empty();
        for (std::future<bool>& result : written)
            allWritten = result.get() && allWritten;
        count_ = allWritten ? int(written.size()) : 0;
    }
    ~RenderedBatch()
    {
        if (!folder_.empty())
            std::system(("rm -rf '" + folder_ + "'").c_str());
    }
    RenderedBatch(const RenderedBatch&) = delete;
    RenderedBatch& operator=(const RenderedBatch&) = delete;

    bool ready() const { return count_ == kPictureCount; }
    const std::string& folder() const { return folder_; }
    std::string file(int index) const
    {
        char name[32];
        std::snprintf(name, sizeof name, "/view%03d.png", index);
        return folder_ + name;
    }

private:
    std::string folder_;
    int count_ = 0;
};

const RenderedBatch& renderedBatch()
{
    static const RenderedBatch batch;
    return batch;
}

// Decoded with the program's own loader, once: the detection benchmark times
// detection alone.
const std::vector<cv::Mat>& decodedPictures()
{
    static const std::vector<cv::Mat> pictures = [] {
        std::vector<cv::Mat> decoded;
        const RenderedBatch& batch = renderedBatch();
        if (!batch.ready())
            return decoded;
        for (int i = 0; i < kPictureCount; ++i) {
            cv::Mat picture = readPicture(batch.file(i)).picture;
            if (picture.empty())
                return std::vector<cv::Mat>();
            decoded.push_back(picture);
        }
        return decoded;
    }();
    return pictures;
}

// Detection as orvelle-calibrate runs it: a few pictures ahead on the pool,
// the results taken in picture order by one consumer.
void BM_DetectBatch(benchmark::State& state)
{
    const std::vector<cv::Mat>& pictures = decodedPictures();
    if (pictures.empty()) {
        state.SkipWithError("the pictures could not be rendered or decoded");
        return;
    }
    WorkerPool pool(unsigned(state.range(0)));
    const std::size_t ahead = 2 * pool.threadCount();
    int found = 0;
    for (auto _ : state) {
        found = 0;
        OrderedResults<CornerDetection> detections(
            pool, pictures.size(), ahead,
            [&pictures](std::size_t i) { return detectChessboardCorners(pictures[i], kGridRows, kGridCols); });
        for (std::size_t i = 0; i < pictures.size(); ++i)
            found += detections.takeNext().found ? 1 : 0;
    }
    if (found == 0) {
        state.SkipWithError("no board was found");
        return;
    }
    state.SetItemsProcessed(state.iterations() * int64_t(pictures.size()));
    state.counters["threads"] = double(pool.threadCount());
    state.counters["found"] = double(found);
}

void detectArguments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgName("threads")->Arg(1);
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores > 1)
        benchmark->Arg(int(cores));
}
BENCHMARK(BM_DetectBatch)->Apply(detectArguments)->UseRealTime()->Unit(benchmark::kMillisecond);

// Runs binary with arguments, output to /dev/null. The exit status, or -1 with
// why in failure when the process could not be started or did not exit.
int runQuietly(const std::string& binary, const std::vector<std::string>& arguments,
               std::string& failure)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawnError = posix_spawn(&child, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0) {
        failure = "cannot start " + binary + ": " + std::strerror(spawnError);
        return -1;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            failure = std::string("waitpid: ") + std::strerror(errno);
            return -1;
        }
    }
    if (WIFSIGNALED(status)) {
        failure = binary + " ended by signal " + std::to_string(WTERMSIG(status));
        return -1;
    }
    return WEXITSTATUS(status);
}

// One whole calibration, process start to exit: decoding, detection, the fit
// and, for fov, the grid builds and the steps.
void runCalibrateProcess(benchmark::State& state, const std::string& binary,
                         const std::vector<std::string>& methodArguments)
{
    const RenderedBatch& batch = renderedBatch();
    if (!batch.ready()) {
        state.SkipWithError("the pictures could not be rendered");
        return;
    }
    std::vector<std::string> arguments = {"--images", batch.folder(), "--rows",
                                          std::to_string(kGridRows), "--cols",
                                          std::to_string(kGridCols)};
    arguments.insert(arguments.end(), methodArguments.begin(), methodArguments.end());
    for (auto _ : state) {
        std::string failure;
        const int status = runQuietly(binary, arguments, failure);
        if (status != 0) {
            state.SkipWithError(
                (failure.empty() ? binary + " exited with status " + std::to_string(status) : failure)
                    .c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kPictureCount);
}

// Today's build and, when named, the earlier one next to it, method by method,
// so that each pair runs back to back.
const bool kProcessBenchmarksRegistered = [] {
    struct Method {
        const char* name;
        std::vector<std::string> arguments;
    };
    const std::vector<Method> methods = {
        {"Zhang", {}},
        {"Fov", {"--method", "fov", "--steps", "500"}},
    };
    const char* baseline = std::getenv("ORVELLE_BASELINE_CALIBRATE");
    for (const Method& method : methods) {
        std::vector<std::pair<std::string, std::string>> binaries = {
            {std::string("BM_CalibrateProcess_") + method.name, ORVELLE_CALIBRATE_BINARY}};
        if (baseline && *baseline)
            binaries.emplace_back(binaries.front().first + "_baseline", baseline);
        for (const auto& [benchmarkName, binary] : binaries)
            benchmark::RegisterBenchmark(benchmarkName.c_str(), runCalibrateProcess, binary,
                                         method.arguments)
                ->Iterations(1)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
