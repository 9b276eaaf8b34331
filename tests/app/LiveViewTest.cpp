#include "tests/app/DialogHarness.h"
#include "tests/support/ChessboardRender.h"
#include "tests/support/TempDir.h"
#include "tests/support/VideoRender.h"

#include "capture/VideoFeed.h"
#include "imageset/ImageWindow.h"
#include "imageset/LiveCapture.h"
#include "platform/EventPump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <deque>
#include <memory>

namespace {

// A camera that hands out the same board picture in one buffer of its own,
// as the machine-vision camera does, until it runs out of frames.
class ScriptedCamera : public LiveSource {
public:
    explicit ScriptedCamera(int frames) : frames_(frames)
    {
        const ChessboardTarget target;
        board_ = renderChessboard(target, pinholeLens(600, 600, 319.5, 239.5),
                                  boardViewingPoses(target, 1, 600.0, cv::Size(640, 480), 3)[0], RenderOptions())
                     .picture;
    }
    cv::Mat grab() override
    {
        if (frames_-- <= 0)
            return cv::Mat();
        board_.copyTo(buffer_);  // the program draws its hint into this
        return buffer_;
    }

    cv::Mat board_;

private:
    int frames_;
    cv::Mat buffer_;
};

struct LiveHarness : DialogHarness {
    explicit LiveHarness(int frames = 1000)
    {
        dialog->m_openLiveSource = [this, frames]() -> std::unique_ptr<LiveSource> {
            ++opened;
            if (frames < 0)
                return nullptr;
            auto camera = std::make_unique<ScriptedCamera>(frames);
            board = camera->board_;
            return camera;
        };
    }
    int opened = 0;
    cv::Mat board;
};

// Plays keys into the display window, one per wait; after the list, action.
void playKeys(std::deque<int> keys, std::function<void()> then)
{
    auto queue = std::make_shared<std::deque<int>>(std::move(keys));
    setKeySourceForTests([queue, then] {
        if (queue->empty()) {
            const std::function<void()> run = then;  // outlives this source
            setKeySourceForTests(nullptr);
            run();
            return -1;
        }
        const int key = queue->front();
        queue->pop_front();
        return key;
    });
}

bool samePixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The dialog and a rendered recording of the 6 x 9 board held at stillPoses
// poses, chosen in the Open Video chooser; the grid fields hold 6 x 9 unless
// asked otherwise.
struct VideoHarness : LiveHarness {
    explicit VideoHarness(int stillPoses, bool typeTheGrid = true)
    {
        BoardVideoOptions options;
        options.stillPoses = stillPoses;
        video = writeBoardVideo(path, options);
        EXPECT_TRUE(video.ok);
        if (typeTheGrid) {
            edit(IDC_GRID_ROWS)->setText("6");
            edit(IDC_GRID_COLS)->setText("9");
        }
        prompts->openPath = QString::fromStdString(path);
    }
    TempDir folder;
    const std::string path = folder.file("held boards.avi");
    WrittenBoardVideo video;
};

bool autoCaptureTicked(const LiveHarness& h)
{
    return h.button(IDC_AUTO_CAPTURE)->isChecked();
}

}  // namespace

TEST(LiveView, SpaceAddsCleanPicturesThatDetectionThenUses)
{
    LiveHarness h;
    // Space, another key, space, space (with a modifier in the high bits), then a
    // second click on Live Cam, then Detect Corners ends the view.
    playKeys({32, 'a', 32, 0x10000 | 32}, [&] {
        h.dialog->OnLiveCam();
        h.dialog->OnDetectCorners();
    });
    h.dialog->OnLiveCam();
    EXPECT_FALSE(h.dialog->m_liveRunning);
    EXPECT_EQ(h.opened, 1);
    ASSERT_EQ(h.dialog->m_imageList->lineCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(h.dialog->m_imageList->fileName(i).toStdString(), "image" + std::to_string(i) + ".png");
        EXPECT_TRUE(samePixels(h.dialog->m_images[i].picture, h.board)) << "picture " << i << " has the hint";
        EXPECT_TRUE(h.dialog->m_images[i].found);
    }
    EXPECT_TRUE(h.button(IDC_DETECT_CORNERS)->isEnabled());
    destroyImageWindows();
}

TEST(LiveView, ListSelectionEndsItAndShowsThePicture)
{
    LiveHarness h;
    h.dialog->AppendImage("a.png", cv::Mat(30, 40, CV_8UC3, cv::Scalar(1, 2, 3)));
    int waitsAfter = 0;
    playKeys({-1, -1}, [&] {
        h.dialog->m_imageList->selectLine(0);
        h.dialog->OnListSelChange();
        setKeySourceForTests([&] { ++waitsAfter; return -1; });
    });
    h.dialog->OnLiveCam();
    setKeySourceForTests(nullptr);
    EXPECT_FALSE(h.dialog->m_liveRunning);
    EXPECT_LE(waitsAfter, 1);  // the view ended at its next test of the flag
    EXPECT_TRUE(imageWindowExists());
    destroyImageWindows();
}

// Closing the live picture stops the camera instead of reopening the window
// with the next frame; the set keeps what was captured.
TEST(LiveView, ClosingItsWindowEndsIt)
{
    LiveHarness h;
    playKeys({32, -1}, [&] {
        if (QWidget* display = visibleDisplayWindow())
            closeAsTheWindowManagerWould(display);
    });
    h.dialog->OnLiveCam();
    EXPECT_FALSE(h.dialog->m_liveRunning);
    EXPECT_EQ(h.dialog->m_imageList->lineCount(), 1);
    EXPECT_EQ(visibleDisplayWindow(), nullptr);
    h.dialog->OnShowPattern();  // the next picture shows the window again
    EXPECT_NE(visibleDisplayWindow(), nullptr);
    destroyImageWindows();
}

TEST(LiveView, EmptyFrameEndsItAndLeavesTheWindowOpen)
{
    LiveHarness h(0);
    h.dialog->OnLiveCam();
    EXPECT_FALSE(h.dialog->m_liveRunning);
    EXPECT_TRUE(imageWindowExists());
    EXPECT_TRUE(h.prompts->messages.isEmpty());
    EXPECT_EQ(h.dialog->m_imageList->lineCount(), 0);
    destroyImageWindows();
}

TEST(LiveView, NoCameraGivesOneMessageAndNoWindow)
{
    destroyImageWindows();
    LiveHarness h(-1);
    h.dialog->OnLiveCam();
    EXPECT_EQ(h.prompts->messages, QStringList{"Fail to connect camera!"});
    EXPECT_FALSE(h.dialog->m_liveRunning);
    EXPECT_FALSE(imageWindowExists());
}

TEST(LiveView, RealDeviceSearchWithoutACameraFailsCleanly)
{
    // Only where tests/support/without-cameras.sh has put every camera out of
    // reach: anywhere else a camera could open and keep the live view waiting.
    if (!std::getenv("ORVELLE_CAMERAS_HIDDEN"))
        GTEST_SKIP() << "runs under tests/support/without-cameras.sh";
    destroyImageWindows();
    DialogHarness h;
    h.dialog->OnLiveCam();
    EXPECT_EQ(h.prompts->messages, QStringList{"Fail to connect camera!"});
    EXPECT_FALSE(h.dialog->m_liveRunning);
}

// The window keeps, under the frame's name in the file, exactly the frames
// orvelle-calibrate --video keeps, untouched by the overlay.
TEST(LiveView, OpenVideoKeepsEveryGoodFrameAsTheCommandLineDoes)
{
    VideoHarness h(4);
    const std::string& path = h.path;
    const WrittenBoardVideo& video = h.video;
    h.dialog->OnOpenVideo();
    EXPECT_FALSE(h.dialog->m_liveRunning);
    EXPECT_TRUE(autoCaptureTicked(h));
    EXPECT_EQ(h.prompts->openTitles, QStringList{"Open Video"});

    WorkerPool pool;
    const VideoSelection selection = selectVideoFrames(path, 6, 9, pool);
    ASSERT_EQ(selection.kept.size(), 4u) << "one frame of each held pose";
    ASSERT_EQ(h.dialog->m_imageList->lineCount(), 4);
    for (int i = 0; i < 4; ++i) {
        const JudgedFrame& kept = selection.kept[static_cast<std::size_t>(i)];
        EXPECT_EQ(video.truth.frames[static_cast<std::size_t>(kept.index)].stretch, i);
        EXPECT_EQ(h.dialog->m_imageList->fileName(i).toStdString(), videoFrameName(kept.index));
        EXPECT_TRUE(samePixels(h.dialog->m_images[static_cast<std::size_t>(i)].picture, kept.picture)) << i;
    }
    EXPECT_TRUE(h.button(IDC_DETECT_CORNERS)->isEnabled());
    EXPECT_TRUE(h.dialog->statusText().startsWith("Video ended: 4 kept")) << h.dialog->statusText().toStdString();
    EXPECT_EQ(h.dialog->unsavedWork().videoFrames.size(), 4);
    const QString question = unsavedWorkQuestion(h.dialog->unsavedWork());
    EXPECT_TRUE(question.contains(QString::fromStdString("4 frames taken from a video have not been saved (" +
                                                         videoFrameName(selection.kept[0].index))))
        << question.toStdString();
    EXPECT_FALSE(question.contains("captured from the camera")) << question.toStdString();

    // Played again, the same frames come under names of their own: Save
    // Images must not write one over the other.
    h.dialog->OnOpenVideo();
    ASSERT_EQ(h.dialog->m_imageList->lineCount(), 8);
    for (int i = 0; i < 4; ++i) {
        const std::string first = videoFrameName(selection.kept[static_cast<std::size_t>(i)].index);
        EXPECT_EQ(h.dialog->m_imageList->fileName(4 + i).toStdString(), first.substr(0, first.size() - 4) + "_2.png");
    }

    // A file that is no video says so and changes nothing.
    h.prompts->openPath = QString::fromStdString(h.folder.file("missing.avi"));
    h.dialog->OnOpenVideo();
    EXPECT_EQ(h.prompts->messages.size(), 1);
    EXPECT_TRUE(h.prompts->messages.value(0).startsWith("Cannot read a frame from the video missing.avi"));
    EXPECT_EQ(h.dialog->m_imageList->lineCount(), 8);
    destroyImageWindows();
}

// The grid typed while a video plays is the board searched for from then on,
// frames already being judged included.
TEST(LiveView, AGridTypedDuringAVideoCountsAtOnce)
{
    VideoHarness h(3, false);  // the dialog's 5 x 8 board: not the one in the video
    setKeySourceForTests([&] {
        setKeySourceForTests(nullptr);
        h.edit(IDC_GRID_ROWS)->setText("6");
        h.edit(IDC_GRID_COLS)->setText("9");
        return -1;
    });
    h.dialog->OnOpenVideo();
    setKeySourceForTests(nullptr);
    WorkerPool pool;
    const VideoSelection selection = selectVideoFrames(h.path, 6, 9, pool);
    ASSERT_EQ(h.dialog->m_imageList->lineCount(), static_cast<int>(selection.kept.size()));
    for (std::size_t i = 0; i < selection.kept.size(); ++i)
        EXPECT_EQ(h.dialog->m_imageList->fileName(static_cast<int>(i)).toStdString(),
                  videoFrameName(selection.kept[i].index));
    destroyImageWindows();
}

// Detect Corners during a video ends it, and the status row then tells the
// detection's outcome, not the video's.
TEST(LiveView, DetectCornersDuringAVideoEndsItAndKeepsItsOwnStatus)
{
    VideoHarness h(3);
    setKeySourceForTests([&] {
        if (h.dialog->m_imageList->lineCount() == 1) {
            setKeySourceForTests(nullptr);
            h.dialog->OnDetectCorners();
        }
        return -1;
    });
    h.dialog->OnOpenVideo();
    setKeySourceForTests(nullptr);
    EXPECT_FALSE(h.dialog->m_liveRunning);
    EXPECT_EQ(h.dialog->m_imageList->lineCount(), 1);
    EXPECT_TRUE(h.dialog->statusText().startsWith("Found in 1 of 1")) << h.dialog->statusText().toStdString();
    destroyImageWindows();
}

// A camera waits for the space bar; ticked during the view, auto-capture takes
// the still board once, and a space on that frame adds no copy.
TEST(LiveView, CameraAutoCaptureIsOffUntilTickedThenTakesAStillBoardOnce)
{
    LiveHarness h;
    h.button(IDC_AUTO_CAPTURE)->setChecked(true);
    int waits = 0;
    setKeySourceForTests([&] {
        ++waits;
        if (waits == 2) {
            EXPECT_FALSE(autoCaptureTicked(h)) << "a camera starts with auto-capture off";
            h.button(IDC_AUTO_CAPTURE)->setChecked(true);
        }
        if (h.dialog->m_imageList->lineCount() == 1 && waits < 100000) {
            waits = 100000;
            return 32;
        }
        if (waits > 100000 + 60)
            h.dialog->m_liveRunning = false;
        return -1;
    });
    h.dialog->OnLiveCam();
    setKeySourceForTests(nullptr);
    ASSERT_EQ(h.dialog->m_imageList->lineCount(), 1);
    EXPECT_EQ(h.dialog->m_imageList->fileName(0).toStdString(), "image0.png");
    EXPECT_TRUE(samePixels(h.dialog->m_images[0].picture, h.board));
    EXPECT_EQ(h.dialog->statusText(), "Camera: 1 kept");
    destroyImageWindows();
}
