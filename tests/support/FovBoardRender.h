#pragma once

#include "imageset/ImageEntry.h"
#include "tests/support/ChessboardRender.h"

#include <opencv2/core.hpp>
#include <opencv2/core/affine.hpp>

#include <cstdint>
#include <vector>

// Chessboard pictures through a known field-of-view lens, for the FOV tests
// and benchmarks. The lens is written out here from its formula, apart from
// the program's camera model, so that the two check each other.

// A lens in the camera's own terms: focal lengths and principal point
// normalised by the picture size (principal point in pixels cx·W - 0.5,
// cy·H - 0.5), w in radians (0: pinhole).
struct FovLens {
    double fx = 0.55;
    double fy = 0.74;
    double cx = 0.505;
    double cy = 0.49;
    double w = 0.9;
    cv::Size size{640, 480};
};

// Camera-frame point to pixel. False behind the camera (depth not above 1e-9).
bool projectFov(const FovLens& lens, const cv::Vec3d& pointInCam, cv::Vec2d& pixel);
// Ideal image-plane point (x/z, y/z) to pixel.
cv::Vec2d planeToPixelFov(const FovLens& lens, const cv::Vec2d& planePoint);
RenderLens fovRenderLens(const FovLens& lens);

// Board frame of ChessboardRender with squareSize 1: the grid coordinates of
// the program are these board coordinates up to a change of origin and a
// signed swap of the axes.
ChessboardTarget fovTestBoard(int gridRows = 6, int gridCols = 9);

// Whether the board's outline, grown by margin squares on every side (the
// paper's margin, or 0 for the printed squares alone), lies inside the
// picture with at least marginPx pixels to spare. Sampled densely along each
// edge, since distortion bends it.
bool boardOutlineInside(const FovLens& lens, const ChessboardTarget& target, const cv::Affine3d& camFromBoard,
                        double marginSquares, double marginPx);

// count poses that show the whole board, paper margin included, inside the
// picture with every inner corner at least 25 pixels from the border (room
// for the corner fit's window), with squares of at least 24 pixels, tilted
// 10 to 45 degrees and spread over the picture so that distortion shows.
// Repeatable for a seed.
std::vector<cv::Affine3d> fovBoardPoses(const ChessboardTarget& target, const FovLens& lens,
                                        int count, uint64_t seed);

// The same for any lens, focalPx setting the board's distance: poses whose
// board centres fall in the middle centreSpread of the picture's width and
// height, the board as wide as a share of the picture between the two given,
// every inner corner at least cornerMarginPx inside the picture (defaults:
// fovBoardPoses').
struct BoardPoseRange {
    double centreSpread = 0.6;
    double minWidthShare = 0.45;
    double maxWidthShare = 0.75;
    double cornerMarginPx = 25.0;
};
bool boardOutlineInside(const RenderLens& lens, cv::Size size, const ChessboardTarget& target,
                        const cv::Affine3d& camFromBoard, double marginSquares, double marginPx);
std::vector<cv::Affine3d> lensBoardPoses(const ChessboardTarget& target, const RenderLens& lens, cv::Size size,
                                         double focalPx, int count, uint64_t seed, const BoardPoseRange& range);

struct FovBoardView {
    cv::Mat picture;                 // 8-bit BGR, grey in all three channels
    std::vector<cv::Point2d> truth;  // exact projections of the inner corners, detector order
    cv::Affine3d camFromBoard;
};

// Supersampled 4 x 4, a blur of blurSigma pixels and noise of noiseSigma
// grey levels (fixed by seed).
FovBoardView renderFovBoard(const ChessboardTarget& target, const FovLens& lens,
                            const cv::Affine3d& camFromBoard, double blurSigma = 0.7,
                            double noiseSigma = 1.0, uint64_t seed = 1);

FovBoardView renderLensBoard(const ChessboardTarget& target, const RenderLens& lens, cv::Size size,
                             const cv::Affine3d& camFromBoard, double blurSigma = 0.7, double noiseSigma = 1.0,
                             uint64_t seed = 1);

// The truth moved by up to maxOffset pixels in x and y (uniform, fixed by
// seed): what a detector of that accuracy hands on.
std::vector<cv::Point2f> perturbedCorners(const std::vector<cv::Point2d>& truth,
                                          double maxOffset, uint64_t seed);

// An entry as detection leaves it for a found board.
ImageEntry foundEntry(const cv::Mat& picture, const std::vector<cv::Point2f>& corners);
