#pragma once

#include "tests/support/ChessboardRender.h"
#include "tests/support/FovBoardRender.h"

#include <opencv2/core.hpp>
#include <opencv2/core/affine.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A video of a chessboard as a person records it for calibration, with known
// truth: the board is held still at a pose for about a second, then moved by
// hand to the next, again and again. Moving frames are motion-blurred, and
// some moves take the board partly out of the picture on the way.
//
// Frames are spaced 1 / fps apart; frame i is seen at i / fps seconds. Board
// frame and pixel convention as in ChessboardRender.h (board of fovTestBoard:
// squares of side 1).

struct BoardVideoOptions {
    cv::Size size{800, 600};
    double fps = 15.0;
    bool fovLens = true;         // the FOV lens of the FOV tests (w = 0.9); false: a pinhole lens
    int gridRows = 6;            // squares
    int gridCols = 9;
    uint64_t seed = 1;           // the poses, their order, the timing and the noise
    int stillPoses = 24;
    double jitterPx = 0.0;       // a hand's tremor while holding still: each frame shifted by up
                                 // to this much in x and y (the truth follows it)
    double noiseSigma = 1.5;     // grey levels, fresh in every frame
    double blurSigma = 0.7;      // the lens's own blur, pixels
    double shutterShare = 0.5;   // exposure as a share of the frame interval: the motion blur's length
    bool mjpg = false;           // writeBoardVideo: MJPG (lossy) instead of FFV1 (lossless)
};

struct BoardVideoFrame {
    int stretch = -1;            // index of the still stretch the frame belongs to, -1 while moving
    bool boardInside = false;    // every square of the board lies inside the picture
    cv::Affine3d camFromBoard;   // at the middle of the frame's exposure
    // The inner corners' projections, detector order, in still frames only:
    // exact, jitter included. Empty while moving.
    std::vector<cv::Point2d> corners;
};

struct StillStretch {
    int firstFrame = 0;          // inclusive
    int lastFrame = 0;           // inclusive
    cv::Affine3d camFromBoard;   // without jitter
};

struct BoardVideoTruth {
    FovLens lens;                // w = 0 for the pinhole lens
    ChessboardTarget target;
    double fps = 15.0;
    std::vector<BoardVideoFrame> frames;
    std::vector<StillStretch> stretches;
    // Moves that leave the picture on the way, by the index of the stretch
    // they start from.
    std::vector<int> movesLeavingView;
};

// The lens the options ask for (focal lengths 0.55 and 0.74 of the picture's
// width and height for FOV, equal focal lengths of 0.55 of the width for the
// pinhole).
FovLens boardVideoLens(const BoardVideoOptions& options);

// The truth alone, without rendering a pixel: fast.
BoardVideoTruth planBoardVideo(const BoardVideoOptions& options);

// Renders every frame (8-bit BGR, grey in all three channels) in order and
// hands it to onFrame with its index. The same options always give the same
// frames.
BoardVideoTruth renderBoardVideo(const BoardVideoOptions& options,
                                 const std::function<void(int index, const cv::Mat& frame)>& onFrame);

// Renders the video into path (AVI through FFmpeg: FFV1, or MJPG when the
// options ask). ok is false when the file cannot be opened for writing, or
// when the options leave no pose that shows the whole board (then the truth
// has no frames).
struct WrittenBoardVideo {
    bool ok = false;
    BoardVideoTruth truth;
};
WrittenBoardVideo writeBoardVideo(const std::string& path, const BoardVideoOptions& options);
