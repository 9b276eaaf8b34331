/*
 * Checks that detected corner sets match their grid and lays out the board points they are fitted
 * to. Point i * innerCols + j of the grid belongs to corner i * innerCols + j of a set.
 */
#include "lens/CornerFit.h"

#include <climits>
#include <cstdint>

bool cornerSetsFitGrid(const CornerSets& sets)
{
    // The library throws on inconsistent input; the commonest case is a grid
    // changed after detection, so the corner sets no longer fit the model.
    if (sets.innerRows < 1 || sets.innerCols < 1 || !sets.corners || sets.corners->empty())
        return false;
    const std::vector<std::vector<cv::Point2f>>& corners = *sets.corners;
    const CornerMarks* outliers = sets.outliers;
    // Widened before multiplying: 65536 × 65536 gives 4294967296, which is refused below, where an
    // int product would overflow.
    const int64_t pointCount = static_cast<int64_t>(sets.innerRows) * sets.innerCols;
    if (pointCount > INT_MAX || (outliers && outliers->size() != corners.size()))
        return false;
    for (std::size_t set = 0; set < corners.size(); ++set)
        if (static_cast<int64_t>(corners[set].size()) != pointCount ||
            (outliers && (*outliers)[set].size() != corners[set].size()))
            return false;
    return true;
}

std::vector<cv::Point3d> boardGrid(const CornerSets& sets, BoardPrecision precision)
{
    std::vector<cv::Point3d> grid;
    const float cell = static_cast<float>(sets.cellSize);
    for (int i = 0; i < sets.innerRows; ++i)
        for (int j = 0; j < sets.innerCols; ++j) {
            // The grid holds doubles either way, but the single branch rounds to float first, so a
            // later copy into cv::Point3f loses nothing.
            if (precision == BoardPrecision::Double)
                grid.emplace_back(j * sets.cellSize, i * sets.cellSize, 0.0);
            else
                grid.emplace_back(static_cast<float>(j) * cell, static_cast<float>(i) * cell, 0.0f);
        }
    return grid;
}
