#include "platform/EventPump.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::function<int()> keySource;

// The wait running innermost, which a key typed into a display window ends.
QEventLoop* innermostWait = nullptr;

unsigned closeRequests = 0;

std::atomic<bool> wakeRequested{false};

// A close request that was held back and is delivered late: it still came
// from the user.
class HeldBackClose : public QCloseEvent {
};

bool isDisplayWindow(QObject* watched)
{
    if (!watched->isWidgetType())
        return false;
    const QWidget* window = static_cast<QWidget*>(watched)->window();
    return window && window->inherits("CvWindow");
}

// Collects the keys typed into the image library's display windows. The
// library's own key wait is never called: it dispatches nothing when no
// display window is open, it hangs when nested, and it waits for good when a
// command run inside it closes the display window and opens a new one (the
// new window's timer never fires). Reading the keys here makes every wait a
// plain Qt event loop.
class DisplayKeyCollector : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && isDisplayWindow(watched) &&
            (event->spontaneous() || dynamic_cast<HeldBackClose*>(event)))
            ++closeRequests;
        if (event->type() != QEvent::KeyPress || !isDisplayWindow(watched))
            return false;
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        // A key the receiver ignores is handed on to its parents, and this
        // filter sees it again each time: count it once.
        if (keyEvent == lastEvent_ && keyEvent->timestamp() == lastTimestamp_)
            return false;
        lastEvent_ = keyEvent;
        lastTimestamp_ = keyEvent->timestamp();
        keys_.push_back(keyCode(*keyEvent));
        if (innermostWait)
            innermostWait->quit();
        return false;
    }

    int takeKey()
    {
        if (keys_.empty())
            return -1;
        const int key = keys_.front();
        keys_.pop_front();
        return key;
    }

private:
    // The code the image library's key wait reports: the character typed
    // when there is one (space is 32), the key's own code otherwise.
    static int keyCode(const QKeyEvent& event)
    {
        const QByteArray text = event.text().toLocal8Bit();
        if (!text.isEmpty())
            return static_cast<unsigned char>(text.at(0));
        return event.key() & 0xffff;
    }

    std::deque<int> keys_;
    const QKeyEvent* lastEvent_ = nullptr;
    unsigned long lastTimestamp_ = 0;
};

// One filter per application object; it dies with the application, and a
// later application gets a new one.
template <class Filter>
Filter* installedFilter(QCoreApplication* app, QPointer<Filter>& filter)
{
    if (!filter || filter->parent() != app) {
        filter = new Filter;
        filter->setParent(app);
        app->installEventFilter(filter);
    }
    return filter;
}

DisplayKeyCollector* installedCollector(QCoreApplication* app)
{
    static QPointer<DisplayKeyCollector> collector;
    return installedFilter(app, collector);
}

// A copy is called, so that a source may replace itself while it runs.
int askKeySource()
{
    const std::function<int()> source = keySource;
    return source ? source() : -1;
}

int holdDepth = 0;

// A copy that can be posted later; null for events that are not held back.
QEvent* copyOfUserInput(const QEvent& event)
{
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        const auto& mouse = static_cast<const QMouseEvent&>(event);
        return new QMouseEvent(mouse.type(), mouse.localPos(), mouse.windowPos(), mouse.screenPos(),
                               mouse.button(), mouse.buttons(), mouse.modifiers(), mouse.source());
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto& key = static_cast<const QKeyEvent&>(event);
        return new QKeyEvent(key.type(), key.key(), key.modifiers(), key.nativeScanCode(),
                             key.nativeVirtualKey(), key.nativeModifiers(), key.text(), key.isAutoRepeat(),
                             key.count());
    }
    case QEvent::Close:
        return new HeldBackClose;
    default:
        return nullptr;
    }
}

class UserInputHolder : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only what comes from the window system; events the program sends
        // itself (a close() call, a posted copy of a held event) go through.
        if (holdDepth == 0 || !event->spontaneous() || !watched->isWidgetType())
            return false;
        QEvent* copy = copyOfUserInput(*event);
        if (!copy)
            return false;
        held_.emplace_back(QPointer<QObject>(watched), copy);
        return true;
    }

    void release()
    {
        std::vector<std::pair<QPointer<QObject>, QEvent*>> held;
        held.swap(held_);
        for (auto& [receiver, event] : held) {
            if (receiver)
                QCoreApplication::postEvent(receiver, event);
            else
                delete event;
        }
    }

private:
    std::vector<std::pair<QPointer<QObject>, QEvent*>> held_;
};

UserInputHolder* installedHolder(QCoreApplication* app)
{
    static QPointer<UserInputHolder> holder;
    return installedFilter(app, holder);
}

}  // namespace

UserInputHeldBack::UserInputHeldBack()
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        installedHolder(app);
        ++holdDepth;
    }
}

UserInputHeldBack::~UserInputHeldBack()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || holdDepth == 0)
        return;
    if (--holdDepth == 0)
        installedHolder(app)->release();
}

void setKeySourceForTests(std::function<int()> source)
{
    keySource = std::move(source);
}

int waitKeyPumped(int delayMs)
{
    using Clock = std::chrono::steady_clock;
    delayMs = std::max(delayMs, 1);
    const auto deadline = Clock::now() + std::chrono::milliseconds(delayMs);

    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        std::this_thread::sleep_until(deadline);
        return askKeySource();
    }
    DisplayKeyCollector* collector = installedCollector(app);
    app->processEvents(QEventLoop::AllEvents);
    int key = collector->takeKey();
    if (key == -1)
        key = askKeySource();
    if (key != -1)
        return key;
    if (wakeRequested.exchange(false))
        return -1;

    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (remaining > 0) {
        // A local loop sleeps until an event or the timer arrives instead of
        // polling, and runs clicked commands exactly as the main loop would.
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(remaining), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        QEventLoop* const outerWait = innermostWait;
        innermostWait = &loop;
        loop.exec();
        innermostWait = outerWait;
    }
    return collector->takeKey();
}

void wakeWait()
{
    // The flag covers a wake that comes before the wait's loop runs; the
    // queued call one that comes while it runs.
    wakeRequested = true;
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [] {
                if (innermostWait)
                    innermostWait->quit();
            },
            Qt::QueuedConnection);
}

void pumpPendingEvents()
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        installedCollector(app);
        app->processEvents(QEventLoop::AllEvents);
    }
    // A test's scripted user acts here as at any wait; the key has no use.
    askKeySource();
}

unsigned displayWindowCloseRequests()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        installedCollector(app);  // counting starts with the first question
    return closeRequests;
}
