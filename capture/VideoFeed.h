#pragma once

#include "capture/CaptureGuide.h"
#include "platform/WorkerPool.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace cv {
class VideoCapture;
}

// The name a frame captured from a video gets: its index in the file
// (counted from 0), so that a person can find it in the video.
std::string videoFrameName(int index);

// A frame of a video file with the fast detector's finding.
struct JudgedFrame {
    int index = -1;      // in the file, from 0
    double seconds = 0;  // the file's time stamp, or index / frame rate where it has none
    cv::Mat picture;     // the file's frame, 8-bit BGR
    BoardSighting sighting;
};

// Reads a video file (any container and codec the installed FFmpeg reads, or
// an image sequence such as shots/%04d.png) from its start, and finds the
// board in each frame on the pool's threads, a few frames ahead of the one
// taken next: frames come out in file order whatever the thread count. Of
// a file recorded faster than 30 frames a second, about 30 a second are
// handed out and judged; the others are read and passed over.
class VideoFeed {
public:
    // ready, when given, is called on a worker's thread once a frame can be taken.
    VideoFeed(const std::string& path, int gridRows, int gridCols, WorkerPool& pool,
              std::function<void()> ready = {});
    ~VideoFeed();
    VideoFeed(const VideoFeed&) = delete;
    VideoFeed& operator=(const VideoFeed&) = delete;

    bool opened() const { return opened_; }
    // Frames per second as the file states it; 30 when it states none.
    double fps() const { return fps_; }
    // The file's own count; 0 when it does not say (the count may be off).
    int statedFrameCount() const { return statedFrames_; }
    // Frames read from the file so far, those passed over included.
    int framesRead() const { return read_; }

    // Frames read from now on are searched for this board; those already
    // being judged keep the grid they were given.
    void setGrid(int gridRows, int gridCols)
    {
        gridRows_ = gridRows;
        gridCols_ = gridCols;
    }

    // Whether next() would return without waiting.
    bool nextReady() const;
    // Whether the file has no further frame to hand out.
    bool atEnd() const { return pending_.empty(); }
    // The next frame in file order; false at the end of the file.
    bool next(JudgedFrame& frame);

private:
    void refill();

    std::unique_ptr<cv::VideoCapture> capture_;
    WorkerPool& pool_;
    std::shared_ptr<std::function<void()>> ready_;
    std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
    int gridRows_;
    int gridCols_;
    bool opened_ = false;
    bool ended_ = false;
    double fps_ = 30;
    int statedFrames_ = 0;
    int read_ = 0;
    double lastSeconds_ = -1;
    std::size_t ahead_ = 4;
    std::deque<std::future<JudgedFrame>> pending_;
};

// The frames a video gives by the capture rules, as the window's auto-capture
// keeps them.
struct VideoSelection {
    bool opened = false;
    int framesRead = 0;             // passed over included
    double fps = 0;
    std::vector<JudgedFrame> kept;  // in file order
    GuideProgress progress;
    std::vector<std::string> missing;  // CaptureGuide::missing
};

// Judges the video's frames and keeps the best of each pose, as the
// window's auto-capture does. onFrame, when given, sees every judged frame
// with its verdict; onKept each kept frame, once it is final.
VideoSelection selectVideoFrames(const std::string& path, int gridRows, int gridCols, WorkerPool& pool,
                                 const CaptureRules& rules = CaptureRules(),
                                 const std::function<void(const JudgedFrame&, const FrameVerdict&)>& onFrame = {},
                                 const std::function<void(const JudgedFrame&)>& onKept = {});
