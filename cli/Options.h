#pragma once

#include "export/CalibrationExport.h"
#include "imageset/ImageSet.h"
#include "session/CalibrationCommand.h"

#include <cstdint>
#include <string>
#include <vector>

// The dialog's start values.
constexpr int kDefaultSteps = 500;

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

// False after telling what is wrong. --help stops the reading: options holds
// help and whatever came before it.
bool parseArguments(int argc, char** argv, Options& options);
