#include "calib/Detection.h"

#include "imageset/ImageSet.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <exception>

const char* const kGridSizeMessage = "Grid size should be even x odd or odd x even";
const char* const kGridTooSmallMessage = "Grid size should be at least 4 squares on each side";

namespace {

// Adaptive threshold and histogram normalisation, without quad filtering or
// the fast pre-check: slower, but finds boards in unevenly lit pictures.
constexpr int kFindFlags = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE;
static_assert(kFindFlags == 3, "detector flags changed");

// An 11 x 11 search window: large enough for the rounding of the quad corners,
// small enough to stay inside one square of a board seen from afar.
const cv::Size kSubPixHalfWindow(5, 5);
const cv::Size kSubPixNoDeadZone(-1, -1);
const cv::TermCriteria kSubPixCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.1);

// The detector throws below 3 inner corners on a side.
constexpr int kMinSquaresPerSide = 4;

}  // namespace

bool isDetectableGrid(int gridRows, int gridCols)
{
    return isGridShapeValid(gridRows, gridCols) && gridRows >= kMinSquaresPerSide &&
           gridCols >= kMinSquaresPerSide;
}

const char* gridRefusal(int gridRows, int gridCols)
{
    if (!isGridShapeValid(gridRows, gridCols))
        return kGridSizeMessage;
    if (!isDetectableGrid(gridRows, gridCols))
        return kGridTooSmallMessage;
    return nullptr;
}

cv::Size chessboardPatternSize(int gridRows, int gridCols)
{
    return cv::Size(gridCols - 1, gridRows - 1);
}

CornerDetection detectChessboardCorners(const cv::Mat& picture, int gridRows, int gridCols)
{
    CornerDetection result;
    // Loading and capture only produce 8-bit BGR; anything else would make the
    // grey conversion throw.
    if (picture.empty() || picture.type() != CV_8UC3)
        return result;
    // The detector would throw on these anyway; checking first also keeps the
    // corner counts below from wrapping for absurd grids.
    if (gridRows < kMinSquaresPerSide || gridCols < kMinSquaresPerSide)
        return result;
    const cv::Size patternSize = chessboardPatternSize(gridRows, gridCols);
    try {
        cv::Mat grey;
        cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY, 0);
        std::vector<cv::Point2f> corners;
        if (!cv::findChessboardCorners(grey, patternSize, corners, kFindFlags))
            return result;
        cv::Mat drawn = picture.clone();
        cv::cornerSubPix(grey, corners, kSubPixHalfWindow, kSubPixNoDeadZone, kSubPixCriteria);
        // A header over the vector's storage: drawing needs no copy of the corners.
        cv::drawChessboardCorners(drawn, patternSize, cv::Mat(corners, false), true);
        result.found = true;
        result.corners = std::move(corners);
        result.cornerPicture = drawn;
    } catch (const std::exception&) {
        // Tiny pictures throw in the adaptive threshold, small patterns in the
        // detector; for the user both mean the board is not there.
        return CornerDetection();
    }
    return result;
}

void storeDetection(ImageEntry& entry, const CornerDetection& detection)
{
    entry.found = detection.found;
    if (!detection.found)
        return;
    entry.corners = detection.corners;
    entry.cornerPicture = detection.cornerPicture;
}
