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
// motion compares a corner with itself, so the order follows the last frame's.
std::vector<cv::Point2f> inOrderOf(const std::vector<cv::Point2f>& corners, const std::vector<cv::Point2f>& previous)
{
    double asIs = 0;
    double turned = 0;
    const std::size_t n = corners.size();
    for (std::size_t k = 0; k < n; k += std::max<std::size_t>(1, n / 8)) {
        asIs += squaredDistance(corners[k], previous[k]);
        turned += squaredDistance(corners[n - 1 - k], previous[k]);
    }
    return turned < asIs ? std::vector<cv::Point2f>(corners.rbegin(), corners.rend()) : corners;
}

bool wholeBoard(const BoardSighting& sighting)
{
    const std::size_t expected = static_cast<std::size_t>(sighting.patternSize.area());
    return sighting.found && expected >= 4 && sighting.corners.size() == expected && sighting.pictureSize.area() > 0;
}

// The board's tilt about the picture's axes, in degrees, through a pinhole of
// the assumed focal length with its centre in the middle of the picture: the
// board's normal from the homography of its grid (Zhang's first step).
void boardTilt(const BoardSighting& sighting, double& tiltX, double& tiltY)
{
    tiltX = tiltY = 0;
    std::vector<cv::Point2f> grid;
    for (int row = 0; row < sighting.patternSize.height; ++row)
        for (int col = 0; col < sighting.patternSize.width; ++col)
            grid.emplace_back(static_cast<float>(col), static_cast<float>(row));
    const cv::Mat h = cv::findHomography(grid, sighting.corners, 0);
    if (h.empty())
        return;
    const double focal = kAssumedFocalShare * std::max(sighting.pictureSize.width, sighting.pictureSize.height);
    const cv::Matx33d fromPixels(1.0 / focal, 0, -0.5 * (sighting.pictureSize.width - 1) / focal, 0, 1.0 / focal,
                                 -0.5 * (sighting.pictureSize.height - 1) / focal, 0, 0, 1);
    const cv::Matx33d plane = fromPixels * cv::Matx33d(h);
    cv::Vec3d across(plane(0, 0), plane(1, 0), plane(2, 0));
    cv::Vec3d down(plane(0, 1), plane(1, 1), plane(2, 1));
    if (cv::norm(across) <= 0 || cv::norm(down) <= 0)
        return;
    cv::Vec3d normal = (across / cv::norm(across)).cross(down / cv::norm(down));
    if (normal[2] < 0)
        normal = -normal;
    // A board facing the camera has the normal (0, 0, 1); its top turned
    // away gives the normal a downward part, its right side turned away a
    // leftward one. Either end of the detector's order gives the same normal.
    tiltX = std::atan2(normal[1], normal[2]) * 180.0 / CV_PI;
    tiltY = std::atan2(-normal[0], normal[2]) * 180.0 / CV_PI;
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
    if (!wholeBoard(sighting))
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
    try {
        boardTilt(sighting, spread.tiltX, spread.tiltY);
    } catch (const std::exception&) {
        spread.tiltX = spread.tiltY = 0;
    }
    return spread;
}

CaptureGuide::CaptureGuide(CaptureRules rules) : rules_(rules)
{
    rules_.coverageCells = std::max(1, rules_.coverageCells);
    cellHits_.assign(static_cast<std::size_t>(rules_.coverageCells * rules_.coverageCells), 0);
}

double CaptureGuide::distance(const BoardSpread& a, const BoardSpread& b) const
{
    const double tilt = std::max(rules_.tiltPerDistance, 1e-9);
    return std::abs(a.x - b.x) + std::abs(a.y - b.y) + std::abs(a.size - b.size) +
           (std::abs(a.tiltX - b.tiltX) + std::abs(a.tiltY - b.tiltY)) / tilt;
}

double CaptureGuide::nearestKept(const BoardSpread& spread) const
{
    double nearest = kNoKeptFrame;
    for (const BoardSpread& kept : kept_)
        nearest = std::min(nearest, distance(spread, kept));
    return nearest;
}

// What the rolling shutter does to a calibration: the corners as read,
// against where they were at the middle row's moment, less what a turn and
// shift of the board takes up (a fit of the board's pose, through a typical
// lens, to each). A homography would take up more (a shear, a stretch along
// the rows), but a camera's fit cannot: it would move the principal point
// and the focal lengths instead. Root mean square over the corners, pixels,
// as a least-squares fit weighs it.
static double shutterBias(const std::vector<cv::Point2f>& seen, const std::vector<cv::Point2f>& atMiddle, cv::Size picture,
                   cv::Size pattern)
{
    std::vector<cv::Point3f> board;
    for (int row = 0; row < pattern.height; ++row)
        for (int col = 0; col < pattern.width; ++col)
            board.emplace_back(static_cast<float>(col), static_cast<float>(row), 0.0f);
    if (board.size() != seen.size() || seen.size() != atMiddle.size())
        return std::numeric_limits<double>::infinity();
    const double focal = kAssumedFocalShare * std::max(picture.width, picture.height);
    const cv::Matx33d camera(focal, 0, 0.5 * (picture.width - 1), 0, focal, 0.5 * (picture.height - 1), 0, 0, 1);
    auto residuals = [&](const std::vector<cv::Point2f>& corners) {
        cv::Vec3d turn, shift;
        cv::solvePnP(board, corners, camera, cv::noArray(), turn, shift, false, cv::SOLVEPNP_IPPE);
        cv::solvePnP(board, corners, camera, cv::noArray(), turn, shift, true, cv::SOLVEPNP_ITERATIVE);
        std::vector<cv::Point2f> projected;
        cv::projectPoints(board, turn, shift, camera, cv::noArray(), projected);
        for (std::size_t k = 0; k < projected.size(); ++k)
            projected[k] = corners[k] - projected[k];
        return projected;
    };
    const std::vector<cv::Point2f> asSeen = residuals(seen), asAtMiddle = residuals(atMiddle);
    double sum = 0;
    for (std::size_t k = 0; k < asSeen.size(); ++k)
        sum += squaredDistance(asSeen[k], asAtMiddle[k]);
    return std::sqrt(sum / static_cast<double>(asSeen.size()));
}

FrameVerdict CaptureGuide::judge(const BoardSighting& sighting, double seconds)
{
    FrameVerdict verdict;
    verdict.found = wholeBoard(sighting);
    const bool sameStream = verdict.found && sighting.pictureSize == pictureSize_ &&
                            sighting.patternSize == patternSize_ && !lastCorners_.empty() &&
                            seconds > lastSeconds_ && seconds - lastSeconds_ <= rules_.motionSeconds;
    if (!verdict.found) {
        lastCorners_.clear();
        return verdict;
    }
    ++seenFrames_;
    pictureSize_ = sighting.pictureSize;
    patternSize_ = sighting.patternSize;
    verdict.sharp = sighting.edgeRise > 0 && sighting.edgeRise <= rules_.maxEdgeRise;

    const std::vector<cv::Point2f>& corners = sighting.corners;
    if (sameStream) {
        const std::vector<cv::Point2f> before = inOrderOf(lastCorners_, corners);
        const double gap = seconds - lastSeconds_;
        float top = corners[0].y, bottom = corners[0].y;
        for (const cv::Point2f& corner : corners) {
            top = std::min(top, corner.y);
            bottom = std::max(bottom, corner.y);
        }
        const double middle = 0.5 * (top + bottom);
        const double rowSeconds = rules_.readoutSeconds / std::max(1, pictureSize_.height - 1);
        std::vector<cv::Point2f> atMiddle(corners.size());
        double fastest = 0;
        double shift = 0;
        for (std::size_t k = 0; k < corners.size(); ++k) {
            const cv::Point2d velocity((corners[k].x - before[k].x) / gap, (corners[k].y - before[k].y) / gap);
            fastest = std::max(fastest, std::hypot(velocity.x, velocity.y));
            // Where the corner was when the middle row was read.
            const double late = (corners[k].y - middle) * rowSeconds;
            const cv::Point2d moved = velocity * late;
            shift = std::max(shift, std::hypot(moved.x, moved.y));
            atMiddle[k] = cv::Point2f(static_cast<float>(corners[k].x - moved.x),
                                      static_cast<float>(corners[k].y - moved.y));
        }
        verdict.speed = fastest;
        verdict.shutterShift = shift;
        double bias = shift;
        try {
            bias = shutterBias(corners, atMiddle, pictureSize_, patternSize_);
        } catch (const std::exception&) {
        }
        verdict.shutterBias = bias;
        const double exposure = frameSeconds_ > 0 ? std::min(rules_.assumedExposureSeconds, frameSeconds_)
                                                  : rules_.assumedExposureSeconds;
        verdict.smear = fastest * exposure;
        verdict.steady = bias <= rules_.maxShutterBiasPx && shift <= rules_.maxShutterShiftPx;
        verdict.sharp = verdict.sharp && verdict.smear <= rules_.maxSmearPx;
    }
    lastCorners_ = corners;
    lastSeconds_ = seconds;
    if (verdict.steady && verdict.sharp)
        ++usableFrames_;

    verdict.nearestKept = nearestKept(boardSpread(sighting));
    verdict.isNew = verdict.nearestKept > rules_.newDistance;
    return verdict;
}

FrameDecision CaptureGuide::offer(const BoardSighting& sighting, const FrameVerdict& verdict, double seconds)
{
    FrameDecision decision;
    const BoardSpread spread = verdict.found ? boardSpread(sighting) : BoardSpread();
    if (holding_) {
        const bool samePose = verdict.found && distance(spread, heldSpread_) <= rules_.newDistance;
        if (samePose)
            heldSeenLast_ = seconds;
        const bool movedOn = (verdict.found && !samePose) || seconds - heldSeenLast_ >= rules_.lostSeconds ||
                             seconds - heldSince_ >= rules_.holdSeconds;
        if (samePose && !movedOn) {
            // The steadier of two frames of one pose stands for it: the
            // slower moving (less smear and shear), or of two about as
            // slow, the one with the sharper edges.
            const bool slower = verdict.speed < 0.9 * heldSpeed_;
            const bool asSlow = verdict.speed <= 1.1 * heldSpeed_;
            if (verdict.found && verdict.steady && verdict.sharp &&
                (slower || (asSlow && sighting.edgeRise < held_.edgeRise))) {
                held_ = sighting;
                heldSpeed_ = verdict.speed;
                heldSpread_ = spread;
                decision.hold = true;
            }
            return decision;
        }
        holding_ = false;
        // Another frame kept by hand meanwhile may have taken its place.
        if (nearestKept(heldSpread_) > rules_.newDistance) {
            keep(held_);
            decision.keepHeld = true;
        }
    }
    if (verdict.found && verdict.steady && verdict.sharp && nearestKept(spread) > rules_.newDistance) {
        holding_ = true;
        held_ = sighting;
        heldSpeed_ = verdict.speed;
        heldSpread_ = spread;
        heldSince_ = seconds;
        heldSeenLast_ = seconds;
        decision.hold = true;
    }
    return decision;
}

bool CaptureGuide::isNew(const BoardSighting& sighting) const
{
    return wholeBoard(sighting) && nearestKept(boardSpread(sighting)) > rules_.newDistance;
}

bool CaptureGuide::finish()
{
    if (!holding_)
        return false;
    holding_ = false;
    if (nearestKept(heldSpread_) <= rules_.newDistance)
        return false;
    keep(held_);
    return true;
}

void CaptureGuide::keep(const BoardSighting& sighting)
{
    if (!wholeBoard(sighting))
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
        // Size counts from 0: a set of only close-ups has not spanned it. A
        // tilt counts from facing the camera, so that tilts to one side
        // only fill half the bar.
        double lows[5] = {kept_[0].x, kept_[0].y, 0.0, 0.0, 0.0};
        double highs[5] = {kept_[0].x, kept_[0].y, kept_[0].size, 0.0, 0.0};
        for (const BoardSpread& kept : kept_) {
            const double values[5] = {kept.x, kept.y, kept.size, kept.tiltX, kept.tiltY};
            for (int k = 0; k < 5; ++k) {
                lows[k] = std::min(lows[k], values[k]);
                highs[k] = std::max(highs[k], values[k]);
            }
        }
        for (int k = 0; k < 5; ++k)
            progress.bars[k] = rules_.barRanges[k] > 0 ? std::min(1.0, (highs[k] - lows[k]) / rules_.barRanges[k]) : 1.0;
        progress.tiltX[0] = lows[3];
        progress.tiltX[1] = highs[3];
        progress.tiltY[0] = lows[4];
        progress.tiltY[1] = highs[4];
    }
    progress.enough = std::all_of(progress.bars.begin(), progress.bars.end(), [](double bar) { return bar >= 1.0; }) &&
                      progress.coverage >= rules_.enoughCoverage;
    return progress;
}

std::vector<std::string> CaptureGuide::missing() const
{
    const GuideProgress now = progress();
    std::vector<std::string> sentences;
    if (now.enough)
        return sentences;
    if (now.kept <= 1) {
        if (seenFrames_ == 0)
            sentences.push_back("the whole board never shows: hold all of it inside the picture");
        else if (usableFrames_ == 0)
            sentences.push_back("the board moves too fast or is blurred in every frame: move it slowly, in good light");
        else
            sentences.push_back("every frame shows the same pose: move the board");
        return sentences;
    }
    return lacking();
}

std::vector<std::string> CaptureGuide::lacking() const
{
    const GuideProgress now = progress();
    if (now.enough || now.kept == 0)
        return {};
    // Each measure as a share of its goal; the one furthest from it first.
    std::vector<std::pair<double, std::string>> short_;
    const double tilt = std::min(now.bars[3], now.bars[4]);
    if (tilt < 1.0) {
        const double most = std::max({std::abs(now.tiltX[0]), std::abs(now.tiltX[1]), std::abs(now.tiltY[0]),
                                      std::abs(now.tiltY[1])});
        std::string sentence;
        if (most < 15.0)
            sentence = "the board never tilts more than " + std::to_string(static_cast<int>(std::lround(most))) +
                       " degrees: tilt it 30-45 degrees toward each edge in turn";
        else if (now.bars[3] < 1.0 && now.bars[4] < 1.0)
            sentence = "the board tilts too little: tilt it 30-45 degrees toward each edge in turn";
        else if (now.bars[3] < 1.0)
            sentence = "the board tilts only sideways: tilt its top and then its bottom 30-45 degrees away";
        else
            sentence = "the board tilts only up and down: turn its left and then its right side 30-45 degrees away";
        short_.emplace_back(tilt, sentence);
    }
    const double placement =
        std::min({now.coverage / std::max(rules_.enoughCoverage, 1e-9), now.bars[0], now.bars[1]});
    if (placement < 1.0)
        short_.emplace_back(placement, "the board stays in the middle: bring it near each corner of the picture");
    if (now.bars[2] < 1.0)
        short_.emplace_back(now.bars[2], "the board stays at one distance: bring it close enough to fill the picture");
    std::stable_sort(short_.begin(), short_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> sentences;
    for (const auto& entry : short_)
        sentences.push_back(entry.second);
    return sentences;
}

std::string CaptureGuide::hint(const FrameVerdict& verdict) const
{
    const GuideProgress now = progress();
    if (!verdict.found)
        return "Show the whole board";
    if (!verdict.steady)
        return verdict.speed < 0 ? "Hold the board steady" : "Moving fast: slow down";
    if (!verdict.sharp)
        return verdict.smear > rules_.maxSmearPx ? "Moving fast: slow down" : "Blurred: slow down, or focus";
    if (now.enough)
        return "Enough views: Detect Corners, then calibrate";
    std::string advice;
    if (now.kept > 0) {
        const std::vector<std::string> sentences = lacking();
        if (!sentences.empty()) {
            // The sentence's advice, after its colon.
            const std::string& first = sentences.front();
            const std::size_t colon = first.find(": ");
            advice = colon == std::string::npos ? first : first.substr(colon + 2);
            if (first.rfind("the board stays in the middle", 0) == 0) {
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
            }
        }
    }
    if (verdict.isNew)
        return advice.empty() ? "Good view" : "Good view; next, " + advice;
    return advice.empty() ? "Seen already: move the board" : "Seen already: " + advice;
}
