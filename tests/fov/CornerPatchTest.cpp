#include "fov/CornerPatch.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/CornerRender.h"
#include "tests/support/NumericDiff.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <vector>

namespace {

constexpr int patchSide = 20;
constexpr int patchPixels = patchSide * patchSide;
constexpr double degree = CV_PI / 180.0;
using TemplateVector = cv::Vec<double, patchPixels>;

// Fitted position against the truth on the independent renders.
constexpr double positionTolerance = 0.05;  // pixels

TemplateVector templateAsVector(const ImageBuffer<float>& image)
{
    TemplateVector values;
    for (int j = 0; j < patchSide; ++j)
        for (int i = 0; i < patchSide; ++i)
            values[j * patchSide + i] = image(i, j);
    return values;
}

TemplateVector renderedTemplate(double angle0, double angle1)
{
    CornerPatch patch(patchSide);
    patch.params.edgeAngles[0] = angle0;
    patch.params.edgeAngles[1] = angle1;
    patch.render();
    return templateAsVector(patch.templateImage);
}

// The template rendered through the same image operations, with the corner
// moved by shift (bordered-image pixels): the double-resolution centre moves by
// twice the shift.
TemplateVector shiftedTemplate(double angle0, double angle1, const cv::Vec2d& shift)
{
    const int bordered = patchSide + 14;
    ImageBuffer<float> doubleResolution(2 * bordered, 2 * bordered), image(bordered, bordered),
        window(patchSide, patchSide);
    const cv::Matx22d edges(std::cos(angle0), std::cos(angle1), std::sin(angle0), std::sin(angle1));
    const double centre = (2 * bordered - 1) / 2.0;
    warpTemplate(edges.inv(), doubleResolution, cv::Vec2d(49.5, 49.5),
                 cv::Vec2d(centre + 2.0 * shift[0], centre + 2.0 * shift[1]), 0.0f);
    halfSample(doubleResolution, image);
    gaussianBlur(image, 2.0, 3.0);
    copyWindow(image, window, patchSide, patchSide, cv::Point(7, 7), cv::Point(0, 0));
    return templateAsVector(window);
}

template <int K>
cv::Matx<double, patchPixels, K> gradientImage(const ImageBuffer<cv::Vec2d>& image)
{
    cv::Matx<double, patchPixels, K> values;
    for (int j = 0; j < patchSide; ++j)
        for (int i = 0; i < patchSide; ++i)
            for (int k = 0; k < K; ++k)
                values(j * patchSide + i, k) = image(i, j)[k];
    return values;
}

// A picture that is exactly the model (up to rounding to bytes): mean + gain
// × template around the corner, mean elsewhere. The corner lies at a pixel
// centre + 0.5 so that the template's pixels land on picture pixels.
cv::Mat modelPicture(const CornerParams& truth, cv::Size size)
{
    CornerPatch patch(patchSide);
    patch.params = truth;
    patch.render();
    cv::Mat_<double> picture(size, truth.mean);
    const int left = int(std::lround(truth.x - 9.5)), top = int(std::lround(truth.y - 9.5));
    for (int j = 0; j < patchSide; ++j)
        for (int i = 0; i < patchSide; ++i)
            picture(top + j, left + i) = truth.mean + truth.gain * patch.templateImage(i, j);
    cv::Mat grey;
    picture.convertTo(grey, CV_8U);
    return grey;
}

CornerParams cornerParams(double x, double y, double angle0, double angle1, double mean, double gain)
{
    CornerParams params;
    params.x = x;
    params.y = y;
    params.edgeAngles[0] = angle0;
    params.edgeAngles[1] = angle1;
    params.mean = mean;
    params.gain = gain;
    return params;
}

bool sameBlock(const CornerParams& a, const CornerParams& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

TEST(CornerPatch, UnitTemplateIsBuiltOnceWithItsQuadrants)
{
    CornerPatch first(patchSide);
    const ImageBuffer<float>& unit = unitCornerTemplate();
    ASSERT_EQ(unit.width(), 100);
    ASSERT_EQ(unit.height(), 100);
    EXPECT_EQ(unit(0, 0), 1.0f);
    EXPECT_EQ(unit(49, 49), 1.0f);
    EXPECT_EQ(unit(50, 50), 1.0f);
    EXPECT_EQ(unit(99, 99), 1.0f);
    EXPECT_EQ(unit(50, 49), -1.0f);
    EXPECT_EQ(unit(49, 50), -1.0f);
    EXPECT_EQ(unit(99, 0), -1.0f);
    EXPECT_EQ(unit(0, 99), -1.0f);
    CornerPatch second(patchSide);
    EXPECT_EQ(unitCornerTemplate().data(), unit.data());

    EXPECT_EQ(first.params.edgeAngles[0], 0.0);
    EXPECT_EQ(first.params.edgeAngles[1], CV_PI / 2);
    EXPECT_EQ(first.params.mean, 0.0);
    EXPECT_EQ(first.params.gain, 1.0);
    EXPECT_EQ(first.templateImage.width(), patchSide);
    EXPECT_EQ(first.positionGradient.height(), patchSide);
    EXPECT_EQ(first.angleGradient.width(), patchSide);
}

TEST(CornerPatch, AxisAlignedTemplateHasItsSignsAndSymmetries)
{
    CornerPatch patch(patchSide);
    patch.render();
    const ImageBuffer<float>& t = patch.templateImage;
    EXPECT_GT(t(0, 0), 0.95f);
    EXPECT_GT(t(patchSide - 1, patchSide - 1), 0.95f);
    EXPECT_LT(t(patchSide - 1, 0), -0.95f);
    EXPECT_LT(t(0, patchSide - 1), -0.95f);
    float worst = 0.0f;
    for (int j = 0; j < patchSide; ++j) {
        for (int i = 0; i < patchSide; ++i) {
            EXPECT_LE(std::abs(t(i, j)), 1.0f + 1e-6f);
            worst = std::max(worst, std::abs(t(i, j) + t(patchSide - 1 - i, j)));
            worst = std::max(worst, std::abs(t(i, j) + t(i, patchSide - 1 - j)));
        }
    }
    EXPECT_LT(worst, 1e-5f);
    // On the centre lines the template is about 0, it crosses them steeply.
    EXPECT_GT(t(9, 3) - t(10, 3), 0.3f);
}

// The rendered template is piecewise linear in the angles (the warp samples a
// sign pattern with a one-pixel bilinear ramp), so its derivative has kinks and
// a one-sided 0.01 step differs from a symmetric one by up to a quarter in
// norm. The gradients are therefore checked twice: exactly against the helper
// at the step the model uses, and loosely against a symmetric difference.
// Edge angles for the gradient checks: square, skewed, reversed, near the
// 30-degree limit, and obtuse.
const cv::Vec2d gradientAngleSets[] = {{0.0, CV_PI / 2}, {0.3, 1.5}, {-0.4, 1.9}, {0.2, 0.2 + 35 * degree},
                                       {2.0, 0.9}};

CornerPatch renderedPatch(const cv::Vec2d& angles)
{
    CornerPatch patch(patchSide);
    patch.params.edgeAngles[0] = angles[0];
    patch.params.edgeAngles[1] = angles[1];
    patch.render();
    return patch;
}

TEST(CornerPatch, AngleGradientsAreForwardDifferencesOfTheTemplate)
{
    constexpr double angleStep = 0.01;
    constexpr double sameStepRel = 1e-9;
    constexpr double sameStepAbs = 1e-9;
    constexpr double symmetricNormRel = 0.3;
    auto templateAt = [](const cv::Vec2d& a) { return renderedTemplate(a[0], a[1]); };
    for (const cv::Vec2d& angles : gradientAngleSets) {
        SCOPED_TRACE(testing::Message() << "edgeAngles " << angles);
        const CornerPatch patch = renderedPatch(angles);
        const cv::Matx<double, patchPixels, 2> stored = gradientImage<2>(patch.angleGradient);

        // A central difference of half width h/2 about a + h/2 is the forward difference at a.
        cv::Matx<double, patchPixels, 2> forward;
        for (int k = 0; k < 2; ++k) {
            cv::Vec2d midpoint = angles;
            midpoint[k] += 0.5 * angleStep;
            const auto secant = centralDifference(templateAt, midpoint, 0.5 * angleStep);
            for (int row = 0; row < patchPixels; ++row)
                forward(row, k) = secant(row, k);
        }
        EXPECT_MATX_NEAR(stored, forward, sameStepRel, sameStepAbs);

        const auto symmetric = centralDifference(templateAt, angles, angleStep);
        EXPECT_LT(cv::norm(cv::Mat(stored - symmetric)), symmetricNormRel * cv::norm(cv::Mat(symmetric)));
    }
}

TEST(CornerPatch, PositionGradientIsTheSpatialDerivativeOfTheTemplate)
{
    // Moving the corner by +d moves the pattern under a fixed pixel by -d, so
    // the stored spatial gradient is minus the derivative by the shift.
    // Exactly: a one-pixel central difference of the rendering with
    // edgeAngles[1] turned by 0.01. Approximately: the derivative at the
    // plain angles (a half-pixel difference), within 0.03.
    constexpr double sameStepRel = 1e-9;
    constexpr double sameStepAbs = 1e-9;
    constexpr double derivativeRel = 0.1;
    constexpr double derivativeAbs = 0.03;
    for (const cv::Vec2d& angles : gradientAngleSets) {
        SCOPED_TRACE(testing::Message() << "edgeAngles " << angles);
        const CornerPatch patch = renderedPatch(angles);
        const cv::Matx<double, patchPixels, 2> stored = gradientImage<2>(patch.positionGradient);

        const auto byPixelShift = centralDifference(
            [&](const cv::Vec2d& shift) { return shiftedTemplate(angles[0], angles[1] + 0.01, shift); },
            cv::Vec2d(0.0, 0.0), 1.0);
        EXPECT_MATX_NEAR(stored, (-byPixelShift), sameStepRel, sameStepAbs);

        const auto byShift = centralDifference(
            [&](const cv::Vec2d& shift) { return shiftedTemplate(angles[0], angles[1], shift); },
            cv::Vec2d(0.0, 0.0), 0.5);
        EXPECT_MATX_NEAR(stored, (-byShift), derivativeRel, derivativeAbs);
    }
}

TEST(CornerPatch, RenderAllocatesNothing)
{
    CornerPatch patch(patchSide);
    patch.params.edgeAngles[0] = 0.3;
    patch.params.edgeAngles[1] = 1.7;
    patch.render();
    const long before = allocationsSoFar();
    for (int k = 0; k < 5; ++k) {
        patch.params.edgeAngles[0] += 0.01;
        patch.render();
    }
    EXPECT_EQ(allocationsSoFar() - before, 0);
}

TEST(CornerPatch, CopiesRenderIntoTheirOwnImages)
{
    CornerPatch original(patchSide);
    original.render();
    const float before = original.templateImage(2, 9);
    CornerPatch copy = original;
    copy.params.edgeAngles[0] = 0.8;
    copy.render();
    EXPECT_EQ(original.templateImage(2, 9), before);
    EXPECT_NE(copy.templateImage(2, 9), before);
}

TEST(CornerPatch, ModelPictureStartedAtItsOwnParametersIsAccepted)
{
    for (const CornerParams& truth : {cornerParams(30.5, 27.5, 0.2, 1.6, 120.0, 70.0),
                                      cornerParams(29.5, 33.5, -0.3, 0.3 + 40 * degree, 100.0, -50.0)}) {
        const ImageBuffer<std::uint8_t> grey = toImageBuffer(modelPicture(truth, cv::Size(60, 60)));
        CornerParams fitted = truth;
        CornerPatch patch(patchSide);
        ASSERT_TRUE(patch.refine(fitted, grey));
        EXPECT_NEAR(fitted.x, truth.x, 0.005);
        EXPECT_NEAR(fitted.y, truth.y, 0.005);
        EXPECT_NEAR(fitted.edgeAngles[0], truth.edgeAngles[0], 0.002);
        EXPECT_NEAR(fitted.edgeAngles[1], truth.edgeAngles[1], 0.002);
        EXPECT_NEAR(fitted.mean, truth.mean, 0.3);
        EXPECT_NEAR(fitted.gain, truth.gain, 0.3);
        // Only the rounding of the picture to bytes is left.
        EXPECT_LT(patch.residual, 0.5);
    }
}

TEST(CornerPatch, FitStepIsDampedAndMeasuresTheResidualBeforeItsUpdate)
{
    const CornerParams truth = cornerParams(30.5, 30.5, 0.1, 1.7, 120.0, 60.0);
    const ImageBuffer<std::uint8_t> grey = toImageBuffer(modelPicture(truth, cv::Size(60, 60)));
    CornerPatch patch(patchSide);
    patch.params = truth;
    patch.params.mean = truth.mean + 10.0;
    patch.render();
    const double step = patch.fitStep(grey);
    // Every pixel is off by 10 before the step; a full step would remove it,
    // the damped one removes 0.7 of it.
    EXPECT_NEAR(patch.residual, 10.0, 0.3);
    EXPECT_NEAR(patch.params.mean, truth.mean + 3.0, 0.3);
    EXPECT_LT(step, 0.01);
}

TEST(CornerPatch, WindowMustStayInsideThePicture)
{
    // Half the window is 9.5 pixels. The far edge must stay strictly below
    // W - 1 (here 59), the near edge may touch 0.
    const cv::Size size(60, 50);
    const ImageBuffer<std::uint8_t> grey(size.width, size.height);
    const double farX = size.width - 1 - 9.5, farY = size.height - 1 - 9.5;
    struct Case {
        double x, y;
        bool fits;
    };
    const Case cases[] = {
        {9.5, 25.0, true},
        {std::nextafter(9.5, 0.0), 25.0, false},
        {30.0, 9.5, true},
        {30.0, std::nextafter(9.5, 0.0), false},
        {farX, 25.0, false},
        {std::nextafter(farX, 0.0), 25.0, true},
        {30.0, farY, false},
        {30.0, std::nextafter(farY, 0.0), true},
        {std::numeric_limits<double>::quiet_NaN(), 25.0, false},
        {30.0, std::numeric_limits<double>::infinity(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "corner at (" << c.x << ", " << c.y << ")");
        CornerPatch patch(patchSide);
        patch.params = cornerParams(c.x, c.y, 0.0, CV_PI / 2, 100.0, 50.0);
        patch.render();
        const double step = patch.fitStep(grey);
        if (c.fits) {
            EXPECT_GE(step, 0.0);
        } else {
            EXPECT_EQ(step, -1.0);
            // refine rejects at its first step and leaves the block alone.
            CornerParams block = patch.params;
            block.x = c.x;
            block.y = c.y;
            const CornerParams kept = block;
            EXPECT_FALSE(CornerPatch(patchSide).refine(block, grey));
            EXPECT_TRUE(sameBlock(block, kept));
        }
    }
}

TEST(CornerPatch, DegenerateStartsAreRejectedNotPassedAsNaN)
{
    // A zero gain or parallel edges make the normal matrix singular: the
    // solve gives non-finite values, and NaN passes every "greater than"
    // limit unless it is rejected on its own.
    CornerScene scene;
    scene.corner = cv::Point2d(31.3, 32.6);
    scene.edgeAngles[0] = 0.2;
    scene.edgeAngles[1] = 1.6;
    const ImageBuffer<std::uint8_t> grey = toImageBuffer(renderCorner(scene));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CornerParams starts[] = {
        cornerParams(31.0, 32.0, 0.2, 1.6, 128.0, 0.0),  // gain 0
        cornerParams(31.0, 32.0, 0.9, 0.9, 128.0, 60.0),  // parallel edges
        cornerParams(31.0, 32.0, nan, 1.6, 128.0, 60.0),
        cornerParams(31.0, 32.0, 0.2, 1.6, nan, 60.0),
        cornerParams(nan, 32.0, 0.2, 1.6, 128.0, 60.0),
    };
    for (const CornerParams& start : starts) {
        SCOPED_TRACE(testing::Message() << "start angles " << start.edgeAngles[0] << ", "
                                        << start.edgeAngles[1] << ", gain " << start.gain);
        CornerParams block = start;
        CornerPatch patch(patchSide);
        EXPECT_FALSE(patch.refine(block, grey));
        EXPECT_TRUE(sameBlock(block, start));
    }
}

TEST(CornerPatch, ParallelismAndContrastLimits)
{
    // Edges 20 degrees apart drawn by the model itself: the fit stays at 20
    // degrees and the parallelism test refuses it. (On sharp pictures of so
    // narrow a wedge the model widens its edges, because the warped sign
    // pattern no longer covers the window; those land near 30 degrees.)
    {
        const CornerParams truth = cornerParams(30.5, 30.5, 0.4, 0.4 + 20 * degree, 128.0, 60.0);
        const ImageBuffer<std::uint8_t> grey = toImageBuffer(modelPicture(truth, cv::Size(60, 60)));
        CornerParams block = truth;
        CornerPatch patch(patchSide);
        EXPECT_FALSE(patch.refine(block, grey));
        EXPECT_TRUE(sameBlock(block, truth));
        EXPECT_NEAR(patch.params.edgeAngles[1] - patch.params.edgeAngles[0], 20 * degree, 0.2 * degree);
        EXPECT_NEAR(patch.params.x, truth.x, 0.01);
    }

    // Contrast: |gain| below 20 is refused whatever its sign; a negative gain
    // of larger magnitude is an ordinary corner of the other polarity.
    struct Case {
        double gain;
        bool accepted;
    };
    for (const Case& c : {Case{8.0, false}, Case{-12.0, false}, Case{-26.0, true}, Case{26.0, true}}) {
        SCOPED_TRACE(testing::Message() << "gain " << c.gain);
        CornerScene scene;
        scene.corner = cv::Point2d(31.3, 32.6);
        scene.edgeAngles[0] = 0.4;
        scene.edgeAngles[1] = 0.4 + 80 * degree;
        scene.gain = c.gain;
        scene.blurSigma = 1.0;
        scene.noiseSigma = 1.0;
        const ImageBuffer<std::uint8_t> grey = toImageBuffer(renderCorner(scene));
        const CornerParams start = cornerParams(31.0, 33.0, 0.45, 1.75, 120.0, c.gain > 0 ? 30.0 : -30.0);
        CornerParams block = start;
        CornerPatch patch(patchSide);
        EXPECT_EQ(patch.refine(block, grey), c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(sameBlock(block, start));
        }
        // Either way the fit itself found the corner and the contrast.
        EXPECT_NEAR(patch.params.x, scene.corner.x, 0.1);
        EXPECT_NEAR(patch.params.y, scene.corner.y, 0.1);
        EXPECT_NEAR(patch.params.gain, c.gain, 0.25 * std::abs(c.gain));
    }
}

// Independent renders (supersampled X-junction, optional blur, noise σ = 2):
// the fitted position against the truth, and cv::cornerSubPix on the same
// pictures from the same start.
TEST(CornerPatch, FitsIndependentRendersWithinFiftiethsOfAPixel)
{
    const double separations[] = {30.0, 60.0, 90.0, 120.0};
    const double orientations[] = {10.0, 55.0};
    const double gains[] = {60.0, -45.0};
    const cv::Point2d subPixel[] = {{31.0, 32.0}, {31.37, 32.81}, {30.5, 31.5}, {31.9, 30.23}};
    const double blurs[] = {0.0, 1.2};
    double patchErrorSum = 0.0, subPixErrorSum = 0.0, patchWorst = 0.0, subPixWorst = 0.0;
    int fits = 0, accepted = 0, acceptedAt30 = 0, casesAt30 = 0;
    std::uint64_t seed = 1;
    for (double separation : separations)
        for (double orientation : orientations)
            for (double gain : gains)
                for (const cv::Point2d& corner : subPixel)
                    for (double blur : blurs) {
                        SCOPED_TRACE(testing::Message() << "separation " << separation << ", orientation "
                                                        << orientation << ", gain " << gain << ", corner "
                                                        << corner << ", blur " << blur);
                        CornerScene scene;
                        scene.corner = corner;
                        scene.edgeAngles[0] = orientation * degree;
                        scene.edgeAngles[1] = (orientation + separation) * degree;
                        scene.gain = gain;
                        scene.mean = 120.0;
                        scene.blurSigma = blur;
                        scene.noiseSigma = 2.0;
                        scene.seed = seed++;
                        const cv::Mat picture = renderCorner(scene);
                        const ImageBuffer<std::uint8_t> grey = toImageBuffer(picture);

                        // A start as the grid builder gives it: a detector
                        // position, edge directions and contrast roughly known.
                        const cv::Point2d start = corner + cv::Point2d(0.6, -0.45);
                        CornerParams block = cornerParams(start.x, start.y, scene.edgeAngles[0] + 4 * degree,
                                                          scene.edgeAngles[1] - 3 * degree, 100.0,
                                                          gain > 0 ? 40.0 : -40.0);
                        CornerPatch patch(patchSide);
                        const bool ok = patch.refine(block, grey);
                        const double patchError = std::hypot(patch.params.x - corner.x, patch.params.y - corner.y);
                        EXPECT_LT(patchError, positionTolerance);
                        ++fits;
                        patchErrorSum += patchError;
                        patchWorst = std::max(patchWorst, patchError);
                        if (separation == 30.0) {
                            // The edges' fitted separation lands on either side of
                            // the 30-degree limit: acceptance is a coin toss there.
                            ++casesAt30;
                            acceptedAt30 += ok;
                        } else {
                            EXPECT_TRUE(ok);
                            accepted += ok;
                        }
                        if (ok) {
                            EXPECT_EQ(block.x, patch.params.x);
                            EXPECT_EQ(block.y, patch.params.y);
                            EXPECT_EQ(block.gain > 0, gain > 0);
                        }

                        std::vector<cv::Point2f> subPix{cv::Point2f(float(start.x), float(start.y))};
                        cv::cornerSubPix(picture, subPix, cv::Size(5, 5), cv::Size(-1, -1),
                                         cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.1));
                        const double subPixError = std::hypot(subPix[0].x - corner.x, subPix[0].y - corner.y);
                        subPixErrorSum += subPixError;
                        subPixWorst = std::max(subPixWorst, subPixError);
                    }
    const double patchMean = patchErrorSum / fits, subPixMean = subPixErrorSum / fits;
    std::cout << "corner fits: " << fits << ", accepted " << accepted << " of " << fits - casesAt30
              << " (and " << acceptedAt30 << " of " << casesAt30 << " at 30 degrees)\n"
              << "  CornerPatch::refine  mean error " << patchMean << " px, worst " << patchWorst << " px\n"
              << "  cv::cornerSubPix     mean error " << subPixMean << " px, worst " << subPixWorst << " px\n";
    RecordProperty("refine_mean_error_px", std::to_string(patchMean));
    RecordProperty("cornerSubPix_mean_error_px", std::to_string(subPixMean));
    EXPECT_LT(patchMean, 0.02);
}
