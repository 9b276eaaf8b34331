// Writes a rendered video of a chessboard held still at one pose after
// another and moved by hand in between (tests/support/VideoRender.h), for the
// real-window tests of guided capture, and prints its truth on standard
// output: the lens, then one line per still stretch.
//
//   lens fov|pinhole fx_px fy_px cx_px cy_px w
//   board ROWS COLS
//   frames N fps F
//   still INDEX FIRST LAST          (frames, inclusive)
//   leaves-view INDEX               (the move after stretch INDEX)
//
// Usage: render-video PATH [--lens fov|pinhole] [--size WxH] [--fps F]
//                          [--seed N] [--grid ROWSxCOLS] [--stills N] [--mjpg]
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
                 "       [--grid ROWSxCOLS] [--stills N] [--mjpg]\n",
                 program);
    return 2;
}

bool parsePair(const char* text, int& first, int& second)
{
    return std::sscanf(text, "%dx%d", &first, &second) == 2 && first > 0 && second > 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] == '-')
        return usage(argv[0]);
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
