#pragma once

// What fuzz_grid reads from its bytes, and how make_seeds writes it.
//
// Layout, from the first byte:
//   flags                u8   bit 0 found, bit 1 raw pixels, bit 2 corners as raw floats,
//                             bits 3-4 picture type (BGR, grey, BGRA, 16-bit BGR),
//                             bit 5 picture is a window into a larger one
//   width, height        u8   8 + code % 153 pixels each
//   board: square u8, angle i8, origin x u16, origin y u16, cols u8, rows u8,
//          perspective x i8, perspective y i8, dark u8, light u8, softness u8
//   camera w             u8   for initPose
//   corner count         u16  at most kMaxGridCorners
//   corners              8 bytes each: two raw floats, or two fixed-point i16 then 4 unused
//   the rest             raw pixels (repeated to fill the picture), or a signed
//                        offset per channel byte added to the drawn board

#include "FuzzBytes.h"
#include "Scenes.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

// More than GridImage::maxGrowthSteps, so that runaway growth is reachable.
constexpr int kMaxGridCorners = 1024;

struct GridInput {
    enum Flag : std::uint8_t {
        kFound = 1,
        kRawPixels = 2,
        kRawCorners = 4,
        kTypeShift = 3,  // two bits
        kInsideLarger = 32,
    };

    std::uint8_t flags = kFound;
    std::uint8_t widthCode = 0, heightCode = 0;
    std::uint8_t squareCode = 0;
    std::int8_t angleCode = 0;
    std::uint16_t originXCode = 0, originYCode = 0;
    std::uint8_t colsCode = 0, rowsCode = 0;
    std::int8_t perspectiveXCode = 0, perspectiveYCode = 0;
    std::uint8_t dark = 30, light = 220;
    std::uint8_t softnessCode = 16;
    std::uint8_t cameraWCode = 10;
    std::vector<cv::Point2f> corners;
    std::vector<std::uint8_t> rest;

    int width() const { return 8 + widthCode % 153; }
    int height() const { return 8 + heightCode % 153; }
    int cols() const { return 2 + colsCode % 11; }  // squares
    int rows() const { return 2 + rowsCode % 11; }
    double squarePx() const { return 4.0 + squareCode / 8.0; }
    double softnessPx() const { return 0.25 + softnessCode / 32.0; }
    double cameraW() const { return cameraWCode / 100.0; }
    int pictureType() const
    {
        static const int types[4] = {CV_8UC3, CV_8UC1, CV_8UC4, CV_16UC3};
        return types[(flags >> kTypeShift) & 3];
    }

    // Board squares to picture pixels: rotation and scale, the origin, and a
    // mild perspective so that the pose has something to find.
    cv::Matx33d boardToPicture() const
    {
        const double angle = angleCode * CV_PI / 256.0;
        const double s = squarePx();
        return cv::Matx33d(s * std::cos(angle), -s * std::sin(angle), originXCode / 256.0,
                           s * std::sin(angle), s * std::cos(angle), originYCode / 256.0,
                           perspectiveXCode / 4000.0, perspectiveYCode / 4000.0, 1.0);
    }

    // The board's inner corners in the picture, row by row.
    std::vector<cv::Point2f> trueCorners() const
    {
        const cv::Matx33d h = boardToPicture();
        std::vector<cv::Point2f> points;
        for (int j = 1; j < rows(); ++j)
            for (int i = 1; i < cols(); ++i) {
                const cv::Vec3d p = h * cv::Vec3d(i, j, 1.0);
                points.emplace_back(float(p[0] / p[2]), float(p[1] / p[2]));
            }
        return points;
    }
};

namespace grid_input_detail {

// Fixed-point sixteenths of a pixel, with the top codes kept for the values a
// detector should never hand on but might.
inline float fixedToFloat(std::int16_t code)
{
    switch (code) {
    case 32767:
        return std::numeric_limits<float>::quiet_NaN();
    case 32766:
        return std::numeric_limits<float>::infinity();
    case -32768:
        return -std::numeric_limits<float>::infinity();
    case 32765:
        return std::numeric_limits<float>::max();
    case -32767:
        return -1e30f;
    default:
        return code / 16.0f;
    }
}

inline std::int16_t floatToFixed(float value)
{
    return std::int16_t(std::lround(std::clamp(value * 16.0f, -32000.0f, 32000.0f)));
}

}  // namespace grid_input_detail

inline GridInput decodeGridInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    GridInput g;
    g.flags = in.u8();
    g.widthCode = in.u8();
    g.heightCode = in.u8();
    g.squareCode = in.u8();
    g.angleCode = in.i8();
    g.originXCode = in.u16();
    g.originYCode = in.u16();
    g.colsCode = in.u8();
    g.rowsCode = in.u8();
    g.perspectiveXCode = in.i8();
    g.perspectiveYCode = in.i8();
    g.dark = in.u8();
    g.light = in.u8();
    g.softnessCode = in.u8();
    g.cameraWCode = in.u8();
    const int count = std::min<int>(in.u16(), kMaxGridCorners);
    for (int i = 0; i < count && in.remaining() > 0; ++i) {
        cv::Point2f p;
        if (g.flags & GridInput::kRawCorners) {
            p.x = in.f32();
            p.y = in.f32();
        } else {
            p.x = grid_input_detail::fixedToFloat(in.i16());
            p.y = grid_input_detail::fixedToFloat(in.i16());
            in.u32();
        }
        g.corners.push_back(p);
    }
    g.rest.assign(in.rest(), in.rest() + in.remaining());
    return g;
}

inline std::vector<std::uint8_t> encodeGridInput(const GridInput& g)
{
    ByteWriter out;
    out.u8(g.flags);
    out.u8(g.widthCode);
    out.u8(g.heightCode);
    out.u8(g.squareCode);
    out.i8(g.angleCode);
    out.u16(g.originXCode);
    out.u16(g.originYCode);
    out.u8(g.colsCode);
    out.u8(g.rowsCode);
    out.i8(g.perspectiveXCode);
    out.i8(g.perspectiveYCode);
    out.u8(g.dark);
    out.u8(g.light);
    out.u8(g.softnessCode);
    out.u8(g.cameraWCode);
    out.u16(std::uint16_t(g.corners.size()));
    for (const cv::Point2f& p : g.corners) {
        if (g.flags & GridInput::kRawCorners) {
            out.f32(p.x);
            out.f32(p.y);
        } else {
            out.i16(grid_input_detail::floatToFixed(p.x));
            out.i16(grid_input_detail::floatToFixed(p.y));
            out.u32(0);
        }
    }
    out.bytes.insert(out.bytes.end(), g.rest.begin(), g.rest.end());
    return out.bytes;
}

// The picture handed to buildFromEntry.
inline cv::Mat renderGridPicture(const GridInput& g)
{
    const int width = g.width(), height = g.height();
    cv::Mat bgr(height, width, CV_8UC3);
    const std::vector<std::uint8_t>& rest = g.rest;
    if (g.flags & GridInput::kRawPixels) {
        std::size_t k = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c, ++k)
                    bgr.at<cv::Vec3b>(y, x)[c] = rest.empty() ? 0 : rest[k % rest.size()];
    } else {
        const cv::Matx33d pictureToBoard = g.boardToPicture().inv();
        const double squarePx = g.squarePx(), softness = g.softnessPx();
        const double mid = 0.5 * (g.dark + g.light), half = 0.5 * (g.light - g.dark);
        std::size_t k = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const cv::Vec3d b = pictureToBoard * cv::Vec3d(x, y, 1.0);
                const double u = b[0] / b[2], v = b[1] / b[2];
                double value = g.light;  // paper around the squares
                if (b[2] > 0.0 && u >= 0.0 && v >= 0.0 && u <= g.cols() && v <= g.rows())
                    value = mid - half * scenes::squareWave(u, squarePx, softness) *
                                      scenes::squareWave(v, squarePx, softness);
                for (int c = 0; c < 3; ++c, ++k) {
                    const int offset = k < rest.size() ? std::int8_t(rest[k]) : 0;
                    bgr.at<cv::Vec3b>(y, x)[c] = scenes::toGrey(value + offset);
                }
            }
    }

    cv::Mat typed;
    switch (g.pictureType()) {
    case CV_8UC1:
        cv::extractChannel(bgr, typed, 0);
        break;
    case CV_8UC4: {
        const cv::Mat alpha(height, width, CV_8UC1, cv::Scalar(255));
        std::vector<cv::Mat> planes;
        cv::split(bgr, planes);
        planes.push_back(alpha);
        cv::merge(planes, typed);
        break;
    }
    case CV_16UC3:
        bgr.convertTo(typed, CV_16UC3, 257.0);
        break;
    default:
        typed = bgr;
    }
    if (!(g.flags & GridInput::kInsideLarger))
        return typed;
    // Rows that do not follow each other in memory, as a cropped picture has.
    cv::Mat larger(height + 2, width + 3, typed.type(), cv::Scalar::all(7));
    const cv::Mat window = larger(cv::Rect(1, 1, width, height));
    typed.copyTo(window);
    return window;
}
