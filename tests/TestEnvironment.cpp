// Linked into every test program: the headless settings each test needs,
// set before main() so that they hold however the program is started (ctest,
// by hand, in a debugger). Values already in the environment win.
#include <cstdlib>

namespace {

struct HeadlessEnvironment {
    HeadlessEnvironment()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("XDG_RUNTIME_DIR", ORVELLE_TEST_RUNTIME_DIR, 0);
        setenv("OPENCV_LOG_LEVEL", "ERROR", 0);
        // The camera-library backend that probes for still cameras keeps its
        // device lists for good, which the leak checker reports.
        setenv("OPENCV_VIDEOIO_PRIORITY_GPHOTO2", "0", 0);
    }
} headlessEnvironment;

}  // namespace
