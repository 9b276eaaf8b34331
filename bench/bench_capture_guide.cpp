// How many frames a second guided capture judges: one frame on one thread,
// and a whole video file read and judged on every core (the window's Open
// Video and orvelle-calibrate --video), at 800 x 600 and at HD. Live use
// needs at least 15 a second at 800 x 600. The counter "fps" is frames
// judged per second of wall-clock time; judged_over_played, a hand-held
// video's judging time over its playing time.

#include "capture/CaptureGuide.h"
#include "capture/VideoFeed.h"
#include "platform/WorkerPool.h"

#include "tests/support/ChessboardRender.h"
#include "tests/support/HandheldVideo.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

ChessboardTarget videoBoard()
{
    ChessboardTarget target;
    target.gridRows = 6;
    target.gridCols = 9;
    return target;
}

// Frames as a person's recording has them: three in four show the whole
// board at varied poses, one in four shows none (the board is moving in or
// out of view), which costs the detector most.
const std::vector<cv::Mat>& frames(cv::Size size)
{
    static std::map<std::pair<int, int>, std::vector<cv::Mat>> made;
    std::vector<cv::Mat>& list = made[{size.width, size.height}];
    if (list.empty()) {
        const ChessboardTarget target = videoBoard();
        const double focal = 0.8 * size.width;
        RenderOptions options;
        options.size = size;
        options.blurSigma = 0.8;
        options.noiseSigma = 2.0;
        options.samplesPerSide = 2;
        const std::vector<cv::Affine3d> poses = boardViewingPoses(target, 24, focal, size, 11);
        for (std::size_t i = 0; i < poses.size(); ++i) {
            cv::Mat picture =
                renderChessboard(target, pinholeLens(focal, focal, 0.5 * size.width - 0.5, 0.5 * size.height - 0.5),
                                 poses[i], options)
                    .picture;
            if (i % 4 == 3) {
                // The board half out of the picture.
                cv::Mat shifted(picture.size(), picture.type(), cv::Scalar::all(options.background));
                picture(cv::Rect(0, 0, picture.cols / 2, picture.rows))
                    .copyTo(shifted(cv::Rect(picture.cols - picture.cols / 2, 0, picture.cols / 2, picture.rows)));
                picture = shifted;
            }
            list.push_back(picture);
        }
    }
    return list;
}

void BM_SightBoardOneThread(benchmark::State& state)
{
    const std::vector<cv::Mat>& pictures = frames(cv::Size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
    const ChessboardTarget target = videoBoard();
    std::size_t next = 0;
    for (auto _ : state) {
        BoardSighting sighting = sightBoard(pictures[next++ % pictures.size()], target.gridRows, target.gridCols);
        benchmark::DoNotOptimize(sighting);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SightBoardOneThread)->Args({800, 600})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// A file of the frames, repeated, read and judged as the window plays it.
void BM_VideoFeedAllCores(benchmark::State& state)
{
    const cv::Size size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::vector<cv::Mat>& pictures = frames(size);
    TempDir folder;
    const std::string path = folder.file("board.avi");
    {
        cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 15, size, true);
        if (!writer.isOpened()) {
            state.SkipWithError("cannot write the video");
            return;
        }
        for (int repeat = 0; repeat < 3; ++repeat)
            for (const cv::Mat& picture : pictures)
                writer << picture;
    }
    const ChessboardTarget target = videoBoard();
    WorkerPool pool;
    std::int64_t judged = 0;
    for (auto _ : state) {
        VideoFeed feed(path, target.gridRows, target.gridCols, pool);
        CaptureGuide guide;
        JudgedFrame frame;
        while (feed.next(frame)) {
            const FrameVerdict verdict = guide.judge(frame.sighting, frame.seconds);
            if (verdict.good())
                guide.keep(frame.sighting);
            ++judged;
        }
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(judged), benchmark::Counter::kIsRate);
    state.counters["threads"] = pool.threadCount();
}
BENCHMARK(BM_VideoFeedAllCores)->Args({800, 600})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// A hand-held phone video at 720p (H.264, the board never resting) judged
// and selected as --video and Open Video do: the time it takes over the time
// it plays. Under 1 keeps up with playback.
void BM_HandheldVideoJudgedOverPlayed(benchmark::State& state)
{
    HandheldVideoOptions options;
    options.size = cv::Size(1280, 720);
    options.seconds = 4.0;
    TempDir folder;
    const std::string path = folder.file("handheld.mp4");
    const WrittenHandheldVideo written = writeHandheldVideo(path, options);
    if (!written.ok) {
        state.SkipWithError(("cannot write the video: " + written.why).c_str());
        return;
    }
    const double played = static_cast<double>(written.truth.frames.size()) / options.fps;
    WorkerPool pool;
    double judging = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const VideoSelection selection =
            selectVideoFrames(path, options.target.gridRows, options.target.gridCols, pool);
        judging += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(selection.kept.size());
    }
    state.counters["judged_over_played"] = judging / static_cast<double>(state.iterations()) / played;
    state.counters["threads"] = pool.threadCount();
}
BENCHMARK(BM_HandheldVideoJudgedOverPlayed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
