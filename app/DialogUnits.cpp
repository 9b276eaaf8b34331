/*
 * Converts dialog templates, laid out in font-relative units, to pixels, and picks a font in which
 * their texts fit. chooseDialogFont tries families and sizes, and controlTextFits judges each
 * candidate by measuring a text against the rectangle that toPixels gives for the same font.
 * Nothing is cached, so the units are derived afresh for each control checked.
 */
#include "app/DialogUnits.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>
#include <QStyle>

#include <algorithm>
#include <cmath>

DialogUnits dialogUnitsOf(const QFont& font)
{
    const QFontMetrics metrics(font);
    // Dividing by 26 gives twice the average width, so adding 1 and halving rounds in integers: a
    // total of 338 gives 13, then 7, and x becomes 1.75.
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Whole pixels, rounded half up, as the original rounds the average width.
    const int averageWidth = (letters / 26 + 1) / 2;
    return DialogUnits{averageWidth / 4.0, metrics.height() / 8.0};
}

QRect toPixels(const DialogUnits& units, int x, int y, int width, int height)
{
    auto scale = [](int value, double unit) { return static_cast<int>(std::lround(value * unit)); };
    // Position and size are rounded separately, so a right edge can differ from the scaled sum: at
    // 1.5 per unit, x 3 and width 3 give 5 + 5 = 10, not 9.
    return QRect(scale(x, units.x), scale(y, units.y), scale(width, units.x), scale(height, units.y));
}

QRect toPixels(const DialogUnits& units, const ControlTemplate& control)
{
    return toPixels(units, control.x, control.y, control.width, control.height);
}

bool controlTextFits(const ControlTemplate& control, const QFont& font, const QStyle& style)
{
    const QString text = QString::fromUtf8(control.text);
    if (text.isEmpty())
        return true;
    const QFontMetrics metrics(font);
    const QStringList lines = text.split(QLatin1Char('\n'));
    int width = 0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    // Leading counts only between lines, so three lines need the height plus two line spacings.
    int height = metrics.height() + (lines.size() - 1) * metrics.lineSpacing();

    switch (control.kind) {
    case ControlKind::Label:
        break;
    case ControlKind::CheckBox:
        width += style.pixelMetric(QStyle::PM_IndicatorWidth) + style.pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
        height = std::max(height, style.pixelMetric(QStyle::PM_IndicatorHeight));
        break;
    case ControlKind::Button:
    case ControlKind::DefaultButton: {
        const int margin = style.pixelMetric(QStyle::PM_ButtonMargin) + style.pixelMetric(QStyle::PM_DefaultFrameWidth);
        width += 2 * margin;
        height += 2 * style.pixelMetric(QStyle::PM_DefaultFrameWidth);
        break;
    }
    default:
        return true;  // edit boxes hold the user's values, not texts of the layout
    }
    // The rectangle grows with the font too, but in steps, because the average width is whole
    // pixels. A larger size may therefore fit where a smaller one did not.
    const QRect rect = toPixels(dialogUnitsOf(font), control);
    return width <= rect.width() && height <= rect.height();
}

namespace {

bool allTextsFit(const QFont& font, const QStyle& style)
{
    for (int i = 0; i < mainDialogControlCount; ++i)
        if (!controlTextFits(mainDialogControls[i], font, style))
            return false;
    for (int i = 0; i < aboutDialogControlCount; ++i)
        if (!controlTextFits(aboutDialogControls[i], font, style))
            return false;
    return true;
}

}  // namespace

QFont chooseDialogFont(const QFont& fallback, const QStyle& style)
{
    constexpr int kSmallestPixels = 11;
    constexpr int kLargestPixels = 16;
    // Metric-compatible stand-ins for the original's sans-serif first, then
    // what every Debian desktop has.
    const char* const preferred[] = {"Liberation Sans", "Nimbus Sans", "Arial", "DejaVu Sans", "DejaVu Sans Condensed"};
    const QStringList installed = QFontDatabase().families();
    // Family outranks size: an earlier family that fits only at 16 pixels still wins over a later
    // one that fits at 11.
    for (const char* family : preferred) {
        if (!installed.contains(QString::fromUtf8(family)))
            continue;
        QFont font(fallback);
        font.setFamily(QString::fromUtf8(family));
        for (int pixels = kSmallestPixels; pixels <= kLargestPixels; ++pixels) {
            font.setPixelSize(pixels);
            if (allTextsFit(font, style))
                return font;
        }
    }
    // Returned without a fit check, so texts may be cut off here.
    QFont font(fallback);
    font.setPixelSize(kSmallestPixels);
    return font;
}
