// The corner methods' fit as the window runs it, and the row that fits a
// lens model chosen from a list.
#include "app/OrvelleDlg.h"

#include "platform/ScopeExit.h"
#include "results/CalibrationResult.h"

#include <QComboBox>

#include <chrono>
#include <cmath>
#include <future>

namespace {

// What the status row's tooltip says is being fitted.
QString modelPhrase(int method)
{
    return QString::fromUtf8(lensMethod(method).phrase());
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

void COrvelleDlg::fitCornerMethod(int method, const CalibrationViews& views, const RunTicket& ticket)
{
    const QString title = QString::fromUtf8(methodTitle(method));
    setStatus(title + QStringLiteral(": fitting..."), 0, 0,
              QStringLiteral("%1: fitting %2 to %3 pictures").arg(title, modelPhrase(method)).arg(views.size()));
    auto job = std::make_shared<CornerFitJob>(m_calibrator, views.names);
    // The program's own fit of many pictures can take a while: it is
    // followed on the status row and Stop ends it after its current
    // iteration. The library's fit of fewer runs to its end.
    if (job->followable()) {
        m_session.followCornerFit(job);
        enableControl(IDC_STOP, true);
    }
    // While the fit runs nothing that would tangle with it can start: a
    // click on Calibrate (enabled again by a tick changed meanwhile) would
    // start another run over this one, and a detection would replace its
    // corners.
    beginBusy();
    const auto restoreStop = onScopeExit([this, job] {
        m_session.forgetCornerFit(job);
        restoreStopButton();
        endBusy();
    });
    std::future<CalibrationResult> fit = m_workers->run([job] { return job->run(); });
    int shownIterations = -1;
    const auto fitReady = [&] {
        const int done = job->iterations();
        if (job->followable() && done != shownIterations && !job->stopRequested()) {
            shownIterations = done;
            setStatus(title + QStringLiteral(": iteration %1").arg(done), 0, 0,
                      QStringLiteral("%1: fitting %2 to %3 pictures, iteration %4, rms %5 px; Stop ends the fit")
                          .arg(title, modelPhrase(method))
                          .arg(views.size())
                          .arg(done)
                          .arg(job->rms(), 0, 'f', 6));
        }
        return fit.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    if (!pumpUntil(fitReady, [&] { return !m_session.isCurrent(ticket); }))
        return;
    const CalibrationResult result = fit.get();
    const bool fitted = calibrationSucceeded(result);
    setResultText(fitted ? lensResultText(result, "\r\n") : std::string("failed!"));
    m_session.resultShown(method);
    publishResult(result, views.setIndexes, true);
    showWarnings(result);
    if (result.stoppedAtIteration >= 0)
        setStatus(title + QStringLiteral(": stopped at %1").arg(result.stoppedAtIteration), 0, 0,
                  QStringLiteral("%1: stopped at iteration %2, before the fit settled; the figures are those of "
                                 "that iteration")
                      .arg(title)
                      .arg(result.stoppedAtIteration));
    else
        setStatus(title + (fitted ? QStringLiteral(": done") : QStringLiteral(": failed")));
    if (result.valid())
        assessInBackground(job->inputs(), result);
    // Showing the result of many pictures takes the window a moment, and
    // clicks on the grey commands meanwhile wait in the queue: they are
    // taken now, while the commands are still grey, instead of starting a
    // run once they are back.
    pumpPendingEvents();
}
