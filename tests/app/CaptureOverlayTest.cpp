/*
 * Checks, pixel by pixel, what drawCaptureOverlay does to a picture it draws on in place. Each
 * test fills a display with a plain colour, clones it, draws, and compares chosen points or whole
 * areas with the clone, so no reference pictures are needed. Where a test wants much ink on the
 * picture it takes its state from everythingOn; otherwise it starts from a default OverlayState
 * and sets just the part under study. The last test turns to unsupported pixel types and damaged
 * states, where the call must return without throwing.
 */
#include "app/CaptureOverlay.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <limits>
#include <string>
#include <vector>

namespace {

// Two 4:3 sizes and one 16:9, so that swapping the horizontal and vertical scale would show. On a
// 10 x 10 map their cells measure 80 x 60, 64 x 48 and 96 x 54 pixels.
const cv::Size kDisplaySizes[] = {{800, 600}, {640, 480}, {960, 540}};

// A state that draws every part of the overlay but the coverage map.
OverlayState everythingOn(cv::Size pictureSize)
{
    OverlayState state;
    state.sighting.found = true;
    state.sighting.pictureSize = pictureSize;
    state.sighting.patternSize = cv::Size(3, 2);
    // Row by row, three to a row, which gives the six corners that patternSize promises. They are
    // in picture pixels: for 800 x 600 they run from (320, 180) to (380, 210).
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col)
            state.sighting.corners.emplace_back(0.4f * pictureSize.width + 30.0f * col,
                                                0.3f * pictureSize.height + 30.0f * row);
    state.verdict.found = state.verdict.steady = true;
    state.progress.bars = {{1.0, 0.5, 0.25, 0.0}};
    state.progress.kept = 12;
    state.progress.enough = true;
    // With zero cells there is no coverage map; a test that wants one sets cells and covered
    // together afterwards.
    state.progress.cells = 0;
    state.hint = "Hold the board still a moment longer, a little to the left of where it is";
    state.autoCapture = true;
    state.flash = 1.0;
    return state;
}

// The ink is pure green, and LINE_8 draws without smoothing, so on a black picture each letter
// pixel is found by its green channel alone.
void drawSpaceBarLine(cv::Mat& display)
{
    cv::putText(display, "Press spacebar to capture an image.", cv::Point(5, display.rows - 15),
                cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(0, 255, 0), 1, cv::LINE_8, false);
}

// Reads three 8-bit channels per pixel, so both pictures must be CV_8UC3 and the point must lie
// inside them.
bool samePixel(const cv::Mat& a, const cv::Mat& b, cv::Point at)
{
    return a.at<cv::Vec3b>(at) == b.at<cv::Vec3b>(at);
}

// Whether anything was drawn within radius of at.
bool drawnNear(const cv::Mat& before, const cv::Mat& after, cv::Point at, int radius)
{
    // Clipped to the picture, so a point near the edge can be asked about. With radius 5 the
    // window is 11 pixels wide; around x = 2 it would start at -3, and 8 columns are left.
    const cv::Rect window = cv::Rect(at.x - radius, at.y - radius, 2 * radius + 1, 2 * radius + 1) &
                            cv::Rect(0, 0, before.cols, before.rows);
    // The infinity norm is the largest difference in a single channel, so one channel changed by
    // one level already counts as drawn.
    return cv::norm(before(window), after(window), cv::NORM_INF) > 0.0;
}

TEST(CaptureOverlay, CoveredCellsAreTintedAndPixelsAwayFromEveryPartAreLeftAlone)
{
    for (const cv::Size size : kDisplaySizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        // Equal channels, neither black nor white, leave room for the tint to show both ways:
        // green has to rise above 100 and blue to fall below it.
        cv::Mat display(size, CV_8UC3, cv::Scalar(100, 100, 100));
        const cv::Mat before = display.clone();
        const uchar* const pixels = display.data;
        OverlayState state;
        state.progress.cells = 10;
        state.progress.covered.assign(100, false);
        // The flags lie row after row, ten to a row, so row 3, column 6 is entry 36. Its left
        // neighbour stays open and is checked below, which catches a tint that spills over or is
        // one column off.
        state.progress.covered[3 * 10 + 6] = true;
        state.progress.covered[6 * 10 + 2] = true;

        drawCaptureOverlay(display, state);

        // Drawn in place: the caller shows the buffer it handed over.
        ASSERT_EQ(display.data, pixels);
        ASSERT_EQ(display.size(), size);
        // A centre is an odd number of twentieths of the picture. At 800 x 600, row 3 and column 6
        // give x = 13 * 800 / 20 = 520 and y = 7 * 600 / 20 = 210.
        const auto cellCentre = [&](int row, int col) {
            return cv::Point((2 * col + 1) * size.width / 20, (2 * row + 1) * size.height / 20);
        };
        for (const cv::Point& covered : {cellCentre(3, 6), cellCentre(6, 2)}) {
            const cv::Vec3b tinted = display.at<cv::Vec3b>(covered);
            EXPECT_GT(tinted[1], 100) << covered;
            EXPECT_LT(tinted[0], 100) << covered;
        }
        // Cells clear of the panel (top left) and the hint (bottom).
        for (const cv::Point& open : {cellCentre(3, 5), cellCentre(5, 8), cellCentre(1, 9), cellCentre(6, 6)})
            EXPECT_TRUE(samePixel(before, display, open)) << open;
    }
}

TEST(CaptureOverlay, FlashFramesThePictureAsBrightlyAsTheCaptureIsRecent)
{
    const cv::Size size(800, 600);
    // One point on each side, two pixels in from the edge: the last column is 799, so the right
    // one is 797. The first point is the reference the others must match.
    const cv::Point border[] = {{400, 2}, {2, 300}, {797, 300}, {400, 597}};
    // Below any brightness, so the first round passes; after that each stronger flash must be
    // strictly brighter than the one before.
    double previous = -1.0;
    for (const double flash : {0.0, 0.5, 1.0}) {
        SCOPED_TRACE("flash " + std::to_string(flash));
        cv::Mat display(size, CV_8UC3, cv::Scalar(60, 60, 60));
        const cv::Mat before = display.clone();
        OverlayState state;
        state.flash = flash;
        drawCaptureOverlay(display, state);
        // A single pixel passed to cv::mean counts as three one-channel values, so element 0 is
        // the average of blue, green and red.
        const double brightness = cv::mean(display.at<cv::Vec3b>(border[0]))[0];
        for (const cv::Point& at : border) {
            EXPECT_EQ(display.at<cv::Vec3b>(at), display.at<cv::Vec3b>(border[0])) << at;
            EXPECT_EQ(samePixel(before, display, at), flash == 0.0) << at;
        }
        EXPECT_GT(brightness, previous);
        previous = brightness;
        // Twenty pixels in from the edge nothing may change even at full flash, which bounds the
        // width of the frame.
        EXPECT_TRUE(samePixel(before, display, cv::Point(400, 20)));
        EXPECT_TRUE(samePixel(before, display, cv::Point(780, 300)));
    }
}

TEST(CaptureOverlay, CornersAreDrawnWhereTheyLieOnAScaledDisplay)
{
    struct Case {
        cv::Size picture;
        cv::Size display;
    };
    // Shrunk to half, shown as it is, and enlarged by 1.5, so a scale applied the wrong way round
    // cannot pass.
    const Case cases[] = {{{1920, 1080}, {960, 540}}, {{800, 600}, {800, 600}}, {{640, 480}, {960, 720}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.picture.width) + " shown at " + std::to_string(c.display.width));
        cv::Mat display(c.display, CV_8UC3, cv::Scalar(0, 0, 0));
        const cv::Mat before = display.clone();
        OverlayState state;
        state.sighting.found = true;
        state.sighting.pictureSize = c.picture;
        state.sighting.patternSize = cv::Size(2, 2);
        // Far apart, so that the rows' lines pass nowhere near the points
        // checked, and clear of the panel at the top left.
        const std::vector<cv::Point2f> corners = {{0.45f * c.picture.width, 0.4f * c.picture.height},
                                                  {0.6f * c.picture.width, 0.4f * c.picture.height},
                                                  {0.45f * c.picture.width, 0.5f * c.picture.height},
                                                  {0.6f * c.picture.width, 0.5f * c.picture.height}};
        state.sighting.corners = corners;
        drawCaptureOverlay(display, state);

        // The cast comes before the division, since 960 / 1920 in integers would be 0. With 0.5,
        // the corner at (864, 432) is expected at (432, 216).
        const double sx = double(c.display.width) / c.picture.width;
        const double sy = double(c.display.height) / c.picture.height;
        int unscaledChecked = 0;
        for (const cv::Point2f& corner : corners) {
            const cv::Point shown(cvRound(corner.x * sx), cvRound(corner.y * sy));
            EXPECT_TRUE(drawnNear(before, display, shown, 5)) << shown;
            // The frame's own position, where it differs: nothing there.
            const cv::Point unscaled(cvRound(corner.x), cvRound(corner.y));
            // An unscaled position can fall outside a shrunk display. Of the four corners in the
            // 1920 case just (864, 432) lies inside 960 x 540; in the enlarged case all four are
            // inside.
            if (sx != 1.0 && cv::Rect(0, 0, c.display.width, c.display.height).contains(unscaled)) {
                EXPECT_FALSE(drawnNear(before, display, unscaled, 5)) << unscaled;
                ++unscaledChecked;
            }
        }
        // Makes sure the check above really ran for both scaled cases and was skipped for the one
        // shown at its own size.
        EXPECT_EQ(unscaledChecked > 0, sx != 1.0);
    }
}

TEST(CaptureOverlay, KeepsOffTheSpaceBarLine)
{
    for (const cv::Size size : kDisplaySizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        // A black copy that serves just to find the letters. Its mask must hold more than 100
        // pixels, or the final comparison would pass with nothing to compare.
        cv::Mat ink(size, CV_8UC3, cv::Scalar(0, 0, 0));
        drawSpaceBarLine(ink);
        cv::Mat letters;
        cv::inRange(ink, cv::Scalar(0, 1, 0), cv::Scalar(0, 255, 0), letters);
        ASSERT_GT(cv::countNonZero(letters), 100);

        cv::Mat display(size, CV_8UC3, cv::Scalar(90, 90, 90));
        drawSpaceBarLine(display);
        // Cloned after the line is drawn, so the differences below come from the overlay alone.
        const cv::Mat before = display.clone();
        drawCaptureOverlay(display, everythingOn(size));

        cv::Mat changed;
        // Compared as one wide single-channel picture, giving 255 for each channel that differs.
        // Regrouped by three and summed with saturation, a pixel becomes 255 if one or more of its
        // channels changed, and can be masked with the letters.
        cv::compare(before.reshape(1), display.reshape(1), changed, cv::CMP_NE);
        changed = changed.reshape(3);
        cv::Mat changedAnywhere;
        cv::transform(changed, changedAnywhere, cv::Matx13f(1, 1, 1));
        EXPECT_EQ(cv::countNonZero(changedAnywhere & letters), 0);
        // Not vacuous: the hint's strip lies just above the line.
        EXPECT_TRUE(drawnNear(before, display, cv::Point(size.width / 4, size.height - 50), 3));
    }
}

TEST(CaptureOverlay, InputsItCannotDrawWithNeitherThrowNorTouchThePicture)
{
    // Pictures it must leave as they are.
    for (const int type : {CV_8UC1, CV_8UC4, CV_16UC3, CV_32FC3}) {
        // The state is valid and made for this very size, so the pixel type is the one reason left
        // not to draw.
        cv::Mat display(120, 160, type, cv::Scalar::all(7));
        const cv::Mat before = display.clone();
        EXPECT_NO_THROW(drawCaptureOverlay(display, everythingOn(cv::Size(160, 120)))) << type;
        EXPECT_EQ(cv::norm(before, display, cv::NORM_INF), 0.0) << type;
    }
    cv::Mat empty;
    EXPECT_NO_THROW(drawCaptureOverlay(empty, everythingOn(cv::Size(640, 480))));
    EXPECT_TRUE(empty.empty());

    // States no guide gives, on pictures of every size down to a pixel.
    struct Case {
        // Each case damages an otherwise drawable state in its own way. A plain function pointer
        // is enough because the lambdas capture nothing.
        const char* name;
        void (*spoil)(OverlayState&);
    };
    const Case cases[] = {
        {"nothing wrong", [](OverlayState&) {}},
        {"NaN corner", [](OverlayState& s) { s.sighting.corners[1].x = std::numeric_limits<float>::quiet_NaN(); }},
        {"huge corners", [](OverlayState& s) { s.sighting.corners[0] = cv::Point2f(1e30f, -1e30f); }},
        {"no picture size", [](OverlayState& s) { s.sighting.pictureSize = cv::Size(); }},
        {"negative picture size", [](OverlayState& s) { s.sighting.pictureSize = cv::Size(-5, 3); }},
        {"no pattern size", [](OverlayState& s) { s.sighting.patternSize = cv::Size(0, -1); }},
        {"corners without found", [](OverlayState& s) { s.sighting.found = false; }},
        {"too few cells", [](OverlayState& s) { s.progress.cells = 10, s.progress.covered.assign(7, true); }},
        {"negative cells", [](OverlayState& s) { s.progress.cells = -3; }},
        {"huge cells", [](OverlayState& s) { s.progress.cells = 1 << 20; }},
        {"bars out of range", [](OverlayState& s) { s.progress.bars = {{-5.0, 7.0, 1e300, -1e300}}; }},
        {"bars not finite", [](OverlayState& s) {
             s.progress.bars = {{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(), 0.5}};
         }},
        {"negative kept", [](OverlayState& s) { s.progress.kept = -2147483647 - 1; }},
        {"flash too bright", [](OverlayState& s) { s.flash = 5.0; }},
        {"flash negative", [](OverlayState& s) { s.flash = -1.0; }},
        {"flash NaN", [](OverlayState& s) { s.flash = std::numeric_limits<double>::quiet_NaN(); }},
        {"flash infinite", [](OverlayState& s) { s.flash = std::numeric_limits<double>::infinity(); }},
        {"long hint", [](OverlayState& s) { s.hint = std::string(2000, 'W'); }},
        {"hint beyond ASCII", [](OverlayState& s) { s.hint = "Kippen \xc3\xa9\t\n\x01 \xff\xfe fertig"; }},
    };
    for (const Case& c : cases)
        for (const cv::Size size : {cv::Size(800, 600), cv::Size(640, 480), cv::Size(40, 30), cv::Size(1, 1)}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size.width));
            // Corners are given for an 800 x 600 picture whatever the display size, so the smaller
            // displays also exercise strong shrinking, down to a single pixel.
            OverlayState state = everythingOn(cv::Size(800, 600));
            state.progress.cells = 10;
            state.progress.covered.assign(100, true);
            // Runs after the full map is set, so a case can replace it: "too few cells" leaves 7
            // flags where 10 x 10 cells need 100.
            c.spoil(state);
            cv::Mat display(size, CV_8UC3, cv::Scalar(90, 90, 90));
            EXPECT_NO_THROW(drawCaptureOverlay(display, state));
            EXPECT_EQ(display.size(), size);
        }
}

}  // namespace
