#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <string>

// Rendered pictures kept on disk between test processes. ctest runs every
// test in a process of its own, and many of them render the same boards (a
// suite's folders, a dialog's six views, the sets of the corner-fit tests),
// and the address-checked build, where rendering is several times slower,
// renders them all once more. A picture depends only on the renderer's
// sources, the image library and the parameters in its key, so the first
// process to ask renders it and every later one reads it back, bit for bit.
//
// The folder is $ORVELLE_FIXTURE_CACHE, else fixture-cache/ in the build
// tree; "off" renders everything afresh. test.sh points both builds at one
// folder. Entries live in a subfolder named after the renderer's sources, so
// that changing a renderer renders anew.

// The 8-bit grey picture stored under key, made by render() the first time;
// processes asking for the same key meanwhile wait for it rather than render
// it twice.
cv::Mat cachedGreyPicture(const std::string& key, const std::function<cv::Mat()>& render);

// The same for a whole file's bytes (a rendered video).
std::string cachedFileBytes(const std::string& key, const std::function<std::string()>& make);

// An exact text form of doubles for keys: hexadecimal floating point.
std::string exactText(double value);
