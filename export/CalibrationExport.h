#pragma once

#include "results/CalibrationResult.h"
#include "trust/CalibrationTrust.h"

#include <optional>
#include <string>
#include <vector>

// A finished calibration written for the next tool in a user's chain. Both
// front ends (the Results window's save and orvelle-calibrate --output) go
// through here, so a file never depends on where it was saved from.
//
// Principal points, each in the convention of the reader:
//   opencv, ros, kalibr, mrcal: the centre of the top-left pixel is (0, 0),
//     i.e. CalibrationResult::cameraMatrix as it is;
//   colmap: the top-left pixel's centre is (0.5, 0.5), so cx, cy are half a
//     pixel more (for FOV exactly the result text's fractions times the size);
//   json: the --report document (parameters in result-text units, and the
//     camera matrix in the (0, 0) convention).
//
// Each lens model says how each format names it, or why the format cannot
// hold it (LensMethod::spellings, in lens/): opencv's and ros's
// distortion_model, kalibr's distortion_model (on its camera_model), colmap's
// MODEL and mrcal's lensmodel. json holds every model. Today:
//            zhang              fov    rational             fisheye         double-sphere
//   opencv   plumb_bob          fov    rational_polynomial  fisheye         double_sphere
//   ros      plumb_bob          -      rational_polynomial  equidistant     -
//   kalibr   radtan             fov    -                    equidistant     none (camera ds)
//   colmap   OPENCV             FOV    FULL_OPENCV          OPENCV_FISHEYE  -
//   mrcal    LENSMODEL_OPENCV4  -      LENSMODEL_OPENCV8    -               -
// Distortion terms follow fx fy cx cy in the model's order everywhere
// (opencv and ros add k3 = 0 to zhang's four); kalibr's ds takes
// [xi, alpha, fu, fv, pu, pv] as its intrinsics.

enum class ExportFormat { OpenCv, Ros, Kalibr, Colmap, Mrcal, Json };

struct ExportFormatInfo {
    ExportFormat format;
    const char* name;              // as typed on the command line: "opencv", "ros", ...
    const char* displayName;       // for a format chooser: "OpenCV FileStorage (YAML/XML)"
    const char* fileFilter;        // Qt file-dialog filter: "OpenCV FileStorage (*.yml *.yaml *.xml)"
    const char* defaultExtension;  // with the dot: ".yml"
};

// Every format, in the order of the enum (and of a chooser).
const std::vector<ExportFormatInfo>& exportFormats();
const ExportFormatInfo& exportFormatInfo(ExportFormat format);

// The format of a name from exportFormats() (exactly, lower case); nothing for
// any other text.
std::optional<ExportFormat> parseExportFormat(const std::string& name);
// The format a file name asks for by its extension, case-insensitively:
// .yaml .yml .xml opencv, .json json, .cameramodel mrcal, .txt colmap;
// opencv for any other (or no) extension.
ExportFormat exportFormatForPath(const std::string& path);

// Empty when the format can hold the method's lens model; otherwise why not,
// naming the formats that can, e.g. "ros cannot hold the fov lens model (ROS
// camera_info has no FOV distortion model); write fov results as opencv,
// kalibr, colmap or json". A method that is no model is refused by every
// format.
std::string exportRefusal(ExportFormat format, int method);

// What the opencv file carries beyond the result itself (the run's board).
struct ExportSetup {
    int gridRows = 5;
    int gridCols = 8;
    double cellSizeMm = 26.0;
    bool zeroDistortion = false;
    bool openCvXml = false;           // opencv: XML instead of YAML
    std::string cameraName = "camera";  // ros: camera_name
    // json: what the result can be trusted for, when it has been worked out.
    const CalibrationTrust* trust = nullptr;
};

struct ExportedText {
    std::string text;     // the file's bytes when refusal is empty
    std::string refusal;  // exportRefusal's text, or why the result cannot be written
    bool ok() const { return refusal.empty(); }
};

// The whole file for one format. Uses of the result: method, imageSize, rms,
// cameraMatrix, distortion, fovCamera and steps (FOV); json writes calibrationReportJson(result) and so its views
// too. An invalid result is refused, and so is one whose distortion terms are
// not as many as its lens takes. Never throws.
ExportedText renderCalibrationExport(const CalibrationResult& result, ExportFormat format,
                                     const ExportSetup& setup);

// Renders and writes path whole or not at all (opencv: XML when path ends in
// .xml, whatever setup.openCvXml says). False with message set when the
// result cannot be rendered ("cannot write 'x': " and the refusal, e.g.
// exportRefusal's text) or the file cannot be written ("cannot write 'x': "
// and the system's reason); path is then left as it was.
bool writeCalibrationExport(const std::string& path, const CalibrationResult& result,
                            ExportFormat format, const ExportSetup& setup, std::string& message);
