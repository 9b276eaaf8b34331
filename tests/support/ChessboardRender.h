#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/affine.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Synthetic chessboard pictures with known truth, for tests and benchmarks.
//
// Board frame: origin at the first inner corner (the detector's first corner),
// x along a row of corners, y down the rows, z = 0 on the board, in the same
// unit as squareSize. camFromBoard maps a board point into the camera frame:
// R·p + t. Pixel coordinates put the centre of the top-left pixel at (0, 0).

struct ChessboardTarget {
    int gridRows = 5;           // squares down
    int gridCols = 8;           // squares across
    double squareSize = 26.0;
    double marginSquares = 1.0;  // white paper around the squares, in squares
};

// A lens as two callables. project: camera-frame point to pixel, false when it
// has no image (behind the camera, outside the lens's range). unproject: pixel
// to a camera-frame ray direction (any length, pointing forward), false when
// the pixel sees nothing.
struct RenderLens {
    std::function<bool(const cv::Vec3d& pointInCam, cv::Vec2d& pixel)> project;
    std::function<bool(const cv::Vec2d& pixel, cv::Vec3d& rayInCam)> unproject;
    // The lens's kind and every parameter, exactly: pictures through a lens
    // with a key are kept in the fixture cache (FixtureCache.h). A lens a
    // test puts together from its own functions leaves it empty.
    std::string key;
};

RenderLens pinholeLens(double fx, double fy, double cx, double cy);

struct RenderOptions {
    cv::Size size{640, 480};
    int samplesPerSide = 4;   // supersampling: samplesPerSide² samples per pixel,
                              // edges placed to 1 / samplesPerSide² of a pixel
    double blurSigma = 0.0;   // Gaussian blur in pixels after sampling; 0 for none
    double noiseSigma = 0.0;  // additive Gaussian noise in grey levels; 0 for none
    uint64_t seed = 1;
    double black = 30.0;      // grey levels of the print and of what lies beyond the paper
    double white = 220.0;
    double background = 90.0;
};

struct ChessboardPicture {
    cv::Mat picture;  // CV_8UC3, grey in all three channels
    // Exact projections of the inner corners, detector order (row by row, each
    // row along x), (gridCols - 1) * (gridRows - 1) of them.
    std::vector<cv::Point2d> corners;
    // Every inner corner projects, and lies at least 10 pixels inside the picture.
    bool cornersInside = false;
};

// The top-left square is black, as in the program's pattern picture, which
// fixes the detector's corner order for boards with one odd side.
ChessboardPicture renderChessboard(const ChessboardTarget& target, const RenderLens& lens,
                                   const cv::Affine3d& camFromBoard, const RenderOptions& options);

// The inner corners in board coordinates, detector order.
std::vector<cv::Point3d> boardInnerCorners(const ChessboardTarget& target);

// count poses from which a camera of focal length focalPx (pixels) sees the
// whole board inside a picture of pictureSize: the board centre near the
// optical axis, tilted up to about 35 degrees about varied axes, repeatable
// for a seed.
std::vector<cv::Affine3d> boardViewingPoses(const ChessboardTarget& target, int count,
                                            double focalPx, cv::Size pictureSize, uint64_t seed);
