/*
 * Works out where windows go around the dialog and how large a picture fits next to it. The
 * geometry is computed from rectangles passed in, while thin wrappers look up the screen and the
 * live display window and feed them to it. A position is first sought that fits without covering
 * anything; failing that, each candidate is pushed onto the screen and the one covering least is
 * taken. An empty screen area means no screen is known, and fitting is then skipped.
 */
#include "app/WindowPlacement.h"

#include "imageset/ImageWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <tuple>

namespace {

long long overlapArea(const QRect& a, const QRect& b)
{
    const QRect common = a.intersected(b);
    // Widened before multiplying, so that the area of large frames cannot overflow int.
    return common.isEmpty() ? 0 : static_cast<long long>(common.width()) * common.height();
}

// Keeps the top-left corner inside when the window is larger than the area.
QPoint clampedInto(const QRect& available, const QPoint& topLeft, const QSize& size)
{
    // The max comes last so that the left edge wins. In an area 1000 wide from 0, a window at 300
    // moves to 200 if it is 800 wide; if it is 1200 wide, min gives -200 and max brings it back to
    // 0.
    const int x = std::max(available.x(), std::min(topLeft.x(), available.x() + available.width() - size.width()));
    const int y = std::max(available.y(), std::min(topLeft.y(), available.y() + available.height() - size.height()));
    return {x, y};
}

// The display window is the image library's widget: a top-level widget
// named after the window, of a class that is not part of Qt's interface.
QWidget* imageWindowWidget()
{
    if (!imageWindowExists())
        return nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("CvWindow") && widget->objectName() == QLatin1String(kImageWindowName))
            return widget;
    return nullptr;
}

QRect availableAreaFor(const QRect& dialogFrame)
{
    // The dialog's centre decides when it straddles two screens; a centre outside every screen
    // falls back to the primary one.
    QScreen* screen = QGuiApplication::screenAt(dialogFrame.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

QPoint topLeftBesideDialog(const QRect& dialogFrame, const QSize& windowFrame, const QRect& available,
                           const std::vector<QRect>& occupied)
{
    // Frames' right and bottom edges are exclusive here, as the window system
    // counts them (QRect::right() is one less).
    const int dialogRight = dialogFrame.x() + dialogFrame.width();
    const int dialogBottom = dialogFrame.y() + dialogFrame.height();
    // The order is the preference: right of the dialog, left of it, right of each occupied frame,
    // then below the dialog.
    std::vector<QPoint> candidates{{dialogRight + kWindowGap, dialogFrame.y()},
                                   {dialogFrame.x() - kWindowGap - windowFrame.width(), dialogFrame.y()}};
    for (const QRect& other : occupied)
        candidates.emplace_back(other.x() + other.width() + kWindowGap, other.y());
    candidates.emplace_back(dialogFrame.x(), dialogBottom + kWindowGap);
    if (available.isEmpty())  // no screen known: nothing to fit into
        return candidates.front();

    for (const QPoint& candidate : candidates) {
        const QRect placed(candidate, windowFrame);
        const bool coversOther = std::any_of(occupied.begin(), occupied.end(),
                                             [&](const QRect& other) { return placed.intersects(other); });
        if (available.contains(placed) && !placed.intersects(dialogFrame) && !coversOther)
            return candidate;
    }

    QPoint best;
    // A negative first value marks that no candidate has been measured yet.
    std::tuple<long long, long long> leastCovered{-1, -1};
    for (const QPoint& candidate : candidates) {
        const QPoint moved = clampedInto(available, candidate, windowFrame);
        const QRect placed(moved, windowFrame);
        long long coveredOthers = 0;
        for (const QRect& other : occupied)
            coveredOthers += overlapArea(placed, other);
        // Tuples compare first value first, so covering the dialog outweighs covering other
        // windows: {0, 5000} beats {1, 0}. On a tie the earlier candidate stays, as the comparison
        // is strict.
        const std::tuple<long long, long long> covered{overlapArea(placed, dialogFrame), coveredOthers};
        if (std::get<0>(leastCovered) < 0 || covered < leastCovered) {
            leastCovered = covered;
            best = moved;
        }
    }
    return best;
}

std::optional<QRect> imageWindowFrame()
{
    QWidget* window = imageWindowWidget();
    // A hidden window takes up no room, so it counts as absent here.
    if (!window || !window->isVisible())
        return std::nullopt;
    return window->frameGeometry();
}

void placeImageWindowBeside(const QRect& dialogFrame)
{
    // A hidden window is moved too: it reappears where the next picture is shown.
    QWidget* window = imageWindowWidget();
    if (!window)
        return;
    const QRect available = availableAreaFor(dialogFrame);
    // Only the frame's size matters, not its present position. No occupied frames are passed,
    // since the display window is itself the one being moved.
    const QPoint topLeft = topLeftBesideDialog(dialogFrame, window->frameGeometry().size(), available, {});
    moveImageWindow(topLeft.x(), topLeft.y());
}

void placeBesideDialog(QWidget* window, const QRect& dialogFrame)
{
    if (!window)
        return;
    std::vector<QRect> occupied;
    if (const std::optional<QRect> image = imageWindowFrame())
        occupied.push_back(*image);
    const QRect available = availableAreaFor(dialogFrame);
    window->move(topLeftBesideDialog(dialogFrame, window->frameGeometry().size(), available, occupied));
}

QSize pictureBoxBeside(const QRect& dialogFrame, const QRect& available, const QSize& decoration)
{
    const QSize full(kDisplayBox.width, kDisplayBox.height);
    if (!available.isValid())
        return full;
    // The + 1 turns QRect's inclusive right edge into an exclusive one. With an area 1920 wide
    // from 0 and a dialog at 100 that is 400 wide, 1420 less the gap remains on the right and 100
    // less the gap on the left.
    const int right = available.right() + 1 - (dialogFrame.x() + dialogFrame.width() + kWindowGap);
    const int left = dialogFrame.x() - kWindowGap - available.x();
    const int width = std::max(right, left) - decoration.width();
    const int height = available.height() - decoration.height();
    const QSize room(std::min(width, full.width()), std::min(height, full.height()));
    // Also catches negative room, as when the dialog fills the screen's width. Below a third of
    // the full box in either direction, the full size is returned even though it will not fit
    // beside the dialog.
    if (room.width() < full.width() / 3 || room.height() < full.height() / 3)
        return full;
    return room;
}

QSize pictureBoxBeside(const QRect& dialogFrame, const QSize& decoration)
{
    return pictureBoxBeside(dialogFrame, availableAreaFor(dialogFrame), decoration);
}

QPoint dialogTopLeftOnScreen(const QRect& wanted, int titleBar, const QRect& available)
{
    if (available.isEmpty())
        return wanted.topLeft();
    // Right and bottom of a QRect are one pixel inside its edge.
    const int spareBelow = available.bottom() - wanted.bottom();
    const int spareRight = available.right() - wanted.right();
    // Only a negative spare shifts the dialog: 80 pixels past the right edge moves it 80 left, but
    // never beyond the left edge.
    const int x = std::max(available.left(), wanted.left() + std::min(0, spareRight));
    // The wanted rectangle starts below the title bar, so room for the bar is kept above it. As
    // max is applied last, a dialog too tall for the screen loses its bottom rather than its title
    // bar.
    const int y = std::max(available.top() + titleBar, wanted.top() + std::min(0, spareBelow));
    return QPoint(x, y);
}
