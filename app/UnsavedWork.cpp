/*
 * Builds the text asked before unsaved pictures or an unsaved calibration are lost: the lead, a
 * blank line, then one line for each kind of work that has something to lose. An empty string
 * means there is nothing to ask about, so a caller can decide from the text alone.
 */
#include "app/UnsavedWork.h"

namespace {

// A question box is no place for hundreds of names; the count says the rest.
constexpr int kNamesShown = 10;

}  // namespace

QString unsavedWorkQuestion(const UnsavedWork& work, const QString& lead)
{
    if (work.empty())
        return QString();
    QStringList parts;
    // Adds one line for a list, or none when the list is empty. With 12 pictures it names the
    // first 10 and ends with "and 2 more"; with exactly 10 it names them all.
    auto listed = [&parts](const QStringList& pictures, const QString& one, const QString& many) {
        const int count = pictures.size();
        if (count == 0)
            return;
        QStringList names = pictures.mid(0, kNamesShown);
        if (count > kNamesShown)
            names << QStringLiteral("and %1 more").arg(count - kNamesShown);
        // The inner parentheses are needed: + binds tighter than ?:, so without them the names
        // would follow only the plural wording.
        parts << (count == 1 ? one : many.arg(count)) + QStringLiteral(" (") + names.join(QStringLiteral(", ")) +
                     QStringLiteral("); Save Images... keeps them.");
    };
    listed(work.capturedPictures, QStringLiteral("1 picture captured from the camera has not been saved"),
           QStringLiteral("%1 pictures captured from the camera have not been saved"));
    listed(work.videoFrames, QStringLiteral("1 frame taken from a video has not been saved"),
           QStringLiteral("%1 frames taken from a video have not been saved"));
    if (!work.calibration.isEmpty())
        parts << QStringLiteral("The %1 calibration in the result box has not been saved; "
                                "Save Calibration... keeps it.")
                     .arg(work.calibration);
    return lead + QStringLiteral("\n\n") + parts.join(QLatin1Char('\n'));
}
