#include "capture/Detection.h"
#include "imageset/ImageSet.h"
#include "imageset/PictureHeader.h"
#include "tests/support/PictureFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

std::string encoded(const std::string& extension, const cv::Mat& picture)
{
    std::vector<uchar> bytes;
    cv::imencode(extension, picture, bytes);
    return std::string(bytes.begin(), bytes.end());
}

cv::Mat noisePicture(int width, int height)
{
    cv::Mat picture(height, width, CV_8UC3);
    cv::randu(picture, 0, 255);
    return picture;
}

// Rows stored top-down, which the info header says with a negative height.
std::string topDownBmp(const cv::Mat& picture)
{
    cv::Mat flipped;
    cv::flip(picture, flipped, 0);
    std::string bytes = encoded(".bmp", flipped);
    const std::int32_t height = -picture.rows;
    for (int i = 0; i < 4; ++i)
        bytes[22 + i] = static_cast<char>(static_cast<std::uint32_t>(height) >> (8 * i));
    return bytes;
}

}  // namespace

TEST(HasImageExtension, AcceptsOnlyTheEightEndings)
{
    const struct {
        const char* name;
        bool expected;
    } cases[] = {
        {"a.jpg", true},  {"a.JPG", true},   {"a.bmp", true},   {"a.BMP", true},  {"a.png", true},
        {"a.PNG", true},  {"a.tif", true},   {"a.TIF", true},   {"a.Jpg", false}, {"a.jpeg", false},
        {"a.tiff", false}, {".png", false},  {"png", false},    {"apng", false},  {"a_png", false},
        {"x.y.png", true}, {"a.png ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HasImageExtension(c.name), c.expected) << c.name;
}

TEST(DisplaySize, FitsInto960By720KeepingTheShape)
{
    const struct {
        cv::Size picture, expected;
    } cases[] = {
        {{1920, 1080}, {960, 540}}, {{1000, 2000}, {360, 720}}, {{960, 720}, {960, 720}},
        {{640, 480}, {640, 480}},   {{1920, 1440}, {960, 720}}, {{4000, 2}, {960, 1}},
        {{2, 4000}, {1, 720}},      {{961, 10}, {960, 9}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(displaySize(c.picture), c.expected) << c.picture;
}

TEST(GridShape, NeedsOneOddSideAndTwoSquaresEach)
{
    const struct {
        int rows, cols;
        bool expected;
    } cases[] = {
        {5, 8, true}, {4, 5, true}, {2, 3, true}, {6, 8, false}, {5, 7, false},
        {1, 8, false}, {0, 0, false}, {-3, 4, false}, {641, 2, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isGridShapeValid(c.rows, c.cols), c.expected) << c.rows << " x " << c.cols;
}

TEST(PatternPicture, FiveByEightHasSquaresOf80InsideAWhiteMarginOfOneSquare)
{
    const cv::Mat pattern = makePatternPicture(5, 8);
    ASSERT_EQ(pattern.size(), cv::Size(640, 448));
    ASSERT_EQ(pattern.type(), CV_8UC3);
    const cv::Vec3b black(0, 0, 0), white(255, 255, 255);
    const auto at = [&](int x, int y) { return pattern.at<cv::Vec3b>(y, x); };
    // The margin: the ring one square wide is white throughout.
    for (const cv::Rect strip : {cv::Rect(0, 0, 640, 64), cv::Rect(0, 384, 640, 64), cv::Rect(0, 0, 64, 448),
                                 cv::Rect(576, 0, 64, 448)}) {
        double darkest = 0;
        cv::minMaxLoc(pattern(strip).reshape(1), &darkest);
        EXPECT_EQ(darkest, 255) << strip;
    }
    // The board: top-left square black, colours alternating, corners exact.
    EXPECT_EQ(at(64, 64), black);
    EXPECT_EQ(at(127, 127), black);
    EXPECT_EQ(at(63, 64), white);
    EXPECT_EQ(at(64, 63), white);
    EXPECT_EQ(at(128, 64), white);
    EXPECT_EQ(at(64, 128), white);
    EXPECT_EQ(at(128, 128), black);
    EXPECT_EQ(at(575, 383), white);  // row 4, column 7: odd sum
    EXPECT_EQ(at(511, 383), black);  // row 4, column 6
    cv::Mat grey;
    cv::cvtColor(pattern, grey, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(cv::countNonZero(grey == 0), 20 * 64 * 64);  // half of the 40 squares, whole
}

TEST(PatternPicture, SquareSideDependsOnTheBoardOnlyAndNothingBelowOnePixel)
{
    const struct {
        int rows, cols;
        cv::Size expected;
    } cases[] = {
        {5, 8, {640, 448}}, {8, 5, {448, 640}}, {4, 5, {637, 546}}, {638, 3, {5, 640}},
        {639, 2, {0, 0}},   {0, 5, {0, 0}},     {5, -1, {0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(makePatternPicture(c.rows, c.cols).size(), c.expected) << c.rows << " x " << c.cols;
}

// The pattern as a camera sees it on a monitor: the screen's black (grey 20)
// is the black of the squares and of the dark desktop around the window, with
// a little sensor noise. The bare board, cut out of the same picture, melts
// into the desktop; on a desktop a few levels lighter than its squares the
// detector still finds it, so the test keeps the two at one level.
TEST(PatternPicture, IsFoundOnADarkScreenWhereTheBareBoardIsNot)
{
    const auto onScreen = [](const cv::Mat& shown) {
        cv::Mat screen(1080, 1920, CV_8UC3, cv::Scalar::all(20));
        cv::Mat lit;
        shown.convertTo(lit, -1, 215.0 / 255.0, 20);
        lit.copyTo(screen(cv::Rect(cv::Point(431, 227), shown.size())));
        cv::Mat noise(screen.size(), CV_16SC3), noisy;
        cv::RNG(7).fill(noise, cv::RNG::NORMAL, 0, 3);
        screen.convertTo(noisy, CV_16SC3);
        noisy += noise;
        noisy.convertTo(screen, CV_8UC3);
        return screen;
    };
    const struct {
        int rows, cols;
    } grids[] = {{5, 8}, {7, 6}, {4, 5}, {9, 6}};
    for (const auto& g : grids) {
        const cv::Mat pattern = makePatternPicture(g.rows, g.cols);
        ASSERT_FALSE(pattern.empty());
        const CornerDetection found = detectChessboardCorners(onScreen(pattern), g.rows, g.cols);
        EXPECT_TRUE(found.found) << g.rows << " x " << g.cols;
        EXPECT_EQ(found.corners.size(), static_cast<size_t>(chessboardPatternSize(g.rows, g.cols).area()));

        const int side = pattern.cols / (g.cols + 2);
        const cv::Mat bare = pattern(cv::Rect(side, side, g.cols * side, g.rows * side));
        EXPECT_FALSE(detectChessboardCorners(onScreen(bare), g.rows, g.cols).found) << g.rows << " x " << g.cols;
    }
}

TEST(ImageFiles, ListsMatchingFilesOnlyAndSkipsWhatDoesNotDecode)
{
    TempDir dir;
    std::vector<uchar> encoded;
    ASSERT_TRUE(cv::imencode(".png", cv::Mat(8, 10, CV_8UC3, cv::Scalar(10, 20, 30)), encoded));
    for (const char* name : {"a.JPG", "b.Jpg", "c.jpeg", "d.png"})
        writeBytes(dir.file(name), std::string(encoded.begin(), encoded.end()));
    ASSERT_EQ(mkdir(dir.file("e.png").c_str(), 0755), 0);
    writeBytes(dir.file("x.png"), "not a picture");
    writeBytes(dir.file("empty.bmp"), "");

    EXPECT_EQ(listImageFiles(dir.path()),
              (std::vector<std::string>{"a.JPG", "d.png", "empty.bmp", "x.png"}));
    EXPECT_FALSE(readPicture(dir.file("a.JPG")).picture.empty());
    EXPECT_TRUE(readPicture(dir.file("x.png")).picture.empty());
    EXPECT_TRUE(readPicture(dir.file("empty.bmp")).picture.empty());
    EXPECT_TRUE(readPicture(dir.file("missing.png")).picture.empty());
    EXPECT_TRUE(listImageFiles(dir.file("no-such-folder")).empty());
}

TEST(ImageFiles, GreyAndSixteenBitPicturesLoadAsEightBitColour)
{
    TempDir dir;
    ASSERT_TRUE(cv::imwrite(dir.file("grey.png"), cv::Mat(6, 7, CV_8UC1, cv::Scalar(100))));
    ASSERT_TRUE(cv::imwrite(dir.file("deep.png"), cv::Mat(6, 7, CV_16UC3, cv::Scalar(65535, 0, 256))));
    for (const char* name : {"grey.png", "deep.png"}) {
        const cv::Mat loaded = readPicture(dir.file(name)).picture;
        EXPECT_EQ(loaded.type(), CV_8UC3) << name;
        EXPECT_EQ(loaded.size(), cv::Size(7, 6)) << name;
    }
}

TEST(ImageFiles, TruncatedPictureIsSkipped)
{
    TempDir dir;
    const cv::Mat picture(60, 80, CV_8UC3, cv::Scalar(1, 2, 3));
    std::vector<uchar> encoded;
    ASSERT_TRUE(cv::imencode(".png", picture, encoded));
    writeBytes(dir.file("cut.png"), std::string(encoded.begin(), encoded.begin() + encoded.size() / 2));
    EXPECT_TRUE(readPicture(dir.file("cut.png")).picture.empty());
}

TEST(AtomicPictureWrite, ReplacesWholeOrLeavesTheOldFile)
{
    TempDir dir;
    const std::string path = dir.file("board 보드.png");
    writeBytes(path, "old contents");
    const cv::Mat picture(5, 6, CV_8UC3, cv::Scalar(7, 8, 9));

    EXPECT_FALSE(writePictureAtomically(path, cv::Mat()));
    EXPECT_EQ(readBytes(path), "old contents");
    EXPECT_FALSE(writePictureAtomically(dir.file("x.unknownformat"), picture));
    EXPECT_FALSE(writePictureAtomically(dir.file("no-such-folder/a.png"), picture));

    ASSERT_TRUE(writePictureAtomically(path, picture));
    const cv::Mat back = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.size(), picture.size());
    EXPECT_EQ(cv::norm(back, picture, cv::NORM_INF), 0.0);
    // Nothing but the two files the test made is left in the folder.
    EXPECT_EQ(std::system(("test $(ls -A '" + dir.path() + "' | wc -l) -eq 1").c_str()), 0);
}

// Each failure says why in the system's words. The situations fail for root
// too, since the tests may run as root where permissions are no obstacle.
TEST(AtomicPictureWrite, SaysWhyItFailed)
{
    TempDir dir;
    writeBytes(dir.file("plain"), "a regular file");
    ASSERT_EQ(mkdir(dir.file("taken.png").c_str(), 0755), 0);
    const cv::Mat picture(5, 6, CV_8UC3, cv::Scalar(7, 8, 9));
    const struct {
        std::string path;
        cv::Mat picture;
        std::string reason;
    } cases[] = {
        {dir.file("missing/a.png"), picture,
         "cannot create a temporary file in '" + dir.file("missing") + "': " + std::strerror(ENOENT)},
        {dir.file("plain/a.png"), picture,
         "cannot create a temporary file in '" + dir.file("plain") + "': " + std::strerror(ENOTDIR)},
        {dir.file("taken.png"), picture,
         "cannot replace '" + dir.file("taken.png") + "': " + std::strerror(EISDIR)},
        {dir.file("noextension"), picture, "the name has no extension"},
        {dir.file("x.y/noextension"), picture, "the name has no extension"},
        {dir.file("x.unknownformat"), picture, "the picture could not be encoded as .unknownformat"},
        {dir.file("empty.png"), cv::Mat(), "there is no picture to write"},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_FALSE(writePictureAtomically(c.path, c.picture, &reason)) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
    }
    // No temporary is left beside the directory that could not be replaced.
    EXPECT_EQ(std::system(("test $(ls -A '" + dir.path() + "' | wc -l) -eq 2").c_str()), 0);

    std::string reason = "stale";
    EXPECT_TRUE(writePictureAtomically(dir.file("fine.png"), picture, &reason));
    EXPECT_EQ(reason, "");
}

// A write that stops half way reports the write's own error and leaves the
// old file. The file-size limit stands in for a full disk: it fails the write
// for root too, with no file system to fill or mount.
TEST(AtomicPictureWrite, SaysWhyTheDataCouldNotBeWritten)
{
    TempDir dir;
    const std::string path = dir.file("big.bmp");
    writeBytes(path, "old contents");
    const cv::Mat picture(200, 200, CV_8UC3, cv::Scalar(1, 2, 3));  // 120 kB as BMP

    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string reason;
    const bool written = writePictureAtomically(path, picture, &reason);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(reason, std::strerror(EFBIG));
    EXPECT_EQ(readBytes(path), "old contents");
    EXPECT_EQ(std::system(("test $(ls -A '" + dir.path() + "' | wc -l) -eq 1").c_str()), 0);
}

TEST(SavedImagesMessage, CountThenFolderThenEachFailure)
{
    // Reasons that differ are listed a file a line, up to 20.
    std::vector<SaveFailure> many;
    for (int i = 1; i <= 23; ++i)
        many.push_back({"board" + std::to_string(i) + ".png", i % 2 ? "No space left on device" : "File too large"});
    std::string manyLines;
    for (int i = 1; i <= 20; ++i)
        manyLines += "\nboard" + std::to_string(i) + ".png: " + (i % 2 ? "No space left on device" : "File too large");

    const struct {
        int saved;
        std::vector<SaveFailure> failures;
        std::string expected;
    } cases[] = {
        {13, {}, "13 images are saved!\nFolder: /home/x/shots"},
        {0, {}, "0 images are saved!\nFolder: /home/x/shots"},
        {0,
         {{"board03.png", "cannot create a temporary file in '/ro': Permission denied"},
          {"board04.png", "cannot create a temporary file in '/ro': Permission denied"}},
         "0 images are saved!\nFolder: /home/x/shots"
         "\n2 pictures could not be saved: cannot create a temporary file in '/ro': Permission denied"},
        {1, {{"board03.png", "File too large"}},
         "1 images are saved!\nFolder: /home/x/shots\nboard03.png: File too large"},
        {2, many, "2 images are saved!\nFolder: /home/x/shots" + manyLines + "\n... and 3 more"},
        {20, {many.begin(), many.begin() + 20}, "20 images are saved!\nFolder: /home/x/shots" + manyLines},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describeSavedImages(c.saved, "/home/x/shots", c.failures), c.expected);
}

// The size read from the header must be the one the decoder then produces,
// for every format whose header is read: otherwise the budget judges a
// different picture from the one that would be decoded.
TEST(PictureBudget, HeadersStateTheSizeTheDecoderProduces)
{
    TempDir dir;
    const cv::Mat picture = noisePicture(37, 23);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a.jpg", encoded(".jpg", picture)},
        {"a.png", encoded(".png", picture)},
        {"a.bmp", encoded(".bmp", picture)},
        {"topdown.bmp", topDownBmp(picture)},
        {"lib.tif", encoded(".tif", picture)},
        {"a.tif", greyTiff(37, 23, false)},
        {"big.tif", greyTiff(37, 23, true)},
    };
    for (const auto& c : cases) {
        writeBytes(dir.file(c.name), c.bytes);
        const std::optional<PictureDimensions> stated = readPictureDimensions(dir.file(c.name));
        ASSERT_TRUE(stated.has_value()) << c.name;
        EXPECT_EQ(stated->width, 37u) << c.name;
        EXPECT_EQ(stated->height, 23u) << c.name;
        const LoadedPicture loaded = readPicture(dir.file(c.name));
        EXPECT_FALSE(loaded.overBudget) << c.name;
        EXPECT_EQ(loaded.picture.size(), cv::Size(37, 23)) << c.name;
        // The budget's edge: exactly as many pixels as allowed loads, one
        // more than allowed does not.
        EXPECT_FALSE(readPicture(dir.file(c.name), 37 * 23).picture.empty()) << c.name;
        EXPECT_TRUE(readPicture(dir.file(c.name), 37 * 23 - 1).overBudget) << c.name;
    }
}

// A few hundred bytes that claim gigapixels: refused from the header, so the
// claimed size is what is reported (the pixel data could not even fill a
// picture of it).
TEST(PictureBudget, BombsAreRefusedFromTheirHeader)
{
    TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
        std::uint64_t width, height;
    } cases[] = {
        {"bomb.jpg", pictureClaimingSize(".jpg", 32767, 32767), 32767, 32767},
        {"bomb.png", pictureClaimingSize(".png", 16384, 16384), 16384, 16384},
        {"bomb.bmp", pictureClaimingSize(".bmp", 30000, 30000), 30000, 30000},
        {"bomb.tif", greyTiff(100000, 100000, false, 4096), 100000, 100000},
        {"bigbomb.tif", greyTiff(4000000000u, 4000000000u, true, 4096), 4000000000u, 4000000000u},
        // Just over the default: 8001 x 8000 = 64008000 pixels.
        {"edge.png", pictureClaimingSize(".png", 8001, 8000), 8001, 8000},
    };
    for (const auto& c : cases) {
        writeBytes(dir.file(c.name), c.bytes);
        const LoadedPicture loaded = readPicture(dir.file(c.name));
        EXPECT_TRUE(loaded.picture.empty()) << c.name;
        EXPECT_TRUE(loaded.overBudget) << c.name;
        EXPECT_EQ(loaded.width, c.width) << c.name;
        EXPECT_EQ(loaded.height, c.height) << c.name;
    }
}

// The JPEG library finds the frame header by walking the segments: a frame
// header's bytes inside an application segment, fill bytes and stray bytes
// before a marker must not mislead the header reader.
TEST(PictureBudget, JpegFrameIsFoundByWalkingTheSegments)
{
    TempDir dir;
    const std::string plain = encoded(".jpg", noisePicture(37, 23));
    // FF EF: an application segment of 11 bytes holding a frame header that claims 32767 x 32767.
    const std::string decoy("\xFF\xEF\x00\x0B\xFF\xC0\x00\x11\x08\x7F\xFF\x7F\xFF", 13);
    const std::string padded = plain.substr(0, 2) + decoy + std::string("\x12\x34\xFF\xFF", 4) + plain.substr(2);
    writeBytes(dir.file("padded.jpg"), padded);
    const std::optional<PictureDimensions> stated = readPictureDimensions(dir.file("padded.jpg"));
    ASSERT_TRUE(stated.has_value());
    EXPECT_EQ(stated->width, 37u);
    EXPECT_EQ(stated->height, 23u);
    EXPECT_EQ(readPicture(dir.file("padded.jpg")).picture.size(), cv::Size(37, 23));

    // Cut before the frame header: no size, and nothing decodes.
    writeBytes(dir.file("cut.jpg"), padded.substr(0, 2 + decoy.size()));
    EXPECT_FALSE(readPictureDimensions(dir.file("cut.jpg")).has_value());
    const LoadedPicture cut = readPicture(dir.file("cut.jpg"));
    EXPECT_TRUE(cut.picture.empty());
    EXPECT_FALSE(cut.overBudget);
}

// Contents whose header is not read are not decoded: the image library's
// other decoders allocate for the size their header claims before any
// check, so 20 bytes of PNM under a .jpg name took 2.7 GB. A small real PNM
// or WebP under a picture name is skipped like a file that does not decode.
TEST(PictureBudget, OnlyContentsWhoseHeaderIsReadAreDecoded)
{
    TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"really-ppm.png", encoded(".ppm", noisePicture(37, 23))},
        {"really-webp.jpg", encoded(".webp", noisePicture(37, 23))},
        {"claims.jpg", std::string("P6 30000 30000 255\n")},
        {"cut-header.png", encoded(".png", noisePicture(37, 23)).substr(0, 20)},
    };
    for (const auto& c : cases) {
        writeBytes(dir.file(c.name), c.bytes);
        EXPECT_FALSE(readPictureDimensions(dir.file(c.name)).has_value()) << c.name;
        const LoadedPicture loaded = readPicture(dir.file(c.name), UINT64_MAX);
        EXPECT_TRUE(loaded.picture.empty()) << c.name;
        EXPECT_FALSE(loaded.overBudget) << c.name;
    }
}

TEST(LoadProblems, NamesUnreadableAndOversizedPicturesApart)
{
    const SkippedPicture broken{"broken.jpg"};
    const SkippedPicture bomb{"bomb.jpg", true, 32767, 32767};
    const SkippedPicture wide{"wide.tif", true, 100000, 700};
    const struct {
        int pictureFiles;
        std::vector<SkippedPicture> skipped;
        std::uint64_t maxPixels;
        const char* expected;
    } cases[] = {
        {3, {}, kDefaultMaxPixels, ""},
        {0, {}, kDefaultMaxPixels,
         "No picture files in this folder: pictures are files ending in .jpg, .bmp, .png or .tif."},
        {4, {bomb}, kDefaultMaxPixels,
         "1 picture was larger than the limit of 64 megapixels and was skipped:\nbomb.jpg (32767 x 32767)"},
        {5, {broken, bomb, wide}, 1500000,
         "1 file could not be read as a picture and was skipped:\nbroken.jpg\n\n"
         "2 pictures were larger than the limit of 1.5 megapixels and were skipped:\n"
         "bomb.jpg (32767 x 32767)\nwide.tif (100000 x 700)"},
        {2, {broken, bomb}, kDefaultMaxPixels,
         "No picture was loaded: 1 file could not be read as a picture and was skipped:\nbroken.jpg\n\n"
         "1 picture was larger than the limit of 64 megapixels and was skipped:\nbomb.jpg (32767 x 32767)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describeLoadProblems(c.pictureFiles, c.skipped, c.maxPixels), c.expected);
}
