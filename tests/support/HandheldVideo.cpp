/*
 * Simulates a person moving a chessboard in front of a phone: plans a smooth path through key
 * poses, works out the truth for each frame, and draws the frames with rolling shutter, motion
 * blur, blur and grain. plan() is the shared first step, so planning alone and rendering give the
 * same truth for the same options. The renderer samples the planned path again for every row's
 * exposure and hands each finished frame to a callback. Writing a file uses that callback to
 * encode the frames, turned if asked, and patches the rotation into the closed MP4. Randomness
 * derives from options.seed.
 */
#include "tests/support/HandheldVideo.h"

#include "tests/support/LensTruth.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core/quaternion.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Grey levels before the exposure gain, blur and grain. White at 220 leaves room for a gain of
// about 1.15 before it clips at 255.
constexpr double kBlack = 30.0;
constexpr double kWhite = 220.0;
constexpr double kBackground = 90.0;

// A phone's lens at 720p: a wide pinhole with the barrel distortion phones
// leave in their video, in OpenCV's polynomial model.
RadialLens phoneLens(cv::Size size)
{
    // At 1280 x 720 this gives a focal length of 1024 px and a principal point of (654.86,
    // 353.74), off the middle so that a fit which assumes a centred one shows an error.
    RadialLens lens;
    lens.size = size;
    lens.fx = 0.80 * size.width;
    // Taken from the width as well: the pixels are square.
    lens.fy = 0.80 * size.width;
    lens.cx = 0.5 * (size.width - 1) + 0.012 * size.width;
    lens.cy = 0.5 * (size.height - 1) - 0.008 * size.height;
    lens.a[0] = -0.08;
    lens.a[1] = 0.03;
    lens.a[2] = 0.0;
    // plan() copies only the a terms into its five-number distortion, so b has to stay zero for
    // the two descriptions of the lens to agree.
    lens.b[0] = 0.0;
    lens.b[1] = 0.0;
    lens.b[2] = 0.0;
    return lens;
}

// The outer corners of the printed squares, in order around the board; the paper's margin is not
// included.
std::vector<cv::Point3d> boardOutline(const ChessboardTarget& target)
{
    const double s = target.squareSize;
    const double left = -s, top = -s;
    const double right = (target.gridCols - 1) * s, bottom = (target.gridRows - 1) * s;
    return {{left, top, 0}, {right, top, 0}, {right, bottom, 0}, {left, bottom, 0}};
}

cv::Point3d boardCentre(const ChessboardTarget& target)
{
    return {0.5 * (target.gridCols - 3) * target.squareSize, 0.5 * (target.gridRows - 3) * target.squareSize, 0.0};
}

// pixel is written only on success. plan() relies on this: when a refinement step fails to
// project, the last estimate stands.
bool projectPoint(const RenderLens& lens, const cv::Affine3d& pose, const cv::Point3d& p, cv::Point2d& pixel)
{
    cv::Vec2d out;
    if (!lens.project(pose * cv::Vec3d(p.x, p.y, p.z), out))
        return false;
    pixel = cv::Point2d(out[0], out[1]);
    return true;
}

// Every point of the board's outline inside the picture, margin px in.
bool outlineInside(const RenderLens& lens, const cv::Affine3d& pose, const ChessboardTarget& target, cv::Size size,
                   double margin)
{
    for (const cv::Point3d& corner : boardOutline(target)) {
        cv::Point2d pixel;
        if (!projectPoint(lens, pose, corner, pixel) || pixel.x < margin || pixel.y < margin ||
            pixel.x > size.width - 1 - margin || pixel.y > size.height - 1 - margin)
            return false;
    }
    return true;
}

// Key poses that a person would show: the board near the middle, each
// corner and each edge of the picture, near and far, tilted 15-40 degrees
// about both axes in turn, turned a little in its plane.
std::vector<cv::Affine3d> keyPoses(const HandheldVideoOptions& options, const RenderLens& lens, double focal)
{
    // The poses, the tremor and the grain each have a generator of their own derived from the
    // seed, so an added draw here does not change the other two.
    cv::RNG rng(options.seed * 7919 + 13);
    const ChessboardTarget& target = options.target;
    const cv::Size size = options.size;
    // The whole paper's width, margins included: nine columns with one square of margin on each
    // side make 11 squares.
    const double boardWidth = (target.gridCols + 2 * target.marginSquares) * target.squareSize;
    static const double places[][2] = {{0.5, 0.5}, {0.2, 0.25}, {0.8, 0.25}, {0.8, 0.75}, {0.2, 0.75}, {0.5, 0.2},
                                       {0.85, 0.5}, {0.5, 0.8}, {0.15, 0.5}, {0.5, 0.5}, {0.3, 0.4}, {0.7, 0.6}};
    std::vector<cv::Affine3d> poses;
    for (int k = 0; k < options.poses; ++k) {
        const double* place = places[k % (sizeof places / sizeof places[0])];
        // Tilts alternate their axis and sign, so the set spans both.
        const double tiltSize = options.tiltDegrees * (0.4 + 0.6 * rng.uniform(0.0, 1.0)) * CV_PI / 180.0;
        // Over four poses the main tilt goes +x, +y, -x, -y. Its size lies between 0.4 and 1 times
        // tiltDegrees, so 40 gives 16 to 40 degrees.
        const double sign = (k / 2) % 2 == 0 ? 1.0 : -1.0;
        // The other axis gets a small random tilt of at most 0.1 radian, reduced for gentle
        // settings: tiltDegrees = 20 allows 0.05, and 0 keeps the board facing the camera apart
        // from its spin.
        const double wobble = 0.1 * std::min(1.0, options.tiltDegrees / 40.0);
        const double tiltX = k % 2 == 0 ? sign * tiltSize : rng.uniform(-wobble, wobble);
        const double tiltY = k % 2 == 1 ? sign * tiltSize : rng.uniform(-wobble, wobble);
        const double spin = rng.uniform(-0.25, 0.25);
        // The board spans 35-65 % of the picture's width.
        const double share = 0.35 + 0.3 * rng.uniform(0.0, 1.0);
        // With a focal length of 1024, 11 squares of paper and half of 1280 px, the board stands
        // 1024 * 11 / 640 = 17.6 squares away.
        const double distance = focal * boardWidth / (share * size.width);
        cv::Affine3d pose;
        bool found = false;
        // The place is drawn towards the middle in tenths until the pose is accepted: 0.2 of the
        // width becomes 0.35 at a pull of 0.5. All random draws come before this loop, so the
        // number of tries does not alter the later poses.
        for (double pull = 1.0; pull >= 0.0 && !found; pull -= 0.1) {
            const double px = size.width * (0.5 + pull * (place[0] - 0.5));
            const double py = size.height * (0.5 + pull * (place[1] - 0.5));
            cv::Vec3d ray;
            if (!lens.unproject(cv::Vec2d(px, py), ray))
                continue;
            // Scaled to z = 1, so that distance below is a depth and the board keeps its size
            // wherever it stands in the picture.
            ray *= 1.0 / ray[2];
            const cv::Matx33d turn = cv::Affine3d(cv::Vec3d(tiltX, tiltY, spin)).rotation();
            const cv::Point3d c = boardCentre(target);
            const cv::Vec3d centreInCam = ray * distance;
            const cv::Vec3d t = centreInCam - turn * cv::Vec3d(c.x, c.y, c.z);
            pose = cv::Affine3d(turn, t);
            // With leavesPicture set, the poses 3, 7, 11 and so on must have an outline corner
            // outside the picture; the others must keep 2 % of the width clear.
            const bool wantOut = options.leavesPicture && k % 4 == 3;
            found = wantOut ? !outlineInside(lens, pose, target, size, 0.0)
                            : outlineInside(lens, pose, target, size, 0.02 * size.width);
            if (wantOut && !found) {
                // Pushed beyond the nearest edge until part of it leaves.
                const cv::Vec3d out = cv::Vec3d(place[0] < 0.5 ? -1.0 : 1.0, 0.0, 0.0) * (0.35 * boardWidth);
                pose = cv::Affine3d(turn, t + out);
                found = true;
            }
        }
        // A pose that fits nowhere is dropped, so the list can be shorter than options.poses.
        if (found)
            poses.push_back(pose);
    }
    return poses;
}

cv::Quatd quatOf(const cv::Affine3d& pose)
{
    return cv::Quatd::createFromRotMat(cv::Mat(pose.rotation()));
}

// A closed tour through the keys, evaluated at any time. at holds one more entry than keys, rising
// from 0; the last entry is the moment the board is back at the first key. There must be at least
// one key.
struct PosePath {
    std::vector<cv::Affine3d> keys;
    std::vector<double> at;  // the time each key is passed
    double tremorAngle = 0;  // radians
    double phase[6] = {};

    cv::Affine3d operator()(double t) const
    {
        const double span = at.back();
        // Times before zero count as zero, which the first frame needs because its exposure opens
        // half an exposure early. Later times start a new lap, without a jump since the tour ends
        // where it began.
        double local = std::fmod(std::max(t, 0.0), span);
        std::size_t k = 0;
        // Stops at the last leg at the latest, so at[k + 1] below always exists. The key after the
        // last one wraps round to the first.
        while (k + 2 < at.size() && at[k + 1] <= local)
            ++k;
        const double share = std::clamp((local - at[k]) / (at[k + 1] - at[k]), 0.0, 1.0);
        const cv::Affine3d& a = keys[k % keys.size()];
        const cv::Affine3d& b = keys[(k + 1) % keys.size()];
        // The final argument takes the shorter way round; q and -q are the same rotation, and
        // without it the board could swing the long way between two keys.
        const cv::Quatd q = cv::Quatd::slerp(quatOf(a), quatOf(b), share, cv::QUAT_ASSUME_NOT_UNIT, true);
        cv::Matx33d rotation = q.toRotMat3x3();
        const cv::Vec3d translation = a.translation() * (1.0 - share) + b.translation() * share;
        // A hand's tremor: a few hertz, about each axis.
        const double w = 2.0 * CV_PI * t;
        // Uses t rather than local, so the tremor runs on through the laps instead of restarting.
        // The sums reach at most 1.5 tremorAngle about x and y, and 0.5 about z.
        const cv::Vec3d tremor(tremorAngle * (std::sin(4.1 * w + phase[0]) + 0.5 * std::sin(7.3 * w + phase[1])),
                               tremorAngle * (std::sin(3.7 * w + phase[2]) + 0.5 * std::sin(6.1 * w + phase[3])),
                               0.5 * tremorAngle * std::sin(5.3 * w + phase[4]));
        rotation = cv::Affine3d(tremor).rotation() * rotation;
        return cv::Affine3d(rotation, translation);
    }
};

// How far the board moves in the picture between two poses: the median of the outline corners'
// moves, the upper one of the middle two for four corners. Corners that do not project in both
// poses are left out, and with none left the answer is 0.
double outlineMotion(const RenderLens& lens, const ChessboardTarget& target, const cv::Affine3d& a,
                     const cv::Affine3d& b)
{
    std::vector<double> moves;
    for (const cv::Point3d& corner : boardOutline(target)) {
        cv::Point2d pa, pb;
        if (projectPoint(lens, a, corner, pa) && projectPoint(lens, b, corner, pb))
            moves.push_back(cv::norm(pa - pb));
    }
    if (moves.empty())
        return 0.0;
    std::sort(moves.begin(), moves.end());
    return moves[moves.size() / 2];
}

// The truth holds one pose per frame; the renderer also needs the path, to ask for poses between
// and during the frames.
struct Planned {
    HandheldVideoTruth truth;
    PosePath path;
    RadialLens radial;
};

// Builds everything except pixels. The lens comes first because the key poses are fitted with it,
// then the times of the keys, and last the frames, which evaluate the finished path.
Planned plan(const HandheldVideoOptions& options)
{
    Planned planned;
    planned.radial = phoneLens(options.size);
    HandheldVideoTruth& truth = planned.truth;
    truth.lens = radialRenderLens(planned.radial);
    truth.cameraMatrix =
        cv::Matx33d(planned.radial.fx, 0, planned.radial.cx, 0, planned.radial.fy, planned.radial.cy, 0, 0, 1);
    // OpenCV's order is k1, k2, p1, p2, k3, so the third radial term goes last, after two zeros
    // for the tangential ones.
    truth.distortion = {planned.radial.a[0], planned.radial.a[1], 0.0, 0.0, planned.radial.a[2]};
    truth.target = options.target;
    truth.fps = options.fps;
    truth.keyPoses = keyPoses(options, truth.lens, planned.radial.fx);

    PosePath& path = planned.path;
    path.keys = truth.keyPoses;
    cv::RNG rng(options.seed * 104729 + 7);
    for (double& p : path.phase)
        p = rng.uniform(0.0, 2.0 * CV_PI);
    path.tremorAngle = options.tremorPx / planned.radial.fx;
    const double diagonal = std::hypot(options.size.width, options.size.height);
    // speedShare is the part of the diagonal crossed in half a second: 0.1 at 1280 x 720 is 146.9
    // px, or about 294 px per second. The floor keeps the division below finite for a share of
    // zero.
    const double speed = std::max(options.speedShare, 1e-4) * diagonal / 0.5;  // pixels per second
    path.at.push_back(0.0);
    for (std::size_t k = 0; k < path.keys.size(); ++k) {
        const cv::Affine3d& a = path.keys[k];
        const cv::Affine3d& b = path.keys[(k + 1) % path.keys.size()];
        // Each leg lasts as long as its motion needs at that speed, 600 px at 294 px per second
        // taking about 2 s. The minimum of 0.2 s keeps the times strictly rising, so PosePath
        // never divides by an empty leg. The last pass adds the way back to the first key.
        path.at.push_back(path.at.back() + std::max(0.2, outlineMotion(truth.lens, options.target, a, b) / speed));
    }

    const std::vector<cv::Point3d> inner = boardInnerCorners(options.target);
    const int frames = static_cast<int>(std::floor(options.seconds * options.fps));
    // Row 0 is read at the frame's time and the last row exactly readoutSeconds later. The
    // renderer computes the same value; the two must agree or the true corners leave the drawn
    // ones.
    const double rowTime = options.readoutSeconds / std::max(1, options.size.height - 1);
    const double dt = 1e-3;
    for (int i = 0; i < frames; ++i) {
        HandheldFrame frame;
        frame.seconds = i / options.fps;
        // The frame's single pose is the one in the middle of the readout.
        frame.camFromBoard = path(frame.seconds + 0.5 * options.readoutSeconds);
        frame.boardInside = outlineInside(truth.lens, frame.camFromBoard, options.target, options.size, 0.0);
        // The key pose counted as the frame's own is the one nearest by translation; rotation is
        // not compared.
        double nearest = 1e300;
        for (std::size_t k = 0; k < path.keys.size(); ++k) {
            const double gap = cv::norm(path.keys[k].translation() - frame.camFromBoard.translation());
            if (gap < nearest)
                nearest = gap, frame.pose = static_cast<int>(k);
        }
        // Each corner at the moment its own row was exposed: a few fixed-point
        // steps on the row.
        std::vector<cv::Point2d> corners, global;
        bool inside = true;  // every inner corner in the picture (the paper's margin may not be)
        for (const cv::Point3d& p : inner) {
            cv::Point2d pixel, moved;
            // The first guess takes the pose at the start of the readout. One corner that cannot
            // be projected ends the loop, and the frame then gets no corners.
            if (!projectPoint(truth.lens, path(frame.seconds), p, pixel)) {
                inside = false;
                break;
            }
            // The row decides the time and the time decides the row. The error shrinks at each
            // step by the vertical speed times rowTime: 300 px per second with 0.03 s over 720
            // rows makes that a factor of about 0.0125, so four steps are plenty.
            for (int step = 0; step < 4; ++step)
                projectPoint(truth.lens, path(frame.seconds + rowTime * pixel.y), p, pixel);
            if (pixel.x < 0 || pixel.y < 0 || pixel.x > options.size.width - 1 || pixel.y > options.size.height - 1)
                inside = false;
            const double t = frame.seconds + rowTime * pixel.y;
            projectPoint(truth.lens, path(t + dt), p, moved);
            // Speed from the move over one millisecond; the fastest corner sets the frame's value.
            // The renderer spaces its pose samples by it, so it affects the drawing as well as the
            // truth.
            frame.cornerSpeed = std::max(frame.cornerSpeed, cv::norm(moved - pixel) / dt);
            corners.push_back(pixel);
            // Where the corner would be if all rows were exposed at mid-readout, the reference for
            // the shutter residual below.
            cv::Point2d still;
            projectPoint(truth.lens, frame.camFromBoard, p, still);
            global.push_back(still);
        }
        // The length of the motion trail: 300 px per second over 0.01 s is 3 px.
        frame.blurPx = frame.cornerSpeed * options.exposureSeconds;
        // Corners are handed out all or none, so a frame with one outside the picture keeps an
        // empty list and its residual's initial value.
        if (inside && corners.size() == inner.size()) {
            frame.corners = corners;
            // Method 0 is a least-squares fit over all corners, with none rejected. What it cannot
            // map is the bending by the rolling shutter that no single board pose explains, and
            // the largest miss is kept.
            const cv::Mat h = cv::findHomography(global, corners, 0);
            if (!h.empty()) {
                std::vector<cv::Point2d> mapped;
                cv::perspectiveTransform(global, mapped, h);
                for (std::size_t k = 0; k < mapped.size(); ++k)
                    frame.shutterResidualPx = std::max(frame.shutterResidualPx, cv::norm(mapped[k] - corners[k]));
            }
        }
        truth.frames.push_back(frame);
    }
    return planned;
}

// The share of a pixel, of footprint width (in the coordinate's units)
// around position, that lies beyond the nearest whole-number edge, as a
// box filter sees it: 0.5 on the edge.
inline double beyondEdge(double position, double width, double& nearestEdge)
{
    // At position 3.1 with width 0.4 the nearest edge is 3 and the share beyond it 0.5 + 0.1 / 0.4
    // = 0.75. The floor on the width turns a vanishing footprint into a sharp step instead of a
    // division by zero.
    nearestEdge = std::round(position);
    return std::clamp(0.5 + (position - nearestEdge) / std::max(width, 1e-9), 0.0, 1.0);
}

// How much of a pixel lies on the odd stripes of a coordinate (in squares).
inline double oddShare(double u, double width)
{
    double edge = 0.0;
    const double right = beyondEdge(u, width, edge);
    // The stripe beyond an edge has the edge's own number, so its parity tells which side is odd.
    // Position 3.1 gives 0.75 odd and 2.9 gives 0.25. One edge is considered, so the result is
    // exact while the footprint is no wider than a stripe.
    const bool rightOdd = (static_cast<long long>(std::floor(edge)) & 1LL) != 0;
    return rightOdd ? right : 1.0 - right;
}

// How much of a pixel lies inside [low, high] along a coordinate.
inline double insideShare(double u, double width, double low, double high)
{
    const double w = std::max(width, 1e-9);
    // One ramp for each end, multiplied: 0.5 on a border, 1 well inside and 0 well outside.
    return std::clamp(0.5 + (u - low) / w, 0.0, 1.0) * std::clamp(0.5 + (high - u) / w, 0.0, 1.0);
}

}  // namespace

// Gives the truth without drawing a pixel, for callers that need just poses and corners.
HandheldVideoTruth planHandheldVideo(const HandheldVideoOptions& options)
{
    return plan(options).truth;
}

// Calls onFrame in frame order from the calling thread; just the work within a frame is parallel.
// The picture passed is one buffer reused for every frame, so a callback that wants to keep it
// must clone it.
HandheldVideoTruth renderHandheldVideo(const HandheldVideoOptions& options,
                                       const std::function<void(int index, const cv::Mat& frame)>& onFrame)
{
    const Planned planned = plan(options);
    const HandheldVideoTruth& truth = planned.truth;
    const cv::Size size = options.size;
    const ChessboardTarget& target = options.target;
    const double s = target.squareSize;

    // Every pixel's viewing ray (x / z, y / z) and how it changes across the
    // pixel, traced once.
    const int width = size.width, height = size.height;
    // The lens does not move, so its inverse is evaluated once per pixel here and not for every
    // pose sample of every frame.
    std::vector<float> rayX(width * height), rayY(width * height), stepX(width * height), stepY(width * height);
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            for (int x = 0; x < width; ++x) {
                cv::Vec3d ray, right, below;
                truth.lens.unproject(cv::Vec2d(x, y), ray);
                truth.lens.unproject(cv::Vec2d(x + 0.5, y), right);
                truth.lens.unproject(cv::Vec2d(x, y + 0.5), below);
                const int at = y * width + x;
                rayX[at] = static_cast<float>(ray[0] / ray[2]);
                rayY[at] = static_cast<float>(ray[1] / ray[2]);
                // Measured over half a pixel and doubled to give the change across a whole one.
                stepX[at] = static_cast<float>(2.0 * (right[0] / right[2] - ray[0] / ray[2]));
                stepY[at] = static_cast<float>(2.0 * (below[1] / below[2] - ray[1] / ray[2]));
            }
    });

    // The paper's edges in board coordinates: nine unit squares with a margin of one reach from -2
    // to 9.
    const double left = -s - target.marginSquares * s, right = (target.gridCols - 1) * s + target.marginSquares * s;
    const double top = -s - target.marginSquares * s, bottom = (target.gridRows - 1) * s + target.marginSquares * s;
    const double rowTime = options.readoutSeconds / std::max(1, height - 1);
    cv::RNG noise(options.seed * 31 + 5);
    cv::Mat frame(size, CV_32F), out;
    for (std::size_t i = 0; i < truth.frames.size(); ++i) {
        const HandheldFrame& info = truth.frames[i];
        // Pose samples across every row's exposure, close enough that the
        // board moves under 0.8 pixel from one to the next (each pixel adds its
        // own footprint of about one pixel on top).
        const double span = options.readoutSeconds + options.exposureSeconds;
        const double fastest = std::max(info.cornerSpeed, 1.0);
        // At 300 px per second, with 0.03 s of readout and 0.01 s of exposure, the board moves 12
        // px and gets 15 samples. At least two are needed for the gap below; the limit of 48
        // bounds the work for very fast motion.
        const int samples = std::clamp(static_cast<int>(std::ceil(fastest * span / 0.8)), 2, 48);
        // Row 0's exposure is centred on the frame's time, so it opens half an exposure earlier.
        // The last sample falls where the last row's exposure closes.
        const double first = info.seconds - 0.5 * options.exposureSeconds;
        const double gap = span / (samples - 1);
        std::vector<cv::Matx33d> toBoard(samples);
        for (int k = 0; k < samples; ++k) {
            const cv::Affine3d pose = planned.path(first + k * gap);
            const cv::Matx33d r = pose.rotation();
            const cv::Vec3d t = pose.translation();
            // Points on the board have z = 0, so the rotation's third column drops out and the
            // translation takes its place. The inverse then carries a viewing ray straight to the
            // board's plane.
            const cv::Matx33d fromBoard(r(0, 0), r(0, 1), t[0], r(1, 0), r(1, 1), t[1], r(2, 0), r(2, 1), t[2]);
            toBoard[k] = fromBoard.inv();
        }
        double gain = 1.0;
        // The last step already reached wins, so the list has to be in order of time. Before the
        // first step the gain is 1.
        for (const auto& step : options.exposureSteps)
            if (info.seconds >= step.first)
                gain = step.second;
        cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                const double rowMid = info.seconds + rowTime * y;
                // The pose samples that fall within this row's own exposure. When the exposure is
                // shorter than the gap, ceil can pass floor; clamping to at from still leaves one
                // sample, and the mean below never divides by zero.
                int from = static_cast<int>(std::ceil((rowMid - 0.5 * options.exposureSeconds - first) / gap));
                int to = static_cast<int>(std::floor((rowMid + 0.5 * options.exposureSeconds - first) / gap));
                from = std::clamp(from, 0, samples - 1);
                to = std::clamp(to, from, samples - 1);
                float* line = frame.ptr<float>(y);
                for (int x = 0; x < width; ++x) {
                    const int at = y * width + x;
                    const double rx = rayX[at], ry = rayY[at];
                    double sum = 0.0;
                    for (int k = from; k <= to; ++k) {
                        const cv::Matx33d& h = toBoard[k];
                        const double a = h(0, 0) * rx + h(0, 1) * ry + h(0, 2);
                        const double b = h(1, 0) * rx + h(1, 1) * ry + h(1, 2);
                        const double c = h(2, 0) * rx + h(2, 1) * ry + h(2, 2);
                        // c is one over the depth at which the ray meets the board's plane. Zero
                        // or less means the plane is parallel to the ray or behind the camera, so
                        // the background is seen; the negated form also catches NaN.
                        if (!(c > 1e-12)) {
                            sum += kBackground;
                            continue;
                        }
                        const double u = a / c, v = b / c;
                        // The footprint on the board: the derivatives of (u, v)
                        // along the pixel's two steps.
                        const double du_dx = (h(0, 0) - u * h(2, 0)) / c, du_dy = (h(0, 1) - u * h(2, 1)) / c;
                        const double dv_dx = (h(1, 0) - v * h(2, 0)) / c, dv_dy = (h(1, 1) - v * h(2, 1)) / c;
                        // Absolute values are added so that the width covers the footprint
                        // whichever way the board is turned.
                        const double wu = std::abs(du_dx * stepX[at]) + std::abs(du_dy * stepY[at]);
                        const double wv = std::abs(dv_dx * stepX[at]) + std::abs(dv_dy * stepY[at]);
                        const double onPaper = insideShare(u, wu, left, right) * insideShare(v, wv, top, bottom);
                        const double onSquares = insideShare(u, wu, -s, (target.gridCols - 1) * s) *
                                                 insideShare(v, wv, -s, (target.gridRows - 1) * s);
                        // Square (0, 0), from -s to 0, is black: the odd stripes
                        // of u / s + 1 and v / s + 1 meet in white. Outside the
                        // squares the pattern is held at its edge, so that the
                        // squares' outline takes the colour of the square it bounds.
                        const double cu = std::clamp(u, -s + 0.5 * wu, (target.gridCols - 1) * s - 0.5 * wu);
                        const double cv_ = std::clamp(v, -s + 0.5 * wv, (target.gridRows - 1) * s - 0.5 * wv);
                        const double oddU = oddShare(cu / s + 1.0, wu / s), oddV = oddShare(cv_ / s + 1.0, wv / s);
                        // A square is white where exactly one of the two stripes is odd. On an
                        // edge oddU is 0.5 and the result is 0.5 whatever oddV is, a mid grey
                        // between the two colours.
                        const double blackShare = 1.0 - (oddU * (1.0 - oddV) + (1.0 - oddU) * oddV);
                        const double squares = kWhite + (kBlack - kWhite) * blackShare;
                        // Layers from the top down: squares over white paper, then paper over the
                        // background, each mixed by the share of the pixel it covers.
                        const double paper = kWhite + (squares - kWhite) * onSquares;
                        sum += kBackground + (paper - kBackground) * onPaper;
                    }
                    // The mean over the exposure is what smears a moving edge. The gain scales the
                    // background too, as a change of exposure would.
                    line[x] = static_cast<float>(gain * sum / (to - from + 1));
                }
            }
        });
        if (options.blurSigma > 0)
            cv::GaussianBlur(frame, frame, cv::Size(), options.blurSigma);
        cv::Mat grain(size, CV_32F);
        // Added after the blur, so the grain stays independent from pixel to pixel. It is drawn
        // outside the parallel loop, which keeps it the same for a seed however the rows are
        // shared out.
        noise.fill(grain, cv::RNG::NORMAL, 0.0, options.noiseSigma);
        cv::Mat grey;
        // The conversion rounds and limits to 0 to 255, so a high gain clips instead of wrapping.
        cv::Mat(frame + grain).convertTo(grey, CV_8U);
        cv::cvtColor(grey, out, cv::COLOR_GRAY2BGR);
        onFrame(static_cast<int>(i), out);
    }
    return truth;
}

// Reads the whole file, overwrites the display matrix in place and writes the file back at the
// same length, so offsets stored elsewhere in it stay valid. Without a track header it returns
// false and leaves the file untouched.
bool tagMp4Rotation(const std::string& path, int rotationDegrees)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    auto read32 = [&](std::size_t at) {
        // MP4 numbers are big-endian. Going through uint8_t first stops a negative char from
        // spreading its sign over the upper bytes.
        return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
    };
    auto write32 = [&](std::size_t at, std::int32_t value) {
        const std::uint32_t v = static_cast<std::uint32_t>(value);
        for (int k = 0; k < 4; ++k)
            bytes[at + k] = static_cast<char>((v >> (24 - 8 * k)) & 0xff);
    };
    // The display matrix a, b, u, c, d, v, x, y, w in 16.16 (2.30 for u, v, w).
    const int one = 0x10000, unit = 0x40000000;
    std::int32_t matrix[9] = {one, 0, 0, 0, one, 0, 0, 0, unit};
    // Brings any angle into 0 to 359, so -90 becomes 270. Angles other than the three below leave
    // the identity matrix.
    const int turn = ((rotationDegrees % 360) + 360) % 360;
    // The signs as Debian's FFmpeg reads them back (a clockwise turn of turn
    // degrees to show the picture upright), checked by reading the file.
    if (turn == 90)
        matrix[0] = 0, matrix[1] = -one, matrix[3] = one, matrix[4] = 0;
    else if (turn == 180)
        matrix[0] = -one, matrix[4] = -one;
    else if (turn == 270)
        matrix[0] = 0, matrix[1] = one, matrix[3] = -one, matrix[4] = 0;
    bool tagged = false;
    // moov > trak > tkhd; boxes are size (4), type (4), then content.
    std::function<void(std::size_t, std::size_t)> walk = [&](std::size_t from, std::size_t end) {
        std::size_t at = from;
        while (at + 8 <= end) {
            const std::uint32_t boxSize = read32(at);
            // A size under 8 cannot cover the box's own header, and a size of 0 would keep the
            // loop on the spot. The walk of this level ends there, as it does for a box that runs
            // past its parent.
            if (boxSize < 8 || at + boxSize > end)
                return;
            const std::string type = bytes.substr(at + 4, 4);
            if (type == "moov" || type == "trak")
                walk(at + 8, at + boxSize);
            else if (type == "tkhd") {
                // Version 1 stores its times and duration in 64 bits, 12 bytes more in total. The
                // matrix therefore starts 48 bytes into the box for version 0 and 60 for version
                // 1.
                const int version = std::uint8_t(bytes[at + 8]);
                // After version/flags: times and ids, reserved, layer, group,
                // volume, reserved, then the matrix.
                const std::size_t matrixAt = at + 8 + 4 + (version == 1 ? 32 : 20) + 8 + 2 + 2 + 2 + 2;
                // Nine 32-bit values take 36 bytes, and a header too short for them is passed
                // over. Every track header found is tagged, not just the first.
                if (matrixAt + 36 <= at + boxSize) {
                    for (int k = 0; k < 9; ++k)
                        write32(matrixAt + 4 * k, matrix[k]);
                    tagged = true;
                }
            }
            at += boxSize;
        }
    };
    walk(0, bytes.size());
    if (!tagged)
        return false;
    std::ofstream outFile(path, std::ios::binary | std::ios::trunc);
    outFile.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(outFile);
}

// On failure ok is not set and why gives the reason. The truth describes the upright picture, not
// the turned one that is stored.
WrittenHandheldVideo writeHandheldVideo(const std::string& path, const HandheldVideoOptions& options,
                                        int rotationDegrees)
{
    WrittenHandheldVideo written;
    const int turn = ((rotationDegrees % 360) + 360) % 360;
    const bool sideways = turn == 90 || turn == 270;
    // A quarter turn swaps the sides: 1280 x 720 is stored as 720 x 1280. The writer must be
    // opened with the size of the frames it will receive.
    const cv::Size stored = sideways ? cv::Size(options.size.height, options.size.width) : options.size;
    cv::VideoWriter writer;
    // Different names for H.264, tried in turn until the installed FFmpeg accepts one.
    for (const char* code : {"avc1", "H264", "X264"}) {
        const char* c = code;
        if (writer.open(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc(c[0], c[1], c[2], c[3]), options.fps, stored))
            break;
    }
    if (!writer.isOpened()) {
        written.why = "no H.264 writer";
        return written;
    }
    written.truth = renderHandheldVideo(options, [&](int, const cv::Mat& frame) {
        if (turn == 0) {
            writer.write(frame);
            return;
        }
        // Stored turned back, so that a player that honours the tag shows it upright.
        cv::Mat turned;
        cv::rotate(frame, turned,
                   turn == 90 ? cv::ROTATE_90_COUNTERCLOCKWISE
                              : turn == 180 ? cv::ROTATE_180 : cv::ROTATE_90_CLOCKWISE);
        writer.write(turned);
    });
    // Closing the writer completes the MP4, including the headers, so it must come before the
    // tagging reads the file.
    writer.release();
    if (turn != 0 && !tagMp4Rotation(path, turn)) {
        written.why = "no track header to tag";
        return written;
    }
    // A video too short for a single frame does not count as written.
    written.ok = !written.truth.frames.empty();
    return written;
}
