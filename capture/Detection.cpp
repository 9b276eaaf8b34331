#include "capture/Detection.h"

#include "imageset/ImageSet.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>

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

// The detector's search grows far faster than the picture: with a grid that
// does not match the board, one 1920 x 1080 picture takes minutes, the same
// picture at 739 x 416 a quarter of a second. Larger pictures are first
// searched at about this many pixels, and only a board found there is then
// searched for at full size, so that the kept corners are exactly the full
// size ones. The price: a board whose squares shrink below what the detector
// can see at the reduced size (under about 10 pixels at full HD) is not found.
constexpr double kQuickCheckPixels = 640.0 * 480.0;

// Whether the whole board shows at a reduced size; true for pictures small
// enough to be searched at full size at once.
bool boardSeenAtReducedSize(const cv::Mat& grey, const cv::Size& patternSize)
{
    const double pixels = static_cast<double>(grey.cols) * grey.rows;
    if (pixels <= kQuickCheckPixels)
        return true;
    const double scale = std::sqrt(kQuickCheckPixels / pixels);
    cv::Mat reduced;
    cv::resize(grey, reduced, cv::Size(), scale, scale, cv::INTER_AREA);
    std::vector<cv::Point2f> corners;
    return cv::findChessboardCorners(reduced, patternSize, corners, kFindFlags);
}

// The largest window that keeps within a square: a share of the shortest
// distance between neighbouring corners.
int wideHalfWindow(const std::vector<cv::Point2f>& corners, const cv::Size& patternSize)
{
    double nearest = std::numeric_limits<double>::infinity();
    for (int row = 0; row < patternSize.height; ++row)
        for (int col = 0; col < patternSize.width; ++col) {
            const std::size_t at = static_cast<std::size_t>(row) * patternSize.width + col;
            if (col + 1 < patternSize.width)
                nearest = std::min(nearest, static_cast<double>(cv::norm(corners[at + 1] - corners[at])));
            if (row + 1 < patternSize.height)
                nearest = std::min(nearest,
                                   static_cast<double>(cv::norm(corners[at + patternSize.width] - corners[at])));
        }
    return std::isfinite(nearest) ? std::min(kWideHalfWindowMax, static_cast<int>(kWideWindowShare * nearest)) : 0;
}

void refineSoftCorners(const cv::Mat& grey, const cv::Size& patternSize, std::vector<cv::Point2f>& corners,
                       CornerDetection& result)
{
    const cv::Scalar sharpness = cv::estimateChessboardSharpness(grey, patternSize, corners);
    result.edgeRise = std::isfinite(sharpness[0]) && sharpness[0] > 0 ? sharpness[0] : 0.0;
    const int half = wideHalfWindow(corners, patternSize);
    if (half <= kSubPixHalfWindow.width)
        return;  // the squares are too small for a larger window
    std::vector<cv::Point2f> wide = corners;
    cv::cornerSubPix(grey, wide, cv::Size(half, half), kSubPixNoDeadZone, kSubPixCriteria);
    const bool soft = result.edgeRise > kSoftEdgeRisePx;
    for (std::size_t k = 0; k < corners.size(); ++k)
        if (soft || cv::norm(wide[k] - corners[k]) > kWideMovePx) {
            corners[k] = wide[k];
            ++result.widenedCorners;
        }
    if (result.widenedCorners > 0)
        result.widenedHalfWindow = half;
}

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
    result.gridRows = gridRows;
    result.gridCols = gridCols;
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
        if (!boardSeenAtReducedSize(grey, patternSize))
            return result;
        std::vector<cv::Point2f> corners;
        if (!cv::findChessboardCorners(grey, patternSize, corners, kFindFlags))
            return result;
        cv::cornerSubPix(grey, corners, kSubPixHalfWindow, kSubPixNoDeadZone, kSubPixCriteria);
        refineSoftCorners(grey, patternSize, corners, result);
        result.found = true;
        result.corners = std::move(corners);
    } catch (const std::exception&) {
        // Tiny pictures throw in the adaptive threshold, small patterns in the
        // detector; for the user both mean the board is not there.
        result = CornerDetection();
        result.gridRows = gridRows;
        result.gridCols = gridCols;
    }
    return result;
}

std::string softCornersNote(int corners, int pictures)
{
    if (corners <= 0)
        return std::string();
    return std::to_string(corners) + (corners == 1 ? " corner" : " corners") + " in " + std::to_string(pictures) +
           (pictures == 1 ? " picture was" : " pictures were") +
           " refined with a window scaled to the squares: their edges are too soft for the 11 x 11 pixel one";
}

void storeDetection(ImageEntry& entry, const CornerDetection& detection)
{
    entry.found = detection.found;
    if (!detection.found)
        return;
    entry.corners = detection.corners;
    entry.cornerGridRows = detection.gridRows;
    entry.cornerGridCols = detection.gridCols;
    entry.widenedCorners = detection.widenedCorners;
}

cv::Mat cornerPicture(const ImageEntry& entry)
{
    const cv::Size patternSize = chessboardPatternSize(entry.cornerGridRows, entry.cornerGridCols);
    if (!entry.found || entry.picture.empty() || entry.picture.type() != CV_8UC3 ||
        static_cast<long long>(patternSize.width) * patternSize.height != static_cast<long long>(entry.corners.size()))
        return cv::Mat();
    cv::Mat drawn = entry.picture.clone();
    try {
        // A header over the vector's storage: drawing needs no copy of the corners.
        std::vector<cv::Point2f> corners = entry.corners;
        cv::drawChessboardCorners(drawn, patternSize, cv::Mat(corners, false), true);
    } catch (const std::exception&) {
        return entry.picture;
    }
    return drawn;
}
