// The Results window's account of a result's trust: the text of its rows,
// and the members that keep and show it.
#include "app/ResultsDrawing.h"
#include "app/ResultsText.h"
#include "app/ResultsWindow.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cmath>

namespace {

// Pixel values of the uncertainty: three digits, as the map writes them.
QString pixelsOrDash(double value)
{
    return numberOrDash(value, 'g', 3);
}

}  // namespace

TrustLines trustLinesOf(const CalibrationResult& result, const CalibrationTrust* trust)
{
    TrustLines lines;
    if (!result.valid())
        return lines;
    int pictures = 0;
    for (const ViewResult& view : result.views)
        pictures += outliersOf(view) > 0 ? 1 : 0;
    const int corners = outlierCount(result);
    lines.outliers = corners == 0 ? QStringLiteral("none")
                                  : QStringLiteral("%1 in %2 (squares above their bars)")
                                        .arg(counted(corners, "corner", "corners"),
                                             counted(pictures, "picture", "pictures"));
    if (!trust) {
        // The halves are fitted again on a worker: seconds, for FOV more.
        lines.worst = lines.halves = QStringLiteral("Working out...");
        return lines;
    }

    const ProjectionUncertainty& uncertainty = trust->uncertainty;
    if (uncertainty.valid()) {
        lines.worst = std::isfinite(uncertainty.worst)
                          ? QStringLiteral("Worst %1 px at (%2, %3)")
                                .arg(pixelsOrDash(uncertainty.worst))
                                .arg(std::lround(uncertainty.worstAt.x))
                                .arg(std::lround(uncertainty.worstAt.y))
                          : QStringLiteral("Worst –");
        // In the poses' units: the corner methods measure the board in
        // millimetres, the FOV method in squares.
        lines.distance = QStringLiteral("At %1 %2 from the camera")
                             .arg(numberOrDash(uncertainty.distance, 'f', 1))
                             .arg(QString::fromLatin1(fitsCorners(result.method) ? "mm" : "squares"));
        lines.corners = QStringLiteral("Corners: top %1, %2; bottom %3, %4 px")
                            .arg(pixelsOrDash(uncertainty.corners[0]), pixelsOrDash(uncertainty.corners[1]),
                                 pixelsOrDash(uncertainty.corners[2]), pixelsOrDash(uncertainty.corners[3]));
        lines.haveUncertaintyMap = true;
    } else {
        lines.worst = QStringLiteral("–");
    }

    const CrossValidation& halves = trust->crossValidation;
    if (halves.valid()) {
        lines.halves = QStringLiteral("Largest %1 px, rms %2 px")
                           .arg(numberOrDash(halves.difference.largest, 'f', 3),
                                numberOrDash(halves.difference.rms, 'f', 3));
        // Two fits of one camera differ by about their uncertainty (at most
        // √2 of it); much more is the model failing the lens.
        lines.disagreement = QStringLiteral("Disagreement %1 (about 1 if it fits)")
                                 .arg(numberOrDash(halves.disagreement, 'f', 2));
        lines.haveHalvesMap = true;
    } else {
        lines.halves = QStringLiteral("–");
    }

    // Worded as the main dialog words them.
    QStringList warnings;
    for (const std::string& warning : trust->warnings)
        warnings << QStringLiteral("Warning: ") + QString::fromStdString(warning);
    lines.warnings = warnings.isEmpty() ? QStringLiteral("No warnings.") : warnings.join(QLatin1Char('\n'));
    return lines;
}

void CResultsWindow::setTrust(int method, const CalibrationTrust& trust)
{
    if (!isCalibrationMethod(method))
        return;
    m_trust[method] = trust;
    m_trustKnown[method] = true;
    if (method == m_method)
        refreshTrust();
}

const CalibrationTrust& CResultsWindow::trust(int method) const
{
    return m_trust[isCalibrationMethod(method) ? method : kMethodZhang];
}

bool CResultsWindow::trustKnown(int method) const
{
    return m_trustKnown[isCalibrationMethod(method) ? method : kMethodZhang];
}

void CResultsWindow::forgetTrust(int method)
{
    m_trust[method] = CalibrationTrust();
    m_trustKnown[method] = false;
}

void CResultsWindow::showUncertaintyMap()
{
    const int method = m_method;
    if (m_trustKnown[method])
        showMap([this, method] { return uncertaintyColourMap(m_trust[method].uncertainty, m_results[method].imageSize); });
}

void CResultsWindow::showHalvesMap()
{
    const int method = m_method;
    if (m_trustKnown[method] && m_trust[method].crossValidation.valid())
        showMap([this, method] { return differenceColourMap(m_trust[method].crossValidation.difference); });
}

void CResultsWindow::refreshTrust()
{
    // Called with every update of the FOV loop: labels skip a text they
    // already show, so only what changed is laid out again.
    const int method = m_method;
    const TrustLines lines = trustLinesOf(m_results[method], m_trustKnown[method] ? &m_trust[method] : nullptr);
    m_outliers->setText(lines.outliers);
    m_worst->setText(lines.worst);
    m_distance->setText(lines.distance);
    m_corners->setText(lines.corners);
    m_halves->setText(lines.halves);
    m_disagreement->setText(lines.disagreement);
    m_uncertaintyMapButton->setEnabled(lines.haveUncertaintyMap);
    m_halvesMapButton->setEnabled(lines.haveHalvesMap);
    if (m_trustWarnings->toPlainText() != lines.warnings)
        m_trustWarnings->setPlainText(lines.warnings);
}
