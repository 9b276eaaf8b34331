#pragma once

#include <functional>

// The one wait of the program. Every loop and every "let the picture paint"
// pause goes through here instead of calling cv::waitKey directly, because
// cv::waitKey dispatches nothing when no display window is open (a loop would
// spin and never see "Stop"), and a cv::waitKey nested inside another one
// makes the outer one hang for good.
//
// Waits about delayMs milliseconds (at least 1) while dispatching the
// application's events, and returns the key pressed in a display window
// during the wait, or -1.
int waitKeyPumped(int delayMs);

// Tests replace the keyboard of the display window with a scripted source;
// it is asked once per wait, and its answer (-1 for none) is returned when no
// real key arrived. An empty function restores the keyboard.
void setKeySourceForTests(std::function<int()> source);
