#pragma once

#include "export/CalibrationExport.h"
#include "fit/Calibrator.h"
#include "imageset/ImageEntry.h"
#include "lens/LensMethods.h"
#include "results/CalibrationResult.h"
#include "session/CalibrationCommand.h"
#include "trust/CalibrationTrust.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The pictures one calibration run fits, in the order the result lists them.
struct CalibrationViews {
    std::vector<ImageEntry> entries;  // share their pixels with the set
    std::vector<std::string> names;   // as the result names its views
    std::vector<int> setIndexes;      // each one's index in the picture set
    void add(const ImageEntry& entry, const std::string& name, int setIndex)
    {
        entries.push_back(entry);
        names.push_back(name);
        setIndexes.push_back(setIndex);
    }
    std::size_t size() const { return entries.size(); }
};

// Which run a piece of work belongs to: work that ends after a newer run
// started, or after the picture set was replaced, is dropped.
struct RunTicket {
    unsigned run = 0;
    unsigned generation = 0;
};

// A corner method's fit of a run's pictures, on a private copy of the
// inputs so that it can run on another thread while a newer run resets the
// calibrator. The program's own solver (many pictures) can be followed and
// stopped between its iterations; the library's fit runs to its end.
class CornerFitJob {
public:
    CornerFitJob(const Calibrator& calibrator, std::vector<std::string> names);
    CornerFitJob(const CornerFitJob&) = delete;
    CornerFitJob& operator=(const CornerFitJob&) = delete;

    // Whether the fit is the program's own, long enough to follow and stop.
    bool followable() const { return followable_; }
    // Called from the fitting thread after each of the own solver's
    // iterations; true asks the fit to end there.
    std::function<bool(int iterations, double rms)> onIteration;
    // Runs the fit on the calling thread.
    CalibrationResult run();
    // Asks the fit to end after its current iteration; any thread.
    void stop() { stop_ = true; }
    bool stopRequested() const { return stop_; }
    // The last iteration reached (-1 before the first) and its rms.
    int iterations() const { return iterations_; }
    double rms() const { return rms_; }
    std::size_t pictures() const { return names_.size(); }
    // What the fit was given: the trust of its result is worked out on it.
    const std::shared_ptr<Calibrator>& inputs() const { return inputs_; }

private:
    std::shared_ptr<Calibrator> inputs_;
    std::vector<std::string> names_;
    bool followable_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> iterations_{-1};
    std::atomic<double> rms_{0.0};
};

// What a calibration keeps between commands: the runs and which one is
// current, what Stop ends, the latest result of each method and what it can
// be trusted for, and what has not been saved. The window uses all of it;
// orvelle-calibrate, which runs once, its fit (CornerFitJob), its trust and
// its warnings. It uses no window or thread of its own: the front ends run
// the work where they like and report back here, and tell it what the result
// box shows (resultShown, the text passed to unsavedCalibration).
class CalibrationSession {
public:
    explicit CalibrationSession(Calibrator& calibrator) : calibrator_(calibrator) {}
    CalibrationSession(const CalibrationSession&) = delete;
    CalibrationSession& operator=(const CalibrationSession&) = delete;

    Calibrator& calibrator() { return calibrator_; }
    const Calibrator& calibrator() const { return calibrator_; }

    // --- Runs
    // Why views cannot be calibrated together, as both front ends say it;
    // "" when they can. firstPicture: the set's first, whose size the
    // calibration takes.
    static std::string refusal(const cv::Mat& firstPicture, const CalibrationViews& views);
    // Prepares the calibrator for method with setup and the size of
    // firstPicture, and hands it the corner methods' corners (the FOV grids
    // are built by the caller, see buildFovView, and added with addFovGrid).
    // Every older run stops being current.
    RunTicket start(int method, const GridSetup& setup, const cv::Mat& firstPicture, const CalibrationViews& views);
    bool isCurrent(const RunTicket& ticket) const
    {
        return ticket.run == runs_ && ticket.generation == generation_;
    }
    // No run started after it (the set may have been replaced since).
    bool isNewestRun(const RunTicket& ticket) const { return ticket.run == runs_; }
    // The picture set was emptied or replaced: the results, their trust,
    // the runs and the captures of the old one are void.
    void setReplaced();
    unsigned setGeneration() const { return generation_; }

    // --- Stop
    // The corner fit Stop would end; null when none is followed.
    void followCornerFit(std::shared_ptr<CornerFitJob> job) { cornerFit_ = std::move(job); }
    void forgetCornerFit(const std::shared_ptr<CornerFitJob>& job)
    {
        if (cornerFit_ == job)
            cornerFit_.reset();
    }
    // Asks the followed corner fit to end; false when there was none to ask.
    bool stopCornerFit();
    // FOV loops running, nested ones counted.
    void fovLoopStarted() { ++fovLoops_; }
    void fovLoopEnded() { --fovLoops_; }
    bool fovLoopRunning() const { return fovLoops_ > 0; }

    // --- Results
    // A method's newest result and the set index of each of its views.
    void keepResult(const CalibrationResult& result, const std::vector<int>& setIndexes);
    // An invalid result when the method has none.
    const CalibrationResult& result(int method) const;
    const std::vector<int>& resultViews(int method) const;
    // The method of the newest valid result; -1 before one.
    int lastResultMethod() const { return lastResultMethod_; }

    // --- Trust
    // What the trust of result is worked out from: a private copy of the
    // calibrator's state, given by the run (CornerFitJob::inputs,
    // copyFovState). Cancels the method's older assessment.
    struct Assessment {
        std::shared_ptr<Calibrator> state;
        CalibrationResult result;
        RunTicket ticket;
        std::shared_ptr<std::atomic<bool>> cancel;
        // Runs it on the calling thread; stops early once cancelled.
        CalibrationTrust run() const;
    };
    Assessment beginAssessment(std::shared_ptr<Calibrator> state, const CalibrationResult& result);
    // Keeps trust when its run and set are still current and it was not
    // cancelled; returns whether it was kept.
    bool keepAssessment(const Assessment& assessment, const CalibrationTrust& trust);
    // The trust worked out for result's very parameters, or null.
    const CalibrationTrust* trustOf(const CalibrationResult& result) const;
    // The latest trust of each method and the parameters it is of.
    const CalibrationTrust& assessedTrust(int method) const { return methods_[slot(method)].trust; }
    const std::vector<double>& assessedParameters(int method) const { return methods_[slot(method)].trustOf; }
    // calibrationWarnings of result, then its trust's once worked out.
    std::vector<std::string> warningsOf(const CalibrationResult& result) const
    {
        return warningsOf(result, trustOf(result));
    }
    // The same with trust given (null: none).
    static std::vector<std::string> warningsOf(const CalibrationResult& result, const CalibrationTrust* trust);
    // Every assessment still running is told to stop.
    void cancelAssessments();
    // What an export of result (one of this session's) is written with.
    ExportSetup exportSetup(const CalibrationResult& result) const;

    // --- Unsaved work
    // A picture taken from the camera (fromVideo false) or a video joined
    // the set at setIndex; saved ones leave the list.
    void captured(int setIndex, bool fromVideo) { unsavedCaptures_[setIndex] = fromVideo; }
    void captureSaved(int setIndex) { unsavedCaptures_.erase(setIndex); }
    // Set index -> from a video, of every capture not yet saved.
    const std::map<int, bool>& unsavedCaptures() const { return unsavedCaptures_; }
    // The result box shows method's text now (-1: no method's); saved: it
    // was written with Save Calibration.
    void resultShown(int method) { shownMethod_ = method; }
    void resultSaved(int method, const std::string& shownText);
    // The method whose result, shown as shownText, has not been saved since
    // it was computed; -1 when none.
    int unsavedCalibration(const std::string& shownText) const;

private:
    // A method's index into methods_; Zhang's for any other id.
    static int slot(int method) { return isCalibrationMethod(method) ? method : kMethodZhang; }

    Calibrator& calibrator_;
    unsigned runs_ = 0;
    unsigned generation_ = 0;
    std::shared_ptr<CornerFitJob> cornerFit_;
    int fovLoops_ = 0;
    struct MethodState {
        CalibrationResult result;
        std::vector<int> views;
        std::shared_ptr<std::atomic<bool>> assessCancel;
        CalibrationTrust trust;
        std::vector<double> trustOf;
    };
    MethodState methods_[kMethodCount];
    int lastResultMethod_ = -1;
    std::map<int, bool> unsavedCaptures_;
    int shownMethod_ = -1;
    std::string savedText_;
};
