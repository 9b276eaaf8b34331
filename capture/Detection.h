#pragma once

#include "imageset/ImageEntry.h"

#include <opencv2/core.hpp>

#include <string>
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
    double edgeRise = 0;               // mean 10-90 % rise of the board's edges, full-size pixels; 0 unless found
    int widenedCorners = 0;            // corners refined with a window scaled to the squares
    int widenedHalfWindow = 0;         // that window's half size, pixels; 0 when none
};

// The refinement's 11 x 11 pixel window holds where the board's edges rise
// within it. Where they rise over more than kSoftEdgeRisePx (a soft focus,
// a blurred or heavily compressed video, squares of a hundred pixels), its
// gradients are too faint to pull a corner the last pixels home: every
// corner is refined again, from where the small window left it, with a
// window of kWideWindowShare of the squares' side (at most kWideHalfWindowMax
// pixels each way). So is any corner that such a window moves by more than
// kWideMovePx (a soft corner on an otherwise sharp board). Sharp pictures
// keep exactly the small window's corners.
constexpr double kSoftEdgeRisePx = 5.0;
constexpr double kWideWindowShare = 0.3;
constexpr int kWideHalfWindowMax = 30;
constexpr double kWideMovePx = 1.0;

// Finds and refines the inner corners of a board of gridRows x gridCols squares
// in one 8-bit BGR picture, at full size. Pictures over 640 x 480 pixels are
// searched at about that size first, which bounds the time a grid that does
// not match the board can cost; a board found there is searched for again at
// full size, and its corners are the full-size ones. Never throws: a picture that is empty
// or not 8-bit BGR, and a picture or pattern the detector throws on, give
// "not found". The picture itself is not written.
CornerDetection detectChessboardCorners(const cv::Mat& picture, int gridRows, int gridCols);

// What detection says about corners refined with the larger window, in how
// many pictures; empty when there were none.
std::string softCornersNote(int corners, int pictures);

// Keeps a detection in its entry: the found flag always, the corners and
// their grid only when found (a miss leaves the earlier ones in place).
void storeDetection(ImageEntry& entry, const CornerDetection& detection);

// A copy of the entry's picture with its found board drawn on it, as the
// detector's own drawing shows it; empty when the board was not found. The
// entry's picture is not written.
cv::Mat cornerPicture(const ImageEntry& entry);
