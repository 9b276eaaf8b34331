#include "fov/CornerPatch.h"

#include <cmath>
#include <limits>

namespace {

constexpr int templateSide = 100;
// Margin on each side of the patch inside the rendered square: the blur
// (radius 6) plus one pixel for the central differences of the position
// gradient, so the blur's border treatment never reaches a pixel that is read.
constexpr int renderMargin = 7;
constexpr double blurSigma = 2.0;
constexpr double blurSigmas = 3.0;
constexpr double angleStep = 0.01;  // radians, for the angle derivatives by re-rendering

constexpr int maxIterations = 20;
constexpr double convergedStep = 1e-5;  // pixels
constexpr double damping = 0.7;
// Acceptance limits of a fit; a value exactly at a limit passes.
constexpr double maxFinalStep = 0.001;                       // pixels
const double minEdgeSine = std::sin(0.5235987755982988);     // edges 30 degrees from parallel
constexpr double minGain = 20.0;                             // grey levels
constexpr double maxResidual = 25.0;                         // grey levels

using Matx66d = cv::Matx<double, 6, 6>;
using Vec6d = cv::Vec<double, 6>;

// Square-root-free Cholesky, normal = L D L^T with L unit lower triangular,
// on fixed storage. No pivot is checked: a singular system yields non-finite
// values, which refine() rejects.
Vec6d solveLdlt(const Matx66d& normal, const Vec6d& rhs)
{
    Matx66d lower = Matx66d::eye();
    double diagonal[6];
    for (int j = 0; j < 6; ++j) {
        double pivot = normal(j, j);
        for (int k = 0; k < j; ++k)
            pivot -= lower(j, k) * lower(j, k) * diagonal[k];
        diagonal[j] = pivot;
        for (int i = j + 1; i < 6; ++i) {
            double value = normal(i, j);
            for (int k = 0; k < j; ++k)
                value -= lower(i, k) * lower(j, k) * diagonal[k];
            lower(i, j) = value / pivot;
        }
    }
    Vec6d solution;
    for (int i = 0; i < 6; ++i) {
        double value = rhs[i];
        for (int k = 0; k < i; ++k)
            value -= lower(i, k) * solution[k];
        solution[i] = value;
    }
    for (int i = 0; i < 6; ++i)
        solution[i] /= diagonal[i];
    for (int i = 5; i >= 0; --i) {
        double value = solution[i];
        for (int k = i + 1; k < 6; ++k)
            value -= lower(k, i) * solution[k];
        solution[i] = value;
    }
    return solution;
}

bool allFinite(const CornerParams& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.edgeAngles[0]) &&
           std::isfinite(p.edgeAngles[1]) && std::isfinite(p.mean) && std::isfinite(p.gain);
}

}  // namespace

const ImageBuffer<float>& unitCornerTemplate()
{
    static const ImageBuffer<float> unitTemplate = [] {
        ImageBuffer<float> image(templateSide, templateSide);
        const int half = templateSide / 2;
        for (int y = 0; y < templateSide; ++y)
            for (int x = 0; x < templateSide; ++x)
                image(x, y) = ((x < half) == (y < half)) ? 1.0f : -1.0f;
        return image;
    }();
    return unitTemplate;
}

CornerPatch::CornerPatch(int side)
    : templateImage(side, side),
      positionGradient(side, side),
      angleGradient(side, side),
      side_(side),
      bordered_(side + 2 * renderMargin, side + 2 * renderMargin),
      doubleResolution_(2 * (side + 2 * renderMargin), 2 * (side + 2 * renderMargin)),
      blurScratch_(side + 2 * renderMargin, side + 2 * renderMargin)
{
    // Every fit sets all six; NaN makes a fit step on an unset position
    // fail the window test instead of sampling somewhere.
    params.x = std::numeric_limits<double>::quiet_NaN();
    params.y = std::numeric_limits<double>::quiet_NaN();
    params.edgeAngles[0] = 0.0;
    params.edgeAngles[1] = CV_PI / 2;
    params.mean = 0.0;
    params.gain = 1.0;
    unitCornerTemplate();
}

void CornerPatch::renderBordered(double angle0, double angle1)
{
    // Columns are the edge directions e0 and e1; the inverse takes a
    // destination offset s*e0 + t*e1 to (s, t) in the template.
    const cv::Matx22d edges(std::cos(angle0), std::cos(angle1),
                            std::sin(angle0), std::sin(angle1));
    const double det = edges(0, 0) * edges(1, 1) - edges(0, 1) * edges(1, 0);
    const cv::Matx22d inverse(edges(1, 1) / det, -edges(0, 1) / det,
                              -edges(1, 0) / det, edges(0, 0) / det);
    const double templateCentre = (templateSide - 1) / 2.0;
    const double destinationCentre = (doubleResolution_.width() - 1) / 2.0;
    warpTemplate(inverse, doubleResolution_, cv::Vec2d(templateCentre, templateCentre),
                 cv::Vec2d(destinationCentre, destinationCentre), 0.0f);
    halfSample(doubleResolution_, bordered_);
    // Only the window and the one-pixel ring around it that the position
    // gradient reads are ever used.
    const int readStart = (bordered_.width() - side_) / 2 - 1;
    gaussianBlur(bordered_, blurSigma, blurSigmas, blurScratch_,
                 cv::Rect(readStart, readStart, side_ + 2, side_ + 2));
}

void CornerPatch::render()
{
    const int n = side_;
    const int start = (bordered_.width() - n) / 2;
    // A copied patch shares its images with the original; writing into them
    // would change the other patch's template.
    templateImage.makeExclusive();
    positionGradient.makeExclusive();
    angleGradient.makeExclusive();
    bordered_.makeExclusive();
    doubleResolution_.makeExclusive();
    blurScratch_.makeExclusive();

    renderBordered(params.edgeAngles[0], params.edgeAngles[1]);
    copyWindow(bordered_, templateImage, n, n, cv::Point(start, start), cv::Point(0, 0));

    for (int k = 0; k < 2; ++k) {
        double angles[2] = {params.edgeAngles[0], params.edgeAngles[1]};
        angles[k] += angleStep;
        renderBordered(angles[0], angles[1]);
        for (int j = 0; j < n; ++j) {
            const float* turned = bordered_.row(start + j) + start;
            const float* plain = templateImage.row(j);
            cv::Vec2d* out = angleGradient.row(j);
            for (int i = 0; i < n; ++i)
                out[i][k] = (double(turned[i]) - double(plain[i])) / angleStep;
        }
    }

    // Taken from the rendering still in bordered_, the one with edgeAngles[1]
    // turned by angleStep: a fourth rendering at the plain angles would cost a
    // quarter more for a change of the order of that small turn.
    for (int j = 0; j < n; ++j) {
        const float* above = bordered_.row(start + j - 1) + start;
        const float* middle = bordered_.row(start + j) + start;
        const float* below = bordered_.row(start + j + 1) + start;
        cv::Vec2d* out = positionGradient.row(j);
        for (int i = 0; i < n; ++i)
            out[i] = cv::Vec2d((double(middle[i + 1]) - double(middle[i - 1])) * 0.5,
                               (double(below[i]) - double(above[i])) * 0.5);
    }
}

namespace {

// The sums of one Gauss-Newton step over the N x N window, rows outer and
// columns inner: sum |e|, J Jᵀ (all 36 entries) and e·J, with J the model's
// derivative by (x, y, edgeAngles[0], edgeAngles[1], mean, gain) at a pixel
// and e = picture - model there. The caller has checked that the window lies
// inside the picture.
ORVELLE_VECTOR_CLONES void accumulateNormalEquations(const CornerPatch& patch,
                                                     const ImageBuffer<std::uint8_t>& grey,
                                                     double& absErrorSum, Matx66d& normal, Vec6d& rhs)
{
    const int n = patch.side();
    const double h = (n - 1) / 2.0;
    // Every window pixel is sampled at the same fraction of a pixel, so the
    // four bilinear weights are those of sampleBilinear at the window's
    // top-left position, for all of them. The window test keeps the right
    // and lower neighbours of every sample inside the picture, and a zero
    // weight adds an exact 0 to a non-negative sum, so reading all four gives
    // sampleBilinear's value.
    const double left = patch.params.x - h, top = patch.params.y - h;
    const int column0 = int(left), row0 = int(top);  // both >= 0: truncation is floor
    const float fx = float(left - column0), fy = float(top - row0);
    const float weight00 = (1.0f - fy) * (1.0f - fx), weight10 = (1.0f - fy) * fx;
    const float weight01 = fy * (1.0f - fx), weight11 = fy * fx;

    const double gain = patch.params.gain;
    const double mean = patch.params.mean;
    // Rows padded to 8 so that a whole row of J Jᵀ is added at once; every
    // entry still sums its pixels in order.
    constexpr int padded = 8;
    alignas(32) double normalRows[6][padded] = {};
    alignas(32) double rhsRow[padded] = {};
    double sum = 0.0;
    for (int j = 0; j < n; ++j) {
        const float* templateRow = patch.templateImage.row(j);
        const cv::Vec2d* positionRow = patch.positionGradient.row(j);
        const cv::Vec2d* angleRow = patch.angleGradient.row(j);
        const std::uint8_t* upper = grey.row(row0 + j) + column0;
        const std::uint8_t* lower = upper + grey.stride();
        for (int i = 0; i < n; ++i) {
            const double t = templateRow[i];
            const double picture = weight00 * float(upper[i]) + weight10 * float(upper[i + 1]) +
                                   weight01 * float(lower[i]) + weight11 * float(lower[i + 1]);
            const double error = picture - (gain * t + mean);
            sum += std::abs(error);
            // Moving the corner right shifts the template left under a fixed pixel.
            alignas(32) const double row[padded] = {-gain * positionRow[i][0], -gain * positionRow[i][1],
                                                    gain * angleRow[i][0],     gain * angleRow[i][1],
                                                    1.0,                       t,
                                                    0.0,                       0.0};
            for (int a = 0; a < 6; ++a)
                for (int b = 0; b < padded; ++b)
                    normalRows[a][b] += row[a] * row[b];
            for (int b = 0; b < padded; ++b)
                rhsRow[b] += error * row[b];
        }
    }
    absErrorSum = sum;
    for (int a = 0; a < 6; ++a) {
        rhs[a] = rhsRow[a];
        for (int b = 0; b < 6; ++b)
            normal(a, b) = normalRows[a][b];
    }
}

}  // namespace

double CornerPatch::fitStep(const ImageBuffer<std::uint8_t>& grey)
{
    const int n = side_;
    const double h = (n - 1) / 2.0;
    const double x = params.x;
    const double y = params.y;
    // The far edge stays strictly below W - 1 and H - 1 so that bilinear
    // sampling never reads outside the picture. Written as a positive test so
    // that a NaN position fails it.
    const bool inside = x - h >= 0.0 && y - h >= 0.0 && x + h < grey.width() - 1 &&
                        y + h < grey.height() - 1;
    if (!inside)
        return -1.0;

    double absErrorSum = 0.0;
    Matx66d normal;
    Vec6d rhs;
    accumulateNormalEquations(*this, grey, absErrorSum, normal, rhs);

    const Vec6d update = damping * solveLdlt(normal, rhs);
    params.x += update[0];
    params.y += update[1];
    params.edgeAngles[0] += update[2];
    params.edgeAngles[1] += update[3];
    params.mean += update[4];
    params.gain += update[5];
    residual = absErrorSum / double(n * n);
    return std::sqrt(update[0] * update[0] + update[1] * update[1]);
}

bool CornerPatch::refine(CornerParams& corner, const ImageBuffer<std::uint8_t>& grey)
{
    params = corner;
    double step = 0.0;
    for (int iteration = 0; iteration < maxIterations; ++iteration) {
        render();
        step = fitStep(grey);
        if (step < 0.0)
            return false;
        // A singular normal matrix (zero gain, parallel edges) gives NaN or
        // infinity, and NaN would slip through every limit below.
        if (!std::isfinite(step) || !std::isfinite(residual) || !allFinite(params))
            return false;
        if (step < convergedStep)
            break;
    }
    if (step > maxFinalStep)
        return false;
    if (std::abs(std::sin(params.edgeAngles[0] - params.edgeAngles[1])) < minEdgeSine)
        return false;
    if (std::abs(params.gain) < minGain)
        return false;
    if (residual > maxResidual)
        return false;
    corner = params;
    return true;
}
