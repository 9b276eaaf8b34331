#include "capture/Detection.h"
#include "capture/VideoFeed.h"
#include "export/CalibrationExport.h"
#include "export/CalibrationReport.h"
#include "fit/Calibrator.h"
#include "imageset/ImageSet.h"
#include "results/CalibrationResult.h"
#include "session/CalibrationCommand.h"
#include "trust/CalibrationTrust.h"

#include "tests/support/ChessboardRender.h"
#include "tests/support/FovBoardRender.h"
#include "tests/support/JsonReadBack.h"
#include "tests/support/PictureFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/VideoRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct RunResult {
    int status = -1;  // exit status; -1 when the program did not exit normally
    std::string out;
    std::string err;
    long peakKilobytes = 0;  // the program's largest resident set
};




// Starts the front end with its output streams in files, so that neither can
// fill a pipe and stall it; 0 when it cannot be started.
pid_t spawnCalibrate(const std::vector<std::string>& arguments, const std::string& outPath,
                     const std::string& errPath)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> words{ORVELLE_CALIBRATE_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, ORVELLE_CALIBRATE_PATH, &actions, nullptr, argv.data(), environ) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

RunResult runCalibrate(const std::vector<std::string>& arguments)
{
    TempDir streams;
    const std::string outPath = streams.file("stdout");
    const std::string errPath = streams.file("stderr");
    RunResult result;
    const pid_t pid = spawnCalibrate(arguments, outPath, errPath);
    if (pid == 0) {
        ADD_FAILURE() << "cannot start " << ORVELLE_CALIBRATE_PATH;
        return result;
    }
    int waitStatus = 0;
    struct rusage usage {};
    wait4(pid, &waitStatus, 0, &usage);
    if (WIFEXITED(waitStatus))
        result.status = WEXITSTATUS(waitStatus);
    result.peakKilobytes = usage.ru_maxrss;
    result.out = readBytes(outPath);
    result.err = readBytes(errPath);
    return result;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

size_t countOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The dialog's road through the shared code, in process: detect every
// picture of the folder in byte order, hand the found ones over, calibrate.
// The front end must come to exactly the same result.
void prepareLikeTheDialog(Calibrator& calibrator, const std::string& dir, int method,
                          const GridSetup& setup)
{
    bool prepared = false;
    for (const std::string& name : listImageFiles(dir)) {
        ImageEntry entry;
        entry.picture = readPicture(dir + "/" + name).picture;
        if (entry.picture.empty())
            continue;
        if (!prepared) {
            prepareCalibrator(calibrator, method, setup, entry.picture);
            prepared = true;
        }
        storeDetection(entry, detectChessboardCorners(entry.picture, setup.gridRows,
                                                      setup.gridCols));
        addCalibrationView(calibrator, entry);
    }
}

// The dialog's FOV run on the folder with the default grid, stopped after steps.
void fovLikeTheDialog(Calibrator& calibrator, const std::string& dir, int steps)
{
    prepareLikeTheDialog(calibrator, dir, kMethodFov, GridSetup());
    for (int step = 0; step < steps; ++step)
        runFovCalibrationStep(calibrator);
}

// Folders of pictures, rendered once per test program:
//   boards/  six views of the dialog's default 5 x 8 board, one of them with
//            an upper-case name (VIEW6.PNG sorts before view1.png);
//   mixed/   a small blank picture first in byte order, a file that does not
//            decode, a text file, a folder with a picture's name, three views;
//   untidy/  the same with a blank picture of the views' size first;
//   one/     a single view and a blank picture;
//   empty/   nothing;
//   three/   three views;
//   bombs/   the same three views beside files that claim gigapixels in their
//            headers (one per format) and two truncated JPEGs;
//   later/   three views and, last, a board at half their size;
//   copies/  one view five times;
//   parallel/ two views of boards turned almost the same way.
class CalibrateCli : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root_ = new TempDir();
        for (const char* dir : {"boards", "mixed", "untidy", "one", "empty", "three", "bombs", "later", "copies",
                                "parallel"})
            mkdir(root_->file(dir).c_str(), 0700);

        ChessboardTarget target;
        RenderOptions options;
        options.blurSigma = 1.0;
        const RenderLens lens = pinholeLens(480.0, 482.0, 322.0, 238.0);
        const std::vector<cv::Affine3d> poses =
            boardViewingPoses(target, 6, 480.0, options.size, 11);
        std::vector<cv::Mat> views;
        for (const cv::Affine3d& pose : poses)
            views.push_back(renderChessboard(target, lens, pose, options).picture);

        for (int i = 0; i < 5; ++i)
            cv::imwrite(dir("boards") + "/view" + std::to_string(i + 1) + ".png", views[i]);
        cv::imwrite(dir("boards") + "/VIEW6.PNG", views[5]);

        for (const char* folder : {"mixed", "untidy"}) {
            const cv::Size blankSize = std::string(folder) == "mixed" ? cv::Size(320, 240) : options.size;
            cv::imwrite(dir(folder) + "/A_blank.png", cv::Mat(blankSize, CV_8UC3, cv::Scalar::all(200)));
            // The detector throws on a picture this small.
            cv::imwrite(dir(folder) + "/tiny.png", cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(90)));
            writeBytes(dir(folder) + "/broken.png", "not a picture");
            writeBytes(dir(folder) + "/notes.txt", "a note");
            mkdir((dir(folder) + "/sub.png").c_str(), 0700);
            for (int i = 0; i < 3; ++i)
                cv::imwrite(dir(folder) + "/view" + std::to_string(i + 1) + ".png", views[i]);
        }

        cv::imwrite(dir("one") + "/view1.png", views[0]);
        cv::imwrite(dir("one") + "/blank.png", cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(200)));

        for (const char* folder : {"three", "bombs", "later"})
            for (int i = 0; i < 3; ++i)
                cv::imwrite(dir(folder) + "/view" + std::to_string(i + 1) + ".png", views[i]);
        writeBytes(dir("bombs") + "/bomb.jpg", pictureClaimingSize(".jpg", 32767, 32767));
        writeBytes(dir("bombs") + "/bomb.png", pictureClaimingSize(".png", 16384, 16384));
        writeBytes(dir("bombs") + "/bomb.bmp", pictureClaimingSize(".bmp", 30000, 30000));
        writeBytes(dir("bombs") + "/bomb.tif", greyTiff(100000, 100000, false, 4096));
        writeBytes(dir("bombs") + "/bombbig.tif", greyTiff(4000000000u, 4000000000u, true, 4096));
        std::vector<uchar> jpeg;
        cv::imencode(".jpg", views[3], jpeg);
        // Cut in its pixel data the decoder greys the rest out; cut in its
        // header nothing decodes.
        writeBytes(dir("bombs") + "/cut.jpg", std::string(jpeg.begin(), jpeg.begin() + jpeg.size() / 3));
        writeBytes(dir("bombs") + "/stub.jpg", std::string(jpeg.begin(), jpeg.begin() + 100));
        cv::Mat half;
        cv::resize(views[3], half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
        cv::imwrite(dir("later") + "/wview4.png", half);

        for (int i = 0; i < 5; ++i)
            cv::imwrite(dir("copies") + "/copy" + std::to_string(i + 1) + ".png", views[0]);
        const std::vector<cv::Affine3d> parallel = {tiltedBoardPose(target, 20.0, 0.0, 0.0, 1.0),
                                                    tiltedBoardPose(target, 22.0, 10.0, 3.0, 1.05)};
        for (size_t i = 0; i < parallel.size(); ++i)
            cv::imwrite(dir("parallel") + "/view" + std::to_string(i + 1) + ".png",
                        renderChessboard(target, lens, parallel[i], options).picture);
    }

    // A pose of the board tilted by tiltDegrees about an axis in its plane at
    // axisDegrees from its x axis, rolled by rollDegrees, its centre on the
    // optical axis at distanceShare of the distance boardViewingPoses takes.
    static cv::Affine3d tiltedBoardPose(const ChessboardTarget& target, double tiltDegrees, double axisDegrees,
                                        double rollDegrees, double distanceShare)
    {
        const double s = target.squareSize;
        const cv::Vec3d centre((target.gridCols - 2) * s / 2.0, (target.gridRows - 2) * s / 2.0, 0.0);
        const double distance = 480.0 / (0.6 * std::min(640.0 / (10 * s), 480.0 / (7 * s)));
        const double axis = axisDegrees * CV_PI / 180.0;
        const cv::Matx33d rotation =
            cv::Affine3d(tiltDegrees * CV_PI / 180.0 * cv::Vec3d(std::cos(axis), std::sin(axis), 0.0)).rotation() *
            cv::Affine3d(cv::Vec3d(0.0, 0.0, rollDegrees * CV_PI / 180.0)).rotation();
        return cv::Affine3d(rotation, cv::Vec3d(0.0, 0.0, distanceShare * distance) - rotation * centre);
    }

    static void TearDownTestSuite()
    {
        delete root_;
        root_ = nullptr;
    }

    static std::string dir(const char* name) { return root_->file(name); }

    static TempDir* root_;
    TempDir scratch_;
};

TempDir* CalibrateCli::root_ = nullptr;

TEST_F(CalibrateCli, ArgumentsGridsAndFoldersGiveTheirExitStatus)
{
    const std::string boards = dir("boards");
    const char* const gridMessage = "Grid size should be even x odd or odd x even";
    // A file that cannot be written says why, as the system does.
    const std::string noFolder = "': cannot create a temporary file in '" + root_->file("missing") +
                                 "': " + std::strerror(ENOENT);
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string stderrPart;
    };
    const Case cases[] = {
        {{"--help"}, 0, ""},
        {{}, 2, "--images DIR or --video FILE is required"},
        {{"--images", boards, "--video", boards + "/view1.png"}, 2, "not both"},
        {{"--video", root_->file("missing.avi")}, 2, "cannot read a frame from the video"},
        {{"--video", dir("empty")}, 2, "cannot read a frame from the video"},
        {{"--images"}, 2, "needs a value"},
        {{"--images", boards, "--bogus"}, 2, "unknown option '--bogus'"},
        {{"--images", boards, "--rows", "5x"}, 2, "bad value '5x' for --rows"},
        {{"--images", boards, "--cols", ""}, 2, "bad value"},
        {{"--images", boards, "--method", "tsai"}, 2, "bad value 'tsai' for --method"},
        {{"--images", boards, "--method", "fov", "--steps", "0"}, 2, "bad value '0' for --steps"},
        {{"--images", boards, "--max-pixels", "0"}, 2, "bad value '0' for --max-pixels"},
        {{"--images", boards, "--max-pixels", "64e6"}, 2, "bad value '64e6' for --max-pixels"},
        {{"--images", boards, "--max-pixels", "1073741825"}, 2, "bad value '1073741825' for --max-pixels"},
        {{"--images", boards, "--rows", "6"}, 2, gridMessage},
        {{"--images", boards, "--rows", "5", "--cols", "7"}, 2, gridMessage},
        {{"--images", boards, "--rows", "2", "--cols", "3"}, 2, "at least 4 squares on each side"},
        {{"--images", root_->file("missing")}, 2, "is not a folder"},
        {{"--images", dir("empty")}, 3, "found in 0 of 0 pictures"},
        {{"--images", dir("one")}, 3, "found in 1 of 2 pictures"},
        {{"--images", dir("one"), "--method", "fov"}, 3, "found in 1 of 2 pictures"},
        // The first picture sets the size, and the boards are of another one.
        {{"--images", dir("mixed")}, 2, "Pictures of different sizes"},
        {{"--images", dir("mixed"), "--method", "fov"}, 2, "Pictures of different sizes"},
        // A board of another size after the first ones.
        {{"--images", dir("later")}, 2,
         "Pictures of different sizes: 640 x 480 (first picture; 3 pictures), 320 x 240 (1 picture)."},
        {{"--images", dir("later"), "--method", "fov"}, 2, "Pictures of different sizes"},
        // Another board than the one in the pictures: nothing is found.
        {{"--images", boards, "--rows", "7", "--cols", "10"}, 3, "found in 0 of 6 pictures"},
        {{"--images", boards, "--output", root_->file("missing/out.yml")},
         4,
         "cannot write '" + root_->file("missing/out.yml") + noFolder},
        {{"--images", boards, "--output", "ros:"}, 2, "bad value 'ros:' for --output"},
        {{"--images", boards, "--output", ""}, 2, "bad value '' for --output"},
        {{"--images", boards, "--report", root_->file("missing/report.json")},
         4,
         "cannot write '" + root_->file("missing/report.json") + noFolder},
        {{"--images", boards, "--method", "fov", "--steps", "2", "--report",
          root_->file("missing/report.json")},
         4, "cannot write"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& word : c.arguments)
            shown += " '" + word + "'";
        SCOPED_TRACE("arguments:" + shown);
        const RunResult run = runCalibrate(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.stderrPart), std::string::npos) << run.err;
        // Nothing reaches standard output before a calibration has run.
        if (c.status == 2 || c.status == 3) {
            EXPECT_EQ(run.out, "");
        }
    }
    EXPECT_FALSE(fileExists(root_->file("missing/out.yml")));
    EXPECT_FALSE(fileExists(root_->file("missing/report.json")));
}

// The number after "name = " in a result text; NaN when it is missing.
double resultValue(const std::string& text, const std::string& name)
{
    const size_t at = text.find(name + " = ");
    return at == std::string::npos ? std::nan("") : std::atof(text.c_str() + at + name.size() + 3);
}

// The window refuses the same values with the same words (see the dialog's
// refusal test); a good value runs the calibration.
TEST_F(CalibrateCli, RefusesUnusableGridsAndCellSizesWithTheWindowsMessage)
{
    const std::string boards = dir("boards");
    const char* const tooSmall = "Grid size should be at least 4 squares on each side";
    const char* const badCell = "Cell size should be a number of millimetres from 0.01 to 10000";
    struct Case {
        std::vector<std::string> arguments;
        const char* message;  // null: accepted and calibrated
    };
    const Case cases[] = {
        {{"--rows", "2", "--cols", "9"}, tooSmall},
        {{"--rows", "3", "--cols", "10"}, tooSmall},
        {{"--rows", "5", "--cols", "8"}, nullptr},
        {{"--cell", "0"}, badCell},
        {{"--cell", "-5"}, badCell},
        {{"--cell", "nan"}, badCell},
        {{"--cell", "inf"}, badCell},
        // Beyond real boards, or not written as a plain decimal.
        {{"--cell", "1e18"}, badCell},
        {{"--cell", "20000"}, badCell},
        {{"--cell", "0.001"}, badCell},
        {{"--cell", "0x10"}, badCell},
        {{"--cell", "2.6e1"}, badCell},
        {{"--cell", "+26"}, badCell},
        {{"--cell", "26."}, nullptr},
        {{"--cell", "26.5"}, nullptr},
        {{"--cell", "26"}, nullptr},
        {{"--threads", "257"}, "--threads takes 0 (every core) to 256"},
        {{"--threads", "40000"}, "--threads takes 0 (every core) to 256"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--images", boards};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1] + " " + c.arguments.back());
        const RunResult run = runCalibrate(arguments);
        if (c.message) {
            EXPECT_EQ(run.status, 2) << run.err;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_EQ(run.out, "");
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.out.find("rms"), std::string::npos) << run.out;
        }
    }
}

// Steps and their trace belong to the FOV loop: a one-shot fit says that it
// ignores them rather than leave a script to believe it got them.
TEST_F(CalibrateCli, OptionsTheMethodIgnoresAreSaid)
{
    const RunResult run = runCalibrate({"--images", dir("boards"), "--steps", "30", "--trace"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("warning: --steps is ignored: the zhang method is fitted once\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("warning: --trace is ignored: the zhang method is fitted once\n"), std::string::npos)
        << run.err;
}

// Pictures are detected and FOV grids built on every core; what is printed
// and calibrated must be exactly what one thread gives.
TEST_F(CalibrateCli, EveryThreadCountGivesTheSameRun)
{
    for (const char* method : {"zhang", "fov"}) {
        SCOPED_TRACE(method);
        std::vector<std::string> common = {"--images", dir("untidy"), "--method", method, "--steps", "30"};
        std::vector<std::string> one = common, many = common;
        one.insert(one.end(), {"--threads", "1"});
        many.insert(many.end(), {"--threads", "3"});
        const RunResult serial = runCalibrate(one);
        const RunResult parallel = runCalibrate(many);
        EXPECT_EQ(serial.status, 0) << serial.err;
        EXPECT_EQ(parallel.status, serial.status);
        EXPECT_EQ(parallel.out, serial.out);
        EXPECT_EQ(parallel.err, serial.err);
        EXPECT_NE(serial.err.find("tiny.png: not found"), std::string::npos) << serial.err;
        EXPECT_NE(serial.err.find("broken.png: cannot be read"), std::string::npos) << serial.err;
    }
}

TEST_F(CalibrateCli, FovStepsAutoStopsOnceTheEstimateHasSettled)
{
    const RunResult run = runCalibrate({"--images", dir("boards"), "--method", "fov", "--steps", "auto"});
    EXPECT_EQ(run.status, 0) << run.err;
    const size_t at = run.err.find("fov: settled after ");
    ASSERT_NE(at, std::string::npos) << run.err;
    const int steps = std::atoi(run.err.c_str() + at + std::strlen("fov: settled after "));
    EXPECT_GT(steps, 10);
    EXPECT_LT(steps, 20000);
    // Settled means within a thousandth of a pixel of what a long run gives.
    const RunResult longRun = runCalibrate({"--images", dir("boards"), "--method", "fov", "--steps", "5000"});
    for (const char* name : {"fx", "fy", "cx", "cy"})
        EXPECT_NEAR(resultValue(run.out, name), resultValue(longRun.out, name), 1e-3) << name;
}

TEST_F(CalibrateCli, HelpDocumentsEveryOptionAndExitStatus)
{
    const RunResult run = runCalibrate({"--help"});
    ASSERT_EQ(run.status, 0);
    for (const char* part : {"--images DIR", "--rows R", "--cols C", "--cell MM",
                             "--zero-distortion", "--method zhang|fov", "--steps N", "--trace",
                             "--output [FORMAT:]FILE", "--report FILE", "--per-view", "stddev", "views",
                             "default 5", "default 8", "default 26",
                             "default 500", "camera_matrix", "distortion_coefficients", "fov_w",
                             "fov_parameters", "0  calibrated", "1  the calibration failed",
                             "2  bad arguments", "pictures of more than one size", "3  the board was found in fewer than 2",
                             "4  an output file or the report",
                             "opencv", "ros", "kalibr", "colmap", "mrcal", "json", ".cameramodel",
                             "distortion_model", "0.5, 0.5", "--reject-outliers", "outliers",
                             "projection_uncertainty", "cross_validation", "does not fit", "trust: ",
                             "--method zhang|fov|rational|fisheye", "FULL_OPENCV", "OPENCV_FISHEYE",
                             "rational_polynomial", "equidistant", "LENSMODEL_OPENCV8"})
        EXPECT_NE(run.out.find(part), std::string::npos) << part;
}

// A standard output that cannot take the result: a reader that has gone, a
// full device, no stream at all. The files are written first and stay; the
// lost text is said, with status 4.
TEST_F(CalibrateCli, FilesComeBeforeTheTextAndALostTextIsSaid)
{
    struct Case {
        const char* redirection;
        const char* reason;
    };
    for (const Case& c : {Case{"| true", "Broken pipe"}, Case{"> /dev/full", "No space left on device"},
                          Case{">&-", "Bad file descriptor"}}) {
        SCOPED_TRACE(c.redirection);
        TempDir out;
        const std::string command = std::string("'") + ORVELLE_CALIBRATE_PATH + "' --images '" + dir("boards") +
                                    "' --output '" + out.file("cam.yaml") + "' --report '" + out.file("r.json") +
                                    "' 2> '" + out.file("stderr") + "' " + c.redirection +
                                    "; echo ${PIPESTATUS[0]} > '" + out.file("status") + "'";
        writeBytes(out.file("run.sh"), command + "\n");
        ASSERT_EQ(std::system(("bash '" + out.file("run.sh") + "'").c_str()), 0);
        EXPECT_EQ(readBytes(out.file("status")), "4\n");
        const std::string err = readBytes(out.file("stderr"));
        EXPECT_NE(err.find(std::string("cannot write the result to standard output: ") + c.reason),
                  std::string::npos)
            << err;
        EXPECT_NE(readBytes(out.file("cam.yaml")).find("camera_matrix"), std::string::npos);
        EXPECT_NE(readBytes(out.file("r.json")).find("\"method\": \"zhang\""), std::string::npos);
    }
}

// Names that look like pictures but are not files to read: a FIFO would
// block the reader for ever, links may lead nowhere or in a loop. Each is
// skipped and named, and the pictures beside them calibrate.
TEST_F(CalibrateCli, OnlyRegularFilesAreOpenedAsPictures)
{
    TempDir folder;
    for (const std::string& name : listImageFiles(dir("three")))
        writeBytes(folder.file(name), readBytes(dir("three") + "/" + name));
    ASSERT_EQ(mkfifo(folder.file("a-fifo.png").c_str(), 0600), 0);
    ASSERT_EQ(symlink("nowhere.png", folder.file("b-broken.png").c_str()), 0);
    ASSERT_EQ(symlink("c-loop.png", folder.file("c-loop.png").c_str()), 0);
    const RunResult run = runCalibrate({"--images", folder.path()});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* line : {": a-fifo.png: not a regular file, skipped\n",
                             ": b-broken.png: No such file or directory, skipped\n",
                             ": c-loop.png: Too many levels of symbolic links, skipped\n"})
        EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
    EXPECT_EQ(lines(run.out).size(), 9u) << run.out;
}

TEST_F(CalibrateCli, ZhangPrintsTheDialogsTextAndWritesTheFile)
{
    const GridSetup setup;  // the dialog's defaults: 5 x 8, 26 mm
    Calibrator expected;
    prepareLikeTheDialog(expected, dir("boards"), kMethodZhang, setup);
    ASSERT_EQ(expected.zhangCorners.size(), 6u);
    const ZhangResult result = runZhangCalibration(expected);
    ASSERT_TRUE(result.succeeded());

    for (const char* fileName : {"zhang.yml", "zhang.xml", "zhang.yaml"}) {
        SCOPED_TRACE(fileName);
        const std::string outputPath = scratch_.file(fileName);
        const RunResult run = runCalibrate({"--images", dir("boards"), "--output", outputPath});

        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, zhangResultText(result, "\n") + "\n");
        EXPECT_EQ(lines(run.out).size(), 9u);

        const bool xml = std::string(fileName).find(".xml") != std::string::npos;
        EXPECT_EQ(readBytes(outputPath).rfind(xml ? "<?xml" : "%YAML", 0), 0u);
        cv::FileStorage file(outputPath, cv::FileStorage::READ);
        ASSERT_TRUE(file.isOpened());
        EXPECT_EQ(static_cast<std::string>(file["method"]), "zhang");
        EXPECT_EQ(static_cast<int>(file["image_width"]), 640);
        EXPECT_EQ(static_cast<int>(file["image_height"]), 480);
        cv::Mat cameraMatrix, distortion;
        file["camera_matrix"] >> cameraMatrix;
        file["distortion_coefficients"] >> distortion;
        ASSERT_EQ(cameraMatrix.size(), cv::Size(3, 3));
        ASSERT_EQ(distortion.total(), 5u);
        const cv::Matx33d expectedMatrix(result.fx, 0, result.cx, 0, result.fy, result.cy, 0, 0,
                                         1);
        EXPECT_EQ(cv::norm(cv::Mat(expectedMatrix), cameraMatrix, cv::NORM_INF), 0.0);
        const cv::Matx<double, 5, 1> expectedDistortion(result.k1, result.k2, result.p1,
                                                        result.p2, 0.0);
        EXPECT_EQ(cv::norm(cv::Mat(expectedDistortion), distortion.reshape(1, 5), cv::NORM_INF),
                  0.0);
        EXPECT_EQ(static_cast<double>(file["rms"]), result.rms);
        EXPECT_EQ(static_cast<int>(file["grid_rows"]), 5);
        EXPECT_EQ(static_cast<int>(file["grid_cols"]), 8);
        EXPECT_EQ(static_cast<double>(file["cell_size_mm"]), 26.0);
        EXPECT_EQ(static_cast<int>(file["zero_distortion"]), 0);
    }
}

TEST_F(CalibrateCli, ZhangTakesTheGridAndDistortionSettings)
{
    GridSetup setup;
    setup.cellSizeMm = 30.0;
    setup.zeroDistortion = true;
    Calibrator expected;
    prepareLikeTheDialog(expected, dir("boards"), kMethodZhang, setup);
    const std::string outputPath = scratch_.file("zero.yml");
    const RunResult run = runCalibrate({"--images", dir("boards"), "--rows", "5", "--cols", "8",
                                        "--cell", "30", "--zero-distortion", "--method", "zhang",
                                        "--output", outputPath});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, zhangResultText(runZhangCalibration(expected), "\n") + "\n");
    EXPECT_NE(run.out.find("k1 = 0.000000\nk2 = 0.000000\np1 = 0.000000\np2 = 0.000000\n"),
              std::string::npos);
    cv::FileStorage file(outputPath, cv::FileStorage::READ);
    EXPECT_EQ(static_cast<double>(file["cell_size_mm"]), 30.0);
    EXPECT_EQ(static_cast<int>(file["zero_distortion"]), 1);
}

TEST_F(CalibrateCli, ReportsEveryPictureInByteOrderAndSizesByTheFirst)
{
    // The first picture read sets the size, board or not, as in the dialog:
    // in mixed/ that is the small blank one, so the boards cannot be used.
    for (const char* method : {"zhang", "fov"}) {
        SCOPED_TRACE(method);
        const std::string outputPath = scratch_.file(std::string("mixed-") + method + ".yml");
        std::vector<std::string> arguments = {"--images", dir("mixed"), "--method", method,
                                              "--output", outputPath, "--report", outputPath + ".json"};
        if (std::string(method) == "fov")
            arguments.insert(arguments.end(), {"--steps", "5"});
        const RunResult run = runCalibrate(arguments);
        EXPECT_EQ(run.status, 2) << run.err;
        const std::vector<std::string> expectedLines = {
            "detecting 1/6: A_blank.png: not found",
            "detecting 2/6: broken.png: cannot be read, skipped",
            "detecting 3/6: tiny.png: not found",
            "detecting 4/6: view1.png: found",
            "detecting 5/6: view2.png: found",
            "detecting 6/6: view3.png: found",
            "orvelle-calibrate: Pictures of different sizes: 320 x 240 (first picture), 640 x 480 (3 "
            "pictures). Calibrating needs one size.",
        };
        EXPECT_EQ(lines(run.err), expectedLines);
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fileExists(outputPath));
        EXPECT_FALSE(fileExists(outputPath + ".json"));
    }

    // The same folder with a first picture of the boards' size calibrates.
    const std::string outputPath = scratch_.file("untidy.yml");
    const RunResult untidy = runCalibrate({"--images", dir("untidy"), "--output", outputPath});
    ASSERT_EQ(untidy.status, 0) << untidy.err;
    // Progress only, besides what is said of the result's trust.
    const std::vector<std::string> untidyLines = lines(untidy.err);
    EXPECT_EQ(std::count_if(untidyLines.begin(), untidyLines.end(),
                            [](const std::string& line) {
                                return line.rfind("trust: ", 0) != 0 && line.rfind("warning: ", 0) != 0;
                            }),
              6)
        << untidy.err;
    cv::FileStorage file(outputPath, cv::FileStorage::READ);
    EXPECT_EQ(static_cast<int>(file["image_width"]), 640);
    EXPECT_EQ(static_cast<int>(file["image_height"]), 480);

    const RunResult boards = runCalibrate({"--images", dir("boards")});
    ASSERT_EQ(boards.status, 0) << boards.err;
    EXPECT_EQ(lines(boards.err).front(), "detecting 1/6: VIEW6.PNG: found");
}

TEST_F(CalibrateCli, FovRunsTheStepsOfTheDialogAndWritesItsKeys)
{
    constexpr int kSteps = 40;
    for (const bool zeroDistortion : {false, true}) {
        SCOPED_TRACE(zeroDistortion ? "zero distortion" : "with distortion");
        GridSetup setup;
        setup.zeroDistortion = zeroDistortion;
        Calibrator expected;
        prepareLikeTheDialog(expected, dir("boards"), kMethodFov, setup);
        const size_t accepted = expected.gridImages.size();
        ASSERT_GE(accepted, 2u) << "the grid rebuild rejects the rendered boards";
        double firstRms = 0.0;
        for (int step = 0; step < kSteps; ++step) {
            runFovCalibrationStep(expected);
            if (step == 0)
                firstRms = expected.rms;
        }

        const std::string outputPath = scratch_.file("fov.yml");
        std::vector<std::string> arguments = {"--images", dir("boards"), "--method", "fov",
                                              "--steps", std::to_string(kSteps), "--trace",
                                              "--output", outputPath};
        if (zeroDistortion)
            arguments.push_back("--zero-distortion");
        const RunResult run = runCalibrate(arguments);

        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, fovResultText(expected, "\n") + "\n");
        EXPECT_EQ(lines(run.out).size(), 6u);
        EXPECT_EQ(lines(run.out).back() == "w = 0.000000", zeroDistortion) << run.out;
        // The optimisation makes progress from the first poses.
        EXPECT_LT(expected.rms, firstRms);

        EXPECT_NE(run.err.find("fov: " + std::to_string(accepted) +
                               " of 6 pictures with a found board accepted"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(countOf(run.err, ": accepted, "), accepted);
        EXPECT_NE(run.err.find("fov grid 1/6: VIEW6.PNG: "), std::string::npos) << run.err;
        EXPECT_EQ(countOf(run.err, "\nrms = "), static_cast<size_t>(kSteps));
        EXPECT_NE(run.err.find("step 1/40\n"), std::string::npos);
        EXPECT_NE(run.err.find("step 40/40\n" + fovResultText(expected, "\n") + "\n"),
                  std::string::npos);

        cv::FileStorage file(outputPath, cv::FileStorage::READ);
        ASSERT_TRUE(file.isOpened());
        EXPECT_EQ(static_cast<std::string>(file["method"]), "fov");
        EXPECT_EQ(static_cast<int>(file["image_width"]), 640);
        EXPECT_EQ(static_cast<int>(file["image_height"]), 480);
        EXPECT_EQ(static_cast<int>(file["steps"]), kSteps);
        EXPECT_EQ(static_cast<double>(file["rms"]), expected.rms);
        const FovCamera& camera = expected.camera;
        EXPECT_EQ(static_cast<double>(file["fov_w"]), camera.w);
        cv::Mat parameters, cameraMatrix;
        file["fov_parameters"] >> parameters;
        file["camera_matrix"] >> cameraMatrix;
        ASSERT_EQ(parameters.total(), 5u);
        const cv::Matx<double, 5, 1> expectedParameters(camera.fx, camera.fy, camera.cx,
                                                        camera.cy, camera.w);
        EXPECT_EQ(cv::norm(cv::Mat(expectedParameters), parameters.reshape(1, 5), cv::NORM_INF),
                  0.0);
        // Pixels, with the model's own origin at the centre of the top-left pixel.
        const cv::Matx33d expectedMatrix(camera.fx * 640.0, 0, camera.cx * 640.0 - 0.5, 0,
                                         camera.fy * 480.0, camera.cy * 480.0 - 0.5, 0, 0, 1);
        ASSERT_EQ(cameraMatrix.size(), cv::Size(3, 3));
        EXPECT_EQ(cv::norm(cv::Mat(expectedMatrix), cameraMatrix, cv::NORM_INF), 0.0);
        EXPECT_EQ(static_cast<int>(file["zero_distortion"]), zeroDistortion ? 1 : 0);
    }
}

// The report as python3's json module reads it.
JsonDocument readReport(const std::string& path)
{
    JsonDocument document;
    std::string error;
    if (!readJsonBack(path, document, error))
        ADD_FAILURE() << "python3 refused the report: " << error << "\n" << readBytes(path);
    return document;
}

double numberAt(const JsonDocument& document, const std::string& path)
{
    return jsonNumber(document, path);
}

// The report and the table of the front end against the result computed in
// process from the same pictures: every picture of the folder, in name order,
// the unused and unreadable ones too.
void expectReportOf(const JsonDocument& document, const CalibrationResult& expected,
                    const std::vector<std::string>& names)
{
    ASSERT_FALSE(document.empty());
    EXPECT_EQ(numberAt(document, "/rms"), expected.rms);
    for (size_t k = 0; k < expected.parameters.size(); ++k) {
        const std::string& name = expected.parameterNames[k];
        EXPECT_EQ(numberAt(document, "/parameters/" + name), expected.parameters[k]) << name;
        EXPECT_EQ(numberAt(document, "/stddev/" + name), expected.stddev[k]) << name;
    }
    EXPECT_EQ(numberAt(document, "/camera_matrix/0/2"), expected.cameraMatrix(0, 2));
    ASSERT_EQ(document.at("/views").value, std::to_string(names.size()));
    size_t next = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string at = "/views/" + std::to_string(i);
        EXPECT_EQ(document.at(at + "/file").value, hexOf(names[i]));
        const bool used = next < expected.views.size() && expected.views[next].name == names[i];
        EXPECT_EQ(document.at(at + "/used").value, used ? "true" : "false");
        if (!used) {
            EXPECT_EQ(document.count(at + "/rms"), 0u);
            continue;
        }
        const ViewResult& view = expected.views[next++];
        EXPECT_EQ(numberAt(document, at + "/rms"), view.rms);
        ASSERT_EQ(document.at(at + "/corners").value, std::to_string(view.measured.size()));
        EXPECT_EQ(numberAt(document, at + "/corners/0/0"), view.measured[0].x);
        EXPECT_EQ(numberAt(document, at + "/corners/0/1"), view.measured[0].y);
    }
    EXPECT_EQ(next, expected.views.size());
}

TEST_F(CalibrateCli, ZhangReportAndTableCoverEveryPictureOfTheFolder)
{
    const GridSetup setup;
    Calibrator calibrator;
    prepareLikeTheDialog(calibrator, dir("untidy"), kMethodZhang, setup);
    const CalibrationResult expected =
        cornerCalibrationResult(calibrator, {"view1.png", "view2.png", "view3.png"});
    ASSERT_TRUE(expected.valid());

    const std::string reportPath = scratch_.file("report.json");
    const RunResult plain = runCalibrate({"--images", dir("untidy")});
    const RunResult run =
        runCalibrate({"--images", dir("untidy"), "--report", reportPath, "--per-view"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The result text and the progress do not change; the table follows.
    EXPECT_EQ(run.out, plain.out);
    EXPECT_EQ(run.err, plain.err +
                           "A_blank.png\tnot used\t-\nbroken.png\tnot used\t-\n"
                           "tiny.png\tnot used\t-\n" +
                           perViewTable(expected));

    const JsonDocument document = readReport(reportPath);
    ASSERT_FALSE(document.empty());
    EXPECT_EQ(document.at("").value,
              "method,image_width,image_height,rms,parameters,stddev,camera_matrix,outliers,"
              "projection_uncertainty,cross_validation,warnings,views");
    EXPECT_EQ(document.at("/method").value, hexOf("zhang"));
    EXPECT_EQ(numberAt(document, "/image_width"), 640.0);
    EXPECT_NEAR(numberAt(document, "/rms"), resultValue(run.out, "rms"), 5e-7);
    expectReportOf(document, expected,
                   {"A_blank.png", "broken.png", "tiny.png", "view1.png", "view2.png",
                    "view3.png"});
}

// The FOV report is of the state the steps leave: its rms is that state's,
// not the text's figure from before the last step.
TEST_F(CalibrateCli, FovReportDescribesTheStateAfterTheLastStep)
{
    constexpr int kSteps = 40;
    Calibrator calibrator;
    fovLikeTheDialog(calibrator, dir("boards"), kSteps);
    const std::vector<std::string> names = listImageFiles(dir("boards"));
    ASSERT_EQ(calibrator.gridImages.size(), names.size()) << "a rendered board's grid was rejected";
    const CalibrationResult expected = fovCalibrationResult(calibrator, names, kSteps);

    const std::string reportPath = scratch_.file("fov.json");
    const RunResult run =
        runCalibrate({"--images", dir("boards"), "--method", "fov", "--steps",
                      std::to_string(kSteps), "--report", reportPath, "--per-view"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, fovResultText(calibrator, "\n") + "\n");
    const std::vector<std::string> errLines = lines(run.err);
    ASSERT_GE(errLines.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(errLines[errLines.size() - names.size() + i].rfind(names[i] + "\tused\t", 0), 0u)
            << errLines[errLines.size() - names.size() + i];

    const JsonDocument document = readReport(reportPath);
    ASSERT_FALSE(document.empty());
    EXPECT_EQ(document.at("").value,
              "method,image_width,image_height,rms,parameters,stddev,camera_matrix,steps,outliers,"
              "projection_uncertainty,cross_validation,warnings,views");
    EXPECT_EQ(document.at("/method").value, hexOf("fov"));
    EXPECT_EQ(numberAt(document, "/steps"), kSteps);
    EXPECT_LT(numberAt(document, "/rms"), calibrator.rms);
    expectReportOf(document, expected, names);
}

// Every --output of one run, each in its format (named or by extension),
// with what the calibration in process gives; the json one is the report.
TEST_F(CalibrateCli, ZhangWritesEveryRequestedFormat)
{
    const GridSetup setup;
    Calibrator calibrator;
    prepareLikeTheDialog(calibrator, dir("boards"), kMethodZhang, setup);
    const std::vector<std::string> names = listImageFiles(dir("boards"));
    const CalibrationResult expected = cornerCalibrationResult(calibrator, names);
    ASSERT_TRUE(expected.valid());

    struct Output {
        std::string argument;  // after --output
        std::string file;      // what is written
        ExportFormat format;
    };
    const std::string at = scratch_.path() + "/";
    const std::vector<Output> outputs = {
        {"ros:" + at + "camera.yaml", "camera.yaml", ExportFormat::Ros},
        {"kalibr:" + at + "camchain.yaml", "camchain.yaml", ExportFormat::Kalibr},
        {at + "cameras.txt", "cameras.txt", ExportFormat::Colmap},
        {at + "camera.cameramodel", "camera.cameramodel", ExportFormat::Mrcal},
        {"colmap:" + at + "named.dat", "named.dat", ExportFormat::Colmap},
        {at + "result.json", "result.json", ExportFormat::Json},
        {at + "calibration.yml", "calibration.yml", ExportFormat::OpenCv},
        // A prefix that names no format is part of the file name.
        {at + "cam:1.xml", "cam:1.xml", ExportFormat::OpenCv},
    };
    std::vector<std::string> arguments = {"--images", dir("boards"), "--report", at + "report.json"};
    for (const Output& output : outputs)
        arguments.insert(arguments.end(), {"--output", output.argument});
    const RunResult run = runCalibrate(arguments);
    ASSERT_EQ(run.status, 0) << run.err;

    for (const Output& output : outputs) {
        SCOPED_TRACE(output.file);
        const std::string bytes = readBytes(at + output.file);
        switch (output.format) {
        case ExportFormat::Json:
            EXPECT_EQ(bytes, readBytes(at + "report.json"));
            break;
        case ExportFormat::OpenCv: {
            const bool xml = output.file.find(".xml") != std::string::npos;
            EXPECT_EQ(bytes.rfind(xml ? "<?xml" : "%YAML", 0), 0u);
            cv::FileStorage file(at + output.file, cv::FileStorage::READ);
            ASSERT_TRUE(file.isOpened());
            EXPECT_EQ(static_cast<std::string>(file["distortion_model"]), "plumb_bob");
            cv::Mat cameraMatrix;
            file["camera_matrix"] >> cameraMatrix;
            EXPECT_EQ(cv::norm(cv::Mat(expected.cameraMatrix), cameraMatrix, cv::NORM_INF), 0.0);
            break;
        }
        default:
            // These hold only the model, which the front end must pass on
            // exactly as the library computes it.
            EXPECT_EQ(bytes,
                      renderCalibrationExport(expected, output.format, ExportSetup()).text);
        }
    }
}

// ros and mrcal have no FOV model: those outputs are refused and the run says
// so and fails, after writing the others.
TEST_F(CalibrateCli, FovRefusesRosAndMrcalButWritesTheOthers)
{
    constexpr int kSteps = 5;
    Calibrator calibrator;
    fovLikeTheDialog(calibrator, dir("boards"), kSteps);
    const CalibrationResult expected =
        fovCalibrationResult(calibrator, listImageFiles(dir("boards")), kSteps);

    const std::string at = scratch_.path() + "/";
    const RunResult run = runCalibrate(
        {"--images", dir("boards"), "--method", "fov", "--steps", std::to_string(kSteps),
         "--output", "ros:" + at + "camera.yaml", "--output", at + "cameras.txt", "--output",
         at + "camera.cameramodel", "--output", "kalibr:" + at + "camchain.yaml", "--output",
         at + "fov.xml"});
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_EQ(run.out, fovResultText(calibrator, "\n") + "\n");
    for (const char* refused : {"camera.yaml", "camera.cameramodel"}) {
        EXPECT_FALSE(fileExists(at + refused)) << refused;
        EXPECT_NE(run.err.find("cannot write '" + at + refused + "'"), std::string::npos) << run.err;
    }
    EXPECT_NE(run.err.find("ros cannot hold the fov lens model"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("mrcal cannot hold the fov lens model"), std::string::npos) << run.err;
    EXPECT_EQ(readBytes(at + "cameras.txt"),
              renderCalibrationExport(expected, ExportFormat::Colmap, ExportSetup()).text);
    EXPECT_EQ(readBytes(at + "camchain.yaml"),
              renderCalibrationExport(expected, ExportFormat::Kalibr, ExportSetup()).text);
    cv::FileStorage file(at + "fov.xml", cv::FileStorage::READ);
    ASSERT_TRUE(file.isOpened());
    EXPECT_EQ(static_cast<std::string>(file["distortion_model"]), "fov");
    EXPECT_EQ(static_cast<int>(file["steps"]), kSteps);
}

}  // namespace

#include <csignal>
#include <optional>

namespace {

// A run of the front end that the test can signal while it works: the
// streams go to files, as in runCalibrate, and the test polls them.
class RunningCalibrate {
public:
    explicit RunningCalibrate(const std::vector<std::string>& arguments)
        : outPath_(streams_.file("stdout")), errPath_(streams_.file("stderr"))
    {
        pid_ = spawnCalibrate(arguments, outPath_, errPath_);
    }

    ~RunningCalibrate()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &waitStatus_, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::string err() const { return readBytes(errPath_); }
    std::string out() const { return readBytes(outPath_); }

    // False when the program ended or the bound passed first; the bound only
    // turns a hang into a failure.
    bool waitForError(const std::string& part)
    {
        for (int polls = 0; polls < kPollLimit; ++polls) {
            if (err().find(part) != std::string::npos)
                return true;
            if (hasExited())
                return false;
            usleep(kPollMicroseconds);
        }
        return false;
    }

    // The raw wait status, or nothing when the program had to be killed
    // after the bound.
    std::optional<int> finish()
    {
        for (int polls = 0; polls < kPollLimit && !hasExited(); ++polls)
            usleep(kPollMicroseconds);
        if (!exited_)
            return std::nullopt;
        return waitStatus_;
    }

private:
    static constexpr int kPollMicroseconds = 10000;
    static constexpr int kPollLimit = 6000;  // 60 s

    bool hasExited()
    {
        if (!exited_ && pid_ > 0 && waitpid(pid_, &waitStatus_, WNOHANG) == pid_)
            exited_ = true;
        return exited_;
    }

    TempDir streams_;
    std::string outPath_;
    std::string errPath_;
    pid_t pid_ = 0;
    bool exited_ = false;
    int waitStatus_ = 0;
};

// Whether signalNumber is still pending for the process, shared or for its
// main thread: a second kill() before the first was taken would merge with it.
bool signalPending(pid_t pid, int signalNumber)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            if (mask & (1ull << (signalNumber - 1)))
                return true;
        }
    }
    return false;
}

}  // namespace

TEST_F(CalibrateCli, StepsAboveTheBoundAreRefused)
{
    for (const char* steps : {"10000001", "99999999999"}) {
        const RunResult run =
            runCalibrate({"--images", dir("boards"), "--method", "fov", "--steps", steps});
        EXPECT_EQ(run.status, 2) << steps;
        EXPECT_NE(run.err.find("--steps is at most 10000000"), std::string::npos) << run.err;
    }
}

// Waits for the trace of the first of the ten million steps, then sends one
// Ctrl+C: the handler is only there while the steps run.
::testing::AssertionResult interruptOnceStepsRun(RunningCalibrate& run)
{
    if (!run.started())
        return ::testing::AssertionFailure() << "the program did not start";
    if (!run.waitForError("step 1/10000000"))
        return ::testing::AssertionFailure() << "no step was traced:\n" << run.err();
    if (kill(run.pid(), SIGINT) != 0)
        return ::testing::AssertionFailure() << "cannot signal the program";
    return ::testing::AssertionSuccess();
}

// Ctrl+C during a long FOV run keeps the work: the result of the state
// reached, its files, status 0.
TEST_F(CalibrateCli, FovInterruptedOnceFinishesWithTheStateReached)
{
    const std::string outputPath = scratch_.file("out.yml");
    RunningCalibrate run({"--images", dir("boards"), "--method", "fov", "--steps", "10000000",
                          "--trace", "--output", outputPath});
    ASSERT_TRUE(interruptOnceStepsRun(run));
    const std::optional<int> status = run.finish();
    ASSERT_TRUE(status) << "still running 60 s after SIGINT";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << run.err();

    const std::string err = run.err();
    const size_t at = err.find("fov: interrupted after ");
    ASSERT_NE(at, std::string::npos) << err;
    const int steps = std::atoi(err.c_str() + at + std::strlen("fov: interrupted after "));
    EXPECT_GE(steps, 1);
    EXPECT_LT(steps, 10000000);
    // The text is that of the last step run, which the trace printed too.
    const std::vector<std::string> out = lines(run.out());
    ASSERT_EQ(out.size(), 6u) << run.out();
    const char* names[] = {"rms", "fx", "fy", "cx", "cy", "w"};
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i].rfind(std::string(names[i]) + " = ", 0), 0u) << out[i];
    EXPECT_NE(err.find("step " + std::to_string(steps) + "/10000000\n" + run.out()),
              std::string::npos);

    cv::FileStorage file(outputPath, cv::FileStorage::READ);
    ASSERT_TRUE(file.isOpened());
    EXPECT_EQ(static_cast<int>(file["steps"]), steps);
}

// A second Ctrl+C does not wait for the files: the default action of SIGINT
// ends the run, which a shell reports as 130.
TEST_F(CalibrateCli, FovInterruptedTwiceEndsAtOnce)
{
    const std::string reportPath = scratch_.file("report.json");
    RunningCalibrate run({"--images", dir("boards"), "--method", "fov", "--steps", "10000000",
                          "--trace", "--report", reportPath});
    ASSERT_TRUE(interruptOnceStepsRun(run));
    // A bound that only catches a signal never taken.
    for (int polls = 0; polls < 100000 && signalPending(run.pid(), SIGINT); ++polls)
        usleep(10);
    ASSERT_EQ(kill(run.pid(), SIGINT), 0);
    const std::optional<int> status = run.finish();
    ASSERT_TRUE(status) << "still running 60 s after two SIGINTs";
    ASSERT_TRUE(WIFSIGNALED(*status)) << "exit status " << WEXITSTATUS(*status) << "\n" << run.err();
    EXPECT_EQ(WTERMSIG(*status), SIGINT);
}

// Ctrl+C during the program's own fit of many pictures keeps the work as
// during the FOV steps: the fit ends after the iteration it is in, and the
// run finishes with that iteration's figures, its files, status 0 and a
// warning that they are not the best fit. The pictures are the six boards,
// a hundred times over (hard links).
TEST_F(CalibrateCli, ZhangFitOfManyPicturesInterruptedOnceFinishesWithTheIterationReached)
{
    const std::string many = scratch_.file("many");
    ASSERT_EQ(mkdir(many.c_str(), 0700), 0);
    const std::vector<std::string> names = listImageFiles(dir("boards"));
    ASSERT_EQ(names.size(), 6u);
    for (int copy = 0; copy < 100; ++copy)
        for (const std::string& name : names)
            ASSERT_EQ(link((dir("boards") + "/" + name).c_str(),
                           (many + "/" + cv::format("%03d-", copy) + name).c_str()),
                      0);
    const std::string outputPath = scratch_.file("many.yml");
    RunningCalibrate run({"--images", many, "--trace", "--output", outputPath});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitForError("zhang: fitting 600 pictures; Ctrl+C ends the fit after the current iteration\n"))
        << run.err();
    ASSERT_TRUE(run.waitForError("zhang: iteration 1: rms ")) << run.err();
    ASSERT_EQ(kill(run.pid(), SIGINT), 0);
    const std::optional<int> status = run.finish();
    ASSERT_TRUE(status) << "still running 60 s after SIGINT";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << run.err();

    const std::string err = run.err();
    const std::string said = "warning: the fit was stopped after ";
    const size_t at = err.find(said);
    ASSERT_NE(at, std::string::npos) << err;
    const int iterations = std::atoi(err.c_str() + at + said.size());
    EXPECT_GE(iterations, 1);
    // The last iteration traced is the one the fit was asked to go on from.
    EXPECT_NE(err.find("zhang: iteration " + std::to_string(iterations) + ": rms "), std::string::npos) << err;
    EXPECT_EQ(err.find("zhang: iteration " + std::to_string(iterations + 1) + ": rms "), std::string::npos) << err;
    const std::vector<std::string> out = lines(run.out());
    ASSERT_EQ(out.size(), 9u) << run.out();
    cv::FileStorage file(outputPath, cv::FileStorage::READ);
    ASSERT_TRUE(file.isOpened());
    cv::Mat K;
    file["camera_matrix"] >> K;
    ASSERT_FALSE(K.empty());
    EXPECT_EQ(out[1], cv::format("fx = %f", K.at<double>(0, 0)));
}

// Files that claim gigapixels are skipped from their header, named with the
// size they claim, and the boards beside them calibrate as if alone, in
// little memory: without the limit, the JPEG alone took minutes and 8 GB.
TEST_F(CalibrateCli, PicturesOverThePixelLimitAreSkippedAndNamed)
{
    for (const char* method : {"zhang", "fov"}) {
        SCOPED_TRACE(method);
        const RunResult alone = runCalibrate({"--images", dir("three"), "--method", method, "--steps", "20"});
        const RunResult run = runCalibrate({"--images", dir("bombs"), "--method", method, "--steps", "20"});
        ASSERT_EQ(alone.status, 0) << alone.err;
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, alone.out);
        for (const char* line : {
                 "detecting 1/10: bomb.bmp: 30000 x 30000 pixels, over the limit of 64 megapixels, skipped",
                 "detecting 2/10: bomb.jpg: 32767 x 32767 pixels, over the limit of 64 megapixels, skipped",
                 "detecting 3/10: bomb.png: 16384 x 16384 pixels, over the limit of 64 megapixels, skipped",
                 "detecting 4/10: bomb.tif: 100000 x 100000 pixels, over the limit of 64 megapixels, skipped",
                 "detecting 5/10: bombbig.tif: 4000000000 x 4000000000 pixels, over the limit of 64 megapixels, "
                 "skipped",
                 "detecting 6/10: cut.jpg: not found",
                 "detecting 7/10: stub.jpg: cannot be read, skipped",
             })
            EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
        EXPECT_LT(run.peakKilobytes, 1024L * 1024L) << "kilobytes";
    }

    // The limit is the program's: set below the boards' 640 x 480, it skips them too.
    const RunResult tight = runCalibrate({"--images", dir("three"), "--max-pixels", "307199"});
    EXPECT_EQ(tight.status, 3) << tight.err;
    EXPECT_NE(tight.err.find("view1.png: 640 x 480 pixels, over the limit of 0.307199 megapixels, skipped"),
              std::string::npos)
        << tight.err;
    EXPECT_EQ(runCalibrate({"--images", dir("three"), "--max-pixels", "307200"}).status, 0);
}

// A small rms does not show a determined camera: each cause is a warning line
// on standard error and an entry of the report, the exit status stays 0,
// and a set that determines the camera gets none.
TEST_F(CalibrateCli, PoorlyDeterminedSetsAreCalibratedWithWarnings)
{
    struct Case {
        const char* folder;
        const char* method;
        std::vector<std::string> warningStarts;
    };
    const Case cases[] = {
        {"copies", "zhang",
         {"only 1 distinct board pose among 5 pictures (at least 3 are needed)",
          "the boards of the 5 pictures all face within 0.0 degrees of each other", "fx = ", "fy = "}},
        {"copies", "fov",
         {"only 1 distinct board pose among 5 pictures (at least 3 are needed)",
          "the boards of the 5 pictures all face within 0.0 degrees of each other"}},
        {"parallel", "zhang",
         {"only 2 distinct board poses among 2 pictures (at least 3 are needed)",
          "the boards of the 2 pictures all face within"}},
        {"parallel", "fov",
         {"only 2 distinct board poses among 2 pictures (at least 3 are needed)",
          "the boards of the 2 pictures all face within"}},
        {"boards", "zhang", {}},
        {"boards", "fov", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.method);
        const std::string reportPath = scratch_.file(std::string(c.folder) + "-" + c.method + ".json");
        std::vector<std::string> arguments = {"--images", dir(c.folder), "--method", c.method, "--report", reportPath};
        if (std::string(c.method) == "fov")
            arguments.insert(arguments.end(), {"--steps", "100"});
        const RunResult run = runCalibrate(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> warnings;
        for (const std::string& line : lines(run.err))
            if (line.rfind("warning: ", 0) == 0)
                warnings.push_back(line.substr(9));
        // The lines named, in this order, and for the copies' fit maybe
        // more deviations besides fx and fy.
        ASSERT_GE(warnings.size(), c.warningStarts.size()) << run.err;
        // Well determined: nothing beyond where the boards never were.
        if (c.warningStarts.empty()) {
            for (const std::string& warning : warnings)
                EXPECT_EQ(warning.rfind("the calibration is uncertain near ", 0), 0u) << warning;
        }
        for (size_t i = 0; i < c.warningStarts.size(); ++i)
            EXPECT_EQ(warnings[i].rfind(c.warningStarts[i], 0), 0u) << warnings[i];
        const JsonDocument report = readReport(reportPath);
        ASSERT_EQ(report.count("/warnings"), 1u);
        EXPECT_EQ(report.at("/warnings").kind, "array");
        EXPECT_EQ(report.at("/warnings").value, std::to_string(warnings.size()));
        for (size_t i = 0; i < warnings.size(); ++i) {
            const std::string path = "/warnings/" + std::to_string(i);
            ASSERT_EQ(report.count(path), 1u) << path;
            EXPECT_EQ(report.at(path).value, hexOf(warnings[i])) << warnings[i];
        }
    }
}

namespace {

// The library called directly on every picture at full size, with the
// detector's and the fit's arguments: what the front end must print.
std::string zhangTextFromTheLibrary(const std::vector<cv::Mat>& pictures, int gridRows, int gridCols,
                                    float cellMm)
{
    const cv::Size pattern(gridCols - 1, gridRows - 1);
    std::vector<std::vector<cv::Point2f>> corners;
    for (const cv::Mat& picture : pictures) {
        cv::Mat grey;
        cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
        std::vector<cv::Point2f> found;
        if (!cv::findChessboardCorners(grey, pattern, found, 3))
            continue;
        cv::cornerSubPix(grey, found, cv::Size(5, 5), cv::Size(-1, -1), cv::TermCriteria(3, 30, 0.1));
        corners.push_back(found);
    }
    std::vector<cv::Point3f> grid;
    for (int i = 0; i < pattern.height; ++i)
        for (int j = 0; j < pattern.width; ++j)
            grid.emplace_back(static_cast<float>(j) * cellMm, static_cast<float>(i) * cellMm, 0.0f);
    cv::Mat camera = cv::Mat::eye(3, 3, CV_64F);
    cv::Mat distortion = cv::Mat::zeros(8, 1, CV_64F);
    std::vector<cv::Mat> rvecs, tvecs;
    const double rms = cv::calibrateCamera(std::vector<std::vector<cv::Point3f>>(corners.size(), grid), corners,
                                           pictures[0].size(), camera, distortion, rvecs, tvecs, 6272,
                                           cv::TermCriteria(3, 30, 2.220446049250313e-16));
    char text[512];
    std::snprintf(text, sizeof text, "rms = %lf\nfx = %lf\nfy = %lf\ncx = %lf\ncy = %lf\nk1 = %lf\nk2 = %lf\np1 = %lf\np2 = %lf\n",
                  rms, camera.at<double>(0, 0), camera.at<double>(1, 1), camera.at<double>(0, 2),
                  camera.at<double>(1, 2), distortion.at<double>(0), distortion.at<double>(1),
                  distortion.at<double>(2), distortion.at<double>(3));
    return text;
}

}  // namespace

// A grid one square smaller than the board on HD pictures kept the detector
// searching for minutes a picture. Twelve such pictures must end as any
// folder without a board does (the test's time limit guards the bound), and
// the boards found with the right grid keep the library's full-size corners.
TEST(CalibrateCliHd, AGridNotOnTheBoardEndsSoonAndFoundBoardsKeepFullSizeCorners)
{
    TempDir folder;
    ChessboardTarget target;
    target.gridRows = 7;
    target.gridCols = 10;
    RenderOptions options;
    options.size = cv::Size(1920, 1080);
    options.blurSigma = 0.8;
    options.noiseSigma = 1.0;
    const double focal = 1800.0;
    const std::vector<cv::Affine3d> poses = boardViewingPoses(target, 12, focal, options.size, 5);
    std::vector<cv::Mat> pictures;
    for (size_t i = 0; i < poses.size(); ++i) {
        options.seed = i + 1;
        pictures.push_back(
            renderChessboard(target, pinholeLens(focal, focal, 959.5, 539.5), poses[i], options).picture);
        char name[32];
        std::snprintf(name, sizeof name, "/hd%02zu.png", i + 1);
        ASSERT_TRUE(cv::imwrite(folder.path() + name, pictures.back()));
    }

    const RunResult wrongGrid = runCalibrate({"--images", folder.path(), "--rows", "6", "--cols", "9"});
    EXPECT_EQ(wrongGrid.status, 3) << wrongGrid.err;
    EXPECT_NE(wrongGrid.err.find("found in 0 of 12 pictures"), std::string::npos) << wrongGrid.err;
    EXPECT_EQ(wrongGrid.out, "");

    const RunResult rightGrid = runCalibrate({"--images", folder.path(), "--rows", "7", "--cols", "10"});
    ASSERT_EQ(rightGrid.status, 0) << rightGrid.err;
    EXPECT_EQ(countOf(rightGrid.err, ": found\n"), 12u) << rightGrid.err;
    EXPECT_EQ(rightGrid.out, zhangTextFromTheLibrary(pictures, 7, 10, 26.0f));
}

// Large squares out of focus, as a phone held close films them: every corner
// is refined with the larger window, and the run says how many.
TEST(CalibrateCliHd, SoftCornersAreCountedOnStandardErrorAndInTheReport)
{
    TempDir folder;
    ChessboardTarget target;
    target.gridRows = 6;
    target.gridCols = 9;
    RenderOptions options;
    options.size = cv::Size(1280, 720);
    options.samplesPerSide = 3;
    options.blurSigma = 4.0;
    options.noiseSigma = 2.0;
    const double focal = 1000.0;
    const std::vector<cv::Affine3d> poses = boardViewingPoses(target, 4, focal, options.size, 5);
    for (size_t i = 0; i < poses.size(); ++i) {
        options.seed = i + 1;
        // Squares of about 85 px, the board's middle on the picture's middle.
        cv::Affine3d pose = poses[i];
        const cv::Vec3d middle = pose.rotation() * cv::Vec3d(0.5 * (target.gridCols - 2), 0.5 * (target.gridRows - 2), 0) * target.squareSize;
        pose.translation(cv::Vec3d(-middle[0], -middle[1], focal * target.squareSize / 85.0 - middle[2]));
        const ChessboardPicture picture = renderChessboard(target, pinholeLens(focal, focal, 639.5, 359.5), pose, options);
        ASSERT_TRUE(picture.cornersInside);
        ASSERT_TRUE(cv::imwrite(folder.file("soft" + std::to_string(i) + ".png"), picture.picture));
    }
    const std::string report = folder.file("report.json");
    const RunResult run = runCalibrate({"--images", folder.path(), "--rows", "6", "--cols", "9", "--report", report});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("note: 160 corners in 4 pictures were refined with a window scaled to the squares"),
              std::string::npos)
        << run.err;
    const JsonDocument document = readReport(report);
    EXPECT_EQ(numberAt(document, "/soft_corners/corners"), 160.0);
    EXPECT_EQ(numberAt(document, "/soft_corners/pictures"), 4.0);
}

namespace {

// The largest distance, over a 33 x 25 grid of pixels spanning the picture,
// between where the truth puts a pixel's ray and where the fitted lens does.
double worstProjectionGap(const FovLens& truth, const std::function<cv::Vec2d(const cv::Vec3d&)>& fitted,
                          double share = 1.0)
{
    const RenderLens lens = fovRenderLens(truth);
    double worst = 0;
    const cv::Vec2d middle((truth.size.width - 1) / 2.0, (truth.size.height - 1) / 2.0);
    for (int row = 0; row <= 24; ++row)
        for (int col = 0; col <= 32; ++col) {
            const cv::Vec2d pixel = middle + share * cv::Vec2d((col - 16) * (truth.size.width - 1) / 32.0,
                                                               (row - 12) * (truth.size.height - 1) / 24.0);
            cv::Vec3d ray;
            if (!lens.unproject(pixel, ray))
                return INFINITY;
            worst = std::max(worst, cv::norm(fitted(ray) - pixel));
        }
    return worst;
}

}  // namespace

// A recording as a person makes it (held still, moved by hand, partly out of
// view on the way) calibrates with one command: only still frames are kept,
// one per held pose, and the lens comes out as it was rendered.
TEST(CalibrateCliVideo, ARecordedVideoCalibratesWithOneCommand)
{
    struct Case {
        const char* what;
        bool fovLens;
        const char* method;
        uint64_t seed;
        // The projections are compared over this share of the picture, about
        // its middle, and must agree within tolerance pixels. The FOV model's
        // one distortion term holds out to the picture's corners; Zhang's
        // k1 and k2, fitted where the boards were, drift beyond them, and its
        // focal length comes out a few tenths of a pixel off.
        double share;
        double tolerance;
    };
    const Case cases[] = {
        {"FOV lens, FOV method", true, "fov", 5, 1.0, 0.1},
        {"pinhole lens, Zhang method", false, "zhang", 6, 0.8, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        BoardVideoOptions options;
        options.fovLens = c.fovLens;
        options.seed = c.seed;
        options.jitterPx = 0.05;
        const std::string path = folder.file("board video.avi");
        const WrittenBoardVideo video = writeBoardVideo(path, options);
        ASSERT_TRUE(video.ok);
        const BoardVideoTruth& truth = video.truth;
        ASSERT_FALSE(truth.movesLeavingView.empty()) << "no move leaves the picture";

        const std::string report = folder.file("report.json");
        const RunResult run = runCalibrate({"--video", path, "--rows", "6", "--cols", "9", "--method", c.method,
                                            "--steps", "auto", "--report", report});
        ASSERT_EQ(run.status, 0) << run.err;
        const JsonDocument document = readReport(report);
        ASSERT_FALSE(document.empty());

        // Kept: frames of the held poses only (between them the board moves
        // fast and blurred), never two of one pose.
        const int views = std::stoi(document.at("/views").value);
        EXPECT_GE(views, 12);
        EXPECT_LE(views, 40);
        std::vector<int> stretchesSeen;
        for (int i = 0; i < views; ++i) {
            const std::string file = document.at("/views/" + std::to_string(i) + "/file").value;
            int index = -1;
            for (int frame = 0; frame < static_cast<int>(truth.frames.size()) && index < 0; ++frame)
                if (hexOf(videoFrameName(frame)) == file)
                    index = frame;
            ASSERT_GE(index, 0) << "a view is named after no frame";
            const int stretch = truth.frames[static_cast<std::size_t>(index)].stretch;
            EXPECT_GE(stretch, 0) << "frame " << index << " was kept while the board moved";
            EXPECT_EQ(std::count(stretchesSeen.begin(), stretchesSeen.end(), stretch), 0)
                << "two frames of held pose " << stretch;
            stretchesSeen.push_back(stretch);
        }
        EXPECT_NE(run.err.find("video: " + std::to_string(truth.frames.size()) + " frames at 15 per second, " +
                               std::to_string(views) + " kept"),
                  std::string::npos)
            << run.err;

        const cv::Size size = truth.lens.size;
        double gap = INFINITY;
        if (c.fovLens) {
            FovLens fitted;
            fitted.size = size;
            fitted.fx = numberAt(document, "/parameters/fx") / size.width;
            fitted.fy = numberAt(document, "/parameters/fy") / size.height;
            fitted.cx = numberAt(document, "/parameters/cx") / size.width;
            fitted.cy = numberAt(document, "/parameters/cy") / size.height;
            fitted.w = numberAt(document, "/parameters/w");
            gap = worstProjectionGap(
                truth.lens,
                [&](const cv::Vec3d& ray) {
                    cv::Vec2d pixel;
                    projectFov(fitted, ray, pixel);
                    return pixel;
                },
                c.share);
        } else {
            cv::Matx33d camera;
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k)
                    camera(r, k) = numberAt(document, "/camera_matrix/" + std::to_string(r) + "/" + std::to_string(k));
            const cv::Vec4d distortion(numberAt(document, "/parameters/k1"), numberAt(document, "/parameters/k2"),
                                       numberAt(document, "/parameters/p1"), numberAt(document, "/parameters/p2"));
            auto project = [&](const cv::Vec3d& ray) {
                std::vector<cv::Point2d> pixel;
                cv::projectPoints(std::vector<cv::Point3d>{cv::Point3d(ray)}, cv::Vec3d(), cv::Vec3d(), camera,
                                  distortion, pixel);
                return cv::Vec2d(pixel[0].x, pixel[0].y);
            };
            gap = worstProjectionGap(truth.lens, project, c.share);
        }
        std::printf("%s: %d views kept of %zu frames, worst projection gap %.4f px over %.0f %% of the picture\n",
                    c.what, views, truth.frames.size(), gap, 100 * c.share);
        EXPECT_LT(gap, c.tolerance);
    }
}

// A wide lens fitted by Zhang, with dust on two corners: the run says the
// model does not fit, leaves the dust out, and the report carries every trust
// figure as the library computes it in process from the same pictures.
TEST(CalibrateCliTrust, WideLensZhangWarnsRejectsOutliersAndReportsTheTrust)
{
    TempDir folder;
    FovLens lens;  // w 0.9
    const ChessboardTarget board = fovTestBoard(6, 9);
    uint64_t seed = 40;
    int index = 0;
    for (const cv::Affine3d& pose : fovBoardPoses(board, lens, 12, 7)) {
        FovBoardView view = renderFovBoard(board, lens, pose, 0.7, 1.0, ++seed);
        if (index == 3)
            for (int corner : {10, 20})
                cv::circle(view.picture,
                           cv::Point(cvRound((view.truth[corner].x + 1.2) * 16), cvRound((view.truth[corner].y + 0.9) * 16)),
                           20, cv::Scalar::all(30), cv::FILLED, cv::LINE_AA, 4);
        cv::imwrite(folder.file(cv::format("wide%02d.png", index++)), view.picture);
    }
    const std::string report = folder.file("report.json");
    const RunResult run =
        runCalibrate({"--images", folder.file(""), "--rows", "6", "--cols", "9", "--reject-outliers", "--report", report});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("\ntrust: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\nwarning: the zhang model does not fit this lens: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("; try Calibrate (FOV) or the fisheye model\n"), std::string::npos) << run.err;

    GridSetup setup;
    setup.gridRows = 6;
    setup.gridCols = 9;
    setup.rejectOutliers = true;
    Calibrator calibrator;
    prepareLikeTheDialog(calibrator, folder.file(""), kMethodZhang, setup);
    std::vector<std::string> names;
    for (int i = 0; i < index; ++i)
        names.push_back(cv::format("wide%02d.png", i));
    const CalibrationResult expected = cornerCalibrationResult(calibrator, names);
    const CalibrationTrust trust = assessCalibration(calibrator, expected);
    ASSERT_TRUE(trust.uncertainty.valid());
    ASSERT_TRUE(trust.crossValidation.valid());

    const JsonDocument document = readReport(report);
    ASSERT_FALSE(document.empty());
    EXPECT_EQ(numberAt(document, "/outliers"), outlierCount(expected));
    EXPECT_GE(outlierCount(expected), 2);
    EXPECT_EQ(document.at("/views/3/outliers").kind, "array");
    EXPECT_GE(std::stoi(document.at("/views/3/outliers").value), 2);
    EXPECT_EQ(numberAt(document, "/projection_uncertainty/step"), trust.uncertainty.step);
    EXPECT_EQ(numberAt(document, "/projection_uncertainty/distance"), trust.uncertainty.distance);
    EXPECT_EQ(numberAt(document, "/projection_uncertainty/worst"), trust.uncertainty.worst);
    ASSERT_EQ(document.at("/projection_uncertainty/values").value, std::to_string(trust.uncertainty.values.rows));
    ASSERT_EQ(document.at("/projection_uncertainty/values/0").value, std::to_string(trust.uncertainty.values.cols));
    EXPECT_EQ(numberAt(document, "/projection_uncertainty/values/5/7"), trust.uncertainty.values.at<double>(5, 7));
    EXPECT_EQ(numberAt(document, "/cross_validation/largest"), trust.crossValidation.difference.largest);
    EXPECT_EQ(numberAt(document, "/cross_validation/rms"), trust.crossValidation.difference.rms);
    const std::vector<std::string> warnings = trustWarnings(expected, trust);
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(document.at("/warnings/" + std::to_string(std::stoi(document.at("/warnings").value) - 1)).value,
              hexOf(warnings.back()));
}

// The two lenses beyond Zhang and FOV on a wide lens: the text one line per
// parameter, the report's keys, and the files that hold each model, the
// ones that cannot refusing with status 4 while the others are written.
TEST(CalibrateCliLenses, RationalAndFisheyeGiveTheirTextReportAndFiles)
{
    TempDir folder;
    FovLens lens;  // w 0.9
    const ChessboardTarget board = fovTestBoard(6, 9);
    uint64_t seed = 60;
    std::vector<std::string> names;
    for (const cv::Affine3d& pose : fovBoardPoses(board, lens, 10, 5)) {
        names.push_back(cv::format("wide%02d.png", static_cast<int>(names.size())));
        cv::imwrite(folder.file(names.back()), renderFovBoard(board, lens, pose, 0.7, 1.0, ++seed).picture);
    }
    GridSetup setup;
    setup.gridRows = 6;
    setup.gridCols = 9;
    struct Case {
        const char* method;
        int id;
        const char* written;  // a format that holds the model
        const char* refused;  // one that does not
    };
    for (const Case& c : {Case{"rational", kMethodRational, "colmap", "kalibr"},
                          Case{"fisheye", kMethodFisheye, "kalibr", "mrcal"}}) {
        SCOPED_TRACE(c.method);
        const std::string report = folder.file(std::string(c.method) + ".json");
        const std::string written = folder.file(std::string(c.method) + "-written.out");
        const std::string refused = folder.file(std::string(c.method) + "-refused.out");
        const RunResult run =
            runCalibrate({"--images", folder.file(""), "--rows", "6", "--cols", "9", "--method", c.method, "--report",
                          report, "--output", std::string(c.refused) + ":" + refused, "--output",
                          std::string(c.written) + ":" + written});
        EXPECT_EQ(run.status, 4) << run.err;
        EXPECT_NE(run.err.find("cannot write '" + refused + "': " + c.refused + " cannot hold the " + c.method),
                  std::string::npos)
            << run.err;
        // What is not known is said as such, never as a number that is not one.
        EXPECT_EQ(run.err.find("nan"), std::string::npos) << run.err;
        EXPECT_FALSE(fileExists(refused));
        EXPECT_TRUE(fileExists(written));

        Calibrator calibrator;
        prepareLikeTheDialog(calibrator, folder.file(""), c.id, setup);
        const CalibrationResult expected = cornerCalibrationResult(calibrator, names);
        ASSERT_TRUE(expected.valid());
        EXPECT_EQ(run.out, lensResultText(expected, "\n") + "\n");
        const std::vector<std::string> text = lines(run.out);
        ASSERT_EQ(text.size(), expected.parameters.size() + 1);
        for (std::size_t k = 0; k < expected.parameters.size(); ++k)
            EXPECT_EQ(text[k + 1].rfind(expected.parameterNames[k] + " = ", 0), 0u) << text[k + 1];

        const JsonDocument document = readReport(report);
        EXPECT_EQ(document.at("/method").value, hexOf(c.method));
        expectReportOf(document, expected, names);
    }
}
