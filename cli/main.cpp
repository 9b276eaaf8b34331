// orvelle-calibrate: the chessboard calibration without a window, for batch
// runs and scripts. Detection, the Calibrator and the result texts are the
// dialog's own code; this file only finds the pictures, reports progress and
// writes the result files and the report.

#include "capture/Detection.h"
#include "capture/VideoFeed.h"
#include "export/CalibrationExport.h"
#include "export/CalibrationReport.h"
#include "fit/Calibrator.h"
#include "imageset/ImageEntry.h"
#include "imageset/ImageSet.h"
#include "platform/AtomicFile.h"
#include "platform/CFormat.h"
#include "platform/WorkerPool.h"
#include "results/CalibrationResult.h"
#include "session/CalibrationCommand.h"
#include "trust/CalibrationTrust.h"

#include <opencv2/core.hpp>

#include <cctype>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char* const kProgram = "orvelle-calibrate";

enum ExitStatus {
    kExitSuccess = 0,
    kExitCalibrationFailed = 1,
    kExitUsage = 2,
    kExitTooFewBoards = 3,
    kExitOutputFailed = 4,
};

// The dialog's start values.
constexpr int kDefaultSteps = 500;
// Far beyond what any board set needs to settle (auto stops within 20000),
// yet small enough that a typo of a few extra digits is refused rather than
// running for days.
constexpr int kMaxSteps = 10000000;

const char* const kUsage =
    "Usage: orvelle-calibrate --images DIR [options]\n"
    "       orvelle-calibrate --video FILE [options]\n"
    "\n"
    "Finds the chessboard in every picture of DIR and calibrates the camera from\n"
    "every picture whose whole board was found, exactly as the Orvelle window does.\n"
    "Pictures are the files whose names end in .jpg, .bmp, .png or .tif (or .JPG,\n"
    ".BMP, .PNG, .TIF), taken in byte order of the names. A file whose content is\n"
    "not a JPEG, PNG, BMP or TIFF picture (whatever its name says), that does not\n"
    "decode, or that is larger than --max-pixels is skipped. The picture size is\n"
    "that of the first picture read.\n"
    "\n"
    "Options:\n"
    "  --images DIR        folder of chessboard pictures\n"
    "  --video FILE        instead of --images: a video file (any container and\n"
    "                      codec FFmpeg reads, or an image sequence such as\n"
    "                      shots/%04d.png). Every frame is judged as the window's\n"
    "                      auto-capture judges it (the whole board found, still for\n"
    "                      0.5 s within 1% of the diagonal, sharp, and new: see the\n"
    "                      README) and the frames kept are calibrated, named\n"
    "                      frame%06d.png after their index in the file (from 0)\n"
    "  --rows R            squares down the board (default 5)\n"
    "  --cols C            squares across the board (default 8)\n"
    "                      one of R and C odd, the other even, both at least 4\n"
    "  --cell MM           side of one square in millimetres, a plain decimal from\n"
    "                      0.01 to 10000 (default 26)\n"
    "  --zero-distortion   keep every lens distortion term at 0\n"
    "  --reject-outliers   leave out corners far off the fit: after a fit, when a\n"
    "                      residual component (x or y) exceeds 5 sigma (sigma: the\n"
    "                      rms of the kept corners' components), every corner with\n"
    "                      a component above 4 sigma (sigma at least 0.02 px) is\n"
    "                      left out and the fit is\n"
    "                      solved again, until none is new. zhang: the library's\n"
    "                      fit on the corners kept; fov: judged each time the\n"
    "                      steps settle, the corners left out weigh nothing\n"
    "  --method zhang|fov|rational|fisheye|double-sphere\n"
    "                      zhang (default): pinhole with k1, k2, p1, p2, fitted once;\n"
    "                      fov: the field-of-view lens model, refined step by step;\n"
    "                      rational: pinhole with k1 to k6, p1, p2, fitted once;\n"
    "                      fisheye: Kannala-Brandt with k1 to k4, fitted once (a\n"
    "                      picture whose board pose it cannot determine is named\n"
    "                      on standard error and left out); double-sphere: the\n"
    "                      double sphere model, fx fy cx cy xi alpha, for lenses\n"
    "                      past 180 degrees, fitted once by the program's own fit.\n"
    "                      Up to 100 pictures the other corner methods are the\n"
    "                      library's fit; beyond, the\n"
    "                      program's own fit of the same model, whose time grows\n"
    "                      with the pictures and not their cube. Ctrl+C (SIGINT)\n"
    "                      or SIGTERM during its iterations ends them after the\n"
    "                      current one, as for the fov steps, with a warning that\n"
    "                      the figures are not the best fit\n"
    "  --steps N|auto      fov: number of optimisation steps, from 1 to 10000000\n"
    "                      (default 500); auto: until the estimate has settled (no\n"
    "                      camera parameter moved by more than 1e-6 of its size,\n"
    "                      sizes under 1 counting as 1, for 10 steps in a row), at\n"
    "                      most 20000 steps; the number of steps is printed on\n"
    "                      standard error. Ctrl+C (SIGINT) or SIGTERM during the\n"
    "                      steps ends them after the current one: the run then\n"
    "                      finishes as after the last step (result text, files,\n"
    "                      status 0) and says on standard error after how many\n"
    "                      steps it was interrupted. A second signal, or one at any\n"
    "                      other moment, ends the run at once and writes nothing\n"
    "                      further (status 130 for SIGINT)\n"
    "  --threads N         pictures detected at once, 0 to 256 (default 0: one per\n"
    "                      core); the results do not depend on it\n"
    "  --max-pixels N      pictures of more than N pixels (width times height), by\n"
    "                      the size their header states, are skipped before any\n"
    "                      pixel is decoded, and named with that size. From 1 to\n"
    "                      1073741824 (default 64000000)\n"
    "  --trace             fov: print the result after every step to standard error;\n"
    "                      zhang, rational and fisheye on more than 100 pictures,\n"
    "                      and double-sphere: the rms before every iteration of\n"
    "                      the fit\n"
    "  --output [FORMAT:]FILE\n"
    "                      also write the result to FILE, replaced whole or not at\n"
    "                      all; may be given more than once. FORMAT is one of:\n"
    "                        opencv  OpenCV FileStorage, XML when FILE ends in .xml,\n"
    "                                YAML otherwise\n"
    "                        ros     ROS camera_info YAML (plumb_bob, rational_polynomial\n"
    "                                or equidistant; not fov or double-sphere)\n"
    "                        kalibr  Kalibr camchain YAML, cam0 (pinhole with radtan,\n"
    "                                fov or equidistant, or ds; not rational)\n"
    "                        colmap  COLMAP cameras.txt (OPENCV, FOV, FULL_OPENCV or\n"
    "                                OPENCV_FISHEYE)\n"
    "                        mrcal   mrcal .cameramodel, LENSMODEL_OPENCV4 or\n"
    "                                LENSMODEL_OPENCV8 (zhang and rational only)\n"
    "                        json    the --report document\n"
    "                      Without FORMAT: the extension decides: .yaml .yml .xml\n"
    "                      opencv, .json json, .cameramodel mrcal, .txt colmap,\n"
    "                      any other opencv (write ./ros:x for a file named ros:x).\n"
    "                      A format that cannot hold the method's model (fov: ros,\n"
    "                      mrcal; rational: kalibr; fisheye: mrcal; double-sphere:\n"
    "                      ros, colmap, mrcal)\n"
    "                      writes nothing, says why, and the run ends with status 4\n"
    "                      after the other files are written. Principal points:\n"
    "                      pixel centres at whole coordinates (top-left pixel at\n"
    "                      0, 0) except colmap's, where it is at 0.5, 0.5.\n"
    "                      opencv keys, every method: method, image_width,\n"
    "                      image_height, camera_matrix (3x3, pixels, pixel centres at\n"
    "                      whole coordinates), distortion_model (plumb_bob, fov,\n"
    "                      rational_polynomial, fisheye or double_sphere),\n"
    "                      rms, grid_rows, grid_cols, cell_size_mm, zero_distortion.\n"
    "                      zhang adds distortion_coefficients (k1 k2 p1 p2 0);\n"
    "                      fov adds fov_w and fov_parameters (fx fy cx cy w: focal\n"
    "                      lengths and principal point as fractions of the picture\n"
    "                      width and height, w in radians) and steps; rational adds\n"
    "                      distortion_coefficients (k1 k2 p1 p2 k3 k4 k5 k6);\n"
    "                      fisheye adds distortion_coefficients (k1 k2 k3 k4 of\n"
    "                      cv::fisheye: project with cv::fisheye::projectPoints);\n"
    "                      double-sphere adds distortion_coefficients (xi alpha)\n"
    "  --report FILE       also write a JSON report, replaced whole or not at all:\n"
    "                      method, image_width, image_height, rms, parameters and\n"
    "                      stddev (objects keyed fx, fy, cx, cy and then k1, k2,\n"
    "                      p1, p2 (zhang), w (fov), k1, k2, p1, p2, k3, k4, k5, k6\n"
    "                      (rational), k1, k2, k3, k4 (fisheye) or xi, alpha\n"
    "                      (double-sphere), in the units of\n"
    "                      the result text; a deviation is 0\n"
    "                      for a term held at 0), camera_matrix (3 rows of 3, as in\n"
    "                      --output), views (every picture of DIR in name order:\n"
    "                      file, used, and for a used picture its rms and corners,\n"
    "                      [[u, v], ...], the measured corners in pixels); fov adds\n"
    "                      steps, and warnings (the warning lines below, without\n"
    "                      their prefix; empty when there is none); outliers (how\n"
    "                      many corners were left out; per used view, outliers:\n"
    "                      indices into its corners); projection_uncertainty\n"
    "                      (step: pixels between grid points, the first at 0, 0;\n"
    "                      distance: of the viewing directions, in board units\n"
    "                      (fov squares, the others mm); values: rows of the\n"
    "                      standard deviation in pixels at each grid point; worst),\n"
    "                      or null; cross_validation (largest and rms difference in\n"
    "                      pixels between the fits of two halves of the pictures,\n"
    "                      and disagreement: that difference over what two fits of\n"
    "                      one camera would show), or null. A picture is\n"
    "                      used when zhang took its corners or\n"
    "                      fov accepted its grid. For fov every figure, rms too,\n"
    "                      describes the state after the last step. Numbers not\n"
    "                      known are null\n"
    "  --per-view          print one line per picture of DIR, in name order, on\n"
    "                      standard error: its name, \"used\" or \"not used\" and its\n"
    "                      rms error in pixels (\"-\" when not known), tab-separated\n"
    "  --help              show this text\n"
    "\n"
    "Standard output gets the result text of the window, one value a line:\n"
    "  zhang: rms, fx, fy, cx, cy, k1, k2, p1, p2\n"
    "  fov:   rms, fx, fy, cx, cy (pixels: the fractions times the picture size), w\n"
    "         after the last step; rms is the error before that step\n"
    "or \"failed!\". Progress goes to standard error: one line per picture\n"
    "(\"detecting 3/14: left03.jpg: found\"), and for fov which pictures the method\n"
    "accepted and how many grid corners each gave.\n"
    "\n"
    "A small rms does not show that the pictures determine the camera. After a\n"
    "calibration, standard error gets one line beginning \"warning: \" per cause\n"
    "(the exit status stays as it is):\n"
    "  - fewer than 3 distinct board poses among the used pictures (two pictures\n"
    "    show one pose when their boards' rotations differ by less than 1 degree\n"
    "    and their positions by less than 1% of the distance);\n"
    "  - boards that all face within 5 degrees of each other;\n"
    "  - fx, fy, cx or cy with a standard deviation above 5% of its value, or any\n"
    "    parameter whose standard deviation is not finite. The distortion terms\n"
    "    are not judged by their share: near 0, as for a good lens, any deviation\n"
    "    is a large share of them.\n"    "  - a projection uncertainty above 0.5 px somewhere in the picture, naming\n"
    "    where (\"the calibration is uncertain near the top-left corner: add\n"
    "    pictures with the board there\");\n"
    "  - a lens the model does not fit: the fits of two halves of the pictures\n"
    "    (alternate pictures in name order) disagree by more than 3 times what\n"
    "    their uncertainty allows, or the residuals of neighbouring corners are\n"
    "    alike (correlation above 0.1, and above 3 / sqrt(pairs of neighbours));\n"
    "    it names the other method (or, with --zero-distortion, says to let the\n"
    "    lens bend); with --reject-outliers the fit on every corner is judged too;\n"
    "  - halves whose uncertainty cannot be worked out: the misfit check above\n"
    "    was not made;\n"
    "  - a rational model whose denominator reaches 0 on a ring inside the\n"
    "    picture (its terms cancel on a lens with little distortion): use\n"
    "    --method zhang, or --zero-distortion;\n"
    "  - a fisheye or rational model that gives no viewing direction for part\n"
    "    of the picture (its polynomial turns back).\n"
    "Before them, one line \"trust: ...\" gives the outliers left out, the\n"
    "projection uncertainty (worst, where, and at the four corners) and how far\n"
    "the two halves' fits differ.\n"
    "\n"
    "Exit status:\n"
    "  0  calibrated\n"
    "  1  the calibration failed (\"failed!\"): zhang, the fit is not finite; fov,\n"
    "     no picture's grid could be rebuilt or the steps diverged\n"
    "  2  bad arguments, a grid the detector cannot use, or found boards in\n"
    "     pictures of more than one size (the first picture's size counts)\n"
    "  3  the board was found in fewer than 2 pictures\n"
    "  4  an output file or the report could not be written, or a format\n"
    "     cannot hold the method's lens model\n"
    "  130  interrupted by Ctrl+C outside the fov steps and the fit's own\n"
    "       iterations, or twice: the run is\n"
    "       ended by the signal itself, which the shell reports as 130 (143 for\n"
    "       SIGTERM)\n";

// Each thread holds a stack and a share of the pictures in flight: beyond a
// few hundred, threads only cost memory (40000 took 2.4 GB and failed).
constexpr int kMaxThreads = 256;
const char* const kThreadsMessage = "--threads takes 0 (every core) to 256";

struct OutputRequest {
    ExportFormat format = ExportFormat::OpenCv;
    std::string path;
};

struct Options {
    std::string imagesDir;
    std::string videoPath;
    GridSetup grid;
    CalibrationMethod method = kMethodZhang;
    int steps = kDefaultSteps;
    bool stepsAuto = false;
    // Set when --steps is a whole number above kMaxSteps, to say so rather
    // than call it malformed; holds the value as given.
    std::string stepsTooLarge;
    int threads = 0;
    std::uint64_t maxPixels = kDefaultMaxPixels;
    bool trace = false;
    bool stepsGiven = false;  // --steps typed: said to be ignored by a one-shot method
    std::vector<OutputRequest> outputs;
    std::string reportPath;
    bool perView = false;
    bool help = false;
};

// Whole-argument numbers only: "5x", " 5" or "" are mistakes, not 5.
bool hasNoSurroundingSpace(const char* text)
{
    const size_t length = std::strlen(text);
    return length > 0 && !std::isspace(static_cast<unsigned char>(text[0])) &&
           !std::isspace(static_cast<unsigned char>(text[length - 1]));
}

bool parseWholeInt(const char* text, int& value)
{
    return hasNoSurroundingSpace(text) && parseIntCLocale(text, value);
}

// Digits only, 1 to the image library's own limit of 2^30 pixels, beyond
// which it refuses any picture whatever is set here.
bool parsePixelBudget(const char* text, std::uint64_t& value)
{
    constexpr std::uint64_t kLibraryLimit = std::uint64_t(1) << 30;
    const size_t length = std::strlen(text);
    if (length == 0 || length > 10 || std::strspn(text, "0123456789") != length)
        return false;
    const std::uint64_t parsed = std::strtoull(text, nullptr, 10);
    if (parsed < 1 || parsed > kLibraryLimit)
        return false;
    value = parsed;
    return true;
}

// "FORMAT:FILE" when the part before the first colon names a format; a
// whole file name otherwise, its extension choosing the format.
bool addOutput(Options& options, const char* value)
{
    const std::string text = value;
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
        if (const std::optional<ExportFormat> format = parseExportFormat(text.substr(0, colon))) {
            const std::string path = text.substr(colon + 1);
            options.outputs.push_back({*format, path});
            return !path.empty();
        }
    }
    options.outputs.push_back({exportFormatForPath(text), text});
    return !text.empty();
}

// One row per option; an option that takes a value names it in valueName.
// apply returns false when the value is not acceptable; refusal, when set, is
// what the user is told then, the window's own message for the same mistake.
struct OptionRule {
    const char* name;
    const char* valueName;
    std::function<bool(Options&, const char*)> apply;
    const char* refusal = nullptr;
};

const std::vector<OptionRule>& optionRules()
{
    static const std::vector<OptionRule> rules = {
        {"--images", "DIR", [](Options& o, const char* v) { o.imagesDir = v; return *v != '\0'; }},
        {"--video", "FILE", [](Options& o, const char* v) { o.videoPath = v; return *v != '\0'; }},
        {"--rows", "R", [](Options& o, const char* v) { return parseWholeInt(v, o.grid.gridRows); }},
        {"--cols", "C", [](Options& o, const char* v) { return parseWholeInt(v, o.grid.gridCols); }},
        {"--cell", "MM",
         [](Options& o, const char* v) {
             return hasNoSurroundingSpace(v) && parseCellSize(v, o.grid.cellSizeMm);
         },
         kCellSizeMessage},
        {"--zero-distortion", nullptr,
         [](Options& o, const char*) { o.grid.zeroDistortion = true; return true; }},
        {"--reject-outliers", nullptr,
         [](Options& o, const char*) { o.grid.rejectOutliers = true; return true; }},
        {"--method", "zhang|fov|rational|fisheye|double-sphere",
         [](Options& o, const char* v) {
             const int method = parseMethodName(v);
             if (method < 0)
                 return false;
             o.method = static_cast<CalibrationMethod>(method);
             return true;
         }},
        {"--steps", "N|auto",
         [](Options& o, const char* v) {
             o.stepsGiven = true;
             o.stepsAuto = std::strcmp(v, "auto") == 0;
             o.stepsTooLarge.clear();
             if (o.stepsAuto)
                 return true;
             // Digits only: a number too big even for an int is still "too
             // many steps", not a malformed value.
             const bool digitsOnly = *v != '\0' && std::strspn(v, "0123456789") == std::strlen(v);
             if (digitsOnly && (!parseWholeInt(v, o.steps) || o.steps > kMaxSteps)) {
                 o.stepsTooLarge = v;
                 return true;
             }
             return parseWholeInt(v, o.steps) && o.steps >= 1;
         }},
        {"--threads", "N",
         [](Options& o, const char* v) { return parseWholeInt(v, o.threads) && o.threads >= 0 && o.threads <= kMaxThreads; },
         kThreadsMessage},
        {"--max-pixels", "N", [](Options& o, const char* v) { return parsePixelBudget(v, o.maxPixels); }},
        {"--trace", nullptr, [](Options& o, const char*) { o.trace = true; return true; }},
        {"--output", "[FORMAT:]FILE", addOutput},
        {"--report", "FILE", [](Options& o, const char* v) { o.reportPath = v; return *v != '\0'; }},
        {"--per-view", nullptr, [](Options& o, const char*) { o.perView = true; return true; }},
        {"--help", nullptr, [](Options& o, const char*) { o.help = true; return true; }},
    };
    return rules;
}

void usageError(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, message.c_str(), kProgram);
}

// False after telling what is wrong.
bool parseArguments(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        const OptionRule* rule = nullptr;
        for (const OptionRule& candidate : optionRules())
            if (std::strcmp(candidate.name, argument) == 0)
                rule = &candidate;
        if (!rule) {
            usageError(std::string("unknown option '") + argument + "'");
            return false;
        }
        const char* value = "";
        if (rule->valueName) {
            if (i + 1 >= argc) {
                usageError(std::string(argument) + " needs a value " + rule->valueName);
                return false;
            }
            value = argv[++i];
        }
        if (!rule->apply(options, value)) {
            if (rule->refusal)
                usageError(std::string(rule->refusal) + "; got '" + value + "' for " + argument);
            else
                usageError(std::string("bad value '") + value + "' for " + argument + " (expected " +
                           rule->valueName + ")");
            return false;
        }
        if (options.help)
            return true;
    }
    if (options.imagesDir.empty() == options.videoPath.empty()) {
        usageError(options.imagesDir.empty() ? "--images DIR or --video FILE is required"
                                             : "give either --images DIR or --video FILE, not both");
        return false;
    }
    if (!options.stepsTooLarge.empty()) {
        usageError("--steps is at most " + std::to_string(kMaxSteps) + "; got '" +
                   options.stepsTooLarge + "'");
        return false;
    }
    return true;
}

bool isDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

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

// Which pictures of the folder, in name order, the method used: Zhang every
// picture whose board was found, FOV every picture whose grid it accepted.
struct PictureUse {
    std::vector<std::string> names;
    std::vector<bool> used;

    std::vector<std::string> usedNames() const
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < names.size(); ++i)
            if (used[i])
                out.push_back(names[i]);
        return out;
    }
};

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
// The result text on standard output. A standard output that cannot take
// it (closed, full, a pipe whose reader has gone) is said on standard error
// with status 4: a script must not take a lost result for a success.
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

int writeResultFilesOnly(const Options& options, const CalibrationResult& summary, const PictureUse& pictures,
                         const Calibrator& calibrator, CalibrationResult detailed);

// The files come before the text: a script that reads the first line and
// closes the pipe, or a standard output that fails, loses no file.
int writeResultFiles(const Options& options, const CalibrationResult& summary, const PictureUse& pictures,
                     const Calibrator& calibrator, CalibrationResult detailed, const std::string& resultText)
{
    const int filesStatus = writeResultFilesOnly(options, summary, pictures, calibrator, std::move(detailed));
    const int textStatus = printResultText(resultText);
    return filesStatus != kExitSuccess ? filesStatus : textStatus;
}

int writeResultFilesOnly(const Options& options, const CalibrationResult& summary, const PictureUse& pictures,
                         const Calibrator& calibrator, CalibrationResult detailed)
{
    const CalibrationTrust trust = assessCalibration(calibrator, detailed);
    std::fputs(trustSummary(detailed, trust).c_str(), stderr);
    std::vector<std::string> warnings = calibrationWarnings(detailed);
    warnings.insert(warnings.end(), trust.warnings.begin(), trust.warnings.end());
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "warning: %s\n", warning.c_str());
    std::fflush(stderr);
    coverEveryPicture(detailed, pictures);
    const int outputStatus = writeOutputsIfAsked(options, summary, detailed, trust);
    if (!wantsDetails(options))
        return outputStatus;
    const int detailsStatus = writeDetailsIfAsked(options, detailed, trust);
    return outputStatus != kExitSuccess ? outputStatus : detailsStatus;
}

// A long FOV run, or a long fit of many pictures, must be stoppable without
// losing its work. While the steps (or the fit's iterations) run, the first
// SIGINT or SIGTERM only asks the loop to stop after the current step; the handler does nothing but set the flag, the one thing it
// may safely do. A second signal gets the default action back and is raised
// again: it stays pending while the handler runs and ends the process as soon
// as the handler returns, so the shell sees a death by that signal (130 for
// SIGINT) and a calling script stops too. Outside the loop the signals keep
// their default action: detection has nothing worth keeping.
volatile sig_atomic_t g_stopStepsRequested = 0;

void onStopStepsSignal(int signalNumber)
{
    if (!g_stopStepsRequested) {
        g_stopStepsRequested = 1;
        return;
    }
    struct sigaction defaultAction;
    std::memset(&defaultAction, 0, sizeof defaultAction);
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(signalNumber, &defaultAction, nullptr);
    removeTemporaryFilesFromSignal();
    raise(signalNumber);
}

// Installs onStopStepsSignal for its lifetime and puts back what was there.
// A signal the run was started with ignored (nohup, a background job of a
// non-interactive shell) stays ignored.
class StopStepsOnSignal {
public:
    StopStepsOnSignal()
    {
        g_stopStepsRequested = 0;
        for (size_t i = 0; i < kSignalCount; ++i) {
            struct sigaction action;
            std::memset(&action, 0, sizeof action);
            action.sa_handler = onStopStepsSignal;
            sigemptyset(&action.sa_mask);
            // Both blocked while the handler runs: a SIGTERM cannot land
            // between a SIGINT's reading and setting of the flag.
            for (int blocked : kSignals)
                sigaddset(&action.sa_mask, blocked);
            installed_[i] = sigaction(kSignals[i], nullptr, &previous_[i]) == 0 &&
                            previous_[i].sa_handler != SIG_IGN &&
                            sigaction(kSignals[i], &action, nullptr) == 0;
        }
    }
    ~StopStepsOnSignal()
    {
        for (size_t i = 0; i < kSignalCount; ++i)
            if (installed_[i])
                sigaction(kSignals[i], &previous_[i], nullptr);
    }
    StopStepsOnSignal(const StopStepsOnSignal&) = delete;
    StopStepsOnSignal& operator=(const StopStepsOnSignal&) = delete;

    bool stopRequested() const { return g_stopStepsRequested != 0; }

private:
    static constexpr size_t kSignalCount = 2;
    static constexpr int kSignals[kSignalCount] = {SIGINT, SIGTERM};
    struct sigaction previous_[kSignalCount];
    bool installed_[kSignalCount] = {false, false};
};

int finishCorners(const Options& options, Calibrator& calibrator, const PictureUse& pictures)
{
    // One fit gives the text and the details: the library's deviations come
    // with it, and the warnings need them whether or not a report is asked for.
    CalibrationResult detailed;
    const char* method = methodName(options.method);
    if (!fitsWithOwnSolver(calibrator)) {
        if (options.trace)
            std::fprintf(stderr, "warning: --trace is ignored: the %s method is fitted once\n", method);
        detailed = cornerCalibrationResult(calibrator, pictures.usedNames());
    } else {
        // The program's own fit: long enough to follow and to stop.
        std::fprintf(stderr, "%s: fitting %zu pictures; Ctrl+C ends the fit after the current iteration\n", method,
                     calibrator.zhangCorners.size());
        std::fflush(stderr);
        const StopStepsOnSignal stopSignal;
        calibrator.stopFit = [&options, &stopSignal, method](int iterations, double rms) {
            if (options.trace) {
                std::fprintf(stderr, "%s: iteration %d: rms %.6f\n", method, iterations, rms);
                std::fflush(stderr);
            }
            return stopSignal.stopRequested();
        };
        detailed = cornerCalibrationResult(calibrator, pictures.usedNames());
        calibrator.stopFit = nullptr;
    }
    if (options.method != kMethodZhang) {
        if (calibrationSucceeded(detailed))
            return writeResultFiles(options, detailed, pictures, calibrator, detailed,
                                    lensResultText(detailed, "\n"));
        // What the fit dropped, and why it failed: a failure is never silent.
        for (const std::string& note : detailed.notes)
            std::fprintf(stderr, "warning: %s\n", note.c_str());
        printResultText(lensResultText(detailed, "\n"));
        return kExitCalibrationFailed;
    }
    const ZhangResult result = zhangResultOf(detailed);
    if (!result.succeeded()) {
        printResultText(zhangResultText(result, "\n"));
        return kExitCalibrationFailed;
    }
    CalibrationResult summary;
    summary.method = kMethodZhang;
    summary.imageSize = cv::Size(calibrator.imageWidth, calibrator.imageHeight);
    summary.rms = result.rms;
    summary.parameterNames = {"fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2"};
    summary.parameters = {result.fx, result.fy, result.cx, result.cy,
                          result.k1, result.k2, result.p1, result.p2};
    summary.cameraMatrix =
        cv::Matx33d(result.fx, 0.0, result.cx, 0.0, result.fy, result.cy, 0.0, 0.0, 1.0);
    summary.distortion = {result.k1, result.k2, result.p1, result.p2};
    return writeResultFiles(options, summary, pictures, calibrator, detailed, zhangResultText(result, "\n"));
}

bool fovStateFinite(const Calibrator& calibrator)
{
    const FovCamera& camera = calibrator.camera;
    for (double value : {calibrator.rms, camera.fx, camera.fy, camera.cx, camera.cy, camera.w})
        if (!std::isfinite(value))
            return false;
    return true;
}

int finishFov(const Options& options, Calibrator& calibrator, const PictureUse& pictures)
{
    if (calibrator.gridImages.empty()) {
        // Every step would measure nothing and leave rms undefined.
        std::fprintf(stderr, "%s: no picture's grid could be rebuilt for the fov method\n",
                     kProgram);
        std::printf("failed!\n");
        return kExitCalibrationFailed;
    }
    const int steps = options.stepsAuto ? kFovAutoStepCap : options.steps;
    FovConvergence convergence;
    bool interrupted = false;
    {
        const StopStepsOnSignal stopSignal;
        for (int step = 1; step <= steps; ++step) {
            const int newOutliers = runFovCalibrationStep(calibrator);
            bool settled = convergence.update(calibrator.camera);
            if (newOutliers > 0) {
                // The fit changed: it must settle again without them.
                convergence.restart();
                settled = false;
            }
            if (options.trace)
                std::fprintf(stderr, "step %d/%d\n%s\n", step, steps,
                             fovResultText(calibrator, "\n").c_str());
            if (options.stepsAuto && settled)
                break;
            if (stopSignal.stopRequested() && step < steps) {
                interrupted = true;
                break;
            }
        }
    }
    if (interrupted) {
        std::fprintf(stderr, "fov: interrupted after %d of %d steps; the result is the last step's\n",
                     convergence.steps(), steps);
    } else if (options.stepsAuto) {
        if (convergence.converged())
            std::fprintf(stderr, "fov: settled after %d steps\n", convergence.steps());
        else
            std::fprintf(stderr, "fov: not settled after %d steps; the result is the last step's\n",
                         convergence.steps());
    }
    if (!fovStateFinite(calibrator)) {
        std::fprintf(stderr, "%s: the fov optimisation diverged\n", kProgram);
        std::printf("failed!\n");
        return kExitCalibrationFailed;
    }
    const FovCamera& camera = calibrator.camera;
    const double width = calibrator.imageWidth;
    const double height = calibrator.imageHeight;
    // The files get the text's figures: rms from before the last step, the
    // camera after it. The model's own pixel origin is the centre of the top-left pixel, as in
    // the usual camera-matrix convention, hence the half-pixel shift that the
    // result text (fractions times the size) does not have.
    CalibrationResult summary;
    summary.method = kMethodFov;
    summary.imageSize = cv::Size(calibrator.imageWidth, calibrator.imageHeight);
    summary.rms = calibrator.rms;
    summary.parameterNames = {"fx", "fy", "cx", "cy", "w"};
    summary.parameters = {camera.fx * width, camera.fy * height, camera.cx * width,
                          camera.cy * height, camera.w};
    summary.cameraMatrix = cv::Matx33d(camera.fx * width, 0.0, camera.cx * width - 0.5, 0.0,
                                       camera.fy * height, camera.cy * height - 0.5, 0.0, 0.0, 1.0);
    summary.fovCamera = camera;
    summary.steps = convergence.steps();
    return writeResultFiles(options, summary, pictures, calibrator,
                            fovCalibrationResult(calibrator, pictures.usedNames(), convergence.steps()),
                            fovResultText(calibrator, "\n"));
}

// The frames of the video that the capture rules keep, by name, with a line
// on standard error for each and a summary of what the set covers. False
// after saying why when the file gives no frame.
bool keepVideoFrames(const std::string& path, const GridSetup& grid, WorkerPool& pool,
                     std::vector<std::string>& names, std::vector<cv::Mat>& frames)
{
    const VideoSelection selection =
        selectVideoFrames(path, grid.gridRows, grid.gridCols, pool, CaptureRules(),
                          [](const JudgedFrame& frame, const FrameVerdict&, bool kept) {
                              if (kept)
                                  std::fprintf(stderr, "video: %s kept\n", videoFrameName(frame.index).c_str());
                          });
    if (!selection.opened || selection.framesRead == 0) {
        std::fprintf(stderr, "%s: cannot read a frame from the video '%s'\n", kProgram, path.c_str());
        return false;
    }
    const GuideProgress& progress = selection.progress;
    std::fprintf(stderr,
                 "video: %d frames at %s per second, %zu kept; corners in %.0f%% of the 10 x 10 cells, "
                 "x %.2f y %.2f size %.2f skew %.2f of their spans: %s\n",
                 selection.framesRead, formatCLocale("%g", selection.fps).c_str(), selection.kept.size(),
                 100.0 * progress.coverage, progress.bars[0], progress.bars[1], progress.bars[2], progress.bars[3],
                 progress.enough ? "enough" : "not enough views");
    for (const JudgedFrame& frame : selection.kept) {
        names.push_back(videoFrameName(frame.index));
        frames.push_back(frame.picture);
    }
    return true;
}

int run(int argc, char** argv)
{
    Options options;
    if (!parseArguments(argc, argv, options))
        return kExitUsage;
    if (options.help) {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    // A script that asks for steps of a one-shot fit should hear that it got none.
    if (fitsCorners(options.method))
        if (options.stepsGiven)
            std::fprintf(stderr, "warning: --steps is ignored: the %s method is fitted once\n",
                         methodName(options.method));
    const GridSetup& grid = options.grid;
    if (const char* refusal = gridRefusal(grid.gridRows, grid.gridCols)) {
        std::fprintf(stderr, "%s: %s; got %d x %d\n", kProgram, refusal, grid.gridRows,
                     grid.gridCols);
        return kExitUsage;
    }
    if (options.videoPath.empty() && !isDirectory(options.imagesDir)) {
        usageError("'" + options.imagesDir + "' is not a folder");
        return kExitUsage;
    }
    WorkerPool pool(static_cast<unsigned>(options.threads));

    // Pictures are read and detected on every core, a few ahead of the one
    // being handed over; the Calibrator keeps copies of what it needs (corner
    // sets, or the rebuilt grids with their grey pictures), so only those few
    // pictures are in memory at once. Everything below sees them in name
    // order, as a serial run would.
    std::vector<std::string> names;
    // The frames a video gave, by name; empty for a folder.
    std::vector<cv::Mat> frames;
    if (options.videoPath.empty()) {
        names = listImageFiles(options.imagesDir);
    } else if (!keepVideoFrames(options.videoPath, grid, pool, names, frames)) {
        return kExitUsage;
    }
    const std::string source = options.videoPath.empty() ? options.imagesDir : options.videoPath;
    const size_t total = names.size();
    PictureUse pictures{names, std::vector<bool>(total, false)};
    const size_t ahead = 2 * pool.threadCount();
    struct ReadPicture {
        ImageEntry entry;
        LoadedPicture skipped;  // why the picture is missing, when it is
    };
    OrderedResults<ReadPicture> detected(pool, total, ahead, [&options, &names, &frames, grid](size_t i) {
        ReadPicture read;
        if (frames.empty()) {
            read.skipped = readPicture(options.imagesDir + "/" + names[i], options.maxPixels);
            read.entry.picture = read.skipped.picture;
            read.skipped.picture.release();
        } else {
            read.entry.picture = frames[i];
        }
        ImageEntry& entry = read.entry;
        if (!entry.picture.empty())
            storeDetection(entry, detectChessboardCorners(entry.picture, grid.gridRows, grid.gridCols));
        return read;
    });
    // FOV grids are built on the pool too, once the first picture has fixed
    // the camera they are posed with; they join the calibrator in name order.
    struct PendingGrid {
        size_t index;
        std::future<std::optional<GridImage>> grid;
    };
    std::deque<PendingGrid> pendingGrids;
    Calibrator calibrator;
    auto keepNextGrid = [&] {
        PendingGrid next = std::move(pendingGrids.front());
        pendingGrids.pop_front();
        const std::optional<GridImage> grid = next.grid.get();
        const std::string& name = names[next.index];
        if (grid) {
            calibrator.gridImages.push_back(*grid);
            pictures.used[next.index] = true;
            std::fprintf(stderr, "fov grid %zu/%zu: %s: accepted, %zu grid corners\n", next.index + 1,
                         total, name.c_str(), grid->corners.size());
        } else {
            std::fprintf(stderr, "fov grid %zu/%zu: %s: rejected\n", next.index + 1, total, name.c_str());
        }
    };

    bool prepared = false;
    int used = 0;
    cv::Size calibrationSize;
    std::vector<cv::Size> usedSizes;
    bool sizesDiffer = false;
    for (size_t i = 0; i < total; ++i) {
        const std::string& name = names[i];
        ReadPicture read = detected.takeNext();
        ImageEntry& entry = read.entry;
        if (entry.picture.empty()) {
            const std::string why = read.skipped.overBudget ? describeOverBudget(read.skipped.width, read.skipped.height,
                                                                                  options.maxPixels)
                                           : !read.skipped.notOpened.empty() ? read.skipped.notOpened
                                                                              : std::string("cannot be read");
            std::fprintf(stderr, "detecting %zu/%zu: %s: %s, skipped\n", i + 1, total, name.c_str(), why.c_str());
            continue;
        }
        if (!prepared) {
            prepareCalibrator(calibrator, options.method, grid, entry.picture);
            calibrationSize = entry.picture.size();
            prepared = true;
        }
        std::fprintf(stderr, "detecting %zu/%zu: %s: %s\n", i + 1, total, name.c_str(),
                     entry.found ? "found" : "not found");
        if (!entry.found)
            continue;
        ++used;
        usedSizes.push_back(entry.picture.size());
        // The run will be refused: no grid is worth rebuilding any more.
        sizesDiffer = sizesDiffer || usedSizes.back() != calibrationSize;
        if (sizesDiffer)
            continue;
        if (fitsCorners(options.method)) {
            addCalibrationView(calibrator, entry);
            pictures.used[i] = true;
            continue;
        }
        pendingGrids.push_back({i, pool.run([picture = entry.picture, corners = entry.corners,
                                             camera = calibrator.camera] {
                                    return buildFovView(picture, corners, true, camera);
                                })});
        // Each waiting build holds its picture.
        while (pendingGrids.size() > ahead)
            keepNextGrid();
    }
    // Ahead of the grids still being rebuilt: a refused run reports none of them.
    if (sizesDiffer && used >= 2) {
        std::fprintf(stderr, "%s: %s\n", kProgram, pictureSizeRefusal(calibrationSize, usedSizes).c_str());
        return kExitUsage;
    }
    while (!pendingGrids.empty())
        keepNextGrid();
    if (used < 2) {
        std::fprintf(stderr,
                     "%s: the board was found in %d of %zu pictures in '%s'; calibrating needs at "
                     "least 2\n",
                     kProgram, used, total, source.c_str());
        return kExitTooFewBoards;
    }
    if (fitsCorners(options.method))
        return finishCorners(options, calibrator, pictures);
    std::fprintf(stderr, "fov: %zu of %d pictures with a found board accepted\n",
                 calibrator.gridImages.size(), used);
    return finishFov(options, calibrator, pictures);
}

}  // namespace

namespace {

// A signal that ends the run (outside the FOV steps, or a second one) ends
// it as the default action would, so that the shell sees the death by that
// signal, but first removes a temporary file a write has open.
void onEndingSignal(int signalNumber)
{
    removeTemporaryFilesFromSignal();
    struct sigaction defaultAction;
    std::memset(&defaultAction, 0, sizeof defaultAction);
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(signalNumber, &defaultAction, nullptr);
    raise(signalNumber);
}

void installSignalHandling()
{
    // A reader that has gone must show as a failed write, not kill the run
    // before its files are written.
    std::signal(SIGPIPE, SIG_IGN);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction previous;
        if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;  // started ignored (nohup): stays ignored
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = onEndingSignal;
        sigemptyset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    installSignalHandling();
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        // Out of memory on a huge folder is the realistic case.
        std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
        return kExitCalibrationFailed;
    }
}
