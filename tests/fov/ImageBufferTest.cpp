/*
 * Checks a reference-counted pixel buffer and the sampling, halving, blurring, warping and copying
 * functions that work on it. Expected values come from hand arithmetic on a small ramp image, or
 * from a slower per-pixel evaluation inside the test. Plain assignment of a buffer shares its
 * pixels, so tests that need independent data call makeExclusive() or fill a second buffer. The
 * warp test relies on sampleBilinear for its reference values, so a failure there may start in the
 * sampler.
 */
#include "fov/CornerPatch.h"
#include "fov/ImageBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// The value x + 10 * y names its own pixel while the width is at most 10: 32 is column 2, row 3.
// It is linear in x and y, so bilinear interpolation must reproduce it at fractional positions
// too.
ImageBuffer<float> ramp(int width, int height)
{
    ImageBuffer<float> image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image(x, y) = float(x + 10 * y);
    return image;
}

}  // namespace

TEST(ImageBuffer, CopiesShareAndResizeAllocatesOnlyWhenItMust)
{
    ImageBuffer<float> image(7, 5);
    // Rows are packed without padding, so only the first is bound to be aligned: 7 floats take 28
    // bytes, which puts row 1 off a 16-byte boundary.
    EXPECT_EQ(image.stride(), 7);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.data()) % 16, 0u);
    const float* pixels = image.data();

    image.resize(7, 5);  // same size, unshared: kept
    EXPECT_EQ(image.data(), pixels);

    ImageBuffer<float> copy = image;
    EXPECT_EQ(copy.data(), pixels);
    EXPECT_EQ(image.useCount(), 2);
    // A write through one handle shows through the other, because assignment copies no pixels.
    copy(3, 2) = 42.0f;
    EXPECT_EQ(image(3, 2), 42.0f);

    copy.resize(7, 5);  // same size but shared: a buffer of its own
    EXPECT_NE(copy.data(), pixels);
    EXPECT_EQ(image.useCount(), 1);
    EXPECT_EQ(image.data(), pixels);

    image.resize(6, 5);  // new size
    EXPECT_EQ(image.width(), 6);
    EXPECT_EQ(image.stride(), 6);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.data()) % 16, 0u);
}

TEST(ImageBuffer, MakeExclusiveCopiesOnlyASharedBuffer)
{
    ImageBuffer<std::uint8_t> image(3, 2);
    image(2, 1) = 9;
    const std::uint8_t* pixels = image.data();
    image.makeExclusive();
    EXPECT_EQ(image.data(), pixels);

    ImageBuffer<std::uint8_t> copy = image;
    // The shared buffer is detached with its contents kept, hence the 9 still at (2, 1); the later
    // write of 4 must not reach the first image.
    copy.makeExclusive();
    EXPECT_NE(copy.data(), pixels);
    EXPECT_EQ(copy(2, 1), 9);
    copy(2, 1) = 4;
    EXPECT_EQ(image(2, 1), 9);
}

TEST(SampleBilinear, InterpolatesAndLeavesZeroWeightPixelsUnread)
{
    const ImageBuffer<float> image = ramp(4, 3);
    EXPECT_FLOAT_EQ(sampleBilinear(image, 1.25, 0.5), 1.25f + 5.0f);
    EXPECT_FLOAT_EQ(sampleBilinear(image, 2.0, 1.0), 12.0f);
    EXPECT_FLOAT_EQ(sampleBilinear(image, 0.5, 1.75), 0.5f + 17.5f);

    // A pixel that would enter with weight 0 is not read: a NaN there does not
    // reach the result. This is what keeps a sample on the last column or row
    // inside the image.
    ImageBuffer<float> poisoned = ramp(4, 3);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int y = 0; y < 3; ++y)
        poisoned(3, y) = nan;
    for (int x = 0; x < 4; ++x)
        poisoned(x, 2) = nan;
    // At whole coordinates the right and lower neighbours have weight 0, yet multiplying them in
    // would still give NaN, since 0 * NaN is NaN. They have to be skipped, not just weighted.
    EXPECT_FLOAT_EQ(sampleBilinear(poisoned, 2.0, 1.0), 12.0f);
    EXPECT_FLOAT_EQ(sampleBilinear(poisoned, 1.5, 1.0), 11.5f);
    EXPECT_FLOAT_EQ(sampleBilinear(poisoned, 2.0, 0.25), 2.0f + 2.5f);
    // Halfway between columns 2 and 3 the poisoned column has weight 0.5, so the NaN must come
    // through.
    EXPECT_TRUE(std::isnan(sampleBilinear(poisoned, 2.5, 1.0)));

    ImageBuffer<std::uint8_t> bytes(2, 2);
    bytes(0, 0) = 0;
    bytes(1, 0) = 100;
    bytes(0, 1) = 200;
    bytes(1, 1) = 255;
    EXPECT_FLOAT_EQ(sampleBilinear(bytes, 1.0, 1.0), 255.0f);
    EXPECT_FLOAT_EQ(sampleBilinear(bytes, 0.5, 0.5), (0.0f + 100.0f + 200.0f + 255.0f) / 4.0f);
}

TEST(HalfSample, AveragesBlocksAndRefusesAWrongSize)
{
    const ImageBuffer<float> source = ramp(5, 4);  // odd width: the last column is dropped
    ImageBuffer<float> half(2, 2);
    halfSample(source, half);
    // Mean of the 2 x 2 block 0, 1, 10, 11; the block for (1, 1) holds 22, 23, 32, 33 and gives
    // 27.5.
    EXPECT_FLOAT_EQ(half(0, 0), 5.5f);
    EXPECT_FLOAT_EQ(half(1, 0), 7.5f);
    EXPECT_FLOAT_EQ(half(1, 1), 27.5f);

    // A source 5 wide halves to 2, rounding down, so a destination 3 wide must be refused.
    ImageBuffer<float> wrong(3, 2);
    try {
        halfSample(source, wrong);
        FAIL() << "no exception";
    } catch (const IncompatibleImageSizes& error) {
        EXPECT_STREQ(error.what(), "Incompatible image sizes in halfSample");
    }
}

TEST(GaussianBlur, UsesTheNormalisedSinglePrecisionKernelInBothDirections)
{
    // With the impulse at 10 and a radius of 6, the response covers 4 to 16 and stays clear of the
    // borders.
    constexpr int side = 21, centre = 10;
    ImageBuffer<float> impulse(side, side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            impulse(x, y) = 0.0f;
    impulse(centre, centre) = 1.0f;
    gaussianBlur(impulse, 2.0, 3.0);

    // Radius ceil(2 · 3) = 6; weights exp(-i² / 8) over 1 + 2 Σ.
    float weights[7];
    float sum = 0.0f;
    for (int i = 1; i <= 6; ++i) {
        weights[i] = std::exp(-float(i * i) / 8.0f);
        sum += weights[i];
    }
    for (int i = 1; i <= 6; ++i)
        weights[i] /= 1.0f + 2.0f * sum;
    weights[0] = 1.0f / (1.0f + 2.0f * sum);

    // Going out to 8, two pixels past the radius, also proves that the kernel is cut off there.
    for (int dy = -8; dy <= 8; ++dy) {
        for (int dx = -8; dx <= 8; ++dx) {
            const float expected =
                std::abs(dx) <= 6 && std::abs(dy) <= 6 ? weights[std::abs(dx)] * weights[std::abs(dy)] : 0.0f;
            EXPECT_NEAR(impulse(centre + dx, centre + dy), expected, 1e-8f) << dx << ", " << dy;
        }
    }

    // Blurring only a window gives the whole-image blur's pixels there, bit for bit.
    ImageBuffer<float> whole(34, 30), windowed(34, 30), scratch;
    cv::RNG rng(7);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 34; ++x)
            whole(x, y) = windowed(x, y) = float(rng.uniform(-1.0, 1.0));
    gaussianBlur(whole, 2.0, 3.0);
    // The first window lies exactly one radius, 6 pixels, from every edge; the second touches the
    // left and bottom edges; the third sits in the top right corner and is smaller than the
    // radius.
    for (const cv::Rect& window : {cv::Rect(6, 6, 22, 18), cv::Rect(0, 2, 5, 28), cv::Rect(30, 0, 4, 4)}) {
        ImageBuffer<float> part = windowed;
        // Without its own pixels, part would blur windowed itself and spoil the input for the next
        // window.
        part.makeExclusive();
        gaussianBlur(part, 2.0, 3.0, scratch, window);
        for (int y = window.y; y < window.y + window.height; ++y)
            for (int x = window.x; x < window.x + window.width; ++x)
                ASSERT_EQ(part(x, y), whole(x, y)) << x << ", " << y;
    }

    // A constant image stays constant, borders included.
    ImageBuffer<float> flat(9, 13);
    // At 9 pixels wide the image is narrower than the 13-tap kernel, so every pixel depends on the
    // border handling.
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 9; ++x)
            flat(x, y) = 3.0f;
    gaussianBlur(flat, 2.0, 3.0);
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_NEAR(flat(x, y), 3.0f, 1e-5f);
}

TEST(WarpTemplate, SamplesTheUnitTemplateOrGivesTheOutsideValue)
{
    // Not referred to again: it is here for what its construction does, so keep it ahead of the
    // first warpTemplate call.
    CornerPatch makesTheTemplate(20);
    // Identity about the template centre: a copy of the template, 1:1.
    ImageBuffer<float> same(100, 100);
    warpTemplate(cv::Matx22d::eye(), same, cv::Vec2d(49.5, 49.5), cv::Vec2d(49.5, 49.5), 7.0f);
    EXPECT_EQ(same(49, 49), 1.0f);
    EXPECT_EQ(same(50, 49), -1.0f);
    EXPECT_EQ(same(98, 98), 1.0f);
    EXPECT_EQ(same(99, 50), 7.0f);  // column 99 maps to 99: not inside [0, 99)
    EXPECT_EQ(same(50, 99), 7.0f);

    // A rotated, scaled warp, partly outside, against a direct per-pixel evaluation.
    const double angle = 0.4, scale = 1.7;
    const cv::Matx22d rotation(scale * std::cos(angle), -scale * std::sin(angle), scale * std::sin(angle),
                               scale * std::cos(angle));
    // Side 16 about (20, 20) stays wholly inside the template; the other three combinations also
    // reach outside it.
    for (const cv::Vec2d& destinationCentre : {cv::Vec2d(20.0, 20.0), cv::Vec2d(33.5, 33.5)}) {
        for (int side : {16, 68}) {
            ImageBuffer<float> warped(side, side);
            warpTemplate(rotation, warped, cv::Vec2d(49.5, 49.5), destinationCentre, -5.0f);
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    const cv::Vec2d p = rotation * (cv::Vec2d(x, y) - destinationCentre) + cv::Vec2d(49.5, 49.5);
                    const bool inside = p[0] >= 0.0 && p[0] < 99.0 && p[1] >= 0.0 && p[1] < 99.0;
                    // Within 1e-9 of the upper bound, rounding alone decides between inside and
                    // outside, so such pixels are not compared.
                    if (std::abs(p[0] - 99.0) < 1e-9 || std::abs(p[1] - 99.0) < 1e-9)
                        continue;
                    const float expected = inside ? sampleBilinear(unitCornerTemplate(), p[0], p[1]) : -5.0f;
                    ASSERT_NEAR(warped(x, y), expected, 1e-5f) << x << ", " << y;
                }
            }
        }
    }

    // A non-finite matrix maps every pixel outside.
    ImageBuffer<float> broken(10, 10);
    const double inf = std::numeric_limits<double>::infinity();
    // The centre 4.5 falls between pixels, so no offset is zero and each coordinate becomes
    // infinite.
    warpTemplate(cv::Matx22d(inf, 0.0, 0.0, inf), broken, cv::Vec2d(49.5, 49.5), cv::Vec2d(4.5, 4.5), 0.0f);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(broken(x, y), 0.0f);
}

TEST(CopyWindow, CopiesAWindowAndEndsTheProcessOnAViolation)
{
    const ImageBuffer<float> source = ramp(6, 5);
    ImageBuffer<float> destination(4, 4);
    // The 3 x 2 window ends flush with the source's last row and the destination's last column, so
    // an exact fit must be accepted.
    copyWindow(source, destination, 3, 2, cv::Point(2, 3), cv::Point(1, 1));
    EXPECT_EQ(destination(1, 1), 32.0f);
    EXPECT_EQ(destination(3, 2), 44.0f);

    // Each call breaks one bound: source columns 4 + 3 > 6, destination 2 + 3 > 4, then a negative
    // source origin. EXPECT_DEATH runs the call in a child process, so the test itself carries on.
    EXPECT_DEATH(copyWindow(source, destination, 3, 3, cv::Point(4, 0), cv::Point(0, 0)), "^bad copy: ");
    EXPECT_DEATH(copyWindow(source, destination, 3, 3, cv::Point(0, 0), cv::Point(2, 2)), "^bad copy: ");
    EXPECT_DEATH(copyWindow(source, destination, 2, 2, cv::Point(-1, 0), cv::Point(0, 0)), "^bad copy: ");
}
