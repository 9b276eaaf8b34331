/*
 * Draws an X-junction by averaging point samples of a sign pattern per pixel, then blurs, adds
 * noise and rounds to 8 bits. The picture stays in doubles until that last step, so rounding
 * happens once. A second function copies such a picture into an ImageBuffer.
 */
#include "tests/support/CornerRender.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

inline double cross(const cv::Vec2d& a, const cv::Vec2d& b) { return a[0] * b[1] - a[1] * b[0]; }

}  // namespace

cv::Mat renderCorner(const CornerScene& scene)
{
    const cv::Vec2d e0(std::cos(scene.edgeAngles[0]), std::sin(scene.edgeAngles[0]));
    const cv::Vec2d e1(std::cos(scene.edgeAngles[1]), std::sin(scene.edgeAngles[1]));
    const int n = std::max(1, scene.samplesPerSide);

    // For d = s·e0 + t·e1, sign(s)·sign(t) = sign(cross(d, e1)·cross(e0, d)): the
    // determinant of (e0, e1) appears squared, so no inverse is needed and
    // either handedness of the edge pair works.
    cv::Mat_<double> exact(scene.size);
    for (int row = 0; row < scene.size.height; ++row) {
        for (int column = 0; column < scene.size.width; ++column) {
            double sum = 0.0;
            for (int sy = 0; sy < n; ++sy) {
                for (int sx = 0; sx < n; ++sx) {
                    // Samples sit symmetrically about the pixel centre: n = 2 gives offsets -0.25
                    // and +0.25.
                    const cv::Vec2d d(column + (sx + 0.5) / n - 0.5 - scene.corner.x,
                                      row + (sy + 0.5) / n - 0.5 - scene.corner.y);
                    // With e0 = (1, 0) and e1 = (0, 1), d = (2, -1) gives 2 · -1 = -2, the mean -
                    // gain side. A sample exactly on an edge adds 0.
                    const double product = cross(d, e1) * cross(e0, d);
                    sum += product > 0.0 ? 1.0 : (product < 0.0 ? -1.0 : 0.0);
                }
            }
            exact(row, column) = scene.mean + scene.gain * sum / double(n * n);
        }
    }
    if (scene.blurSigma > 0.0)
        cv::GaussianBlur(exact, exact, cv::Size(), scene.blurSigma, scene.blurSigma,
                         cv::BORDER_REPLICATE);
    // Noise comes after the blur, which would otherwise smooth it and correlate neighbouring
    // pixels.
    if (scene.noiseSigma > 0.0) {
        cv::RNG rng(scene.seed);
        for (auto& value : exact)
            value += rng.gaussian(scene.noiseSigma);
    }
    cv::Mat grey;
    exact.convertTo(grey, CV_8U);  // rounds to nearest and saturates
    return grey;
}

ImageBuffer<std::uint8_t> toImageBuffer(const cv::Mat& grey8u)
{
    CV_Assert(grey8u.type() == CV_8UC1);
    ImageBuffer<std::uint8_t> image(grey8u.cols, grey8u.rows);
    // Copied row by row because a cv::Mat may have padding between its rows.
    for (int row = 0; row < grey8u.rows; ++row)
        std::copy_n(grey8u.ptr<std::uint8_t>(row), grey8u.cols, image.row(row));
    return image;
}
