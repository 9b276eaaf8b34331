#include "app/CaptureOverlay.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

namespace {

// The live view writes "Press spacebar to capture an image." at (5, rows - 15)
// in Hershey Simplex 0.8: its letters span rows - 33 to rows - 9. The panel,
// the hint and the banner keep above this many pixels from the bottom, so
// that the line stays as it was.
constexpr int kSpaceBarBand = 40;

const cv::Scalar kGreen(80, 220, 80);
const cv::Scalar kOrange(40, 170, 255);
const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kDim(150, 150, 150);
const cv::Scalar kRed(70, 70, 235);
const cv::Scalar kPanel(0, 0, 0);

// The corners' colours by row, as the detector's own drawing cycles them.
const cv::Scalar kRowColours[] = {{0, 0, 255},   {0, 128, 255}, {0, 200, 200}, {0, 255, 0},
                                  {200, 200, 0}, {255, 0, 0},   {255, 0, 255}};

// Sizes follow the display, within limits that keep Hershey text legible on
// a small window and modest on a large one: 1 at 800 x 600.
struct Scale {
    double ui;
    double small() const { return std::max(0.42, 0.48 * ui); }   // font scale of the panel's text
    double large() const { return std::max(0.55, 0.68 * ui); }   // font scale of the hint and the banner
    int px(double pixelsAt800) const { return std::max(1, int(std::lround(pixelsAt800 * ui))); }
};

Scale scaleFor(const cv::Mat& display)
{
    return Scale{std::clamp(std::min(display.cols / 800.0, display.rows / 600.0), 0.6, 2.0)};
}

cv::Rect clipped(const cv::Mat& display, const cv::Rect& rect)
{
    return rect & cv::Rect(0, 0, display.cols, display.rows);
}

// colour laid over rect at share alpha (0: nothing, 1: flat colour).
void wash(cv::Mat& display, const cv::Rect& rect, const cv::Scalar& colour, double alpha)
{
    const cv::Rect inside = clipped(display, rect);
    if (inside.empty() || !(alpha > 0.0))
        return;
    cv::Mat roi = display(inside);
    cv::addWeighted(roi, 1.0 - alpha, cv::Mat(roi.size(), roi.type(), colour), alpha, 0.0, roi);
}

int textWidth(const std::string& text, double fontScale, int thickness)
{
    int baseline = 0;
    return cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, fontScale, thickness, &baseline).width;
}

int capHeight(double fontScale, int thickness)
{
    int baseline = 0;
    return cv::getTextSize("X", cv::FONT_HERSHEY_SIMPLEX, fontScale, thickness, &baseline).height;
}

void text(cv::Mat& display, const std::string& line, cv::Point baseline, double fontScale,
          const cv::Scalar& colour, int thickness = 1)
{
    cv::putText(display, line, baseline, cv::FONT_HERSHEY_SIMPLEX, fontScale, colour, thickness, cv::LINE_AA);
}

bool finitePoint(const cv::Point2f& point)
{
    return std::isfinite(point.x) && std::isfinite(point.y);
}

// Display pixels per frame pixel; 1 when the frame's size is unknown.
cv::Point2d displayScale(const cv::Mat& display, cv::Size pictureSize)
{
    if (pictureSize.width <= 0 || pictureSize.height <= 0)
        return cv::Point2d(1.0, 1.0);
    return cv::Point2d(double(display.cols) / pictureSize.width, double(display.rows) / pictureSize.height);
}

void drawCorners(cv::Mat& display, const BoardSighting& sighting, const Scale& scale)
{
    if (!sighting.found || sighting.corners.empty())
        return;
    const cv::Point2d factor = displayScale(display, sighting.pictureSize);
    // cv::Point coordinates are int; anything far outside the display is
    // clamped before the conversion, where it draws nothing visible anyway.
    const double limit = 4.0 * std::max(display.cols, display.rows) + 100.0;
    std::vector<cv::Point> shown;
    shown.reserve(sighting.corners.size());
    for (const cv::Point2f& corner : sighting.corners) {
        if (!finitePoint(corner))
            return;
        shown.emplace_back(int(std::lround(std::clamp(corner.x * factor.x, -limit, limit))),
                           int(std::lround(std::clamp(corner.y * factor.y, -limit, limit))));
    }
    const int perRow = sighting.patternSize.width > 0 ? sighting.patternSize.width : int(shown.size());
    const int radius = scale.px(3.5);
    // Rows joined corner to corner, but not one row's end to the next one's
    // start: those long diagonals say little and cross the whole board.
    for (size_t i = 0; i < shown.size(); ++i) {
        const cv::Scalar& colour = kRowColours[(i / size_t(perRow)) % (sizeof kRowColours / sizeof kRowColours[0])];
        if (i % size_t(perRow) != 0)
            cv::line(display, shown[i - 1], shown[i], colour, 1, cv::LINE_AA);
        cv::circle(display, shown[i], radius, colour, 1, cv::LINE_AA);
    }
}

void drawCoverage(cv::Mat& display, const GuideProgress& progress)
{
    const int cells = progress.cells;
    if (cells <= 0 || cells > 200 || progress.covered.size() != size_t(cells) * size_t(cells))
        return;
    const auto edge = [&](int k, int length) { return int(std::lround(double(k) * length / cells)); };
    for (int row = 0; row < cells; ++row)
        for (int col = 0; col < cells; ++col)
            if (progress.covered[size_t(row) * cells + col]) {
                const cv::Rect cell(cv::Point(edge(col, display.cols), edge(row, display.rows)),
                                    cv::Point(edge(col + 1, display.cols), edge(row + 1, display.rows)));
                wash(display, cell, kGreen, 0.25);
            }
    // The cell lines at a fifth of white: there to read the map by, not to
    // cut the picture up.
    for (int k = 1; k < cells; ++k) {
        wash(display, cv::Rect(edge(k, display.cols), 0, 1, display.rows), kWhite, 0.2);
        wash(display, cv::Rect(0, edge(k, display.rows), display.cols, 1), kWhite, 0.2);
    }
}

double unitShare(double value)
{
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

// The panel at the top left: one bar each for X, Y, Size and Skew, what was
// kept and how, and what this frame passed. Gives where it went.
cv::Rect drawPanel(cv::Mat& display, const OverlayState& state, const Scale& scale)
{
    const double font = scale.small();
    const int capital = capHeight(font, 1);
    const int margin = scale.px(8);
    const int pad = scale.px(8);
    const int rowHeight = std::max(capital + scale.px(9), scale.px(20));
    const char* const labels[] = {"X", "Y", "Size", "Tilt X", "Tilt Y"};
    constexpr int kBars = 5;
    const int labelWidth = textWidth("Tilt X", font, 1) + scale.px(8);
    const int barWidth = scale.px(130);
    const int barHeight = std::max(capital, scale.px(10));

    char counted[48];
    std::snprintf(counted, sizeof counted, "%d kept", std::max(state.progress.kept, 0));
    const std::string mode = state.autoCapture ? "auto" : "space bar";
    const int gap = textWidth("  ", font, 1);
    struct Flag {
        const char* name;
        bool on;
    };
    const FrameVerdict& verdict = state.verdict;
    const Flag flags[] = {{"board", verdict.found}, {"steady", verdict.steady}, {"sharp", verdict.sharp},
                          {"new", verdict.isNew}};
    int flagsWidth = 0;
    for (const Flag& flag : flags)
        flagsWidth += textWidth(flag.name, font, 1) + gap;

    const int width = std::max({labelWidth + barWidth, textWidth(counted, font, 1) + gap + textWidth(mode, font, 1),
                                flagsWidth - gap}) + 2 * pad;
    const int height = (kBars + 2) * rowHeight + 2 * pad - scale.px(4);
    const cv::Rect panel(margin, margin, width, height);
    wash(display, panel, kPanel, 0.55);

    int y = margin + pad;
    for (int bar = 0; bar < kBars; ++bar) {
        const double share = unitShare(state.progress.bars[size_t(bar)]);
        const int top = y + (rowHeight - barHeight) / 2;
        text(display, labels[bar], cv::Point(margin + pad, top + (barHeight + capital) / 2), font, kWhite);
        const cv::Rect track(margin + pad + labelWidth, top, barWidth, barHeight);
        const cv::Scalar colour = share >= 1.0 ? kGreen : kOrange;
        cv::rectangle(display, track, kDim, 1, cv::LINE_8);
        const int filled = int(std::lround(share * (barWidth - 2)));
        if (filled > 0)
            cv::rectangle(display, cv::Rect(track.x + 1, track.y + 1, filled, track.height - 2), colour, cv::FILLED);
        y += rowHeight;
    }

    int x = margin + pad;
    const int countLine = y + (rowHeight + capital) / 2;
    text(display, counted, cv::Point(x, countLine), font, kWhite);
    x += textWidth(counted, font, 1) + gap;
    text(display, mode, cv::Point(x, countLine), font, state.autoCapture ? kGreen : kWhite);
    y += rowHeight;

    x = margin + pad;
    const int flagLine = y + (rowHeight + capital) / 2;
    for (const Flag& flag : flags) {
        // Without a board the other three say nothing.
        const cv::Scalar colour = flag.on ? kGreen : (verdict.found || &flag == &flags[0] ? kRed : kDim);
        text(display, flag.name, cv::Point(x, flagLine), font, colour);
        x += textWidth(flag.name, font, 1) + gap;
    }
    return panel;
}

// Fits line into width at the largest font scale from preferred down to floor.
double fittingScale(const std::string& line, double preferred, double floor, int thickness, int width)
{
    double fontScale = preferred;
    while (fontScale > floor && textWidth(line, fontScale, thickness) > width)
        fontScale = std::max(floor, fontScale - 0.05);
    return fontScale;
}

// The hint on a dark strip just above the space-bar line.
void drawHint(cv::Mat& display, const std::string& hint, const Scale& scale)
{
    if (hint.empty())
        return;
    const int thickness = scale.ui >= 0.9 ? 2 : 1;
    const int pad = scale.px(7);
    const int left = 5;
    const double font = fittingScale(hint, scale.large(), 0.4, thickness, display.cols - 2 * left - 2 * pad);
    const int capital = capHeight(font, thickness);
    const int bottom = display.rows - kSpaceBarBand;
    const int height = capital + 2 * pad;
    const int width = std::min(textWidth(hint, font, thickness) + 2 * pad, display.cols - 2 * left);
    wash(display, cv::Rect(left, bottom - height, width, height), kPanel, 0.6);
    text(display, hint, cv::Point(left + pad, bottom - pad), font, kWhite, thickness);
}

// The banner at the top right, clear of the panel where the display is wide
// enough, and below it otherwise.
void drawEnough(cv::Mat& display, const Scale& scale, const cv::Rect& besidePanel)
{
    const std::string line = "Enough views: calibrate now";
    const int thickness = scale.ui >= 0.9 ? 2 : 1;
    const int pad = scale.px(8);
    const int margin = scale.px(8);
    const double font = fittingScale(line, scale.large(), 0.4, thickness, display.cols - 2 * margin - 2 * pad);
    const int capital = capHeight(font, thickness);
    const cv::Size box(textWidth(line, font, thickness) + 2 * pad, capital + 2 * pad);
    cv::Point corner(display.cols - margin - box.width, margin);
    if (corner.x < besidePanel.br().x + margin)
        corner.y = besidePanel.br().y + margin;
    const cv::Rect banner(corner, box);
    wash(display, banner, kGreen, 0.85);
    text(display, line, cv::Point(corner.x + pad, corner.y + pad + capital), font, cv::Scalar(0, 0, 0), thickness);
}

// A frame round the whole picture, as bright as the capture is recent.
void drawFlash(cv::Mat& display, double flash, const Scale& scale)
{
    if (!std::isfinite(flash) || !(flash > 0.0))
        return;
    const double strength = std::min(flash, 1.0);
    // The space-bar line's letters start 8 pixels from the left and end 9
    // from the bottom: a frame of up to 8 pixels passes them by.
    const int border = std::clamp(scale.px(8), 6, 8);
    const cv::Scalar colour(200, 255, 200);
    wash(display, cv::Rect(0, 0, display.cols, border), colour, strength);
    wash(display, cv::Rect(0, display.rows - border, display.cols, border), colour, strength);
    wash(display, cv::Rect(0, border, border, display.rows - 2 * border), colour, strength);
    wash(display, cv::Rect(display.cols - border, border, border, display.rows - 2 * border), colour, strength);
}

}  // namespace

void drawCaptureOverlay(cv::Mat& display, const OverlayState& state)
{
    if (display.empty() || display.type() != CV_8UC3)
        return;
    try {
        const Scale scale = scaleFor(display);
        drawCoverage(display, state.progress);
        drawCorners(display, state.sighting, scale);
        const cv::Rect panel = drawPanel(display, state, scale);
        drawHint(display, state.hint, scale);
        if (state.progress.enough)
            drawEnough(display, scale, panel);
        drawFlash(display, state.flash, scale);
    } catch (const cv::Exception&) {
        // A frame shown without its overlay, or with part of it, is better
        // than a live view that stops.
    } catch (const std::exception&) {
    }
}
