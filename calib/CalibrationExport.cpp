#include "calib/CalibrationExport.h"

#include "platform/AtomicFile.h"
#include "platform/CFormat.h"

#include <opencv2/core.hpp>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace {

const std::vector<ExportFormatInfo> kFormats = {
    {ExportFormat::OpenCv, "opencv", "OpenCV FileStorage (YAML/XML)",
     "OpenCV FileStorage (*.yml *.yaml *.xml)", ".yml"},
    {ExportFormat::Ros, "ros", "ROS camera_info (YAML)", "ROS camera_info (*.yaml *.yml)", ".yaml"},
    {ExportFormat::Kalibr, "kalibr", "Kalibr camera chain (YAML)", "Kalibr camchain (*.yaml *.yml)",
     ".yaml"},
    {ExportFormat::Colmap, "colmap", "COLMAP cameras.txt", "COLMAP cameras (*.txt)", ".txt"},
    {ExportFormat::Mrcal, "mrcal", "mrcal camera model", "mrcal camera model (*.cameramodel)",
     ".cameramodel"},
    {ExportFormat::Json, "json", "JSON report", "JSON report (*.json)", ".json"},
};

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool endsWith(const std::string& text, const std::string& ending)
{
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

bool holdsFov(ExportFormat format)
{
    return format != ExportFormat::Ros && format != ExportFormat::Mrcal;
}

// The shortest text that reads back as the same double, always with a
// decimal point (and a signed exponent, which %g gives): YAML 1.1 readers
// such as PyYAML take "1e-05" for a string and "3" for an integer.
std::string number(double value)
{
    if (std::isnan(value))
        return ".nan";
    if (std::isinf(value))
        return value > 0 ? ".inf" : "-.inf";
    std::string text;
    for (int digits = 15; digits <= 17; ++digits) {
        text = formatCLocale("%.*g", digits, value);
        if (std::strtod(text.c_str(), nullptr) == value)
            break;
    }
    if (text.find('.') == std::string::npos) {
        const std::size_t exponent = text.find('e');
        text.insert(exponent == std::string::npos ? text.size() : exponent, ".0");
    }
    return text;
}

std::string numberList(const std::vector<double>& values)
{
    std::string out = "[";
    for (std::size_t k = 0; k < values.size(); ++k)
        out += (k ? ", " : "") + number(values[k]);
    return out + "]";
}

std::vector<double> zhangDistortionList(const CalibrationResult& result)
{
    return {result.zhangDistortion[0], result.zhangDistortion[1], result.zhangDistortion[2],
            result.zhangDistortion[3]};
}

// ROS takes camera_name as a plain YAML scalar and as a topic-like name.
std::string rosCameraName(const std::string& name)
{
    std::string out;
    for (char c : name)
        out += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '_';
    return out.empty() ? std::string("camera") : out;
}

// ---- opencv

// The key layout orvelle-calibrate has always written; distortion_model
// names the lens model for readers that dispatch on it.
std::string openCvText(const CalibrationResult& result, const ExportSetup& setup)
{
    cv::FileStorage storage(setup.openCvXml ? ".xml" : ".yml",
                            cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    if (!storage.isOpened())
        return std::string();
    const bool fov = result.method == kMethodFov;
    storage << "method" << (fov ? "fov" : "zhang");
    storage << "image_width" << result.imageSize.width;
    storage << "image_height" << result.imageSize.height;
    storage << "camera_matrix" << cv::Mat(result.cameraMatrix);
    storage << "distortion_model" << (fov ? "fov" : "plumb_bob");
    if (fov) {
        const FovCamera& camera = result.fovCamera;
        for (const char* line :
             {"FOV lens model (pixel centres at whole coordinates, top-left pixel (0, 0)):",
              "  (x, y) = (X / Z, Y / Z), r = sqrt(x^2 + y^2),",
              "  r_d = atan(2 r tan(w / 2)) / w (r_d = r when w = 0),",
              "  u = fx W x r_d / r + cx W - 0.5, v = fy H y r_d / r + cy H - 0.5,",
              "  fov_parameters = fx fy cx cy w: fractions of the width W and height H, w in radians;",
              "  camera_matrix holds fx W, fy H, cx W - 0.5, cy H - 0.5."})
            storage.writeComment(line);
        const cv::Matx<double, 5, 1> parameters(camera.fx, camera.fy, camera.cx, camera.cy,
                                                camera.w);
        storage << "fov_w" << camera.w;
        storage << "fov_parameters" << cv::Mat(parameters);
        storage << "steps" << result.steps;
    } else {
        const cv::Vec4d& d = result.zhangDistortion;
        const cv::Matx<double, 5, 1> distortion(d[0], d[1], d[2], d[3], 0.0);
        storage << "distortion_coefficients" << cv::Mat(distortion);
    }
    storage << "rms" << result.rms;
    storage << "grid_rows" << setup.gridRows;
    storage << "grid_cols" << setup.gridCols;
    storage << "cell_size_mm" << setup.cellSizeMm;
    storage << "zero_distortion" << (setup.zeroDistortion ? 1 : 0);
    return storage.releaseAndGetString();
}

// ---- ros

std::string rosMatrix(const char* name, int rows, int cols, const std::vector<double>& data)
{
    return formatCLocale("%s:\n  rows: %d\n  cols: %d\n  data: ", name, rows, cols) +
           numberList(data) + "\n";
}

std::string rosText(const CalibrationResult& result, const ExportSetup& setup)
{
    const cv::Matx33d& k = result.cameraMatrix;
    const cv::Vec4d& d = result.zhangDistortion;
    std::string out =
        "# ROS camera_info calibration, written by Orvelle.\n"
        "# Pixel centres at whole coordinates: the top-left pixel's centre is (0, 0).\n"
        "# plumb_bob with k3 = 0. The camera is monocular and not rectified: R is the\n"
        "# identity and P = [K | 0].\n";
    out += formatCLocale("image_width: %d\nimage_height: %d\n", result.imageSize.width,
                         result.imageSize.height);
    out += "camera_name: " + rosCameraName(setup.cameraName) + "\n";
    out += rosMatrix("camera_matrix", 3, 3,
                     {k(0, 0), k(0, 1), k(0, 2), k(1, 0), k(1, 1), k(1, 2), k(2, 0), k(2, 1), k(2, 2)});
    out += "distortion_model: plumb_bob\n";
    out += rosMatrix("distortion_coefficients", 1, 5, {d[0], d[1], d[2], d[3], 0.0});
    out += rosMatrix("rectification_matrix", 3, 3, {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0});
    out += rosMatrix("projection_matrix", 3, 4,
                     {k(0, 0), k(0, 1), k(0, 2), 0.0, k(1, 0), k(1, 1), k(1, 2), 0.0, k(2, 0),
                      k(2, 1), k(2, 2), 0.0});
    return out;
}

// ---- kalibr

std::string kalibrText(const CalibrationResult& result)
{
    const cv::Matx33d& k = result.cameraMatrix;
    const bool fov = result.method == kMethodFov;
    std::string out =
        "# Kalibr camera chain, written by Orvelle.\n"
        "# intrinsics [fu, fv, pu, pv] in pixels; pixel centres at whole coordinates:\n"
        "# the top-left pixel's centre is (0, 0).\n";
    if (fov)
        out += "# fov: r_d = atan(2 r tan(w / 2)) / w on the normalised plane, w in radians.\n";
    out += "cam0:\n  camera_model: pinhole\n";
    out += "  intrinsics: " + numberList({k(0, 0), k(1, 1), k(0, 2), k(1, 2)}) + "\n";
    if (fov) {
        out += "  distortion_model: fov\n";
        out += "  distortion_coeffs: " + numberList({result.fovCamera.w}) + "\n";
    } else {
        out += "  distortion_model: radtan\n";
        out += "  distortion_coeffs: " + numberList(zhangDistortionList(result)) + "\n";
    }
    out += formatCLocale("  resolution: [%d, %d]\n", result.imageSize.width,
                         result.imageSize.height);
    out += "  cam_overlaps: []\n  rostopic: /cam0/image_raw\n";
    return out;
}

// ---- colmap

std::string colmapText(const CalibrationResult& result)
{
    std::vector<double> parameters;
    const char* model = nullptr;
    if (result.method == kMethodFov) {
        // The result text's fractions times the size are already in COLMAP's
        // convention (the top-left pixel's centre at 0.5).
        const FovCamera& camera = result.fovCamera;
        const double width = result.imageSize.width;
        const double height = result.imageSize.height;
        model = "FOV";
        parameters = {camera.fx * width, camera.fy * height, camera.cx * width,
                      camera.cy * height, camera.w};
    } else {
        const cv::Matx33d& k = result.cameraMatrix;
        model = "OPENCV";
        parameters = {k(0, 0), k(1, 1), k(0, 2) + 0.5, k(1, 2) + 0.5};
        for (double value : zhangDistortionList(result))
            parameters.push_back(value);
    }
    std::string out =
        "# Camera list with one line of data per camera:\n"
        "#   CAMERA_ID, MODEL, WIDTH, HEIGHT, PARAMS[]\n"
        "# Number of cameras: 1\n"
        "# Written by Orvelle. Pixel convention: the top-left pixel's centre is (0.5, 0.5).\n";
    out += formatCLocale("1 %s %d %d", model, result.imageSize.width, result.imageSize.height);
    for (double value : parameters)
        out += " " + number(value);
    return out + "\n";
}

// ---- mrcal

std::string mrcalText(const CalibrationResult& result)
{
    const cv::Matx33d& k = result.cameraMatrix;
    std::vector<double> intrinsics = {k(0, 0), k(1, 1), k(0, 2), k(1, 2)};
    for (double value : zhangDistortionList(result))
        intrinsics.push_back(value);
    std::string out =
        "# mrcal camera model, written by Orvelle.\n"
        "# Pixel centres at whole coordinates: the top-left pixel's centre is (0, 0).\n"
        "{\n"
        "    'lensmodel': 'LENSMODEL_OPENCV4',\n"
        "    # intrinsics are fx, fy, cx, cy, k1, k2, p1, p2\n";
    out += "    'intrinsics': " + numberList(intrinsics) + ",\n";
    // rt_cam_ref, the identity: this file holds one camera and no rig. The key
    // is 'extrinsics', the name every mrcal release reads.
    out += "    # extrinsics are rt_cam_ref (rt_fromref): the identity\n";
    out += "    'extrinsics': [0.0, 0.0, 0.0, 0.0, 0.0, 0.0],\n";
    out += formatCLocale("    'imagersize': [%d, %d],\n}\n", result.imageSize.width,
                         result.imageSize.height);
    return out;
}

}  // namespace

const std::vector<ExportFormatInfo>& exportFormats()
{
    return kFormats;
}

const ExportFormatInfo& exportFormatInfo(ExportFormat format)
{
    for (const ExportFormatInfo& info : kFormats)
        if (info.format == format)
            return info;
    return kFormats.front();
}

std::optional<ExportFormat> parseExportFormat(const std::string& name)
{
    for (const ExportFormatInfo& info : kFormats)
        if (name == info.name)
            return info.format;
    return std::nullopt;
}

ExportFormat exportFormatForPath(const std::string& path)
{
    const std::string lower = lowerCase(path);
    if (endsWith(lower, ".json"))
        return ExportFormat::Json;
    if (endsWith(lower, ".cameramodel"))
        return ExportFormat::Mrcal;
    if (endsWith(lower, ".txt"))
        return ExportFormat::Colmap;
    return ExportFormat::OpenCv;
}

std::string exportRefusal(ExportFormat format, int method)
{
    if (method != kMethodFov || holdsFov(format))
        return std::string();
    std::string why = format == ExportFormat::Ros ? "ROS camera_info has no FOV distortion model"
                                                  : "mrcal has no FOV lens model";
    std::vector<const char*> holders;
    for (const ExportFormatInfo& info : kFormats)
        if (holdsFov(info.format))
            holders.push_back(info.name);
    std::string list;
    for (std::size_t k = 0; k < holders.size(); ++k)
        list += std::string(k == 0 ? "" : k + 1 == holders.size() ? " or " : ", ") + holders[k];
    return std::string(exportFormatInfo(format).name) + " cannot hold the fov lens model (" + why +
           "); write fov results as " + list;
}

ExportedText renderCalibrationExport(const CalibrationResult& result, ExportFormat format,
                                     const ExportSetup& setup)
{
    ExportedText exported;
    if (!result.valid()) {
        exported.refusal = "there is no calibration result to write";
        return exported;
    }
    exported.refusal = exportRefusal(format, result.method);
    if (!exported.ok())
        return exported;
    try {
        switch (format) {
        case ExportFormat::OpenCv:
            exported.text = openCvText(result, setup);
            break;
        case ExportFormat::Ros:
            exported.text = rosText(result, setup);
            break;
        case ExportFormat::Kalibr:
            exported.text = kalibrText(result);
            break;
        case ExportFormat::Colmap:
            exported.text = colmapText(result);
            break;
        case ExportFormat::Mrcal:
            exported.text = mrcalText(result);
            break;
        case ExportFormat::Json:
            exported.text = calibrationReportJson(result, setup.trust);
            break;
        }
    } catch (const std::exception& error) {
        exported.text.clear();
        exported.refusal = std::string("the file could not be rendered: ") + error.what();
    }
    if (exported.ok() && exported.text.empty())
        exported.refusal = "the file could not be rendered";
    return exported;
}

bool writeCalibrationExport(const std::string& path, const CalibrationResult& result,
                            ExportFormat format, const ExportSetup& setup, std::string& message)
{
    ExportSetup forPath = setup;
    forPath.openCvXml = endsWith(lowerCase(path), ".xml");
    const ExportedText exported = renderCalibrationExport(result, format, forPath);
    if (!exported.ok()) {
        message = "cannot write '" + path + "': " + exported.refusal;
        return false;
    }
    std::string reason;
    if (!writeFileAtomically(path, exported.text, &reason)) {
        message = "cannot write '" + path + "': " + reason;
        return false;
    }
    message.clear();
    return true;
}
