#include "capture/VideoFeed.h"

#include <opencv2/videoio.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>

namespace {

// A rate the file cannot mean (0 from an image sequence, or garbage from a
// damaged header) is read as a camera's usual one.
constexpr double kAssumedFps = 30.0;
// Frames closer than this to the last judged one are read and passed over:
// a slow-motion phone's 120-240 frames a second would cost the judging 4-8
// times the video's length and show no pose the 30th of a second does not.
// The margin lets a 30 frames-a-second file with uneven stamps keep all.
constexpr double kJudgedGapSeconds = 1.0 / 30.0 - 1.0 / 240.0;

}  // namespace

std::string videoFrameName(int index)
{
    char name[32];
    std::snprintf(name, sizeof name, "frame%06d.png", index);
    return name;
}

VideoFeed::VideoFeed(const std::string& path, int gridRows, int gridCols, WorkerPool& pool,
                     std::function<void()> ready)
    : pool_(pool), ready_(std::make_shared<std::function<void()>>(std::move(ready))), gridRows_(gridRows),
      gridCols_(gridCols)
{
    try {
        capture_ = std::make_unique<cv::VideoCapture>(path);
        opened_ = capture_->isOpened();
        if (opened_) {
            const double stated = capture_->get(cv::CAP_PROP_FPS);
            fps_ = stated > 0 && stated <= 1000 ? stated : kAssumedFps;
            const double count = capture_->get(cv::CAP_PROP_FRAME_COUNT);
            statedFrames_ = count > 0 && count < 1e9 ? static_cast<int>(count) : 0;
        }
    } catch (const std::exception&) {
        opened_ = false;
    }
    ahead_ = 2 * static_cast<std::size_t>(pool_.threadCount());
    ended_ = !opened_;
    refill();
}

VideoFeed::~VideoFeed()
{
    // A job still running holds its own copy of what it uses, and no longer
    // wakes a reader that has gone.
    *gone_ = true;
    pending_.clear();
}

void VideoFeed::refill()
{
    while (!ended_ && pending_.size() < ahead_) {
        cv::Mat picture;
        try {
            if (!capture_->read(picture))
                picture.release();
        } catch (const std::exception&) {
            picture.release();
        }
        if (picture.empty()) {
            ended_ = true;
            break;
        }
        JudgedFrame frame;
        frame.index = read_++;
        // The file's own stamp where it has one (phones record at a varying
        // rate), else the frame's place at the stated rate.
        double stamp = -1;
        try {
            stamp = capture_->get(cv::CAP_PROP_POS_MSEC) / 1000.0;
        } catch (const std::exception&) {
            stamp = -1;
        }
        frame.seconds = std::isfinite(stamp) && stamp >= 0 && stamp > lastSeconds_ ? stamp : frame.index / fps_;
        if (lastSeconds_ >= 0 && frame.seconds < lastSeconds_ + kJudgedGapSeconds && frame.seconds > lastSeconds_)
            continue;
        lastSeconds_ = frame.seconds;
        frame.picture = picture;
        auto promise = std::make_shared<std::promise<JudgedFrame>>();
        pending_.push_back(promise->get_future());
        pool_.run([promise, frame, rows = gridRows_, cols = gridCols_, ready = ready_, gone = gone_]() mutable {
            if (*gone)
                return;
            frame.sighting = sightBoard(frame.picture, rows, cols);
            promise->set_value(std::move(frame));
            if (*ready && !*gone)
                (*ready)();
        });
    }
}

bool VideoFeed::nextReady() const
{
    return !pending_.empty() && pending_.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool VideoFeed::next(JudgedFrame& frame)
{
    if (pending_.empty())
        return false;
    std::future<JudgedFrame> first = std::move(pending_.front());
    pending_.pop_front();
    frame = first.get();
    refill();
    return true;
}

VideoSelection selectVideoFrames(const std::string& path, int gridRows, int gridCols, WorkerPool& pool,
                                 const CaptureRules& rules,
                                 const std::function<void(const JudgedFrame&, const FrameVerdict&)>& onFrame,
                                 const std::function<void(const JudgedFrame&)>& onKept)
{
    VideoSelection selection;
    VideoFeed feed(path, gridRows, gridCols, pool);
    selection.opened = feed.opened();
    selection.fps = feed.fps();
    CaptureGuide guide(rules);
    guide.setFrameSeconds(1.0 / feed.fps());
    JudgedFrame frame;
    JudgedFrame held;
    while (feed.next(frame)) {
        ++selection.framesRead;
        const FrameVerdict verdict = guide.judge(frame.sighting, frame.seconds);
        const FrameDecision decision = guide.offer(frame.sighting, verdict, frame.seconds);
        if (decision.keepHeld) {
            selection.kept.push_back(held);
            if (onKept)
                onKept(held);
        }
        if (decision.hold)
            held = frame;
        if (onFrame)
            onFrame(frame, verdict);
    }
    if (guide.finish()) {
        selection.kept.push_back(held);
        if (onKept)
            onKept(held);
    }
    selection.framesRead = feed.framesRead();
    selection.progress = guide.progress();
    selection.missing = guide.missing();
    return selection;
}
