// Writes count pictures of a board of 26 mm squares (5 x 8 unless told),
// seen by a pinhole camera with fx = fy = 0.9375 times the picture width and
// its centre in the middle (640 x 480 unless told: fx = 600, centre (319.5,
// 239.5)), as board01.png, board02.png, ... into a folder, for the
// real-window tests. With "fov" the lens is the field-of-view lens of the FOV
// tests instead (w = 0.9: straight board edges come out bent).
// Usage: render-boards FOLDER COUNT [WIDTH HEIGHT ROWS COLS [fov]]
#include "tests/support/ChessboardRender.h"
#include "tests/support/FovBoardRender.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 7 && argc != 8) {
        std::fprintf(stderr, "usage: %s FOLDER COUNT [WIDTH HEIGHT ROWS COLS [fov]]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int count = std::atoi(argv[2]);
    ChessboardTarget target;
    cv::Size size(640, 480);
    if (argc >= 7) {
        size = cv::Size(std::atoi(argv[3]), std::atoi(argv[4]));
        target.gridRows = std::atoi(argv[5]);
        target.gridCols = std::atoi(argv[6]);
    }
    const bool fovLens = argc == 8 && std::string(argv[7]) == "fov";
    const double focal = 0.9375 * size.width;
    RenderOptions options;
    options.size = size;
    options.blurSigma = 0.6;
    options.noiseSigma = 1.0;
    const std::vector<cv::Affine3d> poses = boardViewingPoses(target, count, focal, size, 11);
    FovLens lens;
    lens.size = size;
    const ChessboardTarget fovBoard = fovTestBoard(target.gridRows, target.gridCols);
    const std::vector<cv::Affine3d> fovPoses = fovLens ? fovBoardPoses(fovBoard, lens, count, 11) : poses;
    for (int i = 0; i < count; ++i) {
        options.seed = static_cast<uint64_t>(i + 1);
        const cv::Mat picture =
            fovLens ? renderFovBoard(fovBoard, lens, fovPoses[i], 0.7, 1.0, options.seed).picture
                    : renderChessboard(target, pinholeLens(focal, focal, 0.5 * size.width - 0.5, 0.5 * size.height - 0.5),
                                       poses[i], options)
                          .picture;
        char name[32];
        std::snprintf(name, sizeof name, "/board%02d.png", i + 1);
        if (!cv::imwrite(folder + name, picture)) {
            std::fprintf(stderr, "%s: cannot write %s%s\n", argv[0], folder.c_str(), name);
            return 1;
        }
    }
    return 0;
}
