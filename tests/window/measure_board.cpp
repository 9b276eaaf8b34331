// Measures a printed board in a raster of its page: finds the board with the
// program's own detector and compares the mean distance between neighbouring
// inner corners with the cell size that was typed, and the raster's size with
// the page's. Prints what it measured; exit status 0 when the squares are
// within 1 % and the page within 0.5 mm, 1 when not, 2 on bad arguments.
// Usage: measure-board RASTER.png ROWS COLS CELL_MM DPI PAGE_WIDTH_MM PAGE_HEIGHT_MM
#include "capture/Detection.h"

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s RASTER.png ROWS COLS CELL_MM DPI PAGE_WIDTH_MM PAGE_HEIGHT_MM\n", argv[0]);
        return 2;
    }
    const int rows = std::atoi(argv[2]);
    const int cols = std::atoi(argv[3]);
    const double cellMm = std::atof(argv[4]);
    const double mmPerPixel = 25.4 / std::atof(argv[5]);
    const double pageWidthMm = std::atof(argv[6]);
    const double pageHeightMm = std::atof(argv[7]);
    const cv::Mat raster = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (raster.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const double rasterWidthMm = raster.cols * mmPerPixel;
    const double rasterHeightMm = raster.rows * mmPerPixel;
    std::printf("page: %.2f x %.2f mm (expected %.2f x %.2f)\n", rasterWidthMm, rasterHeightMm, pageWidthMm,
                pageHeightMm);
    bool good = std::fabs(rasterWidthMm - pageWidthMm) <= 0.5 && std::fabs(rasterHeightMm - pageHeightMm) <= 0.5;

    const CornerDetection found = detectChessboardCorners(raster, rows, cols);
    if (!found.found) {
        std::printf("board: not found\n");
        return 1;
    }
    const cv::Size pattern = chessboardPatternSize(rows, cols);
    double sum = 0;
    int count = 0;
    for (int r = 0; r < pattern.height; ++r)
        for (int c = 0; c < pattern.width; ++c) {
            const cv::Point2f p = found.corners[r * pattern.width + c];
            if (c + 1 < pattern.width) {
                sum += cv::norm(found.corners[r * pattern.width + c + 1] - p);
                ++count;
            }
            if (r + 1 < pattern.height) {
                sum += cv::norm(found.corners[(r + 1) * pattern.width + c] - p);
                ++count;
            }
        }
    const double squareMm = sum / count * mmPerPixel;
    std::printf("squares: %.4f mm (typed %.4f mm, %+.3f %%)\n", squareMm, cellMm, 100 * (squareMm / cellMm - 1));
    good = good && std::fabs(squareMm - cellMm) <= 0.01 * cellMm;
    return good ? 0 : 1;
}
