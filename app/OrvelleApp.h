#pragma once

// The application object: creates the window system's application before
// anything can open a display window, runs the main dialog modally and ends
// the program when it closes.
class COrvelleApp {
public:
    int run(int argc, char** argv);

private:
    bool InitInstance();
};

extern COrvelleApp theApp;
