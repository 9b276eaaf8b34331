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
    const int captured = work.capturedPictures.size();
    if (captured > 0) {
        QStringList names = work.capturedPictures.mid(0, kNamesShown);
        if (captured > kNamesShown)
            names << QStringLiteral("and %1 more").arg(captured - kNamesShown);
        parts << (captured == 1 ? QStringLiteral("1 picture captured from the camera has not been saved")
                                : QStringLiteral("%1 pictures captured from the camera have not been saved")
                                      .arg(captured)) +
                     QStringLiteral(" (") + names.join(QStringLiteral(", ")) +
                     QStringLiteral("); Save Images... keeps them.");
    }
    if (!work.calibration.isEmpty())
        parts << QStringLiteral("The %1 calibration in the result box has not been saved; "
                                "Save Calibration... keeps it.")
                     .arg(work.calibration);
    return lead + QStringLiteral("\n\n") + parts.join(QLatin1Char('\n'));
}
