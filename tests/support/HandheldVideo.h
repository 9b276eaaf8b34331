#pragma once

#include "tests/support/ChessboardRender.h"

#include <opencv2/core.hpp>
#include <opencv2/core/affine.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A calibration video as people record it with a phone or a webcam: the
// board never rests. It sweeps on from pose to pose at hand speeds (1-7 % of
// the picture's diagonal per 0.5 s), turning and tilting, with a tremor on
// top; each row is exposed later than the one above (a rolling shutter) and
// for a while (motion blur); the exposure may step; the board may leave the
// picture in part on the way. The truth says where every corner was and how
// fast it moved.
//
// The frame is rendered per pixel from its viewing ray (the lens is traced
// once per video), the checker's edges smoothed over each pixel's footprint,
// and the pose sampled across the rows' exposures, so that an HD frame with
// blur and shutter costs tens of milliseconds rather than seconds.

struct HandheldVideoOptions {
    cv::Size size{1280, 720};
    double fps = 30.0;
    double seconds = 8.0;
    ChessboardTarget target{8, 11, 1.0, 0.6};  // squares of side 1
    // The poses the hand passes through, in order, and the speed between
    // them: the median of the outer corners' motion, as a share of the
    // picture's diagonal per 0.5 s.
    int poses = 12;
    double speedShare = 0.03;
    double tremorPx = 0.6;          // a hand's jitter on top of the sweep, pixels
    double tiltDegrees = 40.0;      // the largest tilt of a pose; each tilts 40-100 % of it
    double exposureSeconds = 1.0 / 60.0;
    double readoutSeconds = 0.030;  // first row to last row
    double blurSigma = 1.0;         // the lens's own blur, pixels
    double noiseSigma = 2.0;        // grey levels
    // Exposure steps: at each of these times (seconds) the picture's
    // brightness is multiplied by the factor that follows, until the next.
    std::vector<std::pair<double, double>> exposureSteps;
    // Poses that put part of the board outside the picture.
    bool leavesPicture = false;
    uint64_t seed = 1;
};

struct HandheldFrame {
    double seconds = 0;              // the first row's mid-exposure
    cv::Affine3d camFromBoard;       // at the picture's middle row's mid-exposure
    // Where each inner corner is in this frame, detector order: projected
    // with the pose of the moment its own row was exposed (rolling shutter
    // included), at mid-exposure. Empty unless every inner corner is inside
    // the picture.
    std::vector<cv::Point2d> corners;
    bool boardInside = false;        // every square of the board lies inside the picture
    double cornerSpeed = 0;          // fastest inner corner, pixels per second
    double blurPx = 0;               // the fastest corner's motion during one exposure
    // How far the rolling shutter moves corners from a single-moment
    // picture, beyond what a homography of the board takes up: the shear a
    // pose cannot absorb, largest over the corners, pixels.
    double shutterResidualPx = 0;
    int pose = 0;                    // the key pose the sweep is nearest to
};

struct HandheldVideoTruth {
    RenderLens lens;
    cv::Matx33d cameraMatrix;        // the lens's pinhole part
    std::vector<double> distortion;  // k1 k2 p1 p2 k3, as OpenCV's model reads them
    ChessboardTarget target;
    double fps = 30.0;
    std::vector<HandheldFrame> frames;
    std::vector<cv::Affine3d> keyPoses;
};

// The truth alone, without a pixel.
HandheldVideoTruth planHandheldVideo(const HandheldVideoOptions& options);

// Renders every frame (8-bit BGR, grey in all channels) in order.
HandheldVideoTruth renderHandheldVideo(const HandheldVideoOptions& options,
                                       const std::function<void(int index, const cv::Mat& frame)>& onFrame);

// Writes the video as H.264 in MP4 at a phone's quality. rotationDegrees
// (0, 90, 180, 270) writes the frames turned back by that much and tags the
// track to be shown turned by it, as a phone held upright records. False
// when no H.264 writer is available or the file cannot be written.
struct WrittenHandheldVideo {
    bool ok = false;
    std::string why;
    HandheldVideoTruth truth;
};
WrittenHandheldVideo writeHandheldVideo(const std::string& path, const HandheldVideoOptions& options,
                                        int rotationDegrees = 0);

// Sets the display rotation of every video track of an MP4 file (its
// track header's matrix), as phones write it. False when the file has no
// track header.
bool tagMp4Rotation(const std::string& path, int rotationDegrees);
