// What the window does with a result's trust: worked out on a worker after
// the fit, then handed to the Results window and the warnings box.
#include "app/OrvelleDlg.h"

#include "app/ResultsWindow.h"
#include "resources/DialogTemplate.h"

#include <QCheckBox>
#include <QTimer>

#include <chrono>
#include <future>

namespace {

// How often the window looks whether the worker is done: the assessment
// takes a fraction of a second to seconds, and a look costs nothing.
constexpr int kAssessPollMs = 50;

}  // namespace

bool COrvelleDlg::rejectOutliersOn() const
{
    const auto* box = static_cast<const QCheckBox*>(control(IDC_REJECT_OUTLIERS));
    return box && box->isChecked();
}

void COrvelleDlg::assessInBackground(std::shared_ptr<Calibrator> state, const CalibrationResult& result)
{
    const auto assessment =
        std::make_shared<CalibrationSession::Assessment>(m_session.beginAssessment(std::move(state), result));
    auto job = std::make_shared<std::future<CalibrationTrust>>(
        m_workers->run([assessment] { return assessment->run(); }));
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, poll, job, assessment] {
        if (job->wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        poll->stop();
        poll->deleteLater();
        CalibrationTrust trust;
        try {
            trust = job->get();
        } catch (const std::exception&) {
            return;  // allocation only; the result simply has no trust figures
        }
        if (!m_session.keepAssessment(*assessment, trust))
            return;
        const CalibrationResult& result = assessment->result;
        if (m_resultsWindow && m_resultsWindow->result(result.method).parameters == result.parameters)
            m_resultsWindow->setTrust(result.method, trust);
        if (m_warnedResult.method == result.method && m_warnedResult.parameters == result.parameters)
            showWarnings(m_warnedResult);
    });
    poll->start(kAssessPollMs);
}
