/*
 * Renders a calibration result as the text of one of six camera file formats and writes it to a
 * path. Two tables drive the work: one lists the formats, the other holds each format's name for
 * each lens model, or the reason it has none. writeCalibrationExport calls
 * renderCalibrationExport, which refuses what the format cannot hold and only then picks a
 * renderer, so the renderers rely on a lens name being there. A refusal or a failure travels back
 * as text, and the disk is touched only once the whole file exists in memory.
 */
#include "calib/CalibrationExport.h"

#include "platform/AtomicFile.h"
#include "platform/CFormat.h"

#include <opencv2/core.hpp>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace {

// The order matters: the first row is the fallback of exportFormatInfo, and refusals list the
// alternatives in this order. The second column is the name parseExportFormat compares with.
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

// Takes its argument by value and changes that copy, so the caller's path keeps its case.
std::string lowerCase(std::string text)
{
    // tolower is undefined for negative values other than EOF, so bytes above 127, as in a UTF-8
    // path, go through unsigned char first.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool endsWith(const std::string& text, const std::string& ending)
{
    // The size test comes first because the subtraction is unsigned: for a text shorter than the
    // ending it would wrap to a huge position and compare would throw.
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// How a format names a lens model, or why it has none.
struct Spelling {
    const char* name = nullptr;     // the format's name for the model; nullptr: it has none
    const char* missing = nullptr;  // then why, as the refusal says it
};

// One row per method, in the order of CalibrationMethod. The json report
// holds every model, so it has no column.
struct LensSpellings {
    int method;
    // A row with one string in the braces leaves missing null, which is fine because missing is
    // read only when name is null. A row without a name must give the reason, since exportRefusal
    // appends it to a string.
    Spelling openCv, ros, kalibr, colmap, mrcal;
};

// opencv names the pinhole lenses as ROS does, so its distortion_model can be
// copied across unchanged; its fisheye is the library's namespace whose
// projection takes the coefficients (ROS's equidistant). Kalibr's equidistant
// is its pinhole-equi camera.
const LensSpellings kLensSpellings[] = {
    {kMethodZhang, {"plumb_bob"}, {"plumb_bob"}, {"radtan"}, {"OPENCV"}, {"LENSMODEL_OPENCV4"}},
    {kMethodFov,
     {"fov"},
     {nullptr, "ROS camera_info has no FOV distortion model"},
     {"fov"},
     {"FOV"},
     {nullptr, "mrcal has no FOV lens model"}},
    {kMethodRational,
     {"rational_polynomial"},
     {"rational_polynomial"},
     {nullptr, "Kalibr has no rational distortion model"},
     {"FULL_OPENCV"},
     {"LENSMODEL_OPENCV8"}},
    {kMethodFisheye,
     {"fisheye"},
     {"equidistant"},
     {"equidistant"},
     {"OPENCV_FISHEYE"},
     {nullptr, "mrcal has no Kannala-Brandt lens model"}},
};

// Looks up the row by method, then the column by format. A new method needs a row in the table
// before any format, json included, will take it.
Spelling spellingOf(ExportFormat format, int method)
{
    for (const LensSpellings& row : kLensSpellings) {
        if (row.method != method)
            continue;
        switch (format) {
        case ExportFormat::OpenCv:
            return row.openCv;
        case ExportFormat::Ros:
            return row.ros;
        case ExportFormat::Kalibr:
            return row.kalibr;
        case ExportFormat::Colmap:
            return row.colmap;
        case ExportFormat::Mrcal:
            return row.mrcal;
        // Answered inside the row search, so json still refuses a method that has no row.
        case ExportFormat::Json:
            return {"json"};
        }
    }
    return {nullptr, "no lens model is known by that method"};
}

// Null when the format has no name for the lens. The renderers build strings and streams from this
// pointer unchecked, which works because renderCalibrationExport calls exportRefusal before any of
// them.
const char* lensName(ExportFormat format, int method)
{
    return spellingOf(format, method).name;
}

// The distortion terms a corner method's lens takes (lensDistortion); FOV
// keeps its own in fovCamera.
std::size_t distortionTermCount(int method)
{
    // The 8 are k1 k2 p1 p2 k3 k4 k5 k6; the 4 are k1 k2 p1 p2 for Zhang and k1 k2 k3 k4 for
    // fisheye. FOV would get 4 here too, so the caller must leave it out of the comparison.
    return method == kMethodRational ? 8 : 4;
}

// The shortest text that reads back as the same double, always with a
// decimal point (and a signed exponent, which %g gives): YAML 1.1 readers
// such as PyYAML take "1e-05" for a string and "3" for an integer.
std::string number(double value)
{
    // These must leave before the loop: NaN equals nothing, itself included, and "inf" has no
    // point, so the code below would make "inf.0" of it. The spellings are YAML's.
    if (std::isnan(value))
        return ".nan";
    if (std::isinf(value))
        return value > 0 ? ".inf" : "-.inf";
    std::string text;
    // 17 significant digits bring back any double, so the last pass needs no check of its own. 0.1
    // stops at 15 digits as "0.1", while the sum 0.1 + 0.2 goes on to 17 as "0.30000000000000004".
    for (int digits = 15; digits <= 17; ++digits) {
        text = formatCLocale("%.*g", digits, value);
        if (std::strtod(text.c_str(), nullptr) == value)
            break;
    }
    // The ".0" goes before the exponent if there is one, else at the end: "352" becomes "352.0"
    // and "1e-05" becomes "1.0e-05".
    if (text.find('.') == std::string::npos) {
        const std::size_t exponent = text.find('e');
        text.insert(exponent == std::string::npos ? text.size() : exponent, ".0");
    }
    return text;
}

// Gives a bracketed list such as "[352.0, 0.5]", and "[]" for no values. YAML and the mrcal file
// both take this form.
std::string numberList(const std::vector<double>& values)
{
    std::string out = "[";
    for (std::size_t k = 0; k < values.size(); ++k)
        out += (k ? ", " : "") + number(values[k]);
    return out + "]";
}

// ROS takes camera_name as a plain YAML scalar and as a topic-like name.
std::string rosCameraName(const std::string& name)
{
    // Works byte by byte: "front cam-1" becomes "front_cam_1", and a character of several bytes
    // may turn into several underscores. An empty name becomes "camera", so the key always has a
    // value.
    std::string out;
    for (char c : name)
        out += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '_';
    return out.empty() ? std::string("camera") : out;
}

// ---- opencv

// The key layout orvelle-calibrate has always written; distortion_model
// names the lens model for readers that dispatch on it, and
// distortion_coefficients are the terms in the order that model's projection
// in the library takes them.
std::string openCvText(const CalibrationResult& result, const ExportSetup& setup)
{
    // With MEMORY the first argument is not a file to open: its extension only chooses between XML
    // and YAML, and the text is collected in memory.
    cv::FileStorage storage(setup.openCvXml ? ".xml" : ".yml",
                            cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    // The empty text is the failure signal here; renderCalibrationExport turns it into a refusal.
    if (!storage.isOpened())
        return std::string();
    const bool fov = result.method == kMethodFov;
    storage << "method" << methodName(result.method);
    storage << "image_width" << result.imageSize.width;
    storage << "image_height" << result.imageSize.height;
    storage << "camera_matrix" << cv::Mat(result.cameraMatrix);
    storage << "distortion_model" << lensName(ExportFormat::OpenCv, result.method);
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
        // The order has to stay fx fy cx cy w, as the comment written into the file above
        // promises. These are the fractions of the picture size, while camera_matrix holds pixels.
        const cv::Matx<double, 5, 1> parameters(camera.fx, camera.fy, camera.cx, camera.cy,
                                                camera.w);
        storage << "fov_w" << camera.w;
        storage << "fov_parameters" << cv::Mat(parameters);
        storage << "steps" << result.steps;
    } else {
        // A copy, so that the fifth term can be added for Zhang without touching the result.
        std::vector<double> distortion = lensDistortion(result);
        // Zhang's file has always carried plumb_bob's five terms, k3 held at 0.
        if (result.method == kMethodZhang)
            distortion.push_back(0.0);
        if (result.method == kMethodFisheye)
            for (const char* line :
                 {"Kannala-Brandt lens model: distortion_coefficients are k1 k2 k3 k4 of",
                  "cv::fisheye (project with cv::fisheye::projectPoints, not cv::projectPoints):",
                  "  theta = atan(r),",
                  "  theta_d = theta (1 + k1 theta^2 + k2 theta^4 + k3 theta^6 + k4 theta^8)."})
                storage.writeComment(line);
        // A Mat made from a vector is a single column, so the file holds 5 x 1 for Zhang, 8 x 1
        // for rational and 4 x 1 for fisheye.
        storage << "distortion_coefficients" << cv::Mat(distortion);
    }
    storage << "rms" << result.rms;
    storage << "grid_rows" << setup.gridRows;
    storage << "grid_cols" << setup.gridCols;
    storage << "cell_size_mm" << setup.cellSizeMm;
    storage << "zero_distortion" << (setup.zeroDistortion ? 1 : 0);
    // Closes the storage and hands over the text; the document is complete only after this, so
    // nothing can be added later.
    return storage.releaseAndGetString();
}

// ---- ros

std::string rosMatrix(const char* name, int rows, int cols, const std::vector<double>& data)
{
    // data is given row by row and must hold rows times cols values; nothing here checks that.
    return formatCLocale("%s:\n  rows: %d\n  cols: %d\n  data: ", name, rows, cols) +
           numberList(data) + "\n";
}

std::string rosText(const CalibrationResult& result, const ExportSetup& setup)
{
    const cv::Matx33d& k = result.cameraMatrix;
    std::vector<double> distortion = lensDistortion(result);
    std::string out =
        "# ROS camera_info calibration, written by Orvelle.\n"
        "# Pixel centres at whole coordinates: the top-left pixel's centre is (0, 0).\n";
    switch (result.method) {
    case kMethodRational:
        out += "# rational_polynomial: D is k1 k2 p1 p2 k3 k4 k5 k6.\n";
        break;
    case kMethodFisheye:
        out += "# equidistant (Kannala-Brandt): D is k1 k2 k3 k4.\n";
        break;
    // Only Zhang gets here, since FOV has no ROS name and is refused earlier. Its four terms
    // become plumb_bob's five, k1 k2 p1 p2 k3. Another method with a ROS name would need a case of
    // its own, or it would be labelled and padded as plumb_bob.
    default:
        out += "# plumb_bob with k3 = 0.\n";
        distortion.push_back(0.0);
        break;
    }
    out += "# The camera is monocular and not rectified: R is the identity and P = [K | 0].\n";
    out += formatCLocale("image_width: %d\nimage_height: %d\n", result.imageSize.width,
                         result.imageSize.height);
    out += "camera_name: " + rosCameraName(setup.cameraName) + "\n";
    out += rosMatrix("camera_matrix", 3, 3,
                     {k(0, 0), k(0, 1), k(0, 2), k(1, 0), k(1, 1), k(1, 2), k(2, 0), k(2, 1), k(2, 2)});
    out += std::string("distortion_model: ") + lensName(ExportFormat::Ros, result.method) + "\n";
    // The column count comes from the list after any padding: 5, 8 or 4.
    out += rosMatrix("distortion_coefficients", 1, static_cast<int>(distortion.size()), distortion);
    out += rosMatrix("rectification_matrix", 3, 3, {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0});
    // Row by row, each row of K followed by a 0 for the fourth column.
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
    if (result.method == kMethodFisheye)
        out += "# equidistant: theta = atan(r), r_d = theta (1 + k1 theta^2 + k2 theta^4 + k3 theta^6\n"
               "# + k4 theta^8) on the normalised plane.\n";
    out += "cam0:\n  camera_model: pinhole\n";
    // Both focal lengths come first, then the principal point, unlike the row order of the matrix.
    out += "  intrinsics: " + numberList({k(0, 0), k(1, 1), k(0, 2), k(1, 2)}) + "\n";
    out += std::string("  distortion_model: ") + lensName(ExportFormat::Kalibr, result.method) + "\n";
    // FOV has a single coefficient, w, which is kept in fovCamera and not among the lensDistortion
    // terms.
    out += "  distortion_coeffs: " +
           numberList(fov ? std::vector<double>{result.fovCamera.w} : lensDistortion(result)) + "\n";
    out += formatCLocale("  resolution: [%d, %d]\n", result.imageSize.width,
                         result.imageSize.height);
    out += "  cam_overlaps: []\n  rostopic: /cam0/image_raw\n";
    return out;
}

// ---- colmap

std::string colmapText(const CalibrationResult& result)
{
    std::vector<double> parameters;
    if (result.method == kMethodFov) {
        // The result text's fractions times the size are already in COLMAP's
        // convention (the top-left pixel's centre at 0.5).
        const FovCamera& camera = result.fovCamera;
        const double width = result.imageSize.width;
        const double height = result.imageSize.height;
        // No half pixel is added here: a cx of 0.505 at width 640 gives 323.2, where the camera
        // matrix of the same lens holds 322.7.
        parameters = {camera.fx * width, camera.fy * height, camera.cx * width,
                      camera.cy * height, camera.w};
    } else {
        // Every corner method's terms follow fx fy cx cy in the library's
        // order, which is COLMAP's for the OpenCV models.
        const cv::Matx33d& k = result.cameraMatrix;
        // The matrix puts the top-left pixel's centre at 0 and COLMAP at 0.5, so the principal
        // point moves by half a pixel, 322.7 to 323.2. Focal lengths do not depend on the origin
        // and stay as they are.
        parameters = {k(0, 0), k(1, 1), k(0, 2) + 0.5, k(1, 2) + 0.5};
        for (double value : lensDistortion(result))
            parameters.push_back(value);
    }
    std::string out =
        "# Camera list with one line of data per camera:\n"
        "#   CAMERA_ID, MODEL, WIDTH, HEIGHT, PARAMS[]\n"
        "# Number of cameras: 1\n"
        "# Written by Orvelle. Pixel convention: the top-left pixel's centre is (0.5, 0.5).\n";
    out += formatCLocale("1 %s %d %d", lensName(ExportFormat::Colmap, result.method),
                         result.imageSize.width, result.imageSize.height);
    for (double value : parameters)
        out += " " + number(value);
    return out + "\n";
}

// ---- mrcal

std::string mrcalText(const CalibrationResult& result)
{
    const cv::Matx33d& k = result.cameraMatrix;
    // The four pinhole values lead and the distortion terms follow in one list: 8 numbers for
    // Zhang, 12 for rational. The lens model name tells a reader how many to expect, so the two
    // must agree.
    std::vector<double> intrinsics = {k(0, 0), k(1, 1), k(0, 2), k(1, 2)};
    for (double value : lensDistortion(result))
        intrinsics.push_back(value);
    std::string out =
        "# mrcal camera model, written by Orvelle.\n"
        "# Pixel centres at whole coordinates: the top-left pixel's centre is (0, 0).\n"
        "{\n";
    out += std::string("    'lensmodel': '") + lensName(ExportFormat::Mrcal, result.method) + "',\n";
    out += std::string("    # intrinsics are fx, fy, cx, cy, k1, k2, p1, p2") +
           (result.method == kMethodRational ? ", k3, k4, k5, k6" : "") + "\n";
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

// A format without a row gets the first one, opencv, so the returned reference is always valid.
const ExportFormatInfo& exportFormatInfo(ExportFormat format)
{
    for (const ExportFormatInfo& info : kFormats)
        if (info.format == format)
            return info;
    return kFormats.front();
}

// The match is exact, case included: "ros" is found, "ROS" gives nullopt.
std::optional<ExportFormat> parseExportFormat(const std::string& name)
{
    for (const ExportFormatInfo& info : kFormats)
        if (name == info.name)
            return info.format;
    return std::nullopt;
}

// Only the ending counts, in any case, so "A.JSON" is json. Both .yaml and .yml mean opencv here
// although ros and kalibr use them too; those two cannot be told from a path and must be chosen by
// name.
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

// An empty string means the format can hold the method's lens. Otherwise the text gives the reason
// and, where there are any, the formats that can hold it.
std::string exportRefusal(ExportFormat format, int method)
{
    const Spelling spelling = spellingOf(format, method);
    if (spelling.name)
        return std::string();
    // methodName is asked only about a known method; an unknown one is described by its number.
    const std::string model = isCalibrationMethod(method)
                                  ? std::string("the ") + methodName(method) + " lens model"
                                  : formatCLocale("the lens model of method %d", method);
    std::vector<const char*> holders;
    for (const ExportFormatInfo& info : kFormats)
        if (lensName(info.format, method))
            holders.push_back(info.name);
    std::string out = std::string(exportFormatInfo(format).name) + " cannot hold " + model + " (" +
                      spelling.missing + ")";
    // True for a method without a table row, as json has no name for it either. There is nothing
    // to suggest then.
    if (holders.empty())
        return out;
    std::string list;
    // The first name has no separator, the last gets " or " and the others a comma. For FOV that
    // gives "opencv, kalibr, colmap or json".
    for (std::size_t k = 0; k < holders.size(); ++k)
        list += std::string(k == 0 ? "" : k + 1 == holders.size() ? " or " : ", ") + holders[k];
    return out + "; write " + methodName(method) + " results as " + list;
}

// The checks run from general to specific: a valid result, a lens the format can name, the right
// number of terms. Whatever goes wrong ends up in refusal, exceptions from the renderers included.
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
    // Readers take the terms by their place in the model's list, so a result
    // with more or fewer would be read as another lens: it is not written.
    const std::size_t terms = lensDistortion(result).size();
    // FOV is left out because its one term is not in this list.
    if (result.method != kMethodFov && terms != distortionTermCount(result.method)) {
        exported.refusal = formatCLocale("the %s result has %zu distortion terms, not %zu",
                                         methodName(result.method), terms,
                                         distortionTermCount(result.method));
        return exported;
    }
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
            // The only renderer that uses the trust part of the setup.
            exported.text = calibrationReportJson(result, setup.trust);
            break;
        }
    } catch (const std::exception& error) {
        // Drops any text so that a refusal never comes with part of a file.
        exported.text.clear();
        exported.refusal = std::string("the file could not be rendered: ") + error.what();
    }
    // Catches a renderer that gave up without an exception, as openCvText does when its storage
    // does not open. Without this an empty file would be written as a success.
    if (exported.ok() && exported.text.empty())
        exported.refusal = "the file could not be rendered";
    return exported;
}

bool writeCalibrationExport(const std::string& path, const CalibrationResult& result,
                            ExportFormat format, const ExportSetup& setup, std::string& message)
{
    // The path decides between XML and YAML, whatever openCvXml the caller set, so the change is
    // made on a copy. Formats other than opencv ignore the flag.
    ExportSetup forPath = setup;
    forPath.openCvXml = endsWith(lowerCase(path), ".xml");
    const ExportedText exported = renderCalibrationExport(result, format, forPath);
    if (!exported.ok()) {
        message = "cannot write '" + path + "': " + exported.refusal;
        return false;
    }
    std::string reason;
    // Reached only with a complete text, so a refused export leaves a file already at path as it
    // was.
    if (!writeFileAtomically(path, exported.text, &reason)) {
        message = "cannot write '" + path + "': " + reason;
        return false;
    }
    // Clears what an earlier failure may have left in the caller's string.
    message.clear();
    return true;
}
