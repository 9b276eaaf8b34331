#include "cli/Output.h"

#include "cli/Program.h"
#include "export/CalibrationExport.h"
#include "export/CalibrationReport.h"
#include "platform/AtomicFile.h"
#include "platform/CFormat.h"
#include "trust/CalibrationTrust.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

namespace {

// Every --output in the order given; a refusal or a failure does not stop
// the others. Json outputs take the report's document (detailed); the others
// the result as the text gave it.
int writeOutputsIfAsked(const Options& options, const CalibrationResult& summary,
                        const CalibrationResult& detailed, const CalibrationTrust& trust)
{
    ExportSetup setup;
    setup.trust = &trust;
    setup.gridRows = options.grid.gridRows;
    setup.gridCols = options.grid.gridCols;
    setup.cellSizeMm = options.grid.cellSizeMm;
    setup.zeroDistortion = options.grid.zeroDistortion;
    int status = kExitSuccess;
    for (const OutputRequest& output : options.outputs) {
        std::string message;
        bool written = false;
        try {
            const CalibrationResult& result =
                output.format == ExportFormat::Json ? detailed : summary;
            written = writeCalibrationExport(output.path, result, output.format, setup, message);
        } catch (const std::exception& error) {
            message = "cannot write '" + output.path + "': " + error.what();
        }
        if (!written) {
            std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
            status = kExitOutputFailed;
        }
    }
    return status;
}

// The method's views are those of the used pictures, in name order; the
// report and the table show every picture, the others as not used.
void coverEveryPicture(CalibrationResult& result, const PictureUse& pictures)
{
    std::vector<ViewResult> views;
    size_t next = 0;
    for (size_t i = 0; i < pictures.names.size(); ++i) {
        if (pictures.used[i] && next < result.views.size()) {
            views.push_back(std::move(result.views[next++]));
        } else {
            ViewResult view;
            view.name = pictures.names[i];
            views.push_back(std::move(view));
        }
    }
    result.views = std::move(views);
}

bool wantsDetails(const Options& options)
{
    return options.perView || !options.reportPath.empty();
}

// --per-view and --report, once the result text is out; result covers every
// picture already.
int writeDetailsIfAsked(const Options& options, const CalibrationResult& result, const CalibrationTrust& trust)
{
    if (options.perView)
        std::fputs(perViewTable(result).c_str(), stderr);
    if (options.reportPath.empty())
        return kExitSuccess;
    bool written = false;
    std::string reason = "there is no calibration result to write";
    try {
        written = result.valid() &&
                  writeFileAtomically(options.reportPath, calibrationReportJson(result, &trust), &reason);
    } catch (const std::exception& error) {
        written = false;
        reason = error.what();
    }
    if (written)
        return kExitSuccess;
    std::fprintf(stderr, "%s: cannot write '%s': %s\n", kProgram, options.reportPath.c_str(),
                 reason.c_str());
    return kExitOutputFailed;
}

// One line of what the result can be trusted for: its outliers, the
// projection uncertainty and the halves' difference.
std::string trustSummary(const CalibrationResult& result, const CalibrationTrust& trust)
{
    std::string line = formatCLocale("trust: %d outliers", outlierCount(result));
    const ProjectionUncertainty& uncertainty = trust.uncertainty;
    // A corner whose direction the lens cannot give back (a rational fit
    // far beyond its boards) has no value: "-", never "nan".
    const auto value = [](double v) { return std::isfinite(v) ? formatCLocale("%.3g", v) : std::string("-"); };
    if (uncertainty.valid())
        line += formatCLocale("; projection uncertainty at %.4g %s from the camera: worst %.3g px at (%.0f, %.0f), "
                              "corners %s %s %s %s px",
                              uncertainty.distance, fitsCorners(result.method) ? "mm" : "squares", uncertainty.worst,
                              uncertainty.worstAt.x, uncertainty.worstAt.y, value(uncertainty.corners[0]).c_str(),
                              value(uncertainty.corners[1]).c_str(), value(uncertainty.corners[2]).c_str(),
                              value(uncertainty.corners[3]).c_str());
    const CrossValidation& halves = trust.crossValidation;
    if (halves.valid())
        line += formatCLocale("; halves differ by %.3g px at most, %.3g px rms (%s)", halves.difference.largest,
                              halves.difference.rms,
                              std::isfinite(halves.disagreement)
                                  ? formatCLocale("%.2g times their uncertainty", halves.disagreement).c_str()
                                  : "their uncertainty not known");
    if (std::isfinite(trust.residuals.correlation))
        line += formatCLocale("; neighbouring residuals correlate %.2f", trust.residuals.correlation);
    return line + "\n";
}

// The warnings on a poorly determined result, then every file the run was
// asked for: the outputs, then --per-view and --report; the first failure's
// status wins. detailed is the method's result with its deviations and
// per-picture figures.
int writeResultFilesOnly(const Options& options, const CalibrationResult& summary, const PictureUse& pictures,
                         CalibrationSession& session, std::shared_ptr<Calibrator> state, CalibrationResult detailed)
{
    const CalibrationSession::Assessment assessment = session.beginAssessment(std::move(state), detailed);
    const CalibrationTrust trust = assessment.run();
    session.keepAssessment(assessment, trust);
    std::fputs(trustSummary(detailed, trust).c_str(), stderr);
    for (const std::string& warning : CalibrationSession::warningsOf(detailed, &trust))
        std::fprintf(stderr, "warning: %s\n", warning.c_str());
    std::fflush(stderr);
    coverEveryPicture(detailed, pictures);
    detailed.softCorners = pictures.softCorners;
    detailed.softPictures = pictures.softPictures;
    const int outputStatus = writeOutputsIfAsked(options, summary, detailed, trust);
    if (!wantsDetails(options))
        return outputStatus;
    const int detailsStatus = writeDetailsIfAsked(options, detailed, trust);
    return outputStatus != kExitSuccess ? outputStatus : detailsStatus;
}

}  // namespace

int printResultText(const std::string& text)
{
    errno = 0;
    const bool printed = std::fputs((text + "\n").c_str(), stdout) >= 0 && std::fflush(stdout) == 0 &&
                         !std::ferror(stdout);
    if (printed)
        return kExitSuccess;
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "%s: cannot write the result to standard output: %s\n", kProgram, std::strerror(error));
    return kExitOutputFailed;
}

// The files come before the text: a script that reads the first line and
// closes the pipe, or a standard output that fails, loses no file.
int writeResultFiles(const Options& options, const CalibrationResult& summary, const PictureUse& pictures,
                     CalibrationSession& session, std::shared_ptr<Calibrator> state, CalibrationResult detailed,
                     const std::string& resultText)
{
    const int filesStatus =
        writeResultFilesOnly(options, summary, pictures, session, std::move(state), std::move(detailed));
    const int textStatus = printResultText(resultText);
    return filesStatus != kExitSuccess ? filesStatus : textStatus;
}
