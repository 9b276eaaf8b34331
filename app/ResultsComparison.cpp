// The Results window's comparison of the shown model with another method's:
// which one, the figures of how far apart they put each viewing direction,
// and the map of it.
#include "app/ResultsDrawing.h"
#include "app/ResultsText.h"
#include "app/ResultsWindow.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <exception>
#include <vector>

void CResultsWindow::refreshCompareChooser()
{
    std::vector<int> others;
    for (int method = 0; method < kMethodCount; ++method)
        if (method != m_method && m_results[method].valid())
            others.push_back(method);
    // A model is compared only with another of the same picture: before the
    // shown method has a result there is nothing to compare.
    if (!m_results[m_method].valid())
        others.clear();
    if (std::find(others.begin(), others.end(), m_compareWith) == others.end())
        m_compareWith = others.empty() ? -1 : others.front();

    // Rebuilt only when the list changes: the FOV loop republishes its result
    // several times a second, and a rebuilt list would close it under the
    // person's pointer.
    bool same = m_compareChooser->count() == static_cast<int>(others.size());
    for (int index = 0; same && index < m_compareChooser->count(); ++index)
        same = m_compareChooser->itemData(index).toInt() == others[index];
    if (!same) {
        m_compareChooser->clear();
        for (int method : others)
            m_compareChooser->addItem(QString::fromUtf8(methodTitle(method)), method);
    }
    const int index = m_compareChooser->findData(m_compareWith);
    if (m_compareChooser->currentIndex() != index)
        m_compareChooser->setCurrentIndex(index);
    m_compareChooser->setEnabled(!others.empty());
}

void CResultsWindow::chooseComparison(int method)
{
    if (method == m_compareWith || method == m_method || !isCalibrationMethod(method) ||
        !m_results[method].valid())
        return;
    m_compareWith = method;
    recomputeDifference();
    refreshComparison();
}

void CResultsWindow::recomputeDifference()
{
    m_haveDifference = false;
    m_difference = ModelDifference();
    if (m_compareWith < 0 || !m_results[m_method].valid() || !m_results[m_compareWith].valid())
        return;
    // The lower method first whichever is shown, so that a pair gives the
    // same figures from either side: directions are taken through the first.
    const int first = std::min(m_method, m_compareWith);
    const int second = std::max(m_method, m_compareWith);
    try {
        m_difference = compareModels(m_results[first], m_results[second]);
        m_haveDifference = true;
    } catch (const std::exception&) {
        // Shown as "could not be compared"; the rest of the window stays useful.
    }
}

void CResultsWindow::refreshComparison()
{
    const bool pair = m_compareWith >= 0;
    m_comparisonHint->setVisible(!m_haveDifference);
    m_comparisonHint->setText(pair ? QStringLiteral("The two models could not be compared.")
                                   : QStringLiteral("Calibrate with another method to compare its model "
                                                    "with this one."));
    for (QWidget* widget : {static_cast<QWidget*>(m_largest), static_cast<QWidget*>(m_rmsDifference),
                            static_cast<QWidget*>(m_leftOut), static_cast<QWidget*>(m_differenceButton)})
        widget->setVisible(m_haveDifference);
    if (!m_haveDifference)
        return;
    m_largest->setText(
        QStringLiteral("Largest difference: %1 px").arg(numberOrDash(m_difference.largest, 'f', 4)));
    m_rmsDifference->setText(QStringLiteral("RMS difference: %1 px").arg(numberOrDash(m_difference.rms, 'f', 4)));
    m_leftOut->setText(QStringLiteral("Directions left out: %1 of %2")
                           .arg(m_difference.leftOut)
                           .arg(m_difference.compared + m_difference.leftOut));
    m_differenceButton->setEnabled(!m_difference.map.empty());
}

void CResultsWindow::showDifferenceMap()
{
    if (m_haveDifference)
        showMap([this] { return differenceColourMap(m_difference); });
}
