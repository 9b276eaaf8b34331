#pragma once

#include <string>

// The --help text on standard output.
void printUsage();

// A mistake in the arguments, or in the folder they name, on standard error
// with the hint to --help (the caller exits with kExitUsage).
void usageError(const std::string& message);
