#include "tests/support/VideoRender.h"

#include "tests/support/FixtureCache.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Between two held poses the board is carried with a little ease in and out:
// e(s) = s - a sin(2πs) / 2π starts and ends at (1 - a) of the mean speed,
// never at rest, so that no moving frame passes for a still one.
constexpr double kEase = 0.3;
// Consecutive held poses differ by at least this share of the picture
// diagonal at one of the board's outer corners: with moves of at most 0.6 s,
// every half second inside a move carries an outer corner well over 2 % of
// the diagonal.
constexpr double kMinMoveShare = 0.15;
// Sub-frames of a moving frame lie at most this far apart (pixels of the
// video at the outer corners), so that their average reads as a smear, not as
// copies.
constexpr double kSubFrameStepPx = 3.0;
constexpr int kMinSubFrames = 3;
constexpr int kMaxSubFrames = 32;

struct Move {
    cv::Vec3d centreFrom, centreTo;   // board centre in the camera frame
    cv::Matx33d rotationFrom;
    cv::Vec3d rotationStep;           // axis-angle of rotationFrom^T rotationTo
    cv::Vec3d excursion;              // added at sin²(πs): zero unless the move leaves the view
};

struct Plan {
    BoardVideoTruth truth;
    std::vector<cv::Vec2d> jitter;    // per frame, zero while moving
    std::vector<Move> moves;          // moves[k] follows stretch k
    RenderLens renderLens;
    cv::Vec3d boardCentre;            // board frame
};

cv::Vec3d boardCentreOf(const ChessboardTarget& target)
{
    return cv::Vec3d((target.gridCols - 2) / 2.0, (target.gridRows - 2) / 2.0, 0.0);
}

// The four outermost inner corners, as a guide judging motion sees them.
std::vector<cv::Vec2d> outerCornerPixels(const FovLens& lens, const ChessboardTarget& target,
                                         const cv::Affine3d& pose)
{
    const double right = target.gridCols - 2, bottom = target.gridRows - 2;
    const cv::Vec3d outer[4] = {{0, 0, 0}, {right, 0, 0}, {right, bottom, 0}, {0, bottom, 0}};
    std::vector<cv::Vec2d> pixels;
    for (const cv::Vec3d& point : outer) {
        cv::Vec2d pixel(std::numeric_limits<double>::quiet_NaN(), 0.0);
        projectFov(lens, pose * point, pixel);
        pixels.push_back(pixel);
    }
    return pixels;
}

double largestOuterMove(const FovLens& lens, const ChessboardTarget& target, const cv::Affine3d& a,
                        const cv::Affine3d& b)
{
    const std::vector<cv::Vec2d> from = outerCornerPixels(lens, target, a);
    const std::vector<cv::Vec2d> to = outerCornerPixels(lens, target, b);
    double largest = 0.0;
    for (size_t i = 0; i < from.size(); ++i)
        largest = std::max(largest, cv::norm(to[i] - from[i]));
    return largest;
}


struct PoseFeatures {
    cv::Vec2d centre;  // board centre, share of the picture
    double size = 0;   // outer-corner quadrilateral's share of the picture
    cv::Vec2d facing;  // board normal's x and y in the camera frame: the tilt's direction and amount
};

PoseFeatures featuresOf(const FovLens& lens, const ChessboardTarget& target, const cv::Affine3d& pose)
{
    PoseFeatures features;
    cv::Vec2d centre;
    projectFov(lens, pose * boardCentreOf(target), centre);
    features.centre = cv::Vec2d(centre[0] / lens.size.width, centre[1] / lens.size.height);
    std::vector<cv::Point2f> quad;
    for (const cv::Vec2d& pixel : outerCornerPixels(lens, target, pose))
        quad.emplace_back(float(pixel[0]), float(pixel[1]));
    features.size = cv::contourArea(quad) / lens.size.area();
    const cv::Matx33d rotation = pose.rotation();
    features.facing = cv::Vec2d(rotation(0, 2), rotation(1, 2));
    return features;
}

double featureDistance(const PoseFeatures& a, const PoseFeatures& b)
{
    return cv::norm(a.centre - b.centre) + 2.0 * std::abs(a.size - b.size) + cv::norm(a.facing - b.facing);
}

// Held poses spread as a careful person spreads them: the centre, the four
// edges and the four corners of the picture first, then a few close-ups, then
// whatever differs most from the poses already taken, all drawn from a pool of
// poses that show the whole board.
std::vector<cv::Affine3d> choosePoses(const FovLens& lens, const ChessboardTarget& target, int count,
                                      uint64_t seed)
{
    const std::vector<cv::Affine3d> pool =
        fovBoardPoses(target, lens, std::max(6 * count, 120), seed);
    if (pool.empty())
        return {};
    std::vector<PoseFeatures> features;
    for (const cv::Affine3d& pose : pool)
        features.push_back(featuresOf(lens, target, pose));
    std::vector<bool> taken(pool.size(), false);
    std::vector<int> chosen;
    const auto take = [&](int index) {
        taken[index] = true;
        chosen.push_back(index);
    };

    const double anchors[] = {0.5, 0.25, 0.75};
    for (double ay : anchors)
        for (double ax : anchors) {
            if (int(chosen.size()) >= count)
                break;
            int best = -1;
            for (size_t i = 0; i < pool.size(); ++i)
                if (!taken[i] && (best < 0 || cv::norm(features[i].centre - cv::Vec2d(ax, ay)) <
                                                  cv::norm(features[best].centre - cv::Vec2d(ax, ay))))
                    best = int(i);
            if (best >= 0)
                take(best);
        }
    for (int closeUp = 0; closeUp < 3 && int(chosen.size()) < count; ++closeUp) {
        int best = -1;
        for (size_t i = 0; i < pool.size(); ++i)
            if (!taken[i] && (best < 0 || features[i].size > features[best].size))
                best = int(i);
        if (best >= 0)
            take(best);
    }
    while (int(chosen.size()) < count) {
        int best = -1;
        double bestDistance = -1.0;
        for (size_t i = 0; i < pool.size(); ++i) {
            if (taken[i])
                continue;
            double nearest = std::numeric_limits<double>::infinity();
            for (int c : chosen)
                nearest = std::min(nearest, featureDistance(features[i], features[c]));
            if (nearest > bestDistance) {
                bestDistance = nearest;
                best = int(i);
            }
        }
        if (best < 0)
            break;
        take(best);
    }

    // The order a hand takes them in: from the centre, each next pose drawn at
    // random among those far enough from the current one.
    cv::RNG rng(seed * 7919 + 17);
    std::vector<cv::Affine3d> ordered{pool[chosen[0]]};
    std::vector<int> left(chosen.begin() + 1, chosen.end());
    const double minMove = kMinMoveShare * std::hypot(lens.size.width, lens.size.height);
    while (!left.empty()) {
        std::vector<size_t> farEnough;
        size_t farthest = 0;
        double farthestMove = -1.0;
        for (size_t i = 0; i < left.size(); ++i) {
            const double move = largestOuterMove(lens, target, ordered.back(), pool[left[i]]);
            if (move >= minMove)
                farEnough.push_back(i);
            if (move > farthestMove) {
                farthestMove = move;
                farthest = i;
            }
        }
        const size_t next = farEnough.empty() ? farthest : farEnough[rng.uniform(0, int(farEnough.size()))];
        ordered.push_back(pool[left[next]]);
        left.erase(left.begin() + long(next));
    }
    return ordered;
}

double eased(double s)
{
    return s - kEase * std::sin(2.0 * CV_PI * s) / (2.0 * CV_PI);
}

cv::Affine3d poseInMove(const Move& move, const cv::Vec3d& boardCentre, double s)
{
    s = std::clamp(s, 0.0, 1.0);
    const double e = eased(s);
    // The swing out of view gathers speed from rest, as a hand's would.
    const double swing = std::pow(std::sin(CV_PI * s), 2);
    const cv::Matx33d rotation = move.rotationFrom * cv::Affine3d(e * move.rotationStep).rotation();
    const cv::Vec3d centre =
        (1.0 - e) * move.centreFrom + e * move.centreTo + swing * move.excursion;
    return cv::Affine3d(rotation, centre - rotation * boardCentre);
}

// Where the board is at time seconds of the video: held, or carried between
// two held poses.
cv::Affine3d poseAt(const Plan& plan, double seconds)
{
    const std::vector<StillStretch>& stretches = plan.truth.stretches;
    const double fps = plan.truth.fps;
    for (size_t k = 0; k < stretches.size(); ++k) {
        const double held = stretches[k].lastFrame / fps;
        if (seconds <= held || k + 1 == stretches.size())
            return stretches[k].camFromBoard;
        const double next = stretches[k + 1].firstFrame / fps;
        if (seconds < next)
            return poseInMove(plan.moves[k], plan.boardCentre, (seconds - held) / (next - held));
    }
    return stretches.empty() ? cv::Affine3d() : stretches.back().camFromBoard;
}

std::vector<cv::Point2d> cornerPixels(const FovLens& lens, const ChessboardTarget& target,
                                      const cv::Affine3d& pose, const cv::Vec2d& shift)
{
    std::vector<cv::Point2d> pixels;
    for (const cv::Point3d& corner : boardInnerCorners(target)) {
        cv::Vec2d pixel(std::numeric_limits<double>::quiet_NaN(), 0.0);
        projectFov(lens, pose * cv::Vec3d(corner.x, corner.y, corner.z), pixel);
        pixels.emplace_back(pixel[0] + shift[0], pixel[1] + shift[1]);
    }
    return pixels;
}

Plan makePlan(const BoardVideoOptions& options)
{
    Plan plan;
    BoardVideoTruth& truth = plan.truth;
    truth.lens = boardVideoLens(options);
    truth.target = fovTestBoard(options.gridRows, options.gridCols);
    truth.fps = options.fps > 0.0 ? options.fps : 15.0;
    plan.renderLens = fovRenderLens(truth.lens);
    plan.boardCentre = boardCentreOf(truth.target);
    const FovLens& lens = truth.lens;
    const ChessboardTarget& target = truth.target;

    // A board too small to detect, or a picture too small to hold a board: no video.
    if (options.gridRows < 3 || options.gridCols < 3)
        return plan;
    const std::vector<cv::Affine3d> poses =
        choosePoses(lens, target, std::max(options.stillPoses, 1), options.seed);
    if (poses.empty())
        return plan;
    cv::RNG timing(options.seed * 104729 + 3);
    int frame = 0;
    for (size_t k = 0; k < poses.size(); ++k) {
        if (k > 0)
            frame += std::max(2, int(std::lround(timing.uniform(0.3, 0.6) * truth.fps)));
        StillStretch stretch;
        stretch.firstFrame = frame;
        stretch.lastFrame = frame + std::max(2, int(std::lround(timing.uniform(0.7, 1.2) * truth.fps))) - 1;
        stretch.camFromBoard = poses[k];
        truth.stretches.push_back(stretch);
        frame = stretch.lastFrame;
    }

    for (size_t k = 0; k + 1 < poses.size(); ++k) {
        Move move;
        move.centreFrom = poses[k] * plan.boardCentre;
        move.centreTo = poses[k + 1] * plan.boardCentre;
        move.rotationFrom = poses[k].rotation();
        move.rotationStep = cv::Affine3d(poses[k].rotation().t() * poses[k + 1].rotation()).rvec();
        // Every fourth move swings out to the picture's nearest edge, as a hand
        // does that loses track of the view: at the swing's height the board's
        // centre sits on the edge, half the board outside.
        if (k % 4 == 1) {
            const cv::Vec3d middle = poseInMove(move, plan.boardCentre, 0.5) * plan.boardCentre;
            cv::Vec2d pixel;
            projectFov(lens, middle, pixel);
            const double w = lens.size.width - 1.0, h = lens.size.height - 1.0;
            const double toEdge[4] = {pixel[0], w - pixel[0], pixel[1], h - pixel[1]};
            const int nearest = int(std::min_element(toEdge, toEdge + 4) - toEdge);
            const cv::Vec2d edgePixel = nearest == 0   ? cv::Vec2d(0.0, pixel[1])
                                        : nearest == 1 ? cv::Vec2d(w, pixel[1])
                                        : nearest == 2 ? cv::Vec2d(pixel[0], 0.0)
                                                       : cv::Vec2d(pixel[0], h);
            cv::Vec3d ray;
            if (plan.renderLens.unproject(edgePixel, ray)) {
                move.excursion = ray * (middle[2] / ray[2]) - middle;
                truth.movesLeavingView.push_back(int(k));
            }
        }
        plan.moves.push_back(move);
    }

    const int frameCount = truth.stretches.back().lastFrame + 1;
    truth.frames.resize(size_t(frameCount));
    plan.jitter.assign(size_t(frameCount), cv::Vec2d(0.0, 0.0));
    cv::RNG jitter(options.seed * 15485863 + 5);
    size_t stretchIndex = 0;
    for (int i = 0; i < frameCount; ++i) {
        BoardVideoFrame& out = truth.frames[size_t(i)];
        while (stretchIndex + 1 < truth.stretches.size() && truth.stretches[stretchIndex].lastFrame < i)
            ++stretchIndex;
        const StillStretch& stretch = truth.stretches[stretchIndex];
        if (i >= stretch.firstFrame && i <= stretch.lastFrame) {
            out.stretch = int(stretchIndex);
            out.camFromBoard = stretch.camFromBoard;
            if (options.jitterPx > 0.0)
                plan.jitter[size_t(i)] = cv::Vec2d(jitter.uniform(-options.jitterPx, options.jitterPx),
                                                   jitter.uniform(-options.jitterPx, options.jitterPx));
            out.corners = cornerPixels(lens, target, out.camFromBoard, plan.jitter[size_t(i)]);
        } else {
            out.camFromBoard = poseAt(plan, i / truth.fps);
        }
        out.boardInside = boardOutlineInside(lens, target, out.camFromBoard, 0.0, 0.0);
    }
    return plan;
}

// The board at pose, 8-bit grey, supersampled 4 x 4, without blur or noise.
cv::Mat heldPicture(const Plan& plan, const cv::Affine3d& pose)
{
    RenderOptions options;
    options.size = plan.truth.lens.size;
    options.samplesPerSide = 4;
    const ChessboardPicture rendered = renderChessboard(plan.truth.target, plan.renderLens, pose, options);
    cv::Mat grey;
    cv::extractChannel(rendered.picture, grey, 0);
    return grey;
}

// Moving frames are made at half resolution, where pixel q shows what the
// video's pixel 2q + 0.5 shows (as cv::resize lines them up): the smear is
// wider than what that loses.
cv::Size halfSize(cv::Size size)
{
    return cv::Size((size.width + 1) / 2, (size.height + 1) / 2);
}

// For every half-resolution pixel, where the board point it sees with the
// board at seenAt lies in the half-resolution picture of the board at
// sourceAt; traced every kMapCell pixels, from the picture's first pixel to
// past its last, and interpolated in between (spreadMap): the map is as smooth
// as the lens, and off the board the picture is one flat shade that may move
// any way.
constexpr int kMapCell = 12;

cv::Mat coarseMap(const Plan& plan, const cv::Affine3d& seenAt, const cv::Affine3d& sourceAt)
{
    const cv::Size half = halfSize(plan.truth.lens.size);
    const cv::Size coarse((half.width - 2) / kMapCell + 2, (half.height - 2) / kMapCell + 2);
    const cv::Matx33d R = seenAt.rotation();
    const cv::Vec3d t = seenAt.translation();
    const cv::Vec3d normal(R(0, 2), R(1, 2), R(2, 2));
    const double planeOffset = normal.dot(t);
    cv::Mat map(coarse, CV_32FC2);
    for (int j = 0; j < coarse.height; ++j)
        for (int i = 0; i < coarse.width; ++i) {
            const cv::Vec2d pixel(2.0 * kMapCell * i + 0.5, 2.0 * kMapCell * j + 0.5);
            cv::Vec2d source = pixel;
            cv::Vec3d ray;
            if (plan.renderLens.unproject(pixel, ray)) {
                const double along = normal.dot(ray);
                const double lambda = std::abs(along) > 1e-12 ? planeOffset / along : -1.0;
                cv::Vec2d seen;
                if (lambda > 0.0 && projectFov(plan.truth.lens, sourceAt * (R.t() * (lambda * ray - t)), seen))
                    source = seen;
            }
            map.at<cv::Vec2f>(j, i) = cv::Vec2f(float(0.5 * source[0] - 0.25), float(0.5 * source[1] - 0.25));
        }
    return map;
}

void spreadMap(const cv::Mat& coarse, cv::Size half, cv::Mat& map)
{
    const cv::Matx23d toCoarse(1.0 / kMapCell, 0.0, 0.0, 0.0, 1.0 / kMapCell, 0.0);
    cv::warpAffine(coarse, map, toCoarse, half, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
}

struct MovingBuffers {
    cv::Mat fromStart, fromEnd, map, warped, sum, shade;
};

// A moving frame: the picture of a held pose (halved) warped to where the
// board is at instants spread over the exposure, and averaged. As many
// instants as keep the outer corners within kSubFrameStepPx from one to the
// next, so that the average reads as a smear, not as copies; over one
// exposure the board moves along a straight line closely enough that the
// warps in between are those of its start and end, mixed.
const cv::Mat& movingFrame(const Plan& plan, double seconds, double exposure, const cv::Mat& sourceHalf,
                           const cv::Affine3d& sourceAt, MovingBuffers& buffers)
{
    const FovLens& lens = plan.truth.lens;
    const cv::Affine3d start = poseAt(plan, seconds - 0.5 * exposure);
    const cv::Affine3d end = poseAt(plan, seconds + 0.5 * exposure);
    const double smear = largestOuterMove(lens, plan.truth.target, start, end);
    const int subFrames =
        std::clamp(int(std::ceil(smear / kSubFrameStepPx)) + 1, kMinSubFrames, kMaxSubFrames);
    const cv::Size half = halfSize(lens.size);
    spreadMap(coarseMap(plan, start, sourceAt), half, buffers.fromStart);
    spreadMap(coarseMap(plan, end, sourceAt), half, buffers.fromEnd);
    buffers.sum.create(half, CV_32F);
    buffers.sum.setTo(0.0);
    for (int k = 0; k < subFrames; ++k) {
        const double share = (k + 0.5) / subFrames;
        cv::addWeighted(buffers.fromStart, 1.0 - share, buffers.fromEnd, share, 0.0, buffers.map);
        cv::remap(sourceHalf, buffers.warped, buffers.map, cv::noArray(), cv::INTER_LINEAR,
                  cv::BORDER_CONSTANT, cv::Scalar(RenderOptions().background));
        cv::accumulate(buffers.warped, buffers.sum);
    }
    buffers.sum *= 1.0 / subFrames;
    cv::resize(buffers.sum, buffers.shade, lens.size, 0.0, 0.0, cv::INTER_LINEAR);
    return buffers.shade;
}

// Fresh noise for every frame, and 8-bit grey. The buffers are the caller's
// and live across frames: fresh pages for every frame cost more here than the
// noise itself.
struct FrameBuffers {
    cv::Mat noise, noisy, grey;
};

void finishFrame(const cv::Mat& shade, const BoardVideoOptions& options, int index, FrameBuffers& buffers)
{
    if (options.noiseSigma > 0.0) {
        buffers.noise.create(shade.size(), CV_32F);
        cv::RNG(options.seed * 1000003 + uint64_t(index))
            .fill(buffers.noise, cv::RNG::NORMAL, 0.0, options.noiseSigma);
        cv::add(shade, buffers.noise, buffers.noisy);
        buffers.noisy.convertTo(buffers.grey, CV_8U);
    } else {
        shade.convertTo(buffers.grey, CV_8U);
    }
}

// The held poses' pictures: each rendered once, when its stretch or a move
// next to it first needs it, and dropped once the video has passed it.
class HeldPictures {
public:
    HeldPictures(const Plan& plan, double blurSigma) : plan_(plan), blurSigma_(blurSigma) {}

    struct Held {
        int stretch = -1;
        cv::Mat sharp;  // 8-bit, no blur
        cv::Mat half;   // sharp at half resolution
        cv::Mat shade;  // CV_32F, blurred as the lens blurs
    };

    const Held& get(int stretch)
    {
        for (const Held& held : held_)
            if (held.stretch == stretch)
                return held;
        Held held;
        held.stretch = stretch;
        held.sharp = heldPicture(plan_, plan_.truth.stretches[size_t(stretch)].camFromBoard);
        cv::resize(held.sharp, held.half, halfSize(held.sharp.size()), 0.0, 0.0, cv::INTER_AREA);
        held.sharp.convertTo(held.shade, CV_32F);
        if (blurSigma_ > 0.0)
            cv::GaussianBlur(held.shade, held.shade, cv::Size(0, 0), blurSigma_);
        held_.erase(std::remove_if(held_.begin(), held_.end(),
                                   [&](const Held& old) { return old.stretch < stretch - 1; }),
                    held_.end());
        held_.push_back(std::move(held));
        return held_.back();
    }

private:
    const Plan& plan_;
    double blurSigma_;
    std::vector<Held> held_;
};

// Every frame in order, 8-bit grey.
BoardVideoTruth renderGreyFrames(const BoardVideoOptions& options,
                                 const std::function<void(int index, const cv::Mat& grey)>& onFrame)
{
    const Plan plan = makePlan(options);
    const BoardVideoTruth& truth = plan.truth;
    const double exposure = std::clamp(options.shutterShare, 0.0, 1.0) / truth.fps;
    HeldPictures held(plan, options.blurSigma);
    cv::Mat jittered, blurred;
    MovingBuffers moving;
    FrameBuffers buffers;
    int lastStretch = 0;
    for (int i = 0; i < int(truth.frames.size()); ++i) {
        const BoardVideoFrame& truthFrame = truth.frames[size_t(i)];
        const cv::Mat* shade = nullptr;
        if (truthFrame.stretch >= 0) {
            lastStretch = truthFrame.stretch;
            const cv::Mat& heldShade = held.get(truthFrame.stretch).shade;
            const cv::Vec2d shift = plan.jitter[size_t(i)];
            if (shift != cv::Vec2d(0.0, 0.0)) {
                const cv::Matx23d translation(1.0, 0.0, shift[0], 0.0, 1.0, shift[1]);
                cv::warpAffine(heldShade, jittered, translation, heldShade.size(), cv::INTER_LINEAR,
                               cv::BORDER_REPLICATE);
                shade = &jittered;
            } else {
                shade = &heldShade;
            }
        } else {
            // Warped from the nearer of the two held poses, the one it looks most like.
            const StillStretch& from = truth.stretches[size_t(lastStretch)];
            const StillStretch& to = truth.stretches[size_t(lastStretch) + 1];
            const int source = 2 * i < from.lastFrame + to.firstFrame ? lastStretch : lastStretch + 1;
            const HeldPictures::Held& picture = held.get(source);
            const cv::Mat& smeared = movingFrame(plan, i / truth.fps, exposure, picture.half,
                                                 truth.stretches[size_t(source)].camFromBoard, moving);
            if (options.blurSigma > 0.0) {
                cv::GaussianBlur(smeared, blurred, cv::Size(0, 0), options.blurSigma);
                shade = &blurred;
            } else {
                shade = &smeared;
            }
        }
        finishFrame(*shade, options, i, buffers);
        onFrame(i, buffers.grey);
    }
    return truth;
}

}  // namespace

FovLens boardVideoLens(const BoardVideoOptions& options)
{
    FovLens lens;
    lens.size = options.size;
    if (!options.fovLens) {
        lens.w = 0.0;
        lens.fx = 0.55;
        lens.fy = 0.55 * options.size.width / std::max(options.size.height, 1);
    }
    return lens;
}

BoardVideoTruth planBoardVideo(const BoardVideoOptions& options)
{
    return makePlan(options).truth;
}

BoardVideoTruth renderBoardVideo(const BoardVideoOptions& options,
                                 const std::function<void(int index, const cv::Mat& frame)>& onFrame)
{
    cv::Mat frame;
    return renderGreyFrames(options, [&](int index, const cv::Mat& grey) {
        cv::cvtColor(grey, frame, cv::COLOR_GRAY2BGR);
        onFrame(index, frame);
    });
}

namespace {

// Encoding a frame takes about as long as rendering one: the encoder works on
// a thread of its own, a few frames behind, in buffers it hands back.
class BackgroundWriter {
public:
    explicit BackgroundWriter(cv::VideoWriter& writer) : writer_(writer), thread_([this] { run(); }) {}
    ~BackgroundWriter() { finish(); }

    void write(const cv::Mat& frame)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        roomFreed_.wait(lock, [&] { return queued_.size() < kDepth; });
        cv::Mat copy;
        if (!spare_.empty()) {
            copy = spare_.back();
            spare_.pop_back();
        }
        frame.copyTo(copy);
        queued_.push_back(copy);
        frameQueued_.notify_one();
    }

    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        frameQueued_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }

private:
    static constexpr size_t kDepth = 3;

    void run()
    {
        for (;;) {
            cv::Mat frame;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                frameQueued_.wait(lock, [&] { return !queued_.empty() || done_; });
                if (queued_.empty())
                    return;
                frame = queued_.front();
                queued_.pop_front();
            }
            writer_.write(frame);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                spare_.push_back(frame);
            }
            roomFreed_.notify_one();
        }
    }

    cv::VideoWriter& writer_;
    std::mutex mutex_;
    std::condition_variable frameQueued_, roomFreed_;
    std::deque<cv::Mat> queued_;
    std::vector<cv::Mat> spare_;
    bool done_ = false;
    std::thread thread_;  // last: starts once the rest is in place
};

}  // namespace

namespace {

WrittenBoardVideo renderVideoFile(const std::string& path, const BoardVideoOptions& options)
{
    WrittenBoardVideo written;
    const int fourcc = options.mjpg ? cv::VideoWriter::fourcc('M', 'J', 'P', 'G')
                                    : cv::VideoWriter::fourcc('F', 'F', 'V', '1');
    // Grey frames: FFV1 codes one plane instead of three, in well under the
    // time, and a reader gets them back as BGR all the same.
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, fourcc, options.fps, options.size, false);
    if (!writer.isOpened()) {
        written.truth = planBoardVideo(options);
        return written;
    }
    {
        BackgroundWriter background(writer);
        written.truth = renderGreyFrames(options, [&](int, const cv::Mat& grey) { background.write(grey); });
    }
    writer.release();
    written.ok = !written.truth.frames.empty();
    return written;
}

std::string readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return std::string();
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
    return in ? bytes : std::string();
}

// Everything the file depends on besides the renderer's code and the
// encoder: the options, and the container the name's extension chooses.
std::string videoKey(const std::string& path, const BoardVideoOptions& options)
{
    const std::size_t dot = path.find_last_of("./");
    std::string key = "board-video " + (dot != std::string::npos && path[dot] == '.' ? path.substr(dot) : "");
    for (double value : {double(options.size.width), double(options.size.height), options.fps,
                         double(options.fovLens), double(options.gridRows), double(options.gridCols),
                         double(options.stillPoses), options.jitterPx, options.noiseSigma, options.blurSigma,
                         options.shutterShare, double(options.mjpg)})
        key += ' ' + exactText(value);
    key += " seed " + std::to_string(options.seed);
    return key;
}

}  // namespace

WrittenBoardVideo writeBoardVideo(const std::string& path, const BoardVideoOptions& options)
{
    // Rendered into the file once and kept (FixtureCache.h); a file that
    // could not be written is not kept, and is tried again.
    bool rendered = false;
    WrittenBoardVideo written;
    const std::string bytes = cachedFileBytes(videoKey(path, options), [&] {
        rendered = true;
        written = renderVideoFile(path, options);
        return written.ok ? readFileBytes(path) : std::string();
    });
    if (rendered)
        return written;
    written.truth = planBoardVideo(options);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    written.ok = out.good() && !written.truth.frames.empty();
    return written;
}
