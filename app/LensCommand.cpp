// The corner methods' fit as the window runs it, and the row that fits a
// lens model chosen from a list.
#include "app/OrvelleDlg.h"

#include "calib/CalibrationCommand.h"
#include "calib/CalibrationResult.h"

#include <QComboBox>

#include <chrono>
#include <cmath>
#include <future>

namespace {

// What the status row's tooltip says is being fitted.
QString modelPhrase(int method)
{
    switch (method) {
    case kMethodRational:
        return QStringLiteral("the rational model");
    case kMethodFisheye:
        return QStringLiteral("the fisheye model");
    default:
        return QStringLiteral("the pinhole model");
    }
}

// The fit can report success with a parameter the library left not finite;
// the result box then says failed rather than show "nan".
bool finiteResult(const CalibrationResult& result)
{
    if (!result.valid() || !(result.rms >= 0.0) || !std::isfinite(result.rms))
        return false;
    for (double value : result.parameters)
        if (!std::isfinite(value))
            return false;
    return true;
}

}  // namespace

int COrvelleDlg::chosenLensMethod() const
{
    return m_lensChooser->currentData().toInt();
}

void COrvelleDlg::setChosenLensMethod(int method)
{
    const int index = m_lensChooser->findData(method);
    if (index >= 0)
        m_lensChooser->setCurrentIndex(index);
}

void COrvelleDlg::OnCalibrateLens()
{
    RunCalibration(chosenLensMethod());
}

void COrvelleDlg::fitCornerMethod(int method, const std::vector<std::string>& viewNames,
                                  const std::vector<int>& viewEntries, const std::function<bool()>& stillCurrent)
{
    const QString title = QString::fromUtf8(methodTitle(method));
    setStatus(title + QStringLiteral(": fitting..."), 0, 0,
              QStringLiteral("%1: fitting %2 to %3 pictures").arg(title, modelPhrase(method)).arg(viewNames.size()));
    std::shared_ptr<Calibrator> inputs = copyZhangInputs(m_calibrator);
    std::future<CalibrationResult> fit =
        m_workers->run([inputs, viewNames] { return cornerCalibrationResult(*inputs, viewNames); });
    if (!pumpUntil([&] { return fit.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                   [&] { return !stillCurrent(); }))
        return;
    const CalibrationResult result = fit.get();
    const bool fitted = finiteResult(result);
    setResultText(fitted ? lensResultText(result, "\r\n") : std::string("failed!"));
    m_shownResultMethod = method;
    publishResult(result, viewEntries, true);
    showWarnings(result);
    setStatus(title + (fitted ? QStringLiteral(": done") : QStringLiteral(": failed")));
    if (result.valid())
        assessInBackground(inputs, result);
}
