#pragma once

#include "cli/Options.h"

// The run that the arguments ask for: the pictures of the folder, or the
// frames a video keeps, detected in name order, then the method's fit and
// the files and text of its result. Returns the exit status.
int runCalibration(const Options& options);
