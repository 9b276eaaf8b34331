// Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/:
//
//   cmake --build build-fuzz --target make_seeds
//   build-fuzz/bin/make_seeds fuzz/corpus
//
// The output is the same on every run. Chessboard and corner seeds are checked
// here to reach an accepted grid or fit, the pictures to decode, and the
// header-only pictures to state a size over fuzz_picture's limit, so that the
// fuzzer starts from inputs that go all the way through.

#include "CornerInput.h"
#include "GridInput.h"

#include "fov/CornerPatch.h"
#include "fov/GridImage.h"
#include "imageset/PictureHeader.h"

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

std::string g_root;

void fail(const std::string& message)
{
    std::fprintf(stderr, "make_seeds: %s\n", message.c_str());
    std::exit(1);
}

void writeSeed(const std::string& target, const std::string& name,
               const std::vector<std::uint8_t>& bytes)
{
    const std::string folder = g_root + "/" + target;
    mkdir(g_root.c_str(), 0777);
    mkdir(folder.c_str(), 0777);
    const std::string path = folder + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0)
        fail("cannot write " + path);
    std::printf("%-60s %6zu bytes\n", path.c_str(), bytes.size());
}

std::vector<std::uint8_t> textBytes(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Small offsets, the same on every run: sensor noise on a drawn picture.
std::vector<std::uint8_t> noiseBytes(std::size_t count, std::uint32_t seed, int amplitude)
{
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t state = seed;
    for (std::uint8_t& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = std::uint8_t(std::int8_t(int((state >> 24) % (2 * amplitude + 1)) - amplitude));
    }
    return bytes;
}

// ---- settings: tokens a params.txt could start with

void settingsSeeds()
{
    const char* tokens[] = {
        "5,8,26.000000,0",  "4,5,0.125000,1",          "7,6,1e-310,1",   "-3,2147483647,1e308,1",
        "5,8,0x1.8p3,1",    "5,8,26e+,1",              " 5,\t8, 26,1",   "5,8,nan,1",
        "5,8,inf,1",        "99999999999,8,26,1",      "5;8;26;1",       "",
    };
    int index = 0;
    for (const char* token : tokens)
        writeSeed("fuzz_settings", "token-" + std::to_string(index++), textBytes(token));
    // The C library stops at a NUL byte inside the token.
    writeSeed("fuzz_settings", "token-embedded-nul", textBytes(std::string("5,8\0,26,1", 9)));
}

// ---- grid: drawn chessboards with their corners

GridInput board(int width, int height, double squarePx, int angleCode, double originX,
                double originY, int cols, int rows)
{
    GridInput g;
    g.flags = GridInput::kFound;
    g.widthCode = std::uint8_t(width - 8);
    g.heightCode = std::uint8_t(height - 8);
    g.squareCode = std::uint8_t(std::lround((squarePx - 4.0) * 8.0));
    g.angleCode = std::int8_t(angleCode);
    g.originXCode = std::uint16_t(std::lround(originX * 256.0));
    g.originYCode = std::uint16_t(std::lround(originY * 256.0));
    g.colsCode = std::uint8_t(cols - 2);
    g.rowsCode = std::uint8_t(rows - 2);
    if (g.width() != width || g.height() != height || g.cols() != cols || g.rows() != rows)
        fail("board outside the input's range");
    return g;
}

void writeGridSeed(const std::string& name, const GridInput& input, bool mustBuild)
{
    const std::vector<std::uint8_t> bytes = encodeGridInput(input);
    const GridInput decoded = decodeGridInput(bytes.data(), bytes.size());
    GridImage grid;
    const bool built =
        grid.buildFromEntry(renderGridPicture(decoded), decoded.corners,
                            (decoded.flags & GridInput::kFound) != 0);
    if (mustBuild && !built)
        fail("grid seed " + name + " does not build a grid");
    if (mustBuild && grid.corners.size() < decoded.trueCorners().size() / 2)
        fail("grid seed " + name + " builds only " + std::to_string(grid.corners.size()) +
             " corners");
    writeSeed("fuzz_grid", name, bytes);
}

void gridSeeds()
{
    // Square, slightly turned, every corner as the detector would give it.
    GridInput plain = board(120, 100, 14.0, 10, 14.0, 12.0, 7, 5);
    plain.corners = plain.trueCorners();
    writeGridSeed("board-7x5", plain, true);

    // Turned the other way, in perspective, with a little noise on the first rows.
    GridInput tilted = board(160, 150, 15.0, -25, 22.0, 48.0, 8, 6);
    tilted.perspectiveXCode = 20;
    tilted.perspectiveYCode = -15;
    tilted.corners = tilted.trueCorners();
    tilted.rest = noiseBytes(1500, 7, 6);
    writeGridSeed("board-8x6-perspective", tilted, true);

    // Corners as raw floats, a few pixels off, and then the values a detector
    // should never hand on: duplicates, NaN, infinities, far outside.
    GridInput raw = board(100, 90, 12.0, 0, 18.0, 15.0, 6, 5);
    raw.flags |= GridInput::kRawCorners;
    raw.corners = raw.trueCorners();
    for (std::size_t i = 0; i < raw.corners.size(); ++i)
        raw.corners[i] += cv::Point2f(0.3f * float(i % 3) - 0.3f, 0.2f * float(i % 2));
    raw.corners.push_back(raw.corners[3]);
    raw.corners.push_back({std::nanf(""), 40.0f});
    raw.corners.push_back({INFINITY, -INFINITY});
    raw.corners.push_back({3e38f, -3e38f});
    raw.corners.push_back({-500.0f, 1e-40f});
    writeGridSeed("board-6x5-raw-corners", raw, true);

    // A window into a larger picture, light squares darker than the dark ones.
    GridInput inverted = board(110, 110, 13.0, 40, 30.0, 12.0, 6, 7);
    inverted.flags |= GridInput::kInsideLarger;
    std::swap(inverted.dark, inverted.light);
    inverted.corners = inverted.trueCorners();
    writeGridSeed("board-6x7-window-inverted", inverted, true);

    // Not found, not BGR: the quick refusals.
    GridInput notFound = plain;
    notFound.flags = 0;
    writeGridSeed("board-not-found", notFound, false);
    GridInput grey = plain;
    grey.flags |= 1 << GridInput::kTypeShift;
    writeGridSeed("board-grey-picture", grey, false);
}

// ---- corner: drawn X-junctions and starting parameters

CornerInput junction(int side, int width, int height, double x, double y, int angle0Code,
                     int angle1Code)
{
    CornerInput c;
    c.sideCode = std::uint8_t(side - 4);
    c.widthCode = std::uint8_t(width - 1);
    c.heightCode = std::uint8_t(height - 1);
    c.centreXCode = std::uint16_t(std::lround(x * 512.0));
    c.centreYCode = std::uint16_t(std::lround(y * 512.0));
    c.angle0Code = std::uint8_t(angle0Code);
    c.angle1Code = std::uint8_t(angle1Code);
    return c;
}

// A start near the drawn corner: off by a fraction of a pixel, the edges
// within a few degrees, mid grey and a typical contrast.
void startNear(CornerInput& c, double dx, double dy, int sign)
{
    // The quantised codes of CornerInput::parameters(): positions in 1/512
    // pixel, angles in 1/64 of pi (the scene's are in 1/128), gains in 1/8.
    const double x = c.centreXCode / 512.0 + dx, y = c.centreYCode / 512.0 + dy;
    c.parameterBits[0] = std::uint16_t(std::lround(x * 512.0));
    c.parameterBits[1] = std::uint16_t(std::lround(y * 512.0));
    c.parameterBits[2] = std::uint16_t(std::int16_t(c.angle0Code / 2 + 1));
    c.parameterBits[3] = std::uint16_t(std::int16_t(c.angle1Code / 2));
    c.parameterBits[4] = std::uint16_t((c.dark + c.light) / 2);
    c.parameterBits[5] = std::uint16_t(std::int16_t(sign * 8 * (c.light - c.dark) / 2));
}

void writeCornerSeed(const std::string& name, const CornerInput& input, bool mustFit)
{
    const std::vector<std::uint8_t> bytes = encodeCornerInput(input);
    const CornerInput decoded = decodeCornerInput(bytes.data(), bytes.size());
    CornerParams params = decoded.parameters();
    CornerPatch patch(decoded.side());
    const bool accepted = patch.refine(params, renderCornerPicture(decoded));
    if (mustFit && !accepted)
        fail("corner seed " + name + " is not accepted");
    writeSeed("fuzz_corner", name, bytes);
}

void cornerSeeds()
{
    CornerInput plain = junction(20, 40, 40, 19.3, 20.6, 10, 74);
    startNear(plain, 0.4, -0.3, 1);
    writeCornerSeed("corner-20", plain, true);

    CornerInput small = junction(4, 14, 12, 6.6, 5.4, 120, 56);
    startNear(small, -0.2, 0.2, -1);
    small.rest = noiseBytes(14 * 12, 3, 4);
    writeCornerSeed("corner-4-noisy", small, true);

    CornerInput wide = junction(40, 64, 52, 31.0, 25.5, 30, 90);
    startNear(wide, 0.5, 0.5, 1);
    writeCornerSeed("corner-40", wide, true);

    CornerInput notFinite = plain;
    notFinite.flags = 1 | 8;  // x and angle1 as raw doubles
    const double nan = std::nan(""), inf = INFINITY;
    std::memcpy(&notFinite.parameterBits[0], &nan, sizeof nan);
    std::memcpy(&notFinite.parameterBits[3], &inf, sizeof inf);
    writeCornerSeed("corner-not-finite", notFinite, false);

    CornerInput atBorder = junction(20, 30, 30, 5.0, 25.0, 0, 64);
    startNear(atBorder, 0.0, 0.0, 1);
    writeCornerSeed("corner-at-border", atBorder, false);

    CornerInput raw = junction(12, 24, 20, 0, 0, 0, 0);
    raw.flags = CornerInput::kRawPixels;
    startNear(raw, 11.5, 10.0, 1);
    raw.rest = noiseBytes(24 * 20, 11, 127);
    writeCornerSeed("corner-raw-pixels", raw, false);
}

// ---- picture: tiny real files and header-only files that claim a huge size

std::uint32_t crc32(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBig(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

void putLittle(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

enum Extension : std::uint8_t { kJpg = 0, kPng = 1, kBmp = 2, kTif = 3 };

void writePictureSeed(const std::string& name, Extension extension,
                      const std::vector<std::uint8_t>& file, bool bomb)
{
    // Checked through a real file, as fuzz_picture reads it.
    const char* const suffixes[4] = {".jpg", ".png", ".bmp", ".tif"};
    const std::string probe = g_root + "/probe" + suffixes[extension];
    FILE* f = std::fopen(probe.c_str(), "wb");
    if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0)
        fail("cannot write " + probe);
    const std::optional<PictureDimensions> stated = readPictureDimensions(probe);
    const cv::Mat decoded = bomb ? cv::Mat() : cv::imread(probe, cv::IMREAD_COLOR);
    std::remove(probe.c_str());
    if (bomb && !(stated && stated->pixels() > (std::uint64_t(1) << 20)))
        fail("picture seed " + name + " does not state a size over the limit");
    if (!bomb && (decoded.empty() || !stated))
        fail("picture seed " + name + " does not decode, or states no size");

    std::vector<std::uint8_t> bytes{std::uint8_t(extension)};
    bytes.insert(bytes.end(), file.begin(), file.end());
    writeSeed("fuzz_picture", name, bytes);
}

std::vector<std::uint8_t> encoded(const char* extension, const cv::Mat& picture,
                                  const std::vector<int>& options = {})
{
    std::vector<std::uint8_t> bytes;
    if (!cv::imencode(extension, picture, bytes, options))
        fail(std::string("cannot encode ") + extension);
    return bytes;
}

// 16 x 12, not square, so that a decoder that swaps the sides is seen.
cv::Mat smallPicture()
{
    cv::Mat picture(12, 16, CV_8UC3);
    for (int y = 0; y < picture.rows; ++y)
        for (int x = 0; x < picture.cols; ++x)
            picture.at<cv::Vec3b>(y, x) = cv::Vec3b(std::uint8_t(x * 16), std::uint8_t(y * 20),
                                                     std::uint8_t(((x / 4 + y / 4) % 2) * 200));
    return picture;
}

void pictureSeeds()
{
    const cv::Mat picture = smallPicture();
    const std::vector<std::uint8_t> jpeg = encoded(".jpg", picture, {cv::IMWRITE_JPEG_QUALITY, 40});
    writePictureSeed("small.jpg", kJpg, jpeg, false);
    writePictureSeed("small.png", kPng, encoded(".png", picture), false);
    writePictureSeed("small.bmp", kBmp, encoded(".bmp", picture), false);
    writePictureSeed("small.tif", kTif, encoded(".tif", picture), false);
    cv::Mat grey;
    cv::extractChannel(picture, grey, 1);
    writePictureSeed("small-grey.png", kPng, encoded(".png", grey), false);
    writePictureSeed("small-grey.tif", kTif, encoded(".tif", grey), false);

    // The same JPEG with an Exif block that asks for a quarter turn.
    std::vector<std::uint8_t> exif = {0xff, 0xe1};
    std::vector<std::uint8_t> body = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    putLittle(body, 1, 2);       // one entry
    putLittle(body, 0x0112, 2);  // Orientation
    putLittle(body, 3, 2);       // SHORT
    putLittle(body, 1, 4);
    putLittle(body, 6, 4);       // turned 90 degrees clockwise
    putLittle(body, 0, 4);       // no next directory
    putBig(exif, std::uint32_t(body.size() + 2), 2);
    exif.insert(exif.end(), body.begin(), body.end());
    std::vector<std::uint8_t> turned(jpeg.begin(), jpeg.begin() + 2);
    turned.insert(turned.end(), exif.begin(), exif.end());
    turned.insert(turned.end(), jpeg.begin() + 2, jpeg.end());
    writePictureSeed("small-exif-turned.jpg", kJpg, turned, false);

    constexpr std::uint32_t huge = 30000;  // 900 megapixels

    // PNG: signature, IHDR with its CRC, IEND.
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> ihdr = {'I', 'H', 'D', 'R'};
    putBig(ihdr, huge, 4);
    putBig(ihdr, huge, 4);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    putBig(png, 13, 4);
    png.insert(png.end(), ihdr.begin(), ihdr.end());
    putBig(png, crc32(ihdr.data(), ihdr.size()), 4);
    putBig(png, 0, 4);
    const std::uint8_t iend[4] = {'I', 'E', 'N', 'D'};
    png.insert(png.end(), iend, iend + 4);
    putBig(png, crc32(iend, 4), 4);
    writePictureSeed("bomb.png", kPng, png, true);

    // JPEG: start of image, a baseline frame header, end of image.
    std::vector<std::uint8_t> jpg = {0xff, 0xd8, 0xff, 0xc0, 0, 17, 8};
    putBig(jpg, huge, 2);
    putBig(jpg, huge, 2);
    jpg.insert(jpg.end(), {3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 0xff, 0xd9});
    writePictureSeed("bomb.jpg", kJpg, jpg, true);

    // BMP: file header and info header, no pixels.
    std::vector<std::uint8_t> bmp = {'B', 'M'};
    putLittle(bmp, 54, 4);
    putLittle(bmp, 0, 4);
    putLittle(bmp, 54, 4);
    putLittle(bmp, 40, 4);
    putLittle(bmp, huge, 4);
    putLittle(bmp, huge, 4);
    putLittle(bmp, 1, 2);
    putLittle(bmp, 24, 2);
    for (int i = 0; i < 6; ++i)
        putLittle(bmp, 0, 4);
    writePictureSeed("bomb.bmp", kBmp, bmp, true);

    // TIFF: one directory of a grey, uncompressed strip picture, no strip.
    std::vector<std::uint8_t> tif = {'I', 'I', 42, 0};
    putLittle(tif, 8, 4);
    const std::uint32_t entries[][3] = {
        {256, 4, huge}, {257, 4, huge}, {258, 3, 8},  {259, 3, 1},
        {262, 3, 1},    {273, 4, 0},    {278, 4, huge}, {279, 4, huge * huge},
    };
    putLittle(tif, std::uint32_t(std::size(entries)), 2);
    for (const auto& entry : entries) {
        putLittle(tif, entry[0], 2);
        putLittle(tif, entry[1], 2);
        putLittle(tif, 1, 4);
        putLittle(tif, entry[2], entry[1] == 3 ? 2 : 4);
        if (entry[1] == 3)
            putLittle(tif, 0, 2);
    }
    putLittle(tif, 0, 4);
    writePictureSeed("bomb.tif", kTif, tif, true);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds CORPUS_FOLDER\n");
        return 2;
    }
    g_root = argv[1];
    settingsSeeds();
    gridSeeds();
    cornerSeeds();
    pictureSeeds();
    return 0;
}
