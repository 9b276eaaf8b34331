#include "app/OrvelleApp.h"

#include "app/OrvelleDlg.h"

#include <QApplication>

#include <clocale>

COrvelleApp theApp;

int COrvelleApp::run(int argc, char** argv)
{
    // Must exist before the first display call: the image library reuses an
    // existing application object but makes its own otherwise.
    QApplication application(argc, argv);
    // Qt switched to the user's locale; numbers are written and read with a
    // decimal point whatever it is.
    std::setlocale(LC_NUMERIC, "C");
    InitInstance();
    return 0;
}

bool COrvelleApp::InitInstance()
{
    COrvelleDlg dialog;
    dialog.exec();
    // The dialog was the whole program: no event loop of our own follows.
    return false;
}
