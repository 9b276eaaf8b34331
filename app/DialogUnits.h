#pragma once

#include "resources/DialogTemplate.h"

#include <QFont>
#include <QRect>

class QStyle;

// Pixels per dialog unit, derived from a dialog's font the way the original
// window system derives them: horizontally the average width of the 52 Latin
// letters, rounded to whole pixels, over 4; vertically the font's height over
// 8. The layout's rectangles were drawn against those units, which is why its
// texts fit whatever font the dialog gets.
struct DialogUnits {
    double x = 1.5;
    double y = 1.625;
};

DialogUnits dialogUnitsOf(const QFont& font);

QRect toPixels(const DialogUnits& units, int x, int y, int width, int height);
QRect toPixels(const DialogUnits& units, const ControlTemplate& control);

// Whether the control's text fits its rectangle in that font, with the room
// the style's check box indicator or button margins take.
bool controlTextFits(const ControlTemplate& control, const QFont& font, const QStyle& style);

// The dialogs' font: the first installed of the preferred sans-serif families,
// at the smallest pixel size from 11 (the 8 pt of the original at 96 dpi)
// at which every text of the main dialog and the About box fits. fallback,
// at 11 px, when none does.
QFont chooseDialogFont(const QFont& fallback, const QStyle& style);
