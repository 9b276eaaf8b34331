#include "imageset/ImageSet.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <iterator>

namespace {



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

TEST(PatternPicture, FiveByEightHasBlackTopLeftSquaresOf80)
{
    const cv::Mat pattern = makePatternPicture(5, 8);
    ASSERT_EQ(pattern.size(), cv::Size(640, 400));
    ASSERT_EQ(pattern.type(), CV_8UC3);
    const auto at = [&](int x, int y) { return pattern.at<cv::Vec3b>(y, x); };
    EXPECT_EQ(at(0, 0), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(at(79, 79), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(at(80, 0), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(at(0, 80), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(at(80, 80), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(at(639, 399), cv::Vec3b(255, 255, 255));  // row 4, column 7: odd sum
}

TEST(PatternPicture, TooManySquaresForOnePixelGivesNothing)
{
    EXPECT_TRUE(makePatternPicture(641, 2).empty());
    EXPECT_EQ(makePatternPicture(640, 3).size(), cv::Size(3, 640));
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
    EXPECT_FALSE(readPicture(dir.file("a.JPG")).empty());
    EXPECT_TRUE(readPicture(dir.file("x.png")).empty());
    EXPECT_TRUE(readPicture(dir.file("empty.bmp")).empty());
    EXPECT_TRUE(readPicture(dir.file("missing.png")).empty());
    EXPECT_TRUE(listImageFiles(dir.file("no-such-folder")).empty());
}

TEST(ImageFiles, GreyAndSixteenBitPicturesLoadAsEightBitColour)
{
    TempDir dir;
    ASSERT_TRUE(cv::imwrite(dir.file("grey.png"), cv::Mat(6, 7, CV_8UC1, cv::Scalar(100))));
    ASSERT_TRUE(cv::imwrite(dir.file("deep.png"), cv::Mat(6, 7, CV_16UC3, cv::Scalar(65535, 0, 256))));
    for (const char* name : {"grey.png", "deep.png"}) {
        const cv::Mat loaded = readPicture(dir.file(name));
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
    EXPECT_TRUE(readPicture(dir.file("cut.png")).empty());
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
