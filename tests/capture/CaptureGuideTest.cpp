#include "capture/CaptureGuide.h"

#include "capture/Detection.h"
#include "tests/support/ChessboardRender.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>

namespace {

const cv::Size kPicture(800, 600);
const double kDiagonal = 1000.0;  // of 800 x 600
const cv::Size kPattern(8, 5);     // inner corners of a 6 x 9 board

// A sighting whose inner corners fill the quadrilateral topLeft, topRight,
// bottomRight, bottomLeft (the detector's first corner first), as a board
// seen through a pinhole does, up to perspective.
BoardSighting sightingOf(cv::Point2f topLeft, cv::Point2f topRight, cv::Point2f bottomRight, cv::Point2f bottomLeft,
                         double edgeRise = 2.5)
{
    const std::vector<cv::Point2f> unit{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const std::vector<cv::Point2f> quad{topLeft, topRight, bottomRight, bottomLeft};
    const cv::Mat homography = cv::getPerspectiveTransform(unit, quad);
    std::vector<cv::Point2f> grid;
    for (int row = 0; row < kPattern.height; ++row)
        for (int col = 0; col < kPattern.width; ++col)
            grid.emplace_back(static_cast<float>(col) / (kPattern.width - 1), static_cast<float>(row) / (kPattern.height - 1));
    BoardSighting sighting;
    cv::perspectiveTransform(grid, sighting.corners, homography);
    sighting.found = true;
    sighting.pictureSize = kPicture;
    sighting.patternSize = kPattern;
    sighting.edgeRise = edgeRise;
    return sighting;
}

// An upright square board of side pixels with its top-left corner at (x, y).
BoardSighting squareAt(double x, double y, double side = 200)
{
    const auto fx = static_cast<float>(x);
    const auto fy = static_cast<float>(y);
    const auto fs = static_cast<float>(side);
    return sightingOf({fx, fy}, {fx + fs, fy}, {fx + fs, fy + fs}, {fx, fy + fs});
}

BoardSighting notFound()
{
    BoardSighting sighting;
    sighting.pictureSize = kPicture;
    sighting.patternSize = kPattern;
    return sighting;
}

// Shows the same sighting for seconds at 15 frames a second; the last verdict.
FrameVerdict hold(CaptureGuide& guide, const BoardSighting& sighting, double& clock, double seconds)
{
    FrameVerdict verdict;
    for (double shown = 0; shown < seconds - 1e-9; shown += 1.0 / 15.0) {
        verdict = guide.judge(sighting, clock);
        clock += 1.0 / 15.0;
    }
    return verdict;
}

}  // namespace

TEST(BoardSpread, PositionSizeAndSkewFromTheOuterCorners)
{
    // 200 x 200 at (100, 100): border 200, x = (200 - 100) / (800 - 200).
    const BoardSpread upright = boardSpread(squareAt(100, 100));
    EXPECT_NEAR(upright.x, 100.0 / 600.0, 1e-6);
    EXPECT_NEAR(upright.y, 100.0 / 400.0, 1e-6);
    EXPECT_NEAR(upright.size, std::sqrt(40000.0 / 480000.0), 1e-6);
    EXPECT_NEAR(upright.skew, 0.0, 1e-6);

    // The right side leaned in so that the top-right angle is 80 degrees:
    // skew 2 x 10 degrees, in radians.
    const double lean = 200.0 / std::tan(80.0 * CV_PI / 180.0);
    const BoardSpread leaning = boardSpread(sightingOf({100, 100}, {300, 100}, {static_cast<float>(300 - lean), 300}, {100, 300}));
    EXPECT_NEAR(leaning.skew, 2.0 * 10.0 * CV_PI / 180.0, 1e-4);

    // Against the right edge, and 45 degrees off square: both at their end.
    EXPECT_NEAR(boardSpread(squareAt(600, 0)).x, 1.0, 1e-6);
    EXPECT_NEAR(boardSpread(sightingOf({100, 100}, {300, 100}, {100, 300}, {0, 300})).skew, 1.0, 1e-6);
    EXPECT_EQ(boardSpread(notFound()).size, 0.0);
}

TEST(CaptureGuide, StillOnlyOnceTheBoardHeldHalfASecondWithinOnePercentOfTheDiagonal)
{
    struct Case {
        const char* what;
        double driftPx;  // over the whole half second, in x
        double heldSeconds;
        bool still;
    };
    const Case cases[] = {
        {"held still half a second", 0.0, 0.55, true},
        {"held still just under half a second", 0.0, 0.45, false},
        {"drifting 0.9 % of the diagonal", 0.009 * kDiagonal, 0.55, true},
        {"drifting 1.1 % of the diagonal", 0.011 * kDiagonal, 0.55, false},
    };
    for (const Case& c : cases) {
        CaptureGuide guide;
        FrameVerdict verdict;
        // From time 0 to heldSeconds.
        const int frames = static_cast<int>(std::floor(c.heldSeconds * 15.0 + 1e-9)) + 1;
        for (int i = 0; i < frames; ++i) {
            const double share = frames > 1 ? static_cast<double>(i) / (frames - 1) : 0.0;
            // The drift spans the last half second only.
            const double x = 300 + c.driftPx * std::min(1.0, share * c.heldSeconds / 0.5);
            verdict = guide.judge(squareAt(x, 200), i / 15.0);
        }
        EXPECT_EQ(verdict.still, c.still) << c.what << ", motion " << verdict.motion;
    }
}

TEST(CaptureGuide, ALostBoardOrAnotherPictureSizeRestartsTheStillTime)
{
    CaptureGuide guide;
    double clock = 0;
    EXPECT_TRUE(hold(guide, squareAt(300, 200), clock, 0.6).still);
    guide.judge(notFound(), clock);
    clock += 1.0 / 15.0;
    EXPECT_FALSE(hold(guide, squareAt(300, 200), clock, 0.4).still);
    EXPECT_TRUE(hold(guide, squareAt(300, 200), clock, 0.2).still);

    BoardSighting larger = squareAt(300, 200);
    larger.pictureSize = cv::Size(1280, 720);
    EXPECT_FALSE(guide.judge(larger, clock).still);
}

TEST(CaptureGuide, ABoardHandedOverFromItsOtherEndIsTheSameStillBoard)
{
    // The detector may start the same board at either end from one frame to
    // the next; the corners have not moved.
    CaptureGuide guide;
    const BoardSighting forward = squareAt(300, 200);
    BoardSighting backward = forward;
    std::reverse(backward.corners.begin(), backward.corners.end());
    FrameVerdict verdict;
    for (int i = 0; i < 10; ++i)
        verdict = guide.judge(i % 2 ? backward : forward, i / 15.0);
    EXPECT_TRUE(verdict.still) << "motion " << verdict.motion;
}

TEST(CaptureGuide, SharpNewAndGood)
{
    CaptureGuide guide;
    double clock = 0;
    // Blurred: the edges rise over more than 4 pixels.
    BoardSighting blurred = squareAt(300, 200);
    blurred.edgeRise = 4.5;
    const FrameVerdict soft = hold(guide, blurred, clock, 0.6);
    EXPECT_TRUE(soft.still);
    EXPECT_FALSE(soft.sharp);
    EXPECT_FALSE(soft.good());

    const BoardSighting first = squareAt(300, 200);
    const FrameVerdict good = hold(guide, first, clock, 0.6);
    EXPECT_TRUE(good.good());
    guide.keep(first);
    EXPECT_FALSE(guide.judge(first, clock).isNew);

    // x moves by 0.3 of its 600-pixel span per 180 pixels: L1 distances 0.19 and 0.21.
    struct Case {
        double dx;
        bool isNew;
    };
    for (const Case& c : {Case{0.19 * 600, false}, Case{0.21 * 600, true}}) {
        CaptureGuide copy = guide;
        double at = clock;
        const FrameVerdict verdict = hold(copy, squareAt(300 + c.dx, 200), at, 0.6);
        EXPECT_EQ(verdict.isNew, c.isNew) << "nearest " << verdict.nearestKept;
        EXPECT_EQ(verdict.good(), c.isNew);
    }
}

TEST(CaptureGuide, BarsCoverageAndEnough)
{
    CaptureGuide guide;
    EXPECT_EQ(guide.progress().kept, 0);
    EXPECT_EQ(guide.progress().coverage, 0.0);
    EXPECT_FALSE(guide.progress().enough);

    // One board in the top-left: x and y have no span yet, size and skew
    // count from 0.
    guide.keep(squareAt(0, 0, 200));
    GuideProgress one = guide.progress();
    EXPECT_EQ(one.kept, 1);
    EXPECT_NEAR(one.bars[0], 0.0, 1e-9);
    EXPECT_NEAR(one.bars[2], std::sqrt(40000.0 / 480000.0) / 0.4, 1e-6);
    EXPECT_TRUE(one.covered[0]);       // top-left cell
    EXPECT_FALSE(one.covered[99]);     // bottom-right cell
    EXPECT_EQ(one.covered.size(), 100u);

    // Boards reaching every cell, at both ends of x and y, close, and
    // tilted: every bar full, every cell reached.
    for (double y : {0.0, 150.0, 300.0})
        for (double x : {0.0, 250.0, 500.0})
            guide.keep(squareAt(x, y, 300));
    EXPECT_FALSE(guide.progress().enough) << "no tilt yet";
    guide.keep(sightingOf({200, 100}, {600, 150}, {650, 450}, {150, 500}));
    guide.keep(sightingOf({150, 150}, {650, 100}, {500, 500}, {250, 450}));
    const GuideProgress full = guide.progress();
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(full.bars[k], 1.0, 1e-9) << "bar " << k;
    EXPECT_GE(full.coverage, 0.8);
    EXPECT_TRUE(full.enough);
}

TEST(CaptureGuide, TheHintNamesWhatIsMissing)
{
    struct Case {
        const char* what;
        BoardSighting sighting;
        double seconds;  // held that long
        std::string hint;
    };
    CaptureGuide guide;
    guide.keep(squareAt(550, 350, 250));  // the bottom-right only
    BoardSighting blurred = squareAt(100, 100);
    blurred.edgeRise = 6;
    const Case cases[] = {
        {"no board", notFound(), 0.6, "Show the whole board"},
        {"just arrived", squareAt(100, 100), 0.2, "Hold the board still"},
        {"blurred", blurred, 0.6, "Blurred: hold still, or focus"},
        {"a copy of the kept view", squareAt(550, 350, 250), 0.6, "Seen already: move the board to the top-left corner"},
        {"a new view", squareAt(300, 50, 250), 0.6, "Good view; next, move the board to the top-left corner"},
    };
    for (const Case& c : cases) {
        CaptureGuide copy = guide;
        double clock = 0;
        const FrameVerdict verdict = hold(copy, c.sighting, clock, c.seconds);
        EXPECT_EQ(copy.hint(verdict), c.hint) << c.what;
    }
}

TEST(SightBoard, FindsAndRefinesTheBoardAtFullSizeAndJudgesItsSharpness)
{
    ChessboardTarget target;
    target.gridRows = 6;
    target.gridCols = 9;
    struct Case {
        cv::Size size;
        double blurSigma;
        bool sharp;
        double distance;  // mm from the camera; 0: a pose that fills much of the picture
    };
    const Case cases[] = {
        {{800, 600}, 0.7, true, 0},
        {{1920, 1080}, 1.0, true, 0},  // judged at a quarter of its size, refined at full size
        {{800, 600}, 3.0, false, 0},
        // Across a third of a webcam's picture, squares of 16 pixels: the
        // detector's quick check alone turns it away at the judged size.
        {{640, 480}, 0.7, true, 900},
    };
    for (const Case& c : cases) {
        RenderOptions options;
        options.size = c.size;
        options.blurSigma = c.blurSigma;
        options.noiseSigma = 1.0;
        const double focal = 0.9 * c.size.width;
        std::vector<cv::Affine3d> poses = boardViewingPoses(target, 1, focal, c.size, 7);
        if (c.distance > 0) {
            // The middle of the inner corners on the optical axis, tilted 15 degrees.
            const cv::Vec3d middle((target.gridCols - 2) * target.squareSize / 2, (target.gridRows - 2) * target.squareSize / 2, 0);
            const cv::Matx33d tilt = cv::Affine3d(cv::Vec3d(15 * CV_PI / 180, 0, 0)).rotation();
            poses[0] = cv::Affine3d(tilt, cv::Vec3d(0, 0, c.distance) - tilt * middle);
        }
        const ChessboardPicture rendered = renderChessboard(
            target, pinholeLens(focal, focal, c.size.width / 2.0 - 0.5, c.size.height / 2.0 - 0.5), poses[0], options);
        ASSERT_TRUE(rendered.cornersInside);
        const BoardSighting sighting = sightBoard(rendered.picture, target.gridRows, target.gridCols);
        ASSERT_TRUE(sighting.found) << c.size;
        ASSERT_EQ(sighting.corners.size(), rendered.corners.size());
        EXPECT_EQ(sighting.pictureSize, c.size);
        double worst = 0;
        double worstReversed = 0;
        const std::size_t count = rendered.corners.size();
        for (std::size_t i = 0; i < count; ++i) {
            worst = std::max(worst, cv::norm(cv::Point2d(sighting.corners[i]) - rendered.corners[i]));
            worstReversed = std::max(worstReversed, cv::norm(cv::Point2d(sighting.corners[i]) - rendered.corners[count - 1 - i]));
        }
        if (c.sharp) {
            EXPECT_LT(std::min(worst, worstReversed), 0.25) << c.size << " blur " << c.blurSigma;
        }
        EXPECT_EQ(sighting.edgeRise > 0 && sighting.edgeRise <= CaptureRules().maxEdgeRise, c.sharp)
            << c.size << " blur " << c.blurSigma << ": edge rise " << sighting.edgeRise;
    }
}

TEST(SightBoard, NothingToFindIsNotFoundAndNeverThrows)
{
    cv::Mat noise(600, 800, CV_8UC3);
    cv::randu(noise, 0, 255);
    struct Case {
        const char* what;
        cv::Mat frame;
        int rows, cols;
    };
    const Case cases[] = {
        {"noise", noise, 6, 9},
        {"empty", cv::Mat(), 6, 9},
        {"16-bit", cv::Mat(600, 800, CV_16UC3, cv::Scalar(0)), 6, 9},
        {"grid the detector cannot use", noise, 6, 8},
        {"one pixel", cv::Mat(1, 1, CV_8UC3, cv::Scalar(0)), 6, 9},
    };
    for (const Case& c : cases) {
        const BoardSighting sighting = sightBoard(c.frame, c.rows, c.cols);
        EXPECT_FALSE(sighting.found) << c.what;
        EXPECT_TRUE(sighting.corners.empty()) << c.what;
        CaptureGuide guide;
        EXPECT_FALSE(guide.judge(sighting, 0).good()) << c.what;
        guide.keep(sighting);
        EXPECT_EQ(guide.progress().kept, 0) << c.what;
    }
}
