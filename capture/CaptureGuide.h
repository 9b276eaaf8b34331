#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <string>
#include <vector>

// Judging live frames while a person captures a calibration set, and telling
// them what the set still lacks. The window (camera or video) and
// orvelle-calibrate --video share it, so that a video keeps the same frames
// in both.

// What the fast detector saw in one frame.
struct BoardSighting {
    bool found = false;
    std::vector<cv::Point2f> corners;  // full-size pixels, detector order; empty unless found
    cv::Size pictureSize;              // of the frame
    cv::Size patternSize;              // inner corners per row and column, as the detector counts them
    double edgeRise = 0;               // mean 10-90 % rise of the board's edges, in pixels of the
                                       // frame shrunk to 640 x 480 (larger frames only); 0 unless found
    double judgedScale = 1;            // the scale the board was searched at (1: full size)
};

// Finds a board of gridRows x gridCols squares fast enough for a live view:
// frames over 400 x 300 pixels are searched at about that size with the
// detector's quick rejection (a second look checks at up to 640 x 480 for
// boards with squares too small for it), and a board found there is refined
// at full size. Squares under about 14 pixels at 640 x 480 are not found. Never throws; an empty frame or an undetectable grid gives "not found".
BoardSighting sightBoard(const cv::Mat& frame, int gridRows, int gridCols);

// Where a board lies in the picture, from its four outer corners, each in
// [0, 1]: x and y its position, size its area's share of the picture, skew
// how far the angle at its top-right corner is from square.
struct BoardSpread {
    double x = 0;
    double y = 0;
    double size = 0;
    double skew = 0;
};
BoardSpread boardSpread(const BoardSighting& sighting);

// The measures and their limits (the README explains each).
struct CaptureRules {
    double stillSeconds = 0.5;        // the board must have been seen that long ...
    double stillShare = 0.01;         // ... with no outer corner moving more than this share of the diagonal
    double maxEdgeRise = 4.0;         // sharp: mean edge rise at most this many pixels (at 640 x 480)
    double newDistance = 0.2;         // new: L1 distance of the spreads to every kept frame above this
    std::array<double, 4> barRanges{{0.7, 0.7, 0.4, 0.5}};  // x, y, size, skew spans that fill a bar
    int coverageCells = 10;           // the picture is cut into coverageCells x coverageCells cells
    double enoughCoverage = 0.8;      // share of cells the kept corners must reach
};

struct FrameVerdict {
    bool found = false;
    bool still = false;
    bool sharp = false;
    bool isNew = false;
    double motion = 0;       // largest outer-corner move over the still window, share of the diagonal
    double nearestKept = 0;  // L1 distance of the spread to the nearest kept frame (large when none)
    bool good() const { return found && still && sharp && isNew; }
};

struct GuideProgress {
    std::array<double, 4> bars{};  // x, y, size, skew, each 0 to 1
    int cells = 10;                // coverage grid side
    std::vector<bool> covered;     // cells x cells, row by row from the top left
    double coverage = 0;           // share of covered cells
    int kept = 0;
    bool enough = false;           // every bar full and enough coverage
};

class CaptureGuide {
public:
    explicit CaptureGuide(CaptureRules rules = CaptureRules());

    // Judges a frame seen at time seconds (any origin; frames arrive in time
    // order). A frame without a board, or of another picture size or
    // pattern, restarts the still window.
    FrameVerdict judge(const BoardSighting& sighting, double seconds);
    // The frame was captured (by the rules or by the space bar): later frames
    // must differ from it, and its corners count for coverage and the bars.
    void keep(const BoardSighting& sighting);

    GuideProgress progress() const;
    // One short line on what to do next, for the frame just judged.
    std::string hint(const FrameVerdict& verdict) const;

    const CaptureRules& rules() const { return rules_; }

private:
    struct Seen {
        double seconds;
        std::array<cv::Point2f, 4> outer;
    };
    CaptureRules rules_;
    std::vector<Seen> recent_;
    cv::Size pictureSize_;
    cv::Size patternSize_;
    std::vector<BoardSpread> kept_;
    std::vector<int> cellHits_;
};
