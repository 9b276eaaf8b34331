#include "imageset/ImageWindow.h"
#include "platform/EventPump.h"

#include <QTimer>

#include <gtest/gtest.h>

// Events clicked during a wait must run inside it, with or without a display
// window, and a wait started by such an event must not break the outer one.
TEST(EventPump, DispatchesEventsWithAndWithoutDisplayWindow)
{
    for (bool withWindow : {false, true}) {
        destroyImageWindows();
        if (withWindow)
            showInImageWindow(cv::Mat(20, 30, CV_8UC3, cv::Scalar::all(128)));
        bool fired = false;
        QTimer::singleShot(0, [&] { fired = true; });
        for (int i = 0; i < 50 && !fired; ++i)
            waitKeyPumped(2);
        EXPECT_TRUE(fired) << (withWindow ? "with" : "without") << " a display window";
    }
    destroyImageWindows();
}

TEST(EventPump, NestedWaitReturnsAndSoDoesTheOuterOne)
{
    showInImageWindow(cv::Mat(20, 30, CV_8UC3, cv::Scalar::all(128)));
    int innerWaits = 0;
    QTimer::singleShot(0, [&] {
        waitKeyPumped(5);
        ++innerWaits;
    });
    for (int i = 0; i < 50 && innerWaits == 0; ++i)
        waitKeyPumped(2);
    EXPECT_EQ(innerWaits, 1);
    destroyImageWindows();
}

TEST(EventPump, ScriptedKeysArriveThroughTheWait)
{
    int calls = 0;
    setKeySourceForTests([&] { return ++calls == 2 ? 32 : -1; });
    EXPECT_EQ(waitKeyPumped(1), -1);
    EXPECT_EQ(waitKeyPumped(1), 32);
    setKeySourceForTests(nullptr);
    EXPECT_EQ(waitKeyPumped(1), -1);
}
