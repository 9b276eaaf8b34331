#include "cli/Options.h"

#include "cli/Usage.h"
#include "platform/CFormat.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

namespace {

// Far beyond what any board set needs to settle (auto stops within 20000),
// yet small enough that a typo of a few extra digits is refused rather than
// running for days.
constexpr int kMaxSteps = 10000000;

// Each thread holds a stack and a share of the pictures in flight: beyond a
// few hundred, threads only cost memory (40000 took 2.4 GB and failed).
constexpr int kMaxThreads = 256;
const char* const kThreadsMessage = "--threads takes 0 (every core) to 256";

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

}  // namespace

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
