/*
 * Runs the program's key wait, waitKeyPumped, against a live Qt event loop and checks what gets
 * through it: timers, clicks, key presses and close requests. Most cases queue an event first and
 * then wait, since the event can only take effect while a wait is pumping. Display windows, the
 * scripted key source and the close counter outlive a single test, so the cases clear the first
 * two when they finish and compare the counter with an earlier reading.
 */
#include "tests/app/DialogHarness.h"

#include "imageset/ImageWindow.h"
#include "platform/EventPump.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

// Events clicked during a wait must run inside it, with or without a display
// window, and a wait started by such an event must not break the outer one.
TEST(EventPump, DispatchesEventsWithAndWithoutDisplayWindow)
{
    for (bool withWindow : {false, true}) {
        // Clears any window left by an earlier test, so that the first pass really runs without
        // one.
        destroyImageWindows();
        if (withWindow)
            showInImageWindow(cv::Mat(20, 30, CV_8UC3, cv::Scalar::all(128)));
        bool fired = false;
        QTimer::singleShot(0, [&] { fired = true; });
        // Stops as soon as the timer has fired; the cap of 50 waits turns a lost event into a
        // failure instead of a hang.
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
        // Counted only after the inner wait has returned, so reaching 1 shows that the nested wait
        // came back.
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
    // The source is asked once per wait: the first gets -1, meaning no key, and the second gets
    // 32, the space.
    setKeySourceForTests([&] { return ++calls == 2 ? 32 : -1; });
    EXPECT_EQ(waitKeyPumped(1), -1);
    EXPECT_EQ(waitKeyPumped(1), 32);
    // The source refers to the local counter, so it must be removed before the test returns.
    setKeySourceForTests(nullptr);
    EXPECT_EQ(waitKeyPumped(1), -1);
}

TEST(EventPump, KeysTypedIntoTheDisplayWindowAreReturnedOnce)
{
    showInImageWindow(cv::Mat(20, 30, CV_8UC3, cv::Scalar::all(128)));
    QWidget* display = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("CvWindow") && widget->isVisible())
            display = widget;
    ASSERT_NE(display, nullptr);
    waitKeyPumped(1);
    // The key is sent between two waits, so it has to be kept for the next one, which then uses it
    // up.
    QTest::keyClick(display->focusWidget() ? display->focusWidget() : display, Qt::Key_Space);
    EXPECT_EQ(waitKeyPumped(1), 32);
    EXPECT_EQ(waitKeyPumped(1), -1);
    destroyImageWindows();
}

// A long wait for a key returns with the key, not at its deadline.
TEST(EventPump, AKeyEndsTheWaitThatWaitsForIt)
{
    showInImageWindow(cv::Mat(20, 30, CV_8UC3, cv::Scalar::all(128)));
    QWidget* display = visibleDisplayWindow();
    ASSERT_NE(display, nullptr);
    QTimer::singleShot(20, [display] { QTest::keyClick(display, Qt::Key_A); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(waitKeyPumped(60000), 'a');
    // The key comes after about 20 ms, so only a wait that ran on towards its 60000 ms deadline
    // could fail this.
    EXPECT_LT(clock.elapsed(), 30000);  // far below the deadline, however slow the machine
    destroyImageWindows();
}

// Only the user's close requests count; the program's own closing does not.
TEST(EventPump, CountsTheUsersCloseRequestsForTheDisplayWindow)
{
    showInImageWindow(cv::Mat(20, 30, CV_8UC3, cv::Scalar::all(128)));
    QWidget* display = visibleDisplayWindow();
    ASSERT_NE(display, nullptr);
    const unsigned before = displayWindowCloseRequests();
    closeAsTheWindowManagerWould(display);
    waitKeyPumped(1);
    EXPECT_EQ(displayWindowCloseRequests(), before + 1);
    // Reopens the window so that the program itself can close it; the count must stay at before +
    // 1.
    showInImageWindow(cv::Mat(20, 30, CV_8UC3, cv::Scalar::all(128)));
    destroyImageWindows();
    waitKeyPumped(1);
    EXPECT_EQ(displayWindowCloseRequests(), before + 1);
}

TEST(EventPump, WaitSurvivesTheDisplayWindowBeingReplacedInsideIt)
{
    showInImageWindow(cv::Mat(20, 30, CV_8UC3, cv::Scalar::all(128)));
    bool replaced = false;
    QTimer::singleShot(0, [&] {
        destroyImageWindows();
        showInImageWindow(cv::Mat(40, 30, CV_8UC3, cv::Scalar::all(60)));
        replaced = true;
    });
    for (int i = 0; i < 50 && !replaced; ++i)
        waitKeyPumped(5);
    EXPECT_TRUE(replaced);
    destroyImageWindows();
}

TEST(EventPump, ClicksDuringWindowCreationWaitForTheNextWait)
{
    QPushButton button;
    button.show();
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    {
        const UserInputHeldBack heldBack;
        QTest::mouseClick(&button, Qt::LeftButton);  // arrives as the window system's
        EXPECT_EQ(clicks, 0);
    }
    // Ending the hold does not deliver the click by itself; it takes the following wait to do
    // that.
    EXPECT_EQ(clicks, 0);
    waitKeyPumped(1);
    EXPECT_EQ(clicks, 1);
}
