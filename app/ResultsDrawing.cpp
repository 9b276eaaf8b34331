#include "app/ResultsDrawing.h"

#include "platform/CFormat.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// ---- Drawing

cv::Mat colourCopy(const cv::Mat& picture)
{
    cv::Mat eightBit = picture;
    if (picture.depth() != CV_8U)
        picture.convertTo(eightBit, CV_8U);
    cv::Mat colour;
    switch (eightBit.channels()) {
    case 1:
        cv::cvtColor(eightBit, colour, cv::COLOR_GRAY2BGR);
        break;
    case 4:
        cv::cvtColor(eightBit, colour, cv::COLOR_BGRA2BGR);
        break;
    default:
        colour = eightBit.clone();
        break;
    }
    return colour;
}

// Sub-pixel drawing: positions carry this many fractional bits.
constexpr int kDrawShift = 4;

cv::Point drawPoint(const cv::Point2d& point)
{
    constexpr double scale = 1 << kDrawShift;
    return cv::Point(cvRound(point.x * scale), cvRound(point.y * scale));
}

bool drawable(const cv::Point2d& point)
{
    // Far beyond any picture the shifted coordinates would overflow an int.
    constexpr double limit = 1e6;
    return std::abs(point.x) < limit && std::abs(point.y) < limit;
}

// Text that stays readable on any colour: a dark outline under a light fill.
void putOutlinedText(cv::Mat& picture, const std::string& text, cv::Point origin, double scale)
{
    cv::putText(picture, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar::all(0), 3,
                cv::LINE_AA);
    cv::putText(picture, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar::all(255), 1,
                cv::LINE_AA);
}

}  // namespace

cv::Mat differenceColourMap(const ModelDifference& difference)
{
    return heatColourMap(difference.map, difference.largest);
}

cv::Mat heatColourMap(const cv::Mat& values, double largest, const std::vector<std::string>& cornerLabels)
{
    if (values.empty() || values.type() != CV_32F)
        return cv::Mat();
    try {
        // The scale runs from 0 to the largest value; a map of zeros (two
        // identical models) shows the bottom colour throughout.
        const double top = largest > 0.0 && std::isfinite(largest) ? largest : 1.0;
        cv::Mat levels;
        values.convertTo(levels, CV_8U, 255.0 / top);
        cv::Mat colour;
        cv::applyColorMap(levels, colour, cv::COLORMAP_VIRIDIS);
        // The left-out cells are black. (The library's vectorised compare
        // does not treat NaN consistently, so they are found one by one.)
        for (int v = 0; v < colour.rows; ++v) {
            const float* row = values.ptr<float>(v);
            cv::Vec3b* pixels = colour.ptr<cv::Vec3b>(v);
            for (int u = 0; u < colour.cols; ++u)
                if (std::isnan(row[u]))
                    pixels[u] = cv::Vec3b(0, 0, 0);
        }

        // A bar from 0 (bottom) to the largest value (top) at the right edge,
        // left out where the picture is too small to hold it.
        const int barWidth = 12;
        const int margin = 8;
        const int barHeight = std::min(200, colour.rows - 4 * margin);
        if (barHeight >= 40 && colour.cols >= 6 * barWidth) {
            const cv::Rect bar(colour.cols - margin - barWidth, (colour.rows - barHeight) / 2,
                               barWidth, barHeight);
            cv::Mat ramp(barHeight, 1, CV_8U);
            for (int y = 0; y < barHeight; ++y)
                ramp.at<uchar>(y) =
                    cv::saturate_cast<uchar>(255.0 * (barHeight - 1 - y) / (barHeight - 1));
            cv::Mat rampColour;
            cv::applyColorMap(ramp, rampColour, cv::COLORMAP_VIRIDIS);
            cv::Mat barArea = colour(bar);
            cv::resize(rampColour, barArea, bar.size(), 0, 0, cv::INTER_NEAREST);
            cv::rectangle(colour, bar, cv::Scalar::all(255), 1);
            const std::string topText =
                std::isfinite(largest) ? formatCLocale("%.3g px", largest) : std::string("-");
            const double textScale = 0.4;
            int baseline = 0;
            const cv::Size topSize =
                cv::getTextSize(topText, cv::FONT_HERSHEY_SIMPLEX, textScale, 1, &baseline);
            putOutlinedText(
                colour, topText,
                cv::Point(std::max(0, bar.x - 4 - topSize.width), bar.y + topSize.height),
                textScale);
            const cv::Size zeroSize =
                cv::getTextSize("0", cv::FONT_HERSHEY_SIMPLEX, textScale, 1, &baseline);
            putOutlinedText(colour, "0", cv::Point(bar.x - 4 - zeroSize.width, bar.y + bar.height),
                            textScale);
        }
        if (cornerLabels.size() == 4) {
            const double textScale = 0.45;
            for (int k = 0; k < 4; ++k) {
                int baseline = 0;
                const cv::Size textSize =
                    cv::getTextSize(cornerLabels[k], cv::FONT_HERSHEY_SIMPLEX, textScale, 1, &baseline);
                const int x = k % 2 ? colour.cols - 4 - textSize.width - (barHeight >= 40 ? 40 : 0) : 4;
                const int y = k < 2 ? 4 + textSize.height : colour.rows - 4 - baseline;
                putOutlinedText(colour, cornerLabels[k], cv::Point(x, y), textScale);
            }
        }
        return colour;
    } catch (const std::exception&) {
        return cv::Mat();
    }
}

cv::Mat residualPicture(const cv::Mat& picture, const ViewResult& view, double factor)
{
    if (picture.empty())
        return cv::Mat();
    try {
        cv::Mat drawn = colourCopy(picture);
        const cv::Scalar green(0, 200, 0), red(0, 0, 255), arrowColour(0, 220, 255), magenta(255, 0, 255);
        const int radius = 3 << kDrawShift;
        const std::size_t count = std::min(view.measured.size(), view.projected.size());
        for (std::size_t k = 0; k < count; ++k) {
            const cv::Point2d& measured = view.measured[k];
            const cv::Point2d& projected = view.projected[k];
            const cv::Point2d tip = measured + (projected - measured) * factor;
            if (!drawable(measured) || !drawable(projected) || !drawable(tip))
                continue;
            // An outlier keeps its residual, in a colour of its own: the
            // person sees what was left out and how far off it was.
            const bool outlier = k < view.outlier.size() && view.outlier[k];
            cv::circle(drawn, drawPoint(measured), radius, outlier ? magenta : green, outlier ? 2 : 1, cv::LINE_AA,
                       kDrawShift);
            cv::circle(drawn, drawPoint(projected), radius, red, 1, cv::LINE_AA, kDrawShift);
            cv::arrowedLine(drawn, drawPoint(measured), drawPoint(tip), outlier ? magenta : arrowColour, 1,
                            cv::LINE_AA, kDrawShift, 0.2);
        }
        return drawn;
    } catch (const std::exception&) {
        return cv::Mat();
    }
}

cv::Mat uncertaintyColourMap(const ProjectionUncertainty& uncertainty, cv::Size imageSize)
{
    if (!uncertainty.valid() || imageSize.width < 1 || imageSize.height < 1)
        return cv::Mat();
    try {
        // Each pixel between its four grid points; the last row and column
        // of points may stop short of the picture's edge, where the nearest
        // row or column holds.
        cv::Mat gridX(imageSize, CV_32F), gridY(imageSize, CV_32F);
        for (int v = 0; v < imageSize.height; ++v)
            for (int u = 0; u < imageSize.width; ++u) {
                gridX.at<float>(v, u) = static_cast<float>(u) / static_cast<float>(uncertainty.step);
                gridY.at<float>(v, u) = static_cast<float>(v) / static_cast<float>(uncertainty.step);
            }
        cv::Mat values32;
        uncertainty.values.convertTo(values32, CV_32F);
        cv::Mat perPixel;
        cv::remap(values32, perPixel, gridX, gridY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        std::vector<std::string> labels;
        for (double value : uncertainty.corners)
            labels.push_back(std::isfinite(value) ? formatCLocale("%.3g px", value) : std::string("-"));
        return heatColourMap(perPixel, uncertainty.worst, labels);
    } catch (const std::exception&) {
        return cv::Mat();
    }
}
