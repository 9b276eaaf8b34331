#pragma once

#include "app/CheckListBox.h"
#include "app/DialogUnits.h"
#include "app/UnsavedWork.h"
#include "capture/CaptureGuide.h"
#include "capture/Detection.h"
#include "fit/Calibrator.h"
#include "imageset/ImageEntry.h"
#include "platform/EventPump.h"
#include "platform/Prompts.h"
#include "platform/WorkerPool.h"
#include "results/CalibrationResult.h"
#include "session/CalibrationSession.h"
#include "trust/CalibrationTrust.h"

#include <QDialog>

#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CResultsWindow;
class LiveSource;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The main window: a shell whose commands follow the workflow of loading,
// detecting and calibrating; the computations live in the folders below
// app/ (README, Layout).
// Members are public, as in a framework dialog, so that tests can drive them.
class COrvelleDlg : public QDialog {
    Q_OBJECT
public:
    // prompts: the message boxes and folder chooser; null means the real ones.
    explicit COrvelleDlg(std::unique_ptr<Prompts> prompts = nullptr, QWidget* parent = nullptr);
    ~COrvelleDlg() override;

    QWidget* control(int id) const;
    // Pixels per dialog unit for the font the dialog chose.
    const DialogUnits& dialogUnits() const { return m_units; }
    // The result box's text as the program wrote it, with "\r\n" line breaks.
    const std::string& resultText() const { return m_resultText; }
    QString warningsText() const;
    void setResultText(const std::string& text);
    // calibrationWarnings of result, then, once worked out for the same
    // parameters, what its trust says.
    void showWarnings(const CalibrationResult& result);
    // Whether "Reject outliers" is ticked.
    bool rejectOutliersOn() const;

    // Copies controls to members (save) or members to controls. A rejected
    // field prompts, gets the focus, and stops the exchange there.
    bool updateData(bool save = true);

    void AppendImage(const std::string& name, const cv::Mat& picture);
    void ClearImages();
    void ShowImage(const cv::Mat& picture);
    void PlaceImageWindow();
    void LoadSettings();
    void RunCalibration(int mode);

    bool m_liveRunning = false;
    bool m_calibRunning = false;
    CheckListBox* m_imageList = nullptr;
    std::vector<ImageEntry> m_images;
    QPlainTextEdit* m_resultEdit = nullptr;
    QPlainTextEdit* m_warningsEdit = nullptr;  // what makes the last result poorly determined
    int m_gridRows = 5;
    int m_gridCols = 8;
    double m_cellSizeMm = 26.0;
    int m_zeroDistortion = 0;
    QFrame* m_listFrame = nullptr;
    Calibrator m_calibrator;
    // Opens the live view's camera; tests put a scripted source here.
    std::function<std::unique_ptr<LiveSource>()> m_openLiveSource;
    // The heavy library calls run here, off the window's thread, so that the
    // window keeps painting and answering whatever one picture costs.
    std::unique_ptr<WorkerPool> m_workers;
    // The detector Detect Corners runs on the workers; tests put a slow one here.
    std::function<CornerDetection(const cv::Mat&, int, int)> m_detect;

    // The status row's text, as shown.
    QString statusText() const;
    // The Results window; null until it is first opened or a result arrives.
    CResultsWindow* resultsWindow() const { return m_resultsWindow; }
    // The latest trust worked out for each method, and the parameters of the
    // result it is of (empty until one arrives). Any other id reads Zhang's.
    const CalibrationTrust& assessedTrust(int method) const { return m_session.assessedTrust(method); }
    const std::vector<double>& assessedParameters(int method) const { return m_session.assessedParameters(method); }
    // The lens model the Calibrate button fits: one of lensRowMethods().
    int chosenLensMethod() const;
    void setChosenLensMethod(int method);
    // Work still running on the workers is left to end on its own when the
    // dialog goes: the program is ending.
    void abandonBackgroundWork();
    // What closing now would lose: unsaved captures and an unsaved calibration.
    UnsavedWork unsavedWork() const;

public slots:
    void OnLiveCam();
    void OnLoadImages();
    void OnShowPattern();
    void OnDetectCorners();
    void OnCalibrateZhang();
    void OnCalibrateFov();
    void OnCalibrateLens();
    void OnStop();
    void OnSaveImages();
    void OnSaveSettings();
    void OnZeroDistortion();
    void OnListSelChange();
    void OnListDblClk();
    void OnListCheckChange();
    void OnOK();
    void OnCancel();
    void OnAbout();
    void OnResults();
    void OnSaveCalibration();
    void OnOpenVideo();
    void OnSaveBoard();

    void accept() override;
    void reject() override;

protected:
    void moveEvent(QMoveEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void buildControls();
    void enableControl(int id, bool enabled);
    // The entry that list line position names, or null when the line or its
    // entry does not exist. Valid only until the next wait.
    ImageEntry* entryAt(int position);
    // Lines with a check mark, and those among them whose picture has corners.
    void countTicked(int& checked, int& usable);
    // The calibrate buttons say why they are grey while fewer than two ticked
    // pictures have corners.
    void refreshCalibrateHint();
    void enableCalibrateByTicks();
    // The three calibrate commands follow one enabling rule.
    void setCalibrateCommandsEnabled(bool enabled);
    // Lets the window run, a few milliseconds at a time, until ready() holds;
    // false as soon as abandoned() holds instead.
    template <class Ready, class Abandoned>
    bool pumpUntil(Ready ready, Abandoned abandoned)
    {
        for (;;) {
            if (abandoned())
                return false;
            if (ready())
                return true;
            waitKeyPumped(kPollMs);
        }
    }
    // How long the window waits for its workers between two looks at its
    // events: far below what a person notices, and a Stop click is seen this fast.
    static constexpr int kPollMs = 5;
    // The status row: a short text, done of total on the bar (total 0:
    // empty), and the whole sentence as the text's tooltip (empty: the text).
    void setStatus(const QString& text, int done = 0, int total = 0, const QString& detail = QString());
    // Stop stays enabled while an FOV loop runs, whatever ends in between.
    void restoreStopButton();
    void showMessage(const QString& text);
    // OK and Cancel: ask first when work would be lost, then close with
    // outcome (QDialog::Accepted or Rejected).
    void endDialog(int outcome);
    // True when nothing would be lost, or the user chose to lose it by
    // answering the question (lead) with acceptLabel.
    bool mayDiscardWork(const QString& lead = QStringLiteral("Quit and lose this work?"),
                        const QString& acceptLabel = QStringLiteral("&Quit"));
    // The commands that would tangle with a detection or an FOV loop (Detect
    // Corners, the calibrations and Live Cam) stay grey while one runs; what the
    // enabling rules ask for meanwhile is kept and applied when it ends.
    void setCommandEnabled(int id, bool enabled);
    void beginBusy();
    void endBusy();
    // Why the ticked corners cannot be calibrated with the grid in the fields;
    // empty when they can.
    QString tickedGridRefusal(int gridRows, int gridCols);
    bool exchangeFailed(QLineEdit* field, const char* prompt);
    // Runs a command so that no exception reaches the event loop, which would
    // end the program.
    template <class Command>
    void guarded(const char* name, Command&& command)
    {
        try {
            command();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "orvelle: %s failed: %s\n", name, error.what());
        }
    }

    // The live view of a camera or a video: each frame judged, shown with
    // the overlay, and captured with the space bar or, with auto-capture on,
    // when it is good. False once the picture window was closed.
    struct LiveSession;
    bool showLiveFrame(LiveSession& session, const cv::Mat& clean, const BoardSighting& sighting, double seconds,
                       const std::string& captureName, int keyWaitMs);
    void startLiveView(bool autoCapture);
    void captureShownFrame(LiveSession& session);
    void keepHeldFrame(LiveSession& session);
    void addCapture(LiveSession& session, const cv::Mat& clean, const std::string& captureName, double seconds);
    bool listHasName(const std::string& name) const;
    void onLiveKey(LiveSession& session, int key);
    // Lets the window run until judged() holds; false once the view was
    // ended meanwhile. The space bar meanwhile captures the frame on screen.
    bool waitWhileJudged(LiveSession& session, const std::function<bool()>& judged);
    void liveGrid(int& rows, int& cols) const;
    bool autoCaptureOn() const;
    void setAutoCapture(bool on);
    // The box pictures are shown in: 960 x 720, or less where the screen
    // beside the dialog has less room.
    cv::Size pictureBox() const;

    std::unique_ptr<Prompts> m_prompts;
    std::map<int, QWidget*> m_controls;
    QLineEdit* m_rowsEdit = nullptr;
    QLineEdit* m_colsEdit = nullptr;
    QLineEdit* m_cellEdit = nullptr;
    QCheckBox* m_zeroCheck = nullptr;
    QComboBox* m_lensChooser = nullptr;
    std::string m_resultText;
    DialogUnits m_units;
    // Where each folder chooser opens: the folder chosen last with it.
    QString m_lastLoadFolder;
    QString m_lastSaveFolder;
    QString m_lastVideoPath;
    QString m_lastBoardPath;
    // The field the last data exchange stopped at, which has already prompted.
    QLineEdit* m_rejectedField = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    // The detection running, which Stop cancels; null when none. Only one
    // runs at a time.
    OrderedResults<CornerDetection>* m_detection = nullptr;
    // The calibration between commands: runs, Stop, results, trust, what is
    // unsaved. The window reads fields into it and shows what it holds.
    CalibrationSession m_session{m_calibrator};
    CResultsWindow* m_resultsWindow = nullptr;
    CResultsWindow* ensureResultsWindow();
    // newRun: the first result of a calibration command, which the Results window shows.
    void publishResult(const CalibrationResult& result, const std::vector<int>& entries, bool newRun);
    // The entry index and list text of every line of views, in order.
    cv::Mat selectResultView(int method, int viewIndex);
    // A corner method's fit of the calibrator as prepared, on a worker, then
    // its result in the result box, the warnings box and the Results window;
    // nothing once stillCurrent() turns false during the wait.
    void fitCornerMethod(int method, const CalibrationViews& views, const RunTicket& ticket);
    // The FOV loop over views until Stop, the window kept answering.
    void runFovLoop(const CalibrationViews& views, const RunTicket& ticket);
    // Asks where and in which format, then writes the method's latest result.
    void saveCalibration(int method);
    QString m_lastCalibrationPath;
    unsigned m_loadRuns = 0;
    int m_busyDepth = 0;
    std::map<int, bool> m_wantedWhileBusy;

    // How far each method's latest result can be trusted is worked out on a
    // worker (cross-validation fits the halves again): state is a private
    // copy of what produced result. The session drops what ends too late.
    void assessInBackground(std::shared_ptr<Calibrator> state, const CalibrationResult& result);
    // The result the warnings box speaks of.
    CalibrationResult m_warnedResult;
};
