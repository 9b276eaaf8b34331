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

// Where a board lies in the picture, from its corners: x and y its
// position and size its area's share of the picture, each in [0, 1]; skew
// how far the angle at its top-right corner is from square (0 to 1); tiltX
// and tiltY how far it is turned about the picture's horizontal and
// vertical axes, in degrees (positive: its top, or its right side, away
// from the camera), worked out through a typical phone's or webcam's
// focal length (kAssumedFocalShare of the picture's larger side): within a
// few degrees of the truth for lenses of 55 to 85 degrees across.
struct BoardSpread {
    double x = 0;
    double y = 0;
    double size = 0;
    double skew = 0;
    double tiltX = 0;
    double tiltY = 0;
};
constexpr double kAssumedFocalShare = 0.85;
BoardSpread boardSpread(const BoardSighting& sighting);

// The measures and their limits (the README explains each).
struct CaptureRules {
    // What spoils a moving board's corners. Its blur is measured in the
    // frame (the edges' rise) and bounded from its motion (maxSmearPx below).
    // Its rolling shutter is bounded from the motion since the frame before:
    // a sensor that reads its rows one after the other over readoutSeconds
    // (phones read 720p to 1080p in 20-33 ms; webcams about a frame's time)
    // shifts each corner by its speed times the time its row was read after
    // the board's middle row. A frame is steady when, of that shift, what a
    // new pose of the board cannot take up (through a typical lens, root
    // mean square over the corners) stays under maxShutterBiasPx, and the
    // whole shift under maxShutterShiftPx.
    double readoutSeconds = 0.030;
    double maxShutterBiasPx = 0.4;
    double maxShutterShiftPx = 2.0;
    // The frame before counts for the motion when it is at most this much older.
    double motionSeconds = 0.25;
    double maxEdgeRise = 4.0;         // sharp: mean edge rise at most this many pixels (at 640 x 480)
    // And its motion blur bounded: the fastest corner's speed times the
    // exposure, which is assumed to be the shorter of assumedExposureSeconds
    // (phones and webcams indoors at 30 frames a second expose for 1/30 to
    // 1/120 s) and the time between the camera's frames, smears a corner by
    // at most maxSmearPx. A straight smear leaves the corner at its middle
    // (unbiased); longer ones blur the squares' edges into each other.
    double assumedExposureSeconds = 1.0 / 60.0;
    double maxSmearPx = 3.0;
    double newDistance = 0.12;         // new: distance of the spreads to every kept frame above this
    double tiltPerDistance = 60.0;    // degrees of tilt that count as 1 in that distance
    // Of the frames of one pose (spreads closer than newDistance) the
    // sharpest is kept, once the board has moved on to another pose, left the
    // picture for lostSeconds, or stayed holdSeconds.
    double holdSeconds = 1.0;
    double lostSeconds = 0.3;
    std::array<double, 5> barRanges{{0.7, 0.7, 0.4, 50.0, 50.0}};  // x, y, size, tilt about x and y (degrees)
    int coverageCells = 10;           // the picture is cut into coverageCells x coverageCells cells
    double enoughCoverage = 0.8;      // share of cells the kept corners must reach
};

struct FrameVerdict {
    bool found = false;
    bool steady = false;     // its motion is known and its shutter's shift within the rules
    bool sharp = false;
    bool isNew = false;
    double speed = -1;       // fastest corner, pixels per second; -1 when no frame before measures it
    double shutterShift = 0; // the rolling shutter's largest shift of a corner from the middle row's moment, pixels
    double shutterBias = 0;  // of that, what no homography takes up, pixels
    double smear = -1;       // the fastest corner's motion during the assumed exposure, pixels; -1 unknown
    double nearestKept = 0;  // distance of the spread to the nearest kept frame (large when none)
    bool good() const { return found && steady && sharp && isNew; }
};

struct GuideProgress {
    std::array<double, 5> bars{};  // x, y, size, tilt about x and y, each 0 to 1
    int cells = 10;                // coverage grid side
    std::vector<bool> covered;     // cells x cells, row by row from the top left
    double coverage = 0;           // share of covered cells
    int kept = 0;
    bool enough = false;           // every bar full and enough coverage
    // The kept frames' extremes, for what to say about them.
    double tiltX[2] = {0, 0};      // least and most tilt about x, degrees
    double tiltY[2] = {0, 0};
};

// What the caller does with a frame it offered: first keep the frame it
// holds for its pose when keepHeld, then hold this one instead when hold.
struct FrameDecision {
    bool keepHeld = false;
    bool hold = false;
};

class CaptureGuide {
public:
    explicit CaptureGuide(CaptureRules rules = CaptureRules());

    // The time between the source's own frames (a video file's frame rate),
    // which bounds its exposure; a camera's is not known.
    void setFrameSeconds(double seconds) { frameSeconds_ = seconds; }

    // Judges a frame seen at time seconds (any origin; frames arrive in time
    // order). A frame without a board, or of another picture size or
    // pattern, forgets the motion.
    FrameVerdict judge(const BoardSighting& sighting, double seconds);
    // Auto-capture: offers a judged frame as its pose's best. The guide
    // remembers which frame the caller holds; keepHeld means it is final
    // (and has been kept by the guide: keep() is not called for it).
    FrameDecision offer(const BoardSighting& sighting, const FrameVerdict& verdict, double seconds);
    // At the end of a video or a view: whether the held frame is to be kept
    // (the guide has kept it then).
    bool finish();
    // A frame captured by hand (the space bar): later frames must differ
    // from it, and its corners count for coverage and the bars.
    void keep(const BoardSighting& sighting);

    // Whether a frame would be new against the kept ones now.
    bool isNew(const BoardSighting& sighting) const;

    GuideProgress progress() const;
    // One short line on what to do next, for the frame just judged.
    std::string hint(const FrameVerdict& verdict) const;
    // What the kept frames lack for a calibration, a sentence each that
    // says what to record ("the board stays in the middle: bring it near
    // each corner of the picture"); empty when nothing is missing.
    std::vector<std::string> missing() const;

    const CaptureRules& rules() const { return rules_; }

private:
    // What the kept frames' spread lacks (the tilts, the places, the sizes).
    std::vector<std::string> lacking() const;
    double distance(const BoardSpread& a, const BoardSpread& b) const;
    double nearestKept(const BoardSpread& spread) const;
    CaptureRules rules_;
    double frameSeconds_ = 0;
    // The last frame with a board, for the motion.
    double lastSeconds_ = 0;
    std::vector<cv::Point2f> lastCorners_;
    cv::Size pictureSize_;
    cv::Size patternSize_;
    // The frame held for its pose.
    bool holding_ = false;
    BoardSighting held_;
    double heldSpeed_ = 0;
    BoardSpread heldSpread_;
    double heldSince_ = 0;
    double heldSeenLast_ = 0;
    std::vector<BoardSpread> kept_;
    std::vector<int> cellHits_;
    // Frames that showed a board, and how many of them were steady and sharp.
    int seenFrames_ = 0;
    int usableFrames_ = 0;
};
