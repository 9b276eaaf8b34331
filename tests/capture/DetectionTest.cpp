/*
 * Checks chessboard detection against rendered pictures whose true corner positions are known from
 * the projection. The helpers render a board through a pinhole lens and hand back the picture with
 * its projected corners; the tests run the detector on that picture and compare the two lists
 * index by index. Other tests cover which grid shapes are accepted, how corners are refined when
 * edges are blurred, and which inputs must come back as a miss. Results also go through an
 * ImageEntry, where a hit has to be stored before its corners can be drawn.
 */
#include "capture/Detection.h"

#include "tests/support/ChessboardRender.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <string>

namespace {

// Detected corners on a clean render land this close to the projected truth:
// the detector's sub-pixel step leaves a few hundredths of a pixel, more on
// steeply tilted corners.
constexpr double kCornerTolerancePx = 0.15;

// The same focal length goes into the pose planning and the lens, so the board is projected as it
// was planned. A board that runs out of the picture is reported with EXPECT because gtest's ASSERT
// macros cannot be used in a function that returns a value; the picture is still returned.
ChessboardPicture renderBoard(int gridRows, int gridCols, uint64_t seed)
{
    ChessboardTarget target;
    target.gridRows = gridRows;
    target.gridCols = gridCols;
    RenderOptions options;
    options.blurSigma = 1.0;
    const double focal = 520.0;
    const std::vector<cv::Affine3d> poses =
        boardViewingPoses(target, 1, focal, options.size, seed);
    ChessboardPicture picture =
        renderChessboard(target, pinholeLens(focal, focal, 321.0, 238.0), poses[0], options);
    EXPECT_TRUE(picture.cornersInside);
    return picture;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type come first because cv::norm throws on matrices that differ in either. An
    // infinity norm of zero means that no channel of any pixel differs.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

TEST(DetectableGrid, ShapeRuleAndAtLeastFourSquaresASide)
{
    struct Case {
        int rows, cols;
        bool detectable;
    };
    // An accepted grid has one odd and one even side: a half turn then swaps its colours, so the
    // first corner is unambiguous. 5 x 8 passes, while 6 x 8 and 5 x 7 do not. INT_MIN is there
    // because subtracting one from it to count inner corners would overflow.
    const Case cases[] = {
        {5, 8, true},   {8, 5, true},   {4, 5, true},    {5, 4, true},  {9, 12, true},
        {6, 8, false},  {5, 7, false},  {1, 8, false},   {0, 0, false}, {-5, 8, false},
        {INT_MIN, 8, false},
        // Pass the shape rule, but the detector throws below 3 inner corners a side.
        {2, 3, false},  {3, 8, false},  {3, 4, false},   {4, 3, false}, {2, 5, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isDetectableGrid(c.rows, c.cols), c.detectable) << c.rows << " x " << c.cols;
}

TEST(DetectableGrid, PatternSizeCountsInnerCornersAcrossThenDown)
{
    // Five rows of eight squares meet in four rows of seven inner corners, and cv::Size takes the
    // width first.
    EXPECT_EQ(chessboardPatternSize(5, 8), cv::Size(7, 4));
    EXPECT_EQ(chessboardPatternSize(4, 5), cv::Size(4, 3));
}

TEST(DetectChessboardCorners, FindsEveryInnerCornerInDetectorOrder)
{
    const struct {
        int rows, cols;
    } boards[] = {{5, 8}, {4, 5}, {7, 10}};
    for (const auto& board : boards) {
        SCOPED_TRACE(std::to_string(board.rows) + " x " + std::to_string(board.cols));
        const ChessboardPicture rendered = renderBoard(board.rows, board.cols, 3);
        // Copying a cv::Mat shares its pixels, so only a clone can show later whether the picture
        // was changed.
        const cv::Mat before = rendered.picture.clone();

        const CornerDetection detection =
            detectChessboardCorners(rendered.picture, board.rows, board.cols);

        ASSERT_TRUE(detection.found);
        // The loop below indexes both lists with one counter, so unequal lengths must end the test
        // here. A 5 x 8 board gives 4 * 7 = 28 corners.
        ASSERT_EQ(detection.corners.size(), rendered.corners.size());
        ASSERT_EQ(detection.corners.size(),
                  static_cast<size_t>((board.rows - 1) * (board.cols - 1)));
        // Corners are paired by index, so a full set listed from the wrong end of the board fails
        // too.
        for (size_t i = 0; i < detection.corners.size(); ++i)
            EXPECT_LT(cv::norm(cv::Point2d(detection.corners[i]) - rendered.corners[i]),
                      kCornerTolerancePx)
                << "corner " << i;
        // The drawing goes on a copy of its own, made when it is asked for;
        // the picture is left alone.
        ImageEntry entry;
        // The entry shares the rendered picture's pixels, so drawing in place would show up in the
        // comparison with the clone.
        entry.picture = rendered.picture;
        storeDetection(entry, detection);
        const cv::Mat drawn = cornerPicture(entry);
        EXPECT_TRUE(samePixels(rendered.picture, before));
        ASSERT_EQ(drawn.size(), rendered.picture.size());
        ASSERT_EQ(drawn.type(), CV_8UC3);
        EXPECT_NE(drawn.data, rendered.picture.data);
        EXPECT_FALSE(samePixels(drawn, rendered.picture));
    }
}

// Squares of about 85 pixels in an HD picture, as a phone held close
// records them, with the lens's blur of sigma pixels and, for compressed,
// a strongly compressed JPEG's blocks.
ChessboardPicture largeSquares(double sigma, bool compressed, uint64_t seed)
{
    ChessboardTarget target;
    target.gridRows = 6;
    target.gridCols = 9;
    target.squareSize = 1.0;
    RenderOptions options;
    options.size = cv::Size(1280, 720);
    options.samplesPerSide = 3;
    options.blurSigma = sigma;
    options.noiseSigma = 2.0;
    options.seed = seed;
    const double focal = 1000.0;
    cv::Affine3d pose = boardViewingPoses(target, 1, focal, options.size, seed)[0];
    // With squares of side 1, a square facing the camera at depth z spans focal / z pixels.
    // Scaling the translation to a depth of 1000 / 85, about 11.8, gives the 85 pixels; scaling
    // all three components together keeps the board's origin at the same pixel.
    pose.translation(pose.translation() * (focal / pose.translation()[2] / 85.0));
    ChessboardPicture picture =
        renderChessboard(target, pinholeLens(focal, focal, 639.5, 359.5), pose, options);
    EXPECT_TRUE(picture.cornersInside);
    if (compressed) {
        std::vector<uchar> bytes;
        cv::imencode(".jpg", picture.picture, bytes, {cv::IMWRITE_JPEG_QUALITY, 30});
        // The true corners stay valid, since compression changes pixel values but not the
        // geometry.
        picture.picture = cv::imdecode(bytes, cv::IMREAD_COLOR);
    }
    return picture;
}

double meanErrorPx(const std::vector<cv::Point2f>& corners, const std::vector<cv::Point2d>& truth)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < corners.size(); ++i)
        sum += cv::norm(cv::Point2d(corners[i]) - truth[i]);
    // No corners gives 0.0, which reads as a perfect score, so callers must first make sure that
    // there are some.
    return corners.empty() ? 0.0 : sum / corners.size();
}

TEST(DetectChessboardCorners, LargeSoftCornersAreRefinedWithAWindowScaledToTheSquares)
{
    // The second case is compressed but still expected to count as sharp: JPEG blocks alone must
    // not trigger the wider window.
    const struct {
        double sigma;
        bool compressed;
        bool soft;
    } cases[] = {{0.8, false, false}, {0.8, true, false}, {3.0, true, true}, {4.0, false, true}, {4.0, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("blur " + std::to_string(c.sigma) + (c.compressed ? ", compressed" : ""));
        const ChessboardPicture rendered = largeSquares(c.sigma, c.compressed, 5);
        const CornerDetection detection = detectChessboardCorners(rendered.picture, 6, 9);
        ASSERT_TRUE(detection.found);
        ASSERT_EQ(detection.corners.size(), rendered.corners.size());
        // What the 11 x 11 window alone gives, from the detector's own corners.
        cv::Mat grey;
        cv::cvtColor(rendered.picture, grey, cv::COLOR_BGR2GRAY);
        std::vector<cv::Point2f> small;
        ASSERT_TRUE(cv::findChessboardCorners(grey, cv::Size(8, 5), small,
                                              cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE));
        // OpenCV takes half sizes: 5 means 2 * 5 + 1 = 11 pixels. The corners are refined in
        // place. The sharp cases demand an exact match with this result, so the flags above and
        // the stopping rule here have to agree with the detector's.
        cv::cornerSubPix(grey, small, cv::Size(5, 5), cv::Size(-1, -1),
                         cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.1));
        if (!c.soft) {
            // Sharp edges: exactly the small window's corners.
            EXPECT_LE(detection.edgeRise, kSoftEdgeRisePx);
            EXPECT_EQ(detection.widenedCorners, 0);
            EXPECT_EQ(cv::norm(cv::Mat(detection.corners), cv::Mat(small), cv::NORM_INF), 0.0);
            continue;
        }
        EXPECT_GT(detection.edgeRise, kSoftEdgeRisePx);
        // Every one of the 5 * 8 = 40 corners must be widened, not just the softest.
        EXPECT_EQ(detection.widenedCorners, static_cast<int>(detection.corners.size()));
        EXPECT_GE(detection.widenedHalfWindow, 20);
        EXPECT_LT(meanErrorPx(detection.corners, rendered.corners), 0.15);
        // The small window alone leaves them far off: the fault this mends.
        EXPECT_GT(meanErrorPx(small, rendered.corners), 2.0 * meanErrorPx(detection.corners, rendered.corners));
    }
}

TEST(DetectChessboardCorners, UnusablePicturesAndGridsAreNotFound)
{
    const ChessboardPicture board = renderBoard(5, 8, 5);
    cv::Mat grey, bgra, deep;
    cv::cvtColor(board.picture, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(board.picture, bgra, cv::COLOR_BGR2BGRA);
    // The factor spreads 8-bit values over the 16-bit range, 255 becoming 65280, so the picture
    // differs from a usable one in depth and not in content.
    board.picture.convertTo(deep, CV_16UC3, 256.0);

    struct Case {
        const char* what;
        cv::Mat picture;
        int rows, cols;
    };
    const Case cases[] = {
        {"no pixels", cv::Mat(), 5, 8},
        {"one channel", grey, 5, 8},
        {"four channels", bgra, 5, 8},
        {"16-bit colour", deep, 5, 8},
        // The detector's adaptive threshold throws on a single pixel.
        {"one pixel", cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(128)), 5, 8},
        {"blank paper", cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(220)), 5, 8},
        {"other board", board.picture, 7, 10},
        // Patterns under 3 inner corners a side make the detector throw.
        {"grid of 2 x 3 squares", board.picture, 2, 3},
        {"grid of 3 x 8 squares", board.picture, 3, 8},
        {"absurd grid", board.picture, INT_MIN, INT_MIN},
    };
    // Each case must come back as an ordinary miss, since an exception would fail the test. The
    // miss still reports the rows that were asked for, even INT_MIN.
    for (const Case& c : cases) {
        const CornerDetection detection = detectChessboardCorners(c.picture, c.rows, c.cols);
        EXPECT_FALSE(detection.found) << c.what;
        EXPECT_TRUE(detection.corners.empty()) << c.what;
        EXPECT_EQ(detection.gridRows, c.rows) << c.what;
    }
}

TEST(StoreDetection, AMissKeepsTheEarlierCornersAndTheirGrid)
{
    const ChessboardPicture board = renderBoard(5, 8, 7);
    ImageEntry entry;
    entry.picture = board.picture;

    const CornerDetection hit = detectChessboardCorners(entry.picture, 5, 8);
    ASSERT_TRUE(hit.found);
    storeDetection(entry, hit);
    EXPECT_TRUE(entry.found);
    EXPECT_EQ(entry.corners, hit.corners);
    EXPECT_EQ(entry.cornerGridRows, 5);
    EXPECT_EQ(entry.cornerGridCols, 8);
    // Shows that a hit does get drawn, so the empty picture at the end is down to the miss.
    EXPECT_FALSE(cornerPicture(entry).empty());

    // Looking for 7 x 10 on a 5 x 8 board forces a miss. It clears found but must leave the old
    // corners with the 5 rows they were detected with; storing 7 would pair them with a grid they
    // do not fit.
    storeDetection(entry, detectChessboardCorners(entry.picture, 7, 10));
    EXPECT_FALSE(entry.found);
    EXPECT_EQ(entry.corners, hit.corners);
    EXPECT_EQ(entry.cornerGridRows, 5);
    // Nothing is drawn for a picture whose board the last run did not find.
    EXPECT_TRUE(cornerPicture(entry).empty());
}

}  // namespace
