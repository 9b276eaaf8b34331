/*
 * Turns an FovLens into a matching pair of projection and ray functions, finds board poses that
 * fit the picture, and renders the board at them. fovRenderLens() makes the RenderLens that the
 * general outline, pose and rendering functions work on; their FovLens counterparts convert the
 * lens and pass it on. The usual path runs from a target through its poses to a view carrying the
 * true corners, which can then be shifted a little and packed as a detected entry. Nothing is kept
 * between calls: random numbers come from a generator seeded inside the call.
 */
#include "tests/support/FovBoardRender.h"

#include "tests/support/FixtureCache.h"

#include <cmath>

namespace {

cv::Vec2d principalPointPx(const FovLens& lens)
{
    // Whole numbers are pixel centres, hence the half pixel: cx = 0.5 on a width of 640 gives
    // 319.5, midway between columns 0 and 639.
    return cv::Vec2d(lens.cx * lens.size.width - 0.5, lens.cy * lens.size.height - 0.5);
}

cv::Vec2d focalPx(const FovLens& lens)
{
    // Each focal length scales with its own side: 0.55 of 640 is 352 px, 0.74 of 480 is 355.2 px,
    // so the two normalised values differ although the pixels are nearly square.
    return cv::Vec2d(lens.fx * lens.size.width, lens.fy * lens.size.height);
}

// Distorted radius rd = atan(2 r tan(w/2)) / w of an undistorted radius r.
double distortRadius(double w, double r)
{
    // The formula would divide zero by zero at w = 0, where its limit is r times a constant of 1,
    // so the pinhole case returns r itself.
    return w == 0.0 ? r : std::atan(2.0 * r * std::tan(0.5 * w)) / w;
}

}  // namespace

cv::Vec2d planeToPixelFov(const FovLens& lens, const cv::Vec2d& planePoint)
{
    const double r = std::hypot(planePoint[0], planePoint[1]);
    // Only the radius is distorted, so both coordinates share one factor. At the centre r is 0 and
    // the ratio undefined; 1.0 serves there because it multiplies zeros.
    const double factor = r > 0.0 ? distortRadius(lens.w, r) / r : 1.0;
    const cv::Vec2d f = focalPx(lens);
    const cv::Vec2d c = principalPointPx(lens);
    return cv::Vec2d(f[0] * factor * planePoint[0] + c[0], f[1] * factor * planePoint[1] + c[1]);
}

bool projectFov(const FovLens& lens, const cv::Vec3d& pointInCam, cv::Vec2d& pixel)
{
    // Written as a negated comparison so that a NaN depth is refused too. pixel is left as it was
    // on failure.
    if (!(pointInCam[2] > 1e-9))
        return false;
    pixel = planeToPixelFov(lens, cv::Vec2d(pointInCam[0] / pointInCam[2],
                                            pointInCam[1] / pointInCam[2]));
    return true;
}

RenderLens fovRenderLens(const FovLens& lens)
{
    RenderLens render;
    // The lens is captured by value, so the returned RenderLens may outlive the argument.
    render.project = [lens](const cv::Vec3d& pointInCam, cv::Vec2d& pixel) {
        return projectFov(lens, pointInCam, pixel);
    };
    // What does not change from pixel to pixel is worked out once: this runs
    // for every traced sample of every render through the lens.
    const cv::Vec2d f = focalPx(lens);
    const cv::Vec2d c = principalPointPx(lens);
    const double twoTanHalfW = 2.0 * std::tan(0.5 * lens.w);
    // The inverse of planeToPixelFov(): it removes the principal point and focal lengths, then
    // undoes the radius with r = tan(rd w) / (2 tan(w/2)).
    render.unproject = [lens, f, c, twoTanHalfW](const cv::Vec2d& pixel, cv::Vec3d& rayInCam) {
        const double xd = (pixel[0] - c[0]) / f[0];
        const double yd = (pixel[1] - c[1]) / f[1];
        const double rd = std::hypot(xd, yd);
        double factor = 1.0;
        // A pinhole, or the exact centre, keeps factor 1 and avoids dividing by zero. With w = 0.9
        // the check below refuses radii from about 1.745 on, where the tangent would run to
        // infinity and then change sign.
        if (lens.w != 0.0 && rd > 0.0) {
            // Beyond a quarter turn the lens sees behind itself.
            if (!(rd * lens.w < 0.5 * CV_PI - 1e-6))
                return false;
            factor = std::tan(rd * lens.w) / twoTanHalfW / rd;
        }
        rayInCam = cv::Vec3d(factor * xd, factor * yd, 1.0);
        return true;
    };
    // The key holds each number the two functions depend on, in exact text, so lenses that differ
    // in the last bit still get different keys. A new lens parameter has to be added here as well.
    render.key = "fov";
    for (double value : {lens.fx, lens.fy, lens.cx, lens.cy, lens.w, double(lens.size.width), double(lens.size.height)})
        render.key += ' ' + exactText(value);
    return render;
}

// The counts are of squares, so 6 x 9 has 5 x 8 inner corners. The first inner corner is the
// origin, and with unit squares the printed area runs from -1 to gridCols - 1.
ChessboardTarget fovTestBoard(int gridRows, int gridCols)
{
    ChessboardTarget target;
    target.gridRows = gridRows;
    target.gridCols = gridCols;
    target.squareSize = 1.0;
    target.marginSquares = 1.0;
    return target;
}

bool boardOutlineInside(const RenderLens& lens, cv::Size size, const ChessboardTarget& target,
                        const cv::Affine3d& camFromBoard, double marginSquares, double marginPx)
{
    // The first square lies on the negative side of the origin: nine columns with a margin of one
    // square reach from -2 to 9.
    const double left = -1.0 - marginSquares, top = -1.0 - marginSquares;
    const double right = target.gridCols - 1.0 + marginSquares, bottom = target.gridRows - 1.0 + marginSquares;
    // 41 samples per edge, both ends included, so the four corners are tested exactly.
    for (int k = 0; k <= 40; ++k) {
        const double a = k / 40.0;
        const cv::Vec3d outline[4] = {{left + a * (right - left), top, 0.0},
                                      {left + a * (right - left), bottom, 0.0},
                                      {left, top + a * (bottom - top), 0.0},
                                      {right, top + a * (bottom - top), 0.0}};
        for (const cv::Vec3d& point : outline) {
            cv::Vec2d pixel;
            if (!lens.project(camFromBoard * point, pixel) || pixel[0] < marginPx || pixel[1] < marginPx ||
                pixel[0] > size.width - 1.0 - marginPx || pixel[1] > size.height - 1.0 - marginPx)
                return false;
        }
    }
    return true;
}

bool boardOutlineInside(const FovLens& lens, const ChessboardTarget& target, const cv::Affine3d& camFromBoard,
                        double marginSquares, double marginPx)
{
    return boardOutlineInside(fovRenderLens(lens), lens.size, target, camFromBoard, marginSquares, marginPx);
}

// Draws random poses and keeps those that pass every test. It gives up after 100000 attempts, so
// the result can hold fewer than count poses and callers should check its size.
std::vector<cv::Affine3d> lensBoardPoses(const ChessboardTarget& target, const RenderLens& render, cv::Size size,
                                         double focalPx, int count, uint64_t seed, const BoardPoseRange& range)
{
    const double minCornerMargin = range.cornerMarginPx;
    const double minPaperMargin = 2.0;
    const double minSquarePx = 24.0;
    const int innerCols = target.gridCols - 1;
    const int innerRows = target.gridRows - 1;
    const double width = size.width;
    const double height = size.height;

    auto inside = [&](const cv::Vec2d& pixel, double margin) {
        return pixel[0] >= margin && pixel[1] >= margin && pixel[0] <= width - 1 - margin &&
               pixel[1] <= height - 1 - margin;
    };
    // Corners are tested first, then spacing, then the outline. The spacing loop may index pixels
    // by row and column because a corner that failed has already returned.
    auto acceptable = [&](const cv::Affine3d& pose) {
        std::vector<cv::Vec2d> pixels;
        for (int i = 0; i < innerRows; ++i)
            for (int j = 0; j < innerCols; ++j) {
                cv::Vec2d pixel;
                if (!render.project(pose * cv::Vec3d(j, i, 0.0), pixel) || !inside(pixel, minCornerMargin))
                    return false;
                pixels.push_back(pixel);
            }
        for (int i = 0; i < innerRows; ++i)
            for (int j = 0; j < innerCols; ++j) {
                const cv::Vec2d& p = pixels[i * innerCols + j];
                if (j + 1 < innerCols && cv::norm(pixels[i * innerCols + j + 1] - p) < minSquarePx)
                    return false;
                if (i + 1 < innerRows && cv::norm(pixels[(i + 1) * innerCols + j] - p) < minSquarePx)
                    return false;
            }
        // The paper's outline.
        return boardOutlineInside(render, size, target, pose, target.marginSquares, minPaperMargin);
    };

    cv::RNG rng(seed);
    std::vector<cv::Affine3d> poses;
    // The middle of the inner corners, which run from 0 to gridCols - 2: 3.5 for nine columns. It
    // is the middle of the paper too.
    const cv::Vec3d boardCentre((target.gridCols - 2) / 2.0, (target.gridRows - 2) / 2.0, 0.0);
    // A spread of 0.6 gives 0.2 to 0.8 of the width and height.
    const double low = 0.5 - 0.5 * range.centreSpread, high = 0.5 + 0.5 * range.centreSpread;
    for (int attempt = 0; attempt < 100000 && int(poses.size()) < count; ++attempt) {
        const double tilt = rng.uniform(10.0, 45.0) * CV_PI / 180.0;
        const double axisAngle = rng.uniform(0.0, 2.0 * CV_PI);
        const double roll = rng.uniform(-30.0, 30.0) * CV_PI / 180.0;
        const cv::Vec3d tiltAxis(std::cos(axisAngle), std::sin(axisAngle), 0.0);
        // The roll acts first, in the board's own plane, and the tilt then turns about an axis
        // across the view. The angle between the board's normal and the optical axis is therefore
        // exactly tilt.
        const cv::Matx33d rotation = cv::Affine3d(tilt * tiltAxis).rotation() *
                                     cv::Affine3d(cv::Vec3d(0.0, 0.0, roll)).rotation();
        // Board width a share of the picture's, its centre anywhere in the
        // middle share of the picture.
        const double widthFraction = rng.uniform(range.minWidthShare, range.maxWidthShare);
        // Depth at which a board facing the camera fills the share: focal 352, nine columns and
        // half of 640 px give 352 * 9 / 320 = 9.9 squares.
        const double depth = focalPx * target.gridCols / (widthFraction * width);
        const cv::Vec2d centrePixel(rng.uniform(low, high) * width, rng.uniform(low, high) * height);
        cv::Vec3d ray;
        if (!render.unproject(centrePixel, ray))
            continue;
        // The ray is scaled to the wanted depth, not length. The pose's translation then follows
        // from rotation * boardCentre + t = centreInCam.
        const cv::Vec3d centreInCam = ray * (depth / ray[2]);
        const cv::Affine3d pose(rotation, centreInCam - rotation * boardCentre);
        if (acceptable(pose))
            poses.push_back(pose);
    }
    return poses;
}

std::vector<cv::Affine3d> fovBoardPoses(const ChessboardTarget& target, const FovLens& lens,
                                        int count, uint64_t seed)
{
    // The horizontal focal length is passed because the board's size is chosen as a share of the
    // width.
    return lensBoardPoses(target, fovRenderLens(lens), lens.size, focalPx(lens)[0], count, seed, BoardPoseRange());
}

FovBoardView renderLensBoard(const ChessboardTarget& target, const RenderLens& lens, cv::Size size,
                             const cv::Affine3d& camFromBoard, double blurSigma, double noiseSigma, uint64_t seed)
{
    RenderOptions options;
    options.size = size;
    options.samplesPerSide = 4;
    options.blurSigma = blurSigma;
    options.noiseSigma = noiseSigma;
    options.seed = seed;
    // The corners come from the same call as the picture, so truth and pixels share one lens and
    // pose.
    const ChessboardPicture rendered = renderChessboard(target, lens, camFromBoard, options);
    FovBoardView view;
    view.picture = rendered.picture;
    view.truth = rendered.corners;
    view.camFromBoard = camFromBoard;
    return view;
}

FovBoardView renderFovBoard(const ChessboardTarget& target, const FovLens& lens,
                            const cv::Affine3d& camFromBoard, double blurSigma,
                            double noiseSigma, uint64_t seed)
{
    return renderLensBoard(target, fovRenderLens(lens), lens.size, camFromBoard, blurSigma, noiseSigma, seed);
}

// Keeps the order and number of the corners. The offset is drawn per axis, so a corner can move by
// up to about 1.41 maxOffset along the diagonal.
std::vector<cv::Point2f> perturbedCorners(const std::vector<cv::Point2d>& truth,
                                          double maxOffset, uint64_t seed)
{
    cv::RNG rng(seed);
    std::vector<cv::Point2f> corners;
    corners.reserve(truth.size());
    for (const cv::Point2d& point : truth)
        corners.emplace_back(float(point.x + rng.uniform(-maxOffset, maxOffset)),
                             float(point.y + rng.uniform(-maxOffset, maxOffset)));
    return corners;
}

ImageEntry foundEntry(const cv::Mat& picture, const std::vector<cv::Point2f>& corners)
{
    ImageEntry entry;
    entry.picture = picture;
    entry.corners = corners;
    entry.found = true;
    return entry;
}
