#pragma once

#include <functional>

// The one wait of the program. Every loop and every "let the picture paint"
// pause goes through here instead of calling cv::waitKey, because cv::waitKey
// dispatches nothing when no display window is open (a loop would spin and
// never see "Stop"), a cv::waitKey nested inside another one makes the outer
// one hang for good, and so does one during which the display window is
// closed and opened again.
//
// Waits about delayMs milliseconds (at least 1) while dispatching the
// application's events, and returns the key pressed in a display window
// during the wait, or -1. A key ends the wait at once, as the library's own
// key wait does.
int waitKeyPumped(int delayMs);

// Ends the wait running innermost soon, from any thread: a worker whose
// result the window waits for calls it, so that the result is taken at once
// instead of at the end of the wait.
void wakeWait();

// Runs the events already waiting, the user's commands among them, and
// returns at once: for a loop whose work arrives faster than a person looks,
// which must stay answerable without paying a wait per item.
void pumpPendingEvents();

// How many times the user has asked a display window to close (its close
// box, or the window manager's close), since the program started. A loop
// that shows pictures compares it to learn that its window was closed.
unsigned displayWindowCloseRequests();

// Tests replace the keyboard of the display window with a scripted source;
// it is asked once per wait, and its answer (-1 for none) is returned when no
// real key arrived. An empty function restores the keyboard.
void setKeySourceForTests(std::function<int()> source);

// While one is alive, the user's clicks, keys and close requests are held
// back and delivered at the next wait. The image library's window creation
// runs a key wait of its own; a command clicked into it that closes the
// display window and opens a new one would leave that inner wait waiting for
// good, so nothing the user does may run there.
class UserInputHeldBack {
public:
    UserInputHeldBack();
    ~UserInputHeldBack();
    UserInputHeldBack(const UserInputHeldBack&) = delete;
    UserInputHeldBack& operator=(const UserInputHeldBack&) = delete;
};
