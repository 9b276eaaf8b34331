#pragma once

#include "imageset/ImageEntry.h"

#include <opencv2/core.hpp>

#include <vector>

// The messages for the grids the detector cannot use.
extern const char* const kGridSizeMessage;      // "Grid size should be even x odd or odd x even"
extern const char* const kGridTooSmallMessage;  // fewer than 4 squares on a side

// Rows and columns count squares. On top of the shape rule of isGridShapeValid,
// the detector refuses (by throwing) patterns with fewer than 3 inner corners
// on a side, so boards of 2 or 3 squares on a side are turned away up front.
bool isDetectableGrid(int gridRows, int gridCols);

// Why the grid cannot be detected, checked in that order: the shape rule
// (kGridSizeMessage), then the size rule (kGridTooSmallMessage). Null for a
// usable grid. The window and the command-line front end both say this.
const char* gridRefusal(int gridRows, int gridCols);

// Inner corners per row (width) and per column (height) of a board of
// gridRows x gridCols squares: 5 x 8 squares give 7 x 4.
cv::Size chessboardPatternSize(int gridRows, int gridCols);

struct CornerDetection {
    bool found = false;
    std::vector<cv::Point2f> corners;  // refined, detector order; empty unless found
    int gridRows = 0;                  // the board searched for, in squares
    int gridCols = 0;
};

// Finds and refines the inner corners of a board of gridRows x gridCols squares
// in one 8-bit BGR picture, at full size. Pictures over 640 x 480 pixels are
// searched at about that size first, which bounds the time a grid that does
// not match the board can cost; a board found there is searched for again at
// full size, and its corners are the full-size ones. Never throws: a picture that is empty
// or not 8-bit BGR, and a picture or pattern the detector throws on, give
// "not found". The picture itself is not written.
CornerDetection detectChessboardCorners(const cv::Mat& picture, int gridRows, int gridCols);

// Keeps a detection in its entry: the found flag always, the corners and
// their grid only when found (a miss leaves the earlier ones in place).
void storeDetection(ImageEntry& entry, const CornerDetection& detection);

// A copy of the entry's picture with its found board drawn on it, as the
// detector's own drawing shows it; empty when the board was not found. The
// entry's picture is not written.
cv::Mat cornerPicture(const ImageEntry& entry);
