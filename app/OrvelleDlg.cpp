#include "app/OrvelleDlg.h"

#include "app/AboutDlg.h"
#include "app/ResultsWindow.h"
#include "app/Settings.h"
#include "app/WindowPlacement.h"
#include "capture/Detection.h"
#include "export/CalibrationExport.h"
#include "imageset/ImageSet.h"
#include "imageset/ImageWindow.h"
#include "imageset/LiveCapture.h"
#include "platform/CFormat.h"
#include "platform/EventPump.h"
#include "platform/ScopeExit.h"
#include "resources/DialogTemplate.h"
#include "resources/Icon.h"
#include "session/CalibrationCommand.h"

#include <QApplication>
#include <QScreen>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <optional>

namespace {

const char* const kLoadFolderTitle = "불러올 이미지 폴더 선택";

QString convergedDetail(int step)
{
    return QStringLiteral("converged at step %1: from there on no camera parameter moved by more than "
                          "%2 of its size (sizes under 1 counting as 1) for %3 steps in a row")
        .arg(step)
        .arg(kFovSettledChange)
        .arg(kFovSettledSteps);
}

// A window manager's title bar and frame, before the dialog is shown to tell.
constexpr int kTitleBarAllowance = 32;
// The FOV loop runs hundreds of steps a second; its step count is shown ten
// times a second, which is as fast as anyone reads it.
constexpr int kStatusRefreshMs = 100;
// The Results window redraws the FOV loop's state at most five times a
// second, and never takes more than a twentieth of the loop's time: with many
// pictures one redraw costs tens of milliseconds, and then it comes less often.
constexpr int kResultsRefreshMs = 200;
constexpr int kResultsShareOfLoop = 20;
const char* const kSaveFolderTitle = "이미지 저장폴더 선택";
// Detection shows its pictures at most this often: twenty a second is more
// than anyone follows, and an HD picture costs the window a few milliseconds.
constexpr int kShowEveryMs = 50;
// A converged FOV loop only waits for Stop; this is how soon it sees it.
constexpr int kConvergedWaitMs = 50;

}  // namespace

COrvelleDlg::COrvelleDlg(std::unique_ptr<Prompts> prompts, QWidget* parent)
    : QDialog(parent), m_prompts(prompts ? std::move(prompts) : std::make_unique<QtPrompts>())
{
    m_openLiveSource = [] { return openLiveSource(); };
    m_workers = std::make_unique<WorkerPool>();
    m_detect = detectChessboardCorners;
    setWindowTitle(QString::fromUtf8(mainDialogFrame.caption));
    setWindowIcon(orvelleIcon());
    // A fixed-size dialog with a close box and no minimise or maximise box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // The layout is in dialog units of the dialog's own font, so every text
    // keeps the room it was laid out with.
    setFont(chooseDialogFont(font(), *style()));
    m_units = dialogUnitsOf(font());
    const QRect frame = toPixels(m_units, mainDialogFrame.x, mainDialogFrame.y, mainDialogFrame.width,
                                 mainDialogFrame.height + addedRowsHeight);
    setFixedSize(frame.size());
    // Grown by the rows below the layout, the dialog no longer fits under its
    // place on a screen 800 pixels high: it moves up rather than hide them.
    const QScreen* screen = QGuiApplication::primaryScreen();
    move(dialogTopLeftOnScreen(frame, kTitleBarAllowance, screen ? screen->availableGeometry() : QRect()));

    buildControls();
    m_liveRunning = false;
    m_calibRunning = false;
    LoadSettings();
    refreshCalibrateHint();
}

COrvelleDlg::~COrvelleDlg()
{
    // An assessment still on a worker has nobody left to tell.
    m_session.cancelAssessments();
}

void COrvelleDlg::buildControls()
{
    std::vector<ControlTemplate> controls(mainDialogControls, mainDialogControls + mainDialogControlCount);
    controls.insert(controls.end(), addedDialogControls, addedDialogControls + addedDialogControlCount);
    QWidget* previous = nullptr;
    for (const ControlTemplate& controlTemplate : controls) {
        const QString text = QString::fromUtf8(controlTemplate.text);
        QWidget* widget = nullptr;
        switch (controlTemplate.kind) {
        case ControlKind::DefaultButton:
        case ControlKind::Button: {
            auto* button = new QPushButton(text, this);
            button->setDefault(controlTemplate.kind == ControlKind::DefaultButton);
            widget = button;
            break;
        }
        case ControlKind::ResultBox: {
            m_resultEdit = new QPlainTextEdit(this);
            m_resultEdit->setReadOnly(true);
            m_resultEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
            widget = m_resultEdit;
            break;
        }
        case ControlKind::NoteBox:
            m_warningsEdit = new QPlainTextEdit(this);
            m_warningsEdit->setReadOnly(true);
            m_warningsEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            m_warningsEdit->setPlaceholderText(QStringLiteral("Warnings about the last calibration show here."));
            widget = m_warningsEdit;
            break;
        case ControlKind::ComboBox:
            // Zhang and FOV have buttons of their own in the layout; the
            // models added since share one, chosen here.
            m_lensChooser = new QComboBox(this);
            for (int method : lensRowMethods())
                m_lensChooser->addItem(QString::fromUtf8(methodTitle(method)), method);
            m_lensChooser->setToolTip(QStringLiteral("The lens model Calibrate fits to the ticked pictures"));
            widget = m_lensChooser;
            break;
        case ControlKind::CheckBox: {
            auto* box = new QCheckBox(text, this);
            if (controlTemplate.id == IDC_ZERO_DISTORTION)
                m_zeroCheck = box;
            widget = box;
            break;
        }
        case ControlKind::Label:
        case ControlKind::Icon:
            widget = new QLabel(text, this);
            break;
        case ControlKind::DigitsEdit:
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(text, this);
            if (controlTemplate.kind == ControlKind::DigitsEdit)
                edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
            widget = edit;
            break;
        }
        case ControlKind::ProgressBar:
            m_progress = new QProgressBar(this);
            m_progress->setTextVisible(false);
            m_progress->setRange(0, 1);
            m_progress->setValue(0);
            widget = m_progress;
            break;
        case ControlKind::HiddenFrame:
            m_listFrame = new QFrame(this);
            m_listFrame->setFrameShape(QFrame::Box);
            m_listFrame->hide();
            widget = m_listFrame;
            break;
        }
        widget->setGeometry(toPixels(m_units, controlTemplate));
        widget->setEnabled(controlTemplate.enabled);
        if (controlTemplate.id != IDC_STATIC) {
            widget->setObjectName(QStringLiteral("control%1").arg(controlTemplate.id));
            m_controls[controlTemplate.id] = widget;
        }
        if (controlTemplate.kind != ControlKind::Label && controlTemplate.kind != ControlKind::HiddenFrame &&
            controlTemplate.kind != ControlKind::ProgressBar) {
            if (previous)
                setTabOrder(previous, widget);
            previous = widget;
        }
    }
    m_status = static_cast<QLabel*>(m_controls[IDC_STATUS]);
    // A person can select the status and copy it, as any text of a message.
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_status->setFocusPolicy(Qt::ClickFocus);  // not a tab stop
    m_rowsEdit = static_cast<QLineEdit*>(m_controls[IDC_GRID_ROWS]);
    m_colsEdit = static_cast<QLineEdit*>(m_controls[IDC_GRID_COLS]);
    m_cellEdit = static_cast<QLineEdit*>(m_controls[IDC_CELL_SIZE]);

    // The list takes the rectangle of its hidden placeholder.
    m_imageList = new CheckListBox(this);
    m_imageList->setGeometry(m_listFrame->geometry());
    m_imageList->setObjectName(QStringLiteral("control%1").arg(IDC_IMAGE_LIST));
    m_controls[IDC_IMAGE_LIST] = m_imageList;
    // The list ends the layout's tab order; the added rows follow it.
    QWidget* lastOfLayout = control(IDC_CALIBRATE_FOV);
    setTabOrder(lastOfLayout, m_imageList);
    setTabOrder(m_imageList, control(IDC_RESULTS));
    setTabOrder(control(IDC_RESULTS), control(IDC_OPEN_VIDEO));

    auto wire = [this](int id, void (COrvelleDlg::*handler)()) {
        connect(static_cast<QAbstractButton*>(m_controls[id]), &QAbstractButton::clicked, this, handler);
    };
    wire(IDC_LIVE_CAM, &COrvelleDlg::OnLiveCam);
    wire(IDC_LOAD_IMAGES, &COrvelleDlg::OnLoadImages);
    wire(IDC_SHOW_PATTERN, &COrvelleDlg::OnShowPattern);
    wire(IDC_DETECT_CORNERS, &COrvelleDlg::OnDetectCorners);
    wire(IDC_CALIBRATE_ZHANG, &COrvelleDlg::OnCalibrateZhang);
    wire(IDC_CALIBRATE_FOV, &COrvelleDlg::OnCalibrateFov);
    wire(IDC_CALIBRATE_LENS, &COrvelleDlg::OnCalibrateLens);
    wire(IDC_STOP, &COrvelleDlg::OnStop);
    wire(IDC_SAVE_IMAGES, &COrvelleDlg::OnSaveImages);
    wire(IDC_SAVE_SETTINGS, &COrvelleDlg::OnSaveSettings);
    wire(IDC_ZERO_DISTORTION, &COrvelleDlg::OnZeroDistortion);
    wire(IDOK, &COrvelleDlg::OnOK);
    wire(IDC_RESULTS, &COrvelleDlg::OnResults);
    wire(IDC_OPEN_VIDEO, &COrvelleDlg::OnOpenVideo);
    wire(IDC_SAVE_BOARD, &COrvelleDlg::OnSaveBoard);
    connect(m_imageList, &CheckListBox::userSelectionChanged, this, &COrvelleDlg::OnListSelChange);
    connect(m_imageList, &CheckListBox::userDoubleClicked, this, &COrvelleDlg::OnListDblClk);
    connect(m_imageList, &CheckListBox::userCheckChanged, this, &COrvelleDlg::OnListCheckChange);
    // The calibrate buttons' tooltip says at once when the typed grid no
    // longer matches the detected corners.
    connect(m_rowsEdit, &QLineEdit::textChanged, this, &COrvelleDlg::refreshCalibrateHint);
    connect(m_colsEdit, &QLineEdit::textChanged, this, &COrvelleDlg::refreshCalibrateHint);
}

QWidget* COrvelleDlg::control(int id) const
{
    auto found = m_controls.find(id);
    return found == m_controls.end() ? nullptr : found->second;
}

void COrvelleDlg::enableControl(int id, bool enabled)
{
    if (QWidget* widget = control(id))
        widget->setEnabled(enabled);
}

void COrvelleDlg::showMessage(const QString& text)
{
    m_prompts->showMessage(text);
}

void COrvelleDlg::setCommandEnabled(int id, bool enabled)
{
    if (m_busyDepth > 0)
        m_wantedWhileBusy[id] = enabled;
    else
        enableControl(id, enabled);
}

void COrvelleDlg::beginBusy()
{
    if (m_busyDepth++ > 0)
        return;
    // Live Cam and Open Video too: their view would run inside the detection's or the loop's
    // wait and hold it, and add frames to the set under it.
    for (int id : {IDC_DETECT_CORNERS, IDC_CALIBRATE_ZHANG, IDC_CALIBRATE_FOV, IDC_CALIBRATE_LENS, IDC_LIVE_CAM,
                   IDC_OPEN_VIDEO}) {
        m_wantedWhileBusy[id] = control(id)->isEnabled();
        enableControl(id, false);
    }
}

void COrvelleDlg::endBusy()
{
    if (m_busyDepth == 0 || --m_busyDepth > 0)
        return;
    for (const auto& [id, enabled] : m_wantedWhileBusy)
        enableControl(id, enabled);
}

UnsavedWork COrvelleDlg::unsavedWork() const
{
    UnsavedWork work;
    for (int position = 0; position < m_imageList->lineCount(); ++position) {
        const int index = m_imageList->itemDatum(position);
        const auto unsaved = m_session.unsavedCaptures().find(index);
        if (unsaved != m_session.unsavedCaptures().end())
            (unsaved->second ? work.videoFrames : work.capturedPictures) << m_imageList->item(position)->text();
    }
    const int unsavedMethod = m_session.unsavedCalibration(m_resultText);
    if (unsavedMethod >= 0)
        work.calibration = QString::fromUtf8(methodTitle(unsavedMethod));
    return work;
}

bool COrvelleDlg::mayDiscardWork(const QString& lead, const QString& acceptLabel)
{
    const QString question = unsavedWorkQuestion(unsavedWork(), lead);
    return question.isEmpty() || m_prompts->confirm(question, acceptLabel);
}

QString COrvelleDlg::tickedGridRefusal(int gridRows, int gridCols)
{
    for (int position = 0; position < m_imageList->lineCount(); ++position) {
        const ImageEntry* entry = m_imageList->isChecked(position) ? entryAt(position) : nullptr;
        if (!entry || !entry->found)
            continue;
        const std::string refusal = gridChangedRefusal(*entry, gridRows, gridCols);
        if (!refusal.empty())
            return QString::fromStdString(refusal);
    }
    return QString();
}

QString COrvelleDlg::statusText() const
{
    return m_status->text();
}

void COrvelleDlg::setStatus(const QString& text, int done, int total, const QString& detail)
{
    m_status->setText(text);
    m_status->setToolTip(detail.isEmpty() ? text : detail);
    m_progress->setRange(0, std::max(total, 1));
    m_progress->setValue(total > 0 ? std::min(done, total) : 0);
}

void COrvelleDlg::restoreStopButton()
{
    enableControl(IDC_STOP, m_session.fovLoopRunning() && m_calibRunning);
}

void COrvelleDlg::abandonBackgroundWork()
{
    m_workers->abandonRunningJobsAtExit();
}

void COrvelleDlg::setResultText(const std::string& text)
{
    m_resultText = text;
    QString shown = QString::fromStdString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_resultEdit->setPlainText(shown);
}

QString COrvelleDlg::warningsText() const
{
    return m_warningsEdit->toPlainText();
}

void COrvelleDlg::showWarnings(const CalibrationResult& result)
{
    QStringList lines;
    for (const std::string& warning : m_session.warningsOf(result))
        lines << QStringLiteral("Warning: ") + QString::fromStdString(warning);
    m_warningsEdit->setPlainText(lines.join(QLatin1Char('\n')));
    m_warnedResult = result;
}

bool COrvelleDlg::exchangeFailed(QLineEdit* field, const char* prompt)
{
    m_rejectedField = field;
    // The framework's prompt, then which field it is about: with three fields
    // a person should not have to guess.
    const QString name = field == m_rowsEdit   ? QStringLiteral("Grid Rows")
                         : field == m_colsEdit ? QStringLiteral("Grid Cols")
                                               : QStringLiteral("Cell Sz(mm)");
    const QString text = field->text();
    showMessage(QString::fromUtf8(prompt) + QLatin1Char('\n') +
                (text.isEmpty() ? name + QStringLiteral(" is empty.")
                                : name + QStringLiteral(" holds \"") + text + QStringLiteral("\".")));
    field->setFocus();
    field->selectAll();
    return false;
}

bool COrvelleDlg::updateData(bool save)
{
    if (!save) {
        m_rowsEdit->setText(QString::number(m_gridRows));
        m_colsEdit->setText(QString::number(m_gridCols));
        m_cellEdit->setText(QString::number(m_cellSizeMm, 'g', 15));
        m_zeroCheck->setChecked(m_zeroDistortion != 0);
        return true;
    }
    // Each member is stored as soon as its field is read, so a rejected field
    // leaves it and the ones after it as they were.
    m_rejectedField = nullptr;
    int value = 0;
    if (!parseIntCLocale(m_rowsEdit->text().toStdString(), value))
        return exchangeFailed(m_rowsEdit, "Please enter an integer.");
    m_gridRows = value;
    if (!parseIntCLocale(m_colsEdit->text().toStdString(), value))
        return exchangeFailed(m_colsEdit, "Please enter an integer.");
    m_gridCols = value;
    double size = 0.0;
    if (!parseDoubleCLocale(m_cellEdit->text().toStdString(), size))
        return exchangeFailed(m_cellEdit, "Please enter a number.");
    m_cellSizeMm = size;
    m_zeroDistortion = m_zeroCheck->isChecked() ? 1 : 0;
    return true;
}

// ---- image set -------------------------------------------------------------

void COrvelleDlg::AppendImage(const std::string& name, const cv::Mat& picture)
{
    ImageEntry entry;
    entry.picture = picture;
    m_images.push_back(entry);
    const int index = static_cast<int>(m_images.size()) - 1;
    const std::string text = name.empty() ? formatCLocale("image%d.png", index) : name;
    const QByteArray bytes(text.data(), static_cast<int>(text.size()));
    m_imageList->addLine(QFile::decodeName(bytes), index, bytes);
    if (name.empty())
        m_session.captured(index, false);
}

ImageEntry* COrvelleDlg::entryAt(int position)
{
    const int index = m_imageList->itemDatum(position);
    if (index < 0 || index >= static_cast<int>(m_images.size()))
        return nullptr;
    return &m_images[index];
}

void COrvelleDlg::countTicked(int& checked, int& usable)
{
    checked = 0;
    usable = 0;
    for (int position = 0; position < m_imageList->lineCount(); ++position) {
        if (!m_imageList->isChecked(position))
            continue;
        ++checked;
        const ImageEntry* entry = entryAt(position);
        if (entry && entry->found)
            ++usable;
    }
}

void COrvelleDlg::refreshCalibrateHint()
{
    int checked = 0;
    int usable = 0;
    countTicked(checked, usable);
    QString hint =
        usable >= 2 ? QString()
                    : QStringLiteral("Needs at least 2 ticked pictures whose corners were found (now %1).")
                          .arg(usable);
    // What the fields say now, typed but not yet read by a command.
    int rows = 0;
    int cols = 0;
    if (hint.isEmpty() && parseIntCLocale(m_rowsEdit->text().toStdString(), rows) &&
        parseIntCLocale(m_colsEdit->text().toStdString(), cols))
        hint = tickedGridRefusal(rows, cols);
    for (int id : {IDC_CALIBRATE_ZHANG, IDC_CALIBRATE_FOV, IDC_CALIBRATE_LENS})
        control(id)->setToolTip(hint);
}

void COrvelleDlg::ClearImages()
{
    m_liveRunning = false;
    m_calibRunning = false;
    m_imageList->removeAllLines();
    m_images.clear();
    // The results belong to the set they were computed on.
    m_session.setReplaced();
    destroyImageWindows();
    setCommandEnabled(IDC_DETECT_CORNERS, false);
    setCalibrateCommandsEnabled(false);
    enableControl(IDC_STOP, false);
    refreshCalibrateHint();
    if (m_resultsWindow)
        m_resultsWindow->clearResults();
    m_warningsEdit->clear();
    setResultText(std::string());
}

void COrvelleDlg::ShowImage(const cv::Mat& picture)
{
    // A screen with no room for 960 x 720 beside the dialog gets the picture
    // smaller, so that it neither covers the dialog nor leaves the screen.
    showInImageWindow(picture, true, pictureBox());
}

cv::Size COrvelleDlg::pictureBox() const
{
    const QSize box = pictureBoxBeside(frameGeometry(), frameGeometry().size() - geometry().size());
    return cv::Size(box.width(), box.height());
}

void COrvelleDlg::PlaceImageWindow()
{
    // Right of the dialog, where it always stood, when the screen has room
    // there; elsewhere beside the dialog otherwise.
    placeImageWindowBeside(frameGeometry());
}

void COrvelleDlg::OnLoadImages()
{
    guarded("Load Images", [&] {
        const QString chosen = m_prompts->chooseFolder(QString::fromUtf8(kLoadFolderTitle), m_lastLoadFolder);
        if (chosen.isEmpty())
            return;
        m_lastLoadFolder = chosen;
        // Pictures are read by folder and name; the current directory stays
        // where the program was started, so Save Settings writes there even
        // when clicked while the folder loads.
        const std::string folder = QFile::encodeName(chosen).toStdString();
        // The set is replaced only once the folder gives a picture: a folder
        // without one must not cost the pictures already in the list.
        const unsigned run = ++m_loadRuns;
        bool replaced = false;
        unsigned generation = m_session.setGeneration();

        int added = 0;
        const std::vector<std::string> names = listImageFiles(folder);
        const int total = static_cast<int>(names.size());
        std::vector<SkippedPicture> skipped;
        // Decoded on the workers, a few ahead; added and shown in name order.
        OrderedResults<LoadedPicture> pictures(*m_workers, names.size(), 2 * m_workers->threadCount(),
                                         [folder, names](size_t i) { return readPicture(folder + "/" + names[i]); },
                                         wakeWait);
        // Another Load Images run inside a wait took over, or replaced the set
        // this run had begun: the rest of this folder no longer belongs to it.
        auto abandoned = [&] { return run != m_loadRuns || (replaced && generation != m_session.setGeneration()); };
        for (int i = 0; i < total; ++i) {
            const std::string& name = names[i];
            setStatus(QStringLiteral("Loading %1 / %2").arg(i + 1).arg(total), i, total);
            if (!pumpUntil([&] { return pictures.nextReady(); }, abandoned))
                return;
            const LoadedPicture loaded = pictures.takeNext();
            if (loaded.picture.empty()) {
                skipped.push_back(skippedPicture(name, loaded));
                continue;
            }
            if (!replaced) {
                // Asked only now: a folder without a picture replaces nothing.
                if (!mayDiscardWork(QStringLiteral("Replace the pictures in the list with those of %1, and lose "
                                                   "this work?")
                                        .arg(chosen),
                                    QStringLiteral("&Replace")))
                    return;
                if (abandoned())
                    return;  // another load took over while the question waited
                ClearImages();
                enableControl(IDC_SAVE_IMAGES, false);
                generation = m_session.setGeneration();
                replaced = true;
            }
            const cv::Mat& picture = loaded.picture;
            AppendImage(name, picture);
            if (m_imageList->lineCount() > 0)
                m_imageList->selectLine(m_imageList->lineCount() - 1);
            ++added;
            ShowImage(picture);
            PlaceImageWindow();
            waitKeyPumped(10);
        }
        if (abandoned())
            return;
        setStatus(QStringLiteral("Loaded %1 of %2").arg(added).arg(total), total, total,
                  QStringLiteral("%1 of %2 picture files loaded from %3").arg(added).arg(total).arg(chosen));
        if (added > 0) {
            PlaceImageWindow();
            setCommandEnabled(IDC_DETECT_CORNERS, true);
        }
        // One box at the end, not one per file: a folder can hold hundreds.
        QString problems = QFile::decodeName(
            QByteArray::fromStdString(describeLoadProblems(static_cast<int>(names.size()), skipped)));
        if (added == 0 && m_imageList->lineCount() > 0)
            problems += m_imageList->lineCount() == 1
                            ? QStringLiteral("\n\nThe picture in the list is kept.")
                            : QStringLiteral("\n\nThe %1 pictures in the list are kept.").arg(m_imageList->lineCount());
        if (!problems.isEmpty())
            showMessage(problems);
    });
}

void COrvelleDlg::OnSaveImages()
{
    guarded("Save Images", [&] {
        if (m_imageList->lineCount() == 0)
            return;
        const QString chosen = m_prompts->chooseFolder(QString::fromUtf8(kSaveFolderTitle), m_lastSaveFolder);
        if (chosen.isEmpty())
            return;
        m_lastSaveFolder = chosen;
        const std::string folder = QFile::encodeName(chosen).toStdString();
        int saved = 0;
        std::vector<SaveFailure> failures;
        for (int position = 0; position < m_imageList->lineCount(); ++position) {
            if (!m_imageList->isChecked(position))
                continue;
            const ImageEntry* entry = entryAt(position);
            if (!entry)
                continue;
            const std::string name = m_imageList->fileName(position).toStdString();
            std::string reason;
            if (!writePictureAtomically(folder + "/" + name, entry->picture, &reason)) {
                failures.push_back({name, reason});
                continue;
            }
            ++saved;
            m_session.captureSaved(m_imageList->itemDatum(position));
        }
        // One box at the end, not one per file: a folder can refuse hundreds.
        showMessage(QFile::decodeName(QByteArray::fromStdString(describeSavedImages(saved, folder, failures))));
    });
}

void COrvelleDlg::OnShowPattern()
{
    guarded("Show Pattern", [&] {
        updateData(true);
        // A board the detector cannot find is not worth printing.
        if (const char* refusal = gridRefusal(m_gridRows, m_gridCols)) {
            showMessage(QString::fromUtf8(refusal));
            return;
        }
        createImageWindow();
        PlaceImageWindow();
        m_liveRunning = false;
        // A side over 640 squares leaves no pixel per square: nothing to draw.
        const cv::Mat pattern = makePatternPicture(m_gridRows, m_gridCols);
        if (pattern.empty())
            return;
        showInImageWindow(pattern, false);
        PlaceImageWindow();  // now that its size is the pattern's
        waitKeyPumped(10);
    });
}

void COrvelleDlg::OnListSelChange()
{
    guarded("list selection", [&] {
        const int position = m_imageList->selectedLine();
        if (position < 0)
            return;
        m_liveRunning = false;
        const ImageEntry* entry = entryAt(position);
        if (!entry)
            return;
        ShowImage(entry->found ? cornerPicture(*entry) : entry->picture);
        waitKeyPumped(10);
    });
}

void COrvelleDlg::OnListDblClk()
{
    const int position = m_imageList->selectedLine();
    if (position >= 0)
        m_imageList->removeLine(position);
    refreshCalibrateHint();
}

void COrvelleDlg::OnListCheckChange()
{
    refreshCalibrateHint();
    if (m_imageList->lineCount() == 0)
        return;
    enableCalibrateByTicks();
}

void COrvelleDlg::enableCalibrateByTicks()
{
    int checked = 0;
    int usable = 0;
    countTicked(checked, usable);
    setCalibrateCommandsEnabled(usable >= 2);
    enableControl(IDC_SAVE_IMAGES, checked >= 1);
}

void COrvelleDlg::setCalibrateCommandsEnabled(bool enabled)
{
    for (int id : {IDC_CALIBRATE_ZHANG, IDC_CALIBRATE_FOV, IDC_CALIBRATE_LENS})
        setCommandEnabled(id, enabled);
}

// ---- settings ----------------------------------------------------------------

void COrvelleDlg::LoadSettings()
{
    std::string token;
    if (!readFirstToken(kSettingsFileName, token))
        return;
    GridSettings settings{m_gridRows, m_gridCols, m_cellSizeMm, m_zeroDistortion};
    parseSettingsToken(token, settings);
    m_gridRows = settings.gridRows;
    m_gridCols = settings.gridCols;
    m_cellSizeMm = settings.cellSizeMm;
    m_zeroDistortion = settings.zeroDistortion;
    updateData(false);
}

void COrvelleDlg::OnSaveSettings()
{
    guarded("Save Settings", [&] {
        updateData(true);
        const GridSettings settings{m_gridRows, m_gridCols, m_cellSizeMm, m_zeroDistortion};
        std::string reason;
        if (!saveSettingsFile(kSettingsFileName, settings, &reason))
            showMessage(QStringLiteral("fail to save parameter setting!\n") +
                        QFile::decodeName(QByteArray::fromStdString(reason)));
    });
}

// ---- detection, calibration, live view ------------------------------------------

void COrvelleDlg::OnDetectCorners()
{
    guarded("Detect Corners", [&] {
        updateData(true);
        if (const char* refusal = gridRefusal(m_gridRows, m_gridCols)) {
            showMessage(QString::fromUtf8(refusal));
            return;
        }
        const int lines = m_imageList->lineCount();
        if (lines < 1)
            return;
        // A second click while one runs (its button is grey, but a click can
        // be on its way) would start a run nested in this one's wait.
        if (m_detection)
            return;
        m_liveRunning = false;
        // The grid of this run: a command inside a wait may change the fields.
        const int gridRows = m_gridRows;
        const int gridCols = m_gridCols;
        const unsigned generation = m_session.setGeneration();

        // The pictures of the lines as they stand, detected on the workers a
        // few ahead of the line being shown; each result is checked against
        // its line again before it is kept.
        std::vector<int> indexes(lines);
        std::vector<cv::Mat> pictures(lines);  // share the pixels
        for (int position = 0; position < lines; ++position) {
            indexes[position] = m_imageList->itemDatum(position);
            if (const ImageEntry* entry = entryAt(position))
                pictures[position] = entry->picture;
        }
        OrderedResults<CornerDetection> results(
            *m_workers, lines, 2 * m_workers->threadCount(),
            [pictures, detect = m_detect, gridRows, gridCols](size_t i) { return detect(pictures[i], gridRows, gridCols); },
            wakeWait);
        m_detection = &results;
        beginBusy();
        const auto restore = onScopeExit([&] {
            m_detection = nullptr;
            results.cancel();  // nothing more starts; a picture inside the detector ends unseen
            restoreStopButton();
            endBusy();
        });
        enableControl(IDC_STOP, true);

        int found = 0;
        int softCorners = 0;
        int softPictures = 0;
        int position = 0;
        QElapsedTimer sinceShown;
        QElapsedTimer sinceCounted;
        for (; position < lines; ++position) {
            // Counted as often as pictures are shown, and always before a wait:
            // a slow picture shows which one it is.
            if (!results.nextReady() || !sinceCounted.isValid() || sinceCounted.elapsed() >= kShowEveryMs) {
                setStatus(QStringLiteral("Detecting %1 / %2").arg(position + 1).arg(lines), position, lines);
                sinceCounted.start();
            }
            // Commands run inside the waits may replace the set, remove lines,
            // start another detection or stop this one; what is gone or taken
            // over is not visited.
            const bool ready = pumpUntil([&] { return results.nextReady(); }, [&] {
                return results.cancelled() || generation != m_session.setGeneration();
            });
            if (!ready || position >= m_imageList->lineCount() || m_imageList->itemDatum(position) != indexes[position])
                break;
            ImageEntry* entry = entryAt(position);
            if (!entry)
                break;
            CornerDetection detection = results.takeNext();
            detection.gridRows = gridRows;
            detection.gridCols = gridCols;
            // Stored before showing: opening the display window may dispatch
            // events, after which entry may no longer be valid.
            storeDetection(*entry, detection);
            m_imageList->setChecked(position, detection.found);
            if (detection.found)
                ++found;
            if (detection.found && detection.widenedCorners > 0) {
                softCorners += detection.widenedCorners;
                ++softPictures;
            }
            // Results can come faster than anyone sees them: the picture (and
            // its line's selection) is shown as often as a screen shows
            // frames, and the last one always, so that the window never holds
            // the workers back nor keeps a core busy of its own.
            if (!sinceShown.isValid() || sinceShown.elapsed() >= kShowEveryMs || position + 1 == lines) {
                m_imageList->selectLine(position);
                ShowImage(entry->found ? cornerPicture(*entry) : entry->picture);
                sinceShown.start();
            }
            pumpPendingEvents();
        }
        if (position > 0 && position <= m_imageList->lineCount())
            m_imageList->selectLine(position - 1);
        refreshCalibrateHint();
        const bool cancelled = results.cancelled();
        if (generation != m_session.setGeneration())
            return;  // the set was replaced, and the load set the buttons
        if (cancelled) {
            // The lines keep what this run gave them; the buttons follow the marks.
            setStatus(QStringLiteral("Stopped at %1 / %2").arg(position).arg(lines), position, lines,
                      QStringLiteral("Detection stopped after %1 of %2 pictures").arg(position).arg(lines));
            enableCalibrateByTicks();
            return;
        }
        setStatus(QStringLiteral("Found in %1 of %2").arg(found).arg(lines), lines, lines,
                  QStringLiteral("The whole board was found in %1 of %2 pictures").arg(found).arg(lines));
        // Said beside the last result's warnings, which stay until the next calibration.
        const std::string soft = softCornersNote(softCorners, softPictures);
        if (!soft.empty())
            m_warningsEdit->appendPlainText(QStringLiteral("Note: ") + QString::fromStdString(soft));
        setCalibrateCommandsEnabled(found >= 2);
        enableControl(IDC_SAVE_IMAGES, found >= 1);
    });
}

void COrvelleDlg::OnCalibrateZhang()
{
    RunCalibration(kMethodZhang);
}

void COrvelleDlg::OnCalibrateFov()
{
    RunCalibration(kMethodFov);
}

void COrvelleDlg::RunCalibration(int mode)
{
    const int lines = m_imageList->lineCount();
    if (lines < 2)
        return;
    m_calibRunning = true;
    bool calibrationStarted = false;
    const std::string command = std::string("Calibrate (") + methodTitle(mode) + ")";
    guarded(command.c_str(), [&] {
        updateData(true);  // a rejected field has prompted; the run goes on
        // The cell size scales every board pose: an unusable one is refused
        // before anything is touched. Read from the field itself, so that a
        // rejected entry does not calibrate with the size held before it.
        double cellSizeMm = m_cellSizeMm;
        if (!parseCellSize(m_cellEdit->text().toStdString(), cellSizeMm)) {
            if (m_rejectedField != m_cellEdit)
                showMessage(QString::fromUtf8(kCellSizeMessage));
            return;
        }
        if (m_images.empty())
            return;
        // The ticked pictures with corners, in list order.
        CalibrationViews views;
        for (int position = 0; position < lines && position < m_imageList->lineCount(); ++position) {
            if (!m_imageList->isChecked(position))
                continue;
            const ImageEntry* entry = entryAt(position);
            if (entry && entry->found)
                views.add(*entry, m_imageList->item(position)->text().toStdString(),
                          m_imageList->itemDatum(position));
        }
        // Refused before the calibrator is touched, so that a run still going
        // (an FOV loop) keeps its state and its result text.
        const std::string refusal = CalibrationSession::refusal(m_images[0].picture, views);
        if (!refusal.empty()) {
            showMessage(QString::fromStdString(refusal));
            return;
        }
        const QString gridRefusalText = tickedGridRefusal(m_gridRows, m_gridCols);
        if (!gridRefusalText.isEmpty()) {
            showMessage(gridRefusalText);
            return;
        }
        const GridSetup setup{m_gridRows, m_gridCols, m_cellSizeMm, m_zeroDistortion != 0, rejectOutliersOn()};
        // A calibration started inside one of this run's waits, or a load,
        // makes this one no longer current: it then leaves the window alone.
        const RunTicket ticket = m_session.start(mode, setup, m_images[0].picture, views);
        if (views.size() < 2)
            return;
        setCalibrateCommandsEnabled(false);
        calibrationStarted = true;
        // Until this run has a result, nothing is said about it.
        m_warningsEdit->clear();
        if (fitsCorners(mode))
            fitCornerMethod(mode, views, ticket);
        else
            runFovLoop(views, ticket);
    });
    if (calibrationStarted) {
        // Also after a failure inside a calibration, so that the buttons come back.
        setCalibrateCommandsEnabled(true);
    }
}

void COrvelleDlg::runFovLoop(const CalibrationViews& views, const RunTicket& ticket)
{
    enableControl(IDC_STOP, true);
    m_session.fovLoopStarted();
    beginBusy();
    const auto loopEnded = onScopeExit([this] {
        m_session.fovLoopEnded();
        endBusy();
    });
    const auto stillCurrent = [&] { return m_session.isCurrent(ticket); };
    // Every grid is posed through the camera as prepared; the workers get
    // copies, since the camera caches what it last computed.
    const int used = static_cast<int>(views.size());
    OrderedResults<std::optional<GridImage>> grids(
        *m_workers, views.size(), 2 * m_workers->threadCount(),
        [pictures = views.entries, camera = m_calibrator.camera](size_t i) {
            return buildFovView(pictures[i].picture, pictures[i].corners, pictures[i].found, camera);
        },
        wakeWait);
    std::vector<std::string> gridNames;
    std::vector<int> gridEntries;
    for (int i = 0; i < used; ++i) {
        setStatus(QStringLiteral("FOV grid %1 / %2").arg(i + 1).arg(used), i, used,
                  QStringLiteral("FOV: rebuilding the grid of picture %1 of %2").arg(i + 1).arg(used));
        if (!pumpUntil([&] { return grids.nextReady(); },
                       [&] { return !m_calibRunning || !m_session.isNewestRun(ticket); }))
            return;
        if (std::optional<GridImage> grid = grids.takeNext()) {
            m_calibrator.gridImages.push_back(std::move(*grid));
            gridNames.push_back(views.names[i]);
            gridEntries.push_back(views.setIndexes[i]);
        }
    }
    // The Results window follows the loop a few times a second; the
    // result costs about one step, so the loop keeps its pace.
    QElapsedTimer sincePublished;
    qint64 publishGapMs = kResultsRefreshMs;
    // The warnings are said of the result the loop ends with: on the way
    // the deviations are those of a state still moving.
    bool fovPublished = false;
    auto publishFov = [&](int steps, bool final) {
        QElapsedTimer cost;
        cost.start();
        if (stillCurrent()) {
            const CalibrationResult result = fovCalibrationResult(m_calibrator, gridNames, steps);
            publishResult(result, gridEntries, !fovPublished);
            fovPublished = true;
            if (final)
                showWarnings(result);
        }
        publishGapMs = std::max<qint64>(kResultsRefreshMs, kResultsShareOfLoop * cost.elapsed());
        sincePublished.start();
    };

    // Commands clicked meanwhile run inside the wait, Stop among them;
    // nothing here refers into the set across it.
    FovRun fov(m_calibrator);
    bool publishedSinceConverged = false;
    QElapsedTimer sinceShown;
    while (m_calibRunning) {
        // Once converged, further steps would change nothing worth
        // showing: the loop keeps its state, and Stop, but no core.
        if (fov.settledAt() > 0) {
            const bool resultsShown = m_resultsWindow && m_resultsWindow->isVisible();
            if (resultsShown && !publishedSinceConverged) {
                publishFov(fov.steps(), false);
                publishedSinceConverged = true;
            }
            publishedSinceConverged = publishedSinceConverged && resultsShown;
            waitKeyPumped(kConvergedWaitMs);
            continue;
        }
        fov.step();
        setResultText(fovResultText(m_calibrator, "\r\n"));
        m_session.resultShown(kMethodFov);
        if (fov.settledAt() > 0) {
            // The state stays as it is from here on: what it can be
            // trusted for is worked out meanwhile.
            if (stillCurrent())
                assessInBackground(copyFovState(m_calibrator),
                                   fovCalibrationResult(m_calibrator, gridNames, fov.settledAt()));
            // Stays as it is from here on, so that it can be read and copied.
            setStatus(QStringLiteral("Converged at step %1").arg(fov.settledAt()), 0, 0,
                      convergedDetail(fov.settledAt()));
        } else if (!sinceShown.isValid() || sinceShown.elapsed() >= kStatusRefreshMs) {
            setStatus(QStringLiteral("FOV step %1").arg(fov.steps()));
            sinceShown.start();
        }
        if (m_resultsWindow && m_resultsWindow->isVisible() &&
            (!sincePublished.isValid() || sincePublished.elapsed() >= publishGapMs))
            publishFov(fov.steps(), false);
        waitKeyPumped(1);
    }
    // Stopped before it settled: the state the person stopped at is
    // the one to judge.
    if (fov.settledAt() == 0 && stillCurrent() && !m_calibrator.gridImages.empty())
        assessInBackground(copyFovState(m_calibrator), fovCalibrationResult(m_calibrator, gridNames, fov.steps()));
    publishFov(fov.steps(), true);
    if (stillCurrent())
        setStatus(QStringLiteral("FOV stopped at %1").arg(fov.steps()), 0, 0,
                  fov.settledAt() > 0 ? QStringLiteral("Stopped at step %1; ").arg(fov.steps()) +
                                            convergedDetail(fov.settledAt())
                                      : QStringLiteral("Stopped at step %1, before the estimate converged")
                                            .arg(fov.steps()));
}

void COrvelleDlg::OnStop()
{
    // Stop ends what runs innermost: a detection first (an FOV loop it runs
    // inside goes on, and Stop stays enabled for it), then a corner method's
    // own fit, otherwise the FOV loop.
    if (m_detection && !m_detection->cancelled()) {
        m_detection->cancel();
        return;
    }
    if (m_session.stopCornerFit()) {
        restoreStopButton();
        return;
    }
    m_calibRunning = false;
    enableControl(IDC_STOP, false);
}

void COrvelleDlg::OnZeroDistortion()
{
    // The check state is read when a calibration starts.
}

// ---- window ------------------------------------------------------------------

void COrvelleDlg::OnOK()
{
    endDialog(QDialog::Accepted);
}

void COrvelleDlg::OnCancel()
{
    endDialog(QDialog::Rejected);
}

void COrvelleDlg::endDialog(int outcome)
{
    // Enter in any field lands here too: nothing unsaved may go with it.
    if (!mayDiscardWork())
        return;
    m_liveRunning = false;
    m_calibRunning = false;
    if (outcome == QDialog::Accepted)
        QDialog::accept();
    else
        QDialog::reject();
    destroyImageWindows();
    // The Results window belongs to the dialog and goes with it.
    if (m_resultsWindow)
        m_resultsWindow->hide();
}

void COrvelleDlg::accept()
{
    OnOK();
}

void COrvelleDlg::reject()
{
    OnCancel();
}

CResultsWindow* COrvelleDlg::ensureResultsWindow()
{
    if (!m_resultsWindow) {
        m_resultsWindow = new CResultsWindow(this);
        m_resultsWindow->selectView = [this](int method, int viewIndex) {
            return selectResultView(method, viewIndex);
        };
        m_resultsWindow->showPicture = [this](const cv::Mat& picture) { ShowImage(picture); };
        m_resultsWindow->saveResult = [this](int method) { saveCalibration(method); };
    }
    return m_resultsWindow;
}

void COrvelleDlg::publishResult(const CalibrationResult& result, const std::vector<int>& entries, bool newRun)
{
    if (!isCalibrationMethod(result.method))
        return;
    m_session.keepResult(result, entries);
    ensureResultsWindow()->setResult(result, newRun);
    if (const CalibrationTrust* trust = m_session.trustOf(result))
        m_resultsWindow->setTrust(result.method, *trust);
}

cv::Mat COrvelleDlg::selectResultView(int method, int viewIndex)
{
    const std::vector<int>& views = m_session.resultViews(method);
    if (viewIndex < 0 || viewIndex >= static_cast<int>(views.size()))
        return cv::Mat();
    const int entryIndex = views[viewIndex];
    for (int position = 0; position < m_imageList->lineCount(); ++position) {
        if (m_imageList->itemDatum(position) != entryIndex)
            continue;
        // As a click on the line: it is selected and its picture shown.
        m_imageList->selectLine(position);
        OnListSelChange();
        const ImageEntry* entry = entryAt(position);
        return entry ? entry->picture : cv::Mat();
    }
    return cv::Mat();  // its line was removed
}

void COrvelleDlg::OnResults()
{
    CResultsWindow* window = ensureResultsWindow();
    if (!window->isVisible()) {
        // Beside the dialog, off it and off the picture window.
        placeBesideDialog(window, frameGeometry());
        window->setVisible(true);
    }
    window->raise();
    window->activateWindow();
}

void COrvelleDlg::OnSaveCalibration()
{
    saveCalibration(m_session.lastResultMethod());
}

void COrvelleDlg::saveCalibration(int method)
{
    guarded("Save Calibration", [&] {
        if (!m_session.result(method).valid()) {
            showMessage(QStringLiteral("There is no calibration to save yet."));
            return;
        }
        const CalibrationResult result = m_session.result(method);  // a wait may replace it
        QStringList filters;
        for (const ExportFormatInfo& info : exportFormats())
            filters << QString::fromUtf8(info.fileFilter);
        QString chosenFilter;
        QString chosen = m_prompts->chooseSaveFile(QStringLiteral("Save Calibration"), m_lastCalibrationPath,
                                                   filters, chosenFilter);
        if (chosen.isEmpty())
            return;
        m_lastCalibrationPath = chosen;
        ExportFormat format = exportFormatForPath(QFile::encodeName(chosen).toStdString());
        for (const ExportFormatInfo& info : exportFormats())
            if (chosenFilter == QString::fromUtf8(info.fileFilter))
                format = info.format;
        // A name typed without an extension gets the format's own.
        if (QFileInfo(chosen).suffix().isEmpty())
            chosen += QString::fromUtf8(exportFormatInfo(format).defaultExtension);
        const std::string refusal = exportRefusal(format, method);
        if (!refusal.empty()) {
            showMessage(QString::fromStdString(refusal));
            return;
        }
        const ExportSetup setup = m_session.exportSetup(result);
        std::string message;
        if (!writeCalibrationExport(QFile::encodeName(chosen).toStdString(), result, format, setup, message)) {
            showMessage(QString::fromStdString(message));
            return;
        }
        m_session.resultSaved(method, m_resultText);
        setStatus(QStringLiteral("Saved %1").arg(QString::fromUtf8(exportFormatInfo(format).name)), 0, 0,
                  QStringLiteral("Saved as %1: %2").arg(QString::fromUtf8(exportFormatInfo(format).displayName), chosen));
    });
}

void COrvelleDlg::OnAbout()
{
    CAboutDlg about(this);
    about.exec();
}

void COrvelleDlg::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    PlaceImageWindow();
}

void COrvelleDlg::contextMenuEvent(QContextMenuEvent* event)
{
    // The window system's own menu cannot be extended here; the About item
    // lives on the dialog's context menu instead.
    QMenu menu(this);
    menu.addAction(QString::fromUtf8(kAboutMenuText), this, &COrvelleDlg::OnAbout);
    menu.addAction(QStringLiteral("&Results..."), this, &COrvelleDlg::OnResults);
    menu.addAction(QStringLiteral("Save &Calibration..."), this, &COrvelleDlg::OnSaveCalibration);
    menu.addAction(QStringLiteral("Save &Board..."), this, &COrvelleDlg::OnSaveBoard);
    menu.exec(event->globalPos());
}
