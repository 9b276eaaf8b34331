// Writes a rendered video of a chessboard for the real-window tests of
// guided capture, and prints its truth on standard output.
//
// Held still at one pose after another and moved in between
// (tests/support/VideoRender.h):
//   lens fov|pinhole fx_px fy_px cx_px cy_px w
//   board ROWS COLS
//   frames N fps F
//   still INDEX FIRST LAST          (frames, inclusive)
//   leaves-view INDEX               (the move after stretch INDEX)
//
// With --handheld, moved on without rest as people film it, through a
// phone's lens, as H.264 (tests/support/HandheldVideo.h):
//   lens opencv fx_px fy_px cx_px cy_px k1 k2 k3    (OpenCV's model, top-left pixel's centre at 0)
//   board ROWS COLS
//   frames N fps F
//   frame INDEX BLUR_PX SHUTTER_PX INSIDE            (every frame: the fastest corner's motion in one
//                                                     exposure, the rolling shutter's shear no pose
//                                                     takes up, 1 when the whole board is inside)
//
// Usage: render-video PATH [--lens fov|pinhole] [--size WxH] [--fps F]
//                          [--seed N] [--grid ROWSxCOLS] [--stills N] [--mjpg]
//        render-video PATH --handheld [--size WxH] [--fps F] [--seed N] [--seconds S]
//                          [--rotate 0|90|180|270]
#include "tests/support/HandheldVideo.h"
#include "tests/support/VideoRender.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s PATH [--lens fov|pinhole] [--size WxH] [--fps F] [--seed N]\n"
                 "       [--grid ROWSxCOLS] [--stills N] [--mjpg]\n"
                 "       %s PATH --handheld [--size WxH] [--fps F] [--seed N] [--seconds S]\n"
                 "       [--rotate 0|90|180|270]\n",
                 program, program);
    return 2;
}

bool parsePair(const char* text, int& first, int& second)
{
    return std::sscanf(text, "%dx%d", &first, &second) == 2 && first > 0 && second > 0;
}

int handheld(int argc, char** argv)
{
    const std::string path = argv[1];
    // A brisk hand over twelve seconds: many poses, as the capture tests use.
    HandheldVideoOptions options;
    options.size = cv::Size(640, 480);
    options.seconds = 12.0;
    options.speedShare = 0.06;
    int rotation = 0;
    for (int i = 3; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc)
            return usage(argv[0]);
        const char* value = argv[++i];
        if (flag == "--size" && parsePair(value, options.size.width, options.size.height)) {
        } else if (flag == "--fps" && std::atof(value) > 0.0) {
            options.fps = std::atof(value);
        } else if (flag == "--seconds" && std::atof(value) > 0.0) {
            options.seconds = std::atof(value);
        } else if (flag == "--seed") {
            options.seed = std::strtoull(value, nullptr, 10);
        } else if (flag == "--rotate" && std::atoi(value) % 90 == 0) {
            rotation = std::atoi(value);
        } else {
            return usage(argv[0]);
        }
    }
    const auto start = std::chrono::steady_clock::now();
    const WrittenHandheldVideo written = writeHandheldVideo(path, options, rotation);
    if (!written.ok) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], path.c_str(), written.why.c_str());
        return 1;
    }
    const HandheldVideoTruth& truth = written.truth;
    const cv::Matx33d& k = truth.cameraMatrix;
    std::printf("lens opencv %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n", k(0, 0), k(1, 1), k(0, 2), k(1, 2),
                truth.distortion[0], truth.distortion[1], truth.distortion[4]);
    std::printf("board %d %d\n", truth.target.gridRows, truth.target.gridCols);
    std::printf("frames %zu fps %.9g\n", truth.frames.size(), truth.fps);
    for (std::size_t i = 0; i < truth.frames.size(); ++i) {
        const HandheldFrame& frame = truth.frames[i];
        std::printf("frame %zu %.4f %.4f %d\n", i, frame.blurPx, frame.shutterResidualPx,
                    frame.boardInside ? 1 : 0);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "%s: wrote %s in %.1f s\n", argv[0], path.c_str(), seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] == '-')
        return usage(argv[0]);
    if (argc > 2 && std::string(argv[2]) == "--handheld")
        return handheld(argc, argv);
    const std::string path = argv[1];
    BoardVideoOptions options;
    for (int i = 2; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--mjpg") {
            options.mjpg = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage(argv[0]);
        const char* value = argv[++i];
        if (flag == "--lens" && (std::string(value) == "fov" || std::string(value) == "pinhole")) {
            options.fovLens = std::string(value) == "fov";
        } else if (flag == "--size" && parsePair(value, options.size.width, options.size.height)) {
        } else if (flag == "--grid" && parsePair(value, options.gridRows, options.gridCols)) {
        } else if (flag == "--fps" && std::atof(value) > 0.0) {
            options.fps = std::atof(value);
        } else if (flag == "--seed") {
            options.seed = std::strtoull(value, nullptr, 10);
        } else if (flag == "--stills" && std::atoi(value) > 0) {
            options.stillPoses = std::atoi(value);
        } else {
            return usage(argv[0]);
        }
    }

    const auto start = std::chrono::steady_clock::now();
    const WrittenBoardVideo written = writeBoardVideo(path, options);
    if (!written.ok) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
        return 1;
    }
    const BoardVideoTruth& truth = written.truth;
    const FovLens& lens = truth.lens;
    std::printf("lens %s %.9g %.9g %.9g %.9g %.9g\n", options.fovLens ? "fov" : "pinhole",
                lens.fx * lens.size.width, lens.fy * lens.size.height, lens.cx * lens.size.width - 0.5,
                lens.cy * lens.size.height - 0.5, lens.w);
    std::printf("board %d %d\n", truth.target.gridRows, truth.target.gridCols);
    std::printf("frames %zu fps %.9g\n", truth.frames.size(), truth.fps);
    for (size_t k = 0; k < truth.stretches.size(); ++k)
        std::printf("still %zu %d %d\n", k, truth.stretches[k].firstFrame, truth.stretches[k].lastFrame);
    for (int move : truth.movesLeavingView)
        std::printf("leaves-view %d\n", move);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "%s: wrote %s in %.1f s\n", argv[0], path.c_str(), seconds);
    return 0;
}
