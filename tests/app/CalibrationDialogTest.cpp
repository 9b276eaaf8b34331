#include "tests/app/DialogHarness.h"
#include "tests/support/ChessboardRender.h"
#include "tests/support/TempDir.h"

#include "app/ResultsWindow.h"
#include "imageset/ImageWindow.h"
#include "platform/EventPump.h"
#include "session/CalibrationCommand.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <opencv2/core/persistence.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The default 5 x 8 board seen by a 640 x 480 pinhole camera; blank paper
// where hasBoard is false.
cv::Mat boardPicture(int view, bool hasBoard = true)
{
    if (!hasBoard)
        return cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(200));
    const ChessboardTarget target;
    static const std::vector<cv::Affine3d> poses = boardViewingPoses(target, 6, 600.0, cv::Size(640, 480), 7);
    RenderOptions options;
    options.blurSigma = 0.6;
    return renderChessboard(target, pinholeLens(600, 600, 319.5, 239.5), poses[view % poses.size()], options)
        .picture;
}

// A dialog holding the given pictures as loaded lines.
void addPictures(DialogHarness& h, const std::vector<bool>& boards)
{
    for (size_t i = 0; i < boards.size(); ++i)
        h.dialog->AppendImage("", boardPicture(static_cast<int>(i), boards[i]));
    h.setButtonStates("10000");
}

// Runs action inside the count-th wait from now, as a click at that moment
// would, and then stops intervening.
void atWait(int count, std::function<void()> action)
{
    auto remaining = std::make_shared<int>(count);
    setKeySourceForTests([remaining, action] {
        if (--*remaining == 0) {
            const std::function<void()> run = action;  // outlives this source
            setKeySourceForTests(nullptr);
            run();
        }
        return -1;
    });
}

// Runs action inside the first wait at which ready() holds, as a click at that
// moment would: the commands wait for their workers, so how many waits come
// before a given moment depends on the machine.
void whenWaiting(std::function<bool()> ready, std::function<void()> action)
{
    setKeySourceForTests([ready, action] {
        if (ready()) {
            const std::function<void()> run = action;  // outlives this source
            setKeySourceForTests(nullptr);
            run();
        }
        return -1;
    });
}

// Runs a calibration of the dialog's set over an earlier result text. With a
// message, the run must be refused with it and change nothing; without, it
// must calibrate (an FOV loop is stopped once it has written a result).
void expectRefusedOrCalibrated(DialogHarness& h, int mode, const char* message)
{
    h.dialog->setResultText("earlier result");
    h.prompts->messages.clear();
    const std::string buttons = h.buttonStates();
    if (mode == kMethodFov && !message)
        whenWaiting([&] { return h.dialog->resultText().find("rms = ") != std::string::npos; },
                    [&] { h.dialog->OnStop(); });
    h.dialog->RunCalibration(mode);
    if (message) {
        EXPECT_EQ(h.prompts->messages, QStringList{message});
        EXPECT_EQ(h.dialog->resultText(), "earlier result");
        EXPECT_EQ(h.buttonStates(), buttons);
        EXPECT_TRUE(h.dialog->m_calibrator.zhangCorners.empty());
        EXPECT_TRUE(h.dialog->m_calibrator.gridImages.empty());
    } else {
        EXPECT_TRUE(h.prompts->messages.isEmpty()) << h.prompts->messages.join("|").toStdString();
        EXPECT_EQ(h.dialog->resultText().rfind("rms = ", 0), 0u) << h.dialog->resultText();
    }
}

std::string field(const std::string& text, const std::string& name)
{
    const size_t at = text.find(name + " = ");
    if (at == std::string::npos)
        return "";
    const size_t end = text.find("\r\n", at);
    return text.substr(at + name.size() + 3, end == std::string::npos ? std::string::npos : end - at - name.size() - 3);
}

}  // namespace

TEST(DetectCorners, MarksFoundBoardsAndEnablesByCount)
{
    struct Case {
        std::vector<bool> boards;
        std::string buttons;
    };
    const Case cases[] = {
        {{true, false, true}, "11101"},
        {{true, false, false}, "10001"},
        {{false, false, false}, "10000"},
    };
    for (const Case& c : cases) {
        DialogHarness h;
        addPictures(h, c.boards);
        h.dialog->m_liveRunning = true;
        h.dialog->OnDetectCorners();
        EXPECT_FALSE(h.dialog->m_liveRunning);
        EXPECT_EQ(h.buttonStates(), c.buttons);
        for (size_t i = 0; i < c.boards.size(); ++i) {
            const ImageEntry& entry = h.dialog->m_images[i];
            EXPECT_EQ(h.dialog->m_imageList->isChecked(static_cast<int>(i)), c.boards[i]);
            EXPECT_EQ(entry.found, c.boards[i]);
            EXPECT_EQ(entry.corners.size(), c.boards[i] ? 28u : 0u);
            EXPECT_EQ(cornerPicture(entry).empty(), !c.boards[i]);
        }
        EXPECT_EQ(h.dialog->m_imageList->selectedLine(), static_cast<int>(c.boards.size()) - 1);
        EXPECT_TRUE(h.prompts->messages.isEmpty());
    }
    destroyImageWindows();
}

// Large squares out of focus (a phone held close): detection refines their
// corners with a window scaled to the squares and says so beside the warnings.
TEST(DetectCorners, SaysHowManySoftCornersItRefinedWithTheLargerWindow)
{
    const ChessboardTarget target;
    const std::vector<cv::Affine3d> poses = boardViewingPoses(target, 2, 1000.0, cv::Size(1280, 720), 3);
    DialogHarness h;
    h.dialog->AppendImage("", boardPicture(0));
    for (cv::Affine3d pose : poses) {
        // Squares of about 85 px, the board's middle on the picture's middle.
        const cv::Vec3d middle = pose.rotation() * cv::Vec3d(0.5 * (target.gridCols - 2), 0.5 * (target.gridRows - 2), 0) * target.squareSize;
        pose.translation(cv::Vec3d(-middle[0], -middle[1], 1000.0 * target.squareSize / 85.0 - middle[2]));
        RenderOptions options;
        options.size = cv::Size(1280, 720);
        options.samplesPerSide = 3;
        options.blurSigma = 4.0;
        options.noiseSigma = 2.0;
        h.dialog->AppendImage("",
                              renderChessboard(target, pinholeLens(1000, 1000, 639.5, 359.5), pose, options).picture);
    }
    h.setButtonStates("10000");
    h.dialog->OnDetectCorners();
    EXPECT_EQ(h.buttonStates(), "11101");
    const std::string said = h.dialog->warningsText().toStdString();
    EXPECT_NE(said.find("Note: 56 corners in 2 pictures were refined with a window scaled to the squares"),
              std::string::npos)
        << said;
    destroyImageWindows();
}

namespace {

struct EntryState {
    bool found;
    bool checked;
    std::vector<cv::Point2f> corners;
    cv::Mat cornerPicture;
};

std::vector<EntryState> entryStates(const DialogHarness& h)
{
    std::vector<EntryState> states;
    for (int i = 0; i < h.dialog->m_imageList->lineCount(); ++i) {
        const ImageEntry& entry = h.dialog->m_images[h.dialog->m_imageList->itemDatum(i)];
        states.push_back({entry.found, h.dialog->m_imageList->isChecked(i), entry.corners, cornerPicture(entry)});
    }
    return states;
}

}  // namespace

// The pictures are detected on every core; what reaches the set, the list
// and the buttons is bit for bit what one thread gives, in list order.
TEST(DetectCorners, OnEveryCoreEqualsOneThread)
{
    std::vector<std::vector<EntryState>> runs;
    std::vector<std::string> buttons;
    for (unsigned threads : {1u, 3u}) {
        DialogHarness h;
        h.dialog->m_workers = std::make_unique<WorkerPool>(threads);
        addPictures(h, {true, false, true, true});
        // The detector throws on a picture this small: not found.
        h.dialog->AppendImage("tiny.png", cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(90)));
        h.dialog->OnDetectCorners();
        runs.push_back(entryStates(h));
        buttons.push_back(h.buttonStates());
        EXPECT_EQ(h.dialog->m_imageList->selectedLine(), 4);
        EXPECT_EQ(h.dialog->statusText(), "Found in 3 of 5");
    }
    ASSERT_EQ(runs[0].size(), 5u);
    EXPECT_EQ(buttons[1], buttons[0]);
    for (size_t i = 0; i < runs[0].size(); ++i) {
        const EntryState& one = runs[0][i];
        const EntryState& many = runs[1][i];
        EXPECT_EQ(many.found, one.found) << i;
        EXPECT_EQ(many.checked, one.found) << i;
        EXPECT_EQ(many.corners, one.corners) << i;
        EXPECT_EQ(many.cornerPicture.empty(), one.cornerPicture.empty()) << i;
        if (!one.cornerPicture.empty()) {
            EXPECT_EQ(cv::norm(many.cornerPicture, one.cornerPicture, cv::NORM_INF), 0.0) << i;
        }
    }
    EXPECT_TRUE(runs[0][0].found);
    EXPECT_FALSE(runs[0][4].found);
    destroyImageWindows();
}

// A picture that keeps the detector busy does not keep the window from
// answering; Stop ends the run at once, starts no further picture, and what
// the busy picture gives later never reaches the set.
TEST(DetectCorners, WindowAnswersDuringASlowPictureAndStopCancels)
{
    DialogHarness h;
    // One worker, so that the pictures after the slow one wait in its queue.
    h.dialog->m_workers = std::make_unique<WorkerPool>(1);
    addPictures(h, {true, true, true, true});
    const uchar* slowPixels = h.dialog->m_images[1].picture.data;
    auto started = std::make_shared<std::atomic<int>>(0);
    auto slowStarted = std::make_shared<std::atomic<bool>>(false);
    auto slowFinished = std::make_shared<std::atomic<bool>>(false);
    h.dialog->m_detect = [started, slowStarted, slowFinished, slowPixels](const cv::Mat& picture, int rows,
                                                                         int cols) {
        ++*started;
        if (picture.data == slowPixels) {
            *slowStarted = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            *slowFinished = true;
        }
        return detectChessboardCorners(picture, rows, cols);
    };

    int startedAtStop = 0;
    bool stopWasEnabled = false;
    bool answeredDuringTheSlowPicture = false;
    // Once the first picture is shown and the slow one is in the detector,
    // the user clicks Stop: the window answers the click meanwhile.
    whenWaiting([&] { return h.dialog->m_images[0].found && *slowStarted; }, [&] {
        answeredDuringTheSlowPicture = !*slowFinished;
        stopWasEnabled = h.button(IDC_STOP)->isEnabled();
        startedAtStop = *started;
        QTest::mouseClick(h.button(IDC_STOP), Qt::LeftButton);
    });
    h.dialog->OnDetectCorners();
    // Stop does not wait for the picture inside the detector.
    const bool returnedBeforeTheSlowPicture = !*slowFinished;

    EXPECT_TRUE(answeredDuringTheSlowPicture);
    EXPECT_TRUE(returnedBeforeTheSlowPicture);
    EXPECT_TRUE(stopWasEnabled);
    EXPECT_FALSE(h.button(IDC_STOP)->isEnabled());
    EXPECT_EQ(h.dialog->statusText(), "Stopped at 1 / 4");
    // The slow picture finishes in the background; nothing of it arrives.
    while (!*slowFinished)
        waitKeyPumped(10);
    for (int i = 0; i < 10; ++i)
        waitKeyPumped(10);
    EXPECT_EQ(*started, startedAtStop);
    EXPECT_EQ(startedAtStop, 2);
    const std::vector<EntryState> states = entryStates(h);
    EXPECT_TRUE(states[0].found && states[0].checked);
    for (int i = 1; i < 4; ++i)
        EXPECT_FALSE(states[i].found || states[i].checked) << i;
    // One ticked picture with corners: the buttons follow the marks.
    EXPECT_EQ(h.buttonStates(), "10001");
    destroyImageWindows();
}

TEST(CalibrateZhang, WindowAnswersWhileTheFitRuns)
{
    DialogHarness h;
    addPictures(h, {true, true, true, true, true, true});
    h.dialog->OnDetectCorners();
    // More views until the fit is slow enough that it would show if it ran on
    // the window's thread (how many depends on the machine's linear algebra).
    const std::vector<ImageEntry> found(h.dialog->m_images.begin(), h.dialog->m_images.end());
    ZhangResult expected;
    qint64 fitMs = 0;
    while (fitMs < 150 && h.dialog->m_imageList->lineCount() < 400) {
        const int lines = h.dialog->m_imageList->lineCount();
        for (int i = 0; i < lines; ++i) {
            const ImageEntry& entry = found[i % found.size()];
            h.dialog->AppendImage("", entry.picture);
            h.dialog->m_images.back() = entry;
            h.dialog->m_imageList->setChecked(h.dialog->m_imageList->lineCount() - 1, true);
        }
        Calibrator direct;
        prepareCalibrator(direct, kMethodZhang, GridSetup(), found[0].picture);
        for (const ImageEntry& entry : h.dialog->m_images)
            addCalibrationView(direct, entry);
        QElapsedTimer fitClock;
        fitClock.start();
        expected = runZhangCalibration(direct);
        fitMs = fitClock.elapsed();
    }
    if (fitMs < 150)
        GTEST_SKIP() << "the fit takes " << fitMs << " ms here: too fast to show a stall";
    h.dialog->OnListCheckChange();
    ASSERT_EQ(h.buttonStates(), "11101");

    bool buttonsOffMeanwhile = false;
    bool answeredBeforeTheResult = false;
    // The window runs its events while the fit is still going: the text is
    // not there yet when a click is served.
    // A tick changed meanwhile brings back neither a Calibrate command (a
    // click would start a run over this one) nor Detect Corners.
    whenWaiting([] { return true; }, [&] {
        answeredBeforeTheResult = h.dialog->resultText().empty();
        h.dialog->m_imageList->item(0)->setCheckState(Qt::Unchecked);
        h.dialog->m_imageList->item(0)->setCheckState(Qt::Checked);
        buttonsOffMeanwhile = true;
        for (int id : {IDC_CALIBRATE_ZHANG, IDC_CALIBRATE_FOV, IDC_CALIBRATE_LENS, IDC_DETECT_CORNERS})
            buttonsOffMeanwhile = buttonsOffMeanwhile && !h.dialog->control(id)->isEnabled();
    });
    h.dialog->OnCalibrateZhang();
    EXPECT_TRUE(answeredBeforeTheResult);
    EXPECT_TRUE(buttonsOffMeanwhile);
    EXPECT_EQ(h.dialog->resultText(), zhangResultText(expected, "\r\n"));
    EXPECT_EQ(h.buttonStates(), "11101");
    destroyImageWindows();
}

// A click on a grey Calibrate while the window shows a fit's result (a
// moment, for many pictures) waits in the queue: it is dropped with the
// command still grey, instead of starting a run once the command is back.
TEST(CalibrateZhang, AClickOnAGreyCommandWhileTheResultIsShownIsDropped)
{
    DialogHarness h;
    addPictures(h, {true, true, true, true});
    h.dialog->OnDetectCorners();
    QAbstractButton* lensCalibrate = h.button(IDC_CALIBRATE_LENS);
    bool posted = false;
    const QMetaObject::Connection onResult =
        QObject::connect(h.dialog->m_resultEdit, &QPlainTextEdit::textChanged, [&] {
            if (posted || h.dialog->resultText().empty())
                return;
            posted = true;
            const QPointF centre = QRectF(lensCalibrate->rect()).center();
            for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                QCoreApplication::postEvent(lensCalibrate, new QMouseEvent(type, centre, Qt::LeftButton,
                                                                           Qt::LeftButton, Qt::NoModifier));
        });
    h.dialog->OnCalibrateZhang();
    QObject::disconnect(onResult);
    ASSERT_TRUE(posted);
    const std::string zhang = h.dialog->resultText();
    QCoreApplication::processEvents();  // as the main loop would next: a run it started ends inside
    EXPECT_EQ(h.dialog->resultText(), zhang);
    EXPECT_TRUE(lensCalibrate->isEnabled());
    destroyImageWindows();
}

// Both calibrations saved from the window: each chosen format is written
// (and read back by the image library for its own format), a format that
// cannot hold the model is refused with the formats that can, and a
// cancelled chooser writes nothing.
TEST(SaveCalibration, WritesTheChosenFormatOrSaysWhichCanHoldTheModel)
{
    TempDir out;
    DialogHarness h;
    addPictures(h, {true, true, true});
    h.dialog->OnDetectCorners();
    h.dialog->OnCalibrateZhang();
    whenWaiting([&] { return h.dialog->resultText().find("w = ") != std::string::npos; },
                [&] { h.dialog->OnStop(); });
    h.dialog->OnCalibrateFov();
    ASSERT_NE(h.dialog->resultsWindow(), nullptr);

    struct Case {
        int method;
        const char* filter;  // as offered
        const char* file;
        const char* refusalPart;  // null: written
    };
    const Case cases[] = {
        {kMethodZhang, "OpenCV FileStorage (*.yml *.yaml *.xml)", "zhang.yml", nullptr},
        {kMethodZhang, "ROS camera_info (*.yaml *.yml)", "zhang-ros", nullptr},
        {kMethodFov, "OpenCV FileStorage (*.yml *.yaml *.xml)", "fov.xml", nullptr},
        {kMethodFov, "ROS camera_info (*.yaml *.yml)", "fov-ros.yaml", "write fov results as opencv, kalibr, colmap or json"},
        {kMethodFov, "mrcal camera model (*.cameramodel)", "fov.cameramodel", "write fov results as"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        h.prompts->messages.clear();
        h.prompts->saveFilter = c.filter;
        h.prompts->savePath = QString::fromStdString(out.file(c.file));
        h.dialog->resultsWindow()->saveResult(c.method);
        EXPECT_TRUE(h.prompts->saveFilters.contains(c.filter));
        if (c.refusalPart) {
            ASSERT_EQ(h.prompts->messages.size(), 1);
            EXPECT_TRUE(h.prompts->messages[0].contains(c.refusalPart)) << h.prompts->messages[0].toStdString();
            EXPECT_FALSE(QFile::exists(QString::fromStdString(out.file(c.file))));
            continue;
        }
        EXPECT_TRUE(h.prompts->messages.isEmpty()) << h.prompts->messages.join("|").toStdString();
        // No extension typed: the format's own is added.
        const std::string written = out.file(c.file) + (std::string(c.file) == "zhang-ros" ? ".yaml" : "");
        ASSERT_TRUE(QFile::exists(QString::fromStdString(written)));
        if (std::string(c.filter).rfind("OpenCV", 0) == 0) {
            cv::FileStorage file(written, cv::FileStorage::READ);
            EXPECT_EQ(std::string(file["distortion_model"]), c.method == kMethodZhang ? "plumb_bob" : "fov");
            const cv::Mat k = file["camera_matrix"].mat();
            EXPECT_EQ(k.at<double>(0, 0), h.dialog->resultsWindow()->result(c.method).cameraMatrix(0, 0));
        }
    }
    // The chooser opens where the last file went.
    EXPECT_EQ(h.prompts->saveStartPaths.value(0), QString());
    EXPECT_EQ(h.prompts->saveStartPaths.value(1), QString::fromStdString(out.file("zhang.yml")));

    h.prompts->savePath.clear();  // cancelled
    h.prompts->messages.clear();
    h.dialog->resultsWindow()->saveResult(kMethodZhang);
    EXPECT_TRUE(h.prompts->messages.isEmpty());
    destroyImageWindows();
}

TEST(DetectCorners, RunAgainRestoresAClearedMark)
{
    DialogHarness h;
    addPictures(h, {true, true});
    h.dialog->OnDetectCorners();
    h.dialog->m_imageList->setChecked(0, false);
    h.dialog->OnDetectCorners();
    EXPECT_TRUE(h.dialog->m_imageList->isChecked(0));
    destroyImageWindows();
}

// The command-line front end refuses the same values with the same words.
TEST(Refusals, GridsTheDetectorCannotUseAreRefusedWithTheirRule)
{
    const char* const shape = "Grid size should be even x odd or odd x even";
    const char* const tooSmall = "Grid size should be at least 4 squares on each side";
    struct Case {
        const char *rows, *cols;
        const char* message;  // null: accepted
    };
    const Case cases[] = {
        {"6", "8", shape}, {"1", "8", shape}, {"0", "0", shape},     {"3", "3", shape},
        {"2", "9", tooSmall}, {"3", "10", tooSmall}, {"5", "2", tooSmall}, {"5", "8", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rows) + " x " + c.cols);
        DialogHarness h;
        addPictures(h, {true, true});
        h.edit(IDC_GRID_ROWS)->setText(c.rows);
        h.edit(IDC_GRID_COLS)->setText(c.cols);
        const QStringList expected = c.message ? QStringList{c.message} : QStringList{};

        h.dialog->m_liveRunning = true;
        h.dialog->OnDetectCorners();
        EXPECT_EQ(h.prompts->messages, expected);
        EXPECT_EQ(h.dialog->m_liveRunning, c.message != nullptr);
        EXPECT_EQ(h.dialog->m_images[0].found, c.message == nullptr);
        EXPECT_EQ(h.buttonStates(), c.message ? "10000" : "11101");

        h.prompts->messages.clear();
        h.dialog->m_liveRunning = true;
        h.dialog->OnShowPattern();
        EXPECT_EQ(h.prompts->messages, expected);
        EXPECT_EQ(h.dialog->m_liveRunning, c.message != nullptr);
    }
    destroyImageWindows();
}

TEST(Refusals, CellSizesOutsideRealBoardsStopBothCalibrationsBeforeTheyStart)
{
    const char* const badCell = "Cell size should be a number of millimetres from 0.01 to 10000";
    struct Case {
        const char* cell;
        const char* message;  // null: the calibration runs
    };
    // nan does not even read as a number: the field's own prompt says so.
    const Case cases[] = {{"0", badCell},
                          {"-5", badCell},
                          {"nan", "Please enter a number.\nCell Sz(mm) holds \"nan\"."},
                          {"1e18", badCell},
                          {"0.001", badCell},
                          {"26", nullptr}};
    for (const Case& c : cases) {
        for (int mode : {kMethodZhang, kMethodFov}) {
            SCOPED_TRACE(std::string(c.cell) + (mode == kMethodZhang ? " zhang" : " fov"));
            DialogHarness h;
            addPictures(h, {true, true});
            h.dialog->OnDetectCorners();
            h.edit(IDC_CELL_SIZE)->setText(c.cell);
            expectRefusedOrCalibrated(h, mode, c.message);
        }
    }
    destroyImageWindows();
}

TEST(Refusals, CalibrateButtonsSayWhyTheyAreGrey)
{
    DialogHarness h;
    auto hint = [&](int id) { return h.dialog->control(id)->toolTip(); };
    EXPECT_TRUE(hint(IDC_CALIBRATE_ZHANG).contains("at least 2 ticked pictures")) << hint(IDC_CALIBRATE_ZHANG).toStdString();
    addPictures(h, {true, true, false});
    h.dialog->OnDetectCorners();
    EXPECT_EQ(hint(IDC_CALIBRATE_ZHANG), "");
    EXPECT_EQ(hint(IDC_CALIBRATE_FOV), "");

    // The user unticks a found picture: one is left.
    CheckListBox* list = h.dialog->m_imageList;
    list->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(h.buttonStates(), "10001");
    EXPECT_TRUE(hint(IDC_CALIBRATE_FOV).contains("(now 1)")) << hint(IDC_CALIBRATE_FOV).toStdString();
    EXPECT_EQ(hint(IDC_CALIBRATE_ZHANG), hint(IDC_CALIBRATE_FOV));
    destroyImageWindows();
}

TEST(DetectCorners, StopsWhenTheListShrinksDuringItsWait)
{
    DialogHarness h;
    addPictures(h, {true, true, true, true});
    // After the first picture the user removes the last two lines.
    whenWaiting([&] { return h.dialog->m_images[0].found; }, [&] {
        h.dialog->m_imageList->removeLine(3);
        h.dialog->m_imageList->removeLine(2);
    });
    h.dialog->OnDetectCorners();
    EXPECT_TRUE(h.dialog->m_images[1].found);
    EXPECT_FALSE(h.dialog->m_images[2].found);  // its line was gone before its turn
    EXPECT_EQ(h.buttonStates(), "11101");

    // Load Images of another folder inside the wait replaces the set; the
    // detection leaves the new set alone.
    TempDir otherFolder;
    cv::imwrite(otherFolder.file("other.png"), cv::Mat(48, 64, CV_8UC3, cv::Scalar(10, 20, 30)));
    h.prompts->confirmAnswer = true;  // the captures may go
    atWait(1, [&] { h.loadFolder(otherFolder.path()); });
    h.dialog->OnDetectCorners();
    ASSERT_EQ(h.dialog->m_images.size(), 1u);
    EXPECT_FALSE(h.dialog->m_images[0].found);
    EXPECT_EQ(h.buttonStates(), "10000");
    destroyImageWindows();
}

TEST(CalibrateZhang, WritesTheResultTextAndKeepsTheRunFlag)
{
    DialogHarness h;
    addPictures(h, {true, true, true, false});
    h.dialog->OnDetectCorners();
    h.dialog->OnCalibrateZhang();
    const std::string text = h.dialog->resultText();
    EXPECT_EQ(text.rfind("rms = ", 0), 0u) << text;
    for (const char* name : {"fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2"})
        EXPECT_FALSE(field(text, name).empty()) << name;
    EXPECT_NEAR(std::stod(field(text, "fx")), 600.0, 3.0);
    EXPECT_NEAR(std::stod(field(text, "cx")), 319.5, 3.0);
    EXPECT_TRUE(h.dialog->m_calibRunning);
    EXPECT_EQ(h.buttonStates(), "11101");  // disabled while it ran, enabled again
    EXPECT_EQ(h.dialog->m_calibrator.zhangCorners.size(), 3u);

    // With zero distortion every coefficient is exactly zero.
    static_cast<QCheckBox*>(h.dialog->control(IDC_ZERO_DISTORTION))->setChecked(true);
    h.dialog->OnCalibrateZhang();
    for (const char* name : {"k1", "k2", "p1", "p2"})
        EXPECT_EQ(field(h.dialog->resultText(), name), "0.000000") << name;
    destroyImageWindows();
}

// One pose photographed three times calibrates with a small error; the box
// below the result says why the figures cannot be trusted, for either
// method, and says nothing of a set that determines the camera.
TEST(CalibrationWarnings, ShownBelowTheResultTextForAPoorlyDeterminedSet)
{
    DialogHarness h;
    for (int copy = 0; copy < 3; ++copy)
        h.dialog->AppendImage("", boardPicture(0));
    h.setButtonStates("10000");
    h.dialog->OnDetectCorners();
    h.dialog->OnCalibrateZhang();
    EXPECT_EQ(h.dialog->resultText().rfind("rms = ", 0), 0u) << h.dialog->resultText();
    const QString zhang = h.dialog->warningsText();
    EXPECT_TRUE(zhang.startsWith("Warning: only 1 distinct board pose among 3 pictures")) << zhang.toStdString();
    EXPECT_TRUE(zhang.contains("\nWarning: the boards of the 3 pictures all face within 0.0 degrees")) << zhang.toStdString();

    auto steps = std::make_shared<int>(0);
    bool clearedWhileRunning = false;
    setKeySourceForTests([&, steps] {
        if (h.dialog->resultText().find("w = ") == std::string::npos)
            return -1;
        clearedWhileRunning = h.dialog->warningsText().isEmpty();
        if (++*steps == 20)
            h.dialog->OnStop();
        return -1;
    });
    h.dialog->OnCalibrateFov();
    setKeySourceForTests(nullptr);
    EXPECT_TRUE(clearedWhileRunning);
    EXPECT_TRUE(h.dialog->warningsText().startsWith("Warning: only 1 distinct board pose among 3 pictures"))
        << h.dialog->warningsText().toStdString();

    h.dialog->ClearImages();
    EXPECT_TRUE(h.dialog->warningsText().isEmpty());
    addPictures(h, {true, true, true, true});
    h.dialog->OnDetectCorners();
    h.dialog->OnCalibrateZhang();
    EXPECT_EQ(h.dialog->warningsText(), "");
    destroyImageWindows();
}

// Corners belong to the grid they were found with: both methods refuse
// another one, say why on the buttons too, and touch nothing.
TEST(Calibrate, GridChangedAfterDetectionIsRefusedUntilDetectedAgain)
{
    const QString refusal = "Detect Corners again: the grid changed since detection";
    for (int method : {kMethodZhang, kMethodFov}) {
        DialogHarness h;
        addPictures(h, {true, true});
        h.dialog->OnDetectCorners();
        h.edit(IDC_GRID_ROWS)->setText("7");
        EXPECT_TRUE(h.dialog->control(IDC_CALIBRATE_FOV)->toolTip().startsWith(refusal));
        h.dialog->RunCalibration(method);
        ASSERT_EQ(h.prompts->messages.size(), 1) << method;
        EXPECT_TRUE(h.prompts->messages[0].startsWith(refusal)) << h.prompts->messages[0].toStdString();
        EXPECT_TRUE(h.prompts->messages[0].contains("found for 5 x 8 squares, the fields say 7 x 8"));
        EXPECT_EQ(h.dialog->resultText(), "");
        EXPECT_EQ(h.buttonStates(), "11101");

        // Back to the detected grid, the tooltip is gone and the run goes.
        h.edit(IDC_GRID_ROWS)->setText("5");
        EXPECT_EQ(h.dialog->control(IDC_CALIBRATE_FOV)->toolTip(), "");
        if (method == kMethodZhang) {
            h.dialog->RunCalibration(method);
            EXPECT_TRUE(QString::fromStdString(h.dialog->resultText()).startsWith("rms = "));
        }
    }
    destroyImageWindows();
}

TEST(CalibrateZhang, TooFewLinesOrUsablePicturesChangeNothingVisible)
{
    DialogHarness one;
    addPictures(one, {true});
    one.dialog->OnDetectCorners();
    one.dialog->OnCalibrateZhang();
    EXPECT_FALSE(one.dialog->m_calibRunning);  // one line: not even the flag
    EXPECT_EQ(one.dialog->resultText(), "");

    DialogHarness three;
    addPictures(three, {true, false, false});
    three.dialog->OnDetectCorners();
    const std::string before = three.buttonStates();
    three.dialog->OnCalibrateFov();
    EXPECT_TRUE(three.dialog->m_calibRunning);
    EXPECT_EQ(three.dialog->resultText(), "");
    EXPECT_EQ(three.buttonStates(), before);
    destroyImageWindows();
}

TEST(CalibrateFov, StopEndsTheLoopWithOrWithoutTheDisplayWindow)
{
    for (bool closeWindowFirst : {false, true}) {
        DialogHarness h;
        addPictures(h, {true, true, true});
        h.dialog->OnDetectCorners();
        if (closeWindowFirst)
            destroyImageWindows();
        bool stopWasEnabled = false;
        whenWaiting([&] { return !h.dialog->resultText().empty(); }, [&] {
            stopWasEnabled = h.button(IDC_STOP)->isEnabled() && !h.button(IDC_CALIBRATE_FOV)->isEnabled();
            QTest::mouseClick(h.button(IDC_STOP), Qt::LeftButton);
        });
        h.dialog->OnCalibrateFov();
        EXPECT_TRUE(stopWasEnabled);
        EXPECT_FALSE(h.dialog->m_calibRunning);
        EXPECT_EQ(h.buttonStates(), "11101");
        const std::string text = h.dialog->resultText();
        EXPECT_EQ(text.rfind("rms = ", 0), 0u) << text;
        EXPECT_FALSE(field(text, "w").empty()) << text;
        EXPECT_EQ(h.dialog->m_calibrator.gridImages.size(), 3u);
        EXPECT_EQ(imageWindowExists(), !closeWindowFirst);
    }
    destroyImageWindows();
}

TEST(CalibrateFov, ZeroDistortionShowsWExactlyZeroAndCancelEndsTheLoop)
{
    DialogHarness h;
    addPictures(h, {true, true});
    h.dialog->OnDetectCorners();
    static_cast<QCheckBox*>(h.dialog->control(IDC_ZERO_DISTORTION))->setChecked(true);
    std::vector<std::string> wSeen;
    auto steps = std::make_shared<int>(0);
    setKeySourceForTests([&, steps] {
        if (h.dialog->resultText().empty())
            return -1;  // the grids are still being built
        wSeen.push_back(field(h.dialog->resultText(), "w"));
        if (++*steps == 4) {
            h.prompts->confirmAnswer = true;  // Quit: the captures and the result go
            h.dialog->OnCancel();
        }
        return -1;
    });
    h.dialog->OnCalibrateFov();
    setKeySourceForTests(nullptr);
    EXPECT_EQ(wSeen, std::vector<std::string>(4, "0.000000"));
    EXPECT_FALSE(h.dialog->m_calibRunning);
    EXPECT_TRUE(h.button(IDC_CALIBRATE_ZHANG)->isEnabled());
    EXPECT_TRUE(h.button(IDC_CALIBRATE_FOV)->isEnabled());
}

TEST(CalibrateFov, OkCancelAndLoadImagesEndTheLoopToo)
{
    TempDir otherFolder;
    cv::imwrite(otherFolder.file("other.png"), boardPicture(0));
    const std::vector<std::pair<const char*, std::function<void(DialogHarness&)>>> enders = {
        {"OK", [](DialogHarness& h) { h.dialog->OnOK(); }},
        {"Cancel", [](DialogHarness& h) { h.dialog->OnCancel(); }},
        {"Load Images", [&](DialogHarness& h) { h.loadFolder(otherFolder.path()); }},
    };
    for (const auto& ender : enders) {
        const char* name = ender.first;
        const auto& end = ender.second;
        DialogHarness h;
        addPictures(h, {true, true});
        h.dialog->OnDetectCorners();
        h.prompts->confirmAnswer = true;  // asked about the captures and the result: Quit
        whenWaiting([&] { return !h.dialog->resultText().empty(); }, [&] { end(h); });
        h.dialog->OnCalibrateFov();  // returns only when the loop has ended
        EXPECT_FALSE(h.dialog->m_calibRunning) << name;
        EXPECT_TRUE(h.button(IDC_CALIBRATE_FOV)->isEnabled()) << name;
        if (std::string(name) == "Load Images") {
            // The new set starts clean: the loop's last result does not come back.
            EXPECT_EQ(h.dialog->resultText(), "");
            EXPECT_EQ(h.dialog->warningsText(), "");
            EXPECT_TRUE(!h.dialog->resultsWindow() || !h.dialog->resultsWindow()->result(kMethodFov).valid());
        }
    }
    destroyImageWindows();
}

namespace {

// One line of a picture-size case: a 640 x 480 board or blank paper, shrunk
// to half size when small, ticked or not after detection.
struct SizedPicture {
    bool board;
    bool small;
    bool ticked;
};

void addSizedPictures(DialogHarness& h, const std::vector<SizedPicture>& pictures)
{
    for (size_t i = 0; i < pictures.size(); ++i) {
        cv::Mat picture = boardPicture(static_cast<int>(i), pictures[i].board);
        if (pictures[i].small)
            cv::resize(picture, picture, cv::Size(320, 240), 0, 0, cv::INTER_AREA);
        h.dialog->AppendImage("", picture);
    }
    h.setButtonStates("10000");
    h.dialog->OnDetectCorners();
    for (size_t i = 0; i < pictures.size(); ++i)
        if (!pictures[i].ticked)
            h.dialog->m_imageList->setChecked(static_cast<int>(i), false);
}

}  // namespace

// The first picture sets the calibration size whatever its state; only the
// pictures the calibration would use are held against it.
TEST(Refusals, PicturesOfAnotherSizeThanTheFirstStopBothCalibrations)
{
    const SizedPicture board{true, false, true}, smallBlank{false, true, true}, smallBoard{true, true, true},
        smallBoardUnticked{true, true, false};
    struct Case {
        const char* name;
        std::vector<SizedPicture> pictures;
        const char* message;  // null: the calibration runs
    };
    const Case cases[] = {
        {"small blank first", {smallBlank, board, board, board},
         "Pictures of different sizes: 320 x 240 (first picture), 640 x 480 (3 pictures). "
         "Calibrating needs one size."},
        {"small board last", {board, board, smallBoard},
         "Pictures of different sizes: 640 x 480 (first picture; 2 pictures), 320 x 240 (1 picture). "
         "Calibrating needs one size."},
        {"small board unticked", {board, board, smallBoardUnticked}, nullptr},
        {"small blank last", {board, board, smallBlank}, nullptr},
        {"one size", {board, board, board}, nullptr},
    };
    for (const Case& c : cases) {
        for (int mode : {kMethodZhang, kMethodFov}) {
            SCOPED_TRACE(std::string(c.name) + (mode == kMethodZhang ? " zhang" : " fov"));
            DialogHarness h;
            addSizedPictures(h, c.pictures);
            // The half-size board must be found, or the case tests nothing.
            for (size_t i = 0; i < c.pictures.size(); ++i)
                ASSERT_EQ(h.dialog->m_images[i].found, c.pictures[i].board) << i;
            expectRefusedOrCalibrated(h, mode, c.message);
            if (!c.message) {
                EXPECT_EQ(h.dialog->m_calibrator.imageWidth, c.pictures[0].small ? 320 : 640);
            }
        }
    }
    destroyImageWindows();
}

// Closing asks first when captures or the calibration shown are unsaved, and
// only then; Cancel, the default answer, keeps everything running.
TEST(MainDialog, ClosingAsksBeforeUnsavedWorkIsLost)
{
    TempDir loaded, saved;
    cv::imwrite(loaded.file("a.png"), boardPicture(0));
    cv::imwrite(loaded.file("b.png"), boardPicture(1));
    {
        DialogHarness h;  // loaded pictures are on disk already
        h.dialog->show();
        h.loadFolder(loaded.path());
        h.dialog->OnCancel();
        EXPECT_TRUE(h.prompts->questions.isEmpty());
        EXPECT_FALSE(h.dialog->isVisible());
    }
    {
        DialogHarness h;
        h.dialog->show();
        addPictures(h, {true, true, false});
        h.dialog->m_imageList->selectLine(2);
        h.dialog->OnListDblClk();  // a removed capture is not missed
        h.dialog->OnOK();
        ASSERT_EQ(h.prompts->questions.size(), 1);
        EXPECT_EQ(h.prompts->questionButtons[0], "&Quit");
        const QString question = h.prompts->questions[0];
        EXPECT_TRUE(question.contains("2 pictures captured from the camera have not been saved (image0.png, "
                                      "image1.png)")) << question.toStdString();
        EXPECT_FALSE(question.contains("calibration"));
        EXPECT_TRUE(h.dialog->isVisible());

        // Saved, they are safe; a calibration on screen is the next thing to lose.
        h.dialog->OnDetectCorners();
        h.prompts->folders.push_back(QString::fromStdString(saved.path()));
        h.dialog->OnSaveImages();
        h.dialog->OnCalibrateZhang();
        h.dialog->OnCancel();
        ASSERT_EQ(h.prompts->questions.size(), 2);
        EXPECT_EQ(h.prompts->questions[1],
                  "Quit and lose this work?\n\nThe Zhang calibration in the result box has not been saved; "
                  "Save Calibration... keeps it.");
        EXPECT_TRUE(h.dialog->isVisible());

        h.prompts->savePath = QString::fromStdString(saved.file("camera.yml"));
        h.dialog->OnSaveCalibration();
        h.dialog->OnOK();
        EXPECT_EQ(h.prompts->questions.size(), 2);
        EXPECT_FALSE(h.dialog->isVisible());
    }
    {
        // Loading a folder replaces the set: unsaved captures are asked for
        // first, and Cancel keeps them.
        DialogHarness h;
        addPictures(h, {true});
        h.loadFolder(loaded.path());
        ASSERT_EQ(h.prompts->questions.size(), 1);
        EXPECT_TRUE(h.prompts->questions[0].startsWith("Replace the pictures in the list with those of"));
        EXPECT_TRUE(h.prompts->questions[0].contains("1 picture captured from the camera has not been saved"));
        EXPECT_EQ(h.prompts->questionButtons[0], "&Replace");
        EXPECT_EQ(h.dialog->m_imageList->lineCount(), 1);
        EXPECT_EQ(h.dialog->m_imageList->item(0)->text(), "image0.png");
        h.prompts->confirmAnswer = true;
        h.loadFolder(loaded.path());
        EXPECT_EQ(h.dialog->m_imageList->lineCount(), 2);
        EXPECT_EQ(h.dialog->m_imageList->item(0)->text(), "a.png");
    }
    destroyImageWindows();
}

// While the FOV loop runs, the commands that would run inside its wait and
// hold it (or detect under it) are grey; they come back when it ends.
TEST(CalibrateFov, CommandsThatWouldTangleAreGreyWhileTheLoopRuns)
{
    DialogHarness h;
    addPictures(h, {true, true});
    h.dialog->OnDetectCorners();
    const int ids[] = {IDC_DETECT_CORNERS, IDC_LIVE_CAM, IDC_CALIBRATE_ZHANG, IDC_CALIBRATE_FOV, IDC_CALIBRATE_LENS};
    std::vector<bool> meanwhile;
    whenWaiting([&] { return !h.dialog->resultText().empty(); }, [&] {
        for (int id : ids)
            meanwhile.push_back(h.dialog->control(id)->isEnabled());
        // A tick changed meanwhile does not bring the calibrations back early.
        h.dialog->m_imageList->item(0)->setCheckState(Qt::Unchecked);
        h.dialog->m_imageList->item(0)->setCheckState(Qt::Checked);
        meanwhile.push_back(h.dialog->control(IDC_CALIBRATE_ZHANG)->isEnabled());
        h.dialog->OnStop();
    });
    h.dialog->OnCalibrateFov();
    EXPECT_EQ(meanwhile, std::vector<bool>(6, false));
    for (int id : ids)
        EXPECT_TRUE(h.dialog->control(id)->isEnabled()) << id;
    destroyImageWindows();
}

// "Reject outliers" leaves dust on a board out of both fits, and what the
// result can be trusted for arrives from the worker into the warnings box
// and the Results window, for the parameters the window shows.
TEST(CalibrationTrust, RejectOutliersAndTheTrustReachTheWindow)
{
    const ChessboardTarget target;
    const std::vector<cv::Affine3d> poses = boardViewingPoses(target, 8, 600.0, cv::Size(640, 480), 7);
    RenderOptions options;
    options.blurSigma = 0.6;
    DialogHarness h;
    for (size_t view = 0; view < poses.size(); ++view) {
        ChessboardPicture picture = renderChessboard(target, pinholeLens(600, 600, 319.5, 239.5), poses[view], options);
        if (view == 2)  // dust beside one inner corner
            cv::circle(picture.picture,
                       cv::Point(cvRound((picture.corners[9].x + 1.2) * 16), cvRound((picture.corners[9].y + 0.9) * 16)),
                       20, cv::Scalar::all(30), cv::FILLED, cv::LINE_AA, 4);
        h.dialog->AppendImage("", picture.picture);
    }
    h.setButtonStates("10000");
    h.dialog->OnDetectCorners();
    auto* box = static_cast<QCheckBox*>(h.dialog->control(IDC_REJECT_OUTLIERS));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "Reject outliers");
    EXPECT_FALSE(box->isChecked());

    // Until the worker's trust is of the result the window shows.
    const auto assessed = [&](int method) {
        return QTest::qWaitFor(
            [&] {
                return h.dialog->resultsWindow() &&
                       h.dialog->assessedParameters(method) == h.dialog->resultsWindow()->result(method).parameters;
            },
            120000);
    };
    for (bool reject : {false, true}) {
        SCOPED_TRACE(reject ? "rejecting" : "keeping every corner");
        box->setChecked(reject);
        h.dialog->OnCalibrateZhang();
        ASSERT_TRUE(assessed(kMethodZhang));
        CResultsWindow* results = h.dialog->resultsWindow();
        ASSERT_TRUE(results);
        const CalibrationResult& result = results->result(kMethodZhang);
        EXPECT_EQ(results->trust(kMethodZhang).uncertainty.worst, h.dialog->assessedTrust(kMethodZhang).uncertainty.worst);
        EXPECT_TRUE(results->trust(kMethodZhang).uncertainty.valid());
        EXPECT_TRUE(results->trust(kMethodZhang).crossValidation.valid());
        const std::vector<bool>& marks = result.views[2].outlier;
        EXPECT_EQ(outlierCount(result) > 0, reject);
        if (reject) {
            ASSERT_EQ(marks.size(), result.views[2].measured.size());
            EXPECT_TRUE(marks[9]);
        }
        // The box below the result holds the result's warnings, then its trust's.
        std::vector<std::string> warnings = calibrationWarnings(result);
        const std::vector<std::string>& trustSays = h.dialog->assessedTrust(kMethodZhang).warnings;
        warnings.insert(warnings.end(), trustSays.begin(), trustSays.end());
        QStringList lines;
        for (const std::string& warning : warnings)
            lines << "Warning: " + QString::fromStdString(warning);
        EXPECT_EQ(h.dialog->warningsText(), lines.join('\n'));
    }

    // FOV: the trust is worked out once the loop settles, while it waits for Stop.
    whenWaiting([&] { return !h.dialog->assessedParameters(kMethodFov).empty(); },
                [&] { QTest::mouseClick(h.button(IDC_STOP), Qt::LeftButton); });
    h.dialog->OnCalibrateFov();
    ASSERT_FALSE(h.dialog->assessedParameters(kMethodFov).empty());
    const CalibrationResult& fov = h.dialog->resultsWindow()->result(kMethodFov);
    EXPECT_EQ(fov.parameters, h.dialog->assessedParameters(kMethodFov));
    EXPECT_TRUE(h.dialog->resultsWindow()->trust(kMethodFov).uncertainty.valid());
    EXPECT_GE(outlierCount(fov), 1);
    destroyImageWindows();
}

namespace {

// The lens row as a person uses it: the model chosen in its list, then its
// Calibrate clicked.
void calibrateLens(DialogHarness& h, int method)
{
    auto* chooser = static_cast<QComboBox*>(h.dialog->control(IDC_LENS_METHOD));
    chooser->setCurrentIndex(chooser->findText(QString::fromUtf8(methodTitle(method))));
    ASSERT_EQ(h.dialog->chosenLensMethod(), method);
    QTest::mouseClick(h.button(IDC_CALIBRATE_LENS), Qt::LeftButton);
}

// Every change of a watched widget's enabled state, in order: a fit can end
// before the window first waits for it, so what the commands were meanwhile
// is read from their changes.
class EnabledChanges : public QObject {
public:
    explicit EnabledChanges(const std::vector<QWidget*>& widgets)
    {
        for (QWidget* widget : widgets)
            widget->installEventFilter(this);
    }
    std::vector<bool> of(QWidget* widget) const
    {
        std::vector<bool> states;
        for (const auto& [changed, enabled] : seen)
            if (changed == widget)
                states.push_back(enabled);
        return states;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange)
            seen.emplace_back(watched, static_cast<QWidget*>(watched)->isEnabled());
        return false;
    }

private:
    std::vector<std::pair<QObject*, bool>> seen;
};

// The names of the result text's lines after "rms", and whether every value is a finite number.
std::vector<std::string> resultNames(const std::string& text, bool& finite)
{
    std::vector<std::string> names;
    finite = true;
    size_t start = 0;
    for (size_t end = 0; end != std::string::npos; start = end + 2) {
        end = text.find("\r\n", start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t equals = line.find(" = ");
        if (equals == std::string::npos)
            return {};
        if (!names.empty() || line.compare(0, equals, "rms") != 0)
            names.push_back(line.substr(0, equals));
        char* rest = nullptr;
        const double value = std::strtod(line.c_str() + equals + 3, &rest);
        finite = finite && *rest == '\0' && std::isfinite(value);
    }
    return names;
}

}  // namespace

// The rational and fisheye models are fitted through the lens row as Zhang's
// is through its button: grey commands meanwhile, the result text with a
// line per parameter, the distortion held at exactly 0 by Use Zero
// Distortion, the result in the Results window, the unsaved-work question
// naming the method, and a save of the model.
TEST(CalibrateLens, RationalAndFisheyeReachTheResultBoxAndTheResultsWindow)
{
    struct Case {
        int method;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {kMethodRational, {"fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2", "k3", "k4", "k5", "k6"}},
        {kMethodFisheye, {"fx", "fy", "cx", "cy", "k1", "k2", "k3", "k4"}},
    };
    TempDir out;
    for (const Case& c : cases) {
        const QString title = QString::fromUtf8(methodTitle(c.method));
        for (bool zero : {false, true}) {
            SCOPED_TRACE(title.toStdString() + (zero ? ", zero distortion" : ""));
            DialogHarness h;
            addPictures(h, {true, true, true, true, false});
            h.dialog->OnDetectCorners();
            static_cast<QCheckBox*>(h.dialog->control(IDC_ZERO_DISTORTION))->setChecked(zero);
            const std::vector<QWidget*> calibrates = {h.dialog->control(IDC_CALIBRATE_ZHANG),
                                                      h.dialog->control(IDC_CALIBRATE_FOV),
                                                      h.dialog->control(IDC_CALIBRATE_LENS)};
            EnabledChanges changes(calibrates);
            calibrateLens(h, c.method);
            for (QWidget* command : calibrates)  // grey while it ran, then back
                EXPECT_EQ(changes.of(command), (std::vector<bool>{false, true})) << command->objectName().toStdString();
            EXPECT_EQ(h.dialog->statusText(), title + ": done");

            // The pinhole truth of the rendered pictures: fx 600, centre (319.5,
            // 239.5). A fisheye held without distortion is the equidistant lens,
            // which no pinhole is.
            const std::string text = h.dialog->resultText();
            bool finite = false;
            EXPECT_EQ(resultNames(text, finite), c.names) << text;
            EXPECT_TRUE(finite) << text;
            if (!(zero && c.method == kMethodFisheye)) {
                EXPECT_NEAR(std::stod(field(text, "fx")), 600.0, 3.0);
                EXPECT_NEAR(std::stod(field(text, "cy")), 239.5, 3.0);
            }
            for (size_t k = 4; zero && k < c.names.size(); ++k)
                EXPECT_EQ(field(text, c.names[k]), "0.000000") << c.names[k];

            CResultsWindow* results = h.dialog->resultsWindow();
            ASSERT_NE(results, nullptr);
            EXPECT_EQ(results->shownMethod(), c.method);
            const CalibrationResult& result = results->result(c.method);
            ASSERT_EQ(result.parameterNames, c.names);
            for (size_t k = 0; k < c.names.size(); ++k)
                EXPECT_EQ(field(text, c.names[k]), QString::number(result.parameters[k], 'f', 6).toStdString())
                    << c.names[k];

            // The pictures are unsaved captures too.
            h.dialog->OnCancel();
            ASSERT_EQ(h.prompts->questions.size(), 1);
            EXPECT_TRUE(h.prompts->questions[0].contains("The " + title +
                                                          " calibration in the result box has not been saved"))
                << h.prompts->questions[0].toStdString();

            if (!zero) {
                const std::string file = out.file(methodName(c.method) + std::string(".yml"));
                h.prompts->savePath = QString::fromStdString(file);
                results->saveResult(c.method);
                EXPECT_TRUE(h.prompts->messages.isEmpty()) << h.prompts->messages.join("|").toStdString();
                cv::FileStorage saved(file, cv::FileStorage::READ);
                ASSERT_TRUE(saved.isOpened());
                EXPECT_EQ(saved["camera_matrix"].mat().at<double>(0, 0), result.parameters[0]);
                h.dialog->OnOK();  // saved: only the captures are asked for
                ASSERT_EQ(h.prompts->questions.size(), 2);
                EXPECT_FALSE(h.prompts->questions[1].contains("calibration")) << h.prompts->questions[1].toStdString();
            }
        }
    }
    destroyImageWindows();
}

// The lens row refuses what Calibrate (Zhang) refuses, in the same words,
// before the calibrator or the result box is touched.
TEST(CalibrateLens, RefusesWhatCalibrateZhangRefusesInTheSameWords)
{
    const SizedPicture board{true, false, true}, smallBoard{true, true, true};
    struct Case {
        const char* name;
        std::vector<SizedPicture> pictures;
        std::function<void(DialogHarness&)> fault;
    };
    const Case cases[] = {
        {"cell size 0", {board, board, board}, [](DialogHarness& h) { h.edit(IDC_CELL_SIZE)->setText("0"); }},
        {"grid changed", {board, board, board}, [](DialogHarness& h) { h.edit(IDC_GRID_ROWS)->setText("7"); }},
        {"another size", {board, board, board, smallBoard}, [](DialogHarness&) {}},
    };
    for (const Case& c : cases) {
        QStringList zhangSays;
        for (int method : {kMethodZhang, kMethodRational, kMethodFisheye}) {
            SCOPED_TRACE(std::string(c.name) + ", " + methodTitle(method));
            DialogHarness h;
            addSizedPictures(h, c.pictures);
            c.fault(h);
            h.dialog->setResultText("earlier result");
            if (method == kMethodZhang)
                QTest::mouseClick(h.button(IDC_CALIBRATE_ZHANG), Qt::LeftButton);
            else
                calibrateLens(h, method);
            if (method == kMethodZhang)
                zhangSays = h.prompts->messages;
            ASSERT_EQ(h.prompts->messages.size(), 1);
            EXPECT_EQ(h.prompts->messages, zhangSays);
            EXPECT_EQ(h.dialog->resultText(), "earlier result");
            EXPECT_TRUE(h.dialog->m_calibrator.zhangCorners.empty());
            EXPECT_EQ(h.buttonStates(), "11101");
            EXPECT_TRUE(h.button(IDC_CALIBRATE_LENS)->isEnabled());
        }
    }
    destroyImageWindows();
}

// A picture the fisheye fit cannot use is left out of it and named in the
// warnings box; the fit goes on with the rest, the Results window has no bar
// for it, and a bar still finds its own line of the list. With too few left
// the fit fails, and says why there too.
TEST(CalibrateLens, AFisheyePictureLeftOutIsNamedInTheWarnings)
{
    DialogHarness h;
    addPictures(h, std::vector<bool>(6, true));
    h.dialog->OnDetectCorners();
    // Corners on one line: no board pose explains them.
    std::vector<cv::Point2f>& corners = h.dialog->m_images[2].corners;
    for (size_t k = 0; k < corners.size(); ++k)
        corners[k] = cv::Point2f(100.0f + 10.0f * k, 100.0f + 5.0f * k);
    calibrateLens(h, kMethodFisheye);
    EXPECT_EQ(h.dialog->statusText(), "Fisheye: done");
    EXPECT_EQ(h.dialog->resultText().rfind("rms = ", 0), 0u) << h.dialog->resultText();
    const QString warnings = h.dialog->warningsText();
    EXPECT_TRUE(warnings.startsWith("Warning: image2.png was left out")) << warnings.toStdString();
    EXPECT_EQ(warnings.count("was left out"), 1) << warnings.toStdString();

    const CalibrationResult& result = h.dialog->resultsWindow()->result(kMethodFisheye);
    ASSERT_EQ(result.views.size(), 6u);
    std::vector<std::string> bars;
    for (const ErrorBar& bar : errorBarsOf(result))
        bars.push_back(bar.name);
    EXPECT_EQ(bars, (std::vector<std::string>{"image0.png", "image1.png", "image3.png", "image4.png", "image5.png"}));
    // The third bar is view 3.
    const cv::Mat shown = h.dialog->resultsWindow()->selectView(kMethodFisheye, errorBarsOf(result)[2].viewIndex);
    EXPECT_EQ(h.dialog->m_imageList->selectedLine(), 3);
    EXPECT_EQ(shown.data, h.dialog->m_images[3].picture.data);

    // Too few usable pictures left: the fit fails, and the box says why.
    for (int line : {3, 4, 5})
        h.dialog->m_imageList->setChecked(line, false);
    calibrateLens(h, kMethodFisheye);
    EXPECT_EQ(h.dialog->statusText(), "Fisheye: failed");
    EXPECT_EQ(h.dialog->resultText(), "failed!");
    const QString failure = h.dialog->warningsText();
    EXPECT_TRUE(failure.startsWith("Warning: image2.png was left out")) << failure.toStdString();
    EXPECT_GE(failure.count("Warning: "), 2) << failure.toStdString();
    EXPECT_FALSE(h.dialog->resultsWindow()->result(kMethodFisheye).valid());
    destroyImageWindows();
}
