// Linked into every executable of the sanitizer build only.
//
// Leaks that belong to the window system's libraries and live until the
// process ends: the headless platform plugin never frees its screen. Each
// entry names a library or function of theirs, never of this program, so that
// a leak of ours still fails the run.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QScreen::QScreen\n"
           "leak:libdbus-1.so\n";
}
