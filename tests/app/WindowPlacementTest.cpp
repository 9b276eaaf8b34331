#include "app/WindowPlacement.h"

#include "imageset/ImageWindow.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace {

// The dialog as the program opens it, 313 x 599 pixels in the dialog's font,
// at 200 x 100 of its dialog units; the picture window shows a 1920 x 1080
// picture scaled to 960 x 540; the Results window opens at 455 x 644.
const QSize kDialog(313, 599);
const QSize kPicture(960, 540);
const QSize kResults(455, 644);

struct PlacementCase {
    const char* what;
    QRect available;
    QRect dialog;
    QSize window;
    std::vector<QRect> occupied;
    QPoint expected;
};

std::string text(const QRect& r)
{
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

}  // namespace

TEST(WindowPlacement, BesideTheDialogOnTheScreenAndOffWhatIsThere)
{
    const QRect pictureBesideDialog(QPoint(640, 175), kPicture);  // where the 1600-pixel case puts it
    const std::vector<PlacementCase> cases{
        {"picture: right of the dialog, where it has always gone", {0, 0, 1920, 1050}, {{350, 175}, kDialog},
         kPicture, {}, {673, 175}},
        {"picture on a 1600 x 1000 screen, room on no side: on the screen, least over the dialog",
         {0, 0, 1600, 1000}, {{350, 175}, kDialog}, kPicture, {}, {640, 175}},
        {"picture: left of a dialog near the right edge", {0, 0, 1600, 1000}, {{1200, 100}, kDialog}, kPicture, {},
         {230, 100}},
        {"Results on a 1600 x 1000 screen with the picture: over the picture rather than over the dialog",
         {0, 0, 1600, 1000}, {{350, 175}, kDialog}, kResults, {pictureBesideDialog}, {673, 175}},
        {"Results: left of the dialog when the picture is right of it", {0, 0, 1920, 1050},
         {{600, 100}, kDialog}, kResults, {{{923, 100}, kPicture}}, {135, 100}},
        {"Results: right of the picture when neither side of the dialog is free", {0, 0, 2560, 1410},
         {{100, 100}, kDialog}, kResults, {{{423, 100}, kPicture}}, {1393, 100}},
        {"Results: below the dialog on an upright screen", {0, 0, 1080, 1890}, {{100, 100}, kDialog}, kResults,
         {{{423, 100}, QSize(600, 400)}}, {100, 709}},
        {"the area's offset counts: a second screen with a panel on top", {1920, 30, 1600, 970},
         {{2270, 205}, kDialog}, kPicture, {}, {2560, 205}},
        {"larger than the screen: its top-left corner, and title bar, stay on it", {0, 30, 800, 570},
         {{100, 50}, kDialog}, QSize(1000, 700), {}, {0, 30}},
        {"no screen known: right of the dialog", QRect(), {{350, 175}, kDialog}, kPicture, {}, {673, 175}},
    };
    for (const PlacementCase& c : cases) {
        const QPoint placed = topLeftBesideDialog(c.dialog, c.window, c.available, c.occupied);
        EXPECT_EQ(placed, c.expected) << c.what << ": (" << placed.x() << ", " << placed.y() << ")";
        const QRect frame(placed, c.window);
        if (c.available.width() >= c.window.width() && c.available.height() >= c.window.height()) {
            EXPECT_TRUE(c.available.contains(frame)) << c.what << ": " << text(frame);
        }
    }
}

// The display window is found among the widgets, moved beside the dialog and
// kept clear of; once it is gone nothing is moved and nothing avoids it.
TEST(WindowPlacement, PictureWindowIsPlacedAndAvoided)
{
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    ASSERT_GE(screen.width(), 800);
    const QRect dialog(screen.topLeft() + QPoint(100, 50), QSize(200, 300));
    QWidget results(nullptr, Qt::Window);
    results.resize(250, 200);

    showInImageWindow(cv::Mat(150, 200, CV_8UC3, cv::Scalar::all(90)));
    placeImageWindowBeside(dialog);
    QApplication::processEvents();
    const std::optional<QRect> picture = imageWindowFrame();
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->topLeft(), dialog.topLeft() + QPoint(dialog.width() + kWindowGap, 0));
    EXPECT_GE(picture->width(), 200);  // the picture and the library's margin

    // Right of the dialog is the picture's: right of the picture.
    placeBesideDialog(&results, dialog);
    EXPECT_EQ(results.pos(), picture->topLeft() + QPoint(picture->width() + kWindowGap, 0));

    destroyImageWindows();
    QApplication::processEvents();
    EXPECT_FALSE(imageWindowFrame().has_value());
    placeImageWindowBeside(dialog);  // nothing to move, nothing thrown
    placeBesideDialog(&results, dialog);
    EXPECT_EQ(results.pos(), dialog.topLeft() + QPoint(dialog.width() + kWindowGap, 0));
}

// The grown dialog moves up on a short screen rather than lose its bottom
// row, and stays at its layout's place wherever it fits.
TEST(WindowPlacement, DialogKeepsItsPlaceUnlessTheScreenIsTooShort)
{
    struct Case {
        QRect available;
        QPoint topLeft;
    };
    const QRect wanted(350, 175, 313, 630);  // bottom edge at 805
    const Case cases[] = {
        {QRect(0, 0, 1600, 1000), QPoint(350, 175)},
        {QRect(0, 0, 1280, 800), QPoint(350, 170)},
        {QRect(0, 0, 1280, 600), QPoint(350, 32)},   // too short: the title bar stays on screen
        {QRect(0, 0, 600, 1000), QPoint(287, 175)},  // too narrow
        {QRect(), QPoint(350, 175)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dialogTopLeftOnScreen(wanted, 32, c.available), c.topLeft) << c.available.height();
}
