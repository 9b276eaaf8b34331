/*
 * Turns a finished calibration into two texts: a JSON document and a tab-separated table with one
 * line per picture. The JSON is built by appending to one string from top to bottom, so the order
 * of the statements is the order of the keys. Text from the result passes through jsonString and
 * floating-point values through jsonNumber, which keep the document valid whatever the names and
 * numbers hold. The optional trust adds keys and warnings to the same document; without it those
 * keys are absent rather than null.
 */
#include "export/CalibrationReport.h"

#include "lens/LensMethods.h"
#include "platform/CFormat.h"
#include "trust/CalibrationTrust.h"

#include <cmath>

namespace {

// UTF-8 sequences pass through; a byte that starts no valid sequence becomes
// U+FFFD, so that a file name in another encoding still gives valid JSON.
std::size_t validUtf8Length(const std::string& text, std::size_t at)
{
    // Past the end this reads as 0, which is no continuation byte, so a sequence cut off by the
    // end of the text fails the range tests below without bounds checks of its own.
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const unsigned lead = byte(at);
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF;  // range of the second byte
    // C0 and C1 are left out because they could only start an overlong form of an ASCII character.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // A smaller second byte would be an overlong form: E0 80 80 would spell U+0000 in three
        // bytes.
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)  // surrogates are not characters
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        // F4 90 and up would lie beyond U+10FFFF, the last code point.
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        // Stray continuation bytes (80 to BF), C0, C1 and F5 to FF end here.
        return 0;
    }
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    // Only the second byte has a narrowed range; the third and fourth may be anything from 80 to
    // BF.
    for (std::size_t k = 2; k < length; ++k)
        if (byte(at + k) < 0x80 || byte(at + k) > 0xBF)
            return 0;
    return length;
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = validUtf8Length(text, i);
            if (length == 0) {
                // Only one byte is skipped, so the next one is tried as a start again: E2 82 41
                // gives two replacement characters and then "A", and the valid letter is not lost.
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text, i, length);
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20)
                out += formatCLocale("\\u%04x", c);
            else
                out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

// Enough digits that the reader gets the same double back; JSON has no NaN
// or infinity, so what is not known is null.
std::string jsonNumber(double value)
{
    // Seventeen significant digits identify a double uniquely, so 0.1 is written as
    // 0.10000000000000001.
    return std::isfinite(value) ? formatCLocale("%.17g", value) : "null";
}

std::string jsonNamedNumbers(const std::vector<std::string>& names,
                             const std::vector<double>& values)
{
    // Pairs are formed up to the shorter list, so an empty stddev gives {} and a name without a
    // value is dropped, not written as null.
    std::string out = "{";
    for (std::size_t k = 0; k < names.size() && k < values.size(); ++k)
        out += (k ? ", " : "") + jsonString(names[k]) + ": " + jsonNumber(values[k]);
    return out + "}";
}

}  // namespace

// Each entry before "views" ends with its own comma, so optional entries can be put in or left out
// without tracking separators. That holds only while "views", which has no trailing comma, stays
// last.
std::string calibrationReportJson(const CalibrationResult& result, const CalibrationTrust* trust)
{
    std::string out = "{\n";
    out += "  \"method\": " + jsonString(methodName(result.method)) + ",\n";
    out += formatCLocale("  \"image_width\": %d,\n  \"image_height\": %d,\n",
                         result.imageSize.width, result.imageSize.height);
    out += "  \"rms\": " + jsonNumber(result.rms) + ",\n";
    out +=
        "  \"parameters\": " + jsonNamedNumbers(result.parameterNames, result.parameters) + ",\n";
    out += "  \"stddev\": " + jsonNamedNumbers(result.parameterNames, result.stddev) + ",\n";
    out += "  \"camera_matrix\": [";
    // The separator is made a std::string first because two string literals cannot be joined with
    // +.
    for (int r = 0; r < 3; ++r)
        out += std::string(r ? ", " : "") + "[" + jsonNumber(result.cameraMatrix(r, 0)) + ", " +
               jsonNumber(result.cameraMatrix(r, 1)) + ", " +
               jsonNumber(result.cameraMatrix(r, 2)) + "]";
    out += "],\n";
    // Only a set with soft corners says so, so that the reports of sharp sets stay as they were.
    if (result.softCorners > 0)
        out += formatCLocale("  \"soft_corners\": {\"corners\": %d, \"pictures\": %d},\n", result.softCorners,
                             result.softPictures);
    // A model fitted step by step says how many steps it took.
    if (!lensMethod(result.method).abilities().fitsCorners)
        out += formatCLocale("  \"steps\": %d,\n", result.steps);
    if (trust) {
        out += formatCLocale("  \"outliers\": %d,\n", outlierCount(result));
        const ProjectionUncertainty& uncertainty = trust->uncertainty;
        out += "  \"projection_uncertainty\": ";
        // An invalid estimate keeps its key with null, so a reader can tell "tried without an
        // answer" from "no trust given", where the key is missing.
        if (uncertainty.valid()) {
            out += formatCLocale("{\"step\": %d, \"distance\": ", uncertainty.step) + jsonNumber(uncertainty.distance) +
                   ", \"worst\": " + jsonNumber(uncertainty.worst) + ", \"values\": [";
            for (int r = 0; r < uncertainty.values.rows; ++r) {
                out += r ? ",\n      [" : "\n      [";
                for (int c = 0; c < uncertainty.values.cols; ++c)
                    out += (c ? ", " : "") + jsonNumber(uncertainty.values.at<double>(r, c));
                out += "]";
            }
            out += "]},\n";
        } else {
            out += "null,\n";
        }
        const CrossValidation& halves = trust->crossValidation;
        out += "  \"cross_validation\": ";
        out += halves.valid() ? "{\"largest\": " + jsonNumber(halves.difference.largest) +
                                    ", \"rms\": " + jsonNumber(halves.difference.rms) +
                                    ", \"disagreement\": " + jsonNumber(halves.disagreement) + "},\n"
                              : std::string("null,\n");
    }
    out += "  \"warnings\": [";
    // trust's warnings are appended to this local list, so both kinds share one array.
    std::vector<std::string> warnings = calibrationWarnings(result);
    if (trust)
        warnings.insert(warnings.end(), trust->warnings.begin(), trust->warnings.end());
    for (std::size_t i = 0; i < warnings.size(); ++i)
        out += (i ? ", " : "") + jsonString(warnings[i]);
    out += "],\n";
    out += "  \"views\": [";
    for (std::size_t i = 0; i < result.views.size(); ++i) {
        const ViewResult& view = result.views[i];
        out += i ? ",\n    " : "\n    ";
        out +=
            "{\"file\": " + jsonString(view.name) + ", \"used\": " + (view.used ? "true" : "false");
        // A picture that was not used gets only its file and used entries.
        if (view.used) {
            out += ", \"rms\": " + jsonNumber(view.rms) + ", \"corners\": [";
            for (std::size_t k = 0; k < view.measured.size(); ++k)
                out += std::string(k ? ", " : "") + "[" + jsonNumber(view.measured[k].x) + ", " +
                       jsonNumber(view.measured[k].y) + "]";
            out += "]";
            if (trust) {
                out += ", \"outliers\": [";
                // The index k cannot decide the comma, since the first marked corner need not be
                // corner 0: marks 0, 1, 0, 1 give [1, 3].
                bool first = true;
                for (std::size_t k = 0; k < view.outlier.size(); ++k)
                    if (view.outlier[k]) {
                        out += (first ? "" : ", ") + std::to_string(k);
                        first = false;
                    }
                out += "]";
            }
        }
        out += "}";
    }
    // Without pictures the brackets close on the same line, as [].
    out += result.views.empty() ? "]\n" : "\n  ]\n";
    return out + "}\n";
}

std::string perViewTable(const CalibrationResult& result)
{
    std::string table;
    for (const ViewResult& view : result.views) {
        // The rms of an unused picture shows as "-" even if the view holds a number.
        const std::string rms = view.used && std::isfinite(view.rms)
                                    ? formatCLocale("%.6f", view.rms)
                                    : std::string("-");
        table += view.name + "\t" + (view.used ? "used" : "not used") + "\t" + rms + "\n";
    }
    return table;
}
