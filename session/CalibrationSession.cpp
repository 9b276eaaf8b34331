/*
 * Runs corner fits and decides which run, result and trust still count. start hands out a ticket
 * from the run and set counters, beginAssessment stamps those counters and a cancel flag on its
 * work, and keepAssessment drops work whose stamp has gone stale. A fit's progress and the stop
 * and cancel flags are atomic; the session's other members have no lock, so calls that change them
 * must not overlap with other calls.
 */
#include "session/CalibrationSession.h"

#include "fit/CornerFitting.h"

#include <utility>

// followable_ reads *inputs_, which relies on inputs_ being declared before it in the class.
CornerFitJob::CornerFitJob(const Calibrator& calibrator, std::vector<std::string> names)
    : inputs_(copyZhangInputs(calibrator)), names_(std::move(names)), followable_(fitsWithOwnSolver(*inputs_))
{
}

CalibrationResult CornerFitJob::run()
{
    // The callback holds a bare this while inputs_ can outlive the job through inputs(), so it
    // must be gone once the fit ends.
    inputs_->stopFit = [this](int iterations, double rms) {
        rms_ = rms;
        iterations_ = iterations;
        if (onIteration && onIteration(iterations, rms))
            stop_ = true;
        return stop_.load();
    };
    CalibrationResult result = cornerCalibrationResult(*inputs_, names_);
    // The trust is worked out on the inputs later, with no one to stop it.
    inputs_->stopFit = nullptr;
    return result;
}

std::string CalibrationSession::refusal(const cv::Mat& firstPicture, const CalibrationViews& views)
{
    // Fewer than two pictures end a run without a word, as they always have.
    if (views.size() < 2)
        return std::string();
    std::vector<cv::Size> sizes;
    for (const ImageEntry& entry : views.entries)
        sizes.push_back(entry.picture.size());
    return pictureSizeRefusal(firstPicture.size(), sizes);
}

RunTicket CalibrationSession::start(int method, const GridSetup& setup, const cv::Mat& firstPicture,
                                    const CalibrationViews& views)
{
    prepareCalibrator(calibrator_, method, setup, firstPicture);
    if (fitsCorners(method))
        for (const ImageEntry& entry : views.entries)
            addCalibrationView(calibrator_, entry);
    // The new run number makes older tickets stale, but no cancel flag is raised: an assessment
    // still running works on until keepAssessment refuses it.
    return RunTicket{++runs_, generation_};
}

void CalibrationSession::setReplaced()
{
    ++generation_;
    for (MethodState& state : methods_) {
        // The flag has to go up before the state is cleared, which drops the session's hold on it;
        // the worker keeps its own.
        if (state.assessCancel)
            *state.assessCancel = true;
        state = MethodState();
    }
    lastResultMethod_ = -1;
    unsavedCaptures_.clear();
    shownMethod_ = -1;
}

bool CalibrationSession::stopCornerFit()
{
    if (!cornerFit_ || cornerFit_->stopRequested())
        return false;
    cornerFit_->stop();
    return true;
}

void CalibrationSession::keepResult(const CalibrationResult& result, const std::vector<int>& setIndexes)
{
    if (!isCalibrationMethod(result.method))
        return;
    MethodState& state = methods_[result.method];
    state.result = result;
    state.views = setIndexes;
    if (result.valid())
        lastResultMethod_ = result.method;
}

const CalibrationResult& CalibrationSession::result(int method) const
{
    static const CalibrationResult none;
    return isCalibrationMethod(method) ? methods_[method].result : none;
}

const std::vector<int>& CalibrationSession::resultViews(int method) const
{
    static const std::vector<int> none;
    return isCalibrationMethod(method) ? methods_[method].views : none;
}

CalibrationTrust CalibrationSession::Assessment::run() const
{
    const std::shared_ptr<std::atomic<bool>> stop = cancel;
    return assessCalibration(*state, result, [stop] { return stop->load(); });
}

CalibrationSession::Assessment CalibrationSession::beginAssessment(std::shared_ptr<Calibrator> state,
                                                                   const CalibrationResult& result)
{
    MethodState& method = methods_[slot(result.method)];
    if (method.assessCancel)
        *method.assessCancel = true;
    // A fresh flag, not the old one lowered, since the older assessment still watches that one and
    // would carry on.
    method.assessCancel = std::make_shared<std::atomic<bool>>(false);
    return Assessment{std::move(state), result, RunTicket{runs_, generation_}, method.assessCancel};
}

bool CalibrationSession::keepAssessment(const Assessment& assessment, const CalibrationTrust& trust)
{
    // Both tests are needed: a second assessment within one run has the same ticket and only the
    // flag tells them apart, while a new run changes only the ticket.
    if (*assessment.cancel || !isCurrent(assessment.ticket))
        return false;
    MethodState& method = methods_[slot(assessment.result.method)];
    method.trust = trust;
    method.trustOf = assessment.result.parameters;
    return true;
}

const CalibrationTrust* CalibrationSession::trustOf(const CalibrationResult& result) const
{
    const MethodState& method = methods_[slot(result.method)];
    // A failed result is ruled out first, as empty parameters would equal the empty trustOf of a
    // method not yet assessed.
    return result.valid() && method.trustOf == result.parameters ? &method.trust : nullptr;
}

std::vector<std::string> CalibrationSession::warningsOf(const CalibrationResult& result,
                                                       const CalibrationTrust* trust)
{
    std::vector<std::string> warnings = calibrationWarnings(result);
    if (trust)
        warnings.insert(warnings.end(), trust->warnings.begin(), trust->warnings.end());
    return warnings;
}

void CalibrationSession::cancelAssessments()
{
    for (const MethodState& method : methods_)
        if (method.assessCancel)
            *method.assessCancel = true;
}

ExportSetup CalibrationSession::exportSetup(const CalibrationResult& result) const
{
    ExportSetup setup;
    // Back from inner corners to squares, 4 to 5, using the grid of the last prepared run.
    setup.gridRows = calibrator_.innerRows + 1;
    setup.gridCols = calibrator_.innerCols + 1;
    setup.cellSizeMm = calibrator_.cellSize;
    setup.zeroDistortion = calibrator_.zeroDistortion;
    setup.trust = trustOf(result);
    return setup;
}

void CalibrationSession::resultSaved(int method, const std::string& shownText)
{
    if (method == shownMethod_)
        savedText_ = shownText;
}

// Texts are compared, so a new run that prints the very figures saved before counts as saved.
int CalibrationSession::unsavedCalibration(const std::string& shownText) const
{
    // A text without a figure ("failed!", a message) holds nothing to lose.
    if (isCalibrationMethod(shownMethod_) && shownText.find(" = ") != std::string::npos && shownText != savedText_)
        return shownMethod_;
    return -1;
}
