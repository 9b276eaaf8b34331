#include "app/CaptureOverlay.h"
#include "app/OrvelleDlg.h"
#include "capture/CaptureGuide.h"
#include "capture/Detection.h"
#include "capture/VideoFeed.h"
#include "imageset/ImageSet.h"
#include "imageset/ImageWindow.h"
#include "imageset/LiveCapture.h"
#include "platform/EventPump.h"
#include "platform/ScopeExit.h"
#include "resources/DialogTemplate.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>

namespace {

// The key wait of every shown frame, and the first look at the window
// between two frames being judged.
constexpr int kFrameKeyWaitMs = 10;
constexpr int kJudgePollMs = 5;
// How long the frame around the picture confirms a capture, in the view's seconds.
constexpr double kFlashSeconds = 0.4;
constexpr int kSpaceKey = 32;

const char* const kVideoFilters[] = {
    "Videos (*.avi *.mp4 *.mov *.mkv *.webm *.m4v *.mpg *.mpeg *.wmv *.ogv *.mts *.3gp "
    "*.AVI *.MP4 *.MOV *.MKV *.WEBM *.M4V *.MPG *.MPEG *.WMV *.OGV *.MTS *.3GP)",
    "All files (*)",
};

}  // namespace

// What one run of the live view carries from frame to frame.
struct COrvelleDlg::LiveSession {
    CaptureGuide guide;
    unsigned closeRequests = displayWindowCloseRequests();
    double lastCaptureSeconds = -1e300;
    // The frame on screen, which the space bar captures, also while the
    // next one is being judged: a person captures what they see.
    cv::Mat shownClean;
    BoardSighting shownSighting;
    double shownSeconds = 0;
    std::string shownName;
    // Auto-capture took the frame on screen: a space pressed on it adds no copy.
    bool shownTakenAutomatically = false;
    // The best frame so far of the pose on screen, which auto-capture keeps
    // once the board moves on (CaptureGuide::offer).
    cv::Mat heldClean;
    BoardSighting heldSighting;
    double heldSeconds = 0;
    std::string heldName;
    // Frames added to the list, with a board or without.
    int captures = 0;
};

void COrvelleDlg::captureShownFrame(LiveSession& session)
{
    if (session.shownClean.empty())
        return;
    session.guide.keep(session.shownSighting);
    addCapture(session, session.shownClean, session.shownName, session.shownSeconds);
}

void COrvelleDlg::addCapture(LiveSession& session, const cv::Mat& clean, const std::string& captureName,
                             double seconds)
{
    // A frame's name is its index in its video: a second video, or the same
    // one played again, gives names already in the list, which Save Images
    // would write over each other.
    std::string name = captureName;
    for (int copy = 2; !name.empty() && listHasName(name); ++copy) {
        const std::size_t dot = captureName.rfind('.');
        name = captureName.substr(0, dot) + "_" + std::to_string(copy) +
               (dot == std::string::npos ? "" : captureName.substr(dot));
    }
    AppendImage(name, clean);
    // A video's frames are not files either: they are lost with the set
    // unless saved.
    m_session.captured(static_cast<int>(m_images.size()) - 1, !captureName.empty());
    ++session.captures;
    session.lastCaptureSeconds = seconds;
    setCommandEnabled(IDC_DETECT_CORNERS, true);
    if (session.shownName.empty())
        setStatus(QStringLiteral("Camera: %1 kept").arg(session.captures));
}

bool COrvelleDlg::listHasName(const std::string& name) const
{
    const QByteArray bytes = QByteArray::fromStdString(name);
    for (int position = 0; position < m_imageList->lineCount(); ++position)
        if (m_imageList->fileName(position) == bytes)
            return true;
    return false;
}

void COrvelleDlg::keepHeldFrame(LiveSession& session)
{
    if (session.heldClean.empty())
        return;
    addCapture(session, session.heldClean, session.heldName, session.heldSeconds);
    session.heldClean.release();
}

void COrvelleDlg::onLiveKey(LiveSession& session, int key)
{
    if ((key & 0xFF) != kSpaceKey)
        return;
    if (session.shownTakenAutomatically)
        session.shownTakenAutomatically = false;
    else
        captureShownFrame(session);
}

void COrvelleDlg::liveGrid(int& rows, int& cols) const
{
    // The fields as typed when they make a board the detector can find, so
    // that the overlay follows a grid changed during the view; otherwise the
    // grid of the last exchange. Nothing prompts: the view runs on.
    bool rowsOk = false;
    bool colsOk = false;
    const int typedRows = m_rowsEdit->text().toInt(&rowsOk);
    const int typedCols = m_colsEdit->text().toInt(&colsOk);
    if (rowsOk && colsOk && !gridRefusal(typedRows, typedCols)) {
        rows = typedRows;
        cols = typedCols;
    } else {
        rows = m_gridRows;
        cols = m_gridCols;
    }
}

bool COrvelleDlg::autoCaptureOn() const
{
    const auto* box = static_cast<QCheckBox*>(control(IDC_AUTO_CAPTURE));
    return box && box->isChecked();
}

void COrvelleDlg::setAutoCapture(bool on)
{
    if (auto* box = static_cast<QCheckBox*>(control(IDC_AUTO_CAPTURE)))
        box->setChecked(on);
}

bool COrvelleDlg::showLiveFrame(LiveSession& session, const cv::Mat& clean, const BoardSighting& sighting,
                                double seconds, const std::string& captureName, int keyWaitMs)
{
    const FrameVerdict verdict = session.guide.judge(sighting, seconds);
    session.shownClean = clean;
    session.shownSighting = sighting;
    session.shownSeconds = seconds;
    session.shownName = captureName;
    session.shownTakenAutomatically = false;
    if (autoCaptureOn()) {
        // The best frame of each pose, kept once the board has moved on: the
        // frames orvelle-calibrate --video keeps.
        const FrameDecision decision = session.guide.offer(sighting, verdict, seconds);
        if (decision.keepHeld)
            keepHeldFrame(session);
        // The frame on screen shows the pose just kept: a space on it adds no copy.
        session.shownTakenAutomatically = decision.keepHeld && !session.guide.isNew(sighting);
        if (decision.hold) {
            session.heldClean = clean;
            session.heldSighting = sighting;
            session.heldSeconds = seconds;
            session.heldName = captureName;
            session.shownTakenAutomatically = true;
        }
    }

    // Drawn at the size it is shown at, so that the overlay's text reads the
    // same for every frame size.
    cv::Mat display;
    const cv::Size shown = displaySize(clean.size(), pictureBox());
    if (shown == clean.size())
        display = clean.clone();
    else
        cv::resize(clean, display, shown, 0, 0, cv::INTER_AREA);
    cv::putText(display, "Press spacebar to capture an image.", cv::Point(5, display.rows - 15),
                cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(0, 255, 0, 0), 1, cv::LINE_8, false);
    OverlayState state;
    state.sighting = sighting;
    state.verdict = verdict;
    state.progress = session.guide.progress();
    state.progress.kept = session.captures;
    state.hint = session.guide.hint(verdict);
    // A board searched for with the wrong grid is never found: the hint says
    // which board the fields ask for.
    if (!verdict.found && sighting.patternSize.area() > 0)
        state.hint += " of " + std::to_string(sighting.patternSize.height + 1) + " x " +
                      std::to_string(sighting.patternSize.width + 1) + " squares";
    state.autoCapture = autoCaptureOn();
    state.flash = std::clamp(1.0 - (seconds - session.lastCaptureSeconds) / kFlashSeconds, 0.0, 1.0);
    drawCaptureOverlay(display, state);
    ShowImage(display);

    QElapsedTimer waited;
    waited.start();
    do {
        onLiveKey(session, waitKeyPumped(std::max(1, keyWaitMs - static_cast<int>(waited.elapsed()))));
    } while (m_liveRunning && waited.elapsed() < keyWaitMs &&
             displayWindowCloseRequests() == session.closeRequests);
    return displayWindowCloseRequests() == session.closeRequests;
}

void COrvelleDlg::startLiveView(bool autoCapture)
{
    m_liveRunning = true;
    setAutoCapture(autoCapture);
    createImageWindow();
    PlaceImageWindow();
}

bool COrvelleDlg::waitWhileJudged(LiveSession& session, const std::function<bool()>& judged)
{
    // Closing the live picture is how a person stops the view: it ends
    // instead of opening the window again with the next frame.
    while (!judged() && m_liveRunning && displayWindowCloseRequests() == session.closeRequests)
        onLiveKey(session, waitKeyPumped(kJudgePollMs));
    return m_liveRunning && displayWindowCloseRequests() == session.closeRequests;
}

void COrvelleDlg::OnLiveCam()
{
    if (m_liveRunning)
        return;
    guarded("Live Cam", [&] {
        std::unique_ptr<LiveSource> source = m_openLiveSource ? m_openLiveSource() : nullptr;
        if (!source) {
            showMessage(QStringLiteral("Fail to connect camera!"));
            return;
        }
        // Cleared however the loop ends, so that a later click starts again.
        const auto clearFlag = onScopeExit([this] { m_liveRunning = false; });
        // A person at a camera chooses the frames unless they ask otherwise.
        startLiveView(false);
        setStatus(QStringLiteral("Camera: 0 kept"));
        LiveSession session;
        QElapsedTimer clock;
        clock.start();
        while (m_liveRunning) {
            cv::Mat frame = source->grab();
            if (frame.empty())
                break;
            const cv::Mat clean = frame.clone();
            int rows = 0;
            int cols = 0;
            liveGrid(rows, cols);
            // Judged here, between two key waits, as the view has always run:
            // a few milliseconds at webcam sizes, some tens for a board partly
            // out of view, and every key lands on the frame it was typed on.
            const BoardSighting sighting = sightBoard(clean, rows, cols);
            if (!showLiveFrame(session, clean, sighting, clock.elapsed() / 1000.0, std::string(),
                               kFrameKeyWaitMs))
                break;
        }
    });
}

void COrvelleDlg::OnOpenVideo()
{
    if (m_liveRunning)
        return;
    guarded("Open Video", [&] {
        QStringList filters;
        for (const char* filter : kVideoFilters)
            filters << QString::fromUtf8(filter);
        const QString chosen = m_prompts->chooseOpenFile(QStringLiteral("Open Video"), m_lastVideoPath, filters);
        if (chosen.isEmpty())
            return;
        m_lastVideoPath = chosen;
        // The frames are judged for this board; a grid the detector cannot
        // find would judge nothing.
        if (!updateData(true))
            return;
        if (const char* refusal = gridRefusal(m_gridRows, m_gridCols)) {
            showMessage(QString::fromUtf8(refusal));
            return;
        }
        const std::string path = QFile::encodeName(chosen).toStdString();
        VideoFeed feed(path, m_gridRows, m_gridCols, *m_workers, [] { wakeWait(); });
        if (!feed.opened() || feed.atEnd()) {
            showMessage(QStringLiteral("Cannot read a frame from the video %1").arg(QFileInfo(chosen).fileName()));
            return;
        }
        const auto clearFlag = onScopeExit([this] { m_liveRunning = false; });
        // A recording has no one at the space bar while it plays.
        startLiveView(true);
        LiveSession session;
        session.guide.setFrameSeconds(1.0 / feed.fps());
        QElapsedTimer clock;
        clock.start();
        int framesShown = 0;
        bool ended = false;
        while (m_liveRunning) {
            if (!waitWhileJudged(session, [&] { return feed.nextReady() || feed.atEnd(); }))
                break;
            JudgedFrame frame;
            if (!feed.next(frame)) {
                ended = true;
                break;
            }
            // A grid typed while the video plays counts from this frame on.
            int rows = 0;
            int cols = 0;
            liveGrid(rows, cols);
            if (chessboardPatternSize(rows, cols) != frame.sighting.patternSize) {
                feed.setGrid(rows, cols);
                frame.sighting = sightBoard(frame.picture, rows, cols);
            }
            ++framesShown;
            // Every frame is judged, in order, however slow: the kept frames are
            // those orvelle-calibrate --video keeps. The file's own rate is the
            // fastest it plays.
            const int early = static_cast<int>(frame.seconds * 1000.0 - static_cast<double>(clock.elapsed()));
            const int kept = session.captures;
            setStatus(QStringLiteral("Video: %1 kept").arg(kept), frame.index + 1,
                      std::max(feed.statedFrameCount(), frame.index + 1),
                      QStringLiteral("Video frame %1, %2 frames kept").arg(frame.index).arg(kept));
            if (!showLiveFrame(session, frame.picture, frame.sighting, frame.seconds, videoFrameName(frame.index),
                               std::max(kFrameKeyWaitMs, early)))
                break;
        }
        // The last pose's best frame, as at the end of orvelle-calibrate --video.
        if (ended && session.guide.finish())
            keepHeldFrame(session);
        // A command that ended the view (Detect Corners, Load Images, a
        // line clicked) has written its own status by now.
        if (!ended && !m_liveRunning)
            return;
        const GuideProgress progress = session.guide.progress();
        const QString how = ended ? QStringLiteral("Video ended") : QStringLiteral("Video stopped");
        setStatus(QStringLiteral("%1: %2 kept").arg(how).arg(session.captures), 0, 0,
                  QStringLiteral("%1 after %2 frames: %3 frames kept%4")
                      .arg(how)
                      .arg(framesShown)
                      .arg(session.captures)
                      .arg(progress.enough ? QStringLiteral(", enough views") : QString()));
    });
}
