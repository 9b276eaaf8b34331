/*
 * Turns one calibration result into the text of a chosen file format and writes it to disk. A
 * table of formats drives the lookups by name, and a lens method's own spellings decide whether a
 * format can hold that lens. Rendering first refuses what cannot be written faithfully, then hands
 * over to one text builder per format. Those builders rely on that order: they look up the lens
 * and use its name without checking either. Failures come back as refusal text or a message, and
 * the target path is touched only once the whole text exists.
 */
#include "export/CalibrationExport.h"

#include "export/CalibrationReport.h"

#include "lens/LensMethods.h"

#include "platform/AtomicFile.h"
#include "platform/CFormat.h"

#include <opencv2/core.hpp>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace {

// The order matters: the first row is the fallback of exportFormatInfo, and a refusal lists its
// alternatives in this order. A new format needs a row here as well as a case in spellingOf and in
// renderCalibrationExport.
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
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool endsWith(const std::string& text, const std::string& ending)
{
    // The size test must come first: without it the unsigned subtraction would wrap around for a
    // text shorter than the ending.
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// A null name means that the format cannot hold the method's lens, and the second field then gives
// the reason. Both exportRefusal and lensName rest on this.
Spelling spellingOf(ExportFormat format, int method)
{
    // Checked before lensMethod is called, so an unknown method number never reaches that lookup.
    if (!isCalibrationMethod(method))
        return {nullptr, "no lens model is known by that method"};
    const LensSpellings spellings = lensMethod(method).spellings();
    switch (format) {
    case ExportFormat::OpenCv:
        return spellings.openCv;
    case ExportFormat::Ros:
        return spellings.ros;
    case ExportFormat::Kalibr:
        return spellings.kalibr;
    case ExportFormat::Colmap:
        return spellings.colmap;
    case ExportFormat::Mrcal:
        return spellings.mrcal;
    case ExportFormat::Json:
        // The JSON report takes any known method, so a known method always has at least one format
        // that can hold it.
        return {"json"};
    }
    return {nullptr, "no such format"};
}

// Null when the format cannot hold the lens. The text builders append the result to a std::string,
// where null would be undefined behaviour, so they may run only after exportRefusal has returned
// an empty string.
const char* lensName(ExportFormat format, int method)
{
    return spellingOf(format, method).name;
}

// The shortest text that reads back as the same double, always with a
// decimal point (and a signed exponent, which %g gives): YAML 1.1 readers
// such as PyYAML take "1e-05" for a string and "3" for an integer.
std::string number(double value)
{
    // NaN and the infinities leave before the loop: NaN never compares equal to itself, and the
    // step that adds a decimal point would turn "inf" into "inf.0". These spellings are the YAML
    // ones.
    if (std::isnan(value))
        return ".nan";
    if (std::isinf(value))
        return value > 0 ? ".inf" : "-.inf";
    std::string text;
    // 17 significant digits are enough for any finite double, so the last try needs no check of
    // its own. 0.1 already reads back at 15 digits and stays "0.1", while the sum 0.1 + 0.2 needs
    // all 17 and becomes 0.30000000000000004.
    for (int digits = 15; digits <= 17; ++digits) {
        text = formatCLocale("%.*g", digits, value);
        if (std::strtod(text.c_str(), nullptr) == value)
            break;
    }
    // The ".0" goes before an exponent if there is one, otherwise at the end: "1e-05" becomes
    // "1.0e-05" and "3" becomes "3.0".
    if (text.find('.') == std::string::npos) {
        const std::size_t exponent = text.find('e');
        text.insert(exponent == std::string::npos ? text.size() : exponent, ".0");
    }
    return text;
}

// Gives a YAML flow sequence, which is also a valid Python list, so the mrcal text can use it too.
// No values give "[]".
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
    std::string out;
    // Works byte by byte, so "cam 1/left" becomes "cam_1_left", and different names can end up the
    // same. An empty name falls back to "camera" below.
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
    // With the MEMORY flag the name opens no file; its extension just selects the XML or YAML
    // syntax of the string that releaseAndGetString returns.
    cv::FileStorage storage(setup.openCvXml ? ".xml" : ".yml",
                            cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    // The empty string is the failure signal here: renderCalibrationExport turns an empty text
    // into a refusal.
    if (!storage.isOpened())
        return std::string();
    const LensMethod& lens = lensMethod(result.method);
    storage << "method" << lens.name();
    storage << "image_width" << result.imageSize.width;
    storage << "image_height" << result.imageSize.height;
    storage << "camera_matrix" << cv::Mat(result.cameraMatrix);
    storage << "distortion_model" << lensName(ExportFormat::OpenCv, result.method);
    lens.writeOpenCv(storage, result);
    // A model fitted step by step says how many steps it took.
    if (!lens.abilities().fitsCorners)
        storage << "steps" << result.steps;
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
    // The data are expected row by row, and their number must equal rows times cols, which is not
    // checked here.
    return formatCLocale("%s:\n  rows: %d\n  cols: %d\n  data: ", name, rows, cols) +
           numberList(data) + "\n";
}

std::string rosText(const CalibrationResult& result, const ExportSetup& setup)
{
    const cv::Matx33d& k = result.cameraMatrix;
    const RosLens lens = lensMethod(result.method).ros(result);
    std::string out =
        "# ROS camera_info calibration, written by Orvelle.\n"
        "# Pixel centres at whole coordinates: the top-left pixel's centre is (0, 0).\n";
    // No comment mark is added to the lens's text, so it must bring its own "#" or the YAML would
    // break.
    out += lens.comment + "\n";
    out += "# The camera is monocular and not rectified: R is the identity and P = [K | 0].\n";
    out += formatCLocale("image_width: %d\nimage_height: %d\n", result.imageSize.width,
                         result.imageSize.height);
    out += "camera_name: " + rosCameraName(setup.cameraName) + "\n";
    out += rosMatrix("camera_matrix", 3, 3,
                     {k(0, 0), k(0, 1), k(0, 2), k(1, 0), k(1, 1), k(1, 2), k(2, 0), k(2, 1), k(2, 2)});
    out += std::string("distortion_model: ") + lensName(ExportFormat::Ros, result.method) + "\n";
    // The column count is taken from the list itself, so the two cannot disagree.
    out += rosMatrix("distortion_coefficients", 1, static_cast<int>(lens.terms.size()), lens.terms);
    out += rosMatrix("rectification_matrix", 3, 3, {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0});
    // K row by row with a zero after each row's three values, which makes the 3 by 4 matrix [K |
    // 0].
    out += rosMatrix("projection_matrix", 3, 4,
                     {k(0, 0), k(0, 1), k(0, 2), 0.0, k(1, 0), k(1, 1), k(1, 2), 0.0, k(2, 0),
                      k(2, 1), k(2, 2), 0.0});
    return out;
}

// ---- kalibr

std::string kalibrText(const CalibrationResult& result)
{
    const KalibrLens lens = lensMethod(result.method).kalibr(result);
    // The lens's comment is the start of a sentence that the next line of text ends. It and the
    // further comment lines must carry their own "#", since none is added here.
    std::string out = "# Kalibr camera chain, written by Orvelle.\n" + lens.intrinsicsComment +
                      "\n# the top-left pixel's centre is (0, 0).\n";
    for (const std::string& line : lens.comments)
        out += line + "\n";
    // The two-space indent of the keys that follow places them under cam0.
    out += std::string("cam0:\n  camera_model: ") + lens.cameraModel + "\n";
    out += "  intrinsics: " + numberList(lens.intrinsics) + "\n";
    out += std::string("  distortion_model: ") + lensName(ExportFormat::Kalibr, result.method) + "\n";
    out += "  distortion_coeffs: " + numberList(lens.distortionTerms) + "\n";
    out += formatCLocale("  resolution: [%d, %d]\n", result.imageSize.width,
                         result.imageSize.height);
    out += "  cam_overlaps: []\n  rostopic: /cam0/image_raw\n";
    return out;
}

// ---- colmap

std::string colmapText(const CalibrationResult& result)
{
    // The values are written just as the lens gives them. The half-pixel convention named in the
    // header is not applied here, so the principal point must already follow it.
    const std::vector<double> parameters = lensMethod(result.method).colmap(result);
    std::string out =
        "# Camera list with one line of data per camera:\n"
        "#   CAMERA_ID, MODEL, WIDTH, HEIGHT, PARAMS[]\n"
        "# Number of cameras: 1\n"
        "# Written by Orvelle. Pixel convention: the top-left pixel's centre is (0.5, 0.5).\n";
    // One line separated by spaces, with camera id 1: model, width, height, then the parameters in
    // the order the lens lists them.
    out += formatCLocale("1 %s %d %d", lensName(ExportFormat::Colmap, result.method),
                         result.imageSize.width, result.imageSize.height);
    for (double value : parameters)
        out += " " + number(value);
    return out + "\n";
}

// ---- mrcal

std::string mrcalText(const CalibrationResult& result)
{
    const MrcalLens lens = lensMethod(result.method).mrcal(result);
    std::string out =
        "# mrcal camera model, written by Orvelle.\n"
        "# Pixel centres at whole coordinates: the top-left pixel's centre is (0, 0).\n"
        "{\n";
    // The text is a Python dictionary literal, hence the quoted keys and the comma after each
    // entry. The lens's comment stands on its own line between two entries and needs its own "#".
    out += std::string("    'lensmodel': '") + lensName(ExportFormat::Mrcal, result.method) + "',\n";
    out += "    " + lens.comment + "\n";
    out += "    'intrinsics': " + numberList(lens.intrinsics) + ",\n";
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
    // Reached only for a value that has no row in the table; the reference returned is valid in
    // that case too.
    return kFormats.front();
}

std::optional<ExportFormat> parseExportFormat(const std::string& name)
{
    // The match is exact, case included: "ros" is found, "ROS" is not.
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

// An empty string means that the format can hold the lens. Otherwise the text names the format,
// the lens and the reason, then the formats that would work.
std::string exportRefusal(ExportFormat format, int method)
{
    const Spelling spelling = spellingOf(format, method);
    if (spelling.name)
        return std::string();
    const std::string model = isCalibrationMethod(method)
                                  ? std::string("the ") + methodName(method) + " lens model"
                                  : formatCLocale("the lens model of method %d", method);
    std::vector<const char*> holders;
    for (const ExportFormatInfo& info : kFormats)
        if (lensName(info.format, method))
            holders.push_back(info.name);
    std::string out = std::string(exportFormatInfo(format).name) + " cannot hold " + model + " (" +
                      spelling.missing + ")";
    // Holds only for an unknown method, which no format accepts, so methodName below is called for
    // known methods only.
    if (holders.empty())
        return out;
    std::string list;
    // Commas between the names and "or" before the last: three holders read "opencv, mrcal or
    // json", two read "opencv or json", and a single one stands alone.
    for (std::size_t k = 0; k < holders.size(); ++k)
        list += std::string(k == 0 ? "" : k + 1 == holders.size() ? " or " : ", ") + holders[k];
    return out + "; write " + methodName(method) + " results as " + list;
}

// The checks run from the general to the particular, and each relies on the one before: a valid
// result, then a format that can hold its lens, then the right number of terms. Only then is a
// text builder called.
ExportedText renderCalibrationExport(const CalibrationResult& result, ExportFormat format,
                                     const ExportSetup& setup)
{
    ExportedText exported;
    if (!result.valid()) {
        exported.refusal = "there is no calibration result to write";
        return exported;
    }
    // This also proves the method number known, which the lensMethod calls below and in the text
    // builders depend on.
    exported.refusal = exportRefusal(format, result.method);
    if (!exported.ok())
        return exported;
    // Readers take the terms by their place in the model's list, so a result
    // with more or fewer would be read as another lens: it is not written.
    // (A model fitted step by step keeps its terms in its own camera.)
    const LensMethod& lens = lensMethod(result.method);
    const std::size_t terms = result.distortion.size();
    if (lens.abilities().fitsCorners && terms != lens.termCount()) {
        exported.refusal = formatCLocale("the %s result has %zu distortion terms, not %zu", lens.name(), terms,
                                         lens.termCount());
        return exported;
    }
    // OpenCV reports its errors as cv::Exception, which derives from std::exception, so a failure
    // inside a text builder ends as a refusal with its reason instead of leaving this function.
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
    // Catches a builder that failed without throwing, such as openCvText when its storage does not
    // open; an empty file is never passed off as a result.
    if (exported.ok() && exported.text.empty())
        exported.refusal = "the file could not be rendered";
    return exported;
}

bool writeCalibrationExport(const std::string& path, const CalibrationResult& result,
                            ExportFormat format, const ExportSetup& setup, std::string& message)
{
    // A copy, because the path decides between XML and YAML here: whatever openCvXml the caller
    // set is overridden. The format itself is not derived from the path, so the caller must choose
    // it, for example with exportFormatForPath.
    ExportSetup forPath = setup;
    forPath.openCvXml = endsWith(lowerCase(path), ".xml");
    // Rendering is complete before any writing starts, so a refusal leaves a file already at that
    // path as it was.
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
    // Cleared so that a message left from an earlier call is not taken for a failure of this one.
    message.clear();
    return true;
}
