// orvelle-calibrate: the chessboard calibration without a window, for batch
// runs and scripts. Detection, the Calibrator and the result texts are the
// dialog's own code; the front end only finds the pictures, reports progress
// and writes the result files and the report.

#include "cli/Options.h"
#include "cli/Program.h"
#include "cli/Run.h"
#include "cli/Signals.h"
#include "cli/Usage.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    installSignalHandling();
    try {
        Options options;
        if (!parseArguments(argc, argv, options))
            return kExitUsage;
        if (options.help) {
            printUsage();
            return kExitSuccess;
        }
        return runCalibration(options);
    } catch (const std::exception& error) {
        // Out of memory on a huge folder is the realistic case.
        std::fprintf(stderr, "%s: %s\n", kProgram, error.what());
        return kExitCalibrationFailed;
    }
}
