#pragma once

#include <string>

// The four values kept in params.txt.
struct GridSettings {
    int gridRows = 5;
    int gridCols = 8;
    double cellSizeMm = 26.0;
    int zeroDistortion = 0;
};

extern const char* const kSettingsFileName;  // "params.txt", current directory

// "%d,%d,%lf,%d" in the C locale, no line ending.
std::string formatSettings(const GridSettings& settings);

// Parses the first token of the file as "%d,%d,%lf,%d" would: values up to
// the first mismatch are stored, later ones keep what they held, and the
// zero-distortion choice is set only by a fourth value of exactly 1.
void parseSettingsToken(const std::string& token, GridSettings& settings);

// Reads the first white-space-delimited token of the file, at most 1023
// bytes of it. False when the file cannot be opened.
bool readFirstToken(const std::string& path, std::string& token);

// Replaces the file as a whole; false when it cannot be written, with the
// system's reason in reason when it is given.
bool saveSettingsFile(const std::string& path, const GridSettings& settings,
                      std::string* reason = nullptr);
