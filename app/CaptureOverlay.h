#pragma once

#include "capture/CaptureGuide.h"

#include <opencv2/core.hpp>

#include <string>

// What the live view tells the person capturing, drawn over the frame shown
// in "image". Only the shown copy is drawn on: captured pictures stay the
// camera's frames.
struct OverlayState {
    BoardSighting sighting;   // the corners found in this frame
    FrameVerdict verdict;     // steady, sharp, new
    GuideProgress progress;   // bars, coverage, count, enough
    std::string hint;         // one short line on what to do next
    bool autoCapture = false;
    double flash = 0;         // 1 just after a capture, fading to 0: the frame around the picture
};

// Draws the overlay on display (8-bit BGR, the frame's own size, or a scaled
// copy: the sighting's corners are scaled to it), in place. Sizes follow the
// display, so that it reads alike from 640 x 480 up. The panel, the hint and
// the banner stay above the bottom 40 pixels, where the live view writes
// "Press spacebar to capture an image.", and the flash's frame passes by that
// line's letters; the coverage map's light wash and a board's corners lie
// where they lie. Any other display is left alone. Never throws.
void drawCaptureOverlay(cv::Mat& display, const OverlayState& state);
