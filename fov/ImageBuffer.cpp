#include "fov/ImageBuffer.h"

#include "fov/CornerPatch.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

IncompatibleImageSizes::IncompatibleImageSizes(const char* operation)
    : std::runtime_error(std::string("Incompatible image sizes in ") + operation)
{
}

#define VECTOR_CLONES ORVELLE_VECTOR_CLONES
#define INLINE_INTO_CLONES ORVELLE_INLINE_INTO_CLONES

namespace {

// The unit template is the product of two one-dimensional sign profiles
// (+1 below column 50, -1 from it on; the same for rows), so its bilinear
// sample at (px, py) is the product of the profiles' linear interpolations,
// ramp(px) · ramp(py) with ramp(p) = clamp(99 - 2p, -1, 1): +1 up to 49, -1
// from 50 on, linear between. Evaluated so instead of read from the table,
// the warp has no data-dependent loads or branches in its inner loop and
// vectorises; the value equals the table's bilinear sample up to float
// rounding (the ramp is worked in double, then rounded once).
constexpr double rampCentre = 2.0 * 50 - 1;  // 99: ramp(p) = rampCentre - 2p

// clamp(v, -1, 1) without branches, in a form the compiler vectorises (min
// and max of doubles it does not, for their NaN rules). Off by at most an ulp
// or two of 1, which the rounding of the product to float removes.
INLINE_INTO_CLONES double clampUnit(double v) { return 0.5 * (std::abs(v + 1.0) - std::abs(v - 1.0)); }

// Narrows [begin, end) to the k for which lo <= origin + k · step < hiExclusive,
// with the position evaluated exactly as the pixel loop evaluates it. The
// position is monotone in k also under rounding, so the set is an interval:
// a real-valued estimate of its ends, widened by two, then a nudge onto the
// exact ends (one or two evaluations each).
INLINE_INTO_CLONES void clipSpan(double origin, double step, double lo, double hiExclusive, int& begin,
                                 int& end)
{
    auto inside = [=](int k) {
        const double p = origin + double(k) * step;
        return p >= lo && p < hiExclusive;
    };
    if (!(std::isfinite(origin) && std::isfinite(step))) {
        end = begin;
        return;
    }
    if (step == 0.0) {
        if (!inside(begin))
            end = begin;
        return;
    }
    double first = (lo - origin) / step, last = (hiExclusive - origin) / step;
    if (step < 0.0)
        std::swap(first, last);
    // Clamped to [begin, end] before the conversion; both are then
    // non-negative, where truncation is floor.
    const double low = std::max(double(begin), first - 2.0);
    const double high = std::min(double(end), last + 2.0);
    if (!(low < high)) {
        end = begin;
        return;
    }
    int newBegin = int(low), newEnd = std::min(end, int(high) + 1);
    while (newBegin < newEnd && !inside(newBegin))
        ++newBegin;
    while (newEnd > newBegin && !inside(newEnd - 1))
        --newEnd;
    begin = newBegin;
    end = newEnd;
}

}  // namespace

VECTOR_CLONES void warpTemplate(const cv::Matx22d& matrix, ImageBuffer<float>& destination,
                                const cv::Vec2d& templateCentre, const cv::Vec2d& destinationCentre,
                                float outsideValue)
{
    const ImageBuffer<float>& source = unitCornerTemplate();
    // Bilinear sampling needs the pixel right of and below the position.
    const double limitX = source.width() - 1;
    const double limitY = source.height() - 1;

    const int width = destination.width();
    const int height = destination.height();
    const double stepX = matrix(0, 0), stepY = matrix(1, 0);
    for (int row = 0; row < height; ++row) {
        // Each row starts afresh from the matrix rather than from the row
        // above, and every pixel from its row's start, so rounding cannot
        // accumulate a position onto the limit of 99.
        const double dx = 0.0 - destinationCentre[0];
        const double dy = row - destinationCentre[1];
        const double originX = matrix(0, 0) * dx + matrix(0, 1) * dy + templateCentre[0];
        const double originY = matrix(1, 0) * dx + matrix(1, 1) * dy + templateCentre[1];
        int begin = 0, end = width;
        clipSpan(originX, stepX, 0.0, limitX, begin, end);
        clipSpan(originY, stepY, 0.0, limitY, begin, end);

        float* out = destination.row(row);
        for (int column = 0; column < begin; ++column)
            out[column] = outsideValue;
        for (int column = begin; column < end; ++column) {
            const double px = originX + double(column) * stepX;
            const double py = originY + double(column) * stepY;
            out[column] = float(clampUnit(rampCentre - 2.0 * px) * clampUnit(rampCentre - 2.0 * py));
        }
        for (int column = std::max(begin, end); column < width; ++column)
            out[column] = outsideValue;
    }
}

VECTOR_CLONES void halfSample(const ImageBuffer<float>& source, ImageBuffer<float>& destination)
{
    const int width = int(source.width() * 0.5);
    const int height = int(source.height() * 0.5);
    if (destination.width() != width || destination.height() != height)
        throw IncompatibleImageSizes("halfSample");
    for (int y = 0; y < height; ++y) {
        const float* top = source.row(2 * y);
        const float* bottom = source.row(2 * y + 1);
        float* out = destination.row(y);
        for (int x = 0; x < width; ++x)
            out[x] = (top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1]) * 0.25f;
    }
}

namespace {

// Blur weights: weights[0] is the centre, weights[i] the weight of the pair at
// distance i. exp(-i² / 2σ²) computed and summed in single precision, then
// normalised so that the whole kernel sums to 1.
int blurWeights(double sigma, double sigmas, float* weights, int maxRadius)
{
    // A radius that is not a positive number (NaN included) means no blur.
    const double extent = std::ceil(sigma * sigmas);
    if (!(extent >= 1.0 && extent <= maxRadius))
        return 0;
    const int radius = int(extent);
    const float sigmaF = float(sigma);
    const float twoSigmaSquared = 2.0f * sigmaF * sigmaF;
    float sum = 0.0f;
    for (int i = 1; i <= radius; ++i) {
        weights[i] = std::exp(-float(i * i) / twoSigmaSquared);
        sum += weights[i];
    }
    const float norm = 1.0f + 2.0f * sum;
    for (int i = 1; i <= radius; ++i)
        weights[i] /= norm;
    weights[0] = 1.0f / norm;
    return radius;
}

// One output pixel: centre · p[0] plus, for every distance i, weights[i] ·
// (p[-i] + p[+i]), each symmetric pair added before the multiplication, in
// order of increasing distance. at(i) gives the input at offset i.
template <typename At>
INLINE_INTO_CLONES float blurTaps(const float* weights, int radius, At at)
{
    float sum = weights[0] * at(0);
    for (int i = 1; i <= radius; ++i)
        sum += weights[i] * (at(-i) + at(i));
    return sum;
}

// Output columns [begin, end) of one row whose taps all lie inside the row.
// A radius fixed at compile time unrolls the taps, which lets the compiler
// vectorise across columns; 0 takes the radius at run time.
template <int FixedRadius>
INLINE_INTO_CLONES void blurRowInterior(const float* in, float* out, int begin, int end,
                                        const float* weights, int runtimeRadius)
{
    const int radius = FixedRadius > 0 ? FixedRadius : runtimeRadius;
    for (int x = begin; x < end; ++x) {
        const float* p = in + x;
        out[x] = blurTaps(weights, radius, [p](int i) { return p[i]; });
    }
}

// Inner loops unrolled for every radius up to 8.
INLINE_INTO_CLONES void blurRow(const float* in, float* out, int begin, int end, const float* weights,
                                int radius)
{
    switch (radius) {
    case 1: return blurRowInterior<1>(in, out, begin, end, weights, radius);
    case 2: return blurRowInterior<2>(in, out, begin, end, weights, radius);
    case 3: return blurRowInterior<3>(in, out, begin, end, weights, radius);
    case 4: return blurRowInterior<4>(in, out, begin, end, weights, radius);
    case 5: return blurRowInterior<5>(in, out, begin, end, weights, radius);
    case 6: return blurRowInterior<6>(in, out, begin, end, weights, radius);
    case 7: return blurRowInterior<7>(in, out, begin, end, weights, radius);
    case 8: return blurRowInterior<8>(in, out, begin, end, weights, radius);
    default: return blurRowInterior<0>(in, out, begin, end, weights, radius);
    }
}

constexpr int maxBlurRadius = 1 << 16;

}  // namespace

VECTOR_CLONES void gaussianBlur(ImageBuffer<float>& image, double sigma, double sigmas,
                                ImageBuffer<float>& scratch, cv::Rect needed)
{
    const int width = image.width();
    const int height = image.height();
    needed &= cv::Rect(0, 0, width, height);
    if (needed.empty())
        return;

    constexpr int stackRadius = 64;
    float stackWeights[stackRadius + 1];
    std::unique_ptr<float[]> heapWeights;
    float* weights = stackWeights;
    const double extent = std::ceil(sigma * sigmas);
    if (extent > stackRadius && extent <= maxBlurRadius) {
        heapWeights.reset(new float[std::size_t(extent) + 1]);
        weights = heapWeights.get();
    }
    const int radius = blurWeights(sigma, sigmas, weights, maxBlurRadius);
    if (radius == 0)
        return;

    // Rows: every row the column pass reads for the needed rows, each
    // convolved over the needed columns only. Border pixels are repeated.
    scratch.resize(width, height);
    const int rowBegin = std::max(0, needed.y - radius);
    const int rowEnd = std::min(height, needed.y + needed.height + radius);
    const int columnBegin = needed.x, columnEnd = needed.x + needed.width;
    const int interiorBegin = std::min(std::max(columnBegin, radius), columnEnd);
    const int interiorEnd = std::max(interiorBegin, std::min(columnEnd, width - radius));
    for (int y = rowBegin; y < rowEnd; ++y) {
        const float* in = image.row(y);
        float* out = scratch.row(y);
        auto clampedTaps = [&](int x) {
            return blurTaps(weights, radius, [in, x, width](int i) {
                const int at = x + i;
                return in[at < 0 ? 0 : (at >= width ? width - 1 : at)];
            });
        };
        for (int x = columnBegin; x < interiorBegin; ++x)
            out[x] = clampedTaps(x);
        blurRow(in, out, interiorBegin, interiorEnd, weights, radius);
        for (int x = interiorEnd; x < columnEnd; ++x)
            out[x] = clampedTaps(x);
    }

    // Columns: the same kernel and summation order, a whole row span at a time.
    for (int y = needed.y; y < needed.y + needed.height; ++y) {
        float* out = image.row(y);
        const float* middle = scratch.row(y);
        for (int x = columnBegin; x < columnEnd; ++x)
            out[x] = weights[0] * middle[x];
        for (int i = 1; i <= radius; ++i) {
            const float* above = scratch.row(std::max(y - i, 0));
            const float* below = scratch.row(std::min(y + i, height - 1));
            const float weight = weights[i];
            for (int x = columnBegin; x < columnEnd; ++x)
                out[x] += weight * (above[x] + below[x]);
        }
    }
}

void gaussianBlur(ImageBuffer<float>& image, double sigma, double sigmas, ImageBuffer<float>& scratch)
{
    gaussianBlur(image, sigma, sigmas, scratch, cv::Rect(0, 0, image.width(), image.height()));
}

void gaussianBlur(ImageBuffer<float>& image, double sigma, double sigmas)
{
    ImageBuffer<float> scratch;
    gaussianBlur(image, sigma, sigmas, scratch);
}

void reportBadCopy(int width, int height, cv::Point sourceCorner, int sourceWidth,
                   int sourceHeight, cv::Point destinationCorner, int destinationWidth,
                   int destinationHeight)
{
    std::fprintf(stderr,
                 "bad copy: %d x %d window from (%d, %d) of a %d x %d image to (%d, %d) of a "
                 "%d x %d image\n",
                 width, height, sourceCorner.x, sourceCorner.y, sourceWidth, sourceHeight,
                 destinationCorner.x, destinationCorner.y, destinationWidth, destinationHeight);
    std::abort();
}
