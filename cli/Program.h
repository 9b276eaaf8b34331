#pragma once

// The name every message of orvelle-calibrate starts with, and its exit
// statuses: scripts branch on these numbers (--help lists them), so each
// part of the front end returns them from one list.

inline constexpr const char* kProgram = "orvelle-calibrate";

enum ExitStatus {
    kExitSuccess = 0,
    kExitCalibrationFailed = 1,
    kExitUsage = 2,
    kExitTooFewBoards = 3,
    kExitOutputFailed = 4,
};
