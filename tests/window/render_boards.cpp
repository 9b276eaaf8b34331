// Writes count pictures of a 5 x 8 board of 26 mm squares, seen by a 640 x 480
// pinhole camera with fx = fy = 600 and its centre at (319.5, 239.5), as
// board01.png, board02.png, ... into a folder, for the real-window tests.
// Usage: render-boards FOLDER COUNT
#include "tests/support/ChessboardRender.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER COUNT\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int count = std::atoi(argv[2]);
    const ChessboardTarget target;
    const cv::Size size(640, 480);
    RenderOptions options;
    options.blurSigma = 0.6;
    options.noiseSigma = 1.0;
    const std::vector<cv::Affine3d> poses = boardViewingPoses(target, count, 600.0, size, 11);
    for (int i = 0; i < count; ++i) {
        options.seed = static_cast<uint64_t>(i + 1);
        const ChessboardPicture view = renderChessboard(target, pinholeLens(600, 600, 319.5, 239.5), poses[i], options);
        char name[32];
        std::snprintf(name, sizeof name, "/board%02d.png", i + 1);
        if (!cv::imwrite(folder + name, view.picture)) {
            std::fprintf(stderr, "%s: cannot write %s%s\n", argv[0], folder.c_str(), name);
            return 1;
        }
    }
    return 0;
}
