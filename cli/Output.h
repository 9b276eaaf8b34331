#pragma once

#include "cli/Options.h"
#include "fit/Calibrator.h"
#include "results/CalibrationResult.h"
#include "session/CalibrationSession.h"

#include <memory>
#include <string>
#include <vector>

// Which pictures of the folder, in name order, the method used: Zhang every
// picture whose board was found, FOV every picture whose grid it accepted.
struct PictureUse {
    std::vector<std::string> names;
    std::vector<bool> used;
    // Corners detection refined with the window scaled to the squares, and in how many pictures.
    int softCorners = 0;
    int softPictures = 0;

    std::vector<std::string> usedNames() const
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < names.size(); ++i)
            if (used[i])
                out.push_back(names[i]);
        return out;
    }
};

// The result text on standard output. A standard output that cannot take
// it (closed, full, a pipe whose reader has gone) is said on standard error
// with status 4: a script must not take a lost result for a success.
int printResultText(const std::string& text);

// The warnings on a poorly determined result and every file the run was
// asked for, then the result text. summary is the result as the text gives
// it; detailed is the method's result with its deviations and per-picture
// figures; its trust is worked out on state, what produced it. The first
// failure's status wins.
int writeResultFiles(const Options& options, const CalibrationResult& summary, const PictureUse& pictures,
                     CalibrationSession& session, std::shared_ptr<Calibrator> state, CalibrationResult detailed,
                     const std::string& resultText);
