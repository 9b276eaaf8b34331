#pragma once

// What fuzz_corner reads from its bytes, and how make_seeds writes it.
//
// Layout, from the first byte:
//   side                 u8   window side 4 + code % 37
//   width, height        u8   picture 1 + code % 96 pixels each
//   flags                u8   bits 0-5: parameter k is a raw double; bit 6 raw pixels
//   parameters           6 x 8 bytes, x y angle0 angle1 mean gain: a raw double, or
//                             from the first two bytes a position in 1/512 pixel,
//                             an angle in 1/64 of pi, a grey level, a gain
//   scene: centre x u16, centre y u16, angle0 u8, angle1 u8, dark u8, light u8, softness u8
//   the rest             raw pixels (repeated to fill the picture), or a signed
//                        offset per pixel added to the drawn corner

#include "FuzzBytes.h"
#include "Scenes.h"

#include "fov/CornerPatch.h"
#include "fov/ImageBuffer.h"

#include <cstdint>
#include <cstring>
#include <vector>

struct CornerInput {
    enum Flag : std::uint8_t { kRawPixels = 64 };

    std::uint8_t sideCode = 16, widthCode = 0, heightCode = 0, flags = 0;
    std::uint64_t parameterBits[6] = {};
    std::uint16_t centreXCode = 0, centreYCode = 0;
    std::uint8_t angle0Code = 0, angle1Code = 64;
    std::uint8_t dark = 30, light = 220, softnessCode = 16;
    std::vector<std::uint8_t> rest;

    int side() const { return 4 + sideCode % 37; }
    int width() const { return 1 + widthCode % 96; }
    int height() const { return 1 + heightCode % 96; }
    double sceneAngle(std::uint8_t code) const { return code * CV_PI / 128.0; }

    CornerParams parameters() const
    {
        double values[6];
        for (int k = 0; k < 6; ++k) {
            if (flags & (1u << k)) {
                std::memcpy(&values[k], &parameterBits[k], sizeof(double));
                continue;
            }
            const std::uint16_t low = std::uint16_t(parameterBits[k] & 0xffff);
            switch (k) {
            case 0:
            case 1:
                values[k] = low / 512.0;
                break;
            case 2:
            case 3:
                values[k] = std::int16_t(low) * CV_PI / 64.0;
                break;
            case 4:
                values[k] = low & 0xff;
                break;
            default:
                values[k] = std::int16_t(low) / 8.0;
            }
        }
        CornerParams p;
        p.x = values[0];
        p.y = values[1];
        p.edgeAngles[0] = values[2];
        p.edgeAngles[1] = values[3];
        p.mean = values[4];
        p.gain = values[5];
        return p;
    }
};

inline CornerInput decodeCornerInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    CornerInput c;
    c.sideCode = in.u8();
    c.widthCode = in.u8();
    c.heightCode = in.u8();
    c.flags = in.u8();
    for (std::uint64_t& bits : c.parameterBits) {
        const std::uint64_t low = in.u32();
        bits = low | (std::uint64_t(in.u32()) << 32);
    }
    c.centreXCode = in.u16();
    c.centreYCode = in.u16();
    c.angle0Code = in.u8();
    c.angle1Code = in.u8();
    c.dark = in.u8();
    c.light = in.u8();
    c.softnessCode = in.u8();
    c.rest.assign(in.rest(), in.rest() + in.remaining());
    return c;
}

inline std::vector<std::uint8_t> encodeCornerInput(const CornerInput& c)
{
    ByteWriter out;
    out.u8(c.sideCode);
    out.u8(c.widthCode);
    out.u8(c.heightCode);
    out.u8(c.flags);
    for (std::uint64_t bits : c.parameterBits) {
        out.u32(std::uint32_t(bits & 0xffffffffu));
        out.u32(std::uint32_t(bits >> 32));
    }
    out.u16(c.centreXCode);
    out.u16(c.centreYCode);
    out.u8(c.angle0Code);
    out.u8(c.angle1Code);
    out.u8(c.dark);
    out.u8(c.light);
    out.u8(c.softnessCode);
    out.bytes.insert(out.bytes.end(), c.rest.begin(), c.rest.end());
    return out.bytes;
}

inline ImageBuffer<std::uint8_t> renderCornerPicture(const CornerInput& c)
{
    ImageBuffer<std::uint8_t> grey(c.width(), c.height());
    const std::vector<std::uint8_t>& rest = c.rest;
    const cv::Vec2d centre(c.centreXCode / 512.0, c.centreYCode / 512.0);
    const double softness = 0.25 + c.softnessCode / 32.0;
    std::size_t k = 0;
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x, ++k) {
            if (c.flags & CornerInput::kRawPixels) {
                grey(x, y) = rest.empty() ? 0 : rest[k % rest.size()];
                continue;
            }
            const double value =
                scenes::xJunction(cv::Vec2d(x, y), centre, c.sceneAngle(c.angle0Code),
                                  c.sceneAngle(c.angle1Code), c.dark, c.light, softness);
            const int offset = k < rest.size() ? std::int8_t(rest[k]) : 0;
            grey(x, y) = scenes::toGrey(value + offset);
        }
    return grey;
}
