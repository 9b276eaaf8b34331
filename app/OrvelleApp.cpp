#include "app/OrvelleApp.h"

#include "app/OrvelleDlg.h"

#include <QApplication>
#include <QEventLoop>

#include "imageset/ImageWindow.h"
#include "platform/WorkerPool.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

COrvelleApp theApp;

int COrvelleApp::run(int argc, char** argv)
{
    // Nothing here draws with OpenGL, yet the X11 platform plugin loads the
    // machine's GL driver at start-up and unloads it at exit: start-up time
    // for nothing, and on some machines the driver leaks as it goes, which the
    // address checker reports as the program's own failure. A user who sets
    // the variable keeps their choice.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    // Must exist before the first display call: the image library reuses an
    // existing application object but makes its own otherwise.
    QApplication application(argc, argv);
    // Qt switched to the user's locale; numbers are written and read with a
    // decimal point whatever it is.
    std::setlocale(LC_NUMERIC, "C");
    InitInstance();
    // A picture can sit in the detector for minutes after Stop; the program
    // does not wait for it, and ends before the libraries' own clean-up could
    // pull anything from under it.
    if (WorkerPool::jobsRunning() > 0) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

bool COrvelleApp::InitInstance()
{
    COrvelleDlg dialog;
    // Not exec(): a modal run makes Qt drop every key and click sent to any
    // other window, the picture window included, where the space bar captures
    // and whose close box must work. The prompts stay modal.
    bool finished = false;
    QObject::connect(&dialog, &QDialog::finished, [&finished] { finished = true; });
    dialog.show();
    // The image library quits the application's event loops when its last
    // window closes; only the dialog's end ends the program.
    while (!finished) {
        QEventLoop loop;
        QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    dialog.abandonBackgroundWork();
    // A command still unwinding when the dialog closed may have shown a
    // picture again; nothing of the program stays on the screen after it.
    destroyImageWindows();
    // The dialog was the whole program: no event loop of our own follows.
    return false;
}
