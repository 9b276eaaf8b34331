#include "tests/support/ChessboardRender.h"

#include "tests/support/FixtureCache.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>

RenderLens pinholeLens(double fx, double fy, double cx, double cy)
{
    RenderLens lens;
    lens.project = [=](const cv::Vec3d& p, cv::Vec2d& pixel) {
        if (!(p[2] > 1e-9))
            return false;
        pixel = cv::Vec2d(fx * p[0] / p[2] + cx, fy * p[1] / p[2] + cy);
        return true;
    };
    lens.unproject = [=](const cv::Vec2d& pixel, cv::Vec3d& ray) {
        ray = cv::Vec3d((pixel[0] - cx) / fx, (pixel[1] - cy) / fy, 1.0);
        return true;
    };
    lens.key = "pinhole";
    for (double value : {fx, fy, cx, cy})
        lens.key += ' ' + exactText(value);
    return lens;
}

std::vector<cv::Point3d> boardInnerCorners(const ChessboardTarget& target)
{
    std::vector<cv::Point3d> corners;
    for (int i = 0; i < target.gridRows - 1; ++i)
        for (int j = 0; j < target.gridCols - 1; ++j)
            corners.emplace_back(j * target.squareSize, i * target.squareSize, 0.0);
    return corners;
}

namespace {

// Where one ray meets the board, in squares from the board's outer corner
// (u across, v down), and which piece of the target it lands on. Every piece
// (one square, one paper-margin cell, one slab of what lies beyond the paper,
// or "no hit") is convex, so a pixel whose four corners land on the same piece
// is that piece's shade all over: exact for a straight-line lens, and off by
// far less than a sample's area for a smooth distortion at pixel scale.
struct BoardHit {
    bool hit = false;
    double u = 0.0, v = 0.0;
    int bandU = 0, bandV = 0;  // 0 before the paper, 1 on it, 2 beyond it
    int cellU = 0, cellV = 0;  // square-sized cell, on the paper only

    bool samePiece(const BoardHit& other) const
    {
        return hit == other.hit && bandU == other.bandU && bandV == other.bandV &&
               cellU == other.cellU && cellV == other.cellV;
    }
};

class BoardTracer {
public:
    BoardTracer(const ChessboardTarget& target, const RenderLens& lens,
                const cv::Affine3d& camFromBoard, const RenderOptions& options)
        : target_(target), lens_(lens), options_(options)
    {
        const cv::Matx33d R = camFromBoard.rotation();
        const cv::Vec3d t = camFromBoard.translation();
        // Ray λ·d meets the board plane where the board-frame z of R^T(λd − t)
        // is 0; its board x and y are then the first two columns of R dotted
        // with λd − t. Plain doubles: this runs for every traced sample, also
        // in unoptimised sanitizer builds.
        for (int k = 0; k < 3; ++k) {
            boardNormalInCam_[k] = R(k, 2);
            boardXInCam_[k] = R(k, 0);
            boardYInCam_[k] = R(k, 1);
            translation_[k] = t[k];
        }
        planeOffset_ = R(0, 2) * t[0] + R(1, 2) * t[1] + R(2, 2) * t[2];
    }

    BoardHit trace(const cv::Vec2d& pixel) const
    {
        BoardHit result;
        cv::Vec3d ray;
        if (!lens_.unproject(pixel, ray))
            return result;
        const double along = boardNormalInCam_[0] * ray[0] + boardNormalInCam_[1] * ray[1] +
                             boardNormalInCam_[2] * ray[2];
        const double lambda = std::abs(along) > 1e-12 ? planeOffset_ / along : -1.0;
        if (!(lambda > 0.0))
            return result;
        const double p0 = lambda * ray[0] - translation_[0];
        const double p1 = lambda * ray[1] - translation_[1];
        const double p2 = lambda * ray[2] - translation_[2];
        const double boardX = boardXInCam_[0] * p0 + boardXInCam_[1] * p1 + boardXInCam_[2] * p2;
        const double boardY = boardYInCam_[0] * p0 + boardYInCam_[1] * p1 + boardYInCam_[2] * p2;
        result.hit = true;
        // Squares start one square before the first inner corner.
        result.u = boardX / target_.squareSize + 1.0;
        result.v = boardY / target_.squareSize + 1.0;
        const double m = target_.marginSquares;
        result.bandU = band(result.u, -m, target_.gridCols + m);
        result.bandV = band(result.v, -m, target_.gridRows + m);
        if (result.bandU == 1 && result.bandV == 1) {
            result.cellU = static_cast<int>(std::floor(result.u));
            result.cellV = static_cast<int>(std::floor(result.v));
        }
        return result;
    }

    // Square (0, 0), top left, is black.
    double shade(const BoardHit& at) const
    {
        if (!at.hit || at.bandU != 1 || at.bandV != 1)
            return options_.background;
        if (at.u < 0.0 || at.v < 0.0 || at.u >= target_.gridCols || at.v >= target_.gridRows)
            return options_.white;
        return (at.cellU + at.cellV) % 2 == 0 ? options_.black : options_.white;
    }

private:
    static int band(double value, double low, double high)
    {
        if (value < low)
            return 0;
        return value < high ? 1 : 2;
    }

    const ChessboardTarget& target_;
    const RenderLens& lens_;
    const RenderOptions& options_;
    double boardNormalInCam_[3];
    double boardXInCam_[3];
    double boardYInCam_[3];
    double translation_[3];
    double planeOffset_ = 0.0;
};

// The picture's one grey channel.
cv::Mat renderGrey(const ChessboardTarget& target, const RenderLens& lens, const cv::Affine3d& camFromBoard,
                   const RenderOptions& options)
{
    const BoardTracer tracer(target, lens, camFromBoard, options);
    const int width = options.size.width;
    const int height = options.size.height;

    const int n = std::max(options.samplesPerSide, 1);
    cv::Mat shade(options.size, CV_32F);
    // Pixel (px, py) spans (px ± 0.5, py ± 0.5); cornerHit(x, y) traces the
    // corner at (x - 0.5, y - 0.5).
    const auto cornerHit = [&](int x, int y) { return tracer.trace(cv::Vec2d(x - 0.5, y - 0.5)); };
    const auto samplePixel = [&](int px, int py) {
        double sum = 0.0;
        for (int sy = 0; sy < n; ++sy)
            for (int sx = 0; sx < n; ++sx) {
                // n-rooks pattern: the n² samples take n² different x and n²
                // different y offsets. A plain n x n grid would see an edge
                // parallel to a pixel side only in steps of 1/n pixel, a corner
                // bias of up to 1/(2n) that no blur removes.
                const double offsetX = (sx * n + sy + 0.5) / (n * n);
                const double offsetY = (sy * n + sx + 0.5) / (n * n);
                sum += tracer.shade(
                    tracer.trace(cv::Vec2d(px - 0.5 + offsetX, py - 0.5 + offsetY)));
            }
        return static_cast<float>(sum / (n * n));
    };

    // Blocks of pixels whose four outer corners land on one piece are filled
    // at once (the convexity argument of BoardHit holds for any convex patch
    // of the picture); the others are looked at pixel by pixel, and only the
    // pixels that straddle a piece boundary are supersampled.
    constexpr int kBlock = 8;
    std::vector<BoardHit> pixelCorners;
    for (int y0 = 0; y0 < height; y0 += kBlock) {
        const int y1 = std::min(y0 + kBlock, height);
        for (int x0 = 0; x0 < width; x0 += kBlock) {
            const int x1 = std::min(x0 + kBlock, width);
            const BoardHit topLeft = cornerHit(x0, y0);
            if (topLeft.samePiece(cornerHit(x1, y0)) && topLeft.samePiece(cornerHit(x0, y1)) &&
                topLeft.samePiece(cornerHit(x1, y1))) {
                shade(cv::Range(y0, y1), cv::Range(x0, x1)) = tracer.shade(topLeft);
                continue;
            }
            const int stride = x1 - x0 + 1;
            pixelCorners.resize(static_cast<size_t>(stride) * (y1 - y0 + 1));
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    pixelCorners[static_cast<size_t>(y - y0) * stride + (x - x0)] = cornerHit(x, y);
            for (int py = y0; py < y1; ++py) {
                float* row = shade.ptr<float>(py);
                for (int px = x0; px < x1; ++px) {
                    const BoardHit* top = &pixelCorners[static_cast<size_t>(py - y0) * stride + (px - x0)];
                    const BoardHit* bottom = top + stride;
                    if (top[0].samePiece(top[1]) && top[0].samePiece(bottom[0]) &&
                        top[0].samePiece(bottom[1]))
                        row[px] = static_cast<float>(tracer.shade(top[0]));
                    else
                        row[px] = samplePixel(px, py);
                }
            }
        }
    }
    if (options.blurSigma > 0.0)
        cv::GaussianBlur(shade, shade, cv::Size(0, 0), options.blurSigma);
    if (options.noiseSigma > 0.0) {
        cv::RNG rng(options.seed);
        cv::Mat noise(options.size, CV_32F);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, options.noiseSigma);
        shade += noise;
    }
    cv::Mat grey;
    shade.convertTo(grey, CV_8U);  // rounds and saturates
    return grey;
}

// Everything the picture depends on besides the renderer's own code.
std::string renderKey(const ChessboardTarget& target, const RenderLens& lens, const cv::Affine3d& camFromBoard,
                      const RenderOptions& options)
{
    std::string key = "chessboard " + lens.key + " board";
    for (double value : {double(target.gridRows), double(target.gridCols), target.squareSize, target.marginSquares})
        key += ' ' + exactText(value);
    key += " pose";
    for (int k = 0; k < 16; ++k)
        key += ' ' + exactText(camFromBoard.matrix.val[k]);
    key += " options";
    for (double value : {double(options.size.width), double(options.size.height), double(options.samplesPerSide),
                         options.blurSigma, options.noiseSigma, options.black, options.white, options.background})
        key += ' ' + exactText(value);
    key += " seed " + std::to_string(options.seed);
    return key;
}

}  // namespace

ChessboardPicture renderChessboard(const ChessboardTarget& target, const RenderLens& lens,
                                   const cv::Affine3d& camFromBoard, const RenderOptions& options)
{
    ChessboardPicture out;
    // A lens without a key is one a test put together itself: rendered afresh.
    const cv::Mat grey =
        lens.key.empty() ? renderGrey(target, lens, camFromBoard, options)
                         : cachedGreyPicture(renderKey(target, lens, camFromBoard, options),
                                             [&] { return renderGrey(target, lens, camFromBoard, options); });
    cv::cvtColor(grey, out.picture, cv::COLOR_GRAY2BGR);

    out.cornersInside = true;
    const cv::Rect2d inner(10.0, 10.0, options.size.width - 21.0, options.size.height - 21.0);
    for (const cv::Point3d& corner : boardInnerCorners(target)) {
        cv::Vec2d pixel(-1.0, -1.0);
        const cv::Vec3d inCam = camFromBoard * cv::Vec3d(corner.x, corner.y, corner.z);
        if (!lens.project(inCam, pixel) || !inner.contains(cv::Point2d(pixel[0], pixel[1])))
            out.cornersInside = false;
        out.corners.emplace_back(pixel[0], pixel[1]);
    }
    return out;
}

std::vector<cv::Affine3d> boardViewingPoses(const ChessboardTarget& target, int count,
                                            double focalPx, cv::Size pictureSize, uint64_t seed)
{
    cv::RNG rng(seed);
    // The whole printed target, margin included, spans about 60 % of the
    // picture's shorter side at the distance chosen.
    const double s = target.squareSize;
    const double width = (target.gridCols + 2.0 * target.marginSquares) * s;
    const double height = (target.gridRows + 2.0 * target.marginSquares) * s;
    const double scale = std::min(pictureSize.width / width, pictureSize.height / height);
    const double distance = focalPx / (0.6 * scale);
    const cv::Vec3d boardCentre((target.gridCols - 2) * s / 2.0, (target.gridRows - 2) * s / 2.0,
                                0.0);

    std::vector<cv::Affine3d> poses;
    for (int k = 0; k < count; ++k) {
        // Tilts of 15 to 35 degrees about an axis in the board plane that turns
        // from view to view, plus a little roll: Zhang's method needs tilted
        // views in more than one direction.
        const double tilt = (15.0 + 20.0 * rng.uniform(0.0, 1.0)) * CV_PI / 180.0;
        const double axisAngle = 2.0 * CV_PI * (k + rng.uniform(0.0, 0.5)) / std::max(count, 1);
        const double roll = rng.uniform(-10.0, 10.0) * CV_PI / 180.0;
        const cv::Vec3d tiltAxis(std::cos(axisAngle), std::sin(axisAngle), 0.0);
        const cv::Matx33d rotation = cv::Affine3d(tilt * tiltAxis).rotation() *
                                     cv::Affine3d(cv::Vec3d(0.0, 0.0, roll)).rotation();
        const cv::Vec3d offset(rng.uniform(-0.08, 0.08) * distance * pictureSize.width / focalPx,
                               rng.uniform(-0.08, 0.08) * distance * pictureSize.height / focalPx,
                               distance * rng.uniform(0.95, 1.1));
        // The board centre lands at offset in the camera frame.
        const cv::Vec3d translation = offset - rotation * boardCentre;
        poses.emplace_back(rotation, translation);
    }
    return poses;
}
