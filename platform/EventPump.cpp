#include "platform/EventPump.h"

#include <opencv2/highgui.hpp>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

int waitDepth = 0;
std::function<int()> keySource;

struct DepthGuard {
    DepthGuard() { ++waitDepth; }
    ~DepthGuard() { --waitDepth; }
};

}  // namespace

void setKeySourceForTests(std::function<int()> source)
{
    keySource = std::move(source);
}

int waitKeyPumped(int delayMs)
{
    using Clock = std::chrono::steady_clock;
    delayMs = std::max(delayMs, 1);
    const auto deadline = Clock::now() + std::chrono::milliseconds(delayMs);
    DepthGuard guard;

    int key = -1;
    // Only the outermost wait may use cv::waitKey: it keeps one global timeout
    // flag, and an inner call resets it under the outer one. With no display
    // window it returns at once, and the event loop below keeps the delay.
    if (waitDepth == 1 && QCoreApplication::instance()) {
        try {
            key = cv::waitKey(delayMs);
        } catch (const std::exception&) {
            key = -1;
        }
    }
    if (key == -1 && keySource)
        key = keySource();

    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        std::this_thread::sleep_until(deadline);
        return key;
    }
    app->processEvents(QEventLoop::AllEvents);
    if (key != -1)
        return key;

    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (remaining > 0) {
        // A local loop sleeps until an event or the timer arrives instead of
        // polling, and runs clicked commands exactly as the main loop would.
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(remaining), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return key;
}
