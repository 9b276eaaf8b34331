#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

class QWidget;

// Pixels between windows placed side by side: the picture window's
// long-standing distance from the dialog.
constexpr int kWindowGap = 10;

// Where a new window's frame goes beside the dialog, as its top-left corner.
// All rectangles are frames in screen pixels; available is the part of the
// dialog's screen that windows may use (panels excluded); occupied are other
// windows of the program the new one should not cover.
//
// The candidates, in order: right of the dialog at (right + gap, top), left
// of it, right of each occupied window, below the dialog. The first that
// lies wholly inside the available area and overlaps neither the dialog nor
// an occupied window wins. The picture window is placed with nothing
// occupied, so its long-standing place right of the dialog wins whenever it
// fits on the screen. When no candidate fits, each is pushed into the
// available area and the one covering the least of the dialog wins (then the
// one covering the least of the occupied windows, then the earlier one): a
// window partly over the picture is a nuisance, one over the dialog's result
// and Stop button is not usable. A window larger than the area keeps its
// top-left corner, and with it its title bar, on the screen.
QPoint topLeftBesideDialog(const QRect& dialogFrame, const QSize& windowFrame, const QRect& available,
                           const std::vector<QRect>& occupied);

// Where the dialog goes: its layout's place (wanted, the client area in
// screen pixels) when the whole window, titleBar pixels of decoration above
// it included, fits on the screen there; otherwise moved up and left just
// enough to fit, but never off the available area's top-left corner.
QPoint dialogTopLeftOnScreen(const QRect& wanted, int titleBar, const QRect& available);

// The frame of the visible display window "image"; none when it was never
// created, is closed or hidden.
std::optional<QRect> imageWindowFrame();

// The box the display window's pictures are fitted into: 960 x 720, or less
// where the screen beside the dialog has less room, so that the picture
// window fits beside the dialog instead of covering it or leaving the screen.
// A room under a third of that box is not worth shrinking into: the box then
// stays as it is and the placement makes the best of it.
QSize pictureBoxBeside(const QRect& dialogFrame, const QRect& available, const QSize& decoration);
// The same within the dialog's screen; decoration is what a window manager
// adds around a window (the dialog's own frame tells).
QSize pictureBoxBeside(const QRect& dialogFrame, const QSize& decoration);

// Moves the display window "image" beside the dialog (see
// topLeftBesideDialog) within the dialog's screen; nothing when it does not
// exist.
void placeImageWindowBeside(const QRect& dialogFrame);

// Moves a window of the program beside the dialog within the dialog's
// screen, off the dialog and the display window "image".
void placeBesideDialog(QWidget* window, const QRect& dialogFrame);
