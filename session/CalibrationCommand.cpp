/*
 * Checks the inputs of a calibration run and loads them into a Calibrator. prepareCalibrator has
 * to run before addCalibrationView, which picks its path by the stored method; runZhangCalibration
 * then fits what was gathered. The two refusal functions only build text and leave the calibrator
 * alone, an empty string meaning no objection.
 */
#include "session/CalibrationCommand.h"

#include "fit/OutlierRejection.h"
#include "platform/CFormat.h"
#include "results/CalibrationResult.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

const char* const kCellSizeMessage = "Cell size should be a number of millimetres from 0.01 to 10000";

bool isUsableCellSize(double cellSizeMm)
{
    // Both limits are allowed, and nan fails either comparison, so it needs no test of its own.
    return cellSizeMm >= kMinCellSizeMm && cellSizeMm <= kMaxCellSizeMm;
}

bool parseCellSize(const std::string& text, double& cellSizeMm)
{
    const std::size_t first = text.find_first_not_of(" \t");
    const std::size_t last = text.find_last_not_of(" \t");
    // Blank or empty text must leave here: substr throws when its start is npos.
    if (first == std::string::npos)
        return false;
    const std::string number = text.substr(first, last - first + 1);
    std::size_t digits = 0, points = 0;
    // Signs, letters and inner spaces end the parse here, so "-5", "1e3" and "2 6" never reach the
    // number parser.
    for (char c : number) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return false;
    }
    double value = 0.0;
    // The digit count turns away a lone "." and the point count "1.2.3"; cellSizeMm is written
    // only after all tests pass, so a refused text leaves it unchanged.
    if (digits == 0 || points > 1 || !parseDoubleCLocale(number, value) || !isUsableCellSize(value))
        return false;
    cellSizeMm = value;
    return true;
}

namespace {

// Squares to inner corners. The settings file can hold any int, and the
// command runs without the grid check, so the smallest int must not wrap.
int innerCornerCount(int squares)
{
    return squares == INT_MIN ? INT_MIN : squares - 1;
}

}  // namespace

void prepareCalibrator(Calibrator& calibrator, int method, const GridSetup& setup,
                       const cv::Mat& firstPicture)
{
    calibrator.method = method;
    calibrator.zeroDistortion = setup.zeroDistortion;
    calibrator.rejectOutliers = setup.rejectOutliers;
    // The setup counts squares, the calibrator inner corners: 5 x 8 squares become 4 x 7, or 28
    // corners a picture.
    calibrator.innerRows = innerCornerCount(setup.gridRows);
    calibrator.innerCols = innerCornerCount(setup.gridCols);
    calibrator.cellSize = setup.cellSizeMm;

    calibrator.imageWidth = firstPicture.cols;
    calibrator.imageHeight = firstPicture.rows;
    calibrator.camera.imageSize = cv::Vec2d(calibrator.imageWidth, calibrator.imageHeight);
    calibrator.camera.recompute();

    // Comes last so that the reset finds the new method, grid and picture size in place.
    calibrator.resetForMethod();
}

std::string pictureSizeRefusal(cv::Size calibrationSize, const std::vector<cv::Size>& usedSizes)
{
    // The count of 0 keeps the calibration size first even when no used picture has it: a blank
    // 320 x 240 first picture and three used 640 x 480 ones give counts 0 and 3.
    std::vector<std::pair<cv::Size, int>> counts{{calibrationSize, 0}};
    for (const cv::Size& size : usedSizes) {
        auto known = std::find_if(counts.begin(), counts.end(),
                                  [&](const std::pair<cv::Size, int>& c) { return c.first == size; });
        if (known == counts.end())
            counts.push_back({size, 1});
        else
            ++known->second;
    }
    if (counts.size() == 1)
        return "";
    auto pictures = [](int n) { return formatCLocale("%d picture%s", n, n == 1 ? "" : "s"); };
    std::string text = "Pictures of different sizes: ";
    for (size_t i = 0; i < counts.size(); ++i) {
        const cv::Size& size = counts[i].first;
        const int n = counts[i].second;
        text += formatCLocale("%s%d x %d (", i == 0 ? "" : ", ", size.width, size.height);
        if (i == 0)
            text += n == 0 ? "first picture" : "first picture; " + pictures(n);
        else
            text += pictures(n);
        text += ")";
    }
    return text + ". Calibrating needs one size.";
}

std::string gridChangedRefusal(const ImageEntry& entry, int gridRows, int gridCols)
{
    if (entry.cornerGridRows == gridRows && entry.cornerGridCols == gridCols)
        return std::string();
    return formatCLocale("Detect Corners again: the grid changed since detection (the corners were found for "
                         "%d x %d squares, the fields say %d x %d).",
                         entry.cornerGridRows, entry.cornerGridCols, gridRows, gridCols);
}

bool addCalibrationView(Calibrator& calibrator, const ImageEntry& entry)
{
    if (!entry.found)
        return false;
    if (fitsStepByStep(calibrator.method))
        calibrator.addFovView(entry);
    else
        calibrator.zhangCorners.push_back(entry.corners);
    return true;
}

ZhangResult runZhangCalibration(Calibrator& calibrator)
{
    ZhangResult result;
    result.rms = calibrator.calibrateZhang(result.fx, result.fy, result.cx, result.cy,
                                           result.k1, result.k2, result.p1, result.p2);
    return result;
}

