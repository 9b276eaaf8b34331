/*
 * Calibration results with known numbers go through the exporter, and what each format's reader
 * makes of the file is compared with those numbers. Fixture functions build one CalibrationResult
 * per lens model, and writeExport or writeCalibrationExport puts it into a temporary folder. A
 * reader (cv::FileStorage, the ROS parser, a Python script or colmap) hands back plain numbers.
 * These are compared directly, or used to project a set of 3D points whose pixels must agree with
 * the expected projection through expectPixelsNear. Refused pairs of format and model must leave a
 * message and no file. Tests whose outside tool is absent skip themselves.
 */
#include "export/CalibrationExport.h"
#include "export/CalibrationReport.h"

#include "lens/LensModel.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#if ORVELLE_HAVE_ROS_PARSERS
#include <camera_calibration_parsers/parse.h>
#endif

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Every file is read back by the tool that comes next in a user's chain (the
// ROS parser, mrcal, COLMAP) or by PyYAML with that tool's own formula, never
// by this program's code.

namespace {

// Debian's interpreter: python3-yaml and python3-mrcal are installed for it,
// whatever python3 comes first on PATH.
const char* const kPython = "/usr/bin/python3";

// In pixels, per coordinate. Wide enough for two programs that do the same sums in a different
// order, yet tight enough to catch lost digits: fx written as 512.346 instead of 512.3456789 moves
// a point at x/z = 0.5 by about 1.6e-4, far over the bound.
constexpr double kPixelTolerance = 1e-6;




// Runs a shell command; its standard output and error together, and the exit
// status (-1 when it did not exit normally).
struct CommandOutput {
    // Starts at -1, so a command that could not be started at all also fails a comparison with 0.
    int status = -1;
    std::string text;
};

// Blocks until the command ends. The command goes through the shell, so callers may use shell
// syntax but must quote their own arguments.
CommandOutput runCommand(const std::string& command)
{
    CommandOutput output;
    // popen's read mode captures standard output alone; the redirect brings error messages, such
    // as a Python traceback, into the text that failures print. A warning on standard error
    // therefore also lands among the numbers that pythonNumbers parses.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    // Reads until the pipe is at its end, before pclose waits for the child; a child with more
    // output than the pipe holds could otherwise never finish. The buffer has no terminating zero,
    // hence the append with a length.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.text.append(buffer, n);
    // pclose returns a wait status, not the exit code: the code can be taken out only when the
    // process exited by itself. A process killed by a signal leaves status at -1.
    const int status = pclose(pipe);
    if (WIFEXITED(status))
        output.status = WEXITSTATUS(status);
    return output;
}

// Tries a real import in a new interpreter. A missing module and a missing interpreter both end
// with a status other than 0, so either one makes the caller skip its test.
bool pythonHas(const std::string& module)
{
    return runCommand(std::string(kPython) + " -c 'import " + module + "'").status == 0;
}

// Runs a python script with the given arguments; the numbers it prints, one
// whitespace-separated list. Adds a failure and returns nothing when it fails.
std::vector<double> pythonNumbers(const TempDir& dir, const std::string& script,
                                  const std::vector<std::string>& arguments)
{
    // The script has the same name on each call, so a later call in the same folder overwrites an
    // earlier script. That works because runCommand returns only after the interpreter is done.
    const std::string scriptPath = dir.file("oracle.py");
    writeBytes(scriptPath, script);
    // The single quotes keep the shell from ending the command at the semicolons of
    // pointsArgument. Nothing is escaped, so an argument must not hold a single quote itself.
    std::string command = std::string(kPython) + " '" + scriptPath + "'";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    const CommandOutput output = runCommand(command);
    // A Python assert that fails ends the interpreter with a nonzero status, so the checks written
    // inside the scripts arrive here as test failures, with their traceback in the text.
    if (output.status != 0) {
        ADD_FAILURE() << command << " failed:\n" << output.text;
        return {};
    }
    std::vector<double> numbers;
    std::istringstream in(output.text);
    // Extraction ends at the first word that is not a number. Stray text thus shortens the list
    // instead of raising an error, which is why callers check the list's size before they index
    // it.
    for (double value; in >> value;)
        numbers.push_back(value);
    return numbers;
}

// A Zhang result with every sign and magnitude the formats must keep: a
// coefficient of exactly 1e-05 (the exponent form YAML 1.1 misreads without a
// decimal point) and non-round principal points.
CalibrationResult zhangResult()
{
    CalibrationResult result;
    result.method = kMethodZhang;
    result.imageSize = cv::Size(640, 480);
    // Thirteen digits, so that a writer which keeps only the usual six fails the exact comparison
    // of the file's rms.
    result.rms = 0.1234567890123;
    result.parameterNames = {"fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2"};
    // The same numbers again as in cameraMatrix and distortion below, in the order of
    // parameterNames. The three must be changed together, since different tests take their
    // expected values from different ones.
    result.parameters = {512.3456789, 509.87654321, 321.25, 238.625, -0.2134567, 0.0456789, 1e-05,
                         -3.25e-4};
    result.stddev.assign(8, 0.01);
    result.cameraMatrix = cv::Matx33d(512.3456789, 0, 321.25, 0, 509.87654321, 238.625, 0, 0, 1);
    result.distortion = {-0.2134567, 0.0456789, 1e-05, -3.25e-4};
    ViewResult view;
    view.name = "view1.png";
    result.views = {view};
    return result;
}

// A FOV result with a strong lens, in the result text's units.
CalibrationResult fovResult(double w = 0.87654321)
{
    CalibrationResult result;
    result.method = kMethodFov;
    result.imageSize = cv::Size(640, 480);
    result.rms = 0.25;
    result.steps = 77;
    FovCamera camera;
    camera.imageSize = cv::Vec2d(640.0, 480.0);
    // Focal lengths and principal point are fractions of the picture's width or height: fx =
    // 0.6123456789 stands for about 391.90 pixels at a width of 640.
    camera.fx = 0.6123456789;
    camera.fy = 0.8154321;
    camera.cx = 0.5031234;
    camera.cy = 0.4967891;
    camera.w = w;
    // The fields above are set directly, so recompute() has to follow the last of them; fovPixels
    // calls it again on its own copy before it projects.
    camera.recompute();
    result.fovCamera = camera;
    result.parameterNames = {"fx", "fy", "cx", "cy", "w"};
    // In pixels, with the origin at the picture's corner, half a pixel before the centre of the
    // first pixel: cx is 0.5031234 * 640 = 321.998976. COLMAP's FOV camera is expected to give
    // back exactly these numbers.
    result.parameters = {camera.fx * 640, camera.fy * 480, camera.cx * 640, camera.cy * 480,
                         camera.w};
    result.stddev.assign(5, 0.0);
    // Here the origin is the centre of the first pixel, so the principal point is half a pixel
    // less than in parameters: 321.498976 instead of 321.998976.
    result.cameraMatrix = cv::Matx33d(camera.fx * 640, 0, camera.cx * 640 - 0.5, 0,
                                      camera.fy * 480, camera.cy * 480 - 0.5, 0, 0, 1);
    return result;
}

// A corner method's result as its fit leaves it: every term free (a deviation
// above 0), so that lensModelOf projects with all of them.
CalibrationResult cornerResult(int method, const std::vector<std::string>& termNames,
                               const cv::Matx33d& cameraMatrix, const std::vector<double>& distortion)
{
    CalibrationResult result;
    result.method = method;
    result.imageSize = cv::Size(640, 480);
    result.rms = 0.1875;
    // termNames must have one name for each value of distortion, in the same order; names and
    // values are appended separately and matched by position alone.
    result.parameterNames = {"fx", "fy", "cx", "cy"};
    result.parameterNames.insert(result.parameterNames.end(), termNames.begin(), termNames.end());
    // The fixed order fx, fy, cx, cy, then the lens terms. The COLMAP test relies on it when it
    // adds half a pixel to entries 2 and 3.
    result.parameters = {cameraMatrix(0, 0), cameraMatrix(1, 1), cameraMatrix(0, 2), cameraMatrix(1, 2)};
    result.parameters.insert(result.parameters.end(), distortion.begin(), distortion.end());
    // Sized after the lens terms were appended, so each of them gets a deviation as well.
    result.stddev.assign(result.parameters.size(), 0.002);
    result.cameraMatrix = cameraMatrix;
    result.distortion = distortion;
    ViewResult view;
    view.name = "view1.png";
    result.views = {view};
    return result;
}

// A wide-angle lens with every rational term clearly away from 0, both signs;
// its picture's corners some 48 degrees off the axis.
CalibrationResult rationalResult()
{
    // OpenCV's order puts the tangential p1 and p2 between k2 and k3. Here -0.02 is therefore k3,
    // the last numerator term, and 0.05 is k4, the first of the denominator.
    return cornerResult(kMethodRational, {"k1", "k2", "p1", "p2", "k3", "k4", "k5", "k6"},
                        cv::Matx33d(512.75, 0, 321.3125, 0, 509.5, 238.875, 0, 0, 1),
                        {-0.3, 0.1, 1e-3, -5e-4, -0.02, 0.05, -0.01, 0.003});
}

// A fisheye of about 300 px focal length, its picture's corners some 72
// degrees off the axis.
CalibrationResult fisheyeResult()
{
    // The four terms multiply the 2nd, 4th, 6th and 8th power of the angle off the axis, not of
    // the radius on the plane; there are no tangential terms.
    return cornerResult(kMethodFisheye, {"k1", "k2", "k3", "k4"},
                        cv::Matx33d(301.25, 0, 319.625, 0, 299.5, 241.375, 0, 0, 1),
                        {0.05, -0.01, 0.003, -0.0005});
}

// Directions across the picture (and beyond its corners for the Zhang model's
// well-behaved part), at two depths.
std::vector<cv::Point3d> cameraFramePoints()
{
    std::vector<cv::Point3d> points;
    // Gives 2 * 5 * 5 = 50 points. x and y grow with the depth, so (0.5, 0.4, 1) and (1.25, 1.0,
    // 2.5) are one direction and must land on one pixel, which a reader that forgot to divide by
    // the depth would miss.
    for (double depth : {1.0, 2.5})
        for (double y = -0.4; y <= 0.4001; y += 0.2)
            for (double x = -0.5; x <= 0.5001; x += 0.25)
                points.emplace_back(x * depth, y * depth, depth);
    return points;
}

std::vector<cv::Point2d> zhangPixels(const CalibrationResult& result,
                                     const std::vector<cv::Point3d>& points)
{
    // The rotation and translation passed below are zero because the points are already in the
    // camera's frame. The Vec4d reads four values through the pointer, so the result must hold at
    // least four distortion terms.
    std::vector<cv::Point2d> pixels;
    cv::projectPoints(points, cv::Vec3d::all(0.0), cv::Vec3d::all(0.0), result.cameraMatrix,
                      cv::Vec4d(result.distortion.data()), pixels);
    return pixels;
}

// The program's own FOV projection, pixel centres at whole coordinates.
std::vector<cv::Point2d> fovPixels(const CalibrationResult& result,
                                   const std::vector<cv::Point3d>& points)
{
    // A copy, because recompute() changes the camera and the result is const.
    FovCamera camera = result.fovCamera;
    camera.recompute();
    std::vector<cv::Point2d> pixels;
    for (const cv::Point3d& p : points) {
        // planeToImage takes a point of the plane at depth 1, hence the division; it needs a depth
        // other than 0, which cameraFramePoints keeps with its depths of 1 and 2.5.
        const cv::Vec2d pixel = camera.planeToImage(cv::Vec2d(p.x / p.z, p.y / p.z));
        pixels.emplace_back(pixel[0], pixel[1]);
    }
    return pixels;
}

// Directions on rings around the axis out to widestDegrees, at varied depths.
std::vector<cv::Point3d> lensPoints(double widestDegrees)
{
    // One point on the axis, then three rings of five, 16 in all. For 50 degrees the rings lie at
    // about 16.7, 33.3 and 50 degrees.
    std::vector<cv::Point3d> points = {{0.0, 0.0, 1.5}};
    for (int ring = 1; ring <= 3; ++ring) {
        const double offAxis = widestDegrees * ring / 3.0 * CV_PI / 180.0;
        for (int k = 0; k < 5; ++k) {
            // Starting at 55 degrees with steps of 72 puts no point exactly on the x or y axis, so
            // the x * y parts of the tangential terms are never 0 on the rings.
            const double azimuth = (55.0 + 72.0 * k) * CV_PI / 180.0;
            const double depth = 0.5 + 0.75 * k;
            // The tangent limits this to angles below 90 degrees: at 80 it is about 5.67, beyond
            // 90 it turns negative and the point would jump to the opposite side. widePoints
            // builds its points differently for that reason.
            const double radius = depth * std::tan(offAxis);
            points.emplace_back(radius * std::cos(azimuth), radius * std::sin(azimuth), depth);
        }
    }
    return points;
}

// The widest direction each lens is checked at: a little beyond its picture's
// corners.
double widestDegrees(const CalibrationResult& result)
{
    // Whatever is not a fisheye gets 50 degrees. The double sphere test does not ask here but
    // takes widePoints.
    return result.method == kMethodFisheye ? 80.0 : 50.0;
}

// The program's own projection of the result.
std::vector<cv::Point2d> ownPixels(const CalibrationResult& result, const std::vector<cv::Point3d>& points)
{
    const std::unique_ptr<LensModel> lens = lensModelOf(result);
    // A fatal assertion cannot be used in a function that returns a value, so the null lens is
    // recorded as a failure and then handled by an early return. The empty list makes the caller's
    // size check fail too.
    EXPECT_TRUE(lens);
    if (!lens)
        return {};
    const LensModel::Projection projection =
        lens->project(std::vector<cv::Vec3d>(points.begin(), points.end()), false);
    std::vector<cv::Point2d> pixels;
    for (size_t k = 0; k < points.size(); ++k) {
        // A direction the lens cannot map is reported with its index, and its pixel is still
        // appended, so later points keep the same index in both lists.
        EXPECT_TRUE(projection.mapped[k]) << "point " << k;
        pixels.emplace_back(projection.pixels[k][0], projection.pixels[k][1]);
    }
    return pixels;
}

// The library's projection of a camera read back from a file: its fisheye
// model or its pinhole one with the terms the file gives.
std::vector<double> openCvPixels(bool fisheye, const cv::Matx33d& cameraMatrix,
                                 const std::vector<double>& distortion,
                                 const std::vector<cv::Point3d>& points)
{
    std::vector<cv::Point2d> pixels;
    // The two library functions take their arguments in a different order: the fisheye one has the
    // output second, the pinhole one last.
    if (fisheye)
        cv::fisheye::projectPoints(points, pixels, cv::Vec3d::all(0.0), cv::Vec3d::all(0.0), cameraMatrix,
                                   distortion);
    else
        cv::projectPoints(points, cv::Vec3d::all(0.0), cv::Vec3d::all(0.0), cameraMatrix, distortion, pixels);
    // Flattened to x, y, x, y, the layout the Python scripts print, so that expectPixelsNear takes
    // either source.
    std::vector<double> out;
    for (const cv::Point2d& pixel : pixels) {
        out.push_back(pixel.x);
        out.push_back(pixel.y);
    }
    return out;
}

// Packs the points into one command line argument, as x,y,z triples. Seventeen significant digits
// bring each double back unchanged. A semicolon follows the last triple as well, so splitting two
// points gives three pieces and the scripts drop the empty one with [:-1].
std::string pointsArgument(const std::vector<cv::Point3d>& points)
{
    std::string text;
    for (const cv::Point3d& p : points)
        text += cv::format("%.17g,%.17g,%.17g;", p.x, p.y, p.z);
    return text;
}

// read holds two numbers per expected point. offset is how far the reader's pixel coordinates run
// ahead of ours: 0.5 for COLMAP, where our 321.25 is called 321.75, and 0 for the others.
void expectPixelsNear(const std::vector<double>& read, const std::vector<cv::Point2d>& expected,
                      double offset = 0.0)
{
    // Must stop here on a mismatch, as the loop indexes read by the length of expected. It leaves
    // only this function; the calling test goes on, already marked as failed.
    ASSERT_EQ(read.size(), 2 * expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // A NaN fails this as well, since no comparison with it holds.
        EXPECT_NEAR(read[2 * i] - offset, expected[i].x, kPixelTolerance) << "point " << i;
        EXPECT_NEAR(read[2 * i + 1] - offset, expected[i].y, kPixelTolerance) << "point " << i;
    }
}

// Exports with a default ExportSetup. The path comes back even when writing failed: the failure is
// recorded with its message, and the reader then fails on the absent file.
std::string writeExport(const TempDir& dir, const std::string& name, const CalibrationResult& result,
                        ExportFormat format)
{
    const std::string path = dir.file(name);
    std::string message;
    EXPECT_TRUE(writeCalibrationExport(path, result, format, ExportSetup(), message)) << message;
    return path;
}

// The local table lists the formats in the order of exportFormats(), because the loop compares
// both by index; a new format must be added at the same place in each.
TEST(CalibrationExport, FormatsAreChosenByNameAndExtension)
{
    const struct {
        const char* name;
        ExportFormat format;
    } names[] = {{"opencv", ExportFormat::OpenCv}, {"ros", ExportFormat::Ros},
                 {"kalibr", ExportFormat::Kalibr}, {"colmap", ExportFormat::Colmap},
                 {"mrcal", ExportFormat::Mrcal},   {"json", ExportFormat::Json}};
    // Fatal, because the loop below reads exportFormats() up to the table's length.
    ASSERT_EQ(exportFormats().size(), std::size(names));
    for (size_t k = 0; k < std::size(names); ++k) {
        SCOPED_TRACE(names[k].name);
        EXPECT_EQ(parseExportFormat(names[k].name), names[k].format);
        EXPECT_EQ(exportFormats()[k].format, names[k].format);
        EXPECT_STREQ(exportFormatInfo(names[k].format).name, names[k].name);
        // A file saved with the format's own extension is read back as that
        // format, where the extension is the format's alone.
        const ExportFormatInfo& info = exportFormatInfo(names[k].format);
        EXPECT_NE(std::string(info.fileFilter).find(info.defaultExtension), std::string::npos);
    }
    // Names must match as a whole and in lower case: a capital, a trailing space or an added colon
    // makes them unknown. "yaml" is an extension that several formats share, not a name.
    for (const char* unknown : {"", "OpenCV", "yaml", "ros ", "colmap:"})
        EXPECT_FALSE(parseExportFormat(unknown).has_value()) << unknown;

    // Only the last extension counts, in either case: x.json.bak is not JSON, and a file called
    // json has no extension at all. Anything unrecognised falls back to OpenCV, and so do the YAML
    // extensions, although ROS and Kalibr files are YAML too.
    const struct {
        const char* path;
        ExportFormat format;
    } paths[] = {{"a.yaml", ExportFormat::OpenCv},      {"a.yml", ExportFormat::OpenCv},
                 {"dir.d/A.XML", ExportFormat::OpenCv}, {"report.json", ExportFormat::Json},
                 {"cam.cameramodel", ExportFormat::Mrcal}, {"cameras.TXT", ExportFormat::Colmap},
                 {"calibration", ExportFormat::OpenCv}, {"calib.dat", ExportFormat::OpenCv},
                 {"json", ExportFormat::OpenCv},        {"x.json.bak", ExportFormat::OpenCv}};
    for (const auto& c : paths)
        EXPECT_EQ(exportFormatForPath(c.path), c.format) << c.path;
}

TEST(CalibrationExport, OnlyRosAndMrcalRefuseTheFovModelAndNothingIsWritten)
{
    TempDir dir;
    for (const ExportFormatInfo& info : exportFormats())
        for (const int method : {kMethodZhang, kMethodFov}) {
            SCOPED_TRACE(std::string(info.name) + (method == kMethodFov ? " fov" : " zhang"));
            // The expected answer is worked out here from the format and the method, then compared
            // with exportRefusal, with the return value of the writer and with the file's
            // existence, so the three cannot disagree with each other.
            const bool refused =
                method == kMethodFov &&
                (info.format == ExportFormat::Ros || info.format == ExportFormat::Mrcal);
            const std::string refusal = exportRefusal(info.format, method);
            EXPECT_EQ(!refusal.empty(), refused) << refusal;

            const CalibrationResult result = method == kMethodFov ? fovResult() : zhangResult();
            // Format name and method number together make the path unique, so a file left by an
            // earlier pass cannot hide or fake the outcome of this one.
            const std::string path = dir.file(std::string(info.name) + std::to_string(method) +
                                              info.defaultExtension);
            std::string message;
            EXPECT_EQ(writeCalibrationExport(path, result, info.format, ExportSetup(), message),
                      !refused);
            EXPECT_EQ(fileExists(path), !refused);
            if (!refused) {
                EXPECT_EQ(message, "");
                continue;
            }
            // The message names the file and the formats that do hold the model.
            EXPECT_NE(message.find(path), std::string::npos) << message;
            EXPECT_NE(message.find(refusal), std::string::npos) << message;
            EXPECT_NE(refusal.find("opencv, kalibr, colmap or json"), std::string::npos)
                << refusal;
        }

    // No result, no file; an unwritable place leaves nothing either.
    std::string message;
    // A default CalibrationResult holds no calibration, and the writer must turn it down before
    // anything appears at the path.
    EXPECT_FALSE(writeCalibrationExport(dir.file("none.yml"), CalibrationResult(),
                                        ExportFormat::OpenCv, ExportSetup(), message));
    EXPECT_FALSE(fileExists(dir.file("none.yml")));
    // The folder "missing" is never created. The exact message shows that the writer makes its
    // temporary file in the target's own folder, and that it passes on the system's reason.
    EXPECT_FALSE(writeCalibrationExport(dir.file("missing/x.yml"), zhangResult(),
                                        ExportFormat::OpenCv, ExportSetup(), message));
    EXPECT_EQ(message, "cannot write '" + dir.file("missing/x.yml") +
                           "': cannot create a temporary file in '" + dir.file("missing") +
                           "': " + std::strerror(ENOENT));
}

TEST(CalibrationExport, KalibrRefusesTheRationalModelAndMrcalTheFisheyeModel)
{
    TempDir dir;
    // Pairs each lens with the one format that refuses it and the full text of that refusal; the
    // other formats must accept the lens and leave the message empty.
    const struct {
        CalibrationResult result;
        ExportFormat refusedBy;
        const char* refusal;
    } lenses[] = {
        {rationalResult(), ExportFormat::Kalibr,
         "kalibr cannot hold the rational lens model (Kalibr has no rational distortion model); "
         "write rational results as opencv, ros, colmap, mrcal or json"},
        {fisheyeResult(), ExportFormat::Mrcal,
         "mrcal cannot hold the fisheye lens model (mrcal has no Kannala-Brandt lens model); "
         "write fisheye results as opencv, ros, kalibr, colmap or json"},
    };
    for (const auto& lens : lenses)
        for (const ExportFormatInfo& info : exportFormats()) {
            const std::string method = methodName(lens.result.method);
            SCOPED_TRACE(std::string(info.name) + " " + method);
            const bool refused = info.format == lens.refusedBy;
            EXPECT_EQ(exportRefusal(info.format, lens.result.method), refused ? lens.refusal : "");
            const std::string path = dir.file(std::string(info.name) + method + info.defaultExtension);
            std::string message;
            EXPECT_EQ(writeCalibrationExport(path, lens.result, info.format, ExportSetup(), message),
                      !refused);
            EXPECT_EQ(fileExists(path), !refused);
            EXPECT_EQ(message, refused ? "cannot write '" + path + "': " + lens.refusal : "");

            // Terms missing from the lens would leave a file its reader
            // takes for another lens, or refuses.
            CalibrationResult shortened = lens.result;
            // Seven of eight rational terms, or three of four fisheye terms. Rendering must fail
            // for each format, JSON included, and not just for the one that refuses the lens
            // anyway.
            shortened.distortion.pop_back();
            EXPECT_FALSE(renderCalibrationExport(shortened, info.format, ExportSetup()).ok());
        }
}

// Compares the whole text, so any difference in spacing, key order or digits between the export
// and calibrationReportJson fails.
TEST(CalibrationExport, JsonIsTheReportDocument)
{
    for (const CalibrationResult& result : {zhangResult(), fovResult(), rationalResult(), fisheyeResult()}) {
        const ExportedText exported =
            renderCalibrationExport(result, ExportFormat::Json, ExportSetup());
        ASSERT_TRUE(exported.ok()) << exported.refusal;
        EXPECT_EQ(exported.text, calibrationReportJson(result));
    }
}

TEST(CalibrationExport, OpenCvFilesCarryTheModelNameAndEveryValueExactly)
{
    TempDir dir;
    ExportSetup setup;
    // Rows and columns differ, so that a writer which swapped them would be noticed.
    setup.gridRows = 7;
    setup.gridCols = 10;
    setup.cellSizeMm = 24.5;
    setup.zeroDistortion = true;
    // The name picks both the model, by its start, and the syntax, by its extension. The capital
    // .XML checks that the writer ignores case when it chooses between XML and YAML.
    for (const char* name : {"zhang.yml", "zhang.xml", "fov.yaml", "fov.XML"}) {
        SCOPED_TRACE(name);
        const bool fov = std::string(name).rfind("fov", 0) == 0;
        const CalibrationResult result = fov ? fovResult() : zhangResult();
        const std::string path = dir.file(name);
        std::string message;
        ASSERT_TRUE(writeCalibrationExport(path, result, ExportFormat::OpenCv, setup, message))
            << message;
        const std::string bytes = readBytes(path);
        const bool xml = std::string(name).find(".xml") != std::string::npos ||
                         std::string(name).find(".XML") != std::string::npos;
        // The first bytes tell which syntax was really written.
        EXPECT_EQ(bytes.rfind(xml ? "<?xml" : "%YAML", 0), 0u);

        cv::FileStorage file(path, cv::FileStorage::READ);
        ASSERT_TRUE(file.isOpened());
        EXPECT_EQ(static_cast<std::string>(file["method"]), fov ? "fov" : "zhang");
        EXPECT_EQ(static_cast<std::string>(file["distortion_model"]), fov ? "fov" : "plumb_bob");
        EXPECT_EQ(static_cast<int>(file["image_width"]), 640);
        EXPECT_EQ(static_cast<int>(file["image_height"]), 480);
        cv::Mat cameraMatrix;
        file["camera_matrix"] >> cameraMatrix;
        ASSERT_EQ(cameraMatrix.size(), cv::Size(3, 3));
        // NORM_INF is the largest absolute difference of any element; a limit of 0.0 demands that
        // all nine values come back without any rounding.
        EXPECT_EQ(cv::norm(cv::Mat(result.cameraMatrix), cameraMatrix, cv::NORM_INF), 0.0);
        EXPECT_EQ(static_cast<double>(file["rms"]), result.rms);
        EXPECT_EQ(static_cast<int>(file["grid_rows"]), 7);
        EXPECT_EQ(static_cast<int>(file["grid_cols"]), 10);
        EXPECT_EQ(static_cast<double>(file["cell_size_mm"]), 24.5);
        EXPECT_EQ(static_cast<int>(file["zero_distortion"]), 1);
        if (fov) {
            const FovCamera& camera = result.fovCamera;
            cv::Mat parameters;
            file["fov_parameters"] >> parameters;
            // The file holds the FOV camera's own fractions of the picture, so fx is 0.6123456789
            // here, while camera_matrix holds it in pixels.
            const cv::Matx<double, 5, 1> expected(camera.fx, camera.fy, camera.cx, camera.cy,
                                                  camera.w);
            // Checked before reshape, which needs exactly five elements to form the 5 by 1 matrix.
            // The reshape makes the comparison independent of whether the file stores a row or a
            // column.
            ASSERT_EQ(parameters.total(), 5u);
            EXPECT_EQ(cv::norm(cv::Mat(expected), parameters.reshape(1, 5), cv::NORM_INF), 0.0);
            EXPECT_EQ(static_cast<double>(file["fov_w"]), camera.w);
            EXPECT_EQ(static_cast<int>(file["steps"]), 77);
            EXPECT_NE(bytes.find("atan(2 r tan(w / 2)) / w"), std::string::npos) << bytes;
        } else {
            cv::Mat distortion;
            file["distortion_coefficients"] >> distortion;
            const cv::Vec4d d(result.distortion.data());
            // plumb_bob has five coefficients while the Zhang result has four, so the file must
            // add k3 = 0 at the end.
            const cv::Matx<double, 5, 1> expected(d[0], d[1], d[2], d[3], 0.0);
            ASSERT_EQ(distortion.total(), 5u);
            EXPECT_EQ(cv::norm(cv::Mat(expected), distortion.reshape(1, 5), cv::NORM_INF), 0.0);
        }
    }
}

// distortion_model tells a reader which of the library's projections the
// coefficients are for.
TEST(CalibrationExport, OpenCvFilesOfTheRationalAndFisheyeLensesProjectLikeTheProgram)
{
    TempDir dir;
    for (const char* name : {"rational.yml", "rational.xml", "fisheye.yml", "fisheye.xml"}) {
        SCOPED_TRACE(name);
        const bool fisheye = std::string(name).rfind("fisheye", 0) == 0;
        const CalibrationResult result = fisheye ? fisheyeResult() : rationalResult();
        const std::string path = writeExport(dir, name, result, ExportFormat::OpenCv);

        cv::FileStorage file(path, cv::FileStorage::READ);
        ASSERT_TRUE(file.isOpened());
        EXPECT_EQ(static_cast<std::string>(file["method"]), fisheye ? "fisheye" : "rational");
        // Taken from the file and used again below to pick the projection: a wrong name there
        // would send the coefficients through the wrong model and the pixels would not match.
        const std::string model = file["distortion_model"];
        EXPECT_EQ(model, fisheye ? "fisheye" : "rational_polynomial");
        EXPECT_EQ(static_cast<int>(file["image_width"]), 640);
        EXPECT_EQ(static_cast<int>(file["image_height"]), 480);
        EXPECT_EQ(static_cast<double>(file["rms"]), result.rms);
        cv::Mat cameraMatrix, distortion;
        file["camera_matrix"] >> cameraMatrix;
        file["distortion_coefficients"] >> distortion;
        ASSERT_EQ(cameraMatrix.size(), cv::Size(3, 3));
        ASSERT_EQ(distortion.total(), result.distortion.size());
        EXPECT_EQ(cv::norm(cv::Mat(result.cameraMatrix), cameraMatrix, cv::NORM_INF), 0.0);
        // Laid out as a single row first, because the conversion to a vector takes only a matrix
        // of one row or one column.
        const std::vector<double> terms = distortion.reshape(1, 1);
        EXPECT_EQ(terms, result.distortion);

        const std::vector<cv::Point3d> points = lensPoints(widestDegrees(result));
        expectPixelsNear(openCvPixels(model == "fisheye", cv::Matx33d(cameraMatrix), terms, points),
                         ownPixels(result, points));
    }
}

// PyYAML's safe loader must take the files as their readers do: numbers as
// floats (not strings), the documented keys present.
TEST(CalibrationExport, RosAndKalibrFilesLoadWithPyYamlsSafeLoader)
{
    if (!pythonHas("yaml"))
        GTEST_SKIP() << "python3-yaml is not installed for " << kPython
                     << " (scripts/install-deps.sh installs it)";
    TempDir dir;
    const std::string ros = writeExport(dir, "ros.yaml", zhangResult(), ExportFormat::Ros);
    // The script checks key names, shapes and number types itself and prints 2 + 9 + 5 + 12 = 28
    // numbers: size, camera matrix, distortion and projection matrix. The rectification matrix is
    // checked for shape and type alone.
    const std::vector<double> rosValues = pythonNumbers(dir, R"(
import sys, yaml
d = yaml.safe_load(open(sys.argv[1]))
assert d['distortion_model'] == 'plumb_bob', d
assert isinstance(d['camera_name'], str)
for key, shape in (('camera_matrix', (3, 3)), ('distortion_coefficients', (1, 5)),
                   ('rectification_matrix', (3, 3)), ('projection_matrix', (3, 4))):
    m = d[key]
    assert (m['rows'], m['cols']) == shape and len(m['data']) == shape[0] * shape[1], key
    assert all(isinstance(v, float) for v in m['data']), (key, m['data'])
print(d['image_width'], d['image_height'], *d['camera_matrix']['data'],
      *d['distortion_coefficients']['data'], *d['projection_matrix']['data'])
)",
                                                         {ros});
    const CalibrationResult zhang = zhangResult();
    const cv::Matx33d& K = zhang.cameraMatrix;
    const cv::Vec4d D(zhang.distortion.data());
    // In the order the script prints them, matrices row by row. The distortion ends with the added
    // k3 = 0, and the projection matrix is the camera matrix with a fourth column of zeros.
    const std::vector<double> expected = {640, 480,
                                          K(0, 0), 0, K(0, 2), 0, K(1, 1), K(1, 2), 0, 0, 1,
                                          D[0], D[1], D[2], D[3], 0,
                                          K(0, 0), 0, K(0, 2), 0, 0, K(1, 1), K(1, 2), 0, 0, 0, 1, 0};
    ASSERT_EQ(rosValues.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_DOUBLE_EQ(rosValues[k], expected[k]) << "value " << k;

    // Kalibr's pinhole camera with its radtan and fov distortion, written out
    // from their definitions, on the values the file holds.
    const std::string kalibrProjection = R"(
import sys, math, yaml
cam = yaml.safe_load(open(sys.argv[1]))['cam0']
assert cam['camera_model'] == 'pinhole'
assert cam['resolution'] == [640, 480], cam['resolution']
fu, fv, pu, pv = cam['intrinsics']
model, coeffs = cam['distortion_model'], cam['distortion_coeffs']
out = []
for triple in sys.argv[2].split(';')[:-1]:
    X, Y, Z = map(float, triple.split(','))
    x, y = X / Z, Y / Z
    if model == 'radtan':
        k1, k2, r1, r2 = coeffs
        rr = x * x + y * y
        radial = 1 + k1 * rr + k2 * rr * rr
        xd = x * radial + 2 * r1 * x * y + r2 * (rr + 2 * x * x)
        yd = y * radial + r1 * (rr + 2 * y * y) + 2 * r2 * x * y
    elif model == 'fov':
        (w,) = coeffs
        r = math.hypot(x, y)
        factor = math.atan(2 * r * math.tan(w / 2)) / (w * r) if r > 0 and w != 0 else 1.0
        xd, yd = x * factor, y * factor
    else:
        raise SystemExit('unexpected model ' + model)
    out += [fu * xd + pu, fv * yd + pv]
print(' '.join(repr(v) for v in out))
)";
    // The grid contains the axis itself, where the script's FOV branch sets the factor to 1 to
    // avoid dividing by r = 0; x and y are 0 there, so the value of the factor does not matter.
    const std::vector<cv::Point3d> points = cameraFramePoints();
    for (const CalibrationResult& result : {zhangResult(), fovResult()}) {
        const bool fov = result.method == kMethodFov;
        SCOPED_TRACE(fov ? "fov" : "zhang");
        // Both passes use the same file name; the second overwrites the first, which has been read
        // by then.
        const std::string path = writeExport(dir, "camchain.yaml", result, ExportFormat::Kalibr);
        const std::vector<double> pixels =
            pythonNumbers(dir, kalibrProjection, {path, pointsArgument(points)});
        // No offset: Kalibr's pixel centres lie at whole coordinates like ours. For the FOV lens
        // the file must therefore carry the principal point of cameraMatrix, 321.498976, and not
        // the 321.998976 of parameters.
        expectPixelsNear(pixels, fov ? fovPixels(result, points) : zhangPixels(result, points));
    }
}

// Kalibr's pinhole-equi camera is the library's fisheye model.
TEST(CalibrationExport, KalibrPinholeEquiProjectsLikeTheProgram)
{
    if (!pythonHas("yaml"))
        GTEST_SKIP() << "python3-yaml is not installed for " << kPython
                     << " (scripts/install-deps.sh installs it)";
    TempDir dir;
    const CalibrationResult result = fisheyeResult();
    const std::string path = writeExport(dir, "camchain.yaml", result, ExportFormat::Kalibr);
    // Here Python only loads and prints the eight values; the projection is done by the library
    // below.
    const std::vector<double> values = pythonNumbers(dir, R"(
import sys, yaml
cam = yaml.safe_load(open(sys.argv[1]))['cam0']
assert (cam['camera_model'], cam['distortion_model']) == ('pinhole', 'equidistant'), cam
assert cam['resolution'] == [640, 480], cam['resolution']
values = cam['intrinsics'] + cam['distortion_coeffs']
assert len(values) == 8 and all(isinstance(v, float) for v in values), values
print(' '.join(repr(v) for v in values))
)",
                                                     {path});
    ASSERT_EQ(values.size(), 8u);
    // The file lists both focal lengths and then the principal point, so values[1] is the vertical
    // focal length and values[2] the horizontal centre.
    const cv::Matx33d cameraMatrix(values[0], 0, values[2], 0, values[1], values[3], 0, 0, 1);
    const std::vector<cv::Point3d> points = lensPoints(widestDegrees(result));
    expectPixelsNear(openCvPixels(true, cameraMatrix, {values.begin() + 4, values.end()}, points),
                     ownPixels(result, points));
}

TEST(CalibrationExport, RosParserReadsTheCameraInfo)
{
#if ORVELLE_HAVE_ROS_PARSERS
    TempDir dir;
    const CalibrationResult result = zhangResult();
    const std::string path = dir.file("camera.yaml");
    ExportSetup setup;
    // The space must not reach the file as it is: the name is expected back with an underscore in
    // its place.
    setup.cameraName = "left camera";
    std::string message;
    ASSERT_TRUE(writeCalibrationExport(path, result, ExportFormat::Ros, setup, message)) << message;

    std::string cameraName;
    sensor_msgs::CameraInfo info;
    ASSERT_TRUE(camera_calibration_parsers::readCalibration(path, cameraName, info))
        << readBytes(path);
    EXPECT_EQ(cameraName, "left_camera");
    EXPECT_EQ(info.width, 640u);
    EXPECT_EQ(info.height, 480u);
    EXPECT_EQ(info.distortion_model, "plumb_bob");
    const cv::Matx33d& K = result.cameraMatrix;
    const cv::Vec4d D(result.distortion.data());
    for (int k = 0; k < 9; ++k) {
        // Exact equality on purpose: the text in the file has to carry enough digits for the
        // parser to rebuild the same doubles.
        EXPECT_EQ(info.K[k], K.val[k]) << "K " << k;
        // Entries 0, 4 and 8 are the diagonal of a 3 by 3 matrix stored row by row, so this asks
        // for the identity.
        EXPECT_EQ(info.R[k], k % 4 == 0 ? 1.0 : 0.0) << "R " << k;
    }
    ASSERT_EQ(info.D.size(), 5u);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(info.D[k], D[k]) << "D " << k;
    EXPECT_EQ(info.D[4], 0.0);
    // P = [K | 0]: an unrectified monocular camera.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(info.P[4 * r + c], c < 3 ? K(r, c) : 0.0) << "P " << r << c;
#else
    GTEST_SKIP() << "built without camera_calibration_parsers (libcamera-calibration-parsers-dev, "
                    "installed by scripts/install-deps.sh)";
#endif
}

TEST(CalibrationExport, RosParserReadsTheRationalAndEquidistantCameras)
{
#if ORVELLE_HAVE_ROS_PARSERS
    TempDir dir;
    const struct {
        CalibrationResult result;
        const char* model;
    } cameras[] = {{rationalResult(), "rational_polynomial"}, {fisheyeResult(), "equidistant"}};
    for (const auto& camera : cameras) {
        SCOPED_TRACE(camera.model);
        const CalibrationResult& result = camera.result;
        const std::string path =
            writeExport(dir, std::string(camera.model) + ".yaml", result, ExportFormat::Ros);
        std::string cameraName;
        sensor_msgs::CameraInfo info;
        ASSERT_TRUE(camera_calibration_parsers::readCalibration(path, cameraName, info))
            << readBytes(path);
        EXPECT_EQ(info.width, 640u);
        EXPECT_EQ(info.height, 480u);
        EXPECT_EQ(info.distortion_model, camera.model);
        // Compares length, order and values at once: eight terms for the rational lens, four for
        // the equidistant one.
        EXPECT_EQ(info.D, result.distortion);
        cv::Matx33d cameraMatrix;
        // Both arrays hold the matrix row by row, so the index carries over unchanged.
        for (int k = 0; k < 9; ++k)
            cameraMatrix.val[k] = info.K[k];
        EXPECT_EQ(cv::norm(cameraMatrix - result.cameraMatrix, cv::NORM_INF), 0.0);

        // image_geometry's choice: equidistant through the library's fisheye
        // projection, the rest through its pinhole one.
        const std::vector<cv::Point3d> points = lensPoints(widestDegrees(result));
        expectPixelsNear(openCvPixels(info.distortion_model == "equidistant", cameraMatrix, info.D, points),
                         ownPixels(result, points));
    }
#else
    GTEST_SKIP() << "built without camera_calibration_parsers (libcamera-calibration-parsers-dev, "
                    "installed by scripts/install-deps.sh)";
#endif
}

TEST(CalibrationExport, MrcalProjectsLikeOpenCv)
{
    if (!pythonHas("mrcal"))
        GTEST_SKIP() << "python3-mrcal is not installed for " << kPython
                     << " (scripts/install-deps.sh installs it)";
    TempDir dir;
    const CalibrationResult result = zhangResult();
    const std::string path = writeExport(dir, "camera.cameramodel", result, ExportFormat::Mrcal);
    const std::vector<cv::Point3d> points = cameraFramePoints();
    // mrcal.project takes points in the camera's own frame and does not look at the pose, so the
    // script checks separately that the file puts the camera at the reference, with all six pose
    // values 0.
    const std::vector<double> pixels = pythonNumbers(dir, R"(
import sys, numpy as np, mrcal
model = mrcal.cameramodel(sys.argv[1])
assert model.intrinsics()[0] == 'LENSMODEL_OPENCV4', model.intrinsics()[0]
assert list(model.imagersize()) == [640, 480], model.imagersize()
assert np.all(model.extrinsics_rt_fromref() == 0)
points = np.array([[float(v) for v in t.split(',')] for t in sys.argv[2].split(';')[:-1]])
print(' '.join(repr(float(v)) for v in mrcal.project(points, *model.intrinsics()).ravel()))
)",
                                                     {path, pointsArgument(points)});
    expectPixelsNear(pixels, zhangPixels(result, points));
}

// Same path as the four-term test, but the lens needs LENSMODEL_OPENCV8 and the points reach out
// to 50 degrees, where the denominator terms k4 to k6 have a visible effect.
TEST(CalibrationExport, MrcalOpenCv8ProjectsLikeTheProgram)
{
    if (!pythonHas("mrcal"))
        GTEST_SKIP() << "python3-mrcal is not installed for " << kPython
                     << " (scripts/install-deps.sh installs it)";
    TempDir dir;
    const CalibrationResult result = rationalResult();
    const std::string path = writeExport(dir, "camera.cameramodel", result, ExportFormat::Mrcal);
    const std::vector<cv::Point3d> points = lensPoints(widestDegrees(result));
    const std::vector<double> pixels = pythonNumbers(dir, R"(
import sys, numpy as np, mrcal
model = mrcal.cameramodel(sys.argv[1])
assert model.intrinsics()[0] == 'LENSMODEL_OPENCV8', model.intrinsics()[0]
assert list(model.imagersize()) == [640, 480], model.imagersize()
points = np.array([[float(v) for v in t.split(',')] for t in sys.argv[2].split(';')[:-1]])
print(' '.join(repr(float(v)) for v in mrcal.project(points, *model.intrinsics()).ravel()))
)",
                                                     {path, pointsArgument(points)});
    expectPixelsNear(pixels, ownPixels(result, points));
}

// COLMAP's own reader and writer: text to binary model and back.
class ColmapExport : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so the tests themselves need no
    // check. The shell's own "command -v" looks colmap up on PATH without starting it.
    void SetUp() override
    {
        if (runCommand("command -v colmap").status != 0)
            GTEST_SKIP() << "colmap is not installed (scripts/install-deps.sh installs it)";
    }

    // The camera line COLMAP writes after reading cameras.txt into a binary
    // model: its words.
    std::vector<std::string> roundTrip(const CalibrationResult& result)
    {
        const std::string text = dir_.file("text");
        const std::string binary = dir_.file("binary");
        const std::string back = dir_.file("back");
        // The result is not looked at, because a test may call roundTrip several times on the same
        // folders: the FOV test does so three times, and the files are then overwritten.
        for (const std::string& folder : {text, binary, back})
            mkdir(folder.c_str(), 0700);
        std::string message;
        EXPECT_TRUE(writeCalibrationExport(text + "/cameras.txt", result, ExportFormat::Colmap,
                                           ExportSetup(), message))
            << message;
        // A COLMAP text model is made of three files. Empty lists of images and points give a
        // model that holds nothing but the camera.
        writeBytes(text + "/images.txt", "");
        writeBytes(text + "/points3D.txt", "");
        // The order matters: the second step reads the binary model that the first one wrote.
        // Passing through binary shows that COLMAP really parsed the numbers and did not just copy
        // the text.
        for (const auto& step : {std::make_pair(text, binary + " --output_type BIN"),
                                 std::make_pair(binary, back + " --output_type TXT")}) {
            // The offscreen platform lets a program built with Qt start on a machine without a
            // display.
            const CommandOutput output =
                runCommand("QT_QPA_PLATFORM=offscreen colmap model_converter --input_path '" +
                           step.first + "' --output_path " + step.second);
            EXPECT_EQ(output.status, 0) << output.text;
        }
        std::istringstream in(readBytes(back + "/cameras.txt"));
        for (std::string line; std::getline(in, line);) {
            // COLMAP starts the file with comment lines. The first other line is the camera: its
            // id, model name, width and height, then the parameters.
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream words(line);
            std::vector<std::string> out;
            for (std::string word; words >> word;)
                out.push_back(word);
            return out;
        }
        ADD_FAILURE() << "no camera in COLMAP's cameras.txt:\n" << readBytes(back + "/cameras.txt");
        return {};
    }

    TempDir dir_;
};

// first is 4 for a camera line, which skips id, model, width and height. std::stod throws on a
// word that is not a number, and GoogleTest reports that as a failure.
std::vector<double> numbersFrom(const std::vector<std::string>& words, size_t first)
{
    std::vector<double> numbers;
    for (size_t k = first; k < words.size(); ++k)
        numbers.push_back(std::stod(words[k]));
    return numbers;
}

// The tolerance is relative above 1 and absolute below: about 5.1e-10 for a focal length of
// 512.3456789, and 1e-12 for a coefficient of 1e-05.
void expectValuesEqual(const std::vector<double>& read, const std::vector<double>& expected)
{
    ASSERT_EQ(read.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(read[k], expected[k], 1e-12 * std::max(1.0, std::abs(expected[k])))
            << "parameter " << k;
}

TEST_F(ColmapExport, ZhangComesBackAsOpenCvWithTheHalfPixelOrigin)
{
    const CalibrationResult result = zhangResult();
    const std::vector<std::string> words = roundTrip(result);
    // Four leading words and eight parameters.
    ASSERT_EQ(words.size(), 12u);
    EXPECT_EQ(words[0], "1");
    EXPECT_EQ(words[1], "OPENCV");
    EXPECT_EQ(words[2], "640");
    EXPECT_EQ(words[3], "480");
    const cv::Matx33d& K = result.cameraMatrix;
    const cv::Vec4d D(result.distortion.data());
    // The principal point moves by half a pixel to COLMAP's origin, so 321.25 and 238.625 must
    // come back as 321.75 and 239.125. Focal lengths and distortion terms do not depend on the
    // origin.
    expectValuesEqual(numbersFrom(words, 4), {K(0, 0), K(1, 1), K(0, 2) + 0.5, K(1, 2) + 0.5, D[0],
                                              D[1], D[2], D[3]});
}

// COLMAP's FOV model is the field-of-view model of Devernay and Faugeras on
// the normalised plane, r_d = atan(2 r tan(omega / 2)) / omega, with its
// pixel origin half a pixel before ours.
TEST_F(ColmapExport, FovComesBackAndProjectsLikeTheProgram)
{
    // A strong lens, a nearly straight one and none at all. With w = 1e-3 a corner of the point
    // grid still shifts by about 1e-5 pixels, ten times the tolerance, while w = 0 needs a branch
    // of its own because the formula divides by w.
    for (const double w : {0.87654321, 1e-3, 0.0}) {
        SCOPED_TRACE(w);
        const CalibrationResult result = fovResult(w);
        const std::vector<std::string> words = roundTrip(result);
        ASSERT_EQ(words.size(), 9u);
        EXPECT_EQ(words[1], "FOV");
        EXPECT_EQ(words[2], "640");
        EXPECT_EQ(words[3], "480");
        const std::vector<double> params = numbersFrom(words, 4);
        // No half pixel is added here, unlike for the other lenses, because the parameters of a
        // FOV result already count from the picture's corner.
        expectValuesEqual(params, result.parameters);
        ASSERT_EQ(params.size(), 5u);

        const double fx = params[0], fy = params[1], cx = params[2], cy = params[3],
                     omega = params[4];
        std::vector<double> colmapPixels;
        const std::vector<cv::Point3d> points = cameraFramePoints();
        for (const cv::Point3d& p : points) {
            const double x = p.x / p.z, y = p.y / p.z;
            // Zero for the points on the axis, where the formula below would divide by it; the
            // factor is then taken as 1 and multiplies an x and y of 0.
            const double r = std::hypot(x, y);
            const double factor =
                omega == 0.0 || r == 0.0 ? 1.0 : std::atan(2.0 * r * std::tan(omega / 2.0)) / (omega * r);
            colmapPixels.push_back(fx * x * factor + cx);
            colmapPixels.push_back(fy * y * factor + cy);
        }
        // The 0.5 takes COLMAP's coordinates back to ours before the comparison.
        expectPixelsNear(colmapPixels, fovPixels(result, points), 0.5);
    }
}

// COLMAP's FULL_OPENCV and OPENCV_FISHEYE as its camera models define them:
// OpenCV's rational pinhole and its fisheye on the normalised plane, with the
// pixel origin half a pixel before ours.
std::vector<double> colmapOpenCvPixels(const std::string& model, const std::vector<double>& params,
                                       const std::vector<cv::Point3d>& points)
{
    std::vector<double> pixels;
    for (const cv::Point3d& p : points) {
        // The parameters are read by position: focal lengths, principal point, then the lens
        // terms. There is no size check, so the caller must have made sure of 12 values for
        // FULL_OPENCV or 8 for OPENCV_FISHEYE.
        const double u = p.x / p.z, v = p.y / p.z;
        double ud = u, vd = v;
        if (model == "FULL_OPENCV") {
            const double k1 = params[4], k2 = params[5], p1 = params[6], p2 = params[7],
                         k3 = params[8], k4 = params[9], k5 = params[10], k6 = params[11];
            const double r2 = u * u + v * v, r4 = r2 * r2, r6 = r4 * r2;
            const double radial =
                (1.0 + k1 * r2 + k2 * r4 + k3 * r6) / (1.0 + k4 * r2 + k5 * r4 + k6 * r6);
            // The tangential terms trade places between the axes: p1 goes with the mixed product
            // here and with the squared part in vd, p2 the other way round. Swapping them would
            // still look plausible but shift the pixels.
            ud = u * radial + 2.0 * p1 * u * v + p2 * (r2 + 2.0 * u * u);
            vd = v * radial + 2.0 * p2 * u * v + p1 * (r2 + 2.0 * v * v);
        } else if (model == "OPENCV_FISHEYE") {
            const double k1 = params[4], k2 = params[5], k3 = params[6], k4 = params[7];
            const double r = std::hypot(u, v);
            // Near the axis thetaD / r tends to 1, so u and v stay as they are and 0 / 0 is
            // avoided.
            if (r > 1e-12) {
                const double theta = std::atan(r), t2 = theta * theta;
                // Nested form of theta * (1 + k1 t2 + k2 t2^2 + k3 t2^3 + k4 t2^4). With the terms
                // of fisheyeResult at 45 degrees, r = 1, theta = 0.7854 and t2 = 0.6169; the
                // bracket becomes 1.0277 and thetaD about 0.8071.
                const double thetaD = theta * (1.0 + t2 * (k1 + t2 * (k2 + t2 * (k3 + t2 * k4))));
                ud = u * thetaD / r;
                vd = v * thetaD / r;
            }
        } else {
            ADD_FAILURE() << "unexpected COLMAP model " << model;
            return {};
        }
        pixels.push_back(params[0] * ud + params[2]);
        pixels.push_back(params[1] * vd + params[3]);
    }
    return pixels;
}

TEST_F(ColmapExport, RationalAndFisheyeComeBackAndProjectLikeTheProgram)
{
    for (const CalibrationResult& result : {rationalResult(), fisheyeResult()}) {
        const bool fisheye = result.method == kMethodFisheye;
        SCOPED_TRACE(fisheye ? "fisheye" : "rational");
        const std::vector<std::string> words = roundTrip(result);
        // 16 words for the rational camera, 12 for the fisheye. Fatal, because colmapOpenCvPixels
        // indexes the parameters without checking.
        ASSERT_EQ(words.size(), 4 + result.parameters.size());
        EXPECT_EQ(words[1], fisheye ? "OPENCV_FISHEYE" : "FULL_OPENCV");
        EXPECT_EQ(words[2], "640");
        EXPECT_EQ(words[3], "480");
        const std::vector<double> params = numbersFrom(words, 4);
        std::vector<double> expected = result.parameters;
        // Entries 2 and 3 are cx and cy. cornerResult takes them from the camera matrix, which
        // counts from pixel centres, so both need the half pixel: 321.3125 becomes 321.8125.
        expected[2] += 0.5;
        expected[3] += 0.5;
        expectValuesEqual(params, expected);

        const std::vector<cv::Point3d> points = lensPoints(widestDegrees(result));
        expectPixelsNear(colmapOpenCvPixels(words[1], params, points), ownPixels(result, points), 0.5);
    }
}

}  // namespace

namespace {

// A double sphere lens of some 190 degrees across the picture's diagonal.
CalibrationResult doubleSphereResult()
{
    // These values have short, exact forms in binary as well as in decimal (0.59375 is 19/32), so
    // the JSON check can look for their plain text.
    return cornerResult(kMethodDoubleSphere, {"xi", "alpha"}, cv::Matx33d(190.25, 0, 321.125, 0, 191.5, 238.75, 0, 0, 1),
                        {-0.1875, 0.59375});
}

// Directions out to 95 degrees from the axis: past what any pinhole file holds.
std::vector<cv::Point3d> widePoints()
{
    // One point on the axis and four rings of five, 21 in all.
    std::vector<cv::Point3d> points = {{0.0, 0.0, 2.0}};
    for (double degrees : {30.0, 60.0, 85.0, 95.0})
        for (int k = 0; k < 5; ++k) {
            const double offAxis = degrees * CV_PI / 180.0, azimuth = (20.0 + 72.0 * k) * CV_PI / 180.0;
            // The points lie at a distance from the camera's centre, not at a depth, which is what
            // allows angles beyond 90 degrees: at 95 degrees and a distance of 0.5, z is about
            // -0.044, slightly behind the camera.
            const double distance = 0.5 + 0.5 * k;
            points.emplace_back(distance * std::sin(offAxis) * std::cos(azimuth),
                                distance * std::sin(offAxis) * std::sin(azimuth), distance * std::cos(offAxis));
        }
    return points;
}

}  // namespace

// The double sphere goes where a format has it (OpenCV's file by name,
// Kalibr's ds camera, the report) and every other format refuses it, naming
// those. What is read back projects as the program does, past 90 degrees too,
// by the model's formulas written out in the reader's script.
TEST(CalibrationExport, DoubleSphereGoesToOpenCvKalibrAndJsonOnly)
{
    TempDir dir;
    const CalibrationResult result = doubleSphereResult();
    for (const ExportFormatInfo& info : exportFormats()) {
        SCOPED_TRACE(info.name);
        const bool held = info.format == ExportFormat::OpenCv || info.format == ExportFormat::Kalibr ||
                          info.format == ExportFormat::Json;
        const std::string refusal = exportRefusal(info.format, kMethodDoubleSphere);
        EXPECT_EQ(refusal.empty(), held) << refusal;
        if (!held) {
            EXPECT_NE(refusal.find("; write double-sphere results as opencv, kalibr or json"), std::string::npos)
                << refusal;
        }
        // Rendering must agree with exportRefusal for each format, so a format cannot claim to
        // hold the lens and then produce nothing.
        EXPECT_EQ(renderCalibrationExport(result, info.format, ExportSetup()).ok(), held);
    }

    const std::vector<cv::Point3d> points = widePoints();
    const std::vector<cv::Point2d> expected = ownPixels(result, points);
    // The OpenCV file, read by the library's own reader.
    const std::string yml = writeExport(dir, "camera.yml", result, ExportFormat::OpenCv);
    cv::FileStorage storage(yml, cv::FileStorage::READ);
    ASSERT_TRUE(storage.isOpened());
    EXPECT_EQ(static_cast<std::string>(storage["method"]), "double-sphere");
    EXPECT_EQ(static_cast<std::string>(storage["distortion_model"]), "double_sphere");
    cv::Mat cameraMatrix, terms;
    storage["camera_matrix"] >> cameraMatrix;
    storage["distortion_coefficients"] >> terms;
    // The double sphere has two terms, xi and then alpha; the size is checked first because the
    // reads below go by index.
    ASSERT_EQ(terms.total(), 2u);
    EXPECT_EQ(cv::Matx33d(cameraMatrix), result.cameraMatrix);
    EXPECT_EQ(terms.at<double>(0), result.distortion[0]);
    EXPECT_EQ(terms.at<double>(1), result.distortion[1]);

    // The skip stands after the OpenCV checks, which need no Python and so run in any case.
    if (!pythonHas("yaml"))
        GTEST_SKIP() << "python3-yaml is not installed for " << kPython;
    const std::string camchain = writeExport(dir, "camchain.yaml", result, ExportFormat::Kalibr);
    // Kalibr's ds camera has xi and alpha in front of the focal lengths, where the result has them
    // last, and an empty distortion list. At 95 degrees and distance 1 the script gets d1 = 1, zs
    // = -0.275, d2 = 1.033 and den = 0.502: still positive, so a point behind the camera has a
    // pixel.
    const std::vector<double> pixels = pythonNumbers(dir, R"(
import sys, math, yaml
cam = yaml.safe_load(open(sys.argv[1]))['cam0']
assert (cam['camera_model'], cam['distortion_model'], cam['distortion_coeffs']) == ('ds', 'none', []), cam
assert cam['resolution'] == [640, 480], cam['resolution']
xi, alpha, fu, fv, pu, pv = cam['intrinsics']
out = []
for t in sys.argv[2].split(';')[:-1]:
    x, y, z = (float(v) for v in t.split(','))
    d1 = math.sqrt(x * x + y * y + z * z)
    zs = xi * d1 + z
    d2 = math.sqrt(x * x + y * y + zs * zs)
    den = alpha * d2 + (1 - alpha) * zs
    out += [fu * x / den + pu, fv * y / den + pv]
print(' '.join(repr(v) for v in out))
)",
                                                     {camchain, pointsArgument(points)});
    expectPixelsNear(pixels, expected);

    const std::string json = renderCalibrationExport(result, ExportFormat::Json, ExportSetup()).text;
    EXPECT_NE(json.find("\"method\": \"double-sphere\""), std::string::npos);
    // Looks for the exact text, so it fixes the order of the parameters as well as the way the
    // numbers are printed, without padding zeros.
    EXPECT_NE(json.find("\"parameters\": {\"fx\": 190.25, \"fy\": 191.5, \"cx\": 321.125, \"cy\": 238.75, \"xi\": "
                        "-0.1875, \"alpha\": 0.59375}"),
              std::string::npos)
        << json;
}
