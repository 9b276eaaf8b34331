#pragma once

#include "imageset/ImageSet.h"

#include <opencv2/core.hpp>

// The display window "image" in which every picture of the program is shown.
// None of these throw: a display error must not end the program.

extern const char* const kImageWindowName;

// Creates the window (sized to its picture, without toolbar or status bar)
// unless it exists already.
void createImageWindow();

bool imageWindowExists();

// Shows the picture, scaled down to fit box (960 x 720 unless a smaller screen
// asks for less) when it is larger and fitToScreen is set. An empty picture is
// not shown.
void showInImageWindow(const cv::Mat& picture, bool fitToScreen = true, cv::Size box = kDisplayBox);

// Moves the window's top-left corner; nothing happens when there is no window.
void moveImageWindow(int x, int y);

void destroyImageWindows();
