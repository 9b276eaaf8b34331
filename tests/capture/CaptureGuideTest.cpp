#include "capture/CaptureGuide.h"

#include "capture/Detection.h"
#include "tests/support/ChessboardRender.h"

#include <gtest/gtest.h>
#include <opencv2/core/affine.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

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

// The inner corners of a board seen through the focal length the guide
// assumes: its middle at pixel (x, y), sidePx across when it faces the
// camera, its top turned tiltX degrees away and its right side tiltY, and
// turned spin degrees in its own plane.
BoardSighting projected(double x, double y, double sidePx, double tiltX, double tiltY, double spin = 0)
{
    const double focal = kAssumedFocalShare * kPicture.width;
    const double depth = 1000.0;
    const double spacing = sidePx * depth / focal / (kPattern.width - 1);
    const double toRadians = CV_PI / 180.0;
    const cv::Matx33d turn = cv::Affine3d(cv::Vec3d(0, -tiltY * toRadians, 0)).rotation() *
                             cv::Affine3d(cv::Vec3d(-tiltX * toRadians, 0, 0)).rotation() *
                             cv::Affine3d(cv::Vec3d(0, 0, spin * toRadians)).rotation();
    const cv::Point2d centre(0.5 * (kPicture.width - 1), 0.5 * (kPicture.height - 1));
    const cv::Vec3d middle((x - centre.x) * depth / focal, (y - centre.y) * depth / focal, depth);
    BoardSighting sighting;
    for (int row = 0; row < kPattern.height; ++row)
        for (int col = 0; col < kPattern.width; ++col) {
            const cv::Vec3d onBoard((col - 0.5 * (kPattern.width - 1)) * spacing,
                                    (row - 0.5 * (kPattern.height - 1)) * spacing, 0.0);
            const cv::Vec3d p = turn * onBoard + middle;
            sighting.corners.emplace_back(static_cast<float>(focal * p[0] / p[2] + centre.x),
                                          static_cast<float>(focal * p[1] / p[2] + centre.y));
        }
    sighting.found = true;
    sighting.pictureSize = kPicture;
    sighting.patternSize = kPattern;
    sighting.edgeRise = 2.5;
    return sighting;
}

// Frames at 30 a second for seconds, each sighting made by at(t); the last verdict.
FrameVerdict follow(CaptureGuide& guide, const std::function<BoardSighting(double)>& at, double seconds)
{
    FrameVerdict verdict;
    for (int i = 0; i <= static_cast<int>(std::lround(seconds * 30.0)); ++i)
        verdict = guide.judge(at(i / 30.0), i / 30.0);
    return verdict;
}

}  // namespace

TEST(BoardSpread, PositionSizeSkewAndTiltFromTheCorners)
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

    // Tilts through the focal length the guide assumes come back as they were
    // made, anywhere in the picture, turned in its plane or handed over from
    // the detector's other end.
    const struct {
        double x, y, tiltX, tiltY, spin;
    } tilts[] = {{400, 300, 0, 0, 0},   {400, 300, 30, 0, 0},  {400, 300, -30, 0, 0}, {400, 300, 0, 40, 0},
                 {250, 200, 0, -25, 0}, {550, 400, 20, 20, 0}, {400, 300, 30, 0, 15}};
    for (const auto& t : tilts) {
        BoardSighting sighting = projected(t.x, t.y, 300, t.tiltX, t.tiltY, t.spin);
        for (int turn = 0; turn < 2; ++turn) {
            const BoardSpread spread = boardSpread(sighting);
            // A turn in the board's plane moves some tilt from one axis to the other.
            // A tilt about both axes is not the sum of the two turns: they
            // come back within a degree and a half.
            const double tolerance = t.spin != 0 ? 0.25 * std::abs(t.tiltX) : t.tiltX != 0 && t.tiltY != 0 ? 1.5 : 0.5;
            EXPECT_NEAR(spread.tiltX, t.tiltX, tolerance) << t.x << ", " << t.y << ": " << t.tiltX << ", " << t.tiltY;
            EXPECT_NEAR(spread.tiltY, t.tiltY, tolerance) << t.x << ", " << t.y << ": " << t.tiltX << ", " << t.tiltY;
            std::reverse(sighting.corners.begin(), sighting.corners.end());
        }
    }
}

TEST(CaptureGuide, SteadyWhileTheRollingShutterLeavesLittleThatAPoseCannotTakeUp)
{
    // A board of 300 pixels sliding sideways: the sensor reads its rows over
    // 30 ms, so the rows below the middle show it later and further on, a
    // shear. A new pose of the board cannot take a shear up (a calibration
    // would put it into the principal point); the measure grows with the
    // speed, and the rule draws its line there.
    auto slide = [](double speed) {
        return [=](double t) { return projected(250 + speed * t, 300, 300, 10, 0); };
    };
    CaptureGuide probe;
    const FrameVerdict at100 = follow(probe, slide(100.0), 0.2);
    EXPECT_NEAR(at100.speed, 100.0, 5.0);
    EXPECT_GT(at100.shutterBias, 0.1);
    CaptureGuide faster;
    EXPECT_NEAR(follow(faster, slide(200.0), 0.2).shutterBias, 2.0 * at100.shutterBias, 0.2 * at100.shutterBias);
    const double limit = 100.0 * CaptureRules().maxShutterBiasPx / at100.shutterBias;
    struct Case {
        const char* what;
        std::function<BoardSighting(double)> at;
        double seconds;
        bool steady;
    };
    const Case cases[] = {
        {"one frame: no motion to judge", [](double) { return projected(400, 300, 300, 10, 0); }, 0.0, false},
        {"held still", [](double) { return projected(400, 300, 300, 10, 0); }, 0.2, true},
        {"sliding just under the limit", slide(0.9 * limit), 0.2, true},
        {"sliding just over the limit", slide(1.1 * limit), 0.2, false},
        {"turning in its plane, 30 degrees a second",
         [](double t) { return projected(400, 300, 300, 10, 0, 30.0 * t); }, 0.2, true},
        {"turning in its plane, 180 degrees a second",
         [](double t) { return projected(400, 300, 300, 10, 0, 180.0 * t); }, 0.2, false},
    };
    for (const Case& c : cases) {
        CaptureGuide guide;
        const FrameVerdict verdict = follow(guide, c.at, c.seconds);
        EXPECT_EQ(verdict.steady, c.steady) << c.what << ": speed " << verdict.speed << ", shift "
                                            << verdict.shutterShift << ", bias " << verdict.shutterBias;
    }
}

TEST(CaptureGuide, ALostBoardOrAnotherPictureSizeForgetsTheMotion)
{
    CaptureGuide guide;
    double clock = 0;
    EXPECT_TRUE(hold(guide, squareAt(300, 200), clock, 0.2).steady);
    guide.judge(notFound(), clock);
    clock += 1.0 / 15.0;
    EXPECT_FALSE(guide.judge(squareAt(300, 200), clock).steady);
    clock += 1.0 / 15.0;
    EXPECT_TRUE(guide.judge(squareAt(300, 200), clock).steady);

    BoardSighting larger = squareAt(300, 200);
    larger.pictureSize = cv::Size(1280, 720);
    EXPECT_FALSE(guide.judge(larger, clock + 0.05).steady);
    // A frame seen long after the one before has no motion to go by either.
    EXPECT_FALSE(guide.judge(larger, clock + 1.0).steady);
}

TEST(CaptureGuide, ABoardHandedOverFromItsOtherEndHasNotMoved)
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
    EXPECT_TRUE(verdict.steady);
    EXPECT_NEAR(verdict.speed, 0.0, 1e-3);
}

TEST(CaptureGuide, SharpNewAndGood)
{
    CaptureGuide guide;
    double clock = 0;
    // Blurred: the edges rise over more than 4 pixels.
    BoardSighting blurred = squareAt(300, 200);
    blurred.edgeRise = 4.5;
    const FrameVerdict soft = hold(guide, blurred, clock, 0.6);
    EXPECT_TRUE(soft.steady);
    EXPECT_FALSE(soft.sharp);
    EXPECT_FALSE(soft.good());

    const BoardSighting first = squareAt(300, 200);
    const FrameVerdict good = hold(guide, first, clock, 0.6);
    EXPECT_TRUE(good.good());
    guide.keep(first);
    EXPECT_FALSE(guide.judge(first, clock).isNew);

    // x moves by 0.3 of its 600-pixel span per 180 pixels: L1 distances just
    // under and just over the rule's.
    struct Case {
        double dx;
        bool isNew;
    };
    const double limit = CaptureRules().newDistance;
    for (const Case& c : {Case{(limit - 0.01) * 600, false}, Case{(limit + 0.01) * 600, true}}) {
        CaptureGuide copy = guide;
        double at = clock;
        const FrameVerdict verdict = hold(copy, squareAt(300 + c.dx, 200), at, 0.6);
        EXPECT_EQ(verdict.isNew, c.isNew) << "nearest " << verdict.nearestKept;
        EXPECT_EQ(verdict.good(), c.isNew);
    }
}

TEST(CaptureGuide, ThePosesSharpestFrameIsKeptOnceTheBoardMovesOn)
{
    // Frames of one pose drifting slowly, the third the sharpest, then the
    // board in another pose: the guide asks to hold the first, then the
    // third instead, and keeps it when the other pose shows.
    CaptureGuide guide;
    const double rises[] = {2.5, 2.0, 1.2, 1.8, 2.2};
    int held = -1;
    int kept = -1;
    for (int i = 0; i < 5; ++i) {
        BoardSighting sighting = squareAt(300 + 2.0 * i, 200);
        sighting.edgeRise = rises[i];
        const FrameVerdict verdict = guide.judge(sighting, i / 15.0);
        const FrameDecision decision = guide.offer(sighting, verdict, i / 15.0);
        EXPECT_FALSE(decision.keepHeld) << "frame " << i;
        if (decision.hold)
            held = i;
    }
    EXPECT_EQ(held, 2);
    EXPECT_EQ(guide.progress().kept, 0);
    double clock = 5 / 15.0;
    for (int i = 0; i < 3; ++i, clock += 1.0 / 15.0) {
        const BoardSighting away = squareAt(550, 350, 250);
        const FrameDecision decision = guide.offer(away, guide.judge(away, clock), clock);
        if (decision.keepHeld)
            kept = held;
        if (decision.hold)
            held = 10 + i;
    }
    EXPECT_EQ(kept, 2);
    EXPECT_EQ(guide.progress().kept, 1);
    // The new pose's frame is held until the end.
    EXPECT_EQ(held, 11) << "the first frame there had no motion to judge";
    EXPECT_TRUE(guide.finish());
    EXPECT_EQ(guide.progress().kept, 2);
    EXPECT_FALSE(guide.finish()) << "nothing held any more";
}

TEST(CaptureGuide, AHeldFrameIsKeptAfterAWhileOrNotAtAllWhenAFrameWasKeptByHand)
{
    const CaptureRules rules;
    struct Case {
        const char* what;
        bool byHand;       // the space bar captures a frame of the same pose meanwhile
        double seconds;    // the pose held that long
        bool keptOnTheWay; // the held frame kept before the end
        int keptAtEnd;
    };
    const Case cases[] = {
        {"held briefly", false, 0.5, false, 1},
        {"held past the hold time", false, rules.holdSeconds + 0.2, true, 1},
        {"a frame kept by hand meanwhile", true, 0.5, false, 1},
    };
    for (const Case& c : cases) {
        CaptureGuide guide;
        bool keptOnTheWay = false;
        for (double t = 0; t < c.seconds; t += 1.0 / 15.0) {
            const BoardSighting sighting = squareAt(300, 200);
            const FrameDecision decision = guide.offer(sighting, guide.judge(sighting, t), t);
            keptOnTheWay = keptOnTheWay || decision.keepHeld;
            if (c.byHand && t > 0.3 && guide.progress().kept == 0)
                guide.keep(squareAt(301, 200));
        }
        guide.finish();
        EXPECT_EQ(keptOnTheWay, c.keptOnTheWay) << c.what;
        EXPECT_EQ(guide.progress().kept, c.keptAtEnd) << c.what;
    }
}

TEST(CaptureGuide, WhatIsMissingSaysWhatToRecord)
{
    struct Case {
        const char* what;
        std::vector<BoardSighting> kept;
        std::vector<std::string> sentences;
    };
    std::vector<BoardSighting> middleFlat, middleTilted, everywhereFlat, everything;
    for (int i = 0; i < 4; ++i) {
        middleFlat.push_back(projected(380 + 15 * i, 290, 300 + 100 * (i % 2), 5, -5));
        middleTilted.push_back(projected(380 + 15 * i, 290, 300 + 150 * (i % 2), i < 2 ? 35 : -35, i % 2 ? 35 : -35));
    }
    for (double y : {150.0, 300.0, 450.0})
        for (double x : {150.0, 400.0, 650.0}) {
            everywhereFlat.push_back(projected(x, y, 280, 3, 3));
            everything.push_back(projected(x, y, 280, x < 300 ? 35 : -35, y < 300 ? 35 : -35));
        }
    everywhereFlat.push_back(projected(400, 300, 560, 0, 0));
    everything.push_back(projected(400, 300, 560, 0, 0));
    const Case cases[] = {
        {"every view flat, in the middle", middleFlat,
         {"the board stays in the middle: bring it near each corner of the picture",
          "the board never tilts more than 5 degrees: tilt it 30-45 degrees toward each edge in turn"}},
        {"tilted, in the middle", middleTilted,
         {"the board stays in the middle: bring it near each corner of the picture"}},
        {"everywhere, flat", everywhereFlat,
         {"the board never tilts more than 3 degrees: tilt it 30-45 degrees toward each edge in turn"}},
        {"everything", everything, {}},
    };
    for (const Case& c : cases) {
        CaptureGuide guide;
        for (const BoardSighting& sighting : c.kept)
            guide.keep(sighting);
        EXPECT_EQ(guide.missing(), c.sentences) << c.what;
    }
    // Before anything is kept it says why nothing was.
    CaptureGuide never;
    never.judge(notFound(), 0);
    EXPECT_EQ(never.missing(), std::vector<std::string>{"the whole board never shows: hold all of it inside the picture"});
    CaptureGuide fast;
    follow(fast, [](double t) { return projected(150 + 3000 * t, 300, 300, 0, 0); }, 0.1);
    EXPECT_EQ(fast.missing(), std::vector<std::string>{
                                  "the board moves too fast or is blurred in every frame: move it slowly, in good light"});
    CaptureGuide same;
    for (double t = 0; t < 1.0; t += 1.0 / 15.0) {
        const BoardSighting sighting = squareAt(300, 200);
        same.offer(sighting, same.judge(sighting, t), t);
    }
    same.finish();
    EXPECT_EQ(same.missing(), std::vector<std::string>{"every frame shows the same pose: move the board"});
}

TEST(CaptureGuide, BarsCoverageAndEnough)
{
    CaptureGuide guide;
    EXPECT_EQ(guide.progress().kept, 0);
    EXPECT_EQ(guide.progress().coverage, 0.0);
    EXPECT_FALSE(guide.progress().enough);

    // One board in the top-left: x and y have no span yet, size and the
    // tilts count from 0.
    guide.keep(squareAt(0, 0, 200));
    GuideProgress one = guide.progress();
    EXPECT_EQ(one.kept, 1);
    EXPECT_NEAR(one.bars[0], 0.0, 1e-9);
    EXPECT_NEAR(one.bars[2], std::sqrt(40000.0 / 480000.0) / 0.4, 1e-6);
    EXPECT_NEAR(one.bars[3], 0.0, 1e-6);
    EXPECT_TRUE(one.covered[0]);       // top-left cell
    EXPECT_FALSE(one.covered[99]);     // bottom-right cell
    EXPECT_EQ(one.covered.size(), 100u);

    // Boards reaching every cell, at both ends of x and y, and close: every
    // bar but the tilts full.
    for (double y : {0.0, 150.0, 300.0})
        for (double x : {0.0, 250.0, 500.0})
            guide.keep(squareAt(x, y, 300));
    EXPECT_FALSE(guide.progress().enough) << "no tilt yet";
    // Tilted 30 degrees one way about x: half the tilt bar (50 degrees).
    guide.keep(projected(400, 300, 300, 30, 0));
    EXPECT_NEAR(guide.progress().bars[3], 30.0 / 50.0, 0.02);
    EXPECT_FALSE(guide.progress().enough) << "tilted about one axis, one way";
    guide.keep(projected(400, 300, 300, -25, 0));
    guide.keep(projected(400, 300, 300, 0, 28));
    guide.keep(projected(400, 300, 300, 0, -28));
    const GuideProgress full = guide.progress();
    for (int k = 0; k < 5; ++k)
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
    guide.keep(projected(620, 450, 250, 35, 35));  // the bottom-right only, tilted
    BoardSighting blurred = squareAt(100, 100);
    blurred.edgeRise = 6;
    const Case cases[] = {
        {"no board", notFound(), 0.6, "Show the whole board"},
        {"just arrived", squareAt(100, 100), 0.05, "Hold the board steady"},
        {"blurred", blurred, 0.6, "Blurred: slow down, or focus"},
        {"a copy of the kept view", projected(620, 450, 250, 35, 35), 0.6,
         "Seen already: move the board to the top-left corner"},
        {"a new view", squareAt(300, 50, 250), 0.6, "Good view; next, move the board to the top-left corner"},
    };
    for (const Case& c : cases) {
        CaptureGuide copy = guide;
        double clock = 0;
        const FrameVerdict verdict = hold(copy, c.sighting, clock, c.seconds);
        EXPECT_EQ(copy.hint(verdict), c.hint) << c.what;
    }
    // Moving too fast for the shutter.
    CaptureGuide fast = guide;
    const FrameVerdict rushed = follow(fast, [](double t) { return projected(150 + 1500 * t, 300, 300, 0, 0); }, 0.1);
    EXPECT_EQ(fast.hint(rushed), "Moving fast: slow down");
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
