#include "cli/Run.h"

#include "capture/Detection.h"
#include "capture/VideoFeed.h"
#include "cli/Output.h"
#include "cli/Program.h"
#include "cli/Signals.h"
#include "cli/Usage.h"
#include "fit/Calibrator.h"
#include "imageset/ImageEntry.h"
#include "imageset/ImageSet.h"
#include "platform/CFormat.h"
#include "platform/WorkerPool.h"
#include "results/CalibrationResult.h"
#include "session/CalibrationCommand.h"
#include "session/CalibrationSession.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

int finishCorners(const Options& options, CalibrationSession& session, const PictureUse& pictures)
{
    const Calibrator& calibrator = session.calibrator();
    // One fit gives the text and the details: the library's deviations come
    // with it, and the warnings need them whether or not a report is asked for.
    CalibrationResult detailed;
    const char* method = methodName(options.method);
    CornerFitJob fit(calibrator, pictures.usedNames());
    if (!fit.followable()) {
        if (options.trace)
            std::fprintf(stderr, "warning: --trace is ignored: the %s method is fitted once\n", method);
        detailed = fit.run();
    } else {
        // The program's own fit: long enough to follow and to stop.
        std::fprintf(stderr, "%s: fitting %zu pictures; Ctrl+C ends the fit after the current iteration\n", method,
                     fit.pictures());
        std::fflush(stderr);
        const StopStepsOnSignal stopSignal;
        fit.onIteration = [&options, &stopSignal, method](int iterations, double rms) {
            if (options.trace) {
                std::fprintf(stderr, "%s: iteration %d: rms %.6f\n", method, iterations, rms);
                std::fflush(stderr);
            }
            return stopSignal.stopRequested();
        };
        detailed = fit.run();
    }
    if (!givesZhangFigures(options.method)) {
        if (calibrationSucceeded(detailed))
            return writeResultFiles(options, detailed, pictures, session, fit.inputs(), detailed,
                                    lensResultText(detailed, "\n"));
        // What the fit dropped, and why it failed: a failure is never silent.
        for (const std::string& note : detailed.notes)
            std::fprintf(stderr, "warning: %s\n", note.c_str());
        printResultText(lensResultText(detailed, "\n"));
        return kExitCalibrationFailed;
    }
    const ZhangResult result = zhangResultOf(detailed);
    if (!result.succeeded()) {
        for (const std::string& note : detailed.notes)
            std::fprintf(stderr, "warning: %s\n", note.c_str());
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
    return writeResultFiles(options, summary, pictures, session, fit.inputs(), detailed,
                            zhangResultText(result, "\n"));
}

bool fovStateFinite(const Calibrator& calibrator)
{
    const FovCamera& camera = calibrator.camera;
    for (double value : {calibrator.rms, camera.fx, camera.fy, camera.cx, camera.cy, camera.w})
        if (!std::isfinite(value))
            return false;
    return true;
}

int finishFov(const Options& options, CalibrationSession& session, const PictureUse& pictures)
{
    Calibrator& calibrator = session.calibrator();
    if (calibrator.gridImages.empty()) {
        // Every step would measure nothing and leave rms undefined.
        std::fprintf(stderr, "%s: no picture's grid could be rebuilt for the fov method\n",
                     kProgram);
        std::printf("failed!\n");
        return kExitCalibrationFailed;
    }
    const int steps = options.stepsAuto ? kFovAutoStepCap : options.steps;
    FovRun fov(calibrator);
    bool interrupted = false;
    {
        const StopStepsOnSignal stopSignal;
        for (int step = 1; step <= steps; ++step) {
            const bool settled = fov.step();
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
                     fov.steps(), steps);
    } else if (options.stepsAuto) {
        if (fov.settled())
            std::fprintf(stderr, "fov: settled after %d steps\n", fov.steps());
        else
            std::fprintf(stderr, "fov: not settled after %d steps; the result is the last step's\n",
                         fov.steps());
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
    summary.steps = fov.steps();
    // The assessment runs here, before the calibrator goes with the run.
    const std::shared_ptr<Calibrator> state(std::shared_ptr<Calibrator>(), &calibrator);
    return writeResultFiles(options, summary, pictures, session, state,
                            fovCalibrationResult(calibrator, pictures.usedNames(), fov.steps()),
                            fovResultText(calibrator, "\n"));
}

// The frames of the video that the capture rules keep, by name, with a line
// on standard error for each and a summary of what the set covers. False
// after saying why when the file gives no frame.
bool keepVideoFrames(const std::string& path, const GridSetup& grid, WorkerPool& pool,
                     std::vector<std::string>& names, std::vector<cv::Mat>& frames)
{
    const VideoSelection selection = selectVideoFrames(
        path, grid.gridRows, grid.gridCols, pool, CaptureRules(), {}, [](const JudgedFrame& frame) {
            std::fprintf(stderr, "video: %s kept\n", videoFrameName(frame.index).c_str());
        });
    if (!selection.opened || selection.framesRead == 0) {
        std::fprintf(stderr, "%s: cannot read a frame from the video '%s'\n", kProgram, path.c_str());
        return false;
    }
    const GuideProgress& progress = selection.progress;
    std::fprintf(stderr,
                 "video: %d frames at %s per second, %zu kept; corners in %.0f%% of the 10 x 10 cells, "
                 "x %.2f y %.2f size %.2f tilt %.2f and %.2f of their spans: %s\n",
                 selection.framesRead, formatCLocale("%g", selection.fps).c_str(), selection.kept.size(),
                 100.0 * progress.coverage, progress.bars[0], progress.bars[1], progress.bars[2], progress.bars[3],
                 progress.bars[4], progress.enough ? "enough" : "not enough views");
    // What to record instead, when the video cannot give a calibration.
    for (const std::string& sentence : selection.missing)
        std::fprintf(stderr, "video: %s\n", sentence.c_str());
    for (const JudgedFrame& frame : selection.kept) {
        names.push_back(videoFrameName(frame.index));
        frames.push_back(frame.picture);
    }
    return true;
}

bool isDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

int runCalibration(const Options& options)
{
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
        if (entry.widenedCorners > 0) {
            pictures.softCorners += entry.widenedCorners;
            ++pictures.softPictures;
        }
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
    const std::string soft = softCornersNote(pictures.softCorners, pictures.softPictures);
    if (!soft.empty())
        std::fprintf(stderr, "note: %s\n", soft.c_str());
    CalibrationSession session(calibrator);
    if (fitsCorners(options.method))
        return finishCorners(options, session, pictures);
    std::fprintf(stderr, "fov: %zu of %d pictures with a found board accepted\n",
                 calibrator.gridImages.size(), used);
    return finishFov(options, session, pictures);
}
