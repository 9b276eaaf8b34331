#include "capture/CaptureGuide.h"

#include "capture/Detection.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace {

// The quick rejection makes a frame without the board cost milliseconds
// instead of seconds, and filtering the quads bounds what a board partly out
// of the picture costs (about a second without it at 800 x 600, a few tens of
// milliseconds with it at the judged size). At live rates a board missed now
// and then costs nothing; a frame that holds the detector costs the view.
constexpr int kLiveFindFlags = cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE |
                               cv::CALIB_CB_FAST_CHECK | cv::CALIB_CB_FILTER_QUADS;
// The quick rejection also turns away boards whose squares are under about
// 20 pixels where it looks: a board across a third of a webcam's picture. A
// second look lets its check see the frame at up to 640 x 480, where those
// squares are large enough, and, when it sees a board, searches the judged
// size without it: tens of milliseconds more, only for frames with a board
// the first look missed (a board partly out of view among them).
constexpr int kSecondLookFlags = kLiveFindFlags & ~cv::CALIB_CB_FAST_CHECK;
constexpr double kCheckPixels = 640.0 * 480.0;

// Frames are searched at about 400 x 300: the search's cost grows far faster
// than the picture, and squares of 24 pixels at 800 x 600 still have 12 there.
constexpr double kJudgedPixels = 400.0 * 300.0;
// Sharpness is stated in pixels of a 640 x 480 picture, so that one limit
// suits a webcam and an HD recording alike.
constexpr double kSharpnessPixels = 640.0 * 480.0;

// Distance used as "no kept frame to compare with": larger than any L1
// distance of four values in [0, 1].
constexpr double kNoKeptFrame = 4.0;

std::array<cv::Point2f, 4> outerCorners(const std::vector<cv::Point2f>& corners, cv::Size patternSize)
{
    const int across = patternSize.width;
    const std::size_t last = corners.size() - 1;
    // Top-left, top-right, bottom-right, bottom-left in the detector's order.
    return {corners[0], corners[across - 1], corners[last], corners[last - (across - 1)]};
}

double squaredDistance(const cv::Point2f& a, const cv::Point2f& b)
{
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// The detector may hand the same board over starting from either end; the
// still test compares a corner with itself, so the order follows the last frame's.
std::array<cv::Point2f, 4> inOrderOf(const std::array<cv::Point2f, 4>& outer, const std::array<cv::Point2f, 4>& previous)
{
    const std::array<cv::Point2f, 4> reversed{outer[2], outer[3], outer[0], outer[1]};
    double asIs = 0;
    double turned = 0;
    for (int k = 0; k < 4; ++k) {
        asIs += squaredDistance(outer[k], previous[k]);
        turned += squaredDistance(reversed[k], previous[k]);
    }
    return turned < asIs ? reversed : outer;
}

// The largest half-window that stays inside one square: corners closer than
// a window's width would pull the fit towards their neighbours.
int refineHalfWindow(const std::vector<cv::Point2f>& corners, cv::Size patternSize)
{
    double nearest = std::numeric_limits<double>::infinity();
    for (int row = 0; row < patternSize.height; ++row)
        for (int col = 0; col + 1 < patternSize.width; ++col) {
            const std::size_t at = static_cast<std::size_t>(row) * patternSize.width + col;
            nearest = std::min(nearest, std::sqrt(squaredDistance(corners[at], corners[at + 1])));
        }
    return std::clamp(static_cast<int>(nearest * 0.4), 2, 5);
}

const char* regionName(int row, int col)
{
    static const char* const names[3][3] = {
        {"top-left corner", "top edge", "top-right corner"},
        {"left edge", "centre", "right edge"},
        {"bottom-left corner", "bottom edge", "bottom-right corner"},
    };
    return names[row][col];
}

}  // namespace

BoardSighting sightBoard(const cv::Mat& frame, int gridRows, int gridCols)
{
    BoardSighting sighting;
    sighting.pictureSize = frame.size();
    if (gridRefusal(gridRows, gridCols))
        return sighting;
    sighting.patternSize = chessboardPatternSize(gridRows, gridCols);
    if (frame.empty() || frame.depth() != CV_8U || (frame.channels() != 3 && frame.channels() != 1))
        return sighting;
    try {
        cv::Mat grey;
        if (frame.channels() == 3)
            cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        else
            grey = frame;
        const double pixels = static_cast<double>(grey.cols) * grey.rows;
        const double scale = pixels > kJudgedPixels ? std::sqrt(kJudgedPixels / pixels) : 1.0;
        cv::Mat judged = grey;
        if (scale < 1.0)
            cv::resize(grey, judged, cv::Size(), scale, scale, cv::INTER_AREA);
        std::vector<cv::Point2f> reduced;
        if (!cv::findChessboardCorners(judged, sighting.patternSize, reduced, kLiveFindFlags)) {
            cv::Mat checked = grey;
            if (pixels > kCheckPixels)
                cv::resize(grey, checked, cv::Size(), std::sqrt(kCheckPixels / pixels), std::sqrt(kCheckPixels / pixels),
                           cv::INTER_AREA);
            if (!cv::checkChessboard(checked, sighting.patternSize) ||
                !cv::findChessboardCorners(judged, sighting.patternSize, reduced, kSecondLookFlags))
                return sighting;
        }
        sighting.judgedScale = scale;
        const cv::TermCriteria refined(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 20, 0.05);
        cv::cornerSubPix(judged, reduced, cv::Size(2, 2), cv::Size(-1, -1), refined);
        // Back to full-size pixels (centres of pixels at whole numbers at both
        // scales), then refined where the detail is.
        std::vector<cv::Point2f> corners(reduced.size());
        for (std::size_t i = 0; i < reduced.size(); ++i)
            corners[i] = cv::Point2f(static_cast<float>((reduced[i].x + 0.5) / scale - 0.5),
                                     static_cast<float>((reduced[i].y + 0.5) / scale - 0.5));
        if (scale < 1.0) {
            const int half = refineHalfWindow(corners, sighting.patternSize);
            cv::cornerSubPix(grey, corners, cv::Size(half, half), cv::Size(-1, -1), refined);
        }
        const cv::Scalar sharpness = cv::estimateChessboardSharpness(grey, sighting.patternSize, corners);
        const double toSharpnessPixels = std::min(1.0, std::sqrt(kSharpnessPixels / pixels));
        sighting.edgeRise = std::isfinite(sharpness[0]) && sharpness[0] > 0 ? sharpness[0] * toSharpnessPixels : 0.0;
        sighting.corners = std::move(corners);
        sighting.found = true;
    } catch (const std::exception&) {
        sighting.found = false;
        sighting.corners.clear();
        sighting.edgeRise = 0;
    }
    return sighting;
}

BoardSpread boardSpread(const BoardSighting& sighting)
{
    BoardSpread spread;
    const std::size_t expected = static_cast<std::size_t>(sighting.patternSize.area());
    if (!sighting.found || expected < 4 || sighting.corners.size() != expected || sighting.pictureSize.area() <= 0)
        return spread;
    const std::array<cv::Point2f, 4> outer = outerCorners(sighting.corners, sighting.patternSize);
    double twiceArea = 0;
    for (int k = 0; k < 4; ++k) {
        const cv::Point2f& a = outer[k];
        const cv::Point2f& b = outer[(k + 1) % 4];
        twiceArea += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    const double area = std::abs(twiceArea) / 2.0;
    const double border = std::sqrt(area);
    const double width = sighting.pictureSize.width;
    const double height = sighting.pictureSize.height;
    double meanX = 0;
    double meanY = 0;
    for (const cv::Point2f& corner : outer) {
        meanX += corner.x / 4.0;
        meanY += corner.y / 4.0;
    }
    auto placed = [border](double mean, double side) {
        return side > border ? std::clamp((mean - border / 2.0) / (side - border), 0.0, 1.0) : 0.5;
    };
    spread.x = placed(meanX, width);
    spread.y = placed(meanY, height);
    spread.size = std::sqrt(area / (width * height));
    const cv::Point2d toLeft(outer[0].x - outer[1].x, outer[0].y - outer[1].y);
    const cv::Point2d toBottom(outer[2].x - outer[1].x, outer[2].y - outer[1].y);
    const double lengths = std::hypot(toLeft.x, toLeft.y) * std::hypot(toBottom.x, toBottom.y);
    const double angle = lengths > 0 ? std::acos(std::clamp(toLeft.dot(toBottom) / lengths, -1.0, 1.0)) : CV_PI / 2;
    spread.skew = std::min(1.0, 2.0 * std::abs(CV_PI / 2 - angle));
    return spread;
}

CaptureGuide::CaptureGuide(CaptureRules rules) : rules_(rules)
{
    rules_.coverageCells = std::max(1, rules_.coverageCells);
    cellHits_.assign(static_cast<std::size_t>(rules_.coverageCells * rules_.coverageCells), 0);
}

FrameVerdict CaptureGuide::judge(const BoardSighting& sighting, double seconds)
{
    FrameVerdict verdict;
    const std::size_t expected = static_cast<std::size_t>(sighting.patternSize.area());
    verdict.found = sighting.found && expected >= 4 && sighting.corners.size() == expected;
    if (!verdict.found || sighting.pictureSize != pictureSize_ || sighting.patternSize != patternSize_ ||
        (!recent_.empty() && seconds < recent_.back().seconds))
        recent_.clear();
    if (!verdict.found)
        return verdict;
    pictureSize_ = sighting.pictureSize;
    patternSize_ = sighting.patternSize;

    std::array<cv::Point2f, 4> outer = outerCorners(sighting.corners, sighting.patternSize);
    if (!recent_.empty())
        outer = inOrderOf(outer, recent_.back().outer);
    recent_.push_back({seconds, outer});
    // Keep the newest frame at or before the window's start, so that the
    // window is known to span the whole still time.
    const double windowStart = seconds - rules_.stillSeconds + 1e-9;
    while (recent_.size() > 1 && recent_[1].seconds <= windowStart)
        recent_.erase(recent_.begin());
    double largestMove = 0;
    for (int k = 0; k < 4; ++k) {
        float minX = outer[k].x, maxX = outer[k].x, minY = outer[k].y, maxY = outer[k].y;
        for (const Seen& seen : recent_) {
            minX = std::min(minX, seen.outer[k].x);
            maxX = std::max(maxX, seen.outer[k].x);
            minY = std::min(minY, seen.outer[k].y);
            maxY = std::max(maxY, seen.outer[k].y);
        }
        largestMove = std::max(largestMove, std::hypot(static_cast<double>(maxX - minX), static_cast<double>(maxY - minY)));
    }
    const double diagonal = std::hypot(static_cast<double>(pictureSize_.width), static_cast<double>(pictureSize_.height));
    verdict.motion = largestMove / diagonal;
    verdict.still = recent_.front().seconds <= windowStart && verdict.motion < rules_.stillShare;
    verdict.sharp = sighting.edgeRise > 0 && sighting.edgeRise <= rules_.maxEdgeRise;

    const BoardSpread spread = boardSpread(sighting);
    verdict.nearestKept = kNoKeptFrame;
    for (const BoardSpread& kept : kept_) {
        const double distance = std::abs(spread.x - kept.x) + std::abs(spread.y - kept.y) +
                                std::abs(spread.size - kept.size) + std::abs(spread.skew - kept.skew);
        verdict.nearestKept = std::min(verdict.nearestKept, distance);
    }
    verdict.isNew = verdict.nearestKept > rules_.newDistance;
    return verdict;
}

void CaptureGuide::keep(const BoardSighting& sighting)
{
    const std::size_t expected = static_cast<std::size_t>(sighting.patternSize.area());
    if (!sighting.found || expected < 4 || sighting.corners.size() != expected || sighting.pictureSize.area() <= 0)
        return;
    kept_.push_back(boardSpread(sighting));
    const int cells = rules_.coverageCells;
    for (const cv::Point2f& corner : sighting.corners) {
        const int col = std::clamp(static_cast<int>(std::floor((corner.x + 0.5) / sighting.pictureSize.width * cells)), 0, cells - 1);
        const int row = std::clamp(static_cast<int>(std::floor((corner.y + 0.5) / sighting.pictureSize.height * cells)), 0, cells - 1);
        ++cellHits_[static_cast<std::size_t>(row * cells + col)];
    }
}

GuideProgress CaptureGuide::progress() const
{
    GuideProgress progress;
    progress.cells = rules_.coverageCells;
    progress.kept = static_cast<int>(kept_.size());
    progress.covered.resize(cellHits_.size());
    int reached = 0;
    for (std::size_t i = 0; i < cellHits_.size(); ++i) {
        progress.covered[i] = cellHits_[i] > 0;
        reached += progress.covered[i] ? 1 : 0;
    }
    progress.coverage = cellHits_.empty() ? 0.0 : static_cast<double>(reached) / cellHits_.size();
    if (!kept_.empty()) {
        // Size and skew count from 0: a set of only close-ups, or of only
        // tilted boards, has not spanned them.
        double lows[4] = {kept_[0].x, kept_[0].y, 0.0, 0.0};
        double highs[4] = {kept_[0].x, kept_[0].y, kept_[0].size, kept_[0].skew};
        for (const BoardSpread& kept : kept_) {
            const double values[4] = {kept.x, kept.y, kept.size, kept.skew};
            for (int k = 0; k < 4; ++k) {
                lows[k] = std::min(lows[k], values[k]);
                highs[k] = std::max(highs[k], values[k]);
            }
        }
        for (int k = 0; k < 4; ++k)
            progress.bars[k] = rules_.barRanges[k] > 0 ? std::min(1.0, (highs[k] - lows[k]) / rules_.barRanges[k]) : 1.0;
    }
    progress.enough = std::all_of(progress.bars.begin(), progress.bars.end(), [](double bar) { return bar >= 1.0; }) &&
                      progress.coverage >= rules_.enoughCoverage;
    return progress;
}

std::string CaptureGuide::hint(const FrameVerdict& verdict) const
{
    const GuideProgress now = progress();
    if (!verdict.found)
        return "Show the whole board";
    if (!verdict.still)
        return "Hold the board still";
    if (!verdict.sharp)
        return "Blurred: hold still, or focus";
    if (now.enough)
        return "Enough views: Detect Corners, then calibrate";

    // What the set lacks most, each measure as a share of its goal.
    const double placement = std::min({now.coverage / std::max(rules_.enoughCoverage, 1e-9), now.bars[0], now.bars[1]});
    const double tilt = now.bars[3];
    const double size = now.bars[2];
    std::string advice;
    if (now.kept == 0) {
        advice = "";
    } else if (placement <= tilt && placement <= size) {
        // The third of the picture (3 x 3) with the most cells not yet reached.
        const int cells = now.cells;
        int counts[3][3] = {};
        for (int row = 0; row < cells; ++row)
            for (int col = 0; col < cells; ++col)
                if (!now.covered[static_cast<std::size_t>(row * cells + col)])
                    ++counts[row * 3 / cells][col * 3 / cells];
        int bestRow = 1, bestCol = 1;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                if (counts[row][col] > counts[bestRow][bestCol])
                    bestRow = row, bestCol = col;
        advice = std::string("move the board to the ") + regionName(bestRow, bestCol);
    } else if (tilt <= size) {
        advice = "tilt the board more";
    } else {
        advice = "bring the board closer";
    }
    if (verdict.isNew)
        return advice.empty() ? "Good view" : "Good view; next, " + advice;
    return advice.empty() ? "Seen already: move the board" : "Seen already: " + advice;
}
