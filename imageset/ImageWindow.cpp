#include "imageset/ImageWindow.h"

#include "imageset/ImageSet.h"
#include "platform/EventPump.h"

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

const char* const kImageWindowName = "image";

namespace {

void reportDisplayError(const char* what, const std::exception& error)
{
    std::fprintf(stderr, "orvelle: %s: %s\n", what, error.what());
}

}  // namespace

void createImageWindow()
{
    // Creating the window dispatches events inside the library.
    const UserInputHeldBack heldBack;
    try {
        // Without GUI_NORMAL the window grows a toolbar and a status bar and
        // no longer has the size of its picture.
        cv::namedWindow(kImageWindowName, cv::WINDOW_AUTOSIZE | cv::WINDOW_GUI_NORMAL);
    } catch (const std::exception& error) {
        reportDisplayError("cannot create the display window", error);
    }
}

bool imageWindowExists()
{
    try {
        return cv::getWindowProperty(kImageWindowName, cv::WND_PROP_AUTOSIZE) >= 0;
    } catch (const std::exception&) {
        // The window system layer throws when no window was ever created.
        return false;
    }
}

void showInImageWindow(const cv::Mat& picture, bool fitToScreen, cv::Size box)
{
    if (picture.empty())
        return;
    try {
        createImageWindow();
        const cv::Size shown = fitToScreen ? displaySize(picture.size(), box) : picture.size();
        if (shown == picture.size()) {
            cv::imshow(kImageWindowName, picture);
        } else {
            cv::Mat scaled;
            cv::resize(picture, scaled, shown, 0, 0, cv::INTER_LINEAR);
            cv::imshow(kImageWindowName, scaled);
        }
    } catch (const std::exception& error) {
        reportDisplayError("cannot show the picture", error);
    }
}

void moveImageWindow(int x, int y)
{
    if (!imageWindowExists())
        return;
    try {
        cv::moveWindow(kImageWindowName, x, y);
    } catch (const std::exception& error) {
        reportDisplayError("cannot move the display window", error);
    }
}

void destroyImageWindows()
{
    try {
        cv::destroyAllWindows();
    } catch (const std::exception& error) {
        reportDisplayError("cannot close the display windows", error);
    }
}
